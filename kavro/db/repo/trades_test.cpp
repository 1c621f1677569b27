/*
 * Runs the trade repository's functions against a SQL database and checks what they build, store
 * and return. Most tests make RebuiltTrade values with two helpers, write them through store, read
 * them back through the query functions, and compare the result with literal values or with an
 * order or selection worked out in the test itself. The fixture supplies the connection and three
 * instruments; an account has to be added before trades are stored for it. Pages, whole reads,
 * reads by id range and narrow rows are checked against one another, so a change to one read path
 * shows up as a difference from the rest. The later tests cover writing: child rows, manual marks,
 * and a failed rebuild leaving the earlier rows in place.
 */
#include "kavro/db/repo/trades.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using core::TradeFilter;

// Meant for literals known to parse: the result of parse is dereferenced without a check.
Decimal dec(std::string_view s) { return *Decimal::parse(s); }

// Gives a long trade whose numbers agree: 1 unit in at 100 and out at 110 makes 10 gross, and with
// zero costs 10 net, a win. Nothing is recomputed when a test changes a field afterwards, so
// setting commission to 0.5 still leaves net_pnl at 10.
RebuiltTrade closed_trade(std::string key, std::int64_t open, std::int64_t close) {
  RebuiltTrade t;
  t.key = std::move(key);
  t.symbol = "BTCUSDT";
  t.market = core::MarketType::Spot;
  t.asset_class = core::AssetClass::Crypto;
  t.direction = core::Direction::Long;
  t.status = core::TradeStatus::Closed;
  t.open_time = open;
  t.close_time = close;
  t.entry_qty = t.exit_qty = t.max_qty = dec("1");
  t.avg_entry = dec("100");
  t.avg_exit = dec("110");
  t.contract_size = dec("1");
  t.gross_pnl = dec("10");
  t.commission = t.funding = t.swap = t.other_fees = dec("0");
  t.net_pnl = dec("10");
  t.pnl_currency = "USDT";
  t.outcome = core::Outcome::Win;
  t.method = core::ReconstructionMethod::NetFlatToFlat;
  t.quality = core::DataQuality::Complete;
  t.fill_count = 2;
  return t;
}

// Starts from a closed trade and resets what only a finished trade has; the close time of 0 is a
// filler that reset removes. The cost fields stay set, so an open trade still has a fee total,
// which the fee filter test relies on.
RebuiltTrade open_trade(std::string key, std::int64_t open) {
  RebuiltTrade t = closed_trade(std::move(key), open, 0);
  t.status = core::TradeStatus::Open;
  t.close_time.reset();
  t.avg_exit.reset();
  t.gross_pnl.reset();
  t.net_pnl.reset();
  t.outcome.reset();
  return t;
}

class TradesTest : public testing::RepoTest {
 public:
  // The base set-up runs first because the inserts go through its exec. Stored trades refer to an
  // instrument by foreign key, so ids 1 to 3 have to exist before any store; a later test uses 77
  // precisely because no such row is made here.
  void SetUp() override {
    RepoTest::SetUp();
    for (int i = 1; i <= 3; ++i) {
      exec("INSERT INTO instruments (id, provider, symbol, market, asset_class, display, updated_at) VALUES (" +
           std::to_string(i) + ", 'binance', 'SYM" + std::to_string(i) + "', 'spot', 'crypto', 'S', 0)");
    }
  }

  // Replaces all trades of this account and instrument, so a second call with the same pair drops
  // what the first one stored. A failed ASSERT here marks the test as failed but returns only from
  // this helper; the calling test carries on.
  void store(const core::Uuid& account, std::int64_t instrument, const std::vector<RebuiltTrade>& trades) {
    auto r = trades_replace_instrument(conn(), account, instrument, trades);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  void exec(const std::string& sql) { RepoTest::exec(sql); }

  std::vector<std::string> keys_of(const std::vector<Trade>& trades) {
    std::vector<std::string> out;
    for (const Trade& t : trades) out.push_back(t.key);
    return out;
  }
  // Sorts the keys, so callers compare which trades were selected and not the order they were read
  // in. A failed read is recorded as a failure and gives an empty list, which lets a table of
  // cases run on to its end.
  std::vector<std::string> matching_keys(const TradeFilter& f) {
    auto r = trades_matching(conn(), f, core::TimeZone::utc());
    EXPECT_TRUE(r.has_value()) << r.error().display();
    std::vector<std::string> keys = r ? keys_of(*r) : std::vector<std::string>{};
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // When the lookup fails the test is marked as failed and a default Trade comes back, so callers
  // can read fields without checking first.
  Trade by_key(std::string_view key) {
    auto r = trade_by_key(conn(), key);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r.value_or(Trade{});
  }
};

// ---- filter to SQL

struct WhereCase {
  const char* what;
  // Applied to a default TradeFilter, so the expected SQL shows the effect of only the fields set
  // here.
  std::function<void(TradeFilter&)> edit;
  // Compared as exact text and in order, so any change in spacing, alias or placeholder number in
  // the generated SQL has to be repeated in the table.
  std::vector<std::string> conditions;
  // The value at index i is bound to ?i+1. The type counts as well as the value, hence
  // std::int64_t for integers, std::string for text and double for amounts.
  std::vector<SqlValue> params;
};

// Checks the SQL text and its bound values without running the query. Placeholder numbers run on
// across the conditions of one filter, and a number may be used twice for one value, as in the
// close-time windows where ?1 appears on both sides of the OR.
TEST_F(TradesTest, FilterWhereGolden) {
  const core::Uuid a1 = add_account(1);
  const core::Uuid a2 = add_account(2);
  const std::string s1 = a1.to_string(), s2 = a2.to_string();
  // One bound pattern serves all seven text columns, so each of them names ?1. The search text is
  // trimmed, each %, _ and backslash gets a backslash in front, and % is put at both ends: 50%_a\b
  // becomes %50\%\_a\\b%. The ESCAPE clause makes those backslashes work.
  const std::string like = " LIKE ?1 ESCAPE '\\'";
  const std::vector<WhereCase> cases = {
      {"nothing set", [](TradeFilter&) {}, {}, {}},
      {"accounts and a group",
       [&](TradeFilter& f) {
         // Accounts and groups widen each other: they share one condition joined by OR, so a trade
         // needs only one of them. The two accounts take ?1 and ?2, which leaves ?3 for the group.
         f.account_ids = {a1, a2};
         f.group_ids = {7};
       },
       {"(t.account_id IN (?1,?2) OR t.account_id IN (SELECT account_id FROM account_group_members WHERE group_id "
        "IN (?3)))"},
       {s1, s2, std::int64_t{7}}},
      {"groups only", [](TradeFilter& f) { f.group_ids = {3, 4}; },
       {"(t.account_id IN (SELECT account_id FROM account_group_members WHERE group_id IN (?1,?2)))"},
       {std::int64_t{3}, std::int64_t{4}}},
      {"providers", [](TradeFilter& f) { f.providers = {core::ProviderId::Bybit, core::ProviderId::Metatrader5}; },
       {"a.provider IN (?1,?2)"}, {std::string("bybit"), std::string("metatrader5")}},
      {"kinds", [](TradeFilter& f) { f.account_kinds = {core::AccountKind::PropFunded}; }, {"a.kind IN (?1)"},
       {std::string("prop_funded")}},
      {"markets", [](TradeFilter& f) { f.markets = {core::MarketType::Perpetual}; }, {"t.market IN (?1)"},
       {std::string("perpetual")}},
      {"asset classes", [](TradeFilter& f) { f.asset_classes = {core::AssetClass::Metals}; },
       {"t.asset_class IN (?1)"}, {std::string("metals")}},
      {"symbols upper-cased, ASCII letters only", [](TradeFilter& f) { f.symbols = {"btcUsdt", "äbc"}; },
       {"upper(t.symbol) IN (?1,?2)"}, {std::string("BTCUSDT"), std::string("äBC")}},
      {"strategies", [](TradeFilter& f) { f.strategies = {"Breakout"}; }, {"j.strategy IN (?1)"},
       {std::string("Breakout")}},
      {"tags", [](TradeFilter& f) { f.tags = {"a", "b"}; },
       {"EXISTS (SELECT 1 FROM trade_tags tt WHERE tt.trade_key = t.key AND tt.tag IN (?1,?2))"},
       {std::string("a"), std::string("b")}},
      {"mistakes", [](TradeFilter& f) { f.mistakes = {"fomo"}; },
       {"EXISTS (SELECT 1 FROM json_each(j.mistakes) jm WHERE jm.value IN (?1))"}, {std::string("fomo")}},
      {"without journal", [](TradeFilter& f) { f.has_journal = false; }, {"j.trade_key IS NULL"}, {}},
      {"with journal", [](TradeFilter& f) { f.has_journal = true; }, {"j.trade_key IS NOT NULL"}, {}},
      {"min rating", [](TradeFilter& f) { f.min_rating = 4; }, {"j.rating >= ?1"}, {std::int64_t{4}}},
      {"direction", [](TradeFilter& f) { f.direction = core::Direction::Short; }, {"t.direction = ?1"},
       {std::string("short")}},
      {"outcome", [](TradeFilter& f) { f.outcome = core::Outcome::Breakeven; }, {"t.outcome = ?1"},
       {std::string("breakeven")}},
      {"outcome manual", [](TradeFilter& f) { f.outcome_manual = true; }, {"t.outcome_manual = 1"}, {}},
      {"outcome not manual", [](TradeFilter& f) { f.outcome_manual = false; }, {"t.outcome_manual = 0"}, {}},
      {"be stop", [](TradeFilter& f) { f.be_stop = false; }, {"t.be_stop = 0"}, {}},
      {"status", [](TradeFilter& f) { f.status = core::TradeStatus::Open; }, {"t.status = ?1"},
       {std::string("open")}},
      {"window on open time",
       [](TradeFilter& f) {
         // Every trade has an open time, so the window is two plain conditions. It is half open:
         // 100 is inside, 200 is not.
         f.time_basis = core::DayBasis::OpenTime;
         f.from = 100;
         f.to = 200;
       },
       {"t.open_time >= ?1", "t.open_time < ?2"}, {std::int64_t{100}, std::int64_t{200}}},
      {"window on close time",
       [](TradeFilter& f) {
         // An open trade has no close time and is placed by its open time instead. The IS NULL
         // test keeps a closed trade from also getting in through its open time.
         f.time_basis = core::DayBasis::CloseTime;
         f.from = 5;
       },
       {"((t.close_time >= ?1) OR (t.close_time IS NULL AND t.open_time >= ?1))"}, {std::int64_t{5}}},
      {"window on close time, both ends",
       [](TradeFilter& f) {
         f.time_basis = core::DayBasis::CloseTime;
         f.from = 5;
         f.to = 8;
       },
       {"((t.close_time >= ?1 AND t.close_time < ?2) OR (t.close_time IS NULL AND t.open_time >= ?1 AND "
        "t.open_time < ?2))"},
       {std::int64_t{5}, std::int64_t{8}}},
      {"window on realisation, end only",
       [](TradeFilter& f) {
         // The Realization basis gives the same kind of condition as CloseTime. With no lower
         // bound, the upper one takes ?1.
         f.time_basis = core::DayBasis::Realization;
         f.to = 9;
       },
       {"((t.close_time < ?1) OR (t.close_time IS NULL AND t.open_time < ?1))"}, {std::int64_t{9}}},
      {"window without basis", [](TradeFilter& f) { f.from = 1; },
       {"((t.close_time >= ?1) OR (t.close_time IS NULL AND t.open_time >= ?1))"}, {std::int64_t{1}}},
      {"durations",
       [](TradeFilter& f) {
         // Both duration bounds are inclusive, unlike the end of a time window: a trade of exactly
         // 20 ms passes a maximum of 20.
         f.min_duration_ms = 10;
         f.max_duration_ms = 20;
       },
       {"t.duration_ms >= ?1", "t.duration_ms <= ?2"}, {std::int64_t{10}, std::int64_t{20}}},
      {"pnl and fees",
       [](TradeFilter& f) {
         // Decimal bounds are bound as doubles, since they are compared with the floating-point
         // columns net_pnl_f and fees_f and not with the decimal text.
         f.min_pnl = dec("-1.5");
         f.max_pnl = dec("2.25");
         f.min_fees = dec("0.1");
         f.max_fees = dec("3");
       },
       {"t.net_pnl_f >= ?1", "t.net_pnl_f <= ?2", "t.fees_f >= ?3", "t.fees_f <= ?4"},
       {-1.5, 2.25, 0.1, 3.0}},
      {"text trimmed and escaped", [](TradeFilter& f) { f.text = "  50%_a\\b \t"; },
       {"(t.symbol" + like + " OR a.name" + like + " OR j.notes" + like + " OR j.strategy" + like + " OR j.setup" +
        like + " OR j.tags" + like + " OR t.position_external_id" + like + ")"},
       {std::string("%50\\%\\_a\\\\b%")}},
      {"text of white space only", [](TradeFilter& f) { f.text = " \u00a0\t"; }, {}, {}},
      {"hours, weekdays and sessions stay out of SQL",
       [](TradeFilter& f) {
         // Hours and weekdays depend on a time zone, and trade_filter_where is not given one. The
         // reads that take a zone apply these fields, so here they leave no condition and no
         // parameter.
         f.hour_from = 9;
         f.hour_to = 17;
         f.weekdays = {1};
         f.sessions = {core::TradingSession::London};
       },
       {}, {}},
      {"steps in order",
       [](TradeFilter& f) {
         // Conditions come out as market, rating, status whatever order the fields are set in, and
         // the placeholders are numbered in that order: status is assigned first here but ends up
         // as ?3.
         f.status = core::TradeStatus::Closed;
         f.markets = {core::MarketType::Spot};
         f.min_rating = 2;
       },
       {"t.market IN (?1)", "j.rating >= ?2", "t.status = ?3"},
       {std::string("spot"), std::int64_t{2}, std::string("closed")}},
  };
  for (const WhereCase& c : cases) {
    // A new filter for each case keeps one case's fields from reaching the next.
    TradeFilter f;
    c.edit(f);
    auto w = trade_filter_where(conn(), f);
    // Must be an ASSERT, because the lines after it dereference the result.
    ASSERT_TRUE(w.has_value()) << c.what << ": " << w.error().display();
    EXPECT_EQ(w->conditions, c.conditions) << c.what;
    EXPECT_EQ(w->params, c.params) << c.what;
  }

  // Archived and demo accounts go first, as ?1 onwards.
  exec("UPDATE accounts SET archived = 1 WHERE id = '" + s1 + "'");
  TradeFilter f;
  f.status = core::TradeStatus::Closed;
  auto w = trade_filter_where(conn(), f);
  ASSERT_TRUE(w.has_value());
  // The excluded account is bound first, which pushes the status from ?1 to ?2.
  EXPECT_EQ(w->conditions, (std::vector<std::string>{"t.account_id NOT IN (?1)", "t.status = ?2"}));
  EXPECT_EQ(w->params, (std::vector<SqlValue>{s1, std::string("closed")}));
  // The first account is still archived, but include_archived now lets it in, so the demo account
  // is the only one left to exclude.
  exec("UPDATE accounts SET is_demo = 1 WHERE id = '" + s2 + "'");
  f.include_archived = true;
  w = trade_filter_where(conn(), f);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->params, (std::vector<SqlValue>{s2, std::string("closed")}));
  f.include_demo = true;
  // Both included: no lookup runs, so even a missing accounts table goes unnoticed.
  exec("ALTER TABLE accounts RENAME TO accounts_gone");
  w = trade_filter_where(conn(), f);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->conditions, (std::vector<std::string>{"t.status = ?1"}));
  // Leaving demo accounts out again brings the account lookup back. It now meets the renamed
  // table, and its error has to reach the caller instead of being taken as no accounts to exclude.
  f.include_demo = false;
  w = trade_filter_where(conn(), f);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, DbError::Kind::Sqlite);
}

