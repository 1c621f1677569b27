// The explorer's time window against a plain scan of the stored rows: the set
// and the order of the trades selected, for every basis, with open trades,
// closed trades that lack a close time and trades right on the window's
// edges; and the query plans of a close-time window, which must reach the
// trades through the account indexes' time ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kavro/db/repo/testing/repo_fixture.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using core::TradeFilter;

// One hour in milliseconds, the unit of the stored times here. Test times are whole multiples of
// it, so a window edge can equal a trade's time exactly.
constexpr std::int64_t kHour = 3'600'000;
// Sort key for a row without a close time: greater than the close times generated here, so such
// rows come last in ascending order and first in descending order.
constexpr std::int64_t kMaxKey = std::numeric_limits<std::int64_t>::max();

// Builds a trade whose figures agree with each other: quantity is 1 and entry is 100, so a pnl of
// -2 gives an exit of 98, gross and net of -2 and a Loss. Without a pnl, the exit, both pnl fields
// and the outcome keep their defaults. The caller picks closed and close separately, which allows
// a closed trade with no close time.
RebuiltTrade stored_trade(std::string key, std::int64_t open, std::optional<std::int64_t> close, bool closed,
                          std::optional<std::int64_t> pnl) {
  RebuiltTrade t;
  t.key = std::move(key);
  t.symbol = "BTCUSDT";
  t.direction = core::Direction::Long;
  t.status = closed ? core::TradeStatus::Closed : core::TradeStatus::Open;
  t.open_time = open;
  t.close_time = close;
  t.entry_qty = t.exit_qty = t.max_qty = Decimal::from_i64(1);
  t.avg_entry = Decimal::from_i64(100);
  t.contract_size = Decimal::from_i64(1);
  t.commission = t.funding = t.swap = t.other_fees = Decimal::from_i64(0);
  t.pnl_currency = "USDT";
  if (pnl) {
    t.avg_exit = Decimal::from_i64(100 + *pnl);
    t.gross_pnl = t.net_pnl = Decimal::from_i64(*pnl);
    t.outcome = *pnl > 0 ? core::Outcome::Win : *pnl < 0 ? core::Outcome::Loss : core::Outcome::Breakeven;
  }
  t.method = core::ReconstructionMethod::NetFlatToFlat;
  t.quality = core::DataQuality::Complete;
  t.fill_count = 2;
  return t;
}

// What the plain scan needs from a stored trade. The id comes from the database, so rows are read
// back after storing rather than built from the generated trades.
struct Row {
  std::int64_t id = 0;
  std::string account;
  std::int64_t open = 0;
  std::optional<std::int64_t> close;
  bool closed = false;
  std::optional<double> pnl;
};

// Gives the tests the instrument row, the raw rows to compare with and the text of query plans.
class TradeWindowTest : public testing::RepoTest {
 public:
  void SetUp() override {
    // The base set-up runs before the insert. Instrument 1 is the id both tests pass to
    // trades_replace_instrument.
    RepoTest::SetUp();
    exec("INSERT INTO instruments (id, provider, symbol, market, asset_class, display, updated_at) "
         "VALUES (1, 'binance', 'BTCUSDT', 'spot', 'crypto', 'B', 0)");
  }

  // Reads the table without the filter code under test. There is no ORDER BY, so callers must
  // sort. A failed query is reported and gives an empty list, which the caller's size check then
  // stops on.
  std::vector<Row> rows() {
    auto r = conn().query_map(
        "SELECT id, account_id, open_time, close_time, status, net_pnl_f FROM trades",
        [](const Statement& s) -> DbResult<Row> {
          Row row;
          KAVRO_TRY(row.id, s.col_i64(0));
          KAVRO_TRY(row.account, s.col_text(1));
          KAVRO_TRY(row.open, s.col_i64(2));
          KAVRO_TRY(row.close, s.col_opt_i64(3));
          KAVRO_TRY(std::string status, s.col_text(4));
          row.closed = status == "closed";
          KAVRO_TRY(row.pnl, s.col_opt_f64(5));
          return row;
        });
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(std::vector<Row>{});
  }

