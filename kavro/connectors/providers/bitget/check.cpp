/*
 * Credentials are turned into a signer, the server clock is measured, and only then are signed
 * requests sent to learn what the key may do. The unified reply decides when it carries a
 * permission type; otherwise the classic authority codes do. Refusals travel up as errors, while
 * doubts collect in a warnings list that ends in the CredentialCheck. The reply parsers work on
 * the JSON data alone, so the state carried between steps is the signer's clock offset and the
 * BitgetKeyCheck being filled.
 */
#include "kavro/connectors/providers/bitget/check.hpp"

#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/connectors/support/platform_texts.hpp"

namespace kavro::connectors::bitget {

namespace {

using Kind = ConnectorError::Kind;

struct WriteAuthority {
  std::string_view code;
  std::string_view label;
};

// A classic key is refused only for codes in this table, matched exactly and case-sensitively. The
// order here is the order of the labels in the refusal text, whatever order Bitget returned the
// codes in.
constexpr WriteAuthority kWriteAuthorities[] = {
    {"coow", "Ordini futures (lettura e scrittura)"},
    {"cpow", "Posizioni futures (lettura e scrittura)"},
    {"stow", "Trading spot (lettura e scrittura)"},
    {"smow", "Trading a margine (lettura e scrittura)"},
    {"ttow", "Copy trading (lettura e scrittura)"},
    {"wtow", "Trasferimenti del wallet"},
    {"wwow", "Prelievi"},
    {"chow", "Gestione sotto-account"},
    {"p2p", "P2P"},
    {"pllw", "Prestiti (scrittura)"},
    {"taxw", "Fiscale (lettura e scrittura)"},
};

// Elements that are not strings are dropped without an error: ["stor", 5, "coor"] gives "stor" and
// "coor".
std::vector<std::string> string_elements(const Value& data, std::string_view key) {
  std::vector<std::string> out;
  for (const Value& v : json_field_array(data, key)) {
    if (const auto* s = v.as_string()) out.push_back(*s);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// True for empty text as well, so bitget_uta_permissions treats a permType of "" like an absent
// one.
bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

std::string bitget_ip_note(const Value& data) {
  if (auto ips = json_field_text(data, "ips")) return "Chiave limitata agli IP: " + *ips + ".";
  return "Chiave senza restrizione IP: Bitget consiglia di associarla a un IP fisso.";
}

// Three outcomes must stay apart: an empty optional says the reply has no usable permType and lets
// the caller fall back to the classic view, a value means read-only, and an error means the key is
// refused.
std::expected<std::optional<KeyPermissions>, ConnectorError> bitget_uta_permissions(const Value& data) {
  auto perm_type = json_field_text(data, "permType");
  if (!perm_type || blank(*perm_type)) return std::optional<KeyPermissions>{};
  const std::vector<std::string> permissions = string_elements(data, "permissions");
  bool withdraw = false;
  // A withdraw entry counts in any letter case, and it refuses the key even when permType says
  // read-only.
  for (const auto& p : permissions) withdraw = withdraw || ascii_lower(p) == "withdraw";
  // Comparing letters and digits in lower case accepts spellings such as "read-only" and
  // "Read_Only" alike.
  const bool read_only = ascii_lower(keep_alphanumeric(*perm_type)) == "readonly";
  if (read_only && !withdraw) {
    KeyPermissions k;
    k.raw_permissions.push_back("permType:" + *perm_type);
    k.raw_permissions.insert(k.raw_permissions.end(), permissions.begin(), permissions.end());
    k.can_read = true;
    k.can_trade = false;
    k.can_withdraw = false;
    k.can_transfer = false;
    k.notes.push_back(bitget_ip_note(data));
    return std::optional<KeyPermissions>(std::move(k));
  }
  // At least one reason is present from here on, because the read-only case without withdraw has
  // already returned. Both can apply, and are then joined with " e ".
  std::vector<std::string> reasons;
  if (!read_only) {
    reasons.push_back("tipo di permesso \xC2\xAB" + *perm_type + "\xC2\xBB (serve \xC2\xABread-only\xC2\xBB)");
  }
  if (withdraw) reasons.push_back("permesso di prelievo (\xC2\xABwithdraw\xC2\xBB)");
  return std::unexpected(ConnectorError::not_read_only("la chiave Bitget ha " + join(reasons, " e ") +
                                                       " (risposta di Bitget: permType=" + *perm_type +
                                                       ", permissions=[" + join(permissions, ", ") +
                                                       "]). Crea una chiave in sola lettura."));
}

// Any write code refuses the key; a missing read code does not, and is handed back for the caller
// to warn about.
std::expected<std::pair<KeyPermissions, std::optional<std::string>>, ConnectorError> bitget_classic_authorities(
    const Value& data) {
  const std::vector<std::string> authorities = string_elements(data, "authorities");
  const auto has = [&](std::string_view code) {
    for (const auto& a : authorities) {
      if (a == code) return true;
    }
    return false;
  };
  std::vector<std::string> labels;
  for (const auto& w : kWriteAuthorities) {
    if (has(w.code)) labels.emplace_back(w.label);
  }
  if (!labels.empty()) {
    return std::unexpected(ConnectorError::not_read_only(
        "la chiave Bitget ha permessi di scrittura: " + join(labels, ", ") + " (codici restituiti da Bitget: " +
        join(authorities, ", ") +
        "). Crea una chiave con permessi di sola lettura (nessun prelievo n\xC3\xA9 trasferimento)."));
  }
  KeyPermissions k;
  k.raw_permissions = authorities;
  // An empty authorities list passes the write test but leaves can_read false, and "stor" is then
  // reported as missing.
  k.can_read = !authorities.empty();
  k.can_trade = false;
  k.can_withdraw = false;
  k.can_transfer = false;
  k.notes.push_back(bitget_ip_note(data));
  std::optional<std::string> missing;
  // The search stops at the first gap, so a key with only "stor" reports "coor" and says nothing
  // of "cpor".
  for (std::string_view code : {"stor", "coor", "cpor"}) {
    if (!has(code)) {
      missing = std::string(code);
      break;
    }
  }
  return std::pair{std::move(k), std::move(missing)};
}

// An absent or unknown accountMode stays Classic. The flag is true only for a holdMode of exactly
// "hedge_mode", since an empty optional never equals a filled one.
std::pair<BitgetAccountMode, bool> bitget_account_mode(const Value& data) {
  const auto mode = json_field_text(data, "accountMode").value_or("");
  BitgetAccountMode m = BitgetAccountMode::Classic;
  if (mode == "unified" || mode == "hybrid") m = BitgetAccountMode::Unified;
  if (mode == "upgrading" || mode == "switching") m = BitgetAccountMode::Switching;
  return {m, json_field_text(data, "holdMode") == std::optional<std::string>("hedge_mode")};
}

std::expected<BitgetKeyCheck, ConnectorError> bitget_key_check(const BitgetClient& client, BitgetSigner& signer,
                                                               bool demo) {
  BitgetKeyCheck out;
  std::optional<KeyPermissions> uta;
  // A NotReadOnly result leaves the function here, before the classic view is asked. A failed
  // request ends the check only for InvalidCredentials; other failures leave uta empty, so the
  // classic view decides.
  if (auto data = bitget_get(client, &signer, kUtaAccountInfo, {})) {
    KAVRO_TRY(uta, bitget_uta_permissions(*data));
  } else if (data.error().kind == Kind::InvalidCredentials) {
    return std::unexpected(std::move(data).error());
  }
  auto classic = bitget_get(client, &signer, kSpotAccountInfo, {});
  // With a unified verdict in hand the classic reply is secondary: its request failing is ignored,
  // and write codes found there add a warning instead of refusing the key.
  if (uta) {
    out.permissions = std::move(*uta);
    if (classic) {
      auto authorities = bitget_classic_authorities(*classic);
      if (!authorities && authorities.error().kind == Kind::NotReadOnly) {
        out.warnings.push_back(
            "Bitget dichiara la chiave in sola lettura (permType=read-only), ma la vista Classic riporta: " +
            authorities.error().text +
            " Kavro si basa sul tipo di permesso della chiave; verifica comunque i permessi nella pagina API di "
            "Bitget.");
      }
    }
  } else if (!classic) {
    const Kind k = classic.error().kind;
    // In demo, these three error kinds are taken as permissions that cannot be verified, so the
    // check goes on with a warning. Other kinds, such as InvalidCredentials, still fail it.
    if (demo && (k == Kind::MissingPermission || k == Kind::Provider || k == Kind::UnexpectedResponse)) {
      out.warnings.emplace_back(
          "Ambiente demo di Bitget: i permessi della chiave non sono verificabili. Usa comunque una chiave di sola "
          "lettura.");
      out.permissions.can_read = true;
    } else {
      return std::unexpected(std::move(classic).error());
    }
  } else {
    KAVRO_TRY(auto authorities, bitget_classic_authorities(*classic));
    out.permissions = std::move(authorities.first);
    if (authorities.second) {
      out.warnings.push_back("La chiave Bitget non ha il permesso di lettura \xC2\xAB" + *authorities.second +
                             "\xC2\xBB: alcuni dati potrebbero mancare.");
    }
  }
  // Apart from InvalidCredentials, a failure here is tolerated and leaves the defaults of
  // BitgetKeyCheck, Classic and no hedge, which bitget_check reports as Netting.
  if (auto settings = bitget_get(client, &signer, kUtaSettings, {})) {
    std::tie(out.mode, out.hedge) = bitget_account_mode(*settings);
  } else if (settings.error().kind == Kind::InvalidCredentials) {
    return std::unexpected(std::move(settings).error());
  }
  return out;
}

std::expected<CredentialCheck, ConnectorError> bitget_check(const BitgetClient& client, const SyncRequest& request) {
  KAVRO_TRY(auto signer, bitget_credentials(request, client.clock));
  KAVRO_TRY(auto time, bitget_server_time(client));
  // Must come before bitget_key_check: the signer adds this offset to the local time in each
  // signature, so signed requests sent earlier would carry the uncorrected PC time.
  signer->set_clock_offset(time.offset_ms);
  const bool demo = is_demo_environment(request);
  KAVRO_TRY(auto key, bitget_key_check(client, *signer, demo));
  CredentialCheck c;
  c.ok = true;
  c.warnings = std::move(key.warnings);
  const std::int64_t offset = time.offset_ms;
  // The limits are exclusive and in milliseconds: 10000 gives no warning, while 12500 gives one
  // that says 12 s, as the division drops the fraction. A negative offset means the PC is ahead of
  // Bitget.
  if (offset > 10'000 || offset < -10'000) {
    c.warnings.push_back("L'orologio del PC differisce di " + std::to_string(offset / 1000) +
                         " s da quello di Bitget (tolleranza 30 s): sincronizza " +
                         std::string(platform::text(platform::kSystemTime)) + ".");
  }
  if (key.mode == BitgetAccountMode::Unified) {
    c.warnings.emplace_back("Conto Bitget in modalit\xC3\xA0 Unified Trading Account: verranno usate le API V3.");
  } else if (key.mode == BitgetAccountMode::Switching) {
    c.warnings.emplace_back(
        "Il conto Bitget sta cambiando modalit\xC3\xA0 (Classic \xE2\x86\x94 Unified): riprova la sincronizzazione "
        "pi\xC3\xB9 tardi.");
  }
  if (demo) c.warnings.emplace_back("Modalit\xC3\xA0 demo di Bitget (paptrading): i dati non sono reali.");
  c.warnings.emplace_back(
      "Bitget conserva via API solo circa 90 giorni di storico: sincronizza almeno ogni 80 giorni e importa i "
      "periodi precedenti dal file CSV/Excel.");
  c.permissions = std::move(key.permissions);
  c.base_currency = "USDT";
  c.markets = {core::MarketType::Spot, core::MarketType::Perpetual, core::MarketType::Futures};
  c.position_mode = key.hedge ? core::PositionMode::Hedging : core::PositionMode::Netting;
  c.clock_skew_ms = offset;
  return c;
}

}  // namespace kavro::connectors::bitget
