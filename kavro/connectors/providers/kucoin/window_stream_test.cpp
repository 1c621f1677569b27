#include <gtest/gtest.h>

#include "kavro/connectors/providers/kucoin/sync.hpp"
#include "kavro/connectors/providers/kucoin/test_support.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::kucoin::test {
namespace {

using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

constexpr std::int64_t kT = 10'000'000'000'000;
constexpr std::int64_t kWeek = 604'800'000;
constexpr std::int64_t kNinety = 7'776'000'000;

struct Harness {
  std::function<std::string(const connectors::testing::FakeRequest&)> reply;  // the data member's JSON
  ScriptedServer server{ScriptedServer::Routed{}, [this](const RecordedRequest& r) {
                          const auto req = connectors::testing::split_request(r);
                          const std::string data = reply(req);
                          if (data.starts_with("ERR")) return json_reply_body(R"({"code":"400100","msg":"refused"})");
                          return json_reply_body(R"({"code":"200000","data":)" + data + "}");
                        }};
  net::NetClient client = *build_provider_client(net::kucoin_policy(), server.base_url(), {});
  KucoinSigner signer{security::SecretString("k"), security::SecretString("s"), security::SecretString("p"), "2", 0,
                      {}};
  WallClock clock = [] { return kT; };
  KucoinContractMap contracts;
  TestSink sink;
  KucoinSyncStep step{sink, client, signer, clock, std::nullopt, false, contracts, {}, {}, {}};
  std::vector<std::string> progress;

  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target.substr(r.target.find('?') + 1));
    return out;
  }
};

WindowStreamConfig config(PagingMode mode, std::uint64_t size, std::int64_t window, std::int64_t look_back) {
  WindowStreamConfig c;
  c.mode = mode;
  c.page_size = size;
  c.page_size_key = "pageSize";
  c.cursor_key = "k";
  c.list_field = "items";
  c.progress_label = "KuCoin: test";
  c.endpoint = "/api/ua/v2/account/ledger";
  c.window_ms = window;
  c.look_back_ms = look_back;
  return c;
}

std::string items(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ",{\"i\":" : "{\"i\":") + std::to_string(i) + "}";
  return s + "]";
}

// Each item yields one ledger row; the test counts what reached the sink.
const ItemParser kOneRow = [](const Value&, StreamBatch& b) -> std::expected<void, ConnectorError> {
  b.ledger.emplace_back();
  return {};
};

TEST(KucoinWindowStream, FirstRunFloorAndWindowsWithTheInjectedClock) {
  Harness h;
  h.reply = [](const auto&) { return std::string(R"({"items":[]})"); };
  auto c = config(PagingMode::LastId, 200, kWeek, kNinety);
  auto o = run_window_stream(c, kOneRow, h.step, nullptr, std::nullopt);
  ASSERT_TRUE(o);
  const auto q = h.queries();
  ASSERT_EQ(q.size(), 13U);
  EXPECT_EQ(q[0], "startAt=9992224600000&endAt=9992829400000&pageSize=200");
  EXPECT_EQ(q[12], "startAt=9999482200000&endAt=10000000000000&pageSize=200");
  EXPECT_FALSE(o->clamped);
  EXPECT_EQ(h.sink.cursor_text("k"), R"({"done_until":10000000000000,"run":null})");
}

