// Envelope shapes, limits, check order and associated-data binding.
#include "kavro/e2e/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kavro/e2e/testing/hex.hpp"

namespace kavro::e2e {
namespace {

using testing::hex_bytes;

const std::vector<std::uint8_t> kKey(32, 0x11);
// In the wrap tests kKey is the wrapping key and kOther the key being wrapped; kOther also serves
// as the wrong key when opening must fail.
const std::vector<std::uint8_t> kOther(32, 0x22);
const std::string kCtx = "acct-1";
// A valid operation id: 26 characters, digits and lower-case letters without i, l, o and u. The
// rejected ids in InboxOperationIds are near misses of it.
const std::string kOpId = "01hzy3d8v4k9qrstvwxyz01234";

// r must hold an error: calling error() on an expected that holds a value is undefined behaviour.
E2eErrorKind kind_of(const auto& r) { return r.error().kind; }

TEST(E2eEnvelope, WrapAadMatchesTheIndependentReading) {
  auto aad = aad_new("kavro/v1/wrap");
  aad_push_field(aad, text_bytes(kCtx));
  aad.push_back(1);
  aad_push_u32(aad, 1);
  // Texts carry a two-byte big-endian length: 000d for the 13-byte label, 0006 for "acct-1". Then
  // come the bare kind byte 01 and the version as four big-endian bytes. Changing this layout
  // would make existing wraps impossible to open.
  EXPECT_EQ(hex_lower(aad), "000d6b6176726f2f76312f777261700006616363742d310100000001");
  EXPECT_GE(aad_new("x").capacity(), 96u);
}

TEST(E2eEnvelope, WrapRoundTripAndShapes) {
  auto w = wrap_key(kOther, kKey, text_bytes(kCtx), 1, 7);
  ASSERT_TRUE(w);
  // 80 bytes are 3 of magic, 1 of kind, 4 of version, 24 of nonce, 32 of wrapped key and 16 of
  // tag.
  ASSERT_EQ(w->size(), 80u);
  EXPECT_EQ(std::string(w->begin(), w->begin() + 3), "EW1");
  EXPECT_EQ((*w)[3], 1);
  auto u = unwrap_key(kKey, *w, text_bytes(kCtx), 1);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->version, 7u);
  EXPECT_EQ(std::vector<std::uint8_t>(u->key.span().begin(), u->key.span().end()), kOther);

  // Two sealings differ (fresh nonce) and both open.
  auto w2 = wrap_key(kOther, kKey, text_bytes(kCtx), 1, 7);
  ASSERT_TRUE(w2);
  EXPECT_NE(*w, *w2);
  EXPECT_TRUE(unwrap_key(kKey, *w2, text_bytes(kCtx), 1));

  // Applies one edit to a fresh copy of the valid envelope, so a row differs from *w by that edit
  // alone.
  auto with = [&](auto f) {
    auto e = *w;
    f(e);
    return e;
  };
  // The rows fix the order of checks. Shape faults give MalformedEnvelope; edits that keep a valid
  // shape reach decryption and fail there. "kind 4" and "kind 0" also expect that same kind, so
  // the refusal is about the range 1 to 3 and not about a mismatch. The last two rows spoil both
  // the context and the length (79 bytes) and still want InvalidArgument, which shows that
  // arguments are checked before the envelope.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> env;
    // Passed to unwrap_key separately from the kind byte in env, so a row can change either one or
    // both.
    std::uint8_t expected_kind;
    std::string ctx;
    E2eErrorKind want;
  } cases[] = {
      {"79 bytes", std::vector<std::uint8_t>(w->begin(), w->end() - 1), 1, kCtx, E2eErrorKind::MalformedEnvelope},
      {"81 bytes", with([](auto& e) { e.push_back(0); }), 1, kCtx, E2eErrorKind::MalformedEnvelope},
      {"magic", with([](auto& e) { e[2] = '2'; }), 1, kCtx, E2eErrorKind::MalformedEnvelope},
      {"kind 4", with([](auto& e) { e[3] = 4; }), 4, kCtx, E2eErrorKind::MalformedEnvelope},
      {"kind 0", with([](auto& e) { e[3] = 0; }), 0, kCtx, E2eErrorKind::MalformedEnvelope},
      {"version 0", with([](auto& e) { e[4] = e[5] = e[6] = e[7] = 0; }), 1, kCtx, E2eErrorKind::MalformedEnvelope},
      {"other expected kind", *w, 2, kCtx, E2eErrorKind::MalformedEnvelope},
      {"kind changed with expected", with([](auto& e) { e[3] = 2; }), 2, kCtx, E2eErrorKind::DecryptionFailed},
      {"kind 3 accepted to decryption", with([](auto& e) { e[3] = 3; }), 3, kCtx, E2eErrorKind::DecryptionFailed},
      {"version byte", with([](auto& e) { e[7] ^= 1; }), 1, kCtx, E2eErrorKind::DecryptionFailed},
      {"context byte", *w, 1, "acct-2", E2eErrorKind::DecryptionFailed},
      {"tag byte", with([](auto& e) { e[79] ^= 1; }), 1, kCtx, E2eErrorKind::DecryptionFailed},
      {"empty context", with([](auto& e) { e.pop_back(); }), 1, "", E2eErrorKind::InvalidArgument},
      {"1025-byte context", with([](auto& e) { e.pop_back(); }), 1, std::string(1025, 'c'),
       E2eErrorKind::InvalidArgument},
  };
  for (const auto& c : cases) {
    auto r = unwrap_key(kKey, c.env, text_bytes(c.ctx), c.expected_kind);
    // Must stop the test here, because kind_of below needs a result that holds an error.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(kind_of(r), c.want) << c.name;
  }
  // A wrong wrapping key reports the same kind as altered data, so a caller can't tell the two
  // apart.
  EXPECT_EQ(kind_of(unwrap_key(kOther, *w, text_bytes(kCtx), 1)), E2eErrorKind::DecryptionFailed);

