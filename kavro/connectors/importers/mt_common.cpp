/*
 * Takes a report from raw bytes to values an importer can use. sniff_mt_report turns the bytes
 * into a CellGrid, and scoring, section splitting and field reading then each walk that grid on
 * their own. Every label comparison is an exact match against text that went through
 * normalize_mt_label, so the name lists passed in must already be in that form. Times are tried
 * against fixed format lists by parse_with, which accepts a text only as a whole. Nothing here
 * keeps changing state between calls; the one static object is a constant table.
 */
#include "kavro/connectors/importers/mt_common.hpp"

#include <array>

#include "kavro/connectors/importers/html_table.hpp"
#include "kavro/connectors/importers/table.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

// Counted in bytes after normalization, so an accented letter uses up two. Text before a colon
// that is longer than this is not taken as a label.
constexpr std::size_t kMaxFieldKeyBytes = 40;

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty: an empty pattern is found at each position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool is_one_of(std::string_view label, const std::vector<std::string_view>& names) {
  for (const auto n : names) {
    if (label == n) return true;
  }
  return false;
}

// The one non-empty cell of a row, or nothing when there are none or several.
std::optional<std::string_view> single_cell(const CellGrid::Row& row) {
  // The view points at the cell's own text, not at a copy, so callers use it while the grid is
  // alive.
  std::optional<std::string_view> found;
  for (const auto& c : row) {
    const std::string_view t = trim_white_space(c);
    if (t.empty()) continue;
    if (found) return std::nullopt;
    found = t;
  }
  return found;
}

// Reads 1..max digits at `pos` (exactly `max` when `exact`).
bool read_number(std::string_view s, std::size_t& pos, std::size_t max, bool exact, std::int32_t& out) {
  // `out` is written only on success, but `pos` has moved past the digits even on failure, so a
  // caller has to give up rather than try again from there. Callers ask for at most 4 digits,
  // which keeps the sum far below overflow.
  std::size_t n = 0;
  std::int32_t v = 0;
  while (pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  // With `exact`, "24" is refused where a four-digit year is due. Surplus digits are left unread
  // for the next format character to trip over.
  if (n == 0 || (exact && n != max)) return false;
  out = v;
  return true;
}

constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                      "may",     "june",     "july",      "august",
                                                      "september", "october", "november", "december"};

// An Italian terminal writes its months in Italian, as it writes its labels.
constexpr std::array<std::string_view, 12> kItalianMonths = {"gennaio", "febbraio", "marzo",     "aprile",
                                                             "maggio",  "giugno",   "luglio",    "agosto",
                                                             "settembre", "ottobre", "novembre", "dicembre"};

// Takes the whole run of ASCII letters at `pos` as one word, in any case, and leaves `pos` and
// `month` alone when it is no month. Abbreviations that both languages share, such as "mar" and
// "nov", have the same number in each, so the order of the lists does not matter.
bool read_month_name(std::string_view s, std::size_t& pos, std::int32_t& month) {
  std::size_t end = pos;
  while (end < s.size() && ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z'))) ++end;
  const std::string word = ascii_lower(s.substr(pos, end - pos));
  for (const auto& names : {kMonths, kItalianMonths}) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The word is the full name or exactly its first three letters: "dic" gives 12, while "sept"
      // and "marzolino" are refused.
      if (word == names[i] || word == names[i].substr(0, 3)) {
        month = static_cast<std::int32_t>(i + 1);
        pos = end;
        return true;
      }
    }
  }
  return false;
}

// Walks format and text side by side, and the first mismatch rejects the text.
std::optional<core::NaiveDateTime> parse_with(std::string_view text, std::string_view format) {
  // Seconds start at 0 because some formats have no %S; the formats used in this file set all the
  // other fields.
  std::int32_t year = -1, month = -1, day = -1, hour = -1, minute = -1, second = 0;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char f = format[i];
    if (f == '%' && i + 1 < format.size()) {
      const char directive = format[++i];
      bool ok = false;
      switch (directive) {
        case 'Y': ok = read_number(text, pos, 4, true, year); break;
        case 'm': ok = read_number(text, pos, 2, false, month); break;
        case 'd': ok = read_number(text, pos, 2, false, day); break;
        case 'H': ok = read_number(text, pos, 2, false, hour); break;
        case 'M': ok = read_number(text, pos, 2, false, minute); break;
        case 'S': ok = read_number(text, pos, 2, false, second); break;
        case 'B':
        case 'b': ok = read_month_name(text, pos, month); break;
        // An unknown directive leaves `ok` false, so the format matches no text.
        default: break;
      }
      if (!ok) return std::nullopt;
    } else if (f == ' ') {
      // A blank in the format stands for any run of blanks, also none.
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    } else {
      if (pos >= text.size() || text[pos] != f) return std::nullopt;
      ++pos;
    }
  }
  // Leftover text is a failure: "2024.03.05 14:30:15" read with "%Y.%m.%d %H:%M" stops before
  // ":15" and has to be matched by the format with seconds.
  if (pos != text.size()) return std::nullopt;
  // Digits that read well can still name no real day, such as 30 February, so the calendar check
  // comes last.
  const auto date = core::make_date(year, month, day);
  if (!date) return std::nullopt;
  return core::make_date_time(*date, hour, minute, second);
}

