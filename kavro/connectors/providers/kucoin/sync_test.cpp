#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kavro/connectors/providers/kucoin/test_support.hpp"

namespace kavro::connectors::kucoin::test {
namespace {

using K = ConnectorError::Kind;
constexpr std::int64_t kDay = 86'400'000;

const std::string kFirstRun =
    "KuCoin fornisce via API solo 7 giorni di eseguiti spot, 3 mesi di futures e 1 anno di movimenti: per lo storico "
    "precedente importa l'export dell'Order Center.";

std::vector<std::string> paths(const Venue& v) {
  std::vector<std::string> out;
  for (const auto& t : v.targets()) {
    const std::string p = t.substr(4, t.find('?') == std::string::npos ? std::string::npos : t.find('?') - 4);
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

TEST(KucoinClassicSync, FirstRunOfAGeneralKey) {
  Venue v(load_fixture("classic"));
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  // Stage order, one entry per run of consecutive requests to a path.
  EXPECT_EQ(paths(v), (std::vector<std::string>{
                          "/api/v1/timestamp", "/api/v1/user/api-key", "/api/ua/v2/account/mode", "/api/v2/symbols",
                          "/api/v1/contracts/active", "/api/v1/accounts/ledgers", "/api/v1/hf/fills",
                          "/api/v1/hf/orders/done", "/api/v1/fills", "/api/v1/orders", "/api/v1/positions",
                          "/api/v1/funding-history", "/api/v1/stopOrders", "/api/v1/stop-order",
                          "/api/v1/hf/orders/active", "/api/v1/accounts", "/api/v1/account-overview"}));
  EXPECT_EQ(v.count("/api/v1/accounts/ledgers"), 365U);  // 364 full days and one of 85,800,000 ms
  EXPECT_EQ(v.count("/api/v1/hf/fills"), 1U);
  EXPECT_EQ(v.count("/api/v1/fills"), 13U);
  EXPECT_EQ(v.count("/api/v1/orders"), 13U);
  EXPECT_EQ(v.count("/api/v1/funding-history"), 1U);  // refused for the key: no further symbol or window
  EXPECT_EQ(v.count("/api/v1/account-overview"), 1U);
  const auto t = v.targets();
  const auto first_ledger = std::find_if(t.begin(), t.end(), [](const std::string& x) { return x.find("ledgers") != std::string::npos; });
  EXPECT_EQ(*first_ledger, "GET /api/v1/accounts/ledgers?startAt=1734464600000&endAt=1734551000000&currentPage=1&pageSize=500");
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "GET /api/v1/hf/fills?symbol=BTC-USDT&startAt=1765395800000&endAt=1766000000000&limit=100"),
            t.end());
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "GET /api/v1/orders?status=done&startAt=1765482200000&endAt=1766000000000&currentPage=1&pageSize=1000"),
            t.end());
  // Records.
  EXPECT_EQ(sink.executions.size(), 4U);
  EXPECT_EQ(sink.ledger.size(), 4U);  // deposit, transfer, withdrawal and its fee; the trade row gives none
  EXPECT_EQ(sink.orders.size(), 5U);  // a done spot order, a done futures order, two stop orders, one open order
  EXPECT_EQ(sink.levels.size(), 1U);  // the reduce-only futures stop
  EXPECT_EQ(sink.instruments.size(), 5U);
  ASSERT_EQ(sink.balances.size(), 2U);  // the zero KCS balance is left out
  EXPECT_TRUE(sink.positions.empty());  // positions refused: the stored ones stay
  // Stored state.
  EXPECT_EQ(sink.cursor_text("kucoin:last_sync"), "1766000000000");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:spot:symbols"), R"(["BTC-USDT"])");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:futures:symbols"), R"(["XBTUSDTM"])");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:ledger"), R"({"done_until":1766000000000,"run":null})");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:spot:fills:BTC-USDT"), R"({"done_until":1766000000000,"run":null})");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:futures:orders"), R"({"done_until":1766000000000,"run":null})");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:funding:XBTUSDTM"), "absent");
  // Warnings and statistics.
  EXPECT_EQ(sink.warnings,
            (std::vector<std::string>{
                kFirstRun,
                "KuCoin: dati possibilmente incompleti per posizioni futures (KuCoin le riserva alle chiavi con permesso "
                "«Futures»), funding (KuCoin lo riserva alle chiavi con permesso «Futures»), saldo futures (KuCoin lo "
                "riserva alle chiavi con permesso «Futures»)."}));
  EXPECT_EQ(s->warnings, sink.warnings);
  // Both are fixed notices of a first run with a read-only key: the run stays `ok`.
  EXPECT_EQ(s->notices, sink.warnings);
  EXPECT_EQ(s->streams, (std::vector<std::string>{"classic"}));
  EXPECT_EQ(s->executions, 4U);
  EXPECT_EQ(s->orders, 5U);
  EXPECT_EQ(s->ledger, 4U);
  EXPECT_EQ(s->requests, v.fake->requests().size());
  EXPECT_EQ(s->history_quality, core::DataQuality::Partial);
  EXPECT_EQ(sink.progress_labels,
            (std::vector<std::string>{"KuCoin: movimenti", "KuCoin: eseguiti spot", "KuCoin: ordini spot",
                                      "KuCoin: eseguiti futures", "KuCoin: ordini futures"}));
}

