// The synchronous commands as the main executor runs them, through the
// dispatcher on an opened (encrypted) data folder of 100,000 trades:
//   the frame of a sync command (arguments, context, answer) against its
//   body alone: at most 3 us more (BM_SyncFrame - BM_SyncBodyAlone);
//   get_settings: at most 10 us;
//   app_info over 100,000 trades and 200,000 executions: at most 2 ms;
//   journal_attachment of a 15 MB image: at most 1.3x libsodium's Base64 of
//   the same bytes (BM_JournalAttachment15MB against BM_SodiumBase64_15MB).
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/result.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/shared_state.hpp"

namespace {

using namespace kavro;
using namespace kavro::shell;

constexpr std::size_t kTrades = 100'000;
constexpr std::size_t kImageBytes = 15'000'000;
constexpr std::int64_t kStart = 1'650'000'000'000;

core::Uuid bench_account() { return core::Uuid::from_u64_pair(0xbe9cULL, 26); }

// The fills behind the trades: one in and one out each, as a sync stores them.
std::vector<db::Execution> make_executions() {
  std::vector<db::Execution> out;
  out.reserve(2 * kTrades);
  for (std::size_t i = 0; i < kTrades; ++i) {
    for (int k = 0; k < 2; ++k) {
      db::Execution e;
      e.external_id = "f-" + std::to_string(i) + (k == 0 ? "-in" : "-out");
      e.stream = "spot";
      e.instrument = {"SYM" + std::to_string(i % 40), core::MarketType::Spot};
      e.side = k == 0 ? core::Side::Buy : core::Side::Sell;
      e.position_side = core::PositionSide::Both;
      e.qty = core::Decimal::from_i64(1);
      e.price = core::Decimal::from_i64(100 + k);
      e.fee = core::Decimal::from_scaled(1, 1);
      e.fee_asset = "USDT";
      e.time = kStart + static_cast<std::int64_t>(i) * 60'000 + k * 1000;
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::vector<db::RebuiltTrade> make_trades() {
  std::vector<db::RebuiltTrade> out;
  out.reserve(kTrades);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < kTrades; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    db::RebuiltTrade t;
    t.key = "s-" + std::to_string(i);
    t.symbol = "SYM" + std::to_string(i % 40);
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.open_time = kStart + static_cast<std::int64_t>(i) * 60'000;
    t.status = core::TradeStatus::Closed;
    t.close_time = t.open_time + static_cast<std::int64_t>(x % 3'600'000) + 1000;
    t.entry_qty = t.exit_qty = t.max_qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + x % 1000), 3);
    t.avg_entry = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + x % 100'000), 2);
    t.avg_exit = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + (x >> 20) % 100'000), 2);
    t.contract_size = core::Decimal::from_i64(1);
    t.commission = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 500), 4);
    t.pnl_currency = "USDT";
    t.gross_pnl = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 20'000) - 10'000, 2);
    t.net_pnl = *t.gross_pnl - t.commission;
    t.outcome = t.net_pnl->is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    t.method = core::ReconstructionMethod::NetFlatToFlat;
    t.quality = core::DataQuality::Complete;
    t.fill_count = 2;
    const std::int64_t exec = static_cast<std::int64_t>(i) * 2;
    t.legs.push_back({exec, core::LegRole::Entry, t.entry_qty, t.avg_entry, t.open_time, t.commission, "USDT"});
    t.legs.push_back(
        {exec + 1, core::LegRole::Exit, t.exit_qty, *t.avg_exit, *t.close_time, std::nullopt, std::nullopt});
    t.realizations.push_back({exec + 1, *t.close_time, t.exit_qty, t.gross_pnl, t.net_pnl});
    out.push_back(std::move(t));
  }
  return out;
}

