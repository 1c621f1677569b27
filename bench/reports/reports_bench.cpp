// The report on a warm dataset cache. Targets:
// - build_report_data of a monthly summary with every section over 5,000
//   trades: at most 1.3 x the dashboard, risk report and breakdowns of the
//   same view timed alone (BM_ReportDataAllSections against
//   BM_AnalysisBodiesAlone);
// - build_report_tables of that report: at most 10 ms (BM_ReportTables);
// - the tables of a trade history of 100,000 rows: at most 1.5 x formatting
//   the same 2.8 million cells into one text buffer (BM_TradeHistoryTables
//   against BM_FormatTradeCells);
// - the trade-list CSV of 100,000 rows: at most 1.5 x writing the same 2.8
//   million cells, already formatted, with quoting into one buffer
//   (BM_TradeListCsv against BM_QuotedCellsIntoOneBuffer);
// - the workbook of those 100,000 rows: at most 1.15 x the XLSX library
//   writing the same cells directly (BM_TradeListXlsx against
//   BM_XlsxLibraryDirect).
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/risk_report.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/reports/report_data.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/reports/export_writers.hpp"
#include "kavro/reports/report_tables.hpp"
#include "kavro/security/secrets.hpp"
#include "bench/common/trade_dataset.hpp"

namespace {

using kavro::core::Decimal;
namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
namespace engine = kavro::engine;
namespace reports = kavro::reports;

using namespace kavro::bench;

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

// The trade list of the 100,000-row history, as the exports see it.
const reports::ReportTable& trade_list_100k() {
  static const std::vector<reports::ReportTable> tables = reports::build_report_tables(trade_history_100k());
  for (const auto& t : tables) {
    if (t.columns.size() == 28) return t;
  }
  std::abort();
}

void BM_TradeListCsv(benchmark::State& state) {
  const auto& report = trade_history_100k();
  const core::CsvOptions options;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto csv = reports::trades_csv_bytes(report, report.trades->rows, options);
    if (!csv) state.SkipWithError("the CSV failed");
    bytes = csv->size();
    benchmark::DoNotOptimize(csv);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TradeListCsv)->Unit(benchmark::kMillisecond);

// The baseline: the cells' texts made beforehand, then only the quoting,
// separators and line ends into one buffer.
void BM_QuotedCellsIntoOneBuffer(benchmark::State& state) {
  const auto& list = trade_list_100k();
  const auto zone = reports::report_time_zone(trade_history_100k().meta);
  const core::CsvOptions options;
  std::vector<std::string> cells;
  cells.reserve(list.rows.size() * list.columns.size());
  for (const auto& row : list.rows) {
    for (const auto& cell : row) cells.push_back(reports::csv_cell_text(cell, zone, options));
  }
  const std::size_t width = list.columns.size();
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.append("\xEF\xBB\xBF");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string& c = cells[i];
      if (c.find_first_of(",\"\r\n") == std::string::npos) {
        out.append(c);
      } else {
        out.push_back('"');
        for (char ch : c) {
          if (ch == '"') out.push_back('"');
          out.push_back(ch);
        }
        out.push_back('"');
      }
      if ((i + 1) % width == 0) {
        out.append("\r\n");
      } else {
        out.push_back(',');
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_QuotedCellsIntoOneBuffer)->Unit(benchmark::kMillisecond);

std::filesystem::path bench_tmp() {
  auto dir = std::filesystem::temp_directory_path() / ("kavro-xlsx-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_TradeListXlsx(benchmark::State& state) {
  const auto& report = trade_history_100k();
  const auto tmp = bench_tmp();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto xlsx = reports::report_xlsx_bytes(report, tmp);
    if (!xlsx) state.SkipWithError("the workbook failed");
    bytes = xlsx->size();
    benchmark::DoNotOptimize(xlsx);
  }
  std::filesystem::remove_all(tmp);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TradeListXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline: the library writing the same cells straight from the table
// (numbers as doubles, times as serial days with one date format, texts as
// strings), the file read back into memory and removed, as the export does.
void BM_XlsxLibraryDirect(benchmark::State& state) {
  const auto& list = trade_list_100k();
  const auto file = bench_tmp() / "direct.xlsx";
  std::size_t bytes = 0;
  for (auto _ : state) {
    lxw_workbook* wb = workbook_new(file.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Operazioni");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd hh:mm:ss");
    for (std::size_t c = 0; c < list.columns.size(); ++c) {
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), list.columns[c].header.c_str(), nullptr);
    }
    lxw_row_t r = 1;
    for (const auto& row : list.rows) {
      lxw_col_t c = 0;
      for (const auto& cell : row) {
        switch (cell.kind()) {
          case reports::CellKind::Empty: break;
          case reports::CellKind::Text:
          case reports::CellKind::Date: worksheet_write_string(ws, r, c, cell.text_value().c_str(), nullptr); break;
          case reports::CellKind::Money:
          case reports::CellKind::Number:
          case reports::CellKind::Percent: worksheet_write_number(ws, r, c, cell.decimal_value().to_double(), nullptr); break;
          case reports::CellKind::DateTime:
            worksheet_write_number(ws, r, c, static_cast<double>(cell.integer_value()) / 86'400'000.0 + 25569.0, date);
            break;
          default: worksheet_write_number(ws, r, c, static_cast<double>(cell.integer_value()), nullptr);
        }
        ++c;
      }
      ++r;
    }
    if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("the library failed");
    std::ifstream in(file, std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(in)), {});
    bytes = read.size();
    std::filesystem::remove(file);
    benchmark::DoNotOptimize(read.data());
  }
  std::filesystem::remove_all(file.parent_path());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_XlsxLibraryDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
