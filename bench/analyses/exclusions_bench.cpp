// What counting the closed trades left out costs the views that tell it:
// a warm dataset of 1,000,000 closed trades over a little more than three
// years and 10 accounts, a tenth of them without a rate to the reference
// currency (each on its own day's missing rate, as a statement older than
// the stored rates leaves them), read through the app entry points as the
// commands call them:
//   calendar_view over three years, dashboard, eight breakdowns and
//   stats_report (200 resamples).
// Each is called once before it is timed, so the figures a view keeps
// between calls are there, as on a page that was opened before. Compare a
// build before and after a change on the same machine; the counters give
// the count left out so the two runs are seen to agree.
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/stats_report.hpp"
#include "kavro/capital/calendar.hpp"
#include "bench/common/trade_dataset.hpp"

namespace {

namespace app = kavro::app;
namespace core = kavro::core;
namespace engine = kavro::engine;
using kavro::core::Decimal;

constexpr std::size_t kTrades = 1'000'000;
// 1,000,000 trades 100 s apart: 2019-01-07 to 2022-03-02.
constexpr std::int64_t kSpacingMs = 100'000;

core::ViewContext gbp_view() {
  core::ViewContext v = kavro::bench::view_of();
  v.currency = "GBP";
  return v;
}

// The converted trades alone, with journal columns in place of the stored
// rows (as a dataset read from the database keeps them): a tenth without a
// rate, 10 accounts, 8 symbols, 4 strategies.
std::shared_ptr<const kavro::capital::ViewDataset> history() {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> cents(-50000, 60000);
  static const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "EURUSD", "XAUUSD", "US500", "NAS100", "USDJPY"};
  static const char* strategies[] = {"breakout", "pullback", "range", "news"};
  kavro::capital::ViewDataset d;
  const core::ViewContext v = gbp_view();
  d.currency = v.currency;
  d.timezone = v.timezone;
  d.day_basis = v.day_basis;
  for (std::uint64_t a = 1; a <= 10; ++a) d.accounts.push_back(kavro::bench::make_account(a));
  d.converted.resize(kTrades);
  d.journal.reserve(kTrades);
  std::set<engine::MissingRate> missing;
  std::size_t left_out = 0;
  std::int64_t t = core::days_from_civil({2019, 1, 7}) * 86'400'000;
  for (std::size_t i = 0; i < kTrades; ++i) {
    t += kSpacingMs;
    engine::AnalysisTrade& x = d.converted[i];
    x.trade_id = static_cast<std::int64_t>(i + 1);
    x.key = "k" + std::to_string(i);
    x.account_id = kavro::bench::account_id(i % 10 + 1);
    x.symbol = symbols[i % 8];
    x.market = core::MarketType::Perpetual;
    x.status = core::TradeStatus::Closed;
    x.direction = i % 3 ? core::Direction::Long : core::Direction::Short;
    x.open_time = t - 3'600'000;
    x.close_time = t;
    x.currency = "GBP";
    d.journal.push(std::optional<std::string>(strategies[i % 4]), {"setup-a", i % 2 ? "london" : "ny"}, false);
    if (i % 10 == 3) {
      const core::NaiveDate day = core::civil_from_days(t / 86'400'000);
      const std::string date = fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
      x.quality = core::DataQuality::Unavailable;
      x.notes_it.push_back("Tasso di cambio USD/GBP non disponibile al " + date);
      x.missing_rate = "USD/GBP";
      x.missing_rate_day = date;
      x.realizations = {{t, Decimal::from_i64(1), std::nullopt, std::nullopt}};
      missing.insert(engine::MissingRate{"USD", "GBP", date});
      ++left_out;
      continue;
    }
    const Decimal net = Decimal::from_scaled(cents(rng), 2);
    const Decimal fee = Decimal::from_scaled(120, 2);
    x.net = net;
    x.gross = net + fee;
    x.fees = fee;
    x.commission = fee;
    x.funding = Decimal();
    x.swap = Decimal();
    x.other_fees = Decimal();
    x.outcome = net.is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    x.fx_rate = Decimal::from_scaled(79, 2);
    x.realizations = {{t, Decimal::from_i64(1), x.gross, x.net}};
  }
  d.missing_rates.assign(missing.begin(), missing.end());
  d.excluded_closed = left_out;
  d.stored_rows = [](std::span<const std::int64_t>) { return kavro::db::DbResult<std::vector<kavro::db::Trade>>{}; };
  return std::make_shared<const kavro::capital::ViewDataset>(std::move(d));
}

