#include "kavro/connectors/importers/generic/generic_table.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/fingerprint.hpp"
#include "kavro/core/money.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::importers::generic {
namespace {

using core::Decimal;


std::string_view trim(std::string_view s) { return trim_white_space(s); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

// The reason as stored: first character upper-cased.
std::string capitalise(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t first = next_code_point(text, pos);
  std::string out;
  append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first))));
  out.append(text.substr(pos));
  return out;
}

struct Synonyms {
  std::string_view field;
  std::vector<std::string_view> words;
};

const std::vector<Synonyms>& header_synonyms() {
  static const std::vector<Synonyms> table = {
      {"close_time",
       {"close time", "closing time", "exit time", "close date", "closing date", "data chiusura", "ora chiusura",
        "chiusura", "time (2)"}},
      {"close_price",
       {"close price", "closing price", "exit price", "prezzo chiusura", "prezzo di chiusura", "price (2)",
        "prezzo (2)"}},
      {"time",
       {"time", "date", "datetime", "date/time", "date time", "timestamp", "open time", "opening time", "entry time",
        "execution time", "fill time", "trade time", "data", "ora", "data/ora", "data ora", "orario",
        "data operazione", "data esecuzione", "data apertura", "ora apertura"}},
      {"symbol",
       {"symbol", "instrument", "item", "ticker", "asset", "market", "pair", "contract", "simbolo", "strumento",
        "titolo", "mercato", "coppia"}},
      {"side",
       {"side", "direction", "action", "buy/sell", "b/s", "type", "opening direction", "market position",
        "market pos", "lato", "direzione", "tipo", "segno", "acquisto/vendita"}},
      {"qty",
       {"qty", "quantity", "size", "volume", "lots", "amount", "units", "contracts", "closing quantity", "filled qty",
        "quantita", "lotti", "dimensione", "contratti"}},
      {"price",
       {"price", "fill price", "avg price", "average price", "entry price", "open price", "execution price",
        "opening price", "prezzo", "prezzo di apertura", "prezzo apertura", "prezzo medio", "prezzo eseguito"}},
      {"fee_asset", {"fee currency", "fee asset", "commission currency", "fee coin", "valuta commissione"}},
      {"fee", {"fee", "fees", "commission", "commissions", "comm", "commissione", "commissioni", "costi"}},
      {"realized_pnl",
       {"realized pnl", "realized p&l", "realized p/l", "pnl", "p&l", "p/l", "profit", "gross profit", "gross",
        "profit/loss", "profitto", "utile", "risultato", "guadagno", "p&l realizzato", "utile/perdita"}},
      {"swap", {"swap", "swaps", "rollover", "financing", "overnight"}},
      {"order_id", {"order id", "order", "order #", "order no", "ordine", "id ordine", "numero ordine"}},
      {"position_id", {"position id", "position", "posizione", "id posizione"}},
      {"external_id",
       {"id", "trade id", "fill id", "execution id", "exec id", "deal", "deal id", "ticket", "transaction id",
        "trade #", "trade number", "id operazione", "numero operazione"}},
      {"entry", {"entry", "e/x", "open/close", "in/out", "entry/exit", "apertura/chiusura"}},
      {"sl", {"sl", "s/l", "stop loss", "stoploss", "stop"}},
      {"tp", {"tp", "t/p", "take profit", "takeprofit", "target"}},
  };
  return table;
}

// Italian bank exports write the side as A / V (acquisto / vendita) or as
// its first syllable.
bool is_buy_word(std::string_view w) {
  static const std::set<std::string_view> words = {"b",      "l",        "bot",      "long", "bought",
                                                   "compra", "acquisto", "acquista", "a",    "acq"};
  return words.contains(w) || w.starts_with("buy");
}
bool is_sell_word(std::string_view w) {
  static const std::set<std::string_view> words = {"s",     "sld",   "sold",    "short", "vendi",
                                                   "vende", "vendita", "v", "ven"};
  return words.contains(w) || w.starts_with("sell");
}

// A cell's number: a workbook's stored number is exact and written with a
// point; text follows the table's decimal-comma guess.
std::expected<std::optional<Decimal>, NumberError> cell_number(const ImportTable& table, std::size_t row,
                                                               std::size_t column) {
  const bool comma = table.decimal_comma && !table.is_number_cell(row, column);
  return parse_table_number(table.rows[row].cells[column], comma);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "2024.03.05", "2024-03-05" or "2024/03/05".
bool is_year_month_day(std::string_view s) {
  if (s.size() != 10) return false;
  const char sep = s[4];
  if (sep != '.' && sep != '-' && sep != '/') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_ascii_digit(s[i])) return false;
  }
  return s[7] == sep;
}

