/*
 * Writes the import dialogue's results and the FX update's outcomes as JSON text, each through
 * to_json, where a span becomes an array and a struct an object.
 */
#include "shell/results/import_results.hpp"

namespace kavro::results {

std::string import_inspection_json(const app::ImportInspection& v) { return to_json(v); }
std::string import_preview_json(const app::ImportPreview& v) { return to_json(v); }
std::string import_commit_json(const app::ImportCommitResult& v) { return to_json(v); }
std::string import_batches_json(std::span<const db::ImportBatch> batches) { return to_json(batches); }
std::string fx_update_json(std::span<const app::FxUpdateResult> results) { return to_json(results); }

}  // namespace kavro::results
