// kavro-dev read ...: the statement readers over a file ("-" for stdin).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/html_table.hpp"
#include "kavro/connectors/importers/mt_common.hpp"
#include "kavro/connectors/importers/table.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/json/value.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace {

namespace imp = kavro::connectors::importers;
namespace json = kavro::core::json;

// False means only that the file could not be opened; standard input always gives true, even when
// it is empty. The file is opened in binary because the readers work on raw bytes, and newline
// translation could change what they see.
bool slurp(std::string_view path, std::string& out) {
  if (path == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    out = s.str();
    return true;
  }
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Keeps the shape of the grid: rows of unequal length stay unequal, and an empty grid prints as
// []. Each cell is copied into its own string, so the JSON does not depend on the text behind the
// grid.
json::Value grid_json(const imp::CellGrid& grid) {
  json::Array rows;
  for (const auto& row : grid) {
    json::Array cells;
    for (const std::string_view c : row) cells.push_back(json::Value::string(std::string(c)));
    rows.push_back(json::Value::array(std::move(cells)));
  }
  return json::Value::array(std::move(rows));
}

// "in/a.csv" gives "a.csv", and a path without a slash comes back whole, "-" included. The result
// is a view into `path`, so it is valid only as long as that text.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text goes out with its length and without an added newline, so the output is exactly the
// decoded text, null characters included.
int decode_cmd(kavro::dev::Args args) {
  std::string bytes;
  // The count is tested first, so args[0] is touched only when it exists. A file that cannot be
  // opened ends in the same usage message as a wrong count.
  if (args.size() != 1 || !slurp(args[0], bytes)) return kavro::dev::dev_fail("usage: read decode FILE");
  const std::string text = imp::decode_text_bytes(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int delim_cmd(kavro::dev::Args args) {
  std::string bytes;
  if (args.size() != 1 || !slurp(args[0], bytes)) return kavro::dev::dev_fail("usage: read delim FILE");
  // The guess is made on decoded text, not on the raw bytes.
  const char d = imp::choose_csv_delimiter(imp::decode_text_bytes(bytes));
  // A tab would be invisible in the output, so it is printed as a backslash and a t.
  return kavro::dev::dev_ok(d == '\t' ? "\\t" : std::string(1, d));
}

int csv_rows_cmd(kavro::dev::Args args) {
  std::string bytes;
  // The delimiter has to be a single byte, so a tab is passed as the tab character itself; the
  // two-character form that `read delim` prints does not fit here.
  if (args.size() != 3 || args[1] != "--delim" || args[2].size() != 1 || !slurp(args[0], bytes)) {
    return kavro::dev::dev_fail("usage: read csv-rows FILE --delim C");
  }
  return kavro::dev::dev_ok(json::to_text(grid_json(imp::read_csv_rows(bytes, args[2][0], false))));
}

int html_grid_cmd(kavro::dev::Args args) {
  std::string bytes;
  if (args.size() != 1 || !slurp(args[0], bytes)) return kavro::dev::dev_fail("usage: read html-grid FILE");
  // Kept as one expression on purpose: the decoded text is a temporary that lives until the
  // statement ends, so a grid holding views into it can still be turned into JSON. Storing the
  // grid first would need the text stored too.
  return kavro::dev::dev_ok(json::to_text(grid_json(imp::read_html_tables(imp::decode_text_bytes(bytes)))));
}

int table_cmd(kavro::dev::Args args) {
  std::string bytes;
  if (args.size() != 1 || !slurp(args[0], bytes)) return kavro::dev::dev_fail("usage: read table FILE");
  // The reader gets the bare file name beside the bytes, without the folders of the path.
  const auto table = imp::read_table_file(file_name(args[0]), bytes);
  if (!table) return kavro::dev::dev_fail(table.error().display());
  json::Object out;
  json::Array headers;
  for (const auto& h : table->headers) headers.push_back(json::Value::string(h));
  out.insert("headers", json::Value::array(std::move(headers)));
  json::Array rows;
  for (const auto& r : table->rows) {
    json::Object row;
    row.insert("number", json::Value::unsigned_integer(r.number));
    json::Array cells;
    for (const auto& c : r.cells) cells.push_back(json::Value::string(std::string(c)));
    row.insert("cells", json::Value::array(std::move(cells)));
    rows.push_back(json::Value::object(std::move(row)));
  }
  out.insert("rows", json::Value::array(std::move(rows)));
  // Sheet and delimiter are optional in the table. Both keys are still written, with null for the
  // one that does not apply, so the output has the same keys for every file.
  out.insert("sheet", table->sheet ? json::Value::string(*table->sheet) : json::Value::null());
  out.insert("delimiter", table->delimiter ? json::Value::string(std::string(1, *table->delimiter)) : json::Value::null());
  out.insert("decimalComma", json::Value::boolean(table->decimal_comma));
  return kavro::dev::dev_ok(json::to_text(json::Value::object(std::move(out))));
}

int sheet_cmd(kavro::dev::Args args) {
  std::string bytes;
  if (args.size() != 1 || !slurp(args[0], bytes)) return kavro::dev::dev_fail("usage: read sheet FILE");
  // Works on the raw bytes, without the text decoding that the html-grid command does first.
  const auto sheet = imp::read_spreadsheet(bytes);
  if (!sheet) return kavro::dev::dev_fail(sheet.error().display());
  return kavro::dev::dev_ok(json::to_text(grid_json(sheet->rows)));
}

int mt_grid_cmd(kavro::dev::Args args) {
  std::string bytes;
  if (args.size() != 1 || !slurp(args[0], bytes)) return kavro::dev::dev_fail("usage: read mt-grid FILE");
  // A report that is not recognised is an error with its own text, not an empty grid.
  const auto grid = imp::sniff_mt_report(bytes);
  if (!grid) return kavro::dev::dev_fail(grid.error().display());
  return kavro::dev::dev_ok(json::to_text(grid_json(*grid)));
}

// These registrations stand outside kavro::dev, which works because the macro spells out
// ::kavro::dev::Registrar.
KAVRO_DEV_COMMAND("read", "decode", "read decode FILE  (the decoded text)", decode_cmd);
KAVRO_DEV_COMMAND("read", "delim", "read delim FILE  (the guessed delimiter)", delim_cmd);
KAVRO_DEV_COMMAND("read", "csv-rows", "read csv-rows FILE --delim C  (rows as JSON)", csv_rows_cmd);
KAVRO_DEV_COMMAND("read", "html-grid", "read html-grid FILE  (table rows as JSON)", html_grid_cmd);
KAVRO_DEV_COMMAND("read", "table", "read table FILE  (the import table as JSON)", table_cmd);
KAVRO_DEV_COMMAND("read", "sheet", "read sheet FILE  (the first sheet with data as JSON)", sheet_cmd);
KAVRO_DEV_COMMAND("read", "mt-grid", "read mt-grid FILE  (a MetaTrader report's grid as JSON)", mt_grid_cmd);

}  // namespace
