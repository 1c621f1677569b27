// Verification of minisign signatures (Ed25519), for update packages.
//
// A public key file has two lines: an untrusted comment, then the Base64 of
// "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes). A signature file
// has four: an untrusted comment; the Base64 of algorithm ("Ed": the file is
// signed as it is, "ED": its BLAKE2b-512 is signed) | key id | signature (64
// bytes); "trusted comment: " and the trusted comment; the Base64 of the
// global signature over signature ‖ trusted comment.
//
// Every failure is one text saying what is wrong; nothing else is told apart,
// since the caller treats them all as "no valid signature".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro::security {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key of a public key file's text.
[[nodiscard]] std::expected<MinisignKey, std::string> parse_minisign_key_file(std::string_view text);
// The key of the Base64 of a whole public key file (the form the build's
// setting holds).
[[nodiscard]] std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_of_file);
// A signature file's text.
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);
// A signature file given as the Base64 of its text.
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature_base64(std::string_view base64);

// The signed version a trusted comment names: the value of its token
// "version:<v>" (tokens separated by blanks or tabs), if any.
[[nodiscard]] std::optional<std::string_view> minisign_signed_version(std::string_view trusted_comment);

// Verifies `message` against `key`: the key ids match, the signature of the
// message (or of its BLAKE2b-512) and the global signature hold, and, when
// `required_version` is given, the trusted comment names exactly that version.
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                               std::span<const std::uint8_t> message,
                                                               std::optional<std::string_view> required_version);

}  // namespace kavro::security
