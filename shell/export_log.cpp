/*
 * Keeps the list of files exported in this run under the log's mutex, one entry per path, and
 * answers whether a given path is among them and still a file.
 */
#include "shell/export_log.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "shell/results/report_results.hpp"

namespace kavro::shell {

// Nothing is looked up on disk, so deleted files compare too: "/tmp/a/../b.xlsx" equals
// "/tmp/b.xlsx", but a symlink and its target differ.
bool same_export_path(std::string_view a, std::string_view b) {
  namespace fs = std::filesystem;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

void record_export(ExportLog& log, ExportResult result) {
  std::lock_guard lock(log.mutex);
  // Exporting A, B and then A again leaves B, A.
  std::erase_if(log.entries, [&](const ExportResult& e) { return same_export_path(e.path, result.path); });
  log.entries.push_back(std::move(result));
}

std::vector<ExportResult> list_exported_files(ExportLog& log) {
  std::lock_guard lock(log.mutex);
  return log.entries;
}

std::expected<std::string, app::AppError> check_exported_file(ExportLog& log, std::string_view path) {
  bool known = false;
  {
    std::lock_guard lock(log.mutex);
    known = std::any_of(log.entries.begin(), log.entries.end(),
                        [&](const ExportResult& e) { return same_export_path(e.path, path); });
  }
  if (!known) return std::unexpected(app::AppError::invalid_input("il file non è stato esportato in questa sessione"));
  // The lock is already released here, so a slow disk does not hold up record_export.
  std::error_code ec;
  const auto st = std::filesystem::status(std::filesystem::path(path), ec);
  if (ec || !std::filesystem::is_regular_file(st)) {
    return std::unexpected(app::AppError("not_found", "il file esportato non esiste più"));
  }
  return std::string(path);
}

std::string export_results_json(const std::vector<ExportResult>& entries) {
  std::string out = "[";
  for (const auto& e : entries) {
    // A size of 1 is the lone opening bracket, before the first entry.
    if (out.size() > 1) out += ',';
    results::write_export_result(out, e);
  }
  out += ']';
  return out;
}

}  // namespace kavro::shell
