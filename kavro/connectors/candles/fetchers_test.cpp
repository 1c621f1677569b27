/*
 * Runs the candle fetches against a scripted HTTP server that gives out prepared replies in turn
 * and records what was asked. The fetch tests check both sides: the request targets, which pin the
 * page arithmetic and the parameter order, and the candles or error text that come back. Small
 * helpers build the client, the instrument and the reply bodies, with times counted from one fixed
 * base. The last two tests leave paging aside and check the list of candle sources: its order,
 * what each source supports, and what happens when a client cannot be built.
 */
#include "kavro/connectors/candles/fetchers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/connectors/connector/candle_source.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors {
namespace {

using core::MarketType;
using core::Timeframe;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

constexpr std::int64_t kMin = 60'000;
// Minute 28'333'333 since the epoch. It is not aligned to longer bars, lying 3 minutes past a
// 5-minute boundary and 13 minutes past the hour, so tests with such bars subtract the remainder
// first.
constexpr std::int64_t kT0 = 1'699'999'980'000;  // a whole minute

// value() throws when the client cannot be built, so a broken setup fails the test at once and is
// not mistaken for a fetch without a client.
OptionalClient local(const net::EndpointPolicy& policy, const ScriptedServer& server) {
  return build_provider_client(policy, server.base_url(), {}).value();
}

core::Instrument instrument(std::string symbol, MarketType market, bool inverse = false) {
  auto i = core::Instrument::make(std::move(symbol), market, core::AssetClass::Crypto);
  i.inverse = inverse;
  return i;
}

// Path and query of each request in the order received, so comparing the whole list also checks
// how many requests were made.
std::vector<std::string> targets(const ScriptedServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.target);
  return out;
}

std::vector<std::int64_t> times(const std::vector<Candle>& candles) {
  std::vector<std::int64_t> out;
  for (const auto& c : candles) out.push_back(c.time);
  return out;
}

// Rows [t, o, h, l, c, v] as texts, in the given order.
std::string rows_json(const std::vector<std::int64_t>& ts) {
  std::string out = "[";
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (i > 0) out += ",";
    // Every row has the same prices and volume; only the time tells them apart, so tests using
    // these rows mostly compare times.
    out += fmt::format(R"(["{}","1.5","2","1","1.75","10"])", ts[i]);
  }
  return out + "]";
}

std::string okx_reply(const std::vector<std::int64_t>& ts) {
  return R"({"code":"0","msg":"","data":)" + rows_json(ts) + "}";
}

// Covers [from_min, to_min) counted from kT0. With newest_first it imitates a venue that lists the
// latest candle first; without it, it gives the order a fetch must return.
std::vector<std::int64_t> minutes(std::int64_t from_min, std::int64_t to_min, bool newest_first) {
  std::vector<std::int64_t> out;
  for (std::int64_t m = from_min; m < to_min; ++m) out.push_back(kT0 + m * kMin);
  if (newest_first) std::reverse(out.begin(), out.end());
  return out;
}

TEST(BinanceCandles, StartsAtTheBarBeforeFromAndReadsRows) {
  const std::int64_t t1005 = kT0 - kT0 % (5 * kMin);  // a 5-minute boundary
  // Starts 2 minutes into a bar, so the first request has to reach back to t1005 while the candle
  // at t1005 itself must not be returned.
  const std::int64_t from = t1005 + 2 * kMin, to = t1005 + 25 * kMin;
  // The rows are shuffled (minutes 10, 5, 0, 20, 15) to show that the page is sorted. The second
  // one has prices as JSON numbers and a volume that does not parse.
  const std::string body = fmt::format(
      R"([[{},"1.0","2.0","0.5","1.5","3.25",0],[{},1.1,2.1,0.6,1.6,"n/a"],[{},"1","1","1","1","1"],[{},"1","1","1","1","1"],[{},"1","1","1","1","1"]])",
      t1005 + 10 * kMin, t1005 + 5 * kMin, t1005, t1005 + 20 * kMin, t1005 + 15 * kMin);
  ScriptedServer server({{200, {}, body}});
  auto got = binance_fetch_candles(local(net::binance_policy(), server), instrument("BTCUSDT", MarketType::Spot),
                                   Timeframe::M5, from, to, 3000);
  ASSERT_TRUE(got) << got.error().display();
  // One request is enough: 25 minutes from the aligned start make 5 bars, and the newest candle at
  // minute 20 moves the cursor to minute 25, which is `to`.
  EXPECT_EQ(targets(server), std::vector<std::string>{fmt::format(
                                 "/api/v3/klines?symbol=BTCUSDT&interval=5m&startTime={}&endTime={}&limit=5", t1005,
                                 to - 1)});
  EXPECT_EQ(times(*got), (std::vector<std::int64_t>{t1005 + 5 * kMin, t1005 + 10 * kMin, t1005 + 15 * kMin,
                                                    t1005 + 20 * kMin}));
  EXPECT_EQ((*got)[0].open, 1.1);
  // An unreadable volume leaves the field empty and does not reject the candle.
  EXPECT_EQ((*got)[0].volume, std::nullopt);
  EXPECT_EQ((*got)[1].high, 2.0);
  EXPECT_EQ((*got)[1].volume, 3.25);
}

