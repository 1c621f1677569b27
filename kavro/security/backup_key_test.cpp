/*
 * Checks the key literal and the passphrase derivation. The derived keys are compared with the
 * output of the separate argon2 command-line tool, so a changed parameter shows up as a mismatch;
 * the other tests cover the length limits, the salt's size and its effect on the key.
 */
#include "kavro/security/backup_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kavro::security {
namespace {

// Lower-case digits, to match what the argon2 tool prints.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Runs Debian's argon2 tool over the passphrase bytes; "" when it is missing.
std::string argon2_cli(const std::string& passphrase, const std::string& salt) {
  // The process id keeps test processes running at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("kavro-argon2-" + std::to_string(::getpid()));
  {
    std::ofstream f(path, std::ios::binary);
    f << passphrase;
  }
  // The options repeat the parameters of derive_backup_key: 3 passes, 65536 KiB, one lane, 32
  // bytes. The salt sits between single quotes, so it must not contain one. The passphrase comes
  // from the file, so its bytes never pass through the shell's quoting.
  std::string cmd = "argon2 '" + salt + "' -id -v 13 -t 3 -k 65536 -p 1 -l 32 -r < '" + path.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      out += buf;
    }
    ::pclose(p);
  }
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

// Only a view: the string must outlive it. A temporary passed within the same call expression
// lives long enough.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SqlcipherKeyLiteral, UpperHexInQuotes) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(i * 8 + 7);  // covers high and low nibbles
  }
  key[31] = 0xFF;
  key[0] = 0x00;
  auto lit = sqlcipher_key_literal(key);
  ASSERT_EQ(lit.size(), 67u);
  EXPECT_EQ(lit.view().substr(0, 2), "x'");
  EXPECT_EQ(lit.view().back(), '\'');
  // Bytes 0 and 1 are 00 and 1 * 8 + 7 = 15, so leading zeros must be kept.
  EXPECT_EQ(lit.view().substr(2, 4), "000F");
  // Byte 30 starts at 2 + 30 * 2 = 62 and is 30 * 8 + 7 = 247, or F7; the last byte is FF.
  EXPECT_EQ(lit.view().substr(62, 4), "F7FF");
  std::string expected_hex;
  for (auto b : key) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    expected_hex += buf;
  }
  EXPECT_EQ(lit.view().substr(2, 64), expected_hex);
}

TEST(DeriveBackupKey, MatchesReferenceArgon2id) {
  struct Case {
    std::string passphrase;
    std::string salt;
  };
  // The second passphrase is ten two-byte characters, just at the minimum length.
  const Case cases[] = {
      {"correct horse battery", "saltsaltsaltsalt"},
      {"\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8", "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    auto key = derive_backup_key(c.passphrase, bytes_of(c.salt));
    ASSERT_TRUE(key.has_value()) << key.error().display();
    std::string reference = argon2_cli(c.passphrase, c.salt);
    if (reference.empty()) {
      // Without the tool only the success of the first derivation has been checked.
      GTEST_SKIP() << "the argon2 tool is not installed";
    }
    EXPECT_EQ(hex(key->bytes()), reference) << c.passphrase;
  }
}

TEST(DeriveBackupKey, PassphraseLengthCountsCharacters) {
  const std::string salt = "saltsaltsaltsalt";
  struct Case {
    const char* passphrase;
    bool accepted;
  };
  const Case cases[] = {
      {"ninechars", false},
      {"tenchars!!", true},
      // nine characters of four bytes each: 36 bytes, still too short
      {"\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91"
       "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91",
       false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto key = derive_backup_key(c.passphrase, bytes_of(salt));
    EXPECT_EQ(key.has_value(), c.accepted) << c.passphrase;
    if (!c.accepted && !key.has_value()) {
      EXPECT_EQ(key.error().kind, SecurityError::Kind::InvalidFormat);
      EXPECT_EQ(key.error().display(),
                "formato non valido: la passphrase del backup deve avere almeno 10 caratteri");
    }
  }
}

TEST(DeriveBackupKey, DeterministicPerSalt) {
  const std::string pass = "a long enough passphrase";
  auto a = derive_backup_key(pass, bytes_of("saltsaltsaltsalt"));
  auto b = derive_backup_key(pass, bytes_of("saltsaltsaltsalt"));
  auto c = derive_backup_key(pass, bytes_of("SALTSALTSALTSALT"));
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *c);
}

TEST(DeriveBackupKey, SaltOfWrongLengthIsInvalidFormat) {
  // Both neighbours of the required 16 are included. The passphrase is long enough, so the refusal
  // comes from the salt.
  for (std::size_t n : {0u, 8u, 15u, 17u, 32u}) {
    std::string salt(n, 's');
    auto key = derive_backup_key("a long enough passphrase", bytes_of(salt));
    ASSERT_FALSE(key.has_value()) << n;
    EXPECT_EQ(key.error().kind, SecurityError::Kind::InvalidFormat);
  }
}

}  // namespace
}  // namespace kavro::security
