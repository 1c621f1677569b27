// The encrypted engine against plain SQLite with the same pragmas:
// 1,000,000 execution-shaped rows inserted in one transaction, then
// 1,000,000 random point reads by primary key. Target: encrypted within
// 1.3x of plain for both. Files go to $KAVRO_BENCH_DIR or the temp folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/common/plain_engine.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/db/pool.hpp"

namespace {

using kavro::db::Connection;

constexpr std::int64_t kRows = 1'000'000;
constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// The plain runs leave their times here for the encrypted runs to divide by. Zero means that no
// plain run has finished in this process, for example when a filter picked only the encrypted
// case, and the ratio counter is then left out.
double g_plain_seconds[2] = {0, 0};  // insert, read

// A folder from the environment is used exactly as given, while the temp fallback gets its own
// subfolder. Creating a folder that already exists is not an error.
std::filesystem::path bench_dir() {
  const char* env = std::getenv("KAVRO_BENCH_DIR");
  auto dir = env != nullptr ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / "kavro-db-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path db_path(bool encrypted) { return bench_dir() / (encrypted ? "enc.db" : "plain.db"); }

// Unlike assert, this stays active in release builds, so the calls passed as its condition run in
// every build type.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "db_bench: %s\n", what.c_str());
    std::abort();
  }
}

// The writer's pragmas on either engine.
Connection open(bool encrypted) {
  auto p = db_path(encrypted);
  if (!encrypted) return kavro::bench::open_plain_writer(p, false);
  auto c = kavro::db::connection_open(p, kKey, kavro::db::kWriterFlags);
  check(c.has_value(), "open encrypted");
  // A negative cache_size is in KiB, so -131072 gives the connection a page cache of 128 MiB.
  check(c->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -131072")
            .has_value(),
        "writer pragmas");
  return std::move(*c);
}

void insert_all(bool encrypted) {
  // Starting from no file matters: rows left by an earlier run could make INSERT OR IGNORE skip
  // new ones, and the literal ids used further on assume fresh tables.
  kavro::bench::remove_database(db_path(encrypted));
  Connection c = open(encrypted);
  check(kavro::db::migrate_to(c, 7).has_value(), "schema");
  const std::string account = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  check(c.execute("INSERT INTO accounts(id, name, provider, connection, kind, base_currency, created_at) "
                  "VALUES (?1, 'bench', 'binance', 'api', 'live', 'USDT', 0)",
                  account)
            .has_value(),
        "account");
  // The executions insert names instrument 1 literally, so it relies on this row receiving id 1.
  check(c.execute("INSERT INTO instruments(provider, symbol, market, asset_class, display, updated_at) "
                  "VALUES ('binance', 'BTCUSDT', 'usdm_futures', 'crypto', 'BTCUSDT', 0)")
            .has_value(),
        "instrument");
  // One transaction covers all the rows. Without it each insert would commit alone and the commits
  // would dominate the time.
  auto tx = kavro::db::Transaction::begin(c);
  check(tx.has_value(), "begin");
  const std::string sql =
      "INSERT OR IGNORE INTO executions(account_id, instrument_id, stream, external_id, order_external_id, "
      "position_external_id, side, position_side, entry, qty, price, quote_qty, fee, fee_asset, is_maker, "
      "realized_pnl, pnl_asset, time, source, quality, raw, created_at) "
      "VALUES (?1, 1, 'usdm_trades', ?2, ?3, NULL, ?4, 'both', ?5, ?6, ?7, ?8, ?9, 'USDT', ?10, ?11, 'USDT', ?12, "
      "'api', 'complete', ?13, ?14)";
  // The fixed seed gives both engines the same byte sequence, so they store identical rows.
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> raw(96);
  for (std::int64_t i = 0; i < kRows; ++i) {
    for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
    const std::int64_t t = 1'700'000'000'000 + i * 997;
    auto st = c.prepare_cached(sql);
    check(st.has_value(), "prepare");
    // External ids are distinct, so no row repeats another's. Integer division puts three
    // executions under one order: i = 0, 1, 2 give 9000000 and i = 3 gives 9000001. Amounts are
    // bound as text: i = 5 gives quantity "0.1005", price "40005.5" and realized profit "5.75",
    // while even rows have a profit of "0".
    auto r = (*st)->bind_all(account, std::to_string(5'000'000'000 + i), std::to_string(9'000'000 + i / 3),
                             i % 2 == 0 ? "buy" : "sell", i % 2 == 0 ? "open" : "close",
                             "0." + std::to_string(1000 + i % 9000), std::to_string(40000 + i % 5000) + ".5",
                             std::to_string(4000 + i % 500) + ".25", "0.0" + std::to_string(100 + i % 900), i % 3 == 0,
                             i % 2 == 0 ? std::string("0") : std::to_string(i % 200) + ".75", t, raw, t + 5);
    check(r.has_value(), "bind");
    check((*st)->run().has_value(), "insert");
  }
  check(tx->commit().has_value(), "commit");
}

void BM_BulkInsert(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  double seconds = 0;
  for (auto _ : state) {
    // The clock covers the whole of insert_all: removing the old file, opening, building the
    // schema, inserting, committing and closing the connection on return.
    auto start = std::chrono::steady_clock::now();
    insert_all(encrypted);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetLabel(encrypted ? "encrypted" : "plain");
  state.counters["rows_per_s"] = static_cast<double>(kRows) / seconds;
  if (!encrypted) g_plain_seconds[0] = seconds;
  if (encrypted && g_plain_seconds[0] > 0) state.counters["ratio_to_plain"] = seconds / g_plain_seconds[0];
}

void BM_PointReads(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  // Normally the file left by the bulk insert is reused. Only its existence is tested, so after
  // changing kRows or the row layout, rerun the insert or delete the file before trusting the
  // reads.
  if (!std::filesystem::exists(db_path(encrypted))) insert_all(encrypted);
  double seconds = 0;
  for (auto _ : state) {
    // Opening stays outside the clock, but each iteration gets a new connection, whose own page
    // cache has to fill during the timed reads.
    Connection c = open(encrypted);
    std::mt19937_64 rng(7);
    // Both bounds are included, and the reads assume ids run from 1 to kRows without gaps. A
    // missing id aborts the run at the check below.
    std::uniform_int_distribution<std::int64_t> pick(1, kRows);
    std::int64_t checksum = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < kRows; ++i) {
      auto st = c.prepare_cached("SELECT time, qty FROM executions WHERE id = ?1");
      check(st.has_value() && (*st)->bind(1, pick(rng)).has_value(), "bind");
      auto row = (*st)->step();
      check(row.has_value() && *row, "read");
      // Summing the times gives every read a used result. A million values near 1.7e12 add up to
      // about 1.7e18, which still fits in 64 signed bits.
      checksum += (*st)->col_i64(0).value_or(0);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(checksum);
  }
  state.SetLabel(encrypted ? "encrypted" : "plain");
  state.counters["reads_per_s"] = static_cast<double>(kRows) / seconds;
  if (!encrypted) g_plain_seconds[1] = seconds;
  if (encrypted && g_plain_seconds[1] > 0) state.counters["ratio_to_plain"] = seconds / g_plain_seconds[1];
}

// Plain (0) is registered before encrypted (1) so that its time is ready for the ratio, and the
// inserts come before the reads that use their files.
BENCHMARK(BM_BulkInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointReads)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
