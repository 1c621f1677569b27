// The read-only policies of every outside service the program talks to.
// Static data, shared by all clients and threads.
#pragma once

#include <span>
#include <string_view>

#include "kavro/net/policy.hpp"

namespace kavro::net {

[[nodiscard]] const EndpointPolicy& binance_policy();
[[nodiscard]] const EndpointPolicy& bybit_policy();
[[nodiscard]] const EndpointPolicy& kraken_spot_policy();
[[nodiscard]] const EndpointPolicy& kraken_futures_policy();
[[nodiscard]] const EndpointPolicy& okx_policy();
[[nodiscard]] const EndpointPolicy& bitget_policy();
[[nodiscard]] const EndpointPolicy& kucoin_policy();
[[nodiscard]] const EndpointPolicy& coinbase_policy();
// Interactive Brokers Flex Web Service.
[[nodiscard]] const EndpointPolicy& flex_policy();
// The cTrader Open API token endpoint (OAuth code exchange and refresh).
[[nodiscard]] const EndpointPolicy& ctrader_token_policy();
// The ECB reference-rate files.
[[nodiscard]] const EndpointPolicy& ecb_rates_policy();

struct NamedPolicy {
  std::string_view name;  // "binance", "kraken-futures", "ecb", …
  const EndpointPolicy* policy;
};

// Every policy above, under a short name for tools and checks.
[[nodiscard]] std::span<const NamedPolicy> named_policies();

// The read of `policy` with `method` and path template `path`, if any.
[[nodiscard]] const ReadEndpoint* find_read(const EndpointPolicy& policy, RequestMethod method, std::string_view path);

}  // namespace kavro::net
