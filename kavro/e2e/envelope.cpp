/*
 * Seals and opens four kinds of envelope with one cipher, keeping a readable header in front of
 * the ciphertext. Sealing checks the arguments, draws a nonce, builds the associated data and
 * encrypts; opening reads the version from the header, rebuilds the same associated data and lets
 * the tag decide. Both directions share one builder per kind, so a change of field order or label
 * there leaves earlier envelopes unopenable. The manifest, blob and inbox kinds share one frame,
 * while the wrapped key has its own layout with a kind byte. No state is kept between calls.
 */
#include "kavro/e2e/envelope.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "kavro/e2e/random.hpp"

namespace kavro::e2e {

namespace {

// Each label is the first field of its associated data, so an envelope sealed for one role fails
// the tag in another, even under the same key.
constexpr std::string_view kWrapLabel = "kavro/v1/wrap";
constexpr std::string_view kManifestLabel = "kavro/v1/manifest";
constexpr std::string_view kBlobLabel = "kavro/v1/blob";
constexpr std::string_view kInboxLabel = "kavro/v1/inbox";

// Most significant byte first: version 258 is written as 00 00 01 02. get_u32 must mirror this
// order.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32(const std::uint8_t* p) {
  // The bytes are widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void push_u64(std::vector<std::uint8_t>& aad, std::uint64_t v) {
  // Shifts of 56 down to 0 give eight big-endian bytes. The width is fixed, so no count goes in
  // front.
  for (int s = 56; s >= 0; s -= 8) aad.push_back(static_cast<std::uint8_t>(v >> s));
}

bool context_ok(Bytes context) { return !context.empty() && context.size() <= kMaxContext; }
bool blob_id_ok(std::string_view id) { return !id.empty() && id.size() <= kMaxBlobId; }
// Zero is not a valid generation. Only the manifest functions use this check.
bool generation_ok(std::uint64_t g) { return g >= 1 && g <= kMaxManifestGeneration; }

// The kind and version also travel readable in the envelope; binding them here makes a changed
// byte in either fail the tag.
std::vector<std::uint8_t> wrap_aad(Bytes context, std::uint8_t kind, std::uint32_t version) {
  auto aad = aad_new(kWrapLabel);
  aad_push_field(aad, context);
  aad.push_back(kind);
  aad_push_u32(aad, version);
  return aad;
}

// The generation is not stored in the envelope, so the opener must supply it. A manifest sealed at
// generation 4 doesn't open when 5 is asked for.
std::vector<std::uint8_t> manifest_aad(Bytes context, std::uint64_t generation, std::uint32_t version) {
  auto aad = aad_new(kManifestLabel);
  aad_push_field(aad, context);
  push_u64(aad, generation);
  aad_push_u32(aad, version);
  return aad;
}

std::vector<std::uint8_t> inbox_aad(Bytes context, std::string_view op_id, std::uint32_t version) {
  auto aad = aad_new(kInboxLabel);
  aad_push_field(aad, context);
  aad_push_field(aad, text_bytes(op_id));
  aad_push_u32(aad, version);
  return aad;
}

// magic, version, nonce, ciphertext + tag, allocated at the final size.
E2eResult<std::vector<std::uint8_t>> seal_framed(std::string_view magic, Bytes key, std::uint32_t version,
                                                 Bytes aad, Bytes payload, Bytes nonce) {
  // The copies below take fixed lengths from key and nonce, so both sizes must be exact first.
  if (key.size() != kKeySize || nonce.size() != kNonceSize) return e2e_fail(E2eErrorKind::InvalidArgument);
  // The overhead already counts the tag: a 5-byte payload gives 52 bytes, and the cipher's 21
  // bytes from offset 31 end exactly at the buffer's end.
  std::vector<std::uint8_t> out(kEnvelopeOverhead + payload.size());
  std::memcpy(out.data(), magic.data(), 3);
  put_u32(out.data() + 3, version);
  std::memcpy(out.data() + 7, nonce.data(), kNonceSize);
  unsigned long long clen = 0;
  std::uint8_t k[kKeySize];
  std::memcpy(k, key.data(), kKeySize);
  // The null argument is the cipher's secret-nonce slot, which this construction doesn't use.
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 31, &clen, payload.data(), payload.size(),
                                                       aad.data(), aad.size(), nullptr, nonce.data(), k);
  // Comes before the result check so that both outcomes wipe the copy. Unlike a plain memset,
  // sodium_memzero is not optimised away.
  sodium_memzero(k, sizeof k);
  if (rc != 0) return e2e_fail(E2eErrorKind::InvalidArgument);
  return out;
}

}  // namespace

