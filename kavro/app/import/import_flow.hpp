// The import flow: a statement file the user picked is checked and read,
// matched against the importers, previewed without storing anything,
// committed to an account as one import batch (its trades rebuilt after the
// batch transaction), and can be undone later.
//
// Nothing is kept between calls: every operation reads and parses the file
// again. The file's hash ties a batch to its file; a second commit of the
// same file is not refused, it stores a batch whose records are all
// duplicates of the first.
//
// Every operation runs on a blocking thread: reads take reader connections,
// the batch store, its deletion and the sync-state update each hold the
// writer for their own transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app {

class AppContext;

// The largest statement file the flow reads (250 MiB).
inline constexpr std::uint64_t kMaxImportFileBytes = 262'144'000;

namespace import_text {
inline constexpr std::string_view kFileNotFound = "file non trovato";
// A relative path, or one with a NUL (which the system would cut short).
inline constexpr std::string_view kBadPath = "percorso del file non valido";
inline constexpr std::string_view kNotAFile = "il percorso non è un file";
inline constexpr std::string_view kFileTooLarge = "file troppo grande (max 250 MB)";
inline constexpr std::string_view kNothingImportable = "il file non contiene operazioni o movimenti importabili";
inline constexpr std::string_view kBatchNotFound = "importazione non trovata per questo conto";
}  // namespace import_text

// "formato di importazione '{}' non disponibile"
[[nodiscard]] std::string unknown_importer_text(std::string_view importer_id);
// The commit's warning when its rows are stored but the trades could not be
// rebuilt yet (`reason`: the rebuild's error as the user reads it).
[[nodiscard]] std::string rebuild_pending_text(std::string_view reason);
// The commit's warning about executions stored before with other values.
[[nodiscard]] std::string differing_executions_text(std::uint64_t count);

struct ImportInspection {
  std::string file_name;
  std::uint64_t size = 0;
  std::string file_hash;
  std::vector<connectors::importers::ImportCandidate> candidates;
};

struct ImportPreviewCounts {
  std::uint32_t instruments = 0;
  std::uint32_t executions = 0;
  std::uint32_t orders = 0;
  std::uint32_t ledger = 0;
  std::uint32_t equity = 0;
  std::uint32_t positions = 0;
  std::uint32_t levels = 0;
};

inline constexpr std::size_t kPreviewRejected = 200;
inline constexpr std::size_t kPreviewExecutions = 50;
inline constexpr std::size_t kPreviewLedger = 20;
inline constexpr std::size_t kReportRejected = 500;

struct ImportPreview {
  std::string importer_id;
  std::optional<connectors::importers::ImportAccountMeta> detected_account;
  ImportPreviewCounts counts;
  std::uint32_t rows_total = 0;
  std::vector<connectors::importers::RejectedRow> rejected;  // the first 200
  std::uint32_t rejected_total = 0;
  std::vector<std::string> warnings;
  std::vector<db::Execution> sample;           // the first 50
  std::vector<db::LedgerEntry> sample_ledger;  // the first 20
  std::optional<std::int64_t> first_time;
  std::optional<std::int64_t> last_time;
  bool already_imported = false;
  // Of a file already imported into the account: its executions and ledger
  // rows the account does not hold (a reader that now reads more of the
  // file), which a commit stores; none for a file not imported before.
  std::optional<std::uint64_t> new_rows;
};

struct ImportCommitResult {
  std::int64_t batch_id = 0;
  std::uint64_t executions_inserted = 0;
  std::uint64_t executions_duplicate = 0;
  std::uint64_t ledger_inserted = 0;
  std::uint64_t ledger_duplicate = 0;
  // Executions already stored under the same id with other values.
  std::uint64_t executions_differing = 0;
  std::uint64_t trades = 0;
  std::uint32_t rejected = 0;
  std::vector<std::string> warnings;
};

// Reads the file at `path` (links followed): "file non trovato", "il
// percorso non è un file", "file troppo grande (max 250 MB)" (also when the
// file grows past the limit while it is read), or `io`.
[[nodiscard]] std::expected<connectors::importers::ImportFile, AppError> check_import_file(
    const std::filesystem::path& path);

// An importer's error as the user sees it: a problem of the file
// (UnexpectedResponse) is `invalid_input` with the importer's text alone;
// the rest take the connector remediation.
[[nodiscard]] AppError import_error(const connectors::ConnectorError& error);

