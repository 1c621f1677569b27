// The Kraken Futures connector end to end against the loopback stand-in.
#include <gtest/gtest.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/providers/kraken/futures/connector.hpp"
#include "kavro/connectors/providers/kraken/testing/kraken_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::kraken {

class FuturesSink : public test::RecordingSink {
 public:
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::map<std::string, std::vector<db::OpenPosition>> positions;
  std::vector<std::pair<std::string, std::uint64_t>> progress_reports;
  std::size_t cancel_after_commits = SIZE_MAX;
  std::size_t commits = 0;

  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    orders.insert(orders.end(), rows.begin(), rows.end());
    return RecordingSink::add_orders(std::move(rows));
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    levels.insert(levels.end(), rows.begin(), rows.end());
    return RecordingSink::add_level_events(std::move(rows));
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    balances.insert(balances.end(), rows.begin(), rows.end());
    return RecordingSink::add_balances(std::move(rows));
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    positions[stream] = rows;
    return RecordingSink::set_positions(std::move(stream), std::move(rows));
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot s) override {
    calls.push_back("equity");
    equity.push_back(std::move(s));
    return result();
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    ++commits;
    return RecordingSink::commit(std::move(c));
  }
  bool is_cancelled() override { return commits >= cancel_after_commits; }
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t>) override {
    progress_reports.emplace_back(std::move(stage), done);
  }
};

namespace {

using testing::KrakenFuturesAccount;
using testing::KrakenFuturesFake;
using K = ConnectorError::Kind;

constexpr std::int64_t kServer = 1'700'000'000'000;  // the fixture's serverTime

KrakenFuturesAccount fixture() {
  auto a = testing::load_futures_account(std::filesystem::path(KAVRO_SOURCE_DIR) / "testdata/kraken/futures");
  EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
  return a ? *a : KrakenFuturesAccount{};
}

Value J(std::string_view text) { return *core::json::parse(text); }
std::string P(const Value& v) {
  std::string out;
  core::json::print(out, v);
  return out;
}

std::int64_t stored_log_id(const Value& cursor) { return cursor.find("fills_from")->as_number()->i; }

SyncRequest request_for(const KrakenFuturesAccount& a, bool demo = false) {
  SyncRequest r;
  security::CredentialMap m;
  m.set("apiKey", a.api_key);
  m.set("apiSecret", a.api_secret);
  r.credentials = std::move(m);
  if (demo) {
    core::json::Object settings;
    settings.insert("environment", Value::string("Demo"));
    r.account.settings = Value::object(std::move(settings));
  }
  return r;
}

struct Harness {
  explicit Harness(KrakenFuturesAccount a) : fake(std::move(a)) {}
  std::unique_ptr<Connector> connector(std::int64_t now = kServer) {
    ConnectorOptions o;
    o.base_url = fake.base_url();
    o.clock = [now] { return now; };
    return make_kraken_futures_connector(o);
  }
  std::vector<connectors::testing::FakeRequest> calls(std::string_view path) {
    recorded = fake.requests();
    std::vector<connectors::testing::FakeRequest> out;
    for (const auto& r : recorded) {
      auto f = connectors::testing::split_request(r);
      if (f.path == path) out.push_back(std::move(f));
    }
    return out;
  }
  KrakenFuturesFake fake;
  std::vector<net::testing::RecordedRequest> recorded;
};

TEST(KrakenFuturesCheck, ClockDemoAndKeyJudgement) {
  struct Row {
    std::int64_t pc_behind_ms;
    bool demo;
    std::vector<std::string> warnings;
  };
  const std::string demo = "Ambiente demo di Kraken Futures: i dati non sono reali.";
  for (const Row& r : {Row{5000, false, {}}, Row{-5000, false, {}},
                       Row{5001, false, {"L'orologio del PC differisce di 5 s da quello di Kraken Futures: sincronizza l'ora del sistema."}},
                       Row{-7900, false, {"L'orologio del PC differisce di -7 s da quello di Kraken Futures: sincronizza l'ora del sistema."}},
                       Row{0, true, {demo}},
                       Row{10000, true, {"L'orologio del PC differisce di 10 s da quello di Kraken Futures: sincronizza l'ora del sistema.", demo}}}) {
    auto a = fixture();
    Harness h(a);
    auto c = h.connector(kServer - r.pc_behind_ms)->check(request_for(a, r.demo));
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->clock_skew_ms, r.pc_behind_ms);
    EXPECT_EQ(c->warnings, r.warnings);
    EXPECT_EQ(c->external_ref, "acc-uid-1");
    EXPECT_EQ(c->position_mode, core::PositionMode::Netting);
    EXPECT_EQ(c->markets, (std::vector<core::MarketType>{core::MarketType::Perpetual, core::MarketType::Futures}));
  }
  auto a = fixture();
  a.key_check = J(R"({"permissions":{"general":"FULL_ACCESS","transfer":"NO_ACCESS"}})");
  Harness h(a);
  auto c = h.connector()->check(request_for(a));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, K::NotReadOnly);
  FuturesSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, K::NotReadOnly);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(h.calls("/derivatives/api/v3/instruments").size() == 1u);  // the check's clock only
}

