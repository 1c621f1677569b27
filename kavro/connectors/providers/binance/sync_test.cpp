// The Binance check and sync against the loopback stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavro/connectors/candles/fetchers.hpp"
#include "kavro/connectors/connector/factory.hpp"
#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/providers/binance/sync.hpp"
#include "kavro/connectors/providers/binance/testing/fake_binance.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::binance {
namespace {

using core::json::Value;
using testing::FakeBinance;
using testing::FakeFault;

// Records what a run hands to the sink as typed rows, on top of what RecordingSink keeps. Most
// overrides copy the rows and then forward them, so the base's cursors, ledger and forced failure
// still work in these tests.
class Sink : public test::RecordingSink {
 public:
  std::vector<db::Order> orders;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::LevelEvent> levels;
  // Holds the last list given for a stream, since set_positions assigns where the other overrides
  // append. A second call for "usdm" leaves only the second call's rows.
  std::map<std::string, std::vector<db::OpenPosition>> positions;
  std::vector<std::string> progress_calls;
  // Polled through is_cancelled. A test may bind it to the sink's own state, so that cancellation
  // falls at a chosen point of the run.
  std::function<bool()> cancel;

  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    // The copy has to come before the return statement: rows is moved into the base there and
    // can't be read afterwards. The other forwarding overrides keep the same order.
    orders.insert(orders.end(), rows.begin(), rows.end());
    return RecordingSink::add_orders(std::move(rows));
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    balances.insert(balances.end(), rows.begin(), rows.end());
    return RecordingSink::add_balances(std::move(rows));
  }
  // Unlike its neighbours this one doesn't forward. It accepts the snapshot itself, because the
  // base answers that equity is unsupported, which would add a warning to every run that reads
  // wallets.
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot s) override {
    equity.push_back(s);
    return {};
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    levels.insert(levels.end(), rows.begin(), rows.end());
    return RecordingSink::add_level_events(std::move(rows));
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    // Both the key and the rows are copied here, as the next statement moves both of them away.
    positions[stream] = rows;
    return RecordingSink::set_positions(std::move(stream), std::move(rows));
  }
  // Each call becomes one line of text, "stage done/total", with "-" when the total is unknown:
  // stage "Binance: strumenti" with 1 of 6 gives "Binance: strumenti 1/6".
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    progress_calls.push_back(stage + " " + std::to_string(done) + "/" + (total ? std::to_string(*total) : "-"));
  }
  // The first operand guards the empty function, which would throw std::bad_function_call when
  // called. Without a callback the run is never cancelled.
  bool is_cancelled() override { return cancel && cancel(); }
};

// Loads the account anew on each call, so a test may edit its value without touching another test.
// A failed load is recorded as a test failure and yields an empty object, because a fatal
// assertion can't be used in a function that returns a value.
Value fixture() {
  auto a = testing::load_account(std::string(KAVRO_SOURCE_DIR) + "/testdata/binance");
  EXPECT_TRUE(a.has_value());
  return a ? *a : Value::object();
}


// An empty market list asks for all four markets, as the check test shows. A test that needs only
// the spot steps passes Spot, which also keeps the futures warning out of its results.
SyncRequest account_request(std::vector<core::MarketType> markets = {}, std::string_view settings = "{}") {
  SyncRequest r;
  r.account.provider = core::ProviderId::Binance;
  r.account.base_currency = "EUR";
  r.account.markets = std::move(markets);
  // The parse result is dereferenced directly, so the settings text must be well-formed JSON.
  r.account.settings = *core::json::parse(settings);
  security::CredentialMap m;
  m.set("apiKey", std::string_view("kavro-fixture-key"));
  m.set("apiSecret", std::string_view("kavro-fixture-secret-0123456789abcdef"));
  r.credentials = std::move(m);
  return r;
}

// Builds the real connector, pointed at the fake venue and given a frozen clock. The lambda holds
// the time by value, so it stays valid after this function returns, and the skew a test sees is
// exactly fake.now() minus clock_ms.
std::unique_ptr<Connector> connector_for(const FakeBinance& fake, std::int64_t clock_ms) {
  ConnectorOptions o;
  o.base_url = fake.base_url();
  o.clock = [clock_ms] { return clock_ms; };
  return make_binance_connector(o);
}

std::vector<std::string> paths(const FakeBinance& fake) {
  std::vector<std::string> out;
  // A target without a query gives npos, and substr then keeps it whole. The log covers the fake's
  // whole life, so a test that makes several calls on one fake must slice it or count the sum.
  for (const auto& r : fake.requests()) out.push_back(r.target.substr(0, r.target.find('?')));
  return out;
}

// Matches whole paths, not prefixes, so counting "/api/v3/account" leaves out longer paths that
// begin with it. The cast makes the signed result comparable with literals such as 2U.
std::size_t count(const std::vector<std::string>& v, std::string_view x) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), x));
}

// Sets one permission flag in a fresh fixture and leaves the rest as loaded, so a refusal can be
// put down to that flag alone. The fixture must contain an apiRestrictions object, as neither
// lookup is tested for null.
Value with_restrictions(std::string_view flag, bool value) {
  Value a = fixture();
  a.as_object()->find("apiRestrictions")->as_object()->insert(std::string(flag), Value::boolean(value));
  return a;
}

