// The JSON of the import dialogue: what accepts a file, what a preview
// would read, what a commit stored and the account's stored imports; and
// the outcome of one rate source of an FX update.
#pragma once

#include <span>
#include <string>
#include <tuple>

#include "kavro/app/fx/fx_update.hpp"
#include "kavro/app/import/import_flow.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/db/repo/records.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// An element of ImportInspection's candidates. The provider is written as its text id, such as
// "metatrader5", and the confidence as a plain number, such as 255.
template <>
struct Record<connectors::importers::ImportCandidate> {
  using T = connectors::importers::ImportCandidate;
  static constexpr std::string_view name = "ImporterCandidate";
  static constexpr auto fields = std::tuple{
      field("importerId", &T::importer_id),
      field("displayName", &T::display_name),
      field("provider", &T::provider),
      field("confidence", &T::confidence),
  };
};

// A file that no importer accepts still gives a full object: its name, size and hash are written
// and candidates is [].
template <>
struct Record<app::ImportInspection> {
  using T = app::ImportInspection;
  static constexpr std::string_view name = "ImportInspection";
  static constexpr auto fields = std::tuple{
      field("fileName", &T::file_name),
      field("size", &T::size),
      field("fileHash", &T::file_hash),
      field("candidates", &T::candidates),
  };
};

// The object under counts in a preview. Counts of zero are written as 0 and not left out, so the
// page finds the same seven keys for an empty file.
template <>
struct Record<app::ImportPreviewCounts> {
  using T = app::ImportPreviewCounts;
  static constexpr std::string_view name = "ImportCounts";
  static constexpr auto fields = std::tuple{
      field("instruments", &T::instruments), field("executions", &T::executions), field("orders", &T::orders),
      field("ledger", &T::ledger),           field("equity", &T::equity),         field("positions", &T::positions),
      field("levels", &T::levels),
  };
};

// One refused row with its reason, as listed under rejected in a preview.
template <>
struct Record<connectors::importers::RejectedRow> {
  using T = connectors::importers::RejectedRow;
  static constexpr std::string_view name = "RejectedRow";
  static constexpr auto fields = std::tuple{field("row", &T::row), field("reason", &T::reason)};
};

// What the file says about its account. Details the file does not give, such as name, currency or
// server, are written as null, so their keys are present in either case.
template <>
struct Record<connectors::importers::ImportAccountMeta> {
  using T = connectors::importers::ImportAccountMeta;
  static constexpr std::string_view name = "DetectedAccount";
  static constexpr auto fields = std::tuple{
      field("provider", &T::provider), field("externalRef", &T::external_ref), field("name", &T::name),
      field("currency", &T::currency), field("server", &T::server),             field("positionMode", &T::position_mode),
  };
};

// Nests the records above. An account that was not detected makes detectedAccount null as a whole,
// which differs from an account object whose own members are null.
template <>
struct Record<app::ImportPreview> {
  using T = app::ImportPreview;
  static constexpr std::string_view name = "ImportPreview";
  // rejected is a list and rejectedTotal a number set apart from it: a preview may list one row
  // and give a total of 250. A reader that needs the number must take rejectedTotal and not the
  // length of the list. Likewise newRows is null while unset, which is not the same as 0 new rows.
  static constexpr auto fields = std::tuple{
      field("importerId", &T::importer_id),
      field("detectedAccount", &T::detected_account),
      field("counts", &T::counts),
      field("rowsTotal", &T::rows_total),
      field("rejected", &T::rejected),
      field("rejectedTotal", &T::rejected_total),
      field("warnings", &T::warnings),
      field("sample", &T::sample),
      field("sampleLedger", &T::sample_ledger),
      field("firstTime", &T::first_time),
      field("lastTime", &T::last_time),
      field("alreadyImported", &T::already_imported),
      field("newRows", &T::new_rows),
  };
};

// Here rejected is a number, unlike the list of the same key in ImportPreview, so the two results
// can't share one reader for it. batchId is signed, and executionsInserted is written in full up
// to 18446744073709551615.
template <>
struct Record<app::ImportCommitResult> {
  using T = app::ImportCommitResult;
  static constexpr std::string_view name = "ImportCommitResult";
  static constexpr auto fields = std::tuple{
      field("batchId", &T::batch_id),
      field("executionsInserted", &T::executions_inserted),
      field("executionsDuplicate", &T::executions_duplicate),
      field("ledgerInserted", &T::ledger_inserted),
      field("ledgerDuplicate", &T::ledger_duplicate),
      field("executionsDiffering", &T::executions_differing),
      field("trades", &T::trades),
      field("rejected", &T::rejected),
      field("warnings", &T::warnings),
  };
};

// One element of import_batches: the stored report and hash stay inside.
template <>
struct Record<db::ImportBatch> {
  using T = db::ImportBatch;
  static constexpr std::string_view name = "ImportBatch";
  // A member without an entry here is not written, so one added to db::ImportBatch stays out of
  // the result until it is listed.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("importer", &T::importer),
      field("fileName", &T::file_name),
      field("rowsTotal", &T::rows_total),
      field("rowsImported", &T::rows_imported),
      field("rowsDuplicate", &T::rows_duplicate),
      field("rowsRejected", &T::rows_rejected),
      field("createdAt", &T::created_at),
  };
};

// A source that was not asked still gives a full object: ratesWritten 0, latestDate null,
// assetsUpdated [], with the explanation in attribution. The page therefore can't take a filled
// attribution as a sign that rates arrived.
template <>
struct Record<app::FxUpdateResult> {
  using T = app::FxUpdateResult;
  static constexpr std::string_view name = "FxUpdateResult";
  static constexpr auto fields = std::tuple{
      field("source", &T::source),
      field("ratesWritten", &T::rates_written),
      field("latestDate", &T::latest_date),
      field("attribution", &T::attribution),
      field("assetsUpdated", &T::assets_updated),
  };
};

// These take the bodies' own structs by reference and return a new string, so the caller keeps its
// value and may write it again after a change, as the tests do.
[[nodiscard]] std::string import_inspection_json(const app::ImportInspection& v);
[[nodiscard]] std::string import_preview_json(const app::ImportPreview& v);
[[nodiscard]] std::string import_commit_json(const app::ImportCommitResult& v);
// The account's batches as an array, in the order given (newest first).
[[nodiscard]] std::string import_batches_json(std::span<const db::ImportBatch> batches);
// fx_update: the array of its sources' outcomes, ecb first.
[[nodiscard]] std::string fx_update_json(std::span<const app::FxUpdateResult> results);

}  // namespace kavro::results
