// One sync-sink flush on the encrypted database of an opened data folder:
// 500 instruments, 10,000 fills with raw payloads and 2,000 ledger rows in
// one transaction (target: at most 1.4 times the same writes on the plain
// engine), beside those same writes on the plain engine. Only the flush is
// timed; building the records is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/plain_engine.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/sync/sink.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro {
namespace {

using Clock = std::chrono::steady_clock;
// 10,000 fills over 500 instruments give each instrument 20 fills.
constexpr std::size_t kFills = 10'000;
constexpr std::size_t kLedger = 2'000;
constexpr std::size_t kInstruments = 500;

// Used for the instruments and for the fills, so each fill names an instrument that is in the same
// batch.
std::string symbol(std::size_t i) { return "SYM" + std::to_string(i) + "USDT"; }

struct Records {
  std::vector<core::Instrument> instruments;
  std::vector<db::Execution> fills;
  std::vector<db::LedgerEntry> ledger;
};

// Builds the records from the index alone, with no randomness, so both benchmarks write identical
// rows.
Records make_records() {
  Records r;
  for (std::size_t i = 0; i < kInstruments; ++i) {
    core::Instrument in;
    in.symbol = symbol(i);
    in.market = core::MarketType::Spot;
    in.asset_class = core::AssetClass::Crypto;
    in.base = "SYM" + std::to_string(i);
    in.quote = "USDT";
    in.contract_size = core::Decimal::from_i64(1);
    in.display = in.symbol;
    r.instruments.push_back(std::move(in));
  }
  for (std::size_t i = 0; i < kFills; ++i) {
    db::Execution e;
    // Runs from 1000000000 to 1000009999, so no two fills share an id and none can collapse into
    // another as a duplicate.
    e.external_id = std::to_string(1'000'000'000ULL + i);
    e.stream = "spot";
    e.instrument = {symbol(i % kInstruments), core::MarketType::Spot};
    e.side = i % 2 ? core::Side::Sell : core::Side::Buy;
    e.position_side = core::PositionSide::Both;
    // The second argument is the number of decimals: fill 0 has quantity 1.000 and price 42000.00,
    // fill 1 has 1.001 and 42000.01. The price repeats only after 10,007 fills, so all 10,000
    // differ, while quantities cycle through 977 values.
    e.qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1000 + i % 977), 3);
    e.price = core::Decimal::from_scaled(static_cast<std::int64_t>(4'200'000 + i % 10'007), 2);
    e.fee = core::Decimal::from_scaled(static_cast<std::int64_t>(i % 113), 5);
    e.fee_asset = "USDT";
    e.time = 1'700'000'000'000LL + static_cast<std::int64_t>(i) * 250;
    e.source = core::SourceKind::Api;
    e.quality = core::DataQuality::Complete;
    // Built last because it quotes the id, symbol, price and quantity set above. The text is
    // parsed here, so the cost of parsing stays out of the timed part. The symbols contain only
    // letters and digits and need no escaping.
    e.raw = core::json::parse("{\"id\":" + e.external_id + ",\"symbol\":\"" + e.instrument.symbol + "\",\"price\":\"" +
                              e.price.to_string() + "\",\"qty\":\"" + e.qty.to_string() + "\"}")
                .value();
    r.fills.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < kLedger; ++i) {
    db::LedgerEntry l;
    l.external_id = "L" + std::to_string(i);
    l.stream = "spot";
    l.kind = core::LedgerKind::Funding;
    l.asset = "USDT";
    // The cast comes before the subtraction because i is unsigned and would wrap below zero. Row 0
    // gives -0.0250, row 250 gives zero and row 499 gives 0.0249, so both signs occur.
    l.amount = core::Decimal::from_scaled(static_cast<std::int64_t>(i % 500) - 250, 4);
    l.time = 1'700'000'000'000LL + static_cast<std::int64_t>(i) * 1000;
    l.source = core::SourceKind::Api;
    r.ledger.push_back(std::move(l));
  }
  return r;
}

// The id is fixed, so both engines store their rows under the same account.
db::Account bench_account() {
  db::Account a;
  a.id = core::Uuid::from_u64_pair(1, 2);
  a.name = "bench";
  a.provider = core::ProviderId::Binance;
  a.connection = core::ConnectionMethod::ApiKey;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USDT";
  a.settings = core::json::Value::object();
  return a;
}

void BM_FlushSyncSink(benchmark::State& state) {
  // The process id keeps runs that overlap in separate folders; the removal below clears what an
  // earlier process with the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-sync-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  for (auto _ : state) {
    app::OpenOptions o;
    o.data_dir = dir / "data";
    // The key file sits beside the data folder, inside dir, so the final removal takes both.
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto ctx = app::open_app_context(o);
    if (!ctx) {
      state.SkipWithError("the data folder could not be opened");
      break;
    }
    // The account row goes in before the sink is filled, since the flushed records belong to it.
    const auto account = bench_account();
    (void)(*ctx)->with_writer([&](db::Connection& c) { return db::account_insert(c, account, std::nullopt); });
    auto records = make_records();
    app::RunSink sink(**ctx, account, 1, std::make_shared<std::atomic<bool>>(false));
    (void)sink.add_instruments(std::move(records.instruments));
    (void)sink.add_executions(std::move(records.fills));
    (void)sink.add_ledger(std::move(records.ledger));
    // Starts after the records have been built and handed to the sink, so neither step counts.
    const auto start = Clock::now();
    auto flushed = sink.flush(std::nullopt);
    const auto spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (!flushed) state.SkipWithError("the flush failed");
    state.SetIterationTime(spent);
  }
  // Each iteration's sink and context are destroyed at the end of the loop body, so the folder is
  // removed only after they are gone.
  std::filesystem::remove_all(dir);
}

void BM_SameWritesPlainEngine(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / ("kavro-sync-plain-" + std::to_string(::getpid()) + ".db");
  for (auto _ : state) {
    // Starts every iteration from an empty database, as the fixed ids would otherwise meet the
    // rows of the one before.
    bench::remove_database(file);
    auto conn = bench::open_plain_writer(file);
    const auto account = bench_account();
    (void)db::account_insert(conn, account, std::nullopt);
    auto records = make_records();
    db::InstrumentResolver resolver(account.provider, account.id);
    const auto start = Clock::now();
    // The lambda gives the KAVRO_TRY macros a function to return from: the first failure leaves
    // with its error and skips the commit.
    auto done = [&]() -> db::DbResult<void> {
      KAVRO_TRY(auto txn, db::Transaction::begin(conn));
      // Comes first because the same resolver then serves the fills and the ledger rows, which
      // refer to instruments.
      KAVRO_TRY_VOID(resolver.upsert_all(conn, records.instruments));
      KAVRO_TRY_VOID(db::executions_insert(conn, account.id, resolver, records.fills, std::nullopt));
      KAVRO_TRY_VOID(db::ledger_insert(conn, account.id, resolver, records.ledger, std::nullopt));
      // The commit lies inside the timed span, as the cost of making the transaction durable is
      // part of what is compared.
      return txn.commit();
    }();
    const auto spent = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) state.SkipWithError("the plain writes failed");
    state.SetIterationTime(spent);
  }
  bench::remove_database(file);
}

// The folder is emptied only before the loop, so a second iteration would find the first one's
// account and records. Manual time makes the library report the value given to SetIterationTime()
// and leave the setup out.
BENCHMARK(BM_FlushSyncSink)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameWritesPlainEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro

BENCHMARK_MAIN();
