/*
 * Checks the read-only policy tables and the guard that enforces them. The table tests walk
 * named_policies() to pin sizes, rates, hosts and methods, then send each listed read through
 * prepare_request with well-formed parameters. The path tests exercise fill_path_template and
 * path_matches_template apart from any policy, which are the two halves of how a parameter gets
 * into a path or is refused. The guard tests feed real, altered and hand-built endpoints to
 * prepare_request and compare the result text as well as the blocked counter. Table-driven cases
 * start from fresh NetStats, while the last test shares one object across its calls and so expects
 * running totals.
 */
#include "kavro/net/policy.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kavro/net/policies.hpp"

namespace kavro::net {
namespace {

using Params = std::vector<std::string>;

// A reference has no null form, so a missing read is reported with its path and then ends the
// process; ADD_FAILURE alone would let execution run on to the dereference.
const ReadEndpoint& read_of(const EndpointPolicy& p, RequestMethod m, std::string_view path) {
  const ReadEndpoint* r = find_read(p, m, path);
  if (r == nullptr) {
    ADD_FAILURE() << "no read " << path;
    std::abort();
  }
  return *r;
}
const ReadEndpoint& get_of(const EndpointPolicy& p, std::string_view path) { return read_of(p, RequestMethod::Get, path); }

// Run-length encodes the methods of the write list in table order. POST, POST, DELETE gives "POST2
// DELETE1", but POST, DELETE, POST would give "POST1 DELETE1 POST1", so the expected strings also
// pin that writes of one method stand together. An empty list gives "".
std::string write_summary(const EndpointPolicy& p) {
  std::vector<std::pair<std::string, int>> counts;
  for (const auto& w : p.writes) {
    // Looks at the last run alone, so a method that comes back after another one opens a second
    // run instead of adding to its first.
    if (counts.empty() || counts.back().first != w.method) counts.emplace_back(std::string(w.method), 0);
    ++counts.back().second;
  }
  std::string out;
  for (const auto& [m, n] : counts) out += (out.empty() ? "" : " ") + m + std::to_string(n);
  return out;
}

TEST(PolicyTablesTest, SizesRatesAndHosts) {
  const struct {
    std::string_view name;
    std::string_view provider;
    double rate;
    std::uint32_t burst;
    std::size_t reads, writes, fragments;
    std::string writes_by_method;
    std::vector<std::size_t> alternatives;  // per host entry, in order
    // Counted from the reads themselves, not from the host entries. KuCoin has 2 here with no host
    // entry at all, so a read's host needs no entry of its own.
    std::size_t distinct_read_hosts;
  } cases[] = {
      {"binance", "binance", 20.0, 120, 41, 119, 29, "POST71 DELETE24 PUT16 GET8", {7, 1, 1}, 3},
      {"bybit", "bybit", 10.0, 10, 19, 70, 37, "POST67 GET3", {13}, 1},
      {"kraken", "kraken", 0.33, 15, 12, 28, 12, "POST25 PUT2 DELETE1", {}, 1},
      {"kraken-futures", "kraken", 1.0 / 6.0, 100, 11, 27, 13, "POST17 PUT6 DELETE4", {1}, 1},
      {"okx", "okx", 5.0, 5, 17, 87, 27, "POST87", {3}, 1},
      {"bitget", "bitget", 5.0, 10, 29, 72, 22, "POST69 GET3", {}, 1},
      {"kucoin", "kucoin", 20.0, 100, 27, 72, 27, "POST52 DELETE18 GET2", {}, 2},
      {"coinbase", "coinbase", 2.5, 10, 12, 23, 14, "POST20 PUT1 DELETE2", {}, 1},
      {"flex", "interactive_brokers", 1.0, 1, 2, 2, 5, "POST2", {}, 1},
      {"ctrader-token", "ctrader", 1.0, 2, 1, 0, 4, "", {}, 1},
      {"ecb", "reference_data", 0.5, 2, 2, 0, 0, "", {}, 1},
  };
  // Fatal because the loop indexes named_policies() by case position and would read past the end
  // of a shorter list.
  ASSERT_EQ(named_policies().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.name));
    // Pins the order of the list too. It is fatal since everything after it would compare this
    // case with another policy's table.
    ASSERT_EQ(named_policies()[i].name, c.name);
    const EndpointPolicy& p = *named_policies()[i].policy;
    EXPECT_EQ(core::as_str(p.provider), c.provider);
    EXPECT_DOUBLE_EQ(p.rate_per_sec, c.rate);
    EXPECT_EQ(p.burst, c.burst);
    EXPECT_EQ(p.reads.size(), c.reads);
    EXPECT_EQ(p.writes.size(), c.writes);
    EXPECT_EQ(p.forbidden_fragments.size(), c.fragments);
    EXPECT_EQ(write_summary(p), c.writes_by_method);
    // Comparing the whole vector checks the number of host entries as well as each size: {7, 1, 1}
    // means three entries, the first with seven alternatives, and {} means no entries.
    std::vector<std::size_t> alts;
    for (const auto& h : p.hosts) alts.push_back(h.alternatives.size());
    EXPECT_EQ(alts, c.alternatives);
    std::set<std::string_view> hosts;
    for (const auto& r : p.reads) hosts.insert(r.host);
    EXPECT_EQ(hosts.size(), c.distinct_read_hosts);
  }
}

