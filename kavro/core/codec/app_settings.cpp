/*
 * Reads and writes the application settings document, and tests reference currency codes and local
 * URLs. Reading starts from the defaults and overwrites a field for each known key found, with one
 * template reader over a parsed tree or raw text; nested records are read in place from the same
 * reader. An older tolerance key is held back until the whole document has been read, as it counts
 * only when no breakeven rule was given. The readers do not call the URL and currency tests, so a
 * document that reads well may still hold values those tests refuse.
 */
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/local_model_url.hpp"

#include <algorithm>
#include <array>

#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {

namespace {

// A key's position is the index that read_intelligence switches on, and also its place in the
// array form, so a reordering here changes the meaning of stored arrays.
constexpr std::array<std::string_view, 7> kIntelligenceKeys{
    "mode", "localLlmEnabled", "localLlmUrl", "localLlmModel", "apiBaseUrl", "apiModel", "maskIdentifiers"};

// The 17 fields, then the legacy key that only the object form knows.
constexpr std::array<std::string_view, kAppSettingsFieldCount + 1> kSettingsKeys{
    "onboardingCompleted", "language",         "theme",           "accessiblePnlColors", "referenceCurrency",
    "timezone",            "dayBasis",         "breakeven",       "stablecoinParity",    "autoSyncMinutes",
    "fxAutoUpdate",        "marketDataEnabled", "autoUpdateCheck", "demoMode",            "annualizationDays",
    "riskFreeRate",        "intelligence",     "breakevenTolerance"};
// Must stay the position of "breakeven" in kSettingsKeys and match case 7 in read_settings.
constexpr std::size_t kBreakevenIndex = 7;
constexpr std::size_t kLegacyIndex = kAppSettingsFieldCount;

constexpr std::array<std::string_view, 10> kReferenceCurrencies{"USD", "EUR", "GBP", "CHF",  "JPY",
                                                                 "AUD", "CAD", "BTC", "USDT", "USDC"};

// The rule as a nested member: the same field rules as the record reader
// of app_records, over whichever reader the document is read with.
template <class R>
json::Result<BreakevenRule> read_breakeven_rule_with(R& r) {
  static constexpr std::array<std::string_view, 3> keys{"mode", "amount", "r"};
  BreakevenRule v;
  auto read_field = [&v](R& x, std::size_t index) -> json::Result<void> {
    if (index == 0) {
      KAVRO_TRY(BreakevenMode m, codec::read_code<BreakevenMode>(x));
      v.mode = m;
      return {};
    }
    KAVRO_TRY(Decimal d, codec::read_decimal(x));
    (index == 1 ? v.amount : v.r) = d;
    return {};
  };
  KAVRO_TRY_VOID(codec::read_struct(r, "struct BreakevenRule", keys, codec::ShortArray::Defaults, read_field));
  return v;
}

template <class R>
json::Result<IntelligenceSettings> read_intelligence(R& r) {
  IntelligenceSettings v;
  auto read_field = [&v](R& x, std::size_t index) -> json::Result<void> {
    // The two booleans, indices 1 and 6, are read and returned here because the code after this
    // switch reads a string.
    switch (index) {
      case 1:
      case 6: {
        KAVRO_TRY(bool b, codec::read_bool(x));
        (index == 1 ? v.local_llm_enabled : v.mask_identifiers) = b;
        return {};
      }
      default: break;
    }
    KAVRO_TRY(std::string s, codec::read_string(x));
    switch (index) {
      case 0: v.mode = std::move(s); break;
      case 2: v.local_llm_url = std::move(s); break;
      case 3: v.local_llm_model = std::move(s); break;
      case 4: v.api_base_url = std::move(s); break;
      default: v.api_model = std::move(s); break;
    }
    return {};
  };
  KAVRO_TRY_VOID(codec::read_struct(r, "struct IntelligenceSettings", kIntelligenceKeys, codec::ShortArray::Defaults,
                                    read_field));
  return v;
}

template <class R>
json::Result<AppSettings> read_settings(R& r) {
  AppSettings v;
  // Kept aside rather than applied at once: keys may come in any order, and breakeven may still
  // follow.
  std::optional<std::string> legacy_tolerance;
  auto read_field = [&](R& x, std::size_t index) -> json::Result<void> {
    auto set_bool = [&x](bool& field) -> json::Result<void> {
      KAVRO_TRY(bool b, codec::read_bool(x));
      field = b;
      return {};
    };
    auto set_string = [&x](std::string& field) -> json::Result<void> {
      KAVRO_TRY(std::string s, codec::read_string(x));
      field = std::move(s);
      return {};
    };
    auto set_u32 = [&x](std::uint32_t& field) -> json::Result<void> {
      KAVRO_TRY(std::uint32_t n, codec::read_u32(x));
      field = n;
      return {};
    };
    switch (index) {
      case 0: return set_bool(v.onboarding_completed);
      case 1: return set_string(v.language);
      case 2: return set_string(v.theme);
      case 3: return set_bool(v.accessible_pnl_colors);
      case 4: return set_string(v.reference_currency);
      case 5: return set_string(v.timezone);
      case 6: {
        KAVRO_TRY(DayBasis basis, codec::read_code<DayBasis>(x));
        v.day_basis = basis;
        return {};
      }
      case 7: {
        KAVRO_TRY(BreakevenRule rule, read_breakeven_rule_with(x));
        v.breakeven = rule;
        return {};
      }
      case 8: return set_bool(v.stablecoin_parity);
      case 9: return set_u32(v.auto_sync_minutes);
      case 10: return set_bool(v.fx_auto_update);
      case 11: return set_bool(v.market_data_enabled);
      case 12: return set_bool(v.auto_update_check);
      case 13: return set_bool(v.demo_mode);
      case 14: return set_u32(v.annualization_days);
      case 15: {
        KAVRO_TRY(Decimal d, codec::read_decimal(x));
        v.risk_free_rate = d;
        return {};
      }
      case 16: {
        KAVRO_TRY(IntelligenceSettings s, read_intelligence(x));
        v.intelligence = std::move(s);
        return {};
      }
      default: {
        // Older documents carried a bare tolerance; anything but a string is
        // ignored, whatever it holds.
        KAVRO_TRY(json::Kind kind, x.peek());
        // An ignored value still has to be consumed, so that the reader stands at the next key.
        if (kind != json::Kind::String) return x.skip_value();
        KAVRO_TRY(std::string_view s, x.read_string("a string"));
        // Copied because it is used after the reader has moved on through the rest of the
        // document.
        legacy_tolerance = std::string(s);
        return {};
      }
    }
  };
  KAVRO_TRY(json::Kind kind, r.peek());
  // The legacy key exists only in the object form; the array form has the
  // 17 fields.
  const std::span<const std::string_view> keys =
      kind == json::Kind::Object ? std::span<const std::string_view>(kSettingsKeys)
                                 : std::span<const std::string_view>(kSettingsKeys).first(kAppSettingsFieldCount);
  KAVRO_TRY(codec::FieldSet seen,
            codec::read_struct(r, "struct AppSettings", keys, codec::ShortArray::Defaults, read_field));
  // With {"breakevenTolerance":"2.5"} alone, the rule becomes net, 2.5, 0.1. An explicit breakeven
  // wins even if it is {}, since the test is on the key's presence and not its content. A
  // tolerance of 5 marks the key as seen but leaves the string unset, hence the last check.
  if (!seen.test(kBreakevenIndex) && seen.test(kLegacyIndex) && legacy_tolerance) {
    // Text that is no decimal, zero and negative amounts are passed over without an error, which
    // leaves the default rule in place.
    if (auto d = Decimal::parse(*legacy_tolerance); d && d->is_positive()) {
      v.breakeven = BreakevenRule{BreakevenMode::Net, *d, Decimal::from_scaled(1, 1)};
    }
  }
  return v;
}

template <class T, class F>
std::expected<T, json::Error> from_text(std::string_view text, F&& read) {
  json::TextReader r(text);
  KAVRO_TRY(T v, read(r));
  KAVRO_TRY_VOID(r.finish());
  return v;
}

}  // namespace

