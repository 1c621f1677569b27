/*
 * Builds the statistics report: it checks the options, loads the view, and reduces its trades to
 * the sample of closed trades with a result, grouped by strategy on the way. Two pieces of work
 * then fill the report, possibly at the same time: one does the random resampling, the other the
 * figures that draw nothing. They write to separate fields, and sorting and the final notes wait
 * until both are done. The groups and the sample point into the dataset, so it has to stay loaded
 * and unchanged throughout.
 */
#include "kavro/app/analysis/stats_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "kavro/app/analysis/pool_spawner.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/parallel.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/stat_tests.hpp"

namespace kavro::app {
namespace {

// Stops at 4,294,967,295 instead of wrapping, so a count beyond the range cannot come out small.
std::uint32_t count_u32(std::size_t n) { return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n); }

constexpr std::string_view kNoStrategy = "Senza strategia";
}  // namespace

std::optional<AppError> check_stats_options(const core::StatsOptions& o) {
  if (o.window_trades < 5 || o.window_trades > 500) {
    return AppError::invalid_input("finestra mobile in operazioni: 5–500");
  }
  if (o.window_days < 5 || o.window_days > 365) return AppError::invalid_input("finestra mobile in giorni: 5–365");
  // Written so that NaN fails too.
  if (!(o.confidence >= 0.5 && o.confidence < 0.999)) {
    return AppError::invalid_input("livello di confidenza: 50–99,9 %");
  }
  if (o.resamples < 100 || o.resamples > 20'000) {
    return AppError::invalid_input("ricampionamenti bootstrap: 100–20.000");
  }
  return std::nullopt;
}

// Describes the spread of a list of values. NaN and infinities are dropped first and do not count
// in n; if nothing is left, the default result is returned.
Dispersion compute_dispersion(std::span<const double> values) {
  std::vector<double> v;
  for (double x : values) {
    if (std::isfinite(x)) v.push_back(x);
  }
  Dispersion d;
  if (v.empty()) return d;
  std::sort(v.begin(), v.end());
  d.n = count_u32(v.size());
  const double n = static_cast<double>(v.size());
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = sum / n;
  d.mean = mean;
  // The sample deviation divides by n - 1, which would be zero for a single value, so it stays
  // unset there. For 1, 2, 3, 4 the mean is 2.5, the squares add up to 5 and the deviation is the
  // root of 5/3, about 1.29.
  if (v.size() > 1) {
    double squares = 0;
    for (double x : v) squares += (x - mean) * (x - mean);
    d.std_dev = std::sqrt(squares / (n - 1));
  }
  d.min = v.front();
  d.max = v.back();
  // Interpolates between the two nearest ranks, so v must already be sorted. For 10, 20, 30, 40
  // and q = 0.25, p is 0.75: a start of 10 plus three quarters of the step to 20 gives 17.5. With
  // q at most 1, hi never passes the last index.
  auto quantile = [&](double q) {
    const double p = q * (n - 1);
    const auto lo = static_cast<std::size_t>(std::floor(p));
    const auto hi = static_cast<std::size_t>(std::ceil(p));
    return v[lo] + (v[hi] - v[lo]) * (p - std::floor(p));
  };
  d.p5 = quantile(0.05);
  d.p25 = quantile(0.25);
  d.median = quantile(0.5);
  d.p75 = quantile(0.75);
  d.p95 = quantile(0.95);
  // Left unset for a mean of zero, where the ratio has no value; the absolute mean keeps it from
  // turning negative on a losing sample.
  if (d.std_dev && mean != 0) d.cv = *d.std_dev / std::fabs(mean);
  return d;
}

