/*
 * Covers the layers between the connector and Bitget's HTTP interface: turning error codes into
 * error kinds, unwrapping the reply envelope, signing, measuring the server clock, reading
 * credentials and the read-only policy. Pure functions are tested with tables of inputs, while the
 * rest goes through a fake server that records what it receives. A signed read needs a client and
 * a signer made from the request's credentials, both on one clock; a measured offset reaches the
 * signature only after set_clock_offset. The last test bypasses bitget_get to show that forbidden
 * writes are stopped inside the client.
 */
#include <gtest/gtest.h>

#include "kavro/connectors/providers/bitget/bitget_test_support.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using K = ConnectorError::Kind;
using net::testing::ScriptedReply;
using testing::BitgetFake;

// Suffixes added after Bitget's own message, for the codes that concern the timestamp or the IP
// address. They start with a space because they are appended directly to the text.
const std::string kClock = " \xE2\x80\x94 controlla l'orologio del sistema (tolleranza 30 s)";
const std::string kIp = " \xE2\x80\x94 IP non autorizzato per la chiave";

// Codes are compared as whole text, so "400010" is not taken for 40001. The status takes part as
// well: 43011 is RateLimited with status 429 but an ordinary provider error with 400. Clock and IP
// problems stay InvalidCredentials and differ from a bad key only by their suffix.
TEST(BitgetError, EveryRowOfTheCodeTable) {
  const struct {
    std::uint16_t status;
    const char* code;
    K kind;
    std::string text;
  } cases[] = {
      {200, "429", K::RateLimited, "Bitget 429: m"},
      {200, "40001", K::InvalidCredentials, "Bitget 40001: m"},
      {200, "40002", K::InvalidCredentials, "Bitget 40002: m"},
      {200, "40003", K::InvalidCredentials, "Bitget 40003: m"},
      {200, "40006", K::InvalidCredentials, "Bitget 40006: m"},
      {200, "40009", K::InvalidCredentials, "Bitget 40009: m"},
      {200, "40011", K::InvalidCredentials, "Bitget 40011: m"},
      {200, "40012", K::InvalidCredentials, "Bitget 40012: m"},
      {200, "40036", K::InvalidCredentials, "Bitget 40036: m"},
      {200, "40037", K::InvalidCredentials, "Bitget 40037: m"},
      {200, "40041", K::InvalidCredentials, "Bitget 40041: m"},
      {200, "40005", K::InvalidCredentials, "Bitget 40005: m" + kClock},
      {200, "40008", K::InvalidCredentials, "Bitget 40008: m" + kClock},
      {200, "40010", K::InvalidCredentials, "Bitget 40010: m" + kClock},
      {200, "40018", K::InvalidCredentials, "Bitget 40018: m" + kIp},
      {200, "40038", K::InvalidCredentials, "Bitget 40038: m" + kIp},
      {200, "22010", K::InvalidCredentials, "Bitget 22010: m" + kIp},
      {200, "40014", K::MissingPermission, "Bitget 40014: m"},
      {200, "40025", K::MissingPermission, "Bitget 40025: m"},
      {200, "40040", K::MissingPermission, "Bitget 40040: m"},
      {200, "40301", K::MissingPermission, "Bitget 40301: m"},
      {200, "70228", K::RateLimited, "Bitget 70228: m"},
      {200, "59044", K::RateLimited, "Bitget 59044: m"},
      {429, "43011", K::RateLimited, "Bitget 43011: m"},
      {0, "400010", K::Provider, ""},  // a longer code is not 40001
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ConnectorError e = bitget_error(c.status, c.code, "m");
    EXPECT_EQ(e.kind, c.kind);
    // Provider errors do not build their text from the "Bitget code: message" pattern, so the
    // table skips them; the check after the loop compares one through display().
    if (c.kind != K::Provider) {
      EXPECT_EQ(e.text, c.text);
    }
  }
  const ConnectorError p = bitget_error(400, "43011", "The parameter is not valid");
  EXPECT_EQ(p.kind, K::Provider);
  EXPECT_EQ(p.display(), "errore del provider (43011): The parameter is not valid");
  EXPECT_EQ(bitget_error(0, "40001", "").text, "Bitget 40001: ");
}

