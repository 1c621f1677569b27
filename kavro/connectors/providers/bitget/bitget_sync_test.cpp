#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "kavro/connectors/providers/bitget/bitget_test_support.hpp"
#include "kavro/connectors/providers/bitget/sync.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using K = ConnectorError::Kind;
using testing::BitgetFake;

constexpr std::int64_t kFloor = kNow - kFloorSpan;
const std::string kNotice =
    "Bitget fornisce via API solo gli ultimi 90 giorni di eseguiti, ordini e movimenti: per lo storico precedente "
    "importa l'export CSV/Excel del sito (disponibile dal 2018).";

struct Run {
  std::expected<SyncStats, ConnectorError> stats;
  std::vector<connectors::testing::FakeRequest> requests;
  std::vector<net::testing::RecordedRequest> raw;
};

Run run_sync(BitgetFake& fake, KeepingSink& sink, std::string_view settings = "{}", bool full = false,
             const testing::BitgetAccount* account = nullptr) {
  const auto before = fake.requests().size();
  const auto client = test_client(fake.base_url());
  testing::BitgetAccount fallback;
  auto request = account_request(account ? *account : fallback, settings);
  request.full = full;
  Run run{bitget_sync(client, request, sink), {}, {}};
  run.raw = fake.requests();
  run.raw.erase(run.raw.begin(), run.raw.begin() + static_cast<std::ptrdiff_t>(before));
  for (const auto& r : run.raw) run.requests.push_back(connectors::testing::split_request(r));
  return run;
}

std::vector<std::string> paths(const Run& run) {
  std::vector<std::string> out;
  for (const auto& r : run.requests) {
    std::string p = r.path;
    if (const auto* pt = r.param("productType")) p += "|" + *pt;
    out.push_back(p);
  }
  return out;
}