TEST(KrakenFuturesSync, HistoriesSnapshotsAndSignatures) {
  auto a = fixture();
  a.stream_page = 100;
  Harness h(a);
  FuturesSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->streams, (std::vector<std::string>{"account_log", "executions", "orders", "triggers"}));
  EXPECT_EQ(s->ledger, 600u);
  EXPECT_EQ(s->executions, 300u);
  EXPECT_EQ(s->orders, 32u);
  EXPECT_EQ(s->history_quality, core::DataQuality::Complete);
  EXPECT_TRUE(s->warnings.empty());
  // key, 2 instrument lists, 2 log pages, 3+1+1 stream pages, accounts, tickers, positions, orders
  EXPECT_EQ(s->requests, 14u);
  EXPECT_EQ(sink.instruments.size(), 4u);  // the expired contract also active is pushed once
  std::set<std::string> execs;
  for (const auto& e : sink.executions) {
    execs.insert(e.external_id);
    EXPECT_EQ(e.quality, core::DataQuality::Complete) << e.external_id;
    EXPECT_EQ(e.fee_asset, "BTC");
  }
  EXPECT_EQ(execs.size(), 300u);
  EXPECT_EQ(sink.levels.size(), 11u);
  EXPECT_EQ(sink.positions.at("futures").size(), 2u);
  ASSERT_EQ(sink.equity.size(), 1u);
  EXPECT_EQ(sink.balances.size(), 2u);  // xbt of the cash account, USD of the flex account

  auto logs = h.calls("/api/history/v3/account-log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].raw_query, "sort=asc&count=1000&from=1");
  EXPECT_EQ(logs[1].raw_query, "sort=asc&count=1000&from=1001");
  auto ex = h.calls("/api/history/v3/executions");
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[0].raw_query, "sort=asc&count=1000");
  EXPECT_EQ(ex[1].raw_query, "sort=asc&count=1000&continuation_token=tok-100");
  EXPECT_EQ(P(sink.cursors.at("kraken:futures:account_log")), R"({"fills_from":null,"last_id":1200})");
  EXPECT_EQ(P(sink.cursors.at("kraken:futures:executions")), R"({"since":1699072000000})");
  EXPECT_EQ(P(sink.cursors.at("kraken:futures:last_sync")), std::to_string(kServer));
  EXPECT_EQ(sink.progress_reports.front(), (std::pair<std::string, std::uint64_t>{"Kraken Futures: registro conto", 1000}));

  // Every signed request carries APIKey and an Authent that verifies on its own.
  auto secret = decode_secret(a.api_secret);
  std::size_t signed_requests = 0;
  for (const auto& r : h.recorded) {
    const auto f = connectors::testing::split_request(r);
    const bool is_public = f.path == "/derivatives/api/v3/instruments" || f.path == "/derivatives/api/v3/tickers";
    EXPECT_EQ(r.header("Authent") == nullptr, is_public) << f.path;
    if (is_public) continue;
    ++signed_requests;
    EXPECT_EQ(*r.header("APIKey"), a.api_key);
    EXPECT_EQ(*r.header("Authent"), kraken_futures_authent(secret->span(), f.raw_query, f.path)) << f.path;
  }
  EXPECT_EQ(signed_requests, 11u);

  // The next run: the last 200 ids again, the streams from their stored since.
  Harness again(a);
  auto second = again.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(second);
  EXPECT_EQ(again.calls("/api/history/v3/account-log")[0].raw_query, "sort=asc&count=1000&from=1001");
  EXPECT_EQ(again.calls("/api/history/v3/orders")[0].raw_query, "sort=asc&count=1000&since=1699104400000");
}

