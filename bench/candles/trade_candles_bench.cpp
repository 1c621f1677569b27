// The trade detail's chart and the breakeven-stop review on candles already
// in the local store, as the commands run them in-process (the body and the
// answer's JSON; the command frame's own cost is bench/commands):
//   TradeCandlesCovered   trade_candles of a Binance trade whose 1,500-candle
//                         "1m" window is covered (two indexed reads, about
//                         100 KB of JSON); target <= 5 ms.
//   BreakevenReview200    breakeven_review of a view holding 200 marked
//                         trades, each after-exit window covered; target
//                         <= 400 ms.
// The candle sources point at a closed loopback port: a window that was not
// covered would fail the benchmark instead of reaching the network.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kavro/app/breakeven/breakeven.hpp"
#include "kavro/app/candles/candles.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/candles.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/results/candle_results.hpp"

namespace {

using namespace kavro;
namespace fs = std::filesystem;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kQuarter = 15 * kMin;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'704'103'200'000;  // 2024-01-01 10:00 UTC
constexpr int kReviewed = 200;
// The chart trade: 1,000 minutes, so its "1m" window with a quarter of that
// on each side holds exactly 1,500 candles.
constexpr std::int64_t kChartOpen = kT0 + 420 * kDay;
constexpr std::int64_t kChartClose = kChartOpen + 1000 * kMin;
constexpr std::int64_t kNow = kT0 + 500 * kDay;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "trade_candles_bench: %s\n", what.c_str());
  std::abort();
}