// A date-time written "Y.m.d H:M:S" or "Y-m-dTH:M:S": the length of its date, else 0.
std::size_t date_time_prefix(std::string_view s) {
  if (s.size() > 11 && is_year_month_day(s.substr(0, 10)) && (s[10] == ' ' || s[10] == 'T')) return 10;
  return 0;
}

// An ISO 8601 duration of less than a day, "PT14H30M15S", as "14:30:15".
std::optional<std::string> duration_time(std::string_view s) {
  if (!s.starts_with("PT") || s.size() < 4) return std::nullopt;
  std::size_t pos = 2;
  long parts[3] = {0, 0, 0};
  std::string fraction;
  int last = -1;
  while (pos < s.size()) {
    const std::size_t start = pos;
    long v = 0;
    while (pos < s.size() && is_ascii_digit(s[pos]) && pos - start < 9) v = v * 10 + (s[pos++] - '0');
    if (pos == start || pos >= s.size()) return std::nullopt;
    std::string frac;
    if (s[pos] == '.' || s[pos] == ',') {
      ++pos;
      while (pos < s.size() && is_ascii_digit(s[pos])) frac.push_back(s[pos++]);
      if (frac.empty() || pos >= s.size() || s[pos] != 'S') return std::nullopt;
    }
    const int unit = s[pos] == 'H' ? 0 : s[pos] == 'M' ? 1 : s[pos] == 'S' ? 2 : -1;
    if (unit <= last) return std::nullopt;
    parts[unit] = v;
    if (unit == 2) fraction = frac;
    last = unit;
    ++pos;
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", parts[0], parts[1], parts[2]);
  std::string out = buf;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

// The text to read for a date column and a separate time column. A
// workbook's date cell is a whole date-time ("2024.03.05 00:00:00") and its
// time cell one on the first day of the calendar ("1899.12.31 14:30:15"), or
// an ODS duration ("PT14H30M15S"): the date comes from the one, the time of
// day from the other.
std::string join_date_and_time(std::string_view date, std::string_view time) {
  std::string out(date.substr(0, date_time_prefix(date) != 0 ? 10 : date.size()));
  out.push_back(' ');
  if (const std::size_t n = date_time_prefix(time); n != 0) {
    out.append(time.substr(n + 1));
  } else if (auto t = duration_time(time)) {
    out.append(*t);
  } else {
    out.append(time);
  }
  return out;
}

// Index of the first table header equal to the mapped header (ASCII case ignored, trimmed).
std::optional<std::size_t> column_of(const ImportTable& table, const ColumnMapping& mapping, std::string_view field) {
  const auto& header = mapping.get(field);
  if (!header) return std::nullopt;
  const std::string want = ascii_lower(trim(*header));
  for (std::size_t i = 0; i < table.headers.size(); ++i) {
    if (ascii_lower(table.headers[i]) == want) return i;
  }
  return std::nullopt;
}

// The column of each mapped field, found once per table.
using FieldColumns = std::array<std::optional<std::size_t>, kGenericFields.size()>;

std::size_t field_slot(std::string_view field) {
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) return i;
  }
  std::abort();  // a field name of this file that is not in the list
}

FieldColumns field_columns(const ImportTable& table, const ColumnMapping& mapping) {
  FieldColumns cols;
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) cols[i] = column_of(table, mapping, kGenericFields[i]);
  return cols;
}

struct RowReader {
  const ImportTable& table;
  const FieldColumns& columns;
  const TableRow* row = nullptr;

  [[nodiscard]] std::optional<std::size_t> column(std::string_view field) const { return columns[field_slot(field)]; }

  // The trimmed cell of a column, absent when the row is shorter or the cell blank.
  [[nodiscard]] std::optional<std::string_view> view_at(std::optional<std::size_t> col) const {
    if (!col || *col >= row->cells.size()) return std::nullopt;
    std::string_view t = trim(row->cells[*col]);
    if (t.empty()) return std::nullopt;
    return t;
  }
  [[nodiscard]] std::optional<std::string> cell_at(std::optional<std::size_t> col) const {
    auto t = view_at(col);
    if (!t) return std::nullopt;
    return std::string(*t);
  }
  [[nodiscard]] std::optional<std::string> cell(std::string_view field) const { return cell_at(column(field)); }

  [[nodiscard]] std::expected<std::optional<Decimal>, std::string> decimal_at(std::optional<std::size_t> col,
                                                                              std::string_view label) const {
    const auto text = view_at(col);
    if (!text) return std::nullopt;
    const auto index = static_cast<std::size_t>(row - table.rows.data());
    auto v = cell_number(table, index, *col);
    if (!v) return std::unexpected(fmt_invalid(label, *text));
    return *v;
  }

  static std::string fmt_invalid(std::string_view label, std::string_view text) {
    std::string s(label);
    s += " non valido: '";
    s += text;
    s += "'";
    return s;
  }
};