TEST(KrakenFuturesSync, AccountLogFromArithmetic) {
  struct Row {
    std::string_view stored;
    std::string_view from;
  };
  for (const Row& r : {Row{R"({"last_id":150})", "1"}, Row{R"({"last_id":1000})", "801"}, Row{R"({"last_id":200})", "1"},
                       Row{R"({"last_id":201})", "2"}, Row{R"({"last_id":null})", "1"}, Row{R"({"last_id":1.5})", "1"},
                       Row{R"({"fills_from":5,"last_id":1000})", "5"}, Row{R"({"fills_from":900,"last_id":1000})", "801"}}) {
    auto a = fixture();
    a.account_log.clear();
    Harness h(a);
    FuturesSink sink;
    sink.cursors["kraken:futures:account_log"] = J(r.stored);
    ASSERT_TRUE(h.connector()->sync(request_for(a), sink));
    EXPECT_EQ(h.calls("/api/history/v3/account-log")[0].query.at("from"), r.from) << r.stored;
  }
}

TEST(KrakenFuturesSync, TokensFromTheHeaderAndMissingAnnotations) {
  auto a = fixture();
  a.stream_page = 120;
  a.token_in_header = true;
  a.account_log.resize(800);  // the last 100 fills lose their account-log entry
  a.executions.push_back(J(R"({"uid":"odd","timestamp":1699100000000,"event":{"Liquidation":{}}})"));
  Harness h(a);
  FuturesSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(h.calls("/api/history/v3/executions").size(), 3u);
  EXPECT_EQ(s->executions, 300u);
  EXPECT_EQ(s->history_quality, core::DataQuality::Partial);
  EXPECT_EQ(s->warnings,
            (std::vector<std::string>{
                "Kraken Futures: per 100 eseguiti la valuta della commissione non è nel registro conto letto; per i "
                "contratti inversi è stata usata la valuta base, negli altri casi resta non disponibile.",
                "Kraken Futures: 1 elementi della cronologia eseguiti non riconosciuti: gli eseguiti potrebbero "
                "essere incompleti."}));
  EXPECT_EQ(sink.warnings, s->warnings);
}

TEST(KrakenFuturesSync, FillsReadAfterTheirLogInALaterRunStillFindTheirFee) {
  auto a = fixture();
  a.stream_page = 100;
  // Stopped after the two log pages (a kill, an empty page): no fill read.
  Harness h(a);
  FuturesSink sink;
  sink.cancel_after_commits = 2;
  ASSERT_FALSE(h.connector()->sync(request_for(a), sink));
  const Value stopped = sink.cursors.at("kraken:futures:account_log");
  ASSERT_TRUE(stopped.find("fills_from")->as_number() != nullptr) << P(stopped);
  EXPECT_TRUE(sink.executions.empty());

  // The next run reads the log again from the first entry whose fill is unread.
  sink.cancel_after_commits = SIZE_MAX;
  Harness again(a);
  auto s = again.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(again.calls("/api/history/v3/account-log")[0].query.at("from"),
            std::to_string(stored_log_id(stopped)));
  EXPECT_EQ(s->executions, 300u);
  EXPECT_TRUE(s->warnings.empty()) << s->warnings.front();
  EXPECT_EQ(s->history_quality, core::DataQuality::Complete);
  for (const auto& e : sink.executions) EXPECT_EQ(e.quality, core::DataQuality::Complete) << e.external_id;
  EXPECT_EQ(P(sink.cursors.at("kraken:futures:account_log")), R"({"fills_from":null,"last_id":1200})");

  // A clean run after that: the last 200 ids only, the executions over the overlap window.
  Harness third(a);
  auto t = third.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->warnings.empty());
  EXPECT_EQ(third.calls("/api/history/v3/account-log")[0].query.at("from"), "1001");
  EXPECT_EQ(third.calls("/api/history/v3/executions")[0].query.at("since"), std::to_string(1699072000000 - 600000));
}

