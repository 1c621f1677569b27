#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "kavro/connectors/providers/bitget/bitget_test_support.hpp"
#include "kavro/connectors/providers/bitget/sync.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/money.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using K = ConnectorError::Kind;
using testing::BitgetFake;

constexpr std::int64_t kFloor = kNow - kFloorSpan;
constexpr std::string_view kTrading[] = {"SPOT", "MARGIN", "USDT-FUTURES", "COIN-FUTURES", "USDC-FUTURES"};
constexpr std::string_view kLedger[] = {"SPOT", "MARGIN", "USDT-FUTURES", "COIN-FUTURES", "USDC-FUTURES", "OTHER"};

// A read-only key on a Unified account in hedge mode, nothing traded.
testing::BitgetAccount unified_account() {
  auto a = quiet_account();
  a.replies["/api/v3/account/settings"] = json(R"({"accountMode":"unified","holdMode":"hedge_mode"})");
  a.replies["/api/v3/account/assets"] = json(R"({"accountEquity":"0","imr":"0","unrealisedPnl":"0","assets":[]})");
  a.replies["/api/v3/trade/unfilled-orders"] = json(R"({"list":null,"cursor":null})");
  a.replies["/api/v3/position/current-position"] = json(R"({"list":[]})");
  return a;
}

struct Run {
  std::expected<SyncStats, ConnectorError> stats;
  std::vector<net::testing::RecordedRequest> raw;
  std::vector<connectors::testing::FakeRequest> requests;
};

Run run_sync(BitgetFake& fake, KeepingSink& sink, const testing::BitgetAccount& account,
             std::string_view settings = "{}", bool full = false) {
  const auto before = fake.requests().size();
  const auto client = test_client(fake.base_url());
  auto request = account_request(account, settings);
  request.full = full;
  Run run{bitget_sync(client, request, sink), fake.requests(), {}};
  run.raw.erase(run.raw.begin(), run.raw.begin() + static_cast<std::ptrdiff_t>(before));
  for (const auto& r : run.raw) run.requests.push_back(connectors::testing::split_request(r));
  return run;
}

std::vector<std::string> paths(const Run& run) {
  std::vector<std::string> out;
  for (const auto& r : run.requests) {
    std::string p = r.path;
    if (const auto* pt = r.param("productType")) p += "|" + *pt;
    if (const auto* c = r.param("category")) p += "|" + *c;
    out.push_back(p);
  }
  return out;
}

