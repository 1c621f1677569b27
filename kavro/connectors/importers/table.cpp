#include "kavro/connectors/importers/table.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>

#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

constexpr std::size_t kHeaderScanRows = 15;
constexpr std::size_t kDecimalScanRows = 300;

// A number text as runs of decimal digits and the single characters between them.
struct Token {
  bool digits;
  std::size_t length;  // digit count
  char32_t sep;
};

bool tokenize_number(std::string_view text, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t pos = 0;
  if (!text.empty() && text[0] == '-') pos = 1;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    const bool digit = cp < 0x80 ? (cp >= '0' && cp <= '9') : u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
    if (digit) {
      if (!tokens.empty() && tokens.back().digits) {
        ++tokens.back().length;
      } else {
        tokens.push_back({true, 1, 0});
      }
    } else if (cp == '.' || cp == ',') {
      tokens.push_back({false, 0, cp});
    } else {
      return false;
    }
  }
  return !tokens.empty();
}

// d{1,3}(G d{3})+ D d+   where G and D are the group and decimal separators.
bool grouped(const std::vector<Token>& t, char32_t group, char32_t decimal) {
  if (t.size() < 5 || t.size() % 2 == 0) return false;
  if (!t[0].digits || t[0].length < 1 || t[0].length > 3) return false;
  const std::size_t last = t.size() - 1;
  if (!t[last].digits || t[last - 1].digits || t[last - 1].sep != decimal) return false;
  for (std::size_t i = 1; i + 1 < last; i += 2) {
    if (t[i].digits || t[i].sep != group || !t[i + 1].digits || t[i + 1].length != 3) return false;
  }
  return true;
}

bool simple(const std::vector<Token>& t, char32_t decimal) {
  return t.size() == 3 && t[0].digits && !t[1].digits && t[1].sep == decimal && t[2].digits;
}

bool is_filled(std::string_view cell) { return !trim_white_space(cell).empty(); }

std::size_t filled_count(const CellGrid::Row& row) {
  std::size_t k = 0;
  for (const auto& c : row) k += is_filled(c) ? 1 : 0;
  return k;
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && ascii_lower(name.substr(name.size() - suffix.size())) == suffix;
}

}  // namespace

bool is_comma_style_number(std::string_view text) {
  std::vector<Token> t;
  if (!tokenize_number(text, t)) return false;
  if (grouped(t, '.', ',')) return true;
  return simple(t, ',') && (t[2].length <= 2 || t[2].length >= 4);
}

bool is_point_style_number(std::string_view text) {
  std::vector<Token> t;
  if (!tokenize_number(text, t)) return false;
  return grouped(t, ',', '.') || simple(t, '.');
}

std::expected<SpreadsheetGrid, ReadError> read_spreadsheet(std::string_view bytes) {
  static const WorkbookLimits kDefaults;
  return read_spreadsheet(bytes, kDefaults);
}

std::expected<SpreadsheetGrid, ReadError> read_spreadsheet(std::string_view bytes, const WorkbookLimits& limits) {
  using Opener = workbook::Opened (*)(std::string_view, const workbook::Limits&);
  static constexpr Opener kOpeners[] = {workbook::open_xls, workbook::open_xlsx, workbook::open_xlsb,
                                        workbook::open_ods};
  std::unique_ptr<workbook::Workbook> book;
  std::string error;
  bool recognised = false;
  for (const Opener open : kOpeners) {
    auto opened = open(bytes, limits);
    if (opened) {
      book = std::move(*opened);
      break;
    }
    // Keep the text of the first reader that recognised its container (it
    // says more than "not this format"); otherwise that of the last reader.
    if (!recognised) {
      error = opened.error();
      recognised = !error.starts_with("non è un file");
    }
  }
  if (!book) return std::unexpected(ReadError::unexpected_response("file Excel non leggibile: " + error));
  auto found = book->first_sheet_with_rows();
  if (!found) return std::unexpected(ReadError::unexpected_response("file Excel non leggibile: " + found.error()));
  if (!*found) return std::unexpected(ReadError::unexpected_response("il file Excel non contiene dati"));
  return SpreadsheetGrid{std::move((*found)->sheet), std::move((*found)->rows)};
}

std::expected<ImportTable, ReadError> read_table_file(std::string_view name, std::string_view bytes) {
  const bool zip = bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
  const bool workbook_name = ends_with_ci(name, ".xlsx") || ends_with_ci(name, ".xls") || ends_with_ci(name, ".ods");
  ImportTable table;
  CellGrid grid;
  // The rows taken, by index into the grid: every row of a workbook, the rows
  // of delimited text with a non-empty cell.
  std::vector<std::size_t> kept;
  if (zip || workbook_name) {
    auto sheet = read_spreadsheet(bytes);
    if (!sheet) return std::unexpected(sheet.error());
    table.sheet = std::move(sheet->sheet);
    grid = std::move(sheet->rows);
    kept.resize(grid.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
  } else {
    const std::string text = decode_text_bytes(bytes);
    const char delimiter = choose_csv_delimiter(text);
    std::string_view body = text;
    while (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    grid = read_csv_rows(body, delimiter, false);
    kept.reserve(grid.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const CellGrid::Row row = grid[i];
      if (std::any_of(row.begin(), row.end(), [](std::string_view c) { return !c.empty(); })) kept.push_back(i);
    }
    table.delimiter = delimiter;
  }
  if (kept.empty()) return std::unexpected(ReadError::unexpected_response("il file è vuoto"));

  const std::size_t scan = std::min(kept.size(), kHeaderScanRows);
  std::size_t most = 0;
  for (std::size_t i = 0; i < scan; ++i) most = std::max(most, filled_count(grid[kept[i]]));
  std::size_t header = 0;
  for (std::size_t i = 0; i < scan; ++i) {
    const std::size_t k = filled_count(grid[kept[i]]);
    if (10 * k >= 8 * most && k >= 2) {
      header = i;
      break;
    }
  }

  std::unordered_map<std::string, std::size_t> seen;
  const CellGrid::Row header_row = grid[kept[header]];
  for (std::size_t c = 0; c < header_row.size(); ++c) {
    std::string label(trim_white_space(header_row[c]));
    if (label.empty()) label = "Colonna " + std::to_string(c + 1);
    const std::size_t k = ++seen[to_lower_full(label)];
    table.headers.push_back(k >= 2 ? label + " (" + std::to_string(k) + ")" : label);
  }

  table.rows.reserve(kept.size() - header - 1);
  for (std::size_t i = header + 1; i < kept.size(); ++i) {
    table.rows.push_back({static_cast<std::uint64_t>(i + 1), grid[kept[i]].to_strings()});
  }

  std::size_t comma = 0;
  std::size_t point = 0;
  for (std::size_t i = 0; i < table.rows.size() && i < kDecimalScanRows; ++i) {
    for (const auto& cell : table.rows[i].cells) {
      const std::string compact = strip_white_space(trim_white_space(cell));
      if (compact.empty()) continue;
      if (is_comma_style_number(compact)) {
        ++comma;
      } else if (is_point_style_number(compact)) {
        ++point;
      }
    }
  }
  table.decimal_comma = comma > point || (comma == point && comma > 0 && table.delimiter == ';');
  return table;
}

}  // namespace kavro::connectors::importers
