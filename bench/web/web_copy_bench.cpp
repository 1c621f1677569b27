// The web copy's bulk work against its floors, measured in the same run:
//   - the documents of a first publication of 10,000 trades (4 fills, so 4
//     legs, and 2 costs each): the build read from the database plus the
//     sealing of every part, against zlib's deflate (level 6) and libsodium's
//     XChaCha20-Poly1305 of the same document bytes.
//     Target: BM_FirstPublicationDocuments at most 1.5 x BM_DeflatePlusSeal.
//   - partitioning 50 MB of 1 KB rows against writing the rows' JSON alone.
//     Target: BM_PartitionRows at most 1.2 x BM_WriteRowsJson. (Groups over
//     the payload limit are deflated to show they fit: BM_DeflateRowsReference
//     shows that share.)
//   - 1,000 phone edits applied (each in its own transaction, with its field
//     times) against 1,000 single-row journal updates by the repository, a
//     transaction each.
//     Target: BM_ApplyPhoneEdits at most 1.5 x BM_JournalUpdates.
//   - a publication against the in-process stand-in of the service, 10,000
//     trades with 20 journal notes and 3 day notes: the first one (every
//     part built, sealed, uploaded, committed) and the next one after one
//     journal edit made as the journal page makes it.
//     Target: BM_PublishAfterJournalEdit at most 0.15 x BM_FirstPublication
//     (both report publish_ms; the second also the ratio to the first).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/web_copy_standin.hpp"
#include "kavro/app/web_sync/publish.hpp"
#include "kavro/app/web_sync/build.hpp"
#include "kavro/app/web_sync/inbox.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/result.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/partition.hpp"
#include "bench/common/trade_dataset.hpp"

namespace {

using namespace kavro;

constexpr std::size_t kTrades = 10'000;
constexpr std::size_t kSymbols = 40;
constexpr std::int64_t kStart = 1'650'000'000'000;
constexpr std::int64_t kMinute = 60'000;
const std::string kService = "0f8fad5b-d9cb-469f-a165-70867728950e";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "web copy bench: %s\n", what.c_str());
  std::abort();
}

core::Uuid bench_account() { return core::Uuid::from_u64_pair(0xbe9cULL, 70); }

// Per trade on a perpetual: two buys, two sells and two funding payments
// inside the position. Trades on one symbol follow each other.
void fill_history(db::Connection& c) {
  std::vector<db::Execution> fills;
  std::vector<db::LedgerEntry> costs;
  fills.reserve(4 * kTrades);
  costs.reserve(2 * kTrades);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < kTrades; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const std::string symbol = "SYM" + std::to_string(i % kSymbols) + "USDT";
    const std::int64_t t0 = kStart + static_cast<std::int64_t>(i / kSymbols) * 10 * kMinute;
    const auto price = static_cast<std::int64_t>(4'000'000 + x % 100'000);
    for (int k = 0; k < 4; ++k) {
      db::Execution e;
      e.external_id = "f-" + std::to_string(i) + "-" + std::to_string(k);
      e.stream = "perp";
      e.instrument = {symbol, core::MarketType::Perpetual};
      e.side = k < 2 ? core::Side::Buy : core::Side::Sell;
      e.position_side = core::PositionSide::Both;
      e.qty = core::Decimal::from_scaled(500, 3);
      e.price = core::Decimal::from_scaled(price + (k < 2 ? 0 : static_cast<std::int64_t>((x >> 8) % 20'000) - 10'000), 2);
      e.fee = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + (x >> 16) % 90), 3);
      e.fee_asset = "USDT";
      e.time = t0 + k * kMinute;
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      fills.push_back(std::move(e));
    }
    for (int k = 0; k < 2; ++k) {
      db::LedgerEntry l;
      l.external_id = "l-" + std::to_string(i) + "-" + std::to_string(k);
      l.stream = "perp";
      l.kind = core::LedgerKind::Funding;
      l.asset = "USDT";
      l.amount = core::Decimal::from_scaled(-static_cast<std::int64_t>(1 + (x >> (20 + k)) % 500), 4);
      l.time = t0 + kMinute + 30'000 + k * kMinute;
      l.instrument = db::InstrumentKey{symbol, core::MarketType::Perpetual};
      l.source = core::SourceKind::Api;
      costs.push_back(std::move(l));
    }
  }
  db::InstrumentResolver resolver(core::ProviderId::Bybit, bench_account());
  if (!db::executions_insert(c, bench_account(), resolver, fills, std::nullopt)) die("executions");
  if (!db::ledger_insert(c, bench_account(), resolver, costs, std::nullopt)) die("ledger");
}

