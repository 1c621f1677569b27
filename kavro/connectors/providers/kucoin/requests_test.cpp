/*
 * Pins the KuCoin connector at three levels: plain functions fed from tables, kucoin_get and its
 * callers against a ScriptedServer, and whole check or sync runs through a Venue built from a
 * fixture. The scripted tests read back server.requests() to judge what was sent and in which
 * order; Venue tests do the same through the venue's own records. Fixtures are altered before the
 * Venue is built from them, while credentials are changed on its request afterwards. Many rows
 * compare whole Italian messages, so a reworded text fails here.
 */
#include <gtest/gtest.h>

#include "kavro/connectors/providers/kucoin/common.hpp"
#include "kavro/connectors/providers/kucoin/requests.hpp"
#include "kavro/connectors/providers/kucoin/test_support.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::connectors::kucoin::test {
namespace {

using K = ConnectorError::Kind;
using core::json::Object;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

// The whole code is matched first, and the status matters only for a code that is not known. So
// 4000021 is not taken for 400002, nor 01015 for 1015, while a 401 or 429 still decides the kind
// of an unknown code.
TEST(KucoinErrors, CodesWinOverStatusAndKeepTheirTexts) {
  // In the table, 400002 and 400006 get such a hint after KuCoin's own message.
  const std::string clock = " \u2014 l'orologio del PC differisce di oltre 5 s da quello di KuCoin";
  const std::string ip = " \u2014 IP non presente nella whitelist della chiave";
  const struct {
    std::uint16_t status;
    const char* code;
    const char* msg;
    K kind;
    std::string text;
  } cases[] = {
      {400, "400001", "m", K::InvalidCredentials, "KuCoin 400001: m"},
      {400, "400003", "M", K::InvalidCredentials, "KuCoin 400003: M"},
      {400, "400004", "m", K::InvalidCredentials, "KuCoin 400004: m"},
      {400, "400005", "m", K::InvalidCredentials, "KuCoin 400005: m"},
      {400, "400002", "M", K::InvalidCredentials, "KuCoin 400002: M" + clock},
      {400, "400006", "M", K::InvalidCredentials, "KuCoin 400006: M" + ip},
      {401, "400007", "no", K::MissingPermission, "KuCoin 400007: no"},
      {200, "429000", "busy", K::RateLimited, "KuCoin 429000: busy"},
      {200, "200002", "busy", K::RateLimited, "KuCoin 200002: busy"},
      {200, "1015", "busy", K::RateLimited, "KuCoin 1015: busy"},
      {400, "01015", "x", K::Provider, "x"},
      {400, "4000021", "x", K::Provider, "x"},
      {401, "4000021", "x", K::InvalidCredentials, "KuCoin 4000021: x"},
      {429, "999999", "x", K::RateLimited, "KuCoin 999999: x"},
      {400, "400100", "Parameter error", K::Provider, "Parameter error"},
      {401, "400003", "", K::InvalidCredentials, "KuCoin 400003: "},
  };
  for (const auto& c : cases) {
    const ConnectorError e = classify_kucoin_error(c.status, c.code, c.msg);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.text, c.text) << c.code;
    // The text of a provider error is the bare message, so its code has to be found in the
    // separate field.
    if (c.kind == K::Provider) {
      EXPECT_EQ(e.code, c.code);
    }
  }
}

// Absent data becomes null and a numeric 200000 counts like the string, while an empty code is
// treated as no code at all.
TEST(KucoinEnvelope, SuccessCodeGivesDataAndOtherCodesTheirError) {
  const struct {
    const char* body;
    std::uint16_t status;
    const char* out;  // printed data, or "err:<kind>:<text>"
  } cases[] = {
      {R"({"code":"200000","data":[1,2]})", 200, "[1,2]"},
      {R"({"code":"200000"})", 200, "null"},
      {R"({"code":200000,"data":{"a":1}})", 200, R"({"a":1})"},
      {R"({"data":1})", 200, "err:6:risposta KuCoin senza 'code'"},
      {R"({"code":"","data":1})", 200, "err:6:risposta KuCoin senza 'code'"},
      {R"({"code":"400003","msg":"bad key"})", 401, "err:1:KuCoin 400003: bad key"},
      {R"({"code":"400100"})", 400, "err:4:"},
  };
  for (const auto& c : cases) {
    auto got = kucoin_envelope_data(parse(c.body), c.status);
    // Success and failure are folded into one string so that a row can state either. The kind
    // prints as its enum integer, so reordering ConnectorError::Kind changes the expected texts.
    const std::string text = got ? core::json::to_text(*got)
                                 : "err:" + std::to_string(static_cast<int>(got.error().kind)) + ":" + got.error().text;
    EXPECT_EQ(text, c.out) << c.body;
  }
}

