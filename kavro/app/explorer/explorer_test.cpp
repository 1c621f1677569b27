// The explorer bodies over a real context: page bounds and totals, sort
// names and aliases, the demo setting deciding over the filter, marks on
// closed and open trades, the raw record with its secrets hidden, the
// detail view and the filter panel's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/trade_figures.hpp"

namespace kavro::app {
namespace {

using testing::account_id;

// Runs the explorer's request bodies against five trades: account 1 holds three closed ones and an
// open one, demo account 2 a single closed one. SetUp stores accounts and fills first and rebuilds
// both accounts last, because the rebuild is what turns fills into the trades being queried. Tests
// shape their requests with view() and page(), look trade keys up by SQL, and compare rows, exact
// error texts or recorded events. Opening times are offsets from kT0, so the order by time is
// known: BTCUSDT, ETHUSDT, BTCUSDT, XRPUSDT.
constexpr std::int64_t kT0 = 1'709'280'000'000;

class ExplorerTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  void SetUp() override {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
    add_account(*ctx, account_id(1));
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", kT0, "100", "110");
    add_round_trip(*ctx, account_id(1), "ETHUSDT", "b", kT0 + 3'600'000, "50", "45");
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "c", kT0 + 7'200'000, "120", "121");
    // A demo account with one trade.
    add_account(*ctx, account_id(2));
    // Provider and demo flag are set straight in the table, before the rebuild, so SOLUSDT is the
    // one trade whose visibility depends on the demo setting.
    exec(*ctx, "UPDATE accounts SET provider = 'demo', is_demo = 1 WHERE id = '" + account_id(2).to_string() + "'");
    add_round_trip(*ctx, account_id(2), "SOLUSDT", "d", kT0, "10", "11");
    // An open position: a buy without its sell, carrying a secret in its
    // raw record.
    add_open_buy(*ctx, account_id(1), "XRPUSDT", "open", kT0 + 9'000'000, 3, 1,
                 core::json::parse(R"({"orderId":7,"apiSecret":"s3cr3tvalue0123456789","price":"1"})").value());
    for (int a : {1, 2}) ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(static_cast<std::uint64_t>(a))));
  }
  // The zone has to be a real one: a query with an unknown zone name is refused, as the sort test
  // shows.
  static core::ViewContext view() {
    core::ViewContext v;
    v.currency = "USDT";
    v.timezone = "Europe/Rome";
    return v;
  }
  static core::PageRequest page(std::string sort, std::uint64_t limit, bool desc = false, std::uint64_t offset = 0) {
    core::PageRequest p;
    p.sort = std::move(sort);
    p.limit = limit;
    p.desc = desc;
    p.offset = offset;
    return p;
  }
  // Changes the stored setting, which later queries read. The second callback answers success for
  // whatever settings it is given, so the update cannot be refused there.
  void set_demo(bool on) {
    auto r = ctx->settings.update([&](core::AppSettings& s) { s.demo_mode = on; },
                                  [](const core::AppSettings&) -> std::expected<void, AppError> { return {}; });
    ASSERT_TRUE(r.has_value());
  }
  static std::vector<std::string> symbols(const ExplorerPage& p) {
    std::vector<std::string> out;
    for (const auto& t : p.rows) out.push_back(t.symbol);
    return out;
  }
  // Takes the earliest opened match, so BTCUSDT, which has two closed trades, gives the one opened
  // at kT0 and not the one 7,200,000 later.
  std::string closed_key(const std::string& symbol) {
    return text(*ctx, "SELECT key FROM trades WHERE status = 'closed' AND symbol = '" + symbol +
                          "' ORDER BY open_time LIMIT 1")
        .value_or("");
  }
  // Counts everything recorded since the context opened, SetUp included, so a test must compare it
  // with an earlier reading and not with zero.
  std::size_t events() const { return emitter->events().size(); }
};

