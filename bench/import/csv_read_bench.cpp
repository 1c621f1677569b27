// The import's CSV read of a 100,000-round-trip generic table (8.6 MB):
// the file read, the read and split into the table (decoding, delimiter
// guess, cells, header and decimal guess), and the whole importer (rows to
// executions, handed on in batches as the commit takes them). Against, in the same run, the peers on the same file through
// csv_read_peers.py: pandas' read_csv, Python's csv module, and DuckDB's
// read_csv where its module is installed (Debian has none). Target: the read
// and split at most 2 times DuckDB's read_csv.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/import/round_trip_csv.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/connectors/importers/table.hpp"

namespace {

namespace imp = kavro::connectors::importers;
constexpr int kRoundTrips = 100'000;

struct Input {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::map<std::string, double> peers;  // name → median ms
  Input() {
    dir = std::filesystem::temp_directory_path() / ("kavro-csv-read-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = dir / "statement.csv";
    std::ofstream(file, std::ios::binary) << kavro::bench::round_trip_csv(kRoundTrips);
    // KAVRO_CSV_PEERS=0 leaves the peers out (to profile this process alone).
    if (const char* peers_env = std::getenv("KAVRO_CSV_PEERS"); peers_env != nullptr && std::string(peers_env) == "0") {
      return;
    }
    // One JSON object of plain "name": number pairs.
    const std::string cmd = "/usr/bin/python3 " KAVRO_SOURCE_DIR "/bench/import/csv_read_peers.py '" +
                            file.string() + "' 5";
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
      std::string text;
      char buf[512];
      while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
      ::pclose(p);
      for (std::size_t pos = 0; (pos = text.find('"', pos)) != std::string::npos;) {
        const std::size_t end = text.find('"', pos + 1);
        if (end == std::string::npos) break;
        const std::string name = text.substr(pos + 1, end - pos - 1);
        peers[name] = std::strtod(text.c_str() + text.find(':', end) + 1, nullptr);
        pos = end + 1;
      }
    }
  }
  ~Input() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Input& input() {
  static Input i;
  return i;
}

// Each peer's time as a counter, and this benchmark's time over it.
void report_peers(benchmark::State& state, double ms) {
  for (const auto& [name, peer] : input().peers) {
    state.counters[name] = peer;
    if (peer > 0) state.counters["x_" + name.substr(0, name.size() - 3)] = ms / peer;
  }
}

template <class F>
void timed(benchmark::State& state, F&& body) {
  (void)input();  // the file and the peers' figures, before any timing
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  report_peers(state, total * 1000 / static_cast<double>(state.iterations()));
}

void BM_FileRead(benchmark::State& state) {
  timed(state, [&] {
    auto f = kavro::app::check_import_file(input().file);
    if (!f) std::abort();
    benchmark::DoNotOptimize(f->bytes.data());
  });
}

void BM_ReadAndSplit(benchmark::State& state) {
  timed(state, [&] {
    auto f = kavro::app::check_import_file(input().file);
    if (!f) std::abort();
    auto table = imp::read_table_file(f->name, f->bytes);
    if (!table || table->rows.size() != kRoundTrips) std::abort();
    benchmark::DoNotOptimize(table->rows.data());
  });
}

// As the commit reads it: executions handed on in batches, as they come.
void BM_ReadToExecutions(benchmark::State& state) {
  const auto options = kavro::bench::round_trip_options();
  auto importer = imp::importer_by_id("generic-table");
  timed(state, [&] {
    auto f = kavro::app::check_import_file(input().file);
    if (!f) std::abort();
    std::size_t executions = 0;
    auto records = importer->import_in_batches(
        *f, options,
        [&](std::vector<kavro::core::Instrument>&,
            std::vector<kavro::db::Execution>& batch) -> std::expected<void, kavro::connectors::ConnectorError> {
          executions += batch.size();
          return {};
        });
    if (!records || executions != 2 * kRoundTrips) std::abort();
    benchmark::DoNotOptimize(records->rows_total);
  });
}

}  // namespace

BENCHMARK(BM_FileRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndSplit)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadToExecutions)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