  // The plan of one statement as SQLite reports it, one detail per line.
  std::string plan(const std::string& sql, const std::vector<SqlValue>& params) {
    auto st = conn().prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(st.has_value()) << st.error().display();
    // EXPECT does not end the function, and ASSERT cannot be used in one that returns a value, so
    // a failed prepare has to leave here before the statement is used.
    if (!st) return {};
    EXPECT_TRUE(bind_sql_values(*st, params).has_value());
    std::string out;
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row.has_value());
      if (!row || !*row) break;
      // Column 3 of EXPLAIN QUERY PLAN holds the readable detail, such as a SEARCH with its index
      // and constraints.
      out += st->col_text(3).value_or("?") + "\n";
    }
    return out;
  }
};

// Stores random trades, then in each round draws a filter, works out the answer by looping over
// the rows and compares it with both trades_page and trades_matching.
TEST_F(TradeWindowTest, WindowSelectsWhatTheEffectiveTimeSelects) {
  const std::vector<core::Uuid> accounts = {add_account(1), add_account(2), add_account(3)};
  // One seeded generator feeds the trades and then the filters. Adding or removing a draw shifts
  // the ones after it, which also changes the tallies checked at the end.
  std::mt19937_64 rng(20261217);
  auto in = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    std::vector<RebuiltTrade> trades;
    for (int i = 0; i < 150; ++i) {
      // Whole hours over a few days, so window edges often meet a trade's
      // open or close exactly, and closes often equal another trade's open.
      const std::int64_t open = in(0, 80) * kHour;
      const std::string key = "w" + std::to_string(a) + "-" + std::to_string(i);
      // Of 20 equally likely shapes, 0 to 2 are open, 3 is closed without a close time and 4 to 19
      // are closed normally. A normal trade may last 0 hours, so its open and close can be equal.
      const std::int64_t shape = in(0, 19);
      if (shape < 3) {
        trades.push_back(stored_trade(key, open, std::nullopt, false, std::nullopt));  // open
      } else if (shape == 3) {
        trades.push_back(stored_trade(key, open, std::nullopt, true, in(-2, 2)));  // closed, no close time
      } else {
        trades.push_back(stored_trade(key, open, open + in(0, 30) * kHour, true, in(-2, 2)));
      }
    }
    auto r = trades_replace_instrument(conn(), accounts[a], 1, trades);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  const std::vector<Row> all = rows();
  ASSERT_EQ(all.size(), 450u);

  std::size_t kept = 0, dropped = 0, on_from = 0, on_to = 0, without_close_kept = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    TradeFilter f;
    // A draw of 0 leaves the filter's default basis in place, so the default is tested as well.
    const std::int64_t basis = in(0, 3);
    if (basis == 1) f.time_basis = core::DayBasis::OpenTime;
    if (basis == 2) f.time_basis = core::DayBasis::CloseTime;
    if (basis == 3) f.time_basis = core::DayBasis::Realization;
    // The range goes past both ends of the data, where opens span 0 to 80 hours and closes reach
    // 110 at most. About one round in five has no lower edge, and the same holds for the upper
    // one.
    if (in(0, 9) < 8) f.from = in(-2, 110) * kHour;
    if (in(0, 9) < 8) f.to = in(-2, 110) * kHour;
    // Half of the reversed windows are put in order. The others stay reversed, such as from 50 h
    // to 20 h, and must select nothing.
    if (f.from && f.to && *f.from > *f.to && in(0, 1) == 0) std::swap(*f.from, *f.to);
    for (const core::Uuid& acc : accounts) {
      // Each account is picked one time in three, so about 30% of the rounds have an empty list,
      // which means no account filter.
      if (in(0, 2) == 0) f.account_ids.push_back(acc);
    }
    if (in(0, 5) == 0) f.status = in(0, 1) ? core::TradeStatus::Open : core::TradeStatus::Closed;
    if (in(0, 5) == 0) f.hour_from = static_cast<std::uint8_t>(in(0, 23));
    const SortKey key = std::vector{SortKey::CloseTime, SortKey::OpenTime, SortKey::NetPnl}[static_cast<std::size_t>(in(0, 2))];
    const bool desc = in(0, 1) == 1;

    const bool on_open = f.time_basis == core::DayBasis::OpenTime;
    std::vector<Row> expected;
    for (const Row& r : all) {
      // A missing close falls back to the open time. A trade from 10 h to 15 h is in the window 12
      // h to 20 h by close but not by open; an open trade from 10 h is outside it on either basis.
      const std::int64_t t = on_open ? r.open : r.close.value_or(r.open);
      const bool accounts_ok = f.account_ids.empty() || std::any_of(f.account_ids.begin(), f.account_ids.end(),
                                                                     [&](const core::Uuid& u) { return u.to_string() == r.account; });
      const bool status_ok = !f.status || (*f.status == core::TradeStatus::Closed) == r.closed;
      // Hour of day in UTC, matching the time zone passed to the queries: an open at 30 h counts
      // as hour 6.
      const bool hour_ok = !f.hour_from || (r.open / kHour) % 24 >= *f.hour_from;
      // The window includes its lower edge and excludes its upper one, so adjoining windows never
      // share a trade.
      const bool window_ok = (!f.from || t >= *f.from) && (!f.to || t < *f.to);
      if (!accounts_ok || !status_ok || !hour_ok) continue;
      if (!window_ok) {
        // Counts only rows that pass the other filters, so the window alone removed them.
        ++dropped;
        continue;
      }
      ++kept;
      if (f.from && t == *f.from) ++on_from;
      if (!r.close) ++without_close_kept;
      expected.push_back(r);
    }
    for (const Row& r : all) {
      const std::int64_t t = on_open ? r.open : r.close.value_or(r.open);
      if (f.to && t == *f.to) ++on_to;
    }

    // The page, in the key's order with ties by id in the same direction.
    auto sort_value = [&](const Row& r) -> std::pair<bool, double> {
      switch (key) {
        case SortKey::CloseTime: return {true, static_cast<double>(r.close.value_or(kMaxKey))};
        case SortKey::OpenTime: return {true, static_cast<double>(r.open)};
        // The flag sorts first, so a row without a pnl comes before even -2 in ascending order, as
        // NULL does in SQLite.
        default: return {r.pnl.has_value(), r.pnl.value_or(0.0)};
      }
    };
    std::vector<Row> ordered = expected;
    std::sort(ordered.begin(), ordered.end(), [&](const Row& a, const Row& b) {
      // The unique id completes the key, so no two rows tie and std::sort gives a single possible
      // order. Comparing whole tuples reverses the id along with the key when descending.
      const auto ka = std::tuple_cat(sort_value(a), std::tuple{a.id});
      const auto kb = std::tuple_cat(sort_value(b), std::tuple{b.id});
      return desc ? ka > kb : ka < kb;
    });
    // The offset may reach or pass the end. With 45 matches, offset 40 gives 5 ids and offset 47
    // gives none, while the total stays 45.
    const std::uint64_t offset = static_cast<std::uint64_t>(in(0, static_cast<std::int64_t>(ordered.size()) + 3));
    auto page = trades_page(conn(), f, core::TimeZone::utc(), key, desc, offset, 20);
    ASSERT_TRUE(page.has_value()) << page.error().display();
    EXPECT_EQ(page->total, static_cast<std::int64_t>(expected.size()));
    std::vector<std::int64_t> want, got;
    for (std::size_t i = offset; i < ordered.size() && i < offset + 20; ++i) want.push_back(ordered[i].id);
    for (const Trade& t : page->trades) got.push_back(t.id);
    EXPECT_EQ(got, want);

    // The whole selection, by effective close time then id.
    std::vector<Row> by_time = expected;
    // Here a missing close counts as the open time, unlike in the page's close-time key. A trade
    // opened at 5 h and never closed comes before one closed at 6 h, yet ends an ascending page.
    std::sort(by_time.begin(), by_time.end(), [](const Row& a, const Row& b) {
      return std::pair{a.close.value_or(a.open), a.id} < std::pair{b.close.value_or(b.open), b.id};
    });
    auto matching = trades_matching(conn(), f, core::TimeZone::utc());
    ASSERT_TRUE(matching.has_value()) << matching.error().display();
    std::vector<std::int64_t> in_order, matched;
    for (const Row& r : by_time) in_order.push_back(r.id);
    for (const Trade& t : *matching) matched.push_back(t.id);
    EXPECT_EQ(matched, in_order);
  }
  // The rounds must keep and drop trades, meet both edges and keep trades
  // without a close time, or they prove nothing about the window.
  EXPECT_GT(kept, 5000u);
  EXPECT_GT(dropped, 5000u);
  EXPECT_GT(on_from, 50u);
  EXPECT_GT(on_to, 50u);
  EXPECT_GT(without_close_kept, 500u);
}