// Validates the zone for the generic table importer (the MetaTrader and Flex
// importers read their own zone forms), reads the file and runs the importer
// named exactly by `importer_id`.
[[nodiscard]] std::expected<std::pair<connectors::importers::ImportFile, connectors::importers::ImportRecords>,
                            AppError>
run_importer(const std::filesystem::path& path, std::string_view importer_id,
             const connectors::importers::ImportOptions& options);

[[nodiscard]] std::expected<ImportInspection, AppError> inspect_import_file(const std::filesystem::path& path);

// Executions more than this after the present are in the future (beyond any
// clock skew): a file whose days and months were swapped, or a wrong zone.
inline constexpr std::int64_t kFutureToleranceMs = 15 * 60 * 1000;

// Counts the executions after `now` + the tolerance and keeps the latest.
struct FutureScan {
  std::int64_t now = 0;
  std::size_t count = 0;
  std::int64_t latest = 0;
  void add(std::int64_t time);
  // "{} esecuzioni hanno una data futura (l'ultima: {} UTC): …"; none when none.
  [[nodiscard]] std::optional<std::string> warning() const;
};

// The preview's warning about executions after `now` + the tolerance: their
// count and the latest (UTC, to the minute); none when there are none.
[[nodiscard]] std::optional<std::string> future_executions_warning(std::span<const db::Execution> executions,
                                                                   std::int64_t now);

// Runs the importer and describes what a commit would store; warns of
// executions dated in the future; of a file already imported into the
// account, counts the rows the account does not hold. Stores nothing.
[[nodiscard]] std::expected<ImportPreview, AppError> preview_import(
    AppContext& ctx, const std::optional<core::Uuid>& account_id, const std::filesystem::path& path,
    std::string_view importer_id, const connectors::importers::ImportOptions& options);

// Stores the file's records as one batch, rebuilds the trades of the
// instruments it touched, sets the account's sync state `ok`, cuts the
// write-ahead log back, writes the audit entry and sends data-changed
// "import". Once the batch is committed the commit answers that it is
// stored: a rebuild that then fails (a full disk) adds the warning
// rebuild_pending_text, leaves the account marked due and is tried again
// until it is written (retry_rebuild_later), whose event reloads the pages.
[[nodiscard]] std::expected<ImportCommitResult, AppError> import_file(
    AppContext& ctx, const core::Uuid& account_id, const std::filesystem::path& path, std::string_view importer_id,
    const connectors::importers::ImportOptions& options);

// At start: for every commit the previous run did not live to end (the
// batch itself was rolled back whole), an empty file-import account that
// the commit was the first write to is removed, and the audit log says so.
// Answers the number of accounts removed.
[[nodiscard]] std::expected<std::uint64_t, AppError> settle_interrupted_imports(AppContext& ctx);

// Undoes one of the account's batches and rebuilds the instruments it
// touched, then gives the freed pages back: what it
// delivered goes, except rows another live batch also delivered (they pass
// to that batch), so the account holds what importing the other files alone
// gives; its open positions give way to the newest other batch's. Levels,
// equity, FX rates and instruments it stored stay. Returns the number of
// trades rebuilt. Once the batch is deleted the undo answers success: a
// rebuild that then fails (a full disk) leaves the account marked due, is
// tried again until it is written (retry_rebuild_later), and the answer is
// the number of trades stored meanwhile.
[[nodiscard]] std::expected<std::uint64_t, AppError> undo_import_batch(AppContext& ctx,
                                                                       const core::Uuid& account_id,
                                                                       std::int64_t batch_id);

// The account's batches, newest first.
[[nodiscard]] std::expected<std::vector<db::ImportBatch>, AppError> read_import_batches(AppContext& ctx,
                                                                                        const core::Uuid& account_id);

// {"provider","externalRef","name","currency","server","positionMode"}, null
// for what the file did not say.
[[nodiscard]] core::json::Value import_account_meta_to_json(const connectors::importers::ImportAccountMeta& meta);

// The batch report stored with a commit: warnings, the first 500 rejected
// rows, the detected account.
[[nodiscard]] core::json::Value build_import_report(const connectors::importers::ImportRecords& records);

namespace testing {
// Called by check_import_file between the size check and the read (tests
// grow the file there).
void set_after_size_check_hook(std::function<void(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace kavro::app