std::pair<std::vector<engine::RollingPoint>, bool> downsample_rolling(std::vector<engine::RollingPoint> series) {
  const std::size_t n = series.size();
  if (n <= kRollingPointsSent) return {std::move(series), false};
  // The stride is rounded up. With a limit of 1,000, for example, 2,500 points give k = 3 and keep
  // indices 0, 3, up to 2,499, which is 834 points.
  const std::size_t k = (n + kRollingPointsSent - 1) / kRollingPointsSent;
  std::vector<engine::RollingPoint> out;
  out.reserve(n / k + 2);
  for (std::size_t i = 0; i < n; i += k) out.push_back(std::move(series[i]));
  // The newest point is always kept. The test also prevents taking it twice: when the last index
  // lies on the stride, its element has already been moved out.
  if ((n - 1) % k != 0) out.push_back(std::move(series[n - 1]));
  return {std::move(out), true};
}

namespace {
bool same_values(std::span<const double> a, std::span<const double> b) {
  // Compares bytes, so order matters and 0.0 differs from -0.0; a mismatch merely means one more
  // bootstrap. The empty case is settled before memcmp, which must not be given a null pointer.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Resamples spread over the blocking pool when the program has one.
engine::BootstrapRun bootstrap_run(AppContext& ctx) {
  engine::BootstrapRun run;
  run.spawn = blocking_pool_spawner(ctx);
  return run;
}
}  // namespace

// Gives each strategy its group figures, a bootstrap interval for the expectancy and a win-rate
// interval. When whole is given, its interval must already be filled in, since it may be copied
// from there.
std::vector<StrategyStats> strategy_group_stats(const StrategyGroups& groups, const core::StatsOptions& options,
                                                const engine::BootstrapRun& run, const SampleExpectancy* whole) {
  std::vector<StrategyStats> out;
  out.reserve(groups.size());
  for (const auto& [key, trades] : groups) {
    StrategyStats s;
    s.key = key;
    s.label = key.empty() ? std::string(kNoStrategy) : key;
    s.stats = engine::aggregate_group(s.key, s.label, trades);
    std::vector<double> values = engine::nets_in_curve_order(trades);
    // A strategy that holds the entire sample, as in a view with one strategy, would repeat the
    // same draws from the same seed, so the finished interval is reused.
    if (whole && same_values(values, whole->values)) {
      s.expectancy = whole->interval;
    } else {
      s.expectancy =
          engine::bootstrap_interval(values, engine::BootstrapStatistic::Mean, options.resamples, options.confidence,
                                     options.seed, run);
    }
    s.win_rate = engine::wilson_win_rate_ci(trades, options.confidence);
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<StatsReport, AppError> build_stats_report(AppContext& ctx, const core::ViewContext& view,
                                                        const core::StatsOptions& options) {
  if (auto bad = check_stats_options(options)) return std::unexpected(std::move(*bad));
  auto loaded = load_view_dataset(ctx, view);
  if (!loaded) return std::unexpected(loaded.error());
  const capital::ViewDataset& ds = **loaded;
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());

  StatsReport r;
  r.currency = view.currency;
  r.confidence = options.confidence;
  r.window_trades = options.window_trades;
  r.window_days = options.window_days;

  // The sample, and each trade's journal strategy from its stored row
  // (converted[i] is trades[i]). Most views hold closed trades with a result
  // only: the sample is then the dataset's own list, not a copy.
  std::vector<engine::AnalysisTrade> copied;
  StrategyGroups groups;
  bool unconverted = false;
  bool all_in = true;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < ds.converted.size(); ++i) {
    const engine::AnalysisTrade& t = ds.converted[i];
    if (capital::closed_with_result(t)) {
      // Trades without a strategy gather under the empty key, which later gets its own label. The
      // group stores the address of the trade, not a copy.
      groups[capital::trade_strategy(ds, i).value_or(std::string())].push_back(&t);
      ++counted;
    } else {
      all_in = false;
      // A trade that is still open also leaves the sample, but it is not reported as excluded;
      // that is kept for closed ones lacking a usable result.
      if (t.status == core::TradeStatus::Closed && t.close_time) unconverted = true;
    }
  }
  if (!all_in) {
    copied.reserve(counted);
    for (const engine::AnalysisTrade& t : ds.converted) {
      if (capital::closed_with_result(t)) copied.push_back(t);
    }
  }
  // Points into either the dataset or the local copy, so copied must not be touched from here on.
  const std::span<const engine::AnalysisTrade> sample =
      all_in ? std::span<const engine::AnalysisTrade>(ds.converted) : std::span<const engine::AnalysisTrade>(copied);
  // How many closed trades the sample lacks, and the rates they lacked.
  engine::ExcludedTrades excluded;
  if (unconverted) {
    excluded = capital::view_exclusions(ds).whole;
    r.notes_it.push_back(engine::excluded_trades_reason(excluded));
    r.excluded_trades = count_u32(excluded.count);
    r.missing_rates = excluded.missing_rates;
  }
  r.sample = count_u32(sample.size());

  // The expectancy and the profit factor resample the same values with the
  // same seed, so one pass over the resamples gives both; each bootstrap
  // spreads its resamples over the pool. The figures that draw nothing run
  // beside them.
  const engine::BootstrapRun run = bootstrap_run(ctx);
  SampleExpectancy whole{engine::nets_in_curve_order(sample), {}};
  const auto draws = [&] {
    engine::BootstrapPair both = engine::bootstrap_mean_and_profit_factor(whole.values, options.resamples,
                                                                          options.confidence, options.seed, run);
    // Copied before the next line moves the mean away; the strategy statistics below then find the
    // interval complete.
    whole.interval = both.mean;
    r.expectancy = std::move(both.mean);
    r.profit_factor = std::move(both.profit_factor);
    r.by_strategy = strategy_group_stats(groups, options, run, &whole);
  };
  // May run while draws is running, so it must not touch expectancy, profit_factor, by_strategy or
  // whole.
  const auto figures = [&] {
    auto [by_trades, thinned_trades] = downsample_rolling(engine::rolling_window_stats(sample, options.window_trades));
    auto [by_days, thinned_days] = downsample_rolling(engine::rolling_day_windows(sample, options.window_days, *zone));
    r.rolling_trades = std::move(by_trades);
    r.rolling_days = std::move(by_days);
    r.rolling_downsampled = thinned_trades || thinned_days;
    std::vector<double> values;
    values.reserve(sample.size());
    // net is read without a check, which relies on the sample holding only trades that passed
    // closed_with_result.
    for (const engine::AnalysisTrade& t : sample) values.push_back(t.net->to_double());
    r.win_rate = engine::wilson_win_rate_ci(sample, options.confidence);
    r.pnl_histogram = engine::histogram_of_values(sample, engine::HistogramMeasure::Net);
    r.return_histogram = engine::histogram_of_values(sample, engine::HistogramMeasure::ReturnPct);
    r.r_histogram = engine::histogram_of_values(sample, engine::HistogramMeasure::RMultiple);
    r.dispersion = compute_dispersion(values);
    r.durations = engine::duration_buckets(sample);
  };
  // Both pieces capture locals by reference, and the code below reads what they wrote, so it
  // depends on this call returning after both have finished.
  engine::run_pieces(
      2, [&](std::size_t piece) { piece == 0 ? draws() : figures(); }, run.spawn, 1);
  // Strategies with the most trades come first, and equal counts are ordered by key, so the order
  // does not depend on how the groups are stored.
  std::stable_sort(r.by_strategy.begin(), r.by_strategy.end(), [](const StrategyStats& a, const StrategyStats& b) {
    if (a.stats.trades != b.stats.trades) return a.stats.trades > b.stats.trades;
    return a.key < b.key;
  });
  // A sample too small because closed trades were left out says how many and why.
  if (unconverted) {
    const std::string reason = engine::excluded_trades_reason(excluded);
    for (engine::BootstrapInterval* ci : {&r.expectancy, &r.profit_factor}) {
      // The note is recognised by its opening words, so a change to that wording in the engine has
      // to be made here as well. Notes with other causes stay as they are.
      if (ci->note_it && ci->note_it->starts_with("Non calcolabile: servono almeno")) *ci->note_it += " (" + reason + ")";
    }
  }
  return r;
}

}  // namespace kavro::app
