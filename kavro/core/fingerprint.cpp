#include "kavro/core/fingerprint.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kavro/core/white_space.hpp"

namespace kavro::core {

namespace {

[[noreturn]] void crypto_failure() {
  std::fprintf(stderr, "kavro: SHA-256 is unavailable in libcrypto\n");
  std::abort();
}

const EVP_MD* sha256_md() {
  // Fetched once: an implicit fetch on every digest costs more than the hash.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) crypto_failure();
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One reusable digest context per thread.
class Sha256 {
 public:
  Sha256() {
    thread_local std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) crypto_failure();
    ctx_ = ctx.get();
    if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) crypto_failure();
  }
  void update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) crypto_failure();
  }
  // The first `hex_chars` hexadecimal characters of the digest.
  std::string finish_hex(std::size_t hex_chars) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &len) != 1 || len != 32) crypto_failure();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(hex_chars, '\0');
    for (std::size_t i = 0; i < hex_chars; ++i) {
      const unsigned char b = digest[i / 2];
      out[i] = kHex[(i % 2 == 0) ? (b >> 4) : (b & 0x0F)];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A part that starts and ends with a visible ASCII character has no white
// space to trim (every other white space starts with a space, a control
// character or a byte of 0x80 and above, and ends with one).
inline std::string_view trimmed(std::string_view part) {
  if (!part.empty()) {
    const auto first = static_cast<unsigned char>(part.front());
    const auto last = static_cast<unsigned char>(part.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return part;
  }
  return trim_white_space(part);
}

template <typename Part>
std::string fingerprint_of(std::span<const Part> parts) {
  // Keys are short: the joined text goes to the digest in one update.
  char buf[512];
  std::size_t used = 0;
  Sha256 h;
  const auto put = [&](std::string_view bytes) {
    if (bytes.size() > sizeof buf - used) {
      h.update(std::string_view(buf, used));
      used = 0;
      if (bytes.size() > sizeof buf) {
        h.update(bytes);
        return;
      }
    }
    std::memcpy(buf + used, bytes.data(), bytes.size());
    used += bytes.size();
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) put("|");
    put(trimmed(std::string_view(parts[i])));
  }
  h.update(std::string_view(buf, used));
  return h.finish_hex(32);
}

}  // namespace

std::string fingerprint(std::span<const std::string_view> parts) { return fingerprint_of(parts); }
std::string fingerprint(std::span<const std::string> parts) { return fingerprint_of(parts); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex(64);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kavro::core
