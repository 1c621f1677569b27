// The narrowing of a trade's detail lists at their time edges.
#include <gtest/gtest.h>

#include "kavro/capital/trade_detail.hpp"

namespace kavro::capital {
namespace {

// Times are in milliseconds; the trade lasts 3,600,000 of them, one hour.
constexpr std::int64_t kOpen = 1'700'000'000'000;
constexpr std::int64_t kClose = kOpen + 3'600'000;

db::StoredLedgerEntry ledger(std::int64_t id, std::int64_t time) {
  db::StoredLedgerEntry e;
  e.id = id;
  e.time = time;
  return e;
}
db::LevelEvent level(std::int64_t time, std::optional<std::string> position = std::nullopt) {
  db::LevelEvent e;
  e.time = time;
  e.position_external_id = std::move(position);
  return e;
}
std::vector<std::int64_t> ids_of(const std::vector<db::StoredLedgerEntry>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}
std::vector<std::int64_t> times_of(const std::vector<db::LevelEvent>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.time);
  return out;
}

// Rows sit on an edge or one step past it, so a bound shifted by one millisecond changes the
// expected lists. Without a close time the same rows describe an open trade.
TradeDetailInputs inputs(bool closed) {
  TradeDetailInputs in;
  in.trade.instrument_id = 4;
  in.trade.open_time = kOpen;
  if (closed) in.trade.close_time = kClose;
  in.trade.position_external_id = "P1";
  in.ledger_ids = {1, 2, 3, 4, 5};
  // Row 6 lies inside the window but is not linked, while id 5 is linked but has no row.
  in.ledger = {ledger(1, kOpen - 1), ledger(2, kOpen - 2), ledger(3, kClose), ledger(4, kClose + 1),
               ledger(6, kOpen + 5)};
  // The first four events have no position id and straddle the one-minute edge and the close. The
  // other three carry an id: far too early for the time rule, 10 ms after the close, and of
  // another position.
  in.level_events = {level(kOpen - 60'000), level(kOpen - 60'001), level(kClose), level(kClose + 1),
                     level(kOpen - 999'999, "P1"), level(kClose + 10, "P1"), level(kOpen, "P2")};
  return in;
}

TEST(TradeDetail, TimeEdgesOfCostsAndLevelEvents) {
  TradeDetailView v = build_trade_detail_view(inputs(true));
  EXPECT_EQ(ids_of(v.costs), (std::vector<std::int64_t>{1, 3}));  // open - 1 and close; row 6 is not linked
  // Results keep input order, so the earliest event, matched by its position id, comes last.
  EXPECT_EQ(times_of(v.level_events), (std::vector<std::int64_t>{kOpen - 60'000, kClose, kOpen - 999'999}));

  // An open trade: every event with its position id, however late.
  TradeDetailView open = build_trade_detail_view(inputs(false));
  EXPECT_EQ(times_of(open.level_events),
            (std::vector<std::int64_t>{kOpen - 60'000, kClose, kClose + 1, kOpen - 999'999, kClose + 10}));
  // Without a close there is no upper edge, so row 4 joins; row 2 is still one millisecond too
  // early.
  EXPECT_EQ(ids_of(open.costs), (std::vector<std::int64_t>{1, 3, 4}));

  TradeDetailInputs unlinked = inputs(true);
  unlinked.ledger_ids.clear();
  EXPECT_TRUE(build_trade_detail_view(unlinked).costs.empty());

  // With no position id on the trade, the P1 event matches nothing: its own id rules out the time
  // test.
  TradeDetailInputs no_position = inputs(true);
  no_position.trade.position_external_id.reset();
  EXPECT_EQ(times_of(build_trade_detail_view(no_position).level_events),
            (std::vector<std::int64_t>{kOpen - 60'000, kClose}));
}

TEST(TradeDetail, FillsOrdersAndWarnings) {
  TradeDetailInputs in = inputs(true);
  db::TradeLeg a;
  a.execution_id = 10;
  db::TradeLeg missing;
  missing.execution_id = 11;
  db::TradeLeg b;
  b.execution_id = 12;
  // Leg 11 has no execution and is skipped. The executions are stored in reverse, so the fills
  // coming out as 10, 12 prove leg order.
  in.legs = {a, missing, b};
  db::StoredExecution e10;
  e10.id = 10;
  e10.order_external_id = "O1";
  db::StoredExecution e12;
  e12.id = 12;
  in.executions = {e12, e10};
  db::Order o1, o2, o3;
  o1.external_id = "O1";
  o2.external_id = "O2";
  // O2 can be reached only through the position id, O1 only through fill 10, and O3 through
  // neither.
  o2.position_external_id = "P1";
  o3.external_id = "O3";
  in.orders = {o1, o2, o3};
  db::ReconstructionWarning w1{"c", "fill 10", 10};
  db::ReconstructionWarning w2{"c", "no fill", std::nullopt};
  db::ReconstructionWarning w3{"c", "other instrument", 12};
  // The trade's instrument is 4. The second warning names no fill, and the third names leg 12 but
  // under instrument 5, so only the first is kept.
  in.warnings = {{4, w1}, {4, w2}, {5, w3}};
  // Passed as a copy, which leaves in intact for the second build below.
  TradeDetailView v = build_trade_detail_view(in);
  ASSERT_EQ(v.fills.size(), 2U);
  EXPECT_EQ(v.fills[0].execution.id, 10);
  EXPECT_EQ(v.fills[1].execution.id, 12);
  ASSERT_EQ(v.orders.size(), 2U);
  EXPECT_EQ(v.orders[0].external_id, "O1");
  EXPECT_EQ(v.orders[1].external_id, "O2");
  EXPECT_EQ(v.warnings, std::vector<std::string>{"fill 10"});

  in.trade.position_external_id.reset();
  EXPECT_EQ(build_trade_detail_view(in).orders.size(), 1U);  // the order-id test only
}

}  // namespace
}  // namespace kavro::capital
