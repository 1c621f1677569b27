/*
 * Exercises the cTrader OAuth flow from consent address to token refresh without leaving the
 * machine. The states and timeouts run on injected clocks, the listener is driven over real
 * loopback sockets by a small raw client, and the token endpoint is a scripted server whose
 * recorded requests are compared. The listener tests run the wait on a second thread and go on
 * only after on_listening has fired, since a connection made before the bind would be refused.
 */
#include "kavro/app/oauth/ctrader_oauth.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app::oauth {
namespace {

using namespace std::chrono_literals;
using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

TEST(CtraderOAuth, AuthorizeUrlChecksAndState) {
  OAuthStates states;
  struct Case {
    std::string id;
    std::optional<std::string> redirect;
    std::string_view error;
  } refused[] = {
      {std::string(201, 'a'), std::nullopt, "Client ID non valido"},
      {[] {
         // 67 euro signs of 3 bytes each make 201 bytes, so this id is refused although it has far
         // fewer than 200 characters.
         std::string s;
         for (int i = 0; i < 67; ++i) s += "\xE2\x82\xAC";
         return s;
       }(),
       std::nullopt, "Client ID non valido"},
      {"   ", std::nullopt, "Client ID non valido"},
      {"app", std::string(""), "redirect URI non valido"},
      {"app", std::string("   "), "redirect URI non valido"},
      {"app", std::string("http://127.0.0.1/kavro/ctrader"), "redirect URI non valido"},
      {"app", std::string("HTTP://127.0.0.1:53682/kavro/ctrader"), "redirect URI non valido"},
  };
  // The loopback address without a port and the one with an upper-case scheme both fail, because
  // the accepted prefixes are compared literally and include the colon before the port.
  for (const auto& c : refused) {
    auto r = ctrader_authorize_url(c.id, c.redirect, states);
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_EQ(r.error().code(), "invalid_input");
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Exactly 200 bytes is still accepted.
  EXPECT_TRUE(ctrader_authorize_url(std::string(200, 'a'), std::nullopt, states).has_value());
  EXPECT_TRUE(ctrader_authorize_url("app", std::string("https://example.org/back"), states).has_value());
  EXPECT_TRUE(ctrader_authorize_url("app", std::string("http://localhost:9000/x"), states).has_value());

  auto ok = ctrader_authorize_url("  my app  ", std::nullopt, states);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->redirect_uri, kDefaultRedirect);
  const std::string prefix =
      "https://id.ctrader.com/my/settings/openapi/grantingaccess/?client_id=my%20app&redirect_uri="
      "http%3A%2F%2F127.0.0.1%3A53682%2Fkavro%2Fctrader&scope=accounts&product=web&state=";
  ASSERT_TRUE(ok->authorization_url.starts_with(prefix)) << ok->authorization_url;
  // The state is the last parameter, so whatever follows the fixed prefix is the state itself.
  const std::string state = ok->authorization_url.substr(prefix.size());
  EXPECT_EQ(state.size(), 22u);  // 16 bytes, base64url without padding
  EXPECT_TRUE(states.live(state));
  EXPECT_TRUE(states.consume(state));
  // A second use of the same state fails, which is what stops a return address from being
  // replayed.
  EXPECT_FALSE(states.consume(state));
}

TEST(CtraderOAuth, StatesLiveNineHundredSeconds) {
  auto now = std::chrono::steady_clock::time_point(1000s);
  // The lambda holds `now` by reference, so moving the variable moves the clock the states see.
  OAuthStates states([&] { return now; });
  auto s = *states.issue();
  // 899 seconds after the issue the state is live, and at 900 exactly it no longer is: the limit
  // itself is excluded.
  now += 899s;
  EXPECT_TRUE(states.live(s));
  now += 1s;
  EXPECT_FALSE(states.live(s));
  EXPECT_FALSE(states.consume(s));
}

TEST(CtraderOAuth, CodeFromRedirect) {
  // An empty code is kept apart from an absent one: "?code=" gives an empty string,
  // "?error=access_denied" gives nothing. Broken escapes such as "%zz" and a final "%4" stay as
  // written, a lone %FF becomes U+FFFD, the parameter name is case-sensitive, and a "#frag" tail
  // remains part of the value.
  struct Case {
    std::string_view text;
    std::optional<std::string> code;
  } cases[] = {
      {"  abc123  ", "abc123"},
      {"", std::nullopt},
      {"http://127.0.0.1:53682/kavro/ctrader?state=x&code=a%2Fb+c", "a/b c"},
      {"http://h/?error=access_denied", std::nullopt},
      {"http://h/?code=", ""},
      {"http://h/?code=%zz%4", "%zz%4"},
      {"http://h/?code=ab#frag", "ab#frag"},
      {"http://h/?Code=ab", std::nullopt},
      {"http://h/?code=%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth_code_from_redirect(c.text), c.code) << c.text;
}

// A raw client: connects, sends `request` (maybe nothing), returns what it read.
std::string raw_exchange(std::uint16_t port, std::string_view request, bool keep_open = false) {
  // Plain sockets are used so that the tests can send malformed or foreign requests and compare
  // the reply byte for byte.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
  // the test process.
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The descriptor travels back as text through the string result. The caller then owns it and has
  // to close it.
  if (keep_open) return std::to_string(fd);  // the caller keeps it idle
  std::string out;
  char buf[4096];
  // Reads until the peer closes, so this returns only because the listener ends each answered
  // connection.
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Binds to port 0, lets the kernel choose a free port and reads it back with getsockname. The
// socket is closed before returning, so the port is merely likely to be free when the caller binds
// it.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(CtraderOAuth, ListenerCompletesOnlyOnTheRealReturn) {
  OAuthStates states;
  const std::string state = *states.issue();
  const std::uint16_t port = free_port();
  const std::string redirect = "http://localhost:" + std::to_string(port) + "/kavro/ctrader";
  std::promise<void> listening;
  WaitOptions opts;
  opts.states = &states;
  opts.on_listening = [&](std::uint16_t) { listening.set_value(); };
  auto result = std::async(std::launch::async, [&] { return wait_for_oauth_redirect(redirect, opts); });
  // Waits for the bind; the requests below would otherwise race against it.
  listening.get_future().wait();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // This connection stays open and silent during the requests that follow, which must still be
  // answered in the meantime.
  const std::string idle_fd = raw_exchange(port, "", true);  // a preconnect that never speaks
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // The five refusals differ from the real return in one respect each: path, Host, state, missing
  // code and method. They carry the true state except for the forged one, and the later success
  // shows that none of them used it up.
  EXPECT_EQ(raw_exchange(port, "GET /other?code=1&state=" + state + " HTTP/1.1\r\n" + host + "\r\n"), not_found);
  EXPECT_EQ(raw_exchange(port, "GET /kavro/ctrader?code=1&state=" + state + " HTTP/1.1\r\nHost: evil.example:" +
                                   std::to_string(port) + "\r\n\r\n"),
            not_found);
  EXPECT_EQ(raw_exchange(port, "GET /kavro/ctrader?code=1&state=forged HTTP/1.1\r\n" + host + "\r\n"), not_found);
  EXPECT_EQ(raw_exchange(port, "GET /kavro/ctrader?state=" + state + " HTTP/1.1\r\n" + host + "\r\n"), not_found);
  EXPECT_EQ(raw_exchange(port, "POST /kavro/ctrader?code=1&state=" + state + " HTTP/1.1\r\n" + host + "\r\n"), not_found);
  // The wait is still running after the refusals, so none of them ended it.
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);

  const std::string page = raw_exchange(port, "GET /kavro/ctrader?code=abc&state=" + state + " HTTP/1.1\r\n" + host +
                                                  "User-Agent: test\r\n\r\n");
  EXPECT_EQ(page, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 195\r\n"
                  "Connection: close\r\n\r\n" + std::string(kRedirectPage));
  // The length 195 is written out in the expected header, so this check points to the cause when
  // the page text changes.
  EXPECT_EQ(kRedirectPage.size(), 195u);
  auto r = result.get();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  // The result is rebuilt from the port and the request target, ready to be passed to the code
  // exchange.
  EXPECT_EQ(*r, "http://127.0.0.1:" + std::to_string(port) + "/kavro/ctrader?code=abc&state=" + state);
  EXPECT_FALSE(states.live(state));  // consumed
  ::close(std::stoi(idle_fd));

  // The return port is fixed: a second link straight after this one listens
  // again, though the answered connection still holds the port in TIME-WAIT.
  bool listened_again = false;
  WaitOptions again;
  again.states = &states;
  // No browser answers this time, so the short limit merely ends the wait. What counts is that the
  // bind succeeded.
  again.limit = 50ms;
  again.on_listening = [&](std::uint16_t) { listened_again = true; };
  auto second = wait_for_oauth_redirect(redirect, again);
  EXPECT_TRUE(listened_again) << (second ? std::string("returned") : second.error().to_json());
}

TEST(CtraderOAuth, ListenerRefusalsBusyPortAndTimeOut) {
  // The first case fails for not being a loopback address and the others for their port: empty,
  // not a number, above 65535 and zero.
  struct Case {
    std::string redirect;
    std::string_view message;
  } cases[] = {
      {"https://example.org/x", "il redirect non è un indirizzo locale"},
      {"http://127.0.0.1:/kavro", "porta del redirect non valida"},
      {"http://127.0.0.1:abc/kavro", "porta del redirect non valida"},
      {"http://127.0.0.1:65536/kavro", "porta del redirect non valida"},
      {"http://127.0.0.1:0/kavro", "porta del redirect non valida"},
  };
  for (const auto& c : cases) {
    auto r = wait_for_oauth_redirect(c.redirect);
    ASSERT_FALSE(r.has_value()) << c.redirect;
    EXPECT_EQ(r.error().code(), "invalid_input");
    EXPECT_EQ(r.error().message(), c.message) << c.redirect;
  }

  // Busy port: the second wait cannot bind. The free port may be taken by
  // another program before the first wait binds it; then try another.
  std::atomic<std::int64_t> fake_seconds{0};
  WaitOptions first;
  first.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(fake_seconds.load())); };
  std::uint16_t port = 0;
  std::string redirect;
  std::future<std::expected<std::string, AppError>> waiting;
  for (int attempt = 0; attempt < 5 && !waiting.valid(); ++attempt) {
    port = free_port();
    redirect = "http://127.0.0.1:" + std::to_string(port) + "/kavro/ctrader";
    // A promise can be fulfilled once, so each attempt gets its own. The shared pointer keeps it
    // alive inside the callback after the loop iteration has ended.
    auto listening = std::make_shared<std::promise<void>>();
    auto listened = listening->get_future();
    first.on_listening = [listening](std::uint16_t) { listening->set_value(); };
    // The options are copied into the task, as `first` may change on the next attempt. The
    // redirect is held by reference, which works because it is reassigned only after a failed
    // attempt has finished.
    auto started = std::async(std::launch::async, [&, options = first] { return wait_for_oauth_redirect(redirect, options); });
    while (listened.wait_for(10ms) != std::future_status::ready) {
      // A wait that ends before it has listened failed to bind, so the loop stops polling and
      // another port is tried.
      if (started.wait_for(0ms) == std::future_status::ready) break;  // the port was taken first
    }
    if (listened.wait_for(0ms) == std::future_status::ready) waiting = std::move(started);
  }
  ASSERT_TRUE(waiting.valid()) << "no free port could be bound";
  // The same port is now held by the first wait, so this one returns at once with an error.
  auto busy = wait_for_oauth_redirect(redirect);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), "io");
  // Only the start of the message is compared, since the remainder describes the system's own
  // error.
  EXPECT_TRUE(busy.error().message().starts_with("porta " + std::to_string(port) + " non disponibile: "));
  EXPECT_EQ(busy.error().remediation(),
            "Un altro programma potrebbe usare la porta: completa l'autorizzazione nel browser, poi copia l'indirizzo "
            "della pagina di ritorno e incollalo in Kavro.");
  // 300 s on the injected clock end the first wait.
  fake_seconds = 299;
  // One second before the limit the wait must go on; 200 ms of real time gives the listener a
  // chance to end too early.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  fake_seconds = 300;
  auto timed_out = waiting.get();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code(), "timeout");
  EXPECT_EQ(timed_out.error().message(),
            "nessuna risposta dal browser entro il tempo previsto: incolla manualmente l'indirizzo di ritorno");
}

