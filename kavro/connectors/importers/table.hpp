// One table out of any table file, for the generic table importer and the
// import preview: workbooks (XLSX, XLSM, XLSB, XLS, ODS) and delimited text.
// read_table_file finds the header row among the first lines, names the
// columns, numbers the data rows and guesses whether numbers use a decimal
// comma; read_spreadsheet gives the plain grid of a workbook's first sheet
// with data.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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
  CellGrid::Row cells;  // as read, a view into the table's grid; not padded to the headers

  friend bool operator==(const TableRow& a, const TableRow& b) { return a.number == b.number && a.cells == b.cells; }
};

// Move-only: its rows are views into its own grid.
//
// A table read in stretches (TableRead::Stretches) holds only its first rows,
// enough to find the header and guess the decimal separator; the rest of its
// delimited text stays unread until TableStretches reads it, so a large
// statement's cells are never all held at once. Such a table views the bytes
// it was read from: they must outlive it.
struct ImportTable {
  ImportTable() = default;
  ImportTable(ImportTable&&) noexcept = default;
  ImportTable& operator=(ImportTable&&) noexcept = default;
  ImportTable(const ImportTable&) = delete;
  ImportTable& operator=(const ImportTable&) = delete;

  std::vector<std::string> headers;
  std::vector<TableRow> rows;
  // Workbooks: the sheets with rows looked at, in order, the one read last
  // (or, when none was wanted, every one); matched is false when none was.
  std::vector<std::string> sheets_tried;
  bool sheet_matched = true;
  std::optional<std::string> sheet;  // workbooks only
  std::optional<char> delimiter;     // delimited text only
  bool decimal_comma = false;
  // Workbooks only: the cells stored as numbers, as (index into rows, column)
  // in row order. Their text is exact, written with a point; the decimal-comma
  // guess is for text cells alone.
  std::vector<workbook::NumberCell> number_cells;
  // The cells' text, once for the whole file (for the rows read so far).
  CellGrid grid;
  // Delimited text read in stretches: the whole text and where its unread
  // rows begin (its size when every row is read), and the number the next
  // kept row gets. `decoded` holds the text when it is not the file's bytes.
  std::string_view text;
  std::size_t unread = 0;
  std::uint64_t next_number = 0;
  std::shared_ptr<const std::string> decoded;

  // Rows are still to be read from the text.
  [[nodiscard]] bool has_unread() const { return unread < text.size(); }

  [[nodiscard]] bool is_number_cell(std::size_t row, std::size_t column) const;

  // Adds a data row with its own copy of `cells`, for tables built by hand
  // (the grid holds only such rows then; adding may move it, so every row is
  // pointed at it again).
  void add_row(std::uint64_t number, const std::vector<std::string>& cells);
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

// The sheet with rows after `skip` others with rows; "il file Excel non
// contiene dati" when there is none.
[[nodiscard]] std::expected<SpreadsheetGrid, ReadError> read_spreadsheet_sheet(std::string_view bytes,
                                                                               std::size_t skip);

// Whether a table's header row is the one a reader looks for.
using SheetTest = std::function<bool(const std::vector<std::string>& headers)>;

// Whether read_table_file reads every row of delimited text at once, or only
// its first rows and leaves the rest to TableStretches. Workbooks are always
// read whole.
enum class TableRead { Whole, Stretches };

// Reads the import file `name` with contents `bytes` into a table. A file is
// a workbook by its first bytes (ZIP or compound file) or by its name; one
// that is so only by its name is "il file non è un foglio di calcolo
// leggibile". Text that is none ("il file non sembra un estratto conto
// testuale") or has no row ("il file è vuoto") is UnexpectedResponse too.
//
// Of a workbook, the first sheet with rows whose headers pass `wanted` (any
// sheet with rows when it is empty) is read; when none passes, the first
// sheet with rows, with sheet_matched false and every sheet looked at in
// sheets_tried.
[[nodiscard]] std::expected<ImportTable, ReadError> read_table_file(std::string_view name, std::string_view bytes,
                                                                    const SheetTest& wanted = {},
                                                                    TableRead read = TableRead::Whole);

// Some data rows of a table, in order.
struct TableStretch {
  CellGrid grid;  // the cells of rows read from the table's text; empty for rows the table holds
  std::vector<TableRow> rows;  // numbered as in the whole table
  std::size_t first = 0;       // the index of rows[0] among the table's data rows
};

// A table's data rows a stretch at a time: those the table holds, then those
// of its unread text, with the same cells and numbers as a whole reading
// gives. Not for use by several threads at once.
class TableStretches {
 public:
  explicit TableStretches(const ImportTable& table) : table_(table), unread_(table.unread), number_(table.next_number) {}

  // The next data rows, at least one and at most `max_rows` of the table's
  // own or as many as `max_rows` lines of its text hold, into `out`
  // (replacing what it held); false once every row was given.
  bool next(std::size_t max_rows, TableStretch& out);

  // Rows given so far.
  [[nodiscard]] std::size_t given() const { return given_; }

 private:
  const ImportTable& table_;
  std::size_t held_ = 0;  // rows of the table's own given so far
  std::size_t unread_;
  std::uint64_t number_;
  std::size_t given_ = 0;
};

// About how many data rows the whole table has (exact for a table read whole).
[[nodiscard]] std::size_t estimated_rows(const ImportTable& table);

enum class DecimalStyle { Undecided, Comma, Point };

// The vote of one cell in the decimal-comma guess. Currency signs and codes,
// signs, parentheses and blanks around the number are set aside first. Only
// a number that shows its decimal separator decides: one with both "." and ","
// (the later is the decimal separator), or with one separator, once, that is
// not followed by exactly three digits after a group of one to three digits
// other than 0 (1.000 and 14,852 read either way, 0,125 does not).
[[nodiscard]] DecimalStyle decimal_style_of(std::string_view cell);

}  // namespace kavro::connectors::importers