TEST_F(ExplorerTest, PageBoundsTotalsAndOffsets) {
  EXPECT_EQ(clamp_page_limit(0), 1U);
  EXPECT_EQ(clamp_page_limit(1), 1U);
  EXPECT_EQ(clamp_page_limit(2'000), 2'000U);
  EXPECT_EQ(clamp_page_limit(5'000), 2'000U);
  EXPECT_EQ(clamp_page_limit(std::numeric_limits<std::uint64_t>::max()), 2'000U);

  // A limit of 0 is raised to 1 and not refused, hence one row. The total ignores the limit and
  // still counts four.
  auto one = query_trades_page(*ctx, view(), page("openTime", 0));
  ASSERT_TRUE(one.has_value()) << one.error().to_json();
  EXPECT_EQ(one->rows.size(), 1U);
  EXPECT_EQ(one->total, 4);  // three closed, one open; demo off
  auto all = query_trades_page(*ctx, view(), page("openTime", 5'000));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->rows.size(), 4U);
  // Ascending by opening time, offset 2 skips BTCUSDT and ETHUSDT, which leaves the second BTCUSDT
  // trade and the open XRPUSDT one.
  auto second = query_trades_page(*ctx, view(), page("openTime", 2, false, 2));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(symbols(*second), (std::vector<std::string>{"BTCUSDT", "XRPUSDT"}));
  EXPECT_EQ(second->offset, 2U);
  // Past the signed range: an empty page with the whole total, never a
  // wrapped offset.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The largest unsigned value would turn into -1 if cast to a signed 64-bit offset. The answer
  // also has to echo the offset as it was asked for, not a bounded one.
  auto past = query_trades_page(*ctx, view(), page("openTime", 10, false, huge));
  ASSERT_TRUE(past.has_value()) << past.error().to_json();
  EXPECT_TRUE(past->rows.empty());
  EXPECT_EQ(past->total, 4);
  EXPECT_EQ(past->offset, huge);
}

TEST_F(ExplorerTest, SortNamesAliasesAndRefusals) {
  // "volume" is another name for "entryQty". Three trades tie at quantity 1, so equal lists also
  // mean that both names break ties alike.
  auto volume = query_trades_page(*ctx, view(), page("volume", 100, true));
  auto qty = query_trades_page(*ctx, view(), page("entryQty", 100, true));
  ASSERT_TRUE(volume.has_value() && qty.has_value());
  EXPECT_EQ(symbols(*volume), symbols(*qty));
  EXPECT_EQ(volume->rows.front().symbol, "XRPUSDT");  // 3 units, the others 1
  auto pnl = query_trades_page(*ctx, view(), page("netPnl", 100, true));
  ASSERT_TRUE(pnl.has_value());
  // The BTCUSDT trade from 100 to 110 earns 10 a unit before any costs, while ETHUSDT loses 5. The
  // open trade must not come ahead of them in descending order.
  EXPECT_EQ(pnl->rows.front().symbol, "BTCUSDT");
  auto foo = query_trades_page(*ctx, view(), page("foo", 10));
  ASSERT_FALSE(foo.has_value());
  EXPECT_EQ(foo.error().code(), "invalid_input");
  EXPECT_EQ(foo.error().message(), "vincolo violato: ordinamento non supportato: foo");
  auto v = view();
  // The zone is checked even though this request filters on no date and its sort name is valid.
  v.timezone = "Mars/Olympus";
  auto zone = query_trades_page(*ctx, v, page("openTime", 10));
  ASSERT_FALSE(zone.has_value());
  EXPECT_EQ(zone.error().code(), "invalid_input");
}

TEST_F(ExplorerTest, DemoModeDecidesOverTheFilter) {
  // All four pairs of setting and request are tried. The total follows the setting alone: 4 when
  // off, 5 with SOLUSDT when on, whatever include_demo asks.
  for (const bool demo : {false, true}) {
    set_demo(demo);
    for (const bool asked : {false, true}) {
      SCOPED_TRACE(std::to_string(demo) + "/" + std::to_string(asked));
      auto v = view();
      v.filter.include_demo = asked;
      auto r = query_trades_page(*ctx, v, page("openTime", 100));
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->total, demo ? 5 : 4);
      const auto s = symbols(*r);
      EXPECT_EQ(std::count(s.begin(), s.end(), std::string("SOLUSDT")), demo ? 1 : 0);
    }
  }
}

TEST_F(ExplorerTest, MarksOnClosedTradesOnlyAndClearingRemovesTheRow) {
  const std::string open_key = *text(*ctx, "SELECT key FROM trades WHERE status = 'open'");
  // Taken before the three refused calls, so the comparison after them proves that a refusal
  // announces nothing.
  const std::size_t before = events();
  auto refused = set_trade_outcome_mark(*ctx, open_key, core::Outcome::Win);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_input");
  EXPECT_EQ(refused.error().message(), "vincolo violato: solo un'operazione chiusa ha un esito da correggere");
  auto refused_be = set_trade_be_stop_mark(*ctx, open_key, true);
  ASSERT_FALSE(refused_be.has_value());
  EXPECT_EQ(refused_be.error().message(), "vincolo violato: solo un'operazione chiusa può essere uscita sullo stop");
  EXPECT_EQ(set_trade_outcome_mark(*ctx, "nessuno", std::nullopt).error().message(), "non trovato: trade nessuno");
  EXPECT_EQ(events(), before);

  // This trade went from 50 to 45 and is a loss by calculation. Marking it a win makes the
  // correction visible, and clearing it must bring the loss back.
  const std::string key = closed_key("ETHUSDT");
  auto marked = set_trade_outcome_mark(*ctx, key, core::Outcome::Win);
  ASSERT_TRUE(marked.has_value()) << marked.error().to_json();
  EXPECT_EQ(marked->outcome, core::Outcome::Win);
  EXPECT_TRUE(marked->outcome_manual);
  auto be = set_trade_be_stop_mark(*ctx, key, true);
  ASSERT_TRUE(be.has_value());
  EXPECT_TRUE(be->be_stop);
  // Both corrections of a trade share one row, so the second mark adds none.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trade_marks"), 1);
  auto cleared = set_trade_outcome_mark(*ctx, key, std::nullopt);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->outcome, core::Outcome::Loss);
  EXPECT_FALSE(cleared->outcome_manual);
  // Clearing the outcome keeps the row, because the breakeven mark is still stored in it. Only
  // when the second mark is cleared too does the count fall to 0.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trade_marks"), 1);
  ASSERT_TRUE(set_trade_be_stop_mark(*ctx, key, std::nullopt).has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM trade_marks"), 0);
  std::size_t outcome_events = 0;
  for (const auto& e : emitter->events()) {
    const auto* r = e.payload.as_object() ? e.payload.as_object()->find("reason") : nullptr;
    if (r != nullptr && r->as_string() != nullptr && *r->as_string() == "outcome") ++outcome_events;
  }
  // Two marks set and two cleared give four announcements; the refused calls add none. The loop
  // reads the whole record, so an "outcome" event from SetUp would break this count as well.
  EXPECT_EQ(outcome_events, 4U);
}

TEST_F(ExplorerTest, RawRecordComesBackRedacted) {
  // count() serves here to read a single number, the id of the open position's buy.
  const auto id = count(*ctx, "SELECT id FROM executions WHERE external_id = 'open-in'");
  auto raw = load_execution_raw(*ctx, id);
  ASSERT_TRUE(raw.has_value()) << raw.error().to_json();
  ASSERT_TRUE(raw->has_value());
  const std::string text_form = core::json::to_text(**raw);
  // Searching for the start of the secret also catches a record that hides only its end. The order
  // id must survive, so hiding the whole record would fail too.
  EXPECT_EQ(text_form.find("s3cr3tvalue"), std::string::npos) << text_form;
  EXPECT_NE(text_form.find("\"orderId\":7"), std::string::npos) << text_form;
  // An unknown fill is a successful answer holding none. value() would throw if the body returned
  // an error instead.
  EXPECT_EQ(load_execution_raw(*ctx, 999'999).value(), std::nullopt);
  const auto plain = count(*ctx, "SELECT id FROM executions WHERE external_id = 'a-in'");
  EXPECT_EQ(load_execution_raw(*ctx, plain).value(), std::nullopt);
}

TEST_F(ExplorerTest, DetailAndFilterOptions) {
  // Two fills are expected below because a round trip is one buy and one sell.
  const std::string key = closed_key("BTCUSDT");
  auto d = load_trade_detail(*ctx, key);
  ASSERT_TRUE(d.has_value()) << d.error().to_json();
  EXPECT_EQ(d->row.key, key);
  EXPECT_EQ(d->fills.size(), 2U);
  EXPECT_EQ(d->instrument.symbol, "BTCUSDT");
  EXPECT_EQ(load_trade_detail(*ctx, "nessuno").error().message(), "non trovato: trade nessuno");


  // A market text that is no known code stays out of "markets".
  exec(*ctx, "UPDATE trades SET market = 'moon' WHERE symbol = 'ETHUSDT'");
  // The filter values come from the figures kept beside the trades, so a direct change to the
  // trades table stays unseen until these are refreshed. Account 1 is enough, as it alone trades
  // ETHUSDT.
  ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) { return db::trade_figures_refresh(c, account_id(1)); }));
  auto o = load_filter_options(*ctx);
  ASSERT_TRUE(o.has_value()) << o.error().to_json();
  ASSERT_FALSE(o->symbols.empty());
  EXPECT_EQ(o->symbols[0], (JournalValueCount{"BTCUSDT", 2}));
  // Demo is listed although the demo setting is off: the panel's values cover the demo account
  // too. Binance stands once and before Demo, in the enumeration's order.
  EXPECT_EQ(o->providers, (std::vector<core::ProviderId>{core::ProviderId::Binance, core::ProviderId::Demo}));
  EXPECT_EQ(o->markets, (std::vector<core::MarketType>{core::MarketType::Spot}));
  EXPECT_EQ(o->first_trade_at, kT0);
  EXPECT_TRUE(o->last_trade_at.has_value());

  // A context without trades must give empty lists and absent times, not an error or a time of
  // zero.
  auto empty_ctx = open(tmp / "empty");
  ASSERT_TRUE(empty_ctx.has_value());
  auto e = load_filter_options(**empty_ctx);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->symbols.empty() && e->providers.empty() && e->markets.empty() && e->asset_classes.empty());
  EXPECT_EQ(e->first_trade_at, std::nullopt);
  EXPECT_EQ(e->last_trade_at, std::nullopt);
}

}  // namespace
}  // namespace kavro::app
