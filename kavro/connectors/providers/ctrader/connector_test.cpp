// The connector against the loopback Open API stand-in over real WebSocket
// connections: check, history sync, paging, trend bars, TLS.
#include "kavro/connectors/providers/ctrader/connector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>
#include <sstream>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/ctrader/testing/venue.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::ctrader {
namespace {

using namespace std::chrono_literals;
using testing::CtraderVenue;
using testing::ServerAction;
using testing::VenueOptions;
using testing::VenueRequest;

// The first history window of a fresh sync starts here, so the expected window ends are written as
// offsets from it.
constexpr std::int64_t kReg = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
// Twenty days do not divide evenly into seven-day windows, which gives the last window a shorter
// span: 7 + 7 + 6.
constexpr std::int64_t kNow = kReg + 20 * kDay;

// Reads the file again on each call, so a test can edit its own copy, such as the permission
// scope, without touching the others.
core::json::Value fixture() {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/ctrader/account.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return *core::json::parse(ss.str());
}

// Keeps the values the tests compare. Most overrides also pass their rows on to RecordingSink,
// because the tests read cursors, executions and instruments from there as well; add_equity keeps
// its snapshot here only.
class Sink : public test::RecordingSink {
 public:
  std::vector<std::int64_t> commits;
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::Order> orders;
  std::vector<db::OpenPosition> positions;
  std::vector<std::uint64_t> progress_done;
  // Empty means the sync is not cancelled. Otherwise cancelling starts once the latest progress
  // value reaches this number.
  std::optional<std::uint64_t> cancel_at_window;

  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    // A commit without a cursor still reaches the base class but leaves no entry here, so commits
    // lists just the saved times, in order.
    if (c) commits.push_back(*parse_i64_text(core::json::to_text(c->second)));
    return RecordingSink::commit(std::move(c));
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot s) override {
    equity.push_back(std::move(s));
    return {};
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    // Copied first, because the next line moves rows away.
    balances.insert(balances.end(), rows.begin(), rows.end());
    return RecordingSink::add_balances(std::move(rows));
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    orders.insert(orders.end(), rows.begin(), rows.end());
    return RecordingSink::add_orders(std::move(rows));
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    // Replaced and not appended: each call carries the full set for its stream, so the last call
    // wins.
    positions = rows;
    return RecordingSink::set_positions(std::move(stream), std::move(rows));
  }
  void progress(std::string, std::uint64_t done, std::optional<std::uint64_t>) override { progress_done.push_back(done); }
  // The empty check comes before back(), so asking before any progress has been reported is valid
  // and answers false.
  bool is_cancelled() override { return cancel_at_window && !progress_done.empty() && progress_done.back() >= *cancel_at_window; }
};

// Settings are JSON text. With the default "{}" no environment is chosen, and the connector has to
// find out by itself whether the account is live or demo.
SyncRequest account_request(std::string_view settings = "{}") {
  SyncRequest r;
  r.account.settings = *core::json::parse(settings);
  security::CredentialMap m;
  m.set("clientId", std::string_view("kavro-test-app"));
  m.set("clientSecret", std::string_view("app-secret-123"));
  m.set("accessToken", std::string_view("view-token-abc"));
  r.credentials = std::move(m);
  return r;
}

// The clock always returns the same instant, so window ends and the final cursor can be compared
// exactly.
std::unique_ptr<Connector> connector_for(const CtraderVenue& venue, std::int64_t now = kNow) {
  return make_ctrader_connector({venue.base_url(), [now] { return now; }});
}

// Keeps the order of venue.requests(), which lets the tests index the result as first, second and
// last request.
std::vector<VenueRequest> of_type(const CtraderVenue& venue, std::uint32_t type) {
  std::vector<VenueRequest> out;
  for (auto& r : venue.requests())
    if (r.payload_type == type) out.push_back(r);
  return out;
}

