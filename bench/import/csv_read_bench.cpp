// The import's read of generated round-trip statements of 10,000, 100,000
// and 1,000,000 rows, in two shapes (ISO and point decimals; the Italian
// brokers' semicolons, decimal comma and day-first times): the file read,
// the read and split into the table (decoding, delimiter guess, cells,
// header and decimal guess), and the whole importer (rows to executions,
// numbers and times converted, handed on in batches as the commit takes
// them). Against, in the same run and on the same files, the peers:
// DuckDB's read_csv (bench/import/peers/run, the npm package of bench/peers installed on
// first use), pandas' read_csv and Python's csv module (csv_read_peers.py).
// Target: the read at most 2 times DuckDB's read_csv at 1,000,000 rows.
//
// KAVRO_CSV_PEERS=0 leaves the peers out (to profile this process alone).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/import/round_trip_csv.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/connectors/importers/table.hpp"

namespace {

namespace imp = kavro::connectors::importers;
using kavro::bench::StatementShape;

// Adds the "name": number pairs of the one JSON object that `cmd` prints.
void read_peer_figures(const std::string& cmd, std::map<std::string, double>& into) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return;
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
  ::pclose(p);
  for (std::size_t pos = 0; (pos = text.find('"', pos)) != std::string::npos;) {
    const std::size_t end = text.find('"', pos + 1);
    if (end == std::string::npos) break;
    const std::string name = text.substr(pos + 1, end - pos - 1);
    into[name] = std::strtod(text.c_str() + text.find(':', end) + 1, nullptr);
    pos = end + 1;
  }
}

struct Input {
  std::filesystem::path file;
  std::map<std::string, double> peers;  // name → median ms (and DuckDB's row count)
  Input(const std::filesystem::path& dir, int rows, StatementShape shape) {
    const bool italian = shape == StatementShape::Italian;
    file = dir / ((italian ? "estratto-" : "statement-") + std::to_string(rows) + ".csv");
    std::ofstream(file, std::ios::binary) << kavro::bench::round_trip_csv(rows, shape);
    if (const char* env = std::getenv("KAVRO_CSV_PEERS"); env != nullptr && std::string(env) == "0") return;
    const std::string runs = rows >= 1'000'000 ? "3" : "5";
    const std::string args = " '" + file.string() + "' " + runs + (italian ? " italian" : "");
    read_peer_figures("/usr/bin/python3 " KAVRO_SOURCE_DIR "/bench/import/csv_read_peers.py" + args, peers);
    read_peer_figures(KAVRO_SOURCE_DIR "/bench/import/peers/run" + args, peers);
  }
};

struct Inputs {
  std::filesystem::path dir;
  std::map<std::pair<int, StatementShape>, std::unique_ptr<Input>> files;
  Inputs() {
    dir = std::filesystem::temp_directory_path() / ("kavro-csv-read-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Inputs() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Input& get(int rows, StatementShape shape) {
    auto& slot = files[{rows, shape}];
    if (!slot) slot = std::make_unique<Input>(dir, rows, shape);
    return *slot;
  }
};

Inputs& inputs() {
  static Inputs i;
  return i;
}

int rows_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
StatementShape shape_of(const benchmark::State& state) { return static_cast<StatementShape>(state.range(1)); }

// Times `body` on the state's file; each peer's time as a counter, and this
// benchmark's time over it.
template <class F>
void timed(benchmark::State& state, F&& body) {
  Input& in = inputs().get(rows_of(state), shape_of(state));  // the file and the peers, before any timing
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body(in);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  const double ms = total * 1000 / static_cast<double>(state.iterations());
  for (const auto& [name, peer] : in.peers) {
    state.counters[name] = peer;
    if (peer > 0 && name.ends_with("_ms")) state.counters["x_" + name.substr(0, name.size() - 3)] = ms / peer;
  }
}

imp::ImportFile read_file(const Input& in) {
  auto f = kavro::app::check_import_file(in.file);
  if (!f) std::abort();
  return std::move(*f);
}

void BM_FileRead(benchmark::State& state) {
  timed(state, [&](const Input& in) {
    auto f = read_file(in);
    benchmark::DoNotOptimize(f.bytes.data());
  });
}

void BM_ReadAndSplit(benchmark::State& state) {
  timed(state, [&](const Input& in) {
    auto f = read_file(in);
    auto table = imp::read_table_file(f.name, f.bytes);
    if (!table || table->rows.size() != static_cast<std::size_t>(rows_of(state))) std::abort();
    benchmark::DoNotOptimize(table->rows.data());
  });
}

// As the commit reads it: executions handed on in batches, as they come.
void BM_ReadToExecutions(benchmark::State& state) {
  const auto options = kavro::bench::round_trip_options(shape_of(state));
  auto importer = imp::importer_by_id("generic-table");
  timed(state, [&](const Input& in) {
    auto f = read_file(in);
    std::size_t executions = 0;
    auto records = importer->import_in_batches(
        f, options,
        [&](std::vector<kavro::core::Instrument>&,
            std::vector<kavro::db::Execution>& batch) -> std::expected<void, kavro::connectors::ConnectorError> {
          executions += batch.size();
          return {};
        });
    if (!records) {
      std::fprintf(stderr, "import failed: %s\n", records.error().text.c_str());
      std::abort();
    }
    if (!records->rejected.empty()) {
      std::fprintf(stderr, "row %u rejected: %s\n", records->rejected[0].row, records->rejected[0].reason.c_str());
      std::abort();
    }
    if (executions != 2 * static_cast<std::size_t>(rows_of(state))) std::abort();
    benchmark::DoNotOptimize(records->rows_total);
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const auto shape : {StatementShape::Iso, StatementShape::Italian}) {
    for (const int rows : {10'000, 100'000, 1'000'000}) b->Args({rows, static_cast<int>(shape)});
  }
  b->ArgNames({"rows", "italian"})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_FileRead)->Apply(sizes);
BENCHMARK(BM_ReadAndSplit)->Apply(sizes);
BENCHMARK(BM_ReadToExecutions)->Apply(sizes);
BENCHMARK_MAIN();
