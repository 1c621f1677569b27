// E2eError: the error of every cryptographic operation of the web copy
// (envelopes, keys, recovery key, OPAQUE). One kind per failure; display()
// is the kind's English message and code() the short code that phone-edit
// rejections and internal errors carry.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace kavro::e2e {

enum class E2eErrorKind : std::uint8_t {
  MalformedMessage,     // "malformed protocol message"                 malformed_message
  InvalidLogin,         // "invalid login"                              invalid_login
  OpaqueProtocol,       // "OPAQUE protocol error"                      protocol_error
  InvalidArgument,      // "invalid argument"                           invalid_argument
  MalformedEnvelope,    // "malformed or unsupported key wrap or envelope"  bad_format
  DecryptionFailed,     // "decryption failed"                          decrypt_failed
  RecoveryKeyFormat,    // "invalid recovery key format"                recovery_key_format (raised by nothing here)
  RecoveryKeyChecksum,  // "recovery key checksum mismatch"             recovery_key_checksum (raised by nothing here)
  RandomFailure,        // "random number generator failure"            rng_failure
  ManifestRollback,     // "manifest rollback"                          rollback
};

struct E2eError {
  E2eErrorKind kind;

  [[nodiscard]] std::string_view display() const noexcept;
  [[nodiscard]] std::string_view code() const noexcept;
  friend bool operator==(const E2eError&, const E2eError&) = default;
};

template <class T>
using E2eResult = std::expected<T, E2eError>;

[[nodiscard]] inline std::unexpected<E2eError> e2e_fail(E2eErrorKind kind) { return std::unexpected(E2eError{kind}); }

}  // namespace kavro::e2e