TEST(KrakenFuturesSync, AnUnreadableElementIsSetAsideOnEveryStream) {
  auto a = fixture();
  a.stream_page = 100;
  // A bad first fill (a price as an object), a page of only bad fills
  // (the second page: a quantity beyond any decimal), a bad order and trigger.
  auto spoil = [](Value& v, std::string_view from, std::string_view to) {
    std::string text = P(v);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    v = J(text);
  };
  spoil(a.executions[0], R"("price":"36000")", R"("price":{"v":1})");
  for (std::size_t i = 100; i < 200; ++i) spoil(a.executions[i], R"("quantity":)", R"("quantity":"1e400","q":)");
  Harness h(a);
  FuturesSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  // Half of the second page has the maker/taker shape, whose first "quantity"
  // is the order's: those fills stay readable.
  EXPECT_EQ(s->executions, 249u);
  ASSERT_EQ(sink.warnings.size(), 51u);
  EXPECT_EQ(sink.warnings[0], "Kraken Futures: eseguiti: riga id ev-e-00004 scartata (campo 'price' non valido)");
  EXPECT_NE(sink.warnings[1].find("(campo 'quantity' non valido)"), std::string::npos) << sink.warnings[1];
  // Every page was read and the stream's position is past the bad rows.
  EXPECT_EQ(h.calls("/api/history/v3/executions").size(), 3u);
  EXPECT_EQ(P(sink.cursors.at("kraken:futures:executions")), R"({"since":1699072000000})");
}

// An execution whose time does not read is set aside at its place in the
// page (oldest first): its gap lies before the next execution's time.
TEST(KrakenFuturesSync, AnUnreadableTimeIsBoundedByItsPlaceInThePage) {
  struct AsideSink : FuturesSink {
    std::vector<AsideFill> asides;
    void set_aside_fill(AsideFill f) override { asides.push_back(std::move(f)); }
  };
  auto a = fixture();
  a.stream_page = 100;
  const auto next_time = json_field_i64_opt(a.executions[6], "timestamp");
  ASSERT_TRUE(next_time);
  std::string text = P(a.executions[5]);
  const std::string own = std::to_string(*json_field_i64_opt(a.executions[5], "timestamp"));
  for (auto at = text.find(own); at != std::string::npos; at = text.find(own)) text.replace(at, own.size(), "\"soon\"");
  a.executions[5] = J(text);
  Harness h(a);
  AsideSink sink;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(sink.asides.size(), 1U);
  EXPECT_EQ(sink.asides[0].time, next_time);
  EXPECT_EQ(sink.asides[0].stream, std::optional<std::string>("futures"));
  ASSERT_FALSE(sink.warnings.empty());
  EXPECT_NE(sink.warnings[0].find("(campo 'timestamp' non valido)"), std::string::npos) << sink.warnings[0];
}

TEST(KrakenFuturesSync, EmptySnapshotsStillClearTheStoredOnes) {
  auto a = fixture();
  a.accounts = J(R"({"result":"success"})");
  a.open_positions = J(R"({"openPositions":[]})");
  a.open_orders = J("{}");
  Harness h(a);
  FuturesSink sink;
  ASSERT_TRUE(h.connector()->sync(request_for(a), sink));
  const auto& c = sink.calls;
  EXPECT_NE(std::find(c.begin(), c.end(), "balances:0"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "positions:futures:0"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "orders:0"), c.end());
  EXPECT_TRUE(sink.equity.empty());
}

