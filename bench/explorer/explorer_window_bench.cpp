// The explorer's default view over a large journal: 1,000,000 trades in ten
// accounts, one account and a 90-day window, first page of 200 by close time
// descending (count and page, rows read), on a reader of the encrypted pool.
// The window on close time against the same window on open time.
//
// Targets: the close-time page in at most 5 ms, and within 2x of the
// open-time page.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/plain_engine.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {
namespace {

constexpr std::size_t kAccounts = 10;
constexpr std::size_t kPerAccount = 100'000;
constexpr std::int64_t kStart = 1'650'000'000'000;
constexpr std::int64_t kStep = 600'000;  // a trade opened every ten minutes: about 694 days
constexpr std::int64_t kDay = 86'400'000;
constexpr std::array<std::uint8_t, 32> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                               2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

core::Uuid account_of(std::size_t a) { return core::Uuid::from_u64_pair(0x3f1dULL, a + 1); }

std::vector<RebuiltTrade> make_trades(std::size_t account) {
  std::vector<RebuiltTrade> out;
  out.reserve(kPerAccount);
  std::uint64_t x = 0x2545f4914f6cdd1dULL * (account + 1);
  for (std::size_t i = 0; i < kPerAccount; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RebuiltTrade t;
    t.key = "w" + std::to_string(account) + "-" + std::to_string(i);
    t.symbol = "SYM" + std::to_string(i % 40);
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.open_time = kStart + static_cast<std::int64_t>(i) * kStep;
    // One trade in 2,000 is still open (a position held since its open).
    const bool open = x % 2000 == 0;
    t.status = open ? core::TradeStatus::Open : core::TradeStatus::Closed;
    t.entry_qty = t.max_qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + x % 1000), 3);
    t.exit_qty = open ? core::Decimal() : t.entry_qty;
    t.avg_entry = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + x % 100'000), 2);
    t.contract_size = core::Decimal::from_i64(1);
    t.commission = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 500), 4);
    t.pnl_currency = "USDT";
    if (!open) {
      // Held from a second to two days, so closes interleave with later opens.
      t.close_time = t.open_time + static_cast<std::int64_t>(x % (2 * kDay)) + 1000;
      t.avg_exit = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + (x >> 20) % 100'000), 2);
      t.gross_pnl = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 20'000) - 10'000, 2);
      t.net_pnl = *t.gross_pnl - t.commission;
      t.outcome = t.net_pnl->is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    }
    t.method = core::ReconstructionMethod::NetFlatToFlat;
    t.quality = core::DataQuality::Complete;
    t.fill_count = 2;
    out.push_back(std::move(t));
  }
  return out;
}

struct Store {
  bench::BenchDatabase db{"kavro-explorer-window-bench", kKey, false};
  Store() {
    db.with_writer([&](Connection& c) {
      auto tx = Transaction::begin(c);
      if (!tx) std::abort();
      for (std::size_t a = 0; a < kAccounts; ++a) {
        Account acc;
        acc.id = account_of(a);
        acc.name = "window " + std::to_string(a);
        acc.provider = core::ProviderId::Binance;
        acc.connection = core::ConnectionMethod::ApiKey;
        acc.kind = core::AccountKind::Personal;
        acc.base_currency = "USDT";
        acc.status = core::SyncStatus::Idle;
        acc.settings = core::json::Value::object();
        if (!account_insert(c, acc, std::nullopt)) std::abort();
        const std::string sql = "INSERT INTO instruments (id, provider, symbol, market, asset_class, display, "
                                "updated_at) VALUES (" + std::to_string(a + 1) + ", 'binance', 'W" +
                                std::to_string(a) + "', 'perpetual', 'crypto', 'W', 0)";
        if (!c.execute_batch(sql)) std::abort();
        if (!trades_replace_instrument(c, account_of(a), static_cast<std::int64_t>(a) + 1, make_trades(a))) {
          std::abort();
        }
      }
      // The application never runs ANALYZE: the planner works without statistics.
      if (!tx->commit()) std::abort();
    });
  }
};

Store& store() {
  static Store s;
  return s;
}

// Account 4's last 90 days, or 90 days in the middle of its history.
core::TradeFilter window(core::DayBasis basis, bool recent) {
  core::TradeFilter f;
  f.account_ids = {account_of(3)};
  f.time_basis = basis;
  const std::int64_t end = recent ? kStart + static_cast<std::int64_t>(kPerAccount) * kStep : kStart + 400 * kDay;
  f.from = end - 90 * kDay;
  f.to = end;
  return f;
}

void run_window(benchmark::State& state, core::DayBasis basis, bool recent) {
  Store& s = store();
  const core::TimeZone zone = core::TimeZone::utc();
  const core::TradeFilter f = window(basis, recent);
  std::int64_t total = 0;
  for (auto _ : state) {
    s.db.pool().with_reader([&](Connection& c) {
      auto page = trades_page(c, f, zone, SortKey::CloseTime, true, 0, 200);
      if (!page || page->trades.size() != 200) std::abort();
      total = page->total;
      benchmark::DoNotOptimize(page->trades.data());
    });
  }
  state.counters["matching"] = static_cast<double>(total);
}

// The same count and page with the window written over the effective time
// as one expression, which no index serves: the figure before the two ranges.
void BM_CloseTimeWindowRecentOneExpression(benchmark::State& state) {
  Store& s = store();
  const core::TradeFilter f = window(core::DayBasis::CloseTime, true);
  const std::string where = " FROM trades t WHERE (t.account_id IN (?1)) AND coalesce(t.close_time, t.open_time) >= ?2"
                            " AND coalesce(t.close_time, t.open_time) < ?3";
  const std::string order = " ORDER BY " + std::string(sort_key_sql(SortKey::CloseTime)) + " DESC, t.id DESC";
  std::int64_t total = 0;
  for (auto _ : state) {
    s.db.pool().with_reader([&](Connection& c) {
      auto bind = [&](Statement& st) {
        if (!st.bind_text(1, f.account_ids[0].to_string()) || !st.bind_i64(2, *f.from) || !st.bind_i64(3, *f.to)) {
          std::abort();
        }
      };
      auto count = c.prepare_cached("SELECT count(*)" + where);
      if (!count) std::abort();
      bind(**count);
      if (!(*count)->step()) std::abort();
      total = (*count)->col_i64(0).value();
      auto ids_st = c.prepare_cached("SELECT t.id" + where + order + " LIMIT 200 OFFSET 0");
      if (!ids_st) std::abort();
      bind(**ids_st);
      std::vector<std::int64_t> ids;
      while ((*ids_st)->step().value()) ids.push_back((*ids_st)->col_i64(0).value());
      auto rows = trades_by_ids(c, ids);
      if (!rows || rows->size() != 200) std::abort();
      benchmark::DoNotOptimize(rows->data());
    });
  }
  state.counters["matching"] = static_cast<double>(total);
}

void BM_CloseTimeWindowRecent(benchmark::State& s) { run_window(s, core::DayBasis::CloseTime, true); }
void BM_OpenTimeWindowRecent(benchmark::State& s) { run_window(s, core::DayBasis::OpenTime, true); }
void BM_CloseTimeWindowMiddle(benchmark::State& s) { run_window(s, core::DayBasis::CloseTime, false); }
void BM_OpenTimeWindowMiddle(benchmark::State& s) { run_window(s, core::DayBasis::OpenTime, false); }

BENCHMARK(BM_CloseTimeWindowRecentOneExpression)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CloseTimeWindowRecent)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenTimeWindowRecent)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CloseTimeWindowMiddle)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenTimeWindowMiddle)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace kavro::db

BENCHMARK_MAIN();
