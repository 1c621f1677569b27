/*
 * Works out two groups of figures from closed trades that have a result. The tail figures start
 * from sorted trade results and sorted daily sums, then turn the daily results into returns on the
 * capital for volatility. The concentration figures gather trades under a key, total the groups,
 * and only then work out shares and indices. Both run as internal steps on plain values, and the
 * public functions wrap them so that a decimal overflow reaches the caller as an error value.
 */
#include "kavro/engine/risk/tail_concentration.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <map>

#include "kavro/engine/risk/monte_carlo.hpp"

#include "kavro/engine/risk/risk_arith.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;
using risk_arith::add;
using risk_arith::mul;
using risk_arith::div;
using risk_arith::rounded;

// The value stays unset, and n still tells how many observations there were, so a reader can see
// how far the count fell short.
MetricValue missing(std::string id, MetricUnit unit, std::uint32_t n, std::string note) {
  MetricValue m;
  m.id = std::move(id);
  m.unit = unit;
  m.quality = core::DataQuality::Unavailable;
  m.sample_size = n;
  m.note_it = std::move(note);
  return m;
}

MetricValue present(std::string id, MetricUnit unit, std::uint32_t n, Decimal v, core::DataQuality q) {
  MetricValue m;
  m.id = std::move(id);
  m.unit = unit;
  m.quality = q;
  m.sample_size = n;
  m.value = v;
  return m;
}

// Saturates at the largest 32-bit value, because a plain cast would wrap a huge count to a small
// one.
std::uint32_t u32(std::size_t n) { return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n); }

// Needs ascending input and k between 1 and its size: a zero k would divide by zero and a larger
// one would read past the end. The callers keep this by requiring 20 entries first.
Decimal mean_of_lowest(const std::vector<Decimal>& sorted, std::size_t k) {
  Decimal sum;
  for (std::size_t i = 0; i < k; ++i) sum = add(sum, sorted[i]);
  return div(sum, Decimal::from_u64(k));
}

}  // namespace

static TailMetrics tail_risk_metrics_steps(std::span<const AnalysisTrade> trades, const core::TimeZone& zone,
                                           const std::optional<Decimal>& capital) {
  // The later dereferences of net and close_time are unchecked and rely on this filter.
  const auto closed = closed_with_result(trades);
  auto quality = core::DataQuality::Complete;
  // Keeps the largest enumerator found, so the outcome depends on the order in which DataQuality
  // declares its values.
  for (const AnalysisTrade* t : closed) quality = std::max(quality, t->quality);
  const std::size_t n = closed.size();
  TailMetrics m;
  // When closed trades were left out, a count that falls short says so.
  const ExcludedTrades excluded = excluded_closed_trades(trades);
  const auto short_of = [&](std::string text) {
    if (excluded.count > 0) text += " (" + excluded_trades_reason(excluded) + ")";
    return text;
  };

  if (n < 20) {
    m.worst_5pct_mean = missing("worst_5pct_mean", MetricUnit::Money, u32(n),
                                short_of("Non calcolabile: servono almeno 20 operazioni chiuse"));
  } else {
    std::vector<Decimal> nets;
    for (const AnalysisTrade* t : closed) nets.push_back(*t->net);
    std::sort(nets.begin(), nets.end());
    // Rounds a twentieth of the count up: 20 trades give 1, 21 give 2 and 41 give 3. The sample
    // size reported with the mean is this k, not n.
    const std::size_t k = (n + 19) / 20;
    m.worst_5pct_mean =
        present("worst_5pct_mean", MetricUnit::Money, u32(k), rounded(mean_of_lowest(nets, k), 10), quality);
  }

  std::map<core::NaiveDate, Decimal> by_day;
  for (const AnalysisTrade* t : closed) {
    // The day is that of the close in the given zone, so another zone can move a trade to a
    // neighbouring day. Days without trades get no entry, while a day that nets to zero still
    // counts.
    Decimal& d = by_day[core::local_date_of_ms(*t->close_time, zone)];
    d = add(d, *t->net);
  }
  const std::size_t days = by_day.size();
  if (days < 20) {
    const std::string note = short_of("Non calcolabile: servono almeno 20 giorni con operazioni chiuse");
    m.var_95 = missing("var_95", MetricUnit::Money, u32(days), note);
    m.cvar_95 = missing("cvar_95", MetricUnit::Money, u32(days), note);
  } else {
    std::vector<Decimal> daily;
    for (const auto& [day, v] : by_day) daily.push_back(v);
    std::sort(daily.begin(), daily.end());
    const std::size_t k = (days + 19) / 20;
    // Losses are reported as positive numbers. With 41 days k is 3, so sorted results starting
    // -70, -60, -50 give a VaR of 50 and a CVaR of 60. If the k-th worst day made money, the
    // figure is negative.
    m.var_95 = present("var_95", MetricUnit::Money, u32(days), (-daily[k - 1]).normalize(), quality);
    m.cvar_95 = present("cvar_95", MetricUnit::Money, u32(days), rounded(-mean_of_lowest(daily, k), 10), quality);
  }

  const auto no_vol = [&](std::uint32_t r, const std::string& note) {
    m.daily_volatility = missing("daily_volatility", MetricUnit::Percent, r, note);
    m.annualized_volatility = missing("annualized_volatility", MetricUnit::Percent, r, note);
  };
  // Leaving here keeps the trade and day figures already stored in m, since only volatility needs
  // the capital.
  if (!capital || !capital->is_positive()) {
    no_vol(0, "Non calcolabile: capitale di riferimento non disponibile");
    return m;
  }
  // The daily series takes the same closed trades with a result itself.
  const auto pnl = daily_pnl_by_day(trades, zone);
  const auto returns = daily_returns_on_capital(pnl, *capital);
  if (!returns) {
    no_vol(0, "Non calcolabile: capitale esaurito (equity non positiva)");
    return m;
  }
  const std::size_t r = returns->size();
  if (r < 2) {
    no_vol(u32(r), short_of("Non calcolabile: servono almeno 2 rendimenti giornalieri"));
    return m;
  }
  double sum = 0;
  for (double x : *returns) sum += x;
  const double mean = sum / static_cast<double>(r);
  double sq = 0;
  for (double x : *returns) sq += (x - mean) * (x - mean);
  // Divides by r - 1, the sample form, which is why fewer than two returns were turned away above.
  const double s = std::sqrt(sq / static_cast<double>(r - 1));
  const auto as_metric = [&](std::string id, double v) {
    auto d = Decimal::from_double(v);
    if (!d) return missing(std::move(id), MetricUnit::Percent, u32(r), "");
    return present(std::move(id), MetricUnit::Percent, u32(r), rounded(*d, 8), quality);
  };
  m.daily_volatility = as_metric("daily_volatility", s * 100.0);
  // The factor is the square root of 365, so the year is counted in calendar days.
  m.annualized_volatility = as_metric("annualized_volatility", s * 19.1049731745428 * 100.0);
  for (MetricValue* v : {&m.daily_volatility, &m.annualized_volatility}) {
    // A figure that could not be converted to a decimal ends with no note at all. The early
    // returns above never reach this loop and keep their reasons.
    if (!v->value) v->note_it.reset();
  }
  return m;
}

