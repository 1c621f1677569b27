// Binance paging: windows halved when full, id pages, pair discovery and
// window walks that stop and resume.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/binance/sync.hpp"
#include "kavro/connectors/providers/binance/testing/fake_binance.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::binance {
namespace {

using core::json::Value;
using testing::FakeBinance;

constexpr std::int64_t kNow = 1'765'000'000'000;

class Sink : public test::RecordingSink {
 public:
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    progress_calls.push_back(stage + " " + std::to_string(done) + "/" + (total ? std::to_string(*total) : "-"));
  }
  std::vector<std::string> progress_calls;
};

Value base_account() {
  auto v = core::json::parse(R"({"now":1765000000000,"apiKey":"k","apiSecret":"s-0123456789"})");
  return *v;
}

void put(Value& account, std::string_view path, std::vector<Value> rows) {
  account.as_object()->insert(std::string(path), Value::array(std::move(rows)));
}

Value row(std::string_view text) { return *core::json::parse(text); }

SyncRequest request() {
  SyncRequest r;
  r.account.provider = core::ProviderId::Binance;
  r.account.settings = Value::object();
  security::CredentialMap m;
  m.set("apiKey", std::string_view("k"));
  m.set("apiSecret", std::string_view("s-0123456789"));
  r.credentials = std::move(m);
  return r;
}

struct Rig {
  explicit Rig(Value account) : fake(std::move(account)), req(request()) {
    auto c = binance_client_new(req, fake.base_url(), [] { return kNow; });
    EXPECT_TRUE(c);
    client = std::make_unique<BinanceClient>(std::move(*c));
    client->net.backoff_base = std::chrono::milliseconds(1);
    run = std::make_unique<BinanceRun>(sink, *client, req);
    run->now_ms = kNow;
  }
  std::vector<connectors::testing::FakeRequest> sent(std::string_view path) {
    std::vector<connectors::testing::FakeRequest> out;
    recorded = fake.requests();
    for (const auto& r : recorded) {
      auto s = connectors::testing::split_request(r);
      if (s.path == path) out.push_back(std::move(s));
    }
    return out;
  }
  FakeBinance fake;
  SyncRequest req;
  Sink sink;
  std::unique_ptr<BinanceClient> client;
  std::unique_ptr<BinanceRun> run;
  std::vector<net::testing::RecordedRequest> recorded;
};

