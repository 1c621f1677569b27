// What the MetaTrader 4 statement and MetaTrader 5 report importers share. A
// report is a document for people (an HTML page or its XLSX export) in which
// account fields, section titles, header rows and data rows sit in one grid.
// These helpers read the file into that grid, compare labels in one normal
// form (English and Italian), split the grid into sections, read labelled
// fields, parse report times, guess instruments from bare symbols and keep
// data rows as raw JSON objects. All pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/read_error.hpp"
#include "kavro/connectors/importers/server_timezone.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::importers {

// Trimmed, trailing colons removed, fully lower-cased, white space runs as one
// blank, blanks around "/" removed: " Close Time: " → "close time", "S / L" → "s/l".
[[nodiscard]] std::string normalize_mt_label(std::string_view text);

// The report's grid by content: a ZIP workbook's first sheet with data, else
// the tables of the decoded text when it contains "<table"; otherwise
// UnexpectedResponse "il file non è un report HTML/XLSX di MetaTrader".
[[nodiscard]] std::expected<CellGrid, ReadError> sniff_mt_report(std::string_view bytes);

// 95 with a closed-transactions title row and a ticket/item/open-time header
// row, 80 with the header row alone, 0 without it.
[[nodiscard]] std::uint8_t mt4_statement_score(const CellGrid& grid);

struct MtSectionDef {
  std::string_view key;
  std::vector<std::string_view> names;  // label normal form, English first
};

struct MtSectionRow {
  std::uint32_t number = 0;  // 1-based position in the whole grid
  std::vector<std::string> cells;
  friend bool operator==(const MtSectionRow&, const MtSectionRow&) = default;
};

struct MtSection {
  std::string key;
  std::vector<std::string> header;
  std::vector<MtSectionRow> rows;
  friend bool operator==(const MtSection&, const MtSection&) = default;
};

struct MtSections {
  CellGrid preamble;
  std::vector<MtSection> sections;
};

// The sections of a MetaTrader 4 statement, in the order they are sought.
[[nodiscard]] const std::vector<MtSectionDef>& mt4_section_defs();

// Splits `rows` at single-cell title rows naming a definition; the first row
// of a section with at least `min_header_cells` non-empty cells is its header.
[[nodiscard]] MtSections split_mt_sections(const CellGrid& rows, const std::vector<MtSectionDef>& defs,
                                           std::size_t min_header_cells);

struct ReportField {
  std::string key;    // label normal form, 1 to 40 bytes
  std::string value;  // trimmed, never empty
  friend bool operator==(const ReportField&, const ReportField&) = default;
};

// Every "label: value" cell of `rows`, in row and cell order; an empty value
// is taken from the next non-empty cell of the row.
[[nodiscard]] std::vector<ReportField> mt_report_fields(const CellGrid& rows);
// The value of the first field whose key is one of `names`.
[[nodiscard]] std::optional<std::string> mt_report_field(const std::vector<ReportField>& fields,
                                                         const std::vector<std::string_view>& names);

// Index of the first header cell whose normal form is one of `names`.
[[nodiscard]] std::optional<std::size_t> find_mt_column(const std::vector<std::string>& header,
                                                        const std::vector<std::string_view>& names);
// The trimmed cell at `index` when present and not empty.
[[nodiscard]] std::optional<std::string> mt_cell_at(const std::vector<std::string>& cells,
                                                    std::optional<std::size_t> index);
// The trimmed text before the first "/"; nothing when that is empty or `text` is absent.
[[nodiscard]] std::optional<std::string> text_before_slash(const std::optional<std::string>& text);

// A report time in the broker's server time, by the first of the report
// formats that reads the whole trimmed text.
[[nodiscard]] std::optional<core::NaiveDateTime> mt_date_formats(std::string_view text);
// A statement's own date in its heading: a report time as above, or a day
// named with its month ("12 marzo 2024", "2024 March 12"), as of its end.
[[nodiscard]] std::optional<core::NaiveDateTime> mt_report_date(std::string_view text);

struct ServerTimeNote {
  ServerTimezone zone;
  std::string note;
};

// The server time zone given with the import and the note telling the user
// how report times were read; Config "fuso orario non valido: '{}'" when the
// text names no zone.
[[nodiscard]] std::expected<ServerTimeNote, ReadError> mt_server_time_note(std::string_view timezone);

// The instrument guessed from a bare symbol: forex pairs of the 20 currency
// codes, metals CFDs for XAU, XAG, XPT and XPD, other CFDs otherwise.
[[nodiscard]] core::Instrument mt_report_instrument(std::string_view symbol);
// The description of those instruments: a report carries no contract
// specifications, so the size is a stand-in of 1 until one is read from the
// report's own results.
inline constexpr std::string_view kMtStandInSizeText =
    "Specifiche non presenti nel report (dimensione contratto sconosciuta)";

// The non-empty cells of a data row as a JSON object keyed by header text.
[[nodiscard]] core::json::Value mt_row_raw_json(const std::vector<std::string>& header,
                                                const std::vector<std::string>& row);

}  // namespace kavro::connectors::importers