TEST(KrakenFuturesSync, EmptyOrRepeatedTokensEndAStream) {
  struct Row {
    std::string token;
    std::size_t pages;
  };
  for (const Row& r : {Row{"", 1}, Row{"same", 2}}) {
    auto a = fixture();
    a.stream_page = 100;
    a.body_token = r.token;  // the header still carries a real token
    Harness h(a);
    FuturesSink sink;
    auto s = h.connector()->sync(request_for(a), sink);
    ASSERT_TRUE(s) << s.error().display();
    auto ex = h.calls("/api/history/v3/executions");
    ASSERT_EQ(ex.size(), r.pages) << r.token;
    if (r.pages == 2) {
      EXPECT_EQ(ex[1].query.at("continuation_token"), "same");
    }
    EXPECT_EQ(s->executions, 100u * r.pages);
  }
}

TEST(KrakenFuturesSync, ErrorPrecedenceAndCancellation) {
  struct Row {
    int status;
    std::string_view body;
    K kind;
  };
  for (const Row& r : {Row{500, R"({"result":"error","error":"apiLimitExceeded"})", K::RateLimited},
                       Row{400, R"({"error":"apiLimitExceeded"})", K::RateLimited},
                       Row{401, R"({"result":"error","error":"authenticationError"})", K::InvalidCredentials},
                       Row{200, R"({"result":"error","error":"authenticationError"})", K::InvalidCredentials},
                       Row{200, R"({"result":"error"})", K::Provider},
                       Row{500, R"({"result":"error"})", K::Network},
                       Row{403, "forbidden", K::MissingPermission}}) {
    auto a = fixture();
    a.errors["/api/history/v3/account-log"] = {r.status, std::string(r.body)};
    Harness h(a);
    FuturesSink sink;
    auto s = h.connector()->sync(request_for(a), sink);
    ASSERT_FALSE(s) << r.body;
    EXPECT_EQ(s.error().kind, r.kind) << r.status << " " << r.body;
  }
  // Cancelled after the first log page: that page stays committed, nothing after it is asked.
  auto a = fixture();
  Harness h(a);
  FuturesSink sink;
  sink.cancel_after_commits = 1;
  auto s = h.connector()->sync(request_for(a), sink);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, K::Cancelled);
  EXPECT_EQ(P(*sink.cursors.at("kraken:futures:account_log").find("last_id")), "1000");
  EXPECT_EQ(h.calls("/api/history/v3/account-log").size(), 1u);
  EXPECT_TRUE(h.calls("/api/history/v3/executions").empty());
}

TEST(KrakenFuturesClients, DemoAccountsUseTheDemoHost) {
  auto c = make_kraken_futures_connector({});
  auto& f = dynamic_cast<KrakenFuturesConnector&>(*c);
  auto a = fixture();
  const auto& endpoint = net::kraken_futures_policy().reads[kFuturesAccounts];
  auto live = net::prepare_request(f.client_for(request_for(a)), net::net_request(endpoint));
  auto demo = net::prepare_request(f.client_for(request_for(a, true)), net::net_request(endpoint));
  ASSERT_TRUE(live && demo);
  EXPECT_EQ(live->host, "futures.kraken.com");
  EXPECT_EQ(demo->host, "demo-futures.kraken.com");
  EXPECT_NE(&f.client_for(request_for(a)), &f.client_for(request_for(a, true)));
}

TEST(KrakenFuturesSigner, AuthentIsTheSameOnRetryAndCoversTheQuery) {
  auto s = kraken_futures_signer(" key ", " " + std::string("QUJD") + "\n");
  ASSERT_TRUE(s);
  net::OutgoingRequest r;
  r.path = "/derivatives/api/v3/openorders";
  ASSERT_TRUE((*s)->sign(r));
  net::OutgoingRequest again;
  again.path = r.path;
  ASSERT_TRUE((*s)->sign(again));
  EXPECT_EQ(r.headers, again.headers);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"APIKey", " key "}));
  EXPECT_EQ(r.headers[1].second, kraken_futures_authent(decode_secret("QUJD")->span(), "", "/api/v3/openorders"));
  net::OutgoingRequest q;
  q.path = "/api/history/v3/account-log";
  q.query = "sort=asc&count=1000&from=1";
  ASSERT_TRUE((*s)->sign(q));
  EXPECT_EQ(q.headers[1].second,
            kraken_futures_authent(decode_secret("QUJD")->span(), "sort=asc&count=1000&from=1", q.path));
  EXPECT_EQ(kraken_futures_signer("k", "QUJ").error().text, "secret non in formato base64");
}