TEST(BitgetUnifiedSync, FirstRunOfAnEmptyAccount) {
  const auto account = unified_account();
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  auto run = run_sync(fake, sink, account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  std::vector<std::string> want = {"/api/v2/public/time",
                                   "/api/v3/account/info",
                                   "/api/v2/spot/account/info",
                                   "/api/v3/account/settings",
                                   "/api/v2/spot/public/symbols",
                                   "/api/v2/mix/market/contracts|USDT-FUTURES",
                                   "/api/v2/mix/market/contracts|COIN-FUTURES",
                                   "/api/v2/mix/market/contracts|USDC-FUTURES"};
  for (int w = 0; w < 3; ++w) want.emplace_back("/api/v3/trade/fills");
  for (auto c : kTrading) {
    for (int w = 0; w < 3; ++w) want.push_back("/api/v3/trade/history-orders|" + std::string(c));
  }
  for (auto c : kLedger) {
    for (int w = 0; w < 3; ++w) want.push_back("/api/v3/account/financial-records|" + std::string(c));
  }
  want.emplace_back("/api/v3/account/assets");
  for (auto c : kTrading) {
    want.push_back("/api/v3/trade/unfilled-orders|" + std::string(c));
    if (std::string_view(c).ends_with("FUTURES")) want.push_back("/api/v3/position/current-position|" + std::string(c));
  }
  EXPECT_EQ(paths(run), want);
  EXPECT_EQ(run.requests.size(), 53U);
  // Query order on the wire: category first, upper case; three windows, the last ending ten minutes short of 90 days.
  const std::int64_t d30 = 30 * kDay;
  EXPECT_EQ(run.raw[8].target, fmt::format("/api/v3/trade/fills?startTime={}&endTime={}&limit=100", kFloor,
                                           kFloor + d30));
  EXPECT_EQ(run.raw[10].target, fmt::format("/api/v3/trade/fills?startTime={}&endTime={}&limit=100",
                                            kFloor + 2 * d30, kNow));
  EXPECT_EQ(run.raw[11].target,
            fmt::format("/api/v3/trade/history-orders?category=SPOT&startTime={}&endTime={}&limit=100", kFloor,
                        kFloor + d30));
  EXPECT_EQ(run.raw[43].target,
            fmt::format("/api/v3/account/financial-records?category=OTHER&startTime={}&endTime={}&limit=100",
                        kFloor + 2 * d30, kNow));
  EXPECT_EQ(run.raw[44].target, "/api/v3/account/assets");
  EXPECT_EQ(run.raw[45].target, "/api/v3/trade/unfilled-orders?category=SPOT");
  EXPECT_EQ(run.raw[48].target, "/api/v3/position/current-position?category=USDT-FUTURES");
  // Twelve stream keys and the last-sync mark.
  std::vector<std::string> keys;
  for (const auto& [k, v] : sink.cursors) keys.push_back(k);
  std::vector<std::string> want_keys = {"bitget:last_sync", "bitget:uta:fills"};
  for (auto c : kTrading) want_keys.push_back("bitget:uta:" + ascii_lower(c) + ":orders");
  for (auto c : kLedger) want_keys.push_back("bitget:uta:" + ascii_lower(c) + ":ledger");
  std::sort(want_keys.begin(), want_keys.end());
  EXPECT_EQ(keys, want_keys);
  EXPECT_EQ(sink.commits.size(), 12U * 3U + 1U);
  EXPECT_EQ(core::json::to_text(sink.cursors.at("bitget:uta:other:ledger")),
            fmt::format(R"({{"done_until":{},"run":null}})", kNow));
  ASSERT_EQ(sink.positions.size(), 3U);
  EXPECT_EQ(sink.positions[0].first, "usdt-futures");
  EXPECT_EQ(sink.positions[1].first, "coin-futures");
  EXPECT_EQ(sink.positions[2].first, "usdc-futures");
  ASSERT_EQ(sink.equity.size(), 1U);
  EXPECT_EQ(sink.equity[0].currency, "USD");
  EXPECT_EQ(sink.equity[0].time, kNow);
  EXPECT_EQ(run.stats->streams, std::vector<std::string>{"unified"});
  EXPECT_EQ(run.stats->requests, 53U);
  EXPECT_EQ(sink.warnings.size(), 1U);  // the 90-day notice only
  EXPECT_TRUE(sink.executions.empty());
}

std::vector<Value> uta_fills(int n, std::int64_t newest) {
  std::vector<Value> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back(json(fmt::format(
        R"({{"execId":"{0}","orderId":"7","category":"USDT-FUTURES","symbol":"BTCUSDT","side":"buy",)"
        R"("tradeSide":"close","execPrice":"60000","execQty":"0.001","execValue":"60","execPnl":"1",)"
        R"("feeDetail":[{{"feeCoin":"USDT","fee":"0.036"}}],"tradeScope":"maker","createdTime":"{1}"}})",
        5000 + n - i, newest - i * 1000)));
  }
  return rows;
}

