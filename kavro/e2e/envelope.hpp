// The sealed envelopes of the web copy, all XChaCha20-Poly1305 with a fresh
// 24-byte nonce and associated data that binds each envelope to its role,
// the caller's context and its place:
//
//   EW1  80 bytes: "EW1", kind (1), key version (u32 BE), nonce (24), 32-byte key + tag
//        AAD: var "kavro/v1/wrap", var context, kind, version
//   EM1  47 + n:   "EM1", key version (u32 BE), nonce (24), payload + tag
//        AAD: var "kavro/v1/manifest", var context, generation (u64), version
//   EB1  47 + n:   "EB1", ...  AAD: var "kavro/v1/blob", var context, var blob id,
//        generation (u64), schema (u16), kind (1), version
//   EI1  47 + n:   "EI1", ...  AAD: var "kavro/v1/inbox", var context, var op id (26), version
//
// ("var" is a u16 big-endian count and the bytes.) Opening checks, in this
// order: the caller's arguments (InvalidArgument, the envelope not looked at),
// the envelope's shape (MalformedEnvelope), then the tag (DecryptionFailed).
// Plaintexts come back in SecretBytes, wiped over their whole capacity.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kavro/e2e/error.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::e2e {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kEnvelopeOverhead = 47;  // magic, version, nonce, tag
inline constexpr std::size_t kWrapSize = 80;
inline constexpr std::size_t kMaxContext = 1024;
inline constexpr std::size_t kMaxBlobId = 1024;
inline constexpr std::uint64_t kMaxManifestGeneration = 9'007'199'254'740'991ULL;  // 2^53 - 1
inline constexpr std::size_t kOpIdSize = 26;

// The associated-data fields of an EB1 envelope except the key version.
struct BlobAad {
  Bytes context;
  std::string_view blob_id;
  std::uint64_t generation = 0;
  std::uint16_t schema = 0;
  std::uint8_t kind = 0;
};

struct OpenedEnvelope {
  security::SecretBytes plaintext;
  std::uint32_t version = 0;
};

struct UnwrappedKey {
  security::SecretBytes key;  // 32 bytes
  std::uint32_t version = 0;
};

// Associated-data builders. A variable field is a u16 count and its bytes;
// one over 65,535 bytes is a programming error (the limits above keep every
// field far below it).
[[nodiscard]] std::vector<std::uint8_t> aad_new(std::string_view label);
void aad_push_field(std::vector<std::uint8_t>& aad, Bytes field);
void aad_push_u32(std::vector<std::uint8_t>& aad, std::uint32_t value);
[[nodiscard]] std::vector<std::uint8_t> blob_aad(const BlobAad& aad, std::uint32_t version);

// The cipher; the key is copied into the cipher's call and the copy wiped.
// aead_seal gives ciphertext + tag; aead_open refuses a tag that does not
// verify (DecryptionFailed).
[[nodiscard]] E2eResult<std::vector<std::uint8_t>> aead_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plaintext);
[[nodiscard]] E2eResult<security::SecretBytes> aead_open(Bytes key, Bytes nonce, Bytes aad, Bytes ciphertext);

// True for a phone-edit operation id: 26 characters of 0-9 and the lower-case
// Crockford letters (no i, l, o, u; upper case refused).
[[nodiscard]] bool is_op_id(std::string_view op_id) noexcept;

[[nodiscard]] E2eResult<std::vector<std::uint8_t>> wrap_key(Bytes key, Bytes kek, Bytes context, std::uint8_t kind,
                                                             std::uint32_t version);
[[nodiscard]] E2eResult<UnwrappedKey> unwrap_key(Bytes kek, Bytes envelope, Bytes context, std::uint8_t expected_kind);

[[nodiscard]] E2eResult<std::vector<std::uint8_t>> seal_manifest_envelope(Bytes key, std::uint32_t version,
                                                                          Bytes context, std::uint64_t generation,
                                                                          Bytes payload);
[[nodiscard]] E2eResult<OpenedEnvelope> open_manifest_envelope(Bytes key, Bytes envelope, Bytes context,
                                                               std::uint64_t generation);

[[nodiscard]] E2eResult<std::vector<std::uint8_t>> seal_blob_envelope(Bytes key, std::uint32_t version,
                                                                      const BlobAad& aad, Bytes payload);
[[nodiscard]] E2eResult<OpenedEnvelope> open_blob_envelope(Bytes key, Bytes envelope, const BlobAad& aad);

[[nodiscard]] E2eResult<OpenedEnvelope> open_inbox_envelope(Bytes key, Bytes envelope, Bytes context,
                                                            std::string_view op_id);

// Sealing with a nonce the caller gives, for fixed vectors and cross-checks
// with other implementations only: the product always draws a fresh one.
// EI1 is sealed by the phone's browser; this is its sealing, for tests.
namespace with_nonce {
[[nodiscard]] E2eResult<std::vector<std::uint8_t>> wrap_key(Bytes key, Bytes kek, Bytes context, std::uint8_t kind,
                                                             std::uint32_t version, Bytes nonce);
[[nodiscard]] E2eResult<std::vector<std::uint8_t>> seal_manifest_envelope(Bytes key, std::uint32_t version,
                                                                          Bytes context, std::uint64_t generation,
                                                                          Bytes payload, Bytes nonce);
[[nodiscard]] E2eResult<std::vector<std::uint8_t>> seal_blob_envelope(Bytes key, std::uint32_t version,
                                                                      const BlobAad& aad, Bytes payload, Bytes nonce);
[[nodiscard]] E2eResult<std::vector<std::uint8_t>> seal_inbox_envelope(Bytes key, std::uint32_t version,
                                                                       Bytes context, std::string_view op_id,
                                                                       Bytes payload, Bytes nonce);
}  // namespace with_nonce

}  // namespace kavro::e2e