// Runs filters over stored rows, to show that the SQL selects what the filter means. Each row is
// there to be kept by one case and dropped by another.
TEST_F(TradesTest, FilterSelectsTheRightTrades) {
  const core::Uuid acc = add_account(1);
  // A closed trade that differs from the default only in its symbol and times.
  auto t = [](std::string key, std::string symbol, std::int64_t open, std::int64_t close) {
    RebuiltTrade r = closed_trade(std::move(key), open, close);
    r.symbol = std::move(symbol);
    return r;
  };
  // k4 holds the searched text literally. k5 would match only if % and _ worked as wildcards, and
  // k6 only if the backslash were swallowed as an escape for the b, so the text case must return
  // k4 alone.
  std::vector<RebuiltTrade> trades = {
      t("k1", "BTCUSDT", 1000, 2000), t("k2", "btcUsdt", 1000, 3000), t("k3", "äbc", 1500, 1600),
      t("k4", "X50%_a\\bY", 1000, 1100), t("k5", "50xxa\\b", 1000, 1100), t("k6", "50%_ab", 1000, 1100),
      open_trade("k7", 2500),
  };
  // Without its own symbol the open trade would keep BTCUSDT and turn up in the symbol case.
  trades[6].symbol = "OPEN";
  // k1 and k7 get fees exactly equal to the later bound of 0.5, which shows that the bound is
  // inclusive and that an open trade's fees count.
  trades[0].commission = dec("0.5");
  trades[6].commission = dec("0.5");
  store(acc, 1, trades);
  // Only k1 and k2 have a journal. The other trades have null journal columns, so a condition on
  // strategy or rating drops them, even the lowest bound of 1.
  exec("INSERT INTO journal_entries (trade_key, strategy, rating, created_at, updated_at) VALUES "
       "('k1', 'Breakout', 5, 0, 0), ('k2', 'Range', 2, 0, 0)");

  struct Case {
    const char* what;
    std::function<void(TradeFilter&)> edit;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"symbol without ASCII case", [](TradeFilter& f) { f.symbols = {"btcusdt"}; }, {"k1", "k2"}},
      {"non-ASCII symbol by its own text", [](TradeFilter& f) { f.symbols = {"äbc"}; }, {"k3"}},
      {"non-ASCII symbol, ASCII part upper", [](TradeFilter& f) { f.symbols = {"äBC"}; }, {"k3"}},
      {"text with wildcards is literal", [](TradeFilter& f) { f.text = " 50%_a\\b "; }, {"k4"}},
      {"without journal", [](TradeFilter& f) { f.has_journal = false; }, {"k3", "k4", "k5", "k6", "k7"}},
      {"strategy needs a journal", [](TradeFilter& f) { f.strategies = {"Breakout"}; }, {"k1"}},
      {"rating needs a journal", [](TradeFilter& f) { f.min_rating = 1; }, {"k1", "k2"}},
      {"open trade fails a pnl bound", [](TradeFilter& f) { f.min_pnl = dec("-1000"); },
       {"k1", "k2", "k3", "k4", "k5", "k6"}},
      {"open trade fails a duration bound", [](TradeFilter& f) { f.max_duration_ms = 1'000'000; },
       {"k1", "k2", "k3", "k4", "k5", "k6"}},
      {"fees bound keeps the open trade", [](TradeFilter& f) { f.min_fees = dec("0.5"); }, {"k1", "k7"}},
      {"close-time window places the open trade at its open",
       [](TradeFilter& f) {
         // The window runs from 2000 up to but not including 3000. k1 closes at 2000 and is in, k2
         // closes at 3000 and is out, and k7 is open since 2500 and is in by its open time.
         f.time_basis = core::DayBasis::CloseTime;
         f.from = 2000;
         f.to = 3000;
       },
       {"k1", "k7"}},
      {"open-time window",
       [](TradeFilter& f) {
         // k3 opens at 1500, exactly the excluded end, so it stays out along with k7, which opened
         // at 2500.
         f.time_basis = core::DayBasis::OpenTime;
         f.from = 1000;
         f.to = 1500;
       },
       {"k1", "k2", "k4", "k5", "k6"}},
  };
  for (const Case& c : cases) {
    TradeFilter f;
    c.edit(f);
    EXPECT_EQ(matching_keys(f), c.keys) << c.what;
  }

  // Archived accounts are left out unless asked for.
  exec("UPDATE accounts SET archived = 1");
  EXPECT_TRUE(matching_keys(TradeFilter{}).empty());
  TradeFilter all;
  // The flag brings back the whole set, including the open trade.
  all.include_archived = true;
  EXPECT_EQ(matching_keys(all).size(), 7u);
}