// Snapshots: one unreadable balance is set aside, the other balances are
// stored (before, one bad row kept every balance from refreshing).
TEST(KucoinClassicSync, AnUnreadableBalanceIsSetAsideAlone) {
  Value f = load_fixture("classic");
  f.as_object()->find("accounts")->as_array()->push_back(
      parse(R"({"id":"bad-1","currency":"ETH","type":"main","balance":{"v":"1"},"available":"1","holds":"0"})"));
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  std::set<std::string> currencies;
  for (const auto& b : sink.balances) currencies.insert(b.asset);
  EXPECT_TRUE(currencies.contains("USDT"));
  EXPECT_TRUE(currencies.contains("BTC"));
  EXPECT_FALSE(currencies.contains("ETH"));
  EXPECT_EQ(std::count(sink.warnings.begin(), sink.warnings.end(),
                       std::string("KuCoin: saldi: riga id bad-1 scartata (campo 'balance' non valido)")),
            1)
      << ::testing::PrintToString(sink.warnings);
}

TEST(KucoinClassicSync, ASecondRunRereadsTenMinutesAndWarnsOnlyWhatIsMissing) {
  Value f = load_fixture("classic");
  set_member(f, "deny", parse("[]"));
  Venue v(f);
  TestSink sink;
  ASSERT_TRUE(v.connector->sync(v.request, sink));
  const auto executions = sink.executions.size();
  const std::size_t first = v.fake->requests().size();
  v.now = kNow + kDay;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  std::size_t ledger_requests = 0;
  std::vector<std::string> second;
  const auto all = v.targets();
  for (std::size_t i = first; i < all.size(); ++i) {
    second.push_back(all[i]);
    if (all[i].find("/api/v1/accounts/ledgers") != std::string::npos) ++ledger_requests;
  }
  EXPECT_EQ(ledger_requests, 2U);  // a day and the ten minutes re-read
  EXPECT_NE(std::find(second.begin(), second.end(),
                      "GET /api/v1/accounts/ledgers?startAt=1765999400000&endAt=1766085800000&currentPage=1&pageSize=500"),
            second.end());
  EXPECT_TRUE(sink.warnings.size() == 1 || sink.warnings[1] != kFirstRun);
  EXPECT_EQ(s->warnings, std::vector<std::string>{});
  EXPECT_EQ(s->history_quality, core::DataQuality::Complete);
  // Nothing new was read: the overlap gives back no fill (the newest is three hours older).
  EXPECT_EQ(sink.executions.size(), executions);
  // With the rights it needs, the position, the funding history and the futures balance are read.
  EXPECT_EQ(sink.positions.at("futures").size(), 1U);
  EXPECT_EQ(sink.positions.at("futures")[0].liquidation_price->to_string(), "54000.1");
  EXPECT_EQ(v.count("/api/v1/funding-history"), 7U);  // six windows of 30 days, then one a day later
  EXPECT_EQ(sink.cursor_text("kucoin:classic:funding:XBTUSDTM"), R"({"done_until":1766086400000,"run":null})");
}

