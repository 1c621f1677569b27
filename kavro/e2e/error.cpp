/*
 * Maps an error kind to two fixed texts, a message for people and a short code for programs. Both
 * functions return views of string literals, so the result stays valid after the error object is
 * gone. The two switches are independent: a new kind needs a case in each.
 */
#include "kavro/e2e/error.hpp"

namespace kavro::e2e {

std::string_view E2eError::display() const noexcept {
  switch (kind) {
    case E2eErrorKind::MalformedMessage: return "malformed protocol message";
    case E2eErrorKind::InvalidLogin: return "invalid login";
    case E2eErrorKind::OpaqueProtocol: return "OPAQUE protocol error";
    case E2eErrorKind::InvalidArgument: return "invalid argument";
    case E2eErrorKind::MalformedEnvelope: return "malformed or unsupported key wrap or envelope";
    case E2eErrorKind::DecryptionFailed: return "decryption failed";
    case E2eErrorKind::RecoveryKeyFormat: return "invalid recovery key format";
    case E2eErrorKind::RecoveryKeyChecksum: return "recovery key checksum mismatch";
    case E2eErrorKind::RandomFailure: return "random number generator failure";
    case E2eErrorKind::ManifestRollback: return "manifest rollback";
  }
  return "invalid argument";
}

// The codes can't be derived from the enumerator names: OpaqueProtocol gives protocol_error and
// MalformedEnvelope gives bad_format.
std::string_view E2eError::code() const noexcept {
  switch (kind) {
    case E2eErrorKind::MalformedMessage: return "malformed_message";
    case E2eErrorKind::InvalidLogin: return "invalid_login";
    case E2eErrorKind::OpaqueProtocol: return "protocol_error";
    case E2eErrorKind::InvalidArgument: return "invalid_argument";
    case E2eErrorKind::MalformedEnvelope: return "bad_format";
    case E2eErrorKind::DecryptionFailed: return "decrypt_failed";
    case E2eErrorKind::RecoveryKeyFormat: return "recovery_key_format";
    case E2eErrorKind::RecoveryKeyChecksum: return "recovery_key_checksum";
    case E2eErrorKind::RandomFailure: return "rng_failure";
    case E2eErrorKind::ManifestRollback: return "rollback";
  }
  // Reached only for a value outside the listed enumerators. With no default case in the switch,
  // compilers can warn when a kind is left out.
  return "invalid_argument";
}

}  // namespace kavro::e2e