// The bench account with the history above, its trades rebuilt.
void add_bench_account(app::AppContext& ctx) {
  auto filled = ctx.with_writer([&](db::Connection& c) -> db::DbResult<void> {
    db::Account acc;
    acc.id = bench_account();
    acc.name = "bench";
    acc.provider = core::ProviderId::Bybit;
    acc.connection = core::ConnectionMethod::ApiKey;
    acc.kind = core::AccountKind::Personal;
    acc.base_currency = "USDT";
    acc.status = core::SyncStatus::Idle;
    acc.settings = core::json::Value::object();
    KAVRO_TRY_VOID(db::account_insert(c, acc, std::nullopt));
    fill_history(c);
    return {};
  });
  if (!filled) die("history: " + filled.error().display());
  if (auto r = app::rebuild_account_with_fx(ctx, bench_account()); !r) die("rebuild: " + r.error().to_json());
}

struct Fixture {
  kavro::bench::Context home{"web-copy"};  // its own data folder, removed at the end
  std::shared_ptr<app::AppContext>& ctx = home.ctx;
  e2e::DataKeySubkeys keys;
  std::vector<std::string> keys_of_trades;
  std::vector<std::vector<std::uint8_t>> documents;  // the uncompressed JSON of every part

  Fixture() : keys(*e2e::derive_data_subkeys(std::vector<std::uint8_t>(32, 7), kService)) {
    if (sodium_init() < 0) die("libsodium");
    add_bench_account(*ctx);
    auto shape = ctx->with_reader([](db::Connection& c) -> db::DbResult<std::vector<std::int64_t>> {
      std::vector<std::int64_t> out;
      for (const char* sql : {"SELECT count(*) FROM trades", "SELECT count(*) FROM trade_legs",
                              "SELECT count(*) FROM trade_ledger"}) {
        KAVRO_TRY(auto n, c.query_optional(sql, [](const db::Statement& s) { return s.col_i64(0); }));
        out.push_back(n ? *n : 0);
      }
      return out;
    });
    if (!shape) die("counts");
    std::fprintf(stderr, "web copy bench: %lld trades, %lld legs, %lld costs linked\n",
                 static_cast<long long>((*shape)[0]), static_cast<long long>((*shape)[1]),
                 static_cast<long long>((*shape)[2]));
    auto trade_keys = ctx->with_reader([](db::Connection& c) {
      return c.query_map("SELECT key FROM trades ORDER BY open_time LIMIT 1000",
                         [](const db::Statement& s) { return s.col_text(0); });
    });
    if (!trade_keys) die("trade keys");
    keys_of_trades = std::move(*trade_keys);
    auto build = app::web_sync::run_web_copy_build(*ctx, {}, false);
    if (!build) die("build: " + build.error().to_json());
    std::size_t bytes = 0;
    for (const auto& p : build->parts) {
      auto json = sync_model::gunzip_limited(*p.payload, std::size_t{64} << 20);
      if (!json) die("gunzip");
      bytes += json->size();
      documents.push_back(std::move(*json));
    }
    std::fprintf(stderr, "web copy bench: %zu parts, %zu bytes of JSON\n", documents.size(), bytes);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FirstPublicationDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  const auto context = e2e::text_bytes(kService);
  double build_ms = 0;
  double seal_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto build = app::web_sync::run_web_copy_build(*f.ctx, {}, false);
    if (!build) die("build");
    const auto t1 = std::chrono::steady_clock::now();
    std::size_t sealed_bytes = 0;
    for (const auto& p : build->parts) {
      auto sealed = sync_model::seal_data_blob(f.keys, 1, context, p.label, 1'765'000'000, *p.payload);
      if (!sealed) die("seal");
      sealed_bytes += sealed->envelope.size();
    }
    benchmark::DoNotOptimize(sealed_bytes);
    build_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    seal_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  }
  // Where the time goes: the build (database, documents, gzip) and the sealing.
  state.counters["build_ms"] = benchmark::Counter(build_ms, benchmark::Counter::kAvgIterations);
  state.counters["seal_ms"] = benchmark::Counter(seal_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstPublicationDocuments)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::vector<std::uint8_t> deflate6(const std::vector<std::uint8_t>& in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) die("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void BM_DeflatePlusSeal(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::uint8_t> key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, 7);
  std::vector<std::uint8_t> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 9);
  for (auto _ : state) {
    std::size_t sealed_bytes = 0;
    for (const auto& doc : f.documents) {
      const auto gz = deflate6(doc);
      std::vector<std::uint8_t> out(gz.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long n = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, gz.data(), gz.size(), nullptr, 0, nullptr, nonce.data(),
                                                 key.data());
      sealed_bytes += n;
    }
    benchmark::DoNotOptimize(sealed_bytes);
  }
}
BENCHMARK(BM_DeflatePlusSeal)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- partitioning

constexpr std::size_t kPartitionBytes = 50'000'000;

struct RowSource {
  std::int64_t id;
  std::int64_t open_time;
  std::string symbol;
  std::string notes;
};

std::vector<RowSource> row_sources() {
  std::vector<RowSource> out;
  std::uint64_t x = 0x2545F4914F6CDD1DULL;
  const std::string words[] = {"entrata", "uscita", "stop", "breakout", "ritesto", "fretta", "piano", "volume"};
  for (std::size_t i = 0; out.size() * 1024 < kPartitionBytes; ++i) {
    RowSource r{static_cast<std::int64_t>(1'000'000 + i), kStart + static_cast<std::int64_t>(i) * kMinute,
                "SYM" + std::to_string(i % kSymbols) + "USDT", {}};
    while (r.notes.size() < 880) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      r.notes += words[x % 8];
      r.notes += ' ';
      r.notes += std::to_string(x % 100'000);
      r.notes += ' ';
    }
    out.push_back(std::move(r));
  }
  return out;
}

// About 1 KB of JSON per row.
std::vector<std::string> write_rows(const std::vector<RowSource>& sources) {
  std::vector<std::string> rows;
  rows.reserve(sources.size());
  for (const auto& s : sources) {
    std::string out;
    out.reserve(1100);
    core::json::ObjectWriter w(out);
    core::json::write_i64_field(w, "id", s.id);
    core::json::write_i64_field(w, "openTime", s.open_time);
    core::json::write_string_field(w, "symbol", s.symbol);
    core::json::write_string_field(w, "notes", s.notes);
    w.close();
    rows.push_back(std::move(out));
  }
  return rows;
}

const std::vector<RowSource>& sources() {
  static const std::vector<RowSource> s = row_sources();
  return s;
}

void BM_WriteRowsJson(benchmark::State& state) {
  const auto& s = sources();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto rows = write_rows(s);
    bytes = 0;
    for (const auto& r : rows) bytes += r.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(s.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteRowsJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PartitionRows(benchmark::State& state) {
  static const std::vector<std::string> rows = write_rows(sources());
  std::size_t parts = 0;
  for (auto _ : state) {
    auto r = sync_model::partition_rows(rows, sync_model::kPartitionJsonBudget, sync_model::kPartitionBlobBudget,
                                        "2024-03");
    if (!r) die("partition");
    parts = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["parts"] = static_cast<double>(parts);
}
BENCHMARK(BM_PartitionRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Not a target: the deflate a group over the payload limit needs to show it
// fits (its gzip is kept as the part's payload), over the same rows joined.
void BM_DeflateRowsReference(benchmark::State& state) {
  static const std::vector<std::string> rows = write_rows(sources());
  std::vector<std::uint8_t> joined;
  for (const auto& r : rows) {
    joined.insert(joined.end(), r.begin(), r.end());
    joined.push_back(',');
  }
  for (auto _ : state) benchmark::DoNotOptimize(deflate6(joined));
}
BENCHMARK(BM_DeflateRowsReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- phone edits

constexpr std::size_t kEdits = 1'000;

void BM_ApplyPhoneEdits(benchmark::State& state) {
  Fixture& f = fixture();
  // Across the benchmark's runs too; in the past, as edits are capped to their receipt.
  static std::int64_t at = 1'760'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round newer than the last, so every edit takes its field.
    std::vector<app::web_sync::PendingEdit> edits;
    edits.reserve(kEdits);
    ++at;
    for (std::size_t i = 0; i < kEdits; ++i) {
      const std::string json = R"({"v":1,"op":"journal.set","key":")" + f.keys_of_trades[i % f.keys_of_trades.size()] +
                               R"(","at":)" + std::to_string(at) +
                               R"(,"fields":{"notes":{"value":"dal telefono )" + std::to_string(at + i) +
                               R"(","base":null}}})";
      auto op = sync_model::edit_op_from_json(e2e::text_bytes(json));
      if (!op) die("edit op: " + op.error().display());
      edits.push_back({"op" + std::to_string(i), std::move(*op), at});
    }
    state.ResumeTiming();
    const auto stats = app::web_sync::apply_phone_edits(*f.ctx, edits);
    if (stats.applied != kEdits) {
      die("phone edits not all applied: ops " + std::to_string(stats.ops) + " applied " + std::to_string(stats.applied) +
          " kept " + std::to_string(stats.kept) + " orphans " + std::to_string(stats.orphans) + " rejected " +
          std::to_string(stats.rejected));
    }
  }
}
BENCHMARK(BM_ApplyPhoneEdits)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_JournalUpdates(benchmark::State& state) {
  Fixture& f = fixture();
  static std::int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (std::size_t i = 0; i < kEdits; ++i) {
      db::JournalEntry e;
      e.trade_key = f.keys_of_trades[i % f.keys_of_trades.size()];
      e.notes = "dal PC " + std::to_string(round + static_cast<std::int64_t>(i));
      e.created_at = e.updated_at = 1'800'000'000'000 + round;
      auto r = f.ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
        KAVRO_TRY(auto tx, db::Transaction::begin(c));
        KAVRO_TRY_VOID(db::journal_upsert(c, e, false));
        return tx.commit();
      });
      if (!r) die("journal update");
    }
  }
}
BENCHMARK(BM_JournalUpdates)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- publications

