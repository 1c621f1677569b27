/*
 * Narrows the lists fetched for one trade to the rows that belong to it, by time window and by
 * linked ids. The time bounds come first, then the fills, because orders are matched through the
 * order ids of the fills. Kept rows are moved out of the inputs, which the function owns by value.
 */
#include "kavro/capital/trade_detail.hpp"

#include <algorithm>
#include <limits>

namespace kavro::capital {

namespace {

template <class L, class V>
bool contains(const L& list, const V& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

TradeDetailView build_trade_detail_view(TradeDetailInputs in) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const db::Trade& t = in.trade;
  const std::int64_t open = t.open_time;
  const std::int64_t close = t.close_time.value_or(kMax);
  // An exclusive bound one past the close, so a ledger row at the close itself is kept. An open
  // trade, or a close at the top of the range, uses the maximum, as adding 1 would overflow.
  const std::int64_t end = t.close_time ? (close == kMax ? kMax : close + 1) : kMax;
  // open - 1 and open - 60,000 without leaving the range for times near its floor.
  const std::int64_t cost_from = open == std::numeric_limits<std::int64_t>::min() ? open : open - 1;
  const std::int64_t level_from =
      open < std::numeric_limits<std::int64_t>::min() + 60'000 ? std::numeric_limits<std::int64_t>::min() : open - 60'000;

  TradeDetailView v;
  std::vector<std::int64_t> leg_ids;
  leg_ids.reserve(in.legs.size());
  // Every leg's id is kept, even when its execution is not found below, so a warning about that
  // fill still matches.
  for (const db::TradeLeg& leg : in.legs) leg_ids.push_back(leg.execution_id);
  for (const db::TradeLeg& leg : in.legs) {
    // Going through the legs gives the fills leg order, whatever order the executions arrive in. A
    // leg without an execution yields no fill.
    const auto e = std::find_if(in.executions.begin(), in.executions.end(),
                                [&](const db::StoredExecution& x) { return x.id == leg.execution_id; });
    if (e != in.executions.end()) v.fills.push_back(TradeFill{leg, *e});
  }
  if (!in.ledger_ids.empty()) {
    for (db::StoredLedgerEntry& row : in.ledger) {
      if (row.time >= cost_from && row.time < end && contains(in.ledger_ids, row.id)) v.costs.push_back(std::move(row));
    }
  }
  for (db::LevelEvent& e : in.level_events) {
    if (e.time > close) continue;
    // An event carrying a position id never qualifies by time, only by an equal id. Two absent ids
    // do not count as a match.
    const bool by_time = !e.position_external_id && e.time >= level_from;
    const bool by_position = e.position_external_id && t.position_external_id &&
                             *e.position_external_id == *t.position_external_id;
    if (by_time || by_position) v.level_events.push_back(std::move(e));
  }
  std::vector<std::string> order_ids;
  for (const TradeFill& f : v.fills) {
    if (f.execution.order_external_id) order_ids.push_back(*f.execution.order_external_id);
  }
  for (db::Order& o : in.orders) {
    const bool by_id = contains(order_ids, o.external_id);
    const bool by_position =
        o.position_external_id && t.position_external_id && *o.position_external_id == *t.position_external_id;
    if (by_id || by_position) v.orders.push_back(std::move(o));
  }
  for (auto& [instrument_id, w] : in.warnings) {
    if (instrument_id == t.instrument_id && w.execution_id && contains(leg_ids, *w.execution_id)) {
      v.warnings.push_back(std::move(w.message));
    }
  }
  // t refers to in.trade, so this move has to follow the last use of t.
  v.row = std::move(in.trade);
  v.instrument = std::move(in.instrument);
  v.account = std::move(in.account);
  v.journal = std::move(in.journal);
  return v;
}

}  // namespace kavro::capital
