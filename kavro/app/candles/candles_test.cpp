// The trade candle loader over a real context, a loopback kline server that
// records every request, a fake broker feed and a fixed clock; and the pure
// helpers (window, resampling, timeframe choice) as tables.
#include "kavro/app/candles/candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/db/repo/candles.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app {
namespace {

using core::Timeframe;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;
using testing::account_id;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
// Eight hours after midnight UTC, so it starts a bucket in 1m, 15m, 1h and 4h alike. The tests
// count on that when they expect whole numbers of candles, or a single 4-hour bucket.
constexpr std::int64_t kT0 = 1'709'280'000'000;  // 2024-03-01 08:00 UTC
// Far enough ahead that the padded end of the closed trades here stays below the now + L limit;
// even the ten-day trade ends at day 12.5. The open trades are the ones that meet the limit.
constexpr std::int64_t kNow = kT0 + 60 * kDay;

// The default volume of 1 makes a merged candle's volume equal to the number of candles merged
// into it, as in the 16.0 of the demo test.
db::Candle candle(std::int64_t t, double o, double h, double l, double c, std::optional<double> v = 1.0) {
  return db::Candle{t, o, h, l, c, v};
}

using CandleRow = std::tuple<std::int64_t, double, double, double, double, std::optional<double>>;
// Tuples let gtest compare whole lists field by field. Doubles are compared exactly and an absent
// volume differs from 0. A NaN never equals itself, so expected rows must not contain one.
std::vector<CandleRow> rows_of(const std::vector<db::Candle>& v) {
  std::vector<CandleRow> out;
  for (const auto& c : v) out.emplace_back(c.time, c.open, c.high, c.low, c.close, c.volume);
  return out;
}

// Binance kline rows for the given start times.
std::string kline_rows(std::int64_t from, std::int64_t count, std::int64_t step) {
  // A count of 0 gives "[]", the same body as an empty answer. The start time is written as a
  // number and the prices as strings; a row stops after the volume.
  std::string out = "[";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(R"([{},"100","101","99","100.5","3"])", from + i * step);
  }
  return out + "]";
}

// A broker feed: candles, nothing, or a failure, counting its calls.
class FakeFeed final : public connectors::Connector {
 public:
  enum class Mode { Candles, Fail };
  // The counter belongs to the test, because the environment makes a new feed each time a
  // connector is asked for and a member count would be lost. The pointer is dereferenced
  // unchecked, so it must be set and outlive the feed.
  FakeFeed(Mode mode, int* calls) : mode_(mode), calls_(calls) {}
  const connectors::ProviderDescriptor& descriptor() const override {
    // The descriptor is the real catalogue entry, so the loader sees the same one as in
    // production. The id must exist in the catalogue, since the result is dereferenced without a
    // test.
    return *connectors::connector_descriptor("ctrader-openapi");
  }
  std::expected<connectors::CredentialCheck, connectors::ConnectorError> check(
      const connectors::SyncRequest&) override {
    return std::unexpected(connectors::ConnectorError::config("non usato"));
  }
  std::expected<connectors::SyncStats, connectors::ConnectorError> sync(const connectors::SyncRequest&,
                                                                         connectors::SyncSink&) override {
    return std::unexpected(connectors::ConnectorError::config("non usato"));
  }
  std::expected<std::optional<std::vector<db::Candle>>, connectors::ConnectorError> trendbars(
      const connectors::SyncRequest&, const core::Instrument&, Timeframe tf, std::int64_t from,
      std::int64_t) override {
    // Counted before the mode is looked at, so a failed attempt counts as well.
    ++*calls_;
    if (mode_ == Mode::Fail) return std::unexpected(connectors::ConnectorError::rate_limited("feed giù"));
    const std::int64_t len = core::timeframe_length_ms(tf);
    // The two candles follow from the window's start and the timeframe's length, and the window's
    // end is ignored. The feed therefore answers two candles whatever timeframe the loader settles
    // on.
    return std::optional<std::vector<db::Candle>>{{candle(from, 1, 2, 0.5, 1.5), candle(from + len, 1, 2, 0.5, 1.5)}};
  }

 private:
  Mode mode_;
  int* calls_;
};