  // Sealing: version 0 and the context limits; kind is not checked.
  EXPECT_EQ(kind_of(wrap_key(kOther, kKey, text_bytes(kCtx), 1, 0)), E2eErrorKind::InvalidArgument);
  EXPECT_EQ(kind_of(wrap_key(kOther, kKey, {}, 1, 1)), E2eErrorKind::InvalidArgument);
  // 1024 bytes is the longest context accepted; the table above shows 1025 refused.
  EXPECT_TRUE(wrap_key(kOther, kKey, text_bytes(std::string(1024, 'c')), 1, 1));
  EXPECT_TRUE(wrap_key(kOther, kKey, text_bytes(kCtx), 9, 1));
}

TEST(E2eEnvelope, ManifestGenerationLimitsAndBinding) {
  const std::uint64_t kTop = kMaxManifestGeneration;
  // The two values just outside the valid range of 1 to kMaxManifestGeneration.
  for (std::uint64_t g : {std::uint64_t{0}, kTop + 1}) {
    EXPECT_EQ(kind_of(seal_manifest_envelope(kKey, 1, text_bytes(kCtx), g, {})), E2eErrorKind::InvalidArgument);
    // Ten bytes are too short for an envelope, so InvalidArgument here means that the generation
    // is checked before the shape.
    EXPECT_EQ(kind_of(open_manifest_envelope(kKey, std::vector<std::uint8_t>(10), text_bytes(kCtx), g)),
              E2eErrorKind::InvalidArgument);
  }
  // An empty payload is allowed, and the highest generation still seals.
  auto em = seal_manifest_envelope(kKey, 3, text_bytes(kCtx), kTop, {});
  ASSERT_TRUE(em);
  // The smallest EM1 envelope: 3 bytes of magic, 4 of version, 24 of nonce and 16 of tag. Unlike
  // EW1 it has no kind byte.
  EXPECT_EQ(em->size(), 47u);
  auto o = open_manifest_envelope(kKey, *em, text_bytes(kCtx), kTop);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->plaintext.size(), 0u);
  EXPECT_EQ(o->version, 3u);
  // kTop - 1 is itself a valid generation, so the failure comes from the binding: the opener has
  // to supply the generation used for sealing.
  EXPECT_EQ(kind_of(open_manifest_envelope(kKey, *em, text_bytes(kCtx), kTop - 1)), E2eErrorKind::DecryptionFailed);
  // 46 bytes, one below the minimum.
  std::vector<std::uint8_t> short_env(em->begin(), em->end() - 1);
  EXPECT_EQ(kind_of(open_manifest_envelope(kKey, short_env, text_bytes(kCtx), kTop)), E2eErrorKind::MalformedEnvelope);
  // A context of 0 bytes is InvalidArgument even with a malformed envelope.
  EXPECT_EQ(kind_of(open_manifest_envelope(kKey, short_env, {}, kTop)), E2eErrorKind::InvalidArgument);
  EXPECT_EQ(kind_of(seal_manifest_envelope(kKey, 0, text_bytes(kCtx), 1, {})), E2eErrorKind::InvalidArgument);
}

