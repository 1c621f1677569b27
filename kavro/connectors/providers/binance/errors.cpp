/*
 * Turns Binance's JSON replies into typed results and its failures into the matching kind of
 * ConnectorError. For an HTTP error the code in the body picks the kind, except for rate limits,
 * which the status alone can decide. The key judge treats a right it cannot find like one that is
 * on: both refuse the key. The kline reader drops no row silently: a bad time or price fails the
 * whole reply, and only the volume may be missing. The functions share no state beyond the
 * constant table of rights.
 */
#include "kavro/connectors/providers/binance/errors.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors::binance {

using core::json::Value;

std::optional<BinanceErrorBody> binance_error_body(std::string_view body) {
  auto v = core::json::parse(body);
  if (!v || !v->is_object()) return std::nullopt;
  const Value* code = v->find("code");
  if (code == nullptr) return std::nullopt;
  const auto* n = code->as_number();
  // A code sent as text, such as "-2015", is not accepted, and the caller then sees no Binance
  // error at all.
  if (n == nullptr || !n->is_integer()) return std::nullopt;
  auto c = parse_i64_text(n->lexeme());
  if (!c) return std::nullopt;
  BinanceErrorBody out;
  out.code = *c;
  // A missing or non-text msg does not spoil the result; the code alone is enough to choose the
  // outcome.
  if (const Value* m = v->find("msg")) {
    if (const auto* s = m->as_string()) out.msg = *s;
  }
  return out;
}

ConnectorError binance_http_error(std::uint16_t status, std::string_view body, bool key_check) {
  // Tested before the body is parsed, so these two statuses stay rate limits even when the body is
  // not JSON or holds another code.
  if (status == 429 || status == 418) {
    return ConnectorError::rate_limited(fmt::format("Binance HTTP {}: limite di richieste superato", status));
  }
  auto err = binance_error_body(body);
  // Also reached by JSON without an integer code. An HTML page sent with status 502 becomes a
  // provider error carrying "HTTP 502".
  if (!err) return ConnectorError::provider(fmt::format("HTTP {}", status), "risposta non JSON");
  switch (err->code) {
    case -2014:
    case -2008:
    case -1022:
      return ConnectorError::invalid_credentials("chiave o firma non valida (verifica API key e secret)");
    case -2015:
      if (key_check) {
        return ConnectorError::invalid_credentials(
            fmt::format("chiave non valida, IP non autorizzato o permessi insufficienti ({})", err->msg));
      }
      return ConnectorError::missing_permission(fmt::format("permesso mancante per questa sezione ({})", err->msg));
    // The same limit can be told by the code under another status, so it must end as the same kind
    // of error as 429.
    case -1003:
      return ConnectorError::rate_limited(err->msg);
    default:
      return ConnectorError::provider(std::to_string(err->code), err->msg);
  }
}

namespace {

// A right that must be off: flag is the member name in Binance's reply, description the Italian
// wording of the refusal.
struct Restriction {
  std::string_view flag;
  std::string_view description;
};

// In the order the refusal lists them.
constexpr std::array<Restriction, 9> kRestrictions{{
    {"enableSpotAndMarginTrading", "trading spot e margin"},
    {"enableWithdrawals", "prelievi"},
    {"enableInternalTransfer", "trasferimenti interni tra conto principale e sub-account"},
    {"enableMargin", "margin (prestiti, rimborsi e trasferimenti)"},
    {"enableFutures", "futures"},
    {"permitsUniversalTransfer", "trasferimento universale"},
    {"enableVanillaOptions", "trading opzioni"},
    {"enablePortfolioMarginTrading", "trading portfolio margin"},
    {"enableFixApiTrade", "trading tramite FIX API"},
}};

// Names the search for unknown rights must pass over. Those in the table are already judged and
// would be listed twice; enableReading and enableFixReadOnly begin with "enable" and would be
// reported as unknown when on. A right added to the table is skipped here too.
bool skipped_field(std::string_view name) {
  for (const auto& r : kRestrictions) {
    if (r.flag == name) return true;
  }
  return name == "enableReading" || name == "enableFixReadOnly" || name == "ipRestrict" || name == "createTime" ||
         name == "tradingAuthorityExpirationTime";
}

ConnectorError unverifiable(std::string_view field) {
  return ConnectorError::not_read_only(fmt::format(
      "impossibile confermare che la chiave Binance sia di sola lettura (campo '{}' assente nella risposta): la "
      "chiave non viene usata",
      field));
}

// Null both for a missing member and for one that is not a boolean, so the callers treat the two
// alike. The pointer reaches into the object and must not outlive it.
const bool* bool_field(const core::json::Object& o, std::string_view name) {
  const Value* v = o.find(name);
  return v == nullptr ? nullptr : v->as_bool();
}

}  // namespace