// Gives each test an open context with one account and one closed trade. The tests then change
// rows directly with SQL and call the loader with an environment from env(), so what lasts between
// two loads is the database and the settings in ctx.
class CandleLoaderTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  std::string key;  // the closed BTCUSDT trade of account 1

  void SetUp() override {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
    add_account(*ctx, account_id(1));
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", kT0, "100", "110");
    // The key is read from the trades table, so the rebuild has to come first. LIMIT 1 is enough
    // because a single round trip was added.
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(1)));
    key = text(*ctx, "SELECT key FROM trades LIMIT 1").value_or("");
    ASSERT_FALSE(key.empty());
  }

  void set_times(std::int64_t open, std::optional<std::int64_t> close) {
    // There is no WHERE: this changes every trade, which works because the fixture has just one.
    // The status is set along with the close time so that an open trade has neither a close time
    // nor the closed status.
    exec(*ctx, fmt::format("UPDATE trades SET open_time = {}, close_time = {}, status = '{}'", open,
                           close ? std::to_string(*close) : "NULL", close ? "closed" : "open"));
  }
  void set_market_data(bool on) {
    // The second function is the step that would save the change. Here it reports success without
    // writing, so the switch changes in memory and the stored settings keep their old value.
    auto r = ctx->settings.update([&](core::AppSettings& s) { s.market_data_enabled = on; },
                                  [](const core::AppSettings&) -> std::expected<void, AppError> { return {}; });
    ASSERT_TRUE(r.has_value());
  }

  // Binance only, on the server; connector per `feed`; the fixed clock.
  CandleEnv env(const ScriptedServer& server, std::optional<FakeFeed::Mode> feed = std::nullopt,
                int* feed_calls = nullptr) {
    CandleEnv e;
    auto list = std::make_shared<CandleSourceList>();
    auto client = connectors::build_provider_client(net::binance_policy(), server.base_url(), {});
    EXPECT_TRUE(client.has_value());
    // Without retries one scripted reply matches one request. The rate-limit rows rely on this
    // when they expect exactly one request after a 429.
    client->max_retries = 0;
    list->push_back(connectors::make_candle_source(connectors::CandleVenue::Binance, std::move(*client)));
    e.sources = list;
    e.connector = [feed, feed_calls](core::ProviderId, std::string_view id) -> std::unique_ptr<connectors::Connector> {
      // A null connector means the account has no feed, which is the default for tests that pass
      // no mode. The id must match the connectorId that the broker test writes into the account's
      // settings.
      if (!feed || id != "ctrader-openapi") return nullptr;
      return std::make_unique<FakeFeed>(*feed, feed_calls);
    };
    e.now_ms = [] { return kNow; };
    return e;
  }
  std::int64_t coverage_rows() { return count(*ctx, "SELECT COUNT(*) FROM candle_coverage WHERE source = 'binance'"); }
};

