// The journal page's reads: the list of 5,000 entries, each with its trade,
// on one connection; the entries alone; the same list written as the
// command's JSON text; and the data URL of a 15 MiB screenshot.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/plain_engine.hpp"
#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/trades.hpp"
#include "shell/results/explorer_results.hpp"

namespace kavro::db {
namespace {

// Twice as many trades as entries, so half of the stored trades have no journal entry and the list
// has to leave them out.
constexpr std::size_t kTrades = 10'000;
constexpr std::size_t kEntries = 5'000;
constexpr std::int64_t kStart = 1'650'000'000'000;
constexpr std::array<std::uint8_t, 32> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                               2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// A fixed id, so the account row and the trades written under it refer to the same account.
core::Uuid bench_account() { return core::Uuid::from_u64_pair(0x10a7e1ULL, 1); }

// Makes the same trades on every run: the random numbers start from a constant. Prices, amounts
// and durations are drawn, not derived from one another, except where noted below.
std::vector<RebuiltTrade> make_trades() {
  std::vector<RebuiltTrade> out;
  out.reserve(kTrades);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t i = 0; i < kTrades; ++i) {
    // One xorshift step per trade. The state must start as something other than zero, because zero
    // would stay zero forever.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    RebuiltTrade t;
    t.key = "j-" + std::to_string(i);
    t.symbol = "SYM" + std::to_string(i % 40);
    t.direction = i % 2 ? core::Direction::Short : core::Direction::Long;
    t.open_time = kStart + static_cast<std::int64_t>(i) * 600'000;
    t.status = core::TradeStatus::Closed;
    // A trade lasts from 1,000 to 7,200,999 ms, so it always closes after it opens. As opens are
    // only ten minutes apart, trades may overlap.
    t.close_time = t.open_time + static_cast<std::int64_t>(x % 7'200'000) + 1000;
    // Entered, exited and largest quantity are equal, as fits a closed trade with one entry and
    // one exit. The added 1 keeps the quantity above zero.
    t.entry_qty = t.exit_qty = t.max_qty = core::Decimal::from_scaled(static_cast<std::int64_t>(1 + x % 1000), 3);
    t.avg_entry = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + x % 100'000), 2);
    // Takes higher bits of the random number than the entry price does, so the exit price is not
    // simply the same value again.
    t.avg_exit = core::Decimal::from_scaled(static_cast<std::int64_t>(4'000'000 + (x >> 20) % 100'000), 2);
    t.contract_size = core::Decimal::from_i64(1);
    t.commission = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 500), 4);
    t.pnl_currency = "USDT";
    // The drawn integer runs from -10,000 to 9,999, so there are both wins and losses. It is not
    // computed from the two prices.
    t.gross_pnl = core::Decimal::from_scaled(static_cast<std::int64_t>(x % 20'000) - 10'000, 2);
    t.net_pnl = *t.gross_pnl - t.commission;
    // Decided on the net result, after commission. A net of exactly zero counts as a win here.
    t.outcome = t.net_pnl->is_negative() ? core::Outcome::Loss : core::Outcome::Win;
    t.method = core::ReconstructionMethod::NetFlatToFlat;
    t.quality = core::DataQuality::Complete;
    t.fill_count = 2;
    // Two execution ids per trade, unique across the list: trade 3 gets 6 for its entry and 7 for
    // its exit.
    const std::int64_t exec = static_cast<std::int64_t>(i) * 2;
    // The entry leg carries the whole commission and the exit leg none, so the legs add up to the
    // commission of the trade.
    t.legs.push_back({exec, core::LegRole::Entry, t.entry_qty, t.avg_entry, t.open_time, t.commission, "USDT"});
    t.legs.push_back({exec + 1, core::LegRole::Exit, t.exit_qty, *t.avg_exit, *t.close_time, std::nullopt,
                      std::nullopt});
    // The profit is realized by the exit execution, at the closing time and for the full quantity.
    t.realizations.push_back({exec + 1, *t.close_time, t.exit_qty, t.gross_pnl, t.net_pnl});
    out.push_back(std::move(t));
  }
  return out;
}

// 10,000 trades; the first 5,000 have an entry with notes, a strategy, two
// tags, a mistake and an emotion; every tenth entry has one screenshot.
struct JournalStore {
  bench::BenchDatabase db{"kavro-journal-bench", kKey, false};
  JournalStore() {
    // The order matters: account, instrument, trades, then entries and attachments, which are
    // selected from the trades already stored.
    db.with_writer([&](Connection& c) {
      Account acc;
      acc.id = bench_account();
      acc.name = "bench";
      acc.provider = core::ProviderId::Binance;
      acc.connection = core::ConnectionMethod::ApiKey;
      acc.kind = core::AccountKind::Personal;
      acc.base_currency = "USDT";
      acc.status = core::SyncStatus::Idle;
      acc.settings = core::json::Value::object();
      if (!account_insert(c, acc, std::nullopt)) std::abort();
      // The row is given id 1 by hand because trades_replace_instrument is called with that id
      // below.
      if (!c.execute_batch("INSERT INTO instruments (id, provider, symbol, market, asset_class, display, updated_at) "
                           "VALUES (1, 'binance', 'S0', 'spot', 'crypto', 'S', 0)")) {
        std::abort();
      }
      if (!trades_replace_instrument(c, bench_account(), 1, make_trades())) std::abort();
      // Builds the entries inside the database from the trade rows. Trade id 25 gets the note
      // 'nota 25' and, as 25 % 12 = 1, 'strategia 1'. This relies on a fresh database numbering
      // the trades from 1, so that the condition matches exactly kEntries rows.
      const std::string entries = "INSERT INTO journal_entries (trade_key, notes, strategy, tags, mistakes, emotions, "
                                  "created_at, updated_at) SELECT key, 'nota ' || id, 'strategia ' || (id % 12), "
                                  "'[\"a\",\"b\"]', '[\"fretta\"]', '[\"calma\"]', id, id FROM trades WHERE id <= " +
                                  std::to_string(kEntries);
      if (!c.execute_batch(entries)) std::abort();
      // The 5000 in this text has to be kept equal to kEntries by hand. The size column, 8,
      // matches the eight bytes of data. ANALYZE runs last, so that SQLite's statistics cover all
      // the rows just loaded.
      if (!c.execute_batch("INSERT INTO journal_attachments (trade_key, file_name, mime, size, data, created_at) "
                           "SELECT key, 'grafico.png', 'image/png', 8, x'89504e470d0a1a0a', id FROM trades "
                           "WHERE id <= 5000 AND id % 10 = 0; ANALYZE")) {
        std::abort();
      }
    });
  }
};

// Filled on the first call, which the benchmarks make before their loops, so loading is not timed.
JournalStore& store() {
  static JournalStore s;
  return s;
}

void BM_JournalList5000(benchmark::State& state) {
  JournalStore& s = store();
  for (auto _ : state) {
    s.db.pool().with_reader([&](Connection& c) {
      auto items = app::detail::list_journal_on(c);
      if (!items || items->size() != kEntries) std::abort();
      std::size_t found = 0;
      // Reading the trade of each item checks that all 5,000 entries came with theirs. A list with
      // missing trades would be faster and wrong, so it stops the program.
      for (const auto& item : *items) found += item.trade ? 1 : 0;
      if (found != kEntries) std::abort();
      benchmark::DoNotOptimize(found);
    });
  }
}

// The command's whole job: the list, then its JSON text.
void BM_JournalListText5000(benchmark::State& state) {
  JournalStore& s = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    s.db.pool().with_reader([&](Connection& c) {
      auto items = app::detail::list_journal_on(c);
      if (!items || items->size() != kEntries) std::abort();
      const std::string text = results::journal_list_result_json(*items);
      // The size of the last text becomes a counter, which shows whether a change in time goes
      // with a change in output.
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The entries alone, without their trades.
void BM_JournalEntries5000(benchmark::State& state) {
  JournalStore& s = store();
  for (auto _ : state) {
    s.db.pool().with_reader([&](Connection& c) {
      auto entries = journal_entries_list(c);
      // The same count is required as in BM_JournalList5000, so the gap between the two is the
      // cost of the trades.
      if (!entries || entries->size() != kEntries) std::abort();
      benchmark::DoNotOptimize(entries->data());
    });
  }
}

void BM_ScreenshotDataUrl(benchmark::State& state) {
  std::vector<std::uint8_t> image(kMaxImageBytes);
  // As 131 is odd, the low byte passes through all 256 values before it repeats, so the image is
  // not one constant byte.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 131);
  for (auto _ : state) {
    auto url = app::attachment_data_url("image/png", image);
    benchmark::DoNotOptimize(url.data());
  }
  // Counts the bytes of the image, not those of the longer URL, so the rate is per byte of input.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
}

// At least two seconds of running, so that iterations of several milliseconds are repeated often
// enough for a steady mean.
BENCHMARK(BM_JournalList5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JournalListText5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JournalEntries5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScreenshotDataUrl)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavro::db

BENCHMARK_MAIN();