// A null `data` is still data and is returned as null, while a missing `data` is an error. Without
// a code that error is UnexpectedResponse; with a success code but no data it is a Provider error
// carrying 00000. A numeric code is read like its text form.
TEST(BitgetEnvelope, DataCodesAndMissingMembers) {
  const struct {
    const char* reply;
    const char* data;  // printed data, or empty for an error
    K kind;
    const char* text;
  } cases[] = {
      {R"({"code":"00000","msg":"success","data":[]})", "[]", K::Provider, ""},
      {R"({"code":"00000","msg":"success","data":null})", "null", K::Provider, ""},
      {R"({"code":"","data":{"a":1}})", R"({"a":1})", K::Provider, ""},
      {R"({"data":{"a":1}})", R"({"a":1})", K::Provider, ""},
      {R"({"msg":"only"})", "", K::UnexpectedResponse, "risposta Bitget senza 'data'"},
      {R"({"code":"00000","msg":"no data"})", "", K::Provider, ""},
      {R"({"code":40001,"msg":"bad key","data":null})", "", K::InvalidCredentials, "Bitget 40001: bad key"},
      {R"({"code":"43011","msg":"x","data":null})", "", K::Provider, ""},
  };
  // A row with printed data expects success, and its `kind` and `text` are then not looked at. In
  // error rows without a text only the kind is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The value returned on success is dereferenced a second time, so the reply is kept in a named
    // variable while the data is read.
    const Value reply = json(c.reply);
    auto data = bitget_envelope_data(reply);
    if (*c.data != '\0') {
      ASSERT_TRUE(data.has_value());
      EXPECT_EQ(core::json::to_text(**data), c.data);
    } else {
      ASSERT_FALSE(data.has_value());
      EXPECT_EQ(data.error().kind, c.kind);
      if (*c.text != '\0') {
        EXPECT_EQ(data.error().text, c.text);
      }
    }
  }
  auto no_data = bitget_envelope_data(json(R"({"code":"00000","msg":"no data"})"));
  ASSERT_FALSE(no_data.has_value());
  EXPECT_EQ(no_data.error().display(), "errore del provider (00000): no data");
}

// The code in the body is judged before the HTTP status, and the status decides only when the code
// reports success. Failures queued on the fake are used up one per request, so how many are queued
// also shows whether the client tried again.
TEST(BitgetGet, BitgetsCodeGoesBeforeTheStatus) {
  auto account = quiet_account();
  BitgetFake fake(account, [] { return kNow; });
  const auto client = test_client(fake.base_url());
  // The signer takes the client's own clock, so timestamps come from the same source as the
  // client's timing.
  auto signer = *bitget_credentials(account_request(account), client.clock);
  // 500 with a success code: the status decides.
  for (int i = 0; i < 2; ++i) {  // the first attempt and its retry
    fake.fail_next("/api/v3/account/settings", BitgetFake::bitget_error_reply(500, "00000", "ok"));
  }
  auto e500 = bitget_get(client, signer.get(), kUtaSettings, {});
  ASSERT_FALSE(e500.has_value());
  EXPECT_EQ(e500.error().kind, K::Network);
  // 400 with a key code: the code decides.
  fake.fail_next("/api/v3/account/settings", BitgetFake::bitget_error_reply(400, "40037", "Apikey does not exist"));
  // A single failure is queued here, so getting the error back also shows that this one is not
  // retried; a second attempt would have found the normal reply.
  auto e400 = bitget_get(client, signer.get(), kUtaSettings, {});
  ASSERT_FALSE(e400.has_value());
  EXPECT_EQ(e400.error().kind, K::InvalidCredentials);
  EXPECT_EQ(e400.error().text, "Bitget 40037: Apikey does not exist");
  // a non-JSON 2xx body
  fake.fail_next("/api/v3/account/settings", connectors::testing::json_reply(200, "<html>"));
  auto bad = bitget_get(client, signer.get(), kUtaSettings, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, K::UnexpectedResponse);
  // Ends with a plain read, which shows that the queued failures are used up and that the same
  // signer still works after three errors.
  auto fine = bitget_get(client, signer.get(), kUtaSettings, {});
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(json_field_text(*fine, "accountMode"), std::optional<std::string>("classic"));
}

TEST(BitgetSign, KnownAnswerAndTheTextSigned) {
  // Computed with: printf %s "$prehash" | openssl dgst -sha256 -hmac bg-test-secret -binary | base64
  EXPECT_EQ(bitget_signature("bg-test-secret", "1700000000000GET/api/v2/spot/trade/fills?symbol=BTCUSDT&limit=100"),
            "uB6EdFAwxUHkLh11UdSxf7H4jIDumXkUQTYz/fUXeGM=");
  // The signed text is timestamp, method, path, query and body with nothing between them. The
  // question mark is added only when there is a query, and a body follows the path directly.
  EXPECT_EQ(bitget_prehash("1", "GET", "/p", "symbol=BTCUSDT&limit=100", ""), "1GET/p?symbol=BTCUSDT&limit=100");
  EXPECT_EQ(bitget_prehash("1", "GET", "/p", "", ""), "1GET/p");
  EXPECT_EQ(bitget_prehash("1", "POST", "/p", "", "{}"), "1POST/p{}");
}