TEST(BinanceCandles, EndpointAndPageSizeByMarket) {
  const struct {
    MarketType market;
    bool inverse;
    Timeframe tf;
    std::string prefix;
  } cases[] = {
      {MarketType::Margin, false, Timeframe::D1, "/api/v3/klines?symbol=X&interval=1d&"},
      {MarketType::Perpetual, false, Timeframe::D1, "/fapi/v1/klines?symbol=X&interval=1d&"},
      {MarketType::Futures, true, Timeframe::D1, "/dapi/v1/klines?symbol=X&interval=1d&"},
      {MarketType::Perpetual, true, Timeframe::W1, "/dapi/v1/klines?symbol=X&interval=1w&"},
  };
  // Expected page sizes, place by place with the cases above. The last two come from the 200-day
  // bound on inverse contracts: 200 daily bars, and 28 weekly bars because 200 / 7 is rounded
  // down.
  const std::string limits[] = {"limit=1000", "limit=1000", "limit=200", "limit=28"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Sixty empty replies cover the longest walk here. The weekly case would need 179 pages of 28
    // bars for 5000 bars, but stops after 50 empty ones.
    ScriptedServer server(std::vector<ScriptedReply>(60, ScriptedReply{200, {}, "[]"}));
    const std::int64_t bar = core::timeframe_length_ms(c.tf);
    // Long enough that the page maximum, not the range, sets the size; the
    // limit of 1 000 candles bounds the rest.
    auto got = binance_fetch_candles(local(net::binance_policy(), server), instrument("X", c.market, c.inverse), c.tf,
                                     0, 5000 * bar, 1000);
    ASSERT_TRUE(got);
    ASSERT_FALSE(server.requests().empty());
    const std::string first = server.requests()[0].target;
    EXPECT_TRUE(first.starts_with(c.prefix)) << first;
    EXPECT_TRUE(first.ends_with(limits[i])) << first;
  }
}

