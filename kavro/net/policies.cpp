/*
 * Lists the policies under short names and finds single reads in them, all on static data that
 * callers may keep pointers to.
 */
#include "kavro/net/policies.hpp"

namespace kavro::net {

std::span<const NamedPolicy> named_policies() {
  static const NamedPolicy kAll[] = {
      {"binance", &binance_policy()},       {"bybit", &bybit_policy()},
      {"kraken", &kraken_spot_policy()},    {"kraken-futures", &kraken_futures_policy()},
      {"okx", &okx_policy()},               {"bitget", &bitget_policy()},
      {"kucoin", &kucoin_policy()},         {"coinbase", &coinbase_policy()},
      {"flex", &flex_policy()},             {"ctrader-token", &ctrader_token_policy()},
      {"ecb", &ecb_rates_policy()},
  };
  return kAll;
}

const ReadEndpoint* find_read(const EndpointPolicy& policy, RequestMethod method, std::string_view path) {
  for (const ReadEndpoint& r : policy.reads) {
    // Compares the template text itself, "{}" included, and not the host; the first match wins.
    if (r.method == method && r.path == path) return &r;
  }
  return nullptr;
}

}  // namespace kavro::net
