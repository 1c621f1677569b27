// The Binance client of one check or sync run: the HTTP client bound to
// Binance's read-only policy with the environment's hosts, the request
// signer (HMAC-SHA256 or Ed25519) and the clock offset they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::binance {

// Server time minus PC time, in milliseconds; written by the clock step,
// read by the signer at every attempt.
using ClockOffset = std::shared_ptr<std::atomic<std::int64_t>>;

class BinanceSigner final : public net::RequestSigner {
 public:
  static constexpr std::uint32_t kRecvWindow = 10000;
  struct Ed25519Key;  // the signing key, kept inside the crypto library

  BinanceSigner(BinanceSigner&&) noexcept;
  BinanceSigner& operator=(BinanceSigner&&) noexcept;
  ~BinanceSigner() override;

  // Appends recvWindow, timestamp and signature to the query and the
  // X-MBX-APIKEY header; a fresh timestamp on every attempt.
  [[nodiscard]] std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;
  // HMAC: 64 lower-case hex digits; Ed25519: base64, percent-encoded.
  [[nodiscard]] std::string signature(std::string_view message) const;
  [[nodiscard]] bool is_ed25519() const { return ed_ != nullptr; }

 private:
  friend std::expected<BinanceSigner, ConnectorError> binance_signer_new(std::string_view api_key,
                                                                         std::string_view secret,
                                                                         ClockOffset offset, WallClock clock);
  BinanceSigner() = default;

  security::SecretString api_key_;
  security::SecretBytes hmac_key_;
  std::unique_ptr<Ed25519Key> ed_;
  ClockOffset offset_;
  WallClock clock_;
};

// Tells the key kind from the secret: a PKCS#8 PEM block holds an Ed25519
// key (RSA refused), anything else is an HMAC secret. InvalidCredentials on refusal.
[[nodiscard]] std::expected<BinanceSigner, ConnectorError> binance_signer_new(std::string_view api_key,
                                                                              std::string_view secret,
                                                                              ClockOffset offset, WallClock clock);

struct BinanceClient {
  net::NetClient net;
  std::unique_ptr<BinanceSigner> signer;  // absent when built without credentials
  ClockOffset clock_offset;
  WallClock clock;
  bool demo_or_testnet = false;
};

// Hosts from the "environment" (live, demo, testnet) and "apiHost"
// settings; credentials "apiKey" and "apiSecret" when required. A base URL
// (tests and the developer tool) stands in for every Binance host.
[[nodiscard]] std::expected<BinanceClient, ConnectorError> binance_client_new(const SyncRequest& request,
                                                                              const std::optional<std::string>& base_url,
                                                                              const WallClock& clock,
                                                                              bool credentials_required = true);

}  // namespace kavro::connectors::binance
