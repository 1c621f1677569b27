/*
 * Turns stored cell values into text, recognises date formats, and collects the cells of one sheet
 * into a grid. Cells go in through add() or add_block(), which check the limits, widen the used
 * range and store non-empty texts. build() then sorts them, fills the gaps and records which grid
 * cells hold numbers. After a false return the reason stays in error_, and build() repeats it as
 * its own failure.
 */
#include "kavro/connectors/importers/workbook/workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers::workbook {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, and month
  // lengths follow one formula.
  z += 719468;
  // Rounds down for negative days as well, so `doe` stays within 0 to 146096, the days of a
  // 400-year cycle.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before. Day 0 gives year 1969, month index
  // 10 and so January, and this step makes it 1970.
  if (m <= 2) ++y;
}

// Writes the shortest digits that read back to the same double, without an exponent: 123.45 stays
// "123.45" and 1e21 is written out in full. The buffer holds even the longest such text.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, ptr);
}

// 1899-12-30 as days from 1970-01-01.
constexpr std::int64_t kExcelEpochDays = -25569;

}  // namespace

std::string serial_text(double serial) {
  // Excel counts a 29 February 1900 that never existed as serial 60. Below it the epoch of
  // 1899-12-30 is a day short, so serial 1 becomes 2 and gives 1900.01.01. Serials 59 and 60 both
  // give 1900.02.28.
  const double v = serial < 60 ? serial + 1 : serial;
  // Rounding to whole seconds before the split lets 23:59:59.7 carry into the next day. 45322.5
  // becomes 3915864000 seconds, which is day 45322 plus 43200 seconds, or 2024.01.31 12:00:00. The
  // negated comparison below also catches NaN before the cast.
  const double seconds = std::round(v * 86400.0);
  // Beyond years 0..9999 no date is written: the number itself is the text.
  if (!(std::fabs(seconds) < 3.2e11)) return float_text(serial);
  const auto s = static_cast<std::int64_t>(seconds);
  std::int64_t days = s / 86400;
  std::int64_t rem = s % 86400;
  // Division truncates toward zero, so negative times borrow a day: -21600 seconds become day -1
  // at 18:00.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m;
  unsigned d;
  civil_from_days(days + kExcelEpochDays, y, m, d);
  if (y < 0 || y > 9999) return float_text(serial);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld.%02u.%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

// An empty result means nothing is stored for the cell. Error cells give one, yet they still widen
// the used range, unlike Empty ones.
std::string cell_text(const CellValue& value) {
  switch (value.kind) {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Error:
      return {};
    case CellValue::Kind::Int:
      return std::to_string(value.integer);
    case CellValue::Kind::Float:
      return float_text(value.number);
    case CellValue::Kind::Text:
      return std::string(trim_white_space(value.text));
    case CellValue::Kind::Bool:
      return value.boolean ? "true" : "false";
    case CellValue::Kind::DateTime:
    case CellValue::Kind::Duration:
      return serial_text(value.number);
    case CellValue::Kind::IsoDateTime:
    case CellValue::Kind::IsoDuration:
      return value.text;
  }
  return {};
}

bool is_builtin_date_format(std::uint32_t id, bool& elapsed) {
  elapsed = id == 46;
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Looks for the letters d, m, y, h and s outside literals. An unclosed quote or bracket ends the
// scan with whatever was found so far.
bool is_date_format(std::string_view code, bool& elapsed) {
  elapsed = false;
  bool date = false;
  // Only the first section (positive numbers) decides.
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These take the next character as a literal, a width or a fill, so the d in 0\d does not
      // make a date.
      ++i;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string inner = ascii_lower(code.substr(i + 1, close - i - 1));
      // Only a run of one letter counts, such as [h] or [mm]. Skipping other brackets keeps the d
      // of [Red] from turning a number into a date.
      if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
          (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's')) {
        elapsed = true;
        date = true;
      }
      i = close;
    } else {
      const char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date;
}

void SheetCollector::widen(std::uint32_t row, std::uint32_t column, std::uint32_t last_row,
                           std::uint32_t last_column) {
  // The first cell sets the bounds outright, because the initial zeros would otherwise pull the
  // range to the sheet's corner.
  if (!any_) {
    any_ = true;
    min_row_ = row;
    max_row_ = last_row;
    min_col_ = column;
    max_col_ = last_column;
    return;
  }
  min_row_ = std::min(min_row_, row);
  max_row_ = std::max(max_row_, last_row);
  min_col_ = std::min(min_col_, column);
  max_col_ = std::max(max_col_, last_column);
}

bool SheetCollector::store(std::uint32_t row, std::uint32_t column, std::string text, bool number) {
  if (cells_.size() >= limits_.max_cells) {
    error_ = "il foglio supera il limite di " + std::to_string(limits_.max_cells) + " celle";
    return false;
  }
  cells_.push_back({row, column, std::move(text), number});
  return true;
}

bool SheetCollector::add(std::uint32_t row, std::uint32_t column, const CellValue& value) {
  if (value.kind == CellValue::Kind::Empty) return true;
  if (row >= limits_.max_rows || column >= limits_.max_columns) {
    error_ = "cella fuori dai limiti del foglio";
    return false;
  }
  widen(row, column, row, column);
  std::string text = cell_text(value);
  if (text.empty()) return true;
  const bool number = value.kind == CellValue::Kind::Int || value.kind == CellValue::Kind::Float;
  return store(row, column, std::move(text), number);
}

bool SheetCollector::add_block(std::uint32_t row, std::uint32_t column, std::uint32_t rows,
                               std::uint32_t columns, const CellValue& value) {
  if (value.kind == CellValue::Kind::Empty || rows == 0 || columns == 0) return true;
  if (row >= limits_.max_rows || column >= limits_.max_columns) {
    error_ = "cella fuori dai limiti del foglio";
    return false;
  }
  // Repeats are cut at the sheet's edge.
  const std::uint32_t last_row = row + std::min(rows - 1, limits_.max_rows - 1 - row);
  // Needs the bounds check above, or the unsigned subtraction would wrap. From column 16383 of
  // 16384, 4000000000 columns are cut to one.
  const std::uint32_t last_col = column + std::min(columns - 1, limits_.max_columns - 1 - column);
  widen(row, column, last_row, last_col);
  const std::string text = cell_text(value);
  if (text.empty()) return true;
  // Refuse a block that cannot fit before storing any of it.
  const std::uint64_t block = static_cast<std::uint64_t>(last_row - row + 1) * (last_col - column + 1);
  // The product is taken in 64 bits, since a whole default sheet has 17179869184 cells. The min
  // keeps the remaining room from going below zero.
  if (block > limits_.max_cells - std::min<std::uint64_t>(cells_.size(), limits_.max_cells)) {
    error_ = "il foglio supera il limite di " + std::to_string(limits_.max_cells) + " celle";
    return false;
  }
  const bool number = value.kind == CellValue::Kind::Int || value.kind == CellValue::Kind::Float;
  for (std::uint32_t r = row; r <= last_row; ++r) {
    for (std::uint32_t c = column; c <= last_col; ++c) {
      if (!store(r, c, text, number)) return false;
    }
  }
  return true;
}

std::expected<CellGrid, std::string> SheetCollector::build() {
  if (!error_.empty()) return std::unexpected(error_);
  CellGrid grid;
  if (cells_.empty()) return grid;
  const bool sorted = std::is_sorted(cells_.begin(), cells_.end(), [](const Entry& a, const Entry& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  // The sort must be stable: duplicates keep the order in which they were added, and the loop
  // below relies on that to let the last one win.
  if (!sorted) {
    std::stable_sort(cells_.begin(), cells_.end(), [](const Entry& a, const Entry& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
  }
  const std::uint64_t width = static_cast<std::uint64_t>(max_col_) - min_col_ + 1;
  std::uint64_t rows = 0;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (i == 0 || cells_[i].row != cells_[i - 1].row) ++rows;
  }
  // Gaps count as well: 101 stored cells in 101 rows with a width of 16384 need 1654784 grid
  // cells.
  if (rows * width > limits_.max_cells) {
    return std::unexpected("il foglio supera il limite di " + std::to_string(limits_.max_cells) + " celle");
  }
  std::size_t text_bytes = 0;
  for (const Entry& e : cells_) text_bytes += e.text.size();
  grid.reserve(static_cast<std::size_t>(rows), static_cast<std::size_t>(rows * width), text_bytes);
  // Row by row over the sorted cells, with empty cells for the gaps and up
  // to the range's last column.
  number_cells_.clear();
  std::size_t i = 0;
  std::uint32_t grid_row = 0;
  while (i < cells_.size()) {
    const std::uint32_t row = cells_[i].row;
    std::uint32_t column = min_col_;
    for (; i < cells_.size() && cells_[i].row == row; ++i) {
      // A later cell at the same place replaces the earlier one.
      if (i + 1 < cells_.size() && cells_[i + 1].row == row && cells_[i + 1].column == cells_[i].column) continue;
      for (; column < cells_[i].column; ++column) grid.append_cell({});
      grid.append_cell(cells_[i].text);
      // Positions refer to the finished grid. With columns 1 to 3 in use and cells only in sheet
      // rows 2 and 5, a number at row 5, column 2 is recorded as row 1, column 1.
      if (cells_[i].number) number_cells_.push_back({grid_row, column - min_col_});
      ++column;
    }
    for (; column <= max_col_; ++column) grid.append_cell({});
    grid.end_row();
    ++grid_row;
  }
  cells_.clear();
  return grid;
}

}  // namespace kavro::connectors::importers::workbook
