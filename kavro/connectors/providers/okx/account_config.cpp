// The key's account configuration: refused unless it can only read.
#include <set>

#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors::okx {

// A word without a translation is returned in quotes, so the user still sees which permission was
// found.
std::string okx_permission_label(std::string_view word) {
  if (word == "trade") return "Trade (trading e trasferimenti)";
  if (word == "withdraw") return "Withdraw (prelievi)";
  return fmt::format("'{}'", word);
}

// Only the first row is read. The permission checks come before any field is filled, so a refused
// key never yields a partial configuration.
std::expected<OkxAccountConfig, ConnectorError> okx_account_config(const Rows& rows) {
  if (rows.empty()) return std::unexpected(ConnectorError::unexpected_response("configurazione del conto OKX vuota"));
  const Value& row = rows.front();
  auto perm = json_field_text(row, "perm");
  if (!perm) {
    return std::unexpected(ConnectorError::not_read_only(
        "impossibile confermare che la chiave OKX sia di sola lettura (campo 'perm' assente)"));
  }
  // The set drops repeated words and sorts them, which keeps the order in the error message
  // stable.
  std::set<std::string> words;
  std::string_view rest = *perm;
  while (true) {
    const std::size_t comma = rest.find(',');
    // At the last piece comma is npos, and substr then takes the rest of the text. "read_only,
    // trade" yields read_only and trade.
    const std::string_view piece = core::trim_white_space(rest.substr(0, comma));
    if (!piece.empty()) words.emplace(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string beyond;
  for (const auto& w : words) {
    // Anything but read_only counts as going beyond reading, so a permission word unknown to this
    // code is refused too.
    if (w == "read_only") continue;
    if (!beyond.empty()) beyond += ", ";
    beyond += okx_permission_label(w);
  }
  if (!beyond.empty()) {
    return std::unexpected(ConnectorError::not_read_only(fmt::format(
        "la chiave OKX ha permessi oltre alla lettura: {}. Crea una nuova chiave con il solo permesso 'Read'.", beyond)));
  }
  // Past the check above, the set holds read_only or nothing; this catches a field made only of
  // commas or blanks.
  if (!words.contains("read_only")) {
    return std::unexpected(ConnectorError::missing_permission("la chiave OKX non ha il permesso 'Read'"));
  }
  OkxAccountConfig config;
  if (!json_field_text(row, "ip")) {
    config.warnings.emplace_back("Chiave OKX senza IP associato: per sicurezza associala all'IP di questo PC");
  }
  auto uid = json_field_text(row, "uid");
  auto main_uid = json_field_text(row, "mainUid");
  if (uid && main_uid && *uid != *main_uid) {
    config.warnings.emplace_back("Chiave di un sub-account OKX: vengono letti solo i dati del sub-account");
  }
  auto pos_mode = json_field_text(row, "posMode");
  // An absent or unknown mode matches neither comparison and leaves the default position mode.
  if (pos_mode == std::optional<std::string>("net_mode")) config.position_mode = core::PositionMode::Netting;
  if (pos_mode == std::optional<std::string>("long_short_mode")) config.position_mode = core::PositionMode::Hedging;
  config.acct_lv = json_field_text(row, "acctLv");
  config.uid = std::move(uid);
  config.permissions.raw_permissions.assign(words.begin(), words.end());
  config.permissions.can_read = true;
  config.permissions.can_trade = false;
  config.permissions.can_withdraw = false;
  config.permissions.can_transfer = false;
  // The notes are a copy, so warnings have to be added before this line to appear in both places.
  config.permissions.notes = config.warnings;
  return config;
}

}  // namespace kavro::connectors::okx