TEST_F(CandleLoaderTest, DemoCandlesByRequestedTimeframe) {
  exec(*ctx, "UPDATE accounts SET provider = 'demo'");
  set_times(kT0, kT0 + 4 * kHour);
  // 15-minute demo candles across the trade, under "<account>:<symbol>".
  std::vector<db::Candle> bars;
  // Highs rise and lows fall with i, so the last bar holds both extremes: 11 + 15 = 26 and 9 - 1.5
  // = 7.5. A merge that kept the first bar's values would give 11 and 9 and fail below.
  for (int i = 0; i < 16; ++i) bars.push_back(candle(kT0 + i * 15 * kMin, 10, 11 + i, 9 - i * 0.1, 10.5));
  const std::string series = account_id(1).to_string() + ":BTCUSDT";
  ASSERT_TRUE(ctx->with_writer(
      [&](db::Connection& c) { return db::candles_store(c, "demo", series, Timeframe::M15, bars, kT0, kT0 + 4 * kHour); }));
  // No replies are scripted, because demo accounts must not reach the public source. The check on
  // server.requests() at the end covers all the loads of this test.
  ScriptedServer server({});
  const struct {
    std::optional<Timeframe> asked;
    Timeframe got;
    std::size_t candles;
  } rows[] = {
      {Timeframe::M5, Timeframe::M15, 16},
      {Timeframe::H4, Timeframe::H4, 1},  // 08:00 is a 4-hour boundary: one bucket
      {std::nullopt, Timeframe::M15, 16},  // 4 h / 120 = 2 min, raised to 15m
  };
  for (const auto& row : rows) {
    auto r = load_trade_candles(*ctx, key, row.asked, std::nullopt, env(server));
    ASSERT_TRUE(r) << r.error().to_json();
    EXPECT_EQ(r->timeframe, row.got);
    EXPECT_EQ(r->candles.size(), row.candles);
    EXPECT_EQ(r->source, "demo");
    EXPECT_EQ(r->quality, core::DataQuality::Estimated);
    EXPECT_EQ(r->attribution, kDemoAttribution);
    EXPECT_EQ(r->available_timeframes.size(), 5U);
    EXPECT_FALSE(r->unavailable_reason);
  }
  auto four_hour = load_trade_candles(*ctx, key, Timeframe::H4, std::nullopt, env(server));
  ASSERT_TRUE(four_hour && four_hour->candles.size() == 1);
  // The sixteen 15-minute bars fill 08:00 to 12:00 exactly, so the merged candle has the highest
  // high, the lowest low and the sum of sixteen volumes of 1.
  EXPECT_EQ(four_hour->candles[0].high, 26);
  EXPECT_DOUBLE_EQ(four_hour->candles[0].low, 7.5);
  EXPECT_EQ(four_hour->candles[0].volume, 16.0);
  // A window without demo candles: still demo and estimated, no reason.
  auto empty = load_trade_candles(*ctx, key, std::nullopt, std::pair{kT0 + 10 * kDay, kT0 + 11 * kDay}, env(server));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->candles.empty());
  EXPECT_EQ(empty->quality, core::DataQuality::Estimated);
  EXPECT_FALSE(empty->unavailable_reason);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CandleLoaderTest, BrokerFeedAndItsFallback) {
  set_times(kT0, kT0 + kHour);
  exec(*ctx, R"(UPDATE accounts SET settings = '{"connectorId":"ctrader-openapi"}')");
  // Shared by both blocks: one successful call and one failed call make the 2 expected at the end,
  // which shows that the feed was tried before the fallback.
  int calls = 0;
  {
    // Feed answers even with public market data off; no request is made.
    set_market_data(false);
    ScriptedServer server({});
    auto r = load_trade_candles(*ctx, key, std::nullopt, std::nullopt, env(server, FakeFeed::Mode::Candles, &calls));
    ASSERT_TRUE(r) << r.error().to_json();
    EXPECT_EQ(r->source, "ctrader-openapi");
    EXPECT_EQ(r->available_timeframes.size(), 12U);
    EXPECT_EQ(r->quality, core::DataQuality::Complete);
    EXPECT_EQ(r->candles.size(), 2U);
    EXPECT_TRUE(r->attribution.starts_with("Feed prezzi del broker (cTrader")) << r->attribution;
    EXPECT_TRUE(server.requests().empty());
    // Must be on again before the next block, or the fallback would end with the market-data-off
    // reason instead of a request.
    set_market_data(true);
  }
  {
    // A failing feed falls back to the public source.
    const auto [start, end] = candle_window_for_trade(kT0, kT0 + kHour, Timeframe::M1, [] { return kNow; });
    // The window comes from the loader's own function and the same clock, so the reply fits the
    // request: 60 minutes plus 40 on each side is 140 one-minute rows, which fit in one request.
    ScriptedServer server({{200, {}, kline_rows(start, (end - start) / kMin, kMin)}});
    auto r = load_trade_candles(*ctx, key, std::nullopt, std::nullopt, env(server, FakeFeed::Mode::Fail, &calls));
    ASSERT_TRUE(r) << r.error().to_json();
    EXPECT_EQ(r->source, "binance");
    EXPECT_EQ(r->timeframe, Timeframe::M1);
    EXPECT_EQ(server.requests().size(), 1U);
    EXPECT_TRUE(server.requests()[0].target.starts_with("/api/v3/klines?symbol=BTCUSDT&interval=1m&"));
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(CandleLoaderTest, UnavailableResults) {
  set_times(kT0, kT0 + kHour);
  ScriptedServer server({});
  set_market_data(false);
  auto off = load_trade_candles(*ctx, key, Timeframe::M5, std::nullopt, env(server));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->unavailable_reason, kMarketDataOffReason);
  // The 5m that was asked for is not echoed. An unavailable result keeps the default 1h, and its
  // from and to are the trade's own times without padding.
  EXPECT_EQ(off->timeframe, Timeframe::H1);
  EXPECT_FALSE(off->source);
  EXPECT_EQ(off->attribution, "");
  EXPECT_TRUE(off->available_timeframes.empty());
  EXPECT_EQ(off->from, kT0);
  EXPECT_EQ(off->to, kT0 + kHour);
  EXPECT_EQ(off->quality, core::DataQuality::Unavailable);
  // Switched on again so that the next result can only be explained by the instrument: with the
  // data off, the earlier reason would hide the missing source.
  set_market_data(true);
  exec(*ctx, "UPDATE instruments SET market = 'options'");
  auto none = load_trade_candles(*ctx, key, std::nullopt, std::nullopt, env(server));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->unavailable_reason, kNoSourceReason);
  EXPECT_TRUE(server.requests().empty());
  auto missing = load_trade_candles(*ctx, "nessuna", std::nullopt, std::nullopt, env(server));
  // An unknown trade is an error, unlike a known trade without candles, which is a successful
  // result carrying a reason.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().message(), "non trovato: trade nessuna");
}