TEST(KucoinSigning, KnownAnswersAndDecodedQuery) {
  // The secret is the key and the passphrase the message, as in from_credentials. The same value
  // is expected in the KC-API-PASSPHRASE header in the next test.
  EXPECT_EQ(kucoin_hmac_base64("test-secret", "my-passphrase").view(), "skW1zV9Lh4oijvR7doeVyvZBSR0h5uvbnwMzSulKmDG=");
  EXPECT_EQ(kucoin_prehash("1700000000000", "GET", "/api/v1/accounts", "currency=BTC&type=trade", ""),
            "1700000000000GET/api/v1/accounts?currency=BTC&type=trade");
  // An empty query must leave no question mark behind, and in the next case the body follows the
  // path directly.
  EXPECT_EQ(kucoin_prehash("1", "GET", "/api/v1/accounts", "", ""), "1GET/api/v1/accounts");
  EXPECT_EQ(kucoin_prehash("1", "POST", "/p", "", "{\"a\":1}"), "1POST/p{\"a\":1}");
  // Takes the decoder through its branches: lower-case %2c becomes a comma, three escapes join
  // into the euro sign, %FF alone becomes U+FFFD, and %4 at the end lacks a second digit and
  // stays.
  EXPECT_EQ(kucoin_prehash("1", "GET", "/p", "side=buy%2csell&x=%E2%82%AC&bad=%FF&odd=%4", ""),
            "1GET/p?side=buy,sell&x=\u20ac&bad=\xEF\xBF\xBD&odd=%4");
}