TEST(E2eEnvelope, BlobBindsEveryField) {
  const std::string id = "dx802x8g79j333z37chmth77hva";
  BlobAad aad{text_bytes(kCtx), id, 42, 1, 3};
  std::vector<std::uint8_t> payload = {1, 2, 3};
  auto eb = seal_blob_envelope(kKey, 5, aad, payload);
  ASSERT_TRUE(eb);
  // 47 bytes of overhead, as for EM1, plus the 3 bytes of payload.
  EXPECT_EQ(eb->size(), 50u);
  auto o = open_blob_envelope(kKey, *eb, aad);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->version, 5u);
  const std::string other_id = "dx802x8g79j333z37chmth77hvb";
  const std::string other_ctx = "acct-2";
  // Each entry differs from aad in one field, so a field left out of the associated data would
  // make its entry open.
  BlobAad changed[] = {
      {text_bytes(other_ctx), id, 42, 1, 3}, {text_bytes(kCtx), other_id, 42, 1, 3},
      {text_bytes(kCtx), id, 43, 1, 3},      {text_bytes(kCtx), id, 42, 2, 3},
      {text_bytes(kCtx), id, 42, 1, 4},
  };
  for (const auto& a : changed) EXPECT_EQ(kind_of(open_blob_envelope(kKey, *eb, a)), E2eErrorKind::DecryptionFailed);
  auto v = *eb;
  // Byte 6 is the last of the four version bytes. The flip leaves the shape valid, so
  // authentication has to catch it.
  v[6] ^= 1;
  EXPECT_EQ(kind_of(open_blob_envelope(kKey, v, aad)), E2eErrorKind::DecryptionFailed);
  BlobAad no_id{text_bytes(kCtx), "", 42, 1, 3};
  EXPECT_EQ(kind_of(seal_blob_envelope(kKey, 5, no_id, payload)), E2eErrorKind::InvalidArgument);
  // The envelope itself is intact here; the empty id is refused before any decryption result could
  // matter.
  EXPECT_EQ(kind_of(open_blob_envelope(kKey, *eb, no_id)), E2eErrorKind::InvalidArgument);
  std::string long_id(1025, 'd');
  BlobAad long_aad{text_bytes(kCtx), long_id, 42, 1, 3};
  EXPECT_EQ(kind_of(open_blob_envelope(kKey, *eb, long_aad)), E2eErrorKind::InvalidArgument);
  // Any generation is fine for EB1.
  BlobAad big{text_bytes(kCtx), id, ~std::uint64_t{0}, 0xFFFF, 0xFF};
  auto e2 = seal_blob_envelope(kKey, 1, big, payload);
  ASSERT_TRUE(e2);
  EXPECT_TRUE(open_blob_envelope(kKey, *e2, big));
}

TEST(E2eEnvelope, InboxOperationIds) {
  std::vector<std::uint8_t> nonce(24, 9);
  // This variant takes the nonce from the caller, 24 bytes long, instead of drawing one.
  auto ei = with_nonce::seal_inbox_envelope(kKey, 2, text_bytes(kCtx), kOpId, text_bytes("x"), nonce);
  ASSERT_TRUE(ei);
  auto o = open_inbox_envelope(kKey, *ei, text_bytes(kCtx), kOpId);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->version, 2u);
  // The bad ids cover upper case in whole or in one letter, the four excluded letters, 25 and 27
  // characters, and a hyphen at the right length.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {kOpId, true},
      {"01HZY3D8V4K9QRSTVWXYZ01234", false},
      {"01hzy3d8v4k9qrstvwxyZ01234", false},
      {"01hzy3d8v4k9qrstvwxyi01234", false},
      {"01hzy3d8v4k9qrstvwxyl01234", false},
      {"01hzy3d8v4k9qrstvwxyo01234", false},
      {"01hzy3d8v4k9qrstvwxyu01234", false},
      {kOpId.substr(1), false},
      {kOpId + "0", false},
      {"01hzy3d8v4k9qrstvwxy-01234", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_op_id(c.id), c.ok) << c.id;
    if (!c.ok) {
      // The envelope is valid, so the error can only come from the id check, and that runs before
      // decryption.
      EXPECT_EQ(kind_of(open_inbox_envelope(kKey, *ei, text_bytes(kCtx), c.id)), E2eErrorKind::InvalidArgument);
    }
  }
  // A well-formed id that isn't the one sealed passes the id check and then fails authentication.
  EXPECT_EQ(kind_of(open_inbox_envelope(kKey, *ei, text_bytes(kCtx), "0000000000000000000000000a")),
            E2eErrorKind::DecryptionFailed);
  // A header version of 0 proceeds to decryption.
  auto v0 = *ei;
  // EI1 has no kind byte, so its version starts at byte 3, not at byte 4 as in EW1, where version
  // 0 is MalformedEnvelope.
  v0[3] = v0[4] = v0[5] = v0[6] = 0;
  EXPECT_EQ(kind_of(open_inbox_envelope(kKey, v0, text_bytes(kCtx), kOpId)), E2eErrorKind::DecryptionFailed);
  // One byte below the 47-byte minimum. With the magic correct and version 0 let through, the
  // length is what gets it refused.
  std::vector<std::uint8_t> tiny(46, 0);
  std::copy_n("EI1", 3, tiny.begin());
  EXPECT_EQ(kind_of(open_inbox_envelope(kKey, tiny, text_bytes(kCtx), kOpId)), E2eErrorKind::MalformedEnvelope);
}

}  // namespace
}  // namespace kavro::e2e
