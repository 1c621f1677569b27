// Coinbase API keys: a key name and an ECDSA P-256 private key in PEM, turned
// into a signer that gives every attempt of a signed request its own ES256
// JSON web token (Authorization: Bearer …), valid for two minutes.
//
// The signature is ECDSA over SHA-256 with the nonce k derived from the key
// and the digest (RFC 6979, HMAC-SHA256), so one signing input and one key
// always give the same 64-byte r||s signature.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/connectors/support/clock.hpp"
#include "kavro/net/client.hpp"
#include "kavro/security/credentials.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors::coinbase {

// The two refusals of a private key text.
inline constexpr std::string_view kKeyNotPem =
    "la chiave privata Coinbase deve essere in formato PEM ECDSA (\"-----BEGIN EC PRIVATE KEY-----\"). "
    "Le chiavi Ed25519 non sono supportate dalle API Coinbase App/Advanced Trade: crea una nuova chiave "
    "scegliendo l'algoritmo ECDSA.";
inline constexpr std::string_view kKeyInvalid =
    "chiave privata Coinbase non valida (attesa una chiave ECDSA P-256 in formato PEM)";

// The secret scalar (32 big-endian bytes, wiped on release) and its public
// point (65 bytes, uncompressed).
struct SigningKey {
  security::SecretBytes scalar;
  std::array<std::uint8_t, 65> public_point{};
};

// The key text as stored or pasted: trimmed, surrounding quotes removed,
// literal "\n" turned into line feeds; then a SEC1 or unencrypted PKCS#8
// P-256 key. InvalidCredentials with kKeyNotPem or kKeyInvalid otherwise.
[[nodiscard]] std::expected<SigningKey, ConnectorError> load_coinbase_signing_key(std::string_view text);

// Public point of a scalar (32 bytes), or nothing when it is not in [1, n).
[[nodiscard]] std::optional<std::array<std::uint8_t, 65>> p256_public_point(std::span<const std::uint8_t> scalar);

// ECDSA P-256 / SHA-256 of `message` with the RFC 6979 nonce: r||s, 64 bytes.
[[nodiscard]] std::array<std::uint8_t, 64> es256_sign(std::span<const std::uint8_t> scalar, std::string_view message);

// RFC 4648 §5 without padding.
[[nodiscard]] std::string base64url(std::span<const std::uint8_t> bytes);
[[nodiscard]] inline std::string base64url(std::string_view text) {
  return base64url(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// 16 secure random bytes as 32 lower-case hex digits.
[[nodiscard]] std::string jwt_nonce();

using NonceSource = std::function<std::string()>;

class CoinbaseSigner final : public net::RequestSigner {
 public:
  // Key name trimmed (Config "nome della chiave API Coinbase mancante" when
  // nothing is left), then the key text loaded.
  [[nodiscard]] static std::expected<std::shared_ptr<CoinbaseSigner>, ConnectorError> create(
      std::string_view key_name, std::string_view private_key, WallClock clock = {}, NonceSource nonce = {});

  [[nodiscard]] const std::string& key_name() const { return key_name_; }
  [[nodiscard]] const SigningKey& key() const { return key_; }

  // The token for `uri` (absent: no uri claim) at `now_s`, with `nonce`.
  [[nodiscard]] std::string jwt(std::optional<std::string_view> uri, std::int64_t now_s, std::string_view nonce) const;

  // Appends "Authorization: Bearer <token>" minted now; never fails.
  std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;

 private:
  CoinbaseSigner(std::string key_name, SigningKey key, WallClock clock, NonceSource nonce)
      : key_name_(std::move(key_name)), key_(std::move(key)), clock_(std::move(clock)), nonce_(std::move(nonce)) {}

  std::string key_name_;
  SigningKey key_;
  WallClock clock_;
  NonceSource nonce_;
};

// From the stored credentials: `apiKey`, then `apiSecret` (Config
// "credenziale '{}' mancante" when absent or empty).
[[nodiscard]] std::expected<std::shared_ptr<CoinbaseSigner>, ConnectorError> coinbase_signer_from_credentials(
    const std::optional<security::CredentialMap>& credentials, WallClock clock = {}, NonceSource nonce = {});

}  // namespace kavro::connectors::coinbase