// Each row: the trade, what the server answers, what two calls in a row do.
TEST_F(CandleLoaderTest, PublicStoreRows) {
  struct Row {
    const char* name;
    std::int64_t duration;  // 0: the trade is open
    int replies;            // of the kline body below
    bool empty_body;
    // The second number counts the requests added by the second call, so the total is checked
    // against the sum of both.
    std::size_t requests_first, requests_second;
    std::optional<std::string_view> reason;
  };
  const Row rows[] = {
      {"closed trade, second call from the store", kHour, 1, false, 1, 0, std::nullopt},
      {"open trade fetches each time", 0, 2, false, 1, 1, std::nullopt},
      {"empty window cached as covered", kHour, 1, true, 1, 0, kEmptySourceReason},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one database, and the first and last use the same window. Coverage left from the
    // first row would answer the last one from the store, and its empty reply would never be asked
    // for.
    exec(*ctx, "DELETE FROM candles; DELETE FROM candle_coverage;");
    // The open trade's window runs from 100 minutes before now to one minute after it, 101
    // candles. The last one starts at kNow and is unfinished, so a stored copy cannot stand for
    // the final candle.
    const std::int64_t open = row.duration == 0 ? kNow - kHour : kT0;
    set_times(open, row.duration == 0 ? std::nullopt : std::optional<std::int64_t>(open + row.duration));
    const auto [start, end] =
        candle_window_for_trade(open, row.duration == 0 ? std::nullopt : std::optional(open + row.duration),
                                Timeframe::M1, [] { return kNow; });
    const std::string body = row.empty_body ? "[]" : kline_rows(start, (end - start) / kMin, kMin);
    ScriptedServer server(std::vector<ScriptedReply>(static_cast<std::size_t>(row.replies), {200, {}, body}));
    auto e = env(server);
    auto first = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, e);
    ASSERT_TRUE(first) << first.error().to_json();
    EXPECT_EQ(server.requests().size(), row.requests_first);
    auto second = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, e);
    ASSERT_TRUE(second) << second.error().to_json();
    EXPECT_EQ(server.requests().size(), row.requests_first + row.requests_second);
    // For the empty window the second call makes no request yet still gives the empty-source
    // reason, so a window known to be empty stays distinct from one never fetched.
    EXPECT_EQ(second->unavailable_reason, row.reason);
    EXPECT_EQ(second->quality, row.reason ? core::DataQuality::Unavailable : core::DataQuality::Complete);
    EXPECT_EQ(rows_of(second->candles), rows_of(first->candles));
    EXPECT_EQ(second->from, start);
    EXPECT_EQ(second->to, end);
  }
}

