// The rebuild as the application runs it, on the context's pool:
//   - BM_AppRebuildWrite: the full write of one account's 50,000 trades
//     (delete to commit) on the encrypted pool of an opened AppContext, and
//     BM_PlainRebuildWrite, the same write on plain SQLite with the same
//     schema and writer settings (target: app <= 1.4x plain, one run);
//   - BM_RebuildAccountTrades: rebuild_account_trades over 200,000
//     executions giving 50,000 trades; the counter writer_ratio is the time
//     the writer lock is held over the time of the same write alone
//     (target <= 1.05: nothing but the write runs under the lock).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/plain_engine.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro {
namespace {

// Also the exact count BM_RebuildAccountTrades expects back, so its fills have to form this many
// round trips.
constexpr std::size_t kTrades = 50'000;
constexpr std::int64_t kStart = 1'650'000'000'000;
const core::Uuid kAccount = core::Uuid::from_u64_pair(0xbe5c, 1);

// mkdtemp() replaces the X's in place and creates the folder, which is why it gets the string's
// own buffer and why the path is returned only afterwards. Each call yields a new folder that the
// caller has to remove.
std::filesystem::path scratch(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

db::Account bench_account() {
  db::Account acc;
  acc.id = kAccount;
  acc.name = "bench";
  acc.provider = core::ProviderId::Binance;
  acc.connection = core::ConnectionMethod::ApiKey;
  acc.kind = core::AccountKind::Personal;
  acc.base_currency = "USDT";
  acc.status = core::SyncStatus::Idle;
  acc.settings = core::json::Value::object();
  return acc;
}

// Gives the instrument the fixed id 1, which write_all() passes when it stores the trades. Aborts
// on failure, as no timing would mean anything without these rows.
void seed(db::Connection& c) {
  if (!db::account_insert(c, bench_account(), std::nullopt)) std::abort();
  if (!c.execute_batch("INSERT INTO instruments (id, provider, symbol, market, asset_class, display, updated_at) "
                       "VALUES (1, 'binance', 'BTCUSDT', 'spot', 'crypto', 'BTCUSDT', 0)")) {
    std::abort();
  }
}

// The same salt gives the same trades, so both write benchmarks, which count salts from 1, store
// identical data. A new salt changes the keys and the figures: trade 0 is "k1-0" in the first
// iteration and "k2-0" in the second.
std::vector<db::RebuiltTrade> make_trades(std::uint64_t salt) {
  std::vector<db::RebuiltTrade> out;
  out.reserve(kTrades);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL + salt;
  for (std::size_t i = 0; i < kTrades; ++i) {
    // An xorshift step, in which each value comes from the one before. Its state must not be zero,
    // because it would then stay zero for good.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    db::RebuiltTrade t;
    t.key = "k" + std::to_string(salt) + "-" + std::to_string(i);
    t.symbol = "BTCUSDT";
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.status = core::TradeStatus::Closed;
    t.open_time = kStart + static_cast<std::int64_t>(i) * 600'000;
    // A trade lasts from 1,000 to 500,999 and the next opens 600,000 after it, so trades never
    // overlap.
    t.close_time = t.open_time + static_cast<std::int64_t>(x % 500'000) + 1000;
    t.entry_qty = t.exit_qty = t.max_qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + x % 1000), 3);
    t.avg_entry = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + x % 100'000), 2);
    // Uses higher bits of x than the entry price does, so the two prices are not simply equal.
    t.avg_exit = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + (x >> 20) % 100'000), 2);
    t.contract_size = core::Decimal::from_i64(1);
    t.commission = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 500), 4);
    // Ranges from -100.00 to 99.99 and is drawn independently of the prices, so it does not match
    // quantity times price difference. For x = 10,001 the gross is 0.01, the commission 0.0001 and
    // the net 0.0099, a win.
    t.gross_pnl = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 20'000) - 10'000, 2);
    t.net_pnl = *t.gross_pnl - t.commission;
    t.pnl_currency = "USDT";
    // A net result of exactly zero counts as a win here.
    t.outcome = t.net_pnl->is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    t.method = core::ReconstructionMethod::NetFlatToFlat;
    t.fill_count = 2;
    // Each trade takes two consecutive execution ids: trade 3 uses 6 for its entry and 7 for its
    // exit, so no id appears in two trades.
    const auto exec = static_cast<std::int64_t>(i) * 2;
    // The entry leg carries the whole commission and the exit leg none, so the legs add up to the
    // trade's commission.
    t.legs.push_back({exec, core::LegRole::Entry, t.entry_qty, t.avg_entry, t.open_time, t.commission, "USDT"});
    t.legs.push_back({exec + 1, core::LegRole::Exit, t.exit_qty, *t.avg_exit, *t.close_time, std::nullopt,
                      std::nullopt});
    t.realizations.push_back({exec + 1, *t.close_time, t.exit_qty, t.gross_pnl, t.net_pnl});
    out.push_back(std::move(t));
  }
  return out;
}