TEST(PolicyTablesTest, ReadsByHostMethodAndSignature) {
  // Generic over the predicate, so one helper serves the method and the signature counts.
  // std::count_if returns a signed type, which compares with the plain int literals below.
  const auto count = [](const EndpointPolicy& p, auto pred) {
    return std::count_if(p.reads.begin(), p.reads.end(), pred);
  };
  const auto post = [](const ReadEndpoint& r) { return r.method == RequestMethod::Post; };
  const auto unsigned_read = [](const ReadEndpoint& r) { return !r.signed_; };
  EXPECT_EQ(count(kraken_spot_policy(), post), 8);
  for (const auto& np : named_policies()) {
    // The policy is recognised by address, so this relies on named_policies() pointing at the
    // object that kraken_spot_policy() returns. A copy would not be skipped, and its 8 POST reads
    // would fail the check for 0.
    if (np.policy != &kraken_spot_policy()) {
      EXPECT_EQ(count(*np.policy, post), 0) << np.name;
    }
  }
  EXPECT_EQ(count(binance_policy(), unsigned_read), 7);
  EXPECT_EQ(count(flex_policy(), unsigned_read), 0);
  EXPECT_EQ(count(ctrader_token_policy(), unsigned_read), 0);
  EXPECT_EQ(count(ecb_rates_policy(), unsigned_read), 2);

  // Binance: reads 1–20 on spot, 21–32 on USDⓈ-M, 33–41 on COIN-M; KuCoin: 1–19 spot, 20–27 futures.
  const auto& b = binance_policy().reads;
  // Indexes are zero-based, so b[19] is read 20, the last on spot, and b[20] is the first on
  // USDⓈ-M. Each block is probed at its first and last entry, and neighbouring blocks must differ.
  // A read inserted in the middle of the table shifts these borders and the numbers have to move
  // with it.
  EXPECT_EQ(b[19].host, b[0].host);
  EXPECT_NE(b[20].host, b[19].host);
  EXPECT_EQ(b[31].host, b[20].host);
  EXPECT_NE(b[32].host, b[31].host);
  EXPECT_EQ(b[40].host, b[32].host);
  const auto& k = kucoin_policy().reads;
  EXPECT_EQ(k[18].host, k[0].host);
  EXPECT_NE(k[19].host, k[18].host);
  EXPECT_EQ(k[26].host, k[19].host);

  // The two heaviest Binance reads weigh more than the burst.
  EXPECT_EQ(get_of(binance_policy(), "/sapi/v1/capital/withdraw/history").weight, 18000u);
  // In a bucket made with this policy's burst of 120, token_cost caps both: weights 18000 and 3000
  // each cost 120 tokens, one full bucket. Without that cap the bucket could never hold enough to
  // pay for them.
  EXPECT_EQ(get_of(binance_policy(), "/sapi/v1/convert/tradeFlow").weight, 3000u);
}

