#include "kavro/connectors/importers/generic/generic_table.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/fingerprint.hpp"
#include "kavro/core/heap.hpp"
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
// `row` is the cell's data row's index in the whole table.
std::expected<std::optional<Decimal>, NumberError> cell_number(const ImportTable& table, std::size_t row,
                                                               std::size_t column, std::string_view text) {
  const bool comma = table.decimal_comma && !table.is_number_cell(row, column);
  return parse_table_number(text, comma);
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

// Two ASCII digits at `p` as a number, or -1.
int two_digits(const char* p) {
  return is_ascii_digit(p[0]) && is_ascii_digit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

// The date and time of a 19-character text written "YYYY-MM-DD HH:MM:SS"
// (also with "T", or "." or "/" in the date) or, with the day or the month
// first, "DD/MM/YYYY HH:MM:SS" (also "." or "-"); none for any other text
// or an impossible date.
std::optional<core::NaiveDateTime> fixed_date_time(std::string_view s, bool day_first) {
  if (s.size() != 19 || s[13] != ':' || s[16] != ':') return std::nullopt;
  const char* p = s.data();
  int year = 0;
  int month = 0;
  int day = 0;
  if (s[4] == s[7] && (s[4] == '-' || s[4] == '.' || s[4] == '/')) {
    if (!(s[10] == ' ' || (s[10] == 'T' && s[4] == '-'))) return std::nullopt;
    const int hi = two_digits(p);
    const int lo = two_digits(p + 2);
    if (hi < 0 || lo < 0) return std::nullopt;
    year = hi * 100 + lo;
    month = two_digits(p + 5);
    day = two_digits(p + 8);
  } else if (s[2] == s[5] && (s[2] == '/' || s[2] == '.' || s[2] == '-') && s[10] == ' ') {
    // Month first knows no points.
    if (!day_first && s[2] == '.') return std::nullopt;
    const int hi = two_digits(p + 6);
    const int lo = two_digits(p + 8);
    if (hi < 0 || lo < 0) return std::nullopt;
    year = hi * 100 + lo;
    day = two_digits(day_first ? p : p + 3);
    month = two_digits(day_first ? p + 3 : p);
  } else {
    return std::nullopt;
  }
  const int hour = two_digits(p + 11);
  const int minute = two_digits(p + 14);
  const int second = two_digits(p + 17);
  if (month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  const auto date = core::make_date(year, month, day);
  if (!date) return std::nullopt;
  return core::make_date_time(*date, hour, minute, second, 0);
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

// field_slot of a name known when compiling.
consteval std::size_t field_index(std::string_view field) {
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) return i;
  }
  throw "not a field name";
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
  std::size_t index = 0;  // of the row among the table's data rows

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
    auto v = cell_number(table, index, *col, row->cells[*col]);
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
    TableStretches stretches(table);
    TableStretch stretch;
    while (stretches.next(kExecutionBatch, stretch)) {
      for (std::size_t k = 0; k < stretch.rows.size(); ++k) {
        const auto& cells = stretch.rows[k].cells;
        if (*col >= cells.size()) continue;
        auto v = cell_number(table, stretch.first + k, *col, cells[*col]);
        if (!v || !*v || (*v)->is_zero()) continue;
        ++((*v)->is_negative() ? negative : positive);
      }
    }
    out.mapping.fees_negative = negative > positive;
  }
  return out;
}

std::expected<std::optional<Decimal>, NumberError> parse_table_number(std::string_view text, bool decimal_comma) {
  const std::string_view t = trim(text);
  if (t.empty() || t == "-" || t == "--") return std::nullopt;
  // The common plain forms, digits and separators with maybe a leading
  // minus, read in place as the general rules below would read them: the
  // group separator dropped, the decimal one made a point.
  {
    const std::string_view body = t.front() == '-' ? t.substr(1) : t;
    char buf[64];
    std::size_t n = 0;
    bool plain = !body.empty() && body.size() <= sizeof buf;
    bool digit = false;
    for (std::size_t i = 0; plain && i < body.size(); ++i) {
      const char c = body[i];
      if (is_ascii_digit(c)) {
        digit = true;
        buf[n++] = c;
      } else if (c == (decimal_comma ? ',' : '.')) {
        buf[n++] = '.';
      } else if (c != (decimal_comma ? '.' : ',')) {
        plain = false;
      }
    }
    if (plain && digit) {
      auto d = core::parse_decimal(std::string_view(buf, n));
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

namespace {

// How many times each external id came up so far, for the "#k" of repeats.
// A statement of a million rows has a million ids: they sit back to back in
// one text block, each with one small entry, under an open-addressing table
// of entry numbers, not in a node and a string of their own each.
class IdCounts {
 public:
  explicit IdCounts(std::size_t expected) {
    std::size_t cap = 1024;
    while (cap < 2 * expected && cap < (std::size_t{1} << 20)) cap *= 2;
    slots_.assign(cap, 0);
  }

  // The count of `id` after this one; `h` is its std::hash.
  std::uint32_t bump(std::string_view id) { return bump(id, std::hash<std::string_view>{}(id)); }
  std::uint32_t bump(std::string_view id, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        entries_.push_back({h, text_.size(), static_cast<std::uint32_t>(id.size()), 1});
        text_.append(id);
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        if (entries_.size() * 2 > slots_.size()) grow();
        return 1;
      }
      Entry& e = entries_[slot - 1];
      if (e.hash == h && std::string_view(text_).substr(e.offset, e.length) == id) return ++e.count;
    }
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
  };

  void grow() {
    std::vector<std::uint32_t> wider(slots_.size() * 2, 0);
    const std::size_t mask = wider.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      std::size_t i = entries_[k].hash & mask;
      while (wider[i] != 0) i = (i + 1) & mask;
      wider[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_.swap(wider);
  }

  std::vector<std::uint32_t> slots_;  // entry number + 1; 0: free
  std::vector<Entry> entries_;
  std::string text_;
};

// What converting one non-blank row left, before the steps that depend on the
// rows before it (the repeat count of its id, the order of first symbols).
struct RowOutcome {
  std::uint64_t number = 0;
  std::uint32_t executions = 0;  // 0: rejected for `reason`
  std::uint32_t id_length = 0;   // the id is the start of the first execution's external id
  std::uint64_t id_hash = 0;     // its std::hash, made where the row is converted
  bool position_from_id = false;  // the round trip's position id is its id
  std::string_view symbol;        // a view into the table
  std::string reason;
  // A round trip rejected after its id was made: the id still counts.
  std::optional<std::string> rejected_id;
};

// The rows of one stretch of the table, converted.
struct ConvertedRows {
  TableStretch source;  // the rows' cells, which the outcomes' symbols view
  std::vector<db::Execution> executions;
  std::vector<RowOutcome> rows;  // the non-blank rows, in order
  std::optional<unsigned> maker;  // the helper thread that converted them
};

// Turns rows into executions; holds only what the whole table shares, so
// several threads may convert stretches of one table at once.
class RowConverter {
 public:
  RowConverter(const ImportTable& table, const ColumnMapping& mapping, const GenericRowContext& ctx,
               const core::TimeZone& zone)
      : table_(table), mapping_(mapping), ctx_(ctx), zone_(zone), columns_(field_columns(table, mapping)) {
    has_fee_ = columns_[field_index("fee")].has_value();
    has_side_ = columns_[field_index("side")].has_value();
    has_time_of_day_ = columns_[field_index("time_of_day")].has_value();
    // The row's raw record is an object ordered by key: with distinct
    // headers its members can be laid down in that order at once, without a
    // search and a shift per cell. Repeated headers keep the insert (the last
    // one wins).
    raw_order_.resize(table.headers.size());
    for (std::size_t i = 0; i < raw_order_.size(); ++i) raw_order_[i] = i;
    std::stable_sort(raw_order_.begin(), raw_order_.end(), [&](std::size_t a, std::size_t b) {
      return std::string_view(table.headers[a]) < std::string_view(table.headers[b]);
    });
    raw_keys_distinct_ =
        std::adjacent_find(raw_order_.begin(), raw_order_.end(), [&](std::size_t a, std::size_t b) {
          return table.headers[a] == table.headers[b];
        }) == raw_order_.end();
  }

  [[nodiscard]] bool has_fee() const { return has_fee_; }
  [[nodiscard]] bool has_side() const { return has_side_; }

  // The rows of `out.source` into `out`.
  void convert(ConvertedRows& out) const {
    const std::vector<TableRow>& rows = out.source.rows;
    out.executions.reserve(out.executions.size() + rows.size() * (ctx_.rows_are_round_trips ? 2 : 1));
    out.rows.reserve(out.rows.size() + rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const TableRow& row = rows[k];
      const bool all_empty =
          std::all_of(row.cells.begin(), row.cells.end(), [](std::string_view c) { return trim(c).empty(); });
      if (all_empty) continue;
      RowOutcome& outcome = out.rows.emplace_back();
      outcome.number = row.number;
      const std::size_t before = out.executions.size();
      if (auto r = convert_row(row, out.source.first + k, outcome, out.executions); !r) {
        out.executions.resize(before);
        outcome.executions = 0;
        outcome.reason = capitalise(r.error());
      } else {
        outcome.executions = static_cast<std::uint32_t>(out.executions.size() - before);
      }
    }
  }

 private:

  // The row's executions appended to `out` (their ids as for the first row
  // with this id), or the reason it is rejected.
  std::expected<void, std::string> convert_row(const TableRow& row, std::size_t index, RowOutcome& outcome,
                                               std::vector<db::Execution>& out) const {
    const RowReader r{table_, columns_, &row, index};
    const auto symbol = r.view_at(columns_[field_index("symbol")]);
    if (!symbol) return std::unexpected("simbolo mancante");
    KAVRO_TRY(auto qty_opt, r.decimal_at(columns_[field_index("qty")], "quantità"));
    if (!qty_opt) return std::unexpected("quantità mancante");
    Decimal qty = *qty_opt;
    if (qty.is_zero()) return std::unexpected("quantità pari a zero");
    core::Side side = core::Side::Buy;
    if (has_side_) {
      const auto word_cell = r.view_at(columns_[field_index("side")]);
      if (!word_cell) return std::unexpected("direzione mancante");
      const std::string word = to_lower_full(*word_cell);
      auto in_list = [&](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& v) { return ascii_iequal(word, trim(v)); });
      };
      if (in_list(mapping_.buy_values)) {
        side = core::Side::Buy;
      } else if (in_list(mapping_.sell_values)) {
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
    KAVRO_TRY(auto price_opt, r.decimal_at(columns_[field_index("price")], "prezzo"));
    if (!price_opt) return std::unexpected("prezzo mancante");
    const Decimal price = *price_opt;

    auto read_time = [&](std::optional<std::size_t> column, bool open) -> std::expected<std::int64_t, std::string> {
      auto text = r.view_at(column);
      if (!text) return std::unexpected("data/ora mancante");
      std::string joined;
      std::string_view to_parse = *text;
      if (open && has_time_of_day_) {
        if (auto tod = r.view_at(columns_[field_index("time_of_day")])) {
          joined = join_date_and_time(*text, *tod);
          to_parse = joined;
        }
      }
      auto ms = parse_cell_time(to_parse, zone_, ctx_.day_first);
      if (!ms) {
        // A text that was read but names a local time the clocks skipped
        // carries the gap message rather than the text itself.
        if (ms.error().text != to_parse) {
          return std::unexpected("data/ora inesistente nel fuso orario " + std::string(zone_.name()) + ": '" +
                                 std::string(to_parse) + "' cade nel salto dell'ora legale");
        }
        return std::unexpected("data/ora non riconosciuta: '" + std::string(to_parse) + "'");
      }
      return *ms;
    };
    KAVRO_TRY(auto time, read_time(columns_[field_index("time")], true));
    KAVRO_TRY(auto fee, r.decimal_at(columns_[field_index("fee")], "commissione"));
    if (fee && mapping_.fees_negative) fee = -*fee;
    KAVRO_TRY(auto pnl, r.decimal_at(columns_[field_index("realized_pnl")], "P&L"));
    KAVRO_TRY(auto swap, r.decimal_at(columns_[field_index("swap")], "swap"));
    KAVRO_TRY(auto sl, r.decimal_at(columns_[field_index("sl")], "S/L"));
    if (sl && sl->is_zero()) sl.reset();
    KAVRO_TRY(auto tp, r.decimal_at(columns_[field_index("tp")], "T/P"));
    if (tp && tp->is_zero()) tp.reset();
    std::optional<std::string> fee_asset = r.cell_at(columns_[field_index("fee_asset")]);
    if (!fee_asset) fee_asset = ctx_.account_currency;

    std::string id;
    if (auto ext = r.view_at(columns_[field_index("external_id")])) {
      id = *ext;
    } else {
      const std::string t = std::to_string(time);
      const std::string q = plain(qty);
      const std::string p = plain(price);
      id = core::fingerprint({t, *symbol, side == core::Side::Buy ? "buy" : "sell", q, p});
    }

    core::json::Object raw;
    if (raw_keys_distinct_) {
      std::vector<core::json::Member> members;
      members.reserve(std::min(table_.headers.size(), row.cells.size()));
      for (const std::size_t i : raw_order_) {
        if (i >= row.cells.size()) continue;
        const std::string_view c = trim(row.cells[i]);
        if (!c.empty()) members.push_back({table_.headers[i], core::json::Value::string(std::string(c))});
      }
      raw = core::json::Object(std::move(members), core::json::Object::SortedUnique{});
    } else {
      for (std::size_t i = 0; i < table_.headers.size() && i < row.cells.size(); ++i) {
        const std::string_view c = trim(row.cells[i]);
        if (!c.empty()) raw.insert(table_.headers[i], core::json::Value::string(std::string(c)));
      }
    }

    db::Execution base;
    base.stream = "import";
    base.instrument = {std::string(*symbol), ctx_.default_market};
    base.order_external_id = r.cell_at(columns_[field_index("order_id")]);
    base.position_external_id = r.cell_at(columns_[field_index("position_id")]);
    base.position_side = core::PositionSide::Both;
    base.fee_asset = std::move(fee_asset);
    base.pnl_asset = ctx_.account_currency;
    base.source = core::SourceKind::FileImport;
    base.quality = has_fee_ ? core::DataQuality::Complete : core::DataQuality::Partial;
    base.raw = core::json::Value::object(std::move(raw));
    base.qty = qty;

    // What the execution that closes (or alone makes) the row's trade carries.
    const auto settle = [&](db::Execution& x) {
      x.fee = fee;
      x.realized_pnl = pnl;
      x.swap = swap;
      x.sl = sl;
      x.tp = tp;
    };
    outcome.symbol = *symbol;
    outcome.id_length = static_cast<std::uint32_t>(id.size());
    outcome.id_hash = std::hash<std::string_view>{}(id);
    if (!ctx_.rows_are_round_trips) {
      std::optional<core::EntryKind> entry;
      if (auto w = r.view_at(columns_[field_index("entry")])) entry = parse_entry_word(normalize_header(*w));
      db::Execution& e = out.emplace_back(std::move(base));
      e.external_id = std::move(id);
      e.side = side;
      e.entry = entry;
      e.price = price;
      e.time = time;
      settle(e);
      return {};
    }
    auto close = [&]() -> std::expected<std::pair<Decimal, std::int64_t>, std::string> {
      KAVRO_TRY(auto close_price, r.decimal_at(columns_[field_index("close_price")], "prezzo di chiusura"));
      if (!close_price) return std::unexpected("prezzo di chiusura mancante");
      KAVRO_TRY(auto close_time, read_time(columns_[field_index("close_time")], false));
      if (close_time < time) return std::unexpected("chiusura precedente all'apertura");
      return std::pair{*close_price, close_time};
    }();
    if (!close) {
      outcome.rejected_id = std::move(id);
      return std::unexpected(std::move(close.error()));
    }
    const auto [close_price, close_time] = *close;
    if (!base.position_external_id) {
      base.position_external_id = id;
      outcome.position_from_id = true;
    }
    db::Execution& in = out.emplace_back(base);
    in.external_id = id + ":in";
    in.side = side;
    in.entry = core::EntryKind::In;
    in.price = price;
    in.time = time;
    if (fee) in.fee = Decimal::from_i64(0);
    db::Execution& ex = out.emplace_back(std::move(base));
    ex.external_id = std::move(id) + ":out";
    ex.side = side == core::Side::Buy ? core::Side::Sell : core::Side::Buy;
    ex.entry = core::EntryKind::Out;
    ex.price = close_price;
    ex.time = close_time;
    settle(ex);
    return {};
  }

  const ImportTable& table_;
  const ColumnMapping& mapping_;
  const GenericRowContext& ctx_;
  const core::TimeZone& zone_;
  const FieldColumns columns_;
  bool has_fee_ = false;
  bool has_side_ = false;
  bool has_time_of_day_ = false;
  std::vector<std::size_t> raw_order_;
  bool raw_keys_distinct_ = false;
};

// Below this many rows one thread does all: starting others costs more.
constexpr std::size_t kThreadedRows = 16384;
// Stretches taken between two returns of free heap memory (128,000 to
// 256,000 rows).
constexpr std::size_t kStretchesBetweenHeapReturns = 64;
// Converting threads beside the caller's, at most.
constexpr unsigned kMaxConvertThreads = 6;

// Reads the table's stretches of `stretch_rows` rows and converts them on
// helper threads, a few stretches ahead of the caller, who takes them in
// order (so what is held stays bounded: a stretch's cells are read when a
// helper takes it up, and go with its converted rows). The reading is done
// under the pipeline's lock, one stretch after the other, so the stretches
// come in the table's order whichever helper reads them. The helpers also
// free the batches the caller is done with,
// each batch by the helper that made it: a batch is tens of thousands of
// small blocks, and freeing them costs the caller nearly as much as making
// them cost a helper, and costs a helper whose allocator did not make them a
// lock for nearly every block.
class StretchPipeline {
 public:
  StretchPipeline(const RowConverter& converter, TableStretches& source, std::size_t stretch_rows, unsigned threads)
      : converter_(converter), source_(source), stretch_rows_(stretch_rows),
        window_(std::size_t{threads} + 2), ring_(window_), done_(window_, false),
        spent_(threads) {
    threads_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this, t] { work(t); });
  }
  StretchPipeline(const StretchPipeline&) = delete;
  StretchPipeline& operator=(const StretchPipeline&) = delete;
  ~StretchPipeline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    free_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Stretch `i`, in order from 0; converted here when no thread converts.
  // None once the table has no more rows.
  std::optional<ConvertedRows> take(std::size_t i) {
    ConvertedRows out;
    if (threads_.empty()) {
      if (!source_.next(stretch_rows_, out.source)) return std::nullopt;
      converter_.convert(out);
      return out;
    }
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_[i % window_] || failure_ || i >= end_; });
    if (failure_) std::rethrow_exception(failure_);
    if (!done_[i % window_]) return std::nullopt;
    out = std::move(ring_[i % window_]);
    done_[i % window_] = false;
    taken_ = i + 1;
    lock.unlock();
    free_.notify_all();
    return out;
  }

  // Empties `batch`, whose executions helper `maker` made (any helper when
  // none did), leaving them to that helper to free; or frees them here while
  // it has a window's worth to free, so that what is held stays bounded.
  void dispose(std::vector<db::Execution>& batch, std::optional<unsigned> maker) {
    if (maker && *maker < spent_.size()) {
      std::unique_lock lock(mutex_);
      if (spent_[*maker].size() < window_) {
        spent_[*maker].push_back(std::move(batch));
        lock.unlock();
        batch = {};
        free_.notify_all();
        return;
      }
    }
    batch.clear();
  }

 private:
  void work(unsigned self) {
    for (;;) {
      std::size_t i = 0;
      std::vector<db::Execution> spent;
      bool freeing = false;
      ConvertedRows out;
      out.maker = self;
      {
        std::unique_lock lock(mutex_);
        auto& mine = spent_[self];
        // Spent batches are freed even after the last stretch, until the end.
        free_.wait(lock, [&] { return stop_ || !mine.empty() || (next_ < end_ && next_ < taken_ + window_); });
        if (!mine.empty()) {
          spent = std::move(mine.back());
          mine.pop_back();
          freeing = true;
        } else if (stop_) {
          return;
        } else {
          i = next_++;
          bool more = false;
          try {
            more = source_.next(stretch_rows_, out.source);
          } catch (...) {
            if (!failure_) failure_ = std::current_exception();
            ready_.notify_all();
            return;
          }
          if (!more) {
            end_ = i;
            next_ = i;
            ready_.notify_all();
            continue;
          }
        }
      }
      if (freeing) continue;  // `spent` is freed at the end of this pass
      try {
        converter_.convert(out);
      } catch (...) {
        // Out of memory, mostly: the caller rethrows it as a single thread would.
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        ready_.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex_);
        ring_[i % window_] = std::move(out);
        done_[i % window_] = true;
      }
      ready_.notify_all();
    }
  }

  const RowConverter& converter_;
  TableStretches& source_;  // read under mutex_ by the helpers
  const std::size_t stretch_rows_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable free_;
  std::vector<ConvertedRows> ring_;
  std::vector<bool> done_;
  std::vector<std::vector<std::vector<db::Execution>>> spent_;  // by the helper that made them
  std::size_t next_ = 0;   // the next stretch a thread takes up
  std::size_t taken_ = 0;  // stretches the caller has taken
  std::size_t end_ = SIZE_MAX;  // the number of stretches, once the table's end is read
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

