/*
 * Builds an Ed25519 key pair from a device seed and puts a signed Authorization header on outgoing
 * requests. sign() hashes the body and passes the hash to sign_prehashed(), which obtains a nonce
 * and a time; authorization() then signs the canonical text and formats the value. The encoding,
 * hashing and text helpers are free functions that need no signer. libsodium must be initialised
 * before it is used, so the functions here that call it start with ensure_sodium() or reach it
 * through base64url_encode().
 */
#include "kavro/app/service_account/signer.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "kavro/core/time.hpp"
#include "kavro/e2e/random.hpp"
#include "kavro/security/sodium_init.hpp"

namespace kavro::app {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Borrows the characters without copying, so the view must not outlive the text.
std::span<const std::uint8_t> text_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A template over the buffer, so that a secret is decoded straight into its wiped buffer and never
// passes through a plain vector. After false the buffer is still oversized, and both callers drop
// it.
template <class Buffer>
bool decode_into(std::string_view text, Buffer& out) {
  security::detail::ensure_sodium();
  // Four characters carry three bytes. "AQI" gets 3 * 3 / 4 + 1 = 3 bytes of room and is cut to
  // the 2 decoded ones below; empty text still gets one byte.
  out.resize(text.size() * 3 / 4 + 1);
  std::size_t n = 0;
  // No ignore set and no end pointer: the whole text must decode.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr, kVariant) != 0) {
    return false;
  }
  out.resize(n);
  return true;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  security::detail::ensure_sodium();
  // The length counts a terminating NUL: 16 bytes need 22 characters, so 23 are allocated.
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::optional<security::SecretBytes> base64url_decode_secret(std::string_view text) {
  security::SecretBytes out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  security::detail::ensure_sodium();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  // sodium_bin2hex also writes a NUL, hence 65 characters here and 64 after pop_back().
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

std::string sha256_hex(std::string_view text) { return sha256_hex(text_span(text)); }

std::string device_canonical_text(std::string_view method, std::string_view path, std::int64_t ts_ms,
                                  std::string_view nonce, std::string_view body_hash_hex) {
  return fmt::format("Kavro device request v1\n{}\n{}\n{}\n{}\n{}", method, path, ts_ms, nonce, body_hash_hex);
}

std::optional<DeviceSigner> DeviceSigner::from_seed(std::string handle, std::span<const std::uint8_t> seed,
                                                    SignerSources sources) {
  // Checked first because crypto_sign_seed_keypair takes a bare pointer and reads 32 bytes
  // whatever the span holds.
  if (seed.size() != crypto_sign_SEEDBYTES) return std::nullopt;
  security::detail::ensure_sodium();
  DeviceSigner s;
  s.handle_ = std::move(handle);
  // Sized before the call below, which writes the key through a raw pointer.
  s.secret_key_ = security::SecretBytes(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(s.public_key_.data(), s.secret_key_.data(), seed.data());
  s.sources_ = std::move(sources);
  return s;
}

std::string DeviceSigner::authorization(std::string_view method, std::string_view path, std::int64_t ts_ms,
                                        std::span<const std::uint8_t, 16> nonce,
                                        std::string_view body_hash_hex) const {
  // The same nonce text and time go into the signed text and the header; if they differed, the
  // signature could not be checked from the header.
  const std::string nonce_text = base64url_encode(nonce);
  const std::string text = device_canonical_text(method, path, ts_ms, nonce_text, body_hash_hex);
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       secret_key_.data());
  return fmt::format("Kavro-Device v1 dev={},ts={},n={},sig={}", handle_, ts_ms, nonce_text, base64url_encode(sig));
}

std::expected<void, net::NetError> DeviceSigner::sign_prehashed(net::OutgoingRequest& request,
                                                                std::string_view body_hash_hex) {
  std::array<std::uint8_t, 16> nonce{};
  if (sources_.nonce_bytes) {
    sources_.nonce_bytes(nonce);
  } else if (!e2e::random_bytes(nonce)) {
    // Returns before the header is added, so a failed draw leaves the request as it was.
    return std::unexpected(net::NetError::signing("generatore casuale non disponibile"));
  }
  const std::int64_t ts = sources_.now_ms ? sources_.now_ms() : core::now_ms();
  request.headers.emplace_back("Authorization",
                               authorization(net::method_text(request.method), request.path, ts, nonce, body_hash_hex));
  return {};
}

std::expected<void, net::NetError> DeviceSigner::sign(net::OutgoingRequest& request) {
  // A request without a body signs the hash of empty text, so the sixth line is never blank.
  const std::string hash = request.body ? sha256_hex(*request.body) : sha256_hex(std::string_view());
  return sign_prehashed(request, hash);
}

std::optional<security::SecretBytes> new_device_seed() {
  security::SecretBytes seed(crypto_sign_SEEDBYTES);
  if (!e2e::random_bytes(seed.mutable_span())) return std::nullopt;
  return seed;
}

std::array<std::uint8_t, 32> device_public_key(std::span<const std::uint8_t> seed) {
  security::detail::ensure_sodium();
  std::array<std::uint8_t, 32> pk{};
  // libsodium produces both halves together; the secret half lands in a wiped buffer and is
  // dropped on return.
  security::SecretBytes sk(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

}  // namespace kavro::app
