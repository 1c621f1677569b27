// The workbook readers behind read_spreadsheet: XLS (FreeXL), XLSX and ODS
// (libzip + expat) and XLSB (our own record reader on libzip). Each opens a
// workbook from bytes in memory and walks its sheets in workbook order until
// one has a non-empty row. Workbooks are hostile input: archive entries are
// decompressed against size and ratio limits counted while reading, XML with
// a document type declaration is refused, repeated ODS cells are capped and
// every XLSB record is bounds-checked.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/importers/delimited.hpp"

namespace kavro::connectors::importers::workbook {

// One cell value as a workbook stores it.
struct CellValue {
  enum class Kind { Empty, Int, Float, Text, Bool, DateTime, Duration, IsoDateTime, IsoDuration, Error };
  Kind kind = Kind::Empty;
  std::int64_t integer = 0;
  double number = 0;  // Float, and the serial of DateTime and Duration
  bool boolean = false;
  std::string text;  // Text, IsoDateTime, IsoDuration
};

// A grid cell, by 0-based row and column of the grid.
struct NumberCell {
  std::uint32_t row;
  std::uint32_t column;
  friend bool operator==(const NumberCell&, const NumberCell&) = default;
  friend auto operator<=>(const NumberCell&, const NumberCell&) = default;
};

struct Limits {
  std::uint64_t max_entry_bytes = 1ULL << 30;  // one archive entry, uncompressed
  std::uint64_t max_total_bytes = 2ULL << 30;  // all entries read, uncompressed
  // Ratio of uncompressed to compressed size an entry may reach once it has
  // produced more than ratio_floor_bytes.
  std::uint64_t max_ratio = 200;
  std::uint64_t ratio_floor_bytes = 16ULL << 20;
  std::uint64_t max_cells = 5'000'000;  // stored cells, and cells of the resulting grid
  std::uint32_t max_rows = 1'048'576;
  std::uint32_t max_columns = 16'384;
};

// Gathers the cells of one sheet and builds its grid over the used range.
class SheetCollector {
 public:
  explicit SheetCollector(const Limits& limits) : limits_(limits) {}

  // Adds a cell at 0-based `row`, `column`. False when a limit is exceeded
  // (the error text is then in limit_error()).
  [[nodiscard]] bool add(std::uint32_t row, std::uint32_t column, const CellValue& value);

  // Adds `value` to every cell of `rows` x `columns` from (`row`, `column`),
  // as a repeated cell does. A value with empty text only widens the range.
  [[nodiscard]] bool add_block(std::uint32_t row, std::uint32_t column, std::uint32_t rows,
                               std::uint32_t columns, const CellValue& value);

  // The used range's rows of cell texts, empty rows dropped; nothing when a
  // limit is exceeded.
  [[nodiscard]] std::expected<CellGrid, std::string> build();

  // After build(): the cells of the grid that hold a stored number (integer
  // or floating point) as (row, column) of the grid, in row order.
  [[nodiscard]] std::vector<NumberCell> take_number_cells() { return std::move(number_cells_); }

  [[nodiscard]] const std::string& limit_error() const { return error_; }

 private:
  struct Entry {
    std::uint32_t row;
    std::uint32_t column;
    std::string text;
    bool number;
  };
  void widen(std::uint32_t row, std::uint32_t column, std::uint32_t last_row, std::uint32_t last_column);
  bool store(std::uint32_t row, std::uint32_t column, std::string text, bool number);

  const Limits& limits_;
  std::vector<Entry> cells_;
  bool any_ = false;
  std::uint32_t min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
  std::string error_;
  std::vector<NumberCell> number_cells_;
};

struct NamedGrid {
  std::string sheet;
  CellGrid rows;
  std::vector<NumberCell> number_cells;  // as SheetCollector::take_number_cells gives them
};

// What a reader gives: the first sheet with rows, nothing when no sheet has
// any, or a fatal error text (a limit exceeded, a broken archive).
using SheetSearch = std::expected<std::optional<NamedGrid>, std::string>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  // The sheet with rows that comes after `skip` others with rows, in
  // workbook order; nothing when there are no more.
  [[nodiscard]] virtual SheetSearch sheet_with_rows(std::size_t skip) = 0;
  [[nodiscard]] SheetSearch first_sheet_with_rows() { return sheet_with_rows(0); }
};

using Opened = std::expected<std::unique_ptr<Workbook>, std::string>;

[[nodiscard]] Opened open_xls(std::string_view bytes, const Limits& limits);
[[nodiscard]] Opened open_xlsx(std::string_view bytes, const Limits& limits);
[[nodiscard]] Opened open_xlsb(std::string_view bytes, const Limits& limits);
[[nodiscard]] Opened open_ods(std::string_view bytes, const Limits& limits);

// The text of one cell value.
[[nodiscard]] std::string cell_text(const CellValue& value);

// The text of an Excel serial date-time "%Y.%m.%d %H:%M:%S".
[[nodiscard]] std::string serial_text(double serial);

// True when an Excel number format code shows a date or time; `elapsed` is
// set when it shows elapsed time ([h], [m], [s]).
[[nodiscard]] bool is_date_format(std::string_view code, bool& elapsed);

// True for the built-in number formats that show dates or times.
[[nodiscard]] bool is_builtin_date_format(std::uint32_t id, bool& elapsed);

}  // namespace kavro::connectors::importers::workbook
