// The database key store: keystore.bin holds the random 256-bit database key,
// protected for the current user by a KeyProtector.
//
// File layout: the 8 ASCII bytes "KAVROK01", then the protected blob.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "kavro/security/error.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::security {

// Binds data to the current user. Failures are Dpapi errors.
class KeyProtector {
 public:
  virtual ~KeyProtector() = default;
  [[nodiscard]] virtual std::expected<SecretBytes, SecurityError> protect(std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual std::expected<SecretBytes, SecurityError> unprotect(std::span<const std::uint8_t> blob) = 0;
};

struct DbKeyLoad {
  SecretKey key;
  bool created = false;  // true when this call made the key and the file
};

// Reads the key, or makes a new one when nothing is at the path. A new key is
// never made when kavro.db already sits beside the key file, and any failure
// other than "no such file" while looking at the path is Io: an existing key
// store is never replaced.
[[nodiscard]] std::expected<DbKeyLoad, SecurityError> load_or_create_db_key(const std::filesystem::path& path,
                                                                            KeyProtector& protector);

[[nodiscard]] std::expected<SecretKey, SecurityError> read_db_key(const std::filesystem::path& path,
                                                                  KeyProtector& protector);

// Writes through a temporary file named like the key file with the extension
// "tmp". Refuses (Io) to replace an existing key file.
[[nodiscard]] std::expected<void, SecurityError> write_db_key(const SecretKey& key, const std::filesystem::path& path,
                                                              KeyProtector& protector);

}  // namespace kavro::security