std::string plain(const Decimal& d) { return d.normalize().to_string(); }

}  // namespace

std::string_view generic_field_labels(std::string_view field) {
  static const std::array<std::string_view, kGenericFields.size()> labels = {
      "data/ora",      "ora (colonna separata)", "simbolo",     "direzione", "quantità",          "prezzo",
      "commissione",   "valuta commissione",     "P&L realizzato", "swap",  "ID operazione",     "ID ordine",
      "ID posizione",  "apertura/chiusura",      "stop loss",   "take profit", "data/ora di chiusura",
      "prezzo di chiusura"};
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) return labels[i];
  }
  return "campo";
}

std::string normalize_header(std::string_view text) {
  const std::string lower = to_lower_full(text);
  std::string mapped;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t cp = next_code_point(lower, pos);
    switch (cp) {
      case U'à': case U'á': case U'â': mapped.push_back('a'); continue;
      case U'è': case U'é': case U'ê': mapped.push_back('e'); continue;
      case U'ì': case U'í': mapped.push_back('i'); continue;
      case U'ò': case U'ó': mapped.push_back('o'); continue;
      case U'ù': case U'ú': mapped.push_back('u'); continue;
      case U'#': case U'&': case U'(': case U')': case U'/': mapped.push_back(static_cast<char>(cp)); continue;
      default: break;
    }
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        mapped.push_back(c);
      } else {
        mapped.push_back(' ');
      }
    } else if (cp >= 0xAA && cp != 0xFFFD && u_isalnum(static_cast<UChar32>(cp))) {
      append_utf8(mapped, cp);
    } else {
      mapped.push_back(' ');
    }
  }
  std::string out = fold_white_space(mapped);
  replace_all(out, " / ", "/");
  replace_all(out, "/ ", "/");
  replace_all(out, " /", "/");
  return out;
}

const std::vector<GenericPreset>& generic_presets() {
  static const std::vector<GenericPreset> presets = {
      {"ctrader-history",
       "cTrader — History (Trade Watch → History → Save)",
       {{"external_id", {"ID"}},
        {"order_id", {"Order ID"}},
        {"symbol", {"Symbol"}},
        {"side", {"Opening direction"}},
        {"time", {"Opening time"}},
        {"close_time", {"Closing time"}},
        {"price", {"Entry price"}},
        {"close_price", {"Closing price"}},
        {"qty", {"Closing quantity"}},
        {"swap", {"Swap"}},
        {"fee", {"Commissions"}},
        {"realized_pnl", {"Gross"}}},
       {"symbol", "side", "time", "close_time", "price", "close_price", "qty"},
       {},
       {},
       true},
      {"ninjatrader8-executions",
       "NinjaTrader 8 — Executions (Export CSV)",
       {{"symbol", {"Instrument"}},
        {"side", {"Action"}},
        {"qty", {"Quantity"}},
        {"price", {"Price"}},
        {"time", {"Time"}},
        {"external_id", {"ID"}},
        {"entry", {"E/X"}},
        {"order_id", {"Order ID"}},
        {"fee", {"Commission"}}},
       {"symbol", "side", "qty", "price", "time"},
       {"buy", "buy to cover", "buytocover"},
       {"sell", "sell short", "sellshort"},
       false},
      {"ninjatrader8-trades",
       "NinjaTrader 8 — Trades (Trade Performance → Trades → Export)",
       {{"external_id", {"Trade number", "Trade #", "Trade-#"}},
        {"symbol", {"Instrument"}},
        {"side", {"Market position", "Market pos.", "Market pos"}},
        {"qty", {"Quantity", "Qty"}},
        {"price", {"Entry price"}},
        {"close_price", {"Exit price"}},
        {"time", {"Entry time"}},
        {"close_time", {"Exit time"}},
        {"realized_pnl", {"Profit"}},
        {"fee", {"Commission"}}},
       {"symbol", "side", "qty", "price", "close_price", "time", "close_time"},
       {"long"},
       {"short"},
       true},
  };
  return presets;
}

PresetFit apply_preset(const GenericPreset& preset, const std::vector<std::string>& headers) {
  std::vector<std::string> norm;
  norm.reserve(headers.size());
  for (const auto& h : headers) norm.push_back(normalize_header(h));
  PresetFit fit;
  for (auto v : preset.buy_values) fit.mapping.buy_values.emplace_back(v);
  for (auto v : preset.sell_values) fit.mapping.sell_values.emplace_back(v);
  for (const auto& [field, candidates] : preset.columns) {
    for (auto candidate : candidates) {
      const std::string c = normalize_header(candidate);
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < norm.size() && !found; ++i) {
        if (norm[i] == c) found = i;
      }
      for (std::size_t i = 0; i < norm.size() && !found; ++i) {
        if (norm[i].starts_with(c + " (") || norm[i].starts_with(c + " ")) found = i;
      }
      if (found) {
        fit.mapping.set(field, headers[*found]);
        break;
      }
    }
  }
  for (auto field : preset.required) {
    if (!fit.mapping.has(field)) fit.missing.push_back(field);
  }
  return fit;
}