TEST(KucoinClassicSync, ARefusedFuturesOrderWindowIsSkippedOnce) {
  Value f = load_fixture("classic");
  // The second and third 7-day windows of the futures orders.
  set_member(f, "refuse", parse(R"([{"path":"/api/v1/orders","startAt":1758829400000},
                                    {"path":"/api/v1/orders","startAt":1759434200000}])"));
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(v.count("/api/v1/orders"), 13U);
  // The refusal is a warning of its own; the key's fixed facts stay a notice.
  const std::string refused = "KuCoin: dati possibilmente incompleti per ordini futures (finestra rifiutata da KuCoin).";
  EXPECT_EQ(std::count(s->warnings.begin(), s->warnings.end(), refused), 1) << ::testing::PrintToString(s->warnings);
  EXPECT_EQ(std::count(s->notices.begin(), s->notices.end(), refused), 0);
  EXPECT_EQ(s->notices.size(), 2U);
}

TEST(KucoinClassicSync, BadRowsAndEmptyPagesLoseNothing) {
  Value f = load_fixture("classic");
  set_member(f, "deny", parse("[]"));
  // An odd contract, a fills page of nothing but bad rows and a spurious
  // empty second page of the futures fills.
  f.as_object()->find("contracts")->as_array()->push_back(parse(R"({"symbol":"ODDUSDTM","multiplier":{"x":1}})"));
  auto& fills = *f.as_object()->find("futuresFills")->as_array();
  Value bad = fills[0];
  bad.as_object()->insert("tradeId", Value::string("bad-1"));
  bad.as_object()->insert("price", parse(R"({"v":"1"})"));
  Value bad2 = bad;
  bad2.as_object()->insert("tradeId", Value::string("bad-2"));
  bad2.as_object()->insert("size", parse("[1]"));
  fills.push_back(bad);
  fills.push_back(bad2);
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->executions, 4U);
  for (std::string_view w : {"KuCoin: contratti: riga id ODDUSDTM scartata (campo 'multiplier' non valido)",
                             "KuCoin: eseguiti futures: riga id bad-1 scartata (campo 'price' non valido)",
                             "KuCoin: eseguiti futures: riga id bad-2 scartata (campo 'size' non valido)"}) {
    EXPECT_EQ(std::count(sink.warnings.begin(), sink.warnings.end(), std::string(w)), 1)
        << w << "\n" << ::testing::PrintToString(sink.warnings);
  }
}

TEST(KucoinClassicSync, AnEmptyFuturesPageIsAskedAgainOrKeptForTheNextRun) {
  for (const int empty : {2, 50}) {
    SCOPED_TRACE(empty);
    Value f = load_fixture("classic");
    set_member(f, "deny", parse("[]"));
    // A window of 1,099 fills: a full page of 1,000, then a page of 99.
    auto& fills = *f.as_object()->find("futuresFills")->as_array();
    const Value model = fills[0];
    for (int i = 0; i < 1097; ++i) {
      Value c = model;
      c.as_object()->insert("tradeId", Value::string("gen-" + std::to_string(i)));
      fills.push_back(std::move(c));
    }
    set_member(f, "emptyPages", parse(std::string(R"({"/api/v1/fills":)") + std::to_string(empty) + "}"));
    Venue v(f);
    TestSink sink;
    auto s = v.connector->sync(v.request, sink);
    ASSERT_TRUE(s) << s.error().display();
    std::size_t futures = 0;
    for (const auto& e : sink.executions) futures += e.instrument.symbol == "XBTUSDTM" ? 1 : 0;
    std::vector<std::string> not_notices;
    for (const auto& w : s->warnings) {
      if (std::find(s->notices.begin(), s->notices.end(), w) == s->notices.end()) not_notices.push_back(w);
    }
    for (const auto& w : sink.warnings) {
      if (w.find("pagina vuota") != std::string::npos) not_notices.push_back(w);
    }
    if (empty == 2) {
      EXPECT_EQ(futures, 1099U);
      EXPECT_TRUE(not_notices.empty()) << ::testing::PrintToString(not_notices);
      continue;
    }
    EXPECT_EQ(futures, 1000U);
    ASSERT_EQ(not_notices.size(), 1U) << ::testing::PrintToString(not_notices);
    EXPECT_TRUE(not_notices[0].starts_with("KuCoin: eseguiti futures: pagina vuota (pagina 2 di 2)")) << not_notices[0];
    EXPECT_NE(sink.cursor_text("kucoin:classic:futures:fills").find(R"("cursor":"2")"), std::string::npos)
        << sink.cursor_text("kucoin:classic:futures:fills");
  }
}

