/*
 * Keeps the last write time of each note field, and applies merged phone edits together with the
 * times they come with. Local saves go through record_changed_field_times, which compares two JSON
 * snapshots and stamps the fields that differ; phone edits skip that comparison and store the
 * caller's list as it stands. Both ways end in field_time_put, the one statement here that writes
 * a time. The functions that do several writes hold a savepoint and release it last, so a failing
 * time also undoes the note change before it.
 */
#include "kavro/db/repo/field_times.hpp"

namespace kavro::db {

namespace json = core::json;

namespace {

// An absent note gives nullptr for each field, so a note being created compares like one whose
// fields were all missing.
const json::Value* field_of(const std::optional<json::Value>& v, std::string_view field) {
  return v ? v->find(field) : nullptr;
}

// Only missing, null and [] are empty. The values false, 0 and "" are not, so rulesFollowed going
// from none to false counts as a change.
bool is_empty_field(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  const json::Array* a = v->as_array();
  return a != nullptr && a->empty();
}

DbResult<void> run_keyed(Connection& conn, std::string_view sql, std::string_view key) {
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(st->bind_text(1, key));
  return st->run();
}

// If a field is listed twice, the later pair replaces the earlier one.
DbResult<void> put_times(Connection& conn, std::string_view scope, std::string_view key, const FieldTimeList& times) {
  for (const auto& [field, at] : times) {
    KAVRO_TRY_VOID(field_time_put(conn, scope, key, field, at));
  }
  return {};
}

}  // namespace

DbResult<void> field_time_put(Connection& conn, std::string_view scope, std::string_view key, std::string_view field,
                              std::int64_t at) {
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT INTO journal_field_times (scope, key, field, at) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT (scope, key, field) DO UPDATE SET at = excluded.at"));
  KAVRO_TRY_VOID(st->bind_all(scope, key, field, at));
  return st->run();
}

DbResult<std::uint64_t> record_changed_field_times(Connection& conn, std::string_view scope, std::string_view key,
                                                   std::span<const std::string_view> fields,
                                                   const std::optional<json::Value>& old_value,
                                                   const std::optional<json::Value>& new_value, std::int64_t at) {
  // This nests inside the savepoint day_note_save_tracked already holds, and still keeps the
  // writes together for a caller that has none.
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  std::uint64_t written = 0;
  for (std::string_view field : fields) {
    const json::Value* before = field_of(old_value, field);
    const json::Value* after = field_of(new_value, field);
    const bool before_empty = is_empty_field(before);
    const bool after_empty = is_empty_field(after);
    // This comes before the comparison because null and [] are different JSON values but both mean
    // an empty field.
    if (before_empty && after_empty) continue;
    // The emptiness test must stay on the left: it short-circuits when just one side is empty,
    // where a pointer may be null. The dereference is reached only with two non-empty values.
    if (before_empty != after_empty || !(*before == *after)) {
      KAVRO_TRY_VOID(field_time_put(conn, scope, key, field, at));
      ++written;
    }
  }
  KAVRO_TRY_VOID(sp.release());
  return written;
}

DbResult<std::map<std::string, std::int64_t>> field_times_get(Connection& conn, std::string_view scope,
                                                              std::string_view key) {
  KAVRO_TRY(auto st, conn.prepare_cached("SELECT field, at FROM journal_field_times WHERE scope = ?1 AND key = ?2"));
  KAVRO_TRY_VOID(st->bind_all(scope, key));
  std::map<std::string, std::int64_t> out;
  for (;;) {
    KAVRO_TRY(bool row, st->step());
    if (!row) break;
    KAVRO_TRY(std::string field, st->col_text(0));
    KAVRO_TRY(std::int64_t at, st->col_i64(1));
    out.insert_or_assign(std::move(field), at);
  }
  return out;
}

DbResult<void> journal_upsert_with_times(Connection& conn, const JournalEntry& entry, const FieldTimeList& times) {
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  // The false turns off the trade lookup, since a phone edit may concern a trade this computer
  // does not have.
  KAVRO_TRY_VOID(journal_upsert(conn, entry, false));
  KAVRO_TRY_VOID(put_times(conn, kJournalScope, entry.trade_key, times));
  return sp.release();
}

DbResult<void> journal_delete_with_times(Connection& conn, std::string_view trade_key, const FieldTimeList& times) {
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  // Entry, tags and attachments are deleted by key one table at a time. Deleting nothing is no
  // error, so an entry that was never here still gets its times.
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM journal_entries WHERE trade_key = ?1", trade_key));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM trade_tags WHERE trade_key = ?1", trade_key));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM journal_attachments WHERE trade_key = ?1", trade_key));
  KAVRO_TRY_VOID(put_times(conn, kJournalScope, trade_key, times));
  return sp.release();
}

DbResult<void> day_note_upsert_with_times(Connection& conn, const DayNote& note, const FieldTimeList& times) {
  // The upsert leaves the day to the table, so this check is what gives the caller the readable
  // message.
  if (!is_calendar_day(note.day)) {
    return std::unexpected(DbError::constraint("data non valida: " + note.day));
  }
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  KAVRO_TRY_VOID(day_note_upsert(conn, note));
  KAVRO_TRY_VOID(put_times(conn, kDayScope, note.day, times));
  return sp.release();
}

// Unlike day_note_remove, this takes the times from the caller and not from the clock, and touches
// only the fields listed.
DbResult<void> day_note_delete_with_times(Connection& conn, std::string_view day, const FieldTimeList& times) {
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM day_notes WHERE day = ?1", day));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM day_note_attachments WHERE day = ?1", day));
  KAVRO_TRY_VOID(put_times(conn, kDayScope, day, times));
  return sp.release();
}

}  // namespace kavro::db
