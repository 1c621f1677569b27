/*
 * Thin helpers over the database layer and the JSON writers. Those taking a db::Connection run on
 * the connection the caller already holds, while read_related_trades and with_reader_demo borrow a
 * reader from AppContext and pass it to them. Database errors are returned to the caller, except
 * for an unknown trade key.
 */
#include "kavro/app/helpers.hpp"

#include "kavro/app/context.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace kavro::app {

db::DbResult<std::pair<std::vector<db::Trade>, std::vector<db::StoredLedgerEntry>>> read_account_trades_and_ledger(
    db::Connection& conn, const core::Uuid& account) {
  core::TradeFilter filter;
  filter.account_ids = {account};
  KAVRO_TRY(auto trades, db::trades_matching(conn, filter, core::TimeZone::utc()));
  // The two empty bounds leave the range open at both ends, so the whole ledger is read.
  KAVRO_TRY(auto ledger, db::ledger_range(conn, account, std::nullopt, std::nullopt));
  return std::pair{std::move(trades), std::move(ledger)};
}

db::DbResult<std::vector<db::Trade>> trades_by_keys(db::Connection& conn, std::span<const std::string> keys) {
  std::vector<db::Trade> out;
  for (const auto& key : keys) {
    auto t = db::trade_by_key(conn, key);
    if (!t) {
      // Only NotFound is tolerated; another error drops the trades gathered so far. The result can
      // thus be shorter than `keys`, so positions don't correspond, and a key given twice is
      // looked up and returned twice.
      if (t.error().kind == db::DbError::Kind::NotFound) continue;
      return std::unexpected(std::move(t.error()));
    }
    out.push_back(std::move(*t));
  }
  return out;
}

db::DbResult<void> record_web_sync_image(db::Connection& conn, std::span<const WebSyncImage> images) {
  for (const auto& i : images) {
    // REPLACE lets an image be recorded again without a conflict error; the later entry's hash
    // then stands.
    KAVRO_TRY_VOID(conn.execute("INSERT OR REPLACE INTO web_sync_images (source, attachment, sha256) VALUES (?1, ?2, "
                                "?3)",
                                i.source, i.attachment, i.sha256));
  }
  return {};
}

// The date changes at UTC midnight whatever the machine's zone: 86'399'999 gives 1970-01-01 and
// 86'400'000 gives 1970-01-02.
std::string utc_date_string(std::int64_t utc_ms) {
  return core::format_day_key(core::local_date_of_ms(utc_ms, core::TimeZone::utc()));
}

core::json::Value write_rejected_row(const connectors::importers::RejectedRow& row) {
  core::json::Object o;
  o.insert("row", core::json::Value::unsigned_integer(row.row));
  o.insert("reason", core::json::Value::string(row.reason));
  return core::json::Value::object(std::move(o));
}

std::string write_web_warning_entry(const core::Uuid& account, std::int64_t instrument_id,
                                    const db::ReconstructionWarning& warning) {
  std::string out;
  core::json::ObjectWriter w(out);
  core::json::write_uuid_field(w, "accountId", account);
  core::json::write_i64_field(w, "instrumentId", instrument_id);
  core::json::write_string_field(w, "code", warning.code);
  core::json::write_string_field(w, "message", warning.message);
  core::json::write_opt_i64_field(w, "executionId", warning.execution_id);
  // The writer fills `out` through a reference, so the object must be closed before `out` is
  // returned.
  w.close();
  return out;
}

db::DbResult<std::vector<db::Trade>> read_related_trades(AppContext& ctx, std::span<const std::string> keys) {
  // One reader serves the whole list of keys.
  return ctx.with_reader([&](db::Connection& c) { return trades_by_keys(c, keys); });
}

db::DbResult<std::pair<std::vector<db::Trade>, std::vector<db::StoredLedgerEntry>>> with_reader_demo(
    AppContext& ctx, const core::Uuid& account) {
  return ctx.with_reader([&](db::Connection& c) { return read_account_trades_and_ledger(c, account); });
}

}  // namespace kavro::app