TEST(KucoinClassicSync, AStoppedRunResumesAtItsPageAndKeepsItsSymbols) {
  Value f = load_fixture("classic");
  // The ledger fails on the last day: the symbols of the pages before it stay stored.
  set_member(f, "refuse", parse(R"([{"path":"/api/v1/accounts/ledgers","startAt":1765914200000}])"));
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, K::Provider);
  EXPECT_EQ(sink.cursor_text("kucoin:classic:spot:symbols"), R"(["BTC-USDT"])");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:ledger"), R"({"done_until":1765914200000,"run":null})");
  EXPECT_EQ(sink.cursor_text("kucoin:last_sync"), "absent");
  // Cancelled in the middle of the futures fills: the next run starts at the first window not stored.
  Value g = load_fixture("classic");
  Venue w(g);
  TestSink again;
  again.cancel_after = 1 + 365 + 2 + 5;  // entry, ledger days, spot streams, five futures fill windows
  auto c = w.connector->sync(w.request, again);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, K::Cancelled);
  EXPECT_EQ(again.cursor_text("kucoin:classic:futures:fills"), R"({"done_until":1761248600000,"run":null})");
  again.cancel_after = -1;
  const std::size_t before = w.fake->requests().size();
  ASSERT_TRUE(w.connector->sync(w.request, again));
  const auto all = w.targets();
  std::vector<std::string> fills;
  for (std::size_t i = before; i < all.size(); ++i) {
    if (all[i].starts_with("GET /api/v1/fills?")) fills.push_back(all[i]);
  }
  ASSERT_EQ(fills.size(), 8U);
  EXPECT_EQ(fills[0], "GET /api/v1/fills?startAt=1761248000000&endAt=1761852800000&currentPage=1&pageSize=1000");
  EXPECT_EQ(again.warnings.front(), kFirstRun);  // the first run never finished
}

