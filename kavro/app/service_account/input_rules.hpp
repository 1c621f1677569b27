// What the user types for the service account, checked before any request:
// e-mail address, e-mailed code, password, this PC's name, handles. Every
// refusal is invalid_input with its fixed Italian message. Also the masked
// e-mail shown in the interface and the audit log, and this PC's name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::string_view kInvalidEmail = "Indirizzo email non valido.";
inline constexpr std::string_view kInvalidEmailCode = "Il codice è di 6 cifre: lo trovi nell'email appena ricevuta.";
inline constexpr std::string_view kInvalidHandle = "identificativo del dispositivo non valido";
inline constexpr std::string_view kInvalidDeviceName = "il nome del dispositivo deve avere 1–60 caratteri";
inline constexpr std::string_view kEmptyPassword = "Inserisci la password.";
// The settings key of this PC's name.
inline constexpr std::string_view kDeviceNameKey = "license_device_name";

[[nodiscard]] std::expected<std::string, AppError> validate_email(std::string_view text);
[[nodiscard]] std::expected<std::string, AppError> validate_email_code(std::string_view text);
[[nodiscard]] std::expected<void, AppError> validate_password(std::string_view password, std::string_view email);
[[nodiscard]] std::expected<std::string, AppError> normalize_device_name(std::string_view text);
// prefix "pc" or "ws"; the trimmed handle, its case kept.
[[nodiscard]] std::expected<std::string, AppError> parse_handle(std::string_view text, std::string_view prefix);
[[nodiscard]] std::string mask_email(std::string_view text);
// ASCII letters compared without case (the own-PC guards: parse_handle
// keeps the case, so "pc_ABCD…" names the same PC as "pc_abcd…").
[[nodiscard]] bool same_handle(std::string_view a, std::string_view b);

// Unicode normalisation form C (canonical composition) into a wiped buffer;
// internal when the text cannot be normalised.
[[nodiscard]] std::expected<security::SecretString, AppError> nfc_secret(std::string_view text);
// Characters (Unicode scalar values) of UTF-8 text.
[[nodiscard]] std::size_t code_point_count(std::string_view text);

// This PC's name: the stored license_device_name when it passes the rule,
// else the platform's default. Nothing is written.
[[nodiscard]] std::string load_device_name(db::Pool& pool);
[[nodiscard]] std::string current_device_name(const AppContext& ctx);
[[nodiscard]] std::expected<void, AppError> set_device_name(AppContext& ctx, std::string_view name);

}  // namespace kavro::app
