// The prop overview of 20 challenge accounts, each with 10,000 stored
// trades, 5,000 ledger rows and 3,000 equity snapshots over three years:
// every database read and every evaluation included. Target: 300 ms.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/prop/prop_inputs.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/prop/prop.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/prop.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/security/secrets.hpp"

namespace {

namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
using core::Decimal;

// Fills a database in a temporary directory with 20 accounts, then times the whole overview, the
// reads for one account, and the evaluation of inputs already read. The three benchmarks share one
// Stored object, built on the first call to stored(). Account numbers 1 to 20 give both the id and
// the random seed, so a benchmark can name an account without looking it up. Evaluations use the
// end of the generated span as the current time, which keeps them independent of the day they run.
constexpr std::uint64_t kAccounts = 20;

core::Uuid account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0x9e0b, n); }

// Owns the directory and the open context. Construction either stores all the accounts or ends the
// process, so no benchmark measures a partly filled database.
struct Stored {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  Stored() {
    // The process id keeps runs that overlap in separate directories. Anything left under the same
    // name is removed next, before the context is opened.
    dir = std::filesystem::temp_directory_path() / ("kavro-prop-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<kavro::security::KeyProtector>(
        kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    if (!opened) std::abort();
    ctx = *opened;
    for (std::uint64_t a = 1; a <= kAccounts; ++a) {
      if (!store(a)) std::abort();
    }
  }
  ~Stored() {
    // The context is let go before its directory is deleted, so that its files are no longer in
    // use by then.
    ctx.reset();
    std::filesystem::remove_all(dir);
  }