TEST_F(CandleLoaderTest, StoredWindowAnswersTheNewest1500) {
  // An explicit window of 2,000 hours, all stored and covered.
  set_times(kT0, kT0 + kHour);
  // 2,000 candles lie between the two limits: below kFetchLimit, so the window is not shortened,
  // and above kAnswerLimit, so the answer is. The window also runs past kNow, which is 1,440 hours
  // after kT0.
  const std::int64_t from = kT0, to = kT0 + 2000 * kHour;
  std::vector<db::Candle> bars;
  for (int i = 0; i < 2000; ++i) bars.push_back(candle(kT0 + i * kHour, 1, 2, 0.5, 1.5));
  ASSERT_TRUE(ctx->with_writer(
      [&](db::Connection& c) { return db::candles_store(c, "binance", "BTCUSDT", Timeframe::H1, bars, from, to); }));
  ScriptedServer server({});
  auto r = load_trade_candles(*ctx, key, Timeframe::H1, std::pair{from, to}, env(server));
  ASSERT_TRUE(r) << r.error().to_json();
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(r->candles.size(), kAnswerLimit);
  // 2,000 stored less 1,500 answered leaves out the oldest 500, so the first candle is hour 500.
  // The end is exclusive, which makes hour 1,999 the last.
  EXPECT_EQ(r->candles.front().time, kT0 + 500 * kHour);
  EXPECT_EQ(r->candles.back().time, kT0 + 1999 * kHour);
}

TEST_F(CandleLoaderTest, FetchAndStoreFailures) {
  set_times(kT0, kT0 + kHour);
  // A rate limit the client gave up on is the rate-limit error with its
  // hint, not a network failure; nothing is stored.
  const struct {
    ScriptedReply reply;
    std::string_view message;
  } limited[] = {
      {{429, {}, R"({"code":-1003,"msg":"Too many requests"})"}, "limite di richieste del provider raggiunto: HTTP 429"},
      {{418, {}, R"({"code":-1003,"msg":"banned"})"}, "limite di richieste del provider raggiunto: HTTP 418"},
      {{429, {{"Retry-After", "600"}}, "{}"}, "limite di richieste del provider raggiunto: HTTP 429, riprova tra 600 s"},
  };
  for (const auto& row : limited) {
    ScriptedServer server({row.reply});
    auto r = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, env(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "rate_limited") << r.error().to_json();
    EXPECT_EQ(r.error().message(), row.message);
    EXPECT_EQ(r.error().remediation(), std::optional<std::string>(remediation::kRateLimited));
    EXPECT_EQ(server.requests().size(), 1U);
    // Coverage recorded here would make later calls treat the window as known to be empty and
    // never ask the provider again.
    EXPECT_EQ(coverage_rows(), 0);
  }
  {
    const auto [start, end] = candle_window_for_trade(kT0, kT0 + kHour, Timeframe::M1, [] { return kNow; });
    ScriptedServer server(
        std::vector<ScriptedReply>(2, ScriptedReply{200, {}, kline_rows(start, (end - start) / kMin, kMin)}));
    // The fetch succeeds and the store then fails on its first candle. The load must report the
    // database error and leave no coverage without its candles.
    exec(*ctx, "CREATE TRIGGER refuse_candles BEFORE INSERT ON candles BEGIN SELECT RAISE(ABORT, 'pieno'); END;");
    auto r = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, env(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "db_error");
    EXPECT_EQ(coverage_rows(), 0);
    exec(*ctx, "DROP TRIGGER refuse_candles;");
    // The window stayed uncovered: the next call fetches again.
    auto again = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, env(server));
    ASSERT_TRUE(again) << again.error().to_json();
    EXPECT_EQ(server.requests().size(), 2U);
  }
}

