/*
 * Turns Kraken spot replies, already parsed as JSON, into the connector's own records: key
 * permissions, asset and pair tables, candles, ledger rows, balances, executions, orders and
 * positions. A reply first goes through kraken_envelope_result, which yields either its result or
 * a classified error. The asset map is built first, then the pair table that takes it over; the
 * money parsers use the former to rename assets, the trading parsers the latter to resolve pairs.
 * Nothing is shared beyond these arguments. A required field that is absent or malformed fails the
 * whole call, while optional ones mostly become empty values.
 */
#include "kavro/connectors/providers/kraken/spot/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/money.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::kraken {

namespace {

using core::Decimal;

// Only the bytes A to Z change, independent of locale, so UTF-8 text passes through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

ConnectorError missing(std::string_view key) {
  return ConnectorError::unexpected_response(fmt::format("campo '{}' mancante", key));
}

// An absent field becomes zero, but a field that is there and cannot be parsed is still an error.
std::expected<Decimal, ConnectorError> opt_or_zero(const Value& object, std::string_view key) {
  auto d = json_field_decimal_opt(object, key);
  if (!d) return std::unexpected(std::move(d).error());
  return d->value_or(Decimal::from_i64(0));
}

// Optional decimal with zero counting as absent.
std::expected<std::optional<Decimal>, ConnectorError> nonzero(const Value& object, std::string_view key) {
  auto d = json_field_decimal_opt(object, key);
  if (!d) return std::unexpected(std::move(d).error());
  if (*d && (*d)->is_zero()) return std::optional<Decimal>{};
  return *d;
}

// Elements that are not strings are skipped, and a null pointer or a non-array gives an empty
// list, so callers can pass the result of find directly.
std::vector<std::string> text_elements(const Value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  if (const auto* a = v->as_array()) {
    for (const auto& e : *a) {
      if (const auto* s = e.as_string()) out.push_back(*s);
    }
  }
  return out;
}

// The alternative spelling is tried when the first is absent or null. The returned value may
// itself be null or a null pointer, so callers must check for both.
const Value* present(const Value& object, std::string_view key, std::string_view alt) {
  const Value* v = object.find(key);
  if (v == nullptr || v->is_null()) v = object.find(alt);
  return v;
}

// Used for key limits, where zero stands for no limit; without this a 0 would be shown as a date
// in 1970.
std::optional<std::int64_t> nonzero_i64(std::optional<std::int64_t> v) {
  if (v && *v == 0) return std::nullopt;
  return v;
}

std::string day_text(std::int64_t epoch_secs) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  // The bound keeps the multiplication by 1000 from overflowing a signed integer; seconds beyond
  // it are shown as the epoch day.
  const std::int64_t ms = (epoch_secs > kLimit || epoch_secs < -kLimit) ? 0 : epoch_secs * 1000;
  return core::format_day_key(core::utc_ms_to_naive(ms).date);
}

// Ties a permission name, matched exactly against the key's list, to the label shown to the user.
struct DispositiveRow {
  std::string_view permission;
  std::string_view label;
};

// Holding one of these is enough for kraken_dispositive_refusal to reject the key. The labels
// appear in the message in the order of this table.
constexpr DispositiveRow kDispositive[] = {
    {"add-funds", "Funds \u2013 Deposit"},
    {"withdraw-funds", "Funds \u2013 Withdraw"},
    {"earn-funds", "Funds \u2013 Earn"},
    {"modify-trades", "Orders and trades \u2013 Create & modify orders"},
    {"close-trades", "Orders and trades \u2013 Cancel & close orders"},
    {"add-withdraw-address", "Add withdrawal addresses"},
    {"update-withdraw-address", "Update withdrawal addresses"},
};

// The missing text is set into an Italian sentence by kraken_history_warnings, so it has to read
// as the subject of "non disponibili".
struct SectionRow {
  std::string_view permission;
  std::string_view label;
  std::string_view missing;
};

constexpr SectionRow kSections[] = {
    {"query-ledger", "Query Ledger Entries", "depositi, prelievi, trasferimenti e rollover"},
    {"query-closed-trades", "Query Closed Orders & Trades", "eseguiti e ordini chiusi"},
    {"query-open-trades", "Query Open Orders & Trades", "ordini aperti e posizioni a margine"},
    {"query-funds", "Query Funds", "saldi ed equity"},
};