TEST(KucoinWindowStream, ResumePointsFromStoredState) {
  const struct {
    const char* stored;
    std::optional<std::int64_t> history_start;
    bool full;
    const char* first_query;
    std::size_t requests;
    bool clamped;
  } cases[] = {
      {nullptr, 9'999'600'000'000, false, "startAt=9999600000000&endAt=10000000000000&pageSize=200", 1, false},
      {R"({"done_until":9999990000000,"run":null})", std::nullopt, false,
       "startAt=9999989400000&endAt=10000000000000&pageSize=200", 1, false},
      {R"({"done_until":9990000000000,"run":null})", std::nullopt, false,
       "startAt=9992224600000&endAt=9992829400000&pageSize=200", 13, true},
      {R"({"done_until":9990000000000,"run":null})", std::nullopt, true,
       "startAt=9992224600000&endAt=9992829400000&pageSize=200", 13, false},
      {R"({"done_until":null,"run":{"start":9995000000000,"end":9995604800000,"cursor":"abc"}})", std::nullopt, false,
       "startAt=9995000000000&endAt=9995604800000&lastId=abc&pageSize=200", 9, false},
      {R"({"done_until":null,"run":{"start":9990000000000,"end":9990604800000,"cursor":"abc"}})", std::nullopt, false,
       "startAt=9992224600000&endAt=9992829400000&pageSize=200", 13, false},
      {R"("garbage")", std::nullopt, false, "startAt=9992224600000&endAt=9992829400000&pageSize=200", 13, false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.reply = [](const auto&) { return std::string(R"({"items":[]})"); };
    if (c.stored) h.sink.cursors.insert_or_assign("k", parse(c.stored));
    h.step.history_start = c.history_start;
    h.step.full = c.full;
    auto o = run_window_stream(config(PagingMode::LastId, 200, kWeek, kNinety), kOneRow, h.step, nullptr, std::nullopt);
    ASSERT_TRUE(o);
    const auto q = h.queries();
    ASSERT_EQ(q.size(), c.requests) << (c.stored ? c.stored : "none");
    EXPECT_EQ(q[0], c.first_query);
    EXPECT_EQ(o->clamped, c.clamped);
    if (c.requests == 9) {
      EXPECT_EQ(q[1], "startAt=9995604800000&endAt=9996209600000&pageSize=200");
    }
  }
}

TEST(KucoinWindowStream, LastIdPagesCloseOnShortPagesAndUselessIds) {
  const struct {
    int n;
    const char* last_id;  // JSON member text, or nullptr when missing
    std::size_t requests;
  } cases[] = {{199, "\"98765\"", 2}, {200, "\"0\"", 2}, {200, nullptr, 2}, {200, "\"98765\"", 3}, {200, "98765", 3}};
  for (const auto& c : cases) {
    Harness h;
    h.step.history_start = kT - 1000;  // one window
    int calls = 0;
    h.reply = [&](const auto& r) {
      ++calls;
      if (calls == 1) {
        return std::string("{\"items\":") + items(c.n) + (c.last_id ? std::string(",\"lastId\":") + c.last_id : "") + "}";
      }
      if (calls == 2 && r.param("lastId") && *r.param("lastId") == "98765") {
        return std::string("{\"items\":") + items(200) + ",\"lastId\":\"98765\"}";  // the same id again
      }
      return std::string(R"({"items":[]})");
    };
    auto o = run_window_stream(config(PagingMode::LastId, 200, kWeek, kNinety), kOneRow, h.step, nullptr, std::nullopt);
    ASSERT_TRUE(o);
    // The window closes after the page that cannot be followed; the last request is a
    // window past the end only when the stream had more time to walk (it has none here).
    EXPECT_EQ(h.server.requests().size(), c.requests - 1) << c.n << " " << (c.last_id ? c.last_id : "missing");
    if (c.requests == 3) {
      EXPECT_EQ(h.queries()[1], "startAt=9999999999000&endAt=10000000000000&lastId=98765&pageSize=200");
    }
    EXPECT_EQ(h.sink.cursor_text("k"), R"({"done_until":10000000000000,"run":null})");
  }
}

TEST(KucoinWindowStream, CurrentPageWalkAndMaxCount) {
  // Page 2 of 3 comes back empty: asked again after a back-off. Empty twice,
  // then read: all three pages are stored. Empty every time: the stream
  // stops with a warning, its stored cursor still at page 2.
  for (const int empty_answers : {2, 100}) {
    SCOPED_TRACE(empty_answers);
    Harness h;
    h.step.history_start = kT - 1000;
    int left = empty_answers;
    h.reply = [&left](const auto& r) {
      const std::string page = *r.param("currentPage");
      const bool empty = page == "2" && left-- > 0;
      return std::string("{\"currentPage\":") + page + ",\"totalPage\":3,\"items\":" + items(empty ? 0 : 2) + "}";
    };
    auto o = run_window_stream(config(PagingMode::CurrentPage, 500, kWeek, kNinety), kOneRow, h.step, nullptr, std::nullopt);
    ASSERT_TRUE(o);
    const std::string page2 = "startAt=9999999999000&endAt=10000000000000&currentPage=2&pageSize=500";
    const auto q = h.queries();
    if (empty_answers == 2) {
      EXPECT_EQ(std::count(q.begin(), q.end(), page2), 3);
      EXPECT_EQ(h.sink.ledger.size(), 6U);
      EXPECT_TRUE(h.sink.warnings.empty());
      continue;
    }
    EXPECT_EQ(std::count(q.begin(), q.end(), page2), 4);
    EXPECT_EQ(q.size(), 5U);
    EXPECT_EQ(h.sink.ledger.size(), 2U);
    EXPECT_EQ(h.sink.warnings, (std::vector<std::string>{"KuCoin: test: pagina vuota (pagina 2 di 3): le righe mancanti "
                                                         "saranno lette alla prossima sincronizzazione"}));
    EXPECT_EQ(h.sink.cursor_text("k"), R"({"done_until":null,"run":{"cursor":"2","end":10000000000000,"start":9999999999000}})");
  }
  {
    Harness h;
    h.step.history_start = kT - 1000;
    h.reply = [](const auto& r) {
      return std::string("{\"currentPage\":") + *r.param("currentPage") + ",\"totalPage\":3,\"items\":" + items(1) + "}";
    };
    ASSERT_TRUE(run_window_stream(config(PagingMode::CurrentPage, 500, kWeek, kNinety), kOneRow, h.step, nullptr, std::nullopt));
    EXPECT_EQ(h.server.requests().size(), 3U);
  }
  {
    Harness h;
    h.step.history_start = kT - 2 * kWeek;
    h.reply = [](const auto& r) {
      const bool first = *r.param("startAt") == "9998790400000";
      return std::string("{\"dataList\":") + items(3) + ",\"hasMore\":" + (first ? "true" : "false") + "}";
    };
    auto c = config(PagingMode::MaxCount, 0, kWeek, kNinety);
    c.list_field = "dataList";
    auto o = run_window_stream(c, kOneRow, h.step, nullptr, std::nullopt);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->incomplete);
    EXPECT_EQ(h.queries(), (std::vector<std::string>{"startAt=9998790400000&endAt=9999395200000&maxCount=1500",
                                                     "startAt=9999395200000&endAt=10000000000000&maxCount=1500"}));
  }
}