HeaderGuess guess_mapping_from_headers(const std::vector<std::string>& headers) {
  std::vector<std::string> norm;
  norm.reserve(headers.size());
  for (const auto& h : headers) norm.push_back(normalize_header(h));
  std::vector<bool> used(headers.size(), false);
  HeaderGuess guess;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& entry : header_synonyms()) {
      if (guess.mapping.has(entry.field)) continue;
      bool done = false;
      for (auto syn : entry.words) {
        for (std::size_t i = 0; i < norm.size() && !done; ++i) {
          if (used[i]) continue;
          const std::string& h = norm[i];
          bool match = h == syn;
          if (!match && pass == 1) {
            const std::string s(syn);
            match = h.starts_with(s + " (") ||
                    (syn.size() > 3 && h.starts_with(s + " ") && h.find('/') == std::string::npos);
          }
          if (match) {
            guess.mapping.set(entry.field, headers[i]);
            used[i] = true;
            done = true;
          }
        }
        if (done) break;
      }
    }
  }
  std::optional<std::size_t> date_col;
  std::optional<std::size_t> time_col;
  for (std::size_t i = 0; i < norm.size(); ++i) {
    if (!date_col && (norm[i] == "date" || norm[i] == "data")) date_col = i;
    if (!time_col && (norm[i] == "ora" || norm[i] == "orario" || norm[i] == "time")) time_col = i;
  }
  if (date_col && time_col) {
    guess.mapping.set("time", headers[*date_col]);
    guess.mapping.set("time_of_day", headers[*time_col]);
  }
  guess.rows_are_round_trips = guess.mapping.has("close_time") && guess.mapping.has("close_price");
  return guess;
}

MappingGuess guess_mapping(const ImportTable& table) {
  MappingGuess out;
  bool found = false;
  for (const auto& preset : generic_presets()) {
    PresetFit fit = apply_preset(preset, table.headers);
    if (fit.missing.empty()) {
      out.mapping = std::move(fit.mapping);
      out.preset = std::string(preset.id);
      out.rows_are_round_trips = preset.rows_are_round_trips;
      found = true;
      break;
    }
  }
  if (!found) {
    HeaderGuess g = guess_mapping_from_headers(table.headers);
    out.mapping = std::move(g.mapping);
    out.rows_are_round_trips = g.rows_are_round_trips;
  }
  if (const auto col = column_of(table, out.mapping, "fee")) {
    // Costs are written negative when most non-zero fees are: a single
    // rebate among negative commissions does not turn them all into credits.
    std::size_t negative = 0;
    std::size_t positive = 0;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      if (*col >= table.rows[i].cells.size()) continue;
      auto v = cell_number(table, i, *col);
      if (!v || !*v || (*v)->is_zero()) continue;
      ++((*v)->is_negative() ? negative : positive);
    }
    out.mapping.fees_negative = negative > positive;
  }
  return out;
}