TEST(KucoinUnifiedSync, FirstRunStreamsSnapshotsAndRecords) {
  Venue v(load_fixture("unified"));
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(paths(v),
            (std::vector<std::string>{
                "/api/v1/timestamp", "/api/v1/user/api-key", "/api/ua/v2/user/api-key", "/api/ua/v2/account/mode",
                "/api/v2/symbols", "/api/v1/contracts/active", "/api/ua/v2/account/ledger",
                "/api/ua/v2/unified/order/execution", "/api/ua/v2/unified/order/history",
                "/api/ua/v2/unified/order/execution", "/api/ua/v2/unified/order/history",
                "/api/ua/v2/unified/order/execution", "/api/ua/v2/unified/order/history",
                "/api/ua/v2/position/funding-history", "/api/ua/v2/unified/account/balance",
                "/api/ua/v2/unified/position/open-list", "/api/ua/v2/unified/order/open-list"}));
  EXPECT_EQ(v.count("/api/ua/v2/account/ledger"), 26U);
  EXPECT_EQ(v.count("/api/ua/v2/unified/order/execution"), 39U);
  EXPECT_EQ(v.count("/api/ua/v2/unified/order/history"), 3U);
  EXPECT_EQ(v.count("/api/ua/v2/position/funding-history"), 1U);
  EXPECT_EQ(v.count("/api/ua/v2/unified/order/open-list"), 3U);
  const auto t = v.targets();
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "GET /api/ua/v2/account/ledger?accountType=UNIFIED&startAt=1758224600000&endAt=1758829400000&"
                      "pageSize=50"),
            t.end());
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "GET /api/ua/v2/unified/order/history?tradeType=MARGIN&startAt=1765395800000&endAt=1766000000000&"
                      "pageSize=200"),
            t.end());
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "GET /api/ua/v2/unified/order/open-list?tradeType=FUTURES&pageNumber=1&pageSize=200"),
            t.end());
  EXPECT_EQ(sink.executions.size(), 2U);
  EXPECT_EQ(sink.ledger.size(), 4U);
  EXPECT_EQ(sink.orders.size(), 2U);
  EXPECT_EQ(sink.levels.size(), 1U);
  ASSERT_EQ(sink.positions.at("uta:futures").size(), 1U);
  EXPECT_EQ(sink.positions.at("uta:futures")[0].direction, core::Direction::Short);
  ASSERT_EQ(sink.balances.size(), 2U);
  EXPECT_EQ(sink.balances[0].wallet, "uta:unified");
  EXPECT_EQ(sink.cursor_text("kucoin:uta:fills:margin"), R"({"done_until":1766000000000,"run":null})");
  EXPECT_EQ(sink.cursor_text("kucoin:uta:ledger:funding"), R"({"done_until":1766000000000,"run":null})");
  EXPECT_EQ(sink.cursor_text("kucoin:uta:funding"), R"({"done_until":1766000000000,"run":null})");
  EXPECT_EQ(s->streams, (std::vector<std::string>{"unified"}));
  EXPECT_EQ(s->warnings, (std::vector<std::string>{kFirstRun}));
  EXPECT_EQ(s->executions, 2U);
  EXPECT_EQ(s->orders, 2U);
  EXPECT_EQ(s->ledger, 4U);
  EXPECT_EQ(sink.progress_labels,
            (std::vector<std::string>{"KuCoin: movimenti", "KuCoin: eseguiti", "KuCoin: ordini", "KuCoin: eseguiti",
                                      "KuCoin: ordini", "KuCoin: eseguiti", "KuCoin: ordini", "KuCoin: funding"}));
}

TEST(KucoinUnifiedSync, RefusedWindowsNamedOnceAndOrderHistoryRefusalsFail) {
  Value f = load_fixture("unified");
  set_member(f, "refuse", parse(R"([{"path":"/api/ua/v2/account/ledger","startAt":1758224600000},
                                    {"path":"/api/ua/v2/position/funding-history"}])"));
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  // The first window of both account types is refused; funding refusals add nothing.
  EXPECT_EQ(sink.warnings.back(),
            "KuCoin: dati possibilmente incompleti per movimenti UNIFIED (finestra rifiutata da KuCoin), movimenti "
            "FUNDING (finestra rifiutata da KuCoin).");
  EXPECT_EQ(s->history_quality, core::DataQuality::Partial);
  Value g = load_fixture("unified");
  set_member(g, "refuse", parse(R"([{"path":"/api/ua/v2/unified/order/history"}])"));
  Venue w(g);
  TestSink other;
  auto e = w.connector->sync(w.request, other);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, K::Provider);
  EXPECT_EQ(other.cursor_text("kucoin:last_sync"), "absent");
  EXPECT_EQ(other.cursor_text("kucoin:uta:fills:spot"), R"({"done_until":1766000000000,"run":null})");
}


