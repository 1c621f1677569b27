/*
 * Drives the Bitget candle fetch against a scripted loopback server and checks both the candles
 * that come back and the exact requests sent. A test gives CandleServer a function that turns a
 * request into rows, builds a client on the server's base URL, runs bitget_candle_fetch over a
 * time range and then reads the recorded requests. The range is half-open: a candle at the start
 * is kept and one at the end is not. Later tests call the row parser directly with JSON text, and
 * reach the same walk through the CandleSource interface. Request order matters, since window
 * starts and cursors are checked by index.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <mutex>

#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/providers/bitget/candles.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using connectors::testing::FakeRequest;
using core::MarketType;
using core::Timeframe;

// Times in this file are epoch milliseconds, so an hour is 3'600 seconds times 1000.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
// The remainder is taken before the subtraction, which rounds the instant down to midnight UTC:
// 1'700'000'000'000 leaves 80'000'000 over a whole day, giving 1'699'920'000'000. Hour and day
// candles counted from here therefore start on real boundaries.
constexpr std::int64_t kT0 = 1'700'000'000'000 - 1'700'000'000'000 % kDayMs;

// A candle server: `answer` gives the rows of each request (path, query) as a JSON array text.
struct CandleServer {
  // The function usually captures locals of the test by reference, so those must be declared
  // before the server and outlive it.
  explicit CandleServer(std::function<std::string(const FakeRequest&)> a) : answer(std::move(a)) {}

  std::function<std::string(const FakeRequest&)> answer;
  // The handler reaches `answer` through `this`. Members are built in declaration order and
  // destroyed in reverse, so `answer` must stay above the server: it then exists before the first
  // request and outlasts the last. For the same reason the object must stay at one address while
  // it serves.
  net::testing::ScriptedServer server{net::testing::ScriptedServer::Routed{},
                                      [this](const net::testing::RecordedRequest& r) {
                                        const auto req = connectors::testing::split_request(r);
                                        // The rows are spliced in as text under `data` with
                                        // Bitget's success code, so an answer must be valid JSON
                                        // by itself; an empty reply is "[]", not an empty string.
                                        return connectors::testing::json_reply(
                                            200, R"({"code":"00000","msg":"success","requestTime":1,"data":)" +
                                                     answer(req) + "}");
                                      }};

  // Takes a fresh snapshot of the server's log on each call and returns it split into path and
  // parameters. It also refills `recorded`, so a test must call this before it reads
  // `recorded[i].target`.
  std::vector<FakeRequest> requests() {
    recorded = server.requests();
    std::vector<FakeRequest> out;
    for (const auto& r : recorded) out.push_back(connectors::testing::split_request(r));
    return out;
  }
  // The raw requests of the latest requests() call, in the same order as the list it returned.
  // Tests use them to compare a whole target, including the order of its parameters.
  std::vector<net::testing::RecordedRequest> recorded;
};

// Builds one row: time as text, then open, high, low, close. The `volume` text is pasted in after
// the close, so it must bring its own leading comma; the default adds two elements, of which the
// first is read as the volume 1.5.
std::string row(std::int64_t t, std::string_view volume = R"(,"1.5","90")") {
  return fmt::format(R"(["{}","100.5","101","99.5","100"{}])", t, volume);
}

// Rows every `step` from `from` to `to` (exclusive), within the request's own startTime/endTime.
std::string series(const FakeRequest& r, std::int64_t step, std::int64_t from, std::int64_t to, std::size_t cap) {
  // The start may be absent and then falls back to `from`; the end is read without a check, so
  // this helper only suits requests that carry endTime.
  const std::int64_t s = r.param("startTime") ? std::stoll(*r.param("startTime")) : from;
  const std::int64_t e = std::stoll(*r.param("endTime"));
  std::vector<std::string> rows;
  // Both ends are clipped to the data the server pretends to hold, and the end stays exclusive.
  // Two adjoining windows thus never return the same candle twice. Rows are counted from the
  // clipped start, so that start must lie on a multiple of `step` for the times to be real candle
  // times.
  for (std::int64_t t = std::max(s, from); t < std::min(e, to); t += step) rows.push_back(row(t));
  if (rows.size() > cap) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(cap));  // the latest
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  return out + "]";
}

core::Instrument instrument(std::string symbol, MarketType market) {
  return core::Instrument::make(std::move(symbol), market, core::AssetClass::Crypto);
}

// Each call makes a new client under Bitget's request policy, pointed at the loopback server. The
// result is dereferenced unchecked, so a base URL that is refused would break the test here.
net::NetClient client_of(CandleServer& s) {
  return *build_provider_client(net::bitget_policy(), s.server.base_url(), {});
}

// Covers two ways to finish without traffic. An interval Bitget does not offer is an Unsupported
// error, while a range whose start equals its end is a success with no candles.
TEST(BitgetCandles, TwoHoursRefusedBeforeAnyRequest) {
  CandleServer s{[](const FakeRequest&) { return std::string("[]"); }};
  auto r = bitget_candle_fetch(client_of(s), instrument("BTCUSDT", MarketType::Spot), Timeframe::H2, kT0,
                               kT0 + kDayMs, 100);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConnectorError::Kind::Unsupported);
  EXPECT_EQ(r.error().display(), "funzione non supportata dal provider: intervallo 2h non offerto da Bitget");
  EXPECT_TRUE(s.requests().empty());
  auto empty = bitget_candle_fetch(client_of(s), instrument("BTCUSDT", MarketType::Spot), Timeframe::H1, kT0, kT0, 9);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(s.requests().empty());
}

// Follows the forward walk on the spot endpoint. 100 days are 2400 hourly candles, and a window
// holds at most 1000, so the requests cover 1000, 1000 and 400 hours.
TEST(BitgetCandles, SpotWindowsOfAThousandCandles) {
  const std::int64_t to = kT0 + 100 * kDayMs;
  CandleServer s{[&](const FakeRequest& r) { return series(r, kHour, kT0, to, 1000); }};
  auto r = bitget_candle_fetch(client_of(s), instrument("BTCUSDT", MarketType::Spot), Timeframe::H1, kT0, to, 5000);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->size(), 2400U);
  EXPECT_EQ(r->front().time, kT0);
  EXPECT_EQ(r->back().time, to - kHour);
  EXPECT_EQ(r->front().volume, std::optional<double>(1.5));
  const auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3U);
  EXPECT_EQ(s.recorded[0].target, fmt::format("/api/v2/spot/market/candles?symbol=BTCUSDT&granularity=1h&startTime={}"
                                              "&endTime={}&limit=1000",
                                              kT0, kT0 + 1000 * kHour));
  // The last window starts where the second ended, 2000 hours in, and is cut at the requested end
  // rather than running its full 1000 hours.
  EXPECT_EQ(*reqs[2].param("startTime"), std::to_string(kT0 + 2000 * kHour));
  EXPECT_EQ(*reqs[2].param("endTime"), std::to_string(to));
}

// Futures windows are limited by days as well as by rows: 365 daily candles would fit in one reply
// of 1000, yet the walk splits them into windows of 90 days. The interval is also spelled in
// capitals here (1D, and 1H further down), where spot uses 1h.
TEST(BitgetCandles, FuturesWindowsAndProductTypes) {
  const std::int64_t to = kT0 + 365 * kDayMs;
  CandleServer s{[&](const FakeRequest& r) { return series(r, kDayMs, kT0, to, 1000); }};
  auto perp = instrument("BTCPERP", MarketType::Perpetual);
  auto r = bitget_candle_fetch(client_of(s), perp, Timeframe::D1, kT0, to, 1000);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->size(), 365U);
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 5U);  // four windows of 90 days and one of 5
  EXPECT_EQ(s.recorded[0].target, fmt::format("/api/v2/mix/market/candles?symbol=BTCPERP&granularity=1D&productType="
                                              "USDT-FUTURES&startTime={}&endTime={}&limit=1000",
                                              kT0, kT0 + 90 * kDayMs));
  EXPECT_EQ(*reqs[4].param("startTime"), std::to_string(kT0 + 360 * kDayMs));

  struct Case {
    std::optional<std::string> settle, quote;
    bool inverse;
    std::string want;
  };
  // The settle currency wins over the quote when both are set, as the third row shows with USDT
  // over USDC. An inverse contract maps to COIN-FUTURES, and an instrument with neither currency
  // falls back to USDT-FUTURES.
  for (const auto& c : std::vector<Case>{{"USDC", std::nullopt, false, "USDC-FUTURES"},
                                          {std::nullopt, "USDC", false, "USDC-FUTURES"},
                                          {"USDT", "USDC", false, "USDT-FUTURES"},
                                          {"BTC", "USD", true, "COIN-FUTURES"},
                                          {std::nullopt, std::nullopt, false, "USDT-FUTURES"}}) {
    auto i = perp;
    i.settle = c.settle;
    i.quote = c.quote;
    i.inverse = c.inverse;
    EXPECT_EQ(bitget_candle_product_type(i), c.want);
  }
}

// Checks the fallback to the history endpoint, which is read backwards: the end time of the next
// request is the earliest candle just received. That candle comes back again because the end is
// inclusive here, so the walk must drop it.
TEST(BitgetCandles, OlderCandlesWalkBackDroppingDuplicates) {
  // The recent endpoint has nothing this old; the older one gives at most 3 rows ending at endTime (inclusive).
  const std::int64_t from = kT0, to = kT0 + 10 * kHour;
  CandleServer s{[&](const FakeRequest& r) {
    // The leading slash in the suffix matters: "history-candles" also ends in "candles" and must
    // not take this branch. The single row lies one hour before the range, so a reply that is not
    // empty but holds nothing usable must still trigger the fallback.
    if (r.path.ends_with("/candles")) return std::string(R"([[")") + std::to_string(from - kHour) + R"(","1","1","1","1"]])";
    const std::int64_t e = std::stoll(*r.param("endTime"));
    std::vector<std::string> rows;
    // In hours after `from`, the ends asked for are 10, 8, 6, 4 and 2. The first reply holds 8 and
    // 9, since 10 is past the data; the next holds 6, 7 and 8, with 8 repeated; the last holds 0,
    // 1 and 2 and touches the start, so no sixth request follows.
    for (std::int64_t t = std::max(from - 2 * kHour, e - 2 * kHour); t <= e && t < to; t += kHour) rows.push_back(row(t));
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
    return out + "]";
  }};
  auto spot = bitget_candle_fetch(client_of(s), instrument("BTCUSDT", MarketType::Spot), Timeframe::H1, from, to, 100);
  ASSERT_TRUE(spot.has_value()) << spot.error().display();
  ASSERT_EQ(spot->size(), 10U);
  // Position and time are compared together, so this one loop shows that the backward pages were
  // put in ascending order, without gaps or repeats.
  for (std::size_t i = 0; i < spot->size(); ++i) EXPECT_EQ((*spot)[i].time, from + static_cast<std::int64_t>(i) * kHour);
  auto reqs = s.requests();
  ASSERT_GE(reqs.size(), 3U);
  EXPECT_EQ(reqs[0].path, "/api/v2/spot/market/candles");
  EXPECT_EQ(s.recorded[1].target,
            fmt::format("/api/v2/spot/market/history-candles?symbol=BTCUSDT&granularity=1h&endTime={}&limit=200", to));
  EXPECT_EQ(*reqs[2].param("endTime"), std::to_string(to - 2 * kHour));  // the earliest row of the reply before
  EXPECT_EQ(reqs.size(), 1U + 5U);  // the cursor reaches the window start after five replies
  EXPECT_EQ(*reqs.back().param("endTime"), std::to_string(from + 2 * kHour));

  // A reply that brings nothing before the cursor ends the walk.
  CandleServer stuck{[&](const FakeRequest& r) {
    if (r.path.ends_with("/candles")) return std::string("[]");
    return "[" + row(to - kHour) + "]";
  }};
  auto one = bitget_candle_fetch(client_of(stuck), instrument("BTCUSDT", MarketType::Spot), Timeframe::H1, from, to,
                                 100);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1U);
  EXPECT_EQ(stuck.requests().size(), 3U);

  // The copied function still refers to `from` and `to` of this test, which outlive the second
  // server. On futures the history request also carries startTime, which the spot one does not.
  CandleServer f{s.answer};
  auto fut = bitget_candle_fetch(client_of(f), instrument("BTCUSDT", MarketType::Perpetual), Timeframe::H1, from, to,
                                 100);
  ASSERT_TRUE(fut.has_value());
  EXPECT_EQ(fut->size(), 10U);
  const auto freqs = f.requests();
  EXPECT_EQ(f.recorded[1].target,
            fmt::format("/api/v2/mix/market/history-candles?symbol=BTCUSDT&granularity=1H&productType=USDT-FUTURES&"
                        "startTime={}&endTime={}&limit=200",
                        from, to));
}

TEST(BitgetCandles, StopsAtTheMaximum) {
  // The LL suffix keeps the product in 64 bits: 400 * 1000 * 60'000 is 24'000'000'000, beyond a
  // 32-bit int.
  const std::int64_t to = kT0 + 400LL * 1000 * 60'000;
  CandleServer s{[&](const FakeRequest& r) { return series(r, 60'000, kT0, to, 1000); }};
  // The range holds 400'000 minute candles, but the walk must stop once 3000 are in hand, after
  // three replies of 1000.
  auto r = bitget_candle_fetch(client_of(s), instrument("BTCUSDT", MarketType::Spot), Timeframe::M1, kT0, to, 3000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 3000U);
  EXPECT_EQ(s.requests().size(), 3U);
  // 1500 is not a multiple of the 1000-row page, so the result has to be trimmed inside a page.
  // The surplus is taken from the late end, which leaves the last candle at index 1499.
  auto cut = bitget_candle_fetch(client_of(s), instrument("BTCUSDT", MarketType::Spot), Timeframe::M1, kT0, to, 1500);
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->size(), 1500U);
  EXPECT_EQ(cut->back().time, kT0 + 1499 * 60'000);  // the earliest kept
}

TEST(BitgetCandleRows, ShapesOfRows) {
  auto json = [](std::string_view t) { return *core::json::parse(t); };
  // Four rows cover the parser's choices. A time may be a number or text, elements after the
  // volume are ignored, and the last row is dropped because its time equals the exclusive end. The
  // row with the price "a" lies before the start and is skipped before its prices are read, so it
  // causes no error.
  auto rows = bitget_candle_rows(
      json(R"([["1700000003600000.0","1","2","0.5","1.5"],[1700000000000,"1","2","0.5","1.5","7","x"],)"
           R"(["1699999999999","a"],["1700000007200000","1","1","1","1"]])"),
      1'700'000'000'000, 1'700'000'007'200'000);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  ASSERT_EQ(rows->size(), 2U);
  EXPECT_EQ((*rows)[0].time, 1'700'000'000'000);
  EXPECT_EQ((*rows)[0].volume, std::optional<double>(7));
  EXPECT_EQ((*rows)[1].time, 1'700'000'003'600'000);  // "...0" read whole; sorted
  EXPECT_FALSE((*rows)[1].volume.has_value());        // five elements: no volume
  EXPECT_DOUBLE_EQ((*rows)[1].low, 0.5);
  struct Bad {
    std::string data;
    std::string text;
  };
  // The time is read before the prices, so an empty row fails on its time and a row of four
  // elements on the missing close. Text that is not a number and a boolean both count as bad
  // prices.
  for (const auto& b : std::vector<Bad>{{R"([{"t":1}])", "riga candela non valida"},
                                        {R"([["1700000000000","1","2","3"]])", "valore candela"},
                                        {R"([["1700000000000","1","2","x","4"]])", "valore candela"},
                                        {R"([["1700000000000",true,"2","3","4"]])", "valore candela"},
                                        {R"([["soon","1","2","3","4"]])", "tempo candela"},
                                        {R"([[]])", "tempo candela"}}) {
    // The widest range is used so that no row can be skipped for its time before its shape is
    // checked.
    auto r = bitget_candle_rows(json(b.data), 0, INT64_MAX);
    ASSERT_FALSE(r.has_value()) << b.data;
    EXPECT_EQ(r.error().text, b.text) << b.data;
  }
  // Data that is not an array yields an empty list, not an error, unlike a malformed row inside an
  // array.
  EXPECT_TRUE(bitget_candle_rows(json(R"({"rows":[]})"), 0, 1)->empty());
}

// Goes through the venue-neutral interface. Support depends on both the provider and the market:
// options are refused, and so is a spot instrument of another provider. Margin has no candle path
// of its own and reads the spot one.
TEST(BitgetCandleSource, FetchesThroughTheCandleWalk) {
  CandleServer s{[&](const FakeRequest& r) { return series(r, kHour, kT0, kT0 + 5 * kHour, 1000); }};
  auto source = make_candle_source(CandleVenue::Bitget, client_of(s));
  EXPECT_EQ(source->id(), "bitget");
  EXPECT_FALSE(source->supports(core::ProviderId::Bitget, instrument("X", MarketType::Options)));
  EXPECT_FALSE(source->supports(core::ProviderId::Binance, instrument("X", MarketType::Spot)));
  EXPECT_TRUE(source->supports(core::ProviderId::Bitget, instrument("X", MarketType::Futures)));
  auto r = source->fetch(instrument("BTCUSDT", MarketType::Margin), Timeframe::H1, kT0, kT0 + 10 * kHour, 100);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->size(), 5U);
  EXPECT_EQ(s.requests()[0].path, "/api/v2/spot/market/candles");
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
