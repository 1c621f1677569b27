// The OKX client: timestamps, signatures (checked by an independent HMAC),
// regions and hosts, the demo mark, the clock offset, the expired-timestamp
// resend, replies that are no envelope, and the read-only guard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>

#include "kavro/connectors/providers/okx/client.hpp"
#include "kavro/connectors/providers/okx/okx_test_support.hpp"
#include "kavro/connectors/providers/okx/sync.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::okx {
namespace {

using testing::OkxAccount;
using testing::OkxFake;

// base64(HMAC-SHA256) computed by the openssl command-line tool, not by our code.
std::string openssl_sign(const std::string& secret, const std::string& text) {
  // The process id keeps test programs that run side by side from sharing a file. The text goes
  // through a file so that the shell never sees the ? and & of a query string.
  const std::string in = "/tmp/okx-prehash-" + std::to_string(::getpid());
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // With -binary, base64 gets the 32 raw bytes of the digest and not its hex text, which gives 44
  // characters on one line. The secret stands in single quotes, so a test secret must not contain
  // one.
  const std::string cmd = "openssl dgst -sha256 -hmac '" + secret + "' -binary < " + in + " | base64";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  std::remove(in.c_str());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(OkxTimestamp, MillisecondsInUtc) {
  EXPECT_EQ(okx_timestamp_text(1'704'164'645'678), "2024-01-02T03:04:05.678Z");
  EXPECT_EQ(okx_timestamp_text(0), "1970-01-01T00:00:00.000Z");
  // Times before 1970 must round down: -1 ms is second -1 plus 999 ms, not second 0 minus 1 ms.
  EXPECT_EQ(okx_timestamp_text(-1), "1969-12-31T23:59:59.999Z");
  // The last millisecond that a four-digit year can show; one more, on the next line, falls back
  // to the epoch.
  EXPECT_EQ(okx_timestamp_text(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(okx_timestamp_text(253'402'300'800'000), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(okx_timestamp_text(INT64_MIN), "1970-01-01T00:00:00.000Z");
}

// The signed text is timestamp, method and target joined without separators, and the target
// includes the query string. The expected values are fixed, so this test needs no openssl.
TEST(OkxSignature, KnownAnswers) {
  EXPECT_EQ(okx_signature("test-secret", "2024-01-02T03:04:05.678ZGET/api/v5/account/balance"),
            "7Ve8sybRC+qH2kn7Hw1iiOc0bgiuvwK/dbCIv7k4mQo=");
  EXPECT_EQ(okx_signature("test-secret", "2024-01-02T03:04:05.678ZGET/api/v5/trade/fills-history?instType=SPOT&limit=100"),
            "wg9n189Cbfq3rPXAx940vth0NIzS8hrE4L/xGrJDH74=");
}

// Parts are first passed in directly, then left out of a request, and at last sent with blanks
// around them.
TEST(OkxCredentials, TrimmingAndMissingParts) {
  auto cell = std::make_shared<std::atomic<std::int64_t>>(0);
  EXPECT_EQ(okx_credentials_new(" \t", "s", "p", cell, {}).error().display(),
            "credenziali non valide o scadute: API key o secret mancante");
  // A no-break space counts as white space too, so this secret is empty once trimmed.
  EXPECT_EQ(okx_credentials_new("k", "\u00a0", "p", cell, {}).error().text, "API key o secret mancante");
  EXPECT_EQ(okx_credentials_new("k", "s", "", cell, {}).error().text,
            "passphrase API mancante (scelta durante la creazione della chiave)");

  // The trailing blank is part of the passphrase; trimming it would change what OKX compares.
  OkxAccount a;
  a.passphrase = "pass with space ";
  SyncRequest none = test::account_request(a);
  // No credentials at all is a configuration error, whereas a single missing part, tested next, is
  // a credentials error that names its field.
  none.credentials.reset();
  EXPECT_EQ(okx_client_new(none, std::nullopt, {}).error().display(),
            "configurazione: credenziali API mancanti per questo conto");
  SyncRequest partial = test::account_request(a);
  partial.credentials->erase("apiSecret");
  EXPECT_EQ(okx_client_new(partial, std::nullopt, {}).error().display(),
            "credenziali non valide o scadute: campo 'API secret' mancante");

  // A secret with blanks around it signs as the trimmed secret; the passphrase goes out as stored.
  OkxFake fake(a);
  SyncRequest padded = test::account_request(a);
  padded.credentials->set("apiKey", "  " + a.api_key + "\n");
  padded.credentials->set("apiSecret", a.api_secret + " ");
  auto client = okx_client_new(padded, fake.base_url(), {});
  ASSERT_TRUE(client.has_value());
  auto rows = okx_get(*client, "/api/v5/account/balance", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().display();
  // The count is asserted before requests()[0] is read, as an index into an empty list would be
  // undefined.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(*fake.requests()[0].header("OK-ACCESS-PASSPHRASE"), "pass with space ");
  EXPECT_EQ(*fake.requests()[0].header("OK-ACCESS-KEY"), a.api_key);
}

// The fake server's clock runs 2000 ms ahead of the PC clock, and the offset is set by hand, so
// exactly the three requests below are sent and none for the time.
TEST(OkxClient, SignedRequestsCheckedByAnIndependentHmac) {
  OkxAccount a;
  const std::int64_t now = 1'704'164'645'678;
  OkxFake fake(a, [&] { return now + 2000; });
  auto client = okx_client_new(test::account_request(a), fake.base_url(), [&] { return now; });
  ASSERT_TRUE(client.has_value());
  // Stored after the client was built: the signer shares this cell and reads it on signing, so the
  // new value counts at once. 45.678 s plus 2 s gives the 47.678 s expected below.
  client->offset->store(2000);
  ASSERT_TRUE(okx_get(*client, "/api/v5/trade/fills-history", {{"instType", "SPOT"}, {"limit", "100"}}).has_value());
  ASSERT_TRUE(okx_get(*client, "/api/v5/trade/orders-algo-pending", {{"ordType", "conditional,oco"}}).has_value());
  ASSERT_TRUE(okx_get(*client, "/api/v5/account/balance", {}).has_value());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/v5/trade/fills-history?instType=SPOT&limit=100");
  // The comma travels as %2C, and the signature below is computed over this encoded target.
  // Signing the plain text and encoding it later would make the two differ.
  EXPECT_EQ(requests[1].target, "/api/v5/trade/orders-algo-pending?ordType=conditional%2Coco");
  EXPECT_EQ(requests[2].target, "/api/v5/account/balance");
  for (const auto& r : requests) {
    // PC clock plus the offset, in OKX's format.
    EXPECT_EQ(*r.header("OK-ACCESS-TIMESTAMP"), "2024-01-02T03:04:07.678Z");
    EXPECT_EQ(*r.header("OK-ACCESS-SIGN"),
              openssl_sign(a.api_secret, *r.header("OK-ACCESS-TIMESTAMP") + r.method + r.target + r.body))
        << r.target;
    // A real account must not carry the simulated-trading mark, not even with another value.
    EXPECT_EQ(r.header("x-simulated-trading"), nullptr);
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
      // Both spellings are collected, so a header added a second time in lower case would show up.
      // Comparing the whole list checks order and number at once.
      if (name.rfind("OK-ACCESS-", 0) == 0 || name.rfind("ok-access-", 0) == 0) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OK-ACCESS-KEY", "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP",
                                               "OK-ACCESS-PASSPHRASE"}));
  }
}

// The setting is written "Demo" here, so its case must not matter. The three requests cover the
// time, a public list and a private read, because the mark must not depend on signing.
TEST(OkxClient, DemoAccountsMarkEveryRequest) {
  OkxAccount a;
  a.demo = true;
  OkxFake fake(a);
  auto client = okx_client_new(test::account_request(a, {}, R"({"environment":"Demo"})"), fake.base_url(), {});
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(client->demo);
  ASSERT_TRUE(okx_server_time(*client).has_value());
  ASSERT_TRUE(okx_get(*client, "/api/v5/public/instruments", {{"instType", "SPOT"}}).has_value());
  ASSERT_TRUE(okx_get(*client, "/api/v5/account/balance", {}).has_value());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    ASSERT_NE(r.header("x-simulated-trading"), nullptr) << r.target;
    EXPECT_EQ(*r.header("x-simulated-trading"), "1");
  }
  EXPECT_EQ(requests[0].header("OK-ACCESS-SIGN"), nullptr);  // public: unsigned
  EXPECT_EQ(requests[1].header("OK-ACCESS-SIGN"), nullptr);
  EXPECT_NE(requests[2].header("OK-ACCESS-SIGN"), nullptr);
}

TEST(OkxClient, RegionsAndHosts) {
  OkxAccount a;
  struct Case {
    std::string_view settings;
    std::optional<std::string> host;
  };
  // Case and blanks around a region are ignored. "global" selects no host by itself, so a host
  // setting next to it still applies, and with neither the result is none.
  const Case cases[] = {
      {R"({"region":"EEA"})", "eea.okx.com"},  {R"({"region":"  eea  "})", "eea.okx.com"},
      {R"({"region":"eu"})", "eea.okx.com"},   {R"({"region":"US"})", "us.okx.com"},
      {R"({"region":"au"})", "us.okx.com"},    {R"({"region":"global"})", std::nullopt},
      {R"({"region":"global","host":"us.okx.com"})", "us.okx.com"},
      {R"({"host":"us.okx.com"})", "us.okx.com"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = test::account_request(a, {}, c.settings);
    EXPECT_EQ(okx_selected_host(request), c.host) << c.settings;
    // Without a base URL the client keeps the policy's hosts, which is what this loop looks at;
    // the request is only prepared, not sent.
    auto client = okx_client_new(request, std::nullopt, {});
    ASSERT_TRUE(client.has_value()) << c.settings;
    // Where the guard sends a read of this client.
    auto target = net::prepare_request(client->net, net::net_request(*net::find_read(net::okx_policy(),
                                                                                      net::RequestMethod::Get,
                                                                                      "/api/v5/account/balance")));
    ASSERT_TRUE(target.has_value());
    // None from okx_selected_host stands for the global host.
    EXPECT_EQ(target->host, c.host.value_or("www.okx.com")) << c.settings;
  }

  // A host outside the policy is refused before anything is sent.
  OkxFake fake(a);
  auto refused = okx_client_new(test::account_request(a, {}, R"({"host":"evil.example.com"})"), fake.base_url(), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "configurazione: host 'evil.example.com' non consentito per OKX");
  // The check goes through the same client set-up, so a bad host gives the Config error there too,
  // before any request.
  auto check = okx_check(test::account_request(a, {}, R"({"host":"evil.example.com"})"), fake.base_url(), {});
  EXPECT_EQ(check.error().kind, ConnectorError::Kind::Config);
  EXPECT_TRUE(fake.requests().empty());

  // With a base URL every host, the EEA one included, reaches the one local server.
  auto eea = okx_client_new(test::account_request(a, {}, R"({"region":"eea"})"), fake.base_url(), {});
  ASSERT_TRUE(eea.has_value());
  EXPECT_TRUE(okx_get(*eea, "/api/v5/account/balance", {}).has_value());
  // Just the EEA read is counted, since the two refused attempts above never reached the fake.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(OkxClient, ServerTimeOffsetAndTheExpiredTimestampResend) {
  OkxAccount a;
  // t0 = B, a reply with ts B + 2150 and t1 = B + 300: offset 2150 - 150 = 2000 ms.
  constexpr std::int64_t kB = 1'700'000'000'000;
  OkxFake fake(a, [] { return kB + 2150; });
  // The first measurement takes these two readings, one before and one after its request. Once the
  // queue is empty the clock stands still at B + 300.
  std::deque<std::int64_t> ticks{kB, kB + 300};
  auto client = okx_client_new(test::account_request(a), fake.base_url(), [&] {
    if (ticks.empty()) return kB + 300;
    const std::int64_t t = ticks.front();
    ticks.pop_front();
    return t;
  });
  ASSERT_TRUE(client.has_value());
  auto offset = okx_server_time(*client);
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(*offset, 2000);
  EXPECT_EQ(client->offset->load(), 2000);

  // A first 50102 measures the clock again and sends once more.
  fake.fail_next("/api/v5/account/balance", OkxFake::okx_error(401, "50102", "Timestamp request expired"));
  auto rows = okx_get(*client, "/api/v5/account/balance", {});
  EXPECT_TRUE(rows.has_value()) << rows.error().display();
  auto requests = fake.requests();
  // The four are the first time request, the refused read, the new time request and the read that
  // succeeds.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].target, "/api/v5/account/balance");
  EXPECT_EQ(requests[2].target, "/api/v5/public/time");
  EXPECT_EQ(requests[3].target, "/api/v5/account/balance");

  // A second one in a row is the error, not another resend.
  fake.fail_next("/api/v5/account/balance", OkxFake::okx_error(200, "50102", "Timestamp request expired"));
  fake.fail_next("/api/v5/account/balance", OkxFake::okx_error(200, "50102", "Timestamp request expired"));
  auto again = okx_get(*client, "/api/v5/account/balance", {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "orario della richiesta scaduto: sincronizza l'orologio del sistema");
  // Three more than before: read, time, read. A loop of resends would make this number grow.
  EXPECT_EQ(fake.requests().size(), 7u);

  // A failed measurement keeps the offset (measured again by the resend above).
  const std::int64_t kept = client->offset->load();
  // Both clock readings were B + 300 this time, so the round trip is 0 and the offset is 2150 -
  // 300 = 1850, not the 2000 of the first measurement.
  EXPECT_EQ(kept, 2150 - 300);
  // The reply has a good code and one row but no time in it, so the failure comes from reading the
  // row, and the cell must not be written before that.
  fake.fail_next("/api/v5/public/time", connectors::testing::json_reply(200, R"({"code":"0","data":[{}]})"));
  EXPECT_EQ(okx_server_time(*client).error().text, "ora del server OKX mancante");
  EXPECT_EQ(client->offset->load(), kept);
}

// The same HTML body gives different errors by status: with 200 it is an unexpected response, with
// an error status a provider error that names the status.
TEST(OkxClient, RepliesThatAreNoEnvelope) {
  OkxAccount a;
  OkxFake fake(a);
  auto client = okx_client_new(test::account_request(a), fake.base_url(), {});
  ASSERT_TRUE(client.has_value());
  net::testing::ScriptedReply html;
  html.status = 200;
  html.body = "<html>maintenance</html>";
  fake.fail_next("/api/v5/account/balance", html);
  EXPECT_EQ(okx_get(*client, "/api/v5/account/balance", {}).error().display(),
            "risposta inattesa dal provider: risposta OKX non JSON");
  html.status = 404;
  fake.fail_next("/api/v5/account/balance", html);
  EXPECT_EQ(okx_get(*client, "/api/v5/account/balance", {}).error().display(),
            "errore del provider (HTTP 404): risposta non valida");
  // Server errors are retried by the client; the last reply is read like any other.
  html.status = 503;
  // Queued twice because the client tries again after a 503; with one queued reply the second
  // attempt would succeed and no error would be seen.
  fake.fail_next("/api/v5/account/balance", html);
  fake.fail_next("/api/v5/account/balance", html);
  auto busy = okx_get(*client, "/api/v5/account/balance", {});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().display(), "errore del provider (HTTP 503): risposta non valida");
  // A busy server is not fatal, unlike the policy violations in the next test.
  EXPECT_FALSE(okx_is_fatal(busy.error()));
  fake.fail_next("/api/v5/account/balance", OkxFake::okx_error(401, "50111", "Invalid OK-ACCESS-KEY"));
  EXPECT_EQ(okx_get(*client, "/api/v5/account/balance", {}).error().kind, ConnectorError::Kind::InvalidCredentials);
}

// Endpoints are built by hand and given straight to okx_send, so the refusal must come from the
// sending path and not from a failed lookup beforehand.
TEST(OkxClient, WriteEndpointsAndFragmentsNeverLeave) {
  OkxAccount a;
  OkxFake fake(a);
  auto client = okx_client_new(test::account_request(a), fake.base_url(), {});
  ASSERT_TRUE(client.has_value());
  const auto& policy = net::okx_policy();
  // The exact sizes make a change to either policy list fail here until the numbers, and the sum
  // of 114 below, are changed with it.
  ASSERT_EQ(policy.writes.size(), 87u);
  ASSERT_EQ(policy.forbidden_fragments.size(), 27u);
  std::size_t refused = 0;
  for (const auto& w : policy.writes) {
    // Host and weight look ordinary; the path and the POST method are what make this a write.
    const net::ReadEndpoint write{"www.okx.com", w.path, "write", 1, net::RequestMethod::Post, true};
    auto sent = okx_send(*client, write, {{"instId", "BTC-USDT"}});
    ASSERT_FALSE(sent.has_value()) << w.path;
    EXPECT_EQ(sent.error().net.kind, net::NetError::Kind::PolicyViolation) << w.path;
    // Such a refusal must count as fatal: the same request would be refused again.
    EXPECT_TRUE(okx_is_fatal(sent.error()));
    ++refused;
  }
  for (const auto& fragment : policy.forbidden_fragments) {
    // The fragment sits inside a longer name and goes out as a GET, so neither a read method nor
    // extra letters around it may let it pass.
    const std::string path = "/api/v5/account/x" + std::string(fragment) + "y";
    const net::ReadEndpoint read{"www.okx.com", path, "read", 1, net::RequestMethod::Get, true};
    auto sent = okx_send(*client, read, {});
    ASSERT_FALSE(sent.has_value()) << path;
    EXPECT_EQ(sent.error().net.kind, net::NetError::Kind::PolicyViolation) << path;
    ++refused;
  }
  // A path the policy does not list, by name.
  EXPECT_EQ(okx_get(*client, "/api/v5/trade/order", {}).error().net.kind, net::NetError::Kind::PolicyViolation);
  // 87 writes plus 27 fragments make 114, which shows that both loops ran to their end.
  EXPECT_EQ(refused, 114u);
  EXPECT_TRUE(fake.requests().empty());
  // Stricter than an empty request list: not even a connection may be opened, so the refusal
  // happens before any network work.
  EXPECT_EQ(fake.server().connections(), 0u);
}

}  // namespace
}  // namespace kavro::connectors::okx
