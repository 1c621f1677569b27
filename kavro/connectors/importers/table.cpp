#include "kavro/connectors/importers/table.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "kavro/connectors/importers/importer.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

constexpr std::size_t kHeaderScanRows = 15;
constexpr std::size_t kDecimalScanRows = 300;
// Lines read at a time while looking for the rows of the header and decimal scans.
constexpr std::size_t kHeadStretchRows = 512;

// A row that is not all empty cells: the others are left out of a table
// (and out of its row numbers).
bool is_kept_row(const CellGrid::Row& row) {
  return std::any_of(row.begin(), row.end(), [](std::string_view c) { return !c.empty(); });
}

bool is_filled(std::string_view cell) { return !trim_white_space(cell).empty(); }

std::size_t filled_count(const CellGrid::Row& row) {
  std::size_t k = 0;
  for (const auto& c : row) k += is_filled(c) ? 1 : 0;
  return k;
}

}  // namespace

bool ImportTable::is_number_cell(std::size_t row, std::size_t column) const {
  if (number_cells.empty() || row > UINT32_MAX || column > UINT32_MAX) return false;
  const workbook::NumberCell key{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column)};
  return std::binary_search(number_cells.begin(), number_cells.end(), key);
}

void ImportTable::add_row(std::uint64_t number, const std::vector<std::string>& cells) {
  grid.push_back(cells);
  rows.push_back({number, {}});
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].cells = grid[grid.size() - rows.size() + i];
}

DecimalStyle decimal_style_of(std::string_view cell) {
  std::vector<char32_t> cps;
  for (std::size_t pos = 0; pos < cell.size();) cps.push_back(next_code_point(cell, pos));
  // What may stand around a number: signs, parentheses, currency signs and
  // codes, blanks.
  auto around = [](char32_t cp) {
    if (cp == '+' || cp == '-' || cp == 0x2212 || cp == '(' || cp == ')') return true;
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
    const auto c = static_cast<UChar32>(cp);
    return u_charType(c) == U_CURRENCY_SYMBOL || u_isUWhiteSpace(c);
  };
  std::size_t first = 0;
  std::size_t last = cps.size();
  while (first < last && around(cps[first])) ++first;
  while (last > first && around(cps[last - 1])) --last;
  // The number itself: digits and separators; blanks and apostrophes group digits.
  std::string shape;  // '0' for the digit zero, 'd' for any other digit, '.' and ','
  for (std::size_t i = first; i < last; ++i) {
    const char32_t cp = cps[i];
    const auto c = static_cast<UChar32>(cp);
    if (cp == '.' || cp == ',') {
      shape.push_back(static_cast<char>(cp));
    } else if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      shape.push_back(u_charDigitValue(c) == 0 ? '0' : 'd');
    } else if (!(u_isUWhiteSpace(c) || cp == '\'' || cp == 0x2019)) {
      return DecimalStyle::Undecided;
    }
  }
  const std::size_t sep = shape.find_last_of(".,");
  if (sep == std::string::npos) return DecimalStyle::Undecided;
  const char decimal = shape[sep];
  const auto style = decimal == ',' ? DecimalStyle::Comma : DecimalStyle::Point;
  const std::size_t after = shape.size() - sep - 1;
  if (after == 0 || shape.find_first_of(".,", sep + 1) != std::string::npos) return DecimalStyle::Undecided;
  if (std::count(shape.begin(), shape.end(), decimal) != 1) return DecimalStyle::Undecided;
  const char group = decimal == ',' ? '.' : ',';
  if (shape.find(group) != std::string::npos) return style;
  // One separator, once: three digits after one to three (not a lone 0)
  // are a thousands group in the other style.
  const bool lone_zero = sep == 1 && shape[0] == '0';
  if (after == 3 && sep >= 1 && sep <= 3 && !lone_zero) return DecimalStyle::Undecided;
  return style;
}

std::expected<SpreadsheetGrid, ReadError> read_spreadsheet(std::string_view bytes) {
  static const WorkbookLimits kDefaults;
  return read_spreadsheet(bytes, kDefaults);
}

