// The view analyses on a warm dataset cache: the dashboard of 100,000
// trades with 150,000 realisations over 10 accounts, the calendar and the
// widest calendar range over 10 years of 3 trades a day; and a cold load of
// 100,000 and 1,000,000 stored trades beside its own database reads, with
// the heap the loaded dataset holds (dataset_MB: 1,000,000 trades <= 700).
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/security/secrets.hpp"

namespace {

using kavro::core::Decimal;
namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
namespace engine = kavro::engine;

// The first half of the id is fixed, so the same n gives the same id wherever it is asked for.
// Trades and accounts made apart from each other match through it.
core::Uuid account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0xbe7c, n); }

// Owns an opened data folder for the length of one benchmark. The name and the process id together
// form the folder's name, so contexts alive at the same time need different names.
struct Context {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  explicit Context(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / ("kavro-analyses-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<kavro::security::KeyProtector>(
        kavro::security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    // A constructor has no benchmark state to report to, so a folder that cannot be opened ends
    // the process.
    if (!opened) std::abort();
    ctx = *opened;
  }
  ~Context() {
    // Members are destroyed only after this body has run, so without the explicit reset the folder
    // would be deleted while the context was still held.
    ctx.reset();
    std::filesystem::remove_all(dir);
  }
};

db::Account make_account(std::uint64_t n) {
  db::Account a;
  a.id = account_id(n);
  a.name = "Conto " + std::to_string(n);
  a.provider = core::ProviderId::Binance;
  a.connection = core::ConnectionMethod::ApiKey;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USD";
  a.status = core::SyncStatus::Idle;
  a.settings = core::json::Value::object();
  return a;
}

// Currency, zone and day basis must stay equal to those dataset() writes, since the datasets are
// cached and read under views made here. No filter is set, so every trade counts.
core::ViewContext view_of() {
  core::ViewContext v;
  v.currency = "USD";
  v.timezone = "Europe/Rome";
  v.day_basis = core::DayBasis::CloseTime;
  return v;
}

// A dataset put straight into the cache: trades closing `per_day` a day.
std::shared_ptr<const kavro::capital::ViewDataset> dataset(std::size_t trades, std::size_t realizations,
                                                           std::int64_t spacing_ms) {
  // A fixed seed makes each call produce the same trades, so benchmarks that build their own copy
  // work on the same figures.
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> cents(-50000, 60000);
  kavro::capital::ViewDataset d;
  d.currency = "USD";
  d.timezone = "Europe/Rome";
  d.day_basis = core::DayBasis::CloseTime;
  for (std::uint64_t a = 1; a <= 10; ++a) d.accounts.push_back(make_account(a));
  d.converted.resize(trades);
  // Midnight UTC of 5 January 2015 in milliseconds. The spacing is added before use, so the first
  // trade closes one spacing later.
  std::int64_t t = core::days_from_civil({2015, 1, 5}) * 86'400'000;
  std::size_t parts_left = realizations;
  for (std::size_t i = 0; i < trades; ++i) {
    engine::AnalysisTrade& x = d.converted[i];
    t += spacing_ms;
    x.trade_id = static_cast<std::int64_t>(i + 1);
    x.key = "k" + std::to_string(i);
    x.account_id = account_id(i % 10 + 1);
    x.symbol = i % 2 ? "BTCUSDT" : "EURUSD";
    x.status = core::TradeStatus::Closed;
    x.direction = i % 3 ? core::Direction::Long : core::Direction::Short;
    x.open_time = t - 3'600'000;
    x.close_time = t;
    x.currency = "USD";
    // Cents with two decimals: 12345 becomes 123.45. Gross is the net plus a flat 1.20 of fees,
    // all of it commission.
    x.net = Decimal::from_scaled(cents(rng), 2);
    x.gross = *x.net + Decimal::from_scaled(120, 2);
    x.fees = Decimal::from_scaled(120, 2);
    x.commission = x.fees;
    // Even trades take two realisations and odd ones one, until none are left. With 100,000 trades
    // and 150,000 realisations each pair of trades takes three, so they run out exactly at the
    // last trade; with 0 no trade has any.
    const std::size_t n = parts_left >= 2 && (i % 2 == 0) ? 2 : (parts_left > 0 ? 1 : 0);
    // Zero or one cent, given to the second realisation while the first gets the rest, so the two
    // add up to the net: 123.45 splits into 123.44 and 0.01.
    Decimal half = Decimal::from_scaled(x.net->mantissa() % 2 == 0 ? 0 : 1, 2);
    if (n == 2) {
      const Decimal first = *x.net - half;
      x.realizations = {{t - 1'800'000, Decimal::from_i64(1), first, first}, {t, Decimal::from_i64(1), half, half}};
    } else if (n == 1) {
      x.realizations = {{t, Decimal::from_i64(1), x.net, x.net}};
    }
    // Cannot wrap below zero: n is 2 only with at least two left, and 1 only with at least one.
    parts_left -= n;
  }
  return std::make_shared<const kavro::capital::ViewDataset>(std::move(d));
}

// v must be the view under which the timed call looks the dataset up. The database of a Context
// holds no trades, so a miss would time the load of an empty folder.
void warm(app::AppContext& ctx, std::shared_ptr<const kavro::capital::ViewDataset> d, const core::ViewContext& v) {
  app::cache_view_dataset(ctx, v, std::move(d));
}

void BM_DashboardWarm(benchmark::State& state) {
  Context c("dash");
  const core::ViewContext v = view_of();
  // Trades five minutes apart: 100,000 of them cover about 347 days.
  warm(*c.ctx, dataset(100'000, 150'000, 300'000), v);
  for (auto _ : state) {
    auto r = app::build_dashboard(*c.ctx, v, 1'735'689'600'000);
    if (!r) state.SkipWithError("dashboard failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DashboardWarm)->Unit(benchmark::kMillisecond);

// The figures alone, without the snapshot, position and ledger reads.
void BM_DashboardFiguresOnly(benchmark::State& state) {
  // No data folder is opened: the figures come from the dataset alone. The converter stays empty,
  // as every trade is already in USD.
  const auto d = dataset(100'000, 150'000, 300'000);
  const engine::FxConverter fx;
  for (auto _ : state) {
    auto r = kavro::capital::build_dashboard_capital(*d, d->accounts, {}, fx, Decimal(), 1'735'689'600'000);
    if (!r) state.SkipWithError("figures failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DashboardFiguresOnly)->Unit(benchmark::kMillisecond);

// The engine's summary of the same trades, the figure the dashboard spends most on.
void BM_DashboardSummaryOnly(benchmark::State& state) {
  const auto d = dataset(100'000, 150'000, 300'000);
  engine::SummaryOptions o;
  // The same zone as the view's, so that days are cut as the dashboard cuts them.
  o.zone = *core::TimeZone::from_name("Europe/Rome");
  for (auto _ : state) benchmark::DoNotOptimize(engine::trade_stats_summary(d->converted, o));
}
BENCHMARK(BM_DashboardSummaryOnly)->Unit(benchmark::kMillisecond);

// 3,650 days of 3 trades: one every 8 hours.
void BM_CalendarWarm(benchmark::State& state) {
  Context c("cal");
  const core::ViewContext v = view_of();
  // 10,950 trades closing at 08:00, 16:00 and 00:00 UTC, without realisations. The last one closes
  // on 2 January 2025.
  warm(*c.ctx, dataset(3650 * 3, 0, 8 * 3'600'000), v);
  for (auto _ : state) {
    auto r = app::load_pnl_calendar(*c.ctx, v);
    if (!r) state.SkipWithError("calendar failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CalendarWarm)->Unit(benchmark::kMillisecond);

void BM_CalendarViewWidestWarm(benchmark::State& state) {
  Context c("calview");
  const core::ViewContext v = view_of();
  // Stored under the view clone_calendar_input makes from v and not under v itself, although the
  // timed call is given v. The two must stay in step for the cache to be warm.
  warm(*c.ctx, dataset(3650 * 3, 0, 8 * 3'600'000), kavro::capital::clone_calendar_input(v));
  for (auto _ : state) {
    auto r = app::load_calendar_view(*c.ctx, v, "2016-01-01", "2019-01-03", 1'735'689'600'000);
    // Both ends count: 366 + 365 + 365 days for 2016 to 2018, plus 1, 2 and 3 January 2019, make
    // 1,099. A first date must be present as well, which shows that trades were found.
    if (!r || r->days.size() != 1099 || !r->first_date) state.SkipWithError("calendar_view failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CalendarViewWidestWarm)->Unit(benchmark::kMillisecond);

// Stored trades of 10 accounts (no realisations: those need fills), a tenth
// of them each.
struct StoredTrades {
  Context c;
  // The count is part of the folder name, since stored() keeps one instance per size and several
  // can be open together.
  explicit StoredTrades(std::size_t count) : c("cold-" + std::to_string(count)) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> cents(-50000, 60000);
    auto r = c.ctx->with_writer([&](db::Connection& conn) -> db::DbResult<void> {
      for (std::uint64_t a = 1; a <= 10; ++a) {
        if (auto ok = db::account_insert(conn, make_account(a), std::nullopt); !ok) return ok;
        const core::Instrument inst = core::Instrument::make("BTCUSDT", core::MarketType::Spot, core::AssetClass::Crypto);
        auto id = db::instrument_upsert(conn, core::ProviderId::Binance,
                                        db::instrument_namespace(core::ProviderId::Binance, account_id(a)), inst, true);
        if (!id) return std::unexpected(id.error());
        // Whole division: 100,000 gives 10,000 trades per account. A count that is not a multiple
        // of ten would store fewer than asked, and the size check in BM_ColdLoad would fail.
        std::vector<db::RebuiltTrade> trades(count / 10);
        // Starts again for each account, so the ten accounts have trades closing at the same
        // moments, one every ten minutes.
        std::int64_t t = 1'500'000'000'000;
        for (std::size_t i = 0; i < trades.size(); ++i) {
          db::RebuiltTrade& x = trades[i];
          t += 600'000;
          // The account number in front keeps keys distinct between accounts, whose indexes all
          // start at 0.
          x.key = std::to_string(a) + "-" + std::to_string(i);
          x.symbol = "BTCUSDT";
          x.status = core::TradeStatus::Closed;
          x.open_time = t - 60'000;
          x.close_time = t;
          x.entry_qty = Decimal::from_i64(1);
          x.exit_qty = Decimal::from_i64(1);
          x.max_qty = Decimal::from_i64(1);
          x.avg_entry = Decimal::from_i64(100);
          x.contract_size = Decimal::from_i64(1);
          x.net_pnl = Decimal::from_scaled(cents(rng), 2);
          x.gross_pnl = x.net_pnl;
          x.pnl_currency = "USD";
        }
        // Hands over all the trades of one account and instrument in a single call. The first
        // error leaves the callback and reaches the check below, which aborts.
        if (auto ok = db::trades_replace_instrument(conn, account_id(a), *id, trades); !ok) return ok;
      }
      return {};
    });
    if (!r) {
      std::fprintf(stderr, "storing the trades failed: %s\n", r.error().display().c_str());
      std::abort();
    }
  }
};

// Filled on first use and then shared: the library may call a benchmark function more than once,
// and both cold benchmarks use the 100,000 size. The folders stay until the process ends, when the
// static map is destroyed.
StoredTrades& stored(std::size_t count = 100'000) {
  static std::map<std::size_t, std::unique_ptr<StoredTrades>> all;
  auto& s = all[count];
  if (!s) s = std::make_unique<StoredTrades>(count);
  return *s;
}

// Heap bytes in use now, in every arena and in blocks of their own mapping.
double heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  // Both terms are needed: glibc serves large blocks, such as the storage of long vectors, from
  // their own mappings, which uordblks leaves out.
  return static_cast<double>(m.uordblks + m.hblkhd);
}

void BM_ColdLoad(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  app::AppContext& ctx = *stored(count).c.ctx;
  const core::ViewContext v = view_of();
  double held = 0;
  // The timer is not paused, so the change notice and the freeing of the old dataset count in the
  // time of each pass.
  for (auto _ : state) {
    (void)app::notify_data_changed(ctx, "journal");
    {
      std::lock_guard lock(ctx.view_cache_mutex);  // the last load's dataset goes first
      // Swapping with an empty vector gives back the storage too, which clear() would keep. The
      // old dataset must be gone before the heap is read, or its release would be taken off the
      // new one's size.
      std::vector<app::ViewDatasetEntry>().swap(ctx.view_cache);
    }
    const double before = heap_in_use();
    auto r = app::load_view_dataset(ctx, v);
    if (!r || (*r)->converted.size() != count) state.SkipWithError("load failed");
    // Read while r still holds the dataset. The counter shows the last pass only, in units of
    // 1,000,000 bytes.
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(r);
  }
  state.counters["dataset_MB"] = held / 1e6;
}
// Three passes are fixed, as each one loads the whole dataset from the database again.
BENCHMARK(BM_ColdLoad)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same database reads on one reader, without conversion, assembly or
// caching: the narrow rows, their realisations and the rates.
void BM_ColdDatabaseReadsOnly(benchmark::State& state) {
  // Uses the same 100,000 stored trades as the smaller cold load, so the two times can be set side
  // by side.
  app::AppContext& ctx = *stored().c.ctx;
  const core::ViewContext v = view_of();
  const core::TimeZone zone = *core::TimeZone::from_name(v.timezone);
  for (auto _ : state) {
    auto rows = ctx.with_reader([&](db::Connection& conn) { return db::view_rows_matching(conn, v.filter, zone); });
    std::vector<std::int64_t> ids;
    if (rows) {
      // The realisations are looked up by trade id, so this read has to follow the first. If the
      // rows fail, the list stays empty and the error shows in the joint check below.
      for (const db::ViewTradeRow& t : *rows) ids.push_back(t.id);
    }
    // The ids go to the query in ascending order; the sort is part of the measured time.
    std::sort(ids.begin(), ids.end());
    auto parts = ctx.with_reader([&](db::Connection& conn) { return db::trade_realizations(conn, ids); });
    auto fx = app::load_fx_converter(ctx);
    if (!rows || !parts || !fx) state.SkipWithError("reads failed");
    benchmark::DoNotOptimize(parts);
  }
}
BENCHMARK(BM_ColdDatabaseReadsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
