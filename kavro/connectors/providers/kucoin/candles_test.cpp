#include <gtest/gtest.h>

#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/providers/kucoin/connector.hpp"
#include "kavro/connectors/providers/kucoin/test_support.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::kucoin::test {
namespace {

using net::testing::RecordedRequest;
using net::testing::ScriptedServer;
using TF = core::Timeframe;

core::Instrument instrument(core::MarketType m) {
  return core::Instrument::make((m == core::MarketType::Spot || m == core::MarketType::Margin) ? "BTC-USDT" : "XBTUSDTM", m, core::AssetClass::Crypto);
}

std::string candle_text(const Candle& c) {
  return fmt::format("{}:{}/{}/{}/{}/{}", c.time, c.open, c.high, c.low, c.close,
                     c.volume ? fmt::format("{}", *c.volume) : "-");
}

TEST(KucoinCandles, RowsInBothLayouts) {
  const Value spot = parse(R"([["1700000000","1","3","4","0.5","10","99"],[1700000060,1,3,4,0.5]])");
  auto s = kucoin_candle_rows(spot, true, 0, INT64_MAX);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 2U);
  EXPECT_EQ(candle_text((*s)[0]), "1700000000000:1/4/0.5/3/10");
  EXPECT_EQ(candle_text((*s)[1]), "1700000060000:1/4/0.5/3/-");
  auto f = kucoin_candle_rows(parse(R"([["1700000000","1","3","4","0.5","10","99"]])"), false, 0, INT64_MAX);
  ASSERT_TRUE(f);
  EXPECT_EQ(candle_text((*f)[0]), "1700000000:1/3/4/0.5/10");
  EXPECT_EQ((*f)[0].high, 3);
  EXPECT_EQ((*f)[0].close, 0.5);
  const struct {
    const char* data;
    const char* out;
  } cases[] = {
      {R"([[1,1,1,1]])", "valore candela"},
      {R"([[]])", "tempo candela"},
      {R"([["x",1,1,1,1]])", "tempo candela"},
      {R"([{"t":1}])", "riga candela non valida"},
      {R"([[1,1,1,1,1,"nope"]])", "ok:1"},
      {R"({"a":1})", "ok:0"},
      {R"([["-9.3e15",1,1,1,1]])", "ok:1"},
  };
  for (const auto& c : cases) {
    auto r = kucoin_candle_rows(parse(c.data), true, INT64_MIN, INT64_MAX);
    EXPECT_EQ(r ? "ok:" + std::to_string(r->size()) : r.error().text, c.out) << c.data;
  }
  // Seconds beyond the millisecond range saturate instead of overflowing.
  auto big = kucoin_candle_rows(parse(R"([["-9.3e15",1,1,1,1]])"), true, INT64_MIN, INT64_MAX);
  ASSERT_EQ(big->size(), 1U);
  EXPECT_EQ((*big)[0].time, INT64_MIN);
  auto nan_free = kucoin_candle_rows(parse(R"([["9.3e15",1,1,1,1]])"), true, INT64_MIN, INT64_MAX);
  EXPECT_TRUE(nan_free->empty());  // saturated at the top: not before the window's end
  // Rows outside the window are not taken; the window's end belongs to the next window.
  auto edge = kucoin_candle_rows(parse(R"([[60,1,1,1,1],[120,1,1,1,1],[0,1,1,1,1]])"), true, 60'000, 120'000);
  ASSERT_EQ(edge->size(), 1U);
  EXPECT_EQ((*edge)[0].time, 60'000);
}

struct Server {
  std::vector<std::string> rows_json;  // one reply per request, in order
  std::size_t next = 0;
  ScriptedServer server{ScriptedServer::Routed{}, [this](const RecordedRequest&) {
                          const std::string data = next < rows_json.size() ? rows_json[next++] : "[]";
                          return json_reply_body(R"({"code":"200000","data":)" + data + "}");
                        }};
  net::NetClient client = *build_provider_client(net::kucoin_policy(), server.base_url(), {});
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
};

TEST(KucoinCandles, WindowsQueriesAndEarlyStop) {
  {
    Server s;
    auto got = kucoin_fetch_candles(s.client, instrument(core::MarketType::Spot), TF::M1, 0, 200'000'000, 10'000);
    ASSERT_TRUE(got);
    EXPECT_EQ(s.targets(), (std::vector<std::string>{
                               "/api/v1/market/candles?symbol=BTC-USDT&type=1min&startAt=0&endAt=90000",
                               "/api/v1/market/candles?symbol=BTC-USDT&type=1min&startAt=90000&endAt=180000",
                               "/api/v1/market/candles?symbol=BTC-USDT&type=1min&startAt=180000&endAt=200000"}));
  }
  {
    Server s;
    auto got = kucoin_fetch_candles(s.client, instrument(core::MarketType::Perpetual), TF::H4, 1'000, 1'000, 10);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(s.server.requests().empty());
  }
  for (TF tf : {TF::M3, TF::H6}) {
    Server s;
    auto got = kucoin_fetch_candles(s.client, instrument(core::MarketType::Perpetual), tf, 0, 100'000'000, 10);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ConnectorError::Kind::Unsupported);
    EXPECT_EQ(got.error().text, std::string("intervallo ") + std::string(core::as_str(tf)) + " non offerto da KuCoin");
    EXPECT_TRUE(s.server.requests().empty());
  }
  {  // spot 6h is accepted by the fetch itself
    Server s;
    ASSERT_TRUE(kucoin_fetch_candles(s.client, instrument(core::MarketType::Margin), TF::H6, 0, 21'600'000, 10));
    EXPECT_EQ(s.targets(), std::vector<std::string>{"/api/v1/market/candles?symbol=BTC-USDT&type=6hour&startAt=0&endAt=21600"});
  }
  {  // futures: milliseconds, granularity in minutes; the edge candle comes from the next window; duplicates dropped
    Server s;
    const std::int64_t w = 500 * 3'600'000LL;
    s.rows_json = {fmt::format("[[{},5,6,4,5],[0,1,2,0.5,1]]", w),
                   fmt::format("[[{},7,8,6,7,1],[{},9,9,9,9]]", w, w + 3'600'000)};
    auto got = kucoin_fetch_candles(s.client, instrument(core::MarketType::Perpetual), TF::H1, 0, 2 * w, 1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(s.targets()[0], fmt::format("/api/v1/kline/query?symbol=XBTUSDTM&granularity=60&from=0&to={}", w));
    ASSERT_EQ(got->size(), 3U);
    EXPECT_EQ((*got)[1].time, w);
    EXPECT_EQ((*got)[1].open, 7);  // from the window it starts
  }
  {  // the maximum reached in the first window stops the fetch and keeps the earliest
    Server s;
    std::string rows = "[";
    for (int i = 1499; i >= 0; --i) rows += fmt::format("{}[{},1,1,1,1]", i == 1499 ? "" : ",", i * 60);
    s.rows_json = {rows + "]"};
    auto got = kucoin_fetch_candles(s.client, instrument(core::MarketType::Spot), TF::M1, 0, 10 * 90'000'000, 100);
    ASSERT_TRUE(got);
    EXPECT_EQ(s.server.requests().size(), 1U);
    ASSERT_EQ(got->size(), 100U);
    EXPECT_EQ(got->front().time, 0);
    EXPECT_EQ(got->back().time, 99 * 60'000);
  }
  {  // a failing window drops what earlier ones gathered
    Server s;
    s.rows_json = {"[[0,1,1,1,1]]", "[[90000,1,1]]"};
    auto got = kucoin_fetch_candles(s.client, instrument(core::MarketType::Spot), TF::M1, 0, 200'000'000, 10'000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "valore candela");
  }
}

TEST(KucoinCandles, TheSourceListFetchesThroughTheConnector) {
  Server s;
  s.rows_json = {"[[60,1,2,3,0.5]]"};
  auto source = make_candle_source(CandleVenue::Kucoin, s.client);
  EXPECT_EQ(source->id(), "kucoin");
  EXPECT_EQ(source->attribution(), "KuCoin, candele dell'ultimo prezzo scambiato");
  EXPECT_EQ(source->timeframes().size(), 10U);
  auto got = source->fetch(instrument(core::MarketType::Spot), TF::M1, 0, 120'000, 10);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_EQ(got->size(), 1U);
  EXPECT_EQ(got->front().high, 3);
}

}  // namespace
}  // namespace kavro::connectors::kucoin::test
