// The import commands: which importers accept a file, a table file's first
// rows for the column mapping, a preview that stores nothing, the commit of
// one batch into an account, its undo, and the account's batches.
//
// import_inspect and import_table_preview need no context: they work while
// the data folder failed to open.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/app/sync/remediation.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/results.hpp"
#include "kavro/args/values.hpp"
#include "kavro/connectors/importers/generic/generic_table.hpp"
#include "kavro/connectors/importers/table.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/import_results.hpp"

namespace kavro::shell::commands {
namespace {

namespace imp = connectors::importers;
using app::AppContext;
using app::AppError;

inline constexpr std::size_t kTablePreviewRows = 20;

std::filesystem::path as_path(const std::string& text) { return std::filesystem::path(text); }

// The table preview: the file check, then the table reader.
std::expected<core::TablePreview, AppError> preview_import_table(const std::filesystem::path& path) {
  auto file = app::check_import_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The sheet shown is the one an import without a mapping reads. Delimited
  // text is read a stretch at a time: the rows are only counted.
  auto table = imp::read_table_file(file->name, file->bytes, imp::generic::generic_sheet_test({}),
                                    imp::TableRead::Stretches);
  if (!table) return std::unexpected(app::import_error(imp::to_connector_error(table.error())));
  core::TablePreview out;
  out.sheet = table->sheet;
  if (table->delimiter) out.delimiter = *table->delimiter == '\t' ? std::string("TAB") : std::string(1, *table->delimiter);
  out.headers = table->headers;
  imp::TableStretches stretches(*table);
  imp::TableStretch stretch;
  while (stretches.next(imp::kExecutionBatch, stretch)) {
    for (const imp::TableRow& row : stretch.rows) {
      if (out.rows.size() == kTablePreviewRows) break;
      out.rows.push_back(row.cells.to_strings());
    }
  }
  out.total_rows = static_cast<std::uint32_t>(std::min<std::size_t>(stretches.given(), UINT32_MAX));
  return out;
}

void import_inspect(Call& call) {
  run_stateless_command(
      call, std::tuple{arg(0, args::read_text)},
      [](std::string path) { return app::inspect_import_file(as_path(path)); },
      [](const app::ImportInspection& r) { return results::import_inspection_json(r); });
}

void import_table_preview(Call& call) {
  run_stateless_command(
      call, std::tuple{arg(0, args::read_text)}, [](std::string path) { return preview_import_table(as_path(path)); },
      [](const core::TablePreview& r) { return args::table_preview_result_json(r); });
}

void import_preview(Call& call) {
  run_async_command(
      call,
      // `accountId` may be absent or null (a given one is checked as an
      // identifier after the context); the other three are required.
      std::tuple{opt(0, args::read_text), arg(1, args::read_text), arg(2, args::read_text),
                 arg(3, args::read_import_options)},
      [](std::tuple<std::optional<std::string>, std::string, std::string, imp::ImportOptions>&& a)
          -> std::expected<std::tuple<std::optional<core::Uuid>, std::string, std::string, imp::ImportOptions>,
                           AppError> {
        auto& [account, path, importer, options] = a;
        std::optional<core::Uuid> id;
        if (account) {
          auto parsed = parse_id_arg(*account);
          if (!parsed) return std::unexpected(std::move(parsed.error()));
          id = *parsed;
        }
        return std::tuple{id, std::move(path), std::move(importer), std::move(options)};
      },
      [](AppContext& ctx, std::optional<core::Uuid> account, std::string path, std::string importer,
         imp::ImportOptions options) { return app::preview_import(ctx, account, as_path(path), importer, options); },
      [](const app::ImportPreview& r) { return results::import_preview_json(r); });
}

// The first argument as the account's identifier, the rest unchanged.
template <class... Rest>
std::expected<std::tuple<core::Uuid, Rest...>, AppError> account_first(std::tuple<std::string, Rest...>&& a) {
  return std::apply(
      [](std::string& account, Rest&... rest) -> std::expected<std::tuple<core::Uuid, Rest...>, AppError> {
        auto id = parse_id_arg(account);
        if (!id) return std::unexpected(std::move(id.error()));
        return std::tuple<core::Uuid, Rest...>(*id, std::move(rest)...);
      },
      a);
}

void import_commit(Call& call) {
  run_async_command(
      call,
      std::tuple{arg(0, args::read_text), arg(1, args::read_text), arg(2, args::read_text),
                 arg(3, args::read_import_options)},
      [](auto&& a) { return account_first(std::move(a)); },
      [](AppContext& ctx, core::Uuid account, std::string path, std::string importer, imp::ImportOptions options) {
        return app::import_file(ctx, account, as_path(path), importer, options);
      },
      [](const app::ImportCommitResult& r) { return results::import_commit_json(r); });
}

void undo_import(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_i64)},
      [](auto&& a) { return account_first(std::move(a)); },
      [](AppContext& ctx, core::Uuid account, std::int64_t batch) { return app::undo_import_batch(ctx, account, batch); },
      [](const std::uint64_t& trades) { return std::to_string(trades); });
}

// Synchronous: one indexed read of the account's batches.
Outcome import_batches(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  auto id = parse_id_arg(account);
  if (!id) return Outcome::error(id.error());
  auto batches = app::read_import_batches(*ctx, *id);
  if (!batches) return Outcome::error(batches.error());
  return Outcome::value(results::import_batches_json(*batches));
}

}  // namespace

KAVRO_SHELL_ASYNC(import_inspect, import_inspect);
KAVRO_SHELL_ASYNC(import_table_preview, import_table_preview);
KAVRO_SHELL_ASYNC(import_preview, import_preview);
KAVRO_SHELL_ASYNC(import_commit, import_commit);
KAVRO_SHELL_ASYNC(undo_import, undo_import);
KAVRO_SHELL_SYNC(import_batches, import_batches);

}  // namespace kavro::shell::commands