// The second page answers with t0 again. Continuing one bar after that candle would lead back to
// t1, so the walk takes cursor + bar, t2, instead, and the third request starts there.
TEST(BinanceCandles, RepeatedCandlesStillAdvanceTheCursor) {
  const std::int64_t t0 = kT0, t1 = kT0 + kMin, t2 = kT0 + 2 * kMin;
  ScriptedServer server({{200, {}, fmt::format(R"([[{},"1","1","1","1","1"]])", t0)},
                         {200, {}, fmt::format(R"([[{},"9","9","9","9","9"]])", t0)},
                         {200, {}, fmt::format(R"([[{},"2","2","2","2","2"]])", t2)}});
  auto got = binance_fetch_candles(local(net::binance_policy(), server), instrument("X", MarketType::Spot),
                                   Timeframe::M1, t0, t0 + 3 * kMin, 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(targets(server),
            (std::vector<std::string>{
                fmt::format("/api/v3/klines?symbol=X&interval=1m&startTime={}&endTime={}&limit=3", t0, t0 + 3 * kMin - 1),
                fmt::format("/api/v3/klines?symbol=X&interval=1m&startTime={}&endTime={}&limit=2", t1, t0 + 3 * kMin - 1),
                fmt::format("/api/v3/klines?symbol=X&interval=1m&startTime={}&endTime={}&limit=1", t2,
                            t0 + 3 * kMin - 1)}));
  // The bar at t1 was never delivered, and it stays a gap: the walk neither fills it nor goes back
  // for it.
  EXPECT_EQ(times(*got), (std::vector<std::int64_t>{t0, t2}));
  EXPECT_EQ((*got)[0].open, 1.0);  // the repeat did not replace it
}

TEST(BinanceCandles, AFailedPageDropsEverything) {
  // The first page succeeds and the second is refused, so an error here shows that the candle
  // already read is not returned as a partial result.
  ScriptedServer server({{200, {}, fmt::format(R"([[{},"1","1","1","1","1"]])", kT0)},
                         {400, {}, R"({"code":-1121,"msg":"Invalid symbol."})"}});
  auto got = binance_fetch_candles(local(net::binance_policy(), server), instrument("X", MarketType::Spot),
                                   Timeframe::M1, kT0, kT0 + 3 * kMin, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "errore del provider (-1121): Invalid symbol.");
  // A 200 reply holding an object where a list is expected must fail and not read as an empty
  // page.
  ScriptedServer bad_rows({{200, {}, R"({"not":"a list"})"}});
  // Compares .text, the bare message; display() puts a prefix for the kind of error in front of
  // it.
  EXPECT_EQ(binance_fetch_candles(local(net::binance_policy(), bad_rows), instrument("X", MarketType::Spot),
                                  Timeframe::M1, kT0, kT0 + kMin, 10)
                .error()
                .text,
            "attesa una lista JSON");
}

TEST(OkxCandles, PagesUntilTheRangeIsCoveredAndContinuesAShortPage) {
  // 400 one-minute bars; the first page of 300 comes back cut at 250.
  ScriptedServer server({{200, {}, okx_reply(minutes(0, 250, true))}, {200, {}, okx_reply(minutes(250, 400, true))}});
  auto got = okx_fetch_candles(local(net::okx_policy(), server), instrument("BTC-USDT-SWAP", MarketType::Perpetual),
                               Timeframe::M1, kT0, kT0 + 400 * kMin, 3000);
  ASSERT_TRUE(got) << got.error().display();
  // The first page stopped at bar 249, so the second starts at bar 250 and asks for the 150 bars
  // left. "before" is one millisecond under the first bar wanted because OKX leaves the bound
  // itself out.
  EXPECT_EQ(targets(server),
            (std::vector<std::string>{
                fmt::format("/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1m&after={}&before={}&limit=300",
                            kT0 + 300 * kMin, kT0 - 1),
                fmt::format("/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1m&after={}&before={}&limit=150",
                            kT0 + 400 * kMin, kT0 + 250 * kMin - 1)}));
  // Both replies came newest first, yet the result is ascending and has neither a gap nor a repeat
  // where the pages meet.
  EXPECT_EQ(times(*got), minutes(0, 400, false));
  EXPECT_EQ((*got)[0].close, 1.75);
  EXPECT_EQ((*got)[0].volume, 10.0);
}

TEST(OkxCandles, LimitOneAsksOneBarAtATime) {
  // The empty first page moves the cursor by its single bar, so the second request covers minute 1
  // and finds the candle that fills the limit.
  ScriptedServer server({{200, {}, okx_reply({})}, {200, {}, okx_reply({kT0 + kMin})}});
  auto got = okx_fetch_candles(local(net::okx_policy(), server), instrument("X", MarketType::Spot), Timeframe::M1, kT0,
                               kT0 + 100 * kMin, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& t : targets(server)) EXPECT_TRUE(t.ends_with("&limit=1")) << t;
  EXPECT_EQ(times(*got), std::vector<std::int64_t>{kT0 + kMin});
  // OKX reports this refusal inside a 200 reply, so the error has to come from the envelope's code
  // and not from the HTTP status.
  ScriptedServer err({{200, {}, R"({"code":"51001","msg":"Instrument ID does not exist"})"}});
  EXPECT_EQ(okx_fetch_candles(local(net::okx_policy(), err), instrument("X", MarketType::Spot), Timeframe::D1, kT0,
                              kT0 + kMin, 1)
                .error()
                .display(),
            "errore del provider (51001): Instrument ID does not exist");
}

TEST(BybitCandles, CategoryByMarketAndEnvelope) {
  const struct {
    MarketType market;
    bool inverse;
    const char* category;
  } cases[] = {{MarketType::Perpetual, false, "linear"},
               {MarketType::Perpetual, true, "inverse"},
               {MarketType::Margin, false, "spot"}};
  for (const auto& c : cases) {
    // Takes off the 13 minutes kT0 lies past the hour, so the request starts exactly at h and two
    // hours make two bars.
    const std::int64_t h = kT0 - kT0 % (60 * kMin);
    // The later hour is listed first, as the venue does; the times checked below must come out
    // ascending.
    ScriptedServer server({{200, {}, R"({"retCode":0,"retMsg":"OK","result":{"list":)" +
                                         rows_json({h + 60 * kMin, h}) + "}}"}});
    auto got = bybit_fetch_candles(local(net::bybit_policy(), server), instrument("BTCUSD", c.market, c.inverse),
                                   Timeframe::H1, h, h + 120 * kMin, 3000);
    ASSERT_TRUE(got);
    // The exclusive end of the page becomes an inclusive one by taking off a millisecond, and the
    // hourly bar is written as 60, in minutes.
    EXPECT_EQ(targets(server),
              std::vector<std::string>{fmt::format(
                  "/v5/market/kline?category={}&symbol=BTCUSD&interval=60&start={}&end={}&limit=2", c.category, h,
                  h + 120 * kMin - 1)});
    EXPECT_EQ(times(*got), (std::vector<std::int64_t>{h, h + 60 * kMin}));
  }
  ScriptedServer err({{200, {}, R"({"retCode":10001,"retMsg":"params error"})"}});
  EXPECT_EQ(bybit_fetch_candles(local(net::bybit_policy(), err), instrument("X", MarketType::Spot), Timeframe::M1,
                                kT0, kT0 + kMin, 10)
                .error()
                .display(),
            "errore del provider (10001): params error");
}

TEST(BybitCandles, FiftyEmptyPagesInARowEndQuietly) {
  // Ten replies more than the walk may use, so the count of 50 below comes from the fetch's own
  // rule and not from the script running out.
  std::vector<ScriptedReply> script(60, ScriptedReply{200, {}, R"({"retCode":0,"result":{"list":[]}})"});
  ScriptedServer server(script);
  // A limit of 1 makes each page one bar long, so covering the 100 minutes would take 100
  // requests; the walk gives up halfway, after the 50th empty page.
  auto got = bybit_fetch_candles(local(net::bybit_policy(), server), instrument("NEW", MarketType::Spot),
                                 Timeframe::M1, kT0, kT0 + 100 * kMin, 1);
  ASSERT_TRUE(got);
  // Giving up on empty pages is no error: the caller gets an empty list.
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(server.requests().size(), 50u);
}

std::string coinbase_rows(std::int64_t from_s, std::int64_t to_s, std::int64_t step_s) {
  std::string out = R"({"candles":[)";
  bool first = true;
  // Builds the rows for [from_s, to_s) in seconds, newest first, starting one step below the
  // exclusive end.
  for (std::int64_t s = to_s - step_s; s >= from_s; s -= step_s) {
    if (!first) out += ",";
    first = false;
    // The fields are deliberately not in open, high, low, close order, which shows they are read
    // by name. Doubled braces are fmt's way to print single ones.
    out += fmt::format(R"({{"start":"{}","low":"1","high":"3","open":"2","close":"2.5","volume":"7"}})", s);
  }
  return out + "]}";
}

TEST(CoinbaseCandles, WindowsOf350Bars) {
  const std::int64_t hour = 3'600'000;
  // Thirty days of hourly bars are 720, which split into windows of 350, 350 and 20.
  const std::int64_t from = kT0 - kT0 % hour, to = from + 30 * 24 * hour;
  const std::int64_t w1 = from + 350 * hour, w2 = from + 700 * hour;
  ScriptedServer server({{200, {}, coinbase_rows(from / 1000, w1 / 1000 + 3600, 3600)},  // one row beyond the window
                         {200, {}, coinbase_rows(w1 / 1000, w2 / 1000, 3600)},
                         {200, {}, coinbase_rows(w2 / 1000, to / 1000, 3600)}});
  auto got = coinbase_fetch_candles(*local(net::coinbase_policy(), server), instrument("BTC-USD", MarketType::Spot),
                                    Timeframe::H1, from, to, 3000);
  ASSERT_TRUE(got) << got.error().display();
  const std::string path = "/api/v3/brokerage/market/products/BTC-USD/candles";
  // Each window starts where the one before ended, and the times are sent in seconds.
  EXPECT_EQ(targets(server),
            (std::vector<std::string>{
                fmt::format("{}?start={}&end={}&granularity=ONE_HOUR&limit=350", path, from / 1000, w1 / 1000),
                fmt::format("{}?start={}&end={}&granularity=ONE_HOUR&limit=350", path, w1 / 1000, w2 / 1000),
                fmt::format("{}?start={}&end={}&granularity=ONE_HOUR&limit=350", path, w2 / 1000, to / 1000)}));
  // The replies hold 721 rows, because the candle at w1 is in both the first and the second. The
  // first window's range leaves it out, so it is counted once.
  ASSERT_EQ(got->size(), 720u);
  for (std::size_t i = 0; i < got->size(); ++i) {
    ASSERT_EQ((*got)[i].time, from + static_cast<std::int64_t>(i) * hour);
  }
  EXPECT_EQ((*got)[0].open, 2.0);
  EXPECT_EQ((*got)[0].volume, 7.0);
}

TEST(CoinbaseCandles, RefusalsAndBadRows) {
  ScriptedServer none({});
  // Coinbase has no code for 12 hours. The server is given no replies, and the check on its
  // requests below proves the refusal comes before anything is sent.
  auto tf = coinbase_fetch_candles(*local(net::coinbase_policy(), none), instrument("BTC-USD", MarketType::Spot),
                                   Timeframe::H12, 0, 1'000'000'000, 10);
  ASSERT_FALSE(tf);
  EXPECT_EQ(tf.error().kind, ConnectorError::Kind::Unsupported);
  EXPECT_EQ(tf.error().text, "intervallo 12h non offerto da Coinbase");
  EXPECT_TRUE(none.requests().empty());

  // The last row has its start as a JSON number and fails only for the missing close, which shows
  // that numbers are accepted as well as texts.
  const struct {
    const char* row;
    const char* error;
  } rows[] = {{R"({"start":"1700000040","open":"abc","high":"1","low":"1","close":"1"})", "candela: 'open' non valido"},
              {R"({"start":"1.5","open":"1","high":"1","low":"1","close":"1"})", "candela senza 'start'"},
              {R"({"open":"1","high":"1","low":"1","close":"1"})", "candela senza 'start'"},
              {R"({"start":1700000040,"open":"1","high":"1","low":"1"})", "candela: 'close' non valido"}};
  for (const auto& r : rows) {
    ScriptedServer server({{200, {}, std::string(R"({"candles":[)") + r.row + "]}"}});
    // The one-minute range begins exactly at the rows' start of 1700000040 seconds. Outside it a
    // row would be skipped before its prices were read, and the bad prices would go unnoticed.
    auto got = coinbase_fetch_candles(*local(net::coinbase_policy(), server), instrument("BTC-USD", MarketType::Spot),
                                      Timeframe::M1, 1'700'000'040'000, 1'700'000'100'000, 10);
    ASSERT_FALSE(got) << r.row;
    EXPECT_EQ(got.error().text, r.error);
  }
}

TEST(BitgetPublicGet, QueryInOrderAndEnvelopeData) {
  // Both replies have status 200; only the envelope's code separates success from refusal.
  ScriptedServer server({{200, {}, R"({"code":"00000","msg":"success","data":[["1","2"]]})"},
                         {200, {}, R"({"code":"40034","msg":"Parameter does not exist"})"}});
  const auto client = *local(net::bitget_policy(), server);
  // Index 3 must be the spot candles endpoint in the policy's list of reads. The target checked at
  // the end fails if that list is reordered.
  auto data = bitget_public_get(client, 3, {{"symbol", "BTCUSDT"}, {"granularity", "1min"}, {"limit", "1000"}});
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->is_array());
  auto err = bitget_public_get(client, 3, {{"symbol", "NOPE"}});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().display(), "errore del provider (40034): Parameter does not exist");
  EXPECT_EQ(targets(server), (std::vector<std::string>{"/api/v2/spot/market/candles?symbol=BTCUSDT&granularity=1min&limit=1000",
                                                       "/api/v2/spot/market/candles?symbol=NOPE"}));
}

