// The JSON text of the two command results whose writer lives with the
// command interface: the trade explorer's page and the import table
// preview. Compact, keys in this order; the writers cannot fail.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/json/field_writer.hpp"

namespace kavro::args {

// {"rows":[...],"total":N,"offset":N}; each row written by
// `write_row(out, row)` (the trade writer), in page order.
template <class Row, class WriteRow>
[[nodiscard]] std::string query_trades_result_json(std::span<const Row> rows, std::uint64_t total,
                                                   std::uint64_t offset, WriteRow&& write_row) {
  std::string out;
  core::json::ObjectWriter w(out);
  core::json::write_record_list_field(w, "rows", rows, write_row);
  core::json::write_u64_field(w, "total", total);
  core::json::write_u64_field(w, "offset", offset);
  w.close();
  return out;
}

// {"sheet":…|null,"delimiter":…|null,"headers":[…],"rows":[[…],…],"totalRows":N}
[[nodiscard]] std::string table_preview_result_json(const core::TablePreview& preview);

}  // namespace kavro::args
