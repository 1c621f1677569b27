/*
 * Turns a list of trades into a summary of named figures and writes that summary as JSON.
 * trade_stats_summary sorts out the counted trades and hands them to trade_stats_summary_in_order,
 * which gathers counts, sums, streaks and the equity curve in one pass and then appends the
 * figures in catalogue order. Figures are built through new_stat_entry or, with a reason instead
 * of a value, through unavailable_metric. Sharpe and Sortino take a longer road: results are
 * summed per calendar day, turned into returns on a running equity, reduced to two ratios in
 * double and rounded back to Decimal. stats_summary_json then walks the finished figures in the
 * same order.
 */
#include "kavro/engine/stats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include <fmt/core.h>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/local_clock.hpp"

namespace kavro::engine {

using core::DataQuality;
using core::Decimal;

namespace {

// The order here is the order in which trade_stats_summary_in_order appends its figures. A new key
// needs a matching push_back at the same position, along with a new array size and reserve.
constexpr std::array<std::string_view, 38> kKeys{
    "total_trades",     "closed_trades",    "open_trades",    "wins",           "losses",
    "breakevens",       "win_rate",         "win_rate_ex_be", "avg_win",        "avg_loss",
    "profit_factor",    "expectancy",       "payoff_ratio",   "avg_r",          "best_trade",
    "worst_trade",      "max_win_streak",   "max_loss_streak", "gross_pnl",     "net_pnl",
    "total_commission", "total_funding",    "total_swap",     "total_other_fees", "total_fees",
    "long_trades",      "short_trades",     "long_pnl",       "short_pnl",      "avg_holding_ms",
    "avg_holding_win_ms", "avg_holding_loss_ms", "max_drawdown", "max_drawdown_pct", "current_drawdown",
    "recovery_factor",  "sharpe",           "sortino"};

constexpr std::string_view kNoClosed = "Nessuna operazione chiusa";
constexpr std::string_view kNoWin = "Nessuna operazione vincente";
constexpr std::string_view kNoLoss = "Nessuna operazione perdente";
constexpr std::string_view kNoCapital = "Non calcolabile: capitale di riferimento non disponibile";

Decimal count_value(std::size_t n) { return Decimal::from_u64(static_cast<std::uint64_t>(n)); }

// The value and the sample size are separate numbers: 4 wins among 10 counted trades give the
// value 4 with a sample of 10.
MetricValue count_metric(std::string_view id, std::size_t n, DataQuality q, std::size_t sample) {
  return new_stat_entry(id, count_value(n), MetricUnit::Count, q, cap_u32(sample));
}

// A quotient figure: absent with the reason when the division has no result.
MetricValue quotient_metric(std::string_view id, std::optional<Decimal> value, MetricUnit unit, DataQuality q,
                            std::uint32_t sample, std::string_view reason, std::uint32_t absent_sample) {
  // The absent case has its own sample size because a figure can be missing although trades were
  // counted. A profit factor without losses still reports the number of trades looked at.
  if (!value) return unavailable_metric(id, unit, absent_sample, reason);
  return new_stat_entry(id, value, unit, q, sample);
}

}  // namespace

std::string_view metric_unit_name(MetricUnit unit) {
  switch (unit) {
    case MetricUnit::Money: return "money";
    case MetricUnit::Percent: return "percent";
    case MetricUnit::Ratio: return "ratio";
    case MetricUnit::Count: return "count";
    case MetricUnit::DurationMs: return "duration_ms";
    case MetricUnit::RMultiple: return "r_multiple";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new unit has no case.
  std::abort();
}

std::span<const std::string_view> summary_metric_keys() { return kKeys; }

// Searches the figures one by one and compares whole keys in their snake_case form. The reference
// points into metrics, so it lasts only as long as that vector is neither changed nor destroyed.
const MetricValue& StatsSummary::metric(std::string_view id) const {
  for (const MetricValue& m : metrics) {
    if (m.id == id) return m;
  }
  fmt::print(stderr, "StatsSummary::metric: no figure {}\n", id);
  std::abort();
}

MetricValue new_stat_entry(std::string_view id, std::optional<Decimal> value, MetricUnit unit, DataQuality quality,
                           std::uint32_t sample_size) {
  MetricValue m;
  m.id = std::string(id);
  if (value) m.value = value->normalize();
  m.unit = unit;
  // A missing value overrides the quality passed in, so no figure built here can claim to be
  // complete while empty. No reason is attached in that case; unavailable_metric is the builder
  // that carries one.
  m.quality = value ? quality : DataQuality::Unavailable;
  m.sample_size = sample_size;
  return m;
}

MetricValue unavailable_metric(std::string_view id, MetricUnit unit, std::uint32_t sample_size,
                               std::string_view reason) {
  MetricValue m;
  m.id = std::string(id);
  m.unit = unit;
  m.quality = DataQuality::Unavailable;
  m.sample_size = sample_size;
  m.note_it = std::string(reason);
  return m;
}

std::optional<Decimal> decimal_from_f64_rounded(double x, std::uint32_t places) {
  if (!std::isfinite(x)) return std::nullopt;
  const std::optional<Decimal> d = Decimal::from_double(x);
  if (!d) return std::nullopt;
  return d->round_dp(places).normalize();
}

MetricValue mean_duration_metric(std::string_view id, std::span<const std::int64_t> durations, DataQuality quality,
                                 std::string_view empty_reason) {
  // This return also keeps the divisor below from being zero.
  if (durations.empty()) return unavailable_metric(id, MetricUnit::DurationMs, 0, empty_reason);
  Decimal sum;
  // Summing in Decimal avoids the signed overflow that a long list of large 64-bit durations could
  // cause. For 1000 and 2001 the sum is 3001, the mean 1500.5 and the result 1500, the even
  // neighbour.
  for (std::int64_t d : durations) sum += Decimal::from_i64(d);
  const Decimal mean = (sum / count_value(durations.size())).round_dp(0);
  return new_stat_entry(id, mean, MetricUnit::DurationMs, quality, cap_u32(durations.size()));
}

Decimal sum_decimals(std::span<const Decimal> values) {
  Decimal s;
  for (const Decimal& v : values) s += v;
  return s;
}

std::string capitalize_first(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  // Works on UTF-8 bytes and covers ASCII letters and the accented letters encoded as 0xC3 plus
  // one byte. Text starting with anything else comes back unchanged, and the byte length stays the
  // same.
  const auto b0 = static_cast<unsigned char>(out[0]);
  if (b0 >= 'a' && b0 <= 'z') {
    out[0] = static_cast<char>(b0 - 'a' + 'A');
  } else if (b0 == 0xC3 && out.size() > 1) {
    // U+00E0..U+00FE (but not U+00F7 ÷) map to U+00C0..U+00DE.
    const auto b1 = static_cast<unsigned char>(out[1]);
    // For è the bytes are C3 A8, and A8 minus 20 gives 88, which is È. The range stops at BE
    // because the capital of ÿ (C3 BF) lies outside this block.
    if (b1 >= 0xA0 && b1 <= 0xBE && b1 != 0xB7) out[1] = static_cast<char>(b1 - 0x20);
  }
  return out;
}

std::string camel_case_key(std::string_view snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    // An underscore is dropped and marks the next character, so avg_holding_ms becomes
    // avgHoldingMs. A marked character that is not a lower-case ASCII letter is copied as it is.
    out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

namespace {

// Every day from the first to the last with the sum of its results, added
// in the order given.
std::vector<std::pair<core::NaiveDate, Decimal>> sums_by_day_number(std::span<const std::int64_t> day_of,
                                                                   std::span<const Decimal* const> nets) {
  // day_of and nets run in parallel: entry i of both belongs to the same trade, so nets must be at
  // least as long as day_of.
  std::vector<std::pair<core::NaiveDate, Decimal>> out;
  if (day_of.empty()) return out;
  // The days may come in any order, since a caller can pass trades that are not sorted by close
  // time; hence the search for both ends.
  const auto [lo, hi] = std::minmax_element(day_of.begin(), day_of.end());
  const std::int64_t first = *lo;
  // Both ends count, hence the plus one. Days 100 and 102 give three entries: the results go to
  // indexes 0 and 2, and index 1 keeps a zero sum. The size follows the span of days, not the
  // number of trades.
  out.resize(static_cast<std::size_t>(*hi - first + 1));
  for (std::size_t i = 0; i < day_of.size(); ++i) out[static_cast<std::size_t>(day_of[i] - first)].second += *nets[i];
  for (std::size_t k = 0; k < out.size(); ++k) out[k].first = core::civil_from_days(first + static_cast<std::int64_t>(k));
  return out;
}

}  // namespace

std::vector<std::pair<core::NaiveDate, Decimal>> daily_pnl_by_day(std::span<const AnalysisTrade> trades,
                                                                   const core::TimeZone& zone) {
  // Day numbers first (every day from the first to the last is listed
  // anyway), then each day's sum in trade order.
  LocalClock clock(zone);
  std::vector<std::int64_t> day_of;
  std::vector<const Decimal*> nets;
  day_of.reserve(trades.size());
  nets.reserve(trades.size());
  for (const AnalysisTrade& t : trades) {
    // This test has to come first, because the close time and the net result are dereferenced
    // without a further check.
    if (!has_result(t)) continue;
    day_of.push_back(clock.day_number_of_ms(*t.close_time));
    // The pointers lead into the caller's trades, which saves copying the decimals; they are used
    // up before this function returns.
    nets.push_back(&*t.net);
  }
  return sums_by_day_number(day_of, nets);
}

std::optional<std::vector<double>> daily_returns_on_capital(std::span<const std::pair<core::NaiveDate, Decimal>> days,
                                                            const Decimal& capital) {
  std::vector<double> out;
  out.reserve(days.size());
  Decimal equity = capital;
  for (const auto& [day, pnl] : days) {
    // The equity is tested before the day's result is divided by it. A last day that brings it to
    // zero or below is therefore accepted, while any day after that makes the whole series absent.
    if (!equity.is_positive()) return std::nullopt;
    const std::optional<Decimal> r = Decimal::checked_div(pnl, equity);
    if (!r) return std::nullopt;
    out.push_back(r->to_double());
    const std::optional<Decimal> next = Decimal::checked_add(equity, pnl);
    if (!next) return std::nullopt;
    // The next day is measured against the updated equity. From a capital of 1000, results of 100
    // and -55 give returns of 0.1 and -0.05, the second being -55 over 1100.
    equity = *next;
  }
  return out;
}

std::pair<RatioOrReason, RatioOrReason> sharpe_sortino(std::span<const double> returns, double risk_free_rate_pct) {
  const std::size_t n = returns.size();
  // The count is of calendar days, quiet ones included: two trades closing 39 days apart yield 40
  // returns and pass this limit. The same text serves both ratios.
  if (n < 30) {
    std::string text = fmt::format("non calcolabile: servono almeno {} rendimenti giornalieri (disponibili: {})", 30, n);
    return {text, text};
  }
  // The yearly percentage is spread evenly over 365 days without compounding, so 3.65 becomes
  // 0.0001 a day.
  const double rf = risk_free_rate_pct / 100.0 / 365.0;
  std::vector<double> x(n);
  double sum = 0.0;
  // Tracks exact equality, because the rounded mean of identical returns can differ slightly from
  // them and leave a tiny positive variance. Dividing by its root would give a huge, meaningless
  // Sharpe.
  bool all_equal = true;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = returns[i] - rf;
    sum += x[i];
    if (x[i] != x[0]) all_equal = false;
  }
  const double nd = static_cast<double>(n);
  const double m = sum / nd;
  double ss = 0.0;
  double down = 0.0;
  for (double v : x) {
    ss += (v - m) * (v - m);
    // Days at or above the risk-free rate add nothing to the downside sum, yet they still count in
    // its divisor below.
    const double neg = std::min(v, 0.0);
    down += neg * neg;
  }
  // The variance divides by n - 1, as for a sample, while the downside mean square divides by n.
  // The minimum length checked above keeps both divisors positive.
  const double var = ss / (nd - 1.0);
  const double d2 = down / nd;
  RatioOrReason sharpe = std::string("non calcolabile: rendimenti senza variabilità");
  if (!all_equal && var > 0.0) sharpe = m / std::sqrt(var) * kSqrt365;
  RatioOrReason sortino = std::string("non calcolabile: nessun rendimento giornaliero negativo");
  if (d2 > 0.0) sortino = m / std::sqrt(d2) * kSqrt365;
  return {sharpe, sortino};
}

StatsSummary trade_stats_summary(std::span<const AnalysisTrade> trades, const SummaryOptions& options) {
  return trade_stats_summary_in_order(trades, counted_in_curve_order(trades), options);
}

// inc must be the result of counted_in_curve_order for these same trades. Its entries are
// dereferenced for net and close time without a check, and the streaks and drawdowns depend on its
// order.
StatsSummary trade_stats_summary_in_order(std::span<const AnalysisTrade> trades,
                                          std::span<const AnalysisTrade* const> inc, const SummaryOptions& options) {
  StatsSummary s;
  s.currency = trades.empty() ? std::string() : trades.front().currency;

  std::size_t n_closed = 0, n_result = 0;
  for (const AnalysisTrade& t : trades) {
    // A trade marked closed but lacking a close time is not counted here, so it ends up in
    // open_trades, which is the total minus this count.
    if (t.status == core::TradeStatus::Closed && t.close_time) ++n_closed;
    if (has_result(t)) ++n_result;
  }
  const std::size_t n = inc.size();
  // Unsigned subtraction: inc may not hold more trades than were counted as closed, or the result
  // would wrap to a huge number.
  const std::size_t excluded = n_closed - n;
  s.excluded_trades = cap_u32(excluded);
  if (excluded > 0) {
    s.notes_it.push_back(
        closed_trades_excluded(excluded) + ": P&L non disponibile nella valuta di riferimento");
  }
  const std::uint32_t nn = cap_u32(n);
  // Closed trades exist but none has a result in the reference currency: the
  // figures over them are missing for that reason, not zero and not "no
  // closed trade".
  const bool all_excluded = n == 0 && excluded > 0;
  // The three views below may point into this string, so it has to stay alive and unchanged until
  // the last figure is built.
  const std::string excluded_reason =
      all_excluded ? excluded_trades_reason(excluded_closed_trades(trades)) : std::string();
  const std::string_view no_closed = all_excluded ? std::string_view(excluded_reason) : kNoClosed;
  const std::string_view no_win = all_excluded ? std::string_view(excluded_reason) : kNoWin;
  const std::string_view no_loss = all_excluded ? std::string_view(excluded_reason) : kNoLoss;

  std::size_t w = 0, l = 0, longs = 0, shorts = 0, k_r = 0;
  Decimal sum_w, sum_l, sum_net, long_pnl, short_pnl, sum_r;
  std::size_t win_run = 0, loss_run = 0, max_win_run = 0, max_loss_run = 0;
  const AnalysisTrade* best = nullptr;
  const AnalysisTrade* worst = nullptr;
  std::vector<std::int64_t> dur_all, dur_win, dur_loss;
  dur_all.reserve(n);
  dur_win.reserve(n);
  dur_loss.reserve(n);
  // A running sum over the values that are present. One absent value sets missing, which keeps the
  // sum but lowers the quality of that total to Partial at best.
  struct Total {
    Decimal sum;
    bool missing = false;
  };
  Total gross, commission, funding, swap, other, fees;
  const auto add_total = [](Total& tot, const std::optional<Decimal>& v) {
    if (v) {
      tot.sum += *v;
    } else {
      tot.missing = true;
    }
  };

  const bool has_capital = options.capital.has_value();
  const bool positive_capital = has_capital && options.capital->is_positive();
  // Without a capital the curve starts at zero, so drawdowns in money still work and only the
  // percentage is lost. The peak starts at the same point, so a loss on the first trade already
  // counts as a drawdown.
  Decimal equity = has_capital ? *options.capital : Decimal();
  Decimal peak = equity;
  Decimal max_dd;
  // Kept apart from max_dd because the two can come from different moments. With a capital of 1000
  // and results -200, 1200 and -300, the equity runs 800, 2000, 1700: the deepest drawdown is 300,
  // but the highest percentage is 20, from the first loss.
  Decimal max_pct;
  Decimal pct_known_dd;  // the deepest drawdown under the current peak whose percentage was taken

  // The daily results (Sharpe, Sortino) add each day's results in the order
  // of the list. When the curve order is that order (the list arrives sorted
  // by close time), the day numbers are taken in this pass instead of a
  // second reading of every trade; otherwise daily_pnl_by_day reads them.
  const std::less<const AnalysisTrade*> before;
  // Equal counts are half of the proof that inc matches the list. The loop adds the other half:
  // pointers strictly rising, inside trades and with a result. Together they mean that inc holds
  // exactly the trades daily_pnl_by_day would read, in the same order.
  bool days_here = positive_capital && n == n_result;
  std::optional<LocalClock> clock;
  std::vector<std::int64_t> day_of;
  std::vector<const Decimal*> day_nets;
  if (days_here) {
    clock.emplace(options.zone);
    day_of.reserve(n);
    day_nets.reserve(n);
  }
  const AnalysisTrade* previous = nullptr;
  DataQuality q = DataQuality::Complete;

  for (const AnalysisTrade* tp : inc) {
    const AnalysisTrade& t = *tp;
    const Decimal& net = *t.net;
    q = worst_of(q, t.quality);
    if (days_here) {
      if ((previous != nullptr && !before(previous, tp)) || before(tp, trades.data()) ||
          !before(tp, trades.data() + trades.size()) || !has_result(t)) {
        // Once cleared, the flag stays cleared for the rest of the loop. The days gathered so far
        // are then ignored and daily_pnl_by_day starts afresh.
        days_here = false;
      } else {
        day_of.push_back(clock->day_number_of_ms(*t.close_time));
        day_nets.push_back(&net);
      }
      previous = tp;
    }
    const core::Outcome cls = outcome_class(t);
    const std::int64_t d = *t.close_time - t.open_time;
    dur_all.push_back(d);
    if (cls == core::Outcome::Win) {
      ++w;
      sum_w += net;
      dur_win.push_back(d);
      ++win_run;
      loss_run = 0;
    } else if (cls == core::Outcome::Loss) {
      ++l;
      sum_l += net;
      dur_loss.push_back(d);
      ++loss_run;
      win_run = 0;
    } else {
      // A breakeven trade ends both streaks: win, win, breakeven, win gives a longest winning
      // streak of 2.
      win_run = 0;
      loss_run = 0;
    }
    max_win_run = std::max(max_win_run, win_run);
    max_loss_run = std::max(max_loss_run, loss_run);
    sum_net += net;
    // The strict comparisons leave the first trade in curve order in place when results are equal.
    // With losses alone, the best trade is simply the smallest loss.
    if (!best || net > *best->net) best = &t;
    if (!worst || net < *worst->net) worst = &t;
    if (t.direction == core::Direction::Long) {
      ++longs;
      long_pnl += net;
    } else {
      ++shorts;
      short_pnl += net;
    }
    if (t.r_multiple) {
      ++k_r;
      sum_r += *t.r_multiple;
    }
    add_total(gross, t.gross);
    add_total(commission, t.commission);
    add_total(funding, t.funding);
    add_total(swap, t.swap);
    add_total(other, t.other_fees);
    add_total(fees, t.fees);

    equity += net;
    if (equity > peak) {
      peak = equity;
      pct_known_dd = Decimal();
    }
    const Decimal dd = peak - equity;
    if (dd > max_dd) max_dd = dd;
    // Under one peak the percentage grows with the drawdown (both roundings
    // are monotonic), so only a drawdown deeper than the last one measured
    // under this peak can raise the maximum.
    if (positive_capital && dd > pct_known_dd) {
      // If no percentage comes back, pct_known_dd keeps its value, so the next drawdown beyond it
      // under this peak is measured again.
      if (const std::optional<Decimal> pct = percent_of(dd, peak)) {
        pct_known_dd = dd;
        if (*pct > max_pct) max_pct = *pct;
      }
    }
  }
  // Excluded trades cap the quality at Partial even if the counted ones are complete. This must
  // happen before the figures are built, since they copy q.
  if (excluded > 0) q = worst_of(q, DataQuality::Partial);
  s.quality = all_excluded ? DataQuality::Unavailable : q;
  const std::size_t b = n - w - l;
  std::vector<MetricValue>& m = s.metrics;
  m.reserve(38);
  const std::size_t n_all = trades.size();
  // These three counts describe the list itself, so they stay Complete whatever the quality of the
  // results; the counts after them rest on the counted trades and carry q.
  m.push_back(count_metric("total_trades", n_all, DataQuality::Complete, n_all));
  m.push_back(count_metric("closed_trades", n_closed, DataQuality::Complete, n_closed));
  m.push_back(count_metric("open_trades", n_all - n_closed, DataQuality::Complete, n_all - n_closed));
  m.push_back(count_metric("wins", w, q, n));
  m.push_back(count_metric("losses", l, q, n));
  m.push_back(count_metric("breakevens", b, q, n));
  if (n == 0) {
    m.push_back(unavailable_metric("win_rate", MetricUnit::Percent, 0, no_closed));
    m.push_back(unavailable_metric("win_rate_ex_be", MetricUnit::Percent, 0, no_closed));
  } else {
    m.push_back(quotient_metric("win_rate", percent_of(count_value(w), count_value(n)), MetricUnit::Percent, q, nn,
                                no_closed, 0));
    // Breakevens leave the divisor here. With 5 wins, 3 losses and 2 breakevens, win_rate is 50
    // and this figure 62.5, on a sample of 8.
    m.push_back(quotient_metric("win_rate_ex_be", percent_of(count_value(w), count_value(w + l)),
                                MetricUnit::Percent, q, cap_u32(w + l), "Tutte le operazioni sono in pareggio", nn));
  }
  const std::optional<Decimal> avg_win = w > 0 ? guarded_div(sum_w, count_value(w)) : std::nullopt;
  const std::optional<Decimal> avg_loss = l > 0 ? guarded_div(sum_l, count_value(l)) : std::nullopt;
  m.push_back(quotient_metric("avg_win", avg_win, MetricUnit::Money, q, cap_u32(w), no_win, 0));
  m.push_back(quotient_metric("avg_loss", avg_loss, MetricUnit::Money, q, cap_u32(l), no_loss, 0));
  if (n == 0) {
    m.push_back(unavailable_metric("profit_factor", MetricUnit::Ratio, 0, no_closed));
    m.push_back(unavailable_metric("expectancy", MetricUnit::Money, 0, no_closed));
  } else {
    // Compares total amounts, while payoff_ratio below compares averages. Three wins adding up to
    // 600 and two losses adding up to -200 give a profit factor of 3, but a payoff of 200 over
    // 100, that is 2.
    const std::optional<Decimal> pf = l > 0 ? guarded_div(sum_w, sum_l.abs()) : std::nullopt;
    m.push_back(quotient_metric("profit_factor", pf, MetricUnit::Ratio, q, nn, "Non calcolabile: nessuna perdita", nn));
    m.push_back(quotient_metric("expectancy", guarded_div(sum_net, count_value(n)), MetricUnit::Money, q, nn,
                                no_closed, 0));
  }
  {
    std::optional<Decimal> payoff;
    if (avg_win && avg_loss) payoff = guarded_div(*avg_win, avg_loss->abs());
    m.push_back(quotient_metric("payoff_ratio", payoff, MetricUnit::Ratio, q, nn,
                                "Servono almeno un'operazione vincente e una perdente", nn));
  }
  if (k_r == 0) {
    m.push_back(unavailable_metric(
        "avg_r", MetricUnit::RMultiple, 0,
        all_excluded ? excluded_reason : std::string_view("Nessuna operazione con stop loss iniziale registrato dal broker")));
  } else {
    // The divisor is the number of trades that have an R multiple, not the number counted, so
    // trades without one do not pull the average towards zero. The note tells how many took part.
    MetricValue r = quotient_metric("avg_r", guarded_div(sum_r, count_value(k_r)), MetricUnit::RMultiple, q,
                                    cap_u32(k_r), no_closed, 0);
    if (r.value) {
      // Eight of nine trades give 88.888..., which is rounded to one decimal before the point
      // becomes a comma.
      const std::optional<Decimal> p = percent_of(count_value(k_r), count_value(n));
      // Written as the Italian sentence around it writes numbers: 88,9.
      std::string pct = p ? p->round_dp(1).normalize().to_string() : std::string("0");
      std::replace(pct.begin(), pct.end(), '.', ',');
      r.note_it = fmt::format("Copertura: {} di {} operazioni con stop loss iniziale ({}%)", k_r, n, pct);
    }
    m.push_back(std::move(r));
  }
  for (const auto& [id, t] : {std::pair<std::string_view, const AnalysisTrade*>{"best_trade", best},
                              std::pair<std::string_view, const AnalysisTrade*>{"worst_trade", worst}}) {
    if (!t) {
      m.push_back(unavailable_metric(id, MetricUnit::Money, 0, no_closed));
    } else {
      // This figure rests on a single trade, so it takes that trade's own quality and a sample of
      // 1 instead of q and n.
      MetricValue v = new_stat_entry(id, *t->net, MetricUnit::Money, t->quality, 1);
      v.trade_id = t->trade_id;
      m.push_back(std::move(v));
    }
  }
  m.push_back(count_metric("max_win_streak", max_win_run, q, n));
  m.push_back(count_metric("max_loss_streak", max_loss_run, q, n));
  const auto total_metric = [&](std::string_view id, const Total& tot) {
    if (all_excluded) return unavailable_metric(id, MetricUnit::Money, 0, excluded_reason);
    return new_stat_entry(id, tot.sum, MetricUnit::Money, tot.missing ? worst_of(q, DataQuality::Partial) : q, nn);
  };
  // A side without trades gets a real 0 with a sample of 0. The value is withheld only when every
  // closed trade was excluded.
  const auto sum_metric = [&](std::string_view id, const Decimal& sum, std::size_t count) {
    if (all_excluded) return unavailable_metric(id, MetricUnit::Money, 0, excluded_reason);
    return new_stat_entry(id, sum, MetricUnit::Money, q, cap_u32(count));
  };
  m.push_back(total_metric("gross_pnl", gross));
  m.push_back(sum_metric("net_pnl", sum_net, n));
  m.push_back(total_metric("total_commission", commission));
  m.push_back(total_metric("total_funding", funding));
  m.push_back(total_metric("total_swap", swap));
  m.push_back(total_metric("total_other_fees", other));
  m.push_back(total_metric("total_fees", fees));
  m.push_back(count_metric("long_trades", longs, q, n));
  m.push_back(count_metric("short_trades", shorts, q, n));
  m.push_back(sum_metric("long_pnl", long_pnl, longs));
  m.push_back(sum_metric("short_pnl", short_pnl, shorts));
  m.push_back(mean_duration_metric("avg_holding_ms", dur_all, q, no_closed));
  m.push_back(mean_duration_metric("avg_holding_win_ms", dur_win, q, no_win));
  m.push_back(mean_duration_metric("avg_holding_loss_ms", dur_loss, q, no_loss));
  if (n == 0) {
    m.push_back(unavailable_metric("max_drawdown", MetricUnit::Money, 0, no_closed));
    m.push_back(unavailable_metric("max_drawdown_pct", MetricUnit::Percent, 0, no_closed));
    m.push_back(unavailable_metric("current_drawdown", MetricUnit::Money, 0, no_closed));
    m.push_back(unavailable_metric("recovery_factor", MetricUnit::Ratio, 0, no_closed));
  } else {
    m.push_back(new_stat_entry("max_drawdown", max_dd, MetricUnit::Money, q, nn));
    if (positive_capital) {
      m.push_back(new_stat_entry("max_drawdown_pct", max_pct, MetricUnit::Percent, q, nn));
    } else {
      m.push_back(unavailable_metric("max_drawdown_pct", MetricUnit::Percent, nn, kNoCapital));
    }
    m.push_back(new_stat_entry("current_drawdown", peak - equity, MetricUnit::Money, q, nn));
    // Net result over the deepest drawdown: for the results -200, 1200 and -300 that is 700 over
    // 300, about 2.33.
    m.push_back(quotient_metric("recovery_factor", guarded_div(sum_net, max_dd), MetricUnit::Ratio, q, nn,
                                "Non calcolabile: nessun drawdown", nn));
  }

  // Sharpe and Sortino on the daily returns of the capital.
  if (!positive_capital) {
    m.push_back(unavailable_metric("sharpe", MetricUnit::Ratio, 0, kNoCapital));
    m.push_back(unavailable_metric("sortino", MetricUnit::Ratio, 0, kNoCapital));
  } else {
    const auto days = days_here ? sums_by_day_number(day_of, day_nets) : daily_pnl_by_day(trades, options.zone);
    const std::optional<std::vector<double>> returns = daily_returns_on_capital(days, *options.capital);
    // Has to precede the other branches: for an empty list of days daily_returns_on_capital
    // returns an empty series, not an absent one, and the reason would then speak of too few daily
    // returns.
    if (all_excluded) {
      m.push_back(unavailable_metric("sharpe", MetricUnit::Ratio, 0, excluded_reason));
      m.push_back(unavailable_metric("sortino", MetricUnit::Ratio, 0, excluded_reason));
    } else if (!returns) {
      constexpr std::string_view kExhausted = "Non calcolabile: capitale esaurito (equity non positiva)";
      m.push_back(unavailable_metric("sharpe", MetricUnit::Ratio, 0, kExhausted));
      m.push_back(unavailable_metric("sortino", MetricUnit::Ratio, 0, kExhausted));
    } else {
      const auto [sh, so] = sharpe_sortino(*returns, options.risk_free_rate_pct);
      // The sample of these two ratios is a number of days, not of trades, and it is reported even
      // when the ratio itself is missing.
      const std::uint32_t days_n = cap_u32(returns->size());
      for (const auto& [id, r] : {std::pair<std::string_view, const RatioOrReason*>{"sharpe", &sh},
                                  std::pair<std::string_view, const RatioOrReason*>{"sortino", &so}}) {
        if (const double* x = std::get_if<double>(r)) {
          const std::optional<Decimal> v = decimal_from_f64_rounded(*x, 8);
          if (v) {
            m.push_back(new_stat_entry(id, v, MetricUnit::Ratio, q, days_n));
          } else {
            m.push_back(unavailable_metric(id, MetricUnit::Ratio, days_n,
                                           "Non calcolabile: valore fuori dall'intervallo numerico"));
          }
        } else {
          // sharpe_sortino words its reasons in lower case, while the other notes start with a
          // capital.
          m.push_back(unavailable_metric(id, MetricUnit::Ratio, days_n, capitalize_first(std::get<std::string>(*r))));
        }
      }
    }
  }
  return s;
}

void write_metric_value_json(std::string& out, const MetricValue& m) {
  using namespace core::json;
  ObjectWriter w(out);
  write_string_field(w, "id", m.id);
  write_opt_decimal_field(w, "value", m.value);
  write_string_field(w, "unit", metric_unit_name(m.unit));
  write_code_field(w, "quality", m.quality);
  write_u32_field(w, "sampleSize", m.sample_size);
  write_opt_string_field(w, "noteIt", m.note_it);
  write_opt_i64_field(w, "tradeId", m.trade_id);
  w.close();
}

std::string stats_summary_json(const StatsSummary& s) {
  using namespace core::json;
  std::string out;
  out.reserve(6000);
  ObjectWriter w(out);
  write_string_field(w, "currency", s.currency);
  write_code_field(w, "quality", s.quality);
  write_u32_field(w, "excludedTrades", s.excluded_trades);
  write_string_list_field(w, "notesIt", s.notes_it);
  for (const MetricValue& m : s.metrics) {
    // The outer writer puts down the key and the figure's own object follows as its value, both
    // appended to the same string, so these two calls must stay together in this order. The object
    // under totalTrades still carries the id total_trades.
    w.key(camel_case_key(m.id));
    write_metric_value_json(out, m);
  }
  w.close();
  return out;
}

}  // namespace kavro::engine
