// The trade explorer's page: 2,000 rows of 100,000 trades sorted by net P&L
// and by strategy, on the encrypted engine and on plain SQLite with the same
// schema (the difference is the cipher's page cost). The journal page's
// reads are in bench/journal.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/plain_engine.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {
namespace {

constexpr std::size_t kAccounts = 10;
constexpr std::size_t kPerAccount = 10'000;
constexpr std::int64_t kStart = 1'650'000'000'000;
constexpr std::array<std::uint8_t, 32> kKey = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                               2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

core::Uuid account_of(std::size_t a) { return core::Uuid::from_u64_pair(0xe1901e5ULL, a + 1); }

std::vector<RebuiltTrade> make_trades(std::size_t account) {
  std::vector<RebuiltTrade> out;
  out.reserve(kPerAccount);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL * (account + 1);
  for (std::size_t i = 0; i < kPerAccount; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RebuiltTrade t;
    t.key = "e" + std::to_string(account) + "-" + std::to_string(i);
    t.symbol = "SYM" + std::to_string(i % 40);
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.open_time = kStart + static_cast<std::int64_t>(i) * 600'000;
    t.status = core::TradeStatus::Closed;
    t.close_time = t.open_time + static_cast<std::int64_t>(x % 7'200'000) + 1000;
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
    const std::int64_t exec = static_cast<std::int64_t>(account * kPerAccount + i) * 2;
    t.legs.push_back({exec, core::LegRole::Entry, t.entry_qty, t.avg_entry, t.open_time, t.commission, "USDT"});
    t.legs.push_back({exec + 1, core::LegRole::Exit, t.exit_qty, *t.avg_exit, *t.close_time, std::nullopt,
                      std::nullopt});
    t.realizations.push_back({exec + 1, *t.close_time, t.exit_qty, t.gross_pnl, t.net_pnl});
    out.push_back(std::move(t));
  }
  return out;
}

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
        if (!trades_replace_instrument(c, account_of(a), static_cast<std::int64_t>(a) + 1, make_trades(a))) {
          std::abort();
        }
      }
      // Every third trade has a journal entry with one of twelve strategies.
      if (!c.execute_batch("INSERT INTO journal_entries (trade_key, strategy, created_at, updated_at) "
                           "SELECT key, 'strategia ' || (id % 12), 1, 1 FROM trades WHERE id % 3 = 0")) {
        std::abort();
      }
      if (!tx->commit() || !c.execute_batch("ANALYZE")) std::abort();
    });
  }
};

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
      if (!page || page->trades.size() != 2'000 || page->total != 100'000) std::abort();
      benchmark::DoNotOptimize(page->trades.data());
    });
  }
}

void BM_PageNetPnl(benchmark::State& s) { run_page(s, false, SortKey::NetPnl); }
void BM_PageNetPnlPlainEngine(benchmark::State& s) { run_page(s, true, SortKey::NetPnl); }
void BM_PageStrategy(benchmark::State& s) { run_page(s, false, SortKey::Strategy); }
void BM_PageStrategyPlainEngine(benchmark::State& s) { run_page(s, true, SortKey::Strategy); }

BENCHMARK(BM_PageNetPnl)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PageNetPnlPlainEngine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PageStrategy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PageStrategyPlainEngine)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace kavro::db

BENCHMARK_MAIN();