constexpr std::size_t kJournalNotes = 20;

// The copy a user publishes: the history above with journal notes on trades
// spread over the months and three day notes, web access as a confirmed
// activation leaves it.
struct Published {
  kavro::bench::Context home{"web-publish"};
  std::shared_ptr<app::AppContext>& ctx = home.ctx;
  e2e::DataKeySubkeys keys;
  std::vector<std::string> noted;  // trade keys with a journal note
  std::int64_t edits = 0;

  Published() : keys(*e2e::derive_data_subkeys(std::vector<std::uint8_t>(32, 7), kService)) {
    add_bench_account(*ctx);
    auto trade_keys = ctx->with_reader([](db::Connection& c) {
      return c.query_map("SELECT key FROM trades ORDER BY open_time", [](const db::Statement& s) { return s.col_text(0); });
    });
    if (!trade_keys || trade_keys->size() < kJournalNotes) die("trade keys");
    for (std::size_t i = 0; i < kJournalNotes; ++i) {
      db::JournalEntry e;
      e.trade_key = (*trade_keys)[i * (trade_keys->size() / kJournalNotes)];
      e.notes = "nota " + std::to_string(i);
      e.tags = {"piano"};
      if (!app::save_journal_entry(*ctx, e)) die("journal note");
      noted.push_back(e.trade_key);
    }
    for (const char* day : {"2022-04-20", "2022-05-02", "2022-05-16"}) {
      db::DayNote n;
      n.day = day;
      n.plan = "attendere il ritesto";
      if (!app::save_day_note(*ctx, n)) die("day note");
    }
  }

