// HTML table reading: the rows of every table of a page, in document order,
// as plain cell texts. A small forgiving scanner, not an HTML parser: it acts
// on td, th, tr, table, br, p, div, script and style only, decodes the basic
// character references, spreads colspan cells (at most 64 columns) and never
// fails. Rows of nested tables come out as rows of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/importers/delimited.hpp"

namespace kavro::connectors::importers {

// A cell being read: its raw text (references undecoded) and column span.
struct OpenHtmlCell {
  std::string raw;
  std::size_t span = 1;
};

// Reads the grid of all tables of the page `text`.
[[nodiscard]] CellGrid read_html_tables(std::string_view text);

// Closes `cell` (when open) into `row`: starts the row when absent, decodes
// references, folds white space and adds the span's padding cells.
void finish_html_cell(std::optional<std::vector<std::string>>& row, std::optional<OpenHtmlCell>& cell);

// Decodes lt, gt, amp, quot, apos, nbsp and numeric references, one pass.
[[nodiscard]] std::string decode_html_references(std::string_view raw);

// The colspan of an opening cell tag's text (between `<` and `>`); 1 when absent or unreadable.
[[nodiscard]] std::size_t html_colspan(std::string_view tag);

}  // namespace kavro::connectors::importers