// Prices swinging ±3 around 100 with a period of 17 hours, so after-exit
// windows end on the target, on the stop or on neither.
std::vector<db::Candle> candles(std::int64_t from, std::int64_t to, std::int64_t step) {
  std::vector<db::Candle> out;
  for (std::int64_t t = from; t < to; t += step) {
    const double phase = static_cast<double>(t - kT0) / static_cast<double>(17 * kHour) * 6.283185307179586;
    const double mid = 100.0 + 3.0 * std::sin(phase);
    out.push_back({t, mid, mid + 0.2, mid - 0.2, mid + 0.05, 12.5});
  }
  return out;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<app::AppContext> ctx;
  app::CandleEnv env;
  std::string chart_key;

  Fixture() {
    char tmpl[] = "/tmp/kavro-trade-candles-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) die("no temporary folder");
    dir = tmpl;
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    if (!opened) die(opened.error().to_json());
    ctx = *opened;
    seed();
    auto list = std::make_shared<app::CandleSourceList>();
    auto client = connectors::build_provider_client(net::binance_policy(), "http://127.0.0.1:9", {});
    if (!client) die("no client");
    client->max_retries = 0;
    list->push_back(connectors::make_candle_source(connectors::CandleVenue::Binance, std::move(*client)));
    env.sources = list;
    env.connector = [](core::ProviderId, std::string_view) { return nullptr; };
    env.now_ms = [] { return kNow; };
  }
  ~Fixture() {
    ctx.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  template <class T>
  static void check(const db::DbResult<T>& r) {
    if (!r) die(r.error().display());
  }

  void seed() {
    const core::Uuid account = core::Uuid::from_u64_pair(0xbe9c4a11ULL, 1);
    db::Account a;
    a.id = account;
    a.name = "Binance principale";
    a.provider = core::ProviderId::Binance;
    a.connection = core::ConnectionMethod::ApiKey;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USDT";
    a.status = core::SyncStatus::Idle;
    a.settings = core::json::parse("{}").value();
    check(ctx->with_writer([&](db::Connection& c) { return db::account_insert(c, a, std::nullopt); }));

    // Round trips of one BTC at 100 (taken out at the entry), each an hour
    // long, two days apart; then the chart trade.
    std::vector<db::Execution> fills;
    auto fill = [&](const std::string& id, core::Side side, std::int64_t t) {
      db::Execution e;
      e.external_id = id;
      e.stream = "spot";
      e.instrument = {"BTCUSDT", core::MarketType::Spot};
      e.side = side;
      e.position_side = core::PositionSide::Both;
      e.qty = core::Decimal::from_i64(1);
      e.price = core::Decimal::from_i64(100);
      e.fee = core::Decimal::from_scaled(1, 1);
      e.fee_asset = "USDT";
      e.time = t;
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      fills.push_back(std::move(e));
    };
    for (int i = 0; i < kReviewed; ++i) {
      const std::int64_t open = kT0 + i * 2 * kDay;
      fill(fmt::format("r{}-in", i), core::Side::Buy, open);
      fill(fmt::format("r{}-out", i), core::Side::Sell, open + kHour);
    }
    fill("chart-in", core::Side::Buy, kChartOpen);
    fill("chart-out", core::Side::Sell, kChartClose);
    db::InstrumentResolver resolver(core::ProviderId::Binance, account);
    check(ctx->with_writer(
        [&](db::Connection& c) { return db::executions_insert(c, account, resolver, fills, std::nullopt); }));
    if (auto r = app::rebuild_account_with_fx(*ctx, account); !r) die(r.error().to_json());

    check(ctx->with_writer([&](db::Connection& c) {
      return c.execute_batch(fmt::format(
          "UPDATE trades SET be_stop = 1, initial_sl = '98.5', initial_tp = '102' WHERE open_time < {};", kChartOpen));
    }));
    auto key = ctx->with_reader([&](db::Connection& c) {
      return c.query_row(fmt::format("SELECT key FROM trades WHERE open_time = {}", kChartOpen),
                         [](const db::Statement& s) { return s.col_text(0); });
    });
    if (!key) die(key.error().display());
    chart_key = *key;

    // The store: "15m" over every after-exit day, "1m" around the chart
    // trade, each recorded as fetched.
    const std::int64_t q_from = kT0 - kDay, q_to = kT0 + (2 * kReviewed + 2) * kDay;
    const auto quarter = candles(q_from, q_to, kQuarter);
    const std::int64_t m_from = kChartOpen - kDay, m_to = kChartClose + kDay;
    const auto minute = candles(m_from, m_to, kMin);
    check(ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
      KAVRO_TRY(auto txn, db::Transaction::begin(c));
      KAVRO_TRY_VOID(db::candles_store(c, "binance", "BTCUSDT", core::Timeframe::M15, quarter, q_from, q_to));
      KAVRO_TRY_VOID(db::candles_store(c, "binance", "BTCUSDT", core::Timeframe::M1, minute, m_from, m_to));
      return txn.commit();
    }));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void TradeCandlesCovered(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto loaded = app::load_trade_candles(*f.ctx, f.chart_key, core::Timeframe::M1, std::nullopt, f.env);
    if (!loaded) {
      state.SkipWithError(loaded.error().to_json().c_str());
      return;
    }
    if (loaded->candles.size() != app::kAnswerLimit || loaded->quality != core::DataQuality::Complete) {
      state.SkipWithError("the covered window did not answer 1,500 complete candles");
      return;
    }
    std::string json = results::trade_candles_json(results::trade_candles_record(std::move(*loaded)));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_kb"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(TradeCandlesCovered)->Unit(benchmark::kMillisecond);

void BreakevenReview200(benchmark::State& state) {
  Fixture& f = fixture();
  const auto view_json = core::json::parse(
      R"({"filter":{"includeDemo":true},"currency":"USDT","timezone":"Europe/Rome","dayBasis":"close_time"})");
  if (!view_json) die("view");
  std::uint32_t analysed = 0, estimated = 0;
  for (auto _ : state) {
    auto view = args::read_view_context(*view_json);
    if (!view) {
      state.SkipWithError("view");
      return;
    }
    auto review = app::review_breakeven_stops(*f.ctx, *view, f.env);
    if (!review) {
      state.SkipWithError(review.error().to_json().c_str());
      return;
    }
    analysed = review->analysed;
    estimated = review->target_after + review->stop_after + review->neither + review->ambiguous;
    std::string json = results::breakeven_review_json(results::breakeven_review_record(std::move(*review)));
    benchmark::DoNotOptimize(json.data());
  }
  if (analysed != kReviewed || estimated != kReviewed) state.SkipWithError("not every marked trade was estimated");
  state.counters["analysed"] = analysed;
}
BENCHMARK(BreakevenReview200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