TEST(CtraderConnector, ChecksTheLinkedAccount) {
  CtraderVenue venue(fixture());
  auto c = connector_for(venue);
  auto check = c->check(account_request());
  ASSERT_TRUE(check.has_value()) << check.error().display();
  EXPECT_TRUE(check->ok);
  EXPECT_EQ(check->permissions->raw_permissions, std::vector<std::string>{"SCOPE_VIEW"});
  // The token's scope decides this, not the broker's rights on the account: FULL_ACCESS is only
  // reported as a note.
  EXPECT_EQ(check->permissions->can_trade, false);
  EXPECT_EQ(check->permissions->notes.at(1), "Diritti del conto impostati dal broker: FULL_ACCESS.");
  EXPECT_EQ(check->external_ref, "8800123");
  EXPECT_EQ(check->base_currency, "USD");
  EXPECT_EQ(check->position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(check->warnings, std::vector<std::string>{"Conto demo cTrader."});
  // The live connection moved to demo for the demo account: two connections,
  // the application authorised on both, the account list asked once.
  EXPECT_EQ(venue.server().connections(), 2u);
  EXPECT_EQ(of_type(venue, payload::kApplicationAuth).size(), 2u);
  EXPECT_EQ(of_type(venue, payload::kAccountsByToken).size(), 1u);
  // Connections count from 0, so 1 is the second one, on the demo host.
  EXPECT_EQ(of_type(venue, payload::kAccountAuth).at(0).connection, 1u);
  // Requests are numbered per connection.
  EXPECT_EQ(of_type(venue, payload::kAccountAuth).at(0).client_msg_id, "kavro-2");
}

TEST(CtraderConnector, RefusesATradingScopeBeforeAnyAccountRead) {
  auto account = fixture();
  // The rest of the account stays as in the other tests, so the refusal can come only from the
  // scope.
  account.as_object()->insert("permissionScope", core::json::Value::string("SCOPE_TRADE"));
  CtraderVenue venue(std::move(account));
  auto check = connector_for(venue)->check(account_request(R"({"environment":"demo"})"));
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().kind, ConnectorError::Kind::NotReadOnly);
  // The scope is known from the token before an account is opened, so neither the account
  // authorisation nor the trader read may have been sent.
  EXPECT_TRUE(of_type(venue, payload::kAccountAuth).empty());
  EXPECT_TRUE(of_type(venue, payload::kTrader).empty());
}

TEST(CtraderConnector, MissingTokenMakesNoConnection) {
  CtraderVenue venue(fixture());
  SyncRequest r = account_request();
  r.credentials->erase("accessToken");
  auto check = connector_for(venue)->check(r);
  EXPECT_EQ(check.error().text, "access token mancante: autorizza Kavro con l'ambito 'accounts'");
  // The credential is checked before dialling; zero connections proves that the error did not come
  // from the server.
  EXPECT_EQ(venue.server().connections(), 0u);
}

