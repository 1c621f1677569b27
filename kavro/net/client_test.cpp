/*
 * Drives the client's send loop against scripted HTTP servers and compares the result, the
 * counters, the sleeps taken and the requests the server recorded. A Harness builds a client for a
 * policy, points it at a server's base URL and gives it a fake timer, so back-off and rate-limit
 * waits are recorded and can be checked. Servers hand out their replies in script order, one per
 * attempt, so a script's length and order must match the attempts a test expects. The ClientTest
 * cases need no server: they check which base URLs are accepted, the defaults, the back-off range
 * and the parsing of Retry-After.
 */
#include "kavro/net/client.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/net/policies.hpp"
#include "kavro/net/testing/fake_timer.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimer;
using testing::ScriptedReply;
using testing::ScriptedServer;

// Depends on the order of the policy's reads: the tests expect the first one to have the path
// /stats/eurofxref/eurofxref-hist.xml and to need no signer.
const ReadEndpoint& ecb_full() { return ecb_rates_policy().reads[0]; }
const ReadEndpoint& binance_account() { return *find_read(binance_policy(), RequestMethod::Get, "/api/v3/account"); }
const ReadEndpoint& kraken_balance() { return *find_read(kraken_spot_policy(), RequestMethod::Post, "/0/private/BalanceEx"); }

// A client of `policy` pointed at `base`, sleeping on a fake clock and with
// rate limits out of the way unless a test sets them.
struct Harness {
  // Held by both the harness and the client, so a test can read the recorded sleeps after the
  // sends.
  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
  NetClient client;

  // Set-up failures abort the process because gtest's ASSERT macros cannot be used in a
  // constructor.
  Harness(const EndpointPolicy& policy, const std::string& base) {
    auto made = net_client_new(policy);
    if (!made) std::abort();
    auto pointed = client_with_base_url(std::move(*made), base);
    if (!pointed) std::abort();
    client = std::move(*pointed);
    client.timer = timer;
    // The token bucket also waits through the timer. With a rate and burst this large it adds no
    // sleeps to the ones expect_sleeps compares.
    client.rate_per_sec = 1e6;
    client.burst = 1000000;
  }
  // Puts the four counters in one string, so a single comparison checks them together and a
  // failure shows them side by side.
  std::string counters() const {
    return "requests=" + std::to_string(client.stats->requests.load()) +
           " retries=" + std::to_string(client.stats->retries.load()) +
           " blocked=" + std::to_string(client.stats->blocked.load()) +
           " rate_limited=" + std::to_string(client.stats->rate_limited.load());
  }
};

// A reply counts as a value whatever its status, so a returned 404 or 500 reads "status 404" or
// "status 500". Only a NetError gives its display text.
std::string outcome(const std::expected<NetResponse, NetError>& r) {
  return r ? "status " + std::to_string(r->status) : r.error().display();
}

ScriptedReply status(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedReply r;
  r.status = code;
  r.headers = std::move(headers);
  return r;
}

// The count must not be negative: the cast to size_t would turn -1 into a huge length.
std::vector<ScriptedReply> times(int n, const ScriptedReply& r) { return std::vector<ScriptedReply>(static_cast<std::size_t>(n), r); }

// A sleep the loop is expected to take: an exact Retry-After, or the back-off of retry n.
struct Sleep {
  bool backoff;
  // Whole seconds when backoff is false. Otherwise the number of the retry, counted from 1.
  std::int64_t value;
};
Sleep secs(std::int64_t s) { return {false, s}; }
Sleep backoff(std::int64_t n) { return {true, n}; }

void expect_sleeps(const FakeTimer& timer, const std::vector<Sleep>& want) {
  const auto got = timer.sleeps();
  // Stops here on a length mismatch, since the loop below indexes got by the positions of want.
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].backoff) {
      // The delay doubles from the default 500 ms: retry 1 gives 500, retry 3 gives 2000, retry 5
      // gives 8000. The 30 s cap is not modelled, so this holds up to retry 6 (16000); retry 7
      // would give 32000 here against a real base of 30000. The value must be at least 1, or the
      // shift count is negative.
      const std::int64_t d = 500LL << (want[i].value - 1);
      EXPECT_GE(got[i], std::chrono::milliseconds(d)) << i;
      // Jitter adds up to a quarter of the delay, with 1 ms of slack for rounding: retry 1 may
      // sleep from 500 to 626 ms.
      EXPECT_LE(got[i], std::chrono::milliseconds(d + d / 4 + 1)) << i;
    } else {
      EXPECT_EQ(got[i], std::chrono::seconds(want[i].value)) << i;
    }
  }
}

