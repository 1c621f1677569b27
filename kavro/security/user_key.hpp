// Internal: the per-user key file and the sealing of data under keys derived
// from it. The key file lives outside the data folder, so that a copy of the
// data folder alone (a backup, a synced folder) does not carry what opens it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "kavro/security/error.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::security::detail {

// Reads the 32-byte key file; when it is missing and create is set, makes the
// folder (0700) and a new random key file (0600) - unless one of
// protected_files (files sealed under that key) exists. A new key file is
// written whole under a fresh name beside it and then linked to its name,
// so it is never seen half-written and never replaces a key another
// program made meanwhile (that key is read instead). A key file shorter
// than 32 bytes is read again for about half a second, as a program of an
// earlier version may be writing it in place. A missing key is
// "chiave utente mancante: <file>". A key file that is a symbolic link, or
// not a regular file of 32 bytes owned by this user with no group or other
// permission bits, is refused naming the file.
[[nodiscard]] std::expected<SecretKey, SecurityError> load_user_key(
    const std::filesystem::path& key_file, bool create, std::span<const std::filesystem::path> protected_files = {});

// Keys for separate uses of one user key.
enum class KeyUse : std::uint64_t { CredentialFile = 1, DatabaseKey = 2 };
[[nodiscard]] SecretKey derive_subkey(const SecretKey& user_key, KeyUse use);

// version byte 1 | 24-byte nonce | XChaCha20-Poly1305 ciphertext and tag.
[[nodiscard]] SecretBytes seal(const SecretKey& key, std::span<const std::uint8_t> plain, std::string_view aad);
// The reason when the blob is damaged or was sealed under another key.
[[nodiscard]] std::expected<SecretBytes, std::string> open_sealed(const SecretKey& key,
                                                                  std::span<const std::uint8_t> blob,
                                                                  std::string_view aad);

}  // namespace kavro::security::detail