TEST(BitgetClassicSync, FirstRunOfAnEmptyAccount) {
  auto account = quiet_account();
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  std::vector<std::string> want = {"/api/v2/public/time", "/api/v3/account/info", "/api/v2/spot/account/info",
                                   "/api/v3/account/settings", "/api/v2/spot/public/symbols",
                                   "/api/v2/mix/market/contracts|USDT-FUTURES",
                                   "/api/v2/mix/market/contracts|COIN-FUTURES",
                                   "/api/v2/mix/market/contracts|USDC-FUTURES", "/api/v2/spot/trade/fills",
                                   "/api/v2/spot/trade/history-orders", "/api/v2/spot/account/bills"};
  for (const char* pt : {"USDT-FUTURES", "COIN-FUTURES", "USDC-FUTURES"}) {
    for (const char* p : {"/api/v2/mix/order/fills", "/api/v2/mix/order/orders-history",
                          "/api/v2/mix/order/orders-plan-history", "/api/v2/mix/account/bill",
                          "/api/v2/mix/account/bill", "/api/v2/mix/account/bill"}) {
      want.push_back(std::string(p) + "|" + pt);
    }
  }
  want.emplace_back("/api/v2/spot/account/assets");
  want.emplace_back("/api/v2/spot/trade/unfilled-orders");
  for (const char* pt : {"USDT-FUTURES", "COIN-FUTURES", "USDC-FUTURES"}) {
    for (const char* p : {"/api/v2/mix/account/accounts", "/api/v2/mix/position/all-position",
                          "/api/v2/mix/order/orders-pending"}) {
      want.push_back(std::string(p) + "|" + pt);
    }
  }
  want.emplace_back("/api/v2/account/all-account-balance");
  EXPECT_EQ(paths(run), want);
  EXPECT_EQ(run.requests.size(), 53U - 12U);  // the unified account's count less its extra pages
  // Query order on the wire, upper-case product types, lower-case keys.
  const auto& spot_fills = run.raw[8];
  EXPECT_EQ(spot_fills.target, fmt::format("/api/v2/spot/trade/fills?startTime={}&endTime={}&limit=100", kFloor, kNow));
  EXPECT_EQ(run.raw[11].target,
            fmt::format("/api/v2/mix/order/fills?productType=USDT-FUTURES&startTime={}&endTime={}&limit=100", kFloor,
                        kNow));
  EXPECT_EQ(run.raw[13].target,
            fmt::format("/api/v2/mix/order/orders-plan-history?productType=USDT-FUTURES&planType=profit_loss"
                        "&startTime={}&endTime={}&limit=100",
                        kFloor, kNow));
  EXPECT_EQ(run.raw[10].target,
            fmt::format("/api/v2/spot/account/bills?startTime={}&endTime={}&limit=500", kFloor, kNow));
  // Futures bills: three 30-day windows.
  const std::int64_t d30 = 30 * kDay;
  EXPECT_EQ(*run.requests[14].param("startTime"), std::to_string(kFloor));
  EXPECT_EQ(*run.requests[14].param("endTime"), std::to_string(kFloor + d30));
  EXPECT_EQ(*run.requests[15].param("startTime"), std::to_string(kFloor + d30));
  EXPECT_EQ(*run.requests[15].param("endTime"), std::to_string(kFloor + 2 * d30));
  EXPECT_EQ(*run.requests[16].param("startTime"), std::to_string(kFloor + 2 * d30));
  EXPECT_EQ(*run.requests[16].param("endTime"), std::to_string(kNow));
  // Fifteen stream keys and the last-sync mark.
  std::vector<std::string> keys;
  for (const auto& [k, v] : sink.cursors) keys.push_back(k);
  EXPECT_EQ(keys.size(), 16U);
  EXPECT_EQ(sink.cursors.count("bitget:classic:coin-futures:tpsl"), 1U);
  EXPECT_EQ(core::json::to_text(sink.cursors.at("bitget:classic:spot:fills")),
            fmt::format(R"({{"done_until":{},"run":null}})", kNow));
  EXPECT_EQ(core::json::to_text(sink.cursors.at("bitget:last_sync")), std::to_string(kNow));
  EXPECT_EQ(sink.positions.size(), 3U);
  EXPECT_EQ(sink.positions[0].first, "usdt-futures");
  EXPECT_EQ(sink.positions[2].first, "usdc-futures");
  EXPECT_EQ(sink.warnings, std::vector<std::string>{kNotice});
  EXPECT_EQ(run.stats->streams, std::vector<std::string>{"classic"});
  EXPECT_EQ(run.stats->history_quality, core::DataQuality::Partial);
  EXPECT_EQ(run.stats->requests, run.requests.size());
  EXPECT_EQ(sink.instruments.size(), 3U);

  // A second run soon after: one window per stream from done_until less ten minutes, no notice, complete.
  KeepingSink again;
  again.cursors = sink.cursors;
  fake.edit([](testing::BitgetAccount&) {});
  auto second = run_sync(fake, again, "{}", false, &account);
  ASSERT_TRUE(second.stats.has_value());
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(second.stats->history_quality, core::DataQuality::Complete);
}

std::vector<Value> spot_fills(int n, std::int64_t newest) {
  std::vector<Value> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back(json(fmt::format(
        R"({{"symbol":"BTCUSDT","orderId":"{0}","tradeId":"{0}","side":"buy","priceAvg":"30000","size":"0.001",)"
        R"("amount":"30","feeDetail":{{"feeCoin":"BTC","totalFee":"-0.000001"}},"tradeScope":"taker","cTime":"{1}"}})",
        1000 + n - i, newest - i * 1000)));
  }
  return rows;
}