TEST(SendLoopTest, StatusesRetryAfterAndCounters) {
  const auto ra = [](const char* v) { return std::vector<std::pair<std::string, std::string>>{{"Retry-After", v}}; };
  const ScriptedReply ok = status(200);
  // The limit on Retry-After is inclusive: 120 is slept, while 121 ends the call at once with an
  // error and no retry. Values that do not parse, such as "5s" or a date, fall back to the
  // back-off. Only 429 and 418 raise rate_limited; 503 does not. When retries run out, a 429
  // becomes an error but a 500 comes back as a plain reply.
  const struct {
    const char* name;
    std::vector<ScriptedReply> script;
    // Counts retries, not attempts: 5 allows six requests, which is why the exhausted cases script
    // six replies.
    std::uint32_t max_retries;
    std::string result;
    std::string counters;
    // One entry per retry, in order. Cases that end without a retry must not sleep either.
    std::vector<Sleep> sleeps;
  } cases[] = {
      {"429 twice then 200", {status(429), status(429), ok}, 5, "status 200", "requests=3 retries=2 blocked=0 rate_limited=2",
       {backoff(1), backoff(2)}},
      {"429 with Retry-After 0", {status(429, ra("0")), ok}, 5, "status 200", "requests=2 retries=1 blocked=0 rate_limited=1",
       {secs(0)}},
      {"503 with Retry-After 3600", {status(503, ra("3600"))}, 5, "rate limited (HTTP 503), retry after 3600s",
       "requests=1 retries=0 blocked=0 rate_limited=0", {}},
      {"429 with Retry-After 121", {status(429, ra("121"))}, 5, "rate limited (HTTP 429), retry after 121s",
       "requests=1 retries=0 blocked=0 rate_limited=1", {}},
      {"429 with Retry-After 120", {status(429, ra("120")), ok}, 5, "status 200",
       "requests=2 retries=1 blocked=0 rate_limited=1", {secs(120)}},
      {"six 429", times(6, status(429)), 5, "rate limited (HTTP 429)", "requests=6 retries=5 blocked=0 rate_limited=6",
       {backoff(1), backoff(2), backoff(3), backoff(4), backoff(5)}},
      {"six 500", times(6, status(500)), 5, "status 500", "requests=6 retries=5 blocked=0 rate_limited=0",
       {backoff(1), backoff(2), backoff(3), backoff(4), backoff(5)}},
      {"418 then 200", {status(418), ok}, 5, "status 200", "requests=2 retries=1 blocked=0 rate_limited=1", {backoff(1)}},
      {"502 and 503 then 200", {status(502), status(503), ok}, 5, "status 200",
       "requests=3 retries=2 blocked=0 rate_limited=0", {backoff(1), backoff(2)}},
      {"503 with Retry-After +5", {status(503, ra("+5")), ok}, 5, "status 200",
       "requests=2 retries=1 blocked=0 rate_limited=0", {secs(5)}},
      {"503 with Retry-After 5 in spaces", {status(503, ra("  5  ")), ok}, 5, "status 200",
       "requests=2 retries=1 blocked=0 rate_limited=0", {secs(5)}},
      {"Retry-After -5", {status(429, ra("-5")), ok}, 5, "status 200", "requests=2 retries=1 blocked=0 rate_limited=1",
       {backoff(1)}},
      {"Retry-After +", {status(429, ra("+")), ok}, 5, "status 200", "requests=2 retries=1 blocked=0 rate_limited=1",
       {backoff(1)}},
      {"Retry-After 5s", {status(429, ra("5s")), ok}, 5, "status 200", "requests=2 retries=1 blocked=0 rate_limited=1",
       {backoff(1)}},
      {"Retry-After date", {status(503, ra("Wed, 21 Oct 2015 07:28:00 GMT")), ok}, 5, "status 200",
       "requests=2 retries=1 blocked=0 rate_limited=0", {backoff(1)}},
      {"Retry-After beyond 64 bits", {status(503, ra("18446744073709551616")), ok}, 5, "status 200",
       "requests=2 retries=1 blocked=0 rate_limited=0", {backoff(1)}},
      {"only the first Retry-After counts", {status(429, {{"retry-after", "1"}, {"Retry-After", "999"}}), ok}, 5,
       "status 200", "requests=2 retries=1 blocked=0 rate_limited=1", {secs(1)}},
      {"404 is returned", {status(404)}, 5, "status 404", "requests=1 retries=0 blocked=0 rate_limited=0", {}},
      {"no retries: 429", {status(429)}, 0, "rate limited (HTTP 429)", "requests=1 retries=0 blocked=0 rate_limited=1", {}},
      {"no retries: 500", {status(500)}, 0, "status 500", "requests=1 retries=0 blocked=0 rate_limited=0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    Harness h(ecb_rates_policy(), server.base_url());
    h.client.max_retries = c.max_retries;
    auto got = send_with_retry(h.client, net_request(ecb_full()), nullptr);
    EXPECT_EQ(outcome(got), c.result);
    EXPECT_EQ(h.counters(), c.counters);
    // Ties the client's own count to what reached the server, so an attempt that was counted but
    // never sent, or sent twice, would show.
    EXPECT_EQ(server.requests().size(), h.client.stats->requests.load());
    expect_sleeps(*h.timer, c.sleeps);
  }
}

// A request the server must not act on twice is sent again only on an
// answer saying it was not handled; anything else may come after it acted.
TEST(SendLoopTest, RetryingOnlyWhatTheServerDidNotHandle) {
  const ScriptedReply ok = status(200);
  ScriptedReply silent = status(200);
  // Must stay well above the 300 ms attempt time-out set below, or the silent case would receive
  // its 200.
  silent.stall_before_headers = 5s;
  ScriptedReply dropped;
  dropped.drop = true;
  const struct {
    const char* name;
    std::vector<ScriptedReply> script;
    // An empty string stands for a Network error whose text is not checked, and "timed out" for
    // exactly NetError::timeout(). Other values are compared with outcome().
    std::string result;
    // A count of 1 shows that the 200 scripted second was never asked for, so the request was not
    // sent again.
    std::size_t requests;
    std::vector<Sleep> sleeps;
  } cases[] = {
      {"429 with Retry-After 0", {status(429, {{"Retry-After", "0"}}), ok}, "status 200", 2, {secs(0)}},
      {"418", {status(418), ok}, "status 200", 2, {backoff(1)}},
      {"503", {status(503), ok}, "status 200", 2, {backoff(1)}},
      {"six 503", times(6, status(503)), "status 503", 6, {backoff(1), backoff(2), backoff(3), backoff(4), backoff(5)}},
      {"500", {status(500), ok}, "status 500", 1, {}},
      {"502", {status(502), ok}, "status 502", 1, {}},
      {"a time-out", {silent, ok}, "timed out", 1, {}},
      {"a dropped connection", {dropped, ok}, "", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    Harness h(ecb_rates_policy(), server.base_url());
    // max_retries keeps its default of 5, so "six 503" still makes six requests. The 500, 502,
    // time-out and dropped cases stop after one because of this flag, not for lack of retries.
    h.client.retry_unhandled_only = true;
    h.client.attempt_timeout = 300ms;
    auto got = send_with_retry(h.client, net_request(ecb_full()), nullptr);
    if (c.result.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, NetError::Kind::Network);
    } else if (c.result == "timed out") {
      EXPECT_EQ(got.error(), NetError::timeout());
    } else {
      EXPECT_EQ(outcome(got), c.result);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    expect_sleeps(*h.timer, c.sleeps);
  }
}

TEST(SendLoopTest, RedirectsAreReturnedNotFollowed) {
  // Would answer 200 if the client followed a Location header. Its connection count must stay 0.
  ScriptedServer elsewhere({status(200)});
  ScriptedServer server({status(301, {{"Location", elsewhere.base_url() + "/"}}),
                         status(302, {{"Location", elsewhere.base_url() + "/"}})});
  Harness h(ecb_rates_policy(), server.base_url());
  for (int expected : {301, 302}) {
    auto got = send_with_retry(h.client, net_request(ecb_full()), nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, expected);
    // The lookup name is in capitals on purpose: it must match whatever the case of the stored
    // name.
    EXPECT_EQ(header_lookup_ci(got->headers, "LOCATION"), elsewhere.base_url() + "/");
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(elsewhere.connections(), 0u);
  EXPECT_EQ(h.counters(), "requests=2 retries=0 blocked=0 rate_limited=0");
}

// Both replies stall for 5 s against a 300 ms limit and differ only in where. Before the headers
// the error is timeout(); once the body has begun it is a Network error that names the URL.
TEST(SendLoopTest, TimeoutBeforeTheReplyAgainstStallInTheBody) {
  ScriptedReply silent = status(200);
  silent.body = "never seen";
  silent.stall_before_headers = 5s;
  ScriptedReply slow_body = status(200);
  slow_body.body = std::string(100, 'b');
  slow_body.stall_in_body = 5s;
  for (const auto& [reply, timed_out] : {std::pair{silent, true}, std::pair{slow_body, false}}) {
    ScriptedServer server({reply});
    Harness h(ecb_rates_policy(), server.base_url());
    // Each server has a single scripted reply, so a second attempt would have nothing to receive.
    h.client.max_retries = 0;
    h.client.attempt_timeout = 300ms;
    auto got = send_with_retry(h.client, net_request(ecb_full()), nullptr);
    // Calling error() on an expected that holds a value is undefined, so the test must stop here
    // if the send succeeded.
    ASSERT_FALSE(got);
    if (timed_out) {
      EXPECT_EQ(got.error(), NetError::timeout());
    } else {
      EXPECT_EQ(got.error().kind, NetError::Kind::Network) << got.error().display();
      EXPECT_NE(got.error().text.find("(" + server.base_url() + "/stats/eurofxref/eurofxref-hist.xml)"), std::string::npos)
          << got.error().text;
    }
    EXPECT_EQ(h.counters(), "requests=1 retries=0 blocked=0 rate_limited=0");
  }
}

TEST(SendLoopTest, TransportErrorsAreRetriedAndHideTheQuery) {
  std::string closed_base;
  {
    // The server lives only in this block. Its address is kept after it is gone, so connecting
    // there fails.
    ScriptedServer gone({});
    closed_base = gone.base_url();
  }
  Harness h(ecb_rates_policy(), closed_base);
  h.client.max_retries = 2;
  // The error text carries the URL, and a signed URL carries secrets in its query. This parameter
  // plays that part.
  NetRequest req = request_query_param(net_request(ecb_full()), "signature", "topsecret");
  auto got = send_with_retry(h.client, std::move(req), nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, NetError::Kind::Network);
  const std::string text = got.error().display();
  EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
  // The path stays readable and the whole query is replaced by one marker, so parameter names are
  // hidden as well as values.
  EXPECT_NE(text.find(closed_base + "/stats/eurofxref/eurofxref-hist.xml?<redacted>)"), std::string::npos) << text;
  // Attempts that never connected still count as requests: the first one plus two retries.
  EXPECT_EQ(h.counters(), "requests=3 retries=2 blocked=0 rate_limited=0");
  expect_sleeps(*h.timer, {backoff(1), backoff(2)});
}

TEST(SendLoopTest, QueryEncoding) {
  // Targets are compared as they appear in the request line. A space becomes %20 and not a plus
  // sign, "é" is escaped byte by byte as %C3%A9, and the pairs keep their order. Separators inside
  // a name or value are escaped, so "k=1" becomes "k%3D1". An empty name or value keeps its equals
  // sign, and an empty list adds no question mark.
  const struct {
    NamedValues query;
    std::string target;
  } cases[] = {
      {{}, "/stats/eurofxref/eurofxref-hist.xml"},
      {{{"q", "a b&c"}, {"x", "é"}}, "/stats/eurofxref/eurofxref-hist.xml?q=a%20b%26c&x=%C3%A9"},
      {{{"k=1", "a&b=c#d?e"}}, "/stats/eurofxref/eurofxref-hist.xml?k%3D1=a%26b%3Dc%23d%3Fe"},
      {{{"a", ""}, {"", "b"}, {"~-._", "+/"}}, "/stats/eurofxref/eurofxref-hist.xml?a=&=b&~-._=%2B%2F"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({status(200)});
    Harness h(ecb_rates_policy(), server.base_url());
    NetRequest req = net_request(ecb_full());
    req.query = c.query;
    ASSERT_TRUE(send_with_retry(h.client, std::move(req), nullptr));
    // Guards the index on the next line.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, c.target);
  }
  EXPECT_EQ(encode_query_pairs(NamedValues{}), "");
}

// Signs each attempt afresh: a header and a query parameter with a counter.
class CountingSigner final : public RequestSigner {
 public:
  // Changes the outgoing request in place. The query is recorded before the signature is added, so
  // a signature left over from an earlier attempt would show up in seen_queries.
  std::expected<void, NetError> sign(OutgoingRequest& r) override {
    ++calls;
    seen_queries.push_back(r.query);
    r.headers.emplace_back("X-Sig", std::to_string(calls));
    // The separator is added only after an existing query: "recvWindow=5000" becomes
    // "recvWindow=5000&signature=1", while an empty query becomes "signature=1".
    r.query += (r.query.empty() ? "" : "&") + std::string("signature=") + std::to_string(calls);
    // Fails after the request has been changed and the call counted, so calls also counts failed
    // signings.
    if (fail) return std::unexpected(NetError::signing("no key"));
    return {};
  }
  int calls = 0;
  bool fail = false;
  std::vector<std::string> seen_queries;
};

TEST(SendLoopTest, EveryAttemptIsSignedAfresh) {
  ScriptedServer server({status(429), status(200)});
  Harness h(binance_policy(), server.base_url());
  CountingSigner signer;
  NetRequest req = request_query_param(net_request(binance_account()), "recvWindow", "5000");
  auto got = send_with_retry(h.client, std::move(req), &signer);
  EXPECT_EQ(outcome(got), "status 200");
  EXPECT_EQ(signer.calls, 2);
  // Both attempts start from the same unsigned query. Had the retry reused the first signed
  // request, the second entry would already hold signature=1.
  EXPECT_EQ(signer.seen_queries, (std::vector<std::string>{"recvWindow=5000", "recvWindow=5000"}));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v3/account?recvWindow=5000&signature=1");
  EXPECT_EQ(reqs[1].target, "/api/v3/account?recvWindow=5000&signature=2");
  ASSERT_NE(reqs[1].header("x-sig"), nullptr);
  EXPECT_EQ(*reqs[1].header("x-sig"), "2");
}

TEST(SendLoopTest, SignerRules) {
  ScriptedServer server({status(200)});
  Harness h(binance_policy(), server.base_url());

  // The first read of this policy needs no credentials, so a null signer is accepted here. The
  // account read further down refuses one.
  auto unsigned_call = send_with_retry(h.client, net_request(binance_policy().reads[0]), nullptr);
  EXPECT_EQ(outcome(unsigned_call), "status 200");

  CountingSigner idle;  // an unsigned endpoint goes out unsigned
  Harness ecb(ecb_rates_policy(), server.base_url());
  ScriptedServer server2({status(200)});
  Harness h2(ecb_rates_policy(), server2.base_url());
  EXPECT_EQ(outcome(send_with_retry(h2.client, net_request(ecb_full()), &idle)), "status 200");
  // A signer that is passed in is still not called when the endpoint does not ask for signing.
  EXPECT_EQ(idle.calls, 0);
  EXPECT_EQ(server2.requests().at(0).target, "/stats/eurofxref/eurofxref-hist.xml");

  CountingSigner failing;
  failing.fail = true;
  ScriptedServer untouched({status(200)});
  Harness h3(binance_policy(), untouched.base_url());
  // A signing failure ends the call without a retry, although the client still has its default of
  // 5.
  EXPECT_EQ(outcome(send_with_retry(h3.client, net_request(binance_account()), &failing)), "signing failed: no key");
  EXPECT_EQ(outcome(send_with_retry(h3.client, net_request(binance_account()), nullptr)),
            "invalid request: /api/v3/account requires credentials");
  // Only the first of the two calls got as far as signing; the one with the null signer was
  // refused before that.
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(untouched.connections(), 0u);
  // A request refused before it is sent does not raise the request counter, nor the blocked one.
  EXPECT_EQ(h3.counters(), "requests=0 retries=0 blocked=0 rate_limited=0");
}

TEST(SendLoopTest, WhatGoesOnTheWire) {
  // One reply for each of the four sends below, whose recorded requests are then checked by index.
  ScriptedServer server(times(4, status(200)));
  Harness h(kraken_spot_policy(), server.base_url());
  CountingSigner signer;

  NetRequest form = net_request(kraken_balance());
  form.body = "nonce=1";
  form.content_type = "application/x-www-form-urlencoded";
  // The empty header is a special case: libcurl does not send a custom header written as a name, a
  // colon and nothing after it, so it has to be passed in another form to reach the server.
  form.headers = {{"API-Key", "k"}, {"X-Empty", ""}};
  ASSERT_TRUE(send_with_retry(h.client, std::move(form), &signer));

  const std::vector<std::uint8_t> raw = {'r', 'a', 'w'};
  NetRequest raw_req = net_request(kraken_balance());
  // The span does not own its bytes, so raw has to outlive the send.
  raw_req.raw_body = std::span<const std::uint8_t>(raw);
  ASSERT_TRUE(send_with_retry(h.client, std::move(raw_req), &signer));

  // No body of either kind is set. It must still go out as a POST with an explicit Content-Length
  // of 0.
  ASSERT_TRUE(send_with_retry(h.client, net_request(kraken_balance()), &signer));

  NetRequest large = net_request(kraken_balance());
  large.body = std::string(1536 * 1024, 'L');  // large enough for curl to ask for 100-continue
  ASSERT_TRUE(send_with_retry(h.client, std::move(large), &signer));

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].body.size(), 1536u * 1024);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "nonce=1");
  ASSERT_NE(reqs[0].header("content-type"), nullptr);
  EXPECT_EQ(*reqs[0].header("content-type"), "application/x-www-form-urlencoded");
  ASSERT_NE(reqs[0].header("x-empty"), nullptr);
  EXPECT_EQ(*reqs[0].header("x-empty"), "");
  EXPECT_EQ(reqs[1].body, "raw");
  // Left alone, libcurl labels POST fields as application/x-www-form-urlencoded, which would
  // misdescribe raw bytes.
  EXPECT_EQ(reqs[1].header("content-type"), nullptr);  // the request had no content type
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].body, "");
  ASSERT_NE(reqs[2].header("content-length"), nullptr);
  EXPECT_EQ(*reqs[2].header("content-length"), "0");
  for (const auto& r : reqs) {
    // The large fourth request is the one that matters here, since its size is what would bring in
    // an Expect header.
    EXPECT_EQ(r.header("expect"), nullptr);
    EXPECT_EQ(r.header("user-agent"), nullptr);  // the base-URL transport sends none
  }
  // Caller headers keep their order, signer headers follow.
  std::vector<std::string> names;
  for (const auto& [n, v] : reqs[0].headers) {
    // Skips headers added by the transport, such as Host, whose position is not part of the check.
    // Names are compared with their exact case, so this also shows that they are sent as written.
    if (n == "API-Key" || n == "X-Empty" || n == "X-Sig") names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"API-Key", "X-Empty", "X-Sig"}));
}