// Accepts a JSON number or a numeric string. The string must be consumed in full, so "1.5" gives
// 1.5 while "1.5x" or an empty string gives nothing.
std::optional<double> ohlc_float(const Value& v) {
  if (const auto* n = v.as_number()) {
    switch (n->kind) {
      case core::json::NumberKind::Unsigned: return static_cast<double>(n->u);
      case core::json::NumberKind::Signed: return static_cast<double>(n->i);
      case core::json::NumberKind::Float: return n->f;
    }
  }
  if (const auto* s = v.as_string()) {
    double d = 0;
    const char* b = s->data();
    const char* e = b + s->size();
    auto [p, ec] = std::from_chars(b, e, d);
    if (ec != std::errc() || p != e || s->empty()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

}  // namespace

// ---- envelope, errors, times -------------------------------------------------

std::expected<const Value*, ConnectorError> kraken_envelope_result(const Value& reply) {
  // Errors are examined before the result, so a reply carrying both fails. The first string
  // starting with 'E' decides; entries with another first letter do not stop the reply. The
  // returned pointer refers into reply, which must outlive it.
  if (const Value* errors = reply.find("error")) {
    if (const auto* a = errors->as_array()) {
      for (const auto& e : *a) {
        const auto* s = e.as_string();
        if (s == nullptr || s->empty() || (*s)[0] != 'E') continue;
        return std::unexpected(kraken_error_from_text(*s));
      }
    }
  }
  if (reply.is_object()) {
    if (const Value* r = reply.find("result")) return r;
  }
  return std::unexpected(ConnectorError::unexpected_response("risposta Kraken senza 'result'"));
}

ConnectorError kraken_error_from_text(std::string_view text) {
  // Matching runs on the lower-cased copy, while the messages keep the text as Kraken wrote it.
  const std::string l = ascii_lower(text);
  // Checked apart from the other credential errors because its message also explains the cause and
  // the remedy.
  if (starts_with(l, "eapi:invalid nonce")) {
    return ConnectorError::invalid_credentials(
        fmt::format("{}: il nonce della chiave è più alto di quello inviato (chiave usata da un'altra "
                    "applicazione?). Crea una chiave dedicata a Kavro.",
                    text));
  }
  if (starts_with(l, "eapi:invalid key") || starts_with(l, "eapi:invalid signature") ||
      starts_with(l, "eapi:bad request")) {
    return ConnectorError::invalid_credentials(std::string(text));
  }
  if (starts_with(l, "egeneral:permission denied")) return ConnectorError::missing_permission(std::string(text));
  // These phrases are searched anywhere in the text, whatever category precedes them, and must be
  // tried before the generic split below, which would report a rate limit as an ordinary provider
  // error.
  for (std::string_view w : {"rate limit", "throttled", "temporary lockout", "too many requests"}) {
    if (l.find(w) != std::string::npos) return ConnectorError::rate_limited(std::string(text));
  }
  // The first colon separates code from detail: "EOrder:Insufficient funds" becomes "EOrder" and
  // "Insufficient funds". Text without a colon becomes the code with an empty detail.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return ConnectorError::provider(std::string(text), {});
  return ConnectorError::provider(std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)));
}

// Converts decimal seconds to integer milliseconds in exact decimal arithmetic, avoiding binary
// rounding: "1700000000.5" gives 1700000000500. An overflow in the multiplication or a result that
// does not fit int64 is reported as an invalid time.
std::expected<std::int64_t, ConnectorError> kraken_time_from_text(std::string_view text) {
  auto d = core::parse_decimal(text);
  if (!d) return std::unexpected(ConnectorError::unexpected_response("tempo non valido: " + d.error().display()));
  auto ms = d->checked_mul(Decimal::from_i64(1000));
  std::optional<std::int64_t> v = ms ? ms->to_i64() : std::nullopt;
  if (!v) return std::unexpected(ConnectorError::unexpected_response("tempo non valido: " + std::string(text)));
  return *v;
}

std::expected<std::int64_t, ConnectorError> json_field_kraken_time(const Value& object, std::string_view key) {
  auto t = json_field_text(object, key);
  if (!t) return std::unexpected(missing(key));
  return kraken_time_from_text(*t);
}

// Reads an integer under either spelling, given as a number or as text. Floats, unsigned values
// above the int64 maximum and other JSON types give nothing, just like an absent field, so the
// caller cannot tell these cases apart.
std::optional<std::int64_t> json_field_i64_either(const Value& object, std::string_view key, std::string_view alt) {
  const Value* v = present(object, key, alt);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (const auto* n = v->as_number()) {
    if (n->kind == core::json::NumberKind::Signed) return n->i;
    if (n->kind == core::json::NumberKind::Unsigned &&
        n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n->u);
    }
    return std::nullopt;
  }
  if (const auto* s = v->as_string()) return parse_i64_text(*s);
  return std::nullopt;
}

// Gives the time in whole seconds, the unit used by the paging state. A missing or unreadable time
// gives nothing instead of an error.
std::optional<std::int64_t> kraken_item_time_secs(const Value& item, std::string_view key) {
  auto t = json_field_text(item, key);
  if (!t) return std::nullopt;
  auto ms = kraken_time_from_text(*t);
  if (!ms) return std::nullopt;
  // Floor, not truncation: -0.5 s is second -1.
  std::int64_t q = *ms / 1000;
  // For -500 ms the division gives 0 with remainder -500, so q becomes -1; -2000 ms has no
  // remainder and stays at -2.
  if (*ms % 1000 < 0) --q;
  return q;
}

// ---- key permissions ----------------------------------------------------------

