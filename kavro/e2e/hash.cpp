/*
 * Feeds lists of byte spans into libsodium's streaming hashes and MACs, and builds the key
 * derivations on top. Extract is a plain HMAC keyed with the salt; both expands share one template
 * that chains MAC blocks, while expand_message_xmd chains SHA-512 blocks itself. Hash states and
 * intermediate blocks are wiped before the functions return, since they can hold traces of key
 * material.
 */
#include "kavro/e2e/hash.hpp"

#include <sodium.h>

#include <algorithm>

#include "kavro/security/secret.hpp"

namespace kavro::e2e {

// Defined here so that hash.hpp, whose WipedArray destructor calls it, needn't include secret.hpp.
void wipe_bytes(void* p, std::size_t n) noexcept { security::wipe(p, n); }

namespace {
// libsodium declares the key pointer non-null even for an empty key (HKDF's
// default salt).
const std::uint8_t kNoKey[1] = {0};
// The length passed along with this pointer is still 0, so the byte in kNoKey never enters the
// MAC.
const std::uint8_t* key_ptr(Bytes key) { return key.empty() ? kNoKey : key.data(); }
}  // namespace

std::array<std::uint8_t, 32> sha256(Parts parts) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // Part boundaries leave no mark: {"ab", "c"} and {"a", "bc"} hash alike. Callers that need them
  // distinct must add lengths themselves.
  for (Bytes p : parts) crypto_hash_sha256_update(&st, p.data(), p.size());
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

std::array<std::uint8_t, 64> sha512(Parts parts) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  for (Bytes p : parts) crypto_hash_sha512_update(&st, p.data(), p.size());
  std::array<std::uint8_t, 64> out{};
  crypto_hash_sha512_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

void hmac_sha256(Bytes key, Parts parts, std::span<std::uint8_t, 32> out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key_ptr(key), key.size());
  for (Bytes p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

void hmac_sha512(Bytes key, Parts parts, std::span<std::uint8_t, 64> out) {
  crypto_auth_hmacsha512_state st;
  crypto_auth_hmacsha512_init(&st, key_ptr(key), key.size());
  for (Bytes p : parts) crypto_auth_hmacsha512_update(&st, p.data(), p.size());
  crypto_auth_hmacsha512_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

void hkdf_sha256_extract(Bytes salt, Parts ikm, std::span<std::uint8_t, 32> prk) { hmac_sha256(salt, ikm, prk); }

void hkdf_sha512_extract(Bytes salt, Parts ikm, std::span<std::uint8_t, 64> prk) { hmac_sha512(salt, ikm, prk); }

namespace {

// H must be the output length of mac. The result is the blocks T(1), T(2) and so on, cut to
// out.size().
template <std::size_t H, class Mac>
E2eResult<void> hkdf_expand(Bytes prk, Parts info, std::span<std::uint8_t> out, Mac mac) {
  // The block counter is a single byte starting at 1, which allows 255 blocks: 8160 bytes with
  // SHA-256, 16320 with SHA-512.
  if (out.size() > 255 * H) {
    wipe_bytes(out.data(), out.size());
    return e2e_fail(E2eErrorKind::InvalidArgument);
  }
  WipedArray<H> t;
  std::size_t done = 0;
  // At the full 255 blocks the increment wraps counter to 0, but done has then reached out.size()
  // and the loop ends.
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    // T(i) = HMAC(PRK, T(i-1) | info | i)
    std::uint8_t c[1] = {counter};
    // Eight slots: the previous block, up to six info parts and the counter.
    std::array<Bytes, 8> parts{};
    std::size_t n = 0;
    // T(0) is empty, so the first block has no previous block to include.
    if (counter > 1) parts[n++] = t.span();
    for (Bytes p : info) {
      if (n + 1 >= parts.size()) std::abort();  // callers pass at most six info parts
      parts[n++] = p;
    }
    parts[n++] = Bytes(c, 1);
    // t is both an input and the output. That works because the mac functions absorb all parts
    // before they write the result.
    mac(prk, std::span<const Bytes>(parts.data(), n), std::span<std::uint8_t, H>(t.data(), H));
    // The last block may be cut: for 42 bytes with H = 32 the takes are 32 and 10.
    std::size_t take = std::min(H, out.size() - done);
    std::copy_n(t.data(), take, out.data() + done);
    done += take;
  }
  return {};
}

// Same computation as hmac_sha256, but over a span, because hkdf_expand builds its part list at
// run time and an initializer_list can't be filled that way.
void mac256(Bytes key, std::span<const Bytes> parts, std::span<std::uint8_t, 32> out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key_ptr(key), key.size());
  for (Bytes p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

void mac512(Bytes key, std::span<const Bytes> parts, std::span<std::uint8_t, 64> out) {
  crypto_auth_hmacsha512_state st;
  crypto_auth_hmacsha512_init(&st, key_ptr(key), key.size());
  for (Bytes p : parts) crypto_auth_hmacsha512_update(&st, p.data(), p.size());
  crypto_auth_hmacsha512_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

}  // namespace

E2eResult<void> hkdf_sha256_expand(Bytes prk, Parts info, std::span<std::uint8_t> out) {
  return hkdf_expand<32>(prk, info, out, mac256);
}

E2eResult<void> hkdf_sha512_expand(Bytes prk, Parts info, std::span<std::uint8_t> out) {
  return hkdf_expand<64>(prk, info, out, mac512);
}

E2eResult<void> expand_message_xmd_sha512(Parts msg, Bytes dst, std::span<std::uint8_t> out) {
  constexpr std::size_t kB = 64;   // output bytes of SHA-512
  constexpr std::size_t kS = 128;  // its input block
  const std::size_t len = out.size();
  // Rounds up to whole blocks: 96 bytes give (96 + 63) / 64 = 2.
  const std::size_t ell = (len + kB - 1) / kB;
  // The tag's length and the block index are each stored in one byte, hence both limits of 255.
  // Unlike hkdf_expand, a refusal leaves out untouched.
  if (len == 0 || ell > 255 || dst.size() > 255) return e2e_fail(E2eErrorKind::InvalidArgument);
  const std::uint8_t dst_len[1] = {static_cast<std::uint8_t>(dst.size())};
  const std::uint8_t z_pad[kS] = {};
  // The output length in two big-endian bytes, then the index 0 that sets b0 apart from the
  // numbered blocks; 96 gives 00 60 00.
  const std::uint8_t lib[3] = {static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF), 0};

  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, z_pad, kS);
  for (Bytes p : msg) crypto_hash_sha512_update(&st, p.data(), p.size());
  crypto_hash_sha512_update(&st, lib, 3);
  crypto_hash_sha512_update(&st, dst.data(), dst.size());
  crypto_hash_sha512_update(&st, dst_len, 1);
  WipedArray<kB> b0;
  crypto_hash_sha512_final(&st, b0.data());

  WipedArray<kB> bi;
  WipedArray<kB> x;
  std::size_t done = 0;
  for (std::size_t i = 1; i <= ell; ++i) {
    // From the second block on, the input is b0 XOR the previous block, so bi must still hold that
    // block here.
    for (std::size_t j = 0; j < kB; ++j) x[j] = static_cast<std::uint8_t>(b0[j] ^ (i == 1 ? 0 : bi[j]));
    const std::uint8_t idx[1] = {static_cast<std::uint8_t>(i)};
    // Finalising ends a state's use, so it has to be initialised again for each block.
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, i == 1 ? b0.data() : x.data(), kB);
    crypto_hash_sha512_update(&st, idx, 1);
    crypto_hash_sha512_update(&st, dst.data(), dst.size());
    crypto_hash_sha512_update(&st, dst_len, 1);
    crypto_hash_sha512_final(&st, bi.data());
    std::size_t take = std::min(kB, len - done);
    std::copy_n(bi.data(), take, out.data() + done);
    done += take;
  }
  sodium_memzero(&st, sizeof st);
  return {};
}

std::string hex_lower(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

}  // namespace kavro::e2e