TEST(SendLoopTest, ReplyHeadersBodiesAndBytes) {
  // Covers a repeated name that differs in case, a value with non-ASCII bytes and a value with a
  // tab.
  ScriptedReply mixed = status(200, {{"X-One", "a"}, {"Set-Thing", "1"}, {"set-thing", "2"}, {"X-Bad", "caf\xC3\xA9"},
                                     {"X-Tab", "a\tb"}});
  mixed.body = "ok \xFF";
  ScriptedReply bytes = status(200);
  // The length is given because the data starts with a zero byte; without it the string would be
  // empty.
  bytes.body = std::string("\x00\xFF\x01", 3);
  ScriptedReply missing = status(404);
  missing.body = "nope";
  ScriptedServer server({mixed, bytes, missing});
  Harness h(ecb_rates_policy(), server.base_url());

  auto first = send_with_retry(h.client, net_request(ecb_full()), nullptr);
  ASSERT_TRUE(first);
  NamedValues wanted;
  for (const auto& [n, v] : first->headers) {
    // Leaves out headers the server may add on its own. X-Bad would pass this filter, so its
    // absence below shows that the client dropped it.
    if (n.starts_with("x-") || n == "set-thing") wanted.emplace_back(n, v);
  }
  // Names arrive in lower case and repeated headers stay separate, in order. The tab survives, and
  // the non-ASCII value is dropped without failing the reply.
  EXPECT_EQ(wanted, (NamedValues{{"x-one", "a"}, {"set-thing", "1"}, {"set-thing", "2"}, {"x-tab", "a\tb"}}));
  EXPECT_EQ(header_lookup_ci(first->headers, "SET-THING"), "1");
  EXPECT_EQ(header_lookup_ci(first->headers, "x-bad"), std::nullopt);
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(first->body, "ok \xEF\xBF\xBD");
  EXPECT_FALSE(first->bytes);

  NetRequest want_bytes = net_request(ecb_full());
  // Raw bytes are given only for the successful reply. The 404 below still has its body as text
  // and leaves bytes unset, so error messages remain readable.
  want_bytes.want_bytes = true;
  auto second = send_with_retry(h.client, want_bytes, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "");
  EXPECT_EQ(second->bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0x01}));
  auto third = send_with_retry(h.client, want_bytes, nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 404);
  EXPECT_EQ(third->body, "nope");
  EXPECT_FALSE(third->bytes);
}

