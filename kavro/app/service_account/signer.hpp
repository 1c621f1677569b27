// The device signature of the maker's service, "Kavro-Device v1".
//
// The signed text is six lines joined by LF (no final LF):
//   Kavro device request v1 / method / filled path without query /
//   UTC ms / nonce (16 random bytes, base64url) / hex SHA-256 of the body.
// The Authorization value is
//   "Kavro-Device v1 dev=<handle>,ts=<ms>,n=<nonce>,sig=<base64url sig>".
//
// The seed and the expanded key are wiped when the signer goes away.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/net/client.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {

// Base64url (RFC 4648 §5) without padding.
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: no "=", no character outside the alphabet, no non-zero trailing
// bits; nothing is trimmed. Nothing on refusal.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// The same into a buffer that is wiped (secrets).
[[nodiscard]] std::optional<security::SecretBytes> base64url_decode_secret(std::string_view text);

[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string sha256_hex(std::string_view text);

// The six lines, as signed.
[[nodiscard]] std::string device_canonical_text(std::string_view method, std::string_view path, std::int64_t ts_ms,
                                                std::string_view nonce, std::string_view body_hash_hex);

// Where a signer takes its time and nonce; tests give fixed ones.
struct SignerSources {
  std::function<std::int64_t()> now_ms;                           // default: the system clock
  std::function<void(std::span<std::uint8_t, 16>)> nonce_bytes;  // default: getrandom
};

class DeviceSigner final : public net::RequestSigner {
 public:
  // Nothing when the seed is not 32 bytes.
  [[nodiscard]] static std::optional<DeviceSigner> from_seed(std::string handle, std::span<const std::uint8_t> seed,
                                                             SignerSources sources = {});
  DeviceSigner(DeviceSigner&&) noexcept = default;
  DeviceSigner& operator=(DeviceSigner&&) noexcept = default;

  [[nodiscard]] const std::string& handle() const { return handle_; }
  [[nodiscard]] const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

  // The Authorization value for one attempt.
  [[nodiscard]] std::string authorization(std::string_view method, std::string_view path, std::int64_t ts_ms,
                                          std::span<const std::uint8_t, 16> nonce,
                                          std::string_view body_hash_hex) const;
  // Draws the time stamp and the nonce, hashes the body and appends the
  // Authorization header.
  [[nodiscard]] std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override;
  // The same with a body hash the caller computed (uploads).
  [[nodiscard]] std::expected<void, net::NetError> sign_prehashed(net::OutgoingRequest& request,
                                                                  std::string_view body_hash_hex);

 private:
  DeviceSigner() = default;
  std::string handle_;
  security::SecretBytes secret_key_;  // libsodium's 64-byte form (seed + public key)
  std::array<std::uint8_t, 32> public_key_{};
  SignerSources sources_;
};

// For uploads whose body hash is known: borrows the device signer.
class PrehashedDeviceSigner final : public net::RequestSigner {
 public:
  PrehashedDeviceSigner(DeviceSigner& signer, std::string body_hash_hex)
      : signer_(&signer), body_hash_(std::move(body_hash_hex)) {}
  [[nodiscard]] std::expected<void, net::NetError> sign(net::OutgoingRequest& request) override {
    return signer_->sign_prehashed(request, body_hash_);
  }

 private:
  DeviceSigner* signer_;
  std::string body_hash_;
};

// A new key: 32 random bytes of seed. Empty on a failing random source.
[[nodiscard]] std::optional<security::SecretBytes> new_device_seed();
// The Ed25519 public key of a 32-byte seed.
[[nodiscard]] std::array<std::uint8_t, 32> device_public_key(std::span<const std::uint8_t> seed);

}  // namespace kavro::app