// A scripted server records what the signer put on the wire; the expected
// signatures were computed with openssl (see scripts/suites/connector-kucoin).
TEST(KucoinSigning, HeadersOnTheWireInOrderAndARetryIsSignedAfresh) {
  // Four replies serve three calls, because the 503 and the first success both go to the first
  // kucoin_get. So reqs[0] and reqs[1] are one request signed twice, reqs[2] is the fills call and
  // reqs[3] the one with the negative offset.
  ScriptedServer server({ScriptedReply{503, {}, "busy"}, json_reply_body(R"({"code":"200000","data":[]})"),
                         json_reply_body(R"({"code":"200000","data":[]})"),
                         json_reply_body(R"({"code":"200000","data":[]})")});
  auto client = build_provider_client(net::kucoin_policy(), server.base_url(), {});
  ASSERT_TRUE(client);
  std::int64_t now = 1'700'000'000'000;
  // Each reading is 1 ms later than the last, so two signings cannot share a timestamp; with a
  // fixed clock a reused signature would go unnoticed.
  WallClock clock = [&now] { return now++; };
  security::CredentialMap creds;
  creds.set("apiKey", "k-1");
  creds.set("apiSecret", "test-secret");
  creds.set("passphrase", "my-passphrase");
  auto signer = KucoinSigner::from_credentials(creds, "2", 0, clock);
  ASSERT_TRUE(signer);
  ASSERT_TRUE(kucoin_get(*client, "/api/v1/accounts", {{"currency", "BTC"}, {"type", "trade"}}, &*signer));
  ASSERT_TRUE(kucoin_get(*client, "/api/v1/hf/fills", {{"symbol", "BTC-USDT"}, {"side", "buy,sell"}}, &*signer));
  // A fixed clock makes this timestamp predictable to the digit: 1700000000000 - 1500 =
  // 1699999998500.
  auto negative = KucoinSigner::from_credentials(creds, "3", -1500, [] { return std::int64_t{1'700'000'000'000}; });
  ASSERT_TRUE(kucoin_get(*client, "/api/v1/accounts", {}, &*negative));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4U);
  std::vector<std::string> names;
  // Headers that do not come from the signer are skipped, so only the order of its own is
  // compared.
  for (const auto& [k, v] : reqs[0].headers) {
    if (k.starts_with("KC-")) names.push_back(k);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"KC-API-KEY", "KC-API-SIGN", "KC-API-TIMESTAMP", "KC-API-PASSPHRASE",
                                             "KC-API-KEY-VERSION"}));
  // The refused attempt and its retry carry different timestamps, each signed for itself.
  EXPECT_EQ(*reqs[0].header("KC-API-TIMESTAMP"), "1700000000000");
  // A literal answer, so a mistake in kucoin_hmac_base64 itself cannot cancel out as it could in
  // the recomputed checks below.
  EXPECT_EQ(*reqs[0].header("KC-API-SIGN"), "k6zO3FZOWk7Lkq1jXeyzj4AFxJ2HpYyGJeVTCqueACE=");
  EXPECT_NE(*reqs[1].header("KC-API-TIMESTAMP"), *reqs[0].header("KC-API-TIMESTAMP"));
  // The timestamp is taken from the wire and not assumed; what counts is that the signature covers
  // the one sent with it.
  EXPECT_EQ(*reqs[1].header("KC-API-SIGN"),
            kucoin_hmac_base64("test-secret",
                               *reqs[1].header("KC-API-TIMESTAMP") + "GET/api/v1/accounts?currency=BTC&type=trade")
                .view());
  EXPECT_EQ(*reqs[0].header("KC-API-PASSPHRASE"), "skW1zV9Lh4oijvR7doeVyvZBSR0h5uvbnwMzSulKmDG=");
  EXPECT_EQ(*reqs[0].header("KC-API-KEY-VERSION"), "2");
  // The comma goes out encoded and is signed decoded.
  EXPECT_EQ(reqs[2].target, "/api/v1/hf/fills?symbol=BTC-USDT&side=buy%2Csell");
  EXPECT_EQ(*reqs[2].header("KC-API-SIGN"),
            kucoin_hmac_base64("test-secret",
                               *reqs[2].header("KC-API-TIMESTAMP") + "GET/api/v1/hf/fills?symbol=BTC-USDT&side=buy,sell")
                .view());
  EXPECT_EQ(*reqs[3].header("KC-API-TIMESTAMP"), "1699999998500");
  EXPECT_EQ(*reqs[3].header("KC-API-SIGN"),
            kucoin_hmac_base64("test-secret", "1699999998500GET/api/v1/accounts").view());
  EXPECT_EQ(*reqs[3].header("KC-API-KEY-VERSION"), "3");
  // A dump of the headers never shows the key, the signature or the passphrase.
  std::string dump;
  for (const auto& [k, v] : reqs[0].headers) dump += k + ": " + v + "\n";
  const std::string redacted = security::redact_secrets(dump);
  EXPECT_EQ(redacted.find("k6zO3FZ"), std::string::npos);
  EXPECT_EQ(redacted.find("skH1gY3F"), std::string::npos);
  // The newline ties the search to the end of a header value, as the dump writes one after each.
  EXPECT_EQ(redacted.find("k-1\n"), std::string::npos);
}

