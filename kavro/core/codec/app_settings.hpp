// The user's settings document (stored under the settings key "app") and
// its intelligence sub-document.
//
// Field order is the JSON key order of the stored form and of the settings
// commands' results. The reader accepts an object (any key order, unknown
// keys ignored, a repeated key refused), a positional array of at most 17
// elements, and the legacy single key "breakevenTolerance". Validation
// is in kavro/app/settings.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/json/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::core {

// Local model served by a program on this machine.
inline constexpr std::string_view kDefaultLocalLlmUrl = "http://127.0.0.1:11434";
// Hosted chat-completion router used in "api" mode.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://openrouter.ai/api/v1";

struct IntelligenceSettings {
  std::string mode = "local";
  bool local_llm_enabled = false;
  std::string local_llm_url = std::string(kDefaultLocalLlmUrl);
  std::string local_llm_model;
  std::string api_base_url = std::string(kDefaultApiBaseUrl);
  std::string api_model;
  bool mask_identifiers = true;

  [[nodiscard]] static IntelligenceSettings defaults() { return {}; }
  friend bool operator==(const IntelligenceSettings&, const IntelligenceSettings&) = default;
};

// The settings' own breakeven default (gross, 0, 0.1) differs from the
// record default of BreakevenRule (net, 0, 0.1): a document without a
// "breakeven" key gets gross, an empty "breakeven" object gets net.
[[nodiscard]] inline BreakevenRule default_settings_breakeven() {
  BreakevenRule rule;
  rule.mode = BreakevenMode::Gross;
  return rule;
}

struct AppSettings {
  bool onboarding_completed = false;
  std::string language = "it";
  std::string theme = "dark";
  bool accessible_pnl_colors = false;
  std::string reference_currency = "USD";
  std::string timezone = "Europe/Rome";
  DayBasis day_basis = DayBasis::CloseTime;
  BreakevenRule breakeven = default_settings_breakeven();
  bool stablecoin_parity = true;
  std::uint32_t auto_sync_minutes = 30;
  bool fx_auto_update = true;
  bool market_data_enabled = true;
  bool auto_update_check = true;
  bool demo_mode = false;
  std::uint32_t annualization_days = 365;
  Decimal risk_free_rate = Decimal::from_i64(0);
  IntelligenceSettings intelligence;

  [[nodiscard]] static AppSettings defaults() { return {}; }
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Number of positional elements the array form may carry.
inline constexpr std::size_t kAppSettingsFieldCount = 17;

// Stored-document reader (object, array or the legacy key); a wrong type,
// a repeated key or more than 17 array elements is an error.
[[nodiscard]] std::expected<AppSettings, json::Error> read_app_settings(const json::Value& doc);
// Text form: positions are appended to errors and repeated keys refused.
[[nodiscard]] std::expected<AppSettings, json::Error> app_settings_from_json(std::string_view text);
[[nodiscard]] std::expected<IntelligenceSettings, json::Error> read_intelligence_settings(const json::Value& doc);

// Validation of the whole document (validate_app_settings) lives with the
// application (kavro/app/settings.hpp): the breakeven rule check is the
// engine's.

// True when the URL is plain http to this machine: scheme "http", host
// exactly 127.0.0.1, localhost or [::1], then the end, ":port" or "/", and
// no user-info. Used by the settings check and the intelligence status.
[[nodiscard]] bool is_loopback_http_url(std::string_view url);

// True for the ten reference currencies (exact, upper case).
[[nodiscard]] bool is_reference_currency(std::string_view code);

namespace json {
// Compact JSON, every key in declaration order.
void write_app_settings(std::string& out, const AppSettings& settings);
void write_intelligence_settings(std::string& out, const IntelligenceSettings& settings);
}  // namespace json

[[nodiscard]] std::string app_settings_to_json(const AppSettings& settings);

}  // namespace kavro::core
