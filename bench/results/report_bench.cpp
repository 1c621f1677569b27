// Writing the two largest result documents. Targets: a DashboardResult over
// 10,000 trades (cumulative and drawdown series of 10,000 points, 168
// heat-map cells, 8 duration rows, a 200-bin histogram, 50 account rows) in
// at most 4 ms; a ReportData with 5,000 trade rows (about 150,000 members,
// at most 25 ns each) in at most 4 ms. Both on one core, release build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/results/dashboard_results.hpp"
#include "shell/results/report_results.hpp"

namespace {

using namespace kavro;
using core::Decimal;

constexpr std::int64_t kStart = 1'700'000'000'000;

engine::BreakdownGroup group_stats(std::size_t i) {
  engine::BreakdownGroup g;
  g.key = "acc-" + std::to_string(i);
  g.label = "Conto " + std::to_string(i);
  g.trades = 200;
  g.wins = 110;
  g.losses = 85;
  g.breakevens = 5;
  g.net = Decimal::from_scaled(1234567, 2);
  g.gross = Decimal::from_scaled(1500012, 2);
  g.fees = Decimal::from_scaled(-265445, 2);
  g.win_rate = Decimal::from_scaled(5500, 2);
  g.profit_factor = Decimal::from_scaled(14321, 4);
  g.expectancy = Decimal::from_scaled(6172, 2);
  g.avg_duration_ms = 3'600'000;
  g.long_count = 120;
  g.short_count = 80;
  return g;
}

capital::DashboardFigures dashboard(std::size_t trades) {
  capital::DashboardFigures d;
  d.currency = "USD";
  for (std::string_view id : engine::summary_metric_keys()) {
    engine::MetricValue m;
    m.id = std::string(id);
    m.value = Decimal::from_scaled(123456, 2);
    m.unit = engine::MetricUnit::Money;
    m.sample_size = static_cast<std::uint32_t>(trades);
    d.metrics.metrics.push_back(std::move(m));
  }
  Decimal equity = Decimal::from_i64(0);
  Decimal peak = Decimal::from_i64(0);
  for (std::size_t i = 0; i < trades; ++i) {
    const std::int64_t t = kStart + static_cast<std::int64_t>(i) * 600'000;
    const Decimal delta = Decimal::from_scaled(static_cast<std::int64_t>((i * 7919) % 20000) - 9500, 2);
    equity = *equity.checked_add(delta);
    if (peak < equity) peak = equity;
    d.cumulative.push_back({t, equity, delta, static_cast<std::int64_t>(i + 1)});
    d.drawdown.push_back({t, static_cast<std::int64_t>(i + 1), equity, peak, *equity.checked_sub(peak),
                          Decimal::from_scaled(-125, 2)});
  }
  for (int day = 0; day < 365; ++day) {
    d.daily.push_back({"2024-" + std::to_string(day), "2024-01-01", Decimal::from_scaled(12345, 2),
                       Decimal::from_scaled(15000, 2), Decimal::from_scaled(-2655, 2), 27, 15, 12,
                       core::DataQuality::Complete});
  }
  for (int m = 0; m < 12; ++m) d.monthly.push_back(d.daily[static_cast<std::size_t>(m)]);
  for (std::size_t a = 0; a < 50; ++a) {
    d.accounts.push_back({*core::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "Conto " + std::to_string(a),
                          core::AccountKind::Personal, core::ProviderId::Binance, "#22aa88",
                          static_cast<std::uint32_t>(a), group_stats(a), Decimal::from_scaled(200, 2)});
  }
  for (int b = 0; b < 200; ++b) d.distribution.bins.push_back({-100.0 + b, -99.0 + b, 50});
  d.distribution.bin_width = 1.0;
  d.distribution.method = "freedman_diaconis";
  d.distribution.n = static_cast<std::uint32_t>(trades);
  for (int k = 0; k < 8; ++k) {
    d.durations.push_back({"lt_1m", "< 1 min", 1250, 700, Decimal::from_scaled(99999, 2)});
  }
  for (std::uint8_t w = 1; w <= 7; ++w) {
    for (std::uint8_t h = 0; h < 24; ++h) d.heatmap.push_back({w, h, 60, Decimal::from_scaled(-4321, 2)});
  }
  return d;
}

reports::ReportData report(std::size_t rows) {
  reports::ReportData r;
  r.meta.title = "Storico operazioni";
  r.meta.kind = core::ReportKind::TradeHistory;
  r.meta.sections = {core::ReportSection::Summary, core::ReportSection::Trades};
  r.meta.timezone = "Europe/Rome";
  r.meta.currency = "EUR";
  r.summary.emplace();
  r.trades.emplace();
  r.trades->total = static_cast<std::uint32_t>(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    reports::ReportTradeRow t;
    t.id = static_cast<std::int64_t>(1000 + i);
    t.account = "Binance principale";
    t.symbol = "BTCUSDT";
    t.market = core::MarketType::Perpetual;
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.open_time = kStart + static_cast<std::int64_t>(i) * 60'000;
    t.close_time = t.open_time + 3'600'000;
    t.duration_ms = 3'600'000;
    t.qty = Decimal::from_scaled(1500, 3);
    t.avg_entry = Decimal::from_scaled(4250015, 2);
    t.avg_exit = Decimal::from_scaled(4262050, 2);
    t.pnl_currency = "USDT";
    t.gross = Decimal::from_scaled(18052, 2);
    t.commission = Decimal::from_scaled(-2550, 2);
    t.funding = Decimal::from_scaled(-312, 2);
    t.swap = Decimal::from_i64(0);
    t.other_fees = Decimal::from_i64(0);
    t.net = Decimal::from_scaled(15190, 2);
    t.net_view = Decimal::from_scaled(14012, 2);
    t.fx_rate = Decimal::from_scaled(922456, 6);
    t.r_multiple = Decimal::from_scaled(2024, 4);
    t.return_pct = Decimal::from_scaled(238, 2);
    t.outcome = core::Outcome::Win;
    t.strategy = "breakout";
    t.tags = {"news", "london"};
    t.notes = {};
    r.trades->rows.push_back(std::move(t));
  }
  r.methodology.criteria = {"Risultati netti dopo commissioni, funding e swap."};
  r.methodology.metrics = engine::metric_catalogue();
  return r;
}

void BM_Dashboard10kTrades(benchmark::State& state) {
  const auto d = dashboard(10'000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = results::dashboard_json(d);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Dashboard10kTrades)->Unit(benchmark::kMillisecond);

void BM_Report5000Rows(benchmark::State& state) {
  const auto r = report(5'000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = results::report_data_json(r);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // 28 members a row and two tag elements: time per iteration / members.
  state.counters["members"] = static_cast<double>(r.trades->rows.size() * 30);
}
BENCHMARK(BM_Report5000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