// ---- sort keys and pages

TEST_F(TradesTest, SortKeyNames) {
  // Some sort keys have two accepted names, for example volume and entryQty, and both must give
  // the same key.
  const std::vector<std::pair<std::string, SortKey>> ok = {
      {"openTime", SortKey::OpenTime}, {"closeTime", SortKey::CloseTime}, {"account", SortKey::Account},
      {"accountName", SortKey::Account}, {"duration", SortKey::Duration}, {"durationMs", SortKey::Duration},
      {"entryQty", SortKey::EntryQty}, {"volume", SortKey::EntryQty}, {"strategy", SortKey::Strategy},
  };
  for (const auto& [name, key] : ok) {
    auto k = sort_key_from_str(name);
    ASSERT_TRUE(k.has_value()) << name;
    EXPECT_EQ(*k, key) << name;
  }
  // Names are matched exactly: a capital letter, an empty name and the SQL column name are all
  // refused, and the message ends with the name that was given.
  for (const std::string name : {"Symbol", "", "close_time"}) {
    auto k = sort_key_from_str(name);
    ASSERT_FALSE(k.has_value()) << name;
    EXPECT_EQ(k.error().kind, DbError::Kind::Constraint);
    EXPECT_EQ(k.error().text, "ordinamento non supportato: " + name);
  }
}

TEST_F(TradesTest, PagesAreStableAndNeverOverlap) {
  const core::Uuid acc = add_account(1);
  std::vector<RebuiltTrade> trades;
  // A constant seed gives the same trades on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 57; ++i) {
    // Few distinct close times and P&L values, so ties are common.
    const std::int64_t close = 10'000 + static_cast<std::int64_t>(rng() % 5) * 1000;
    // Every ninth trade is open, from p0 to p54, which makes 7 of 57. They bring null close times
    // and null P&L into the sort.
    RebuiltTrade t = i % 9 == 0 ? open_trade("p" + std::to_string(i), 500 + i)
                                : closed_trade("p" + std::to_string(i), close - 100, close);
    // Open trades keep their missing P&L; the others get 0, 1 or 2, so most neighbours in the P&L
    // order tie and the id has to decide.
    if (t.net_pnl) t.net_pnl = Decimal::from_i64(static_cast<std::int64_t>(rng() % 3));
    // AAA comes before bbb whether or not letter case counts, so the plain string comparison below
    // agrees with either kind of sort.
    t.symbol = i % 2 ? "AAA" : "bbb";
    trades.push_back(t);
  }
  store(acc, 1, trades);
  auto all = trades_matching(conn(), TradeFilter{}, core::TimeZone::utc());
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), trades.size());

  // All trades belong to one account, so the Account key ties throughout and the order rests on
  // the id alone.
  for (SortKey key : {SortKey::CloseTime, SortKey::NetPnl, SortKey::Symbol, SortKey::Account}) {
    for (bool desc : {false, true}) {
      std::vector<Trade> seen;
      // Seven pages are read: five of ten trades, one of seven at offset 50, and one at offset 60
      // that must be empty but still report the total of 57.
      for (std::uint64_t offset = 0; offset < 70; offset += 10) {
        auto page = trades_page(conn(), TradeFilter{}, core::TimeZone::utc(), key, desc, offset, 10);
        ASSERT_TRUE(page.has_value()) << page.error().display();
        EXPECT_EQ(page->total, 57);
        EXPECT_EQ(page->trades.size(), offset < 50 ? 10u : (offset == 50 ? 7u : 0u));
        seen.insert(seen.end(), page->trades.begin(), page->trades.end());
      }
      ASSERT_EQ(seen.size(), 57u);
      // With 57 rows seen, 57 different ids mean that no trade was repeated and therefore none was
      // missed.
      std::set<std::int64_t> ids;
      for (const Trade& t : seen) ids.insert(t.id);
      EXPECT_EQ(ids.size(), 57u) << "a trade on two pages";
      // The pages concatenated are one total order, key then id, in the direction asked.
      auto value = [&](const Trade& t) -> std::tuple<bool, double, std::string> {
        // Rebuilds each sort key from the returned row. A missing close time counts as the largest
        // integer, so open trades come last ascending.
        switch (key) {
          case SortKey::CloseTime:
            return {false, static_cast<double>(t.close_time.value_or(std::numeric_limits<std::int64_t>::max())), ""};
          // The leading bool puts trades without P&L before all others when ascending, negative
          // amounts included, since false is less than true.
          case SortKey::NetPnl: return {t.net_pnl.has_value(), t.net_pnl ? t.net_pnl->to_double() : 0.0, ""};
          case SortKey::Symbol: return {false, 0.0, t.symbol};
          default: return {false, 0.0, t.account_name};
        }
      };
      for (std::size_t i = 1; i < seen.size(); ++i) {
        // The id is added as the last part of the key. The comparison below is strict, so two
        // neighbours can never count as equal, and on a tie the ids must run in the same direction
        // as the key.
        auto a = std::tuple_cat(value(seen[i - 1]), std::tuple{seen[i - 1].id});
        auto b = std::tuple_cat(value(seen[i]), std::tuple{seen[i].id});
        EXPECT_TRUE(desc ? a > b : a < b) << "key " << static_cast<int>(key) << " at " << i;
      }
      if (key == SortKey::CloseTime) {
        // Open trades last ascending, first descending.
        EXPECT_EQ(desc ? seen.front().status : seen.back().status, core::TradeStatus::Open);
      }
      // Repeating a page gives the same trades.
      auto again = trades_page(conn(), TradeFilter{}, core::TimeZone::utc(), key, desc, 20, 10);
      ASSERT_TRUE(again.has_value());
      // Offset 20 with limit 10 must give positions 20 to 29 of the first walk.
      EXPECT_EQ(keys_of(again->trades), keys_of(std::vector<Trade>(seen.begin() + 20, seen.begin() + 30)));
    }
  }
}

// Close-time pages of filtered views (an account, a symbol), read as closed
// and open parts merged, walk the same order as sorting every selected trade
// by coalesce(close_time, +inf), then id.
TEST_F(TradesTest, FilteredCloseTimePagesFollowTheWholeOrder) {
  const core::Uuid a1 = add_account(1);
  const core::Uuid a2 = add_account(2);
  std::mt19937_64 rng(5);
  for (const core::Uuid& acc : {a1, a2}) {
    std::vector<RebuiltTrade> trades;
    for (int i = 0; i < 40; ++i) {
      // Trade keys must be unique over all accounts, so each key starts with the tail of its
      // account's id.
      const std::string key = acc.to_string().substr(30) + "-" + std::to_string(i);
      const std::int64_t close = 10'000 + static_cast<std::int64_t>(rng() % 4) * 1000;
      RebuiltTrade t = i % 7 == 0 ? open_trade(key, 500 + i) : closed_trade(key, close - 100, close);
      // Every third trade is BBB in both accounts, so the symbol filter selects 14 from each and
      // its pages mix two accounts.
      t.symbol = i % 3 ? "AAA" : "BBB";
      trades.push_back(t);
    }
    store(acc, 1, trades);
  }
  TradeFilter one;
  one.account_ids = {a2};
  TradeFilter symbol;
  symbol.symbols = {"bbb"};
  for (const TradeFilter& f : {one, symbol}) {
    auto all = trades_matching(conn(), f, core::TimeZone::utc());
    ASSERT_TRUE(all.has_value());
    // Without any trades the comparisons below would pass and show nothing.
    ASSERT_FALSE(all->empty());
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (const Trade& t : *all) order.emplace_back(t.close_time.value_or(std::numeric_limits<std::int64_t>::max()), t.id);
    std::sort(order.begin(), order.end());
    for (bool desc : {false, true}) {
      std::vector<std::int64_t> want;
      for (const auto& [time, id] : order) want.push_back(id);
      // Descending is the exact reverse: open trades move to the front, and ids run downwards
      // within equal times.
      if (desc) std::reverse(want.begin(), want.end());
      std::vector<std::int64_t> seen;
      // Goes one page past the last trade. With 40 trades the offsets run to 42, where the page
      // must be empty and the total still 40.
      for (std::uint64_t offset = 0; offset < want.size() + 7; offset += 7) {
        auto page = trades_page(conn(), f, core::TimeZone::utc(), SortKey::CloseTime, desc, offset, 7);
        ASSERT_TRUE(page.has_value()) << page.error().display();
        EXPECT_EQ(page->total, static_cast<std::int64_t>(want.size()));
        for (const Trade& t : page->trades) seen.push_back(t.id);
      }
      EXPECT_EQ(seen, want) << (desc ? "descending" : "ascending");
    }
  }
}