constexpr std::array<std::string_view, 20> kCurrencies = {"USD", "EUR", "GBP", "JPY", "CHF", "AUD", "NZD",
                                                          "CAD", "SEK", "NOK", "DKK", "PLN", "HUF", "CZK",
                                                          "TRY", "ZAR", "MXN", "SGD", "HKD", "CNH"};

// Compares exactly, so the code has to be in upper case already.
bool is_currency(std::string_view code) {
  for (const auto c : kCurrencies) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

std::string normalize_mt_label(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.back() == ':') t.remove_suffix(1);
  // Removing the colon can expose a blank, as in "Profit :", so the text is trimmed a second time.
  t = trim_white_space(t);
  // Folding comes before the slash replacements because they look for one blank on either side; "S
  // /  L" would otherwise keep some of its blanks.
  std::string out = fold_white_space(to_lower_full(t));
  replace_all(out, " / ", "/");
  replace_all(out, "/ ", "/");
  replace_all(out, " /", "/");
  return out;
}

std::expected<CellGrid, ReadError> sniff_mt_report(std::string_view bytes) {
  // The ZIP signature is checked on the raw bytes, before any text decoding. A file that carries
  // it but cannot be read as a workbook returns the reader's error and is not tried as HTML.
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    auto sheet = read_spreadsheet(bytes);
    if (!sheet) return std::unexpected(sheet.error());
    return std::move(sheet->rows);
  }
  // Decoding has to come before the search: in a UTF-16 page zero bytes stand between the letters
  // of "<table". The lower-cased copy serves the search only, and the tables are read from the
  // text as written.
  const std::string text = decode_text_bytes(bytes);
  if (ascii_lower(text).find("<table") != std::string::npos) return read_html_tables(text);
  return std::unexpected(ReadError::unexpected_response("il file non è un report HTML/XLSX di MetaTrader"));
}

// Title and header are looked for independently, so their order in the grid does not matter. A
// title without a header still scores 0.
std::uint8_t mt4_statement_score(const CellGrid& grid) {
  bool title = false;
  bool header = false;
  for (const auto& row : grid) {
    if (!title) {
      if (const auto cell = single_cell(row)) {
        const std::string label = normalize_mt_label(*cell);
        // These three titles also open the "closed" section in mt4_section_defs; a title added in
        // one place only would be scored but not split, or the reverse.
        title = label == "operazioni chiuse" || label == "transazioni chiuse" || label == "closed transactions";
      }
    }
    if (!header) {
      // The flags start afresh for each row, since the three labels must stand together in one row
      // to make a header.
      bool ticket = false, item = false, open_time = false;
      for (const auto& c : row) {
        const std::string label = normalize_mt_label(c);
        ticket = ticket || label == "ticket";
        item = item || label == "item";
        open_time = open_time || label == "open time" || label == "ora apertura" || label == "apertura";
      }
      header = ticket && item && open_time;
    }
    if (title && header) break;
  }
  if (!header) return 0;
  return title ? 95 : 80;
}

const std::vector<MtSectionDef>& mt4_section_defs() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The names must be written in label normal form.
  static const std::vector<MtSectionDef> kDefs = {
      {"closed", {"closed transactions", "transazioni chiuse", "operazioni chiuse"}},
      {"open", {"open trades", "operazioni aperte", "posizioni aperte"}},
      {"working", {"working orders", "ordini in attesa", "ordini pendenti"}},
      {"summary", {"summary", "riepilogo"}},
      {"details", {"details", "dettagli"}},
  };
  return kDefs;
}

