// Every result record by name, for the developer tool and the golden tests:
// its key count, its samples (all absent, and all present: every optional
// set, every list with one element, nested records filled) and a rewrite
// from its own JSON form through the table-derived reader.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kavro::results {

struct RecordInfo {
  std::string_view name;
  std::size_t keys;
  std::string (*sample)(bool filled);
  // Reads the record's JSON (keys in any order, an absent key absent or
  // empty) and writes it again.
  std::expected<std::string, std::string> (*rewrite)(std::string_view json);
};

// In the order of the result conventions' Parts.
[[nodiscard]] std::span<const RecordInfo> record_catalogue();
[[nodiscard]] const RecordInfo* find_record(std::string_view name);

}  // namespace kavro::results