// The parted read (row-id ranges read apart, joined, sorted) gives what the
// one read gives, filters and the time window included.
TEST_F(TradesTest, PartedReadEqualsTheWholeRead) {
  const core::Uuid a1 = add_account(1);
  const core::Uuid a2 = add_account(2);
  std::mt19937_64 rng(11);
  // Runs on through both accounts, giving the keys q0 to q79, so q3 below belongs to the first
  // account and q44 and q50 to the second.
  int n = 0;
  for (const core::Uuid& acc : {a1, a2}) {
    std::vector<RebuiltTrade> trades;
    for (int i = 0; i < 40; ++i, ++n) {
      // Few distinct close times, so the order leans on the id tie-break.
      const std::int64_t close = 10'000 + static_cast<std::int64_t>(rng() % 4) * 3'600'000;
      const std::string key = "q" + std::to_string(n);
      RebuiltTrade t = i % 7 == 0 ? open_trade(key, 500 + i) : closed_trade(key, close - 100, close);
      t.symbol = i % 3 ? "AAA" : "BBB";
      // Partial closes, two of them at one instant: their stored order must hold.
      for (int r = 0; r < i % 4; ++r) {
        // Entries 0 and 1 both fall at close - 50, while entry 2 falls at close - 60 + 2 = close -
        // 58. The last one listed is therefore the earliest in time, so neither list order nor
        // time alone gives the expected sequence.
        t.realizations.push_back(RebuiltRealization{100 * n + r, close - 50 + (r == 2 ? -10 : 0) + (r == 1 ? 0 : r),
                                                    dec("0.25"), dec(std::to_string(r)), std::nullopt});
      }
      trades.push_back(t);
    }
    store(acc, 1, trades);
  }
  // The three journals cover a strategy with text, a null one and an empty one, so a read that
  // confused null with empty would differ from the other.
  exec("INSERT INTO journal_entries(trade_key, strategy, tags, created_at, updated_at) VALUES "
       "('q3', 'breakout', '[\"a\",\"b\"]', 1, 1), ('q44', NULL, '[\"c\"]', 1, 1), ('q50', '', '[]', 1, 1)");
  // What a dataset reads of a whole row.
  const auto narrow = [](const Trade& t) {
    // The values are matched to the fields by position, so a change in the order of ViewTradeRow's
    // fields has to be made here too.
    return ViewTradeRow{t.id, t.key, t.account_id, t.instrument_id, t.symbol, t.market, t.asset_class, t.direction,
                        t.status, t.open_time, t.close_time, t.entry_qty, t.avg_entry, t.contract_size, t.gross_pnl,
                        t.commission, t.funding, t.swap, t.other_fees, t.net_pnl, t.pnl_currency, t.return_pct,
                        t.risk_amount, t.r_multiple, t.outcome, t.be_stop, t.quality, t.quality_notes, t.provider,
                        t.account_kind, t.strategy, t.tags};
  };
  auto span = trade_id_span(conn());
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->count, 80);
  // The ids have no gaps here: 80 rows span a distance of 79.
  EXPECT_EQ(span->last - span->first, 79);
  TradeFilter only_aaa;
  only_aaa.symbols = {"AAA"};
  TradeFilter hours;
  // Hours 0 to 2 cannot be decided in SQL, so this filter takes the path that tests rows after
  // reading them. Closed trades open just after hour 0, 1, 2 or 3 UTC, and those at hour 3 are
  // dropped.
  hours.hour_from = 0;
  hours.hour_to = 2;
  for (const TradeFilter& f : {TradeFilter{}, only_aaa, hours}) {
    auto whole = trades_matching(conn(), f, core::TimeZone::utc());
    ASSERT_TRUE(whole.has_value());
    for (std::int64_t parts : {1, 3, 7}) {
      // Rounds up so that the ranges cover the whole span. For 3 parts, 79 / 3 + 1 = 27 ids each,
      // starting at 0, 27 and 54 from the first id; the last range would reach 80 and is cut to
      // 79.
      const std::int64_t width = (span->last - span->first) / parts + 1;
      std::vector<Trade> joined;
      for (std::int64_t k = 0; k < parts; ++k) {
        // Ranges include both ends, so the next one starts right after the previous one ends and
        // no id is read twice.
        const std::int64_t first = span->first + k * width;
        auto part = trades_matching_in_range(conn(), f, core::TimeZone::utc(),
                                             TradeIdRange{first, std::min(span->last, first + width - 1)}, 4);
        ASSERT_TRUE(part.has_value());
        joined.insert(joined.end(), part->begin(), part->end());
      }
      // The joined list follows the id ranges, not time, so it needs a sort over all parts before
      // it can equal the whole read.
      sort_trades_by_close_then_id(joined);
      EXPECT_EQ(joined, *whole) << parts << " parts";

      // The narrow rows of the same ranges, ordered in place, and the
      // realisations of each range's trades joined.
      std::vector<std::vector<ViewTradeRow>> read;
      std::vector<TradeRealization> realized;
      for (std::int64_t k = 0; k < parts; ++k) {
        const std::int64_t first = span->first + k * width;
        const TradeIdRange range{first, std::min(span->last, first + width - 1)};
        auto part = view_rows_matching_in_range(conn(), f, core::TimeZone::utc(), range, 4);
        ASSERT_TRUE(part.has_value());
        std::vector<std::int64_t> ids;
        for (const ViewTradeRow& r : *part) ids.push_back(r.id);
        // The narrow rows do not come in id order, so the ids are sorted before the realisations
        // are read.
        std::sort(ids.begin(), ids.end());
        auto re = trade_realizations_in_range(conn(), ids, range);
        ASSERT_TRUE(re.has_value());
        // The ranges rise and do not overlap, so appending their results keeps the trades in
        // ascending id order without another sort.
        realized.insert(realized.end(), re->begin(), re->end());
        read.push_back(std::move(*part));
      }
      std::vector<ViewTradeRow> ordered;
      // The order is given as pairs of part and position in that part. The rows are looked up
      // through it, so the parts themselves are not rearranged.
      for (const auto& [part, at] : close_then_id_order(read)) ordered.push_back(read[part][at]);
      std::vector<ViewTradeRow> expected;
      std::vector<std::int64_t> ids;
      for (const Trade& t : *whole) {
        expected.push_back(narrow(t));
        ids.push_back(t.id);
      }
      EXPECT_EQ(ordered, expected) << parts << " parts";
      // With this few ids the read follows the order of the list it is given, so sorting the list
      // makes it line up with the joined ranges.
      std::sort(ids.begin(), ids.end());
      auto all = trade_realizations(conn(), ids);
      ASSERT_TRUE(all.has_value());
      EXPECT_EQ(realized, *all) << parts << " parts";
    }
  }
  auto one = view_rows_matching(conn(), TradeFilter{}, core::TimeZone::utc());
  ASSERT_TRUE(one.has_value());
  // With a single part the first half of each pair is of no use, so the loop below indexes by the
  // second half alone.
  const std::vector<std::vector<ViewTradeRow>> single{*one};
  auto whole = trades_matching(conn(), TradeFilter{}, core::TimeZone::utc());
  ASSERT_TRUE(whole.has_value());
  const auto order = close_then_id_order(single);
  // Checked before the loop, which uses the size of one list to index into the other.
  ASSERT_EQ(order.size(), whole->size());
  for (std::size_t i = 0; i < whole->size(); ++i) EXPECT_EQ((*one)[order[i].second], narrow((*whole)[i])) << i;
  // The comparisons above show only that two reads agree with each other; this one checks the
  // journal values against what was inserted.
  const auto q3 = std::ranges::find(*one, std::string("q3"), &ViewTradeRow::key);
  ASSERT_NE(q3, one->end());
  EXPECT_EQ(q3->strategy, std::optional<std::string>("breakout"));
  EXPECT_EQ(q3->tags, (std::vector<std::string>{"a", "b"}));
  exec("DELETE FROM trades");
  auto none = trade_id_span(conn());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->count, 0);
  // An empty table gives a last id below the first, so the span covers no ids at all.
  EXPECT_LT(none->last, none->first);
}

TEST_F(TradesTest, OffsetBeyondTheEnd) {
  const core::Uuid acc = add_account(1);
  store(acc, 1, {closed_trade("a", 0, 10), closed_trade("b", 0, 20)});
  TradeFilter post;
  // Starting from hour 0 drops nothing, but it sends the read through the path that filters by
  // time outside SQL, so both paths meet the extreme offsets.
  post.hour_from = 0;
  for (const TradeFilter& f : {TradeFilter{}, post}) {
    // The offsets are the exact end, one past the largest signed 64-bit value, and the largest
    // unsigned one. The limit is the largest unsigned value as well, so a plain offset + limit
    // would wrap: 2 plus the maximum gives 1.
    for (std::uint64_t offset : {std::uint64_t{2}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
      auto page = trades_page(conn(), f, core::TimeZone::utc(), SortKey::CloseTime, false, offset,
                              ~std::uint64_t{0});
      ASSERT_TRUE(page.has_value()) << offset << ": " << page.error().display();
      EXPECT_EQ(page->total, 2);
      EXPECT_TRUE(page->trades.empty());
    }
  }
  TradeFilter none;
  // A filter that selects nothing gives a successful page with a total of 0, not an error.
  none.symbols = {"NOPE"};
  auto page = trades_page(conn(), none, core::TimeZone::utc(), SortKey::OpenTime, true, 0, 50);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->total, 0);
  EXPECT_TRUE(page->trades.empty());
}

