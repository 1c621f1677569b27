/*
 * Turns export folders on disk into scan entries and ties them to stored accounts. A scan picks
 * candidate folders, reads each account.json through preview, counts and drops exports of the
 * other platform, and sorts the rest. Linking is a separate pass over a finished scan, comparing
 * folders first and then login with server. The last two functions work without a scan: one reads
 * an export's identity, the other finds the file for a linked account.
 */
#include "kavro/app/bridge/exports.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "kavro/app/bridge/terminals.hpp"
#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/providers/metatrader/files.hpp"
#include "kavro/connectors/providers/metatrader/settings.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::app {
namespace {

namespace fs = std::filesystem;
namespace imp = connectors::importers;
namespace mtf = connectors::metatrader;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  // Only a to z change, whatever the locale; the bytes of non-ASCII UTF-8 text pass through
  // untouched.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return upper_ascii(a) == upper_ascii(b); }

bool is_file(const fs::path& p) {
  // With the error code overload a missing or unreadable path gives false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> setting(const db::Account& a, std::string_view key) {
  if (!a.settings.is_object()) return std::nullopt;
  return mtf::bridge_setting(a.settings, key);
}

std::optional<std::string> external_ref(const db::Account& a) {
  if (!a.external_ref) return std::nullopt;
  // The login is compared byte for byte; an empty one is no login.
  if (a.external_ref->empty()) return std::nullopt;
  return a.external_ref;
}

// Contest accounts count as demo. " account_trade_mode_demo" is trimmed and uppercased, loses the
// prefix and gives true; an unknown mode gives nullopt, so it is not taken for a real account.
std::optional<bool> demo_of(const core::json::Value& doc) {
  auto text = connectors::json_field_text(doc, "trade_mode");
  if (!text) return std::nullopt;
  std::string m = upper_ascii(imp::trim_white_space(*text));
  constexpr std::string_view prefix = "ACCOUNT_TRADE_MODE_";
  if (m.starts_with(prefix)) m.erase(0, prefix.size());
  if (m == "0" || m == "1" || m == "DEMO" || m == "CONTEST") return true;
  if (m == "2" || m == "REAL") return false;
  return std::nullopt;
}

BridgeExport preview(const fs::path& folder, std::int64_t now_ms) {
  BridgeExport e;
  e.folder = folder.string();
  auto info = mtf::read_account_json(folder);
  // A failed read still yields an entry, holding just the folder and the problem text.
  if (!info) {
    e.problem = info.error().display();
    return e;
  }
  const core::json::Value& doc = info->doc;
  e.platform = info->platform;
  e.login = info->login;
  e.server = info->server;
  // A missing exporter field compares unequal to "ea", so live is then false.
  e.live = connectors::json_field_text(doc, "exporter") == std::optional<std::string>("ea");
  e.demo = demo_of(doc);
  if (auto company = connectors::json_field_text(doc, "company")) {
    if (!imp::trim_white_space(*company).empty()) e.company = *company;
  }
  if (auto currency = connectors::json_field_text(doc, "currency")) e.currency = upper_ascii(*currency);
  const auto g = mtf::account_json_int(*info, "time_gmt");
  // The bound keeps the seconds to milliseconds product from overflowing; a time of zero or less
  // counts as absent. 1700000000 becomes 1700000000000.
  if (g && *g > 0 && *g <= std::numeric_limits<std::int64_t>::max() / 1000) e.exported_at = *g * 1000;
  for (auto key : {"trade_allowed", "terminal_trade_allowed", "mql_trade_allowed"}) {
    if (connectors::json_field_bool(doc, key) == true) {
      e.trading_enabled = true;
      break;
    }
  }
  e.server_offset_sec = mtf::account_json_int(*info, "server_gmt_offset_sec");
  // Needs exported_at set above, since suggestions are worked out for the export's own time, or
  // now_ms without one.
  if (e.server_offset_sec) {
    e.timezone_suggestions = imp::mt::server_timezone_suggestions(static_cast<double>(*e.server_offset_sec),
                                                                  e.exported_at.value_or(now_ms));
  }
  return e;
}

}  // namespace

std::string normalize_bridge_folder(std::string_view folder) {
  // " C:/Data/MT4/ " becomes "c:\data\mt4". Trimming comes first, because trailing white space
  // would hide the slash from the loop.
  std::string_view t = imp::trim_white_space(folder);
  while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
  std::string s(t);
  std::replace(s.begin(), s.end(), '/', '\\');
  return imp::to_lower_full(s);
}


