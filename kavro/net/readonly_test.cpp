// Requests that must never leave the machine: each one is tried against a
// live loopback server, which must see no connection at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kavro/net/client.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/fake_timer.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::net {
namespace {

// Looks up GET reads alone; the POST reads of Kraken go through find_read directly. A missing
// entry ends the process, since the returned reference cannot express absence.
const ReadEndpoint& get_of(const EndpointPolicy& p, std::string_view path) {
  const ReadEndpoint* r = find_read(p, RequestMethod::Get, path);
  if (r == nullptr) std::abort();
  return *r;
}

// Signs, then does something a signer must not get away with.
class RogueSigner final : public RequestSigner {
 public:
  // Holds the change to make while signing. sign() runs it on the outgoing request and then
  // reports success, so the refusal has to come from a check made after the signer returns.
  explicit RogueSigner(std::function<void(OutgoingRequest&)> act) : act_(std::move(act)) {}
  std::expected<void, NetError> sign(OutgoingRequest& r) override {
    act_(r);
    return {};
  }

 private:
  std::function<void(OutgoingRequest&)> act_;
};

// Changes nothing and reports success. Passing it gets a case past the demand for credentials, so
// that a signed read is refused for the reason under test instead.
class PlainSigner final : public RequestSigner {
 public:
  std::expected<void, NetError> sign(OutgoingRequest&) override { return {}; }
};

// The entry keeps views of `host` and `path`, not copies, so both must outlive it; the calls below
// pass literals and hosts from the policy tables. It is marked unsigned, and the forged cases run
// without a signer.
ReadEndpoint forge(std::string_view host, std::string_view path, RequestMethod m) {
  return ReadEndpoint{host, path, "forged", 1, m, false};
}
// All fields but the method still equal the listed read, so the method alone can be what gets the
// copy refused.
ReadEndpoint with_method(const ReadEndpoint& r, RequestMethod m) {
  ReadEndpoint copy = r;
  copy.method = m;
  return copy;
}

TEST(ReadOnlyTest, RefusedRequestsNeverReachTheServer) {
  const EndpointPolicy& binance = binance_policy();
  const EndpointPolicy& coinbase = coinbase_policy();
  const EndpointPolicy& kraken = kraken_spot_policy();
  const EndpointPolicy& kf = kraken_futures_policy();
  const EndpointPolicy& kucoin = kucoin_policy();
  const std::string_view spot = binance.reads[0].host;
  const std::string_view kraken_host = kraken.reads[0].host;
  // The expected texts name GET /api/v3/time, so this relies on that read being first in the
  // table. It needs no signer, which lets the header cases pass nullptr and still get as far as
  // the header check.
  const ReadEndpoint& spot_time = binance.reads[0];
  const ReadEndpoint& usdm_income = get_of(binance, "/fapi/v1/income");
  const ReadEndpoint& candles = get_of(coinbase, "/api/v3/brokerage/market/products/{}/candles");
  const ReadEndpoint& portfolio = get_of(coinbase, "/api/v3/brokerage/portfolios/{}");
  const ReadEndpoint& transactions = get_of(coinbase, "/v2/accounts/{}/transactions");
  const ReadEndpoint& charts = get_of(kf, "/api/charts/v1/{}/{}/{}");
  const ReadEndpoint& kucoin_kline = get_of(kucoin, "/api/v1/kline/query");
  const ReadEndpoint& my_trades = get_of(binance, "/api/v3/myTrades");
  // Allowed as a replacement for the spot host, which is what makes it a useful probe: the same
  // text must be refused when it replaces the USDⓈ-M host.
  const std::string spot_demo(binance.hosts[0].alternatives[5]);

  // Forged entries live for the whole table.
  const ReadEndpoint post_order = forge(spot, "/api/v3/order", RequestMethod::Post);
  // Borrows the genuine host of a listed read, as do the other forged entries, so that the refusal
  // rests on the path and method and not on a strange host.
  const ReadEndpoint deposit_address = forge(spot, "/sapi/v1/capital/deposit/address", RequestMethod::Get);
  const ReadEndpoint bybit_borrow = forge(bybit_policy().reads[0].host, "/v5/account/borrow", RequestMethod::Get);
  const ReadEndpoint bitget_address =
      forge(bitget_policy().reads[0].host, "/api/v2/spot/wallet/deposit-address", RequestMethod::Get);
  const ReadEndpoint add_order = forge(kraken_host, "/0/private/AddOrder", RequestMethod::Post);
  const ReadEndpoint withdraw = forge(kraken_host, "/0/private/Withdraw", RequestMethod::Post);
  const ReadEndpoint okx_order = forge(okx_policy().reads[0].host, "/api/v5/trade/order", RequestMethod::Post);
  // The template is listed for GET, so this differs from a permitted read by nothing but its
  // method.
  const ReadEndpoint coinbase_send = with_method(transactions, RequestMethod::Post);
  ReadEndpoint time_elsewhere = spot_time;
  // Changing the host inside the entry makes it an unlisted entry, counted as blocked. The
  // "override to a stranger" case asks for the same host through host_overrides, and there the
  // host check refuses it without counting.
  time_elsewhere.host = "evil.example";
  ReadEndpoint trades_upper = my_trades;
  // One capital letter is the whole difference from the listed path, because entries are compared
  // exactly.
  trades_upper.path = "/api/V3/myTrades";
  const ReadEndpoint open_orders_post = with_method(get_of(binance, "/api/v3/openOrders"), RequestMethod::Post);
  const ReadEndpoint kraken_orders_get =
      with_method(*find_read(kraken, RequestMethod::Post, "/0/private/OpenOrders"), RequestMethod::Get);

  // Starts from net_request, so that each case states just what departs from an ordinary request.
  const auto req = [](const ReadEndpoint& e, std::vector<std::string> params = {}) {
    NetRequest r = net_request(e);
    r.path_params = std::move(params);
    return r;
  };
  // Stores name and value exactly as given, line breaks and NUL included. Nothing is checked at
  // this point; the refusal is expected from send_with_retry.
  const auto with_header = [&](std::string name, std::string value) {
    NetRequest r = req(spot_time);
    r.headers.emplace_back(std::move(name), std::move(value));
    return r;
  };
  // Shared start of the policy refusals, used for the host, path template and fragment texts too.
  // The "invalid request" texts are written out in full instead.
  const std::string not_listed = "read-only policy violation: ";

  struct Case {
    const char* name;
    const EndpointPolicy* policy;
    // Called when its case is sent, not when the table is built. The lambdas capture the endpoints
    // and helpers above by reference, so those have to stay in scope until the last loop is done.
    std::function<NetRequest()> request;
    HostOverrides overrides;
    // Null means that no credentials are present. The case owns the signer, and the send call
    // borrows a raw pointer to it.
    std::shared_ptr<RequestSigner> signer;
    std::string error;  // exact display; a Network error is matched by its start
    // 1 where the entry, the concrete path or a fragment is refused. A refused host override and
    // an "invalid request" leave it at 0.
    std::uint64_t blocked;
  };
  const auto plain = std::make_shared<PlainSigner>();
  // In the path cases a parameter is encoded once and then matched: "../../orders" becomes
  // "..%2F..%2Forders", and the already encoded "a%2Fb" becomes "a%252Fb". A placeholder does not
  // accept "%", so a value that needed encoding is refused. ".." needs none and is refused by
  // name. The fragment cases use plain letters that match the template, so they get as far as the
  // fragment check.
  const std::vector<Case> cases = {
      // Write endpoints.
      {"binance order", &binance, [&] { return req(post_order); }, {}, nullptr,
       not_listed + "POST /api/v3/order is not on the binance allow-list", 1},
      {"binance GET write", &binance, [&] { return req(deposit_address); }, {}, nullptr,
       not_listed + "GET /sapi/v1/capital/deposit/address is not on the binance allow-list", 1},
      {"bybit GET write", &bybit_policy(), [&] { return req(bybit_borrow); }, {}, nullptr,
       not_listed + "GET /v5/account/borrow is not on the bybit allow-list", 1},
      {"bitget GET write", &bitget_policy(), [&] { return req(bitget_address); }, {}, nullptr,
       not_listed + "GET /api/v2/spot/wallet/deposit-address is not on the bitget allow-list", 1},
      {"kraken add order", &kraken, [&] { return req(add_order); }, {}, nullptr,
       not_listed + "POST /0/private/AddOrder is not on the kraken allow-list", 1},
      {"kraken withdraw", &kraken, [&] { return req(withdraw); }, {}, nullptr,
       not_listed + "POST /0/private/Withdraw is not on the kraken allow-list", 1},
      {"okx order", &okx_policy(), [&] { return req(okx_order); }, {}, nullptr,
       not_listed + "POST /api/v5/trade/order is not on the okx allow-list", 1},
      {"coinbase send", &coinbase, [&] { return req(coinbase_send, {"acc"}); }, {}, nullptr,
       not_listed + "POST /v2/accounts/{}/transactions is not on the coinbase allow-list", 1},
      // Other hosts.
      {"entry with another host", &binance, [&] { return req(time_elsewhere); }, {}, nullptr,
       not_listed + "GET /api/v3/time is not on the binance allow-list", 1},
      {"override to a stranger", &binance, [&] { return req(spot_time); }, {{"api.binance.com", "evil.example"}}, nullptr,
       not_listed + "host evil.example not allowed", 0},
      {"override to a look-alike", &binance, [&] { return req(spot_time); },
       {{"api.binance.com", "api.binance.com.evil.example"}}, nullptr,
       not_listed + "host api.binance.com.evil.example not allowed", 0},
      {"USDⓈ-M to the spot demo host", &binance, [&] { return req(usdm_income); }, {{"fapi.binance.com", spot_demo}},
       nullptr, not_listed + "host " + spot_demo + " not allowed", 0},
      {"kucoin futures to spot", &kucoin, [&] { return req(kucoin_kline); }, {{"api-futures.kucoin.com", "api.kucoin.com"}},
       nullptr, not_listed + "host api.kucoin.com not allowed", 0},
      // Path tricks.
      {"dot dot", &coinbase, [&] { return req(portfolio, {".."}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/.. does not match an allow-listed template", 1},
      {"dot dot slash", &coinbase, [&] { return req(portfolio, {"../../orders"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/..%2F..%2Forders does not match an allow-listed template",
       1},
      {"encoded slash", &coinbase, [&] { return req(portfolio, {"a%2Fb"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/a%252Fb does not match an allow-listed template", 1},
      {"slash", &coinbase, [&] { return req(candles, {"BTC/USD"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/market/products/BTC%2FUSD/candles does not match an allow-listed "
                    "template", 1},
      {"query in a parameter", &coinbase, [&] { return req(portfolio, {"x?delete=1"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/x%3Fdelete%3D1 does not match an allow-listed template", 1},
      {"fragment mark in a parameter", &coinbase, [&] { return req(portfolio, {"x#y"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/x%23y does not match an allow-listed template", 1},
      {"line break in a parameter", &coinbase, [&] { return req(portfolio, {"a\r\nb"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/a%0D%0Ab does not match an allow-listed template", 1},
      {"colon in a parameter", &coinbase, [&] { return req(portfolio, {"a:b"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/a%3Ab does not match an allow-listed template", 1},
      {"non-ASCII parameter", &coinbase, [&] { return req(portfolio, {"ä"}); }, {}, nullptr,
       not_listed + "concrete path /api/v3/brokerage/portfolios/%C3%A4 does not match an allow-listed template", 1},
      // Case games.
      {"fragment in capitals", &kf, [&] { return req(charts, {"CANCEL", "PF_XBTUSD", "1h"}); }, {}, nullptr,
       not_listed + "/api/charts/v1/CANCEL/PF_XBTUSD/1h is a non-read endpoint", 1},
      {"fragment in mixed case", &coinbase, [&] { return req(transactions, {"Deposits"}); }, {}, plain,
       not_listed + "/v2/accounts/Deposits/transactions is a non-read endpoint", 1},
      {"template in other case", &binance, [&] { return req(trades_upper); }, {}, plain,
       not_listed + "GET /api/V3/myTrades is not on the binance allow-list", 1},
      // A read asked with the other method.
      {"GET read as POST", &binance, [&] { return req(open_orders_post); }, {}, plain,
       not_listed + "POST /api/v3/openOrders is not on the binance allow-list", 1},
      {"POST read as GET", &kraken, [&] { return req(kraken_orders_get); }, {}, plain,
       not_listed + "GET /0/private/OpenOrders is not on the kraken allow-list", 1},
      // Refusals of the send loop.
      {"signed without credentials", &binance, [&] { return req(my_trades); }, {}, nullptr,
       "invalid request: /api/v3/myTrades requires credentials", 0},
      {"GET with a body", &binance, [&] { NetRequest r = req(spot_time); r.body = "x"; return r; }, {}, nullptr,
       "invalid request: GET /api/v3/time cannot carry a body", 0},
      {"GET with raw bytes", &binance,
       [&] {
         // raw_body is a span and does not own its bytes. The array is static so that it still
         // exists when the request is sent, after this lambda has returned.
         static const std::uint8_t kRaw[] = {'x'};
         NetRequest r = req(spot_time);
         r.raw_body = std::span<const std::uint8_t>(kRaw);
         return r;
       },
       {}, nullptr, "invalid request: GET /api/v3/time cannot carry a body", 0},
      {"header injection", &binance, [&] { return with_header("X-A", "b\r\nX-Injected: 1"); }, {}, nullptr,
       "invalid request: invalid value of header X-A", 0},
      {"NUL in a header", &binance, [&] { return with_header("X-A", std::string("b\0c", 3)); }, {}, nullptr,
       "invalid request: invalid value of header X-A", 0},
      {"bad header name", &binance, [&] { return with_header("X-A: 1\r\nX-B", "c"); }, {}, nullptr,
       "invalid request: invalid header name", 0},
      {"empty header name", &binance, [&] { return with_header("", "c"); }, {}, nullptr,
       "invalid request: invalid header name", 0},
      {"Host", &binance, [&] { return with_header("Host", "evil.example"); }, {}, nullptr,
       "invalid request: header Host may not be set by the caller", 0},
      {"Content-Length", &binance, [&] { return with_header("content-length", "5"); }, {}, nullptr,
       "invalid request: header content-length may not be set by the caller", 0},
      {"Transfer-Encoding", &binance, [&] { return with_header("Transfer-Encoding", "chunked"); }, {}, nullptr,
       "invalid request: header Transfer-Encoding may not be set by the caller", 0},
      {"method override", &binance, [&] { return with_header("X-HTTP-Method-Override", "DELETE"); }, {}, nullptr,
       "invalid request: header X-HTTP-Method-Override may not be set by the caller", 0},
      {"method header", &binance, [&] { return with_header("X-HTTP-Method", "PUT"); }, {}, nullptr,
       "invalid request: header X-HTTP-Method may not be set by the caller", 0},
      {"other method override", &binance, [&] { return with_header("x-method-override", "POST"); }, {}, nullptr,
       "invalid request: header x-method-override may not be set by the caller", 0},
      {"content type injection", &kraken,
       [&] {
         // A POST read may carry a body, so the case gets past the body check and fails on its
         // content type. The line break there would start a header of its own.
         NetRequest r = req(*find_read(kraken, RequestMethod::Post, "/0/private/Ledgers"));
         r.body = "nonce=1";
         r.content_type = "text/plain\r\nX-Injected: 1";
         return r;
       },
       {}, plain, "invalid request: invalid value of header Content-Type", 0},
      {"signer injects a header", &binance, [&] { return req(my_trades); }, {},
       std::make_shared<RogueSigner>([](OutgoingRequest& o) { o.headers.emplace_back("X-Sig", "a\nb"); }),
       "invalid request: invalid value of header X-Sig", 0},
      {"signer changes the method", &binance, [&] { return req(my_trades); }, {},
       std::make_shared<RogueSigner>([](OutgoingRequest& o) { o.method = RequestMethod::Post; }),
       "invalid request: the signer changed the method, host or path of /api/v3/myTrades", 0},
      {"signer changes the path", &binance, [&] { return req(my_trades); }, {},
       std::make_shared<RogueSigner>([](OutgoingRequest& o) { o.path = "/api/v3/order"; }),
       "invalid request: the signer changed the method, host or path of /api/v3/myTrades", 0},
      {"signer changes the host", &binance, [&] { return req(my_trades); }, {},
       std::make_shared<RogueSigner>([](OutgoingRequest& o) { o.host = "evil.example"; }),
       "invalid request: the signer changed the method, host or path of /api/v3/myTrades", 0},
      {"signer adds a body to a GET", &binance, [&] { return req(my_trades); }, {},
       std::make_shared<RogueSigner>([](OutgoingRequest& o) { o.body = "x"; }),
       "invalid request: a GET request cannot carry a body", 0},
  };

  // Headers that name another method, target or protocol, in the spellings
  // servers and proxies accept ("_" for "-", any letter case).
  const char* const kOverrideHeaders[] = {
      "X-HTTP-Method-Override", "x_http_method_override", "X-Http-Method_Override", "X-Method-Override",
      "X_METHOD_OVERRIDE",      "X-HTTP-Method",          "x_http_method",          "X-Original-URL",
      "X_Original_Url",         "X-Rewrite-URL",          "X-Original-Method",      "X-Forwarded-For",
      "X-Forwarded-Host",       "x_forwarded_proto",      "X-Forwarded-Prefix",     "Forwarded",
      "Upgrade",                "Connection",             "HTTP2-Settings",         "TE",
      "te",                     "Host",                   "Content_Length"};
  // `cases` is const, so the generated cases go into a copy. Copied cases share their signers
  // through shared_ptr.
  std::vector<Case> all = cases;
  for (const char* name : kOverrideHeaders) {
    // `name` is captured by value because the loop variable is gone by the time the lambda runs;
    // the rest is captured by reference. The expected text repeats the spelling the caller used,
    // not a normalised one.
    all.push_back({name, &binance, [&, name] { return with_header(name, "DELETE"); }, {}, nullptr,
                   "invalid request: header " + std::string(name) + " may not be set by the caller", 0});
  }
  // The same as query and form keys, set by the caller or slipped in by a signer.
  const ReadEndpoint& ledgers = *find_read(kraken, RequestMethod::Post, "/0/private/Ledgers");
  // Each key is tried twice, as a query parameter on a Binance GET and as a form field in a Kraken
  // POST. The spellings show that neither letter case nor "_" in place of "-" gets a name through.
  for (const char* key : {"_method", "X-HTTP-Method-Override", "x_http_method_override", "_METHOD"}) {
    all.push_back({key, &binance, [&, key] { return request_query_param(req(spot_time), key, "DELETE"); }, {}, nullptr,
                   "invalid request: query parameter " + std::string(key) + " may not be set by the caller", 0});
    all.push_back({key, &kraken,
                   [&, key] {
                     NetRequest r = req(ledgers);
                     // The harmless nonce comes first, so a check that looked at the first pair
                     // alone would miss the key.
                     r.body = "nonce=1&" + std::string(key) + "=DELETE";
                     // The body must be recognised as a form although a charset follows the media
                     // type. The encoded form key case below sends the bare type.
                     r.content_type = "application/x-www-form-urlencoded; charset=utf-8";
                     return r;
                   },
                   {}, plain, "invalid request: form parameter " + std::string(key) + " may not be set by the caller", 0});
  }
  all.push_back({"encoded form key", &kraken,
                 [&] {
                   NetRequest r = req(ledgers);
                   // "%5F" is an encoded "_". The expected error names the key as "_method", so
                   // keys are decoded before they are compared.
                   r.body = "nonce=1&%5Fmethod=DELETE";
                   r.content_type = "application/x-www-form-urlencoded";
                   return r;
                 },
                 {}, plain, "invalid request: form parameter _method may not be set by the caller", 0});
  // The parameter is added during signing, so checking the caller's own query would not find it;
  // the signed request has to be checked as well.
  all.push_back({"signer adds a method parameter", &binance, [&] { return req(my_trades); }, {},
                 std::make_shared<RogueSigner>([](OutgoingRequest& o) { o.query += "&_method=DELETE"; }),
                 "invalid request: query parameter _method may not be set by the caller", 0});

  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    // A new server for each case, with no replies scripted, so the connection count at the end
    // belongs to this case alone.
    testing::ScriptedServer server({});
    auto made = net_client_new(*c.policy);
    ASSERT_TRUE(made);
    // Points the client at the loopback server, so a request that got past the checks would arrive
    // there and be counted. The client is moved in, and `made` must not be used afterwards.
    auto client = client_with_base_url(std::move(*made), server.base_url());
    ASSERT_TRUE(client);
    // Any wait would go to the fake clock, so the table runs without real delays.
    client->timer = std::make_shared<testing::FakeTimer>();
    client->host_overrides = c.overrides;
    auto got = send_with_retry(*client, c.request(), c.signer.get());
    // Fatal, because reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(got.has_value());
    // Refused before any attempt: nothing counted as sent, nothing retried.
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(client->stats->requests.load(), 0u);
    EXPECT_EQ(client->stats->retries.load(), 0u);
    // Tells the two kinds of refusal apart even where the error texts look alike: "host ... not
    // allowed" is a policy violation by its wording, yet counts 0.
    EXPECT_EQ(client->stats->blocked.load(), c.blocked);
    // Stricter than the request list checked next, since a connection that was opened but carried
    // no request would show up here alone.
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_TRUE(server.requests().empty());
  }
}

// A base URL names the server only. Anything after the port would change the
// path the guard approved or hide it (an empty "#" is still a fragment mark,
// after which the approved path is never sent): refused before any request
// is built, with a permitted read ready to go.
TEST(ReadOnlyTest, BaseUrlsWithMoreThanAServerAreRefused) {
  const EndpointPolicy& kraken = kraken_spot_policy();
  // The successful sends at the end pass no signer, which works because this read needs no
  // credentials.
  const ReadEndpoint& time = *find_read(kraken, RequestMethod::Get, "/0/public/Time");
  testing::ScriptedServer server({});
  const std::string base = server.base_url();  // http://127.0.0.1:PORT
  const std::string authority = base.substr(std::string("http://").size());
  const std::vector<std::string> refused = {
      base + "/0/private/AddOrder#",
      base + "/0/private/AddOrder",
      base + "#",
      base + "/#",
      base + "?",
      base + "/?",
      base + "?x=1",
      base + "/sapi/v1/capital/withdraw/apply",
      base + "/sapi/v1/capital/withdraw/apply/",
      base + "//",
      base + "/.",
      base + "/%2e%2e",
      base + "\\0\\private",
      "http://user@" + authority,
      "http://user:pw@" + authority,
      "http://@" + authority,
      "http://" + authority + "@127.0.0.2",
      "http://127.0.0.1%2e:" + authority.substr(authority.find(':') + 1),
      "http:// 127.0.0.1",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    // client_with_base_url_str consumes the client, so each URL needs a new one.
    auto made = net_client_new(kraken);
    ASSERT_TRUE(made);
    auto client = client_with_base_url_str(std::move(*made), url);
    ASSERT_FALSE(client.has_value());
    // The kind is checked along with the text, so a URL turned down for a network reason would not
    // pass as a refusal.
    EXPECT_EQ(client.error().kind, NetError::Kind::InvalidRequest);
    // The end of the message is compared because it is the fixed part, shared by all these URLs.
    EXPECT_TRUE(client.error().display().ends_with("must be an http(s) address on the loopback interface: scheme, "
                                                   "host and port only"))
        << client.error().display();
  }
  // One server stands behind the whole list, so this single check after the loop covers all the
  // refused URLs.
  EXPECT_EQ(server.connections(), 0u);

  // The server alone, with or without its "/", carries the read to its own path.
  for (const char* suffix : {"", "/"}) {
    // One reply is scripted because exactly one request is expected. This is the counterpart that
    // shows the refusals above are not simply a client that refuses everything.
    testing::ScriptedServer ok({testing::ScriptedReply{200, {}, "{}"}});
    auto made = net_client_new(kraken);
    ASSERT_TRUE(made);
    const std::string u = ok.base_url() + suffix;
    auto client = client_with_base_url_str(std::move(*made), u);
    ASSERT_TRUE(client) << u;
    // Both spellings are stored without the trailing "/". Kept as given, the second would turn the
    // path into "//0/public/Time".
    EXPECT_EQ(*client->base_url, ok.base_url());
    client->timer = std::make_shared<testing::FakeTimer>();
    auto got = send_with_retry(*client, net_request(time), nullptr);
    ASSERT_TRUE(got) << got.error().display();
    // Fatal because the next line reads element 0. A count of 1 also shows that the read was not
    // repeated.
    ASSERT_EQ(ok.requests().size(), 1u);
    EXPECT_EQ(ok.requests()[0].target, "/0/public/Time");
  }
}

}  // namespace
}  // namespace kavro::net