std::vector<std::uint8_t> aad_new(std::string_view label) {
  std::vector<std::uint8_t> aad;
  // Only saves regrowth; longer associated data is still fine.
  aad.reserve(96);
  aad_push_field(aad, text_bytes(label));
  return aad;
}

// The count keeps neighbouring fields apart: "ab" then "c" gives 00 02 61 62 00 01 63, while "a"
// then "bc" gives 00 01 61 00 02 62 63. Without it both would be 61 62 63.
void aad_push_field(std::vector<std::uint8_t>& aad, Bytes field) {
  // A size of 65,536 would be written as a count of 0, so the program stops before it can build
  // ambiguous data.
  if (field.size() > 0xFFFF) {
    std::fputs("AAD fields are validated to fit u16\n", stderr);
    std::abort();
  }
  aad.push_back(static_cast<std::uint8_t>(field.size() >> 8));
  aad.push_back(static_cast<std::uint8_t>(field.size() & 0xFF));
  aad.insert(aad.end(), field.begin(), field.end());
}

void aad_push_u32(std::vector<std::uint8_t>& aad, std::uint32_t value) {
  for (int s = 24; s >= 0; s -= 8) aad.push_back(static_cast<std::uint8_t>(value >> s));
}

std::vector<std::uint8_t> blob_aad(const BlobAad& a, std::uint32_t version) {
  auto aad = aad_new(kBlobLabel);
  aad_push_field(aad, a.context);
  aad_push_field(aad, text_bytes(a.blob_id));
  push_u64(aad, a.generation);
  // The schema takes two bytes, high one first, and like the other fixed-width fields has no
  // count.
  aad.push_back(static_cast<std::uint8_t>(a.schema >> 8));
  aad.push_back(static_cast<std::uint8_t>(a.schema & 0xFF));
  aad.push_back(a.kind);
  aad_push_u32(aad, version);
  return aad;
}

E2eResult<std::vector<std::uint8_t>> aead_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plaintext) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize) return e2e_fail(E2eErrorKind::InvalidArgument);
  // The tag follows the ciphertext in the same buffer: wrapping a 32-byte key gives 48 bytes.
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  unsigned long long clen = 0;
  std::uint8_t k[kKeySize];
  std::memcpy(k, key.data(), kKeySize);
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &clen, plaintext.data(), plaintext.size(),
                                                       aad.data(), aad.size(), nullptr, nonce.data(), k);
  sodium_memzero(k, sizeof k);
  if (rc != 0) return e2e_fail(E2eErrorKind::InvalidArgument);
  return out;
}

E2eResult<security::SecretBytes> aead_open(Bytes key, Bytes nonce, Bytes aad, Bytes ciphertext) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize) return e2e_fail(E2eErrorKind::InvalidArgument);
  // Must come before the subtraction below, which would wrap around to a huge size. Exactly 16
  // bytes is allowed and stands for an empty plaintext.
  if (ciphertext.size() < kTagSize) return e2e_fail(E2eErrorKind::DecryptionFailed);
  security::SecretBytes plain(ciphertext.size() - kTagSize);
  unsigned long long mlen = 0;
  std::uint8_t k[kKeySize];
  std::memcpy(k, key.data(), kKeySize);
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &mlen, nullptr, ciphertext.data(),
                                                       ciphertext.size(), aad.data(), aad.size(), nonce.data(), k);
  sodium_memzero(k, sizeof k);
  // The buffer is returned only once the tag has verified. A wrong key, nonce or associated data
  // and damaged ciphertext all end in this same error.
  if (rc != 0) return e2e_fail(E2eErrorKind::DecryptionFailed);
  return plain;
}

bool is_op_id(std::string_view op_id) noexcept {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  if (op_id.size() != kOpIdSize) return false;
  for (char c : op_id) {
    // The alphabet is in upper case, so without this line an upper-case K would be found there and
    // accepted. Lower-case k is folded to K and passes; u becomes U, which is not in the list.
    if (c >= 'A' && c <= 'Z') return false;  // upper case in the input is refused
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (kAlphabet.find(u) == std::string_view::npos) return false;
  }
  return true;
}

