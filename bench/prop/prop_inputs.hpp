// One challenge's worth of records over three years: 10,000 trades (some
// held across reset days), 5,000 ledger rows (half of them costs attributed
// to trades) and 3,000 equity snapshots, some estimated.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"

namespace prop_bench {

using kavro::core::Decimal;
namespace core = kavro::core;
namespace db = kavro::db;

// Builds the rules and records of one account from an id and a seed, for benchmarks that evaluate
// them directly or store them first. Trades, ledger rows and snapshots are each spread evenly from
// kStart across kSpan, with times and ids taken from the loop index. Holding times, results and
// equity come from one random generator.
constexpr std::int64_t kStart = 1'640'995'200'000;  // 2022-01-01 00:00 UTC
// 1,095 days, or 94,608,000,000 ms, which ends at 2024-12-31 00:00 UTC because 2024 is a leap
// year. The LL keeps the product out of 32-bit arithmetic.
constexpr std::int64_t kSpan = 3LL * 365 * 86'400'000;

struct Inputs {
  core::PropRuleSet rules;
  std::vector<db::Trade> trades;
  std::vector<db::StoredLedgerEntry> ledger;
  std::vector<db::EquitySnapshot> snapshots;
  std::set<std::int64_t> attributed;
  std::int64_t now = kStart + kSpan;
};

inline core::PropRuleSet challenge_rules(const core::Uuid& account) {
  core::PropRuleSet r;
  r.account_id = account;
  r.version = 1;
  r.valid_from = kStart;
  r.firm_name = "Bench";
  r.nominal_capital = Decimal::from_i64(100'000);
  r.currency = "USD";
  r.daily_reset_timezone = "Europe/Rome";
  r.daily_reset_time = "17:00";
  // Each limit fills one of its two slots: the target and the maximum loss use the first, the
  // daily loss the second.
  r.profit_target = core::LimitValue{Decimal::from_i64(10'000), std::nullopt};
  r.daily_loss_limit = core::LimitValue{std::nullopt, Decimal::from_i64(5)};
  r.daily_loss_basis = core::DailyLossBasis::StartOfDayMaxBalanceEquity;
  r.max_loss_limit = core::LimitValue{Decimal::from_i64(10'000), std::nullopt};
  r.max_loss_type = core::MaxLossType::TrailingIntraday;
  r.min_trading_days = 10;
  r.consistency_max_day_pct = Decimal::from_i64(40);
  r.max_position_size = Decimal::from_i64(5);
  r.profit_split_pct = Decimal::from_i64(80);
  return r;
}

inline Inputs make_inputs(const core::Uuid& account, std::uint64_t seed = 7) {
  // All draws share this engine, so adding or moving one changes the values that follow it.
  std::mt19937_64 rng(seed);
  // From -400.00 to 450.00 with a mean of 25.00, so the account gains over time.
  std::uniform_int_distribution<std::int64_t> cents(-40'000, 45'000);
  std::uniform_int_distribution<std::int64_t> hold(60'000, 2 * 86'400'000);
  Inputs in;
  in.rules = challenge_rules(account);
  // 9,460,800 ms, a little under 2 h 38 min. With holds of up to two days, as many as 18 or 19
  // trades can be open together.
  const std::int64_t step = kSpan / 10'000;
  for (std::int64_t i = 0; i < 10'000; ++i) {
    db::Trade t;
    t.id = i + 1;
    t.account_id = account;
    t.status = core::TradeStatus::Closed;
    t.open_time = kStart + i * step;
    t.close_time = t.open_time + hold(rng);
    t.net_pnl = Decimal::from_scaled(cents(rng), 2);
    t.pnl_currency = "USD";
    // Sizes cycle through 1, 2, 3 and 4, below the rule's maximum of 5.
    t.max_qty = Decimal::from_i64(1 + i % 4);
    in.trades.push_back(t);
  }
  const core::LedgerKind kinds[] = {core::LedgerKind::Commission, core::LedgerKind::Funding,
                                    core::LedgerKind::Deposit, core::LedgerKind::Payout,
                                    core::LedgerKind::ChallengeFee};
  for (std::int64_t i = 0; i < 5'000; ++i) {
    db::StoredLedgerEntry e;
    // Ledger ids start far above the trade ids, which run from 1 to 10,000.
    e.id = 1'000'000 + i;
    e.account_id = account;
    e.kind = kinds[i % 5];
    e.asset = "USD";
    // Amounts run from -0.01 at i = 0 to -0.97 at i = 96, then start again. They are negative
    // whatever the kind.
    e.amount = Decimal::from_scaled(-(i % 97) - 1, 2);
    e.time = kStart + i * (kSpan / 5'000);
    // Even rows go in, which makes 2,500 ids.
    if (i % 2 == 0) in.attributed.insert(e.id);
    in.ledger.push_back(e);
  }
  for (std::int64_t i = 0; i < 3'000; ++i) {
    db::EquitySnapshot s;
    s.time = kStart + i * (kSpan / 3'000);
    s.currency = "USD";
    // The draw is widened tenfold, so equity lies between 96,000.00 and 104,500.00.
    s.equity = Decimal::from_i64(100'000) + Decimal::from_scaled(cents(rng) * 10, 2);
    s.quality = i % 3 == 0 ? core::DataQuality::Estimated : core::DataQuality::Complete;
    in.snapshots.push_back(s);
  }
  return in;
}

}  // namespace prop_bench