// Runs once live and once in demo, where the only extra header is "paptrading" at the end. It also
// checks that the three sensitive header values do not survive redaction when the headers are
// dumped as text.
TEST(BitgetSign, HeadersInOrderQueryAsSentDemoMarkerAndRedaction) {
  for (const bool demo : {false, true}) {
    SCOPED_TRACE(demo);
    auto account = quiet_account();
    account.demo = demo;
    account.server_offset_ms = 2'500;
    BitgetFake fake(account, [] { return kNow; });
    const auto client = test_client(fake.base_url());
    auto signer = *bitget_credentials(account_request(account, demo ? R"({"environment":"demo"})" : "{}"), client.clock);
    auto time = bitget_server_time(client);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->offset_ms, 2'500);
    // Measuring the server time does not change the signer; the offset has to be handed over. From
    // then on the timestamp is kNow + 2'500, which matches the fake's shifted clock.
    signer->set_clock_offset(time->offset_ms);
    // The cursor holds a plus sign on purpose. It goes out as %2B, and the signature has to cover
    // that encoded form, because a signature over the raw "abc+1" would not match the query the
    // server sees.
    auto page = bitget_get(client, signer.get(), kUtaFills,
                           {{"category", "SPOT"}, {"limit", "100"}, {"cursor", "abc+1"}});
    ASSERT_TRUE(page.has_value()) << page.error().display();
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2U);
    EXPECT_EQ(reqs[0].header("ACCESS-KEY"), nullptr);  // the server time is unsigned
    const auto& r = reqs[1];
    EXPECT_EQ(r.target, "/api/v3/trade/fills?category=SPOT&limit=100&cursor=abc%2B1");
    std::vector<std::string> names;
    // Other headers are left out, so the comparison pins the relative order of the signing headers
    // without depending on what the HTTP layer adds.
    for (const auto& [k, v] : r.headers) {
      if (k.starts_with("ACCESS-") || k == "locale" || k == "paptrading") names.push_back(k);
    }
    std::vector<std::string> want = {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE", "locale"};
    if (demo) want.emplace_back("paptrading");
    EXPECT_EQ(names, want);
    EXPECT_EQ(*r.header("ACCESS-TIMESTAMP"), std::to_string(kNow + 2'500));
    EXPECT_EQ(*r.header("ACCESS-PASSPHRASE"), account.passphrase);
    EXPECT_EQ(*r.header("locale"), "en-US");
    const std::string prehash =
        std::to_string(kNow + 2'500) + "GET/api/v3/trade/fills?category=SPOT&limit=100&cursor=abc%2B1";
    EXPECT_EQ(*r.header("ACCESS-SIGN"), bitget_signature(account.api_secret, prehash));
    std::string dump;
    // Written as "name: value" lines, the shape in which headers would appear in a log.
    for (const auto& [k, v] : r.headers) dump += k + ": " + v + "\n";
    const std::string redacted = security::redact_secrets(dump);
    EXPECT_EQ(redacted.find(account.api_key), std::string::npos);
    EXPECT_EQ(redacted.find(*r.header("ACCESS-SIGN")), std::string::npos);
    EXPECT_EQ(redacted.find(account.passphrase), std::string::npos);
  }
}

TEST(BitgetSign, ARetryIsSignedAfresh) {
  auto account = quiet_account();
  std::int64_t tick = kNow;
  BitgetFake fake(account, [] { return kNow; });
  // The clock moves 7 ms on each reading, so two signatures made at different moments cannot share
  // a timestamp. The fake keeps its own fixed clock, and a few steps of 7 ms stay negligible
  // beside it.
  auto c = bitget_client_new(std::string_view(fake.base_url()), [&tick] { return tick += 7; });
  ASSERT_TRUE(c.has_value());
  auto signer = *bitget_credentials(account_request(account), c->clock);
  fake.fail_next("/api/v3/account/settings", BitgetFake::bitget_error_reply(503, "00000", "busy"));
  auto data = bitget_get(*c, signer.get(), kUtaSettings, {});
  ASSERT_TRUE(data.has_value()) << data.error().display();
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2U);
  EXPECT_NE(*reqs[0].header("ACCESS-TIMESTAMP"), *reqs[1].header("ACCESS-TIMESTAMP"));
  // Each attempt is checked against its own timestamp. A retry that renewed the timestamp but
  // reused the old signature would fail here.
  for (const auto& r : reqs) {
    EXPECT_EQ(*r.header("ACCESS-SIGN"),
              bitget_signature(account.api_secret, *r.header("ACCESS-TIMESTAMP") + "GET/api/v3/account/settings"));
  }
}

// The server is taken to have read its clock halfway between sending and receiving. With 200 ms
// between them the middle is 100 ms after sending, so a server time 500 ms after sending gives an
// offset of 400; with no delay it gives the full 500.
TEST(BitgetServerTime, OffsetAtTheMiddleAndWholeNumbersOnly) {
  auto t = server_time_of(json(R"({"serverTime":1700000000500})"), 1'700'000'000'000, 1'700'000'000'200);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->duration_ms, 200);
  EXPECT_EQ(t->offset_ms, 400);
  auto text = server_time_of(json(R"({"serverTime":"1700000000500"})"), 1'700'000'000'000, 1'700'000'000'000);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->offset_ms, 500);
  // Text is accepted only as a whole number, so a fraction is refused, not rounded. A missing
  // member, a null and a reply that is not an object give the same error.
  for (const char* bad : {R"({"serverTime":"1700000000500.5"})", R"({})", R"({"serverTime":null})", "[]"}) {
    auto e = server_time_of(json(bad), 0, 0);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().kind, K::UnexpectedResponse);
    EXPECT_EQ(e.error().text, "ora del server Bitget mancante");
  }
}

