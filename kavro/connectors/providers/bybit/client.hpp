// The Bybit V5 client of one check or sync run: the NetClient bound to the
// read-only Bybit policy with the environment's host, the signer of private
// requests and the clock offset (Bybit's time minus the PC's) that both share.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::bybit {

inline constexpr std::string_view kMainnetHost = "api.bybit.com";
inline constexpr std::string_view kTestnetHost = "api-testnet.bybit.com";
inline constexpr std::string_view kDemoHost = "api-demo.bybit.com";
inline constexpr std::uint32_t kRecvWindow = 5000;

using ClockOffset = std::shared_ptr<std::atomic<std::int64_t>>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Signs private requests: X-BAPI-SIGN is the lower-case hex HMAC-SHA256 of
// timestamp + key + "5000" + the query exactly as sent (the body for POST).
class BybitSigner final : public net::RequestSigner {
 public:
  BybitSigner(std::string api_key, security::SecretString api_secret, ClockOffset offset, WallClock clock)
      : api_key_(std::move(api_key)), api_secret_(std::move(api_secret)), offset_(std::move(offset)),
        clock_(std::move(clock)) {}

  [[nodiscard]] std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

  // Replaces the clock, for reproducible signatures.
  std::optional<std::int64_t> fixed_timestamp;

  [[nodiscard]] std::string_view api_key() const { return api_key_; }
  [[nodiscard]] std::uint32_t recv_window() const { return kRecvWindow; }

 private:
  std::string api_key_;
  security::SecretString api_secret_;
  ClockOffset offset_;
  WallClock clock_;
};

struct BybitClient {
  std::unique_ptr<BybitSigner> signer;  // present whenever credentials were asked for
  net::NetClient net;
  ClockOffset clock_offset;
  WallClock clock;
};

// Hex HMAC-SHA256 of `message` under `secret`.
[[nodiscard]] std::string bybit_signature(std::string_view secret, std::string_view message);

// Trims both; refuses blanks and PEM (self-generated RSA) secrets.
[[nodiscard]] std::expected<std::unique_ptr<BybitSigner>, ConnectorError> bybit_signer_new(
    std::string_view api_key, std::string_view api_secret, ClockOffset offset, WallClock clock);

// The environment ("demo", "testnet", else mainnet with the optional "host"
// setting), the NetClient, and with `with_credentials` the signer.
[[nodiscard]] std::expected<BybitClient, ConnectorError> bybit_client_new(const SyncRequest& request,
                                                                          const std::optional<std::string>& base_url,
                                                                          bool with_credentials, WallClock clock);

// The policy's read entry for `path` (every path the connector sends is listed).
[[nodiscard]] const net::ReadEndpoint& bybit_endpoint(std::string_view path);

}  // namespace kavro::connectors::bybit