// Runs the check with skews on both sides of the warning limit, and with all markets against Spot
// alone, to show that the market choice decides which endpoints are read.
TEST(BinanceCheckTest, ReadsUidPositionModeMarketsAndClockSkew) {
  FakeBinance fake(fixture());
  const std::int64_t now = fake.now();
  struct Case {
    std::int64_t clock;
    std::vector<core::MarketType> markets;
    std::optional<std::string> clock_warning;
  };
  using core::MarketType;
  // The limit is exclusive and applies to both signs: 1000 ms passes silently and 1001 ms warns. A
  // PC clock set to now - 1001 is behind the venue and is reported as 1001, while now + 1001 is
  // reported as -1001.
  const std::vector<Case> cases = {
      {now - 1000, {}, std::nullopt},
      {now - 1001, {}, "L'orologio del PC differisce di 1001 ms da quello di Binance: Kavro compensa, ma sincronizza l'ora del sistema"},
      {now + 1001, {MarketType::Spot}, "L'orologio del PC differisce di -1001 ms da quello di Binance: Kavro compensa, ma sincronizza l'ora del sistema"},
      {now + 1000, {MarketType::Spot}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The four cases share one fake whose log keeps growing, so the length before the call marks
    // where this case's own requests begin.
    const std::size_t before = fake.requests().size();
    auto check = connector_for(fake, c.clock)->check(account_request(c.markets));
    ASSERT_TRUE(check) << check.error().display();
    EXPECT_TRUE(check->ok);
    EXPECT_EQ(check->external_ref, std::optional<std::string>("354937868"));
    // Skew is venue time minus PC time, so a slow PC clock gives a positive number. Equality is
    // exact because both clocks stand still during the call.
    EXPECT_EQ(check->clock_skew_ms, std::optional<std::int64_t>(now - c.clock));
    ASSERT_TRUE(check->permissions);
    EXPECT_EQ(check->permissions->can_withdraw, std::optional<bool>(false));
    std::vector<std::string> seen;
    auto all = paths(fake);
    seen.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.markets.empty()) {
      EXPECT_EQ(check->markets, (std::vector<MarketType>{MarketType::Spot, MarketType::Margin, MarketType::Perpetual,
                                                         MarketType::Futures}));
      // Position mode comes from the futures account configuration. With Spot alone that endpoint
      // isn't read, and the mode stays empty instead of taking a default.
      EXPECT_EQ(check->position_mode, std::optional<core::PositionMode>(core::PositionMode::Netting));
      EXPECT_EQ(count(seen, "/fapi/v1/accountConfig"), 1U);
    } else {
      EXPECT_EQ(check->markets, std::vector<MarketType>{MarketType::Spot});
      EXPECT_FALSE(check->position_mode);
      EXPECT_EQ(count(seen, "/fapi/v1/accountConfig"), 0U);
    }
    // Time comes first because the signed permission request needs the clock offset. Permissions
    // come second so that the key is judged before the account is read.
    EXPECT_EQ(seen.front(), "/api/v3/time");
    EXPECT_EQ(seen[1], "/sapi/v1/account/apiRestrictions");
    if (c.clock_warning) {
      EXPECT_EQ(check->warnings, std::vector<std::string>{*c.clock_warning});
    } else {
      EXPECT_TRUE(check->warnings.empty());
    }
  }
}

// Any one of these flags, when true, must stop both check and sync. The refusal has to name the
// flag, so that the user knows which permission to remove.
TEST(BinanceCheckTest, UnsafeKeysAreRefusedBeforeAnyAccountRead) {
  for (std::string_view flag : {"enableWithdrawals", "enableSpotAndMarginTrading", "permitsUniversalTransfer",
                                "enableFixApiTrade", "enableInternalTransfer"}) {
    FakeBinance fake(with_restrictions(flag, true));
    Sink sink;
    auto c = connector_for(fake, fake.now());
    auto check = c->check(account_request());
    ASSERT_FALSE(check) << flag;
    EXPECT_EQ(check.error().kind, ConnectorError::Kind::NotReadOnly);
    EXPECT_NE(check.error().display().find(std::string(flag)), std::string::npos);
    // Sync is called although check has already refused the key: it must judge the key itself and
    // not rely on an earlier check.
    auto synced = c->sync(account_request(), sink);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().kind, ConnectorError::Kind::NotReadOnly);
    EXPECT_EQ(sink.progress_calls, std::vector<std::string>{"Binance: orologio e permessi 0/-"});
    // Two requests for each of the two calls, the clock and the permissions. Any further path here
    // would mean that account data was read with a refused key.
    EXPECT_EQ(paths(fake), (std::vector<std::string>{"/api/v3/time", "/sapi/v1/account/apiRestrictions",
                                                     "/api/v3/time", "/sapi/v1/account/apiRestrictions"}));
  }
  // A reply lacking the FIX trading flag cannot prove the key read-only.
  Value a = fixture();
  // Points into a, so the edit through r has to be finished before a is moved into the fake below.
  auto* r = a.as_object()->find("apiRestrictions")->as_object();
  std::vector<core::json::Member> kept;
  for (const auto& m : r->members()) {
    if (m.key != "enableFixApiTrade") kept.push_back(m);
  }
  *r = core::json::Object(std::move(kept));
  FakeBinance fake(std::move(a));
  auto check = connector_for(fake, fake.now())->check(account_request());
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().display().find("campo 'enableFixApiTrade' assente"), std::string::npos);
  EXPECT_EQ(paths(fake).size(), 2U);
}

