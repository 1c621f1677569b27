// The trade explorer's query and the rebuild write on the encrypted engine,
// over 1,000,000 trades of 20 accounts (each with two legs and one
// realisation):
//   - the first page of 50 by close time, descending, for one account and a
//     90-day window (target <= 20 ms);
//   - the same with the window on opening times;
//   - the close-time window with an hour-of-day window, which reads every matching id and
//     filters in memory (target <= 300 ms);
//   - the rebuild write of one account's 50,000 trades with their legs and
//     realisations, delete to commit (target <= 1.5 s of writer time), and
//     the same on the plain engine as a baseline.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/plain_engine.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {
namespace {

// Rows in the store are kAccounts x kPerAccount, 20 x 50,000 = 1,000,000; the window sizes and
// execution ids below follow from these two.
constexpr std::size_t kAccounts = 20;
constexpr std::size_t kPerAccount = 50'000;
constexpr std::int64_t kStart = 1'650'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
// In milliseconds, as kStart and kDay are. Spread over 50,000 trades it leaves 1,261,440 ms, about
// 21 minutes, between two openings of an account.
constexpr std::int64_t kSpan = 730 * kDay;

constexpr std::array<std::uint8_t, 32> kKey = {3,  1,  4,  1,  5,  9,  2,  6,  5,  3,  5,
                                               8,  9,  7,  9,  3,  2,  3,  8,  4,  6,  2,
                                               6,  4,  3,  3,  8,  3,  2,  7,  9,  5};

// The same a + 1 is the id of the account's instrument row, so account 0 goes with instrument 1.
core::Uuid account_of(std::size_t a) { return core::Uuid::from_u64_pair(0x5eed5eedULL, a + 1); }

// The deterministic trades of one account, spread over two years and
// interleaved with the other accounts'.
std::vector<RebuiltTrade> make_trades(std::size_t account, std::uint64_t generation) {
  std::vector<RebuiltTrade> out;
  out.reserve(kPerAccount);
  // A xorshift state of zero would stay zero, hence account + 1. The generation shifts the seed,
  // so a later rebuild writes other times, prices and sizes under the same keys.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL * (account + 1) + generation;
  for (std::size_t i = 0; i < kPerAccount; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RebuiltTrade t;
    t.key = "a" + std::to_string(account) + "-" + std::to_string(i);
    // 40 is even, so a symbol keeps one direction: SYM0 is long throughout, SYM1 short.
    t.symbol = "SYM" + std::to_string(i % 40);
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    // The random part stays below 600,000 ms, less than the 1,261,440 ms step, so opening times
    // rise strictly with i.
    t.open_time = kStart + static_cast<std::int64_t>(i) * (kSpan / static_cast<std::int64_t>(kPerAccount)) +
                  static_cast<std::int64_t>(x % 600'000);
    // The last three trades, i = 49,997 to 49,999, stay open: no close time, exit price, result,
    // exit leg or realisation. Adding 3 on the left keeps the unsigned arithmetic from wrapping.
    const bool open = i + 3 >= kPerAccount;
    t.status = open ? core::TradeStatus::Open : core::TradeStatus::Closed;
    // A trade lasts from 1 second to just over 2 hours, longer than the step between openings, so
    // closing order differs from opening order and the sort by close time has work to do.
    if (!open) t.close_time = t.open_time + static_cast<std::int64_t>(x % 7'200'000) + 1000;
    t.entry_qty = t.exit_qty = t.max_qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + x % 1000), 3);
    t.avg_entry = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + x % 100'000), 2);
    t.contract_size = core::Decimal::from_i64(1);
    t.commission = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 500), 4);
    t.pnl_currency = "USDT";
    if (!open) {
      // Shifted bits keep the exit price from simply repeating the entry price, which uses the low
      // ones.
      t.avg_exit = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + (x >> 20) % 100'000), 2);
      // Drawn on its own, from -100.00 to 99.99; it is not derived from the prices, the quantity
      // or the direction.
      t.gross_pnl = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 20'000) - 10'000, 2);
      t.net_pnl = *t.gross_pnl - t.commission;
      // A net result of exactly zero counts as a win.
      t.outcome = t.net_pnl->is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    }
    t.method = core::ReconstructionMethod::NetFlatToFlat;
    t.quality = core::DataQuality::Complete;
    t.fill_count = 2;
    // Two ids per trade, in a block of 100,000 per account, so none repeat between accounts:
    // account 3, i = 10 gives 300,020 for the entry and 300,021 for the exit.
    const std::int64_t exec = static_cast<std::int64_t>(account * kPerAccount + i) * 2;
    // The entry leg carries the whole commission and the exit leg none, so the legs add up to the
    // trade's commission.
    t.legs.push_back({exec, core::LegRole::Entry, t.entry_qty, t.avg_entry, t.open_time, t.commission, "USDT"});
    if (!open) {
      t.legs.push_back({exec + 1, core::LegRole::Exit, t.exit_qty, *t.avg_exit, *t.close_time, std::nullopt,
                        std::nullopt});
      // Shares the exit leg's execution id, time and quantity.
      t.realizations.push_back({exec + 1, *t.close_time, t.exit_qty, t.gross_pnl, t.net_pnl});
    }
    out.push_back(std::move(t));
  }
  return out;
}

