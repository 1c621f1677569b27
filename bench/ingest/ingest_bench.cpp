// A large sync flush through the ingest writers on the encrypted engine:
// 1,000 instruments and 1,000,000 fills with raw payloads in one transaction
// (target >= 150,000 rows/s), then the same million delivered again by a new
// job, all duplicates (target >= 250,000 rows/s). Only the writer calls and
// the commit are timed; building the input records is not. The first
// delivery is also run on the plain engine, as a baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/plain_engine.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace kavro::db {
namespace {

constexpr std::size_t kFills = 1'000'000;
constexpr std::size_t kInstruments = 1'000;
constexpr std::size_t kBatch = 10'000;

constexpr std::array<std::uint8_t, 32> kKey = {9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::string symbol(std::size_t i) { return "SYM" + std::to_string(i) + "USDT"; }

// Fills [first, first + n) of the deterministic history.
std::vector<Execution> make_batch(std::size_t first, std::size_t n) {
  std::vector<Execution> out;
  out.reserve(n);
  for (std::size_t i = first; i < first + n; ++i) {
    Execution e;
    e.external_id = std::to_string(1'000'000'000ULL + i);
    e.stream = "spot";
    e.instrument = {symbol(i % kInstruments), core::MarketType::Spot};
    e.order_external_id = std::to_string(5'000'000ULL + i / 3);
    e.side = i % 2 ? core::Side::Sell : core::Side::Buy;
    e.position_side = core::PositionSide::Both;
    e.qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1000 + i % 977), 3);
    e.price = core::Decimal::from_scaled(static_cast<std::int64_t>(4'200'000 + i % 10'007), 2);
    e.fee = core::Decimal::from_scaled(static_cast<std::int64_t>(i % 113), 5);
    e.fee_asset = "USDT";
    e.is_maker = i % 3 == 0;
    e.time = 1'700'000'000'000LL + static_cast<std::int64_t>(i) * 250;
    e.source = core::SourceKind::Api;
    e.quality = core::DataQuality::Complete;
    const std::string raw = "{\"symbol\":\"" + e.instrument.symbol + "\",\"id\":" + e.external_id +
                            ",\"orderId\":" + *e.order_external_id + ",\"price\":\"" + e.price.to_string() +
                            "\",\"qty\":\"" + e.qty.to_string() + "\",\"commission\":\"" + e.fee->to_string() +
                            "\",\"commissionAsset\":\"USDT\",\"time\":" + std::to_string(e.time) +
                            ",\"isBuyer\":" + (i % 2 ? "false" : "true") + ",\"isMaker\":" +
                            (*e.is_maker ? "true" : "false") + ",\"isBestMatch\":true}";
    e.raw = core::json::parse(raw).value();
    out.push_back(std::move(e));
  }
  return out;
}

struct Bench {
  kavro::bench::BenchDatabase store;
  core::Uuid account = core::Uuid::from_u64_pair(0xabcdefULL, 42);

  explicit Bench(bool plain_engine) : store("kavro-ingest-bench", kKey, plain_engine) {
    store.with_writer([&](Connection& c) {
      Account a;
      a.id = account;
      a.name = "bench";
      a.provider = core::ProviderId::Binance;
      a.connection = core::ConnectionMethod::ApiKey;
      a.kind = core::AccountKind::Personal;
      a.base_currency = "USDT";
      a.status = core::SyncStatus::Idle;
      a.settings = core::json::Value::object();
      if (!account_insert(c, a, std::nullopt)) std::abort();
    });
  }

  // One job's flush: instruments, then every fill, in one transaction.
  // Returns the seconds spent in the writers and the commit, and the counts.
  double flush(IngestCounts& counts) {
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    store.with_writer([&](Connection& c) {
      InstrumentResolver resolver(core::ProviderId::Binance, account);
      std::vector<core::Instrument> instruments;
      for (std::size_t i = 0; i < kInstruments; ++i) {
        core::Instrument inst = core::Instrument::make(symbol(i), core::MarketType::Spot, core::AssetClass::Crypto);
        inst.base = "SYM" + std::to_string(i);
        inst.quote = "USDT";
        inst.tick_size = core::Decimal::from_scaled(1, 2);
        instruments.push_back(std::move(inst));
      }
      auto start = Clock::now();
      auto tx = Transaction::begin(c);
      if (!tx) std::abort();
      if (!resolver.upsert_all(c, instruments)) std::abort();
      spent += Clock::now() - start;
      for (std::size_t first = 0; first < kFills; first += kBatch) {
        const std::vector<Execution> batch = make_batch(first, kBatch);
        start = Clock::now();
        auto r = executions_insert(c, account, resolver, batch, std::nullopt);
        spent += Clock::now() - start;
        if (!r) std::abort();
        counts.first += r->first;
        counts.second += r->second;
      }
      start = Clock::now();
      if (!tx->commit()) std::abort();
      spent += Clock::now() - start;
    });
    return std::chrono::duration<double>(spent).count();
  }
};

// The store the repeated delivery runs on: it already holds the million,
// delivered once before any timing.
Bench& delivered_bench() {
  static const std::unique_ptr<Bench> b = [] {
    auto out = std::make_unique<Bench>(false);
    IngestCounts counts{0, 0};
    (void)out->flush(counts);
    if (counts.first != kFills) std::abort();
    return out;
  }();
  return *b;
}

void report(benchmark::State& state, double seconds, const IngestCounts& counts) {
  state.SetIterationTime(seconds);
  state.counters["rows_per_s"] = static_cast<double>(kFills + kInstruments) / seconds;
  state.counters["inserted"] = static_cast<double>(counts.first);
  state.counters["duplicates"] = static_cast<double>(counts.second);
}

// Each first delivery goes into an empty store of its own, so that every
// repetition measures a first delivery.
void run_first_delivery(benchmark::State& state, bool plain_engine) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Bench>(plain_engine);
    state.ResumeTiming();
    IngestCounts counts{0, 0};
    const double s = b->flush(counts);
    if (counts.first != kFills) state.SkipWithError("not every fill was inserted");
    report(state, s, counts);
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}

void BM_FirstDelivery(benchmark::State& state) { run_first_delivery(state, false); }

void BM_RepeatedDelivery(benchmark::State& state) {
  Bench& b = delivered_bench();
  for (auto _ : state) {
    IngestCounts counts{0, 0};
    const double s = b.flush(counts);
    if (counts.second != kFills) state.SkipWithError("a repeated fill was not a duplicate");
    report(state, s, counts);
  }
}

// The same first delivery on the plain engine: what SQLite itself allows
// here, without page encryption.
void BM_FirstDeliveryPlainEngine(benchmark::State& state) { run_first_delivery(state, true); }

BENCHMARK(BM_FirstDelivery)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedDelivery)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDeliveryPlainEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro::db

BENCHMARK_MAIN();
