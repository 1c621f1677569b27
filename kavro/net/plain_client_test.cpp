/*
 * Runs PlainClient against a ScriptedServer on the local machine and checks both the returned
 * result and what the server saw. local and get build the options and the GET request that the
 * tests then adjust. Replies are scripted up front, one per expected request.
 */
#include "kavro/net/plain_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::net {
namespace {

using testing::ScriptedReply;
using testing::ScriptedServer;
using namespace std::chrono_literals;

// The cap of 64 bytes is small on purpose for the cap test, so replies in the other tests have to
// stay below it.
PlainClientOptions local(std::chrono::milliseconds timeout = 2000ms) {
  PlainClientOptions o;
  o.total_timeout = timeout;
  o.protocols = "http";
  o.loopback_only = true;
  o.max_body_bytes = 64;
  return o;
}

PlainRequest get(std::string url) {
  PlainRequest r;
  r.url = std::move(url);
  return r;
}

TEST(PlainClient, GetsStatusHeadersAndBodyWithoutProxyOrRedirect) {
  // A proxy from the environment must not be used.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  // The second reply redirects to a path with no reply of its own; following it would show up as a
  // third request.
  ScriptedServer server({ScriptedReply{200, {{"X-Test", "yes"}}, "{\"models\":[]}"},
                         ScriptedReply{302, {{"Location", "/elsewhere"}}, "moved"}});
  const auto client = PlainClient::create(local());
  ASSERT_TRUE(client.has_value());
  const auto ok = client->send(get(server.base_url() + "/api/tags"));
  ::unsetenv("http_proxy");
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"models\":[]}");
  EXPECT_FALSE(ok->body_over_cap);
  bool header = false;
  for (const auto& [k, v] : ok->headers) header = header || (k == "X-Test" && v == "yes");
  EXPECT_TRUE(header);
  const auto moved = client->send(get(server.base_url() + "/old"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 302);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2U);  // the redirect was not followed
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/tags");
  EXPECT_EQ(seen[1].target, "/old");
}

// Both ways to the flag are covered: an announced length of 1000 is over the cap of 64 before any
// body is read, while without a length the body callback has to count.
TEST(PlainClient, BodyOverTheCapIsFlaggedNotKept) {
  ScriptedServer server({ScriptedReply{200, {}, std::string(1000, 'x')},
                         ScriptedReply{200, {}, std::string(1000, 'y'), {}, {}, true}});
  const auto client = PlainClient::create(local());
  for (int i = 0; i < 2; ++i) {  // with and without a Content-Length
    const auto r = client->send(get(server.base_url() + "/big"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body_over_cap);
    EXPECT_TRUE(r->body.empty());
  }
}

TEST(PlainClient, TimeoutCoversTheWholeExchange) {
  // The reply is held back for 3000 ms against a limit of 300 ms. The bound of 2500 ms below
  // leaves room for a slow machine and still proves that the client did not wait for the reply.
  ScriptedServer server({ScriptedReply{200, {}, "late", 3000ms}});
  const auto client = PlainClient::create(local(300ms));
  const auto started = std::chrono::steady_clock::now();
  const auto r = client->send(get(server.base_url() + "/api/tags"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, NetError::Kind::Timeout);
  EXPECT_LT(took, 2500ms);
}

// Everything up to the connection count has to fail before a connection reaches the server, so
// that count has to stay 0. A request that got through and then failed would otherwise look the
// same.
TEST(PlainClient, RefusesWhatMustNotLeaveTheMachine) {
  ScriptedServer server({});
  const auto client = PlainClient::create(local());
  const std::string port = std::to_string(server.port());
  // No connection to an address off the loopback interface is even opened.
  EXPECT_FALSE(client->send(get("http://192.0.2.1:" + port + "/api/tags")).has_value());
  // User names in the URL, other protocols, a body on a GET, odd methods.
  EXPECT_FALSE(client->send(get("http://user@127.0.0.1:" + port + "/")).has_value());
  EXPECT_FALSE(client->send(get("https://127.0.0.1:" + port + "/")).has_value());
  EXPECT_FALSE(client->send(get("ftp://127.0.0.1:" + port + "/")).has_value());
  PlainRequest with_body = get(server.base_url() + "/");
  with_body.body = "x";
  EXPECT_FALSE(client->send(with_body).has_value());
  PlainRequest put = get(server.base_url() + "/");
  put.method = "PUT";
  EXPECT_FALSE(client->send(put).has_value());
  PlainRequest injected = get(server.base_url() + "/");
  // Sent as it stands, this value would put a second header, X-B, into the request.
  injected.headers = {{"X-A", "1\r\nX-B: 2"}};
  EXPECT_FALSE(client->send(injected).has_value());
  EXPECT_EQ(server.connections(), 0U);
  // Nothing listening: a network error, not a response.
  ScriptedServer* gone = new ScriptedServer({});
  // The address is taken while the server lives; deleting it then leaves a port on which nothing
  // listens.
  const std::string closed = gone->base_url();
  delete gone;
  const auto refused = client->send(get(closed + "/api/tags"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, NetError::Kind::Network);
}

// The server's record is compared, so the test covers the method, the exact body and the header as
// received. The header is looked up in lower case although it was sent as "Content-Type".
TEST(PlainClient, PostsItsBody) {
  ScriptedServer server({ScriptedReply{200, {}, "{}"}});
  const auto client = PlainClient::create(local());
  PlainRequest r = get(server.base_url() + "/api/chat");
  r.method = "POST";
  r.body = "{\"q\":1}";
  r.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(client->send(r).has_value());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"q\":1}");
  ASSERT_NE(seen[0].header("content-type"), nullptr);
  EXPECT_EQ(*seen[0].header("content-type"), "application/json");
}

}  // namespace
}  // namespace kavro::net
