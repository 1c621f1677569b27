// The engine against the reference copy of its stages as they were before
// they were made faster (testing/reference_reconstruct.hpp): on random
// histories, every field of every trade, leg and realisation, every warning
// and every unattributed ledger id must be the same, decimals at the same
// scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/reconstruct/testing/fixtures.hpp"
#include "kavro/engine/reconstruct/testing/random_history.hpp"
#include "kavro/engine/reconstruct/testing/reference_reconstruct.hpp"

namespace kavro::engine {
namespace {

using namespace testing;

// Every field of the output as text; a decimal is written at its own scale,
// so equal texts mean identical values, not only equal numbers.
std::string full_dump(const ReconstructionOutput& out) {
  // Each line starts with a tag (T, n, l, r, g, W, U), so an item moved from one list to another
  // changes the text even when its values stay the same.
  std::string s;
  // The "n" records the sign flag itself, so a negative zero differs from a plain zero however
  // to_string writes it.
  auto dec = [&](const Decimal& d) { s += d.to_string() + (d.is_sign_negative() ? "n," : ","); };
  auto odec = [&](const std::optional<Decimal>& d) {
    if (d) {
      dec(*d);
    } else {
      s += "-,";
    }
  };
  // The quotes keep a present but empty text ('') and a present dash ('-') apart from an absent
  // one, written as a bare dash.
  auto otext = [&](const std::optional<std::string>& t) { s += t ? "'" + *t + "'," : "-,"; };
  auto oint = [&](const std::optional<std::int64_t>& v) { s += v ? std::to_string(*v) + "," : "-,"; };
  s += std::string(core::as_str(out.method)) + "\n";
  for (const Trade& t : out.trades) {
    s += "T " + std::to_string(t.id) + "," + t.key + "," + t.account_id.to_string() + "," +
         std::to_string(t.instrument_id) + "," + t.symbol + "," + std::string(core::as_str(t.market)) + "," +
         std::string(core::as_str(t.asset_class)) + "," + std::string(core::as_str(t.direction)) + "," +
         std::string(core::as_str(t.status)) + "," + std::to_string(t.open_time) + ",";
    oint(t.close_time);
    // The dump carries no field names: a value is known only by its place in the line, so a field
    // added to Trade has to be added here to be compared as text.
    for (const Decimal* d : {&t.entry_qty, &t.exit_qty, &t.max_qty, &t.avg_entry, &t.contract_size, &t.commission,
                             &t.funding, &t.swap, &t.other_fees}) {
      dec(*d);
    }
    for (const std::optional<Decimal>* d : {&t.avg_exit, &t.gross_pnl, &t.net_pnl, &t.reported_pnl, &t.return_pct,
                                            &t.initial_sl, &t.initial_tp, &t.risk_amount, &t.r_multiple, &t.mae,
                                            &t.mfe, &t.leverage}) {
      odec(*d);
    }
    s += t.pnl_currency + "," + (t.level_source ? std::string(core::as_str(*t.level_source)) : "-") + "," +
         (t.outcome ? std::string(core::as_str(*t.outcome)) : "-") + "," + (t.be_stop_auto ? "be," : "-,") +
         std::string(core::as_str(t.method)) + "," + std::string(core::as_str(t.quality)) + "," +
         std::to_string(t.fill_count) + ",";
    otext(t.position_external_id);
    s += "\n";
    // Notes are written in stored order, so the same notes in another order count as a difference.
    // The same holds for legs, realisations, ledger ids and warnings.
    for (const std::string& n : t.quality_notes) s += " n " + n + "\n";
    for (const TradeLeg& l : t.legs) {
      s += " l " + std::to_string(l.execution_id) + "," + std::string(core::as_str(l.role)) + ",";
      dec(l.qty);
      dec(l.price);
      s += std::to_string(l.time) + ",";
      odec(l.fee);
      otext(l.fee_asset);
      s += "\n";
    }
    for (const TradeRealization& r : t.realizations) {
      s += " r " + std::to_string(r.execution_id) + "," + std::to_string(r.time) + ",";
      dec(r.qty);
      odec(r.gross);
      odec(r.net);
      s += "\n";
    }
    s += " g";
    for (const std::int64_t id : t.ledger_ids) s += " " + std::to_string(id);
    s += "\n";
  }
  for (const ReconstructionWarning& w : out.warnings) {
    s += "W " + w.code + "," + w.message + ",";
    oint(w.execution_id);
    s += "\n";
  }
  s += "U";
  for (const std::int64_t id : out.unattributed_ledger_ids) s += " " + std::to_string(id);
  return s + "\n";
}

// What the random histories leave out: broker levels on orders and events,
// breakeven rules, statements whose P&L is net of commissions, decimals near
// the range's end and the fills of the speed benchmark's shape (scale-ins,
// partial exits, flips in one fill).
void widen(Fixture& f, std::uint64_t seed) {
  // A generator separate from the caller's, seeded from the same number (seed 1 gives 7932), so a
  // failing seed replays with the same additions.
  Gen g(seed * 7919 + 13);
  // front() and back() below need at least one fill, and so does the random index in the overflow
  // branch; an empty history stays as it was drawn.
  if (f.executions.empty()) return;
  const std::int64_t first = f.executions.front().time;
  const std::int64_t last = f.executions.back().time;
  for (int i = 0, n = static_cast<int>(g.in(0, 6)); i < n; ++i) {
    OrderLevel o;
    o.order_external_id = "o" + std::to_string(g.in(1, 20));
    if (g.chance(40)) o.position_external_id = "P" + std::to_string(g.in(1, 3));
    // The margin of 1000 on both sides lets a level predate the first fill or follow the last one.
    o.created_at = g.in(first - 1000, last + 1000);
    if (g.chance(50)) o.stop_price = g.dec(8000, 12000, 2);
    if (g.chance(50)) o.sl = g.dec(8000, 12000, 2);
    if (g.chance(50)) o.tp = g.dec(8000, 12000, 2);
    f.order_levels.push_back(o);
  }
  for (int i = 0, n = static_cast<int>(g.in(0, 8)); i < n; ++i) {
    LevelEvent e;
    e.time = g.in(first - 1000, last + 1000);
    e.kind = g.chance(50) ? core::LevelKind::StopLoss : core::LevelKind::TakeProfit;
    // The range starts below zero, so prices that are not positive occur too, and about one event
    // in ten has no price at all.
    if (g.chance(90)) e.price = g.dec(-100, 12000, 2);
    e.instrument = {f.instrument.symbol, g.chance(90) ? f.instrument.market : core::MarketType::Spot};
    if (g.chance(40)) e.order_external_id = "o" + std::to_string(g.in(1, 20));
    if (g.chance(40)) e.position_external_id = "P" + std::to_string(g.in(1, 3));
    e.source = g.chance(80) ? core::LevelSource::Broker : core::LevelSource::Manual;
    f.level_events.push_back(e);
  }
  // Only half of the histories get their events in time order; the others keep the order of
  // drawing, so unsorted input is compared as well. Ties may land in any order, since both engines
  // later read the same sorted list.
  if (g.chance(50)) std::sort(f.level_events.begin(), f.level_events.end(),
                              [](const LevelEvent& a, const LevelEvent& b) { return a.time < b.time; });
  if (g.chance(30)) {
    // Amount and r are both filled whichever mode is picked, so the value the mode does not use is
    // present too.
    f.breakeven.mode = g.pick(std::vector{BreakevenMode::Net, BreakevenMode::Gross, BreakevenMode::R});
    f.breakeven.amount = g.dec(0, 500, 2);
    f.breakeven.r = g.dec(0, 10, 1);
  }
  if (g.chance(15)) {
    for (Execution& e : f.executions) {
      // Drawn per fill, so one history can mix fills of this stream with fills of others.
      if (g.chance(70)) e.stream = std::string(kNetOfCommissionStream);
    }
  }
  if (g.chance(5)) {
    // Values that overflow the exact decimals somewhere in the run.
    Execution& e = f.executions[static_cast<std::size_t>(g.in(0, static_cast<std::int64_t>(f.executions.size()) - 1))];
    // Both numbers still fit a signed 64-bit integer, but price times quantity is 6.3e37.
    e.price = Decimal::from_scaled(7'000'000'000'000'000'000, 0);
    e.qty = Decimal::from_scaled(9'000'000'000'000'000'000, 0);
  }
}

// The benchmark's shape: round trips of 2-6 fills with fees in the P&L
// currency and ledger funding.
Fixture benchmark_shape(std::uint64_t seed) {
  Gen g(seed);
  Fixture f;
  std::int64_t t = 1'600'000'000'000;
  std::int64_t pos = 0;
  for (std::int64_t i = 0, n = g.in(1, 300); i < n; ++i) {
    // The step is at least 1, so no two fills share a time, and time order equals id order.
    t += g.in(1, 60'000);
    std::int64_t lots;
    bool buy;
    if (pos == 0) {
      buy = g.chance(50);
      lots = g.in(1, 50);
    } else if (g.chance(33)) {
      // Same side as the open position: a scale-in.
      buy = pos > 0;
      lots = g.in(1, 50);
    } else {
      buy = pos < 0;
      const std::int64_t open = pos < 0 ? -pos : pos;
      const std::int64_t r = g.in(0, 9);
      // Of ten draws, five close everything, four close half and one flips. With 7 open that is 7,
      // 3 or, with 5 extra, 12, which leaves 5 on the other side. The max matters at 1 open, where
      // half rounds down to 0 and the fill would be empty.
      lots = r < 5 ? open : r < 9 ? std::max<std::int64_t>(1, open / 2) : open + g.in(1, 20);
    }
    // Positive is long, negative short; a flip simply carries the sign over, and the next fill is
    // drawn against the new side.
    pos += buy ? lots : -lots;
    // Quantity and price "1" are placeholders, replaced just below: 50 lots become 0.050, and
    // prices run from 20000.00 to 21000.00.
    Execution e = exec(i + 1, buy ? core::Side::Buy : core::Side::Sell, "1", "1", t);
    e.qty = Decimal::from_scaled(lots, 3);
    e.price = Decimal::from_scaled(g.in(2'000'000, 2'100'000), 2);
    e.fee = Decimal::from_scaled(g.in(1, 5000), 4);
    e.fee_asset = "USDT";
    f.executions.push_back(e);
  }
  for (std::int64_t i = 0, n = g.in(0, 20); i < n; ++i) {
    // At least one fill exists, as the loop above runs once or more, and the first and last fills
    // bound the time range. The amount is replaced below by one from -0.1000 to 0.1000, so funding
    // is both paid and received.
    LedgerEntry l = ledger(i + 1, core::LedgerKind::Funding, "-0.1",
                           g.in(f.executions.front().time, f.executions.back().time), "USDT");
    l.amount = Decimal::from_scaled(g.in(-1000, 1000), 4);
    f.ledger_entries.push_back(l);
  }
  return f;
}

TEST(ReconstructReference, RandomHistoriesGiveIdenticalOutput) {
  std::size_t trades = 0, overflowed = 0;
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE(seed);
    Fixture f = random_history(seed, seed % 3 == 0);
    // Must come before input() is taken, so that both engines see the additions.
    widen(f, seed);
    const ReconstructionInput in = f.input();
    const ReconstructionOutput want = reference::old_reconstruct_trades(in);
    const ReconstructionOutput got = reconstruct_trades(in);
    trades += want.trades.size();
    // Counts on the overflow warning being the last one in the list; an overflow followed by
    // another warning would not be counted.
    if (!want.warnings.empty() && want.warnings.back().code == warning::kArithmeticOverflow.code) ++overflowed;
    // ASSERT stops at the first seed that differs, and the trace names that seed.
    ASSERT_EQ(full_dump(got), full_dump(want));
    // A second check through Trade's own equality, which does not depend on the list of fields in
    // full_dump.
    ASSERT_EQ(got.trades, want.trades);
  }
  // The histories must reach many trades and some overflows, or the
  // comparison covers little.
  EXPECT_GT(trades, 10'000u);
  // About 5% of 1500 seeds, some 75 histories, get the huge values, so a bound of 10 leaves room
  // for those that do not overflow.
  EXPECT_GT(overflowed, 10u);
}

TEST(ReconstructReference, BenchmarkShapedHistoriesGiveIdenticalOutput) {
  std::size_t trades = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    const Fixture f = benchmark_shape(seed);
    const ReconstructionInput in = f.input();
    const ReconstructionOutput want = reference::old_reconstruct_trades(in);
    const ReconstructionOutput got = reconstruct_trades(in);
    trades += want.trades.size();
    ASSERT_EQ(full_dump(got), full_dump(want));
  }
  // An average of about 34 trades per history over the 300 seeds, from 1 to 300 fills each.
  EXPECT_GT(trades, 10'000u);
}

}  // namespace
}  // namespace kavro::engine