TEST(BitgetClassicSync, PagesByIdAndEndIdAndResumesAStoppedRun) {
  auto account = quiet_account();
  account.lists["/api/v2/spot/trade/fills"] = spot_fills(150, kNow - kDay);
  std::vector<Value> futures;
  for (int i = 0; i < 100; ++i) {
    futures.push_back(json(fmt::format(
        R"({{"tradeId":"{0}","symbol":"BTCUSDT","orderId":"1","price":"1","baseVolume":"1","side":"sell",)"
        R"("tradeSide":"open","profit":"0","cTime":"{1}"}})",
        5000 - i, kNow - kDay - i)));
  }
  account.lists["/api/v2/mix/order/fills|USDT-FUTURES"] = futures;
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  sink.cancel_after_commits = 1;  // stopped after the first page
  auto stopped = run_sync(fake, sink, "{}", false, &account);
  ASSERT_FALSE(stopped.stats.has_value());
  EXPECT_EQ(stopped.stats.error().kind, K::Cancelled);
  EXPECT_EQ(sink.executions.size(), 100U);
  const Value& state = sink.cursors.at("bitget:classic:spot:fills");
  EXPECT_EQ(core::json::to_text(state),
            fmt::format(R"({{"done_until":null,"run":{{"cursor":"1051","end":{},"start":{}}}}})", kNow, kFloor));
  EXPECT_EQ(sink.cursors.count("bitget:last_sync"), 0U);

  KeepingSink resumed;
  resumed.cursors = sink.cursors;
  auto run = run_sync(fake, resumed, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  const auto& first = run.requests[8];
  EXPECT_EQ(first.path, "/api/v2/spot/trade/fills");
  EXPECT_EQ(*first.param("idLessThan"), "1051");
  EXPECT_EQ(*first.param("startTime"), std::to_string(kFloor));
  EXPECT_EQ(resumed.executions.size(), 50U + 100U);
  EXPECT_EQ(run.stats->executions, 150U);
  // The futures page of exactly 100 rows asks again with its endId and the same window.
  std::vector<const connectors::testing::FakeRequest*> mix;
  for (const auto& r : run.requests) {
    if (r.path == "/api/v2/mix/order/fills" && *r.param("productType") == "USDT-FUTURES") mix.push_back(&r);
  }
  // Its empty answer is asked again three times (a spurious empty page would
  // otherwise end the window); still empty, the window ends there.
  ASSERT_EQ(mix.size(), 5U);
  for (std::size_t i = 1; i < mix.size(); ++i) {
    EXPECT_EQ(*mix[i]->param("idLessThan"), "4901");
    EXPECT_EQ(*mix[i]->param("endTime"), *mix[0]->param("endTime"));
  }
  EXPECT_EQ(resumed.executions.back().side, core::Side::Sell);
}

TEST(BitgetClassicSync, GapNamesAndFullResync) {
  auto account = quiet_account();
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  const std::int64_t old = kNow - 100 * kDay;
  for (const char* key : {"bitget:classic:spot:fills", "bitget:classic:usdt-futures:tpsl",
                          "bitget:classic:usdt-futures:bills", "bitget:last_sync"}) {
    sink.cursors.insert_or_assign(key, json(fmt::format(R"({{"done_until":{},"run":null}})", old)));
  }
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value());
  EXPECT_EQ(sink.warnings,
            std::vector<std::string>{
                "Bitget conserva solo 90 giorni di storico via API e l'ultima sincronizzazione \xC3\xA8 pi\xC3\xB9 "
                "vecchia: possibili dati mancanti per eseguiti spot, movimenti USDT-FUTURES. Importa il periodo "
                "scoperto dall'export CSV/Excel di Bitget."});
  EXPECT_EQ(run.stats->history_quality, core::DataQuality::Partial);

  KeepingSink full;
  full.cursors = sink.cursors;
  full.cursors.insert_or_assign("bitget:classic:spot:fills", json(fmt::format(R"({{"done_until":{},"run":null}})", old)));
  auto again = run_sync(fake, full, "{}", true, &account);
  ASSERT_TRUE(again.stats.has_value());
  EXPECT_EQ(full.warnings, std::vector<std::string>{kNotice});
}

