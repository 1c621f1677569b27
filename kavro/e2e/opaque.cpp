/*
 * Runs the client side of OPAQUE in two exchanges, registration and login, each split into a start
 * and a finish step. A start step blinds the password into a group element and returns state that
 * the matching finish step takes back along with the same password. Both finish steps unblind the
 * server's reply, stretch the result into a randomized password and derive the envelope keys from
 * it. Registration packs these into an upload, while login unmasks the stored envelope, checks its
 * tag, runs the 3DH key schedule and verifies the server's MAC before it produces KE3 and the
 * session key.
 */
#include "kavro/e2e/opaque.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kavro/e2e/opaque_detail.hpp"
#include "kavro/e2e/random.hpp"
#include "kavro/security/sodium_init.hpp"

namespace kavro::e2e {

namespace opaque_detail {

namespace {

// "OPRFV1-" | mode 0x00 | "-ristretto255-SHA512"
constexpr std::uint8_t kContextString[] = {'O', 'P', 'R', 'F', 'V', '1', '-', 0x00, '-', 'r', 'i', 's', 't', 'r',
                                           'e', 't', 't', 'o', '2', '5', '5', '-', 'S', 'H', 'A', '5', '1', '2'};

// Joins the prefix and the context string into a domain separation tag. The context holds a zero
// byte, so it is copied by its array bounds; a copy that stopped at a terminator would lose the
// suite name after it.
std::vector<std::uint8_t> dst_with(std::string_view prefix) {
  std::vector<std::uint8_t> dst(prefix.begin(), prefix.end());
  dst.insert(dst.end(), std::begin(kContextString), std::end(kContextString));
  return dst;
}

const std::vector<std::uint8_t>& hash_to_group_dst() {
  static const std::vector<std::uint8_t> dst = dst_with("HashToGroup-");
  return dst;
}

// Unlike the HashToGroup tag, this prefix has no trailing dash. Changing a byte of either tag
// changes the derived elements and keys, and existing registrations would no longer log in.
const std::vector<std::uint8_t>& derive_key_pair_dst() {
  static const std::vector<std::uint8_t> dst = dst_with("DeriveKeyPair");
  return dst;
}

// Big-endian two-byte length, as the hashed and MACed messages here need: 300 becomes 0x01 0x2C,
// and a 32-byte key gives 0x00 0x20.
void i2osp2(std::uint8_t out[2], std::size_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

// The zero test must come before the validity test, since it is what gives the identity its own
// error kind. For example, 32 bytes of 0xFF pass the zero test, fail as a point and end as
// MalformedMessage.
E2eResult<void> check_element(Bytes encoded) {
  if (encoded.size() != 32) return e2e_fail(E2eErrorKind::MalformedMessage);
  security::detail::ensure_sodium();
  // libsodium accepts the identity (all zeros) as a valid point: refuse it apart.
  if (sodium_is_zero(encoded.data(), 32)) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  if (crypto_core_ristretto255_is_valid_point(encoded.data()) != 1) return e2e_fail(E2eErrorKind::MalformedMessage);
  return {};
}

// Expands the input to 64 uniform bytes and maps them to a ristretto255 point. Sodium must already
// be initialised; blind() does this before calling.
E2eResult<Element> hash_to_group(Parts input) {
  WipedArray<64> uniform;
  auto r = expand_message_xmd_sha512(input, hash_to_group_dst(), uniform.mutable_span());
  if (!r) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  Element p{};
  crypto_core_ristretto255_from_hash(p.data(), uniform.data());
  if (sodium_is_zero(p.data(), p.size())) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  return p;
}

// Reducing 64 bytes modulo the group order, rather than 32, keeps the bias of the scalar
// negligible. The result may be zero, which the caller has to handle.
E2eResult<Scalar> hash_to_scalar(Parts input, Bytes dst) {
  WipedArray<64> uniform;
  auto r = expand_message_xmd_sha512(input, dst, uniform.mutable_span());
  if (!r) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  Scalar s;
  crypto_core_ristretto255_scalar_reduce(s.data(), uniform.data());
  return s;
}

// Deterministic: the same seed and info give the same pair, which lets login rebuild the client's
// long-term key without it being stored. sk and pk are meaningful only on success.
E2eResult<void> derive_key_pair(Bytes seed, std::string_view info, Scalar& sk, Element& pk) {
  security::detail::ensure_sodium();
  std::uint8_t info_len[2];
  i2osp2(info_len, info.size());
  // A zero scalar has no usable public element, so the next counter value is hashed instead; in
  // practice counter 0 succeeds. The counter is wider than a byte so that the test against 255 can
  // end the loop.
  for (unsigned counter = 0; counter <= 255; ++counter) {
    std::uint8_t c[1] = {static_cast<std::uint8_t>(counter)};
    auto s = hash_to_scalar({seed, Bytes(info_len, 2), text_bytes(info), Bytes(c, 1)}, derive_key_pair_dst());
    if (!s) return std::unexpected(s.error());
    if (sodium_is_zero(s->data(), 32)) continue;
    sk = *s;
    if (crypto_scalarmult_ristretto255_base(pk.data(), sk.data()) != 0) return e2e_fail(E2eErrorKind::OpaqueProtocol);
    return {};
  }
  return e2e_fail(E2eErrorKind::OpaqueProtocol);
}

// libsodium returns non-zero when the product is the identity or the element does not decode, so a
// successful result is a usable shared point.
E2eResult<Element> scalar_mult(Bytes scalar, Bytes element) {
  Element out{};
  if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), element.data()) != 0) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  return out;
}

// Computes blind * H(input). The scalar must be kept for finalize(), which needs its inverse to
// remove it again.
E2eResult<Element> blind(Bytes input, Bytes blind_scalar) {
  security::detail::ensure_sodium();
  auto p = hash_to_group({input});
  if (!p) return std::unexpected(p.error());
  return scalar_mult(blind_scalar, *p);
}

// Undoes the blinding: if the server multiplied blind * P by its key k, multiplying by the inverse
// of blind leaves k * P, which does not depend on the random blind. That is why registration and
// login reach the same output for the same password and server key. A zero blind has no inverse
// and fails here.
E2eResult<WipedArray<64>> finalize(Bytes input, Bytes blind_scalar, Bytes evaluated) {
  Scalar inverse;
  if (crypto_core_ristretto255_scalar_invert(inverse.data(), blind_scalar.data()) != 0) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  auto n = scalar_mult(inverse.span(), evaluated);
  if (!n) return std::unexpected(n.error());
  std::uint8_t in_len[2];
  i2osp2(in_len, input.size());
  const std::uint8_t el_len[2] = {0, 32};
  WipedArray<64> out;
  // Both variable parts carry a two-byte length before them, so the boundary between password and
  // element is unambiguous. The password is hashed again here, hence the finish steps need it and
  // not just the state.
  auto h = sha512({Bytes(in_len, 2), input, Bytes(el_len, 2), Bytes(n->data(), 32), text_bytes("Finalize")});
  std::copy(h.begin(), h.end(), out.bytes.begin());
  // The digest and the unblinded element are as sensitive as the output, so the local copies are
  // cleared before returning.
  wipe_bytes(h.data(), h.size());
  wipe_bytes(n->data(), n->size());
  return out;
}

// Takes the 64-byte output of finalize(); the Identity branch reads exactly that many bytes.
E2eResult<WipedArray<64>> randomized_password(Bytes oprf_output, OpaqueKsf ksf) {
  WipedArray<64> stretched;
  if (ksf == OpaqueKsf::Identity) {
    std::copy_n(oprf_output.data(), 64, stretched.data());
  } else {
    const std::uint8_t salt[16] = {};
    // Cost parameters, lanes and salt all feed the result, so changing one makes existing records
    // fail to log in. Failing to allocate the 64 MiB also ends up as OpaqueProtocol.
    int rc = argon2id_hash_raw(3, 65536, 4, oprf_output.data(), oprf_output.size(), salt, sizeof salt,
                               stretched.data(), stretched.size());
    if (rc != ARGON2_OK) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  WipedArray<64> rpw;
  // The extract covers 128 bytes: the raw OPRF output followed by its stretched form.
  hkdf_sha512_extract({}, {oprf_output, stretched.span()}, rpw.mutable_span().first<64>());
  return rpw;
}

// The labels separate the outputs drawn from one randomized password, and the nonce ties them to
// one envelope. Registration draws a nonce and login recovers it from the envelope, so both arrive
// at the same keys.
E2eResult<EnvelopeKeys> envelope_keys(Bytes rpw, Bytes nonce) {
  EnvelopeKeys k;
  if (!hkdf_sha512_expand(rpw, {nonce, text_bytes("AuthKey")}, k.auth_key.mutable_span()) ||
      !hkdf_sha512_expand(rpw, {nonce, text_bytes("ExportKey")}, k.export_key.mutable_span())) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  WipedArray<32> seed;
  if (!hkdf_sha512_expand(rpw, {nonce, text_bytes("PrivateKey")}, seed.mutable_span())) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  auto r = derive_key_pair(seed.span(), "OPAQUE-DeriveDiffieHellmanKeyPair", k.client_sk, k.client_pk);
  if (!r) return std::unexpected(r.error());
  return k;
}

void envelope_tag(Bytes auth_key, Bytes nonce, Bytes server_pk, Bytes server_identity, Bytes client_pk,
                  Bytes client_identity, std::span<std::uint8_t, 64> out) {
  // An absent identity is replaced by the public key, which then enters the MAC twice: with both
  // absent and a 32-byte nonce, the input is 32 + 32 + 2 + 32 + 2 + 32 = 132 bytes.
  Bytes sid = server_identity.empty() ? server_pk : server_identity;
  Bytes cid = client_identity.empty() ? client_pk : client_identity;
  std::uint8_t sid_len[2];
  std::uint8_t cid_len[2];
  i2osp2(sid_len, sid.size());
  i2osp2(cid_len, cid.size());
  hmac_sha512(auth_key, {nonce, server_pk, Bytes(sid_len, 2), sid, Bytes(cid_len, 2), cid}, out);
}

namespace {

// Expands with the info: output length, prefixed label, transcript. Label and transcript lengths
// take one byte each, so both must stay below 256. For "HandshakeSecret" the label is 22 bytes
// long and the transcript a 64-byte hash, giving 2 + 1 + 22 + 1 + 64 = 90 bytes.
E2eResult<WipedArray<64>> derive_secret(Bytes secret, std::string_view label, Bytes transcript) {
  std::string full = "OPAQUE-" + std::string(label);
  const std::uint8_t len[2] = {0, 64};
  const std::uint8_t label_len[1] = {static_cast<std::uint8_t>(full.size())};
  const std::uint8_t ctx_len[1] = {static_cast<std::uint8_t>(transcript.size())};
  WipedArray<64> out;
  auto r = hkdf_sha512_expand(secret, {Bytes(len, 2), Bytes(label_len, 1), text_bytes(full), Bytes(ctx_len, 1), transcript},
                              out.mutable_span());
  if (!r) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  return out;
}

}  // namespace

// Two levels: the handshake secret and session key come from the extracted key and are bound to
// the preamble hash. The two MAC keys come from the handshake secret with an empty transcript, so
// they inherit that binding and must be derived after it.
E2eResult<SessionKeys> derive_keys(Bytes ikm, Bytes preamble_hash) {
  WipedArray<64> prk;
  hkdf_sha512_extract({}, {ikm}, prk.mutable_span().first<64>());
  SessionKeys k;
  auto hs = derive_secret(prk.span(), "HandshakeSecret", preamble_hash);
  auto sk = derive_secret(prk.span(), "SessionKey", preamble_hash);
  if (!hs || !sk) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  k.handshake_secret = *hs;
  k.session_key = *sk;
  auto km2 = derive_secret(k.handshake_secret.span(), "ServerMAC", {});
  auto km3 = derive_secret(k.handshake_secret.span(), "ClientMAC", {});
  if (!km2 || !km3) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  k.km2 = *km2;
  k.km3 = *km3;
  return k;
}

// Builds the transcript that client and server must reproduce byte for byte. Context and
// identities vary in size and get a length prefix; the other fields have fixed sizes and go in
// bare. Identities are written as given, so the caller must first replace empty ones with the
// public keys.
std::vector<std::uint8_t> preamble(Bytes context, Bytes client_identity, Bytes ke1, Bytes server_identity,
                                   Bytes credential_response, Bytes server_nonce, Bytes server_keyshare) {
  std::vector<std::uint8_t> p;
  // 9 is the length of "OPAQUEv1-", each 2 a length prefix, and 64 the server nonce plus key
  // share.
  p.reserve(9 + 2 + context.size() + 2 + client_identity.size() + ke1.size() + 2 + server_identity.size() +
            credential_response.size() + 64);
  auto push = [&](Bytes b) { p.insert(p.end(), b.begin(), b.end()); };
  auto push_len = [&](std::size_t n) {
    p.push_back(static_cast<std::uint8_t>(n >> 8));
    p.push_back(static_cast<std::uint8_t>(n & 0xFF));
  };
  push(text_bytes("OPAQUEv1-"));
  push_len(context.size());
  push(context);
  push_len(client_identity.size());
  push(client_identity);
  push(ke1);
  push_len(server_identity.size());
  push(server_identity);
  push(credential_response);
  push(server_nonce);
  push(server_keyshare);
  return p;
}

}  // namespace opaque_detail

namespace {

using namespace opaque_detail;

// A uniformly random non-zero scalar, from the kernel's generator.
E2eResult<security::SecretBytes> random_scalar() {
  // Zero is drawn again because finalize() could not invert it.
  for (;;) {
    WipedArray<64> wide;
    auto r = random_bytes(wide.mutable_span());
    if (!r) return std::unexpected(r.error());
    security::SecretBytes s(32);
    crypto_core_ristretto255_scalar_reduce(s.data(), wide.data());
    if (!sodium_is_zero(s.data(), 32)) return s;
  }
}

E2eResult<security::SecretBytes> blind_scalar(const std::optional<std::array<std::uint8_t, 32>>& fixed) {
  if (fixed) return security::SecretBytes(std::span<const std::uint8_t>(fixed->data(), 32));
  return random_scalar();
}

// out must hold at least 32 bytes, the size of a fixed value; the callers pass exactly 32.
E2eResult<void> fill(std::span<std::uint8_t> out, const std::optional<std::array<std::uint8_t, 32>>& fixed) {
  if (fixed) {
    std::copy(fixed->begin(), fixed->end(), out.begin());
    return {};
  }
  return random_bytes(out);
}

}  // namespace

E2eResult<OpaqueRegistrationStart> opaque_registration_start(Bytes password, const OpaqueFixedRandom& fixed) {
  if (password.empty()) return e2e_fail(E2eErrorKind::InvalidArgument);
  security::detail::ensure_sodium();
  auto b = blind_scalar(fixed.blind);
  if (!b) return std::unexpected(b.error());
  auto blinded = blind(password, b->span());
  if (!blinded) return std::unexpected(blinded.error());
  OpaqueRegistrationStart out;
  out.state.blind = std::move(*b);
  // The nonce is not used until the finish step, so a fixed one travels there in the state; when
  // unset, the finish step draws it.
  out.state.envelope_nonce = fixed.envelope_nonce;
  out.request.assign(blinded->begin(), blinded->end());
  return out;
}

// Takes the state by value, so the blind is released when the step ends. Size and element checks
// come before the stretching, so a malformed response costs little.
E2eResult<OpaqueRegistrationFinish> opaque_registration_finish(OpaqueRegistrationState state, Bytes password,
                                                               Bytes response, const OpaqueOptions& options) {
  if (password.empty()) return e2e_fail(E2eErrorKind::InvalidArgument);
  if (response.size() != kRegistrationResponseSize) return e2e_fail(E2eErrorKind::MalformedMessage);
  if (state.blind.size() != 32) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  Bytes evaluated = response.subspan(0, 32);
  Bytes server_pk = response.subspan(32, 32);
  if (auto r = check_element(evaluated); !r) return std::unexpected(r.error());
  if (auto r = check_element(server_pk); !r) return std::unexpected(r.error());
  auto oprf = finalize(password, state.blind.span(), evaluated);
  if (!oprf) return std::unexpected(oprf.error());
  auto rpw = randomized_password(oprf->span(), options.ksf);
  if (!rpw) return std::unexpected(rpw.error());
  std::array<std::uint8_t, 32> nonce{};
  if (auto r = fill(nonce, state.envelope_nonce); !r) return std::unexpected(r.error());
  WipedArray<64> masking_key;
  // The masking key leaves out the envelope nonce on purpose: at login the nonce is itself masked
  // and can be read only once this key is known.
  if (!hkdf_sha512_expand(rpw->span(), {text_bytes("MaskingKey")}, masking_key.mutable_span())) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  auto keys = envelope_keys(rpw->span(), nonce);
  if (!keys) return std::unexpected(keys.error());
  std::array<std::uint8_t, 64> tag{};
  envelope_tag(keys->auth_key.span(), nonce, server_pk, options.server_identity, keys->client_pk,
               options.client_identity, tag);
  OpaqueRegistrationFinish out;
  // Upload layout: client public key 32, masking key 64, nonce 32, tag 64, together 192. The last
  // two form the envelope; the private key and export key are left out.
  out.upload.reserve(kRegistrationUploadSize);
  out.upload.insert(out.upload.end(), keys->client_pk.begin(), keys->client_pk.end());
  out.upload.insert(out.upload.end(), masking_key.bytes.begin(), masking_key.bytes.end());
  out.upload.insert(out.upload.end(), nonce.begin(), nonce.end());
  out.upload.insert(out.upload.end(), tag.begin(), tag.end());
  out.export_key = security::SecretBytes(keys->export_key.span());
  return out;
}

E2eResult<OpaqueLoginStart> opaque_login_start(Bytes password, const OpaqueFixedRandom& fixed) {
  if (password.empty()) return e2e_fail(E2eErrorKind::InvalidArgument);
  security::detail::ensure_sodium();
  auto b = blind_scalar(fixed.blind);
  if (!b) return std::unexpected(b.error());
  auto blinded = blind(password, b->span());
  if (!blinded) return std::unexpected(blinded.error());
  std::array<std::uint8_t, 32> nonce{};
  if (auto r = fill(nonce, fixed.client_nonce); !r) return std::unexpected(r.error());
  // The ephemeral key share is derived from a random seed, with the same function and label as the
  // long-term key.
  WipedArray<32> seed;
  if (auto r = fill(seed.mutable_span(), fixed.client_keyshare_seed); !r) return std::unexpected(r.error());
  Scalar secret;
  Element keyshare{};
  if (auto r = derive_key_pair(seed.span(), "OPAQUE-DeriveDiffieHellmanKeyPair", secret, keyshare); !r) {
    return std::unexpected(r.error());
  }
  OpaqueLoginStart out;
  out.ke1.reserve(kKe1Size);
  out.ke1.insert(out.ke1.end(), blinded->begin(), blinded->end());
  out.ke1.insert(out.ke1.end(), nonce.begin(), nonce.end());
  out.ke1.insert(out.ke1.end(), keyshare.begin(), keyshare.end());
  out.state.blind = std::move(*b);
  out.state.client_secret = security::SecretBytes(secret.span());
  // KE1 is kept because the finish step hashes the exact bytes sent into the preamble.
  out.state.ke1 = out.ke1;
  return out;
}

E2eResult<OpaqueLoginFinish> opaque_login_finish(OpaqueLoginState state, Bytes password, Bytes ke2,
                                                 const OpaqueOptions& options) {
  if (password.empty()) return e2e_fail(E2eErrorKind::InvalidArgument);
  if (ke2.size() != kKe2Size) return e2e_fail(E2eErrorKind::MalformedMessage);
  if (state.blind.size() != 32 || state.client_secret.size() != 32 || state.ke1.size() != kKe1Size) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  // The first 192 bytes (evaluated element, masking nonce, masked part) are the credential
  // response; the server's nonce, key share and MAC follow, ending at 320.
  Bytes evaluated = ke2.subspan(0, 32);
  Bytes masking_nonce = ke2.subspan(32, 32);
  Bytes masked = ke2.subspan(64, 128);
  Bytes server_nonce = ke2.subspan(192, 32);
  Bytes server_keyshare = ke2.subspan(224, 32);
  Bytes server_mac = ke2.subspan(256, 64);
  if (auto r = check_element(evaluated); !r) return std::unexpected(r.error());
  if (auto r = check_element(server_keyshare); !r) return std::unexpected(r.error());

  auto oprf = finalize(password, state.blind.span(), evaluated);
  if (!oprf) return std::unexpected(oprf.error());
  auto rpw = randomized_password(oprf->span(), options.ksf);
  if (!rpw) return std::unexpected(rpw.error());
  WipedArray<64> masking_key;
  if (!hkdf_sha512_expand(rpw->span(), {text_bytes("MaskingKey")}, masking_key.mutable_span())) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  WipedArray<128> plain;
  if (!hkdf_sha512_expand(masking_key.span(), {masking_nonce, text_bytes("CredentialResponsePad")},
                          plain.mutable_span())) {
    return e2e_fail(E2eErrorKind::OpaqueProtocol);
  }
  // XOR with the pad unmasks in place: server public key 32, envelope nonce 32, tag 64. The three
  // views below point into this buffer, so it must outlive them.
  for (std::size_t i = 0; i < 128; ++i) plain[i] = static_cast<std::uint8_t>(plain[i] ^ masked[i]);
  Bytes server_pk = plain.span().subspan(0, 32);
  Bytes env_nonce = plain.span().subspan(32, 32);
  Bytes env_tag = plain.span().subspan(64, 64);

  auto keys = envelope_keys(rpw->span(), env_nonce);
  if (!keys) return std::unexpected(keys.error());
  WipedArray<64> expected_tag;
  envelope_tag(keys->auth_key.span(), env_nonce, server_pk, options.server_identity, keys->client_pk,
               options.client_identity, expected_tag.mutable_span().first<64>());
  // The tag first: with a wrong password the unmasked server key is noise,
  // and decoding it first would report a wrong password as a bad message.
  if (sodium_memcmp(expected_tag.data(), env_tag.data(), 64) != 0) return e2e_fail(E2eErrorKind::InvalidLogin);
  if (auto r = check_element(server_pk); !r) return std::unexpected(r.error());

  WipedArray<96> ikm;
  // Ephemeral with ephemeral, ephemeral with the server's long-term key, then the client's
  // long-term key with ephemeral. The concatenation order is part of the protocol; swapping two
  // would give different keys on each side.
  auto dh1 = scalar_mult(state.client_secret.span(), server_keyshare);
  auto dh2 = scalar_mult(state.client_secret.span(), server_pk);
  auto dh3 = scalar_mult(keys->client_sk.span(), server_keyshare);
  if (!dh1 || !dh2 || !dh3) return e2e_fail(E2eErrorKind::OpaqueProtocol);
  std::copy(dh1->begin(), dh1->end(), ikm.bytes.begin());
  std::copy(dh2->begin(), dh2->end(), ikm.bytes.begin() + 32);
  std::copy(dh3->begin(), dh3->end(), ikm.bytes.begin() + 64);
  wipe_bytes(dh1->data(), 32);
  wipe_bytes(dh2->data(), 32);
  wipe_bytes(dh3->data(), 32);

  // envelope_tag() fills in absent identities itself, but preamble() does not, so the same
  // defaults are applied here.
  Bytes cid = options.client_identity.empty() ? Bytes(keys->client_pk) : options.client_identity;
  Bytes sid = options.server_identity.empty() ? server_pk : options.server_identity;
  auto pre = preamble(options.context, cid, state.ke1, sid, ke2.subspan(0, 192), server_nonce, server_keyshare);
  auto pre_hash = sha512({pre});
  auto sk = derive_keys(ikm.span(), pre_hash);
  if (!sk) return std::unexpected(sk.error());
  std::array<std::uint8_t, 64> expected_mac{};
  hmac_sha512(sk->km2.span(), {pre_hash}, expected_mac);
  // A mismatch covers whatever the preamble binds, such as a server using another context, even
  // though the envelope tag was right. Nothing is handed out before this check passes.
  if (sodium_memcmp(expected_mac.data(), server_mac.data(), 64) != 0) return e2e_fail(E2eErrorKind::InvalidLogin);
  OpaqueLoginFinish out;
  out.ke3.resize(kKe3Size);
  // KE3 authenticates the preamble followed by the server's MAC, which equals expected_mac by now.
  auto transcript = sha512({pre, expected_mac});
  hmac_sha512(sk->km3.span(), {transcript}, std::span<std::uint8_t, 64>(out.ke3.data(), 64));
  out.export_key = security::SecretBytes(keys->export_key.span());
  out.session_key = security::SecretBytes(sk->session_key.span());
  return out;
}

}  // namespace kavro::e2e