TEST(KrakenFuturesPolicy, EveryForbiddenWriteIsRefusedBeforeTheServer) {
  auto a = fixture();
  Harness h(a);
  auto c = h.connector();
  const auto& client = dynamic_cast<KrakenFuturesConnector&>(*c).client_for(request_for(a));
  const auto& policy = net::kraken_futures_policy();
  EXPECT_EQ(policy.writes.size(), 27u);
  for (const auto& w : policy.writes) {
    std::string path(w.path);
    for (auto p = path.find("{}"); p != std::string::npos; p = path.find("{}")) path.replace(p, 2, "x");
    net::ReadEndpoint forged{policy.reads[0].host, path, "forged", 1,
                             w.method == "GET" ? net::RequestMethod::Get : net::RequestMethod::Post, false};
    auto r = net::send_with_retry(client, net::net_request(forged), nullptr);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().display().starts_with("read-only policy violation: ")) << r.error().display();
  }
  EXPECT_TRUE(h.fake.requests().empty());
}

TEST(KrakenFuturesCandles, PagesWithoutDuplicates) {
  auto a = fixture();
  a.chart_page = 50;
  Harness h(a);
  auto client = build_provider_client(net::kraken_futures_policy(), h.fake.base_url(), {});
  ASSERT_TRUE(client);
  KrakenFuturesCandleSource source(std::move(*client));
  auto inst = core::Instrument::make("PI_XBTUSD", core::MarketType::Perpetual, core::AssetClass::Crypto);
  EXPECT_TRUE(source.supports(core::ProviderId::Kraken, inst));
  EXPECT_FALSE(source.supports(core::ProviderId::Kraken,
                               core::Instrument::make("XXBTZUSD", core::MarketType::Margin, core::AssetClass::Crypto)));
  EXPECT_FALSE(source.supports(core::ProviderId::Bybit, inst));
  auto six = source.fetch(inst, core::Timeframe::H6, 0, 1, 10);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().text, "intervallo 6h non offerto da Kraken Futures");
  EXPECT_TRUE(h.fake.requests().empty());

  const std::int64_t t0 = 1'700'000'000'000;
  auto all = source.fetch(inst, core::Timeframe::M1, t0 + 999, t0 + 150 * 60'000, 1000);
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 149u);  // the candle at t0 starts before `from`
  for (std::size_t i = 1; i < all->size(); ++i) EXPECT_EQ((*all)[i].time - (*all)[i - 1].time, 60'000);
  auto pages = h.fake.requests();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(connectors::testing::split_request(pages[0]).path, "/api/charts/v1/trade/PI_XBTUSD/1m");
  EXPECT_EQ(connectors::testing::split_request(pages[0]).raw_query, "from=1700000000&to=1700009000");
  EXPECT_EQ(connectors::testing::split_request(pages[1]).query.at("from"), std::to_string(1'700'000'000 + 50 * 60));
  // Two candles of the same minute: the first one is kept.
  h.fake.edit([&](KrakenFuturesAccount& acc) {
    auto* list = acc.charts.as_object()->find("PI_XBTUSD")->as_array();
    Value twin = (*list)[2];
    twin.as_object()->insert("close", Value::string("1"));
    list->insert(list->begin() + 3, twin);
  });
  auto dup = source.fetch(inst, core::Timeframe::M1, t0, t0 + 10 * 60'000, 100);
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->size(), 10u);
  EXPECT_DOUBLE_EQ((*dup)[2].close, 36005.5);
  auto few = source.fetch(inst, core::Timeframe::M1, t0, t0 + 150 * 60'000, 10);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), 10u);
  EXPECT_EQ(few->front().time, t0);
  EXPECT_EQ(h.fake.requests().size(), 5u);  // one page was enough
}

}  // namespace
}  // namespace kavro::connectors::kraken