// The total counted once stands for every page of its filter: the key names
// the filter's count alone (not the order or page), and a known total is
// given back instead of being counted.
TEST_F(TradesTest, PageTotalCountedOnceUnderItsKey) {
  const core::Uuid acc = add_account(1);
  const core::Uuid other = add_account(2);
  store(acc, 1, {closed_trade("a", 0, 10), closed_trade("b", 0, 20), closed_trade("c", 0, 30)});
  store(other, 1, {closed_trade("d", 0, 40)});
  TradeFilter mine;
  mine.account_ids = {acc};
  TradeFilter window;
  window.from = 15;  // on close time: counted in two parts
  TradeFilter hours;
  hours.hour_from = 0;
  for (const TradeFilter& f : {TradeFilter{}, mine, window}) {
    auto key = trades_page_total_key(conn(), f);
    // Two things are checked: the call succeeded, and it gave a key for this filter.
    ASSERT_TRUE(key && *key) << (key ? "no key" : key.error().display());
    auto counted = trades_page(conn(), f, core::TimeZone::utc(), SortKey::NetPnl, true, 1, 1);
    ASSERT_TRUE(counted) << counted.error().display();
    EXPECT_EQ(trades_page_total(conn(), f).value(), counted->total);
    // 99 is wrong on purpose: if it comes back as the total, nothing was counted again, and the
    // trades must be the same as without it.
    auto given = trades_page(conn(), f, core::TimeZone::utc(), SortKey::NetPnl, true, 1, 1, 99);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->total, 99);
    ASSERT_EQ(given->trades.size(), counted->trades.size());
    if (!given->trades.empty()) {
      EXPECT_EQ(given->trades[0].id, counted->trades[0].id);
    }
  }
  EXPECT_EQ(trades_page_total(conn(), mine).value(), 3);
  // Closes at 20, 30 and 40 lie past the start of 15, and the one at 10 does not.
  EXPECT_EQ(trades_page_total(conn(), window).value(), 3);
  EXPECT_NE(trades_page_total_key(conn(), mine).value(), trades_page_total_key(conn(), TradeFilter{}).value());
  // This filter differs from the first only in the bound account id, so its SQL text is the same.
  // The keys must still differ, or one account would be given the other's total.
  TradeFilter theirs;
  theirs.account_ids = {other};
  EXPECT_NE(trades_page_total_key(conn(), mine).value(), trades_page_total_key(conn(), theirs).value());
  // A filter with hours succeeds but has no key, because the SQL conditions leave the hours out
  // and so do not describe the whole selection.
  EXPECT_FALSE(trades_page_total_key(conn(), hours).value().has_value());
}

// The hour, weekday and session window of a trade opened at ms, worked out
// from the local calendar date independently of the filter's own test.
bool brute_time_match(const TradeFilter& f, const core::TimeZone& zone, std::int64_t ms) {
  const core::NaiveDateTime local = core::local_date_time_of_ms(ms, zone);
  const int h = local.hour;
  // Both ends are whole hours and inclusive, so 9 to 17 keeps 17:59. When the start is after the
  // end the window wraps past midnight: 22 to 2 keeps 22, 23, 0, 1 and 2. With only one end set
  // there is no wrap.
  if (f.hour_from && f.hour_to) {
    const bool in = *f.hour_from <= *f.hour_to ? (h >= *f.hour_from && h <= *f.hour_to)
                                               : (h >= *f.hour_from || h <= *f.hour_to);
    if (!in) return false;
  } else if (f.hour_from && h < *f.hour_from) {
    return false;
  } else if (f.hour_to && h > *f.hour_to) {
    return false;
  }
  if (!f.weekdays.empty()) {
    // Days since 1970-01-01 (a Thursday) of the local date.
    int y = local.date.year;
    const int m = local.date.month;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end of its year.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.date.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the counted year is 1969, giving era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 = 0.
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    // Day 0 gives (0 + 7 + 3) % 7 + 1 = 4, a Thursday. Adding 7 keeps the value from going
    // negative for dates before 1970.
    const int iso = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;  // 1 = Monday
    if (std::find(f.weekdays.begin(), f.weekdays.end(), iso) == f.weekdays.end()) return false;
  }
  if (!f.sessions.empty()) {
    // The session comes from the instant itself, without the zone, unlike the hour and the
    // weekday.
    const core::TradingSession s = core::trading_session_of_ms(ms);
    auto has = [&](core::TradingSession x) { return std::find(f.sessions.begin(), f.sessions.end(), x) != f.sessions.end(); };
    // A trade in the London and New York overlap also passes when only one of the two sessions is
    // asked for. The reverse does not hold: asking for the overlap does not let in the rest of
    // either session.
    if (!has(s) && !(s == core::TradingSession::LondonNewYork && (has(core::TradingSession::London) ||
                                                                  has(core::TradingSession::NewYork)))) {
      return false;
    }
  }
  return true;
}

// Compares the time filter with an independent reckoning over random windows in several zones,
// checking the total, one page and the whole selection each time. Zones with half-hour offsets and
// with daylight saving on both hemispheres are included.
TEST_F(TradesTest, TimePostFilterMatchesBruteForce) {
  const core::Uuid a1 = add_account(1);
  const core::Uuid a2 = add_account(2);
  std::mt19937_64 rng(20261216);
  struct Row {
    // close_key holds the largest 64-bit integer for an open trade, the same value the query below
    // puts in place of a null close time.
    std::int64_t id, open, close_key;
    bool first_account;
  };
  for (int acc = 0; acc < 2; ++acc) {
    std::vector<RebuiltTrade> trades;
    for (int i = 0; i < 400; ++i) {
      // Two years around DST changes, at any minute.
      const std::int64_t open = 1'700'000'000'000 + static_cast<std::int64_t>(rng() % (2LL * 365 * 86'400)) * 1000;
      const std::string key = "r" + std::to_string(acc) + "-" + std::to_string(i);
      // Every thirteenth trade is open. The others close zero, one or two hours after they open,
      // so some close in the very millisecond they opened.
      trades.push_back(i % 13 == 0 ? open_trade(key, open)
                                   : closed_trade(key, open, open + static_cast<std::int64_t>(rng() % 3) * 3'600'000));
    }
    store(acc == 0 ? a1 : a2, 1, trades);
  }
  // Ids are given by the insert, so the expected rows are read with plain SQL rather than through
  // the functions being tested.
  auto rows = conn().query_map(
      "SELECT id, open_time, coalesce(close_time, 9223372036854775807), account_id FROM trades",
      [&](const Statement& s) -> DbResult<Row> {
        KAVRO_TRY(auto id, s.col_i64(0));
        KAVRO_TRY(auto open, s.col_i64(1));
        KAVRO_TRY(auto close, s.col_i64(2));
        KAVRO_TRY(auto account, s.col_text(3));
        return Row{id, open, close, account == a1.to_string()};
      });
  ASSERT_TRUE(rows.has_value());

  // Over all rounds the windows must both keep and drop trades, or the
  // comparison proves nothing.
  std::size_t kept_total = 0, dropped_total = 0;
  const std::vector<std::string> zones = {"UTC", "Europe/Rome", "America/New_York", "Asia/Kolkata",
                                          "Australia/Sydney", "Pacific/Chatham"};
  for (const std::string& zone_name : zones) {
    auto zone = core::TimeZone::from_name(zone_name);
    ASSERT_TRUE(zone.has_value()) << zone_name;
    for (int round = 0; round < 12; ++round) {
      TradeFilter f;
      // Shape 1 sets only the last hour, shape 2 only the first, and shapes 0 and 3 set both,
      // often with the start after the end.
      const int shape = static_cast<int>(rng() % 4);
      if (shape != 1) f.hour_from = static_cast<std::uint8_t>(rng() % 24);
      if (shape != 2) f.hour_to = static_cast<std::uint8_t>(rng() % 24);
      if (rng() % 2) {
        // Each day is picked with even chance. If none is, the list stays empty and sets no limit
        // on the weekday.
        for (std::uint8_t d = 1; d <= 7; ++d) {
          if (rng() % 2) f.weekdays.push_back(d);
        }
      }
      if (rng() % 3 == 0) f.sessions.push_back(static_cast<core::TradingSession>(rng() % 5));
      const bool only_first = rng() % 2;
      if (only_first) f.account_ids = {a1};
      const bool desc = rng() % 2;

      std::vector<Row> expected;
      for (const Row& r : *rows) {
        // Only the open time is tested; the close time affects the order but not the selection.
        if ((!only_first || r.first_account) && brute_time_match(f, *zone, r.open)) expected.push_back(r);
      }
      kept_total += expected.size();
      dropped_total += (only_first ? 400 : 800) - expected.size();
      std::sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
        const auto ka = std::pair{a.close_key, a.id}, kb = std::pair{b.close_key, b.id};
        return desc ? ka > kb : ka < kb;
      });
      // The offset may lie up to 4 past the end, so empty pages come up too. Adding 5 also keeps
      // the divisor above zero when nothing is expected.
      const std::uint64_t offset = rng() % (expected.size() + 5);
      auto page = trades_page(conn(), f, *zone, SortKey::CloseTime, desc, offset, 25);
      ASSERT_TRUE(page.has_value()) << page.error().display();
      EXPECT_EQ(page->total, static_cast<std::int64_t>(expected.size())) << zone_name << " round " << round;
      std::vector<std::int64_t> want, got;
      for (std::size_t i = offset; i < expected.size() && i < offset + 25; ++i) want.push_back(expected[i].id);
      for (const Trade& t : page->trades) got.push_back(t.id);
      EXPECT_EQ(got, want) << zone_name << " round " << round;

      auto matching = trades_matching(conn(), f, *zone);
      ASSERT_TRUE(matching.has_value());
      EXPECT_EQ(matching->size(), expected.size()) << zone_name << " round " << round;
      // The whole selection comes ordered by close time (open time while
      // open), then id, whatever the page's direction.
      std::vector<Row> by_time = expected;
      const auto time_key = [](const Row& r) {
        return std::pair{r.close_key == std::numeric_limits<std::int64_t>::max() ? r.open : r.close_key, r.id};
      };
      std::sort(by_time.begin(), by_time.end(), [&](const Row& a, const Row& b) { return time_key(a) < time_key(b); });
      std::vector<std::int64_t> in_order, matched;
      for (const Row& r : by_time) in_order.push_back(r.id);
      for (const Trade& t : *matching) matched.push_back(t.id);
      EXPECT_EQ(matched, in_order) << zone_name << " round " << round;
    }
  }
  EXPECT_GT(kept_total, 1000u);
  EXPECT_GT(dropped_total, 1000u);
}

