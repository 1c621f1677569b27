// The web copy's data key on this PC and forgetting web access.
//
// The key lives only in the credential store, target "Kavro/account/adk"
// ("…-dev" against a development service), with three attributes: `adk`
// (the 32 bytes in padded standard base64, 44 characters), `account` and
// `version` (decimal, an optional leading "+"). It is read before every use
// and never cached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/service_state.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {

class AppContext;

struct StoredDataKey {
  std::string account;
  security::SecretBytes key;  // 32 bytes
  std::uint32_t version = 0;
};

// Nothing when absent or malformed; the store's error otherwise.
[[nodiscard]] std::expected<std::optional<StoredDataKey>, AppError> load_data_key(AppContext& ctx);
[[nodiscard]] std::expected<void, AppError> save_data_key(AppContext& ctx, std::string_view account,
                                                          std::uint32_t version, std::span<const std::uint8_t> key);
// The loaded key only when it belongs to `account_id` (byte for byte).
[[nodiscard]] std::optional<StoredDataKey> data_key_for_account(std::optional<StoredDataKey> key,
                                                                std::string_view account_id);

// The codec of the credential's attributes (tests, the web-copy code).
[[nodiscard]] std::optional<security::SecretBytes> decode_data_key_text(std::string_view text);
[[nodiscard]] security::SecretString encode_data_key_text(std::span<const std::uint8_t> key);
[[nodiscard]] std::optional<std::uint32_t> parse_key_version(std::string_view text);

// The lowest data-key version this PC may join or publish under for the
// account: the highest it ever held for it (0 when none is recorded).
[[nodiscard]] std::uint32_t key_version_floor(const core::WebState& state, std::string_view account_id);
// Records `version` as held for the account: the floor rises, never falls
// (another account's record is replaced).
void raise_key_version_floor(core::WebState& state, std::string_view account_id, std::uint32_t version);
// A data key this PC made itself for the account: nobody else ever held
// it, so its version becomes the floor even when lower (the service counts
// again from 1 after the copy was deleted).
void set_own_key_version_floor(core::WebState& state, std::string_view account_id, std::uint32_t version);

// Deletes the data key, the publication bookkeeping and a pending
// activation; resets WebState keeping high_generation, deleted_at and the
// key-version floor, raised to the forgotten key's version.
[[nodiscard]] std::expected<void, AppError> forget_web_access(AppContext& ctx);

}  // namespace kavro::app