TEST(KucoinClassicSync, SymbolsDriveThePerSymbolStreams) {
  Value f = load_fixture("classic");
  set_member(f, "deny", parse("[]"));
  // A second spot symbol named by the ledger; a delivery contract and an unlisted contract in the futures fills.
  auto* ledger = f.as_object()->find("ledger")->as_array();
  ledger->push_back(parse(R"({"id":"l-9","currency":"KCS","amount":"1","accountType":"TRADE","bizType":"Exchange",
                              "direction":"in","createdAt":1765913600000,"context":"{\"symbol\":\"AAA-USDT\"}"})"));
  auto* fills = f.as_object()->find("futuresFills")->as_array();
  fills->push_back(parse(R"({"symbol":"XBTMH26","tradeId":"9","side":"buy","price":"1","size":1,"createdAt":1765913600000})"));
  fills->push_back(parse(R"({"symbol":"ETHUSDTM","tradeId":"9","side":"buy","price":"1","size":1,"createdAt":1765913600000})"));
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  std::vector<std::string> spot;
  std::vector<std::string> funding;
  for (const auto& t : v.targets()) {
    for (const char* p : {"/api/v1/hf/fills?symbol=", "/api/v1/hf/orders/done?symbol=", "/api/v1/hf/orders/active?symbol="}) {
      if (t.starts_with(std::string("GET ") + p)) spot.push_back(t.substr(4, t.find('&') - 4));
    }
    if (t.starts_with("GET /api/v1/funding-history?symbol=")) funding.push_back(t.substr(35, t.find('&') - 35));
  }
  EXPECT_EQ(spot, (std::vector<std::string>{"/api/v1/hf/fills?symbol=AAA-USDT", "/api/v1/hf/orders/done?symbol=AAA-USDT",
                                            "/api/v1/hf/fills?symbol=BTC-USDT", "/api/v1/hf/orders/done?symbol=BTC-USDT",
                                            "/api/v1/hf/orders/active?symbol=AAA-USDT",
                                            "/api/v1/hf/orders/active?symbol=BTC-USDT"}));
  // Six 30-day windows each for the unlisted contract and the perpetual; none for the delivery contract.
  EXPECT_EQ(std::count(funding.begin(), funding.end(), "ETHUSDTM"), 6);
  EXPECT_EQ(std::count(funding.begin(), funding.end(), "XBTUSDTM"), 6);
  EXPECT_EQ(std::count(funding.begin(), funding.end(), "XBTMH26"), 0);
  EXPECT_EQ(sink.cursor_text("kucoin:classic:futures:symbols"), R"(["ETHUSDTM","XBTMH26","XBTUSDTM"])");
  EXPECT_EQ(sink.cursor_text("kucoin:classic:spot:symbols"), R"(["AAA-USDT","BTC-USDT"])");
  // The funding row of the perpetual reached the ledger.
  EXPECT_EQ(std::count_if(sink.ledger.begin(), sink.ledger.end(),
                          [](const db::LedgerEntry& e) { return e.external_id == "funding:1472387374042586"; }),
            1);
}

TEST(KucoinSyncEntry, CancelledBeforeTheInstrumentsAndFullRunsWarnAgain) {
  Venue v(load_fixture("classic"));
  TestSink sink;
  sink.cancel_after = 0;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, K::Cancelled);
  EXPECT_EQ(paths(v), (std::vector<std::string>{"/api/v1/timestamp", "/api/v1/user/api-key", "/api/ua/v2/account/mode"}));
  EXPECT_TRUE(sink.calls.empty());
  TestSink done;
  done.cursors.insert_or_assign("kucoin:last_sync", Value::integer(kNow - 1000));
  v.request.full = true;
  auto full = v.connector->sync(v.request, done);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->warnings.front(), kFirstRun);
  EXPECT_EQ(v.count("/api/v1/accounts/ledgers"), 365U);  // stored state ignored
}

TEST(KucoinUnifiedSync, AnUnreadableOpenOrderIsSetAsideAlone) {
  Value f = load_fixture("unified");
  auto* open = f.as_object()->find("utaOpenOrders")->as_array();
  open->push_back(parse(R"({"tradeType":"FUTURES","symbol":"XBTUSDTM","orderId":"o-1","orderTime":1,"side":"BUY"})"));
  open->push_back(parse(R"({"tradeType":"FUTURES","symbol":"XBTUSDTM","orderId":"o-2","orderTime":1,"side":"HOLD"})"));
  Venue v(f);
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().text;
  std::vector<std::string> ids;
  for (const auto& o : sink.orders) ids.push_back(o.external_id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "o-1"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "o-2"), ids.end());
  EXPECT_EQ(std::count_if(sink.warnings.begin(), sink.warnings.end(),
                          [](const std::string& w) {
                            return w == "KuCoin: ordini aperti FUTURES: riga id o-2 scartata (lato sconosciuto: hold)";
                          }),
            1)
      << ::testing::PrintToString(sink.warnings);
  // Every trade type is still asked for.
  EXPECT_EQ(v.count("/api/ua/v2/unified/order/open-list"), 3U);
  EXPECT_EQ(sink.positions.at("uta:futures").size(), 1U);
}

}  // namespace
}  // namespace kavro::connectors::kucoin::test
