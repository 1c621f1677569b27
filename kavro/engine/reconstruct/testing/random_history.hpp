// Random histories of one account and one instrument for the whole-run
// tests: providers, position modes, spot and inverse contracts, equal times,
// zero quantities and prices, entry kinds, fees in several assets, reported
// P&L and swaps, foreign rows and ledger rows linked or not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine::testing {

using core::EntryKind;
using core::LedgerKind;
using core::ProviderId;

// One engine feeds every draw, so adding, removing or reordering a draw changes the rest of the
// history for the same seed.
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}
  std::int64_t in(std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); }
  // Both bounds of the draw are included: chance(30) is true for 1 to 30, chance(100) for every
  // draw.
  bool chance(int percent) { return in(1, 100) <= percent; }
  // Returns a reference into v. Callers pass temporary vectors, so the value must be copied in the
  // same statement. An empty v would give an upper index of -1.
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(in(0, static_cast<std::int64_t>(v.size()) - 1))]; }
  // The bounds are unscaled: dec(9000, 11000, 2) gives 90.00 to 110.00.
  Decimal dec(std::int64_t lo, std::int64_t hi, std::uint32_t scale) { return Decimal::from_scaled(in(lo, hi), scale); }
};

// `simple`: every cost in the P&L currency, no fill swaps, no links of
// commissions to fills, so money can be followed exactly.
inline Fixture random_history(std::uint64_t seed, bool simple) {
  Gen g(seed);
  Fixture f;
  f.account.provider = simple ? ProviderId::Binance
                              : g.pick(std::vector{ProviderId::Binance, ProviderId::Bybit, ProviderId::InteractiveBrokers,
                                                   ProviderId::Metatrader5, ProviderId::Oanda, ProviderId::Demo});
  f.account.base_currency = simple ? "USDT" : "USD";
  // Mode 0 assigns no position mode, so the case of an account without one is drawn too.
  const int mode = static_cast<int>(g.in(0, 2));
  if (mode == 1) f.account.position_mode = core::PositionMode::Netting;
  if (mode == 2) f.account.position_mode = core::PositionMode::Hedging;
  const bool spot = g.chance(30);
  f.instrument.inverse = !simple && !spot && g.chance(25);
  if (f.instrument.inverse) f.instrument.settle = "BTC";
  // A step of 0 gives no dust threshold, as the walk setup takes only a positive one.
  if (spot) f.instrument.qty_step = g.pick(std::vector{D("0"), D("0.001"), D("0.01")});
  if (!simple && g.chance(10)) f.instrument.contract_size = D("0");
  if (!simple && !spot && g.chance(20)) f.instrument.contract_size = D("0.01");
  const bool ids = g.chance(60);
  const std::int64_t n = g.in(1, 200);
  std::int64_t t = 1000;
  std::vector<std::int64_t> ids_pool;
  // Each i owns its own block of three numbers (1 gives 3 to 5, 2 gives 6 to 8), so ids are
  // unique. The shuffle then breaks the link between id and time, which exercises the tie-break by
  // id.
  for (std::int64_t i = 1; i <= n + 5; ++i) ids_pool.push_back(i * 3 + g.in(0, 2));
  std::shuffle(ids_pool.begin(), ids_pool.end(), g.rng);
  for (std::int64_t i = 0; i < n; ++i) {
    t += g.in(0, 2) * 500;  // equal times are common
    Execution e = exec(ids_pool[static_cast<std::size_t>(i)], g.chance(50) ? core::Side::Buy : core::Side::Sell,
                       "1", "100", t);
    e.external_id = "e" + std::to_string(e.id);
    // Apart from the zeros, quantities run from 0.001 (1 at scale 3) to 3000 (3000 at scale 0).
    e.qty = g.chance(3) ? D("0") : g.dec(1, 3000, static_cast<std::uint32_t>(g.in(0, 3)));
    e.price = g.chance(2) && !simple ? D("0") : g.dec(9000, 11000, 2);
    // A simple history with ids has one on every execution. Otherwise about 3 in 100 lack it, and
    // a single gap is enough to rule out grouping by position id.
    if (ids && (g.chance(97) || simple)) e.position_external_id = "P" + std::to_string(g.in(1, 3));
    e.position_side = g.pick(std::vector{core::PositionSide::Both, core::PositionSide::Long, core::PositionSide::Short});
    if (g.chance(40)) e.entry = g.pick(std::vector{EntryKind::In, EntryKind::Out, EntryKind::InOut, EntryKind::OutBy});
    if (g.chance(70)) {
      e.fee = g.dec(0, 500, 3);
      if (simple) {
        e.fee_asset = "USDT";
      } else if (g.chance(80)) {
        // BNB has no rate in the converter built below, so such a fee cannot be converted, while "
        // usdt" exercises trimming and letter case.
        e.fee_asset = g.pick(std::vector<std::string>{"USDT", "BTC", "BNB", "EUR", " usdt"});
      }
    }
    if (!simple && g.chance(30)) {
      e.realized_pnl = g.dec(-5000, 5000, 2);
      if (g.chance(50)) e.pnl_asset = g.pick(std::vector<std::string>{"USDT", "EUR"});
    }
    if (!simple && g.chance(15)) e.swap = g.dec(-300, 300, 2);
    if (g.chance(10)) e.sl = g.dec(8000, 12000, 2);
    if (g.chance(10)) e.order_external_id = "o" + std::to_string(g.in(1, 20));
    if (g.chance(5)) e.quality = g.pick(std::vector{DataQuality::Partial, DataQuality::Estimated});
    f.executions.push_back(e);
  }
  // A few foreign executions.
  if (g.chance(20)) {
    // The foreign rows go after the first n, and the ledger loop draws its times from indices 0 to
    // n - 1, so it does not pick them.
    Execution e = f.executions.front();
    e.id = 100000;
    e.account_id = kOtherAccountId;
    f.executions.push_back(e);
  }
  if (g.chance(20)) {
    Execution e = f.executions.back();
    e.id = 100001;
    e.instrument_id = 99;
    e.symbol = "OTHER";
    f.executions.push_back(e);
  }
  // Runs after the foreign rows are added, so their market changes as well.
  if (spot) f.spot();
  const std::int64_t rows = g.in(0, 60);
  for (std::int64_t i = 0; i < rows; ++i) {
    const auto kind = g.pick(std::vector{LedgerKind::Commission, LedgerKind::Funding, LedgerKind::Swap,
                                         LedgerKind::Interest, LedgerKind::Rebate, LedgerKind::Fee, LedgerKind::Deposit});
    // Times often equal to execution times (the open/close edges).
    const std::int64_t time =
        g.chance(50) ? f.executions[static_cast<std::size_t>(g.in(0, n - 1))].time : g.in(0, t + 1000);
    // The term i * 7 % 13 stays below 13, so ids are distinct and rising: i = 1 gives 500020, i =
    // 2 gives 500027.
    LedgerEntry l = ledger(500000 + i * 7 % 13 + i * 13, kind, "1", time, simple ? "USDT" : "USDT");
    l.amount = g.dec(-1000, 1000, 2);
    if (!simple) l.asset = g.pick(std::vector<std::string>{"USDT", "EUR", "BNB", ""});
    const bool commission_like = kind == LedgerKind::Commission || kind == LedgerKind::Rebate;
    // "e" plus a pooled id equals the external id given to that execution above; "nope" matches
    // none.
    if (g.chance(30) && !(simple && commission_like)) {
      l.related_execution_external_id = g.chance(80) ? "e" + std::to_string(ids_pool[static_cast<std::size_t>(g.in(0, n - 1))]) : "nope";
    }
    // Executions use P1 to P3, so a P4 link finds no position.
    if (g.chance(30)) l.related_position_external_id = "P" + std::to_string(g.in(1, 4));
    if (g.chance(10)) l.account_id = kOtherAccountId;
    // Without an instrument id the row must be recognised by its symbol, here in lower case, or by
    // a link to a fill.
    if (g.chance(10)) {
      l.instrument_id.reset();
      l.symbol = g.chance(50) ? std::optional<std::string>("btcusdt") : std::nullopt;
    }
    f.ledger_entries.push_back(l);
  }
  // All generated times fall on 1 January 1970, the day of these rates. A cost of 2 EUR becomes
  // 2.2 USDT.
  f.fx = build_fx_converter(std::vector{db::FxRate{"1970-01-01", "EUR", "USDT", D("1.1"), "x"},
                                        db::FxRate{"1970-01-01", "BTC", "USDT", D("10000"), "x"}});
  return f;
}

}  // namespace kavro::engine::testing
