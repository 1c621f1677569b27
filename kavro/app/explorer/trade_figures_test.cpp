// The figures kept per account, symbol, market and asset class against a
// recount of the trades table after every path that writes trades (a
// rebuild, an import, its undo, an account's deletion), and the answers they
// serve (the filter panel's values, the trade counts of the program and of
// each listed account, the explorer's totals)
// against the same answers counted from the trades.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/db/repo/trade_figures.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {
namespace {

using testing::account_id;

// Checks that the trade_figures table stays equal to what the trades table would give if counted
// afresh. SetUp builds a plain, a demo and an archived account with trades, plus an empty one that
// receives a file import. The first test writes in several ways and calls expect_recount after
// each step, which compares the table itself and then the answers drawn from it. The second test
// writes only a group and compares filter counts instead, including filters the figures cannot
// answer.
constexpr std::int64_t kT0 = 1'709'280'000'000;

class TradeFiguresTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  // Has no fills in SetUp and is not rebuilt there, so any figures it shows later come from the
  // import.
  core::Uuid mt5 = account_id(3);

  void SetUp() override {
    // The credential store must be put into the options before they are moved into
    // open_app_context.
    OpenOptions o = options(data);
    o.credentials =
        std::shared_ptr<security::CredentialStore>(security::make_file_credential_store(data, user_key));
    auto opened = open_app_context(std::move(o));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_json();
    ctx = *opened;
    add_account(*ctx, account_id(1));
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", kT0, "100", "110");
    add_round_trip(*ctx, account_id(1), "ETHUSDT", "b", kT0 + 3'600'000, "50", "45");
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "c", kT0 + 7'200'000, "120", "121");
    // An open position, opened after every close: the latest time is its
    // opening.
    add_open_buy(*ctx, account_id(1), "XRPUSDT", "open", kT0 + 9'000'000, 3, 1);
    // A demo account sharing a symbol, and an archived one.
    for (std::uint64_t n : {2u, 4u}) add_account(*ctx, account_id(n));
    exec(*ctx, "UPDATE accounts SET provider = 'demo', is_demo = 1 WHERE id = '" + account_id(2).to_string() + "'");
    exec(*ctx, "UPDATE accounts SET archived = 1 WHERE id = '" + account_id(4).to_string() + "'");
    // The earliest opening of the fixture, on a symbol account 1 trades too. BTCUSDT therefore has
    // one figures row per account, and an overall count or time span has to combine them.
    add_round_trip(*ctx, account_id(2), "BTCUSDT", "d", kT0 - 60'000'000, "10", "11");
    add_round_trip(*ctx, account_id(4), "SOLUSDT", "e", kT0 + 1'000, "20", "21");
    for (std::uint64_t n : {1u, 2u, 4u}) ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(n)));

    add_account(*ctx, mt5);
    exec(*ctx, "UPDATE accounts SET provider = 'metatrader5', connection = 'file_import', base_currency = 'USD' "
               "WHERE id = '" + mt5.to_string() + "'");
  }

  // Gives each row as one string, its columns joined by tabs and a missing value written as NULL;
  // the expected strings below are built the same way.
  std::vector<std::string> rows(const std::string& sql) {
    return ctx->with_reader([&](db::Connection& c) { return db::testing::rows(c, sql); });
  }

  // The kept rows equal a recount, and each answer they serve equals the
  // one counted from the trades table.
  void expect_recount(const std::string& when) {
    SCOPED_TRACE(when);
    // count(close_time) skips nulls, so the difference is the number of open trades. An open trade
    // has no close, so its opening stands in as its latest time: XRPUSDT gives 1 - 0 = 1 open.
    EXPECT_EQ(rows("SELECT account_id, symbol, market, asset_class, trades, open_trades, first_time, last_time "
                   "FROM trade_figures ORDER BY 1, 2, 3, 4"),
              rows("SELECT account_id, symbol, market, asset_class, count(*), count(*) - count(close_time), "
                   "min(open_time), max(coalesce(close_time, open_time)) FROM trades GROUP BY 1, 2, 3, 4 "
                   "ORDER BY 1, 2, 3, 4"));
    // Called after every write, so the answer cached by the previous call is put to the test too:
    // a write that failed to announce itself would bring back the old values here.
    auto options = load_filter_options(*ctx);
    ASSERT_TRUE(options.has_value()) << options.error().to_json();
    // Counts the same values from the trades. Symbols are compared as lists, so their order has to
    // agree as well as their numbers.
    auto counted = ctx->with_reader([&](db::Connection& c) -> db::DbResult<ExplorerFilterOptions> {
      ExplorerFilterOptions o;
      KAVRO_TRY(auto symbols, db::symbol_counts(c));
      for (auto& [symbol, n] : symbols) o.symbols.push_back({symbol, n});
      KAVRO_TRY(auto span, db::trades_time_span(c));
      o.first_trade_at = span.first;
      o.last_trade_at = span.second;
      return o;
    });
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(options->symbols, counted->symbols);
    EXPECT_EQ(options->first_trade_at, counted->first_trade_at);
    EXPECT_EQ(options->last_trade_at, counted->last_trade_at);
    std::vector<std::string> markets;
    for (core::MarketType m : options->markets) markets.emplace_back(core::as_str(m));
    EXPECT_EQ(markets, rows("SELECT DISTINCT market FROM trades ORDER BY market"));
    auto listed = list_account_views(*ctx, true);
    ASSERT_TRUE(listed.has_value());
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(listed->empty());
    for (const AccountListItem& item : *listed) {
      const std::string of = " FROM trades WHERE account_id = '" + item.account.id.to_string() + "'";
      const auto opt = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "NULL"; };
      // An account without trades has to show 0, 0 and two absent times. The query agrees, since
      // an aggregate without grouping still returns one row, with NULL for min and max.
      EXPECT_EQ(std::to_string(item.trade_count) + "\t" + std::to_string(item.open_trade_count) + "\t" +
                    opt(item.first_trade_at) + "\t" + opt(item.last_trade_at),
                rows("SELECT count(*), count(*) - count(close_time), min(open_time), "
                     "max(coalesce(close_time, open_time))" + of).at(0))
          << item.account.name;
    }
    auto info = with_reader_database_info(*ctx);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(std::to_string(info->trades), rows("SELECT count(*) FROM trades").at(0));
  }
};

