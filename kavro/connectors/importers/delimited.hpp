// Delimited text: rows of cell texts out of comma, semicolon, tab or
// vertical-bar separated text, the guess of which delimiter a file uses, and
// the header-line files that the MetaTrader bridge scripts write.
//
// Quoting follows the usual spreadsheet conventions: a field that starts with
// `"` is quoted, `""` inside it stands for one quote; text after the closing
// quote and quotes inside an unquoted field are kept literally. A quote that
// is never closed, or one whose field spans line ends and still has text
// after its closing quote, is a lone quote opening a free-text cell: that
// field is read as unquoted text (its quote kept) ending at its line, so the
// lines after it stay rows. Records end at CR, LF or CR LF and a line with no
// characters gives no record. Since the reader works on decoded text, no
// record is ever faulty.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/connectors/importers/cell_grid.hpp"
#include "kavro/connectors/importers/read_error.hpp"

namespace kavro::connectors::importers {

// Reads `text` split at `delimiter`, every field trimmed of White_Space. With
// `sampling` the reading stops after 30 rows.
[[nodiscard]] CellGrid read_csv_rows(std::string_view text, char delimiter, bool sampling);

// Reads into `rows` (emptied first) the rows of `text` from `start`, which
// must be where a row begins (0, or what an earlier call returned), at most
// `max_rows` (at least one) of them, exactly as read_csv_rows reads them
// there. Returns where the next row begins, or the text's size after the
// last, so a large text is read a bounded stretch at a time.
[[nodiscard]] std::size_t read_csv_stretch(std::string_view text, char delimiter, std::size_t start,
                                           std::size_t max_rows, CellGrid& rows);

// The delimiter among , ; TAB | whose first 30 rows agree best on a number of
// cells of at least 2; the comma when none does.
[[nodiscard]] char choose_csv_delimiter(std::string_view text);

// A comma-separated file read with its header line.
struct CsvRecords {
  std::vector<std::string> headers;            // trimmed
  std::vector<std::vector<std::string>> rows;  // exactly as read
  std::unordered_map<std::string, std::size_t> columns;  // trimmed ASCII-lower header → index
  // The text did not end with a line end: its last line (a data row, then
  // left out of rows) may have been cut while being written or copied.
  bool last_line_cut = false;
};

// Parses comma-separated `text` whose first record is the header line. A last
// data row without its line end is left out (last_line_cut): a writer ends
// every line, so such a row is one still being written.
[[nodiscard]] std::expected<CsvRecords, ReadError> parse_csv_records(std::string_view text);

// Files larger than this are refused by read_csv_records.
inline constexpr std::uintmax_t kMaxRecordsFileBytes = 262'144'000;

// Reads `folder`/`file_name`: nothing when it is absent or not a regular file,
// Config "impossibile leggere {}: {}" when it cannot be read (or exceeds the
// size limit, checked while reading), otherwise the parsed records.
[[nodiscard]] std::optional<std::expected<CsvRecords, ReadError>> read_csv_records(
    const std::filesystem::path& folder, std::string_view file_name);

}  // namespace kavro::connectors::importers
