// Small operations the application layer offers other subsystems: the demo
// generator's read of an account, the related-trades read, the web copy's
// image bookkeeping, its date text, and record forms written as JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/importers/importer.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {

class AppContext;

// Every trade of the account and every ledger row of it.
[[nodiscard]] db::DbResult<std::pair<std::vector<db::Trade>, std::vector<db::StoredLedgerEntry>>>
read_account_trades_and_ledger(db::Connection& conn, const core::Uuid& account);
// The trades found, in key order; unknown keys are skipped.
[[nodiscard]] db::DbResult<std::vector<db::Trade>> trades_by_keys(db::Connection& conn,
                                                                  std::span<const std::string> keys);

struct WebSyncImage {
  std::string source;  // journal or day
  std::int64_t attachment = 0;
  std::string sha256;
};
// INSERT OR REPLACE each entry in order (no transaction: entries before a
// failure stay). The caller holds the writer.
[[nodiscard]] db::DbResult<void> record_web_sync_image(db::Connection& conn, std::span<const WebSyncImage> images);

// "YYYY-MM-DD" of the UTC date of `utc_ms`.
[[nodiscard]] std::string utc_date_string(std::int64_t utc_ms);

// {"reason":…,"row":…}
[[nodiscard]] core::json::Value write_rejected_row(const connectors::importers::RejectedRow& row);
// {"accountId":…,"instrumentId":…,"code":…,"message":…,"executionId":…}
[[nodiscard]] std::string write_web_warning_entry(const core::Uuid& account, std::int64_t instrument_id,
                                                  const db::ReconstructionWarning& warning);
// {"accountId":…,"instrumentId":…,"position":{…}} (the web copy's form;
// written by the web-copy documents).
[[nodiscard]] std::string write_web_position_entry(const db::StoredOpenPosition& position);

// The pool rows over these readers.
[[nodiscard]] db::DbResult<std::vector<db::Trade>> read_related_trades(AppContext& ctx,
                                                                       std::span<const std::string> keys);
[[nodiscard]] db::DbResult<std::pair<std::vector<db::Trade>, std::vector<db::StoredLedgerEntry>>> with_reader_demo(
    AppContext& ctx, const core::Uuid& account);

}  // namespace kavro::app
