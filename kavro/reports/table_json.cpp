/*
 * Writes a report table as a JSON object, appending straight to the caller's string. The object
 * writers and the direct appends share that string, so the order of the statements is the order of
 * the output, and each value must follow its key at once. The work goes from table to rows to
 * cells, and the total row takes the same path as the others. Each cell states its kind beside its
 * value, which tells apart kinds with the same written form, such as money and percent.
 */
#include "kavro/reports/table_json.hpp"

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::reports {
namespace {

namespace json = core::json;

void write_cell(std::string& out, const ReportCell& cell) {
  json::ObjectWriter w(out);
  w.key("kind");
  json::write_string(out, cell_kind_name(cell.kind()));
  w.key("value");
  // A kind without a case here would leave the "value" key with nothing after it and break the
  // JSON, so a new CellKind needs a case both here and in cell_kind_name.
  switch (cell.kind()) {
    case CellKind::Empty: out.append("null"); break;
    case CellKind::Text:
    // A Date is held as text and written like it, while a DateTime is held as an integer.
    case CellKind::Date: json::write_string(out, cell.text_value()); break;
    case CellKind::Money:
    case CellKind::Number:
    case CellKind::Percent: json::write_decimal(out, cell.decimal_value()); break;
    case CellKind::Integer:
    case CellKind::DateTime:
    case CellKind::Duration: json::write_i64(out, cell.integer_value()); break;
  }
  w.close();
}

void write_row(std::string& out, const ReportRow& row) {
  out.push_back('[');
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_cell(out, row[i]);
  }
  out.push_back(']');
}

}  // namespace

std::string_view cell_kind_name(CellKind kind) {
  switch (kind) {
    case CellKind::Empty: return "empty";
    case CellKind::Text: return "text";
    case CellKind::Money: return "money";
    case CellKind::Number: return "number";
    case CellKind::Percent: return "percent";
    case CellKind::Integer: return "integer";
    case CellKind::DateTime: return "date_time";
    case CellKind::Date: return "date";
    case CellKind::Duration: return "duration";
  }
  // Reached only by a value outside the enumerators listed above.
  return "empty";
}

std::string_view table_layout_name(TableLayout layout) {
  switch (layout) {
    case TableLayout::Grid: return "grid";
    case TableLayout::KeyValue: return "key_value";
    case TableLayout::Notes: return "notes";
  }
  return "grid";
}

void write_report_table_json(std::string& out, const ReportTable& table, std::size_t row_limit) {
  json::ObjectWriter w(out);
  w.key("sheet");
  json::write_string(out, table.sheet_name);
  w.key("title");
  json::write_string(out, table.title);
  w.key("layout");
  json::write_string(out, table_layout_name(table.layout));
  w.key("columns");
  out.push_back('[');
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::ObjectWriter c(out);
    c.key("header");
    json::write_string(out, table.columns[i].header);
    c.key("width");
    json::write_double(out, table.columns[i].width);
    // Closed inside the loop, so that the column's object ends before the next comma or the
    // closing bracket.
    c.close();
  }
  out.push_back(']');
  w.key("rows");
  out.push_back('[');
  // The default limit is the largest size_t, so min then picks the real row count. A limit of 2 on
  // five rows writes two, and 0 writes an empty array. Columns, total and notes aren't cut, so the
  // total can cover more rows than are written.
  const auto n = std::min(row_limit, table.rows.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(',');
    write_row(out, table.rows[i]);
  }
  out.push_back(']');
  w.key("total");
  if (table.total) {
    write_row(out, *table.total);
  } else {
    out.append("null");
  }
  w.key("notes");
  json::write_string_array(out, table.notes);
  w.close();
}

}  // namespace kavro::reports