static ConcentrationStats concentration_stats_steps(std::span<const AnalysisTrade> trades, bool by_account) {
  const auto closed = closed_with_result(trades);
  ConcentrationStats c;
  c.dimension = by_account ? "account" : "symbol";
  std::map<std::string, ConcentrationGroup> groups;  // byte order of the key
  std::size_t with_notional = 0;
  for (const AnalysisTrade* t : closed) {
    std::string key = by_account ? t->account_id.to_string() : t->symbol;
    ConcentrationGroup& g = groups[key];
    g.key = key;
    ++g.trades;
    g.net = add(g.net, *t->net);
    if (t->notional) {
      // Counts the trades that carry a notional, for the coverage figure. Volume adds magnitudes,
      // so a notional of -1000 adds 1000.
      ++with_notional;
      g.volume = add(g.volume, t->notional->abs());
    }
  }
  Decimal total_pnl, total_volume;
  for (const auto& [key, g] : groups) {
    // Adds the magnitudes of the group nets, so winning and losing groups do not cancel: 150 and
    // -300 total 450. Shares need this total complete, hence the separate loop below.
    total_pnl = add(total_pnl, g.net.abs());
    total_volume = add(total_volume, g.volume);
  }
  const Decimal hundred = Decimal::from_i64(100);
  Decimal hhi_p, hhi_v;
  for (auto& [key, g] : groups) {
    if (!total_pnl.is_zero()) {
      const Decimal share = div(g.net.abs(), total_pnl);
      g.pnl_share_pct = rounded(mul(share, hundred), 8);
      // Squares the unrounded share, so the rounding of the displayed percentage does not leak
      // into the index. Shares of 1/3 and 2/3 sum to 5/9, which becomes 5555.555556 after scaling.
      hhi_p = add(hhi_p, mul(share, share));
    }
    if (!total_volume.is_zero()) {
      const Decimal share = div(g.volume, total_volume);
      g.volume_share_pct = rounded(mul(share, hundred), 8);
      hhi_v = add(hhi_v, mul(share, share));
    }
    g.net = g.net.normalize();
    g.volume = g.volume.normalize();
    c.groups.push_back(g);
  }
  const Decimal ten_thousand = Decimal::from_i64(10'000);
  // A zero total leaves the index absent, as it does the shares, instead of dividing by zero.
  if (!total_pnl.is_zero()) c.hhi_pnl = rounded(mul(hhi_p, ten_thousand), 6);
  if (!total_volume.is_zero()) c.hhi_volume = rounded(mul(hhi_v, ten_thousand), 6);
  if (!closed.empty()) {
    c.volume_coverage_pct =
        rounded(div(Decimal::from_u64(with_notional * 100), Decimal::from_u64(closed.size())), 4);
  }
  return c;
}

std::expected<TailMetrics, DecimalOverflowError> tail_risk_metrics(std::span<const AnalysisTrade> trades, const core::TimeZone& zone, const std::optional<core::Decimal>& capital) {
  // The steps have no error return of their own, so callers must come through this wrapper to
  // receive an overflow as a DecimalOverflowError.
  return risk_arith::guarded([&] { return tail_risk_metrics_steps(trades, zone, capital); });
}

std::expected<ConcentrationStats, DecimalOverflowError> concentration_stats(std::span<const AnalysisTrade> trades, bool by_account) {
  return risk_arith::guarded([&] { return concentration_stats_steps(trades, by_account); });
}

}  // namespace kavro::engine