// Every listed read passes the guard with well-formed parameters: no read
// contains a fragment of its own policy or matches a write of its method.
TEST(PolicyTablesTest, EveryReadPassesItsOwnGuard) {
  for (const auto& np : named_policies()) {
    const EndpointPolicy& p = *np.policy;
    for (const auto& f : p.forbidden_fragments) {
      // An empty string is contained in every path, so one empty fragment would refuse all reads
      // of the policy.
      EXPECT_FALSE(f.empty()) << np.name;
      // The guard finds fragments whatever the letter case of the path, as the CaNcEl case of
      // RefusalsAndCounts shows, and the table side of that comparison is kept free of capitals.
      // The cast is needed because std::isupper is undefined for negative char values.
      for (char ch : f) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << np.name << " " << f;
    }
    for (const ReadEndpoint& r : p.reads) {
      Params params;
      std::string expected(r.path);
      // Replaces the leftmost placeholder until none is left, so "/a/{}/{}" becomes
      // "/a/P-0_x.y~z/P-1_x.y~z". The loop ends because the values contain no "{}". Their
      // characters all pass through encoding unchanged, which lets the expected path hold them as
      // plain text.
      for (std::size_t at; (at = expected.find("{}")) != std::string::npos;) {
        params.push_back("P-" + std::to_string(params.size()) + "_x.y~z");
        expected.replace(at, 2, params.back());
      }
      // Fresh per read, so the zero checked below belongs to this one call.
      NetStats stats;
      auto got = prepare_request(p, {}, stats, r, params);
      ASSERT_TRUE(got.has_value()) << np.name << " " << r.path << ": " << got.error().display();
      EXPECT_EQ(got->host, r.host);
      EXPECT_EQ(got->path, expected);
      EXPECT_EQ(stats.blocked.load(), 0u);
    }
  }
}

// Each alternative belongs to its own host only.
TEST(PolicyTablesTest, AlternativesServeOnlyTheirHost) {
  for (const auto& np : named_policies()) {
    const EndpointPolicy& p = *np.policy;
    for (const AllowedHost& h : p.hosts) {
      for (std::string_view alt : h.alternatives) {
        for (const ReadEndpoint& r : p.reads) {
          // Tests both directions at once: a read on the entry's own host must accept the
          // alternative, and a read on any other host must refuse it.
          EXPECT_EQ(host_allowed(p, r, alt), r.host == h.host) << np.name << " " << alt << " " << r.path;
        }
      }
    }
  }
}

// Filling only encodes and counts. An empty value is accepted and gives "/a/";
// path_matches_template is what turns that down later. Encoding works on bytes, so é becomes
// %C3%A9, and "%" itself becomes %25, so a ready-made escape passed by a caller is encoded again.
// Too few and too many values are both errors that name the template.
TEST(PathTemplateTest, FillEncodesAndCountsParameters) {
  const struct {
    std::string_view templ;
    Params params;
    std::string result;  // or the error display
  } cases[] = {
      {"/a/{}/b", {"A-z_0.9~"}, "/a/A-z_0.9~/b"},
      {"/a/{}/b", {"x/y"}, "/a/x%2Fy/b"},
      {"/a/{}", {"a b:c@d%é"}, "/a/a%20b%3Ac%40d%25%C3%A9"},
      {"/a/{}", {""}, "/a/"},
      {"/plain", {}, "/plain"},
      {"/x/{}/{}", {"1"}, "invalid request: missing path parameter for /x/{}/{}"},
      {"/x/{}/{}", {"1", "2", "3"}, "invalid request: too many path parameters for /x/{}/{}"},
      {"/plain", {"1"}, "invalid request: too many path parameters for /plain"},
  };
  for (const auto& c : cases) {
    auto got = fill_path_template(c.templ, c.params);
    EXPECT_EQ(got ? *got : got.error().display(), c.result) << c.templ;
  }
}