bool KrakenKeyInfo::has(std::string_view permission) const {
  // Compares whole names, case included; a prefix such as "query-" does not match here.
  return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

// Cannot fail: fields that are absent or of the wrong type are left empty. Missing permissions
// therefore look like a key without any, which kraken_history_warnings reports section by section.
KrakenKeyInfo parse_kraken_key_info(const Value& result) {
  KrakenKeyInfo info;
  info.query_from = nonzero_i64(json_field_i64_either(result, "query_from", "queryFrom"));
  info.query_to = nonzero_i64(json_field_i64_either(result, "query_to", "queryTo"));
  info.valid_until = nonzero_i64(json_field_i64_either(result, "valid_until", "validUntil"));
  info.permissions = text_elements(result.find("permissions"));
  info.ip_allowlist = text_elements(present(result, "ip_allowlist", "ipAllowlist"));
  if (const Value* n = present(result, "api_key_name", "apiKeyName")) {
    if (const auto* s = n->as_string()) info.key_name = *s;
  }
  return info;
}

KeyPermissions kraken_key_permissions(const KrakenKeyInfo& info) {
  KeyPermissions p;
  p.raw_permissions = info.permissions;
  // One permission with the "query-" prefix is enough for can_read; which sections are actually
  // readable is worked out in kraken_history_warnings.
  p.can_read = std::any_of(info.permissions.begin(), info.permissions.end(),
                           [](const std::string& s) { return starts_with(s, "query-"); });
  p.can_trade = info.has("modify-trades") || info.has("close-trades");
  // The right to add or change withdrawal addresses counts as withdrawal ability, even without
  // "withdraw-funds".
  p.can_withdraw = info.has("withdraw-funds") || info.has("add-withdraw-address") || info.has("update-withdraw-address");
  p.can_transfer = std::nullopt;  // Kraken does not tell
  p.notes.emplace_back(
      "Kraken consente WalletTransfer e la generazione di indirizzi di deposito anche con il solo permesso «Query "
      "Funds»: Kavro blocca questi endpoint a livello di codice.");
  if (!info.ip_allowlist.empty()) {
    p.notes.push_back(fmt::format("Chiave limitata a {} indirizzi IP.", info.ip_allowlist.size()));
  }
  if (info.valid_until) p.notes.push_back(fmt::format("La chiave scade il {}.", day_text(*info.valid_until)));
  return p;
}

std::string format_limit_date(std::int64_t epoch_secs) {
  // The same bound as in day_text: seconds whose milliseconds would overflow are shown as the
  // epoch.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  const std::int64_t ms = (epoch_secs > kLimit || epoch_secs < -kLimit) ? 0 : epoch_secs * 1000;
  const auto t = core::utc_ms_to_naive(ms);
  return fmt::format("{} {:02}:{:02} UTC", core::format_day_key(t.date), t.hour, t.minute);
}

// Lists the key's time limits first, then one sentence for each section permission it lacks. These
// are texts for the user and stop nothing; refusing a key is left to kraken_dispositive_refusal.
std::vector<std::string> kraken_history_warnings(const KrakenKeyInfo& info) {
  std::vector<std::string> out;
  if (info.query_from) {
    out.push_back(fmt::format(
        "La chiave Kraken limita lo storico consultabile a partire dal {}: i dati precedenti non verranno letti.",
        format_limit_date(*info.query_from)));
  }
  if (info.query_to) {
    out.push_back(fmt::format(
        "La chiave Kraken limita lo storico consultabile fino al {}: i dati successivi non verranno letti.",
        format_limit_date(*info.query_to)));
  }
  for (const auto& row : kSections) {
    if (!info.has(row.permission)) {
      out.push_back(fmt::format("Permesso «{}» assente: {} non disponibili.", row.label, row.missing));
    }
  }
  return out;
}

// Collects the labels of all the dispositive permissions held, so that one message names
// everything to remove. No value means that none of the listed permissions was found.
std::optional<ConnectorError> kraken_dispositive_refusal(const KrakenKeyInfo& info) {
  std::string labels;
  for (const auto& row : kDispositive) {
    if (!info.has(row.permission)) continue;
    if (!labels.empty()) labels += ", ";
    labels += row.label;
  }
  if (labels.empty()) return std::nullopt;
  return ConnectorError::not_read_only(fmt::format(
      "la chiave Kraken può eseguire operazioni dispositive. Rimuovi questi permessi in Kraken Pro → Impostazioni → "
      "API: {}.",
      labels));
}

// ---- assets and pairs -----------------------------------------------------------

KrakenAssetMap kraken_asset_map(const Value& plain, const Value* versioned) {
  // Maps altname to the versioned key. The altname is what the two listings have in common, so it
  // serves to join them.
  std::unordered_map<std::string, std::string> by_altname;
  if (versioned != nullptr) {
    if (const auto* o = versioned->as_object()) {
      for (const auto& m : *o) {
        if (auto alt = json_field_text(m.value, "altname")) by_altname.insert_or_assign(*alt, m.key);
      }
    }
  }
  KrakenAssetMap map;
  if (const auto* o = plain.as_object()) {
    for (const auto& m : *o) {
      auto alt = json_field_text(m.value, "altname");
      // An asset without an altname gets no entry; kraken_asset_code then returns its code
      // unchanged.
      if (!alt) continue;
      auto it = by_altname.find(*alt);
      // A versioned listing that names the plain key itself (the parameter
      // ignored) says nothing new: the altname is then the better name.
      if (it != by_altname.end() && it->second != m.key) {
        map.insert_or_assign(m.key, it->second);
      } else {
        map.insert_or_assign(m.key, *alt);
      }
    }
  }
  return map;
}

// Codes the map does not know pass through as they are, so an asset missing from the listing still
// gets a usable name.
std::string kraken_asset_code(const KrakenAssetMap& map, std::string_view code) {
  auto it = map.find(std::string(code));
  return it != map.end() ? it->second : std::string(code);
}

KrakenPairTable kraken_pair_table(const Value& result, KrakenAssetMap assets) {
  KrakenPairTable t;
  // The map has to be moved in before the loop, because base and quote are translated through
  // t.assets.
  t.assets = std::move(assets);
  if (const auto* o = result.as_object()) {
    for (const auto& m : *o) {
      KrakenPair p;
      p.key = m.key;
      // Falling back to the key gives each pair an altname, so the index below has an entry for
      // pairs that do not state one.
      p.altname = json_field_text(m.value, "altname").value_or(m.key);
      if (auto b = json_field_text(m.value, "base")) p.base = kraken_asset_code(t.assets, *b);
      if (auto q = json_field_text(m.value, "quote")) p.quote = kraken_asset_code(t.assets, *q);
      p.wsname = json_field_text(m.value, "wsname");
      p.pair_decimals = json_field_i64_opt(m.value, "pair_decimals");
      p.lot_decimals = json_field_i64_opt(m.value, "lot_decimals");
      // An unreadable tick size is treated as unknown and does not stop the rest of the table from
      // loading.
      if (auto tick = json_field_decimal_opt(m.value, "tick_size")) p.tick_size = *tick;
      auto non_empty = [&](std::string_view k) {
        const Value* v = m.value.find(k);
        return v != nullptr && v->as_array() != nullptr && !v->as_array()->empty();
      };
      // A pair can be traded on margin when at least one of the two leverage lists is a non-empty
      // array.
      p.marginable = non_empty("leverage_buy") || non_empty("leverage_sell");
      // Must come before the next statement, which moves p into the table and leaves its strings
      // unspecified.
      t.key_by_altname.insert_or_assign(p.altname, p.key);
      t.pairs.insert_or_assign(p.key, std::move(p));
    }
  }
  return t;
}

// Resolves a pair named by key or by altname, the key taking precedence. The pointer refers into
// the table and is valid only while that entry exists; null means the pair is unknown, and callers
// then fall back to the text they had.
const KrakenPair* kraken_pair_lookup(const KrakenPairTable& table, std::string_view text) {
  const std::string key(text);
  if (auto it = table.pairs.find(key); it != table.pairs.end()) return &it->second;
  if (auto a = table.key_by_altname.find(key); a != table.key_by_altname.end()) {
    if (auto it = table.pairs.find(a->second); it != table.pairs.end()) return &it->second;
  }
  return nullptr;
}

std::vector<core::Instrument> kraken_instruments(const KrakenPairTable& table) {
  std::vector<const KrakenPair*> sorted;
  sorted.reserve(table.pairs.size());
  for (const auto& [k, p] : table.pairs) sorted.push_back(&p);
  // Sorting by key makes the output order independent of how the table stores its pairs. The
  // pointers refer into the table, so no pair is copied.
  std::sort(sorted.begin(), sorted.end(), [](const KrakenPair* a, const KrakenPair* b) { return a->key < b->key; });
  std::vector<core::Instrument> out;
  for (const KrakenPair* p : sorted) {
    auto i = core::Instrument::make(p->key, core::MarketType::Spot, core::AssetClass::Crypto);
    // The translated codes are used only when both are known, which avoids names with an empty
    // half such as "BTC/"; otherwise wsname is used, then the altname.
    if (!p->base.empty() && !p->quote.empty()) {
      i.display = p->base + "/" + p->quote;
    } else {
      i.display = p->wsname.value_or(p->altname);
    }
    if (!p->base.empty()) i.base = p->base;
    if (!p->quote.empty()) {
      i.quote = p->quote;
      i.settle = p->quote;
    }
    i.tick_size = p->tick_size;
    if (p->pair_decimals && *p->pair_decimals >= 0 &&
        *p->pair_decimals <= std::numeric_limits<std::uint32_t>::max()) {
      i.price_decimals = static_cast<std::uint32_t>(*p->pair_decimals);
    }
    // A scale the exact decimal cannot hold gives no step rather than a wrong one.
    if (p->lot_decimals && *p->lot_decimals >= 0 && *p->lot_decimals <= Decimal::kMaxScale) {
      // One unit at that scale: lot_decimals 8 gives a step of 0.00000001, and 0 gives a step of
      // 1.
      i.qty_step = Decimal::from_scaled(1, static_cast<std::uint32_t>(*p->lot_decimals));
    }
    if (p->marginable) {
      // The margin twin shares the spot instrument's symbol and differs in market and display
      // name. It has to be copied before i is moved into the list, and it comes just ahead of its
      // spot entry.
      core::Instrument m = i;
      m.market = core::MarketType::Margin;
      m.display = i.display + " (margine)";
      out.push_back(std::move(m));
    }
    out.push_back(std::move(i));
  }
  return out;
}

// Reads candles whose opening time lies in the half-open range from start to end, both in
// milliseconds, and returns at most limit of them in ascending order.
std::expected<std::vector<Candle>, ConnectorError> parse_kraken_ohlc(const Value& result, std::string_view pair,
                                                                     std::int64_t start, std::int64_t end,
                                                                     std::uint32_t limit) {
  const auto no_rows = [] { return std::unexpected(ConnectorError::unexpected_response("OHLC senza righe")); };
  const auto* o = result.as_object();
  if (o == nullptr) return no_rows();
  const Value* rows = o->find(pair);
  // The rows may sit under another name of the pair than the one asked for. The first member other
  // than "last", which is the polling position and holds no rows, is then taken.
  if (rows == nullptr) {
    for (const auto& m : *o) {
      if (m.key != "last") {
        rows = &m.value;
        break;
      }
    }
  }
  if (rows == nullptr || rows->as_array() == nullptr) return no_rows();
  std::vector<Candle> out;
  for (const auto& row : *rows->as_array()) {
    const auto* r = row.as_array();
    if (r == nullptr) return std::unexpected(ConnectorError::unexpected_response("riga OHLC non valida"));
    std::optional<std::int64_t> t;
    if (!r->empty()) {
      // Only an integer number is accepted as the time. A row that is empty, or whose first column
      // is a float or text, leaves t unset and fails below.
      if (const auto* n = (*r)[0].as_number()) {
        if (n->kind == core::json::NumberKind::Signed) t = n->i;
        if (n->kind == core::json::NumberKind::Unsigned &&
            n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          t = static_cast<std::int64_t>(n->u);
        }
      }
    }
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    // The bound has to be checked before the multiplication by 1000, which could otherwise
    // overflow.
    if (!t || *t > kLimit || *t < -kLimit) {
      return std::unexpected(ConnectorError::unexpected_response("tempo OHLC"));
    }
    const std::int64_t ms = *t * 1000;
    // A candle exactly at start is kept and one exactly at end is dropped, so adjacent ranges do
    // not share a candle. Rows outside are skipped before their prices are read, so a bad price
    // there does not fail the call.
    if (ms < start || ms >= end) continue;
    Candle c;
    c.time = ms;
    // The order of these pointers must follow the row: column k + 1 is written to fields[k], so
    // columns 1 to 4 are open, high, low and close.
    double* fields[4] = {&c.open, &c.high, &c.low, &c.close};
    for (std::size_t k = 0; k < 4; ++k) {
      std::optional<double> v = k + 1 < r->size() ? ohlc_float((*r)[k + 1]) : std::nullopt;
      if (!v) return std::unexpected(ConnectorError::unexpected_response("valore OHLC"));
      *fields[k] = *v;
    }
    // The volume is in column 6, after the average price in column 5. Unlike the prices it may be
    // missing or unreadable, which leaves it empty.
    if (r->size() >= 7) c.volume = ohlc_float((*r)[6]);
    out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  // Cutting after the ascending sort keeps the earliest candles: with limit 2, times 30, 10, 20
  // become 10, 20.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// ---- money -----------------------------------------------------------------------

namespace {

// The values shared by the rows made from one ledger entry. id and entry are borrowed from the
// caller, so a context must not outlive the call that builds it.
struct LedgerContext {
  std::string_view id;
  const Value* entry;
  std::string asset;
  std::int64_t time;
  std::string type;
  std::optional<std::string> refid;
};

db::LedgerEntry kraken_ledger_entry_new(const LedgerContext& c, std::string external_id, core::LedgerKind kind,
                                        Decimal amount, std::string description) {
  db::LedgerEntry e;
  e.stream = "spot";
  e.external_id = std::move(external_id);
  e.kind = kind;
  e.asset = c.asset;
  e.amount = amount;
  e.time = c.time;
  // The refid is stored as an execution reference for these types only; for others it remains
  // available in raw.
  if (c.type == "margin" || c.type == "trade") e.related_execution_external_id = c.refid;
  e.description = std::move(description);
  e.source = core::SourceKind::Api;
  // Each row carries the full entry, so an amount row and its fee row have the same raw content.
  e.raw = *c.entry;
  return e;
}

// Expects the type in lower case. For deposits, withdrawals and transfers the sign decides the
// direction, not the name: a "deposit" of -5, such as a reversal, becomes a Withdrawal. Types not
// listed become Other, so a new one does not fail the import.
core::LedgerKind ledger_kind(std::string_view type, const Decimal& amount) {
  using K = core::LedgerKind;
  const bool neg = amount.is_negative();
  if (type == "deposit" || type == "withdrawal") return neg ? K::Withdrawal : K::Deposit;
  if (type == "transfer" || type == "custodytransfer") return neg ? K::TransferOut : K::TransferIn;
  if (type == "margin" || type == "settled") return K::RealizedPnl;
  if (type == "earn" || type == "staking" || type == "reward" || type == "credit" || type == "invite bonus") {
    return K::Interest;
  }
  if (type == "nftrebate" || type == "nft_rebate") return K::Rebate;
  if (type == "sale" || type == "spend" || type == "receive" || type == "conversion") return K::Conversion;
  if (type == "adjustment") return K::Adjustment;
  if (type == "dividend") return K::Dividend;
  return K::Other;
}

}  // namespace

// Splits one Kraken entry into zero, one or two rows, since amount and fee are booked apart. A
// withdrawal with amount -10 and fee 0.5 gives a Withdrawal of -10 and a Fee of -0.5. The required
// fields are checked before the type is considered, so even an entry that yields no rows must be
// well formed.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_kraken_ledger_entry(std::string_view id,
                                                                                      const Value& entry,
                                                                                      const KrakenAssetMap& assets) {
  auto type = json_field_text_req(entry, "type");
  if (!type) return std::unexpected(std::move(type).error());
  const std::string t = ascii_lower(*type);
  const std::string subtype = ascii_lower(json_field_text(entry, "subtype").value_or(""));
  auto amount = json_field_decimal(entry, "amount");
  if (!amount) return std::unexpected(std::move(amount).error());
  auto fee = opt_or_zero(entry, "fee");
  if (!fee) return std::unexpected(std::move(fee).error());
  auto asset = json_field_text_req(entry, "asset");
  if (!asset) return std::unexpected(std::move(asset).error());
  auto time = json_field_kraken_time(entry, "time");
  if (!time) return std::unexpected(std::move(time).error());
  LedgerContext c{id, &entry, kraken_asset_code(assets, *asset), *time, t, json_field_text(entry, "refid")};
  const std::string description = subtype.empty() ? "Kraken " + t : "Kraken " + t + "/" + subtype;

  std::vector<db::LedgerEntry> out;
  // Trades give no rows here; their quantity, cost and fee are read by parse_kraken_trade.
  if (t == "trade" || t == "margin trade") return out;
  if (t == "rollover") {
    // A rollover is booked as one net Funding row: amount 0 and fee 0.02 give -0.02. If the two
    // cancel out, there is no row.
    auto net = amount->checked_sub(*fee);
    if (!net) return std::unexpected(ConnectorError::unexpected_response("campo 'fee': fuori intervallo"));
    if (!net->is_zero()) {
      out.push_back(kraken_ledger_entry_new(c, std::string(id), core::LedgerKind::Funding, *net, description));
    }
    return out;
  }
  if (!amount->is_zero()) {
    out.push_back(kraken_ledger_entry_new(c, std::string(id), ledger_kind(t, *amount), *amount, description));
  }
  if (!fee->is_zero()) {
    // The suffix keeps the fee's external id distinct from that of the amount row. Kraken states
    // the fee as a positive cost, so it is negated to reduce the balance.
    out.push_back(kraken_ledger_entry_new(c, std::string(id) + ":fee", core::LedgerKind::Fee, -*fee,
                                          description + " (commissione)"));
  }
  return out;
}

// Makes one snapshot per asset, all with the caller's time. A result that is not an object gives
// an empty list, while one malformed field fails the whole set, so a partial list of balances is
// not returned.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_kraken_balances(const Value& result,
                                                                                      const KrakenAssetMap& assets,
                                                                                      std::int64_t time) {
  std::vector<db::BalanceSnapshot> out;
  const auto* o = result.as_object();
  if (o == nullptr) return out;
  for (const auto& m : *o) {
    auto balance = json_field_decimal(m.value, "balance");
    if (!balance) return std::unexpected(std::move(balance).error());
    auto hold = opt_or_zero(m.value, "hold_trade");
    if (!hold) return std::unexpected(std::move(hold).error());
    auto credit = opt_or_zero(m.value, "credit");
    if (!credit) return std::unexpected(std::move(credit).error());
    auto used = opt_or_zero(m.value, "credit_used");
    if (!used) return std::unexpected(std::move(used).error());
    // Decided on balance and hold alone, so an asset with nothing but a credit line is left out.
    // The fields are parsed first, hence a malformed row is an error even when it would be
    // skipped.
    if (balance->is_zero() && hold->is_zero()) continue;
    // Available is balance plus credit, less credit used, less the amount held for orders: 10 + 5
    // - 2 - 4 = 9. If a step overflows, the rest of the chain is skipped and available stays
    // empty, while the row is kept.
    auto avail = balance->checked_add(*credit).and_then([&](Decimal x) { return x.checked_sub(*used); }).and_then(
        [&](Decimal x) { return x.checked_sub(*hold); });
    db::BalanceSnapshot b;
    b.time = time;
    b.wallet = "spot";
    b.asset = kraken_asset_code(assets, m.key);
    b.total = *balance;
    b.available = avail;
    b.locked = *hold;
    b.source = core::SourceKind::Api;
    out.push_back(std::move(b));
  }
  return out;
}

std::expected<db::EquitySnapshot, ConnectorError> parse_kraken_trade_balance(const Value& result,
                                                                           std::string_view currency,
                                                                           std::int64_t time) {
  db::EquitySnapshot s;
  s.currency = std::string(currency);
  s.time = time;
  // Paired by position with the keys below: "eb" fills balance, "e" equity, "m" margin_used and
  // "n" unrealized_pnl. Both arrays must be changed together. A field that is absent leaves its
  // target empty.
  std::optional<Decimal>* targets[] = {&s.balance, &s.equity, &s.margin_used, &s.unrealized_pnl};
  const std::string_view keys[] = {"eb", "e", "m", "n"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto d = json_field_decimal_opt(result, keys[i]);
    if (!d) return std::unexpected(std::move(d).error());
    *targets[i] = *d;
  }
  s.source = core::SourceKind::Api;
  s.quality = core::DataQuality::Complete;
  return s;
}

// ---- trading -----------------------------------------------------------------------

std::expected<core::Side, ConnectorError> kraken_side(std::string_view text) {
  // Matches lower case only; other text is an error, because a guessed side would reverse the sign
  // of a trade.
  if (text == "buy") return core::Side::Buy;
  if (text == "sell") return core::Side::Sell;
  return std::unexpected(ConnectorError::unexpected_response(fmt::format("lato sconosciuto: {}", text)));
}

core::OrderStatus kraken_order_status(std::string_view status, const Decimal& vol_exec) {
  using S = core::OrderStatus;
  if (status == "pending") return S::New;
  // An open order counts as partially filled as soon as some volume has been executed.
  if (status == "open") return vol_exec.is_positive() ? S::PartiallyFilled : S::New;
  // The executed volume matters only for open orders. One canceled after a partial fill stays
  // Canceled, and its filled_qty shows what was executed.
  if (status == "closed") return S::Filled;
  if (status == "canceled") return S::Canceled;
  if (status == "expired") return S::Expired;
  return S::Other;
}

std::expected<db::Execution, ConnectorError> parse_kraken_trade(std::string_view id, const Value& trade,
                                                              const KrakenPairTable& pairs) {
  auto pair = json_field_text_req(trade, "pair");
  if (!pair) return std::unexpected(std::move(pair).error());
  // A null result is not an error: the trade is kept under the pair text it came with and marked
  // Partial further down.
  const KrakenPair* found = kraken_pair_lookup(pairs, *pair);
  auto margin = json_field_decimal_opt(trade, "margin");
  if (!margin) return std::unexpected(std::move(margin).error());
  // A non-zero margin or the presence of posstatus marks the trade as margin. The second test
  // catches trades whose margin is zero or absent but which still refer to a position.
  bool is_margin = *margin && !(*margin)->is_zero();
  if (!is_margin) is_margin = json_field_text(trade, "posstatus").has_value();
  db::Execution x;
  x.order_external_id = json_field_text(trade, "ordertxid");
  if (is_margin) x.position_external_id = json_field_text(trade, "postxid");
  auto type = json_field_text_req(trade, "type");
  if (!type) return std::unexpected(std::move(type).error());
  auto side = kraken_side(*type);
  if (!side) return std::unexpected(std::move(side).error());
  auto vol = json_field_decimal(trade, "vol");
  if (!vol) return std::unexpected(std::move(vol).error());
  auto price = json_field_decimal(trade, "price");
  if (!price) return std::unexpected(std::move(price).error());
  auto cost = json_field_decimal_opt(trade, "cost");
  if (!cost) return std::unexpected(std::move(cost).error());
  auto fee = json_field_decimal_opt(trade, "fee");
  if (!fee) return std::unexpected(std::move(fee).error());
  x.is_maker = json_field_bool(trade, "maker");
  auto time = json_field_kraken_time(trade, "time");
  if (!time) return std::unexpected(std::move(time).error());
  x.external_id = std::string(id);
  x.stream = "spot";
  // The table's key is preferred over the trade's own text, so a trade naming its pair by altname
  // gets the same symbol as the instrument list.
  x.instrument = {found != nullptr ? found->key : *pair, is_margin ? core::MarketType::Margin : core::MarketType::Spot};
  x.side = *side;
  x.position_side = core::PositionSide::Both;
  x.qty = *vol;
  x.price = *price;
  x.quote_qty = *cost;
  x.fee = *fee;
  // The fee asset is taken to be the pair's quote, so it can be filled only when the pair is
  // known.
  if (found != nullptr) x.fee_asset = found->quote;
  x.time = *time;
  x.source = core::SourceKind::Api;
  x.quality = found != nullptr ? core::DataQuality::Complete : core::DataQuality::Partial;
  x.raw = trade;
  return x;
}

std::expected<KrakenOrderRecord, ConnectorError> parse_kraken_order(std::string_view id, const Value& order,
                                                                  const KrakenPairTable& pairs) {
  using OT = core::OrderType;
  // descr holds the order as it was placed: pair, side, type, prices and leverage. Status, volumes
  // and times are on the order itself.
  const Value* descr = order.find("descr");
  if (descr == nullptr) return std::unexpected(ConnectorError::unexpected_response("ordine senza 'descr'"));
  auto pair = json_field_text_req(*descr, "pair");
  if (!pair) return std::unexpected(std::move(pair).error());
  auto ordertype = json_field_text_req(*descr, "ordertype");
  if (!ordertype) return std::unexpected(std::move(ordertype).error());
  // Says how an order type is stored: which descr price is the limit price, whether price is a
  // trigger, and what kind of level the trigger stands for.
  struct TypeRow {
    std::string_view text;
    OT type;
    int price_from;  // 0 none, 1 price, 2 price2
    bool stop;
    std::optional<core::LevelKind> level;
  };
  static const TypeRow kTypes[] = {
      {"market", OT::Market, 1, false, std::nullopt},
      {"limit", OT::Limit, 1, false, std::nullopt},
      {"iceberg", OT::Limit, 1, false, std::nullopt},
      {"stop-loss", OT::Stop, 0, true, core::LevelKind::StopLoss},
      {"stop-loss-limit", OT::StopLimit, 2, true, core::LevelKind::StopLoss},
      {"take-profit", OT::TakeProfit, 0, true, core::LevelKind::TakeProfit},
      {"take-profit-limit", OT::TakeProfitLimit, 2, true, core::LevelKind::TakeProfit},
      {"trailing-stop", OT::TrailingStop, 0, true, core::LevelKind::StopLoss},
      {"trailing-stop-limit", OT::TrailingStop, 0, true, core::LevelKind::StopLoss},
  };
  // Used when no row matches: an unknown type is kept as Other with its price, so it does not fail
  // the order.
  TypeRow row{"", OT::Other, 1, false, std::nullopt};
  for (const auto& r : kTypes) {
    if (r.text == *ordertype) row = r;
  }
  auto vol_exec = opt_or_zero(order, "vol_exec");
  if (!vol_exec) return std::unexpected(std::move(vol_exec).error());
  const auto leverage = json_field_text(*descr, "leverage");
  // Leverage is text: "none" or an absent field means spot, and a ratio such as "5:1" means
  // margin.
  const bool is_margin = leverage.has_value() && *leverage != "none";
  const KrakenPair* found = kraken_pair_lookup(pairs, *pair);
  // Zero counts as absent here, so an order type without a price does not end up with a limit or a
  // trigger at 0.
  auto p1 = nonzero(*descr, "price");
  if (!p1) return std::unexpected(std::move(p1).error());
  auto p2 = nonzero(*descr, "price2");
  if (!p2) return std::unexpected(std::move(p2).error());
  db::Order o;
  // A "stop-loss-limit" with price 100 and price2 99 gets stop_price 100 and price 99. A plain
  // "stop-loss" with price 100 gets only the stop_price.
  o.price = row.price_from == 1 ? *p1 : row.price_from == 2 ? *p2 : std::nullopt;
  if (row.stop) o.stop_price = *p1;
  auto opentm = json_field_kraken_time(order, "opentm");
  if (!opentm) return std::unexpected(std::move(opentm).error());
  // Without a closing time updated_at stays empty; one that is there but unreadable fails the
  // order.
  if (auto closetm = json_field_text(order, "closetm")) {
    auto ms = kraken_time_from_text(*closetm);
    if (!ms) return std::unexpected(std::move(ms).error());
    o.updated_at = *ms;
  }
  auto status = json_field_text_req(order, "status");
  if (!status) return std::unexpected(std::move(status).error());
  auto type = json_field_text_req(*descr, "type");
  if (!type) return std::unexpected(std::move(type).error());
  auto side = kraken_side(*type);
  if (!side) return std::unexpected(std::move(side).error());
  auto vol = json_field_decimal(order, "vol");
  if (!vol) return std::unexpected(std::move(vol).error());
  // This is the order's own price, the average of its fills, and not the requested one in descr.
  // Zero, as on an order without fills, gives no average.
  auto avg = nonzero(order, "price");
  if (!avg) return std::unexpected(std::move(avg).error());
  o.external_id = std::string(id);
  o.stream = "spot";
  o.instrument = {found != nullptr ? found->key : *pair, is_margin ? core::MarketType::Margin : core::MarketType::Spot};
  o.side = *side;
  o.position_side = core::PositionSide::Both;
  o.order_type = row.type;
  o.status = kraken_order_status(*status, *vol_exec);
  o.qty = *vol;
  o.filled_qty = *vol_exec;
  o.avg_price = *avg;
  o.reduce_only = json_field_bool(order, "reduce_only");
  o.created_at = *opentm;
  o.source = core::SourceKind::Api;
  o.raw = order;
  // The order is moved here, so the code below must read rec.order and not o.
  KrakenOrderRecord rec{std::move(o), std::nullopt};
  // A level needs both a type that has one and a non-zero trigger. It takes the order's creation
  // time, which is when the level was set and not when it was triggered.
  if (row.level && rec.order.stop_price) {
    db::LevelEvent l;
    l.instrument = rec.order.instrument;
    l.time = rec.order.created_at;
    l.kind = *row.level;
    l.price = rec.order.stop_price;
    l.order_external_id = std::string(id);
    l.source = core::LevelSource::Broker;
    rec.level = std::move(l);
  }
  return rec;
}

// Makes one margin position from each member of the result, whose key is the position's id. A
// non-object gives an empty list, and the first malformed position fails the call, so that a short
// list is not mistaken for closed positions.
std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_kraken_open_positions(
    const Value& result, const KrakenPairTable& pairs, std::int64_t updated_at) {
  std::vector<db::OpenPosition> out;
  const auto* o = result.as_object();
  if (o == nullptr) return out;
  for (const auto& m : *o) {
    const Value& v = m.value;
    auto pair = json_field_text_req(v, "pair");
    if (!pair) return std::unexpected(std::move(pair).error());
    auto vol = json_field_decimal(v, "vol");
    if (!vol) return std::unexpected(std::move(vol).error());
    auto closed = opt_or_zero(v, "vol_closed");
    if (!closed) return std::unexpected(std::move(closed).error());
    auto cost = json_field_decimal_opt(v, "cost");
    if (!cost) return std::unexpected(std::move(cost).error());
    auto type = json_field_text_req(v, "type");
    if (!type) return std::unexpected(std::move(type).error());
    auto net = json_field_decimal_opt(v, "net");
    if (!net) return std::unexpected(std::move(net).error());
    auto margin = json_field_decimal_opt(v, "margin");
    if (!margin) return std::unexpected(std::move(margin).error());
    auto time = json_field_kraken_time(v, "time");
    if (!time) return std::unexpected(std::move(time).error());
    const KrakenPair* found = kraken_pair_lookup(pairs, *pair);
    // The quantity is what remains open: vol 3 with vol_closed 1 gives 2.
    auto qty = vol->checked_sub(*closed);
    if (!qty) return std::unexpected(ConnectorError::unexpected_response("campo 'vol_closed': fuori intervallo"));
    db::OpenPosition p;
    p.instrument = {found != nullptr ? found->key : *pair, core::MarketType::Margin};
    p.position_external_id = m.key;
    p.direction = *type == "sell" ? core::Direction::Short : core::Direction::Long;
    p.qty = *qty;
    // Cost belongs to the full opening volume, so it is divided by vol and not by the remaining
    // quantity: 300 / 3 = 100 even after 1 has been closed. The zero test avoids a division by
    // zero.
    if (*cost && !vol->is_zero()) p.entry_price = (*cost)->checked_div(*vol);
    p.unrealized_pnl = *net;
    // As with trade fees, the profit is expressed in the pair's quote, which is known only when
    // the pair was found.
    if (found != nullptr) p.pnl_asset = found->quote;
    p.margin = *margin;
    p.opened_at = *time;
    p.updated_at = updated_at;
    p.source = core::SourceKind::Api;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kavro::connectors::kraken