TEST_F(TradeFiguresTest, KeptFiguresMatchARecountAfterEveryWrite) {
  expect_recount("after the rebuilds");
  // Fixed numbers, so that the figures and the recount cannot be wrong together. A round trip
  // closes 60,000 after it opens: the later BTCUSDT trade opens at kT0 + 7,200,000 and closes at
  // kT0 + 7,260,000. The open XRPUSDT trade has the same first and last time.
  EXPECT_EQ(rows("SELECT symbol, trades, open_trades, first_time, last_time FROM trade_figures WHERE account_id = '" +
                 account_id(1).to_string() + "' ORDER BY symbol"),
            (std::vector<std::string>{"BTCUSDT\t2\t0\t" + std::to_string(kT0) + "\t" + std::to_string(kT0 + 7'260'000),
                                      "ETHUSDT\t1\t0\t" + std::to_string(kT0 + 3'600'000) + "\t" +
                                          std::to_string(kT0 + 3'660'000),
                                      "XRPUSDT\t1\t1\t" + std::to_string(kT0 + 9'000'000) + "\t" +
                                          std::to_string(kT0 + 9'000'000)}));

  connectors::importers::ImportOptions o;
  o.timezone = "NY+7";
  const std::string report = std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/mt5_report.html";
  auto first = import_file(*ctx, mt5, report, "mt5-report", o);
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  // An import that made no trades would leave the figures untouched and prove nothing.
  ASSERT_GT(first->trades, 0u);
  expect_recount("after an import");
  const std::string of_mt5 = "SELECT count(*) FROM trade_figures WHERE account_id = '" + mt5.to_string() + "'";
  EXPECT_NE(rows(of_mt5), std::vector<std::string>{"0"});

  ASSERT_TRUE(undo_import_batch(*ctx, mt5, first->batch_id));
  expect_recount("after its undo");
  // The undone batch was the account's only source of trades, so its rows must be gone, not kept
  // with a count of zero.
  EXPECT_EQ(rows(of_mt5), std::vector<std::string>{"0"});

  ASSERT_TRUE(delete_account_record(*ctx, account_id(1)));
  expect_recount("after an account's deletion");
  EXPECT_EQ(rows("SELECT count(*) FROM trade_figures WHERE account_id = '" + account_id(1).to_string() + "'"),
            std::vector<std::string>{"0"});
  // Accounts 2 and 4 still have trades, so a deletion that emptied the whole table would fail
  // here.
  EXPECT_NE(rows("SELECT count(*) FROM trade_figures"), std::vector<std::string>{"0"});
}