namespace {

std::expected<std::unique_ptr<workbook::Workbook>, ReadError> open_workbook(std::string_view bytes,
                                                                           const WorkbookLimits& limits) {
  using Opener = workbook::Opened (*)(std::string_view, const workbook::Limits&);
  static constexpr Opener kOpeners[] = {workbook::open_xls, workbook::open_xlsx, workbook::open_xlsb,
                                        workbook::open_ods};
  std::string error;
  bool recognised = false;
  for (const Opener open : kOpeners) {
    auto opened = open(bytes, limits);
    if (opened) return std::move(*opened);
    // Keep the text of the first reader that recognised its container (it
    // says more than "not this format"); otherwise that of the last reader.
    if (!recognised) {
      error = opened.error();
      recognised = !error.starts_with("non è un file");
    }
  }
  return std::unexpected(ReadError::unexpected_response("file Excel non leggibile: " + error));
}

std::expected<SpreadsheetGrid, ReadError> sheet_of(workbook::Workbook& book, std::size_t skip) {
  auto found = book.sheet_with_rows(skip);
  if (!found) return std::unexpected(ReadError::unexpected_response("file Excel non leggibile: " + found.error()));
  if (!*found) return std::unexpected(ReadError::unexpected_response("il file Excel non contiene dati"));
  return SpreadsheetGrid{std::move((*found)->sheet), std::move((*found)->rows), std::move((*found)->number_cells)};
}

// Header row, header names, data rows and the decimal-comma guess of the
// grid rows `kept` (indices into table.grid, in order; not empty).
void shape_table(ImportTable& table, const std::vector<std::size_t>& kept,
                 const std::vector<workbook::NumberCell>& number_cells) {
  const CellGrid& grid = table.grid;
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
  table.headers.clear();
  for (std::size_t c = 0; c < header_row.size(); ++c) {
    std::string label(trim_white_space(header_row[c]));
    if (label.empty()) label = "Colonna " + std::to_string(c + 1);
    const std::size_t k = ++seen[to_lower_full(label)];
    table.headers.push_back(k >= 2 ? label + " (" + std::to_string(k) + ")" : label);
  }

  table.rows.clear();
  table.rows.reserve(kept.size() - header - 1);
  for (std::size_t i = header + 1; i < kept.size(); ++i) {
    table.rows.push_back({static_cast<std::uint64_t>(i + 1), grid[kept[i]]});
  }
  // Workbook rows are all kept, so a grid row below the header is data row
  // (row - header - 1).
  table.number_cells.clear();
  for (const workbook::NumberCell& n : number_cells) {
    if (n.row > header) table.number_cells.push_back({static_cast<std::uint32_t>(n.row - header - 1), n.column});
  }

  std::size_t comma = 0;
  std::size_t point = 0;
  for (std::size_t i = 0; i < table.rows.size() && i < kDecimalScanRows; ++i) {
    const auto& cells = table.rows[i].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // A stored number is written with a point whatever the file's style.
      if (table.is_number_cell(i, c)) continue;
      switch (decimal_style_of(cells[c])) {
        case DecimalStyle::Comma: ++comma; break;
        case DecimalStyle::Point: ++point; break;
        case DecimalStyle::Undecided: break;
      }
    }
  }
  // Without a deciding majority, semicolon-delimited text is written the
  // European way, where the comma is the decimal separator.
  table.decimal_comma = comma > point || (comma == point && table.delimiter == ';');
}

// A workbook's sheet as a table: every row of its grid is kept.
ImportTable sheet_table(SpreadsheetGrid sheet) {
  ImportTable table;
  table.sheet = std::move(sheet.sheet);
  table.grid = std::move(sheet.rows);
  std::vector<std::size_t> kept(table.grid.size());
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
  shape_table(table, kept, sheet.number_cells);
  return table;
}

// Looking further costs a parse of the sheets before each one looked at.
constexpr std::size_t kMaxSheetsTried = 32;

}  // namespace

std::expected<SpreadsheetGrid, ReadError> read_spreadsheet(std::string_view bytes, const WorkbookLimits& limits) {
  auto book = open_workbook(bytes, limits);
  if (!book) return std::unexpected(std::move(book.error()));
  return sheet_of(**book, 0);
}

std::expected<SpreadsheetGrid, ReadError> read_spreadsheet_sheet(std::string_view bytes, std::size_t skip) {
  static const WorkbookLimits kDefaults;
  auto book = open_workbook(bytes, kDefaults);
  if (!book) return std::unexpected(std::move(book.error()));
  return sheet_of(**book, skip);
}