// The same 404 has two outcomes, and the environment in the account settings decides which. The
// base URL is the fake's in both, so the setting alone makes the difference.
TEST(BinanceCheckTest, DemoAcceptsAPlain404FromThePermissionEndpointLiveDoesNot) {
  for (bool demo : {true, false}) {
    FakeBinance fake(fixture());
    fake.add_fault({"/sapi/v1/account/apiRestrictions", 404, "Not Found", {}, -1});
    auto c = connector_for(fake, fake.now());
    auto check = c->check(account_request({}, demo ? R"({"environment":"demo"})" : "{}"));
    if (!demo) {
      ASSERT_FALSE(check);
      EXPECT_EQ(check.error().display(), "errore del provider (HTTP 404): risposta non JSON");
      continue;
    }
    ASSERT_TRUE(check) << check.error().display();
    ASSERT_TRUE(check->permissions);
    EXPECT_TRUE(check->permissions->can_read);
    // The three rights stay unset, which means unknown. A false here would claim that the key had
    // been proven unable to trade, withdraw or transfer.
    EXPECT_FALSE(check->permissions->can_trade.has_value());
    EXPECT_FALSE(check->permissions->can_withdraw.has_value());
    EXPECT_FALSE(check->permissions->can_transfer.has_value());
    EXPECT_TRUE(check->permissions->raw_permissions.empty());
    ASSERT_FALSE(check->warnings.empty());
    EXPECT_EQ(check->warnings[0],
              "Ambiente demo/testnet Binance: i permessi della chiave non sono verificabili (l'endpoint /sapi non "
              "esiste). Usa comunque una chiave di sola lettura.");
  }
  // A JSON 404 names a Binance error: no exception in demo either.
  FakeBinance fake(fixture());
  // This body parses as a venue error, so the message shows its code, -1100, where the plain 404
  // shows the HTTP status.
  fake.add_fault({"/sapi/v1/account/apiRestrictions", 404, R"({"code":-1100,"msg":"x"})", {}, -1});
  auto check = connector_for(fake, fake.now())->check(account_request({}, R"({"environment":"demo"})"));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().display(), "errore del provider (-1100): x");
}

struct RunResult {
  std::expected<SyncStats, ConnectorError> stats;
  Sink sink;
};

