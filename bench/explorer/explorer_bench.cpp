// The trade explorer's page: 2,000 rows of 100,000 trades sorted by net P&L
// and by strategy, on the encrypted engine and on plain SQLite with the same
// schema (the difference is the cipher's page cost); one trade of 50 legs
// opened in full detail and written as the command's answer. The journal
// page's reads are in bench/journal.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/plain_engine.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/security/secrets.hpp"
#include "shell/results/explorer_results.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {
namespace {

// kAccounts times kPerAccount must stay 100,000, the total that run_page checks on each page.
constexpr std::size_t kAccounts = 10;
constexpr std::size_t kPerAccount = 10'000;
// Milliseconds since the Unix epoch: 2022-04-15 05:20 UTC.
constexpr std::int64_t kStart = 1'650'000'000'000;
constexpr std::array<std::uint8_t, 32> kKey = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                               2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

// The same index gives the same id on every call, so the account row and its trades can be written
// separately and still match.
core::Uuid account_of(std::size_t a) { return core::Uuid::from_u64_pair(0xe1901e5ULL, a + 1); }

// Builds closed trades directly, without going through reconstruction. The values depend only on
// the account index, so the encrypted and the plain store receive identical rows.
std::vector<RebuiltTrade> make_trades(std::size_t account) {
  std::vector<RebuiltTrade> out;
  out.reserve(kPerAccount);
  // The xorshift step below maps zero to zero, so the seed must not be zero; account + 1 keeps
  // account 0 from producing that.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL * (account + 1);
  for (std::size_t i = 0; i < kPerAccount; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RebuiltTrade t;
    t.key = "e" + std::to_string(account) + "-" + std::to_string(i);
    t.symbol = "SYM" + std::to_string(i % 40);
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    // Trades open ten minutes apart, about 69 days per account, and every account uses the same
    // open times.
    t.open_time = kStart + static_cast<std::int64_t>(i) * 600'000;
    t.status = core::TradeStatus::Closed;
    // Held from 1 second to just over 2 hours, so a trade can still be open when later ones start.
    t.close_time = t.open_time + static_cast<std::int64_t>(x % 7'200'000) + 1000;
    t.entry_qty = t.exit_qty = t.max_qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + x % 1000), 3);
    t.avg_entry = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + x % 100'000), 2);
    // Shifting x by 20 bits takes the exit price from other bits than the entry price, so the two
    // differ although one random number feeds the whole trade.
    t.avg_exit = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + (x >> 20) % 100'000), 2);
    t.contract_size = core::Decimal::from_i64(1);
    t.commission = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 500), 4);
    t.pnl_currency = "USDT";
    // Drawn on its own, not computed from prices and quantity, between -100.00 and 99.99. If x %
    // 20'000 is 12,345, gross is 23.45, the commission (x % 500 = 345) is 0.0345 and net is
    // 23.4155.
    t.gross_pnl = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 20'000) - 10'000, 2);
    t.net_pnl = *t.gross_pnl - t.commission;
    // A net of exactly zero is stored as a Win, since only negative results become a Loss.
    t.outcome = t.net_pnl->is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    t.method = core::ReconstructionMethod::NetFlatToFlat;
    t.quality = core::DataQuality::Complete;
    t.fill_count = 2;
    // Two consecutive numbers per trade, distinct across accounts: account 1, trade 0 gets 20000
    // for the entry and 20001 for the exit.
    const std::int64_t exec = static_cast<std::int64_t>(account * kPerAccount + i) * 2;
    t.legs.push_back({exec, core::LegRole::Entry, t.entry_qty, t.avg_entry, t.open_time, t.commission, "USDT"});
    // The exit leg has no fee because the entry leg carries the whole commission.
    t.legs.push_back({exec + 1, core::LegRole::Exit, t.exit_qty, *t.avg_exit, *t.close_time, std::nullopt,
                      std::nullopt});
    // One realization tied to the exit leg covers the full quantity, so its sums equal the trade's
    // own.
    t.realizations.push_back({exec + 1, *t.close_time, t.exit_qty, t.gross_pnl, t.net_pnl});
    out.push_back(std::move(t));
  }
  return out;
}

// A database filled once in a single transaction. Any failure aborts the program, so no benchmark
// runs on partial data.
struct Store {
  bench::BenchDatabase db;
  explicit Store(bool plain) : db("kavro-explorer-bench", kKey, plain) {
    db.with_writer([&](Connection& c) {
      auto tx = Transaction::begin(c);
      if (!tx) std::abort();
      for (std::size_t a = 0; a < kAccounts; ++a) {
        Account acc;
        acc.id = account_of(a);
        acc.name = "bench " + std::to_string(a);
        acc.provider = core::ProviderId::Binance;
        acc.connection = core::ConnectionMethod::ApiKey;
        acc.kind = core::AccountKind::Personal;
        acc.base_currency = "USDT";
        acc.status = core::SyncStatus::Idle;
        acc.settings = core::json::Value::object();
        if (!account_insert(c, acc, std::nullopt)) std::abort();
        const std::string sql = "INSERT INTO instruments (id, provider, symbol, market, asset_class, display, "
                                "updated_at) VALUES (" + std::to_string(a + 1) + ", 'binance', 'S" +
                                std::to_string(a) + "', 'spot', 'crypto', 'S', 0)";
        if (!c.execute_batch(sql)) std::abort();
        // The account and instrument rows that these trades refer to are written first; the
        // instrument id is the a + 1 inserted just above.
        if (!trades_replace_instrument(c, account_of(a), static_cast<std::int64_t>(a) + 1, make_trades(a))) {
          std::abort();
        }
      }
      // Every third trade has a journal entry with one of twelve strategies.
      if (!c.execute_batch("INSERT INTO journal_entries (trade_key, strategy, created_at, updated_at) "
                           "SELECT key, 'strategia ' || (id % 12), 1, 1 FROM trades WHERE id % 3 = 0")) {
        std::abort();
      }
      // ANALYZE runs after the commit, when the tables are full, so the query planner's statistics
      // describe the final data.
      if (!tx->commit() || !c.execute_batch("ANALYZE")) std::abort();
    });
  }
};