std::expected<AppSettings, json::Error> read_app_settings(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_settings(r);
}

std::expected<AppSettings, json::Error> app_settings_from_json(std::string_view text) {
  return from_text<AppSettings>(text, [](json::TextReader& r) { return read_settings(r); });
}

std::expected<IntelligenceSettings, json::Error> read_intelligence_settings(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_intelligence(r);
}

// Compares the whole code and its case: "USDT" is in the list, "usd" is not.
bool is_reference_currency(std::string_view code) {
  return std::find(kReferenceCurrencies.begin(), kReferenceCurrencies.end(), code) != kReferenceCurrencies.end();
}

bool is_loopback_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost"), std::string_view("[::1]")}) {
    if (!rest.starts_with(host)) continue;
    std::string_view after = rest.substr(host.size());
    if (after.empty() || after.front() == '/') return true;
    // Stops "localhostx" and "localhost.x", where the name merely begins like an allowed one.
    // Returning at once loses nothing, since none of the three hosts is a prefix of another.
    if (after.front() != ':') return false;
    // A port: digits only, then the end or a path.
    std::size_t i = 1;
    while (i < after.size() && after[i] >= '0' && after[i] <= '9') ++i;
    // i counts the colon as well, so 1 means no digits and 6 means five: ":11434" gives 6 and
    // passes, ":114340" gives 7 and fails.
    if (i == 1 || i > 6) return false;
    return i == after.size() || after[i] == '/';
  }
  return false;
}