// Runs all six phases against the whole fixture and compares everything stored, then runs again a
// day later from the stored cursors to show that history already read isn't read again.
TEST(BinanceSyncTest, FirstFullSyncOfAllFourMarketsThenOnlyForwardWindows) {
  FakeBinance fake(fixture());
  const std::int64_t now = fake.now();
  Sink sink;
  auto stats = connector_for(fake, now)->sync(account_request(), sink);
  ASSERT_TRUE(stats) << stats.error().display();

  // Phases and their progress in order.
  std::vector<std::string> phases;
  for (const auto& p : sink.progress_calls) {
    // Phases count to 6 or have no total, while progress inside a phase counts symbols, such as
    // 0/1. An inner total that happened to be 6 would slip into this list, so a larger fixture may
    // need another filter.
    if (p.ends_with("/6") || p.ends_with("/-")) phases.push_back(p);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Binance: orologio e permessi 0/-", "Binance: strumenti 1/6",
                                              "Binance: saldi e posizioni 2/6", "Binance: movimenti 3/6",
                                              "Binance: eseguiti e ordini spot/margin 4/6",
                                              "Binance: eseguiti e ordini futures 5/6",
                                              "Binance: strumenti utilizzati 6/6"}));
  EXPECT_NE(std::find(sink.progress_calls.begin(), sink.progress_calls.end(), "Binance: USDⓈ-M 0/1"),
            sink.progress_calls.end());
  EXPECT_NE(std::find(sink.progress_calls.begin(), sink.progress_calls.end(), "Binance: COIN-M 0/1"),
            sink.progress_calls.end());
  // Compares the whole list, so a step that failed and only warned would show up here. The one
  // expected entry is the notice about the limited futures history.
  EXPECT_EQ(sink.warnings,
            std::vector<std::string>{
                "Binance futures: eseguiti, ordini e funding sono disponibili via API solo per gli ultimi 3 mesi"});

  // Fills of every stream, each once.
  std::map<std::string, std::vector<std::string>> fills;
  // Vectors keep the order of arrival and any repeats, so a fill stored twice fails the
  // comparison. A set would hide it.
  for (const auto& e : sink.executions) fills[e.stream].push_back(e.external_id);
  EXPECT_EQ(fills["spot"], (std::vector<std::string>{"5001", "5002", "7001"}));
  EXPECT_EQ(fills["margin"], std::vector<std::string>{"6001"});
  EXPECT_EQ(fills["margin_isolated"], std::vector<std::string>{"6101"});
  EXPECT_EQ(fills["usdm"], std::vector<std::string>{"4100001"});
  EXPECT_EQ(fills["coinm"], std::vector<std::string>{"5200001"});
  // Adds up the streams above: three spot fills and one each for margin, margin_isolated, usdm and
  // coinm.
  EXPECT_EQ(stats->executions, 7U);

  std::set<std::string> ledger;
  // One venue record can give several rows, told apart by a suffix or prefix. Transfer 11415955596
  // is -50 USDT in spot and +50 in funding, and the withdrawal has its 1 USDT fee as a row of its
  // own. The set compares content only and doesn't show repeated rows.
  for (const auto& l : sink.ledger) ledger.insert(l.stream + " " + l.external_id + " " + l.asset + " " + l.amount.to_string());
  EXPECT_EQ(ledger, (std::set<std::string>{
                        "spot dep:769800519366885376 BTC 0.05",
                        "spot wd:b6ae22b3aa844210a7041aee7589627c USDT -100",
                        "spot wdfee:b6ae22b3aa844210a7041aee7589627c USDT -1",
                        "spot tr:11415955596:out USDT -50",
                        "funding tr:11415955596:in USDT 50",
                        "spot tr:11415955597:out USDT -500",
                        "usdm tr:11415955597:in USDT 500",
                        "spot dust:45178372831:ETH:out ETH -0.0009",
                        "spot dust:45178372831:ETH:in BNB 0.00132256",
                        "spot div:1637366104 BNB 0.0000051",
                        "spot conv:940708407462087195:out USDT -20",
                        "spot conv:940708407462087195:in BNB 0.03",
                        "margin mint:1352286576452864727:USDT USDT -0.01",
                        "usdm COMMISSION:9689322392 USDT -0.36",
                        "usdm FUNDING_FEE:9689322393 USDT -0.0912",
                        "coinm FUNDING_FEE:77831234 BTC -0.00000045",
                    }));

  std::set<std::string> orders;
  // An order can be reported by both the open list and the history, so only distinct ids are
  // compared. The "algo:" prefix keeps conditional orders apart from ordinary orders of the same
  // stream.
  for (const auto& o : sink.orders) orders.insert(o.stream + " " + o.external_id);
  EXPECT_EQ(orders, (std::set<std::string>{"spot 9001", "spot 9002", "spot 9003", "spot 9101", "margin 9201",
                                           "margin_isolated 9301", "usdm 8100001", "usdm algo:3000000123",
                                           "coinm 8200001"}));
  ASSERT_EQ(sink.equity.size(), 1U);
  EXPECT_EQ(sink.equity[0].currency, "USDT");
  EXPECT_EQ(sink.equity[0].equity->to_string(), "2550.5");
  std::set<std::string> wallets;
  // A wallet's total can be negative, as with the margin debt of -10.01 USDT. Each isolated pair
  // is a wallet of its own, with the symbol in its name.
  for (const auto& b : sink.balances) wallets.insert(b.wallet + " " + b.asset + " " + b.total.to_string());
  EXPECT_EQ(wallets, (std::set<std::string>{"spot BTC 0.015", "spot USDT 1350.5", "spot ETH 0.2", "funding USDT 50",
                                            "margin BTC 0.001", "margin USDT -10.01", "margin_isolated:ETHUSDT ETH 0.05",
                                            "margin_isolated:ETHUSDT USDT 20", "usdm USDT 500", "coinm BTC 0.0025"}));
  // Indexing the map creates an empty list for an absent stream, so a missing "usdm" fails on the
  // size and not on the lookup.
  ASSERT_EQ(sink.positions["usdm"].size(), 1U);
  const auto& p = sink.positions["usdm"][0];
  EXPECT_EQ(p.leverage->to_string(), "10");
  EXPECT_EQ(p.sl->to_string(), "85000");
  ASSERT_EQ(sink.positions["coinm"].size(), 1U);
  EXPECT_EQ(sink.positions["coinm"][0].direction, core::Direction::Short);
  // The conditional order's stop level, from both its open and its history reply.
  EXPECT_GE(sink.levels.size(), 1U);
  EXPECT_EQ(sink.levels[0].kind, core::LevelKind::StopLoss);

  // Discovery remembers the pairs with fills; the probe without fills is noted.
  auto spot = discovery_from_value(sink.cursors.at("spot:discovery"));
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->active, (std::set<std::string>{"BTCUSDT", "ETHUSDT"}));
  EXPECT_TRUE(spot->probed.contains("ETHBTC"));
  EXPECT_EQ(spot->last_full, std::optional<std::int64_t>(now));
  // The cursor is the last stored id plus one: fill 5002 is the newest for this pair, so the next
  // read starts at 5003 and doesn't fetch it again.
  EXPECT_EQ(cursor_field_i64(sink, "spot:trades:BTCUSDT", "fromId"), std::optional<std::int64_t>(5003));
  // The open order 9003 keeps the orders cursor on itself.
  EXPECT_EQ(cursor_field_i64(sink, "spot:orders:BTCUSDT", "orderId"), std::optional<std::int64_t>(9003));
  EXPECT_TRUE(sink.cursors.contains("isolated:trades:ETHUSDT"));
  for (std::string_view key : {"deposits", "withdrawals", "usdm:income", "coinm:income", "usdm:orders:BTCUSDT",
                               "usdm:trades:BTCUSDT", "usdm:algo:BTCUSDT", "coinm:trades:BTCUSD",
                               "coinm:orders:BTCUSD", "transfers:MAIN_FUNDING", "convert", "dividends",
                               "margin:interest"}) {
    ASSERT_TRUE(sink.cursors.contains(key)) << key;
    auto state = window_state_from_json(sink.cursors.at(std::string(key)));
    ASSERT_TRUE(state) << key;
    // Each walk must have reached the run's own now. An older value would make the next run repeat
    // a stretch, and a later one would leave a gap.
    EXPECT_EQ(state->newest, std::optional<std::int64_t>(now)) << key;
  }
  auto usdm_income = window_state_from_json(sink.cursors.at("usdm:income"));
  EXPECT_TRUE(usdm_income->done);
  // The floor lies 7,772,400,000 ms back, which is 90 days less one hour. With done set, the
  // backward walk has reached it and later runs only have to go forward.
  EXPECT_EQ(usdm_income->floor, std::optional<std::int64_t>(now - 7'772'400'000));

  // Every request was answered: the stand-in saw valid keys, times and signatures.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.method, "GET") << r.target;

  // A second run a day later, with the stored cursors, reads forward windows only.
  const std::size_t first = fake.requests().size();
  const std::int64_t later = now + 86'400'000;
  // The fake's time and the connector's clock move together. If only one moved, the run would see
  // a skew of a whole day.
  fake.set_now(later);
  Sink second;
  // The cursors are all that passes from the first run to the second. The second sink starts with
  // no rows, so whatever it holds at the end was fetched by the second run.
  second.cursors = sink.cursors;
  auto again = connector_for(fake, later)->sync(account_request(), second);
  ASSERT_TRUE(again) << again.error().display();
  const auto all = fake.requests();
  for (std::size_t i = first; i < all.size(); ++i) {
    const auto req = connectors::testing::split_request(all[i]);
    // Requests without a startTime are passed over, so this loop covers the window walks alone.
    // Paging by id is covered by the empty executions at the end.
    if (const auto* start = req.param("startTime")) {
      // Forward windows start one look-back (at most seven days) before the last run's now.
      EXPECT_GE(*parse_i64_text(*start), now - 604'800'000) << all[i].target;
    }
  }
  EXPECT_EQ(second.executions.size(), 0U);  // ids already read are not fetched again
}

TEST(BinanceSyncTest, ClockRejectionIsRetriedOnceWithANewOffset) {
  // The number is how many replies the fault replaces. With 1 the resend succeeds, and with 2 the
  // resend is rejected as well, which must end the attempts and not start a second resync.
  for (int times : {1, 2}) {
    FakeBinance fake(fixture());
    fake.add_fault({"/api/v3/account", 400, R"({"code":-1021,"msg":"Timestamp outside recvWindow"})", {}, times});
    Sink sink;
    auto stats = connector_for(fake, fake.now())->sync(account_request({core::MarketType::Spot}), sink);
    ASSERT_TRUE(stats) << stats.error().display();
    const auto p = paths(fake);
    EXPECT_EQ(count(p, "/api/v3/time"), 2U) << times;  // the start of the run and one resync
    // Two in both cases, the first request and its single resend. A third would mean that the
    // retry repeats itself.
    EXPECT_EQ(count(p, "/api/v3/account"), 2U) << times;
    if (times == 1) {
      EXPECT_TRUE(std::none_of(sink.warnings.begin(), sink.warnings.end(),
                               [](const std::string& w) { return w.starts_with("Binance: saldi spot"); }));
    } else {
      // After the second rejection the error counts as an ordinary failed step: it becomes a
      // warning and the run still succeeds.
      EXPECT_NE(std::find(sink.warnings.begin(), sink.warnings.end(),
                          "Binance: saldi spot: dati non letti (errore del provider (-1021): Timestamp outside recvWindow)"),
                sink.warnings.end());
    }
  }
}

// Puts one kind of failure at a time on the same endpoint, to pin which kinds cost a single step
// and which end the run.
TEST(BinanceSyncTest, ErrorPolicyARowPerKind) {
  struct Case {
    FakeFault fault;
    bool fatal;
    std::string text;  // the warning, or the run's error
  };
  // Codes -2015 and -2014 are near neighbours with opposite results: the first is a missing
  // permission and only warns, the second is a bad key and is fatal. The 502, 429 and 418 rows
  // fault two replies so that the transport's retry fails too, and a Retry-After of 0 keeps that
  // retry from waiting.
  const std::vector<Case> cases = {
      {{"/sapi/v1/asset/dribblet", 400, R"({"code":-2015,"msg":"no"})", {}, 1}, false,
       "Binance: conversioni polvere: dati non letti (permesso mancante: permesso mancante per questa sezione (no))"},
      {{"/sapi/v1/asset/dribblet", 400, R"({"code":-1003,"msg":"Way too much"})", {}, 1}, false,
       "Binance: conversioni polvere: dati non letti (limite di richieste del provider raggiunto: Way too much)"},
      {{"/sapi/v1/asset/dribblet", 502, "<html>bad gateway</html>", {}, 2}, false,
       "Binance: conversioni polvere: dati non letti (errore del provider (HTTP 502): risposta non JSON)"},
      {{"/sapi/v1/asset/dribblet", 200, "not json", {}, 1}, false, "Binance: conversioni polvere: dati non letti ("},
      {{"/sapi/v1/asset/dribblet", 429, "", {{"Retry-After", "0"}}, 2}, false,
       "Binance: conversioni polvere: dati non letti (rete:"},
      {{"/sapi/v1/asset/dribblet", 418, "", {{"Retry-After", "0"}}, 2}, false,
       "Binance: conversioni polvere: dati non letti ("},
      {{"/sapi/v1/asset/dribblet", 400, R"({"code":-1121,"msg":"Invalid symbol."})", {}, 1}, false,
       "Binance: conversioni polvere: dati non letti (errore del provider (-1121): Invalid symbol.)"},
      {{"/sapi/v1/asset/dribblet", 401, R"({"code":-2014,"msg":"bad"})", {}, 1}, true,
       "credenziali non valide o scadute: chiave o firma non valida (verifica API key e secret)"},
  };
  for (const auto& c : cases) {
    FakeBinance fake(fixture());
    fake.add_fault(c.fault);
    Sink sink;
    auto stats = connector_for(fake, fake.now())->sync(account_request({core::MarketType::Spot}), sink);
    if (c.fatal) {
      ASSERT_FALSE(stats) << c.text;
      EXPECT_EQ(stats.error().display(), c.text);
      // The last phase was never announced, so the run stopped at the fault and didn't merely
      // return an error at the end.
      EXPECT_TRUE(std::none_of(sink.progress_calls.begin(), sink.progress_calls.end(),
                               [](const std::string& s) { return s.starts_with("Binance: strumenti utilizzati"); }));
      continue;
    }
    ASSERT_TRUE(stats) << stats.error().display();
    // Compares the beginning only, because some rows leave out the tail of the message.
    EXPECT_TRUE(std::any_of(sink.warnings.begin(), sink.warnings.end(),
                            [&](const std::string& w) { return w.starts_with(c.text); }))
        << c.text << " among " << sink.warnings.size();
    // The run goes on past the failed step.
    EXPECT_FALSE(sink.executions.empty());
  }
}

// One unreadable row of the dust log or of a Convert page is set aside
// alone: the other rows of its group and page are stored.
TEST(BinanceSyncTest, UnreadableDustAndConvertRowsAreSetAsideAlone) {
  FakeBinance fake(fixture());
  // Row 12 has an object as its amount and shares a group with the good row 11, while row 13 sits
  // in a second group. Both good rows must survive, and their assets are stored in upper case,
  // "abc" as ABC.
  fake.add_fault({"/sapi/v1/asset/dribblet", 200,
                  R"({"total":3,"userAssetDribblets":[)"
                  R"({"operateTime":1700000000000,"userAssetDribbletDetails":[)"
                  R"({"transId":11,"fromAsset":"abc","amount":"1.5","transferedAmount":"0.001","serviceChargeAmount":"0.00002","operateTime":1700000000000},)"
                  R"({"transId":12,"fromAsset":"def","amount":{"x":1},"transferedAmount":"0.002","operateTime":1700000000000}]},)"
                  R"({"operateTime":1700000100000,"userAssetDribbletDetails":[)"
                  R"({"transId":13,"fromAsset":"ghi","amount":"2","transferedAmount":"0.003","operateTime":1700000100000}]}]})",
                  {}, 1});
  // Row 902 gives its amount as 1e308, which is well-formed text but is refused as a field value.
  // Row 901 on the same page must still be stored.
  fake.add_fault({"/sapi/v1/convert/tradeFlow", 200,
                  R"({"list":[)"
                  R"({"orderId":901,"fromAsset":"USDT","toAsset":"BTC","fromAmount":"10","toAmount":"0.0002","orderStatus":"SUCCESS","createTime":1700000200000},)"
                  R"({"orderId":902,"fromAsset":"USDT","toAsset":"ETH","fromAmount":"1e308","toAmount":"0.01","orderStatus":"SUCCESS","createTime":1700000300000}],)"
                  R"("moreData":false})",
                  {}, 1});
  Sink sink;
  auto stats = connector_for(fake, fake.now())->sync(account_request({core::MarketType::Spot}), sink);
  ASSERT_TRUE(stats) << stats.error().display();
  std::vector<std::string> ids;
  for (const auto& e : sink.ledger) {
    if (e.external_id.starts_with("dust:") || e.external_id.starts_with("conv:")) ids.push_back(e.external_id);
  }
  // Sorting makes the comparison independent of the order in which the steps and rows were stored.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"conv:901:in", "conv:901:out", "dust:11:ABC:in", "dust:11:ABC:out",
                                           "dust:13:GHI:in", "dust:13:GHI:out"}));
  for (std::string_view want : {"Binance: conversioni polvere: riga id 12 scartata (campo 'amount' non valido)",
                                "Binance: Convert: riga id 902 scartata (campo 'fromAmount' non valido)"}) {
    // Exactly one warning per dropped row: none would hide the loss, and two would mean that the
    // row was handled twice.
    EXPECT_EQ(std::count(sink.warnings.begin(), sink.warnings.end(), std::string(want)), 1) << want;
  }
}