// ---- EW1

namespace with_nonce {

E2eResult<std::vector<std::uint8_t>> wrap_key(Bytes key, Bytes kek, Bytes context, std::uint8_t kind,
                                              std::uint32_t version, Bytes nonce) {
  // The size of kek is not tested here; aead_seal does that and its error is passed on.
  if (!context_ok(context) || version == 0 || key.size() != kKeySize) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  auto aad = wrap_aad(context, kind, version);
  // The key being wrapped is the plaintext, encrypted under kek.
  auto ct = aead_seal(kek, nonce, aad, key);
  if (!ct) return std::unexpected(ct.error());
  std::vector<std::uint8_t> out(kWrapSize);
  std::memcpy(out.data(), "EW1", 3);
  out[3] = kind;
  put_u32(out.data() + 4, version);
  std::memcpy(out.data() + 8, nonce.data(), kNonceSize);
  // The 48 bytes of ciphertext and tag fill offsets 32 to 79, the rest of the 80-byte envelope.
  std::memcpy(out.data() + 32, ct->data(), ct->size());
  return out;
}

E2eResult<std::vector<std::uint8_t>> seal_manifest_envelope(Bytes key, std::uint32_t version, Bytes context,
                                                           std::uint64_t generation, Bytes payload, Bytes nonce) {
  if (!context_ok(context) || version == 0 || !generation_ok(generation)) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  // The version goes both into the header and into the associated data. They must be equal,
  // because opening rebuilds the second from the first.
  return seal_framed("EM1", key, version, manifest_aad(context, generation, version), payload, nonce);
}

E2eResult<std::vector<std::uint8_t>> seal_blob_envelope(Bytes key, std::uint32_t version, const BlobAad& aad,
                                                       Bytes payload, Bytes nonce) {
  if (!context_ok(aad.context) || version == 0 || !blob_id_ok(aad.blob_id)) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  return seal_framed("EB1", key, version, blob_aad(aad, version), payload, nonce);
}

E2eResult<std::vector<std::uint8_t>> seal_inbox_envelope(Bytes key, std::uint32_t version, Bytes context,
                                                        std::string_view op_id, Bytes payload, Bytes nonce) {
  // The operation id is bound through the associated data and not written to the envelope, so the
  // opener has to know it.
  if (!context_ok(context) || version == 0 || !is_op_id(op_id)) return e2e_fail(E2eErrorKind::InvalidArgument);
  return seal_framed("EI1", key, version, inbox_aad(context, op_id, version), payload, nonce);
}

}  // namespace with_nonce

namespace {

// Gives each sealing its own random nonce, since using one twice under the same key breaks this
// cipher. If the random source fails, its error is returned and nothing is sealed. The nonce lives
// on this stack frame, so seal must copy it into its result, as the framing code does.
template <class F>
E2eResult<std::vector<std::uint8_t>> with_fresh_nonce(F&& seal) {
  std::uint8_t nonce[kNonceSize];
  auto r = random_bytes(nonce);
  if (!r) return std::unexpected(r.error());
  return seal(Bytes(nonce, kNonceSize));
}

}  // namespace

E2eResult<std::vector<std::uint8_t>> wrap_key(Bytes key, Bytes kek, Bytes context, std::uint8_t kind,
                                              std::uint32_t version) {
  // The arguments are checked before a nonce is drawn.
  if (!context_ok(context) || version == 0 || key.size() != kKeySize) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  // The inner function makes the same checks again, as it can also be called directly.
  return with_fresh_nonce([&](Bytes n) { return with_nonce::wrap_key(key, kek, context, kind, version, n); });
}