// One account rebuild as the reconstruction runs it; returns its seconds.
double rebuild(Connection& c, std::size_t account, const std::vector<RebuiltTrade>& trades) {
  const auto start = std::chrono::steady_clock::now();
  // Delete and insert share one transaction, and the clock already runs, so the wait to begin it
  // counts too.
  auto tx = Transaction::begin(c);
  if (!tx) std::abort();
  if (!trades_delete_account(c, account_of(account))) std::abort();
  const auto mid = std::chrono::steady_clock::now();
  // All 40 symbols of the account go under this one instrument id, which must match the row Bench
  // inserts.
  auto r = trades_replace_instrument(c, account_of(account), static_cast<std::int64_t>(account) + 1, trades);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::abort();
  }
  const auto ins = std::chrono::steady_clock::now();
  if (!tx->commit()) std::abort();
  if (std::getenv("KAVRO_BENCH_SPLIT")) std::fprintf(stderr, "delete %.3f insert %.3f commit %.3f\n",
      std::chrono::duration<double>(mid - start).count(), std::chrono::duration<double>(ins - mid).count(),
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ins).count());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Bench {
  kavro::bench::BenchDatabase store;
  // Setup writes generation 0; run_rebuild increments before use, so the first measured rebuild is
  // generation 1.
  std::uint64_t generation = 0;

  explicit Bench(bool plain_engine) : store("kavro-trades-bench", kKey, plain_engine) {
    store.with_writer([&](Connection& c) {
      for (std::size_t a = 0; a < kAccounts; ++a) {
        Account acc;
        acc.id = account_of(a);
        acc.name = "bench " + std::to_string(a);
        acc.provider = core::ProviderId::Binance;
        acc.connection = core::ConnectionMethod::ApiKey;
        acc.kind = core::AccountKind::Personal;
        acc.base_currency = "USDT";
        acc.status = core::SyncStatus::Idle;
        acc.settings = core::json::Value::object();
        if (!account_insert(c, acc, std::nullopt)) std::abort();
        const std::string sql = "INSERT INTO instruments (id, provider, symbol, market, asset_class, display, "
                                "updated_at) VALUES (" + std::to_string(a + 1) + ", 'binance', 'S" +
                                std::to_string(a) + "', 'spot', 'crypto', 'S', 0)";
        if (!c.execute_batch(sql)) std::abort();
        (void)rebuild(c, a, make_trades(a, generation));
      }
      // Comes after the last account so that the planner's statistics describe the full tables.
      // The measured rebuilds don't refresh them.
      if (!c.execute_batch("ANALYZE")) std::abort();
    });
  }
};

Bench& bench() {
  // Built on first use, so a run filtered to other benchmarks skips the million-row fill. Callers
  // reach it before their timed loop.
  static Bench b(false);
  return b;
}

Bench& plain_bench() {
  static Bench b(true);
  return b;
}

core::TradeFilter account_window() {
  core::TradeFilter f;
  // Account 7 is not the one run_rebuild rewrites (3), so the page benchmarks read the same rows
  // whatever ran before.
  f.account_ids = {account_of(7)};
  f.time_basis = core::DayBasis::CloseTime;
  f.from = kStart + 400 * kDay;
  // 90 days at one trade per 1,261,440 ms hold about 6,164 trades of the account.
  f.to = kStart + 490 * kDay;
  return f;
}

