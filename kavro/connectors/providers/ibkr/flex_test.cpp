/*
 * Runs the Flex client and the connector above it against a scripted HTTP server on a fake clock,
 * so schedules of seconds and minutes are checked as recorded sleeps. Text builders produce the
 * service's replies and FakeFlex serves them from a handler; WindowService adds a memory that
 * links a reference code to the dates asked, because GetStatement carries the code but no dates.
 * The client tests cover reply classification, wait schedules, the deadline and the request
 * window. The connector tests fix the wall time, pass in a RunSink and compare the windows asked
 * of the server with the cursors, warnings and rows the sink received. A RunSink reused for
 * several runs carries its cursors from one to the next, which is how resuming is exercised.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/ibkr/connector.hpp"
#include "kavro/connectors/providers/ibkr/flex_client.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/fake_timer.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors::ibkr {
namespace {

using namespace std::chrono_literals;
using net::testing::FakeTimer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

// The reserved characters change under percent-encoding and é becomes two bytes, %C3%A9, so a
// token sent unencoded shows up in the raw query. The HTTP error test relies on the leading "tok"
// when it searches the error text for a leak.
constexpr std::string_view kToken = "tok en&=/+é";  // reserved characters and a blank inside

// The envelope both steps answer with when there is no statement to give. Its root element is what
// makes parse_flex_reply read a status instead of taking the body for a statement.
std::string response(std::string_view status, std::string_view inner) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FlexStatementResponse timestamp=\"x\">\n<Status>{}</Status>\n{}\n"
      "</FlexStatementResponse>",
      status, inner);
}
std::string reference(std::string_view code) {
  return response("Success", fmt::format("<ReferenceCode>{}</ReferenceCode><Url>https://x</Url>", code));
}
// The default message is repeated in the error expected by the "1001 nine times" case below, so
// the two texts must change together.
std::string flex_code(std::uint32_t code, std::string_view message = "Please try again shortly.") {
  return response("Warn", fmt::format("<ErrorCode>{}</ErrorCode><ErrorMessage>{}</ErrorMessage>", code, message));
}

// `extra_statement` lands after the closing FlexStatement, as a sibling for another account or
// period, while `trades` goes inside the first one. With the default arguments the sections are
// present but empty, which is why the connector tests see "positions:flex:0".
std::string statement(std::string_view from, std::string_view to, std::string_view account = "U1",
                      std::string_view extra_statement = "", std::string_view trades = "") {
  return fmt::format(
      "<?xml version=\"1.0\"?>\n<FlexQueryResponse queryName=\"K\" type=\"AF\"><FlexStatements count=\"1\">"
      "<FlexStatement accountId=\"{2}\" fromDate=\"{0}\" toDate=\"{1}\" whenGenerated=\"{1};200000\">"
      "<AccountInformation accountId=\"{2}\" currency=\"USD\" />"
      "<Trades>{4}</Trades><OpenPositions /><CashTransactions /><EquitySummaryInBase /><ConversionRates />"
      "</FlexStatement>{3}</FlexStatements></FlexQueryResponse>",
      from, to, account, extra_statement, trades);
}

std::string trade(std::string_view id, std::string_view when) {
  return fmt::format(
      "<Trade accountId=\"U1\" currency=\"USD\" assetCategory=\"STK\" symbol=\"AAPL\" tradeID=\"{}\" "
      "dateTime=\"{}\" quantity=\"10\" tradePrice=\"170.5\" ibCommission=\"-1\" ibCommissionCurrency=\"USD\" "
      "buySell=\"BUY\" levelOfDetail=\"EXECUTION\" />",
      id, when);
}

// Turns 20250101 into 2025-01-01. The service's query parameters use the compact form and the
// connector's cursors and warnings the dashed one; the argument must hold at least eight
// characters.
std::string ymd_dashed(std::string_view compact) {
  return fmt::format("{}-{}-{}", compact.substr(0, 4), compact.substr(4, 2), compact.substr(6, 2));
}

// A Flex service answering from a handler of (step, query) that the test gives.
struct FakeFlex {
  using Handler = std::function<std::string(const testing::FakeRequest&)>;
  // The server's callback reaches the handler through `this`, so an instance must stay at its
  // address while the server can still call it. WindowService keeps its own behind a unique_ptr.
  explicit FakeFlex(Handler h)
      : handler(std::move(h)), server(ScriptedServer::Routed{}, [this](const RecordedRequest& r) {
          const auto req = testing::split_request(r);
          return testing::json_reply(200, handler(req));
        }) {}
  // Declared before `server` because members are built in declaration order and destroyed in
  // reverse: the callback finds the handler already built, and the server goes before the handler
  // does.
  Handler handler;
  ScriptedServer server;
  std::vector<testing::FakeRequest> split() const {
    std::vector<testing::FakeRequest> out;
    // The recorded requests are held in a member, so they outlive this call. The next split()
    // replaces them, so finish with one result before asking for another.
    keep = server.requests();
    for (const auto& r : keep) out.push_back(testing::split_request(r));
    return out;
  }
  mutable std::vector<RecordedRequest> keep;
};

// One FakeTimer goes both to the HTTP client and to the FlexClient, so waits made by either land
// on the same clock and in the same sleeps() list. FlexTiming{} keeps the default durations, which
// the expected schedules below are written against.
std::unique_ptr<FlexClient> client_for(const ScriptedServer& server, std::shared_ptr<FakeTimer> timer) {
  auto net = build_provider_client(net::flex_policy(), server.base_url(), {});
  EXPECT_TRUE(net.has_value());
  net->timer = timer;
  return std::make_unique<FlexClient>(kToken, FlexTiming{}, std::move(*net), timer);
}

std::vector<std::chrono::nanoseconds> as_seconds(std::initializer_list<int> s) {
  std::vector<std::chrono::nanoseconds> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

// Separates three outcomes: a code or an error read from the response envelope, a body passed on
// as a statement because no envelope was found, and an envelope too incomplete to use, which is an
// UnexpectedResponse.
TEST(FlexReply, Classification) {
  const std::string pad(600, ' ');
  // The accepted cases also fix the tolerance of the parser: repeated byte order marks and blank
  // lines before the root are skipped, the status is matched in any letter case, and codes and
  // messages are trimmed. " +1019 " reads as 1019, and an error without a message still counts,
  // with empty text.
  const struct {
    std::string body;
    FlexReply::Kind kind;
    std::string text;
    std::uint32_t code;
  } ok[] = {
      {reference("123"), FlexReply::Kind::ReferenceCode, "123", 0},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\n\n  <FlexStatementResponse><Status>SUCCESS</Status><ReferenceCode> 9 "
       "</ReferenceCode></FlexStatementResponse>",
       FlexReply::Kind::ReferenceCode, "9", 0},
      {response("success", "<ReferenceCode>A1</ReferenceCode>"), FlexReply::Kind::ReferenceCode, "A1", 0},
      {response("Warn", "<ErrorCode> +1019 </ErrorCode><ErrorMessage> wait </ErrorMessage>"), FlexReply::Kind::Error,
       "wait", 1019},
      {response("Fail", "<ErrorCode>1003</ErrorCode>"), FlexReply::Kind::Error, "", 1003},
      // The response element must start within the first 512 characters.
      {"<?xml version=\"1.0\"?>" + pad + "<FlexStatementResponse><Status>Warn</Status><ErrorCode>1019</ErrorCode>"
       "</FlexStatementResponse>",
       FlexReply::Kind::Statement, "", 0},
      {statement("20250101", "20250107"), FlexReply::Kind::Statement, "", 0},
      {"<html><body>Bad gateway</body></html>", FlexReply::Kind::Statement, "", 0},
  };
  for (const auto& c : ok) {
    auto r = parse_flex_reply(c.body);
    ASSERT_TRUE(r.has_value()) << c.body;
    EXPECT_EQ(r->kind, c.kind) << c.body;
    EXPECT_EQ(r->text, c.text) << c.body;
    EXPECT_EQ(r->code, c.code) << c.body;
  }
  // An envelope is refused when its deciding field is unusable: a reference code of blanks only,
  // an error code with a letter inside, no error code at all, or 99999999999, which exceeds the
  // 4294967295 a 32-bit code can hold. A missing status is quoted as ''.
  const struct {
    std::string body;
    std::string error;
  } bad[] = {
      {response("Success", "<ReferenceCode>   </ReferenceCode>"), "risposta Flex 'Success' senza ReferenceCode"},
      {response("Warn", "<ErrorCode>10a9</ErrorCode>"), "risposta Flex con stato 'Warn' senza codice di errore"},
      {"<FlexStatementResponse><ErrorMessage>x</ErrorMessage></FlexStatementResponse>",
       "risposta Flex con stato '' senza codice di errore"},
      {response("Warn", "<ErrorCode>99999999999</ErrorCode>"), "risposta Flex con stato 'Warn' senza codice di errore"},
  };
  for (const auto& c : bad) {
    auto r = parse_flex_reply(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::UnexpectedResponse);
    EXPECT_EQ(r.error().text, c.error);
  }
}

// The error kind depends on the code: 1012 is a credential problem, 1014 a configuration one, 1018
// a rate limit, and 1003 falls to Provider, which keeps the number as text in `code`. The
// service's message is trimmed before use, and a blank one gives way to a fixed text.
TEST(FlexReply, ErrorCodes) {
  auto e = flex_error(1012, "  Token has expired. ");
  EXPECT_EQ(e.kind, ConnectorError::Kind::InvalidCredentials);
  EXPECT_EQ(e.text,
            "token Flex scaduto (1012). Genera un nuovo token in Client Portal → Flex Web Service Configuration. "
            "[Token has expired.]");
  EXPECT_EQ(flex_error(1014, "").kind, ConnectorError::Kind::Config);
  EXPECT_EQ(flex_error(1018, "x").kind, ConnectorError::Kind::RateLimited);
  auto other = flex_error(1003, " ");
  EXPECT_EQ(other.kind, ConnectorError::Kind::Provider);
  EXPECT_EQ(other.code, "1003");
  EXPECT_EQ(other.text, "errore Flex Web Service");
}

// Two fetches through one client, the first dated and the second not. They make four requests in
// all, since each fetch needs one SendRequest and one GetStatement.
TEST(FlexClient, RequestLinesCarryTheTokenFirstAndNothingElseOfIt) {
  FakeFlex fake([](const testing::FakeRequest& r) {
    return r.path.ends_with("SendRequest") ? reference("42") : statement("20250101", "20250107");
  });
  auto timer = std::make_shared<FakeTimer>();
  auto client = client_for(fake.server, timer);
  // The blanks around the query id are dropped by the client: the request line below carries
  // q=123. The connector is stricter and refuses such an id before it gets here.
  auto body = flex_fetch_statement(*client, " 123 ", core::NaiveDate{2025, 1, 1}, core::NaiveDate{2025, 1, 7}, nullptr);
  ASSERT_TRUE(body.has_value()) << body.error().display();
  EXPECT_NE(body->find("FlexQueryResponse"), std::string::npos);
  auto undated = flex_fetch_statement(*client, "123", std::nullopt, core::NaiveDate{2025, 1, 7}, nullptr);
  ASSERT_TRUE(undated.has_value());
  const auto requests = fake.split();
  ASSERT_EQ(requests.size(), 4U);
  // A blank must become %20 rather than a plus sign, and the token's own plus sign %2B, or a form
  // decoder would mix up the two.
  const std::string t = "t=tok%20en%26%3D%2F%2B%C3%A9";
  EXPECT_EQ(requests[0].path, "/AccountManagement/FlexWebService/SendRequest");
  EXPECT_EQ(requests[0].raw_query, t + "&q=123&v=3&fd=20250101&td=20250107");
  EXPECT_EQ(requests[1].path, "/AccountManagement/FlexWebService/GetStatement");
  // The poll sends the reference code in `q`, the parameter that held the query id in the first
  // step, and sends no dates.
  EXPECT_EQ(requests[1].raw_query, t + "&q=42&v=3");
  EXPECT_EQ(requests[2].raw_query, t + "&q=123&v=3");
  // Decoded, the pairs are the ones sent, token included, in order.
  const auto pairs = testing::parse_form(requests[0].raw_query);
  ASSERT_EQ(pairs.size(), 5U);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"t", std::string(kToken)}));
  EXPECT_EQ(client->requests(), 4U);
  // Poll 7 s after the reference code, twice; nothing else waited.
  EXPECT_EQ(timer->sleeps(), as_seconds({7, 7}));
}

// Each case scripts the answers to both steps and lists the exact sleeps that must follow. Code
// 1019 at the poll waits 10, 20, 40 and then 60 s, since the next doubling, 80, is cut to the cap;
// 1009 begins one doubling later, at 20 s. Code 1018 waits a flat 61 s whenever it comes, and the
// 7 s before the first poll is added after a reference code arrives.
TEST(FlexClient, WaitSchedules) {
  const struct {
    const char* name;
    std::vector<std::string> starts;  // answers to SendRequest, in turn (the last repeats)
    std::vector<std::string> polls;   // answers to GetStatement, in turn (the last repeats)
    // Compared in full and in order, so an additional wait, such as one from the request window,
    // would fail the case too. The scripts stay within ten requests; the longest, "1001 nine
    // times", makes nine.
    std::vector<std::chrono::nanoseconds> sleeps;
    std::optional<std::string> error;  // "kind code text" or nothing for a statement
    // Counts the SendRequest calls alone. It tells a retried poll, which keeps the reference code,
    // from a fetch begun again: 1019 leaves the count at 1, while each 1017 discards the code and
    // asks for a new one until the third is final, giving 3.
    std::size_t send_requests;
  } cases[] = {
      {"1019 at the poll", {reference("R")}, {flex_code(1019), flex_code(1019), flex_code(1019), flex_code(1019),
                                              flex_code(1019), statement("20250101", "20250107")},
       as_seconds({7, 10, 20, 40, 60, 60}), std::nullopt, 1},
      {"1009 at the start", {flex_code(1009), flex_code(1009), flex_code(1009), reference("R")},
       {statement("20250101", "20250107")}, as_seconds({20, 40, 60, 7}), std::nullopt, 4},
      {"1018 at the start and the poll", {flex_code(1018), reference("R")},
       {flex_code(1018), statement("20250101", "20250107")}, as_seconds({61, 7, 61}), std::nullopt, 2},
      {"1001 nine times", {flex_code(1001)}, {}, as_seconds({10, 20, 40, 60, 60, 60, 60, 60}),
       "Provider 1001 Please try again shortly.", 9},
      {"1017 three times", {reference("R")}, {flex_code(1017, "expired")}, as_seconds({7, 7, 7}),
       "Provider 1017 reference code Flex rifiutato più volte", 3},
      {"1012 at the start", {flex_code(1012, "Token has expired.")}, {}, {},
       "InvalidCredentials  token Flex scaduto (1012). Genera un nuovo token in Client Portal → Flex Web Service "
       "Configuration. [Token has expired.]",
       1},
      {"a statement at the start", {statement("20250101", "20250107")}, {}, {},
       "UnexpectedResponse  SendRequest ha restituito un report invece di un ReferenceCode", 1},
  };
  // In "1001 nine times" eight waits separate nine attempts, and the ninth answer is returned as
  // the error. The waits add up to 370 s, so it is the number of attempts that ends the fetch and
  // not the 600 s deadline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mutex and both counters are declared before `fake`, so they outlive the server whose
    // handler refers to them.
    std::mutex m;
    std::size_t s = 0, p = 0;
    FakeFlex fake([&](const testing::FakeRequest& r) {
      std::lock_guard lock(m);
      // The index stops at the last answer while `s` goes on counting, so `s` ends as the number
      // of SendRequest calls made, even when the script is shorter.
      if (r.path.ends_with("SendRequest")) return c.starts[std::min(s++, c.starts.size() - 1)];
      // A case may leave `polls` empty only if its fetch ends before any GetStatement, as the
      // cases whose starts give no reference code do; with an empty list there is no last answer
      // to repeat.
      return c.polls[std::min(p++, c.polls.size() - 1)];
    });
    auto timer = std::make_shared<FakeTimer>();
    auto client = client_for(fake.server, timer);
    auto body = flex_fetch_statement(*client, "1", std::nullopt, core::NaiveDate{2025, 1, 7}, nullptr);
    if (c.error) {
      ASSERT_FALSE(body.has_value());
      const auto& e = body.error();
      // Kinds other than the first two get the label "UnexpectedResponse", so a new case that
      // expects a different kind needs its own branch here.
      const std::string kind = e.kind == ConnectorError::Kind::Provider             ? "Provider"
                               : e.kind == ConnectorError::Kind::InvalidCredentials ? "InvalidCredentials"
                                                                                     : "UnexpectedResponse";
      // An error without a code leaves two blanks between kind and text, which is why
      // "InvalidCredentials  token" is spelt that way in the table.
      EXPECT_EQ(kind + " " + e.code + " " + e.text, *c.error);
    } else {
      ASSERT_TRUE(body.has_value()) << body.error().display();
    }
    EXPECT_EQ(timer->sleeps(), c.sleeps);
    EXPECT_EQ(s, c.send_requests);
  }
}

TEST(FlexClient, DeadlineWhilePolling) {
  // Polled past the deadline: "timeout". A retryable code that arrives after
  // the deadline (here the reply itself took eleven minutes) names that code.
  for (const bool slow_reply : {false, true}) {
    // Created before `fake` because the handler moves this clock by reference while it answers.
    auto timer = std::make_shared<FakeTimer>();
    FakeFlex fake([&](const testing::FakeRequest& r) {
      if (r.path.ends_with("SendRequest")) return reference("R");
      // A reference code in answer to a poll does not end the fetch; the client polls again, so
      // this script never yields a statement and only the deadline can stop it.
      if (!slow_reply) return reference("R");
      // The clock stood at 7 s when the poll went out and reads 667 s when the reply comes back,
      // past the 600 s deadline. The code is one that is normally retried, but there is no time
      // left for another wait.
      timer->advance(660s);
      return flex_code(1019);
    });
    auto client = client_for(fake.server, timer);
    auto body = flex_fetch_statement(*client, "1", std::nullopt, core::NaiveDate{2025, 1, 7}, nullptr);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind, ConnectorError::Kind::Provider);
    EXPECT_EQ(body.error().code, slow_reply ? "1019" : "timeout");
    EXPECT_EQ(body.error().text, "il report Flex non è stato generato entro 10 minuti; riprova più tardi");
    if (!slow_reply) {
      // In this variant time passes only through sleeps, so their total shows when polling ended:
      // after the 600 s deadline, yet within 100 s of it.
      EXPECT_GT(timer->slept(), 600s);
      EXPECT_LT(timer->slept(), 700s);
    }
  }
}

// The ten admissions fall at seconds 0 to 9 and the clock then reads 10. The oldest leaves the 60
// s window at second 60, so the eleventh request sleeps 50 s and is counted after that.
TEST(FlexClient, TheEleventhRequestWaitsForTheFirstToBeAMinuteOld) {
  FakeFlex fake([](const testing::FakeRequest&) { return std::string(); });
  auto timer = std::make_shared<FakeTimer>();
  auto client = client_for(fake.server, timer);
  for (int i = 0; i < 10; ++i) {
    client->admit();
    timer->advance(1s);
  }
  EXPECT_TRUE(timer->sleeps().empty());
  client->admit();
  EXPECT_EQ(timer->sleeps(), as_seconds({50}));
  EXPECT_EQ(client->requests(), 11U);
}

// A failed HTTP status surfaces as a Network error with the status intact, and 300 characters of
// body are cut to 200. The request line carries the token, so the displayed text is searched for
// its beginning as well.
TEST(FlexClient, HttpErrorsKeepTheStatusAndTwoHundredCharacters) {
  ScriptedServer server(ScriptedServer::Routed{}, [](const RecordedRequest&) {
    ScriptedReply r;
    r.status = 404;
    r.body = std::string(300, 'x');
    return r;
  });
  auto timer = std::make_shared<FakeTimer>();
  auto client = client_for(server, timer);
  auto body = flex_fetch_statement(*client, "1", std::nullopt, core::NaiveDate{2025, 1, 7}, nullptr);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, ConnectorError::Kind::Network);
  EXPECT_EQ(body.error().net.kind, net::NetError::Kind::Http);
  EXPECT_EQ(body.error().net.status, 404);
  EXPECT_EQ(body.error().net.text, std::string(200, 'x'));
  EXPECT_EQ(body.error().display().find("tok"), std::string::npos);
}

// The sink of a run: records everything, equity and rates included.
class RunSink : public test::RecordingSink {
 public:
  std::vector<std::string> commits;  // cursor values in commit order
  std::vector<std::string> progress_calls;
  std::size_t equity = 0;
  bool cancel = false;
  // Only commits with a text cursor enter `commits`. The list of windows still due is committed as
  // a JSON array and is left out, so the sizes checked below count finished windows. The value is
  // read before `c` is moved on to the base sink, which stores the cursor.
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    if (c && c->second.is_string()) commits.push_back(std::string(*c->second.as_string()));
    return RecordingSink::commit(std::move(c));
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override {
    ++equity;
    return {};
  }
  std::expected<void, ConnectorError> add_fx_rates(std::vector<db::FxRate>) override { return {}; }
  // An unknown total prints as 0, so in this list "0/0" can mean either no windows or no total.
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    progress_calls.push_back(fmt::format("{} {}/{}", stage, done, total.value_or(0)));
  }
  bool is_cancelled() override { return cancel; }
};

std::int64_t utc_ms(int y, int mo, int d, int h) {
  return core::naive_utc_to_ms(*core::make_date_time(*core::make_date(y, mo, d), h, 0, 0, 0));
}

// The token is padded with blanks and the runs still succeed with it, while the query id has none,
// because the connector accepts digits only there.
SyncRequest run_input(std::optional<std::string> external_ref = std::nullopt,
                      core::json::Value settings = core::json::Value::object({})) {
  SyncRequest r;
  r.account.provider = core::ProviderId::InteractiveBrokers;
  r.account.base_currency = "USD";
  r.account.external_ref = std::move(external_ref);
  r.account.settings = std::move(settings);
  security::CredentialMap creds;
  creds.set("token", std::string(" ") + std::string(kToken) + " ");
  creds.set("queryId", "777");
  r.credentials = std::move(creds);
  return r;
}

// A service whose every window's statement holds one trade on its first day,
// and which answers the given windows (by their start) with a Flex code.
struct WindowService {
  // Looked up when the statement is polled, so a listed window still gets a reference code first.
  // Tests may change the map between runs to make a window start answering.
  std::map<std::string, std::uint32_t> codes;  // fd → Flex code at the poll
  std::string second_account;
  std::mutex m;
  // The poll brings back nothing but the reference number, so the dates are remembered here under
  // it.
  std::map<std::string, std::string> pending;  // reference → fd|td
  int next = 0;
  std::unique_ptr<FakeFlex> fake;
  WindowService() {
    fake = std::make_unique<FakeFlex>([this](const testing::FakeRequest& r) {
      std::lock_guard lock(m);
      if (r.path.ends_with("SendRequest")) {
        const std::string ref = std::to_string(++next);
        // Both dates are required: this service serves connector runs, which always send a range,
        // and an undated request would have no value to read.
        pending[ref] = *r.param("fd") + "|" + *r.param("td");
        return reference(ref);
      }
      const std::string span = pending[*r.param("q")];
      // The stored span is two eight-digit dates around a bar, as in "20210101|20211231", so the
      // second date starts at index 9.
      const std::string fd = span.substr(0, 8), td = span.substr(9);
      if (auto it = codes.find(fd); it != codes.end()) return flex_code(it->second, "");
      const std::string extra =
          second_account.empty()
              ? std::string()
              : fmt::format("<FlexStatement accountId=\"{}\" fromDate=\"{}\" toDate=\"{}\"></FlexStatement>",
                            second_account, fd, td);
      // The trade id is built from the first day of the window, so asking for the same window
      // twice returns the same trade, and the number of stored executions follows the number of
      // windows answered.
      return statement(fd, td, "U1", extra, trade("T" + fd, fd + ";120000"));
    });
  }
  std::vector<std::string> windows() const {
    std::vector<std::string> out;
    for (const auto& r : fake->split()) {
      if (r.path.ends_with("SendRequest")) out.push_back(ymd_dashed(*r.param("fd")) + ".." + ymd_dashed(*r.param("td")));
    }
    return out;
  }
};

// `now` is a fixed wall time, used to decide which days to ask for. It is separate from the timer,
// so the waits of a run do not move its last window.
FlexConnector connector_at(const WindowService& service, std::int64_t now, std::shared_ptr<FakeTimer> timer) {
  return FlexConnector(service.fake->server.base_url(), FlexTiming{}, [now] { return now; }, std::move(timer));
}

// The walk starts on 1 January four years before the current one and takes at most 365 days at a
// time. In the leap year 2024 that ends a day early, on 30 December, so the last window opens on
// the 31st. Five windows at two requests each give the ten counted.
TEST(FlexConnector, FirstSyncWalksFiveYearlyWindows) {
  WindowService service;
  auto conn = connector_at(service, utc_ms(2025, 6, 15, 12), std::make_shared<FakeTimer>());
  RunSink sink;
  auto stats = conn.sync(run_input(), sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  const std::vector<std::string> want = {"2021-01-01..2021-12-31", "2022-01-01..2022-12-31", "2023-01-01..2023-12-31",
                                         "2024-01-01..2024-12-30", "2024-12-31..2025-06-15"};
  EXPECT_EQ(service.windows(), want);
  // The cursor moves to the last day of a window once that window is stored, so a run that stops
  // midway loses only the window it was in.
  EXPECT_EQ(sink.commits,
            (std::vector<std::string>{"2021-12-31", "2022-12-31", "2023-12-31", "2024-12-30", "2025-06-15"}));
  EXPECT_EQ(stats->executions, 5U);
  EXPECT_EQ(stats->streams, std::vector<std::string>{"flex"});
  EXPECT_EQ(stats->requests, 10U);
  EXPECT_EQ(stats->history_quality, core::DataQuality::Complete);
  EXPECT_EQ(sink.progress_calls.front(), "Report Flex IBKR 0/5");
  EXPECT_EQ(sink.progress_calls.back(), "Report Flex IBKR 5/5");
  // Positions only once, from the last window, under "flex".
  const auto positions = std::count_if(sink.calls.begin(), sink.calls.end(),
                                       [](const std::string& c) { return c.starts_with("positions:"); });
  EXPECT_EQ(positions, 1);
  EXPECT_NE(std::find(sink.calls.begin(), sink.calls.end(), "positions:flex:0"), sink.calls.end());
  EXPECT_EQ(sink.executions.front().source, core::SourceKind::Api);
}

// A query of one account that returns several statements in one window
// (March with SAP open, April with nothing open): the positions the run
// shows are the latest statement's, whatever their order, and every day of
// both keeps its balance and equity.
TEST(FlexConnector, PositionsOfTheLatestStatementOfAWindow) {
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // March alone has one open position and three equity days. The files with both months give six
  // equity days but no position, in either order, because April's statement is the later one.
  const struct {
    const char* file;
    const char* positions;
    std::size_t equity;
  } cases[] = {{"flex_statement_march_april.xml", "positions:flex:0", 6},
               {"flex_statement_april_march.xml", "positions:flex:0", 6},
               {"flex_statement_march.xml", "positions:flex:1", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string doc = read(c.file);
    ASSERT_FALSE(doc.empty());
    FakeFlex fake([&](const testing::FakeRequest& r) { return r.path.ends_with("SendRequest") ? reference("1") : doc; });
    FlexConnector conn(fake.server.base_url(), FlexTiming{}, [] { return utc_ms(2024, 5, 2, 12); },
                       std::make_shared<FakeTimer>());
    SyncRequest request = run_input("U1111111");
    // From 1 March to 2 May 2024 is far less than a year, so the run asks for a single window and
    // both statements arrive together.
    request.history_start = utc_ms(2024, 3, 1, 12);
    RunSink sink;
    auto stats = conn.sync(request, sink);
    ASSERT_TRUE(stats.has_value()) << stats.error().display();
    EXPECT_EQ(sink.commits, std::vector<std::string>{"2024-05-02"});  // one window
    std::vector<std::string> positions;
    for (const auto& call : sink.calls) {
      if (call.starts_with("positions:")) positions.push_back(call);
    }
    EXPECT_EQ(positions, std::vector<std::string>{c.positions});
    EXPECT_EQ(sink.equity, c.equity);
  }
}

// The start day comes from the cursor less seven days, from the requested history start or from
// the floor, here 2021-01-01. A full run passes over the cursor. Only a requested start below the
// floor warns; an old cursor is raised to it without a word, and one of the wrong JSON type is
// ignored.
TEST(FlexConnector, CursorsAndTheFloor) {
  const struct {
    const char* name;
    std::optional<core::json::Value> cursor;
    std::optional<std::int64_t> history_start;
    bool full;
    std::vector<std::string> windows;
    bool floor_warning;
  } cases[] = {
      {"a cursor resumes seven days back", core::json::Value::string("2025-06-10"), std::nullopt, false,
       {"2025-06-03..2025-06-12"}, false},
      {"a cursor that is a number is no cursor", core::json::Value::integer(20250610), std::nullopt, false,
       {"2021-01-01..2021-12-31", "2022-01-01..2022-12-31", "2023-01-01..2023-12-31", "2024-01-01..2024-12-30",
        "2024-12-31..2025-06-12"},
       false},
      {"a cursor older than the floor moves silently", core::json::Value::string("2019-05-01"), std::nullopt, false,
       {"2021-01-01..2021-12-31", "2022-01-01..2022-12-31", "2023-01-01..2023-12-31", "2024-01-01..2024-12-30",
        "2024-12-31..2025-06-12"},
       false},
      {"a history start before the floor warns", std::nullopt, utc_ms(2018, 1, 1, 12), false,
       {"2021-01-01..2021-12-31", "2022-01-01..2022-12-31", "2023-01-01..2023-12-31", "2024-01-01..2024-12-30",
        "2024-12-31..2025-06-12"},
       true},
      {"a history start inside the floor", std::nullopt, utc_ms(2025, 3, 1, 12), false, {"2025-03-01..2025-06-12"},
       false},
      {"a start after today gives no window", core::json::Value::string("2025-06-30"), std::nullopt, false, {}, false},
      {"a full resync ignores the cursor", core::json::Value::string("2025-06-10"), utc_ms(2025, 6, 1, 12), true,
       {"2025-06-01..2025-06-12"}, false},
  };
  // For the cursor of 30 June, seven days back is the 23rd, still after today, the 12th. The run
  // then succeeds with no request at all and a single progress call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowService service;
    auto conn = connector_at(service, utc_ms(2025, 6, 12, 15), std::make_shared<FakeTimer>());
    RunSink sink;
    if (c.cursor) sink.cursors.insert_or_assign("flex:to", *c.cursor);
    auto input = run_input();
    input.history_start = c.history_start;
    input.full = c.full;
    auto stats = conn.sync(input, sink);
    ASSERT_TRUE(stats.has_value()) << stats.error().display();
    EXPECT_EQ(service.windows(), c.windows);
    const std::string floor_text =
        "IBKR: lo storico Flex è disponibile solo per i quattro anni solari precedenti e l'anno in corso.";
    EXPECT_EQ(std::find(stats->warnings.begin(), stats->warnings.end(), floor_text) != stats->warnings.end(),
              c.floor_warning);
    if (c.windows.empty()) {
      EXPECT_EQ(sink.progress_calls, (std::vector<std::string>{"Report Flex IBKR 0/0"}));
      EXPECT_EQ(stats->requests, 0U);
    }
  }
}

// A window that answers 1003 is handled by its place in the run: an earlier one is skipped, warned
// about and kept as due, while the last one fails the run.
TEST(FlexConnector, NoStatementForAWindow) {
  {
    WindowService service;
    service.codes["20210101"] = 1003;
    auto conn = connector_at(service, utc_ms(2025, 6, 15, 12), std::make_shared<FakeTimer>());
    RunSink sink;
    auto stats = conn.sync(run_input(), sink);
    ASSERT_TRUE(stats.has_value()) << stats.error().display();
    EXPECT_EQ(stats->warnings.front(), "IBKR: nessun report disponibile dal 2021-01-01 al 2021-12-31.");
    EXPECT_EQ(sink.commits.size(), 4U);  // the later windows; 2021 stays due
    EXPECT_EQ(stats->executions, 4U);
    EXPECT_EQ(stats->history_quality, core::DataQuality::Partial);
    EXPECT_EQ(core::json::to_text(sink.cursors.at("flex:due")), R"([["2021-01-01","2021-12-31"]])");

    // The next run asks 2021 again first (still none: warned again, still
    // due), then the last week from the cursor.
    const auto seen = static_cast<std::ptrdiff_t>(service.windows().size());
    auto again = conn.sync(run_input(), sink);
    ASSERT_TRUE(again.has_value());
    auto asked = service.windows();
    asked.erase(asked.begin(), asked.begin() + seen);
    EXPECT_EQ(asked, (std::vector<std::string>{"2021-01-01..2021-12-31", "2025-06-08..2025-06-15"}));
    EXPECT_EQ(again->warnings.front(), "IBKR: nessun report disponibile dal 2021-01-01 al 2021-12-31.");
    EXPECT_EQ(core::json::to_text(sink.cursors.at("flex:due")), R"([["2021-01-01","2021-12-31"]])");

    // Once it answers, its trade is stored and the window leaves the due list.
    service.codes.clear();
    const auto before = sink.executions.size();
    auto answered = conn.sync(run_input(), sink);
    ASSERT_TRUE(answered.has_value());
    EXPECT_TRUE(answered->warnings.empty());
    // The sink appends rows without removing repeats, and the last week is read again from the
    // cursor, so its trade arrives a second time next to the one from 2021.
    EXPECT_EQ(sink.executions.size(), before + 2);  // 2021's trade and the last week's again
    EXPECT_EQ(core::json::to_text(sink.cursors.at("flex:due")), "[]");
    EXPECT_EQ(answered->history_quality, core::DataQuality::Complete);
  }
  {
    WindowService service;
    // The start of the final window. With the code there, the four earlier windows are already
    // committed when the run returns its error.
    service.codes["20241231"] = 1003;
    auto conn = connector_at(service, utc_ms(2025, 6, 15, 12), std::make_shared<FakeTimer>());
    RunSink sink;
    auto stats = conn.sync(run_input(), sink);
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error().code, "1003");
    // The windows before stay committed; the next run resumes from the last.
    EXPECT_EQ(sink.commits.back(), "2024-12-30");
  }
}

// With two accounts in the statement and none chosen, the run is refused rather than picking one.
// The message lists them sorted, U0 before U1, although U1 comes first in the document.
TEST(FlexConnector, AccountsOfTheQuery) {
  WindowService service;
  service.second_account = "U0";
  auto conn = connector_at(service, utc_ms(2025, 6, 15, 12), std::make_shared<FakeTimer>());
  RunSink sink;
  auto refused = conn.sync(run_input(), sink);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ConnectorError::Kind::Config);
  EXPECT_EQ(refused.error().text,
            "la Flex Query contiene più conti (U0, U1): indica il conto IBKR da usare nel riferimento esterno del "
            "conto Kavro");
  RunSink sink2;
  // The lower-case "u1" finds U1, so the external reference is matched without regard to letter
  // case.
  auto chosen = conn.sync(run_input("u1"), sink2);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
  auto missing = conn.check(run_input("U9"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "il conto U9 non è presente nella Flex Query (conti trovati: U0, U1)");
}

// At 03:00 UTC on the 16th it is 23:00 on the 15th in New York, and the days asked for follow the
// report zone. The range from the 9th to the 15th is seven days with both ends included.
TEST(FlexConnector, CheckReadsASevenDayStatement) {
  WindowService service;
  auto conn = connector_at(service, utc_ms(2025, 6, 16, 3), std::make_shared<FakeTimer>());  // still the 15th in New York
  auto c = conn.check(run_input());
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(service.windows(), std::vector<std::string>{"2025-06-09..2025-06-15"});
  EXPECT_TRUE(c->ok);
  EXPECT_EQ(c->external_ref, "U1");
  EXPECT_EQ(c->base_currency, "USD");
  ASSERT_TRUE(c->permissions.has_value());
  EXPECT_EQ(c->permissions->can_trade, false);
  EXPECT_EQ(c->position_mode, core::PositionMode::Netting);
  EXPECT_EQ(c->warnings.back(),
            "Fuso orario dei report Flex assunto America/New_York (non documentato da IBKR): verificalo su "
            "un'operazione nota.");

  // Once the account settings name a zone, nothing is assumed any more and the warning goes.
  auto explicit_zone = conn.check(run_input(std::nullopt, *core::json::parse(R"({"flexTimezone":"Europe/Rome"})")));
  ASSERT_TRUE(explicit_zone.has_value());
  EXPECT_TRUE(explicit_zone->warnings.empty());
}

// Bad input is caught before the network is touched, which the empty request list at the end
// confirms. A missing token is a credential error, but a missing or malformed query id is a
// configuration one.
TEST(FlexConnector, CredentialsAndZoneRefusedBeforeAnyRequest) {
  WindowService service;
  auto conn = connector_at(service, utc_ms(2025, 6, 15, 12), std::make_shared<FakeTimer>());
  auto with = [](std::string_view token, std::string_view query) {
    SyncRequest r = run_input();
    security::CredentialMap m;
    // An empty argument leaves the key out altogether, so the missing-value cases test an absent
    // entry and not an empty one.
    if (!token.empty()) m.set("token", token);
    if (!query.empty()) m.set("queryId", query);
    r.credentials = std::move(m);
    return r;
  };
  SyncRequest none = run_input();
  none.credentials.reset();
  const struct {
    SyncRequest input;
    ConnectorError::Kind kind;
    std::string text;
  } cases[] = {
      {none, ConnectorError::Kind::InvalidCredentials, "token Flex e Query ID mancanti"},
      {with("", "1"), ConnectorError::Kind::InvalidCredentials, "token Flex mancante"},
      {with("t", ""), ConnectorError::Kind::Config, "Query ID della Flex Query mancante"},
      {with("t", " 123"), ConnectorError::Kind::Config, "Query ID non valido: ' 123' (deve contenere solo cifre)"},
      {run_input(std::nullopt, *core::json::parse(R"({"flexTimezone":"europe/rome"})")),
       ConnectorError::Kind::Config, "fuso orario Flex non valido: 'europe/rome'"},
  };
  // " 123" is refused as it stands, not trimmed, and zone names must match in exact case:
  // "europe/rome" fails where "Europe/Rome" is accepted.
  for (const auto& c : cases) {
    auto r = conn.check(c.input);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  EXPECT_TRUE(service.fake->server.requests().empty());
  // A zone that is not a text falls back to New York.
  auto zone = flex_time_zone(*core::json::parse(R"({"flexTimezone":5})"));
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->zone.name(), "America/New_York");
  EXPECT_FALSE(zone->explicit_);
}

// Rows that cannot be read do not fail the run. They are dropped, counted together in one warning
// for the window, and lower the history quality to Partial.
TEST(FlexConnector, UnreadableRowsMakeTheHistoryPartial) {
  std::string rows;
  for (int i = 0; i < 12; ++i) {
    rows += fmt::format(
        "<Trade accountId=\"U1\" currency=\"USD\" assetCategory=\"STK\" symbol=\"X\" tradeID=\"B{}\" "
        "dateTime=\"20250610;100000\" quantity=\"q{}\" tradePrice=\"1\" buySell=\"BUY\" levelOfDetail=\"EXECUTION\" />",
        i, i);
  }
  FakeFlex fake([&](const testing::FakeRequest& r) {
    return r.path.ends_with("SendRequest") ? reference("1") : statement("20250603", "20250612", "U1", "", rows);
  });
  FlexConnector conn(fake.server.base_url(), FlexTiming{}, [] { return utc_ms(2025, 6, 12, 15); },
                     std::make_shared<FakeTimer>());
  RunSink sink;
  // Seven days before this cursor is 3 June, which gives the single window 2025-06-03 to
  // 2025-06-12 that the statement and the warning both name.
  sink.cursors.insert_or_assign("flex:to", core::json::Value::string("2025-06-10"));
  auto stats = conn.sync(run_input(), sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();
  EXPECT_EQ(stats->history_quality, core::DataQuality::Partial);
  ASSERT_EQ(stats->warnings.size(), 1U);
  EXPECT_TRUE(stats->warnings[0].starts_with("IBKR 2025-06-03–2025-06-12: 12 righe scartate (Trade: quantità non "
                                             "numerico: 'q0'; "))
      << stats->warnings[0];
  // The warning counts all 12 rows but quotes only the first five reasons, q0 to q4; the closing
  // bracket right after 'q4' shows that the list ends there.
  EXPECT_NE(stats->warnings[0].find("'q4')"), std::string::npos);
  EXPECT_EQ(stats->warnings[0].find("'q5'"), std::string::npos);
}

TEST(FlexConnector, CancelledBeforeTheNextWindow) {
  WindowService service;
  auto conn = connector_at(service, utc_ms(2025, 6, 15, 12), std::make_shared<FakeTimer>());
  RunSink sink;
  // Set before the run starts, so the first question to the sink already stops it and not even a
  // SendRequest goes out.
  sink.cancel = true;
  auto stats = conn.sync(run_input(), sink);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().kind, ConnectorError::Kind::Cancelled);
  EXPECT_TRUE(service.fake->server.requests().empty());
}

}  // namespace
}  // namespace kavro::connectors::ibkr