// Checks how the page is found, not what it returns: the query must walk an index in the wanted
// order, so that reading a page does not sort every trade first.
TEST_F(TradesTest, CloseTimePageReadsTheIndex) {
  const core::Uuid acc = add_account(1);
  store(acc, 1, {closed_trade("a", 0, 10), open_trade("b", 5)});
  for (const char* dir : {"ASC", "DESC"}) {
    // The id runs in the same direction as the close time, so one index can serve both directions
    // by being read forwards or backwards.
    const std::string sql = std::string("EXPLAIN QUERY PLAN SELECT t.id FROM trades t ORDER BY ") +
                            std::string(sort_key_sql(SortKey::CloseTime)) + " " + dir + ", t.id " + dir +
                            " LIMIT 50 OFFSET 0";
    // Column 3 of SQLite's EXPLAIN QUERY PLAN holds the readable description of each step.
    auto plan = conn().query_map(sql, [](const Statement& s) { return s.col_text(3); });
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    std::string all;
    for (const std::string& p : *plan) all += p + "\n";
    EXPECT_NE(all.find("USING INDEX ix_trades_close_sort"), std::string::npos) << all;
    // A temporary B-tree in the plan would mean SQLite is sorting the rows itself instead of
    // taking their order from the index.
    EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
  }
}

TEST_F(TradesTest, JoinOnlyWhenAccountOrJournalColumnsAreNamed) {
  const core::Uuid acc = add_account(1);
  store(acc, 1, {closed_trade("a", 0, 10)});
  // A trade whose account row is gone shows only under the narrow FROM's
  // count; the joined FROM drops it. Foreign keys are turned off for the
  // orphan only.
  exec("PRAGMA foreign_keys = OFF; UPDATE trades SET account_id = 'ffffffff-0000-0000-0000-000000000000'; "
       "PRAGMA foreign_keys = ON");
  TradeFilter providers;
  // Binance is the account's own provider, so a total of 0 comes from the join finding no account
  // row and not from the provider failing to match.
  providers.providers = {core::ProviderId::Binance, core::ProviderId::Bybit};
  TradeFilter markets;
  markets.markets = {core::MarketType::Spot};
  TradeFilter jm;
  jm.mistakes = {"x"};
  jm.has_journal = std::nullopt;
  // The last value is the expected total: 1 when trades is counted alone, and 0 when either the
  // filter or the sort key needs a joined table.
  const std::vector<std::tuple<const char*, TradeFilter, SortKey, std::int64_t>> cases = {
      {"providers + openTime: joined", providers, SortKey::OpenTime, 0},
      {"markets + netPnl: narrow", markets, SortKey::NetPnl, 1},
      {"markets + strategy key: joined", markets, SortKey::Strategy, 0},
      {"markets + account key: joined", markets, SortKey::Account, 0},
  };
  for (const auto& [what, f, key, total] : cases) {
    auto page = trades_page(conn(), f, core::TimeZone::utc(), key, false, 0, 10);
    ASSERT_TRUE(page.has_value()) << what << ": " << page.error().display();
    EXPECT_EQ(page->total, total) << what;
    EXPECT_TRUE(page->trades.empty()) << what;  // the rows always need the account
  }
}

// ---- rows and lookups

TEST_F(TradesTest, RowsAndLookups) {
  const core::Uuid acc = add_account(1);
  std::vector<RebuiltTrade> trades;
  for (int i = 0; i < 9; ++i) trades.push_back(closed_trade("c" + std::to_string(i), 100 + i, 200 + i));
  // ETH is stored before DOGE with the same number of trades, so the counts below can show how
  // ties are ordered.
  for (int i = 0; i < 5; ++i) {
    RebuiltTrade a = closed_trade("e" + std::to_string(i), 50, 60);
    a.symbol = "ETH";
    RebuiltTrade b = closed_trade("d" + std::to_string(i), 50, 60);
    b.symbol = "DOGE";
    trades.push_back(a);
    trades.push_back(b);
  }
  store(acc, 1, trades);
  auto counts = symbol_counts(conn());
  ASSERT_TRUE(counts.has_value());
  // Largest count first, and equal counts by name, which puts DOGE before ETH.
  EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::int64_t>>{{"BTCUSDT", 9}, {"DOGE", 5}, {"ETH", 5}}));
  auto n = trades_count(conn());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 19);

  const std::int64_t id_c3 = by_key("c3").id, id_c7 = by_key("c7").id;
  // The list has a repeat and an unknown id. The result keeps the order asked for, gives a
  // repeated trade once, and passes over the unknown id without an error.
  const std::vector<std::int64_t> ids = {id_c7, id_c3, id_c7, 999'999};
  auto got = trades_by_ids(conn(), ids);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"c7", "c3"}));
  // The number of cached statements must not change, which shows that an empty list is answered
  // without preparing a query.
  const std::size_t cached = conn().cached_statement_count();
  auto none = trades_by_ids(conn(), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(conn().cached_statement_count(), cached);

  auto missing = trade_by_key(conn(), "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DbError::Kind::NotFound);
  EXPECT_EQ(missing.error().display(), "non trovato: trade nope");

  // Without a journal entry.
  Trade t = by_key("c1");
  EXPECT_FALSE(t.has_journal);
  EXPECT_FALSE(t.strategy || t.setup || t.rating);
  EXPECT_TRUE(t.mistakes.empty() && t.tags.empty());
  EXPECT_EQ(t.account_id, acc);
  EXPECT_EQ(t.account_name, "Account " + acc.to_string().substr(30));
  EXPECT_EQ(t.provider, core::ProviderId::Binance);
  EXPECT_EQ(t.fill_count, 2u);
  EXPECT_EQ(t.close_time, 201);

  // With one: lists, and a list that is not JSON.
  exec("INSERT INTO journal_entries (trade_key, strategy, setup, rating, mistakes, tags, created_at, updated_at) "
       "VALUES ('c1', 'S', 'U', 3, '[]', '[\"a\",\"b\"]', 0, 0), ('c2', NULL, NULL, NULL, 'oops', '[]', 0, 0)");
  t = by_key("c1");
  EXPECT_TRUE(t.has_journal);
  EXPECT_EQ(t.strategy, "S");
  EXPECT_EQ(t.rating, 3);
  EXPECT_TRUE(t.mistakes.empty());
  EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b"}));
  // One unreadable list fails the read of the whole trade; it is not passed off as an empty list.
  auto bad = trade_by_key(conn(), "c2");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DbError::Kind::Serialization);

  // Bad stored values fail the read.
  exec("UPDATE trades SET fill_count = 4294967296 WHERE key = 'c4'; UPDATE trades SET entry_qty = 'x' WHERE key = "
       "'c5'");
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so it must be refused and not cut
  // down to 0. Text that is no decimal gives a different kind of error.
  EXPECT_EQ(trade_by_key(conn(), "c4").error().kind, DbError::Kind::Sqlite);
  EXPECT_EQ(trade_by_key(conn(), "c5").error().kind, DbError::Kind::InvalidData);
}

TEST_F(TradesTest, TimeSpan) {
  auto empty = trades_time_span(conn());
  ASSERT_TRUE(empty.has_value());
  // Without trades both ends are missing, and that counts as success.
  EXPECT_FALSE(empty->first || empty->second);
  const core::Uuid acc = add_account(1);
  store(acc, 1, {open_trade("a", 300), open_trade("b", 100), open_trade("c", 200)});
  auto span = trades_time_span(conn());
  ASSERT_TRUE(span.has_value());
  // With no closed trade, both ends come from open times: 100 the earliest, 300 the latest.
  EXPECT_EQ(*span, (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{100, 300}));
  // The latest time is a close when one comes after every open trade's
  // opening, else the latest opening of an open trade.
  store(acc, 1, {open_trade("a", 300), open_trade("b", 100), closed_trade("d", 50, 250)});
  // The close at 250 comes before the opening at 300, so 300 stays the latest time, while 50 shows
  // that a closed trade's opening counts for the first.
  EXPECT_EQ(*trades_time_span(conn()), (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{50, 300}));
  store(acc, 1, {open_trade("a", 300), closed_trade("d", 50, 250), closed_trade("e", 150, 900)});
  EXPECT_EQ(*trades_time_span(conn()), (std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{50, 900}));
}

// ---- rebuild write and marks