// The first call builds both stores, whichever one is asked for. run_page calls it before its
// loop, so the fill is not timed, but even a run filtered to one benchmark waits for both.
Store& store(bool plain) {
  static Store encrypted(false);
  static Store baseline(true);
  return plain ? baseline : encrypted;
}

void run_page(benchmark::State& state, bool plain, SortKey key) {
  Store& s = store(plain);
  const core::TimeZone zone = core::TimeZone::from_name("Europe/Rome").value();
  const core::TradeFilter filter;
  for (auto _ : state) {
    s.db.with_writer([&](Connection& c) {
      auto page = trades_page(c, filter, zone, key, true, 0, 2'000);
      // An error or a short page ends the program, so a failed query can't be reported as a fast
      // one.
      if (!page || page->trades.size() != 2'000 || page->total != 100'000) std::abort();
      benchmark::DoNotOptimize(page->trades.data());
    });
  }
}

void BM_PageNetPnl(benchmark::State& s) { run_page(s, false, SortKey::NetPnl); }
void BM_PageNetPnlPlainEngine(benchmark::State& s) { run_page(s, true, SortKey::NetPnl); }
// Two trades in three have no journal entry and so no strategy, which leaves long runs of rows
// tied on this sort key.
void BM_PageStrategy(benchmark::State& s) { run_page(s, false, SortKey::Strategy); }
void BM_PageStrategyPlainEngine(benchmark::State& s) { run_page(s, true, SortKey::Strategy); }

// A data folder with one trade of 50 legs: 49 buys of one unit a minute
// apart, then one sell of all 49, each fill with its fee.
struct DetailStore {
  std::filesystem::path dir;
  std::shared_ptr<app::AppContext> ctx;
  std::string key;
  DetailStore() {
    // The process id keeps concurrent runs apart; a folder left by an earlier process with the
    // same id is removed before use.
    dir = std::filesystem::temp_directory_path() / ("kavro-detail-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app::OpenOptions o;
    o.data_dir = dir / "data";
    // The key file lies beside the data folder under dir, so removing dir clears both.
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(dir / "user.key"));
    o.emitter = std::make_shared<app::testing::RecordingEmitter>();
    auto opened = app::open_app_context(o);
    if (!opened) std::abort();
    ctx = *opened;
    Account acc;
    acc.id = account_of(0);
    acc.name = "dettaglio";
    acc.provider = core::ProviderId::Binance;
    acc.connection = core::ConnectionMethod::ApiKey;
    acc.kind = core::AccountKind::Personal;
    acc.base_currency = "USDT";
    acc.status = core::SyncStatus::Idle;
    acc.settings = core::json::Value::object();
    if (!ctx->with_writer([&](Connection& c) { return account_insert(c, acc, std::nullopt); })) std::abort();
    InstrumentResolver resolver(core::ProviderId::Binance, acc.id);
    std::vector<Execution> fills;
    // Buys at 40,000 to 40,480 average 40,240 and the sell of 49 at 40,490 brings the position
    // back to zero: 49 x 250 = 12,250 before 50 fees of 0.12, which make 6.00.
    for (int k = 0; k < 50; ++k) {
      Execution e;
      e.external_id = "f" + std::to_string(k);
      e.stream = "spot";
      e.instrument = {"BTCUSDT", core::MarketType::Spot};
      e.side = k < 49 ? core::Side::Buy : core::Side::Sell;
      e.position_side = core::PositionSide::Both;
      e.qty = core::Decimal::from_i64(k < 49 ? 1 : 49);
      e.price = core::Decimal::from_i64(40'000 + k * 10);
      e.fee = core::Decimal::from_scaled(12, 2);
      e.fee_asset = "USDT";
      e.time = kStart + k * 60'000;
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      fills.push_back(e);
    }
    if (!ctx->with_writer([&](Connection& c) { return executions_insert(c, acc.id, resolver, fills, std::nullopt); })) {
      std::abort();
    }
    // Trades are derived from the stored fills, so this must follow the insert and precede the key
    // lookup below.
    if (!app::rebuild_account_with_fx(*ctx, acc.id)) std::abort();
    auto k = ctx->with_reader([&](Connection& c) {
      return c.query_row("SELECT key FROM trades", [](const Statement& st) { return st.col_text(0); });
    });
    if (!k) std::abort();
    key = *k;
  }
  // The context is released before its folder is deleted, so that this struct no longer holds the
  // database open while its files are removed.
  ~DetailStore() {
    ctx.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_TradeDetail50Legs(benchmark::State& state) {
  // Static because the library may call the function several times while it settles the iteration
  // count; the store is built once, outside the timed loop, and removed at program exit.
  static DetailStore s;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto d = app::load_trade_detail(*s.ctx, s.key);
    if (!d || d->fills.size() != 50) std::abort();
    // Timed together with the load, so the figure covers both reading the trade and writing its
    // JSON text.
    const std::string text = results::trade_detail_json(*d);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // The size of one answer in bytes, taken from the last iteration and not summed over iterations.
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Each benchmark repeats until at least one second has been measured, which steadies the average
// of short page reads.
BENCHMARK(BM_PageNetPnl)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PageNetPnlPlainEngine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PageStrategy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PageStrategyPlainEngine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TradeDetail50Legs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace kavro::db

BENCHMARK_MAIN();