TEST(CandleSources, ListOrderSupportAndTimeframes) {
  auto sources = candle_sources();
  std::vector<std::string> ids;
  for (const auto& s : sources) ids.emplace_back(s->id());
  // The order is part of the contract: the helper below takes the first source that supports an
  // instrument, and the check on sources[5] counts on it too.
  EXPECT_EQ(ids, (std::vector<std::string>{"binance", "bybit", "okx", "kraken-spot", "kraken-futures",
                                           "coinbase-advanced", "bitget", "kucoin"}));
  auto first = [&](core::ProviderId p, MarketType m) -> std::string {
    const auto i = instrument("X", m);
    for (const auto& s : sources) {
      if (s->supports(p, i)) return std::string(s->id());
    }
    return "none";
  };
  using P = core::ProviderId;
  EXPECT_EQ(first(P::Kraken, MarketType::Perpetual), "kraken-futures");
  EXPECT_EQ(first(P::Kraken, MarketType::Margin), "kraken-spot");
  // "none" means that no source in the list accepts the pair, so these lines also guard against a
  // source claiming more than it should.
  EXPECT_EQ(first(P::Coinbase, MarketType::Margin), "none");
  EXPECT_EQ(first(P::Binance, MarketType::Options), "none");
  EXPECT_EQ(first(P::Metatrader5, MarketType::Forex), "none");
  for (const auto& s : sources) {
    auto tfs = s->timeframes();
    // Sorted by the enum's value, from the shortest timeframe to the longest.
    EXPECT_TRUE(std::is_sorted(tfs.begin(), tfs.end())) << s->id();
    EXPECT_FALSE(s->attribution().empty());
  }
  // Place 5 is coinbase-advanced. Nine is the twelve timeframes less the three with an empty code
  // in the Coinbase table.
  EXPECT_EQ(sources[5]->timeframes().size(), 9u);
}