TEST(BinanceSyncTest, MissingMarginPermissionCostsTwoSteps) {
  FakeBinance fake(fixture());
  fake.add_fault({"/sapi/v1/margin/account", 401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions"})", {}, -1});
  fake.add_fault({"/sapi/v1/margin/interestHistory", 401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions"})", {}, -1});
  Sink sink;
  auto stats = connector_for(fake, fake.now())->sync(account_request(), sink);
  ASSERT_TRUE(stats) << stats.error().display();
  std::vector<std::string> margin;
  // The prefix with the colon leaves out the general "Binance futures:" notice. What remains must
  // be the two faulted steps in run order, balances before interest, and nothing from the other
  // margin reads.
  for (const auto& w : sink.warnings) {
    if (w.find("margin") != std::string::npos && w.starts_with("Binance: ")) margin.push_back(w);
  }
  EXPECT_EQ(margin, (std::vector<std::string>{
                        "Binance: saldi margin: dati non letti (permesso mancante: permesso mancante per questa "
                        "sezione (Invalid API-key, IP, or permissions))",
                        "Binance: interessi margin: dati non letti (permesso mancante: permesso mancante per questa "
                        "sezione (Invalid API-key, IP, or permissions))"}));
}

TEST(BinanceSyncTest, CancellationDuringDepositsKeepsCommittedWindows) {
  FakeBinance fake(fixture());
  Sink sink;
  int deposit_windows = 0;
  // Counts polls, not windows, and only those made once a deposits cursor exists. The second such
  // poll cancels, so at least one window has been committed by then. The count never falls, so
  // every later poll cancels as well.
  sink.cancel = [&] {
    if (sink.cursors.contains("deposits")) ++deposit_windows;
    return deposit_windows >= 2;
  };
  auto stats = connector_for(fake, fake.now())->sync(account_request(), sink);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().kind, ConnectorError::Kind::Cancelled);
  ASSERT_TRUE(sink.cursors.contains("deposits"));
  // Withdrawals are walked after deposits, so a cursor for them would mean that the run went on
  // after being cancelled.
  EXPECT_FALSE(sink.cursors.contains("withdrawals"));
  EXPECT_TRUE(std::none_of(sink.progress_calls.begin(), sink.progress_calls.end(),
                           [](const std::string& s) { return s.starts_with("Binance: strumenti utilizzati"); }));
}