// Fields are checked in the order apiKey, apiSecret, passphrase, and the first one missing is
// named; a request with no credentials at all therefore reports the apiKey. A blank secret is
// treated like an absent one.
TEST(BitgetCredentials, TheFirstMissingFieldIsNamed) {
  const testing::BitgetAccount account;
  SyncRequest none = account_request(account);
  none.credentials.reset();
  // No clock is passed in this test, because nothing is signed.
  EXPECT_EQ(bitget_credentials(none, {}).error().text, "credenziale 'apiKey' mancante");
  SyncRequest empty_secret = account_request(account);
  empty_secret.credentials->set("apiSecret", std::string_view(""));
  auto e = bitget_credentials(empty_secret, {});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, K::Config);
  EXPECT_EQ(e.error().text, "credenziale 'apiSecret' mancante");
  SyncRequest no_pass = account_request(account);
  no_pass.credentials->erase("passphrase");
  EXPECT_EQ(bitget_credentials(no_pass, {}).error().text, "credenziale 'passphrase' mancante");
  // This older-looking form, a plain "demo" flag, selects the demo just as "environment":"demo"
  // does in the signing test.
  SyncRequest demo = account_request(account, R"({"demo":true})");
  EXPECT_TRUE((*bitget_credentials(demo, {}))->demo());
}

// Takes the policy's own list of writes and tries to send each one disguised as a read. The
// refusal must come from the client: every attempt returns the policy error, and the fake receives
// nothing.
TEST(BitgetPolicy, EveryForbiddenWriteIsRefusedBeforeTheServer) {
  BitgetFake fake(quiet_account(), [] { return kNow; });
  const auto client = test_client(fake.base_url());
  const auto& policy = net::bitget_policy();
  std::size_t refused = 0;
  for (const auto& w : policy.writes) {
    SCOPED_TRACE(std::string(w.method) + " " + std::string(w.path));
    // The client speaks GET and POST: other methods are aimed as a POST on their path.
    const auto method = w.method == "GET" ? net::RequestMethod::Get : net::RequestMethod::Post;
    std::string path(w.path);
    // Path placeholders are filled in so that the policy sees a concrete path, as in a real
    // request. The loop ends because the replacement contains no braces.
    for (std::size_t at = path.find("{}"); at != std::string::npos; at = path.find("{}")) path.replace(at, 2, "x1");
    // The endpoint is built by hand with the host of a permitted read, so neither an unknown host
    // nor a lookup in the list of reads can be what the test trips over before the path and method
    // are judged.
    const net::ReadEndpoint forged{policy.reads[0].host, path, "forged", 1, method, false};
    net::NetRequest req = net::net_request(forged);
    if (method == net::RequestMethod::Post) req.body = "{}";
    // Sent straight through the network layer, without bitget_get, so the refusal cannot come from
    // a check higher up.
    auto sent = net::send_with_retry(client.net, std::move(req), nullptr);
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().display().starts_with("read-only policy violation: ")) << sent.error().display();
    ++refused;
  }
  // The fixed count guards against a table that is empty or has lost entries, in which case the
  // loop alone would still pass. Adding or removing a write in the policy means updating this
  // number.
  EXPECT_EQ(refused, 72U);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