std::expected<BridgeScan, AppError> read_bridge_account(std::string_view platform,
                                                       const std::optional<std::string>& folder,
                                                       std::int64_t now_ms) {
  auto p = parse_mt_platform(platform);
  if (!p) return std::unexpected(std::move(p.error()));
  BridgeScan scan;
  std::optional<fs::path> root;
  if (folder) {
    const std::string_view t = imp::trim_white_space(*folder);
    if (!t.empty()) root = fs::path(std::string(t));
  }
  if (!root) root = mtf::bridge_export_root();
  // Having no root is not an error: the caller gets an empty scan.
  if (!root) return scan;
  scan.root = root->string();
  std::error_code ec;
  scan.root_exists = fs::is_directory(*root, ec);
  std::vector<fs::path> candidates;
  // A root that is itself an export is the sole candidate; otherwise its direct children are
  // checked, no deeper.
  if (is_file(*root / "account.json")) {
    candidates.push_back(*root);
  } else {
    fs::directory_iterator it(*root, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_file(it->path() / "account.json")) candidates.push_back(it->path());
      }
    }
  }
  for (const auto& c : candidates) {
    BridgeExport e = preview(c, now_ms);
    // An export without a platform, such as one that failed to read, is kept so its problem can be
    // shown.
    if (e.platform && !equal_ignoring_ascii_case(*e.platform, *p)) {
      ++scan.other_platform;
      continue;
    }
    scan.exports.push_back(std::move(e));
  }
  // Directory order is unspecified, so sort newest first, undated last, ties by folder. Times
  // 2000, none, 3000 come out as 3000, 2000, none.
  std::stable_sort(scan.exports.begin(), scan.exports.end(), [](const BridgeExport& a, const BridgeExport& b) {
    if (a.exported_at.has_value() != b.exported_at.has_value()) return a.exported_at.has_value();
    if (a.exported_at && *a.exported_at != *b.exported_at) return *a.exported_at > *b.exported_at;
    return a.folder < b.folder;
  });
  return scan;
}

void mark_linked_bridge_exports(BridgeScan& scan, const std::vector<db::Account>& accounts) {
  for (auto& e : scan.exports) {
    // Clears the earlier result, so a scan can be marked again after accounts change.
    e.linked_account.reset();
    for (const auto& a : accounts) {
      if (a.connection != core::ConnectionMethod::LocalBridge) continue;
      const auto folder = setting(a, "bridgeFolder");
      bool match = folder && normalize_bridge_folder(*folder) == normalize_bridge_folder(e.folder);
      if (!match) {
        const auto login = external_ref(a);
        if (login && e.login && *login == *e.login) {
          const auto server = setting(a, "server");
          // With both servers known they decide, even if the folders differ. With either unknown,
          // the login alone suffices only for an account that has no bridgeFolder; one with a
          // folder setting has already failed the folder test.
          match = e.server && server ? equal_ignoring_ascii_case(*e.server, *server) : !folder.has_value();
        }
      }
      if (match) {
        e.linked_account = a.name;
        break;
      }
    }
  }
}

// Gives nullopt when account.json can't be read; after a successful read, login or server may
// still be empty.
std::optional<BridgeExportIdentity> read_bridge_export_identity(std::string_view folder) {
  auto info = mtf::read_account_json(fs::path(std::string(folder)));
  if (!info) return std::nullopt;
  return BridgeExportIdentity{info->login, info->server};
}

// Gives nullopt for other providers and for connections other than the local bridge. The folder
// setting, login and server are all handed to the search, which picks the folder.
std::optional<fs::path> bridge_account_json_path(const db::Account& account) {
  std::string_view platform;
  if (account.provider == core::ProviderId::Metatrader4) {
    platform = "MT4";
  } else if (account.provider == core::ProviderId::Metatrader5) {
    platform = "MT5";
  } else {
    return std::nullopt;
  }
  if (account.connection != core::ConnectionMethod::LocalBridge) return std::nullopt;
  std::optional<fs::path> folder;
  if (auto f = setting(account, "bridgeFolder")) folder = fs::path(*f);
  std::optional<std::string> login;
  if (account.external_ref) login = *account.external_ref;
  auto found = mtf::find_export_folder(folder, platform, login, setting(account, "server"));
  if (!found) return std::nullopt;
  return *found / "account.json";
}

}  // namespace kavro::app
