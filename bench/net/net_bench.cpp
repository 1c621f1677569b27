// The per-request costs the send loop adds before anything goes out: the
// guard, the query encoding and one token-bucket take.
#include <benchmark/benchmark.h>

#include "kavro/net/client.hpp"
#include "kavro/net/policies.hpp"

namespace {

using namespace kavro::net;

// Times the work done ahead of a request in separate pieces: preparing one from a policy, with and
// without a path parameter, encoding a query, and taking a token. Inputs are built before each
// loop, so the loops time little beyond the call itself.
void BM_GuardBinanceLastRead(benchmark::State& state) {
  const EndpointPolicy& p = binance_policy();
  // The last entry is the worst case for a search that walks the table from the front.
  const ReadEndpoint& r = p.reads.back();
  NetStats stats;
  const HostOverrides none;
  for (auto _ : state) benchmark::DoNotOptimize(prepare_request(p, none, stats, r, {}));
}
BENCHMARK(BM_GuardBinanceLastRead);

void BM_GuardCoinbaseWithParameter(benchmark::State& state) {
  const EndpointPolicy& p = coinbase_policy();
  // The text has to match a template in the policy, because the result is dereferenced unchecked.
  // Its one {} pairs with the one value in params.
  const ReadEndpoint& r = *find_read(p, RequestMethod::Get, "/v2/accounts/{}/transactions");
  const std::vector<std::string> params = {"2bbf394c-193b-5b2a-9155-3b4732659ede"};
  NetStats stats;
  const HostOverrides none;
  for (auto _ : state) benchmark::DoNotOptimize(prepare_request(p, none, stats, r, params));
}
BENCHMARK(BM_GuardCoinbaseWithParameter);

void BM_EncodeQuery(benchmark::State& state) {
  const NamedValues q = {{"symbol", "BTCUSDT"}, {"startTime", "1700000000000"}, {"endTime", "1700600000000"},
                         {"limit", "1000"}, {"recvWindow", "5000"}, {"timestamp", "1700000000123"}};
  for (auto _ : state) benchmark::DoNotOptimize(encode_query_pairs(q));
}
BENCHMARK(BM_EncodeQuery);

void BM_TakeToken(benchmark::State& state) {
  auto timer = system_timer();
  // The same timer gives the start time and serves the takes, so the bucket sees one clock.
  auto bucket = new_token_bucket(1e12, 4000000000u, timer->now());
  for (auto _ : state) take_tokens(*bucket, 1.0, *timer);
}
BENCHMARK(BM_TakeToken);

}  // namespace
BENCHMARK_MAIN();