TEST(BitgetClassicSync, DemoSectionsSkippedInOneWarning) {
  auto account = quiet_account();
  account.demo = true;
  BitgetFake fake(account, [] { return kNow; });
  for (const char* p : {"/api/v2/spot/trade/history-orders", "/api/v2/account/all-account-balance"}) {
    fake.fail_next(p, BitgetFake::bitget_error_reply(400, "40014", "Incorrect permissions"));
  }
  KeepingSink sink;
  auto run = run_sync(fake, sink, R"({"environment":"demo"})", false, &account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  ASSERT_EQ(sink.warnings.size(), 2U);
  EXPECT_EQ(sink.warnings[0], kNotice);
  EXPECT_EQ(sink.warnings[1],
            "Ambiente demo di Bitget: dati non forniti dalla demo e saltati \xE2\x80\x94 ordini spot (permesso "
            "mancante: Bitget 40014: Incorrect permissions); valore totale del conto (permesso mancante: Bitget 40014: "
            "Incorrect permissions).");
  for (const auto& r : run.raw) {
    if (r.header("ACCESS-KEY") != nullptr) {
      ASSERT_NE(r.header("paptrading"), nullptr) << r.target;
    }
  }
  // Outside the demo the same failure ends the run, and a rate limit ends it in the demo too.
  auto live = quiet_account();
  BitgetFake live_fake(live, [] { return kNow; });
  live_fake.fail_next("/api/v2/spot/trade/history-orders", BitgetFake::bitget_error_reply(400, "40014", "no"));
  KeepingSink live_sink;
  auto failed = run_sync(live_fake, live_sink, "{}", false, &live);
  ASSERT_FALSE(failed.stats.has_value());
  EXPECT_EQ(failed.stats.error().kind, K::MissingPermission);
  EXPECT_EQ(live_sink.cursors.count("bitget:last_sync"), 0U);
}

TEST(BitgetClassicSync, AnUnreadableFillIsSetAsideAndTheRestStored) {
  auto account = quiet_account();
  account.lists["/api/v2/spot/trade/fills"] = spot_fills(3, kNow - kDay);
  core::json::Object broken = *account.lists["/api/v2/spot/trade/fills"][1].as_object();
  broken.erase("side");
  account.lists["/api/v2/spot/trade/fills"][1] = Value::object(std::move(broken));
  BitgetFake fake(account, [] { return kNow; });
  struct AsideSink : KeepingSink {
    std::vector<AsideFill> asides;
    void set_aside_fill(AsideFill f) override { asides.push_back(std::move(f)); }
  } sink;
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().text;
  EXPECT_EQ(sink.executions.size(), 2U);
  const auto aside = std::ranges::count_if(sink.warnings, [](const std::string& w) {
    return w.find("scartata (campo 'side' mancante)") != std::string::npos;
  });
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(sink.cursors.count("bitget:classic:spot:fills"), 1U);
  // The fill set aside is placed on the spot instrument only, as its fills are stored.
  ASSERT_EQ(sink.asides.size(), 1U);
  EXPECT_EQ(sink.asides[0].stream, std::optional<std::string>(sink.executions[0].stream));
  EXPECT_EQ(sink.asides[0].market, std::optional<core::MarketType>(core::MarketType::Spot));
  EXPECT_EQ(sink.asides[0].symbol, std::optional<std::string>(sink.executions[0].instrument.symbol));
}

// A spurious empty page in the middle of a window (a proxy, a venue hiccup)
// is asked again and the rest of the window read in the same run.
TEST(BitgetClassicSync, AnEmptyPageMidWindowIsAskedAgain) {
  auto account = quiet_account();
  account.lists["/api/v2/spot/trade/fills"] = spot_fills(400, kNow - kDay);
  BitgetFake fake(account, [] { return kNow; });
  fake.fail_next("/api/v2/spot/trade/fills|idLessThan",
                 connectors::testing::json_reply(200, R"({"code":"00000","msg":"success","data":[]})"));
  KeepingSink sink;
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  EXPECT_EQ(sink.executions.size(), 400U);
  for (const auto& w : run.stats->warnings) EXPECT_EQ(w.find("pagina vuota"), std::string::npos) << w;
  // The first run's 90-day text is a notice: it leaves the run `ok`.
  EXPECT_EQ(run.stats->notices, std::vector<std::string>{kNotice});
}

// Snapshot rows: one unreadable open order or balance is set aside, the
// others are stored (before, one bad row failed the whole snapshot).
TEST(BitgetClassicSync, AnUnreadableOpenOrderOrBalanceIsSetAsideAlone) {
  auto account = quiet_account();
  account.replies["/api/v2/spot/trade/unfilled-orders"] = json(
      R"([{"orderId":"71","symbol":"BTCUSDT","side":"buy","orderType":"limit","size":"0.1","price":"50000","status":"live","cTime":"1700000000000"},)"
      R"({"orderId":"72","symbol":"BTCUSDT","orderType":"limit","size":"0.1","price":"50000","status":"live","cTime":"1700000000000"}])");
  account.replies["/api/v2/spot/account/assets"] = json(
      R"([{"coin":"USDT","available":"100","frozen":"0","locked":"0","uTime":"1700000000000"},)"
      R"({"coin":"ETH","available":["1"],"frozen":"0","locked":"0","uTime":"1700000000000"}])");
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().text;
  std::vector<std::string> ids;
  for (const auto& o : sink.orders) ids.push_back(o.external_id);
  EXPECT_EQ(ids, std::vector<std::string>{"71"});
  std::vector<std::string> assets;
  for (const auto& b : sink.balances) assets.push_back(b.asset);
  EXPECT_NE(std::ranges::find(assets, "USDT"), assets.end());
  EXPECT_EQ(std::ranges::find(assets, "ETH"), assets.end());
  for (std::string_view want : {"Bitget: ordini spot aperti: riga id 72 scartata (campo 'side' mancante)",
                                "Bitget: saldi spot: riga id ETH scartata (campo 'available' non valido)"}) {
    EXPECT_EQ(std::ranges::count(sink.warnings, std::string(want)), 1) << want << ::testing::PrintToString(sink.warnings);
  }
}

TEST(BitgetSync, SwitchingAccountStoresInstrumentsOnly) {
  auto account = quiet_account();
  account.replies["/api/v3/account/settings"] = json(R"({"accountMode":"switching"})");
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_TRUE(run.stats.has_value());
  EXPECT_EQ(run.requests.size(), 8U);
  EXPECT_EQ(sink.instruments.size(), 3U);
  EXPECT_EQ(sink.cursors.size(), 1U);
  EXPECT_EQ(sink.cursors.count("bitget:last_sync"), 1U);
  EXPECT_TRUE(run.stats->streams.empty());
  EXPECT_EQ(run.stats->history_quality, core::DataQuality::Partial);
  EXPECT_EQ(sink.warnings.back(),
            "Il conto Bitget sta cambiando modalit\xC3\xA0 (Classic \xE2\x86\x94 Unified): nessun dato letto, riprova "
            "pi\xC3\xB9 tardi.");
}

TEST(BitgetSync, ARefusedKeyEndsTheRunBeforeAnyAccountRead) {
  auto account = quiet_account();
  account.replies["/api/v3/account/info"] = json(R"({"permType":"read_write","permissions":[]})");
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  auto run = run_sync(fake, sink, "{}", false, &account);
  ASSERT_FALSE(run.stats.has_value());
  EXPECT_EQ(run.stats.error().kind, K::NotReadOnly);
  EXPECT_EQ(run.requests.size(), 2U);
  EXPECT_TRUE(sink.calls.empty());
}

TEST(BitgetUtaStream, KeysWindowAndLimitOfEveryDescriptor) {
  const auto fills = bitget_uta_stream("fills", kUtaFills, {}, "Bitget: eseguiti");
  EXPECT_EQ(fills.key, "bitget:uta:fills");
  const auto orders = bitget_uta_stream(ascii_lower("SPOT") + ":orders", kUtaHistoryOrders, {{"category", "SPOT"}},
                                        "Bitget: ordini");
  EXPECT_EQ(orders.key, "bitget:uta:spot:orders");
  EXPECT_EQ(orders.params, (QueryPairs{{"category", "SPOT"}}));
  for (const auto* s : {&fills, &orders}) {
    EXPECT_EQ(s->window, 2'592'000'000);
    EXPECT_EQ(s->limit, 100U);
    EXPECT_EQ(s->list_field, std::optional<std::string>("list"));
    EXPECT_FALSE(s->id_field.has_value());
  }
}

TEST(BitgetStreamEngine, CursorPagingAndARepeatedCursorEndsTheWindow) {
  testing::BitgetAccount account = quiet_account();
  std::vector<Value> rows;
  for (int i = 0; i < 100; ++i) {
    rows.push_back(json(fmt::format(R"({{"execId":"{0}","createdTime":"{1}"}})", 900 - i, kNow - kDay - i)));
  }
  account.lists["/api/v3/trade/fills"] = rows;
  BitgetFake fake(account, [] { return kNow; });
  // The second page repeats the cursor of the first: the window ends instead of asking again.
  core::json::Object data;
  data.insert("list", Value::array(core::json::Array(rows.begin(), rows.end())));
  data.insert("cursor", Value::string("801"));
  std::string body = R"({"code":"00000","msg":"success","data":)" + core::json::to_text(Value::object(data)) + "}";
  const auto client = test_client(fake.base_url());
  auto signer = *bitget_credentials(account_request(account), client.clock);
  KeepingSink sink;
  SyncRequest request = account_request(account);
  FuturesCatalogue catalogue;
  HistoryContext ctx;
  ctx.client = &client;
  ctx.signer = signer.get();
  ctx.request = &request;
  ctx.sink = &sink;
  ctx.catalogue = &catalogue;
  int seen = 0;
  auto stream = bitget_uta_stream("fills", kUtaFills, {}, "Bitget: eseguiti");
  auto done = run_bitget_stream(ctx, stream, [&](const Value&, PageBatch&) -> std::expected<void, ConnectorError> {
    ++seen;
    return {};
  }, std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  const auto reqs = fake.requests();
  // Three 30-day windows; the last one, which holds the rows, takes a second
  // page by cursor, empty, asked three more times before the window ends.
  ASSERT_EQ(reqs.size(), 7U);
  EXPECT_EQ(reqs[2].target.find("cursor="), std::string::npos) << reqs[2].target;
  EXPECT_NE(reqs[3].target.find("&cursor=801"), std::string::npos) << reqs[3].target;
  EXPECT_EQ(seen, 100);
  fake.fail_next("/api/v3/trade/fills", connectors::testing::json_reply(200, body));
  fake.fail_next("/api/v3/trade/fills", connectors::testing::json_reply(200, body));
  KeepingSink again;
  SyncRequest full = account_request(account);
  full.full = true;
  ctx.request = &full;
  ctx.sink = &again;
  done = run_bitget_stream(ctx, stream, [](const Value&, PageBatch&) -> std::expected<void, ConnectorError> {
    return {};
  }, std::nullopt);
  ASSERT_TRUE(done.has_value());
  const auto all = fake.requests();
  // window 1: a page, then cursor 801 answered with 801 again, which ends it; then windows 2 and 3 (two
  // pages, the empty second one asked three more times)
  ASSERT_EQ(all.size(), 7U + 8U);
  EXPECT_NE(all[8].target.find("&cursor=801"), std::string::npos);
  EXPECT_EQ(all[9].target.find("cursor="), std::string::npos);
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