// Replaces all of the account's trades and warnings in one transaction and returns the seconds
// from before begin to after commit. Both engines run this same function, so the difference lies
// in the connection alone.
double write_all(db::Connection& c, const std::vector<db::RebuiltTrade>& trades) {
  const auto start = std::chrono::steady_clock::now();
  auto tx = db::Transaction::begin(c);
  // The chain runs left to right and stops at the first failure: old rows are deleted before new
  // ones are written, and the commit is reached only if every step succeeded.
  if (!tx || !db::trades_delete_account(c, kAccount) ||
      !c.execute("DELETE FROM reconstruction_warnings WHERE account_id = ?1", kAccount.to_string()) ||
      !db::trades_replace_instrument(c, kAccount, 1, trades) || !tx->commit()) {
    std::abort();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct AppBench {
  std::filesystem::path dir = scratch("kavro-app-rebuild-bench");
  std::shared_ptr<app::AppContext> ctx;
  AppBench() {
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(std::move(o));
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_json().c_str());
      std::abort();
    }
    ctx = *opened;
    (void)ctx->with_writer([](db::Connection& c) -> db::DbResult<void> {
      seed(c);
      return {};
    });
  }
  // Releases the context before its folder is deleted. The error_code overload keeps a failed
  // removal from throwing out of a destructor.
  ~AppBench() {
    ctx.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_AppRebuildWrite(benchmark::State& state) {
  AppBench b;
  std::uint64_t salt = 0;
  for (auto _ : state) {
    // Made outside the writer call, so generating 50,000 trades neither holds the writer nor
    // counts as time.
    const auto trades = make_trades(++salt);
    double s = 0;
    (void)b.ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
      // The time leaves through s because the callback has to return a DbResult. It is taken
      // inside the callback, so waiting for the writer is not included. The first iteration finds
      // no old trades; the later ones delete 50,000 each.
      s = write_all(c, trades);
      return {};
    });
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_AppRebuildWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlainRebuildWrite(benchmark::State& state) {
  kavro::bench::BenchDatabase plain("kavro-plain-rebuild-bench", {}, true);
  plain.with_writer([](db::Connection& c) { seed(c); });
  std::uint64_t salt = 0;
  for (auto _ : state) {
    const auto trades = make_trades(++salt);
    double s = 0;
    // The same salts and the same write_all() as on the application's side, so the two results can
    // be divided directly.
    plain.with_writer([&](db::Connection& c) { s = write_all(c, trades); });
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_PlainRebuildWrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RebuildAccountTrades(benchmark::State& state) {
  AppBench b;
  // 50,000 round trips of four fills each: two entries, two exits.
  (void)b.ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
    db::InstrumentResolver resolver(core::ProviderId::Binance, kAccount);
    std::vector<db::Execution> fills;
    fills.reserve(4 * kTrades);
    for (std::size_t i = 0; i < kTrades; ++i) {
      for (int k = 0; k < 4; ++k) {
        db::Execution e;
        e.external_id = std::to_string(i) + "-" + std::to_string(k);
        e.stream = "spot";
        e.instrument = {"ETHUSDT", core::MarketType::Spot};
        // Fills 0 and 1 buy 0.5 each and fills 2 and 3 sell 0.5 each, so the position goes 0.5,
        // 1.0, 0.5, 0. Being flat again after the fourth fill is what makes each group one trade.
        e.side = k < 2 ? core::Side::Buy : core::Side::Sell;
        e.position_side = core::PositionSide::Both;
        e.qty = core::Decimal::from_scaled(5, 1);
        // Varies from 2000 to 2049. Round trip 0 trades at 2000, 2001, 2002 and 2003; round trip 7
        // wraps around with 2049, 2000, 2001 and 2002.
        e.price = core::Decimal::from_i64(static_cast<std::int64_t>(2000 + (i * 7 + static_cast<std::size_t>(k)) % 50));
        e.fee = core::Decimal::from_scaled(1, 2);
        e.fee_asset = "USDT";
        // Fills are 1,000 apart and round trips 600,000 apart, so one trip is closed before the
        // next begins and the groups cannot mix.
        e.time = kStart + static_cast<std::int64_t>(i) * 600'000 + k * 1000;
        e.source = core::SourceKind::Api;
        e.quality = core::DataQuality::Complete;
        fills.push_back(std::move(e));
      }
    }
    auto tx = db::Transaction::begin(c);
    if (!tx || !db::executions_insert(c, kAccount, resolver, fills, std::nullopt) || !tx->commit()) std::abort();
    return {};
  });
  double held = 0, write = 0;
  // The callback writes to two locals of this function, so it has to be removed, as is done after
  // the loop, before they go out of scope.
  app::testing::set_write_timer([&](double held_s, double write_s) {
    held = held_s;
    write = write_s;
  });
  for (auto _ : state) {
    engine::FxConverter fx;
    const auto start = std::chrono::steady_clock::now();
    auto n = app::rebuild_account_trades(*b.ctx, kAccount, fx);
    // Any other count means the fills were grouped differently, and the time would be for other
    // work than intended.
    if (!n || *n != kTrades) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  app::testing::set_write_timer(nullptr);
  state.counters["writer_held_s"] = held;
  state.counters["write_s"] = write;
  // held over write: 1.02 s under the lock for a write of 1.00 s gives 1.02. The test avoids a
  // division by zero when no write time was reported.
  state.counters["writer_ratio"] = write > 0 ? held / write : 0;
}
BENCHMARK(BM_RebuildAccountTrades)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro

BENCHMARK_MAIN();
