// KuCoin requests: the signer of account endpoints, the one request runner
// every call goes through, the server clock, page-number walks and the key
// step that settles the key version, the key's rights and the account mode.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/providers/kucoin/common.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/credentials.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::kucoin {

// Signs every attempt afresh: KC-API-KEY, KC-API-SIGN, KC-API-TIMESTAMP,
// KC-API-PASSPHRASE, KC-API-KEY-VERSION, in this order.
class KucoinSigner final : public net::RequestSigner {
 public:
  KucoinSigner(security::SecretString api_key, security::SecretString api_secret,
               security::SecretString signed_passphrase, std::string key_version, std::int64_t clock_offset_ms,
               WallClock clock);
  // From the stored credentials ("apiKey", "apiSecret", "passphrase"); the
  // passphrase is kept only in its signed form. Config "credenziale '{}' mancante".
  [[nodiscard]] static std::expected<KucoinSigner, ConnectorError> from_credentials(
      const security::CredentialMap& credentials, std::string_view key_version, std::int64_t clock_offset_ms,
      WallClock clock);

  std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

  [[nodiscard]] const std::string& key_version() const { return key_version_; }
  [[nodiscard]] std::int64_t clock_offset_ms() const { return clock_offset_ms_; }

 private:
  security::SecretString api_key_;
  security::SecretString api_secret_;
  security::SecretString signed_passphrase_;
  std::string key_version_;
  std::int64_t clock_offset_ms_ = 0;
  WallClock clock_;
};

// The text the signature covers: timestamp, method, path, "?" and the
// percent-decoded query when there is one, then the body.
[[nodiscard]] std::string kucoin_prehash(std::string_view timestamp, std::string_view method, std::string_view path,
                                         std::string_view query, std::string_view body);
// Standard Base64 of HMAC-SHA256(key, message).
[[nodiscard]] security::SecretString kucoin_hmac_base64(std::string_view key, std::string_view message);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One GET of the policy's read endpoint at `path`, unwrapped from the envelope.
[[nodiscard]] std::expected<Value, ConnectorError> kucoin_get(const net::NetClient& client, std::string_view path,
                                                             QueryPairs query, KucoinSigner* signer);
// Every item of a page-number walk (currentPage, pageSize 500, at most 100 pages).
[[nodiscard]] std::expected<std::vector<Value>, ConnectorError> kucoin_get_pages(const net::NetClient& client,
                                                                                std::string_view path, QueryPairs query,
                                                                                std::string_view items_key,
                                                                                KucoinSigner* signer);

struct ServerClock {
  std::int64_t offset_ms = 0;  // KuCoin's clock minus the PC's
  std::int64_t round_trip_ms = 0;
  std::int64_t sent_at_ms = 0;
};
[[nodiscard]] std::expected<ServerClock, ConnectorError> kucoin_server_time(const net::NetClient& client,
                                                                           const WallClock& clock);

// The key endpoint's record.
struct KucoinKeyInfo {
  std::optional<std::int64_t> expired_at;
  std::vector<std::string> permissions;
  std::optional<std::string> api_version;
  std::optional<std::string> ip_whitelist;
  std::optional<std::string> uid;
  std::optional<std::string> sub_name;
};
[[nodiscard]] KucoinKeyInfo parse_kucoin_key_info(const Value& data);
// Only «General» is accepted.
[[nodiscard]] std::expected<KeyPermissions, ConnectorError> kucoin_key_permissions(const KucoinKeyInfo& info);

// What the key step settles for the rest of a run.
struct KucoinKeyStep {
  KucoinKeyInfo key;
  KeyPermissions permissions;
  bool unified = false;
  KucoinSigner signer;
};
[[nodiscard]] std::expected<KucoinKeyStep, ConnectorError> kucoin_key_info(const net::NetClient& client,
                                                                          const security::CredentialMap& credentials,
                                                                          std::int64_t clock_offset_ms,
                                                                          const WallClock& clock);

}  // namespace kavro::connectors::kucoin
