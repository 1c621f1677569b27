// Signatures made by Debian's minisign at test time: what the maker's
// signing step produces is what the verifier must accept, and nothing else.
#include "kavro/security/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;

bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

std::string b64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/deps installs it)";
    ASSERT_EQ(sodium_init() >= 0, true);
    for (const char* name : {"a", "b"}) {
      const auto d = dir_.path();
      const std::string cmd = "minisign -G -W -f -p " + (d / (std::string(name) + ".pub")).string() + " -s " +
                              (d / (std::string(name) + ".key")).string() + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    package_ = dir_.path() / "Kavro-1.4.1.AppImage";
    std::ofstream(package_, std::ios::binary) << std::string(300000, 'k') << "end";
  }

  // The signature file of the package signed by key `who` (legacy: the
  // whole file signed, else its BLAKE2b-512).
  std::string sign(const std::string& who, const std::string& comment, bool legacy) {
    const auto out = dir_.path() / "pkg.minisig";
    const std::string cmd = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " +
                            (dir_.path() / (who + ".key")).string() + " -m " + package_.string() + " -x " +
                            out.string() + " -t '" + comment + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_all(out);
  }
  MinisignKey key(const std::string& who) {
    auto k = parse_minisign_public_key(b64(read_all(dir_.path() / (who + ".pub"))));
    EXPECT_TRUE(k.has_value()) << (k ? "" : k.error());
    return k.value_or(MinisignKey{});
  }
  std::expected<void, std::string> check(const std::string& sig_file, const std::vector<std::uint8_t>& message,
                                         const MinisignKey& k, std::optional<std::string_view> version = "1.4.1") {
    auto sig = parse_minisign_signature_base64(b64(sig_file));
    if (!sig) return std::unexpected(sig.error());
    return verify_minisign(k, *sig, message, version);
  }

  TempDir dir_;
  fs::path package_;
};

TEST_F(MinisignTest, SignaturesOfThePackageForItsVersionPass) {
  const auto pkg = bytes(read_all(package_));
  for (bool legacy : {false, true}) {
    const auto sig = sign("a", "version:1.4.1", legacy);
    EXPECT_EQ(parse_minisign_signature(sig)->prehashed, !legacy);
    const auto r = check(sig, pkg, key("a"));
    EXPECT_TRUE(r.has_value()) << (legacy ? "Ed: " : "ED: ") << (r ? "" : r.error());
  }
  // Other tokens around the version, as minisign's default comment has.
  EXPECT_TRUE(check(sign("a", "timestamp:1\tversion:1.4.1\tfile:x", false), pkg, key("a")).has_value());
  // A public key setting of exactly 152 Base64 characters.
  EXPECT_EQ(b64(read_all(dir_.path() / "a.pub")).size(), 152U);
}

TEST_F(MinisignTest, EveryAlterationIsRefused) {
  const auto pkg = bytes(read_all(package_));
  const auto good = sign("a", "version:1.4.1", false);
  auto flipped = pkg;
  flipped[12345] ^= 1;
  auto legacy_flipped = flipped;
  const auto legacy = sign("a", "version:1.4.1", true);

  struct Case {
    const char* what;
    std::expected<void, std::string> result;
  };
  std::string edited_comment = good;
  edited_comment.replace(edited_comment.find("version:1.4.1"), 13, "version:1.4.9");
  const Case cases[] = {
      {"flipped package byte (ED)", check(good, flipped, key("a"))},
      {"flipped package byte (Ed)", check(legacy, legacy_flipped, key("a"))},
      {"another key", check(good, pkg, key("b"))},
      {"signed for another version", check(sign("a", "version:1.4.2", false), pkg, key("a"))},
      {"edited trusted comment", check(edited_comment, pkg, key("a"))},
      {"no version token", check(sign("a", "release 1.4.1", false), pkg, key("a"))},
      {"a prefix of the version", check(sign("a", "version:1.4.10", false), pkg, key("a"))},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.result.has_value()) << c.what;
  // Without the version requirement the unversioned signature verifies.
  EXPECT_TRUE(check(sign("a", "release 1.4.1", false), pkg, key("a"), std::nullopt).has_value());

  EXPECT_FALSE(parse_minisign_signature_base64("not base64!").has_value());
  EXPECT_FALSE(parse_minisign_signature_base64(b64("untrusted comment: x\nAAAA\n")).has_value());
  EXPECT_FALSE(parse_minisign_public_key("@@@").has_value());
  EXPECT_FALSE(parse_minisign_public_key(b64("untrusted comment: x\nRWQ=\n")).has_value());
}

TEST(MinisignVersionToken, TokensAreWholeWords) {
  EXPECT_EQ(minisign_signed_version("version:1.4.1"), "1.4.1");
  EXPECT_EQ(minisign_signed_version("timestamp:9\tversion:2.0.0-rc.1 file:k"), "2.0.0-rc.1");
  EXPECT_EQ(minisign_signed_version("myversion:1.4.1"), std::nullopt);
  EXPECT_EQ(minisign_signed_version("version:"), std::nullopt);
  EXPECT_EQ(minisign_signed_version(""), std::nullopt);
}

}  // namespace
}  // namespace kavro::security