std::expected<KeyPermissions, ConnectorError> binance_key_permissions(const Value& reply) {
  const auto* o = reply.as_object();
  if (o == nullptr) return std::unexpected(ConnectorError::unexpected_response("risposta permessi non valida"));
  // Only the presence of the reading flag is tested here; its value is looked at last, so a key
  // with reading off and futures on is refused for futures.
  const bool* reading = bool_field(*o, "enableReading");
  if (reading == nullptr) return std::unexpected(unverifiable("enableReading"));
  // Active rights are collected rather than refused one by one, so the message names them
  // together. A missing flag returns at once and drops what was collected.
  std::vector<std::string> active;
  for (const auto& r : kRestrictions) {
    const bool* b = bool_field(*o, r.flag);
    if (b == nullptr) return std::unexpected(unverifiable(r.flag));
    if (*b) active.push_back(fmt::format("{} ({})", r.description, r.flag));
  }
  // Members are kept in ascending byte order of their names.
  for (const auto& m : o->members()) {
    const std::string_view name = m.key;
    if (skipped_field(name) || name.size() < 6) continue;
    // Catches rights the table does not know: an unlisted "enableExample" set to true refuses the
    // key, while the same member set to false passes.
    if (!name.starts_with("enable") && !name.starts_with("permits")) continue;
    if (const bool* b = m.value.as_bool(); b != nullptr && *b) {
      active.push_back(fmt::format("permesso sconosciuto attivo ({})", name));
    }
  }
  if (!active.empty()) {
    return std::unexpected(ConnectorError::not_read_only(
        fmt::format("la chiave Binance ha permessi attivi oltre alla lettura: {}. Crea una nuova chiave lasciando "
                    "attivo solo 'Enable Reading'.",
                    fmt::join(active, ", "))));
  }
  if (!*reading) {
    return std::unexpected(ConnectorError::missing_permission("la chiave Binance non ha il permesso 'Enable Reading'"));
  }
  KeyPermissions p;
  p.can_read = true;
  // Not read from the reply: the checks above have already refused a key with one of the listed
  // rights on.
  p.can_trade = false;
  p.can_withdraw = false;
  p.can_transfer = false;
  for (const auto& m : o->members()) {
    // Takes every member that is true, so ipRestrict appears beside enableReading when the key is
    // bound to an IP.
    if (const bool* b = m.value.as_bool(); b != nullptr && *b) p.raw_permissions.emplace_back(m.key);
  }
  // The note needs an explicit false; a reply without ipRestrict adds none.
  if (const bool* ip = bool_field(*o, "ipRestrict"); ip != nullptr && !*ip) {
    p.notes.emplace_back("Chiave senza restrizione IP: per sicurezza limitala all'IP di questo PC.");
  }
  return p;
}

// Takes the element as JSON text or as a JSON number and parses both the same way. An index past
// the row's end and an element of another type give the same error.
std::expected<double, ConnectorError> kline_number(const core::json::Array& row, std::size_t index) {
  std::string text;
  if (index < row.size()) {
    if (const auto* s = row[index].as_string()) {
      text = *s;
    } else if (const auto* n = row[index].as_number()) {
      text = std::string(n->lexeme());
    } else {
      return std::unexpected(ConnectorError::unexpected_response(fmt::format("candela: elemento {} mancante", index)));
    }
  } else {
    return std::unexpected(ConnectorError::unexpected_response(fmt::format("candela: elemento {} mancante", index)));
  }
  // from_chars does not skip leading white space, so " 1.5" would fail without the trim.
  const std::string_view t = core::trim_white_space(text);
  double v = 0;
  // Parsing stops at the first character that does not fit, so the end pointer is compared as
  // well: "12.5x" reads 12.5 but is refused. "1e999" fails through ec.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // NaN and infinities are no prices.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) {
    return std::unexpected(ConnectorError::unexpected_response(fmt::format("candela: valore non numerico '{}'", text)));
  }
  return v;
}

std::expected<std::vector<KlineRow>, ConnectorError> binance_kline_rows(const Value& reply) {
  const auto* rows = reply.as_array();
  if (rows == nullptr) return std::unexpected(ConnectorError::unexpected_response("attesa una lista JSON"));
  std::vector<KlineRow> out;
  out.reserve(rows->size());
  for (const auto& element : *rows) {
    const auto* r = element.as_array();
    if (r == nullptr) return std::unexpected(ConnectorError::unexpected_response("candela non in formato lista"));
    std::optional<std::int64_t> start;
    if (!r->empty()) {
      // The open time must be a JSON integer; unlike the prices, it is not accepted as text.
      if (const auto* n = (*r)[0].as_number(); n != nullptr && n->is_integer()) start = parse_i64_text(n->lexeme());
    }
    if (!start) return std::unexpected(ConnectorError::unexpected_response("candela senza open time"));
    KlineRow k;
    k.start = *start;
    KAVRO_TRY(k.open, kline_number(*r, 1));
    KAVRO_TRY(k.high, kline_number(*r, 2));
    KAVRO_TRY(k.low, kline_number(*r, 3));
    KAVRO_TRY(k.close, kline_number(*r, 4));
    // The error is dropped on purpose: a row of five elements still gives a candle, with volume
    // unset rather than 0.
    if (auto v = kline_number(*r, 5)) k.volume = *v;
    out.push_back(k);
  }
  return out;
}

}  // namespace kavro::connectors::binance
