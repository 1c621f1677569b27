/*
 * Stores JSON values by key in the settings table and keeps the application settings valid, saved
 * and cached. The key helpers work on the connection they are given and leave locking to the
 * caller. save_app_settings() runs the order that matters: validate, write through the context's
 * writer inside the cache update, then announce. load_stored_settings() goes the other way, from
 * the row to a decoded document, while app_settings_snapshot() reads the cache and not the table.
 */
#include "kavro/app/settings.hpp"

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/core/codec/local_model_url.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/tz_names.hpp"
#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::app {

// An absent key gives an empty optional inside a successful result. Any text that parses gives a
// filled one, so a stored JSON null is not mistaken for a missing key.
db::DbResult<std::optional<core::json::Value>> settings_get_json(db::Connection& conn, std::string_view key) {
  KAVRO_TRY(auto text, conn.query_optional("SELECT value FROM settings WHERE key = ?1",
                                           [](const db::Statement& s) { return s.col_text(0); }, key));
  if (!text) return std::optional<core::json::Value>();
  auto parsed = core::json::parse(*text);
  if (!parsed) return std::unexpected(db::DbError::serialization(parsed.error().display()));
  return std::optional<core::json::Value>(std::move(*parsed));
}

// One upsert statement, so an existing key is overwritten without a moment in which its row is
// gone.
db::DbResult<void> settings_put_json(db::Connection& conn, std::string_view key, std::string_view compact_json) {
  KAVRO_TRY_VOID(conn.execute(
      "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
      compact_json));
  return {};
}

db::DbResult<void> settings_put_json(db::Connection& conn, std::string_view key, const core::json::Value& value) {
  // The cast selects the text overload. The temporary string lives until the call has returned, so
  // the view stays valid during the write.
  return settings_put_json(conn, key, std::string_view(core::json::to_text(value)));
}

db::DbResult<void> delete_setting(db::Connection& conn, std::string_view key) {
  KAVRO_TRY_VOID(conn.execute("DELETE FROM settings WHERE key = ?1", key));
  return {};
}

std::optional<std::string> validate_app_settings(const core::AppSettings& s) {
  if (!core::is_reference_currency(s.reference_currency)) {
    return "valuta di riferimento non supportata: " + s.reference_currency;
  }
  // Only the listed names, as every view takes them: a name the system
  // happens to hold ("posixrules", "localtime") would be refused later.
  if (!core::is_listed_timezone_name(s.timezone)) return core::CoreError::invalid_timezone(s.timezone).display();
  // Being listed is not enough: the zone must also load here. Only the error is used.
  if (auto zone = core::TimeZone::from_name(s.timezone); !zone) return zone.error().display();
  if (s.language != "it" && s.language != "en") return std::string("lingua non supportata");
  if (s.theme != "system" && s.theme != "light" && s.theme != "dark") return std::string("tema non valido");
  if (auto bad = engine::validate_breakeven_rule(s.breakeven)) return bad;
  // 0 stands outside the range and means manual; otherwise 5 and 1440 are the first and last
  // values accepted, so 4 and 1441 fail.
  if (s.auto_sync_minutes != 0 && (s.auto_sync_minutes < 5 || s.auto_sync_minutes > 1440)) {
    return std::string("intervallo di sincronizzazione: 0 (manuale) o 5–1440 minuti");
  }
  if (s.annualization_days != 252 && s.annualization_days != 365) {
    return std::string("annualizzazione: 252 o 365 giorni");
  }
  const auto& ai = s.intelligence;
  if (ai.mode != "api" && ai.mode != "local") return std::string("modalità Intelligence non valida");
  // Only plain http to this machine: a prefix test would let
  // "http://127.0.0.1.evil.example" or "http://localhost@evil.example" take
  // prompts and trades off the machine.
  if (ai.local_llm_enabled && !core::is_local_model_url(ai.local_llm_url)) {
    return std::string("il modello locale deve essere raggiungibile su 127.0.0.1/localhost");
  }
  // Checked in api mode only, so an http address may stay stored while the mode is local. The
  // local model's address above depends on its own switch, whatever the mode.
  if (ai.mode == "api" && !ai.api_base_url.starts_with("https://")) {
    return std::string("l'endpoint API deve usare HTTPS");
  }
  return std::nullopt;
}

std::expected<core::AppSettings, AppError> load_stored_settings(db::Connection& conn) {
  auto text = conn.query_optional("SELECT value FROM settings WHERE key = ?1",
                                  [](const db::Statement& s) { return s.col_text(0); }, kSettingsKeyApp);
  if (!text) return std::unexpected(AppError::from_db(text.error()));
  if (!*text) return core::AppSettings{};
  // Parsed only to tell broken JSON, a database error, from valid JSON that is no settings
  // document, an internal error. The parsed value is dropped and the decoder reads the text again.
  if (auto parsed = core::json::parse(**text); !parsed) {
    return std::unexpected(AppError::from_db(db::DbError::serialization(parsed.error().display())));
  }
  auto decoded = core::app_settings_from_json(**text);
  if (!decoded) {
    return std::unexpected(AppError::internal(std::string(text::kSettingsUnreadable) + decoded.error().display()));
  }
  return std::move(*decoded);
}

std::expected<core::AppSettings, AppError> save_app_settings(AppContext& ctx, const core::AppSettings& settings) {
  if (auto bad = validate_app_settings(settings)) return std::unexpected(AppError::invalid_input(*bad));
  const std::string text = core::app_settings_to_json(settings);
  // The first function fills the copy, the second stores the text made from the same settings. A
  // database error comes back through saved and ends the save before any event is sent.
  auto saved = ctx.settings.update([&](core::AppSettings& copy) { copy = settings; },
                                   [&](const core::AppSettings&) -> std::expected<void, AppError> {
                                     auto r = ctx.with_writer([&](db::Connection& conn) {
                                       return settings_put_json(conn, kSettingsKeyApp, std::string_view(text));
                                     });
                                     if (!r) return std::unexpected(AppError::from_db(r.error()));
                                     return {};
                                   });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Sent last, so whoever reacts by reading the settings finds the new ones already stored.
  notify_data_changed(ctx, "settings");
  return settings;
}

core::AppSettings app_settings_snapshot(const AppContext& ctx) { return ctx.settings.snapshot(); }

}  // namespace kavro::app
