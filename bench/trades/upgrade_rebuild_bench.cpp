// The rebuild a folder of an earlier version gets at its first start:
//   - BM_DueRebuildAfterUpdate: 100,000 trades of a USD account whose EUR
//     commissions were left out when they were built, the ECB rates stored
//     since, a USDT account of 20,000 trades with costs in its own currency
//     beside it; the update's mark (the schema step's own statement) then
//     the start-up's rebuild of the accounts due. Counters: trades_rebuilt
//     (only the USD account's) and mark_ms, the time of the mark alone.
//   - BM_LackingRatesCheck: after a rate update, the look for left-out
//     costs the stored rates now reach, on the same folder once rebuilt
//     (nothing left out: what every update pays).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro {
namespace {

constexpr std::size_t kForeignTrades = 100'000;
constexpr std::size_t kOwnTrades = 20'000;
constexpr std::int64_t kStart = 1'650'000'000'000;  // 2022-04-15
constexpr std::int64_t kDay = 86'400'000;
const core::Uuid kForeign = core::Uuid::from_u64_pair(0xf0, 1);
const core::Uuid kOwn = core::Uuid::from_u64_pair(0xf0, 2);

std::filesystem::path scratch(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

db::Account account(const core::Uuid& id, core::ProviderId provider, const char* currency) {
  db::Account acc;
  acc.id = id;
  acc.name = currency;
  acc.provider = provider;
  acc.connection = core::ConnectionMethod::ApiKey;
  acc.kind = core::AccountKind::Personal;
  acc.base_currency = currency;
  acc.status = core::SyncStatus::Idle;
  acc.settings = core::json::Value::object();
  return acc;
}

// Round trips of two fills, one every ten minutes from kStart.
void add_round_trips(db::Connection& c, const core::Uuid& id, core::ProviderId provider, const char* symbol,
                     std::size_t n, const char* fee_asset) {
  db::InstrumentResolver resolver(provider, id);
  std::vector<db::Execution> fills;
  fills.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      db::Execution e;
      e.external_id = std::to_string(i) + "-" + std::to_string(k);
      e.stream = "spot";
      e.instrument = {symbol, core::MarketType::Spot};
      e.side = k == 0 ? core::Side::Buy : core::Side::Sell;
      e.position_side = core::PositionSide::Both;
      e.qty = core::Decimal::from_scaled(5, 1);
      e.price = core::Decimal::from_i64(static_cast<std::int64_t>(2000 + (i * 7 + static_cast<std::size_t>(k)) % 50));
      e.fee = core::Decimal::from_scaled(25, 2);
      e.fee_asset = fee_asset;
      e.time = kStart + static_cast<std::int64_t>(i) * 600'000 + k * 60'000;
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      fills.push_back(std::move(e));
    }
  }
  auto tx = db::Transaction::begin(c);
  if (!tx || !db::executions_insert(c, id, resolver, fills, std::nullopt) || !tx->commit()) std::abort();
}

struct Folder {
  std::filesystem::path dir = scratch("kavro-upgrade-rebuild-bench");
  std::shared_ptr<app::AppContext> ctx;
  Folder() {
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
      if (!db::account_insert(c, account(kForeign, core::ProviderId::Kraken, "USD"), std::nullopt) ||
          !db::account_insert(c, account(kOwn, core::ProviderId::Binance, "USDT"), std::nullopt)) {
        std::abort();
      }
      add_round_trips(c, kForeign, core::ProviderId::Kraken, "XBTUSD", kForeignTrades, "EUR");
      add_round_trips(c, kOwn, core::ProviderId::Binance, "ETHUSDT", kOwnTrades, "USDT");
      return {};
    });
    // Built before any rate: every EUR commission left out.
    if (!app::rebuild_all_accounts(*ctx)) std::abort();
    // The ECB days the trades span, stored afterwards.
    std::vector<db::FxRate> rates;
    const std::int64_t days = static_cast<std::int64_t>(kForeignTrades) * 600'000 / kDay + 2;
    for (std::int64_t d = -3; d <= days; ++d) {
      const auto civil = core::civil_from_days((kStart / kDay) + d);
      rates.push_back({core::format_day_key(civil), "EUR", "USD",
                       core::Decimal::from_scaled(10800 + d % 97, 4), "ecb"});
    }
    (void)ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
      auto tx = db::Transaction::begin(c);
      if (!tx || !db::fx_rates_upsert(c, rates) || !tx->commit()) std::abort();
      return {};
    });
  }
  ~Folder() {
    ctx.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::int64_t count(app::AppContext& ctx, const char* sql) {
  auto n = ctx.with_reader([&](db::Connection& c) { return c.query_row(sql, [](const db::Statement& r) { return r.col_i64(0); }); });
  if (!n) std::abort();
  return *n;
}

void BM_DueRebuildAfterUpdate(benchmark::State& state) {
  Folder f;
  const auto steps = db::migrations();
  const std::string_view step = steps[17].script;  // the update's mark of converted costs
  double mark_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)f.ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
      if (!c.execute_batch("BEGIN") || !c.execute_batch(step) || !c.execute_batch("COMMIT")) std::abort();
      return {};
    });
    mark_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto n = app::rebuild_due_accounts(*f.ctx);
    if (!n || *n != 1) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["mark_ms"] = mark_ms;
  state.counters["trades_rebuilt"] = static_cast<double>(
      count(*f.ctx, "SELECT count(*) FROM trades WHERE quality_notes LIKE '%Costo in EUR convertito in USD%'"));
  state.counters["left_out"] = static_cast<double>(
      count(*f.ctx, "SELECT count(*) FROM trades WHERE quality_notes LIKE '%non convertibile%'"));
}
BENCHMARK(BM_DueRebuildAfterUpdate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LackingRatesCheck(benchmark::State& state) {
  Folder f;
  if (!app::rebuild_all_accounts(*f.ctx)) std::abort();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto n = app::rebuild_accounts_lacking_rates(*f.ctx);
    if (!n || !n->empty()) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_LackingRatesCheck)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro

BENCHMARK_MAIN();
