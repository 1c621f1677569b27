/*
 * Checks the signer and its base64url helpers against fixed values. The first test calls
 * authorization() with its own time and nonce, so the whole header can be compared; the second
 * goes through sign() with the default sources, where only the difference between two results can
 * be checked.
 */
#include "kavro/app/service_account/signer.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kavro::app {
namespace {

// Two digits make one byte: "9d61" gives 157 and 97.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032 §7.1 test 1 as the device key; a fixed time stamp and nonce.
TEST(DeviceSigner, SignsTheTokenRequestVector) {
  const auto seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto signer = DeviceSigner::from_seed("pc_0123456789abcdef", seed);
  ASSERT_TRUE(signer);
  EXPECT_EQ(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
            std::vector<std::uint8_t>(signer->public_key().begin(), signer->public_key().end()));
  const std::string body = R"({"device_id":"0f8fad5b-d9cb-469f-a165-70867728950e","app_version":"1.4.0"})";
  const std::string hash = sha256_hex(body);
  EXPECT_EQ(hash, "bd688efba03767a07b62f86bc1fea95dfcf912a7c0902d23b4c5571145353cc0");
  std::array<std::uint8_t, 16> nonce{};
  for (std::uint8_t i = 0; i < 16; ++i) nonce[i] = i;
  // The lines hold 23 + 4 + 20 + 13 + 22 + 64 = 146 characters, and the five LFs between them make
  // 151. A final LF or a padded nonce would change the sum.
  EXPECT_EQ(device_canonical_text("POST", "/api/v1/device/token", 1700000000000, base64url_encode(nonce), hash).size(),
            151U);
  EXPECT_EQ(signer->authorization("POST", "/api/v1/device/token", 1700000000000, nonce, hash),
            "Kavro-Device v1 dev=pc_0123456789abcdef,ts=1700000000000,n=AAECAwQFBgcICQoLDA0ODw,"
            "sig=XX2STLnJ2RNOQYLhAsnreZdsCl1Wy7fp3Wy-i14-A4vVmhv0aUDA8jzGXvjOa1yC7oNCd-n6djxtXBtCo3u9Cg");
}

TEST(DeviceSigner, EachAttemptDrawsItsOwnTimeAndNonce) {
  const std::vector<std::uint8_t> seed(32, 7);
  auto signer = DeviceSigner::from_seed("pc_00000000000000aa", seed);
  ASSERT_TRUE(signer);
  net::OutgoingRequest a{net::RequestMethod::Get, "svc.kavro.test", "/api/v1/account/me", "", {}, std::nullopt};
  net::OutgoingRequest b = a;
  ASSERT_TRUE(signer->sign(a));
  ASSERT_TRUE(signer->sign(b));
  ASSERT_EQ(a.headers.size(), 1U);
  EXPECT_EQ(a.headers[0].first, "Authorization");
  // Both may be signed within the same millisecond; the random nonce still makes the values
  // differ.
  EXPECT_NE(a.headers[0].second, b.headers[0].second);
  // The sixth line of a request without body is the hash of nothing.
  EXPECT_EQ(sha256_hex(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Base64Url, DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  // Three characters carry 18 bits for two bytes, so the last two must be zero: "I" is 8 (001000)
  // and passes, "J" is 9 (001001) and is refused.
  const Case cases[] = {
      {"AQID", std::vector<std::uint8_t>{1, 2, 3}},
      {"AQI", std::vector<std::uint8_t>{1, 2}},
      {"", std::vector<std::uint8_t>{}},
      {"AQID=", std::nullopt},   // padding
      {"AQJ", std::nullopt},     // non-zero trailing bits
      {"AQ+D", std::nullopt},    // standard alphabet
      {" AQID", std::nullopt},   // callers trim
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace kavro::app
