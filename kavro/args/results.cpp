/*
 * Builds the JSON text of a table preview in one string, which the object writer and the direct
 * appends share.
 */
#include "kavro/args/results.hpp"

namespace kavro::args {

std::string table_preview_result_json(const core::TablePreview& preview) {
  namespace json = core::json;
  std::string out;
  json::ObjectWriter w(out);
  json::write_opt_string_field(w, "sheet", preview.sheet);
  json::write_opt_string_field(w, "delimiter", preview.delimiter);
  json::write_string_list_field(w, "headers", preview.headers);
  // Only the key goes through the writer; brackets and commas are appended by hand, so no rows
  // gives [].
  w.key("rows");
  out.push_back('[');
  for (std::size_t k = 0; k < preview.rows.size(); ++k) {
    if (k > 0) out.push_back(',');
    json::write_string_array(out, preview.rows[k]);
  }
  out.push_back(']');
  json::write_u32_field(w, "totalRows", preview.total_rows);
  w.close();
  return out;
}

}  // namespace kavro::args