unsigned convert_threads(std::size_t rows) {
  if (rows < kThreadedRows) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(kMaxConvertThreads, cores - 1);
}

// The execution ids of a row whose id came up `k` times (k >= 2): "#k" after the id.
void mark_repeat(std::span<db::Execution> executions, const RowOutcome& row, std::uint32_t k) {
  const std::string id = executions.front().external_id.substr(0, row.id_length) + "#" + std::to_string(k);
  if (executions.size() == 1) {
    executions[0].external_id = id;
    return;
  }
  executions[0].external_id = id + ":in";
  executions[1].external_id = id + ":out";
  if (row.position_from_id) {
    executions[0].position_external_id = id;
    executions[1].position_external_id = id;
  }
}

}  // namespace

std::expected<std::int64_t, core::CoreError> parse_cell_time(std::string_view text, const core::TimeZone& zone,
                                                             bool day_first) {
  if (const auto dt = fixed_date_time(text, day_first)) return core::local_to_utc_ms_checked(*dt, zone);
  return core::parse_timestamp(text, zone, day_first);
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
  const RowConverter converter(table, mapping, ctx, *zone);
  const std::size_t expected_rows = estimated_rows(table);
  IdCounts id_counts(expected_rows);
  std::vector<std::string> symbols;
  std::set<std::string, std::less<>> seen_symbols;
  // Rows are converted apart (on several threads for a large table); the
  // steps that depend on the rows before them run here, in row order.
  // Stretches yield about a batch each.
  const std::size_t stretch_rows = ctx.rows_are_round_trips ? kExecutionBatch / 2 : kExecutionBatch;
  TableStretches source(table);
  StretchPipeline pipeline(converter, source, stretch_rows, convert_threads(expected_rows));

  // With a sink, executions leave in batches with the instruments first seen
  // since the last batch.
  std::size_t symbols_sent = 0;
  std::optional<unsigned> batch_maker;  // of the batch's first executions
  auto send = [&]() -> std::expected<void, ConnectorError> {
    std::vector<core::Instrument> fresh;
    for (; symbols_sent < symbols.size(); ++symbols_sent) {
      fresh.push_back(core::Instrument::make(symbols[symbols_sent], ctx.default_market, ctx.default_asset_class));
    }
    auto r = (*sink)(fresh, out.executions);
    pipeline.dispose(out.executions, batch_maker);
    return r;
  };

  for (std::size_t s = 0;; ++s) {
    // A large table's stretches are made and freed by several threads, each
    // keeping in its heap what it freed: hand it back now and then, or it
    // adds up to more than the stretches held.
    if (s % kStretchesBetweenHeapReturns == kStretchesBetweenHeapReturns - 1) core::release_free_heap();
    std::optional<ConvertedRows> taken = pipeline.take(s);
    if (!taken) break;
    ConvertedRows& stretch = *taken;
    std::size_t next = 0;
    for (RowOutcome& row : stretch.rows) {
      ++out.rows_total;
      if (row.executions == 0) {
        if (row.rejected_id) (void)id_counts.bump(*row.rejected_id);
        out.rejected.push_back({static_cast<std::uint32_t>(row.number), std::move(row.reason)});
        continue;
      }
      const std::span<db::Execution> executions(stretch.executions.data() + next, row.executions);
      next += row.executions;
      const std::uint32_t k =
          id_counts.bump(std::string_view(executions.front().external_id).substr(0, row.id_length), row.id_hash);
      if (k >= 2) mark_repeat(executions, row, k);
      if (seen_symbols.find(row.symbol) == seen_symbols.end()) {
        seen_symbols.emplace(row.symbol);
        symbols.emplace_back(row.symbol);
      }
    }
    // The stretch's executions are those of its accepted rows, in order.
    if (out.executions.empty()) {
      out.executions.swap(stretch.executions);
      batch_maker = stretch.maker;
    } else {
      out.executions.insert(out.executions.end(), std::make_move_iterator(stretch.executions.begin()),
                            std::make_move_iterator(stretch.executions.end()));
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
  if (!converter.has_fee()) out.notes.emplace_back("Nessuna colonna commissioni: le commissioni risultano non disponibili.");
  if (!converter.has_side() && !ctx.rows_are_round_trips) {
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
  // Delimited text is read a stretch at a time as its rows are converted.
  auto table = read_table_file(file.name, file.bytes, generic_sheet_test(options), TableRead::Stretches);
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
