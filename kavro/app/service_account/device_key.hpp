// This PC's device key and the local sign-out.
//
// The key is the 32-byte Ed25519 seed under the credential target
// "Kavro/account/device" ("…-dev" against a development service), attribute
// `sk` in base64url (43 characters); the public key is derived when loaded.
// A key that is missing or malformed signs the PC out with
// missing_device_key as soon as a signed call needs it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/signer.hpp"
#include "kavro/core/codec/service_state.hpp"

namespace kavro::app {

class AppContext;

[[nodiscard]] std::string device_key_target(const AppContext& ctx);
[[nodiscard]] std::string data_key_target(const AppContext& ctx);

// This installation's id, "pc_" + 16 lower-case hex digits, made once in
// <data>/device-id (0600) and then read from there.
[[nodiscard]] std::expected<std::string, AppError> installation_device_id(AppContext& ctx);

// The signer of the stored session's handle; nothing when the key is absent
// or malformed; the store's error otherwise.
[[nodiscard]] std::expected<std::optional<DeviceSigner>, AppError> load_device_key(AppContext& ctx,
                                                                                  const core::Session& session);
[[nodiscard]] std::expected<void, AppError> store_device_key(AppContext& ctx, std::span<const std::uint8_t> seed);
// The key, or a local sign-out (missing_device_key) and
// account_missing_device_key.
[[nodiscard]] std::expected<DeviceSigner, AppError> device_key_or_sign_out(AppContext& ctx,
                                                                           const core::Session& session);
// The stored session or account_signed_out, then its key.
[[nodiscard]] std::expected<DeviceSigner, AppError> require_account_session(AppContext& ctx);

// Deletes the device key, forgets web access, clears the session (ended :=
// `end`), audits the sign-out when a session was stored, emits the reason.
// Credential and web-access steps happen even when later ones fail.
[[nodiscard]] std::expected<void, AppError> sign_out_locally(AppContext& ctx, std::optional<core::StateIssue> end,
                                                             std::string_view reason);
// A device_revoked refusal: local sign-out with the service's message, then
// the refusal's error.
[[nodiscard]] AppError handle_device_revoked(AppContext& ctx, std::string_view service_message);

[[nodiscard]] AppError missing_device_key_error();

}  // namespace kavro::app
