/*
 * Turns an account's stored settings and the export folder they lead to into one BridgeConfig.
 * Control runs one way through resolve_bridge_config: settings are read and trimmed, the folder is
 * found, its account.json is read and matched against the account, and then the clock, warnings
 * and currency are filled in. A failure up to the clock step ends the run with a ConnectorError,
 * while an unset time zone or an older exporter just adds a warning. Nothing is kept between
 * calls; the current time comes in through the WallClock argument.
 */
#include "kavro/connectors/providers/metatrader/settings.hpp"

#include <charconv>
#include <limits>

#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::metatrader {
namespace {

namespace mt = importers::mt;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Shifts just the 26 ASCII lower-case letters, whatever the locale, so "eur" becomes "EUR" and
    // bytes of a multi-byte character pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Yields at least one number: "1.2.0" gives {1, 2, 0}, "1..3" gives {1, 0, 3} and an empty text
// gives {0}.
std::vector<std::uint32_t> version_parts(std::string_view v) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = v.find('.', start);
    const std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first non-digit without an error, so the end pointer is checked too:
    // "2b" counts as 0, not 2. A part too large for 32 bits also becomes 0.
    if (ec != std::errc() || p != part.data() + part.size() || part.empty()) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> bridge_setting(const core::json::Value& settings, std::string_view key) {
  const core::json::Value* v = settings.find(key);
  // A member of another JSON type, such as a number, counts as unset, just like a missing or blank
  // one, so callers have a single "not set" case to handle.
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  const std::string_view t = importers::trim_white_space(*v->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool version_less(std::string_view a, std::string_view b) {
  const auto x = version_parts(a);
  const auto y = version_parts(b);
  // Parts compare as numbers, not text: {1, 10, 0} is not less than {1, 2, 0}, though "1.10.0"
  // sorts before "1.2.0" as a string.
  return x < y;  // lexicographic: equal prefixes make the shorter smaller
}

std::string server_offset_hint(const AccountJsonInfo& info, std::int64_t offset, const WallClock& clock) {
  const auto g = account_json_int(info, "time_gmt");
  // time_gmt is in seconds and the suggestions take milliseconds, so 1700000000 becomes
  // 1700000000000. The upper bound keeps the multiplication from overflowing; zero, negative or
  // huge values fall back to the clock.
  const std::int64_t at = g && *g > 0 && *g < std::numeric_limits<std::int64_t>::max() / 1000 ? *g * 1000 : now_ms(clock);
  std::string out;
  for (const auto& s : mt::server_timezone_suggestions(static_cast<double>(offset), at)) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

std::expected<BridgeConfig, ConnectorError> resolve_bridge_config(Platform platform, const db::Account& account,
                                                                 const WallClock& clock) {
  const auto folder_setting = bridge_setting(account.settings, "bridgeFolder");
  const auto server_setting = bridge_setting(account.settings, "server");
  std::optional<std::string> login;
  if (account.external_ref) {
    const std::string_view t = importers::trim_white_space(*account.external_ref);
    // A blank reference leaves login empty, which also switches off the login comparison further
    // down.
    if (!t.empty()) login = std::string(t);
  }
  const std::string_view ptext = platform_text(platform);
  std::optional<fs::path> folder_path;
  if (folder_setting) folder_path = fs::path(*folder_setting);
  auto folder = find_export_folder(folder_path, ptext, login, server_setting);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto info = read_account_json(*folder);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->platform.size() != 3 || info->platform != ptext) {
    return std::unexpected(ConnectorError::config("la cartella contiene un'esportazione " + info->platform +
                                                  " ma il conto è " + std::string(ptext)));
  }
  // Compared as text, and just when both sides name a login; an export or an account without one
  // is let through.
  if (login && info->login && *info->login != *login) {
    return std::unexpected(
        ConnectorError::config("l'esportazione è del conto " + *info->login + ", non del conto " + *login));
  }
  BridgeConfig cfg;
  cfg.folder = *folder;
  if (auto tz = bridge_setting(account.settings, "serverTimezone")) {
    auto parsed = importers::parse_server_utc_offset(*tz);
    // A time zone that was set but can't be parsed is an error, not a reason to fall back to the
    // estimate, so a typing mistake can't silently shift the times.
    if (!parsed) return std::unexpected(ConnectorError::config("fuso orario del server non valido: '" + *tz + "'"));
    cfg.clock = *parsed;
    cfg.clock_configured = true;
  } else {
    std::string hint = "nessun suggerimento";
    // Without an offset in the export, seconds stays 0 and the clock reads as UTC. With one, the
    // hint uses the raw value while the clock uses the rounded one.
    std::int32_t seconds = 0;
    if (auto offset = account_json_int(*info, "server_gmt_offset_sec")) {
      hint = server_offset_hint(*info, *offset, clock);
      seconds = mt::round_offset_to_quarter_hour(static_cast<double>(*offset));
    }
    cfg.clock = importers::FixedOffset{seconds};
    cfg.warnings.push_back("Fuso orario del server non impostato: applicato l'offset attuale " +
                           mt::format_utc_offset(seconds) +
                           " a tutto lo storico (stima; possibile errore di 1 ora nei periodi con ora legale "
                           "diversa). Suggerimenti: " +
                           hint + ".");
  }
  if (json_field_text(info->doc, "exporter") == std::optional<std::string>("ea")) {
    const std::string v = json_field_text(info->doc, "exporter_version").value_or("");
    // A missing version is "", which parses to {0} and so is older than kBridgeVersion; the
    // warning then shows "?".
    if (version_less(v, kBridgeVersion)) {
      cfg.warnings.push_back("Kavro Bridge " + (v.empty() ? std::string("?") : v) +
                             " nel terminale è una versione precedente (attuale " + std::string(kBridgeVersion) +
                             "): aggiornalo da Accounts → Aggiungi conto → MetaTrader → «Aggiorna» accanto al "
                             "terminale, poi riavvia il terminale.");
    }
  }
  cfg.currency = upper_ascii(json_field_text(info->doc, "currency").value_or(""));
  // Moved last, because the reads of info->doc above need it intact.
  cfg.account_json = std::move(*info);
  return cfg;
}

}  // namespace kavro::connectors::metatrader