  void activate() {
    if (!app::update_web_state(*ctx, [](core::WebState& s) {
          s = core::WebState{};
          s.account_id = kService;
          s.adk_version = 1;
          s.publisher = true;
          s.full_republish = true;
        })) {
      die("web state");
    }
  }

  app::PublishResult publish(app::testing::WebCopyStandIn& service) {
    app::web_sync::PublishInputs in;
    in.started = std::chrono::steady_clock::now();
    in.publisher = "pc-one";
    in.account_id = kService;
    in.key_version = 1;
    in.keys = &keys;
    in.status_generation = service.generation;
    auto r = app::web_sync::publish_web_copy(*ctx, service, in);
    if (!r) die("publish: " + r.error().to_json());
    return *r;
  }

  // One note rewritten through the journal command, as the page saves it.
  void edit_one_note() {
    auto entry = app::get_journal_entry(*ctx, noted[static_cast<std::size_t>(edits) % noted.size()]);
    if (!entry || !*entry) die("journal entry");
    db::JournalEntry e = **entry;
    e.notes = "rivista " + std::to_string(++edits);
    if (!app::save_journal_entry(*ctx, e)) die("journal edit");
  }
};

Published& published() {
  static Published p;
  return p;
}

double first_publication_ms = 0;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FirstPublication(benchmark::State& state) {
  Published& p = published();
  double total = 0;
  std::uint32_t blobs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app::testing::WebCopyStandIn service;
    p.activate();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = p.publish(service);
    total += ms_since(t0);
    blobs = r.uploaded;
  }
  first_publication_ms = total / static_cast<double>(state.iterations());
  state.counters["publish_ms"] = first_publication_ms;
  state.counters["uploaded"] = blobs;
}
BENCHMARK(BM_FirstPublication)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PublishAfterJournalEdit(benchmark::State& state) {
  Published& p = published();
  app::testing::WebCopyStandIn service;
  p.activate();
  (void)p.publish(service);
  double total = 0;
  std::uint32_t uploaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.edit_one_note();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = p.publish(service);
    total += ms_since(t0);
    if (!r.changed) die("the edit was not published");
    uploaded = r.uploaded;
  }
  const double ms = total / static_cast<double>(state.iterations());
  state.counters["publish_ms"] = ms;
  state.counters["uploaded"] = uploaded;
  if (first_publication_ms > 0) state.counters["ratio_to_first"] = ms / first_publication_ms;
}
BENCHMARK(BM_PublishAfterJournalEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Not a target: the same publication with the last build forgotten before
// each one, so the build reads and writes every part again and only the
// digests tell what to upload (how every publication worked before).
void BM_PublishAfterJournalEditWholeBuild(benchmark::State& state) {
  Published& p = published();
  app::testing::WebCopyStandIn service;
  p.activate();
  (void)p.publish(service);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.edit_one_note();
    {
      std::lock_guard lock(p.ctx->web_build_memo_mutex);
      p.ctx->web_build_memo.reset();
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (!p.publish(service).changed) die("the edit was not published");
    total += ms_since(t0);
  }
  const double ms = total / static_cast<double>(state.iterations());
  state.counters["publish_ms"] = ms;
  if (first_publication_ms > 0) state.counters["ratio_to_first"] = ms / first_publication_ms;
}
BENCHMARK(BM_PublishAfterJournalEditWholeBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
BENCHMARK_MAIN();