TEST(SendLoopTest, BodyBlocksOfSuccessfulRepliesReachTheCallback) {
  // A large body arrives in several blocks, with and without a length; a
  // refused reply's body is not handed on.
  for (bool announced : {true, false}) {
    ScriptedReply big = status(200);
    // 3,000,003 bytes in total. The different ending would reveal a lost or misplaced last block.
    big.body = std::string(3'000'000, 'p') + "end";
    // Without a length the body ends when the connection closes, so the callback must find no
    // Content-Length among the headers.
    big.close_delimited = !announced;
    ScriptedReply missing = status(404);
    missing.body = "nope";
    ScriptedServer server({big, missing});
    Harness h(ecb_rates_policy(), server.base_url());
    h.client.max_retries = 0;
    std::string seen;
    std::size_t blocks = 0;
    std::optional<std::string> length;
    NetRequest r = net_request(ecb_full());
    r.want_bytes = true;
    // Captures the locals by reference, and the same request is sent twice, so seen, blocks and
    // length must outlive both sends. Each block is copied, since the view does not own its data.
    r.on_body_block = [&](std::string_view block, const NamedValues& headers) {
      seen.append(block);
      ++blocks;
      if (auto v = header_lookup_ci(headers, "content-length")) length = std::string(*v);
    };
    auto got = send_with_retry(h.client, r, nullptr);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(seen, big.body);
    EXPECT_GT(blocks, 1U);
    EXPECT_EQ(length, announced ? std::optional<std::string>(std::to_string(big.body.size())) : std::nullopt);
    // Handing out blocks does not replace the normal result: the reply still holds the complete
    // body.
    EXPECT_EQ(got->bytes->size(), big.body.size());
    // Emptied so that text from the 404 below would be noticed.
    seen.clear();
    auto refused = send_with_retry(h.client, r, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(seen, "");
  }
}

TEST(SendLoopTest, RepliesAboveTheCapFail) {
  // Refused from the announced length, and while reading a body of unknown length.
  for (bool announced : {true, false}) {
    ScriptedReply big = status(200);
    big.body = std::string(4096, 'x');
    big.close_delimited = !announced;
    ScriptedReply fits = big;
    // Exactly at the cap of 1000, which shows that the limit is inclusive. The copy also keeps
    // close_delimited, so both ways of ending a body are tried.
    fits.body = std::string(1000, 'y');
    ScriptedServer server({big, fits});
    Harness h(ecb_rates_policy(), server.base_url());
    // Needed here: an oversized reply gives a Network error, a kind that is normally retried, and
    // a retry would fetch the small reply and succeed.
    h.client.max_retries = 0;
    h.client.max_reply_bytes = 1000;
    auto got = send_with_retry(h.client, net_request(ecb_full()), nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, NetError::Kind::Network);
    EXPECT_TRUE(got.error().text.starts_with("response too large")) << got.error().text;
    auto small = send_with_retry(h.client, net_request(ecb_full()), nullptr);
    ASSERT_TRUE(small) << small.error().display();
    EXPECT_EQ(small->body, fits.body);
  }
}

TEST(SendLoopTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
  // Stands in for a proxy and would answer 200 too, so the status alone proves nothing. The
  // connection counts decide.
  ScriptedServer proxy({status(200)});
  ScriptedServer server({status(200)});
  for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    ::setenv(var, proxy.base_url().c_str(), 1);
  }
  // Built after the variables are set, so they are present both when the client is made and when
  // it sends.
  Harness h(ecb_rates_policy(), server.base_url());
  auto got = send_with_retry(h.client, net_request(ecb_full()), nullptr);
  // The environment is shared by the whole process, so the variables are removed before the checks
  // and do not reach later tests.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);
  EXPECT_EQ(outcome(got), "status 200");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST(SendLoopTest, EveryAttemptTakesTokens) {
  ScriptedServer server(times(6, status(200)));
  Harness h(ecb_rates_policy(), server.base_url());
  h.client.rate_per_sec = 2.0;
  // Five sends use up the burst and the sixth waits for one token at 2 per second, which is 0.5 s.
  // The tight tolerance works because the wait is measured on the fake timer.
  h.client.burst = 5;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(send_with_retry(h.client, net_request(ecb_full()), nullptr));
  EXPECT_NEAR(std::chrono::duration<double>(h.timer->slept()).count(), 0.5, 1e-6);

  // A retry takes tokens too: burst 1 at 1 token/s, a 503 then a 200 with Retry-After 0.
  ScriptedServer again({status(503, {{"Retry-After", "0"}}), status(200)});
  Harness h2(ecb_rates_policy(), again.base_url());
  h2.client.rate_per_sec = 1.0;
  // The first attempt takes the only token and Retry-After 0 adds no wait, so the whole 1.0 s
  // comes from the retry waiting for its own token.
  h2.client.burst = 1;
  ASSERT_TRUE(send_with_retry(h2.client, net_request(ecb_full()), nullptr));
  EXPECT_NEAR(std::chrono::duration<double>(h2.timer->slept()).count(), 1.0, 1e-6);
}

TEST(SendLoopTest, JsonReplies) {
  ScriptedReply json = status(200);
  json.body = R"({"a":[1,2.50]})";
  ScriptedReply text = status(200);
  text.body = "<html>\r\nnot json";
  ScriptedReply err = status(418);  // not retried past max_retries 0: becomes RateLimited
  ScriptedReply missing = status(404);
  missing.body = "line1\nline2";
  ScriptedServer server({json, text, missing});
  Harness h(ecb_rates_policy(), server.base_url());
  auto v = send_json(h.client, net_request(ecb_full()), nullptr);
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_NE(v->find("a"), nullptr);
  // The number keeps its source text. Going through a double would lose the final zero of 2.50.
  EXPECT_EQ(v->find("a")->as_array()->at(1).as_number()->lexeme(), "2.50");
  auto bad = send_json(h.client, net_request(ecb_full()), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, NetError::Kind::UnexpectedResponse);
  EXPECT_TRUE(bad.error().display().starts_with("unexpected response: ")) << bad.error().display();
  // The carriage return and the newline each become a space, hence the two spaces, which keeps the
  // error on one line.
  EXPECT_TRUE(bad.error().display().ends_with("; body starts with: <html>  not json")) << bad.error().display();
  auto nf = send_json(h.client, net_request(ecb_full()), nullptr);
  ASSERT_FALSE(nf);
  // Unlike send_with_retry, send_json turns a 404 into an error, made from the status and the
  // start of the body.
  EXPECT_EQ(nf.error().display(), "HTTP 404: line1 line2");
}

TEST(SendLoopTest, EachAttemptIsLoggedWithoutItsQuery) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  // Prints the message alone, without time or level, so the output can be compared exactly.
  sink->set_pattern("%v");
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  // A spdlog logger starts at info level, which would drop debug lines.
  logger->set_level(spdlog::level::debug);
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  ScriptedServer server({status(500), status(200)});
  Harness h(ecb_rates_policy(), server.base_url());
  auto got = send_with_retry(h.client, request_query_param(net_request(ecb_full()), "token", "secret"), nullptr);
  // The default logger is global and its sink refers to the local stream, so the old one must be
  // back before this test ends.
  spdlog::set_default_logger(previous);
  EXPECT_EQ(outcome(got), "status 200");
  // Attempts are numbered from 0, and the token parameter must not appear in either line.
  EXPECT_EQ(out.str(),
            "kavro_net::client: request provider=reference_data method=GET path=/stats/eurofxref/eurofxref-hist.xml "
            "attempt=0\n"
            "kavro_net::client: request provider=reference_data method=GET path=/stats/eurofxref/eurofxref-hist.xml "
            "attempt=1\n");
}

