#include "kavro/core/fingerprint.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kavro/core/white_space.hpp"

namespace kavro::core {
namespace {

TEST(Fingerprint, TrimsPartsAndJoinsWithBars) {
  // Digests from the SHA-256 standard's examples and Python's hashlib.
  EXPECT_EQ(fingerprint({"abc"}), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(fingerprint({" a ", "b"}), "0eab8a0a3380abf4c7d1fb0b43b66aaf");
  EXPECT_EQ(fingerprint({"a|b"}), "0eab8a0a3380abf4c7d1fb0b43b66aaf");
  EXPECT_EQ(fingerprint(std::span<const std::string_view>()), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(fingerprint({"\u3000a\t", "\u00a0b\u202f"}), fingerprint({"a|b"}));
  // Empty parts still contribute their separators.
  EXPECT_EQ(fingerprint({"", ""}), fingerprint({"|"}));
  EXPECT_NE(fingerprint({"a", "b"}), fingerprint({"ab"}));
  const std::vector<std::string> owned = {"  abc", "def  "};
  EXPECT_EQ(fingerprint(owned), fingerprint({"abc|def"}));
  const std::string fp = fingerprint({"binance", "BTCUSDT", "12345"});
  EXPECT_EQ(fp.size(), 32U);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Fingerprint, SameAsTheDigestOfTheTrimmedJoinedText) {
  // Pieces that put white space of every width, controls, bars and non-ASCII
  // letters at the ends of parts, and parts and keys longer than one
  // buffer of joined text.
  const std::vector<std::string> pieces = {
      "a", "Z", "~", "!", "|", " ", "\t", "\n", "\x0b", "\x0c", "\r", "\x1f", "\x7f", "\u00a0", "\u0085", "\u00e9",
      "\u1680", "\u2000", "\u200a", "\u200b", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u20ac",
      "BTCUSDT:perpetual", "0123456789abcdef", std::string(300, 'x'), std::string(600, 'y')};
  std::mt19937_64 rng(48);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> parts(pick(6));
    for (auto& part : parts) {
      for (std::size_t k = pick(4); k > 0; --k) part += pieces[pick(pieces.size() - 1)];
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i != 0) joined += '|';
      joined += trim_white_space(parts[i]);
    }
    ASSERT_EQ(fingerprint(parts), sha256_hex(joined).substr(0, 32)) << "round " << round;
  }
}

TEST(Sha256Hex, WholeDigestOfTheBytesAsTheyAre) {
  struct Case {
    std::string in;
    std::string_view hex;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.in), c.hex) << c.in.substr(0, 20);
  EXPECT_NE(sha256_hex(" abc "), sha256_hex("abc"));  // no trimming
  const std::uint8_t bytes[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(sha256_hex(std::span<const std::uint8_t>(bytes)), sha256_hex("abc"));
}

}  // namespace
}  // namespace kavro::core
