/*
 * Estimates from candles what a trade's prices did: one function looks after the exit for the
 * first touch of the original stop or target, the other measures how far price moved for and
 * against the position while it was held. Both check their inputs, collect the candles that fall
 * in their window, and return early with a note when something needed is absent. The quality is
 * set to Estimated only once usable candles exist. Prices are scanned as doubles, and money
 * figures are returned as decimals, left absent when they cannot be represented.
 */
#include "kavro/engine/reconstruct/excursions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kavro/engine/reconstruct/arith.hpp"
#include "kavro/engine/reconstruct/text.hpp"

namespace kavro::engine {

using core::Direction;
using namespace detail;

namespace {

// Two numbers can overflow only when they have the same sign, so the sign of b tells which limit
// was passed. The maximum plus 1 stays the maximum instead of wrapping to a negative time.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

// A floating-point money figure as an exact decimal at 8 places.
std::optional<Decimal> money(double v) {
  // An infinite or NaN figure, or one from_double cannot convert, becomes an absent value rather
  // than an error.
  if (!std::isfinite(v)) return std::nullopt;
  const auto d = Decimal::from_double(v);
  if (!d) return std::nullopt;
  return d->round_dp(8).normalize();
}

std::optional<double> ratio(double num, double den) {
  // Written as a negated comparison so that a NaN divisor is turned away along with zero and
  // negative ones.
  if (!(den > 0) || !std::isfinite(num)) return std::nullopt;
  return num / den;
}

}  // namespace

// req.trade must point to a trade, since it is read without a test.
AfterExitEstimate stop_target_after_exit(const AfterExitRequest& req) {
  AfterExitEstimate r;
  r.stop = req.stop;
  r.target = req.target;
  r.horizon_end = req.horizon_end;
  const Trade& t = *req.trade;
  if (!t.close_time) {
    r.notes_it.emplace_back("Operazione ancora aperta.");
    return r;
  }
  if (!req.stop || !req.target) {
    r.notes_it.emplace_back("Servono lo stop loss e il take profit originali (dal broker o indicati nel diario).");
    return r;
  }
  const Decimal& entry = t.avg_entry;
  const Decimal& stop = *req.stop;
  const Decimal& target = *req.target;
  const bool is_long = t.direction == Direction::Long;
  // Strict comparisons: a stop equal to the entry is refused, which also keeps the risk, entry
  // minus stop, from being zero when it is used as a divisor below.
  const bool sides_ok = entry.is_positive() && (is_long ? (stop < entry && entry < target)
                                                         : (target < entry && entry < stop));
  if (!sides_ok) {
    r.notes_it.emplace_back("Stop loss e take profit non sono ai lati opposti del prezzo di entrata.");
    return r;
  }
  std::vector<const Candle*> window;
  for (const Candle& c : req.candles) {
    // Half-open window. A candle that began before the exit is left out, since its high or low may
    // date from before the trade closed.
    if (c.time >= *t.close_time && c.time < req.horizon_end) window.push_back(&c);
  }
  if (window.empty()) {
    r.notes_it.emplace_back("Nessuna candela disponibile dopo l'uscita.");
    return r;
  }
  r.quality = DataQuality::Estimated;
  r.after = AfterExit::Neither;
  const double stop_f = stop.to_double();
  const double target_f = target.to_double();
  std::uint64_t used = 0;
  // Stops at the first candle that touches a level, in the order given, so the candles have to
  // come oldest first for reached_at to be the earliest touch.
  for (const Candle* c : window) {
    ++used;
    // For a long with stop 95 and target 110, a candle with high 111 and low 94 meets both tests
    // and ends as Ambiguous.
    const bool hit_target = is_long ? c->high >= target_f : c->low <= target_f;
    const bool hit_stop = is_long ? c->low <= stop_f : c->high >= stop_f;
    if (hit_target) {
      r.after = hit_stop ? AfterExit::Ambiguous : AfterExit::Target;
    } else if (hit_stop) {
      r.after = AfterExit::Stop;
    } else {
      continue;
    }
    r.reached_at = c->time;
    break;
  }
  r.candles_used = static_cast<std::uint32_t>(std::min<std::uint64_t>(used, 0xFFFFFFFFu));

  bool inverse_note = false;
  if (r.after == AfterExit::Target || r.after == AfterExit::Stop) {
    const bool tgt = r.after == AfterExit::Target;
    try {
      // Reward over risk: entry 100, stop 95 and target 110 give 10 / 5 = 2 R, while a stop counts
      // as -1 R. It is assigned before the money product, so an overflow there still leaves
      // planned_r in place.
      r.planned_r = tgt ? div(sub(target, entry).abs(), sub(entry, stop).abs()).round_dp(4).normalize()
                        : Decimal::from_i64(-1);
      if (req.inverse) {
        inverse_note = true;
      } else {
        const Decimal s = is_long ? kOne : Decimal::from_i64(-1);
        // The sign makes a favourable move positive for shorts too: from 100 to a target of 90 the
        // difference is -10, times -1 is 10. No costs are deducted.
        r.hypothetical_gross = mul(mul(mul(sub(tgt ? target : stop, entry), s), t.exit_qty), t.contract_size).normalize();
      }
    } catch (const DecimalOverflow&) {
      // A figure beyond the decimal range stays absent.
    }
  }
  if (inverse_note) r.notes_it.emplace_back("Contratto inverso: stima in denaro non disponibile, solo in R.");
  r.notes_it.emplace_back(
      "Stima dalle candele dopo l'uscita: la risoluzione delle candele e lo spread possono cambiare l'esito.");
  if (r.after == AfterExit::Ambiguous) {
    r.notes_it.emplace_back("Stop e target nella stessa candela: ordine non determinabile.");
  }
  return r;
}

ExcursionEstimate estimate_excursions(const Trade& trade, const Instrument& instrument,
                                      std::span<const Candle> candles, std::int64_t step) {
  ExcursionEstimate r;
  r.trade_id = trade.id;
  // A step below 1 would give candles no duration, and one starting exactly at the opening time
  // would fail the overlap test.
  if (step < 1) step = 1;
  const double entry = trade.avg_entry.to_double();
  if (!(entry > 0) || trade.entry_qty.is_zero()) {
    r.notes_it.emplace_back("Prezzo di ingresso non disponibile (storico incompleto)");
    return r;
  }
  // An open trade has no upper limit. The minimum of one unit after opening keeps the window from
  // being empty when a trade opens and closes at the same time value.
  const std::int64_t end = std::max(trade.close_time.value_or(std::numeric_limits<std::int64_t>::max()),
                                    saturating_add(trade.open_time, 1));
  std::vector<const Candle*> window;
  for (const Candle& c : candles) {
    // Keeps candles that overlap the holding period, including the ones containing the entry and
    // the exit, so their extremes may lie slightly outside it. Demanding a positive low keeps the
    // reciprocals used for inverse contracts finite.
    if (c.time < end && saturating_add(c.time, step) > trade.open_time && std::isfinite(c.low) &&
        std::isfinite(c.high) && c.low > 0 && c.high >= c.low) {
      window.push_back(&c);
    }
  }
  if (window.empty()) {
    r.notes_it.emplace_back("Candele non disponibili per il periodo della posizione");
    return r;
  }
  r.candles_used = static_cast<std::uint32_t>(std::min<std::size_t>(window.size(), 0xFFFFFFFFu));
  r.quality = DataQuality::Estimated;
  r.notes_it.emplace_back("Stima da candele: risoluzione limitata e prezzi del mercato di riferimento");
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  std::int64_t latest_end = std::numeric_limits<std::int64_t>::min();
  for (const Candle* c : window) {
    earliest = std::min(earliest, c->time);
    latest_end = std::max(latest_end, saturating_add(c->time, step));
  }
  // Compares only the outer edges of the candles with the holding period.
  if (earliest > trade.open_time || (trade.close_time && latest_end < *trade.close_time)) {
    r.notes_it.emplace_back("Candele incomplete: il periodo della posizione non è coperto interamente");
  }
  if (!trade.close_time) r.notes_it.emplace_back("Posizione aperta: escursioni fino all'ultima candela disponibile");

  std::optional<double> exit;
  if (trade.avg_exit && trade.avg_exit->is_positive()) exit = trade.avg_exit->to_double();
  // Starting both extremes at the entry price means neither excursion can come out negative.
  double lowest = entry;
  double highest = entry;
  auto take = [&](double v) {
    if (std::isnan(v)) return;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  };
  for (const Candle* c : window) {
    take(c->low);
    take(c->high);
  }
  // The fill may lie outside the candles' range, so it widens the extremes; otherwise the exit
  // efficiency could leave the range 0 to 1.
  if (exit) take(*exit);
  r.low = lowest;
  r.high = highest;
  const bool is_long = trade.direction == Direction::Long;
  const double mfe_price = is_long ? highest - entry : entry - lowest;
  const double mae_price = is_long ? entry - lowest : highest - entry;
  r.mfe_price = mfe_price;
  r.mae_price = mae_price;
  const double range = highest - lowest;
  // Long example: entry 100, low 96, high 110, exit 107. The range is 14, entry efficiency 10 /
  // 14, exit efficiency 11 / 14 and capture 7 / 10. A losing exit makes the capture negative, and
  // a zero divisor leaves a ratio absent.
  r.entry_efficiency = ratio(is_long ? highest - entry : entry - lowest, range);
  if (exit) {
    r.exit_efficiency = ratio(is_long ? *exit - lowest : highest - *exit, range);
    r.mfe_capture = ratio(is_long ? *exit - entry : entry - *exit, mfe_price);
  }

  // Applies the full price excursion to the largest quantity, even if the position was smaller
  // when the extreme occurred.
  const double qty = std::max(trade.max_qty, trade.entry_qty).to_double();
  const double cs = trade.contract_size.is_positive() ? trade.contract_size.to_double() : 1.0;
  // No currency conversion is done: money figures appear only when the contract already settles in
  // the currency of the trade's result.
  if (!instrument.inverse && instrument.quote && currency_eq(*instrument.quote, trade.pnl_currency)) {
    r.mae = money(mae_price * qty * cs);
    r.mfe = money(mfe_price * qty * cs);
  } else if (instrument.inverse && instrument.base && currency_eq(*instrument.base, trade.pnl_currency)) {
    // Inverse contracts earn in the base currency by differences of reciprocal prices. For a long
    // from 100, a low of 80 costs 1/80 - 1/100 = 0.0025 per unit and a high of 125 earns 1/100 -
    // 1/125 = 0.002.
    const double against = is_long ? (1.0 / lowest - 1.0 / entry) : (1.0 / entry - 1.0 / highest);
    const double favour = is_long ? (1.0 / entry - 1.0 / highest) : (1.0 / lowest - 1.0 / entry);
    r.mae = money(qty * cs * against);
    r.mfe = money(qty * cs * favour);
  } else {
    r.notes_it.emplace_back(instrument.inverse
                                ? "Valuta del P&L diversa dalla moneta base: escursioni solo in prezzo"
                                : "Valuta del P&L diversa dalla valuta di quotazione: escursioni solo in prezzo");
  }
  return r;
}

}  // namespace kavro::engine
