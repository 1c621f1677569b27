// Building blocks of OPAQUE shared by the client and the test-only server:
// the OPRF of RFC 9497 (ristretto255-SHA512, base mode), its key derivation,
// the key-stretching function and the 3DH key schedule. Not for other uses.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kavro/e2e/error.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/e2e/opaque.hpp"

namespace kavro::e2e::opaque_detail {

using Scalar = WipedArray<32>;
using Element = std::array<std::uint8_t, 32>;

// An element received from the peer: a canonical ristretto255 encoding
// (MalformedMessage otherwise) that is not the identity (OpaqueProtocol).
[[nodiscard]] E2eResult<void> check_element(Bytes encoded);

[[nodiscard]] E2eResult<Element> hash_to_group(Parts input);
[[nodiscard]] E2eResult<Scalar> hash_to_scalar(Parts input, Bytes dst);
// DeriveKeyPair(seed, info): the scalar and its public element.
[[nodiscard]] E2eResult<void> derive_key_pair(Bytes seed, std::string_view info, Scalar& sk, Element& pk);
[[nodiscard]] E2eResult<Element> scalar_mult(Bytes scalar, Bytes element);
[[nodiscard]] E2eResult<Element> blind(Bytes input, Bytes blind_scalar);
[[nodiscard]] E2eResult<WipedArray<64>> finalize(Bytes input, Bytes blind_scalar, Bytes evaluated);

// randomized_password = Extract("", oprf_output | KSF(oprf_output)).
[[nodiscard]] E2eResult<WipedArray<64>> randomized_password(Bytes oprf_output, OpaqueKsf ksf);

// The envelope's keys from the randomized password and the envelope nonce.
struct EnvelopeKeys {
  WipedArray<64> auth_key;
  WipedArray<64> export_key;
  Scalar client_sk;
  Element client_pk{};
};
[[nodiscard]] E2eResult<EnvelopeKeys> envelope_keys(Bytes rpw, Bytes nonce);
// HMAC(auth_key, nonce | server_pk | len sid | sid | len cid | cid), with the
// public keys standing in for absent identities.
void envelope_tag(Bytes auth_key, Bytes nonce, Bytes server_pk, Bytes server_identity, Bytes client_pk,
                  Bytes client_identity, std::span<std::uint8_t, 64> out);

// The 3DH schedule from the IKM and the preamble.
struct SessionKeys {
  WipedArray<64> km2;
  WipedArray<64> km3;
  WipedArray<64> session_key;
  WipedArray<64> handshake_secret;
};
[[nodiscard]] E2eResult<SessionKeys> derive_keys(Bytes ikm, Bytes preamble_hash);
// Preamble (RFC 9807 §6.4.2), from KE1, the credential response (KE2's
// first 192 bytes), server nonce and server key share.
[[nodiscard]] std::vector<std::uint8_t> preamble(Bytes context, Bytes client_identity, Bytes ke1,
                                                 Bytes server_identity, Bytes credential_response,
                                                 Bytes server_nonce, Bytes server_keyshare);

}  // namespace kavro::e2e::opaque_detail
