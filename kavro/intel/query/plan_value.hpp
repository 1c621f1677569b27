// The plan as a JSON tree: the stored form of an answer's `plan` object.
// The same keys and values as the ask_question result writes; the tree
// keeps its keys in byte order.
#pragma once

#include "kavro/core/json/value.hpp"
#include "kavro/intel/intel_records.hpp"

namespace kavro::intel {

[[nodiscard]] core::json::Value plan_to_value(const QueryPlan& plan);

}  // namespace kavro::intel
