// One report table as a line of JSON, for the developer tool and the golden
// dumps of the tests: {sheet, title, layout, columns [{header, width}],
// rows [[{kind, value}]], total, notes}. A cell's value is a string for
// text, dates and decimals (exact), an integer for integers, instants and
// durations, null for an empty cell; total is null when the table has none.
#pragma once

#include <string>

#include "kavro/reports/table_model.hpp"

namespace kavro::reports {

[[nodiscard]] std::string_view cell_kind_name(CellKind kind);
[[nodiscard]] std::string_view table_layout_name(TableLayout layout);
// Appended to `out`, without a line end. `row_limit` cuts the rows written.
void write_report_table_json(std::string& out, const ReportTable& table,
                             std::size_t row_limit = static_cast<std::size_t>(-1));

}  // namespace kavro::reports
