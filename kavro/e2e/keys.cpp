/*
 * Derives the account's keys and the ids computed from them. Everything goes through derive_key32,
 * with the account id as salt and a fixed label as info, so one input yields unrelated keys per
 * account and per purpose. data_key_check runs the whole chain: it derives the subkeys, then turns
 * the id subkey into a blob id. Changing a label or the salt changes the derived key, and data
 * sealed under the old one no longer opens.
 */
#include "kavro/e2e/keys.hpp"

#include "kavro/e2e/random.hpp"

namespace kavro::e2e {

E2eResult<KeyBox> generate_data_key() {
  KeyBox key(32);
  auto r = random_bytes(key.mutable_span());
  if (!r) return std::unexpected(r.error());
  return key;
}

E2eResult<KeyBox> derive_key32(Bytes ikm, Bytes salt, std::string_view info) {
  // Also what rejects an empty account id for all the functions below that use it as salt.
  if (salt.empty()) return e2e_fail(E2eErrorKind::InvalidArgument);
  // The intermediate key is wiped on every return path by its destructor.
  WipedArray<32> prk;
  hkdf_sha256_extract(salt, {ikm}, prk.mutable_span().first<32>());
  KeyBox out(32);
  auto r = hkdf_sha256_expand(prk.span(), {text_bytes(info)}, out.mutable_span());
  if (!r) return e2e_fail(E2eErrorKind::InvalidArgument);
  return out;
}

E2eResult<DataKeySubkeys> derive_data_subkeys(Bytes data_key, std::string_view account_id) {
  // A failure part-way drops (and so wipes) the boxes already made.
  DataKeySubkeys s;
  auto salt = text_bytes(account_id);
  auto blob = derive_key32(data_key, salt, "kavro/v1/adk/blob");
  if (!blob) return std::unexpected(blob.error());
  s.blob = std::move(*blob);
  auto manifest = derive_key32(data_key, salt, "kavro/v1/adk/manifest");
  if (!manifest) return std::unexpected(manifest.error());
  s.manifest = std::move(*manifest);
  auto id = derive_key32(data_key, salt, "kavro/v1/adk/id");
  if (!id) return std::unexpected(id.error());
  s.id = std::move(*id);
  auto inbox = derive_key32(data_key, salt, "kavro/v1/adk/inbox");
  if (!inbox) return std::unexpected(inbox.error());
  s.inbox = std::move(*inbox);
  return s;
}

E2eResult<KeyBox> password_kek(Bytes export_key, std::string_view account_id) {
  return derive_key32(export_key, text_bytes(account_id), "kavro/v1/kek/pw");
}

E2eResult<KeyBox> recovery_kek(Bytes recovery_secret, std::string_view account_id) {
  return derive_key32(recovery_secret, text_bytes(account_id), "kavro/v1/kek/rec");
}

E2eResult<std::string> data_key_check(Bytes data_key, std::string_view account_id) {
  auto subkeys = derive_data_subkeys(data_key, account_id);
  if (!subkeys) return std::unexpected(subkeys.error());
  return blob_id(subkeys->id.span(), 4, "kavro/v1/adk-check");
}

// Deterministic: equal key, label and prefix give the same id. kind affects only the first
// character and isn't part of the MAC.
std::string blob_id(Bytes id_key, std::uint8_t kind, std::string_view label) {
  static constexpr char kAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";
  WipedArray<32> mac;
  hmac_sha256(id_key, {text_bytes(label)}, mac.mutable_span().first<32>());
  std::string id;
  id.reserve(27);
  id.push_back(kind == 6 ? 'i' : 'd');
  // 130 bits in steps of 5 give 26 characters, 27 with the prefix. The last step starts at bit
  // 125, in byte 15 of 32.
  for (std::size_t bit = 0; bit < 130; bit += 5) {
    std::size_t byte = bit / 8;
    unsigned window = (unsigned{mac[byte]} << 8) | (byte + 1 < 32 ? mac[byte + 1] : 0u);
    // Five bits can straddle two bytes, hence the 16-bit window. At bit 5 the shift is 11 - 5 = 6,
    // which leaves bits 5 to 9 in the low end.
    unsigned v = (window >> (11 - bit % 8)) & 31u;
    id.push_back(kAlphabet[v]);
  }
  return id;
}

KeyBox boxed_key32(std::span<std::uint8_t, 32> key) {
  // The box has to be built before the wipe, or it would hold the wiped bytes. The caller's array
  // is unusable as a key afterwards.
  KeyBox box(std::span<const std::uint8_t>(key.data(), key.size()));
  zeroize_key32(key);
  return box;
}

void zeroize_key32(std::span<std::uint8_t, 32> key) noexcept { wipe_bytes(key.data(), key.size()); }
void zeroize_export_key(std::span<std::uint8_t, 64> key) noexcept { wipe_bytes(key.data(), key.size()); }
void zeroize_recovery_secret(std::span<std::uint8_t, 16> secret) noexcept { wipe_bytes(secret.data(), secret.size()); }

}  // namespace kavro::e2e