// Integers and integer text pass, a leading plus included. Fractions, null, text without digits
// and 18446744073709551615, which is above INT64_MAX, are refused.
TEST(KucoinServerTime, WholeNumbersOnlyAndTheOffsetAtTheMiddle) {
  const struct {
    const char* data;
    const char* out;
  } cases[] = {
      {"2000", "998"}, {"\"2000\"", "998"}, {"\"+2000\"", "998"}, {"20.5", "err"},
      {"\"+\"", "err"}, {"\"\"", "err"},    {"null", "err"},       {"18446744073709551615", "err"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({json_reply_body(std::string(R"({"code":"200000","data":)") + c.data + "}")});
    auto client = build_provider_client(net::kucoin_policy(), server.base_url(), {});
    std::int64_t t = 1000;
    // The first reading is 1000 and later ones are 1005, so the round trip is 5 and its half
    // rounds down to 2. That is where 998 comes from: 2000 - 1000 - 2.
    WallClock clock = [&t] {
      const std::int64_t v = t;
      t = 1005;
      return v;
    };
    auto got = kucoin_server_time(*client, clock);
    if (std::string_view(c.out) == "err") {
      ASSERT_FALSE(got) << c.data;
      EXPECT_EQ(got.error().text, "ora del server KuCoin non valida");
    } else {
      ASSERT_TRUE(got) << c.data;
      EXPECT_EQ(std::to_string(got->offset_ms), c.out);
      EXPECT_EQ(got->round_trip_ms, 5);
      EXPECT_EQ(got->sent_at_ms, 1000);
    }
  }
}

// Replies are used in script order: a bare array, an object without a code, then a 401 whose code
// says something other than its status.
TEST(KucoinReplies, AReplyWithoutEnvelopeIsRefused) {
  ScriptedServer server({json_reply_body("[]"), json_reply_body(R"({"data":1})"),
                         ScriptedReply{401, {{"Content-Type", "application/json"}}, R"({"code":"400007","msg":"x"})"}});
  auto client = build_provider_client(net::kucoin_policy(), server.base_url(), {});
  // This endpoint is read without a signer, so the test needs no credentials.
  auto a = kucoin_get(*client, "/api/v2/symbols", {}, nullptr);
  auto b = kucoin_get(*client, "/api/v2/symbols", {}, nullptr);
  auto c = kucoin_get(*client, "/api/v2/symbols", {}, nullptr);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text, "risposta KuCoin senza 'code'");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text, "risposta KuCoin senza 'code'");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, K::MissingPermission);  // judged by its code, not by the 401
}

// The reported total sets the length of the walk: 250 stops at the cap of 100, while 0 and null
// still cost the one request that reads them.
TEST(KucoinPages, WalkUpToTheTotalOrAHundredPages) {
  const struct {
    const char* total;
    std::size_t requests;
  } cases[] = {{"3", 3}, {"250", 100}, {"0", 1}, {"null", 1}};
  for (const auto& c : cases) {
    // Each request gets the same page of one item, so the number of items must equal the number of
    // requests.
    ScriptedServer server(ScriptedServer::Routed{}, [&](const net::testing::RecordedRequest&) {
      return json_reply_body(std::string(R"({"code":"200000","data":{"items":[{"a":1}],"totalPage":)") + c.total +
                             "}}");
    });
    auto client = build_provider_client(net::kucoin_policy(), server.base_url(), {});
    security::CredentialMap creds;
    creds.set("apiKey", "k");
    creds.set("apiSecret", "s");
    creds.set("passphrase", "p");
    auto signer = KucoinSigner::from_credentials(creds, "2", 0, {});
    auto items = kucoin_get_pages(*client, "/api/v1/stop-order", {{"symbol", "X"}}, "items", &*signer);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), c.requests) << c.total;
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), c.requests) << c.total;
    EXPECT_EQ(reqs[0].target, "/api/v1/stop-order?symbol=X&currentPage=1&pageSize=500");
    // The last target shows that currentPage counted up to the end and that the caller's own pairs
    // are sent with the later pages too.
    EXPECT_EQ(reqs.back().target,
              "/api/v1/stop-order?symbol=X&currentPage=" + std::to_string(c.requests) + "&pageSize=500");
  }
}