TEST_F(TradesTest, RebuildWriteStoresValuesAndChildren) {
  const core::Uuid acc = add_account(1);
  RebuiltTrade t = closed_trade("w1", 1000, 4000);
  // Decimals are stored without trailing zeros: 1.50 is read back as 1.5 and 100.000 as 100. The
  // fee total adds the funding with its sign, 1.5 - 0.25 = 1.25.
  t.commission = dec("1.50");
  t.funding = dec("-0.25");
  t.avg_entry = dec("100.000");
  t.r_multiple = dec("1.5");
  // The leg with the lowest execution id is listed last but shares the earliest time, so a sort by
  // id and a sort that keeps list order give different results.
  t.legs = {{11, core::LegRole::Entry, dec("1"), dec("100"), 1000, dec("0.10"), "USDT"},
            {12, core::LegRole::Exit, dec("0.5"), dec("110"), 4000, std::nullopt, std::nullopt},
            {13, core::LegRole::Exit, dec("0.5"), dec("111"), 4000, std::nullopt, std::nullopt},
            {10, core::LegRole::Entry, dec("0"), dec("99"), 1000, std::nullopt, std::nullopt}};
  // The later realisation is listed first, so the read has to order them by time.
  t.realizations = {{12, 4000, dec("0.5"), dec("5"), std::nullopt}, {13, 3000, dec("0.5"), std::nullopt, dec("4")}};
  // 5 is listed twice; it must be stored once and the ids read back in ascending order.
  t.ledger_ids = {5, 3, 5};
  RebuiltTrade open = open_trade("w2", 10);
  store(acc, 1, {t, open});
  EXPECT_EQ(text("SELECT commission || '|' || funding || '|' || avg_entry || '|' || fees_f || '|' || duration_ms || "
                 "'|' || quality_notes || '|' || r_multiple_f FROM trades WHERE key = 'w1'"),
            "1.5|-0.25|100|1.25|3000|[]|1.5");
  // An open trade stores null for P&L and duration, but its fee total is 0.0 and not null, which
  // is why a fee bound can keep it.
  EXPECT_EQ(text("SELECT coalesce(net_pnl, 'null') || coalesce(net_pnl_f, 'null') || coalesce(duration_ms, 'null') "
                 "|| fees_f FROM trades WHERE key = 'w2'"),
            "nullnullnull0.0");

  const std::int64_t id = by_key("w1").id;
  auto legs = trade_legs(conn(), id);
  ASSERT_TRUE(legs.has_value());
  ASSERT_EQ(legs->size(), 4u);
  EXPECT_EQ((*legs)[0].execution_id, 11);  // equal times keep the list order
  EXPECT_EQ((*legs)[1].execution_id, 10);
  EXPECT_EQ((*legs)[2].execution_id, 12);
  EXPECT_EQ((*legs)[3].execution_id, 13);
  // The fee is given as 0.10 and stored as 0.1, and the two still compare as equal.
  EXPECT_EQ((*legs)[0], t.legs[0]);
  EXPECT_EQ(text("SELECT fee FROM trade_legs WHERE execution_id = 11"), "0.1");

  auto ledger = trade_ledger_ids(conn(), id);
  ASSERT_TRUE(ledger.has_value());
  EXPECT_EQ(*ledger, (std::vector<std::int64_t>{3, 5}));
  auto account_ledger = ledger_ids_of_account_trades(conn(), acc);
  ASSERT_TRUE(account_ledger.has_value());
  EXPECT_EQ(*account_ledger, (std::set<std::int64_t>{3, 5}));
  auto other = ledger_ids_of_account_trades(conn(), testing::account_id(42));
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->empty());

  const std::vector<std::int64_t> one = {id};
  auto rz = trade_realizations(conn(), one);
  ASSERT_TRUE(rz.has_value());
  ASSERT_EQ(rz->size(), 2u);
  EXPECT_EQ((*rz)[0], (TradeRealization{id, 13, 3000, dec("0.5"), std::nullopt, dec("4")}));
  EXPECT_EQ((*rz)[1].execution_id, 12);

  // An empty list clears the instrument's trades and their children.
  store(acc, 1, {});
  // The four counts are added up, so a single child row left behind makes the sum differ from 0.
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM trades) + (SELECT count(*) FROM trade_legs) + (SELECT count(*) FROM "
                  "trade_realizations) + (SELECT count(*) FROM trade_ledger)"),
            0);
}

TEST_F(TradesTest, MarksAreAppliedAtInsert) {
  const core::Uuid acc = add_account(1);
  // The marks are written before the trades exist: they are tied to a trade's key, and the insert
  // of the trade looks them up.
  exec("INSERT INTO trade_marks (trade_key, outcome, be_stop, updated_at) VALUES ('m-loss', 'loss', NULL, 1), "
       "('m-be0', NULL, 0, 1), ('m-open', 'loss', 1, 1)");
  RebuiltTrade loss = closed_trade("m-loss", 0, 10);
  RebuiltTrade be0 = closed_trade("m-be0", 0, 10);
  be0.be_stop_auto = true;
  RebuiltTrade opened = open_trade("m-open", 0);
  RebuiltTrade plain = closed_trade("m-none", 0, 10);
  plain.be_stop_auto = true;
  store(acc, 1, {loss, be0, opened, plain});
  struct Want {
    const char* key;
    std::optional<core::Outcome> outcome, outcome_auto;
    bool outcome_manual, be_stop, be_stop_auto, be_stop_manual;
  };
  // A mark replaces the value in use and leaves the automatic one as it was: m-loss reads Loss
  // while its automatic outcome is still Win. Be-stop 0 is a mark of its own and beats an
  // automatic true, whereas null means no mark. On an open trade the marks have no effect.
  const std::vector<Want> wants = {
      {"m-loss", core::Outcome::Loss, core::Outcome::Win, true, false, false, false},
      {"m-be0", core::Outcome::Win, core::Outcome::Win, false, false, true, true},
      {"m-open", std::nullopt, std::nullopt, false, false, false, false},
      {"m-none", core::Outcome::Win, core::Outcome::Win, false, true, true, false},
  };
  for (const Want& w : wants) {
    const Trade t = by_key(w.key);
    EXPECT_EQ(t.outcome, w.outcome) << w.key;
    EXPECT_EQ(t.outcome_auto, w.outcome_auto) << w.key;
    EXPECT_EQ(t.outcome_manual, w.outcome_manual) << w.key;
    EXPECT_EQ(t.be_stop, w.be_stop) << w.key;
    EXPECT_EQ(t.be_stop_auto, w.be_stop_auto) << w.key;
    EXPECT_EQ(t.be_stop_manual, w.be_stop_manual) << w.key;
  }
  // Inserting trades does not use up the marks, not even the one that had no effect.
  EXPECT_EQ(count("SELECT count(*) FROM trade_marks"), 3);
}

TEST_F(TradesTest, MarkOperations) {
  const core::Uuid acc = add_account(1);
  RebuiltTrade be = closed_trade("k", 0, 10);
  be.be_stop_auto = true;
  store(acc, 1, {be, open_trade("o", 0)});

  // The steps build on one another, since all of them change the same trade, so their order
  // matters.
  struct Step {
    const char* what;
    std::function<DbResult<void>()> run;
    const char* fields;        // outcome|outcome_manual|be_stop|be_stop_manual of k
    const char* mark;          // outcome|be_stop of the mark row, or "none"
  };
  // The returned function runs later, in the loop, so key and value are captured by copy; the
  // arguments are gone by then.
  auto mo = [&](std::string key, std::optional<core::Outcome> o) {
    return [this, key, o] { return trade_mark_outcome(conn(), key, o); };
  };
  auto mb = [&](std::string key, std::optional<bool> b) {
    return [this, key, b] { return trade_mark_be_stop(conn(), key, b); };
  };
  // Clearing one mark must leave the other alone, and the row goes only when both are empty. The
  // trade then shows its automatic values again, win and be-stop 1.
  const std::vector<Step> steps = {
      {"clear a mark never set", mo("k", std::nullopt), "win|0|1|0", "none"},
      {"set loss", mo("k", core::Outcome::Loss), "loss|1|1|0", "loss|null"},
      {"set be_stop false", mb("k", false), "loss|1|0|1", "loss|0"},
      {"clear outcome keeps be_stop", mo("k", std::nullopt), "win|0|0|1", "null|0"},
      {"clear be_stop deletes the row", mb("k", std::nullopt), "win|0|1|0", "none"},
  };
  const std::string fields_sql =
      "SELECT outcome || '|' || outcome_manual || '|' || be_stop || '|' || be_stop_manual FROM trades WHERE key = 'k'";
  // Tells a missing row, shown as none, from a row whose field is null.
  const std::string mark_sql =
      "SELECT coalesce((SELECT coalesce(outcome, 'null') || '|' || coalesce(be_stop, 'null') FROM trade_marks "
      "WHERE trade_key = 'k'), 'none')";
  for (const Step& s : steps) {
    auto r = s.run();
    ASSERT_TRUE(r.has_value()) << s.what << ": " << r.error().display();
    EXPECT_EQ(text(fields_sql), s.fields) << s.what;
    EXPECT_EQ(text(mark_sql), s.mark) << s.what;
  }

  // An open trade: refused, nothing written.
  auto r = trade_mark_outcome(conn(), "o", core::Outcome::Win);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DbError::Kind::Constraint);
  EXPECT_EQ(r.error().text, "solo un'operazione chiusa ha un esito da correggere");
  r = trade_mark_be_stop(conn(), "o", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "solo un'operazione chiusa può essere uscita sullo stop");
  // The steps above ended with no mark row, so a count of 0 means that neither refused call wrote
  // one.
  EXPECT_EQ(count("SELECT count(*) FROM trade_marks"), 0);
  // No trade: not found, even with a mark row for the key.
  exec("INSERT INTO trade_marks (trade_key, outcome, updated_at) VALUES ('ghost', 'win', 1)");
  // Even clearing a mark asks for the trade first, so a leftover mark row cannot stand in for it.
  r = trade_mark_outcome(conn(), "ghost", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DbError::Kind::NotFound);
  EXPECT_EQ(r.error().text, "trade ghost");

  // A mark survives a rebuild of the account.
  ASSERT_TRUE(trade_mark_outcome(conn(), "k", core::Outcome::Breakeven).has_value());
  // Deletes the account's trades but not its marks. The marks hang on the key and not on the row
  // id, so the same key stored again picks them up.
  ASSERT_TRUE(trades_delete_account(conn(), acc).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 0);
  store(acc, 1, {be});
  EXPECT_EQ(text(fields_sql), "breakeven|1|1|0");
}

