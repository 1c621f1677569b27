/*
 * Holds two independent operations: spelling a 32-byte key as a hexadecimal literal, and
 * stretching a passphrase into a key with libsodium. The derivation checks passphrase and salt
 * before the costly hash, and refused input and a failed hash both come back as invalid-format
 * errors.
 */
#include "kavro/security/backup_key.hpp"

#include <sodium.h>

#include "kavro/security/sodium_init.hpp"

namespace kavro::security {

namespace {

constexpr std::size_t kMinPassphraseChars = 10;
// The pass count and the memory size are part of the result: changing either gives another key for
// the same passphrase and salt.
constexpr unsigned long long kPasses = 3;
constexpr std::size_t kMemoryBytes = 65536u * 1024u;

// Unicode scalar values of UTF-8 text: every byte that is not a continuation byte.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx, so "è" (C3 A8) counts once.
    if ((c & 0xC0u) != 0x80u) {
      ++n;
    }
  }
  return n;
}

}  // namespace

SecretString sqlcipher_key_literal(std::span<const std::uint8_t, 32> key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  SecretString out;
  // Two opening characters, 64 digits and the closing quote.
  out.reserve(67);
  out.append("x'");
  for (std::uint8_t b : key) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  out.push_back('\'');
  return out;
}

std::expected<SecretKey, SecurityError> derive_backup_key(std::string_view passphrase,
                                                          std::span<const std::uint8_t> salt) {
  if (count_chars(passphrase) < kMinPassphraseChars) {
    return std::unexpected(SecurityError::invalid_format("la passphrase del backup deve avere almeno 10 caratteri"));
  }
  if (salt.size() != crypto_pwhash_SALTBYTES) {
    return std::unexpected(SecurityError::invalid_format("Argon2id: salt must be " +
                                                         std::to_string(crypto_pwhash_SALTBYTES) + " bytes, got " +
                                                         std::to_string(salt.size())));
  }
  if (passphrase.size() > crypto_pwhash_PASSWD_MAX) {
    return std::unexpected(SecurityError::invalid_format("Argon2id: password too long"));
  }
  // libsodium has to be initialised before its functions are used.
  detail::ensure_sodium();
  SecretKey key;
  if (crypto_pwhash(key.data(), SecretKey::kSize, passphrase.data(), passphrase.size(), salt.data(), kPasses,
                    kMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected(SecurityError::invalid_format("Argon2id: out of memory"));
  }
  return key;
}

}  // namespace kavro::security