std::expected<std::optional<Decimal>, NumberError> parse_table_number(std::string_view text, bool decimal_comma) {
  const std::string_view t = trim(text);
  if (t.empty() || t == "-" || t == "--") return std::nullopt;
  // The common plain form, digits with at most one decimal point and maybe a
  // leading minus, reads as the general rules below would read it.
  if (!decimal_comma) {
    const std::string_view body = t.front() == '-' ? t.substr(1) : t;
    bool plain = !body.empty();
    bool digit = false;
    bool point = false;
    for (const char c : body) {
      if (is_ascii_digit(c)) {
        digit = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        plain = false;
        break;
      }
    }
    if (plain && digit) {
      auto d = core::parse_decimal(body);
      if (!d) return std::unexpected(NumberError{});
      return t.front() == '-' ? -*d : *d;
    }
  }
  const std::string lower = ascii_lower(t);
  if (lower == "na" || lower == "n/a") return std::nullopt;
  // Parentheses around the digits make a negative, also after a currency
  // sign: "(1,234.50)", "$(135.00)", "€ (12,50)".
  const std::size_t first_digit = t.find_first_of("0123456789");
  if (first_digit == std::string_view::npos) return std::unexpected(NumberError{});
  const std::size_t last_digit = t.find_last_of("0123456789");
  const std::size_t open = t.find('(');
  const std::size_t close = t.rfind(')');
  bool negative = open < first_digit && close != std::string_view::npos && close > last_digit;
  std::string kept;
  std::string exponent;  // "e", its sign and digits, for scientific notation
  bool exponent_done = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t at = pos;
    const char32_t cp = next_code_point(t, pos);
    const bool digit = cp >= '0' && cp <= '9';
    const bool sign = cp == '+' || cp == '-' || cp == 0x2212;
    if (!exponent.empty()) {
      // After "e": a sign, the digits, then nothing of a number.
      if (!exponent_done && digit) {
        exponent.push_back(static_cast<char>(cp));
      } else if (!exponent_done && exponent.size() == 1 && sign) {
        exponent.push_back(cp == '+' ? '+' : '-');
      } else if (digit || sign || cp == ',' || cp == '.') {
        return std::unexpected(NumberError{});
      } else {
        exponent_done = true;
      }
      continue;
    }
    if (digit) {
      kept.push_back(static_cast<char>(cp));
    } else if ((cp == 'e' || cp == 'E') && at > 0 && (is_ascii_digit(t[at - 1]) || t[at - 1] == '.') &&
               kept.find_first_of("0123456789") != std::string::npos) {
      // "2.5E-05": an exponent only when a digit follows, maybe after a sign.
      std::size_t next = pos;
      if (next < t.size() && (t[next] == '+' || t[next] == '-')) {
        ++next;
      } else if (t.substr(next).starts_with("\u2212")) {
        next += 3;
      }
      if (next < t.size() && is_ascii_digit(t[next])) exponent = "e";
    } else if (cp == 0x2212) {
      kept.push_back('-');  // the Unicode minus sign
    } else if (cp == '+' || cp == ',' || cp == '-' || cp == '.') {
      kept.push_back(static_cast<char>(cp));
    }
  }
  if (kept.find('-') != std::string::npos) negative = true;
  std::string body;
  for (char c : kept) {
    if (c == '+' || c == '-') continue;
    if (decimal_comma) {
      if (c == '.') continue;
      body.push_back(c == ',' ? '.' : c);
    } else {
      if (c == ',') continue;
      body.push_back(c);
    }
  }
  body += exponent;
  auto d = core::parse_decimal(body);
  if (!d) return std::unexpected(NumberError{});
  return negative ? -*d : *d;
}

std::optional<core::EntryKind> parse_entry_word(std::string_view text) {
  using core::EntryKind;
  static const std::vector<std::pair<std::string_view, EntryKind>> words = {
      {"in", EntryKind::In},        {"entry", EntryKind::In},       {"open", EntryKind::In},
      {"opening", EntryKind::In},   {"apertura", EntryKind::In},    {"o", EntryKind::In},
      {"out", EntryKind::Out},      {"exit", EntryKind::Out},       {"close", EntryKind::Out},
      {"closing", EntryKind::Out},  {"chiusura", EntryKind::Out},   {"c", EntryKind::Out},
      {"in/out", EntryKind::InOut}, {"reverse", EntryKind::InOut},  {"inversione", EntryKind::InOut}};
  for (const auto& [w, k] : words) {
    if (w == text) return k;
  }
  return std::nullopt;
}