// Each row ends up in one place: it starts a section, joins the preamble, becomes a header or is
// kept as data. A title that appears twice opens two sections with the same key.
MtSections split_mt_sections(const CellGrid& rows, const std::vector<MtSectionDef>& defs,
                             std::size_t min_header_cells) {
  MtSections out;
  MtSection* current = nullptr;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CellGrid::Row row = rows[i];
    if (const auto cell = single_cell(row)) {
      const std::string label = normalize_mt_label(*cell);
      const MtSectionDef* match = nullptr;
      for (const auto& def : defs) {
        if (is_one_of(label, def.names)) {
          match = &def;
          break;
        }
      }
      if (match != nullptr) {
        out.sections.push_back({std::string(match->key), {}, {}});
        // push_back may move the sections in memory, so the pointer is taken anew after each one.
        current = &out.sections.back();
        continue;
      }
    }
    if (current == nullptr) {
      // Preamble rows carry no row number, unlike the rows of a section.
      out.preamble.push_back(row);
      continue;
    }
    if (current->header.empty()) {
      std::size_t filled = 0;
      for (const auto& c : row) filled += trim_white_space(c).empty() ? 0 : 1;
      // A row with too few cells is kept as data and the search for the header goes on. Once a
      // header is set, a later row that repeats it is data too.
      if (filled >= min_header_cells) {
        current->header = row.to_strings();
        continue;
      }
    }
    // The number counts titles, headers and preamble as well, so it gives the row's place in the
    // report, not in the section.
    current->rows.push_back({static_cast<std::uint32_t>(i + 1), row.to_strings()});
  }
  return out;
}

std::vector<ReportField> mt_report_fields(const CellGrid& rows) {
  std::vector<ReportField> fields;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view cell = trim_white_space(row[c]);
      // Only the first colon divides the cell: "Leverage: 1:100" gives the value "1:100".
      const std::size_t colon = cell.find(':');
      if (colon == std::string_view::npos) continue;
      std::string key = normalize_mt_label(cell.substr(0, colon));
      if (key.empty() || key.size() > kMaxFieldKeyBytes) continue;
      std::string value(trim_white_space(cell.substr(colon + 1)));
      if (value.empty()) {
        // The cell that supplies the value is not used up. The outer loop still visits it, and if
        // it holds a colon it can become a field of its own.
        for (std::size_t k = c + 1; k < row.size(); ++k) {
          const std::string_view next = trim_white_space(row[k]);
          if (!next.empty()) {
            value = std::string(next);
            break;
          }
        }
      }
      if (value.empty()) continue;
      fields.push_back({std::move(key), std::move(value)});
    }
  }
  return fields;
}