// The frame's stub: an id argument, the context, a small answer.
std::string stub_answer(std::int64_t n) { return "{\"n\":" + std::to_string(n) + ",\"label\":\"gruppo\"}"; }
Outcome stub_body(Call& call) {
  KAVRO_TRY_ARG(auto n, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  benchmark::DoNotOptimize(ctx);
  return Outcome::value(stub_answer(n));
}
constexpr ArgKey kKeys[] = {{"n", false}};
const ExtraCommand kExtras[] = {{CommandRow{"bench_sync_frame", Mode::Sync, managed::kState, kKeys}, stub_body, nullptr}};

// Keeps the answer; sync commands answer before dispatch() returns.
struct Keep final : ReplySink {
  bool ok = false;
  std::string json;
  void reply(bool o, std::string j) override {
    ok = o;
    json = std::move(j);
  }
};

struct Harness {
  std::filesystem::path dir;
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors ex{2, 2};
  std::unique_ptr<Dispatcher> dispatcher;
  std::int64_t attachment_id = 0;
  std::vector<std::uint8_t> image;

  Harness() {
    char tmpl[] = "/tmp/kavro-sync-commands-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto ctx = app::open_app_context(o);
    if (!ctx) {
      std::fprintf(stderr, "cannot open the data folder: %s\n", ctx.error().to_json().c_str());
      std::abort();
    }
    state.context = *ctx;
    auto filled = (*ctx)->with_writer([&](db::Connection& c) -> db::DbResult<void> {
      db::Account acc;
      acc.id = bench_account();
      acc.name = "bench";
      acc.provider = core::ProviderId::Binance;
      acc.connection = core::ConnectionMethod::ApiKey;
      acc.kind = core::AccountKind::Personal;
      acc.base_currency = "USDT";
      acc.status = core::SyncStatus::Idle;
      acc.settings = core::json::Value::object();
      KAVRO_TRY_VOID(db::account_insert(c, acc, std::nullopt));
      KAVRO_TRY_VOID(c.execute_batch(
          "INSERT INTO instruments (id, provider, symbol, market, asset_class, display, updated_at) "
          "VALUES (1, 'binance', 'S0', 'spot', 'crypto', 'S', 0)"));
      KAVRO_TRY_VOID(db::trades_replace_instrument(c, bench_account(), 1, make_trades()));
      db::InstrumentResolver resolver(core::ProviderId::Binance, bench_account());
      KAVRO_TRY_VOID(db::executions_insert(c, bench_account(), resolver, make_executions(), std::nullopt));
      return {};
    });
    if (!filled) std::abort();
    // A PNG of 15 MB: the signature, then varied bytes.
    image.resize(kImageBytes);
    std::uint64_t x = 0x2545F4914F6CDD1DULL;
    for (auto& b : image) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<std::uint8_t>(x);
    }
    constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(kPngSignature), std::end(kPngSignature), image.begin());
    const auto png = dir / "grafico.png";
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
    auto id = app::add_journal_attachment(**ctx, "s-0", png);
    if (!id) {
      std::fprintf(stderr, "cannot attach the image: %s\n", id.error().to_json().c_str());
      std::abort();
    }
    attachment_id = *id;
    ex.start();
    dispatcher = std::make_unique<Dispatcher>(Services{&state, &log, &jobs, nullptr, &ex}, kExtras);
  }
  ~Harness() {
    ex.join();
    state.context.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // One sync call as the transport makes it: the tree moved in, the answer
  // kept by the sink.
  bool invoke(const char* name, core::json::Value args, Keep& sink_out) {
    auto sink = std::make_shared<Keep>();
    Call call(name, args::Payload(std::move(args)), "main", sink, &dispatcher->services());
    if (!dispatcher->dispatch(call)) return false;
    sink_out.ok = sink->ok;
    sink_out.json = std::move(sink->json);
    return sink_out.ok;
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

void BM_SyncFrame(benchmark::State& st) {
  Harness& h = harness();
  const core::json::Value args = *core::json::parse(R"({"n":7})");
  Keep out;
  for (auto _ : st) {
    if (!h.invoke("bench_sync_frame", args, out)) st.SkipWithError(out.json.c_str());
    benchmark::DoNotOptimize(out.json);
  }
}
BENCHMARK(BM_SyncFrame);

// The body's own work, without the frame: the answer it writes.
void BM_SyncBodyAlone(benchmark::State& st) {
  for (auto _ : st) {
    std::string s = stub_answer(7);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SyncBodyAlone);

void BM_GetSettings(benchmark::State& st) {
  Harness& h = harness();
  Keep out;
  for (auto _ : st) {
    if (!h.invoke("get_settings", core::json::Value::object(), out)) st.SkipWithError(out.json.c_str());
    benchmark::DoNotOptimize(out.json);
  }
  st.counters["answer_bytes"] = static_cast<double>(out.json.size());
}
BENCHMARK(BM_GetSettings)->Unit(benchmark::kMicrosecond);

void BM_AppInfo100kTrades(benchmark::State& st) {
  Harness& h = harness();
  Keep out;
  // The counts are read once per data version: the first call after a change
  // pays the scan, the page's later calls do not. Both are reported.
  app::notify_data_changed(*h.state.context, "bench");
  const auto t0 = std::chrono::steady_clock::now();
  if (!h.invoke("app_info", core::json::Value::object(), out)) st.SkipWithError(out.json.c_str());
  st.counters["first_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : st) {
    if (!h.invoke("app_info", core::json::Value::object(), out)) st.SkipWithError(out.json.c_str());
    benchmark::DoNotOptimize(out.json);
  }
  if (out.json.find("\"trades\":100000") == std::string::npos || out.json.find("\"executions\":200000") == std::string::npos) {
    st.SkipWithError("app_info does not count 100,000 trades and 200,000 executions");
  }
}
BENCHMARK(BM_AppInfo100kTrades)->Unit(benchmark::kMillisecond);

void BM_JournalAttachment15MB(benchmark::State& st) {
  Harness& h = harness();
  core::json::Value args = core::json::Value::object();
  args.as_object()->insert("id", core::json::Value::integer(h.attachment_id));
  Keep out;
  for (auto _ : st) {
    if (!h.invoke("journal_attachment", args, out)) st.SkipWithError(out.json.c_str());
    benchmark::DoNotOptimize(out.json);
  }
  const std::size_t b64 = sodium_base64_ENCODED_LEN(kImageBytes, sodium_base64_VARIANT_ORIGINAL) - 1;
  if (out.json.size() < b64) st.SkipWithError("short answer");
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kImageBytes));
}
BENCHMARK(BM_JournalAttachment15MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: libsodium's Base64 of the same bytes into a buffer of its size.
void BM_SodiumBase64_15MB(benchmark::State& st) {
  Harness& h = harness();
  const std::size_t len = sodium_base64_ENCODED_LEN(kImageBytes, sodium_base64_VARIANT_ORIGINAL);
  for (auto _ : st) {
    std::string out(len, '\0');
    sodium_bin2base64(out.data(), len, h.image.data(), h.image.size(), sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kImageBytes));
}
BENCHMARK(BM_SodiumBase64_15MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