// Checks the text of SQLite's plans, not results, for the statements that trades_page_plan
// returns.
TEST_F(TradeWindowTest, CloseTimeWindowReadsTheAccountIndexRanges) {
  const core::Uuid acc = add_account(1);
  add_account(2);
  std::vector<RebuiltTrade> trades;
  for (int i = 0; i < 300; ++i) {
    const std::int64_t open = static_cast<std::int64_t>(i) * kHour;
    // Every tenth trade is open; the others close an hour after opening. The window from 100 h to
    // 190 h holds 81 closed and 9 open trades, and without its upper end 201 of the 300.
    trades.push_back(i % 10 == 0 ? stored_trade("p" + std::to_string(i), open, std::nullopt, false, std::nullopt)
                                 : stored_trade("p" + std::to_string(i), open, open + kHour, true, i % 3 - 1));
  }
  auto r = trades_replace_instrument(conn(), acc, 1, trades);
  ASSERT_TRUE(r.has_value()) << r.error().display();

  // Without statistics (the application never runs ANALYZE) and with them.
  for (const bool analysed : {false, true}) {
    // Statistics stay in the database once gathered, so the pass without them has to come first.
    if (analysed) exec("ANALYZE");
    for (const core::DayBasis basis : {core::DayBasis::CloseTime, core::DayBasis::Realization}) {
      for (const bool both_ends : {true, false}) {
        SCOPED_TRACE(std::to_string(analysed) + " " + std::to_string(both_ends));
        TradeFilter f;
        f.account_ids = {acc};
        f.time_basis = basis;
        f.from = 100 * kHour;
        if (both_ends) f.to = 190 * kHour;
        // The close-time page reads both parts in index order; another key
        // sorts the window, still reached through the two index ranges.
        for (const SortKey key : {SortKey::CloseTime, SortKey::NetPnl}) {
          auto page_plan = trades_page_plan(conn(), f, key, true, 0, 200);
          ASSERT_TRUE(page_plan.has_value()) << page_plan.error().display();
          ASSERT_EQ(page_plan->counts.size(), 2u);
          // The close-time key has one id statement for each part, closed and open; the other key
          // has a single one covering both.
          ASSERT_EQ(page_plan->ids.size(), key == SortKey::CloseTime ? 2u : 1u);
          // The position in this list tells the checks below what a statement reads: 0 and 1 are
          // the closed and open counts, 2 and 3 the closed and open ids. For the pnl key, 2 is the
          // combined statement.
          std::vector<PageStatement> all = page_plan->counts;
          all.insert(all.end(), page_plan->ids.begin(), page_plan->ids.end());
          for (std::size_t k = 0; k < all.size(); ++k) {
            // With statistics SQLite may read another order's index whole
            // when most trades are in the window; that is its cost choice,
            // and the application keeps no statistics.
            if (analysed && key != SortKey::CloseTime && k >= 2) continue;
            const std::string p = plan(all[k].sql, all[k].params);
            SCOPED_TRACE(all[k].sql + "\n" + p);
            // Never the table, a whole-table index or all of the account's trades.
            EXPECT_EQ(p.find("SCAN"), std::string::npos);
            // The closing bracket matters: it matches a lookup by account alone, not one that goes
            // on to constrain close_time.
            EXPECT_EQ(p.find("(account_id=?)"), std::string::npos);
            const bool closed_part = k == 0 || (key == SortKey::CloseTime && k == 2);
            const bool open_part = k == 1 || (key == SortKey::CloseTime && k == 3);
            if (closed_part) {
              // The text stops after the lower bound, so it fits windows with and without an upper
              // end.
              EXPECT_NE(p.find("ix_trades_account_close (account_id=? AND close_time>"), std::string::npos);
            }
            if (open_part) {
              // SQLite prints an IS NULL lookup on an index in this same equality form.
              EXPECT_NE(p.find("ix_trades_account_close (account_id=? AND close_time=?)"), std::string::npos);
            }
            if (!closed_part && !open_part) {
              // SQLite's name for answering an OR with one index lookup per branch. Only the
              // closed branch's index is checked by name.
              EXPECT_NE(p.find("MULTI-INDEX OR"), std::string::npos);
              EXPECT_NE(p.find("ix_trades_account_close (account_id=? AND close_time>"), std::string::npos);
            }
            if (key == SortKey::CloseTime && k >= 2) {
              // A temporary b-tree is SQLite's sort step. Without one, rows leave the index
              // already in order.
              EXPECT_EQ(p.find("TEMP B-TREE"), std::string::npos);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavro::db