void run_page(benchmark::State& state, const core::TradeFilter& f) {
  Bench& b = bench();
  const core::TimeZone zone = core::TimeZone::from_name("Europe/Rome").value();
  std::int64_t total = 0;
  for (auto _ : state) {
    b.store.pool().with_reader([&](Connection& c) {
      auto page = trades_page(c, f, zone, SortKey::CloseTime, true, 0, 50);
      // A short page means the filter no longer matches the data, and the time would then measure
      // something else.
      if (!page || page->trades.size() != 50) std::abort();
      total = page->total;
      benchmark::DoNotOptimize(page->trades.data());
    });
  }
  state.counters["total"] = static_cast<double>(total);
}

void BM_PageAccountWindow(benchmark::State& state) {
  // Optional diagnosis, before the timed loop: prints plan and run time of three statements. Their
  // text is spelled out here, so a change to the query in trades_page doesn't reach it.
  if (std::getenv("KAVRO_BENCH_PLAN")) {
    bench().store.pool().with_reader([&](Connection& c) {
      auto w = trade_filter_where(c, account_window()).value();
      std::string where = "WHERE ";
      for (std::size_t i = 0; i < w.conditions.size(); ++i) where += (i ? " AND " : "") + w.conditions[i];
      for (std::string sql : {"SELECT count(*) FROM trades t " + where,
                              "SELECT t.id FROM trades t " + where +
                                  " ORDER BY coalesce(t.close_time, 9223372036854775807) DESC, t.id DESC LIMIT 50 OFFSET 0",
                              "SELECT t.id, t.open_time FROM trades t " + where +
                                  " ORDER BY coalesce(t.close_time, 9223372036854775807) DESC, t.id DESC"}) {
        auto st = c.prepare("EXPLAIN QUERY PLAN " + sql).value();
        std::fprintf(stderr, "%s\n", sql.c_str());
        if (!bind_sql_values(st, w.params)) std::abort();
        while (st.step().value()) std::fprintf(stderr, "  %s\n", std::string(st.text_view(3)).c_str());
        auto run = c.prepare(sql).value();
        if (!bind_sql_values(run, w.params)) std::abort();
        const auto t0 = std::chrono::steady_clock::now();
        // SQLite produces rows as it is stepped, so the time is right only once all are drained.
        while (run.step().value()) {
        }
        std::fprintf(stderr, "  %.2f ms\n",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
  }
  run_page(state, account_window());
}

// The window on opening times reads a range of the account's open-time index.
void BM_PageAccountOpenWindow(benchmark::State& state) {
  core::TradeFilter f = account_window();
  // Only the column the window applies to changes. run_page still sorts by close time, so the rows
  // found by opening time need ordering afterwards.
  f.time_basis = core::DayBasis::OpenTime;
  run_page(state, f);
}

void BM_PageAccountWindowHours(benchmark::State& state) {
  core::TradeFilter f = account_window();
  // Even two hours out of 24 leave some 500 of the 6,164 trades, enough to fill the page of 50
  // that run_page insists on.
  f.hour_from = 9;
  f.hour_to = 11;
  run_page(state, f);
}

void run_rebuild(benchmark::State& state, Bench& b) {
  for (auto _ : state) {
    // Generated outside the measured time; only the seconds rebuild returns are reported.
    const std::vector<RebuiltTrade> trades = make_trades(3, ++b.generation);
    double s = 0;
    b.store.with_writer([&](Connection& c) { s = rebuild(c, 3, trades); });
    state.SetIterationTime(s);
  }
  state.counters["trades"] = static_cast<double>(kPerAccount);
}

void BM_RebuildAccount(benchmark::State& state) { run_rebuild(state, bench()); }

// The same rebuild on the plain engine (its own million trades): what
// SQLite itself allows here, without page encryption.
void BM_RebuildAccountPlainEngine(benchmark::State& state) { run_rebuild(state, plain_bench()); }

BENCHMARK(BM_PageAccountWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PageAccountOpenWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PageAccountWindowHours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// UseManualTime makes the benchmark take the value given to SetIterationTime. Three fixed
// iterations bound the run, as each rewrites 50,000 trades.
BENCHMARK(BM_RebuildAccount)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAccountPlainEngine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro::db

BENCHMARK_MAIN();