TEST(CandleSources, ClientsThatCannotBeBuilt) {
  // Fails for two venues, which are then treated differently. The others all get a client built on
  // the OKX policy, which is enough here because none of them sends a request.
  auto sources = candle_sources_with([](CandleVenue v) -> std::expected<net::NetClient, ConnectorError> {
    if (v == CandleVenue::KrakenSpot || v == CandleVenue::Binance) {
      return std::unexpected(ConnectorError::network(net::NetError::network("no TLS")));
    }
    return net::net_client_new(net::okx_policy()).value();
  });
  // Seven of the eight sources remain: Kraken spot is left out when its client fails, while
  // Binance stays in the list at its usual place.
  ASSERT_EQ(sources.size(), 7u);
  EXPECT_EQ(sources[0]->id(), "binance");
  for (const auto& s : sources) {
    // With that source gone, none of the others may take over Kraken's spot instruments.
    EXPECT_FALSE(s->supports(core::ProviderId::Kraken, instrument("XBTUSD", MarketType::Spot))) << s->id();
  }
  // Binance without a client fails at the fetch, with the general configuration message; the "no
  // TLS" reason given by the factory does not appear in it.
  auto got = sources[0]->fetch(instrument("BTCUSDT", MarketType::Spot), Timeframe::M1, 0, kMin, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "configurazione: client HTTP non disponibile");
}

}  // namespace
}  // namespace kavro::connectors