std::optional<std::string> mt_report_field(const std::vector<ReportField>& fields,
                                           const std::vector<std::string_view>& names) {
  // The order of the fields decides, not the order of `names`; when a label repeats, its first
  // value wins.
  for (const auto& f : fields) {
    if (is_one_of(f.key, names)) return f.value;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_mt_column(const std::vector<std::string>& header,
                                          const std::vector<std::string_view>& names) {
  // Of several matching columns the leftmost is returned, whatever the order of `names`.
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (is_one_of(normalize_mt_label(header[i]), names)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> mt_cell_at(const std::vector<std::string>& cells, std::optional<std::size_t> index) {
  // Taking an optional index lets a result of find_mt_column be passed straight in, so a missing
  // column and a row that is too short both give nothing.
  if (!index || *index >= cells.size()) return std::nullopt;
  const std::string_view t = trim_white_space(cells[*index]);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> text_before_slash(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view all = trim_white_space(*text);
  // Without a slash find returns npos and substr keeps the whole text, so "3" stays "3".
  const std::string_view before = trim_white_space(all.substr(0, all.find('/')));
  if (before.empty()) return std::nullopt;
  return std::string(before);
}

std::optional<core::NaiveDateTime> mt_date_formats(std::string_view text) {
  // The month's name also comes after the day, as Italian writes it
  // ("12 marzo 2024, 16:00").
  static constexpr std::array<std::string_view, 10> kFormats = {
      "%Y.%m.%d %H:%M:%S", "%Y.%m.%d %H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M",   "%d.%m.%Y %H:%M:%S",
      "%d.%m.%Y %H:%M",    "%Y %B %d, %H:%M", "%Y %b %d, %H:%M", "%d %B %Y, %H:%M", "%d %B %Y %H:%M",
  };
  const std::string_view t = trim_white_space(text);
  // The four-digit year keeps the numeric orders apart: "05.03.2024 14:30" fails "%Y.%m.%d" after
  // two digits and goes on to "%d.%m.%Y".
  for (const auto format : kFormats) {
    if (auto parsed = parse_with(t, format)) return parsed;
  }
  return std::nullopt;
}

std::optional<core::NaiveDateTime> mt_report_date(std::string_view text) {
  if (auto t = mt_date_formats(text)) return t;
  // A heading that names the day without its hour ("12 marzo 2024") speaks
  // for the whole day: the statement is taken as of its last second.
  const std::string day_end = std::string(trim_white_space(text)) + " 23:59:59";
  // Only formats with a month name are tried, so "2024.03.12" gives nothing. In "12 marzo" the
  // appended "23" lands where the year is due and fails the four-digit rule.
  for (const std::string_view format : {"%Y %B %d %H:%M:%S", "%d %B %Y %H:%M:%S"}) {
    if (auto parsed = parse_with(day_end, format)) return parsed;
  }
  return std::nullopt;
}

std::expected<ServerTimeNote, ReadError> mt_server_time_note(std::string_view timezone) {
  auto zone = parse_server_utc_offset(timezone);
  if (!zone) return std::unexpected(ReadError::config("fuso orario non valido: '" + std::string(timezone) + "'"));
  // The note shows the parsed zone in its standard spelling, not the text as typed. It is built
  // before the zone is moved into the result.
  std::string note = "Gli orari del report sono nell'ora del server del broker e sono stati interpretati come " +
                     format_server_timezone(*zone) +
                     ": verifica che corrisponda al server (molti broker usano NY+7, cioè UTC+2 in inverno e UTC+3 "
                     "in estate).";
  return ServerTimeNote{std::move(*zone), std::move(note)};
}

core::Instrument mt_report_instrument(std::string_view symbol) {
  // Keeps ASCII letters only, in upper case, so that suffixes and digits do not hide a pair:
  // "EURUSD.m" becomes "EURUSDM" and its first six letters decide, while "US30" leaves just "US".
  std::string letters;
  for (const char c : symbol) {
    if (c >= 'a' && c <= 'z') {
      letters.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      letters.push_back(c);
    }
  }
  core::MarketType market = core::MarketType::Cfd;
  core::AssetClass asset = core::AssetClass::Other;
  std::optional<std::string> base;
  std::optional<std::string> quote;
  if (letters.size() >= 6) {
    const std::string first = letters.substr(0, 3);
    const std::string second = letters.substr(3, 3);
    // Both halves must be known codes. "BTCUSD" fails on its first half and stays an ordinary CFD.
    if (is_currency(first) && is_currency(second)) {
      market = core::MarketType::Forex;
      asset = core::AssetClass::Forex;
      base = first;
      quote = second;
    } else if (first == "XAU" || first == "XAG" || first == "XPT" || first == "XPD") {
      // What follows the metal code is not checked, and base and quote stay empty.
      asset = core::AssetClass::Metals;
    }
  }
  // The symbol is passed on as written in the report; the cleaned letters serve the guess only.
  core::Instrument instrument = core::Instrument::make(std::string(symbol), market, asset);
  instrument.base = std::move(base);
  instrument.quote = std::move(quote);
  instrument.description = std::string(kMtStandInSizeText);
  return instrument;
}

core::json::Value mt_row_raw_json(const std::vector<std::string>& header, const std::vector<std::string>& row) {
  core::json::Object object;
  // Cells beyond the header have no name to be stored under and are left out.
  const std::size_t n = std::min(header.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view value = trim_white_space(row[i]);
    // Skipped before the key is formed, so an empty cell does not claim its header name; a later
    // column of the same name then gets it without a suffix.
    if (value.empty()) continue;
    std::string key(trim_white_space(header[i]));
    if (key.empty()) key = "col" + std::to_string(i);
    // A repeated header would collide with the earlier value, so the zero-based column index is
    // added: a second "Price" in column 9 becomes "Price (9)".
    if (object.find(key) != nullptr) key = key + " (" + std::to_string(i) + ")";
    object.insert(std::move(key), core::json::Value::string(std::string(value)));
  }
  return core::json::Value::object(std::move(object));
}

}  // namespace kavro::connectors::importers
