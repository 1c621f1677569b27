/*
 * Works out a trade's initial stop and target from its execution, order and broker level data, and
 * its breakeven-stop flag, risk, R, return and outcome from figures passed in. The results chain
 * through the caller: the stop sets the breakeven tolerance and the risk, pnl_rate gives the
 * factor that risk_amount and return_pct take, the risk divides the net P&L in r_multiple, and
 * classify_outcome may judge by that R. A value that cannot be told is passed on as an empty
 * optional, which the next step checks. contract_size_from_reported looks across many trades
 * instead and reads one size out of their broker P&L.
 */
#include "kavro/engine/reconstruct/levels.hpp"

#include <algorithm>
#include <cmath>

#include "kavro/engine/reconstruct/arith.hpp"
#include "kavro/engine/reconstruct/text.hpp"

namespace kavro::engine {

using core::LevelKind;
using core::Outcome;
using namespace detail;

namespace {

// A zero or negative price counts as no level at all, so the search goes on to the next source.
std::optional<Decimal> positive(const std::optional<Decimal>& v) {
  if (v && v->is_positive()) return v;
  return std::nullopt;
}

}  // namespace

// The comparison is strict, so equal times still count as sorted, as does an empty list.
bool events_sorted(std::span<const LevelEvent> events) {
  return std::is_sorted(events.begin(), events.end(),
                        [](const LevelEvent& a, const LevelEvent& b) { return a.time < b.time; });
}

namespace {

// The earliest matching event of the kind (first in list order on equal
// times). Events are listed in time order, so the scan starts at open_time
// and stops after close_time; an unordered list is scanned whole.
std::optional<Decimal> earliest_event(LevelKind kind, const TradeLevelContext& ctx) {
  const auto& events = ctx.level_events;
  // A flag set by the caller is taken without a scan. It must be right when true, since
  // lower_bound needs a list sorted by time.
  const bool ordered = ctx.events_time_ordered ? *ctx.events_time_ordered : events_sorted(events);
  const LevelEvent* best = nullptr;
  if (ordered) {
    auto it = std::lower_bound(events.begin(), events.end(), ctx.open_time,
                               [](const LevelEvent& e, std::int64_t t) { return e.time < t; });
    for (; it != events.end(); ++it) {
      // This only ends the scan early; level_event_matches_trade tests both ends of the time
      // window itself, which is what keeps the unordered branch within it.
      if (ctx.close_time && it->time > *ctx.close_time) break;
      if (level_event_matches_trade(kind, ctx, *it)) {
        best = &*it;
        break;
      }
    }
  } else {
    for (const auto& e : events) {
      if (level_event_matches_trade(kind, ctx, e) && (best == nullptr || e.time < best->time)) best = &e;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->price;
}

}  // namespace

// The most specific id on the event decides alone: a position id first, else an order id, else net
// mode. An event with a foreign position id is therefore refused even when its order id or net
// mode would fit. Both ends of the time window are inclusive.
bool level_event_matches_trade(LevelKind kind, const TradeLevelContext& ctx, const LevelEvent& event) {
  if (event.kind != kind || !positive(event.price)) return false;
  if (event.source != core::LevelSource::Broker) return false;
  if (!ascii_iequals(event.instrument.symbol, ctx.symbol) || event.instrument.market != ctx.market) return false;
  if (event.time < ctx.open_time) return false;
  if (ctx.close_time && event.time > *ctx.close_time) return false;
  if (event.position_external_id) return ctx.position_key && *ctx.position_key == *event.position_external_id;
  if (event.order_external_id) {
    return std::find(ctx.entry_order_ids.begin(), ctx.entry_order_ids.end(), *event.order_external_id) !=
           ctx.entry_order_ids.end();
  }
  // Without an id the event can be tied to a trade only by instrument and time, which is accepted
  // in net mode alone.
  return ctx.net_mode;
}

// Stop and target are searched separately, so they may come from different sources: the target
// from the fill and the stop from its order, for instance.
std::pair<std::optional<Decimal>, std::optional<Decimal>> copy_initial_sl_tp(const TradeLevelContext& ctx) {
  std::optional<Decimal> sl;
  std::optional<Decimal> tp;
  if (ctx.first_entry != nullptr) {
    sl = positive(ctx.first_entry->sl);
    tp = positive(ctx.first_entry->tp);
    if ((!sl || !tp) && ctx.first_entry->order_external_id) {
      const OrderLevel* best = nullptr;
      if (ctx.earliest_order_level != nullptr) {
        const auto it = ctx.earliest_order_level->find(*ctx.first_entry->order_external_id);
        if (it != ctx.earliest_order_level->end()) best = it->second;
      } else {
        for (const auto& ol : ctx.order_levels) {
          // The earliest order level is chosen before its prices are looked at. If its stop is not
          // positive, a later level of the same order is not tried. The strict comparison keeps
          // the first in list order on equal times.
          if (ol.order_external_id == *ctx.first_entry->order_external_id &&
              (best == nullptr || ol.created_at < best->created_at)) {
            best = &ol;
          }
        }
      }
      if (best != nullptr) {
        if (!sl) sl = positive(best->sl);
        if (!tp) tp = positive(best->tp);
      }
    }
  }
  if (sl && tp) return {sl, tp};
  if (!sl) sl = earliest_event(LevelKind::StopLoss, ctx);
  if (!tp) tp = earliest_event(LevelKind::TakeProfit, ctx);
  return {sl, tp};
}

Decimal be_stop_tolerance(const Decimal& avg_entry, const std::optional<Decimal>& initial_sl) {
  // A stop equal to the entry would give a tolerance of zero, hence the fallback to a share of the
  // entry price. Entry 100 with stop 90 gives 10 x 0.1 = 1; entry 20000 without a stop gives 20000
  // x 0.0005 = 10.
  if (initial_sl && *initial_sl != avg_entry) return mul(sub(*initial_sl, avg_entry).abs(), Decimal::from_scaled(1, 1));
  return mul(avg_entry.abs(), Decimal::from_scaled(5, 4));
}

bool detect_be_stop(const Decimal& avg_entry, const std::optional<Decimal>& avg_exit,
                    const std::optional<Decimal>& initial_sl, const std::optional<Decimal>& stop,
                    std::optional<bool> closed_by_stop) {
  if (!stop || !stop->is_positive()) return false;
  if (!avg_exit) return false;
  // An explicit false rules the flag out, while an empty closed_by_stop goes on to the price test
  // on the exit.
  if ((closed_by_stop && !*closed_by_stop) || !avg_entry.is_positive()) return false;
  const Decimal tol = be_stop_tolerance(avg_entry, initial_sl);
  if (sub(*stop, avg_entry).abs() > tol) return false;
  if (closed_by_stop) return true;
  // With no word on how the trade closed, the exit must lie near the entry too, with twice the
  // room. At entry 100 and tolerance 1, an exit at 101.8 passes and one at 102.5 does not.
  return sub(*avg_exit, avg_entry).abs() <= mul(Decimal::from_i64(2), tol);
}

bool contract_size_stand_in(const std::optional<std::string>& description) {
  return description && description->find(kUnknownContractSizeText) != std::string::npos;
}

bool contract_size_known(const Instrument& i) {
  return i.contract_size.is_positive() && !contract_size_stand_in(i.description);
}

std::optional<Decimal> contract_size_from_reported(std::span<const Trade> trades,
                                                   const std::optional<std::string>& quote) {
  std::vector<double> ratios;
  for (const Trade& t : trades) {
    if (t.status != core::TradeStatus::Closed || !t.avg_exit || !t.reported_pnl || !t.exit_qty.is_positive()) continue;
    // An exit whose entry lies before the files (wholly or in part) has no
    // entry price to measure the move from: it says nothing of the size.
    if (t.entry_qty < t.exit_qty) continue;
    // One P&L in another currency voids the whole result, not just this trade. The test stands
    // before the minimum of 1, so a tiny P&L counts here as well.
    if (quote && !ascii_iequals(*quote, t.pnl_currency)) return std::nullopt;
    if (t.reported_pnl->abs() < kOne) continue;
    const auto move = Decimal::checked_sub(*t.avg_exit, t.avg_entry);
    if (!move || move->is_zero()) continue;
    // The sign turns a short's falling price into a gain: 18000 to 17900 over quantity 2 gives
    // 200, and a P&L of 100 then means a size of 0.5.
    const auto moved = Decimal::checked_mul(t.direction == core::Direction::Long ? *move : -*move, t.exit_qty);
    if (!moved || moved->is_zero()) continue;
    const auto ratio = Decimal::checked_div(*t.reported_pnl, *moved);
    // A P&L against the price move is no price-move P&L: nothing to read.
    if (!ratio || !ratio->is_positive()) return std::nullopt;
    ratios.push_back(ratio->to_double());
  }
  if (ratios.empty()) return std::nullopt;
  // Sorting serves the median and also puts the extremes at both ends, so the agreement test needs
  // only front and back. Ratios 1 and 1.2 have median 1.1 and fail, as 1 is below 1.089.
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  if (!(median > 0) || !std::isfinite(median)) return std::nullopt;
  if (ratios.front() < median * 0.99 || ratios.back() > median * 1.01) return std::nullopt;
  // Three significant digits: the cents the P&L is rounded to go.
  int scale = static_cast<int>(std::floor(std::log10(median))) - 2;
  auto digits = static_cast<std::int64_t>(std::llround(median / std::pow(10.0, scale)));
  // Rounding can carry into a fourth digit: 999.7 gives 1000 at scale 0, which becomes 100 at
  // scale 1, the same value.
  if (digits >= 1000) {
    digits /= 10;
    ++scale;
  }
  if (scale >= 0) {
    std::optional<Decimal> size = Decimal::from_i64(digits);
    for (int i = 0; i < scale && size; ++i) size = Decimal::checked_mul(*size, Decimal::from_i64(10));
    return size ? std::optional<Decimal>(size->normalize()) : std::nullopt;
  }
  if (-scale > 28) return std::nullopt;
  return Decimal::from_scaled(digits, static_cast<std::uint32_t>(-scale)).normalize();
}

namespace {

// The reported gross over the gross the prices would give.
std::optional<Decimal> reported_over_theoretical(const TradeFigures& t) {
  if (!t.avg_exit || !t.gross_pnl) return std::nullopt;
  const Decimal s = t.direction == core::Direction::Long ? kOne : Decimal::from_i64(-1);
  const Decimal theo = mul(mul(mul(sub(*t.avg_exit, t.avg_entry), s), t.exit_qty), t.contract_size);
  // A zero theoretical gross would be a zero divisor, and a gross below 1 is too coarse to read a
  // factor from.
  if (t.gross_pnl->abs() < kOne || theo.is_zero()) return std::nullopt;
  const Decimal rate = div(*t.gross_pnl, theo);
  if (!rate.is_positive()) return std::nullopt;
  return rate;
}

}  // namespace

std::optional<Decimal> pnl_rate(const TradeFigures& t) {
  const bool quote_is_pnl = t.quote && ascii_iequals(*t.quote, t.pnl_currency);
  if (quote_is_pnl && t.contract_size_known) return kOne;
  // A P&L worked out from prices gets the factor 1 even when its currency differs from the quote.
  if (t.pnl_source == PnlSource::FromPrices) return kOne;
  // With a stand-in size only the broker's P&L over the price move gives a
  // rate (it carries the real size): a rate of 1 would value the position
  // at one unit per lot.
  return reported_over_theoretical(t);
}

std::optional<Decimal> risk_amount(const TradeFigures& t, const std::optional<Decimal>& rate) {
  if (!t.initial_sl || t.inverse || !rate || t.opened_before_history || !t.entry_qty.is_positive()) {
    return std::nullopt;
  }
  const Decimal r0 = mul(mul(sub(t.avg_entry, *t.initial_sl).abs(), t.entry_qty), t.contract_size);
  // At a rate of 1 the product is kept exact; rounding to 16 places applies only after a real
  // conversion.
  if (*rate == kOne) return r0.normalize();
  return mul(r0, *rate).round_dp(16).normalize();
}

std::optional<Decimal> r_multiple(const std::optional<Decimal>& net_pnl, const std::optional<Decimal>& risk) {
  if (!net_pnl || !risk || !risk->is_positive()) return std::nullopt;
  return div(*net_pnl, *risk).round_dp(10).normalize();
}

std::optional<Decimal> return_pct(const TradeFigures& t, const std::optional<Decimal>& rate) {
  if (t.opened_before_history || t.entry_qty.is_zero() || !t.net_pnl) return std::nullopt;
  Decimal basis;
  if (!t.inverse) {
    // Like the notional, no return on it is told from a stand-in size.
    if (!rate || !t.contract_size_known) return std::nullopt;
    basis = mul(mul(t.entry_qty, t.avg_entry), t.contract_size);
    basis = *rate == kOne ? basis.normalize() : mul(basis, *rate).round_dp(16).normalize();
  } else {
    if (t.pnl_source != PnlSource::FromPrices) return std::nullopt;
    Decimal coins;
    for (const auto& [qty, price] : t.entry_legs) {
      // An inverse basis is the sum of quantity over price, so a zero price leaves no basis. Legs
      // of 100 at 50000 and 100 at 40000 give 0.002 + 0.0025 = 0.0045 before the contract size.
      if (price.is_zero()) return std::nullopt;
      coins = add(coins, div(qty, price));
    }
    basis = mul(coins, t.contract_size);
  }
  if (basis.is_zero()) return std::nullopt;
  return div(mul(*t.net_pnl, Decimal::from_i64(100)), basis).round_dp(10).normalize();
}

std::optional<Outcome> classify_outcome(const BreakevenRule& rule, const std::optional<Decimal>& gross,
                                        const std::optional<Decimal>& net, const std::optional<Decimal>& r) {
  if (!net) return std::nullopt;
  // A net of exactly zero is breakeven in each mode, before the tolerance is looked at.
  if (net->is_zero()) return Outcome::Breakeven;
  const Decimal amount = rule.amount.abs();
  bool breakeven = false;
  switch (rule.mode) {
    case BreakevenMode::Net: breakeven = net->abs() <= amount; break;
    case BreakevenMode::Gross: breakeven = gross && gross->abs() <= amount; break;
    // Without an R value this mode falls back to the net amount, whereas gross mode without a
    // gross is simply not breakeven. The limits are inclusive.
    case BreakevenMode::R: breakeven = r ? r->abs() <= rule.r.abs() : net->abs() <= amount; break;
  }
  if (breakeven) return Outcome::Breakeven;
  return net->is_positive() ? Outcome::Win : Outcome::Loss;
}

}  // namespace kavro::engine