ScriptedReply json_reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

TEST(CtraderOAuth, ExchangeSendsTheSecretsOnlyInTheSignedQuery) {
  ScriptedServer server({json_reply(200, R"({"accessToken":"acc-1","refreshToken":"ref-1","expiresIn":2628000,"tokenType":"bearer"})")});
  // The fixed time of 1,000,000 ms makes the expiry predictable: 2,628,000 seconds are
  // 2,628,000,000 ms, which gives 2,629,000,000.
  TokenOptions o{server.base_url(), [] { return std::int64_t{1'000'000}; }};
  auto r = exchange_ctrader_code(" app ", "sec ret", "http://127.0.0.1:53682/kavro/ctrader?code=c%2Fd&state=s",
                                 "http://127.0.0.1:53682/kavro/ctrader", o);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(r->expires_at, 1'000'000 + 2'628'000'000LL);
  // The id is stored with its spaces but sent trimmed, as client_id=app in the target below.
  EXPECT_EQ(r->credentials.get("clientId")->view(), " app ");  // stored as given
  EXPECT_EQ(r->credentials.get("accessToken")->view(), "acc-1");
  EXPECT_EQ(r->credentials.get("refreshToken")->view(), "ref-1");
  EXPECT_EQ(r->credentials.get("expiresAt")->view(), std::to_string(1'000'000 + 2'628'000'000LL));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The code arrives as c%2Fd, is decoded to c/d and encoded again for this query, so it must not
  // show up as c%252Fd.
  EXPECT_EQ(reqs[0].target,
            "/apps/token?grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fkavro%2Fctrader"
            "&client_id=app&code=c%2Fd&client_secret=sec%20ret");
  EXPECT_TRUE(reqs[0].body.empty());

  // A present but empty code and an address without one end in the same message.
  auto missing = exchange_ctrader_code("app", "s", "http://h/?code=", "http://127.0.0.1:1/x", o);
  EXPECT_EQ(missing.error().message(), "codice di autorizzazione mancante");
  auto none = exchange_ctrader_code("app", "s", "http://h/?error=denied", "http://127.0.0.1:1/x", o);
  EXPECT_EQ(none.error().message(), "codice di autorizzazione mancante");
}

TEST(CtraderOAuth, TokenReplyTable) {
  // An empty code column means success. An errorCode of null is no error, while a set one wins
  // over status 200 and a present accessToken. A rejection without a description leaves the
  // message ending after the colon.
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {200, R"({"errorCode":null,"description":null,"accessToken":"a"})", "", ""},
      {200, "null", "connector_error", "risposta inattesa dal provider: risposta del token cTrader senza accessToken"},
      {200, "[]", "connector_error", "risposta inattesa dal provider: risposta del token cTrader senza accessToken"},
      {200, R"({"accessToken":""})", "connector_error",
       "risposta inattesa dal provider: risposta del token cTrader senza accessToken"},
      {200, "<html>", "connector_error", "risposta inattesa dal provider: risposta del token cTrader non JSON"},
      {400, R"({"errorCode":"ACCESS_DENIED"})", "invalid_credentials",
       "credenziali non valide o scadute: autorizzazione cTrader rifiutata (ACCESS_DENIED): "},
      {200, R"({"errorCode":"X","description":"bad","accessToken":"a"})", "invalid_credentials",
       "credenziali non valide o scadute: autorizzazione cTrader rifiutata (X): bad"},
      // The reply's body never reaches the text the user reads.
      {404, std::string(300, 'z'), "connector_error", "rete: il provider ha risposto con HTTP 404"},
  };
  for (const auto& c : cases) {
    // A fresh server per case keeps one scripted reply tied to one exchange.
    ScriptedServer server({json_reply(c.status, c.body)});
    auto r = exchange_ctrader_code("app", "s", "code-1", "http://127.0.0.1:1/x", {server.base_url(), nullptr});
    if (c.code.empty()) {
      ASSERT_TRUE(r.has_value()) << c.body;
      // The successful reply has no expiresIn, so no expiry is made up for it.
      EXPECT_FALSE(r->expires_at);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().code(), c.code) << c.body;
    EXPECT_EQ(r.error().message(), c.message) << c.body;
    // The authorization code must not leak into an error the user may read or pass on.
    EXPECT_EQ(r.error().message().find("code-1"), std::string::npos);
  }
}

// Builds a stored set whose client id has spaces around it, so the refresh can be seen to trim the
// id when sending and to keep it unchanged in the set.
security::CredentialMap stored_set(std::string_view expires_at, std::string_view refresh = "ref-old") {
  security::CredentialMap m;
  m.set("clientId", std::string_view(" app "));
  m.set("clientSecret", std::string_view("sec"));
  m.set("accessToken", std::string_view("acc-old"));
  m.set("refreshToken", refresh);
  m.set("expiresAt", expires_at);
  return m;
}

TEST(CtraderOAuth, RefreshIsDueWithinFortyEightHours) {
  constexpr std::int64_t now = 5'000'000'000;
  // The routed server answers however many requests come, so the counts below show whether a
  // refresh was attempted. Its expiresIn is a string, which must be read like a number.
  ScriptedServer server(ScriptedServer::Routed{}, [](const net::testing::RecordedRequest&) {
    return json_reply(200, R"({"accessToken":"acc-new","expiresIn":"2628000"})");
  });
  TokenOptions o{server.base_url(), [] { return now; }};
  // 48 hours are 172,800,000 ms; one millisecond more is not yet due.
  auto not_due = refreshed_ctrader_set(stored_set(std::to_string(now + 172'800'001)), o);
  ASSERT_TRUE(not_due.has_value());
  EXPECT_FALSE(not_due->has_value());
  // An expiry that does not read as a whole number counts as not due, so no refresh is tried on a
  // guess.
  for (std::string_view odd : {"soon", "1.5", "1e12", ""}) {
    auto r = refreshed_ctrader_set(stored_set(odd), o);
    EXPECT_FALSE(r->has_value()) << odd;
  }
  // An expiry of 0 is long past, but without a refresh token there is nothing to send, so the
  // result is empty and not an error.
  EXPECT_FALSE(refreshed_ctrader_set(stored_set("0", ""), o)->has_value());
  // Checked before the due case, this proves that the sets above were turned away without
  // contacting the server.
  EXPECT_TRUE(server.requests().empty());

  // Exactly 48 hours before the expiry the refresh is due: the boundary is included.
  auto due = refreshed_ctrader_set(stored_set(std::to_string(now + 172'800'000)), o);
  ASSERT_TRUE(due.has_value()) << due.error().to_json();
  ASSERT_TRUE(due->has_value());
  // The first dereference opens the expected, the second the optional inside it.
  const auto& set = **due;
  EXPECT_EQ(set.get("accessToken")->view(), "acc-new");
  EXPECT_EQ(set.get("refreshToken")->view(), "ref-old");  // the reply had none
  // The new expiry counts from the injected time: 5,000,000,000 plus 2,628,000,000 ms.
  EXPECT_EQ(set.get("expiresAt")->view(), std::to_string(now + 2'628'000'000));
  EXPECT_EQ(set.get("clientId")->view(), " app ");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/apps/token?grant_type=refresh_token&client_id=app&refresh_token=ref-old&client_secret=sec");
}

}  // namespace
}  // namespace kavro::app::oauth