TEST(BinancePagingTest, FullRepliesHalveTheWindowDownToOneMinute) {
  Value a = base_account();
  const std::int64_t s = kNow - 200'000;
  std::vector<Value> rows;
  for (int i = 0; i < 1200; ++i) {
    rows.push_back(row(R"({"coin":"BTC","amount":"1","status":1,"id":")" + std::to_string(i) +
                       R"(","insertTime":)" + std::to_string(s + i * 50) + "}"));
  }
  put(a, "/sapi/v1/capital/deposit/hisrec", std::move(rows));
  Rig rig(std::move(a));
  auto got = fetch_limit_paged(*rig.run, "/sapi/v1/capital/deposit/hisrec", {}, std::nullopt, 1000, s, s + 100'000);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->size(), 1200U);
  std::vector<std::string> windows;
  for (const auto& r : rig.sent("/sapi/v1/capital/deposit/hisrec")) {
    windows.push_back(std::to_string(std::stoll(*r.param("startTime")) - s) + "-" +
                      std::to_string(std::stoll(*r.param("endTime")) - s));
  }
  EXPECT_EQ(windows, (std::vector<std::string>{"0-99999", "0-49999", "50000-99999"}));
  // The first half is 50 s long and still full: kept, with a warning instead of a silent loss.
  EXPECT_EQ(rig.sink.warnings, std::vector<std::string>{"Binance /sapi/v1/capital/deposit/hisrec: più di 1000 righe "
                                                        "in un minuto, alcune potrebbero mancare"});

  // 60,001 ms splits into 30,000 and 30,001; 60,000 is kept as it is.
  Value b = base_account();
  std::vector<Value> dense;
  for (int i = 0; i < 1000; ++i) {
    dense.push_back(row(R"({"coin":"BTC","amount":"1","status":1,"id":")" + std::to_string(i) + R"(","insertTime":)" +
                        std::to_string(s + 10 + i) + "}"));
  }
  put(b, "/sapi/v1/capital/deposit/hisrec", std::move(dense));
  Rig rig3(std::move(b));
  ASSERT_TRUE(fetch_limit_paged(*rig3.run, "/sapi/v1/capital/deposit/hisrec", {}, std::nullopt, 1000, s, s + 60'001));
  ASSERT_TRUE(fetch_limit_paged(*rig3.run, "/sapi/v1/capital/deposit/hisrec", {}, std::nullopt, 1000, s, s + 60'000));
  windows.clear();
  for (const auto& r : rig3.sent("/sapi/v1/capital/deposit/hisrec")) {
    windows.push_back(std::to_string(std::stoll(*r.param("startTime")) - s) + "-" +
                      std::to_string(std::stoll(*r.param("endTime")) - s));
  }
  EXPECT_EQ(windows, (std::vector<std::string>{"0-60000", "0-29999", "30000-60000", "0-59999"}));

  // With a list key an object without it is no rows; without one it is an error.
  Value c = base_account();
  c.as_object()->insert("/sapi/v1/asset/dribblet", Value::object());
  Rig rig4(std::move(c));
  auto none = fetch_limit_paged(*rig4.run, "/sapi/v1/asset/dribblet", {}, "rows", 1000, s, s + 10);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
  auto refused = fetch_limit_paged(*rig4.run, "/sapi/v1/asset/dribblet", {}, std::nullopt, 1000, s, s + 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "risposta inattesa dal provider: /sapi/v1/asset/dribblet: attesa una lista");
}

TEST(BinancePagingTest, FillsPageByIdAndOrdersRewindToTheOldestOpenOne) {
  for (int n : {999, 1000, 1001}) {
    Value a = base_account();
    std::vector<Value> fills;
    for (int i = 0; i < n; ++i) {
      fills.push_back(row(R"({"symbol":"BTCUSDT","id":)" + std::to_string(100 + i) +
                          R"(,"price":"1","qty":"1","isBuyer":true,"time":1700000000000})"));
    }
    put(a, "/api/v3/myTrades", std::move(fills));
    Rig rig(std::move(a));
    auto read = sync_pair_trades(*rig.run, "BTCUSDT", false, false);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, static_cast<std::uint64_t>(n));
    const auto reqs = rig.sent("/api/v3/myTrades");
    // An empty page after a full one is asked again from the last row read,
    // which comes back alone: the list's end, nothing said.
    const std::size_t expected = n < 1000 ? 1U : (n == 1000 ? 3U : 2U);
    EXPECT_EQ(reqs.size(), expected) << n;
    if (n >= 1000) {
      EXPECT_EQ(*reqs[1].param("fromId"), "1100");
    }
    if (n == 1000) {
      EXPECT_EQ(*reqs[2].param("fromId"), "1099");
    }
    EXPECT_EQ(rig.sink.warnings.size(), 0U) << n;
    EXPECT_EQ(cursor_field_i64(rig.sink, "spot:trades:BTCUSDT", "fromId"), std::optional<std::int64_t>(100 + n));
  }
  for (int n : {499, 500}) {
    Value a = base_account();
    std::vector<Value> orders;
    for (int i = 0; i < n; ++i) {
      orders.push_back(row(R"({"symbol":"ETHUSDT","orderId":)" + std::to_string(10 + i) +
                           R"(,"side":"BUY","type":"LIMIT","status":"FILLED","isIsolated":true,"time":1700000000000})"));
    }
    put(a, "/sapi/v1/margin/allOrders", std::move(orders));
    Rig rig(std::move(a));
    ASSERT_TRUE(sync_pair_orders(*rig.run, "ETHUSDT", true, true));
    const auto reqs = rig.sent("/sapi/v1/margin/allOrders");
    EXPECT_EQ(reqs.size(), n < 500 ? 1U : 3U) << n;
    EXPECT_EQ(*reqs[0].param("isIsolated"), "TRUE");
    EXPECT_EQ(*reqs[0].param("limit"), "500");
    EXPECT_TRUE(rig.sink.cursors.contains("isolated:orders:ETHUSDT"));
  }
  Value a = base_account();
  put(a, "/api/v3/allOrders",
      {row(R"({"symbol":"X","orderId":10,"side":"BUY","type":"LIMIT","status":"FILLED","time":1})"),
       row(R"({"symbol":"X","orderId":11,"side":"BUY","type":"LIMIT","status":"NEW","time":1})"),
       row(R"({"symbol":"X","orderId":12,"side":"BUY","type":"LIMIT","status":"CANCELED","time":1})")});
  Rig rig(std::move(a));
  ASSERT_TRUE(sync_pair_orders(*rig.run, "X", false, false));
  EXPECT_EQ(cursor_field_i64(rig.sink, "spot:orders:X", "orderId"), std::optional<std::int64_t>(11));
  // A reset run starts from zero whatever is stored.
  rig.run->reset = true;
  ASSERT_TRUE(sync_pair_orders(*rig.run, "X", false, false));
  EXPECT_EQ(*rig.sent("/api/v3/allOrders").back().param("orderId"), "0");
}

// A page served twice, an empty page mid-history and a venue ignoring the
// start id, on the fills (fromId) and the orders (orderId) of a pair: a
// stray page that goes away costs a few asks and nothing else; one that
// stays ends the walk with a warning, in a bounded number of requests, and
// the cursor never passes a row not read.
TEST(BinancePagingTest, StrayPagesAreAskedAgainAndNeverMoveTheCursorPastUnreadRows) {
  using connectors::testing::FakePaging;
  struct Case {
    const char* fault;
    std::size_t read;      // fills (and orders) stored
    const char* warning;   // part of the one warning, or "" for none
    std::int64_t cursor;   // the next id asked
  };
  const Case cases[] = {
      {"repeat:1", 2500, "", 2600},
      {"empty:1", 2500, "", 2600},
      {"repeat:-1", 1000, "pagina ripetuta dall'id 1100", 1100},
      {"empty:-1", 1000, "pagina vuota dall'id 1100", 1100},
      {"ignore-from", 1000, "pagina ripetuta dall'id 1100", 1100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Value a = base_account();
    std::vector<Value> fills;
    std::vector<Value> orders;
    for (int i = 0; i < 2500; ++i) {
      fills.push_back(row(R"({"symbol":"BTCUSDT","id":)" + std::to_string(100 + i) +
                          R"(,"price":"1","qty":"1","isBuyer":true,"time":1700000000000})"));
      orders.push_back(row(R"({"symbol":"BTCUSDT","orderId":)" + std::to_string(100 + i) +
                           R"(,"side":"BUY","type":"LIMIT","status":"FILLED","time":1700000000000})"));
    }
    put(a, "/api/v3/myTrades", std::move(fills));
    put(a, "/api/v3/allOrders", std::move(orders));
    Rig rig(std::move(a));
    rig.fake.set_paging(*connectors::testing::parse_fake_paging(c.fault));
    auto read = sync_pair_trades(*rig.run, "BTCUSDT", false, false);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, c.read);
    EXPECT_EQ(cursor_field_i64(rig.sink, "spot:trades:BTCUSDT", "fromId"), std::optional<std::int64_t>(c.cursor));
    EXPECT_LE(rig.sent("/api/v3/myTrades").size(), 3U + 2U * kEmptyPageRetries);
    ASSERT_EQ(rig.sink.warnings.size(), *c.warning ? 1U : 0U);
    if (*c.warning) {
      EXPECT_NE(rig.sink.warnings[0].find(std::string("Binance: eseguiti spot BTCUSDT: ") + c.warning),
                std::string::npos)
          << rig.sink.warnings[0];
    }

    rig.fake.set_paging(*connectors::testing::parse_fake_paging(c.fault));
    ASSERT_TRUE(sync_pair_orders(*rig.run, "BTCUSDT", false, false));
    std::size_t stored_orders = 0;
    for (const auto& call : rig.sink.calls) {
      if (call.starts_with("orders:")) stored_orders += std::stoul(call.substr(7));
    }
    EXPECT_EQ(stored_orders, c.read);
    EXPECT_EQ(cursor_field_i64(rig.sink, "spot:orders:BTCUSDT", "orderId"), std::optional<std::int64_t>(c.cursor));
    EXPECT_LE(rig.sent("/api/v3/allOrders").size(), 3U + 2U * kEmptyPageRetries);
  }
}

// A pair whose fills and orders are a whole number of pages (1,000 rows
// each): the empty page after the last full one is the list's end, on a
// first run, on a later one that finds another whole page, and on a run
// from the start. Nothing is said, every row is read, the cursor stands past
// the last row, and the end costs one request more than a clean list.
TEST(BinancePagingTest, AListOfWholePagesEndsWithoutAWarning) {
  const auto rows = [](const char* member, int first, int n) {
    std::vector<Value> out;
    for (int i = first; i < first + n; ++i) {
      out.push_back(row(fmt::format(R"({{"symbol":"BTCUSDT","{}":{},"price":"1","qty":"1","isBuyer":true,)"
                                    R"("side":"BUY","type":"LIMIT","status":"FILLED","time":1700000000000}})",
                                    member, 100 + i)));
    }
    return out;
  };
  const auto stored_orders = [](const Sink& sink) {
    std::size_t n = 0;
    for (const auto& call : sink.calls) {
      if (call.starts_with("orders:")) n += std::stoul(call.substr(7));
    }
    return n;
  };
  for (const int pages : {1, 2, 3}) {
    SCOPED_TRACE(pages);
    std::map<std::string, Value, std::less<>> cursors;
    struct Run {
      const char* name;
      int listed;   // rows the venue lists
      bool reset;   // read from the start
      int read;     // rows this run reads
    };
    const int n = pages * 1000;
    const Run runs[] = {{"first", n, false, n}, {"normal", n + 1000, false, 1000}, {"full", n + 1000, true, n + 1000}};
    for (const auto& r : runs) {
      SCOPED_TRACE(r.name);
      Value a = base_account();
      put(a, "/api/v3/myTrades", rows("id", 0, r.listed));
      put(a, "/api/v3/allOrders", rows("orderId", 0, r.listed));
      Rig rig(std::move(a));
      rig.sink.cursors = cursors;
      rig.run->reset = r.reset;
      auto read = sync_pair_trades(*rig.run, "BTCUSDT", false, false);
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_EQ(*read, static_cast<std::uint64_t>(r.read));
      ASSERT_TRUE(sync_pair_orders(*rig.run, "BTCUSDT", false, false));
      EXPECT_EQ(stored_orders(rig.sink), static_cast<std::size_t>(r.read));
      EXPECT_EQ(rig.sink.warnings, std::vector<std::string>{});
      const std::int64_t next = 100 + r.listed;
      EXPECT_EQ(cursor_field_i64(rig.sink, "spot:trades:BTCUSDT", "fromId"), std::optional<std::int64_t>(next));
      EXPECT_EQ(cursor_field_i64(rig.sink, "spot:orders:BTCUSDT", "orderId"), std::optional<std::int64_t>(next));
      // Each full page, the empty one after it and the ask from the last row.
      const std::size_t asks = static_cast<std::size_t>(r.read / 1000) + 2;
      EXPECT_EQ(rig.sent("/api/v3/myTrades").size(), asks);
      EXPECT_EQ(rig.sent("/api/v3/allOrders").size(), asks);
      EXPECT_EQ(*rig.sent("/api/v3/myTrades").back().param("fromId"), std::to_string(next - 1));
      cursors = rig.sink.cursors;
    }
  }
}

TEST(BinancePagingTest, AFullProbeOfMoreThan300PairsWorksThroughThemAll) {
  Value a = base_account();
  put(a, "/api/v3/myTrades", {row(R"({"symbol":"C300USDT","id":1,"price":"1","qty":"1","isBuyer":true,"time":1})")});
  Rig rig(std::move(a));
  for (int i = 0; i < 301; ++i) {
    std::string base = std::to_string(1000 + i);
    base[0] = 'C';
    auto inst = core::Instrument::make(base + "USDT", core::MarketType::Spot, core::AssetClass::Crypto);
    inst.base = base;
    inst.quote = "USDT";
    insert_known_instrument(rig.run->instruments, inst);
    rig.run->assets.insert(base);
  }
  ASSERT_TRUE(sync_spot_margin_pairs(*rig.run, false));
  EXPECT_EQ(rig.sent("/api/v3/myTrades").size(), 300U);
  EXPECT_EQ(rig.sink.warnings.front(),
            "Binance spot: troppe coppie candidate, ne sono state verificate 300; le altre alla prossima sincronizzazione");
  auto d = discovery_from_value(rig.sink.cursors.at("spot:discovery"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->last_full);
  EXPECT_EQ(d->probed.size(), 300U);

  // The next run, still in the same cycle, probes only the pair left out;
  // it has fills, so its orders are read and the cycle is complete.
  const std::size_t before = rig.sent("/api/v3/myTrades").size();
  ASSERT_TRUE(sync_spot_margin_pairs(*rig.run, false));
  const auto after = rig.sent("/api/v3/myTrades");
  ASSERT_EQ(after.size() - before, 1U);
  EXPECT_EQ(*after.back().param("symbol"), "C300USDT");
  d = discovery_from_value(rig.sink.cursors.at("spot:discovery"));
  EXPECT_EQ(d->active, std::set<std::string>{"C300USDT"});
  EXPECT_EQ(d->last_full, std::optional<std::int64_t>(kNow));
  EXPECT_EQ(rig.sent("/api/v3/allOrders").size(), 1U);

  // A third run reads the active pair first, with its progress, and probes nothing.
  ASSERT_TRUE(sync_spot_margin_pairs(*rig.run, false));
  EXPECT_EQ(rig.sent("/api/v3/myTrades").size(), after.size() + 1);
  EXPECT_EQ(rig.sink.progress_calls.back(), "Binance: spot 0/1");
}

TEST(BinancePagingTest, CoinmIncomeStopsAfterSixEmptyWindowsAndReopensForAnEarlierFloor) {
  Rig rig(base_account());
  ASSERT_TRUE(sync_income_history(*rig.run, true));
  auto reqs = rig.sent("/dapi/v1/income");
  ASSERT_EQ(reqs.size(), 6U);
  EXPECT_EQ(*reqs[0].param("endTime"), std::to_string(kNow - 1));
  EXPECT_EQ(*reqs[0].param("startTime"), std::to_string(kNow - 2'592'000'000));
  auto state = window_state_from_json(rig.sink.cursors.at("coinm:income"));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->done);
  EXPECT_EQ(state->empty, 6U);
  EXPECT_EQ(state->oldest, std::optional<std::int64_t>(kNow - 6 * 2'592'000'000));

  // Done: a later run walks only forward from newest minus ten minutes.
  ASSERT_TRUE(sync_income_history(*rig.run, true));
  reqs = rig.sent("/dapi/v1/income");
  ASSERT_EQ(reqs.size(), 7U);
  EXPECT_EQ(*reqs[6].param("startTime"), std::to_string(kNow - 600'000));

  // A stored done state with a later floor is reopened when the floor moves earlier.
  Value stored = *core::json::parse(R"({"newest":1765000000000,"oldest":1750000000000,"done":true,"empty":0,"floor":1750000000000})");
  rig.sink.cursors["coinm:income"] = stored;
  ASSERT_TRUE(sync_income_history(*rig.run, true));
  reqs = rig.sent("/dapi/v1/income");
  EXPECT_GT(reqs.size(), 8U);
  EXPECT_EQ(*reqs[8].param("endTime"), std::to_string(1750000000000 - 1));

  // The USDⓈ-M walk stops at its 90-day floor and writes its state.
  ASSERT_TRUE(sync_income_history(*rig.run, false));
  auto usdm = window_state_from_json(rig.sink.cursors.at("usdm:income"));
  ASSERT_TRUE(usdm);
  EXPECT_TRUE(usdm->done);
  EXPECT_EQ(usdm->oldest, std::optional<std::int64_t>(kNow - 7'772'400'000));
  EXPECT_EQ(rig.sent("/fapi/v1/income").size(), 13U);
}

}  // namespace
}  // namespace kavro::connectors::binance
