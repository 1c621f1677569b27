/*
 * Plays the server's part of an OPAQUE exchange on top of the primitives in opaque_detail.
 * Registration answers a request from the setup alone. A login takes two calls: opaque_server_ke2
 * builds the reply together with a state, and opaque_server_finish holds the client's last message
 * against that state. The OPRF key is derived afresh from the seed and the credential identifier
 * in both flows, so registration and login must pass the same identifier.
 */
#include "kavro/e2e/testing/opaque_server.hpp"

#include <sodium.h>

#include <algorithm>

#include "kavro/e2e/opaque_detail.hpp"
#include "kavro/e2e/random.hpp"

namespace kavro::e2e::testing {

using namespace kavro::e2e::opaque_detail;

namespace {

// Hands back the fixed value unchanged when the caller gave one, so that a run can reproduce
// published vectors; otherwise it draws N bytes and passes a failed draw on as the error.
template <std::size_t N>
E2eResult<std::array<std::uint8_t, N>> pick(const std::optional<std::array<std::uint8_t, N>>& fixed) {
  std::array<std::uint8_t, N> out{};
  if (fixed) return *fixed;
  if (auto r = random_bytes(out); !r) return std::unexpected(r.error());
  return out;
}

// Stretches the seed, bound to this identifier, into 32 bytes and derives the scalar from those.
// Nothing is kept per user: the same seed and identifier give the same key again. derive_key_pair
// also yields the public element, which is not needed here.
E2eResult<Scalar> oprf_key(const OpaqueServerSetup& setup, Bytes credential_identifier) {
  WipedArray<32> seed;
  if (!hkdf_sha512_expand(setup.oprf_seed, {credential_identifier, text_bytes("OprfKey")}, seed.mutable_span())) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  Scalar sk;
  Element pk{};
  if (auto r = derive_key_pair(seed.span(), "OPAQUE-DeriveKeyPair", sk, pk); !r) return std::unexpected(r.error());
  return sk;
}

}  // namespace

E2eResult<OpaqueServerSetup> opaque_server_setup() {
  std::array<std::uint8_t, 64> seed{};
  if (auto r = random_bytes(seed); !r) return std::unexpected(r.error());
  std::array<std::uint8_t, 32> key_seed{};
  if (auto r = random_bytes(key_seed); !r) return std::unexpected(r.error());
  Scalar sk;
  Element pk{};
  if (auto r = derive_key_pair(key_seed, "OPAQUE-DeriveDiffieHellmanKeyPair", sk, pk); !r) {
    return std::unexpected(r.error());
  }
  OpaqueServerSetup s;
  s.oprf_seed = seed;
  std::copy(sk.bytes.begin(), sk.bytes.end(), s.server_private_key.begin());
  s.server_public_key = pk;
  return s;
}

E2eResult<OpaqueServerSetup> opaque_server_setup_from(Bytes oprf_seed, Bytes server_private_key) {
  if (oprf_seed.size() != 64 || server_private_key.size() != 32) return e2e_fail(E2eErrorKind::InvalidArgument);
  OpaqueServerSetup s;
  std::copy(oprf_seed.begin(), oprf_seed.end(), s.oprf_seed.begin());
  std::copy(server_private_key.begin(), server_private_key.end(), s.server_private_key.begin());
  // The base multiplication fails for a scalar that gives the identity element, such as zero, and
  // that is reported as a bad argument.
  if (crypto_scalarmult_ristretto255_base(s.server_public_key.data(), s.server_private_key.data()) != 0) {
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  return s;
}

E2eResult<std::vector<std::uint8_t>> opaque_server_registration_response(const OpaqueServerSetup& setup,
                                                                         Bytes request, Bytes credential_identifier) {
  if (request.size() != kRegistrationRequestSize) return e2e_fail(E2eErrorKind::MalformedMessage);
  if (auto r = check_element(request); !r) return std::unexpected(r.error());
  auto key = oprf_key(setup, credential_identifier);
  if (!key) return std::unexpected(key.error());
  auto evaluated = scalar_mult(key->span(), request);
  if (!evaluated) return std::unexpected(evaluated.error());
  std::vector<std::uint8_t> out(evaluated->begin(), evaluated->end());
  out.insert(out.end(), setup.server_public_key.begin(), setup.server_public_key.end());
  return out;
}

E2eResult<OpaqueServerKe2> opaque_server_ke2(const OpaqueServerSetup& setup, Bytes record, Bytes credential_identifier,
                                             Bytes ke1, Bytes context, Bytes client_identity, Bytes server_identity,
                                             const OpaqueServerFixedRandom& fixed) {
  if (ke1.size() != kKe1Size) return e2e_fail(E2eErrorKind::MalformedMessage);
  if (!record.empty() && record.size() != kRegistrationUploadSize) return e2e_fail(E2eErrorKind::InvalidArgument);
  Bytes blinded = ke1.subspan(0, 32);
  // KE1 is 96 bytes: the blinded element at 0, the client nonce at 32 and the key share at 64. The
  // nonce is not cut out because it enters the handshake only through the whole ke1 given to
  // preamble.
  Bytes client_keyshare = ke1.subspan(64, 32);
  if (auto r = check_element(blinded); !r) return std::unexpected(r.error());
  if (auto r = check_element(client_keyshare); !r) return std::unexpected(r.error());

  // An unknown user gets a fake record: a random client key, a random masking
  // key and an all-zero envelope, so the reply has the same shape.
  std::vector<std::uint8_t> rec(record.begin(), record.end());
  if (rec.empty()) {
    rec.resize(kRegistrationUploadSize, 0);
    std::array<std::uint8_t, 32> fake_pk{};
    if (fixed.fake_client_public_key) {
      fake_pk = *fixed.fake_client_public_key;
    } else {
      std::array<std::uint8_t, 32> seed{};
      if (auto r = random_bytes(seed); !r) return std::unexpected(r.error());
      Scalar sk;
      if (auto r = derive_key_pair(seed, "OPAQUE-DeriveDiffieHellmanKeyPair", sk, fake_pk); !r) {
        return std::unexpected(r.error());
      }
    }
    auto mk = pick<64>(fixed.fake_masking_key);
    if (!mk) return std::unexpected(mk.error());
    std::copy(fake_pk.begin(), fake_pk.end(), rec.begin());
    std::copy(mk->begin(), mk->end(), rec.begin() + 32);
  }
  // Record layout: public key 32, masking key 64, envelope 96, together 192 bytes. The three views
  // point into rec, which must not be resized from here on.
  Bytes client_pk(rec.data(), 32);
  Bytes masking_key(rec.data() + 32, 64);
  Bytes envelope(rec.data() + 96, 96);

  auto key = oprf_key(setup, credential_identifier);
  if (!key) return std::unexpected(key.error());
  auto evaluated = scalar_mult(key->span(), blinded);
  if (!evaluated) return std::unexpected(evaluated.error());
  auto masking_nonce = pick<32>(fixed.masking_nonce);
  if (!masking_nonce) return std::unexpected(masking_nonce.error());
  std::array<std::uint8_t, 128> pad{};
  if (!hkdf_sha512_expand(masking_key, {*masking_nonce, text_bytes("CredentialResponsePad")}, pad)) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  // The 128-byte pad covers the 32-byte public key and then the 96-byte envelope. A holder of the
  // masking key can expand the same pad from the nonce and undo the XOR.
  for (std::size_t i = 0; i < 32; ++i) pad[i] ^= setup.server_public_key[i];
  for (std::size_t i = 0; i < 96; ++i) pad[32 + i] ^= envelope[i];

  std::vector<std::uint8_t> ke2;
  ke2.reserve(kKe2Size);
  ke2.insert(ke2.end(), evaluated->begin(), evaluated->end());
  ke2.insert(ke2.end(), masking_nonce->begin(), masking_nonce->end());
  ke2.insert(ke2.end(), pad.begin(), pad.end());

  auto server_nonce = pick<32>(fixed.server_nonce);
  auto ks_seed = pick<32>(fixed.server_keyshare_seed);
  if (!server_nonce || !ks_seed) return e2e_fail(E2eErrorKind::RandomFailure);
  Scalar esk;
  Element epk{};
  if (auto r = derive_key_pair(*ks_seed, "OPAQUE-DeriveDiffieHellmanKeyPair", esk, epk); !r) {
    return std::unexpected(r.error());
  }
  ke2.insert(ke2.end(), server_nonce->begin(), server_nonce->end());
  ke2.insert(ke2.end(), epk.begin(), epk.end());

  Bytes cid = client_identity.empty() ? client_pk : client_identity;
  Bytes sid = server_identity.empty() ? Bytes(setup.server_public_key) : server_identity;
  // ke2 already holds the server nonce and key share too, so only its first 192 bytes (32
  // evaluated + 32 masking nonce + 128 masked) are passed; the other two go in as arguments of
  // their own.
  auto pre = preamble(context, cid, ke1, sid, Bytes(ke2.data(), 192), *server_nonce, epk);
  auto pre_hash = sha512({pre});

  // The fake record's client key may not decode (a random masking key makes
  // no difference here; the key is a real element).
  if (auto r = check_element(client_pk); !r) return std::unexpected(r.error());
  // The three products bring in both ephemeral keys and both long-term keys. The client has to
  // join its own three in this same order, or the derived keys differ.
  auto dh1 = scalar_mult(esk.span(), client_keyshare);
  auto dh2 = scalar_mult(setup.server_private_key, client_keyshare);
  auto dh3 = scalar_mult(esk.span(), client_pk);
  if (!dh1 || !dh2 || !dh3) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  std::array<std::uint8_t, 96> ikm{};
  std::copy(dh1->begin(), dh1->end(), ikm.begin());
  std::copy(dh2->begin(), dh2->end(), ikm.begin() + 32);
  std::copy(dh3->begin(), dh3->end(), ikm.begin() + 64);
  auto keys = derive_keys(ikm, pre_hash);
  if (!keys) return std::unexpected(keys.error());
  std::array<std::uint8_t, 64> server_mac{};
  hmac_sha512(keys->km2.span(), {pre_hash}, server_mac);
  ke2.insert(ke2.end(), server_mac.begin(), server_mac.end());

  OpaqueServerKe2 out;
  // The client's MAC covers the server's MAC as well, so the expected value can be computed now
  // and kept in the state until KE3 arrives.
  auto transcript = sha512({pre, server_mac});
  hmac_sha512(keys->km3.span(), {transcript}, out.state.expected_client_mac);
  out.state.session_key = security::SecretBytes(keys->session_key.span());
  out.ke2 = std::move(ke2);
  return out;
}

E2eResult<security::SecretBytes> opaque_server_finish(const OpaqueServerLoginState& state, Bytes ke3) {
  // The length must be checked first, as sodium_memcmp reads 64 bytes from both sides. It compares
  // in constant time.
  if (ke3.size() != kKe3Size) return e2e_fail(E2eErrorKind::MalformedMessage);
  if (sodium_memcmp(state.expected_client_mac.data(), ke3.data(), 64) != 0) {
    return e2e_fail(E2eErrorKind::InvalidLogin);
  }
  return state.session_key;
}

}  // namespace kavro::e2e::testing
