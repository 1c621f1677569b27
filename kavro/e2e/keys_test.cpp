// Key hierarchy, key check, blob ids and the recovery key, with the golden
// values of an independent reading.
#include "kavro/e2e/keys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "kavro/e2e/envelope.hpp"
#include "kavro/e2e/recovery.hpp"
#include "kavro/e2e/testing/hex.hpp"

namespace kavro::e2e {
namespace {

// Pins the derivations to fixed values. A failure here means that existing accounts would derive
// different keys, so the code has to change back, not the constants.
TEST(E2eKeys, GoldenSubkeysKekAndCheck) {
  std::vector<std::uint8_t> zero32(32, 0);
  auto s = derive_data_subkeys(zero32, "acct-1");
  ASSERT_TRUE(s);
  EXPECT_EQ(hex_lower(s->blob.span()), "575dda4762811908e44fdc5be3dd4a8705991b009239e49d84e4ae93409855c8");
  EXPECT_EQ(hex_lower(s->id.span()), "6df0bd938362f92e425cf215c1f9cf32107ed4d43eccd6f20a1dbf8a1623880b");
  // A set drops duplicates, so a size of 4 proves that the subkeys differ pairwise, which catches
  // a label used twice.
  std::set<std::string> distinct{hex_lower(s->blob.span()), hex_lower(s->manifest.span()), hex_lower(s->id.span()),
                                 hex_lower(s->inbox.span())};
  EXPECT_EQ(distinct.size(), 4u);
  auto check = data_key_check(zero32, "acct-1");
  ASSERT_TRUE(check);
  EXPECT_EQ(*check, "dkwadf1bcqwrb0swsb3rkx0d250");
  auto other = data_key_check(zero32, "acct-2");
  ASSERT_TRUE(other);
  // The same data key under another account gives another check, because the account id is the
  // salt.
  EXPECT_NE(*other, *check);
  auto kek = password_kek(std::vector<std::uint8_t>(64, 0), "acct-1");
  ASSERT_TRUE(kek);
  EXPECT_EQ(hex_lower(kek->span()), "101135a07db8587fa5fd0156c1be71771fd1b4bb41c58730f9e7400e3c0f0333");

  EXPECT_EQ(derive_data_subkeys(zero32, "").error().kind, E2eErrorKind::InvalidArgument);
  EXPECT_EQ(password_kek(std::vector<std::uint8_t>(64, 0), "").error().kind, E2eErrorKind::InvalidArgument);
  EXPECT_EQ(recovery_kek(std::vector<std::uint8_t>(16, 0), "").error().kind, E2eErrorKind::InvalidArgument);
  // The error comes from derive_data_subkeys and is passed on unchanged.
  EXPECT_EQ(data_key_check(zero32, "").error().kind, E2eErrorKind::InvalidArgument);
}

TEST(E2eKeys, WrapsAreBoundToAccountAndKind) {
  auto dk = generate_data_key();
  ASSERT_TRUE(dk);
  auto kek = password_kek(std::vector<std::uint8_t>(64, 5), "acct-A");
  ASSERT_TRUE(kek);
  auto w = wrap_key(dk->span(), kek->span(), text_bytes("acct-A"), kWrapPassword, 1);
  ASSERT_TRUE(w);
  // The wrapping key is the right one here; the account id in the associated data alone makes this
  // fail.
  EXPECT_EQ(unwrap_key(kek->span(), *w, text_bytes("acct-B"), kWrapPassword).error().kind,
            E2eErrorKind::DecryptionFailed);
  // The kind is compared with the header before decryption, so a mismatch is MalformedEnvelope and
  // not DecryptionFailed.
  EXPECT_EQ(unwrap_key(kek->span(), *w, text_bytes("acct-A"), kWrapRecovery).error().kind,
            E2eErrorKind::MalformedEnvelope);
  auto back = unwrap_key(kek->span(), *w, text_bytes("acct-A"), kWrapPassword);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->key == *dk);
}

TEST(E2eKeys, BlobIds) {
  std::vector<std::uint8_t> zero32(32, 0);
  EXPECT_EQ(blob_id(zero32, 3, "days/2024-05"), "dx802x8g79j333z37chmth77hva");
  // Kind 6 gives the prefix "i"; the other kinds used here give "d".
  EXPECT_EQ(blob_id(zero32, 6, "attach/" + std::string(64, '0')), "iv7gvhmykpbw0vmzr6zn2z5207w");
  EXPECT_NE(blob_id(zero32, 3, "days/2024-06"), blob_id(zero32, 3, "days/2024-05"));
  for (int i = 0; i < 50; ++i) {
    auto id = blob_id(zero32, 1, "trades/x/" + std::to_string(i));
    ASSERT_EQ(id.size(), 27u);
    EXPECT_EQ(id[0], 'd');
    // Searches from position 1 to skip the prefix, which may itself be a letter outside the
    // alphabet.
    EXPECT_EQ(id.find_first_of("ilouABCDEFGHIJKLMNOPQRSTUVWXYZ", 1), std::string::npos) << id;
  }
}

// A 16-byte secret has 128 bits. Ten check bits and two zero bits bring it to 140, or 28
// characters of five bits, shown as seven groups of four.
TEST(E2eRecovery, FormatAndGroups) {
  struct Case {
    std::vector<std::uint8_t> secret;
    const char* text;
  } cases[] = {
      {std::vector<std::uint8_t>(16, 0), "0000-0000-0000-0000-0000-0000-02JG"},
      {std::vector<std::uint8_t>(16, 0xFF), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZH8"},
      {testing::hex_bytes("000102030405060708090a0b0c0d0e0f"), "000G-40R4-0M30-E209-185G-R38E-1Y7W"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_recovery_key(c.secret).view(), c.text);
  for (int i = 0; i < 64; ++i) {
    auto s = generate_recovery_secret();
    ASSERT_TRUE(s);
    auto t = format_recovery_key(s->span());
    // 28 characters and 6 dashes.
    ASSERT_EQ(t.size(), 34u);
    for (std::size_t dash : {4, 9, 14, 19, 24, 29}) EXPECT_EQ(t.view()[dash], '-');
    // The last character ends in the two zero bits, so its value is a multiple of 4: 0, 4, 8, 12
    // (C), 16 (G), 20 (M), 24 (R) or 28 (W).
    EXPECT_NE(std::string_view("048CGMRW").find(t.view()[33]), std::string_view::npos) << t.view();
    EXPECT_EQ(format_recovery_key(s->span()).view(), t.view());
    EXPECT_EQ(recovery_key_group(s->span(), 0)->view(), t.view().substr(0, 4));
    // Group g starts at position 5 * g, four characters and a dash per group, so group 4 starts at
    // 20.
    EXPECT_EQ(recovery_key_group(s->span(), 4)->view(), t.view().substr(20, 4));
    EXPECT_EQ(recovery_key_group(s->span(), 6)->view(), t.view().substr(30, 4));
  }
  // Groups run from 0 to 6; 7 is the first index refused.
  EXPECT_FALSE(recovery_key_group(cases[0].secret, 7));
  // The seventh group of all-ones: Z, then three one bits and two check bits.
  auto ff = format_recovery_key(cases[1].secret);
  // Position 31 is the 26th character without dashes. Characters before it use 125 bits, leaving
  // three secret bits, so its value is 111xx in binary: 28 to 31, or W to Z.
  EXPECT_NE(std::string_view("WXYZ").find(ff.view()[31]), std::string_view::npos);
}

}  // namespace
}  // namespace kavro::e2e