std::expected<ImportRecords, ConnectorError> generic_row_to_execution(const ImportTable& table,
                                                                      const ColumnMapping& mapping,
                                                                      const GenericRowContext& ctx,
                                                                      const ExecutionBatchSink* sink) {
  std::vector<std::string_view> required = {"time", "symbol", "qty", "price"};
  if (ctx.rows_are_round_trips) {
    required.insert(required.end(), {"close_time", "close_price", "side"});
  }
  std::string missing;
  for (auto field : required) {
    if (column_of(table, mapping, field)) continue;
    if (!missing.empty()) missing += ", ";
    missing += generic_field_labels(field);
  }
  if (!missing.empty()) {
    return std::unexpected(ConnectorError::config("mappatura delle colonne incompleta: manca " + missing));
  }
  auto zone = core::TimeZone::from_name(ctx.timezone);
  if (!zone) {
    return std::unexpected(ConnectorError::config("fuso orario non valido: '" + ctx.timezone + "'"));
  }

  ImportRecords out;
  out.importer = "generic-table";
  const bool has_fee = column_of(table, mapping, "fee").has_value();
  const bool has_side = column_of(table, mapping, "side").has_value();
  const bool has_time_of_day = column_of(table, mapping, "time_of_day").has_value();
  std::unordered_map<std::string, std::uint32_t> id_counts;
  std::vector<std::string> symbols;
  std::set<std::string, std::less<>> seen_symbols;
  const FieldColumns columns = field_columns(table, mapping);
  // With a sink, executions leave in batches with the instruments first seen
  // since the last batch.
  std::size_t symbols_sent = 0;
  auto send = [&]() -> std::expected<void, ConnectorError> {
    std::vector<core::Instrument> fresh;
    for (; symbols_sent < symbols.size(); ++symbols_sent) {
      fresh.push_back(core::Instrument::make(symbols[symbols_sent], ctx.default_market, ctx.default_asset_class));
    }
    auto r = (*sink)(fresh, out.executions);
    out.executions.clear();
    return r;
  };

  // Each column looked up once, not per row.
  const auto col = [&](std::string_view field) { return columns[field_slot(field)]; };
  const auto c_symbol = col("symbol"), c_qty = col("qty"), c_side = col("side"), c_price = col("price"),
             c_time = col("time"), c_time_of_day = col("time_of_day"), c_fee = col("fee"),
             c_pnl = col("realized_pnl"), c_swap = col("swap"), c_sl = col("sl"), c_tp = col("tp"),
             c_fee_asset = col("fee_asset"), c_external_id = col("external_id"), c_order_id = col("order_id"),
             c_position_id = col("position_id"), c_entry = col("entry"), c_close_price = col("close_price"),
             c_close_time = col("close_time");
  // The row's raw record is an object ordered by key: with distinct headers
  // its members can be laid down in that order at once, without a search and
  // a shift per cell. Repeated headers keep the insert (the last one wins).
  std::vector<std::size_t> raw_order(table.headers.size());
  for (std::size_t i = 0; i < raw_order.size(); ++i) raw_order[i] = i;
  std::stable_sort(raw_order.begin(), raw_order.end(), [&](std::size_t a, std::size_t b) {
    return std::string_view(table.headers[a]) < std::string_view(table.headers[b]);
  });
  const bool raw_keys_distinct =
      std::adjacent_find(raw_order.begin(), raw_order.end(), [&](std::size_t a, std::size_t b) {
        return table.headers[a] == table.headers[b];
      }) == raw_order.end();
  id_counts.reserve(table.rows.size());

  for (const auto& row : table.rows) {
    const bool all_empty =
        std::all_of(row.cells.begin(), row.cells.end(), [](std::string_view c) { return trim(c).empty(); });
    if (all_empty) continue;
    ++out.rows_total;
    RowReader r{table, columns, &row};

    // Each step either yields its value or the reason the row is rejected;
    // the row's executions are added only once all steps have passed.
    auto convert = [&]() -> std::expected<void, std::string> {
      const auto symbol = r.view_at(c_symbol);
      if (!symbol) return std::unexpected("simbolo mancante");
      KAVRO_TRY(auto qty_opt, r.decimal_at(c_qty, "quantità"));
      if (!qty_opt) return std::unexpected("quantità mancante");
      Decimal qty = *qty_opt;
      if (qty.is_zero()) return std::unexpected("quantità pari a zero");
      core::Side side = core::Side::Buy;
      if (has_side) {
        const auto word_cell = r.view_at(c_side);
        if (!word_cell) return std::unexpected("direzione mancante");
        const std::string word = to_lower_full(*word_cell);
        auto in_list = [&](const std::vector<std::string>& list) {
          return std::any_of(list.begin(), list.end(),
                             [&](const std::string& v) { return ascii_iequal(word, trim(v)); });
        };
        if (in_list(mapping.buy_values)) {
          side = core::Side::Buy;
        } else if (in_list(mapping.sell_values)) {
          side = core::Side::Sell;
        } else if (is_buy_word(word)) {
          side = core::Side::Buy;
        } else if (is_sell_word(word)) {
          side = core::Side::Sell;
        } else {
          return std::unexpected("direzione non riconosciuta: '" + std::string(*word_cell) +
                                 "' (valori attesi: buy/sell, long/short, acquisto/vendita)");
        }
      } else {
        side = qty.is_negative() ? core::Side::Sell : core::Side::Buy;
      }
      qty = qty.abs();
      KAVRO_TRY(auto price_opt, r.decimal_at(c_price, "prezzo"));
      if (!price_opt) return std::unexpected("prezzo mancante");
      const Decimal price = *price_opt;

      auto read_time = [&](std::optional<std::size_t> column, bool open) -> std::expected<std::int64_t, std::string> {
        auto text = r.view_at(column);
        if (!text) return std::unexpected("data/ora mancante");
        std::string joined;
        std::string_view to_parse = *text;
        if (open && has_time_of_day) {
          if (auto tod = r.view_at(c_time_of_day)) {
            joined = join_date_and_time(*text, *tod);
            to_parse = joined;
          }
        }
        auto ms = core::parse_timestamp(to_parse, *zone, ctx.day_first);
        if (!ms) return std::unexpected("data/ora non riconosciuta: '" + std::string(to_parse) + "'");
        return *ms;
      };
      KAVRO_TRY(auto time, read_time(c_time, true));
      KAVRO_TRY(auto fee, r.decimal_at(c_fee, "commissione"));
      if (fee && mapping.fees_negative) fee = -*fee;
      KAVRO_TRY(auto pnl, r.decimal_at(c_pnl, "P&L"));
      KAVRO_TRY(auto swap, r.decimal_at(c_swap, "swap"));
      KAVRO_TRY(auto sl, r.decimal_at(c_sl, "S/L"));
      if (sl && sl->is_zero()) sl.reset();
      KAVRO_TRY(auto tp, r.decimal_at(c_tp, "T/P"));
      if (tp && tp->is_zero()) tp.reset();
      std::optional<std::string> fee_asset = r.cell_at(c_fee_asset);
      if (!fee_asset) fee_asset = ctx.account_currency;

      std::string id;
      if (auto ext = r.view_at(c_external_id)) {
        id = *ext;
      } else {
        const std::string t = std::to_string(time);
        const std::string q = plain(qty);
        const std::string p = plain(price);
        id = core::fingerprint({t, *symbol, side == core::Side::Buy ? "buy" : "sell", q, p});
      }
      const std::uint32_t k = ++id_counts[id];
      if (k >= 2) id += "#" + std::to_string(k);

      core::json::Object raw;
      if (raw_keys_distinct) {
        std::vector<core::json::Member> members;
        members.reserve(std::min(table.headers.size(), row.cells.size()));
        for (const std::size_t i : raw_order) {
          if (i >= row.cells.size()) continue;
          const std::string_view c = trim(row.cells[i]);
          if (!c.empty()) members.push_back({table.headers[i], core::json::Value::string(std::string(c))});
        }
        raw = core::json::Object(std::move(members), core::json::Object::SortedUnique{});
      } else {
        for (std::size_t i = 0; i < table.headers.size() && i < row.cells.size(); ++i) {
          const std::string_view c = trim(row.cells[i]);
          if (!c.empty()) raw.insert(table.headers[i], core::json::Value::string(std::string(c)));
        }
      }

      db::Execution base;
      base.stream = "import";
      base.instrument = {std::string(*symbol), ctx.default_market};
      base.order_external_id = r.cell_at(c_order_id);
      base.position_external_id = r.cell_at(c_position_id);
      base.position_side = core::PositionSide::Both;
      base.fee_asset = std::move(fee_asset);
      base.pnl_asset = ctx.account_currency;
      base.source = core::SourceKind::FileImport;
      base.quality = has_fee ? core::DataQuality::Complete : core::DataQuality::Partial;
      base.raw = core::json::Value::object(std::move(raw));
      base.qty = qty;

      if (!ctx.rows_are_round_trips) {
        std::optional<core::EntryKind> entry;
        if (auto w = r.view_at(c_entry)) entry = parse_entry_word(normalize_header(*w));
        db::Execution& e = out.executions.emplace_back(std::move(base));
        e.external_id = std::move(id);
        e.side = side;
        e.entry = entry;
        e.price = price;
        e.time = time;
        e.fee = fee;
        e.realized_pnl = pnl;
        e.swap = swap;
        e.sl = sl;
        e.tp = tp;
      } else {
        KAVRO_TRY(auto close_price, r.decimal_at(c_close_price, "prezzo di chiusura"));
        if (!close_price) return std::unexpected("prezzo di chiusura mancante");
        KAVRO_TRY(auto close_time, read_time(c_close_time, false));
        if (close_time < time) return std::unexpected("chiusura precedente all'apertura");
        if (!base.position_external_id) base.position_external_id = id;
        db::Execution& in = out.executions.emplace_back(base);
        in.external_id = id + ":in";
        in.side = side;
        in.entry = core::EntryKind::In;
        in.price = price;
        in.time = time;
        if (fee) in.fee = Decimal::from_i64(0);
        db::Execution& ex = out.executions.emplace_back(std::move(base));
        ex.external_id = std::move(id) + ":out";
        ex.side = side == core::Side::Buy ? core::Side::Sell : core::Side::Buy;
        ex.entry = core::EntryKind::Out;
        ex.price = *close_price;
        ex.time = close_time;
        ex.fee = fee;
        ex.realized_pnl = pnl;
        ex.swap = swap;
        ex.sl = sl;
        ex.tp = tp;
      }
      if (seen_symbols.find(*symbol) == seen_symbols.end()) {
        seen_symbols.emplace(*symbol);
        symbols.emplace_back(*symbol);
      }
      return {};
    };

    if (auto result = convert(); !result) {
      out.rejected.push_back({static_cast<std::uint32_t>(row.number), capitalise(result.error())});
      continue;
    }
    if (sink != nullptr && out.executions.size() >= kExecutionBatch) KAVRO_TRY_VOID(send());
  }

  if (sink != nullptr) {
    KAVRO_TRY_VOID(send());
  } else {
    for (const auto& s : symbols) {
      out.instruments.push_back(core::Instrument::make(s, ctx.default_market, ctx.default_asset_class));
    }
  }
  if (table.decimal_comma) out.notes.emplace_back("Numeri interpretati con la virgola come separatore decimale.");
  if (!has_fee) out.notes.emplace_back("Nessuna colonna commissioni: le commissioni risultano non disponibili.");
  if (!has_side && !ctx.rows_are_round_trips) {
    out.notes.emplace_back("Nessuna colonna direzione: acquisto/vendita dedotti dal segno della quantità.");
  }
  return out;
}