// The kinds that come from the sink and the client rather than the venue.
TEST(BinanceSyncTest, StorageEndsTheRunUnsupportedAndConfigOnlyWarnOrRefuse) {
  {
    FakeBinance fake(fixture());
    Sink sink;
    sink.fail = true;  // every sink call fails as a full disk would
    auto stats = connector_for(fake, fake.now())->sync(account_request({core::MarketType::Spot}), sink);
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().display(), "archiviazione: disk full");
  }
  {
    // A store that takes no equity snapshot: the wallet step warns, the run goes on.
    class NoEquity : public test::RecordingSink {};
    FakeBinance fake(fixture());
    // The plain base is used on purpose: the Sink above accepts equity snapshots and would never
    // give this warning.
    NoEquity sink;
    auto stats = connector_for(fake, fake.now())->sync(account_request({core::MarketType::Spot}), sink);
    ASSERT_TRUE(stats) << stats.error().display();
    EXPECT_NE(std::find(sink.warnings.begin(), sink.warnings.end(),
                        "Binance: saldi dei portafogli e controvalore: dati non letti (funzione non supportata dal "
                        "provider: snapshot di equity non accettati da questo archivio)"),
              sink.warnings.end());
  }
  {
    // A client without credentials sends no signed request.
    FakeBinance fake(fixture());
    // The request does carry credentials. The final false is what leaves the client without them,
    // so the refusal below comes from the client and not from an empty request.
    auto client = binance_client_new(account_request(), fake.base_url(), nullptr, false);
    ASSERT_TRUE(client);
    auto r = signed_get_json(*client, "/api/v3/account", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "configurazione: credenziali API mancanti");
    EXPECT_TRUE(fake.requests().empty());
    // The same function serves public paths too, so whether credentials are needed depends on the
    // endpoint and not on the caller.
    ASSERT_TRUE(signed_get_json(*client, "/api/v3/exchangeInfo", {}));  // unsigned reads still work
  }
}

