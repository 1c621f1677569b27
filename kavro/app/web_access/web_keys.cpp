/*
 * Keeps the account's data key in the credential store as one entry of three texts (key, account,
 * version) and guards the version against going back. Loading turns the texts into a
 * StoredDataKey, which callers narrow to the signed-in account. The version floor lives in the web
 * state instead, so it survives when forget_web_access removes the key.
 */
#include "kavro/app/web_access/web_keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "kavro/app/context.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/db/repo/web_sync.hpp"
#include "kavro/security/credentials.hpp"
#include "kavro/security/sodium_init.hpp"

namespace kavro::app {

// Accepts only text that decodes whole to 32 bytes; empty text fails on the count.
std::optional<security::SecretBytes> decode_data_key_text(std::string_view text) {
  security::detail::ensure_sodium();
  security::SecretBytes out(text.size());
  std::size_t n = 0;
  // With no ignore set and no end pointer, libsodium fails on any stray or trailing character
  // instead of stopping there. The buffer is as long as the text, which is always enough.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      n != 32) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

security::SecretString encode_data_key_text(std::span<const std::uint8_t> key) {
  security::detail::ensure_sodium();
  // The length includes the closing NUL: 45 for a 32-byte key, of which the result keeps 44.
  security::SecretBytes buf(sodium_base64_encoded_len(key.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(reinterpret_cast<char*>(buf.data()), buf.size(), key.data(), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return security::SecretString(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size() - 1));
}

std::optional<std::uint32_t> parse_key_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// An error means the store could not be read. No store, no entry, a missing field or an unreadable
// one all give an empty optional, so callers see "no key".
std::expected<std::optional<StoredDataKey>, AppError> load_data_key(AppContext& ctx) {
  security::CredentialStore* store = ctx.credentials();
  if (store == nullptr) return std::optional<StoredDataKey>();
  auto map = store->read(data_key_target(ctx));
  if (!map) {
    if (map.error().kind == security::SecurityError::Kind::NotFound) return std::optional<StoredDataKey>();
    return std::unexpected(AppError::from_security(map.error()));
  }
  const security::SecretString* adk = map->get("adk");
  const security::SecretString* account = map->get("account");
  const security::SecretString* version = map->get("version");
  if (adk == nullptr || account == nullptr || version == nullptr) return std::optional<StoredDataKey>();
  auto key = decode_data_key_text(adk->view());
  auto ver = parse_key_version(version->view());
  if (!key || !ver) return std::optional<StoredDataKey>();
  return std::optional<StoredDataKey>(StoredDataKey{std::string(account->view()), std::move(*key), *ver});
}

// Writes the three fields together, so key, account and version stay matched. The key must be 32
// bytes, or load_data_key will not give it back. Unlike loading, a missing store is an error here.
std::expected<void, AppError> save_data_key(AppContext& ctx, std::string_view account, std::uint32_t version,
                                            std::span<const std::uint8_t> key) {
  security::CredentialStore* store = ctx.credentials();
  if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio delle credenziali non disponibile"));
  security::CredentialMap map;
  map.set("adk", encode_data_key_text(key));
  map.set("account", account);
  map.set("version", std::to_string(version));
  auto written = store->write(data_key_target(ctx), map);
  if (!written) return std::unexpected(AppError::from_security(written.error()));
  return {};
}

std::optional<StoredDataKey> data_key_for_account(std::optional<StoredDataKey> key, std::string_view account_id) {
  if (!key || key->account != account_id) return std::nullopt;
  return key;
}

std::uint32_t key_version_floor(const core::WebState& state, std::string_view account_id) {
  return state.high_adk_account == account_id ? state.high_adk_version : 0;
}

// There is room for one account: a different one replaces the record, the same one only raises it.
// With a floor of 5, version 2 leaves 5.
void raise_key_version_floor(core::WebState& state, std::string_view account_id, std::uint32_t version) {
  if (state.high_adk_account != account_id) {
    state.high_adk_account = std::string(account_id);
    state.high_adk_version = version;
    return;
  }
  state.high_adk_version = std::max(state.high_adk_version, version);
}

// Sets the floor outright, so unlike raise_key_version_floor it can also lower it.
void set_own_key_version_floor(core::WebState& state, std::string_view account_id, std::uint32_t version) {
  state.high_adk_account = std::string(account_id);
  state.high_adk_version = version;
}

// Removes the key first, then the sync rows, the pending activation and the state; a failure stops
// the steps after it.
std::expected<void, AppError> forget_web_access(AppContext& ctx) {
  // The key's version outlives the key: no older one may take its place.
  std::optional<std::pair<std::string, std::uint32_t>> held;
  // Read before the removal, since afterwards the version is gone. A failed read does not stop the
  // forgetting; it only leaves nothing to count.
  if (auto loaded = load_data_key(ctx); loaded && *loaded) held.emplace((*loaded)->account, (*loaded)->version);
  if (security::CredentialStore* store = ctx.credentials(); store != nullptr) {
    auto removed = store->remove(data_key_target(ctx));
    // An entry already absent counts as removed, so forgetting twice works.
    if (!removed && removed.error().kind != security::SecurityError::Kind::NotFound) {
      return std::unexpected(AppError::from_security(removed.error()));
    }
  }
  auto cleared = ctx.with_writer([](db::Connection& c) { return db::web_sync_clear(c); });
  if (!cleared) return std::unexpected(AppError::from_db(cleared.error()));
  {
    std::lock_guard lock(ctx.pending_activation_mutex);
    ctx.pending_activation.reset();
  }
  // The carried fields are taken inside the update, from the record it
  // replaces: a concurrent change cannot lower high_generation.
  return update_web_state(ctx, [&](core::WebState& w) {
    // Whatever is not copied here falls back to its default, the publisher flag and the account
    // among them. A new field that must outlive the key has to be added to this list.
    core::WebState fresh;
    fresh.high_generation = w.high_generation;
    fresh.deleted_at = w.deleted_at;
    fresh.high_adk_account = w.high_adk_account;
    fresh.high_adk_version = w.high_adk_version;
    // Only a key in use counts: one a crash left unconfirmed was never held.
    if (held && w.account_id == held->first && w.adk_version == held->second) {
      raise_key_version_floor(fresh, held->first, held->second);
    }
    w = std::move(fresh);
  });
}

}  // namespace kavro::app