TEST_F(CandleLoaderTest, LongWindowFetchesAndCoversOnlyItsNewest3000) {
  // A ten-day trade in "1m": 14,400 minutes plus 2·3,600 of pad = 21,600.
  set_times(kT0, kT0 + 10 * kDay);
  const auto [start, end] = candle_window_for_trade(kT0, kT0 + 10 * kDay, Timeframe::M1, [] { return kNow; });
  ASSERT_EQ((end - start) / kMin, 21'600);
  // The window has 21,600 candles and a fetch returns at most 3,000, so the request should start
  // 18,600 minutes after the window's own start.
  const std::int64_t newest = end - 3000 * kMin;
  std::vector<ScriptedReply> pages;
  // Three pages of 1,000 rows, each starting where the one before ends; the last row begins one
  // minute before the end.
  for (int p = 0; p < 3; ++p) pages.push_back({200, {}, kline_rows(newest + p * 1000 * kMin, 1000, kMin)});
  ScriptedServer server(pages);
  auto e = env(server);
  auto first = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, e);
  ASSERT_TRUE(first) << first.error().to_json();
  EXPECT_EQ(server.requests().size(), 3U);
  EXPECT_TRUE(server.requests()[0].target.find(fmt::format("startTime={}", newest)) != std::string::npos);
  ASSERT_EQ(first->candles.size(), kAnswerLimit);
  EXPECT_EQ(first->candles.back().time, end - kMin);
  EXPECT_EQ(first->candles.front().time, end - 1500 * kMin);  // after the exit's pad, not before the entry
  EXPECT_EQ(first->from, start);
  EXPECT_EQ(first->to, end);
  EXPECT_EQ(first->quality, core::DataQuality::Complete);
  // Only what was fetched is recorded as covered.
  EXPECT_EQ(count(*ctx, "SELECT MIN(from_time) FROM candle_coverage"), newest);
  EXPECT_EQ(count(*ctx, "SELECT MAX(to_time) FROM candle_coverage"), end);
  // Asks for any overlap with the part that was never fetched. The recorded range begins exactly
  // at newest, and touching there must not count as an overlap.
  auto gap = ctx->with_reader([&](db::Connection& c) {
    return db::candle_coverage_overlapping(c, "binance", "BTCUSDT", Timeframe::M1, start, newest);
  });
  ASSERT_TRUE(gap);
  EXPECT_FALSE(*gap);
  // The coverage check has to use the shortened window too. Checked against the full one, the
  // 18,600 minutes never fetched would cause a new fetch on each call.
  auto second = load_trade_candles(*ctx, key, Timeframe::M1, std::nullopt, e);
  ASSERT_TRUE(second);
  EXPECT_EQ(server.requests().size(), 3U);
  EXPECT_EQ(rows_of(second->candles), rows_of(first->candles));
}

// ---- pure helpers

TEST(CandleWindow, PadsAndFloors) {
  const auto now = [] { return kNow; };
  // In the row before 1970 the pad is 40 minutes, so the start is -90,001 - 2,400,000 =
  // -2,490,001, which floors to -2,520,000. Plain division would round toward zero to -2,460,000
  // and cut into the pad. The end is not floored.
  const struct {
    std::int64_t open;
    std::optional<std::int64_t> close;
    Timeframe tf;
    std::int64_t start, end;
  } rows[] = {
      // 10 minutes in 1m: 40 candles of pad on each side.
      {kT0, kT0 + 10 * kMin, Timeframe::M1, kT0 - 2'400'000, kT0 + 10 * kMin + 2'400'000},
      // 10 days in 1h: a quarter of the duration, 216,000,000 ms.
      {kT0, kT0 + 10 * kDay, Timeframe::H1, kT0 - 216'000'000, kT0 + 10 * kDay + 216'000'000},
      // An open trade ends one candle after now.
      {kNow - kHour, std::nullopt, Timeframe::M1, kNow - kHour - 2'400'000, kNow + kMin},
      // Before 1970 the start still floors downward.
      {-90'001, -30'000, Timeframe::M1, -2'520'000, 2'370'000},
  };
  for (const auto& r : rows) {
    const auto [s, e] = candle_window_for_trade(r.open, r.close, r.tf, now);
    EXPECT_EQ(s, r.start) << r.open;
    EXPECT_EQ(e, r.end) << r.open;
  }
}