bool is_local_model_url(std::string_view url) {
  for (std::string_view host : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (url == host) return true;
    // Otherwise a port must follow the host; a path may follow the port.
    if (!url.starts_with(host) || url.size() == host.size() || url[host.size()] != ':') continue;
    // Has to come before the sum below: it proves that one to five digits follow the colon, so
    // each step adds 0 to 9 and the total, at most 99999, fits 32 bits.
    if (!is_loopback_http_url(url)) return false;
    std::uint32_t port = 0;
    for (std::size_t i = host.size() + 1; i < url.size() && url[i] != '/'; ++i) {
      port = port * 10 + static_cast<std::uint32_t>(url[i] - '0');
    }
    // Turns away port 0 and 65536 to 99999, which five digits allow.
    return port >= 1 && port <= 65535;
  }
  return false;
}

namespace json {

void write_intelligence_settings(std::string& out, const IntelligenceSettings& s) {
  ObjectWriter w(out);
  write_string_field(w, "mode", s.mode);
  write_bool_field(w, "localLlmEnabled", s.local_llm_enabled);
  write_string_field(w, "localLlmUrl", s.local_llm_url);
  write_string_field(w, "localLlmModel", s.local_llm_model);
  write_string_field(w, "apiBaseUrl", s.api_base_url);
  write_string_field(w, "apiModel", s.api_model);
  write_bool_field(w, "maskIdentifiers", s.mask_identifiers);
  w.close();
}

// The names must match kSettingsKeys, or a saved value would not be found on the next read.
// breakevenTolerance is not written: a tolerance taken from an older document goes out as part of
// breakeven.
void write_app_settings(std::string& out, const AppSettings& s) {
  ObjectWriter w(out);
  write_bool_field(w, "onboardingCompleted", s.onboarding_completed);
  write_string_field(w, "language", s.language);
  write_string_field(w, "theme", s.theme);
  write_bool_field(w, "accessiblePnlColors", s.accessible_pnl_colors);
  write_string_field(w, "referenceCurrency", s.reference_currency);
  write_string_field(w, "timezone", s.timezone);
  write_code_field<DayBasis>(w, "dayBasis", s.day_basis);
  w.key("breakeven");
  write_breakeven_rule(w.out(), s.breakeven);
  write_bool_field(w, "stablecoinParity", s.stablecoin_parity);
  write_u32_field(w, "autoSyncMinutes", s.auto_sync_minutes);
  write_bool_field(w, "fxAutoUpdate", s.fx_auto_update);
  write_bool_field(w, "marketDataEnabled", s.market_data_enabled);
  write_bool_field(w, "autoUpdateCheck", s.auto_update_check);
  write_bool_field(w, "demoMode", s.demo_mode);
  write_u32_field(w, "annualizationDays", s.annualization_days);
  write_decimal_field(w, "riskFreeRate", s.risk_free_rate);
  w.key("intelligence");
  write_intelligence_settings(w.out(), s.intelligence);
  w.close();
}

}  // namespace json

std::string app_settings_to_json(const AppSettings& settings) {
  std::string out;
  json::write_app_settings(out, settings);
  return out;
}

}  // namespace kavro::core