TEST(KucoinWindowStream, RefusedWindowsParserErrorsAndProgress) {
  {  // skip refused: the window is stored as done and the next one is read
    Harness h;
    h.step.history_start = kT - 2 * kWeek;
    h.reply = [](const auto& r) {
      return *r.param("startAt") == "9998790400000" ? std::string("ERR") : std::string(R"({"items":[{"a":1}]})");
    };
    auto c = config(PagingMode::LastId, 200, kWeek, kNinety);
    c.skip_refused = true;
    auto o = run_window_stream(c, kOneRow, h.step, nullptr, std::nullopt);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->incomplete);
    EXPECT_EQ(h.server.requests().size(), 2U);
    EXPECT_EQ(h.sink.calls, (std::vector<std::string>{"commit:k", "ledger:1", "commit:k"}));
    EXPECT_EQ(h.sink.progress_labels, (std::vector<std::string>{"KuCoin: test"}));
  }
  {  // without skip the refusal fails the stream
    Harness h;
    h.step.history_start = kT - 1000;
    h.reply = [](const auto&) { return std::string("ERR"); };
    auto o = run_window_stream(config(PagingMode::LastId, 200, kWeek, kNinety), kOneRow, h.step, nullptr, std::nullopt);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind, ConnectorError::Kind::Provider);
    EXPECT_TRUE(h.sink.cursors.empty());
  }
  {  // a failing item is set aside with a warning and the page's other rows are stored
    Harness h;
    h.step.history_start = kT - 1000;
    h.reply = [](const auto&) { return std::string("{\"items\":" + items(3) + "}"); };
    int seen = 0;
    ItemParser third_fails = [&seen](const Value&, StreamBatch& b) -> std::expected<void, ConnectorError> {
      if (++seen == 3) return std::unexpected(ConnectorError::unexpected_response("campo 'id' mancante"));
      b.ledger.emplace_back();
      return {};
    };
    auto o = run_window_stream(config(PagingMode::LastId, 200, kWeek, kNinety), third_fails, h.step, nullptr, std::nullopt);
    ASSERT_TRUE(o) << o.error().text;
    EXPECT_EQ(h.step.counters.ledger, 2U);
    ASSERT_EQ(h.sink.warnings.size(), 1U);
    EXPECT_NE(h.sink.warnings[0].find("scartata (campo 'id' mancante)"), std::string::npos) << h.sink.warnings[0];
  }
}

TEST(KucoinWindowStream, ProgressCountsItemsReceived) {
  struct Counting : TestSink {
    std::vector<std::uint64_t> done;
    void progress(std::string, std::uint64_t d, std::optional<std::uint64_t>) override { done.push_back(d); }
  } sink;
  ScriptedServer server(ScriptedServer::Routed{}, [](const RecordedRequest& r) {
    const auto req = connectors::testing::split_request(r);
    if (*req.param("startAt") == "9998790400000") return json_reply_body(R"({"code":"200000","data":{"items":{"a":1}}})");
    return json_reply_body(R"({"code":"200000","data":{"items":)" + items(50) + "}}");
  });
  auto client = *build_provider_client(net::kucoin_policy(), server.base_url(), {});
  KucoinSigner signer{security::SecretString("k"), security::SecretString("s"), security::SecretString("p"), "2", 0, {}};
  WallClock clock = [] { return kT; };
  KucoinContractMap contracts;
  KucoinSyncStep step{sink, client, signer, clock, kT - 2 * kWeek, false, contracts, {}, {}, {}};
  ItemParser most = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
    if (item.find("i")->as_number()->u % 25 != 0) b.ledger.emplace_back();
    return {};
  };
  auto o = run_window_stream(config(PagingMode::LastId, 200, kWeek, kNinety), most, step, nullptr, std::nullopt);
  ASSERT_TRUE(o);
  EXPECT_EQ(sink.done, (std::vector<std::uint64_t>{0, 50}));
  EXPECT_EQ(step.counters.ledger, 48U);
}

