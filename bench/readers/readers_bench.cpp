// Statement reader throughput: decoding and splitting a 100 MB UTF-8 CSV
// (target: at least 300 MB/s) and reading an XLSX sheet of 100,000 rows by 12
// columns (target: at most 2 s). Inputs are generated here.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/table.hpp"
#include "kavro/connectors/importers/testing/zip_writer.hpp"
#include "kavro/connectors/importers/text_decode.hpp"

namespace {

using namespace kavro::connectors::importers;

// Generates a large CSV and a workbook in memory from fixed seeds, then times the importer's
// readers on them. The CSV feeds four benchmarks: decoding and splitting together, each half
// alone, and a plain copy to compare against. Input is built before each timed loop. The last
// symbol holds a two-byte UTF-8 character, so the decoder meets text beyond ASCII.
const char* const kSymbols[] = {"EURUSD", "XAUUSD", "US30", "GBPJPY", "BTCUSDT", "caf\xC3\xA9"};

std::string make_csv(std::size_t target_bytes) {
  std::mt19937 rng(7);
  std::string out = "Time,Symbol,Side,Qty,Price,Fee,Profit,Order,Position,Comment,Account,Venue\n";
  // Rows are added until the target is reached, so the text overshoots by less than one row. The
  // spare 256 bytes cover that without a reallocation.
  out.reserve(target_bytes + 256);
  char line[512];
  std::size_t row = 0;
  while (out.size() < target_bytes) {
    // One draw feeds all the random fields of a row, which keeps generation cheap. The raw engine
    // output is fixed by the C++ standard, so no distribution can make the file differ between
    // libraries.
    const auto r = static_cast<unsigned>(rng());
    // With r = 5 the first row starts 2024.06.06 05:05:00, then café, buy, 5.05, 5.00005, -5.05
    // and -995.05. Days stop at 28 so that they exist in each month.
    std::snprintf(line, sizeof line,
                  "2024.%02u.%02u %02u:%02u:%02u,%s,%s,%u.%02u,%u.%05u,-%u.%02u,%d.%02u,%zu,%zu,%s,%u,broker\n",
                  r % 12 + 1, r % 28 + 1, r % 24, r % 60, (r >> 8) % 60, kSymbols[r % 6], (r & 1) ? "buy" : "sell",
                  r % 100, r % 100, r % 3000, r % 100000, r % 10, r % 100, static_cast<int>(r % 2000) - 1000, r % 100,
                  row * 3, row * 7, (r % 5 == 0) ? "\"closed, by \"\"sl\"\"\"" : "manual", r % 9 + 100000);
    out += line;
    ++row;
  }
  return out;
}

void BM_DecodeAndSplitCsv(benchmark::State& state) {
  const std::string bytes = make_csv(100u << 20);
  for (auto _ : state) {
    const std::string text = decode_text_bytes(bytes);
    CellGrid rows = read_csv_rows(text, ',', false);
    // The text and the grid are freed at the end of each pass, so their release is part of the
    // measured time.
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeAndSplitCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

// A plain copy of the same bytes: the floor for any reader on this machine.
void BM_CopyBaseline(benchmark::State& state) {
  const std::string bytes = make_csv(100u << 20);
  for (auto _ : state) {
    std::string copy(bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves apart, to tell where time goes.
void BM_DecodeCsv(benchmark::State& state) {
  const std::string bytes = make_csv(100u << 20);
  for (auto _ : state) {
    std::string text = decode_text_bytes(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SplitCsv(benchmark::State& state) {
  // The generated text is already UTF-8 without a byte order mark, so it can go to the splitter
  // without decoding.
  const std::string text = make_csv(100u << 20);
  for (auto _ : state) {
    CellGrid rows = read_csv_rows(text, ',', false);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SplitCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

// One letter covers columns 0 to 25, and the sheet uses 0 to 11, A to L.
std::string col_name(int c) { return std::string(1, static_cast<char>('A' + c)); }

std::string make_xlsx_sheet(int rows) {
  std::mt19937 rng(11);
  std::string strings;
  // The order here sets the shared string indexes: symbols take 0 to 5, buy is 6 and sell is 7.
  // The cells below rely on these numbers.
  for (const char* s : kSymbols) strings += std::string("<si><t>") + s + "</t></si>";
  strings += "<si><t>buy</t></si><si><t>sell</t></si>";
  std::string sheet;
  // Reserves 40 bytes a cell, 48,000,000 for 100,000 rows. The cast comes first so that the
  // product is computed as size_t.
  sheet.reserve(static_cast<std::size_t>(rows) * 12 * 40);
  for (int r = 1; r <= rows; ++r) {
    const std::string rr = std::to_string(r);
    sheet += "<row r=\"" + rr + "\">";
    for (int c = 0; c < 12; ++c) {
      const auto v = static_cast<unsigned>(rng());
      const std::string ref = col_name(c) + rr;
      if (c == 0) {
        // Style 1 picks the second format below, number 22, a built-in date and time format. With
        // v = 250 the value is 45250.250, which is 06:00 on 2023-11-20.
        sheet += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(45000 + v % 1000) + "." + std::to_string(v % 1000) + "</v></c>";
      } else if (c == 1 || c == 2) {
        // Column B draws from the symbols, 0 to 5, and column C from 6 and 7.
        sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(c == 1 ? v % 6 : 6 + v % 2) + "</v></c>";
      } else if (c == 9) {
        // Inline text does not go through the shared strings, so the reader has to handle both
        // forms.
        sheet += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>note " + std::to_string(v % 100) + "</t></is></c>";
      } else {
        sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(v % 100000) + "." + std::to_string(v % 97) + "</v></c>";
      }
    }
    sheet += "</row>";
  }
  const std::string styles = "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs>";
  return kavro::connectors::importers::testing::make_xlsx({{"Statement", sheet}}, strings, styles);
}

void BM_ReadXlsx100kRows12Columns(benchmark::State& state) {
  const std::string book = make_xlsx_sheet(100000);
  for (auto _ : state) {
    auto grid = read_spreadsheet(book);
    // The row count is checked in each pass, so a partial read is reported as a failure.
    if (!grid || grid->rows.size() != 100000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(grid);
  }
  // The size of the finished workbook file, in millions of bytes, not of the sheet's XML.
  state.counters["file_MB"] = static_cast<double>(book.size()) / 1e6;
}
BENCHMARK(BM_ReadXlsx100kRows12Columns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
