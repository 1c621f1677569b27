// The OKX client of one run: the read-only policy bound to the account's
// region host, the request signer with the measured clock offset, the
// simulated-trading mark of demo accounts, and replies turned into the
// envelope's rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::okx {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// OKX time minus PC time in ms; written by okx_server_time, read by every signature.
using ClockCell = std::shared_ptr<std::atomic<std::int64_t>>;

inline constexpr std::string_view kOkxGlobalHost = "www.okx.com";
inline constexpr std::string_view kOkxEeaHost = "eea.okx.com";
inline constexpr std::string_view kOkxUsHost = "us.okx.com";

// 1704164645678 → "2024-01-02T03:04:05.678Z"; an instant outside the calendar gives the epoch.
[[nodiscard]] std::string okx_timestamp_text(std::int64_t epoch_ms);
// Standard base64 (with padding) of HMAC-SHA256(secret, prehash).
[[nodiscard]] std::string okx_signature(std::string_view secret, std::string_view prehash);

// The signer of every private request: OK-ACCESS-KEY, -SIGN, -TIMESTAMP and
// -PASSPHRASE, in that order, signed afresh on every attempt.
class OkxCredentials final : public net::RequestSigner {
 public:
  OkxCredentials(security::SecretString key, security::SecretString secret, security::SecretString passphrase,
                 ClockCell offset, WallClock clock)
      : api_key_(std::move(key)),
        api_secret_(std::move(secret)),
        passphrase_(std::move(passphrase)),
        offset_(std::move(offset)),
        clock_(std::move(clock)) {}

  [[nodiscard]] std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

 private:
  security::SecretString api_key_;
  security::SecretString api_secret_;
  security::SecretString passphrase_;
  ClockCell offset_;
  WallClock clock_;
};

// Key and secret trimmed of white space, the passphrase exactly as stored.
[[nodiscard]] std::expected<std::shared_ptr<OkxCredentials>, ConnectorError> okx_credentials_new(
    std::string_view api_key, std::string_view api_secret, std::string_view passphrase, ClockCell offset,
    WallClock clock);

struct OkxClient {
  net::NetClient net;
  std::shared_ptr<OkxCredentials> credentials;
  ClockCell offset;
  bool demo = false;
  WallClock clock;
};

// The host the account's `region` (eu/eea, us/au) or else its `host` setting selects; none for the global host.
[[nodiscard]] std::optional<std::string> okx_selected_host(const SyncRequest& request);

[[nodiscard]] std::expected<OkxClient, ConnectorError> okx_client_new(const SyncRequest& request,
                                                                      std::optional<std::string_view> base_url,
                                                                      WallClock clock);

struct OkxReply {
  std::uint16_t status = 0;
  std::string body;
};

// One request of any status; a refusal or transport failure is Network.
[[nodiscard]] std::expected<OkxReply, ConnectorError> okx_send(const OkxClient& client,
                                                               const net::ReadEndpoint& endpoint,
                                                               const QueryPairs& query);
// The envelope's rows of a GET of `path`; a first expired-timestamp reply
// re-measures the clock and sends once more.
[[nodiscard]] std::expected<core::json::Array, ConnectorError> okx_get(OkxClient& client, std::string_view path,
                                                                       const QueryPairs& query);
// Measures OKX time minus PC time, stores it in the client's cell and returns it.
[[nodiscard]] std::expected<std::int64_t, ConnectorError> okx_server_time(OkxClient& client);
// Requests the client has sent so far.
[[nodiscard]] std::uint64_t okx_requests_sent(const OkxClient& client);

}  // namespace kavro::connectors::okx
