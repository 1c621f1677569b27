// The metric catalogue: the fixed list of the 89 metrics the system knows,
// with key, group, Italian and English label, formula, description and
// limits. The keys are the shared vocabulary of the statistics summary, the
// reports, the interface and the question answering. Built in code from
// constant texts; each call returns a fresh list.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::engine {

struct MetricDef {
  std::string id;
  std::string group;
  std::string name_it;
  std::string name_en;
  std::string formula;
  std::string description_it;
  std::string limits_it;
  friend bool operator==(const MetricDef&, const MetricDef&) = default;
};

// Arguments in the order group, key, labels, formula, description, limits.
[[nodiscard]] MetricDef metric_def_new(std::string_view group, std::string_view id, std::string_view name_it,
                                       std::string_view name_en, std::string_view formula,
                                       std::string_view description_it, std::string_view limits_it);

// The 89 entries in catalogue order.
[[nodiscard]] std::vector<MetricDef> metric_catalogue();

// The entries whose key is one of `keys`, in catalogue order, each once;
// unknown keys are passed over.
[[nodiscard]] std::vector<MetricDef> select_metrics(std::span<const MetricDef> catalogue,
                                                    std::span<const std::string> keys);

// The catalogue as a JSON array of objects with the members id, group,
// nameIt, nameEn, formula, descriptionIt, limitsIt.
[[nodiscard]] std::string metric_catalogue_json(std::span<const MetricDef> catalogue);

}  // namespace kavro::engine