TEST(SendLoopTest, OneClientSharedByThreads) {
  // Four threads with six sends each use exactly 24 replies.
  ScriptedServer server(times(24, status(200)));
  Harness h(ecb_rates_policy(), server.base_url());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    // The threads share one harness by reference, so they also share its stats and token bucket.
    // Failures are only counted here, and the check follows after the joins.
    threads.emplace_back([&] {
      for (int i = 0; i < 6; ++i) {
        if (send_with_retry(h.client, net_request(ecb_full()), nullptr)) ok.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 24);
  EXPECT_EQ(server.requests().size(), 24u);
  // An exact total would expose a lost update between threads.
  EXPECT_EQ(h.counters(), "requests=24 retries=0 blocked=0 rate_limited=0");
}

TEST(ClientTest, BaseUrlMustBeLoopback) {
  // The host is judged as a whole: other 127.x.x.x addresses pass, but 127.0.0.1.example.com does
  // not, and neither does the private address 10.0.0.1. A lone trailing slash is fine, while a
  // path prefix, a query, user info or a scheme other than http and https is refused.
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://127.3.2.1", true},
      {"https://localhost:9/", true},
      {"https://localhost:9/prefix/", false},
      {"http://[::1]:8080", true},
      {"http://example.com", false},
      {"https://api.binance.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://10.0.0.1", false},
      {"http://user:pw@127.0.0.1", false},
      {"http://127.0.0.1/?x=1", false},
      {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto client = net_client_new(ecb_rates_policy());
    ASSERT_TRUE(client);
    // Consumes the client, which is why each case makes a new one.
    auto pointed = client_with_base_url_str(std::move(*client), c.url);
    EXPECT_EQ(pointed.has_value(), c.ok) << c.url;
    if (!pointed) {
      EXPECT_EQ(pointed.error().kind, NetError::Kind::InvalidRequest);
    }
  }
}

TEST(ClientTest, NewClientDefaults) {
  auto c = net_client_new(binance_policy());
  ASSERT_TRUE(c);
  // The client keeps a pointer to the policy and not a copy, so the policy must outlive it.
  EXPECT_EQ(c->policy, &binance_policy());
  EXPECT_FALSE(c->base_url);
  EXPECT_TRUE(c->host_overrides.empty());
  EXPECT_EQ(c->backoff_base, 500ms);
  EXPECT_EQ(c->backoff_cap, 30s);
  EXPECT_EQ(c->retry_after_max, 120s);
  EXPECT_EQ(c->max_retries, 5u);
  EXPECT_EQ(c->connect_timeout, 15s);
  EXPECT_EQ(c->attempt_timeout, 60s);
  EXPECT_DOUBLE_EQ(c->rate_per_sec, 20.0);
  EXPECT_EQ(c->burst, 120u);
  EXPECT_EQ(c->stats->requests.load() + c->stats->retries.load() + c->stats->blocked.load() +
                c->stats->rate_limited.load(),
            0u);
}

TEST(ClientTest, BackoffDelays) {
  auto c = net_client_new(ecb_rates_policy());
  ASSERT_TRUE(c);
  // The base is 500 × 2^(retry-1), capped at 30000: retry 6 gives 16000, and retry 7 would give
  // 32000 and is cut to 30000. Retry 0 is treated like retry 1. The last two rows would overflow a
  // plain shift, so the delay has to stay at the cap for them.
  const struct {
    std::uint32_t retry;
    std::int64_t base;
  } cases[] = {{0, 500}, {1, 500}, {2, 1000}, {3, 2000}, {4, 4000}, {5, 8000}, {6, 16000}, {7, 30000}, {64, 30000},
               {4000000000u, 30000}};
  for (const auto& k : cases) {
    // The jitter varies from call to call, so each row is sampled several times.
    for (int i = 0; i < 20; ++i) {
      const auto d = retry_backoff_delay(*c, k.retry).count();
      EXPECT_GE(d, k.base) << k.retry;
      // Jitter is added after the cap, so a capped delay may exceed 30 s, up to 37501 ms by this
      // bound.
      EXPECT_LE(d, k.base + k.base / 4 + 1) << k.retry;
    }
  }
  // Tiny values check the rounding: a quarter of 1 ms is 0 in whole milliseconds, so retry 1 stays
  // within 2, and the capped 5 ms stays within 5 + 1 + 1 = 7.
  c->backoff_base = 1ms;
  c->backoff_cap = 5ms;
  for (int i = 0; i < 50; ++i) {
    EXPECT_LE(retry_backoff_delay(*c, 1).count(), 2);
    const auto d = retry_backoff_delay(*c, 9).count();
    EXPECT_GE(d, 5);
    EXPECT_LE(d, 7);
  }
}

TEST(ClientTest, RetryAfterParsing) {
  // Accepts one optional plus sign and digits, with spaces or tabs around them. The largest 64-bit
  // value still parses, and one more gives no value instead of wrapping to 0. A date gives none
  // either, and the send loop then uses its back-off.
  const struct {
    const char* text;
    std::optional<std::uint64_t> secs;
  } cases[] = {
      {"0", 0}, {"5", 5}, {"+5", 5}, {" 5 ", 5}, {"\t7", 7}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}, {"-5", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
      {"5s", std::nullopt}, {"++5", std::nullopt}, {"+-5", std::nullopt}, {"5 5", std::nullopt}, {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.text), c.secs) << c.text;
}

}  // namespace
}  // namespace kavro::net