TEST(KucoinWindowStream, AGrownSymbolSetIsStoredBeforeThePageState) {
  Harness h;
  h.step.history_start = kT - 1000;
  h.reply = [](const auto&) { return std::string("{\"items\":" + items(2) + "}"); };
  ItemParser named = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
    b.symbols.push_back(item.find("i")->as_number()->u == 0 ? "B-USDT" : "A-USDT");
    return {};
  };
  SymbolSet set{"C-USDT"};
  ASSERT_TRUE(run_window_stream(config(PagingMode::LastId, 200, kWeek, kNinety), named, h.step, &set, "syms"));
  EXPECT_EQ(h.sink.calls, (std::vector<std::string>{"commit:syms", "commit:k"}));
  EXPECT_EQ(h.sink.cursor_text("syms"), R"(["A-USDT","B-USDT","C-USDT"])");
}

// A fill stream's unreadable row is set aside as its fills are stored: the
// stream and market of its category, its id as the stored one ("<symbol>:
// <tradeId>", or a spot fill's own id), its time bounded by its place in the
// page (newest first) when its own does not read.
TEST(KucoinWindowStream, ASetAsideFillKeepsItsStreamMarketAndStoredId) {
  struct Aside : TestSink {
    std::vector<AsideFill> asides;
    void set_aside_fill(AsideFill f) override { asides.push_back(std::move(f)); }
  };
  struct Case {
    const char* stream;
    std::optional<core::MarketType> market;
    bool with_symbol;
    const char* want_id;
  };
  const Case cases[] = {
      {"uta:futures", std::nullopt, true, "XBTUSDTM:7002"},
      {"uta:spot", core::MarketType::Spot, true, "XBTUSDTM:7002"},
      {"spot", std::nullopt, false, "61"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    Aside sink;
    ScriptedServer server(ScriptedServer::Routed{}, [](const RecordedRequest&) {
      return json_reply_body(R"({"code":"200000","data":{"items":[
        {"id":"60","tradeId":"7003","symbol":"XBTUSDTM","executionTime":1765989300000000000,"createdAt":1765989300000},
        {"id":"61","tradeId":"7002","symbol":"XBTUSDTM","executionTime":"soon","createdAt":"soon","bad":true},
        {"id":"62","tradeId":"7001","symbol":"XBTUSDTM","executionTime":1765989100000000000,"createdAt":1765989100000}
      ]}})");
    });
    auto client = *build_provider_client(net::kucoin_policy(), server.base_url(), {});
    KucoinSigner signer{security::SecretString("k"), security::SecretString("s"), security::SecretString("p"), "2", 0,
                        {}};
    WallClock clock = [] { return kT; };
    KucoinContractMap contracts;
    KucoinSyncStep step{sink, client, signer, clock, kT - 1000, false, contracts, {}, {}, {}};
    auto cfg = config(PagingMode::LastId, 200, kWeek, kNinety);
    cfg.fill_stream = c.stream;
    cfg.fill_market = c.market;
    cfg.fill_id_with_symbol = c.with_symbol;
    ItemParser bad_fails = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      if (item.find("bad") != nullptr) return std::unexpected(ConnectorError::unexpected_response("campo 'price' non valido"));
      b.executions.emplace_back();
      return {};
    };
    ASSERT_TRUE(run_window_stream(cfg, bad_fails, step, nullptr, std::nullopt));
    ASSERT_EQ(sink.asides.size(), 1U);
    const AsideFill& f = sink.asides[0];
    EXPECT_EQ(f.id, std::optional<std::string>(c.want_id));
    EXPECT_EQ(f.stream, std::optional<std::string>(c.stream));
    EXPECT_EQ(f.market, c.market);
    EXPECT_EQ(f.symbol, std::optional<std::string>("XBTUSDTM"));
    EXPECT_EQ(f.time, std::optional<std::int64_t>(1765989300000));
  }
}

}  // namespace
}  // namespace kavro::connectors::kucoin::test