// A placeholder stands for exactly one non-empty segment, and the rest must agree byte for byte,
// letter case and trailing slash included. "." and ".." are refused because they have a meaning of
// their own in a path, while "..." is an ordinary name. "%" is not accepted, so "x/y", filled in
// as "x%2Fy", fails here. A raw ":" or "@" matches, yet as a parameter it arrives encoded and is
// refused as well.
TEST(PathTemplateTest, Matching) {
  const struct {
    std::string_view templ, path;
    bool match;
  } cases[] = {
      {"/a/{}/b", "/a/x/b", true},
      {"/a/{}/b", "/a/A-z_0.9~:@/b", true},
      {"/a/{}/b", "/a//b", false},
      {"/a/{}/b", "/a/./b", false},
      {"/a/{}/b", "/a/../b", false},
      {"/a/{}/b", "/a/.../b", true},
      {"/a/{}/b", "/a/x%2Fy/b", false},
      {"/a/{}/b", "/a/\xC3\xA4/b", false},
      {"/a/{}/b", "/a/x y/b", false},
      {"/a/{}/b", "/a/x/y/b", false},
      {"/a/b", "/a/b/", false},
      {"/a/b/", "/a/b/", true},
      {"/a/b", "/A/b", false},
      {"/a/b", "a/b", false},
      {"", "", true},
      {"/{}", "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_matches_template(c.templ, c.path), c.match) << c.templ << " " << c.path;
}

// Returns by value, so a test can alter one field of a listed read without touching the const
// table.
constexpr ReadEndpoint forged(const ReadEndpoint& r) { return r; }

// The guard's refusals and what each one counts, on the real tables.
TEST(GuardTest, RefusalsAndCounts) {
  const EndpointPolicy& binance = binance_policy();
  const EndpointPolicy& coinbase = coinbase_policy();
  const EndpointPolicy& kf = kraken_futures_policy();
  const EndpointPolicy& kraken = kraken_spot_policy();
  const EndpointPolicy& kucoin = kucoin_policy();
  const ReadEndpoint& my_trades = get_of(binance, "/api/v3/myTrades");
  const ReadEndpoint& usdm_income = get_of(binance, "/fapi/v1/income");
  const ReadEndpoint& spot_time = get_of(binance, "/api/v3/time");
  const ReadEndpoint& candles = get_of(coinbase, "/api/v3/brokerage/market/products/{}/candles");
  const ReadEndpoint& portfolio = get_of(coinbase, "/api/v3/brokerage/portfolios/{}");
  const ReadEndpoint& transactions = get_of(coinbase, "/v2/accounts/{}/transactions");
  const ReadEndpoint& charts = get_of(kf, "/api/charts/v1/{}/{}/{}");
  const ReadEndpoint& kucoin_kline = get_of(kucoin, "/api/v1/kline/query");
  // Index 5 needs at least six alternatives in the first Binance host entry; SizesRatesAndHosts
  // pins seven. It is copied into a std::string so that the expected texts can be joined with "+".
  const std::string spot_demo(binance.hosts[0].alternatives[5]);
  std::string spot_demo_upper = spot_demo;
  // An override to this spelling is still allowed, and the host comes back in capitals as given,
  // so the comparison ignores letter case without rewriting the text.
  for (char& ch : spot_demo_upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // Being listed depends on the whole entry, not on method, host and path alone. This copy differs
  // in its weight and the next one in its description, and either difference is enough for a
  // refusal.
  ReadEndpoint light_copy = forged(my_trades);
  light_copy.weight = 1;
  ReadEndpoint other_description = forged(my_trades);
  other_description.description = "spot fills";
  // Real host, path that is not among the reads. The expected text says "not on the allow-list",
  // which shows that this check speaks before the fragment and write checks, whose text is "is a
  // non-read endpoint".
  ReadEndpoint deposit_address{binance.reads[0].host, "/sapi/v1/capital/deposit/address", "x", 1, RequestMethod::Get, true};
  ReadEndpoint add_order{kraken.reads[0].host, "/0/private/AddOrder", "x", 1, RequestMethod::Post, true};
  ReadEndpoint open_orders_as_post = forged(get_of(binance, "/api/v3/openOrders"));
  open_orders_as_post.method = RequestMethod::Post;

  const struct {
    const char* name;
    const EndpointPolicy* policy;
    const ReadEndpoint* entry;
    Params params;
    // Maps a read's host, as exact text, to the host to use instead. The key "API.binance.com"
    // matches nothing, so that case keeps api.binance.com and the stranger it names is not even
    // looked at.
    HostOverrides overrides;
    std::string result;  // "host path" or the error display
    // Refusals of the entry, the concrete path or a fragment count 1. A host that is not allowed
    // and a wrong number of parameters are errors too, but leave the counter at 0.
    std::uint64_t blocked;
  } cases[] = {
      {"exact copy passes", &binance, &my_trades, {}, {}, "api.binance.com /api/v3/myTrades", 0},
      {"copy with another weight", &binance, &light_copy, {}, {},
       "read-only policy violation: GET /api/v3/myTrades is not on the binance allow-list", 1},
      {"copy with another description", &binance, &other_description, {}, {},
       "read-only policy violation: GET /api/v3/myTrades is not on the binance allow-list", 1},
      {"listed GET write", &binance, &deposit_address, {}, {},
       "read-only policy violation: GET /sapi/v1/capital/deposit/address is not on the binance allow-list", 1},
      {"a read asked with POST", &binance, &open_orders_as_post, {}, {},
       "read-only policy violation: POST /api/v3/openOrders is not on the binance allow-list", 1},
      {"kraken write", &kraken, &add_order, {}, {},
       "read-only policy violation: POST /0/private/AddOrder is not on the kraken allow-list", 1},
      {"kraken futures text", &kf, &my_trades, {}, {},
       "read-only policy violation: GET /api/v3/myTrades is not on the kraken allow-list", 1},
      {"product id", &coinbase, &candles, {"BTC-USD"}, {}, "api.coinbase.com /api/v3/brokerage/market/products/BTC-USD/candles", 0},
      {"slash in a parameter", &coinbase, &candles, {"BTC/USD"}, {},
       "read-only policy violation: concrete path /api/v3/brokerage/market/products/BTC%2FUSD/candles does not match an "
       "allow-listed template", 1},
      {"empty parameter", &coinbase, &portfolio, {""}, {},
       "read-only policy violation: concrete path /api/v3/brokerage/portfolios/ does not match an allow-listed template", 1},
      {"dot", &coinbase, &portfolio, {"."}, {},
       "read-only policy violation: concrete path /api/v3/brokerage/portfolios/. does not match an allow-listed template", 1},
      {"dot dot", &coinbase, &portfolio, {".."}, {},
       "read-only policy violation: concrete path /api/v3/brokerage/portfolios/.. does not match an allow-listed template", 1},
      {"marks pass unchanged", &coinbase, &portfolio, {"a-b.c_d~e"}, {}, "api.coinbase.com /api/v3/brokerage/portfolios/a-b.c_d~e", 0},
      {"fragment convert", &coinbase, &candles, {"convert"}, {},
       "read-only policy violation: /api/v3/brokerage/market/products/convert/candles is a non-read endpoint", 1},
      {"fragment in capitals", &coinbase, &transactions, {"WITHDRAWALS"}, {},
       "read-only policy violation: /v2/accounts/WITHDRAWALS/transactions is a non-read endpoint", 1},
      {"three chart parameters", &kf, &charts, {"trade", "PF_XBTUSD", "1h"}, {},
       "futures.kraken.com /api/charts/v1/trade/PF_XBTUSD/1h", 0},
      {"two chart parameters", &kf, &charts, {"trade", "PF_XBTUSD"}, {},
       "invalid request: missing path parameter for /api/charts/v1/{}/{}/{}", 0},
      {"four chart parameters", &kf, &charts, {"a", "b", "c", "d"}, {},
       "invalid request: too many path parameters for /api/charts/v1/{}/{}/{}", 0},
      {"chart fragment", &kf, &charts, {"cancel", "PF_XBTUSD", "1h"}, {},
       "read-only policy violation: /api/charts/v1/cancel/PF_XBTUSD/1h is a non-read endpoint", 1},
      {"chart fragment in capitals", &kf, &charts, {"CaNcEl", "PF_XBTUSD", "1h"}, {},
       "read-only policy violation: /api/charts/v1/CaNcEl/PF_XBTUSD/1h is a non-read endpoint", 1},
      {"spot demo host", &binance, &spot_time, {}, {{"api.binance.com", spot_demo}}, spot_demo + " /api/v3/time", 0},
      {"spot demo host in capitals", &binance, &spot_time, {}, {{"api.binance.com", spot_demo_upper}},
       spot_demo_upper + " /api/v3/time", 0},
      {"USDⓈ-M read to the spot demo host", &binance, &usdm_income, {}, {{"fapi.binance.com", spot_demo}},
       "read-only policy violation: host " + spot_demo + " not allowed", 0},
      {"override to a stranger", &binance, &spot_time, {}, {{"api.binance.com", "evil.example"}},
       "read-only policy violation: host evil.example not allowed", 0},
      {"override keys are exact text", &binance, &spot_time, {}, {{"API.binance.com", "evil.example"}},
       "api.binance.com /api/v3/time", 0},
      {"kucoin futures to spot", &kucoin, &kucoin_kline, {}, {{"api-futures.kucoin.com", "api.kucoin.com"}},
       "read-only policy violation: host api.kucoin.com not allowed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetStats stats;
    auto got = prepare_request(*c.policy, c.overrides, stats, *c.entry, c.params);
    EXPECT_EQ(got ? got->host + " " + got->path : got.error().display(), c.result);
    EXPECT_EQ(stats.blocked.load(), c.blocked);
  }
}

// Steps 5 and 1 on a policy of our own: a write of the same method refuses a
// read path, PUT and DELETE entries never match, an empty list refuses all.
TEST(GuardTest, WritesEmptyListsAndMethodCase) {
  // Static storage is needed because the constexpr policies below refer to these arrays, and a
  // constant expression may not hold the address of an automatic variable.
  static constexpr ReadEndpoint kReads[] = {
      {"h.example", "/v1/items/{}", "items", 1, RequestMethod::Get, false},
      {"h.example", "/v1/things", "things", 1, RequestMethod::Post, false},
  };
  // The lower-case "get" must still refuse the GET read on the same template. The DELETE entry has
  // the same path as the POST read but another method, so it must leave that read alone.
  static constexpr ForbiddenEndpoint kWrites[] = {{"get", "/v1/items/{}"}, {"DELETE", "/v1/things"}};
  static constexpr EndpointPolicy kPolicy{kReads, {}, kWrites, {}, 1.0, 1, core::ProviderId::Demo};
  static constexpr EndpointPolicy kEmpty{{}, {}, {}, {}, 1.0, 1, core::ProviderId::Demo};
  NetStats stats;
  auto items = prepare_request(kPolicy, {}, stats, kReads[0], Params{"x"});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().display(), "read-only policy violation: /v1/items/x is a non-read endpoint");
  EXPECT_TRUE(prepare_request(kPolicy, {}, stats, kReads[1], {}).has_value());
  // Still 1 after two calls: the items read was refused and the things read passed without
  // counting.
  EXPECT_EQ(stats.blocked.load(), 1u);
  // This same entry has just passed under kPolicy, so the empty read list is the sole reason for
  // the refusal here.
  auto none = prepare_request(kEmpty, {}, stats, kReads[1], {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "read-only policy violation: POST /v1/things is not on the demo allow-list");
  EXPECT_EQ(stats.blocked.load(), 2u);
}

}  // namespace
}  // namespace kavro::net