std::expected<ImportTable, ReadError> read_table_file(std::string_view name, std::string_view bytes,
                                                      const SheetTest& wanted, TableRead read) {
  if (has_workbook_signature(bytes)) {
    static const WorkbookLimits kDefaults;
    auto book = open_workbook(bytes, kDefaults);
    if (!book) return std::unexpected(std::move(book.error()));
    auto first = sheet_of(**book, 0);
    if (!first) return std::unexpected(std::move(first.error()));
    ImportTable table = sheet_table(std::move(*first));
    table.sheets_tried.push_back(*table.sheet);
    if (!wanted || wanted(table.headers)) return table;
    // A cover or summary sheet first: the sheet to read is the first whose
    // header row is the one wanted; none such reads as the first.
    for (std::size_t skip = 1; skip < kMaxSheetsTried; ++skip) {
      auto next = sheet_of(**book, skip);
      if (!next) {
        if (next.error().message == "il file Excel non contiene dati") break;
        return std::unexpected(std::move(next.error()));
      }
      ImportTable candidate = sheet_table(std::move(*next));
      table.sheets_tried.push_back(*candidate.sheet);
      if (wanted(candidate.headers)) {
        candidate.sheets_tried = std::move(table.sheets_tried);
        return candidate;
      }
    }
    table.sheet_matched = false;
    return table;
  }
  if (has_workbook_name(name)) {
    return std::unexpected(ReadError::unexpected_response(std::string(file_text::kNotASpreadsheet)));
  }
  if (looks_binary(bytes)) return std::unexpected(ReadError::unexpected_response(std::string(file_text::kNotAStatement)));

  ImportTable table;
  std::vector<std::size_t> kept;
  const auto keep_filled = [&](std::size_t from) {
    for (std::size_t i = from; i < table.grid.size(); ++i) {
      if (is_kept_row(table.grid[i])) kept.push_back(i);
    }
  };
  auto storage = std::make_shared<std::string>();
  const std::string_view text = decode_text_view(bytes, *storage);
  const char delimiter = choose_csv_delimiter(text);
  std::string_view body = text;
  while (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  table.delimiter = delimiter;
  if (read == TableRead::Whole) {
    table.grid = read_csv_rows(body, delimiter, false);
    kept.reserve(table.grid.size());
    keep_filled(0);
  } else {
    // The rows that find the header and the decimal separator; the rest is
    // read later, a stretch at a time.
    std::size_t pos = 0;
    CellGrid part;
    while (pos < body.size() && kept.size() < kHeaderScanRows + kDecimalScanRows + 1) {
      pos = read_csv_stretch(body, delimiter, pos, kHeadStretchRows, part);
      const std::size_t from = table.grid.size();
      for (const CellGrid::Row row : part) table.grid.push_back(row);
      keep_filled(from);
    }
    table.text = body;
    table.unread = pos;
    table.next_number = kept.size() + 1;
    if (!storage->empty()) table.decoded = std::move(storage);
  }
  if (kept.empty()) return std::unexpected(ReadError::unexpected_response(std::string(file_text::kEmpty)));
  shape_table(table, kept, {});
  return table;
}

bool TableStretches::next(std::size_t max_rows, TableStretch& out) {
  out.rows.clear();
  out.grid = CellGrid();
  out.first = given_;
  max_rows = std::max<std::size_t>(max_rows, 1);
  if (held_ < table_.rows.size()) {
    const std::size_t n = std::min(max_rows, table_.rows.size() - held_);
    const auto from = table_.rows.begin() + static_cast<std::ptrdiff_t>(held_);
    out.rows.assign(from, from + static_cast<std::ptrdiff_t>(n));
    held_ += n;
    given_ += n;
    return true;
  }
  if (!table_.delimiter) return false;
  while (unread_ < table_.text.size()) {
    unread_ = read_csv_stretch(table_.text, *table_.delimiter, unread_, max_rows, out.grid);
    out.rows.reserve(out.grid.size());
    for (const CellGrid::Row row : out.grid) {
      if (is_kept_row(row)) out.rows.push_back({number_++, row});
    }
    if (!out.rows.empty()) {
      given_ += out.rows.size();
      return true;
    }
  }
  return false;
}

std::size_t estimated_rows(const ImportTable& table) {
  if (!table.has_unread() || table.unread == 0) return table.rows.size();
  const std::size_t left = table.text.size() - table.unread;
  const double per_byte = static_cast<double>(table.next_number - 1) / static_cast<double>(table.unread);
  return table.rows.size() + static_cast<std::size_t>(static_cast<double>(left) * per_byte);
}

}  // namespace kavro::connectors::importers