std::uint8_t detect_generic_table(const ImportFile& file) {
  if (file.name.size() < 4) return 0;
  for (std::string_view ext : {".csv", ".tsv", ".txt", ".xls", ".ods"}) {
    if (name_ends_with(file.name, ext)) return 10;
  }
  if (file.name.size() > 4 && name_ends_with(file.name, ".xlsx")) return 10;
  return 0;
}

namespace {

// The fields a row needs, by whether rows are round trips.
std::vector<std::string_view> required_fields(bool round_trips) {
  std::vector<std::string_view> fields = {"time", "symbol", "qty", "price"};
  if (round_trips) fields.insert(fields.end(), {"close_time", "close_price", "side"});
  return fields;
}

bool has_header(const std::vector<std::string>& headers, const std::optional<std::string>& mapped) {
  if (!mapped) return false;
  const std::string want = ascii_lower(trim(*mapped));
  return std::any_of(headers.begin(), headers.end(),
                     [&](const std::string& h) { return ascii_lower(h) == want; });
}

// Whether a sheet's headers hold the columns a row needs: those of the
// given mapping, or else of a fitting preset or the header synonyms.
bool headers_fit(const std::vector<std::string>& headers, const ImportOptions& options) {
  if (options.mapping) {
    const auto fields = required_fields(options.rows_are_round_trips);
    return std::all_of(fields.begin(), fields.end(),
                       [&](std::string_view f) { return has_header(headers, options.mapping->get(f)); });
  }
  for (const auto& preset : generic_presets()) {
    if (apply_preset(preset, headers).missing.empty()) return true;
  }
  const HeaderGuess g = guess_mapping_from_headers(headers);
  const auto fields = required_fields(options.rows_are_round_trips || g.rows_are_round_trips);
  return std::all_of(fields.begin(), fields.end(), [&](std::string_view f) { return g.mapping.has(f); });
}

}  // namespace