TEST(Resample, MergesBucketsInInputOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t d = 1'709'251'200'000;  // a midnight
  // A merged candle takes the first open, the last close, the highest high, the lowest low and the
  // summed volume. In the out-of-order row the first and third candles share a bucket, yet it
  // appears twice because another bucket came between them.
  const struct {
    const char* name;
    std::vector<db::Candle> in;
    Timeframe tf;
    std::vector<db::Candle> out;
  } rows[] = {
      {"two of three merge",
       {candle(d, 1, 5, 1, 2, 1), candle(d + 15 * kMin, 2, 6, 0.5, 3, 2), candle(d + 30 * kMin, 3, 4, 2, 3.5, 4)},
       Timeframe::M30,
       {candle(d, 1, 6, 0.5, 3, 3), candle(d + 30 * kMin, 3, 4, 2, 3.5, 4)}},
      {"missing volume makes the merge's absent",
       {candle(d, 1, 5, 1, 2, 1), candle(d + 15 * kMin, 2, 6, 0.5, 3, std::nullopt)},
       Timeframe::M30,
       {candle(d, 1, 6, 0.5, 3, std::nullopt)}},
      {"NaN highs and lows give way to the other side",
       {candle(d, 1, nan, 1, 2, 1), candle(d + 15 * kMin, 2, 6, nan, 3, 1)},
       Timeframe::M30,
       {candle(d, 1, 6, 1, 3, 2)}},
      {"out of order starts new buckets",
       {candle(d + 30 * kMin, 3, 4, 2, 3, 1), candle(d, 1, 2, 1, 1, 1), candle(d + 45 * kMin, 3, 5, 2, 4, 1)},
       Timeframe::M30,
       {candle(d + 30 * kMin, 3, 4, 2, 3, 1), candle(d, 1, 2, 1, 1, 1), candle(d + 30 * kMin, 3, 5, 2, 4, 1)}},
      {"a time inside the bucket is floored",
       {candle(d + 7 * kMin, 1, 2, 1, 1, 1)},
       Timeframe::M15,
       {candle(d, 1, 2, 1, 1, 1)}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(rows_of(resample_candles(r.in, r.tf)), rows_of(r.out)) << r.name;
  }
}

TEST(TimeframeChoice, PerSourceAndForDemo) {
  // Builds the real source list to read the timeframes each source offers. All venues get a client
  // with the same policy, which does not matter here because no request is sent.
  auto sources = connectors::candle_sources_with(
      [](connectors::CandleVenue) -> std::expected<net::NetClient, connectors::ConnectorError> {
        auto c = net::net_client_new(net::binance_policy());
        if (!c) return std::unexpected(connectors::ConnectorError::network(std::move(c.error())));
        return std::move(*c);
      });
  auto offered = [&](std::string_view id) {
    for (const auto& s : sources) {
      if (s->id() == id) return s->timeframes();
    }
    // An unknown id gives an empty list, which the ASSERT below reports by name rather than as a
    // wrong timeframe.
    return std::span<const Timeframe>{};
  };
  // The rows cover an exact match (binance 3m), the next longer one where the wanted length is not
  // offered (kraken-spot 2h to 4h), and the longest where nothing is long enough
  // (coinbase-advanced 1w to 1d).
  const struct {
    std::string_view source;
    Timeframe wanted, chosen;
  } rows[] = {
      {"kraken-spot", Timeframe::H2, Timeframe::H4},       {"coinbase-advanced", Timeframe::W1, Timeframe::D1},
      {"coinbase-advanced", Timeframe::M3, Timeframe::M5}, {"kucoin", Timeframe::H6, Timeframe::H12},
      {"bitget", Timeframe::H2, Timeframe::H4},            {"binance", Timeframe::M3, Timeframe::M3},
  };
  for (const auto& r : rows) {
    ASSERT_FALSE(offered(r.source).empty()) << r.source;
    EXPECT_EQ(choose_source_timeframe(offered(r.source), r.wanted), r.chosen) << r.source;
  }
  EXPECT_EQ(choose_source_timeframe({}, Timeframe::M1), std::nullopt);
  // Spans: a closed 10-minute trade gets 1m, a 40-day one 12h.
  EXPECT_EQ(core::timeframe_for_span(600'000, 150), Timeframe::M1);
  // 40 days over 150 candles is 6.4 hours each, which is raised to the next timeframe, 12h.
  EXPECT_EQ(core::timeframe_for_span(40 * kDay, 150), Timeframe::H12);
  EXPECT_EQ(demo_timeframe(Timeframe::M1, 0), Timeframe::M15);
  EXPECT_EQ(demo_timeframe(Timeframe::M30, 0), Timeframe::M30);
  // 864,000,000 ms over 120 candles is exactly two hours, so an exact fit is kept and not raised
  // to the next timeframe.
  EXPECT_EQ(demo_timeframe(std::nullopt, 10 * kDay), Timeframe::H2);  // 7,200,000 per candle
}

}  // namespace
}  // namespace kavro::app