E2eResult<UnwrappedKey> unwrap_key(Bytes kek, Bytes envelope, Bytes context, std::uint8_t expected_kind) {
  if (!context_ok(context)) return e2e_fail(E2eErrorKind::InvalidArgument);
  // The exact size is tested first, so the compare and all the fixed offsets below stay inside the
  // envelope.
  if (envelope.size() != kWrapSize || std::memcmp(envelope.data(), "EW1", 3) != 0) {
    return e2e_fail(E2eErrorKind::MalformedEnvelope);
  }
  std::uint8_t kind = envelope[3];
  std::uint32_t version = get_u32(envelope.data() + 4);
  // The kind must be 1 to 3 and also the one the caller expects, so an expected kind outside that
  // range never matches.
  if (kind < 1 || kind > 3 || version == 0 || kind != expected_kind) {
    return e2e_fail(E2eErrorKind::MalformedEnvelope);
  }
  auto aad = wrap_aad(context, kind, version);
  auto plain = aead_open(kek, envelope.subspan(8, kNonceSize), aad, envelope.subspan(32));
  if (!plain) return std::unexpected(plain.error());
  // 80 bytes less the 32 before the ciphertext and the 16 of the tag leave 32, so this follows
  // from the size check. It guards the promised key length if the layout changes.
  if (plain->size() != kKeySize) return e2e_fail(E2eErrorKind::DecryptionFailed);
  return UnwrappedKey{std::move(*plain), version};
}

E2eResult<std::vector<std::uint8_t>> seal_manifest_envelope(Bytes key, std::uint32_t version, Bytes context,
                                                           std::uint64_t generation, Bytes payload) {
  if (!context_ok(context) || version == 0 || !generation_ok(generation)) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  return with_fresh_nonce(
      [&](Bytes n) { return with_nonce::seal_manifest_envelope(key, version, context, generation, payload, n); });
}

E2eResult<std::vector<std::uint8_t>> seal_blob_envelope(Bytes key, std::uint32_t version, const BlobAad& aad,
                                                       Bytes payload) {
  if (!context_ok(aad.context) || version == 0 || !blob_id_ok(aad.blob_id)) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  return with_fresh_nonce([&](Bytes n) { return with_nonce::seal_blob_envelope(key, version, aad, payload, n); });
}

namespace {

// The associated data needs the version, which is known only after the header is read, so the
// caller passes a function that builds it.
E2eResult<OpenedEnvelope> open_with(std::string_view magic, Bytes key, Bytes envelope,
                                    const std::function<std::vector<std::uint8_t>(std::uint32_t)>& make_aad) {
  // 47 bytes is an envelope with an empty payload. Anything that passes leaves at least the
  // 16-byte tag from offset 31 on.
  if (envelope.size() < kEnvelopeOverhead || std::memcmp(envelope.data(), magic.data(), 3) != 0) {
    return e2e_fail(E2eErrorKind::MalformedEnvelope);
  }
  std::uint32_t version = get_u32(envelope.data() + 3);
  auto aad = make_aad(version);
  auto plain = aead_open(key, envelope.subspan(7, kNonceSize), aad, envelope.subspan(31));
  if (!plain) return std::unexpected(plain.error());
  // The version is handed out only after the tag has verified, and the tag covers it.
  return OpenedEnvelope{std::move(*plain), version};
}

}  // namespace

// A generation in range but not the one sealed gives DecryptionFailed, the same as a wrong key.
E2eResult<OpenedEnvelope> open_manifest_envelope(Bytes key, Bytes envelope, Bytes context, std::uint64_t generation) {
  if (!context_ok(context) || !generation_ok(generation)) return e2e_fail(E2eErrorKind::InvalidArgument);
  return open_with("EM1", key, envelope,
                   [&](std::uint32_t v) { return manifest_aad(context, generation, v); });
}

E2eResult<OpenedEnvelope> open_blob_envelope(Bytes key, Bytes envelope, const BlobAad& aad) {
  if (!context_ok(aad.context) || !blob_id_ok(aad.blob_id)) return e2e_fail(E2eErrorKind::InvalidArgument);
  // The caller's blob fields must equal those used in sealing; only the version comes from the
  // envelope.
  return open_with("EB1", key, envelope, [&](std::uint32_t v) { return blob_aad(aad, v); });
}

E2eResult<OpenedEnvelope> open_inbox_envelope(Bytes key, Bytes envelope, Bytes context, std::string_view op_id) {
  if (!context_ok(context) || !is_op_id(op_id)) return e2e_fail(E2eErrorKind::InvalidArgument);
  // The lambda holds references to the arguments, which is fine because open_with calls it before
  // returning.
  return open_with("EI1", key, envelope, [&](std::uint32_t v) { return inbox_aad(context, op_id, v); });
}

}  // namespace kavro::e2e
