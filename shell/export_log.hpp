// The operations of this run's export log. Paths compare after lexical
// normalisation only: file names are case-sensitive here, so no case
// folding or slash swapping (they would let another file be revealed).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell {

// Removes every entry of the same path, then appends the new one.
void record_export(ExportLog& log, ExportResult result);
// A copy of the entries, oldest first.
[[nodiscard]] std::vector<ExportResult> list_exported_files(ExportLog& log);
// `path` when this run exported it and it still names a regular file.
[[nodiscard]] std::expected<std::string, app::AppError> check_exported_file(ExportLog& log, std::string_view path);
[[nodiscard]] bool same_export_path(std::string_view a, std::string_view b);

// The JSON array of export_history.
[[nodiscard]] std::string export_results_json(const std::vector<ExportResult>& entries);

}  // namespace kavro::shell