TEST(CtraderConnector, TwentyDaysInThreeWindowsThenOneShortWindow) {
  CtraderVenue venue(fixture());
  Sink sink;
  auto stats = connector_for(venue)->sync(account_request(R"({"environment":"demo"})"), sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  // The windows end at days 7, 14 and 20, the third being cut at now. The last entry repeats kNow,
  // because the position is committed once more when the sync ends.
  EXPECT_EQ(sink.commits, (std::vector<std::int64_t>{kReg + 7 * kDay, kReg + 14 * kDay, kNow, kNow}));
  // The account has six deals, 1001 to 1006, and one is left out: 6 - 1 = 5. The skipped one shows
  // up in the warning below.
  EXPECT_EQ(stats->executions, 5u);  // 1003 was rejected
  EXPECT_EQ(stats->orders, 6u);
  EXPECT_EQ(stats->ledger, 3u);  // the conversion fee and two cash movements
  EXPECT_EQ(stats->history_quality, core::DataQuality::Complete);
  EXPECT_EQ(stats->warnings, std::vector<std::string>{"cTrader: 1 deal non eseguiti (rifiutati/annullati) ignorati."});
  // A set drops repeats, so equal sizes mean that no deal reached the sink twice.
  std::set<std::string> ids;
  for (const auto& x : sink.executions) ids.insert(x.external_id);
  EXPECT_EQ(ids.size(), sink.executions.size()) << "each deal stored once across hasMore pages";
  EXPECT_EQ(sink.instruments.size(), 2u);
  ASSERT_EQ(sink.positions.size(), 1u);
  EXPECT_EQ(sink.positions[0].unrealized_pnl->to_string(), "15.2");
  ASSERT_EQ(sink.balances.size(), 1u);
  EXPECT_EQ(sink.balances[0].total.to_string(), "10048.25");
  // Balance plus the open position's result: 10048.25 + 15.2 = 10063.45. The sum is worked out and
  // not reported by the venue, hence Estimated.
  EXPECT_EQ(sink.equity.back().equity->to_string(), "10063.45");
  EXPECT_EQ(sink.equity.back().quality, core::DataQuality::Estimated);
  // One report as each window starts, with the number already done, and a last one when all three
  // are done.
  EXPECT_EQ(sink.progress_done, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // After the Close is read no frame can follow it: the counts below are final.
  EXPECT_EQ(venue.server().wait_for_closes(1), 1u);
  // Heartbeats depend on timing and are not counted as requests, so they are taken off the venue's
  // total.
  EXPECT_EQ(stats->requests, venue.requests().size() - of_type(venue, payload::kHeartbeat).size());

  // A few minutes later: from the saved position, one short window.
  CtraderVenue again(fixture());
  Sink next;
  // Only the cursors carry over to the new sink, as they would between two runs.
  next.cursors = sink.cursors;
  auto second = connector_for(again, kNow + 300'000)->sync(account_request(R"({"environment":"demo"})"), next);
  ASSERT_TRUE(second.has_value());
  // One window and the closing commit, both at the new now, five minutes (300'000 ms) after the
  // first run.
  EXPECT_EQ(next.commits, (std::vector<std::int64_t>{kNow + 300'000, kNow + 300'000}));
  auto deals = of_type(again, payload::kDealList);
  ASSERT_EQ(deals.size(), 1u);
  // The new window starts exactly where the last one ended, with no overlap.
  EXPECT_EQ(ctrader_field_i64(deals[0].payload, "fromTimestamp"), kNow);
}

TEST(CtraderConnector, HalvesOnIncorrectBoundariesUntilAnHour) {
  VenueOptions opts;
  opts.before = [](const VenueRequest& r) -> std::optional<std::vector<ServerAction>> {
    if (r.payload_type != payload::kDealList) return std::nullopt;
    const auto span = *ctrader_field_i64(r.payload, "toTimestamp") - *ctrader_field_i64(r.payload, "fromTimestamp");
    // Seven days and 3.5 days are refused, 1.75 days is accepted, so the range has to be halved
    // twice on each side. The code here is the number "35", while the second half of the test uses
    // the name; both must lead to halving.
    if (span > 2 * kDay) return std::vector{ServerAction::send(testing::error_frame(r, "35", "range too wide"))};
    return std::nullopt;
  };
  CtraderVenue venue(fixture(), opts);
  // Connects directly, without the connector, so that the paging can be tested without any
  // authorisation steps or windows.
  CtraderConnection conn = *connect_ctrader(
      websocket_transport_factory(*endpoints_from_base_url(venue.base_url()), {}), {}, nullptr, false);
  auto rows = fetch_history_pages(conn, 4400001, HistoryKind::Deals, kReg, kReg + 7 * kDay);
  ASSERT_TRUE(rows.has_value()) << rows.error().display();
  // Three deals lie in the first seven days; more would mean that a deal on the seam between two
  // halves was read twice.
  EXPECT_EQ(rows->size(), 3u);
  auto deals = of_type(venue, payload::kDealList);
  // At the least the full range, its first half and the first quarter have been asked.
  ASSERT_GE(deals.size(), 3u);
  EXPECT_EQ(ctrader_field_i64(deals[1].payload, "toTimestamp"), kReg + 7 * kDay / 2);  // the earlier half first
  close_ctrader_connection(conn);

  VenueOptions always;
  // Refuses every deal request, whatever its span, so only the lower bound can end the halving.
  always.before = [](const VenueRequest& r) -> std::optional<std::vector<ServerAction>> {
    if (r.payload_type != payload::kDealList) return std::nullopt;
    return std::vector{ServerAction::send(testing::error_frame(r, "INCORRECT_BOUNDARIES"))};
  };
  CtraderVenue stubborn(fixture(), always);
  CtraderConnection c2 = *connect_ctrader(
      websocket_transport_factory(*endpoints_from_base_url(stubborn.base_url()), {}),
      {.request_spacing = 0ms, .history_spacing = 0ms}, nullptr, false);
  auto fail = fetch_history_pages(c2, 4400001, HistoryKind::Deals, kReg, kReg + 7 * kDay);
  ASSERT_FALSE(fail.has_value());
  // When the range cannot be cut further, the venue's own error comes back to the caller.
  EXPECT_EQ(fail.error().code, "INCORRECT_BOUNDARIES");
  auto tried = of_type(stubborn, payload::kDealList);
  const auto last = tried.back();
  EXPECT_LE(*ctrader_field_i64(last.payload, "toTimestamp") - *ctrader_field_i64(last.payload, "fromTimestamp"), 3'600'000);
  // One full request plus eight halvings. The seventh gives 168 / 128 = 1.31 h, still above an
  // hour, so it is cut again; the eighth gives 0.66 h and stops. The first piece that fails ends
  // the fetch, so the later halves are not tried.
  EXPECT_EQ(tried.size(), 9u);  // 7 days halved eight times: 168 h … 0.66 h
  close_ctrader_connection(c2);
}

TEST(CtraderConnector, DescendingPagesLoseNothing) {
  // Newest first, two a page: the next page asks below the earliest record seen.
  VenueOptions opts;
  auto account = fixture();
  // Copied out before account is moved into the venue below; the handler then owns its own list.
  std::vector<core::json::Value> deals(json_field_array(account, "deal").begin(), json_field_array(account, "deal").end());
  opts.before = [deals](const VenueRequest& r) -> std::optional<std::vector<ServerAction>> {
    if (r.payload_type != payload::kDealList) return std::nullopt;
    const auto from = *ctrader_field_i64(r.payload, "fromTimestamp");
    const auto to = *ctrader_field_i64(r.payload, "toTimestamp");
    std::vector<core::json::Value> in;
    // Walks the list backwards, so the newest deals fill the first page.
    for (auto it = deals.rbegin(); it != deals.rend(); ++it) {
      const auto t = *ctrader_field_i64(*it, "executionTimestamp");
      // The start is included and the end is not. The next page can therefore end at the earliest
      // time already seen without returning that deal again.
      if (t >= from && t < to) in.push_back(*it);
    }
    // Has to be worked out before the cut to two, since afterwards the size no longer tells
    // whether something was left behind.
    const bool more = in.size() > 2;
    if (more) in.resize(2);
    core::json::Object p;
    p.insert("deal", core::json::Value::array(core::json::Array(in.begin(), in.end())));
    p.insert("hasMore", core::json::Value::boolean(more));
    // The reply carries the request's own id, which differs from page to page, so it is taken from
    // r and not fixed.
    return std::vector{ServerAction::send(testing::reply_frame(2134, core::json::Value::object(std::move(p)), r.client_msg_id))};
  };
  CtraderVenue venue(std::move(account), opts);
  CtraderConnection conn = *connect_ctrader(
      websocket_transport_factory(*endpoints_from_base_url(venue.base_url()), {}), {}, nullptr, false);
  // The whole twenty days in one call: paging alone has to bring in six deals, two at a time, over
  // three pages.
  auto rows = fetch_history_pages(conn, 4400001, HistoryKind::Deals, kReg, kNow);
  ASSERT_TRUE(rows.has_value());
  std::set<std::string> ids;
  for (const auto& r : *rows) ids.insert(*json_field_text(r, "dealId"));
  EXPECT_EQ(ids, (std::set<std::string>{"1001", "1002", "1003", "1004", "1005", "1006"}));
  // The set above shows that none is lost, and the count shows that none comes twice.
  EXPECT_EQ(rows->size(), 6u);
  close_ctrader_connection(conn);
}

TEST(CtraderConnector, CancelAtWindowFiveOfTenAndCloseAfterAFailure) {
  CtraderVenue venue(fixture());
  Sink sink;
  sink.cancel_at_window = 4;  // asked once window 5 (index 4) has started
  // Seventy days make ten full windows.
  auto stats = connector_for(venue, kReg + 70 * kDay)->sync(account_request(R"({"environment":"demo"})"), sink);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().kind, ConnectorError::Kind::Cancelled);
  // The cancel does not cut window 5 short: it is finished and committed, and the sync stops
  // before window 6. The saved position is then 5 × 7 = 35 days.
  ASSERT_EQ(sink.commits.size(), 5u);
  EXPECT_EQ(sink.commits.back(), kReg + 35 * kDay);

  VenueOptions opts;
  opts.before = [](const VenueRequest& r) -> std::optional<std::vector<ServerAction>> {
    // Other requests get the venue's normal answers, so the sync fails inside its first window and
    // not while opening the channel.
    if (r.payload_type == payload::kOrderList) return std::vector{ServerAction::send(testing::error_frame(r, "CHANNEL_IS_BLOCKED", "no"))};
    return std::nullopt;
  };
  CtraderVenue failing(fixture(), opts);
  Sink s2;
  auto bad = connector_for(failing)->sync(account_request(R"({"environment":"demo"})"), s2);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "CHANNEL_IS_BLOCKED");
  // The cursor moves only after a whole window has been stored. With nothing committed, the next
  // run reads the same window again.
  EXPECT_TRUE(s2.commits.empty());
  // The connection is closed properly on the error path too.
  EXPECT_EQ(failing.server().wait_for_closes(1), 1u);
}

TEST(CtraderConnector, TrendBars) {
  CtraderVenue venue(fixture());
  // One connector serves all the calls below, since each call opens and closes a channel of its
  // own.
  auto c = connector_for(venue);
  auto refused = c->trendbars(account_request(), core::Instrument::make("EURUSD", core::MarketType::Forex, core::AssetClass::Forex),
                              core::Timeframe::H6, kReg, kNow);
  EXPECT_EQ(refused.error().text, "timeframe 6h non disponibile su cTrader");
  // The timeframe is checked before the channel is opened, so an unsupported one costs no
  // connection.
  EXPECT_EQ(venue.server().connections(), 0u);
  // Lower case on purpose: the lookup must still find the venue's symbol.
  auto inst = core::Instrument::make("eurusd", core::MarketType::Forex, core::AssetClass::Forex);
  auto bars = c->trendbars(account_request(R"({"environment":"demo"})"), inst, core::Timeframe::M5, kReg, kReg + 40 * kDay);
  ASSERT_TRUE(bars.has_value()) << bars.error().display();
  ASSERT_TRUE(bars->has_value());
  ASSERT_EQ((*bars)->size(), 2u);
  EXPECT_DOUBLE_EQ((*bars)->at(0).high, 1.0825);
  // Forty days at M5 do not go out as one request. The count has to be read here, before the calls
  // below add requests to the same venue.
  EXPECT_EQ(of_type(venue, payload::kTrendbars).size(), 2u);  // 35 days, then 5
  auto unknown = c->trendbars(account_request(R"({"environment":"demo"})"),
                              core::Instrument::make("eurusd.x", core::MarketType::Forex, core::AssetClass::Forex),
                              core::Timeframe::M5, kReg, kNow);
  ASSERT_TRUE(unknown.has_value());
  // An unknown symbol is not an error: the call succeeds with an empty optional. The outer result
  // tells of failure, the inner one whether the symbol exists.
  EXPECT_FALSE(unknown->has_value());
  // Start and end are equal, so the range holds no bars. The symbol is known, so the answer is a
  // list with nothing in it, unlike the empty optional above.
  auto empty = c->trendbars(account_request(R"({"environment":"demo"})"), inst, core::Timeframe::M15, kNow, kNow);
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

// ---- TLS

struct TestCert {
  std::string cert;
  std::string key;
};

// Makes a self-signed certificate for cn, valid for two days, by running the openssl command.
// Being self-signed, it can serve both as the server's certificate and as the root the client
// trusts. Returns nullopt when the command fails.
std::optional<TestCert> make_cert(const std::string& cn) {
  // The process id keeps test runs in parallel processes from writing to the same directory.
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-ctrader-tls-" + std::to_string(::getpid()) + cn);
  std::filesystem::create_directories(dir);
  // The name is also given as subjectAltName, since host checks look there, and -nodes leaves the
  // key without a passphrase, so the server can load it as it is.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + cn +
                          " -addext subjectAltName=DNS:" + cn + " -keyout " + (dir / "k.pem").string() + " -out " +
                          (dir / "c.pem").string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // Both files are read into memory before the directory goes, so a later call with the same cn
  // starts afresh and gets a new key.
  TestCert c{read(dir / "c.pem"), read(dir / "k.pem")};
  std::filesystem::remove_all(dir);
  return c;
}

TEST(CtraderTls, TrustedServerAnswersAndUntrustedOrWrongHostIsRefused) {
  auto cert = make_cert("localhost");
  ASSERT_TRUE(cert.has_value()) << "openssl is needed to make the test certificate";
  VenueOptions opts;
  opts.server.cert_pem = cert->cert;
  opts.server.key_pem = cert->key;
  CtraderVenue venue(fixture(), opts);
  auto ep = *endpoints_from_base_url("wss://127.0.0.1:" + std::to_string(venue.server().port()));
  ep.trust_pem = cert->cert;
  ep.server_name = "localhost";
  auto conn = connect_ctrader(websocket_transport_factory(ep, {}), {}, nullptr, false);
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  // A full request and reply shows that data passes over the TLS connection, not just that the
  // handshake succeeded.
  auto reply = ctrader_request(*conn, application_auth_request("kavro-test-app", "app-secret-123"));
  EXPECT_TRUE(reply.has_value());
  close_ctrader_connection(*conn);

  auto wrong_host = ep;
  // Only the name changes; the root is still the right one. The refusal therefore comes from the
  // host check.
  wrong_host.server_name = "live.ctraderapi.com";
  auto refused = connect_ctrader(websocket_transport_factory(wrong_host, {}), {}, nullptr, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ConnectorError::Kind::Network);

  // Same name but another key, so here the host would match and the trust check has to refuse.
  auto other = make_cert("localhost");
  auto untrusted = ep;
  untrusted.trust_pem = other->cert;
  auto refused2 = connect_ctrader(websocket_transport_factory(untrusted, {}), {}, nullptr, false);
  ASSERT_FALSE(refused2.has_value());
  // The program's own root list does not know a test certificate either.
  auto own_roots = ep;
  own_roots.trust_pem.reset();
  EXPECT_FALSE(connect_ctrader(websocket_transport_factory(own_roots, {}), {}, nullptr, false).has_value());
}

TEST(CtraderTls, StalledHandshakesFailAtTheirBound) {
  // With TLS the stall hits the TLS handshake, without it the WebSocket upgrade; the same limit
  // has to cover both.
  for (bool tls : {true, false}) {
    VenueOptions opts;
    opts.server.stall_handshake = true;
    CtraderVenue venue(fixture(), opts);
    auto ep = *endpoints_from_base_url("ws://127.0.0.1:" + std::to_string(venue.server().port()));
    ep.tls = tls;
    CtraderConnectionSettings s;
    s.handshake_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto conn = connect_ctrader(websocket_transport_factory(ep, s), s, nullptr, false);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().net.kind, net::NetError::Kind::Timeout) << tls;
    // The lower bound shows that the attempt really waited for the limit and did not fail early
    // for another reason; the upper one leaves ample room for a slow machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

TEST(CtraderTls, OneReadStaysInFlightAcrossHeartbeats) {
  // The reply comes after 350 ms; with 100 ms waits the read times out three
  // times, heartbeats go out, and the same read still delivers the reply.
  VenueOptions opts;
  opts.before = [](const VenueRequest& r) -> std::optional<std::vector<ServerAction>> {
    // Only the trader request is delayed; the others get the venue's usual answer.
    if (r.payload_type != payload::kTrader) return std::nullopt;
    return std::vector{ServerAction::wait(350ms),
                       ServerAction::send(testing::reply_frame(2122, *core::json::parse(R"({"trader":{"balance":1}})"), r.client_msg_id))};
  };
  CtraderVenue venue(fixture(), opts);
  CtraderConnectionSettings s;
  // Well below the 350 ms delay, so the waits end at about 100, 200 and 300 ms before the reply
  // arrives.
  s.heartbeat_interval = 100ms;
  auto conn = connect_ctrader(websocket_transport_factory(*endpoints_from_base_url(venue.base_url()), s), s, nullptr, false);
  ASSERT_TRUE(conn.has_value());
  auto reply = ctrader_request(*conn, trader_request(4400001));
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_TRUE(reply->find("trader") != nullptr);
  close_ctrader_connection(*conn);
  // Waits until the server has seen the close, so that the heartbeat count below can no longer
  // change.
  ASSERT_EQ(venue.server().wait_for_closes(1), 1u);
  // Three are expected, but two are enough here, so that a slow machine does not fail the test.
  EXPECT_GE(of_type(venue, payload::kHeartbeat).size(), 2u);
}

}  // namespace
}  // namespace kavro::connectors::ctrader
