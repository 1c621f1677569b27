// One table out of any table file, for the generic table importer and the
// import preview: workbooks (XLSX, XLSM, XLSB, XLS, ODS) and delimited text.
// read_table_file finds the header row among the first lines, names the
// columns, numbers the data rows and guesses whether numbers use a decimal
// comma; read_spreadsheet gives the plain grid of a workbook's first sheet
// with data.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/read_error.hpp"
#include "kavro/connectors/importers/workbook/workbook.hpp"

namespace kavro::connectors::importers {

struct TableRow {
  // 1-based position among the kept rows, the header row and rows above it included.
  std::uint64_t number = 0;
  std::vector<std::string> cells;  // as read; not padded to the headers

  friend bool operator==(const TableRow&, const TableRow&) = default;
};

struct ImportTable {
  std::vector<std::string> headers;
  std::vector<TableRow> rows;
  std::optional<std::string> sheet;  // workbooks only
  std::optional<char> delimiter;     // delimited text only
  bool decimal_comma = false;
  // Workbooks only: the cells stored as numbers, as (index into rows, column)
  // in row order. Their text is exact, written with a point; the decimal-comma
  // guess is for text cells alone.
  std::vector<workbook::NumberCell> number_cells;

  [[nodiscard]] bool is_number_cell(std::size_t row, std::size_t column) const;
};

struct SpreadsheetGrid {
  std::string sheet;
  CellGrid rows;
  std::vector<workbook::NumberCell> number_cells;  // (row, column) of rows
};

using CellValue = workbook::CellValue;
using WorkbookLimits = workbook::Limits;

// The text of one workbook cell value.
using workbook::cell_text;

// Reads the first sheet (in workbook order) that has a non-empty row.
// UnexpectedResponse "file Excel non leggibile: {}" when no reader opens the
// bytes or the workbook breaks a limit, "il file Excel non contiene dati" when
// no sheet has data.
[[nodiscard]] std::expected<SpreadsheetGrid, ReadError> read_spreadsheet(std::string_view bytes);
[[nodiscard]] std::expected<SpreadsheetGrid, ReadError> read_spreadsheet(std::string_view bytes,
                                                                         const WorkbookLimits& limits);

// Reads the import file `name` with contents `bytes` into a table.
[[nodiscard]] std::expected<ImportTable, ReadError> read_table_file(std::string_view name, std::string_view bytes);

enum class DecimalStyle { Undecided, Comma, Point };

// The vote of one cell in the decimal-comma guess. Currency signs and codes,
// signs, parentheses and blanks around the number are set aside first. Only
// a number that shows its decimal separator decides: one with both "." and ","
// (the later is the decimal separator), or with one separator, once, that is
// not followed by exactly three digits after a group of one to three digits
// other than 0 (1.000 and 14,852 read either way, 0,125 does not).
[[nodiscard]] DecimalStyle decimal_style_of(std::string_view cell);

}  // namespace kavro::connectors::importers