void BM_CalendarViewThreeYears(benchmark::State& state) {
  kavro::bench::Context c("excl-cal");
  const core::ViewContext v = gbp_view();
  kavro::bench::warm(*c.ctx, history(), kavro::capital::clone_calendar_input(v));
  // One call first: the figures a view keeps between calls are built.
  (void)app::load_calendar_view(*c.ctx, v, "2019-01-07", "2022-01-06", 1'735'689'600'000);
  std::uint32_t excluded = 0;
  for (auto _ : state) {
    auto r = app::load_calendar_view(*c.ctx, v, "2019-01-07", "2022-01-06", 1'735'689'600'000);
    if (!r) {
      state.SkipWithError("calendar_view failed");
      break;
    }
    excluded = r->excluded_trades;
    benchmark::DoNotOptimize(r);
  }
  state.counters["excluded"] = excluded;
}
BENCHMARK(BM_CalendarViewThreeYears)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dashboard(benchmark::State& state) {
  kavro::bench::Context c("excl-dash");
  const core::ViewContext v = gbp_view();
  kavro::bench::warm(*c.ctx, history(), v);
  (void)app::build_dashboard(*c.ctx, v, 1'735'689'600'000);
  std::uint32_t excluded = 0;
  for (auto _ : state) {
    auto r = app::build_dashboard(*c.ctx, v, 1'735'689'600'000);
    if (!r) {
      state.SkipWithError("dashboard failed");
      break;
    }
    excluded = r->metrics.excluded_trades;
    benchmark::DoNotOptimize(r);
  }
  state.counters["excluded"] = excluded;
}
BENCHMARK(BM_Dashboard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Breakdowns(benchmark::State& state) {
  kavro::bench::Context c("excl-br");
  const core::ViewContext v = gbp_view();
  kavro::bench::warm(*c.ctx, history(), v);
  std::vector<engine::Dimension> dims;
  for (int d = 0; d < 8; ++d) dims.push_back(static_cast<engine::Dimension>(d));
  (void)app::compute_breakdowns(*c.ctx, v, dims);
  std::uint32_t excluded = 0;
  for (auto _ : state) {
    auto r = app::compute_breakdowns(*c.ctx, v, dims);
    if (!r || r->empty()) {
      state.SkipWithError("breakdowns failed");
      break;
    }
    excluded = r->front().excluded_trades;
    benchmark::DoNotOptimize(r);
  }
  state.counters["excluded"] = excluded;
}
BENCHMARK(BM_Breakdowns)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatsReport(benchmark::State& state) {
  kavro::bench::Context c("excl-stats");
  const core::ViewContext v = gbp_view();
  kavro::bench::warm(*c.ctx, history(), v);
  core::StatsOptions o = app::kDefaultStatsOptions;
  o.resamples = 200;
  (void)app::build_stats_report(*c.ctx, v, o);
  std::uint32_t excluded = 0;
  for (auto _ : state) {
    auto r = app::build_stats_report(*c.ctx, v, o);
    if (!r) {
      state.SkipWithError("stats_report failed");
      break;
    }
    excluded = r->excluded_trades;
    benchmark::DoNotOptimize(r);
  }
  state.counters["excluded"] = excluded;
}
BENCHMARK(BM_StatsReport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
