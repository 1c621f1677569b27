/*
 * Joins the four parts into one list and looks a record up in it by exact name.
 */
#include "shell/results/catalogue.hpp"

#include <vector>

#include "shell/results/catalogue_parts.hpp"

namespace kavro::results {

std::span<const RecordInfo> record_catalogue() {
  // Built once, on the first call, and never changed, so spans and record pointers into it stay
  // valid.
  static const std::vector<RecordInfo> all = [] {
    std::vector<RecordInfo> v;
    for (auto part : {catalogue_parts::model(), catalogue_parts::analysis(), catalogue_parts::risk(), catalogue_parts::services()}) v.insert(v.end(), part.begin(), part.end());
    return v;
  }();
  return all;
}

const RecordInfo* find_record(std::string_view name) {
  for (const RecordInfo& r : record_catalogue()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace kavro::results
