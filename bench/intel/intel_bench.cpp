// Insights: generate_insights on 10,000 evaluable trades of 20 strategies
// and 50 symbols (target 150 ms), and on 100,000 beside the bootstrap calls
// it makes, timed alone (target 1.25x); the insights body on a cached
// dataset beside the generator alone (1.2x); the related-trades read of 200
// keys beside 200 trade_by_key reads on one connection (1.2x).
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/helpers.hpp"
#include "kavro/app/intel/insights_request.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/testing/planted.hpp"
#include "kavro/security/secrets.hpp"

namespace {

namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
namespace engine = kavro::engine;
namespace intel = kavro::intel;
using core::Decimal;

// Histories are kept by size, so benchmarks that ask for the same n share one. References into a
// std::map survive later insertions, so one returned for 10,000 trades stays valid after 100,000
// are added.
const intel::testing::PlantedHistory& history(std::size_t n) {
  static std::map<std::size_t, intel::testing::PlantedHistory> cache;
  auto it = cache.find(n);
  // The find comes first because the argument of emplace is evaluated even when the key exists,
  // which would generate the whole history again.
  if (it == cache.end()) it = cache.emplace(n, intel::testing::planted_history(n, 7, 50, 20)).first;
  return it->second;
}

void BM_GenerateInsights(benchmark::State& state) {
  const auto& h = history(static_cast<std::size_t>(state.range(0)));
  const intel::InsightsInput in = intel::testing::planted_input(h);
  std::size_t cards = 0;
  for (auto _ : state) {
    auto r = intel::generate_insights(in);
    // The last card count is reported as a counter, so a run that is fast only because it found
    // nothing shows up in the output.
    cards = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["cards"] = static_cast<double>(cards);
}
// The sizes must match those of BM_BootstrapCallsAlone, since the two are read side by side.
BENCHMARK(BM_GenerateInsights)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The strategy check's bootstrap calls on the same trades, nothing else.
void BM_BootstrapCallsAlone(benchmark::State& state) {
  const auto& h = history(static_cast<std::size_t>(state.range(0)));
  const intel::InsightsInput in = intel::testing::planted_input(h);
  const intel::TradeRefs ev = intel::evaluable_trades(in.trades);
  std::map<std::string, std::vector<double>> groups;
  // Net results are grouped by strategy before the timed loop, leaving only the bootstrap calls
  // inside it. Trades without a strategy are dropped. The net is dereferenced without a test, so
  // this relies on evaluable_trades returning only trades that have one.
  for (intel::TradeRef t : ev) {
    const auto s = in.journal_strategies.find(t->key);
    if (s != in.journal_strategies.end()) groups[s->second].push_back(t->net->to_double());
  }
  for (auto _ : state) {
    for (const auto& [name, values] : groups) {
      // A group of 19 values is skipped and one of 20 is computed. The limit has to follow the one
      // in the strategy check, or this would time a different set of calls.
      if (values.size() < 20) continue;
      benchmark::DoNotOptimize(engine::bootstrap_interval(values, engine::BootstrapStatistic::Mean, 2000, 0.95, 7));
    }
  }
  // Counts all groups, including those the loop skips for being too small.
  state.counters["groups"] = static_cast<double>(groups.size());
}
BENCHMARK(BM_BootstrapCallsAlone)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Owns a temporary directory and the application context opened in it. The process id in the
// directory name keeps two runs at the same time apart.
struct Context {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  explicit Context(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / ("kavro-intel-bench-" + name + "-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so the context opens on an
    // empty directory. A missing directory is not an error here.
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    // The key file lies next to the data directory, inside dir, so the destructor removes both
    // together.
    o.key_protector =
        std::shared_ptr<kavro::security::KeyProtector>(kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    // Without a context there is nothing to measure, so the whole program stops.
    if (!opened) std::abort();
    ctx = *opened;
  }
  ~Context() {
    // The reference is dropped before the files are deleted, so the context does not outlive its
    // directory unless something else still holds it.
    ctx.reset();
    std::filesystem::remove_all(dir);
  }
};

// Currency and time zone must equal those written into the dataset in BM_InsightsCachedDataset,
// which is cached under this view.
core::ViewContext view_of() {
  core::ViewContext v;
  v.currency = "EUR";
  v.timezone = "Europe/Rome";
  v.day_basis = core::DayBasis::CloseTime;
  return v;
}

void BM_InsightsCachedDataset(benchmark::State& state) {
  Context c("cached");
  const auto& h = history(static_cast<std::size_t>(state.range(0)));
  kavro::capital::ViewDataset d;
  d.currency = "EUR";
  d.timezone = "Europe/Rome";
  d.converted = h.trades.list;
  // trades and converted run in parallel: index i means the same trade in both. Only the key and,
  // where there is one, the strategy are filled in.
  d.trades.resize(d.converted.size());
  for (std::size_t i = 0; i < d.converted.size(); ++i) {
    d.trades[i].key = d.converted[i].key;
    const auto s = h.strategies.find(d.converted[i].key);
    if (s != h.strategies.end()) d.trades[i].strategy = s->second;
  }
  d.accounts.resize(2);
  d.accounts[0].id = intel::testing::account_a();
  d.accounts[0].name = "Binance";
  d.accounts[1].id = intel::testing::account_b();
  d.accounts[1].name = "Bybit";
  const core::ViewContext v = view_of();
  // The dataset is stored under the same view that the loop asks for, and from here on it is
  // shared and constant.
  app::cache_view_dataset(*c.ctx, v, std::make_shared<const kavro::capital::ViewDataset>(std::move(d)));
  for (auto _ : state) {
    auto r = app::compute_insights_for_view(*c.ctx, v);
    // No trades were written to this context's database, so fewer than two cards means that the
    // insights did not come from the cached dataset.
    if (!r || r->size() < 2) state.SkipWithError("insights failed or came from another dataset");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_InsightsCachedDataset)->Arg(10'000)->Unit(benchmark::kMillisecond);

// 1,000 stored trades; the last 200 keys are asked for.
struct Stored {
  // Declared before keys and the constructor body, so the database is open by the time the trades
  // are written.
  Context c{"related"};
  std::vector<std::string> keys;
  Stored() {
    const core::Uuid account = intel::testing::account_a();
    // Account, instrument and trades are written in one writer call. An error from any step is
    // returned from the lambda and ends in the abort below.
    auto r = c.ctx->with_writer([&](db::Connection& conn) -> db::DbResult<void> {
      db::Account a;
      a.id = account;
      a.name = "Binance";
      a.provider = core::ProviderId::Binance;
      a.connection = core::ConnectionMethod::ApiKey;
      a.kind = core::AccountKind::Personal;
      a.base_currency = "USD";
      a.status = core::SyncStatus::Idle;
      a.settings = core::json::Value::object();
      if (auto ok = db::account_insert(conn, a, std::nullopt); !ok) return ok;
      const core::Instrument inst = core::Instrument::make("BTCUSDT", core::MarketType::Spot, core::AssetClass::Crypto);
      // The id returned here is needed by trades_replace_instrument, so the instrument has to be
      // stored before the trades.
      auto id = db::instrument_upsert(conn, core::ProviderId::Binance,
                                      db::instrument_namespace(core::ProviderId::Binance, account), inst, true);
      if (!id) return std::unexpected(id.error());
      std::vector<db::RebuiltTrade> trades(1000);
      std::int64_t t = 1'500'000'000'000;
      for (std::size_t i = 0; i < trades.size(); ++i) {
        db::RebuiltTrade& x = trades[i];
        // Closes lie ten minutes apart and a trade opens one minute before its close, so trades
        // never overlap and close times strictly rise with i.
        t += 600'000;
        x.key = "rel-" + std::to_string(i);
        x.symbol = "BTCUSDT";
        x.status = core::TradeStatus::Closed;
        x.open_time = t - 60'000;
        x.close_time = t;
        x.entry_qty = Decimal::from_i64(1);
        x.exit_qty = Decimal::from_i64(1);
        x.max_qty = Decimal::from_i64(1);
        x.avg_entry = Decimal::from_i64(100);
        x.contract_size = Decimal::from_i64(1);
        // i % 97 - 40 runs from -40 to 56, so losses, profits and a zero (i = 40) all occur.
        x.net_pnl = Decimal::from_scaled(static_cast<std::int64_t>(i % 97) - 40, 1);
        x.gross_pnl = x.net_pnl;
        x.pnl_currency = "USD";
        // Keeps rel-800 to rel-999, the 200 keys that both read benchmarks expect. Changing this
        // limit or the number of trades means changing their checks too.
        if (i >= 800) keys.push_back(x.key);
      }
      return db::trades_replace_instrument(conn, account, *id, trades);
    });
    if (!r) std::abort();
  }
};

// One store for both read benchmarks, so they read the same rows. Its temporary directory is
// removed at program exit.
Stored& stored() {
  static Stored s;
  return s;
}

void BM_RelatedTrades200(benchmark::State& state) {
  Stored& s = stored();
  for (auto _ : state) {
    auto r = app::read_related_trades(*s.c.ctx, s.keys);
    // A key that was not found would make the result shorter and the read cheaper, so the size is
    // checked.
    if (!r || r->size() != 200) state.SkipWithError("related trades failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RelatedTrades200)->Unit(benchmark::kMicrosecond);

void BM_TradeByKey200OneConnection(benchmark::State& state) {
  Stored& s = stored();
  for (auto _ : state) {
    // The connection is taken once for all 200 reads, so the comparison is about the reads and not
    // about getting connections.
    auto r = s.c.ctx->with_reader([&](db::Connection& conn) -> db::DbResult<std::size_t> {
      std::size_t n = 0;
      for (const std::string& k : s.keys) {
        auto t = db::trade_by_key(conn, k);
        if (!t) return std::unexpected(t.error());
        // Counts reads that came back without an error.
        ++n;
      }
      return n;
    });
    if (!r || *r != 200) state.SkipWithError("reads failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TradeByKey200OneConnection)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