// Runs the parser and the rule together, because trimming and dropping blank pieces happen in the
// parser. A lone comma therefore counts as no permission, not as an unknown one, while lower-case
// "general" is refused as an extra right.
TEST(KucoinKeyRule, OnlyTheGeneralPermissionPasses) {
  const struct {
    const char* permission;
    const char* out;
  } cases[] = {
      {"General", "ok"},
      {"General,", "ok"},
      {" General ", "ok"},
      {"general", "err:0:la chiave KuCoin ha permessi oltre a «General»: general. Crea una chiave con il solo "
                  "permesso «General»."},
      {"General,Spot", "err:0:la chiave KuCoin ha permessi oltre a «General»: Spot. Crea una chiave con il solo "
                       "permesso «General»."},
      {"General, Futures,Transfer", "err:0:la chiave KuCoin ha permessi oltre a «General»: Futures, Transfer. Crea "
                                    "una chiave con il solo permesso «General»."},
      {"", "err:2:la chiave KuCoin non ha il permesso «General»."},
      {",", "err:2:la chiave KuCoin non ha il permesso «General»."},
  };
  for (const auto& c : cases) {
    Object o;
    o.insert("permission", Value::string(c.permission));
    auto got = kucoin_key_permissions(parse_kucoin_key_info(Value::object(std::move(o))));
    const std::string text =
        got ? "ok" : "err:" + std::to_string(static_cast<int>(got.error().kind)) + ":" + got.error().text;
    EXPECT_EQ(text, c.out) << c.permission;
  }
  // apiVersion and uid arrive as numbers and are kept as text, and the empty subName reads as
  // absent. expiredAt is given in seconds: 1767225600 is midnight UTC on 2026-01-01, the date in
  // the last note.
  auto info = parse_kucoin_key_info(parse(R"({"permission":"General","ipWhitelist":"1.2.3.4","expiredAt":1767225600,
                                              "apiVersion":3,"uid":123,"subName":""})"));
  EXPECT_EQ(info.api_version, "3");
  EXPECT_EQ(info.uid, "123");
  EXPECT_FALSE(info.sub_name);
  auto perms = kucoin_key_permissions(info);
  ASSERT_TRUE(perms);
  // The order counts as well: the fixed note first, then the IP note, then the expiry.
  EXPECT_EQ(perms->notes,
            (std::vector<std::string>{"KuCoin consente con il solo permesso «General» alcune operazioni (cambio "
                                      "modalità del conto, sotto-account, indirizzi di deposito): Kavro le blocca a "
                                      "livello di codice.",
                                      "Chiave limitata agli IP: 1.2.3.4.", "La chiave scade il 2026-01-01."}));
  EXPECT_TRUE(perms->can_read);
  EXPECT_EQ(perms->can_trade, false);
  EXPECT_EQ(perms->can_withdraw, false);
  EXPECT_EQ(perms->can_transfer, false);
  // Without an expiry the IP note comes last, which back() relies on.
  auto no_ip = kucoin_key_permissions(parse_kucoin_key_info(parse(R"({"permission":"General"})")));
  EXPECT_EQ(no_ip->notes.back(), "Chiave senza restrizione IP.");
}

// Lists requests as target@version in the order sent. Those without the version header, such as
// the unsigned timestamp request, are left out, so the result is the trail of versions the key
// step tried and settled on.
std::vector<std::string> key_versions(const Venue& v) {
  std::vector<std::string> out;
  for (const auto& r : v.fake->requests()) {
    if (const auto* h = r.header("KC-API-KEY-VERSION")) out.push_back(r.target + "@" + *h);
  }
  return out;
}

// Each block builds its own Venue. acceptedVersions sets which key versions the fake server takes,
// and the list of requests then shows which candidates were tried, in which order and where the
// step stopped.
TEST(KucoinKeyStep, VersionCandidatesEndpointsAndModes) {
  {  // a stored version is tried alone
    Value f = load_fixture("classic");
    set_member(f, "acceptedVersions", parse(R"(["3"])"));
    Venue v(f);
    v.request.credentials->set("keyVersion", "2");
    auto c = v.connector->check(v.request);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, K::InvalidCredentials);
    // No @3 entry follows, although the server would take that version: a stored version leaves no
    // other candidate.
    EXPECT_EQ(key_versions(v), (std::vector<std::string>{"/api/v1/user/api-key@2"}));
  }
  {  // "3" refused, then "2"; the key reports version 2, so the run keeps signing with it
    Value f = load_fixture("classic");
    set_member(f, "acceptedVersions", parse(R"(["2"])"));
    // Without this the fixture's key would report version 3, and the step would rebuild its signer
    // away from the accepted 2.
    f.as_object()->find("key")->as_object()->insert("apiVersion", Value::integer(2));
    Venue v(f);
    auto c = v.connector->check(v.request);
    ASSERT_TRUE(c) << c.error().display();
    // The mode request already carries 2, so the signer accepted in the loop is the one used after
    // it.
    EXPECT_EQ(key_versions(v), (std::vector<std::string>{"/api/v1/user/api-key@3", "/api/v1/user/api-key@2",
                                                         "/api/ua/v2/account/mode@2"}));
  }
  {  // both refused: the last refusal
    Value f = load_fixture("classic");
    // Neither 3 nor 2 is accepted here, so the candidates run out and the error kept from the
    // second try is returned.
    set_member(f, "acceptedVersions", parse(R"(["1"])"));
    Venue v(f);
    auto c = v.connector->check(v.request);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text, "KuCoin 400003: KC-API-KEY-VERSION mismatch");
    EXPECT_EQ(v.count("/api/v1/user/api-key"), 2U);
  }
  {  // a unified account's classic key endpoint answers a code: the UTA one is read
    Venue v(load_fixture("unified"));
    auto c = v.connector->check(v.request);
    ASSERT_TRUE(c) << c.error().display();
    // The provider error from the classic endpoint sends the same signer to the UTA endpoint
    // instead of on to the next version, so one request is enough.
    EXPECT_EQ(v.count("/api/ua/v2/user/api-key"), 1U);
    // The check result shows the account mode through its last warning: this text for a unified
    // account, the one about kept history for a classic one.
    EXPECT_EQ(c->warnings.back(), "Conto KuCoin in modalità Unified Trading Account: verranno usate le API UTA V2.");
  }
  {  // a failing mode request leaves the account classic; refused credentials there fail the step
    Value f = load_fixture("unified");
    // 400100 is a provider error, which the step lets pass with unified still false. 400005 below
    // means refused credentials, which it returns as its own error.
    set_member(f, "modeError", Value::string("400100"));
    Venue v(f);
    auto c = v.connector->check(v.request);
    ASSERT_TRUE(c);
    EXPECT_NE(c->warnings.back().find("KuCoin conserva gli eseguiti spot"), std::string::npos);
    Value g = load_fixture("unified");
    set_member(g, "modeError", Value::string("400005"));
    Venue w(g);
    auto d = w.connector->check(w.request);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, K::InvalidCredentials);
  }
  {  // lower-case "unified" is not unified
    Value f = load_fixture("unified");
    set_member(f, "mode", Value::string("unified"));
    Venue v(f);
    auto c = v.connector->check(v.request);
    ASSERT_TRUE(c);
    EXPECT_NE(c->warnings.back().find("KuCoin conserva gli eseguiti spot"), std::string::npos);
  }
}

