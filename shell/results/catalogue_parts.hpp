// The record catalogue's parts. Instantiating the readers and writers of
// every record is the heaviest compile of the results library, so the
// catalogue is split over a few translation units that build side by side.
#pragma once

#include <span>

#include "kavro/core/json/parse.hpp"
#include "shell/results/analysis_results.hpp"
#include "shell/results/dashboard_results.hpp"
#include "shell/results/intel_results.hpp"
#include "shell/results/report_results.hpp"
#include "shell/results/risk_results.hpp"
#include "shell/results/service_results.hpp"
#include "shell/results/tables.hpp"
#include "shell/results/catalogue.hpp"

namespace kavro::results::catalogue_parts {

template <class T>
std::string sample_text(bool filled) {
  ReadContext ctx;
  T v{};
  if (filled) {
    fill_record(v, ctx);
  } else if constexpr (requires { Record<T>::empty_sample(); }) {
    v = Record<T>::empty_sample();
  }
  return to_json(v);
}

template <class T>
std::expected<std::string, std::string> rewrite_text(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return std::unexpected(doc.error().display());
  ReadContext ctx;
  T v{};
  auto r = read_record(*doc, v, ctx);
  if (!r) return std::unexpected(r.error());
  return to_json(v);
}

template <class T>
constexpr RecordInfo info() {
  return {Record<T>::name, key_count<T>(), &sample_text<T>, &rewrite_text<T>};
}

// In catalogue order.
[[nodiscard]] std::span<const RecordInfo> model();
[[nodiscard]] std::span<const RecordInfo> analysis();
[[nodiscard]] std::span<const RecordInfo> risk();
[[nodiscard]] std::span<const RecordInfo> services();

}  // namespace kavro::results::catalogue_parts