// A unified fill set aside keeps the stream of its category, as the fills
// of that category are stored: it cuts that instrument's walk only.
TEST(BitgetUnifiedSync, AnUnreadableFillKeepsItsCategorysStream) {
  auto account = unified_account();
  auto rows = uta_fills(3, kNow - kDay);
  core::json::Object broken = *rows[1].as_object();
  *broken.find("execPrice") = Value::string("x");
  rows[1] = Value::object(std::move(broken));
  account.lists["/api/v3/trade/fills"] = rows;
  BitgetFake fake(account, [] { return kNow; });
  struct AsideSink : KeepingSink {
    std::vector<AsideFill> asides;
    void set_aside_fill(AsideFill f) override { asides.push_back(std::move(f)); }
  } sink;
  auto run = run_sync(fake, sink, account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  ASSERT_EQ(sink.executions.size(), 2U);
  ASSERT_EQ(sink.asides.size(), 1U);
  EXPECT_EQ(sink.asides[0].stream, std::optional<std::string>(sink.executions[0].stream));
  EXPECT_EQ(sink.asides[0].stream, std::optional<std::string>("usdt-futures"));
  EXPECT_EQ(sink.asides[0].market, std::nullopt);
  EXPECT_EQ(sink.asides[0].id, std::optional<std::string>("5002"));
  EXPECT_EQ(sink.asides[0].time, std::optional<std::int64_t>(kNow - kDay - 1000));
}

TEST(BitgetUnifiedSync, RecordsPagesByCursorAndAStoppedRunResumes) {
  auto account = unified_account();
  account.lists["/api/v3/trade/fills"] = uta_fills(130, kNow - kDay);
  account.lists["/api/v3/trade/history-orders|USDT-FUTURES"] = {json(
      R"({"orderId":"7","category":"USDT-FUTURES","symbol":"BTCUSDT","side":"buy","orderType":"market",)"
      R"("orderStatus":"filled","qty":"0.13","cumExecQty":"0.13","avgPrice":"60000","stopLoss":"55000",)"
      R"("createdTime":"1759900000000"})")};
  account.lists["/api/v3/account/financial-records|OTHER"] = {
      json(R"({"id":"31","type":"TRANSFER_IN","amount":"500","coin":"USDT","ts":"1759800000000"})"),
      json(R"({"id":"30","type":"OPEN_LONG","amount":"-1","coin":"USDT","ts":"1759700000000"})")};
  account.replies["/api/v3/trade/unfilled-orders|SPOT"] = json(
      R"({"list":[{"orderId":"9","category":"SPOT","symbol":"BTCUSDT","side":"buy","orderType":"limit","qty":"1",)"
      R"("price":"50000","orderStatus":"live","takeProfit":"70000","createdTime":"1759990000000"}],"cursor":""})");
  account.replies["/api/v3/position/current-position|USDT-FUTURES"] = json(
      R"({"list":[{"symbol":"BTCUSDT","posSide":"long","total":"0.01","avgPrice":"60000","createdTime":"1759000000000"}]})");
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  sink.cancel_after_commits = 3;  // two empty windows, then the first full page of the last one
  auto stopped = run_sync(fake, sink, account);
  ASSERT_FALSE(stopped.stats.has_value());
  EXPECT_EQ(stopped.stats.error().kind, K::Cancelled);
  EXPECT_EQ(sink.executions.size(), 100U);
  const std::int64_t start = kFloor + 60 * kDay;
  EXPECT_EQ(core::json::to_text(sink.cursors.at("bitget:uta:fills")),
            fmt::format(R"({{"done_until":{1},"run":{{"cursor":"5031","end":{0},"start":{1}}}}})", kNow, start));

  KeepingSink resumed;
  resumed.cursors = sink.cursors;
  auto run = run_sync(fake, resumed, account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  EXPECT_EQ(run.raw[8].target,
            fmt::format("/api/v3/trade/fills?startTime={}&endTime={}&limit=100&cursor=5031", start, kNow));
  EXPECT_EQ(run.requests[9].path, "/api/v3/trade/history-orders");  // the short page ended the stream
  EXPECT_EQ(resumed.executions.size(), 30U);
  EXPECT_EQ(resumed.executions[0].position_side, core::PositionSide::Short);
  EXPECT_EQ(resumed.executions[0].pnl_asset, std::optional<std::string>("USDT"));
  EXPECT_EQ(run.stats->executions, 30U);
  EXPECT_EQ(run.stats->ledger, 1U);
  EXPECT_EQ(run.stats->orders, 2U);  // one from history, one open
  ASSERT_EQ(resumed.ledger.size(), 1U);
  EXPECT_EQ(resumed.ledger[0].kind, core::LedgerKind::TransferIn);
  EXPECT_EQ(resumed.ledger[0].stream, "other");
  ASSERT_EQ(resumed.levels.size(), 2U);  // the history order's stop-loss, the open order's take-profit
  EXPECT_EQ(resumed.levels[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(resumed.levels[1].kind, core::LevelKind::TakeProfit);
  ASSERT_EQ(resumed.positions.size(), 3U);
  ASSERT_EQ(resumed.positions[0].second.size(), 1U);
  EXPECT_EQ(resumed.positions[0].second[0].entry_price, *core::parse_decimal("60000"));
  EXPECT_TRUE(resumed.positions[1].second.empty());
  EXPECT_EQ(resumed.warnings.size(), 1U);  // no last-sync mark yet: the notice again, no gap
}

TEST(BitgetUnifiedSync, GapNamesAndFullResync) {
  const auto account = unified_account();
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  const std::int64_t old = kNow - 100 * kDay;
  for (const char* key : {"bitget:uta:fills", "bitget:uta:margin:orders", "bitget:uta:other:ledger",
                          "bitget:last_sync"}) {
    sink.cursors.insert_or_assign(key, json(fmt::format(R"({{"done_until":{},"run":null}})", old)));
  }
  // A window still open but now behind the floor is dropped, not resumed.
  sink.cursors.insert_or_assign(
      "bitget:uta:spot:orders",
      json(fmt::format(R"({{"done_until":null,"run":{{"start":{},"end":{},"cursor":"9"}}}})", old, old + kDay)));
  auto run = run_sync(fake, sink, account);
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  EXPECT_EQ(sink.warnings,
            std::vector<std::string>{
                "Bitget conserva solo 90 giorni di storico via API e l'ultima sincronizzazione \xC3\xA8 pi\xC3\xB9 "
                "vecchia: possibili dati mancanti per eseguiti, ordini MARGIN, movimenti OTHER. Importa il periodo "
                "scoperto dall'export CSV/Excel di Bitget."});
  for (const auto& r : run.requests) EXPECT_EQ(r.param("cursor"), nullptr) << r.path;
  EXPECT_EQ(*run.requests[8].param("startTime"), std::to_string(kFloor));

  KeepingSink full;
  full.cursors.insert_or_assign("bitget:uta:fills", json(fmt::format(R"({{"done_until":{},"run":null}})", old)));
  full.cursors.insert_or_assign("bitget:last_sync", Value::integer(old));
  auto again = run_sync(fake, full, account, "{}", true);
  ASSERT_TRUE(again.stats.has_value());
  ASSERT_EQ(full.warnings.size(), 1U);
  EXPECT_TRUE(full.warnings[0].starts_with("Bitget fornisce via API solo gli ultimi 90 giorni"));
}

TEST(BitgetUnifiedSync, DemoSkipsSnapshotSections) {
  auto account = unified_account();
  account.demo = true;
  account.replies["/api/v3/position/current-position|COIN-FUTURES"] =
      json(R"({"__error":{"status":400,"code":"40014","msg":"Incorrect permissions"}})");
  account.replies["/api/v3/trade/unfilled-orders|SPOT"] =
      json(R"({"__error":{"status":400,"code":"40054","msg":"not supported in demo"}})");
  BitgetFake fake(account, [] { return kNow; });
  KeepingSink sink;
  auto run = run_sync(fake, sink, account, R"({"environment":"demo"})");
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  ASSERT_EQ(sink.warnings.size(), 2U);
  EXPECT_EQ(sink.warnings[1],
            "Ambiente demo di Bitget: dati non forniti dalla demo e saltati \xE2\x80\x94 ordini aperti SPOT (errore "
            "del provider (40054): not supported in demo); posizioni COIN-FUTURES (permesso mancante: Bitget 40014: "
            "Incorrect permissions).");
  // The skipped positions request leaves that category's stored positions alone.
  ASSERT_EQ(sink.positions.size(), 2U);
  EXPECT_EQ(sink.positions[0].first, "usdt-futures");
  EXPECT_EQ(sink.positions[1].first, "usdc-futures");
  EXPECT_EQ(run.requests.size(), 53U);
  for (const auto& r : run.raw) {
    if (r.header("ACCESS-KEY") != nullptr) {
      ASSERT_NE(r.header("paptrading"), nullptr) << r.target;
    }
  }
}

TEST(BitgetUnifiedSync, AFailingLedgerCategoryInTheDemoAndOutsideIt) {
  const auto error = BitgetFake::bitget_error_reply(400, "40054", "category not served");
  auto account = unified_account();
  account.demo = true;
  BitgetFake fake(account, [] { return kNow; });
  fake.fail_next("/api/v3/account/financial-records|OTHER", error);
  KeepingSink sink;
  auto run = run_sync(fake, sink, account, R"({"environment":"demo"})");
  ASSERT_TRUE(run.stats.has_value()) << run.stats.error().display();
  ASSERT_EQ(sink.warnings.size(), 2U);
  EXPECT_EQ(sink.warnings[1],
            "Ambiente demo di Bitget: dati non forniti dalla demo e saltati \xE2\x80\x94 movimenti OTHER (errore del "
            "provider (40054): category not served).");
  EXPECT_EQ(sink.cursors.count("bitget:uta:other:ledger"), 0U);
  ASSERT_GT(run.requests.size(), 42U);
  EXPECT_EQ(paths(run)[41], "/api/v3/account/financial-records|OTHER");
  EXPECT_EQ(paths(run)[42], "/api/v3/account/assets");  // the stream stopped at its failed window
  EXPECT_EQ(sink.equity.size(), 1U);

  const auto live = unified_account();
  BitgetFake live_fake(live, [] { return kNow; });
  live_fake.fail_next("/api/v3/account/financial-records|OTHER", error);
  KeepingSink live_sink;
  auto failed = run_sync(live_fake, live_sink, live);
  ASSERT_FALSE(failed.stats.has_value());
  EXPECT_EQ(failed.stats.error().kind, K::Provider);
  for (const auto& r : failed.requests) EXPECT_NE(r.path, "/api/v3/account/assets");
  EXPECT_TRUE(live_sink.equity.empty());
  EXPECT_EQ(live_sink.cursors.count("bitget:last_sync"), 0U);
  EXPECT_EQ(live_sink.cursors.count("bitget:uta:usdc-futures:ledger"), 1U);  // pages before the failure stay
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
