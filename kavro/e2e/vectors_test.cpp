// Published vectors for every primitive the web copy's encryption stands on.
#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "kavro/e2e/envelope.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/e2e/opaque.hpp"
#include "kavro/e2e/opaque_detail.hpp"
#include "kavro/e2e/testing/hex.hpp"
#include "kavro/e2e/testing/opaque_server.hpp"

namespace kavro::e2e {
namespace {

using testing::hex_bytes;

std::string hex(Bytes b) { return hex_lower(b); }

// Decodes a literal into an array of exactly N bytes. ASSERT macros need a function that returns
// void, so a wrong length is recorded with ADD_FAILURE and the copy goes on with the shorter of
// the two lengths; missing bytes stay zero and nothing is read or written past an end.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view h) {
  auto v = hex_bytes(h);
  std::array<std::uint8_t, N> a{};
  if (v.size() != N) ADD_FAILURE() << "bad length " << h;
  std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
  return a;
}

// Runs the two HKDF steps one after the other, so a wrong extract shows up as a wrong prk before
// the expansion is looked at. The 42-byte output needs two SHA-256 blocks, 32 + 10, which also
// exercises the chaining from one block to the next.
TEST(E2eVectors, HkdfSha256Rfc5869A1) {
  auto ikm = hex_bytes("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = hex_bytes("000102030405060708090a0b0c");
  auto info = hex_bytes("f0f1f2f3f4f5f6f7f8f9");
  std::array<std::uint8_t, 32> prk{};
  hkdf_sha256_extract(salt, {ikm}, prk);
  EXPECT_EQ(hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  std::array<std::uint8_t, 42> okm{};
  ASSERT_TRUE(hkdf_sha256_expand(prk, {info}, okm));
  EXPECT_EQ(hex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // HKDF can give at most 255 hash blocks, here 255 * 32 = 8160 bytes, and this asks for 8161. The
  // buffer starts out filled with 7, so a zero in it afterwards can only come from the refused
  // call.
  std::vector<std::uint8_t> too_long(255 * 32 + 1, 7);
  EXPECT_FALSE(hkdf_sha256_expand(prk, {info}, too_long));
  EXPECT_EQ(too_long[0], 0);  // a refused expansion leaves nothing behind
}

// Three message lengths, the empty one included, under one domain separation tag. The 32-byte
// output is a single 64-byte SHA-512 block cut short; the tag and the requested length both enter
// the hash, so both must match the vector's.
TEST(E2eVectors, ExpandMessageXmdSha512Rfc9380K3) {
  const std::string dst = "QUUX-V01-CS02-with-expander-SHA512-256";
  struct Case {
    std::string msg;
    const char* out;
  } cases[] = {
      {"", "6b9a7312411d92f921c6f68ca0b6380730a1a4d982c507211a90964c394179ba"},
      {"abc", "0da749f12fbe5483eb066a5f595055679b976e93abe9be6f0f6318bce7aca8dc"},
      {"abcdef0123456789", "087e45a86e2939ee8b91100af1583c4938e0f5fc6c9db4b107b83346bc967f58"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> out{};
    ASSERT_TRUE(expand_message_xmd_sha512({text_bytes(c.msg)}, text_bytes(dst), out));
    EXPECT_EQ(hex(out), c.out) << c.msg;
  }
}

// Fills the argon2 library's context by hand, because this vector also uses a secret and
// associated data, which the library's simple hash functions take no arguments for. Apart from the
// hex helper it checks the linked library itself and none of the project's functions.
TEST(E2eVectors, Argon2idRfc9106Section53) {
  std::array<std::uint8_t, 32> out{};
  std::array<std::uint8_t, 32> pwd{};
  pwd.fill(1);
  std::array<std::uint8_t, 16> salt{};
  salt.fill(2);
  std::array<std::uint8_t, 8> secret{};
  secret.fill(3);
  std::array<std::uint8_t, 12> ad{};
  ad.fill(4);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = 32;
  ctx.pwd = pwd.data();
  ctx.pwdlen = 32;
  ctx.salt = salt.data();
  ctx.saltlen = 16;
  ctx.secret = secret.data();
  ctx.secretlen = 8;
  ctx.ad = ad.data();
  ctx.adlen = 12;
  ctx.t_cost = 3;
  // Memory is counted in KiB, and 32 is the least that four lanes allow: 8 per lane.
  ctx.m_cost = 32;
  ctx.lanes = 4;
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  EXPECT_EQ(hex(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Seals a text, compares the result with the draft's at both ends, and opens it again. The nonce
// has the 24 bytes of the extended form.
TEST(E2eVectors, XChaCha20Poly1305DraftA31) {
  auto key = hex_bytes("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = hex_bytes("404142434445464748494a4b4c4d4e4f5051525354555657");
  auto aad = hex_bytes("50515253c0c1c2c3c4c5c6c7");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  auto ct = aead_seal(key, nonce, aad, text_bytes(text));
  ASSERT_TRUE(ct);
  // The tag is appended, so the result is 16 bytes longer than the text. Only the first and last
  // 16 bytes are compared with the vector; the middle is covered by the round trip below.
  ASSERT_EQ(ct->size(), text.size() + 16);
  EXPECT_EQ(hex(Bytes(*ct).last(16)), "c0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(hex(Bytes(*ct).first(16)), "bd6d179d3e83d43b9576579493c0e939");
  auto back = aead_open(key, nonce, aad, *ct);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->data()), back->size()), text);
}

// RFC 9497 A.1.1, OPRF mode, both vectors.
TEST(E2eVectors, OprfRistretto255Sha512Rfc9497A11) {
  using namespace opaque_detail;
  auto seed = hex_bytes("a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3");
  Scalar sk;
  Element pk{};
  ASSERT_TRUE(derive_key_pair(seed, "test key", sk, pk));
  EXPECT_EQ(hex(sk.span()), "5ebcea5ee37023ccb9fc2d2019f9d7737be85591ae8652ffa9ef0f4d37063b0e");
  auto blind_scalar = hex_bytes("64d37aed22a27f5191de1c1d69fadb899d8862b58eb4220029e036ec4c1f6706");
  // The second input is built with parentheses, which means 17 bytes of 0x5a; braces would make a
  // two-byte vector of 17 and 0x5a.
  struct Case {
    std::vector<std::uint8_t> input;
    const char* blinded;
    const char* evaluated;
    const char* output;
  } cases[] = {
      {{0x00},
       "609a0ae68c15a3cf6903766461307e5c8bb2f95e7e6550e1ffa2dc99e412803c",
       "7ec6578ae5120958eb2db1745758ff379e77cb64fe77b0b2d8cc917ea0869c7e",
       "527759c3d9366f277d8c6020418d96bb393ba2afb20ff90df23fb7708264e2f3ab9135e3bd69955851de4b1f9fe8a0973396719b7912ba9ee8aa7d0b5e24bcf6"},
      {std::vector<std::uint8_t>(17, 0x5a),
       "da27ef466870f5f15296299850aa088629945a17d1f5b7f5ff043f76b3c06418",
       "b4cbf5a4f1eeda5a63ce7b77c7d23f461db3fcab0dd28e4e17cecb5c90d02c25",
       "f4a74c9c592497375e796aa837e907b1a045d34306a749db9f34221f7e750cb4f2a6413a6bf6fa5e19ba6348eb673934a722a7ede2e7621306d18951e7cf2c73"},
  };
  // Walks the whole protocol: the client blinds the input, the server multiplies by its key, and
  // finalize takes the blind off again and hashes. The same blind scalar must go into the first
  // and the last step. Each stage is compared by itself, so a mismatch tells which one went wrong.
  for (const auto& c : cases) {
    auto b = blind(c.input, blind_scalar);
    ASSERT_TRUE(b);
    EXPECT_EQ(hex(*b), c.blinded);
    auto e = scalar_mult(sk.span(), *b);
    ASSERT_TRUE(e);
    EXPECT_EQ(hex(*e), c.evaluated);
    auto out = finalize(c.input, blind_scalar, *e);
    ASSERT_TRUE(out);
    EXPECT_EQ(hex(out->span()), c.output);
  }
}

// RFC 9807 Appendix: OPAQUE-3DH Real Test Vectors 1 and 2 (ristretto255,
// KSF Identity, context "OPAQUE-POC").
struct RealVector {
  const char* name;
  // Identities are hex; an empty one makes the server fall back to the public key in its place.
  const char* client_identity;
  const char* server_identity;
  const char* envelope_tag_hex;  // the envelope's authentication tag
  const char* ke3;
  const char* session_key;
};

// Apart from kKe2Real1, which belongs to the first vector, these values serve both vectors; what
// changes with the identities is kept in kReal.
constexpr const char* kOprfSeed =
    "f433d0227b0b9dd54f7c4422b600e764e47fb503f1f9a0f0a47c6606b054a7fdc65347f1a08f277e22358bbabe26f823fca82c7848e9a75661f4ec5d5c1989ef";
constexpr const char* kCredentialId = "31323334";
constexpr const char* kPassword = "436f7272656374486f72736542617474657279537461706c65";
constexpr const char* kEnvelopeNonce = "ac13171b2f17bc2c74997f0fce1e1f35bec6b91fe2e12dbd323d23ba7a38dfec";
constexpr const char* kMaskingNonce = "38fe59af0df2c79f57b8780278f5ae47355fe1f817119041951c80f612fdfc6d";
constexpr const char* kServerPrivateKey = "47487c8d2dcf05840545f514cfdb35c4f6ce492a2706acdbd9a36a9fa64d2f20";
constexpr const char* kServerPublicKey = "b2fe7af9f48cc502d016729d2fe25cdd433f2c4bc904660b2a382c9b79df1a78";
constexpr const char* kServerNonce = "71cd9960ecef2fe0d0f7494986fa3d8b2bb01963537e60efb13981e138e3d4a1";
constexpr const char* kClientNonce = "da7e07376d6d6f034cfa9bb537d11b8c6b4238c334333d1f0aebb380cae6a6cc";
constexpr const char* kClientKeyshareSeed = "82850a697b42a505f5b68fcdafce8c31f0af2b581f063cf1091933541936304b";
constexpr const char* kServerKeyshareSeed = "05a4f54206eef1ba2f615bc0aa285cb22f26d1153b5b40a1e85ff80da12f982f";
constexpr const char* kBlindRegistration = "76cfbfe758db884bebb33582331ba9f159720ca8784a2a070a265d9c2d6abe01";
constexpr const char* kBlindLogin = "6ecc102d2e7a7cf49617aad7bbe188556792d4acd60a1a8a8d2b65d4b0790308";
constexpr const char* kClientPublicKey = "76a845464c68a5d2f7e442436bb1424953b17d3e2e289ccbaccafb57ac5c3675";
constexpr const char* kMaskingKey =
    "1ac5844383c7708077dea41cbefe2fa15724f449e535dd7dd562e66f5ecfb95864eadddec9db5874959905117dad40a4524111849799281fefe3c51fa82785c5";
constexpr const char* kRegistrationRequest = "5059ff249eb1551b7ce4991f3336205bde44a105a032e747d21bf382e75f7a71";
constexpr const char* kRegistrationResponse =
    "7408a268083e03abc7097fc05b587834539065e86fb0c7b6342fcf5e01e5b019b2fe7af9f48cc502d016729d2fe25cdd433f2c4bc904660b2a382c9b79df1a78";
constexpr const char* kKe1 =
    "c4dedb0ba6ed5d965d6f250fbe554cd45cba5dfcce3ce836e4aee778aa3cd44dda7e07376d6d6f034cfa9bb537d11b8c6b4238c334333d1f0aebb380cae6a6cc6e29bee50701498605b2c085d7b241ca15ba5c32027dd21ba420b94ce60da326";
// 320 bytes: evaluated element 32, masking nonce 32, masked response 128, server nonce 32, server
// key share 32 and server MAC 64.
constexpr const char* kKe2Real1 =
    "7e308140890bcde30cbcea28b01ea1ecfbd077cff62c4def8efa075aabcbb47138fe59af0df2c79f57b8780278f5ae47355fe1f817119041951c80f612fdfc6dd6ec60bcdb26dc455ddf3e718f1020490c192d70dfc7e403981179d8073d1146a4f9aa1ced4e4cd984c657eb3b54ced3848326f70331953d91b02535af44d9fedc80188ca46743c52786e0382f95ad85c08f6afcd1ccfbff95e2bdeb015b166c6b20b92f832cc6df01e0b86a7efd92c1c804ff865781fa93f2f20b446c8371b671cd9960ecef2fe0d0f7494986fa3d8b2bb01963537e60efb13981e138e3d4a1c4f62198a9d6fa9170c42c3c71f1971b29eb1d5d0bd733e40816c91f7912cc4a660c48dae03e57aaa38f3d0cffcfc21852ebc8b405d15bd6744945ba1a93438a162b6111699d98a16bb55b7bdddfe0fc5608b23da246e7bd73b47369169c5c90";
constexpr const char* kExportKey =
    "1ef15b4fa99e8a852412450ab78713aad30d21fa6966c9b8c9fb3262a970dc62950d4dd4ed62598229b1b72794fc0335199d9f7fcc6eaedde92cc04870e63f16";

const RealVector kReal[] = {
    {"real 1", "", "",
     "634b0f5b96109c198a8027da51854c35bee90d1e1c781806d07d49b76de6a28b8d9e9b6c93b9f8b64d16dddd9c5bfb5fea48ee8fd2f75012a8b308605cdd8ba5",
     "4455df4f810ac31a6748835888564b536e6da5d9944dfea9e34defb9575fe5e2661ef61d2ae3929bcf57e53d464113d364365eb7d1a57b629707ca48da18e442",
     "42afde6f5aca0cfa5c163763fbad55e73a41db6b41bc87b8e7b62214a8eedc6731fa3cb857d657ab9b3764b89a84e91ebcb4785166fbb02cedfcbdfda215b96f"},
    {"real 2", "616c696365", "626f62",
     "1ac902dc5589e9a5f0de56ad685ea8486210ef41449cd4d8712828913c5d2b680b2b3af4a26c765cff329bfb66d38ecf1d6cfa9e7a73c222c6efe0d9520f7d7c",
     "7a026de1d6126905736c3f6d92463a08d209833eb793e46d0f7f15b3e0f62c7643763c02bbc6b8d3d15b63250cae98171e9260f1ffa789750f534ac11a0176d5",
     "ae7951123ab5befc27e62e63f52cf472d6236cb386c968cc47b7e34f866aa4bc7638356a73cfce92becf39d6a7d32a1861f12130e824241fe6cab34fbd471a57"},
};

// Takes the client through registration and login against the test server, with the randomness
// fixed, once for each vector. The upload from the registration is handed on as the server's
// record, so a login succeeds only if the two halves agree.
TEST(E2eVectors, OpaqueClientRealVectors) {
  auto password = hex_bytes(kPassword);
  auto context = text_bytes("OPAQUE-POC");
  for (const auto& v : kReal) {
    SCOPED_TRACE(v.name);
    auto cid = hex_bytes(v.client_identity);
    auto sid = hex_bytes(v.server_identity);
    OpaqueFixedRandom reg_fixed;
    reg_fixed.blind = arr<32>(kBlindRegistration);
    reg_fixed.envelope_nonce = arr<32>(kEnvelopeNonce);
    auto start = opaque_registration_start(password, reg_fixed);
    // ASSERT ends the test before an empty result is dereferenced; the EXPECT lines record a
    // mismatch and go on.
    ASSERT_TRUE(start);
    EXPECT_EQ(hex(start->request), kRegistrationRequest);
    OpaqueOptions opts{context, OpaqueKsf::Identity, cid, sid};
    auto fin = opaque_registration_finish(std::move(start->state), password, hex_bytes(kRegistrationResponse), opts);
    ASSERT_TRUE(fin);
    // The upload is the client public key, the masking key, the envelope nonce and the envelope
    // tag: 32 + 64 + 32 + 64 = 192 bytes. Wrapping the first in std::string is what lets + join
    // the literals.
    EXPECT_EQ(hex(fin->upload), std::string(kClientPublicKey) + kMaskingKey + kEnvelopeNonce + v.envelope_tag_hex);
    EXPECT_EQ(hex(fin->export_key.span()), kExportKey);

    OpaqueFixedRandom login_fixed;
    // Another blind than at registration. It cancels out in the OPRF, so the login must still
    // arrive at the export key seen above.
    login_fixed.blind = arr<32>(kBlindLogin);
    login_fixed.client_nonce = arr<32>(kClientNonce);
    login_fixed.client_keyshare_seed = arr<32>(kClientKeyshareSeed);
    auto ls = opaque_login_start(password, login_fixed);
    ASSERT_TRUE(ls);
    EXPECT_EQ(hex(ls->ke1), kKe1);

    // KE2 from the test server with the vector's randomness: for vector 1 it
    // must equal the published KE2 byte for byte.
    auto setup = testing::opaque_server_setup_from(hex_bytes(kOprfSeed), hex_bytes(kServerPrivateKey));
    ASSERT_TRUE(setup);
    EXPECT_EQ(hex(setup->server_public_key), kServerPublicKey);
    testing::OpaqueServerFixedRandom sf;
    sf.masking_nonce = arr<32>(kMaskingNonce);
    sf.server_nonce = arr<32>(kServerNonce);
    sf.server_keyshare_seed = arr<32>(kServerKeyshareSeed);
    auto ke2 = testing::opaque_server_ke2(*setup, fin->upload, hex_bytes(kCredentialId), ls->ke1, context, cid, sid, sf);
    ASSERT_TRUE(ke2);
    // Only the first vector has its KE2 written out here, and an empty client identity marks it.
    // For the second, a wrong KE2 would still show up below, in the client's finish or in the KE3
    // and session key it returns.
    if (cid.empty()) {
      EXPECT_EQ(hex(ke2->ke2), kKe2Real1);
    }

    auto lf = opaque_login_finish(std::move(ls->state), password, ke2->ke2, opts);
    ASSERT_TRUE(lf) << lf.error().display();
    EXPECT_EQ(hex(lf->ke3), v.ke3);
    EXPECT_EQ(hex(lf->export_key.span()), kExportKey);
    EXPECT_EQ(hex(lf->session_key.span()), v.session_key);
    // Closes the circle: the server accepts the client's KE3 and holds the same session key.
    auto server_session = testing::opaque_server_finish(ke2->state, lf->ke3);
    ASSERT_TRUE(server_session);
    EXPECT_EQ(hex(server_session->span()), v.session_key);
  }
}

// Drives the server alone, with the client's messages taken from the constants. A fault in the
// client's own steps therefore cannot cause a failure here, as it could in the round trip above.
TEST(E2eVectors, OpaqueServerRealVector1) {
  auto setup = testing::opaque_server_setup_from(hex_bytes(kOprfSeed), hex_bytes(kServerPrivateKey));
  ASSERT_TRUE(setup);
  auto resp = testing::opaque_server_registration_response(*setup, hex_bytes(kRegistrationRequest),
                                                           hex_bytes(kCredentialId));
  ASSERT_TRUE(resp);
  EXPECT_EQ(hex(*resp), kRegistrationResponse);
  testing::OpaqueServerFixedRandom sf;
  sf.masking_nonce = arr<32>(kMaskingNonce);
  sf.server_nonce = arr<32>(kServerNonce);
  sf.server_keyshare_seed = arr<32>(kServerKeyshareSeed);
  // The record is put together from its published parts, in the layout that opaque_server_ke2 cuts
  // it by: public key at 0, masking key at 32, envelope at 96.
  auto record = hex_bytes(std::string(kClientPublicKey) + kMaskingKey + kEnvelopeNonce + kReal[0].envelope_tag_hex);
  auto ke2 = testing::opaque_server_ke2(*setup, record, hex_bytes(kCredentialId), hex_bytes(kKe1),
                                        text_bytes("OPAQUE-POC"), {}, {}, sf);
  ASSERT_TRUE(ke2);
  EXPECT_EQ(hex(ke2->ke2), kKe2Real1);
  auto session = testing::opaque_server_finish(ke2->state, hex_bytes(kReal[0].ke3));
  ASSERT_TRUE(session);
  EXPECT_EQ(hex(session->span()), kReal[0].session_key);
  auto bad = hex_bytes(kReal[0].ke3);
  // Flipping one bit leaves the length right, so the message passes the size check and is turned
  // down by the MAC comparison. The same state can be tried again because finish takes it as const
  // and does not consume it.
  bad[5] ^= 1;
  EXPECT_EQ(testing::opaque_server_finish(ke2->state, bad).error().kind, E2eErrorKind::InvalidLogin);
}

// The fake record for an unknown user: the same reply as for a real one.
TEST(E2eVectors, OpaqueServerFakeVector1) {
  auto setup = testing::opaque_server_setup_from(
      hex_bytes("743fc168d1f826ad43738933e5adb23da6fb95f95a1b069f0daa0522d0a78b617f701fc6aa46d3e7981e70de7765dfcd6b1e13e3"
                "369a582eb8dc456b10aa53b0"),
      hex_bytes("c788585ae8b5ba2942b693b849be0c0426384e41977c18d2e81fbe30fd7c9f06"));
  ASSERT_TRUE(setup);
  EXPECT_EQ(hex(setup->server_public_key), "825f832667480f08b0c9069da5083ac4d0e9ee31b49c4e0310031fea04d52966");
  testing::OpaqueServerFixedRandom sf;
  sf.masking_nonce = arr<32>("9c035896a043e70f897d87180c543e7a063b83c1bb728fbd189c619e27b6e5a6");
  sf.server_nonce = arr<32>("1e10f6eeab2a7a420bf09da9b27a4639645622c46358de9cf7ae813055ae2d12");
  sf.server_keyshare_seed = arr<32>("360b0937f47d45f6123a4d8f0d0c0814b6120d840ebb8bc5b4f6b62df07f78c2");
  // With these two values fixed the fake record is fully determined, since its envelope is all
  // zero. Left unset, they would be drawn at random and the reply could not be compared.
  sf.fake_client_public_key = arr<32>("84f43f9492e19c22d8bdaa4447cc3d4db1cdb5427a9f852c4707921212c36251");
  sf.fake_masking_key = arr<64>(
      "39ebd51f0e39a07a1c2d2431995b0399bca9996c5d10014d6ebab4453dc10ce5cef38ed3df6e56bfff40c2d8dd4671c2b4cf63c3d54860f31fe4"
      "0220d690bb71");
  auto ke1 = hex_bytes(
      "b0a26dcaca2230b8f5e4b1bcab9c84b586140221bb8b2848486874b0be44890542d4e61ed3f8d64cdd3b9d153343eca15b9b0d5e38823279"
      "3c6376bd2d9cfd0ab641d7f20a245a09f1d4dbb6e301661af7f352beb0791d055e48d3645232f77f");
  // The empty record selects the fake path. Both identities are given, so neither public key
  // stands in for a name in the transcript.
  auto ke2 = testing::opaque_server_ke2(*setup, {}, hex_bytes(kCredentialId), ke1, text_bytes("OPAQUE-POC"),
                                        text_bytes("alice"), text_bytes("bob"), sf);
  ASSERT_TRUE(ke2) << ke2.error().display();
  // As the fake envelope is zero, the last 96 bytes of the masked part are the bare pad.
  EXPECT_EQ(hex(ke2->ke2),
            "928f79ad8df21963e91411b9f55165ba833dea918f441db967cdc09521d229259c035896a043e70f897d87180c543e7a063b83c1"
            "bb728fbd189c619e27b6e5a632b5ab1bff96636144faa4f9f9afaac75dd88ea99cf5175902ae3f3b2195693f165f11929ba510a597"
            "8e64dcdabecbd7ee1e4380ce270e58fea58e6462d92964a1aaef72698bca1c673baeb04cc2bf7de5f3c2f5553464552d3a0f7698a9"
            "ca7f9c5e70c6cb1f706b2f175ab9d04bbd13926e816b6811a50b4aafa9799d5ed7971e10f6eeab2a7a420bf09da9b27a463964562"
            "2c46358de9cf7ae813055ae2d1298251c5ba55f6b0b2d58d9ff0c88fe4176484be62a96db6e2a8c4d431bd1bf27fe6c1d05376038"
            "35217d42ebf7b2581982732e74892fd28211b31ed33863f0beaf75ba6f59474c0aaf9d78a60a9b2f4cd24d7ab54131b3c8efa192df"
            "6b72db4c");
}

}  // namespace
}  // namespace kavro::e2e