TEST_F(TradesTest, RebuildFailuresKeepTheOldTrades) {
  const core::Uuid acc = add_account(1);
  RebuiltTrade old1 = closed_trade("old1", 0, 10);
  old1.legs = {{1, core::LegRole::Entry, dec("1"), dec("1"), 0, std::nullopt, std::nullopt}};
  old1.realizations = {{1, 10, dec("1"), dec("1"), dec("1")}};
  store(acc, 1, {old1});
  // A trade on a second instrument shows whether a rebuild of instrument 1 that fails also brings
  // back the rest of the account.
  store(acc, 2, {closed_trade("old2", 0, 20)});
  const std::vector<ReconstructionWarning> warnings = {{"gap", "missing fill", 7}, {"other", "text", std::nullopt}};
  ASSERT_TRUE(reconstruction_warnings_replace(conn(), acc, 1, warnings).has_value());
  // Gathers trades, legs, realisations and warnings into one string, so one comparison covers four
  // tables. ORDER BY 1 settles the order of the parts, or equal contents could give different
  // strings.
  const std::string snapshot_sql =
      "SELECT group_concat(x, ';') FROM (SELECT id || key AS x FROM trades UNION ALL SELECT trade_id || execution_id "
      "FROM trade_legs UNION ALL SELECT trade_id || time FROM trade_realizations UNION ALL SELECT code || "
      "coalesce(execution_id, 'null') FROM reconstruction_warnings ORDER BY 1)";
  const auto before = text(snapshot_sql);

  // The account rebuild: one transaction, rolled back on the first error.
  auto rebuild = [&](const std::vector<RebuiltTrade>& trades) -> DbResult<void> {
    // Each KAVRO_TRY hands an error straight back, so tx goes out of scope without its commit and
    // the deletes made before the error are undone.
    KAVRO_TRY(Transaction tx, Transaction::begin(conn()));
    KAVRO_TRY_VOID(trades_delete_account(conn(), acc));
    KAVRO_TRY_VOID(conn().execute("DELETE FROM reconstruction_warnings WHERE account_id = ?1", acc.to_string()));
    KAVRO_TRY_VOID(trades_replace_instrument(conn(), acc, 1, trades));
    KAVRO_TRY_VOID(reconstruction_warnings_replace(conn(), acc, 1, {}));
    return tx.commit();
  };
  RebuiltTrade with_child = closed_trade("new1", 0, 5);
  // The realisation is needed for the trigger on that table to fire at all.
  with_child.realizations = {{1, 5, dec("1"), std::nullopt, std::nullopt}};

  struct Case {
    const char* what;
    std::string inject;  // SQL run before the rebuild, undone after
    std::vector<RebuiltTrade> trades;
    DbError::Kind kind;
    std::string text;  // empty: not checked
  };
  // A constraint that fails on the trade insert comes back as Constraint with the trade's key in
  // front. A failure in a child row, or one that is no constraint, comes back as Sqlite; the
  // trigger's text arrives unchanged.
  const std::vector<Case> cases = {
      {"duplicate key", "", {closed_trade("dup", 0, 1), closed_trade("dup", 0, 2)}, DbError::Kind::Constraint,
       "trade dup: UNIQUE constraint failed: trades.key"},
      {"child insert fails",
       "CREATE TEMP TRIGGER fail_rz BEFORE INSERT ON main.trade_realizations BEGIN SELECT RAISE(ABORT, 'injected'); END",
       {with_child}, DbError::Kind::Sqlite, "injected"},
      {"trade insert fails without a constraint",
       "CREATE TEMP TRIGGER fail_tr BEFORE INSERT ON main.trades BEGIN SELECT json('not json'); END",
       {closed_trade("new2", 0, 5)}, DbError::Kind::Sqlite, ""},
  };
  for (const Case& c : cases) {
    if (!c.inject.empty()) exec(c.inject);
    auto r = rebuild(c.trades);
    // Both triggers are dropped whichever case ran, so the next case starts without them; IF
    // EXISTS covers those never created.
    exec("DROP TRIGGER IF EXISTS temp.fail_rz; DROP TRIGGER IF EXISTS temp.fail_tr");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().display();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text) << c.what;
    }
    EXPECT_EQ(text(snapshot_sql), before) << c.what;
    // The transaction must be over as well as undone, or the next rebuild could not begin its own.
    EXPECT_FALSE(conn().in_transaction());
  }

  // A foreign key failure of the trade insert is a constraint on that trade.
  {
    // The transaction is never committed, so the end of this block undoes what the call did before
    // it failed.
    auto tx = Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    auto r = trades_replace_instrument(conn(), acc, 77, std::vector<RebuiltTrade>{closed_trade("fk", 0, 1)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DbError::Kind::Constraint);
    // Tests for a prefix: only the part naming the trade is checked, not the database's own
    // message after it.
    EXPECT_EQ(r.error().text.rfind("trade fk: ", 0), 0u) << r.error().text;
  }
  EXPECT_EQ(text(snapshot_sql), before);

  // Success replaces everything of the account, warnings included.
  ASSERT_TRUE(rebuild({closed_trade("new3", 0, 5)}).has_value());
  // The trade of instrument 2 is gone too, since the rebuild deletes by account before it writes
  // instrument 1.
  EXPECT_EQ(text("SELECT group_concat(key) FROM trades"), "new3");
  auto listed = reconstruction_warnings_list(conn(), acc);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  ASSERT_TRUE(reconstruction_warnings_replace(conn(), acc, 2, warnings).has_value());
  listed = reconstruction_warnings_list(conn(), acc);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  // The first half of each pair is the instrument the warning was stored for.
  EXPECT_EQ((*listed)[0], (std::pair<std::int64_t, ReconstructionWarning>{2, warnings[0]}));
  EXPECT_EQ((*listed)[1].second.execution_id, std::nullopt);
}

TEST_F(TradesTest, RealisationPlansAgree) {
  const core::Uuid acc = add_account(1);
  std::vector<RebuiltTrade> trades;
  // More than 513 trades are needed, because the read below is tried on either side of 512 ids.
  for (int i = 0; i < 600; ++i) {
    RebuiltTrade t = closed_trade("z" + std::to_string(i), 0, 10);
    // The first entry lies at 18 to 20 and the second at 5, so ordering by time reverses them.
    // Only the entry at 5 lacks a gross amount, which lets the loop below tell them apart.
    t.realizations = {{i * 2 + 1, 20 - i % 3, dec("1"), dec("2"), std::nullopt}, {i * 2 + 2, 5, dec("1"), std::nullopt, dec("1")}};
    trades.push_back(t);
  }
  store(acc, 1, trades);
  // Descending ids, so the caller's order and ascending order can be told apart.
  auto ids = conn().query_map("SELECT id FROM trades ORDER BY id DESC", [](const Statement& s) { return s.col_i64(0); });
  ASSERT_TRUE(ids.has_value());
  for (std::size_t n : {std::size_t{512}, std::size_t{513}}) {
    const std::span<const std::int64_t> some(ids->data(), n);
    auto rz = trade_realizations(conn(), some);
    ASSERT_TRUE(rz.has_value());
    // Each trade has two realisations, so those of the trade at position i are at 2 * i and 2 * i
    // + 1.
    ASSERT_EQ(rz->size(), 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      // Keyed plan: the callers' (descending) order; scan plan: ascending ids.
      const std::int64_t want = n <= 512 ? some[i] : some[n - 1 - i];
      EXPECT_EQ((*rz)[2 * i].trade_id, want);
      EXPECT_EQ((*rz)[2 * i].time, 5);
      EXPECT_FALSE((*rz)[2 * i].gross.has_value());
      EXPECT_LE((*rz)[2 * i].time, (*rz)[2 * i + 1].time);
    }
  }
  auto empty = trade_realizations(conn(), {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  exec("UPDATE trade_realizations SET qty = 'abc' WHERE execution_id = 1");
  // Execution 1 belongs to the first trade stored, which has the lowest id and so stands last in
  // the descending list.
  const std::vector<std::int64_t> first = {ids->back()};
  auto bad = trade_realizations(conn(), first);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DbError::Kind::InvalidData);
}

TEST_F(TradesTest, StringListColumn) {
  struct Case {
    const char* sql;
    // A list when the column can be read, no value when the read must fail.
    std::optional<std::vector<std::string>> want;  // none: Serialization
  };
  // A null column counts as an empty list. Valid JSON is not enough: an array holding a number is
  // refused like text that is no JSON.
  const std::vector<Case> cases = {
      {"SELECT NULL", std::vector<std::string>{}},
      {"SELECT '[]'", std::vector<std::string>{}},
      {"SELECT '[\"a\",\"b\"]'", std::vector<std::string>{"a", "b"}},
      {"SELECT 'nope'", std::nullopt},
      {"SELECT '[1]'", std::nullopt},
  };
  for (const Case& c : cases) {
    auto st = conn().prepare(c.sql);
    ASSERT_TRUE(st.has_value());
    // A column can be read only after step has landed on a row, so a failed step and a missing row
    // both stop the test here.
    ASSERT_TRUE(st->step().value_or(false));
    auto v = string_list_column(*st, 0);
    if (c.want) {
      ASSERT_TRUE(v.has_value()) << c.sql;
      EXPECT_EQ(*v, *c.want) << c.sql;
    } else {
      ASSERT_FALSE(v.has_value()) << c.sql;
      EXPECT_EQ(v.error().kind, DbError::Kind::Serialization) << c.sql;
    }
  }
}

TEST_F(TradesTest, ColumnIndexFirstPositionWinsAndMissingNamesStop) {
  auto st = conn().prepare("SELECT 1 AS a, 2 AS b, 3 AS a");
  ASSERT_TRUE(st.has_value());
  const ColumnIndex ix = column_index_map(*st);
  // The name a stands at positions 0 and 2, and the first one is kept.
  EXPECT_EQ(column_index(ix, "a"), 0);
  EXPECT_EQ(column_index(ix, "b"), 1);
  // A name that is not in the map ends the process instead of returning an error. EXPECT_DEATH
  // runs the call in a child process and looks for the message in its error output.
  EXPECT_DEATH((void)column_index(ix, "zz"), "trade query without column zz");
}

}  // namespace
}  // namespace kavro::db