TEST_F(TradeFiguresTest, FilterCountsFromTheFiguresEqualTheCountedTotals) {
  struct Case {
    const char* name;
    core::TradeFilter filter;
  };
  std::vector<Case> cases(7);
  cases[0].name = "every trade but demo and archived";
  cases[1].name = "one account";
  cases[1].filter.account_ids = {account_id(1)};
  cases[2].name = "demo and archived included";
  cases[2].filter.include_demo = true;
  // Adds the single trades of the demo and the archived account to account 1's four, 6 in all.
  cases[2].filter.include_archived = true;
  cases[3].name = "a symbol in lower case";
  cases[3].filter.symbols = {"btcusdt"};
  cases[3].filter.include_demo = true;
  cases[4].name = "market, provider and a blank text";
  cases[4].filter.markets = {core::MarketType::Spot};
  cases[4].filter.providers = {core::ProviderId::Binance};
  // Text made only of blanks has to count as no condition. Were it taken as a search, the figures
  // could give no count, as with "BTC" further down.
  cases[4].filter.text = "  ";
  cases[5].name = "a group";
  exec(*ctx, "INSERT INTO account_groups (id, name) VALUES (7, 'g')");
  exec(*ctx, "INSERT INTO account_group_members (group_id, account_id) VALUES (7, '" + account_id(4).to_string() +
                 "')");
  // The group's only member is the archived account, so archived accounts must be included for its
  // one trade to count.
  cases[5].filter.group_ids = {7};
  cases[5].filter.include_archived = true;
  cases[6].name = "an asset class nobody trades";
  // No row matches, and the figures must still answer with a count of zero: an absent value would
  // mean that they cannot tell.
  cases[6].filter.asset_classes = {core::AssetClass::Forex};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = ctx->with_reader([&](db::Connection& conn) { return db::figure_filter_count(conn, c.filter); });
    auto counted = ctx->with_reader([&](db::Connection& conn) { return db::trades_page_total(conn, c.filter); });
    ASSERT_TRUE(kept.has_value() && counted.has_value());
    // The outer check is for a failed query, this one for a filter the figures cannot answer.
    ASSERT_TRUE(kept->has_value());
    EXPECT_EQ(**kept, *counted);
  }
  // Anchors the comparison to a known number: three closed trades and one open.
  EXPECT_EQ(*ctx->with_reader([&](db::Connection& conn) { return db::figure_filter_count(conn, cases[1].filter); })
                 .value(),
            4);

  // Any condition on a column the figures lack leaves the count to the trades.
  std::vector<core::TradeFilter> others(4);
  // Each filter sets one condition, so each must be enough by itself. For a start time the figures
  // hold only the first and last time of a row, not how many trades lie between them.
  others[0].from = kT0;
  others[1].direction = core::Direction::Long;
  others[2].text = "BTC";
  others[3].strategies = {"Trend"};
  for (const core::TradeFilter& f : others) {
    auto kept = ctx->with_reader([&](db::Connection& conn) { return db::figure_filter_count(conn, f); });
    ASSERT_TRUE(kept.has_value());
    // The query succeeds but holds no count, which tells the caller to count the trades; a zero
    // here would pass for a real total.
    EXPECT_FALSE(kept->has_value());
  }
}

}  // namespace
}  // namespace kavro::app
