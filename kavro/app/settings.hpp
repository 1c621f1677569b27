// The settings table as the application uses it, and the settings document
// (AppSettings) held by the context.
//
//   settings_get_json   the key's stored JSON value, or nothing; a stored
//                       text that is not JSON is a Serialization DbError
//   settings_put_json   stores the compact JSON text under the key
//   delete_setting      removes the key (none is no error)
//
// save_app_settings validates, stores under "app" with the writer lock held
// for that one statement, swaps the cached copy and sends data-changed
// "settings". Concurrent saves run one at a time, so the cached settings
// always equal the stored document.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::string_view kSettingsKeyApp = "app";
inline constexpr std::string_view kSettingsKeyAccountState = "account_state";
inline constexpr std::string_view kSettingsKeyWebState = "web_sync_state";

[[nodiscard]] db::DbResult<std::optional<core::json::Value>> settings_get_json(db::Connection& conn,
                                                                               std::string_view key);
[[nodiscard]] db::DbResult<void> settings_put_json(db::Connection& conn, std::string_view key,
                                                   std::string_view compact_json);
[[nodiscard]] db::DbResult<void> settings_put_json(db::Connection& conn, std::string_view key,
                                                   const core::json::Value& value);
[[nodiscard]] db::DbResult<void> delete_setting(db::Connection& conn, std::string_view key);

// The first rule that fails, in order: reference currency, time zone,
// language, theme, breakeven rule, sync interval, annualisation days,
// intelligence mode, local model URL (when enabled), API endpoint (in api
// mode). Nothing when all hold.
[[nodiscard]] std::optional<std::string> validate_app_settings(const core::AppSettings& settings);

// The stored "app" document: the defaults when there is none, a
// Serialization DbError when the text is not JSON, "impostazioni non
// leggibili: …" when it is no settings document. Decoded from the stored
// text, so a key written twice is refused too.
[[nodiscard]] std::expected<core::AppSettings, AppError> load_stored_settings(db::Connection& conn);

[[nodiscard]] std::expected<core::AppSettings, AppError> save_app_settings(AppContext& ctx,
                                                                           const core::AppSettings& settings);

}  // namespace kavro::app
