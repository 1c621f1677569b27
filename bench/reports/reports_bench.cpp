// The report on a warm dataset cache. Targets:
// - build_report_data of a monthly summary with every section over 5,000
//   trades: at most 1.3 x the dashboard, risk report and breakdowns of the
//   same view timed alone (BM_ReportDataAllSections against
//   BM_AnalysisBodiesAlone);
// - build_report_tables of that report: at most 10 ms (BM_ReportTables);
// - the tables of a trade history of 100,000 rows: at most 1.5 x formatting
//   the same 2.8 million cells into one text buffer (BM_TradeHistoryTables
//   against BM_FormatTradeCells).
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/risk_report.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/reports/report_data.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/reports/report_tables.hpp"
#include "kavro/security/secrets.hpp"

namespace {

using kavro::core::Decimal;
namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
namespace engine = kavro::engine;
namespace reports = kavro::reports;

core::Uuid account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0xbe7d, n); }

struct Context {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  Context() {
    dir = std::filesystem::temp_directory_path() / ("kavro-reports-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<kavro::security::KeyProtector>(
        kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    if (!opened) std::abort();
    ctx = *opened;
  }
  ~Context() {
    ctx.reset();
    std::filesystem::remove_all(dir);
  }
};

db::Account make_account(std::uint64_t n) {
  db::Account a;
  a.id = account_id(n);
  a.name = "Conto " + std::to_string(n);
  a.provider = core::ProviderId::Bybit;
  a.connection = core::ConnectionMethod::ApiKey;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USDT";
  a.external_ref = "UID-0000" + std::to_string(n);
  a.status = core::SyncStatus::Idle;
  a.settings = core::json::Value::object();
  return a;
}

core::ViewContext view_of() {
  core::ViewContext v;
  v.currency = "USD";
  v.timezone = "Europe/Rome";
  v.day_basis = core::DayBasis::CloseTime;
  v.filter.include_archived = true;
  return v;
}

// A dataset straight into the cache: stored rows and their converted twins,
// one trade every `spacing_ms`, over 10 accounts, 8 symbols and 4 strategies.
std::shared_ptr<const kavro::capital::ViewDataset> dataset(std::size_t trades, std::int64_t spacing_ms) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> cents(-50000, 60000);
  static const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "EURUSD", "XAUUSD", "US500", "NAS100", "USDJPY"};
  static const char* strategies[] = {"breakout", "pullback", "range", "news"};
  kavro::capital::ViewDataset d;
  d.currency = "USD";
  d.timezone = "Europe/Rome";
  d.day_basis = core::DayBasis::CloseTime;
  for (std::uint64_t a = 1; a <= 10; ++a) d.accounts.push_back(make_account(a));
  d.trades.resize(trades);
  d.converted.resize(trades);
  std::int64_t t = core::days_from_civil({2019, 1, 7}) * 86'400'000;
  for (std::size_t i = 0; i < trades; ++i) {
    t += spacing_ms;
    const auto net = Decimal::from_scaled(cents(rng), 2);
    const auto fee = Decimal::from_scaled(120, 2);
    db::Trade& row = d.trades[i];
    row.id = static_cast<std::int64_t>(i + 1);
    row.key = "k" + std::to_string(i);
    row.account_id = account_id(i % 10 + 1);
    row.account_name = "Conto " + std::to_string(i % 10 + 1);
    row.symbol = symbols[i % 8];
    row.market = core::MarketType::Perpetual;
    row.direction = i % 3 ? core::Direction::Long : core::Direction::Short;
    row.status = core::TradeStatus::Closed;
    row.open_time = t - 3'600'000;
    row.close_time = t;
    row.entry_qty = Decimal::from_scaled(15, 3);
    row.avg_entry = Decimal::from_scaled(8425050, 2);
    row.avg_exit = Decimal::from_scaled(8501000, 2);
    row.gross_pnl = net + fee;
    row.commission = fee;
    row.net_pnl = net;
    row.pnl_currency = "USDT";
    row.outcome = net.is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    row.strategy = strategies[i % 4];
    row.tags = {"setup-a", i % 2 ? "london" : "ny"};
    if (i % 7 == 0) row.quality_notes = {"Commissione stimata"};
    engine::AnalysisTrade& x = d.converted[i];
    x.trade_id = row.id;
    x.key = row.key;
    x.account_id = row.account_id;
    x.symbol = row.symbol;
    x.market = row.market;
    x.status = row.status;
    x.direction = row.direction;
    x.open_time = row.open_time;
    x.close_time = row.close_time;
    x.currency = "USD";
    x.net = net;
    x.gross = row.gross_pnl;
    x.fees = fee;
    x.commission = fee;
    x.funding = Decimal();
    x.swap = Decimal();
    x.other_fees = Decimal();
    x.outcome = row.outcome;
    x.fx_rate = Decimal::from_i64(1);
    x.realizations = {{t, Decimal::from_i64(1), x.gross, x.net}};
  }
  return std::make_shared<const kavro::capital::ViewDataset>(std::move(d));
}

