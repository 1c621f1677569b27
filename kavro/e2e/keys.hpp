// The key hierarchy of the web copy. One random 32-byte data key per service
// account; four working subkeys derived from it; two key-encryption keys
// (from the OPAQUE export key and from the recovery secret) that wrap it as
// EW1 kind 1 and 2; and a key check that tells two holders whether their data
// keys are equal without revealing either.
//
// Every derivation is HKDF-SHA256 (extract, expand to 32 bytes) with the
// service account's id as salt; an empty account id is InvalidArgument.
// Keys live in SecretBytes (heap, wiped when released).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kavro/e2e/error.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::e2e {

using KeyBox = security::SecretBytes;

struct DataKeySubkeys {
  KeyBox blob;      // EB1 envelopes
  KeyBox manifest;  // EM1 envelopes
  KeyBox id;        // blob ids and the key check
  KeyBox inbox;     // EI1 envelopes of phone edits
};

inline constexpr std::uint8_t kWrapPassword = 1;
inline constexpr std::uint8_t kWrapRecovery = 2;

[[nodiscard]] E2eResult<KeyBox> generate_data_key();
// HKDF-SHA256(salt, ikm) expanded with info to 32 bytes.
[[nodiscard]] E2eResult<KeyBox> derive_key32(Bytes ikm, Bytes salt, std::string_view info);
[[nodiscard]] E2eResult<DataKeySubkeys> derive_data_subkeys(Bytes data_key, std::string_view account_id);
// From the 64-byte OPAQUE export key.
[[nodiscard]] E2eResult<KeyBox> password_kek(Bytes export_key, std::string_view account_id);
// From the 16-byte recovery secret.
[[nodiscard]] E2eResult<KeyBox> recovery_kek(Bytes recovery_secret, std::string_view account_id);
// "d" and 26 lower-case Crockford characters: the blob id of the label
// "kavro/v1/adk-check" (kind 4) under the id subkey.
[[nodiscard]] E2eResult<std::string> data_key_check(Bytes data_key, std::string_view account_id);

// The 27-character id of a blob: "i" for kind 6, "d" otherwise, then the
// first 130 bits of HMAC-SHA256(id key, label) in lower-case Crockford
// base32. The label is not validated here.
[[nodiscard]] std::string blob_id(Bytes id_key, std::uint8_t kind, std::string_view label);

// Wiping helpers.
[[nodiscard]] KeyBox boxed_key32(std::span<std::uint8_t, 32> key);
void zeroize_key32(std::span<std::uint8_t, 32> key) noexcept;
void zeroize_export_key(std::span<std::uint8_t, 64> key) noexcept;
void zeroize_recovery_secret(std::span<std::uint8_t, 16> secret) noexcept;

}  // namespace kavro::e2e