// The stored 2 is accepted for the key and mode requests, but the record reports 3.
// kucoin_key_info then rebuilds the signer, and the sync that follows has to use the new one.
TEST(KucoinKeyStep, ReportedVersionReSignsTheRun) {
  Value f = load_fixture("classic");  // the key reports apiVersion 3
  Venue v(f);
  v.request.credentials->set("keyVersion", "2");
  TestSink sink;
  auto s = v.connector->sync(v.request, sink);
  ASSERT_TRUE(s) << s.error().display();
  const auto versions = key_versions(v);
  // Two entries belong to the key step, so at least two more are needed for the checks on the rest
  // of the sync to mean anything.
  ASSERT_GE(versions.size(), 4U);
  EXPECT_EQ(versions[0], "/api/v1/user/api-key@2");
  EXPECT_EQ(versions[1], "/api/ua/v2/account/mode@2");
  EXPECT_TRUE(versions[2].ends_with("@3")) << versions[2];
  EXPECT_TRUE(versions.back().ends_with("@3"));
}

// The limit is inclusive: 3000 ms either way is quiet and 3001 warns. The seconds are shown with
// one decimal and their sign, so 3001 prints as 3.0 and -4260 as -4.3.
TEST(KucoinCheck, ClockWarningsTheirOrderAndTheCheckRecord) {
  const struct {
    std::int64_t offset;
    const char* clock;  // empty: no clock warning
  } cases[] = {{3000, ""}, {-3000, ""}, {3001, "3.0"}, {-4260, "-4.3"}};
  for (const auto& c : cases) {
    Value f = load_fixture("classic");
    // Places the server's time relative to kNow, so the expected skew is the offset itself.
    set_member(f, "serverTime", Value::integer(kNow + c.offset));
    // A non-empty subName is what brings the sub-account warning at the end of the list.
    f.as_object()->find("key")->as_object()->insert("subName", Value::string("desk-2"));
    Venue v(f);
    auto got = v.connector->check(v.request);
    ASSERT_TRUE(got) << got.error().display();
    std::vector<std::string> want;
    if (*c.clock != '\0') {
      want.push_back(std::string("L'orologio del PC differisce di ") + c.clock +
                     " s da quello di KuCoin (tolleranza 5 s): sincronizza l'ora del sistema.");
    }
    want.emplace_back(
        "KuCoin conserva gli eseguiti spot solo 7 giorni e i futures 3 mesi: sincronizza almeno ogni settimana e "
        "importa lo storico più vecchio dall'export.");
    want.emplace_back("La chiave appartiene a un sotto-account: vengono letti solo i suoi dati.");
    // Compares the full list, so an extra, missing or misplaced warning fails, and a clock warning
    // has to come first.
    EXPECT_EQ(got->warnings, want) << c.offset;
    EXPECT_EQ(got->clock_skew_ms, c.offset);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->external_ref, "20371130");
    EXPECT_EQ(got->base_currency, "USDT");
    EXPECT_EQ(got->markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Perpetual,
                                                            core::MarketType::Futures}));
    EXPECT_FALSE(got->position_mode);
  }
}

