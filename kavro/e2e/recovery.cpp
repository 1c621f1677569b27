/*
 * Draws the 16-byte recovery secret and turns it into grouped text. recovery_key_group formats the
 * whole key again and cuts one group out of it, so a secret of the wrong size aborts there too,
 * unless the group number was already refused.
 */
#include "kavro/e2e/recovery.hpp"

#include <cstdio>
#include <cstdlib>

#include "kavro/e2e/random.hpp"

namespace kavro::e2e {

E2eResult<security::SecretBytes> generate_recovery_secret() {
  security::SecretBytes s(16);
  auto r = random_bytes(s.mutable_span());
  if (!r) return std::unexpected(r.error());
  return s;
}

security::SecretString format_recovery_key(Bytes secret) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  if (secret.size() != 16) {
    std::fputs("format_recovery_key: the recovery secret is 16 bytes\n", stderr);
    std::abort();
  }
  auto digest = sha256({text_bytes("kavro/v1/rk-check"), secret});
  WipedArray<18> buf;
  for (std::size_t i = 0; i < 16; ++i) buf[i] = secret[i];
  buf[16] = digest[0];
  buf[17] = static_cast<std::uint8_t>(digest[1] & 0xC0);
  wipe_bytes(digest.data(), digest.size());
  security::SecretString text;
  text.reserve(34);
  for (std::size_t n = 0; n < 28; ++n) {
    if (n > 0 && n % 4 == 0) text.push_back('-');
    std::size_t bit = n * 5;
    std::size_t byte = bit / 8;
    // Two bytes hold any five bits that start in the first. For n = 1 the bits start at 5 in byte
    // 0, and a shift of 11 - 5 = 6 brings bits 5 to 9 into the low five places.
    unsigned window = (unsigned{buf[byte]} << 8) | (byte + 1 < 18 ? buf[byte + 1] : 0u);
    text.push_back(kAlphabet[(window >> (11 - bit % 8)) & 31u]);
  }
  return text;
}

std::optional<security::SecretString> recovery_key_group(Bytes secret, unsigned group) {
  if (group > 6) return std::nullopt;
  security::SecretString full = format_recovery_key(secret);
  return security::SecretString(full.view().substr(5 * group, 4));
}

}  // namespace kavro::e2e