void warm(app::AppContext& ctx, std::shared_ptr<const kavro::capital::ViewDataset> d, const core::ViewContext& v) {
  app::cache_view_dataset(ctx, core::serialize_view_context(v), ctx.data_version.load(), std::move(d));
}

core::ReportSpec all_sections_spec() {
  using enum core::ReportSection;
  core::ReportSpec s;
  s.kind = core::ReportKind::MonthlySummary;
  s.view = view_of();
  s.options.sections = std::vector<core::ReportSection>{Summary, Capital,    EquityCurve, Periods, Accounts, Symbols,
                                                        Strategies, Fees, Drawdowns, Prop, Trades};
  return s;
}

Context& five_thousand() {
  static Context c;
  static bool ready = false;
  if (!ready) {
    warm(*c.ctx, dataset(5'000, 4 * 3'600'000), view_of());
    ready = true;
  }
  return c;
}

void BM_ReportDataAllSections(benchmark::State& state) {
  auto& c = five_thousand();
  const auto spec = all_sections_spec();
  for (auto _ : state) {
    auto r = app::build_report_data(*c.ctx, spec, std::nullopt);
    if (!r) state.SkipWithError("report failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReportDataAllSections)->Unit(benchmark::kMillisecond);

// Where the difference goes: the report with one section at a time (none:
// the dashboard, the dataset and the groups only).
void BM_ReportDataOneSection(benchmark::State& state) {
  auto& c = five_thousand();
  auto spec = all_sections_spec();
  const auto n = state.range(0);
  if (n < 0) {
    spec.options.sections->clear();
  } else {
    spec.options.sections = std::vector<core::ReportSection>{static_cast<core::ReportSection>(n)};
  }
  for (auto _ : state) {
    auto r = app::build_report_data(*c.ctx, spec, std::nullopt);
    if (!r) state.SkipWithError("report failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReportDataOneSection)->DenseRange(-1, 10)->Unit(benchmark::kMillisecond);

void BM_AnalysisBodiesAlone(benchmark::State& state) {
  auto& c = five_thousand();
  const auto v = view_of();
  const engine::Dimension dims[] = {engine::Dimension::Symbol, engine::Dimension::Strategy, engine::Dimension::Tag};
  for (auto _ : state) {
    auto d = app::build_dashboard(*c.ctx, v, 1'735'689'600'000);
    auto r = app::build_risk_report(*c.ctx, v, std::nullopt, std::nullopt, 1'735'689'600'000);
    auto b = app::compute_breakdowns(*c.ctx, v, dims);
    if (!d || !r || !b) state.SkipWithError("a body failed");
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_AnalysisBodiesAlone)->Unit(benchmark::kMillisecond);

void BM_ReportTables(benchmark::State& state) {
  auto& c = five_thousand();
  auto spec = all_sections_spec();
  spec.options.sections->pop_back();  // the monthly summary's tables; the trade list is timed below
  auto report = app::build_report_data(*c.ctx, spec, std::nullopt);
  if (!report) std::abort();
  for (auto _ : state) {
    auto tables = reports::build_report_tables(*report);
    benchmark::DoNotOptimize(tables);
  }
}
BENCHMARK(BM_ReportTables)->Unit(benchmark::kMillisecond);

reports::ReportData& trade_history_100k() {
  static reports::ReportData report = [] {
    Context c;
    const auto v = view_of();
    warm(*c.ctx, dataset(100'000, 600'000), v);
    core::ReportSpec s;
    s.kind = core::ReportKind::TradeHistory;
    s.view = v;
    s.options.sections = std::vector<core::ReportSection>{core::ReportSection::Trades};
    auto r = app::build_report_data(*c.ctx, s, std::nullopt);
    if (!r || r->trades->rows.size() != 100'000) std::abort();
    return std::move(*r);
  }();
  return report;
}

void BM_TradeHistoryTables(benchmark::State& state) {
  const auto& report = trade_history_100k();
  for (auto _ : state) {
    auto tables = reports::build_report_tables(report);
    benchmark::DoNotOptimize(tables);
  }
  state.counters["cells"] = 100'000.0 * 28;
}
BENCHMARK(BM_TradeHistoryTables)->Unit(benchmark::kMillisecond);

// The baseline: the same cells, their values formatted one after another
// into one text buffer (decimals as text, integers as digits, texts copied).
void BM_FormatTradeCells(benchmark::State& state) {
  const auto& report = trade_history_100k();
  const auto tables = reports::build_report_tables(report);
  const reports::ReportTable* list = nullptr;
  for (const auto& t : tables) {
    if (t.columns.size() == 28) list = &t;
  }
  if (list == nullptr) std::abort();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& row : list->rows) {
      for (const auto& cell : row) {
        switch (cell.kind()) {
          case reports::CellKind::Empty: break;
          case reports::CellKind::Text:
          case reports::CellKind::Date: out.append(cell.text_value()); break;
          case reports::CellKind::Money:
          case reports::CellKind::Number:
          case reports::CellKind::Percent: cell.decimal_value().append_to(out); break;
          default: out.append(std::to_string(cell.integer_value()));
        }
        out.push_back(',');
      }
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FormatTradeCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