SheetTest generic_sheet_test(const ImportOptions& options) {
  return [options](const std::vector<std::string>& headers) { return headers_fit(headers, options); };
}

namespace {

std::expected<ImportRecords, ConnectorError> import_table(const ImportFile& file, const ImportOptions& options,
                                                          const ExecutionBatchSink* sink) {
  auto table = read_table_file(file.name, file.bytes, generic_sheet_test(options));
  if (!table) return std::unexpected(to_connector_error(table.error()));
  ColumnMapping mapping;
  bool round_trips = options.rows_are_round_trips;
  std::optional<std::string> note;
  if (options.mapping) {
    mapping = *options.mapping;
  } else {
    MappingGuess g = guess_mapping(*table);
    mapping = std::move(g.mapping);
    round_trips = round_trips || g.rows_are_round_trips;
    note = g.preset ? "Mappatura automatica dal preset '" + *g.preset + "': verifica l'anteprima."
                    : std::string("Mappatura delle colonne indovinata dalle intestazioni: verifica l'anteprima.");
  }
  GenericRowContext ctx;
  ctx.account_currency = options.account_currency;
  ctx.timezone = options.timezone;
  ctx.day_first = options.day_first;
  ctx.default_market = options.default_market.value_or(core::MarketType::Other);
  ctx.default_asset_class = options.default_asset_class.value_or(core::AssetClass::Other);
  ctx.rows_are_round_trips = round_trips;
  auto records = generic_row_to_execution(*table, mapping, ctx, sink);
  if (!records) {
    // No sheet has the columns: say which sheets were looked at.
    if (table->sheet && !table->sheet_matched && records.error().kind == ConnectorError::Kind::Config) {
      std::string sheets;
      for (const auto& name : table->sheets_tried) {
        if (!sheets.empty()) sheets += ", ";
        sheets += "'" + name + "'";
      }
      return std::unexpected(ConnectorError::config(records.error().text + " (fogli esaminati: " + sheets + ")"));
    }
    return std::unexpected(std::move(records.error()));
  }
  if (note) records->notes.insert(records->notes.begin(), *note);
  return std::move(*records);
}

}  // namespace

std::expected<ImportRecords, ConnectorError> import_generic_table(const ImportFile& file,
                                                                 const ImportOptions& options) {
  return import_table(file, options, nullptr);
}

std::expected<ImportRecords, ConnectorError> import_generic_table_in_batches(const ImportFile& file,
                                                                            const ImportOptions& options,
                                                                            const ExecutionBatchSink& sink) {
  return import_table(file, options, &sink);
}

}  // namespace kavro::connectors::importers::generic