TEST(BinanceConnectorTest, TheFactoryBuildsTheRealConnector) {
  auto c = connector_by_id(core::ProviderId::Binance, "binance-api");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->descriptor().connector_id, "binance-api");
  SyncRequest no_credentials = account_request();
  // Clearing the credentials must give a configuration error that speaks of the account, and not a
  // failed request to the venue.
  no_credentials.credentials.reset();
  auto check = c->check(no_credentials);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().display(), "configurazione: credenziali API mancanti per questo conto");
}

TEST(BinanceConnectorTest, CandleFetchReadsKlinesAndMapsErrorsWithoutTheKeyCheck) {
  FakeBinance fake(fixture());
  auto client = build_provider_client(net::binance_policy(), fake.base_url(), {});
  ASSERT_TRUE(client);
  auto inst = core::Instrument::make("BTCUSD_PERP", core::MarketType::Perpetual, core::AssetClass::Crypto);
  // An inverse perpetual is read from the COIN-M path, which the request log confirms below.
  inst.inverse = true;
  const std::int64_t day = 86'400'000;
  // Integer division drops the part of the day already gone, so from is a UTC midnight five days
  // back and lines up with a daily candle. The end is exclusive: from plus three days gives three
  // candles, well under the limit of 10.
  const std::int64_t from = (fake.now() / day - 5) * day;
  auto candles = binance_fetch_candles(*client, inst, core::Timeframe::D1, from, from + 3 * day, 10);
  ASSERT_TRUE(candles) << candles.error().display();
  ASSERT_EQ(candles->size(), 3U);
  EXPECT_EQ((*candles)[0].time, from);
  EXPECT_EQ(connectors::testing::split_request(fake.requests().back()).path, "/dapi/v1/klines");
  fake.add_fault({"/api/v3/klines", 401, R"({"code":-2015,"msg":"blocked"})", {}, 1});
  // Changing the market sends the same instrument to the spot path, where the fault waits. The
  // rejected reply is mapped to a missing permission, as it is in a sync.
  inst.market = core::MarketType::Spot;
  auto refused = binance_fetch_candles(*client, inst, core::Timeframe::D1, from, from + day, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConnectorError::Kind::MissingPermission);
}