  // Writes one account with its records and reports success as a bool. A failing step returns
  // early from the lambda through the KAVRO_TRY macros, and the error's detail is dropped here.
  bool store(std::uint64_t n) {
    const core::Uuid id = account_id(n);
    const prop_bench::Inputs in = prop_bench::make_inputs(id, n);
    auto r = ctx->with_writer([&](db::Connection& conn) -> db::DbResult<void> {
      db::Account acc;
      acc.id = id;
      acc.name = "Challenge " + std::to_string(n);
      acc.provider = core::ProviderId::Metatrader5;
      acc.connection = core::ConnectionMethod::FileImport;
      acc.kind = core::AccountKind::PropChallenge;
      acc.base_currency = "USD";
      acc.status = core::SyncStatus::Idle;
      acc.settings = core::json::Value::object();
      // The account row goes in before the transaction begins, and the records that follow refer
      // to it by id.
      KAVRO_TRY_VOID(db::account_insert(conn, acc, std::nullopt));
      // One transaction spans the instrument, trades, ledger rows, snapshots and rules, up to the
      // commit at the end. An early return on error never reaches that commit.
      KAVRO_TRY(auto txn, db::Transaction::begin(conn));
      const core::Instrument inst = core::Instrument::make("EURUSD", core::MarketType::Cfd, core::AssetClass::Forex);
      // The id returned here ties the trades below to their instrument.
      KAVRO_TRY(std::int64_t instrument, db::instrument_upsert(conn, core::ProviderId::Metatrader5,
                                                               db::instrument_namespace(core::ProviderId::Metatrader5, id),
                                                               inst, true));
      std::vector<db::RebuiltTrade> trades(in.trades.size());
      for (std::size_t i = 0; i < trades.size(); ++i) {
        const db::Trade& t = in.trades[i];
        db::RebuiltTrade& x = trades[i];
        // The account number makes keys differ between accounts: the first trade of account 3 is
        // "3-0".
        x.key = std::to_string(n) + "-" + std::to_string(i);
        x.symbol = "EURUSD";
        x.status = t.status;
        x.open_time = t.open_time;
        x.close_time = t.close_time;
        // Entry, exit and maximum quantity are equal, which fits a trade that was opened and
        // closed in full.
        x.entry_qty = t.max_qty;
        x.exit_qty = t.max_qty;
        x.max_qty = t.max_qty;
        x.avg_entry = Decimal::from_i64(1);
        x.contract_size = Decimal::from_i64(1);
        x.net_pnl = t.net_pnl;
        // Gross equals net, so the stored trades carry no cost difference between the two.
        x.gross_pnl = t.net_pnl;
        x.pnl_currency = "USD";
      }
      KAVRO_TRY_VOID(db::trades_replace_instrument(conn, id, instrument, trades));
      db::InstrumentResolver resolver(core::ProviderId::Metatrader5, id);
      std::vector<db::LedgerEntry> rows;
      for (const db::StoredLedgerEntry& e : in.ledger) {
        db::LedgerEntry l;
        // Each account uses the same external ids, "1000000" to "1004999", and the account id
        // passed to the insert tells them apart.
        l.external_id = std::to_string(e.id);
        l.stream = "cash";
        l.kind = e.kind;
        l.asset = e.asset;
        l.amount = e.amount;
        l.time = e.time;
        l.source = core::SourceKind::FileImport;
        rows.push_back(std::move(l));
      }
      KAVRO_TRY_VOID(db::ledger_insert(conn, id, resolver, rows, std::nullopt));
      // Snapshots are put one at a time, 3,000 calls for each account, unlike the trades and
      // ledger rows, which go in as whole lists.
      for (const db::EquitySnapshot& s : in.snapshots) KAVRO_TRY_VOID(db::equity_snapshots_put(conn, id, s));
      KAVRO_TRY_VOID(db::prop_rule_set_insert(conn, in.rules));
      return txn.commit();
    });
    return r.has_value();
  }
};

// The first benchmark to call this pays for the setup, before its timed loop begins. The object is
// destroyed at normal program exit, which removes the directory.
Stored& stored() {
  static Stored s;
  return s;
}

void BM_PropOverviewTwentyAccounts(benchmark::State& state) {
  app::AppContext& ctx = *stored().ctx;
  std::size_t listed = 0;
  for (auto _ : state) {
    auto r = app::build_prop_overview(ctx, prop_bench::kStart + prop_bench::kSpan);
    if (!r) state.SkipWithError(r.error().message().c_str());
    // Keeps the size of the last result for the counter: 20 when each stored account is listed, 0
    // after an error.
    listed = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["accounts"] = static_cast<double>(listed);
}
BENCHMARK(BM_PropOverviewTwentyAccounts)->Unit(benchmark::kMillisecond);

// The four reads of one account's inputs alone.
void BM_PropInputsOneAccount(benchmark::State& state) {
  app::AppContext& ctx = *stored().ctx;
  std::size_t trades = 0;
  for (auto _ : state) {
    auto r = app::read_prop_inputs(ctx, account_id(1));
    if (!r) state.SkipWithError(r.error().display().c_str());
    trades = r ? r->trades.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["trades"] = static_cast<double>(trades);
}
BENCHMARK(BM_PropInputsOneAccount)->Unit(benchmark::kMillisecond);

// The evaluation of one account's stored inputs, read once.
void BM_PropEvaluateStoredInputs(benchmark::State& state) {
  app::AppContext& ctx = *stored().ctx;
  auto inputs = app::read_prop_inputs(ctx, account_id(1));
  auto rules = app::read_latest_prop_rules(ctx, account_id(1));
  // Three cases stop the run: the inputs could not be read, the rules could not be read, or the
  // read worked but found no rule set. The last is why the rules are dereferenced twice below.
  if (!inputs || !rules || !*rules) {
    state.SkipWithError("no stored inputs");
    return;
  }
  for (auto _ : state) {
    // The attributed ids come from the database read, not from the generator's own set, which
    // store() does not write.
    auto r = kavro::engine::evaluate_prop_rules(**rules, inputs->trades, inputs->ledger, inputs->snapshots,
                                                inputs->attributed_ledger_ids, prop_bench::kStart + prop_bench::kSpan);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PropEvaluateStoredInputs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