// A key with more than «General» is refused before any account endpoint is read.
TEST(KucoinCheck, RefusedKeysNeverReachAccountData) {
  // The empty string stands apart: it grants nothing, so it is refused as a missing permission,
  // while the others hold a right too many.
  for (const char* permission : {"General,Spot", "General,Withdrawal", "General,InnerTransfer", ""}) {
    Value f = load_fixture("classic");
    f.as_object()->find("key")->as_object()->insert("permission", Value::string(permission));
    Venue v(f);
    TestSink sink;
    auto s = v.connector->sync(v.request, sink);
    ASSERT_FALSE(s) << permission;
    EXPECT_EQ(s.error().kind, *permission == '\0' ? K::MissingPermission : K::NotReadOnly);
    // The key request is the last one sent. The rights are judged before the account mode is asked
    // for, and the sink has received nothing by then.
    EXPECT_EQ(v.targets(), (std::vector<std::string>{"GET /api/v1/timestamp", "GET /api/v1/user/api-key"}));
    EXPECT_TRUE(sink.calls.empty());
  }
  Venue none(load_fixture("classic"));
  // A missing passphrase is found before the server's time is asked, so not even the timestamp
  // request is sent.
  none.request.credentials->erase("passphrase");
  auto c = none.connector->check(none.request);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, K::Config);
  EXPECT_EQ(c.error().text, "credenziale 'passphrase' mancante");
  EXPECT_TRUE(none.fake->requests().empty());
}

// Every write the policy forbids is stopped by the client; the server sees nothing.
TEST(KucoinPolicy, ForbiddenWritesNeverLeaveTheClient) {
  // This server would answer whatever reached it, so a write that got through would show in its
  // requests and connections.
  ScriptedServer server(ScriptedServer::Routed{},
                        [](const net::testing::RecordedRequest&) { return json_reply_body("{}"); });
  auto client = build_provider_client(net::kucoin_policy(), server.base_url(), {});
  ASSERT_TRUE(client);
  const auto& writes = net::kucoin_policy().writes;
  // A fixed count, so adding a write to the policy or dropping one also means changing this
  // number.
  EXPECT_EQ(writes.size(), 72U);
  for (const auto& w : writes) {
    // The client speaks only GET and POST: a DELETE is aimed as a POST on its path.
    const auto method = w.method == "GET" ? net::RequestMethod::Get : net::RequestMethod::Post;
    std::string path(w.path);
    // Fills each placeholder to get a concrete path. Searching from the start each time still
    // ends, because x1 contains no braces.
    for (std::size_t at = path.find("{}"); at != std::string::npos; at = path.find("{}")) path.replace(at, 2, "x1");
    // The write is dressed up as a read endpoint on the host of a real one, so the host itself
    // gives no reason to refuse it.
    const net::ReadEndpoint forged{net::kucoin_policy().reads[0].host, path, "forged", 1, method, false};
    net::NetRequest req = net::net_request(forged);
    if (method == net::RequestMethod::Post) req.body = "{}";
    auto got = net::send_with_retry(*client, std::move(req), nullptr);
    ASSERT_FALSE(got) << w.method << " " << w.path;
    // The prefix shows that the policy refused the request, not a network failure or the server's
    // reply.
    EXPECT_TRUE(got.error().display().starts_with("read-only policy violation: ")) << got.error().display();
  }
  EXPECT_TRUE(server.requests().empty());
  // Zero connections is the stronger check: the refusal comes before the client even opens one.
  EXPECT_EQ(server.connections(), 0U);
}

}  // namespace
}  // namespace kavro::connectors::kucoin::test