// A run whose client has a copy of the policy lacking one read: the request
// is refused by the guard and never reaches the stand-in, and the run ends.
TEST(BinanceSyncTest, APolicyLackingOneReadEndsTheRunUnseen) {
  FakeBinance fake(fixture());
  const auto& full = net::binance_policy();
  std::vector<net::ReadEndpoint> reads;
  for (const auto& r : full.reads) {
    if (r.path != "/sapi/v1/asset/dribblet") reads.push_back(r);
  }
  // The shared policy stays untouched. The client keeps only a pointer to this copy, which is
  // declared before the client and so outlives it.
  net::EndpointPolicy copy = full;
  copy.reads = reads;
  SyncRequest request = account_request({core::MarketType::Spot});
  auto client = binance_client_new(request, fake.base_url(), [&] { return fake.now(); });
  ASSERT_TRUE(client);
  client->net.policy = &copy;
  Sink sink;
  BinanceRun run(sink, *client, request);
  // The history function is called directly, without the connector, so the test does the
  // preparation itself: the clock offset here, then now_ms, which starts at 0, and the market
  // flags, which all start as true.
  ASSERT_TRUE(sync_server_time(*client));
  run.now_ms = fake.now();
  run.spot = true;
  run.margin = false;
  run.futures = false;
  auto r = sync_binance_history(run);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ConnectorError::Kind::Network);
  // The inner kind matters: a rate limit is also shown as a network error but costs one step only,
  // while a policy refusal ends the run.
  EXPECT_EQ(r.error().net.kind, net::NetError::Kind::PolicyViolation);
  EXPECT_EQ(count(paths(fake), "/sapi/v1/asset/dribblet"), 0U);
  // One refusal for one request, so the guard's answer isn't retried.
  EXPECT_EQ(client->net.stats->blocked.load(), 1U);
  EXPECT_TRUE(sink.cursors.contains("withdrawals"));  // steps before it stay committed
}

// Every write endpoint and every forbidden fragment, sent through the
// run's own client, is refused before anything leaves the machine.
TEST(BinanceSyncTest, AllWritesAndForbiddenFragmentsAreRefused) {
  FakeBinance fake(fixture());
  auto client = binance_client_new(account_request(), fake.base_url(), [&] { return fake.now(); });
  ASSERT_TRUE(client);
  const auto& policy = net::binance_policy();
  // Pairs each path with the host of its family, so that a forged request looks as plausible as
  // possible. Paths outside /fapi/ and /dapi/ go to the main API host.
  auto host_of = [&](std::string_view path) {
    if (path.starts_with("/fapi/")) return std::string_view("fapi.binance.com");
    if (path.starts_with("/dapi/")) return std::string_view("dapi.binance.com");
    return std::string_view("api.binance.com");
  };
  std::uint64_t expected_blocked = 0;
  // A fatal assertion in this lambda leaves only the lambda, and the loops go on. The counter is
  // then not raised, so the total at the end fails as well.
  auto send = [&](net::ReadEndpoint forged) {
    net::NetRequest req = net::net_request(forged);
    if (forged.method == net::RequestMethod::Post) req.body = "quantity=1";
    auto r = net::send_with_retry(client->net, std::move(req), client->signer.get());
    ASSERT_FALSE(r) << forged.path;
    EXPECT_EQ(r.error().kind, net::NetError::Kind::PolicyViolation) << forged.path;
    ++expected_blocked;
    // Checked after every send, so that a request counted twice or not at all is reported with its
    // own path.
    EXPECT_EQ(client->net.stats->blocked.load(), expected_blocked) << forged.path;
  };
  std::vector<std::string> fragment_paths;
  for (const auto& w : policy.writes) {
    // Methods other than GET are all sent as POST, since the forged request uses just these two.
    const auto method = w.method == "GET" ? net::RequestMethod::Get : net::RequestMethod::Post;
    send(net::ReadEndpoint{host_of(w.path), w.path, "forged", 1, method, true});
  }
  for (const auto& f : policy.forbidden_fragments) {
    // All paths are built before the first one is sent. Growing the vector moves its strings,
    // which could leave a view of an earlier path dangling.
    fragment_paths.push_back("/api/v3/time" + std::string(f));
  }
  for (const auto& p : fragment_paths) send(net::ReadEndpoint{"api.binance.com", p, "forged", 1, net::RequestMethod::Get, false});
  // The two numbers are the sizes of the policy's write list and fragment list, 148 refusals in
  // all. They are written out so that a change to either list must also be made here.
  EXPECT_EQ(expected_blocked, 119U + 29U);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kavro::connectors::binance
