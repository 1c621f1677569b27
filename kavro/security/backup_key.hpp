// The text form of the database key for SQLite and the backup key derived
// from a passphrase.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kavro/security/error.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::security {

// "x'" + the 64 upper-case hexadecimal digits of the key + "'" (67 characters).
[[nodiscard]] SecretString sqlcipher_key_literal(std::span<const std::uint8_t, 32> key);

// Argon2id (version 0x13, 65,536 KiB, 3 passes, one lane, 32 bytes) over the
// passphrase's UTF-8 bytes with the given salt (16 bytes in backup files).
// A passphrase of fewer than 10 characters is refused.
[[nodiscard]] std::expected<SecretKey, SecurityError> derive_backup_key(std::string_view passphrase,
                                                                        std::span<const std::uint8_t> salt);

}  // namespace kavro::security
