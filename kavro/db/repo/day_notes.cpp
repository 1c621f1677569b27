/*
 * Stores, reads, lists and removes the journal note of a day in SQLite, and turns a note into
 * JSON. A tracked save loads the note before and after its upsert, serialises both and hands the
 * pair to record_changed_field_times, so changes are judged on the stored form and not on what the
 * caller passed. The plain upsert writes no field times. The tracked save and the removal open a
 * savepoint and release it as their last step, so an early return on an error leaves it unreleased
 * and the writes undone.
 */
#include "kavro/db/repo/day_notes.hpp"

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/codec.hpp"
#include "kavro/db/repo/field_times.hpp"

namespace kavro::db {

namespace json = core::json;

namespace {

// An absent value becomes NULL, but a present empty string would be bound as text. Blank texts
// therefore have to go through trim_optional_text first.
DbResult<void> bind_opt_text(Statement& st, int index, const std::optional<std::string>& v) {
  if (!v) return st.bind_null(index);
  return st.bind_text(index, *v);
}

DbResult<void> run_keyed(Connection& conn, std::string_view sql, std::string_view key) {
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(st->bind_text(1, key));
  return st->run();
}

// Reads a run of min..max ASCII digits at text[i]; false when there is none.
bool take_number(std::string_view text, std::size_t& i, std::size_t max_digits, std::int32_t& value) {
  // At most max_digits are taken and the rest is left for the caller to trip over: "12345-01-01"
  // with a limit of 4 gives 1234, and the caller then finds '5' where it wants a dash. The
  // callers' limit of 4 digits also keeps the value far from overflowing.
  std::size_t n = 0;
  value = 0;
  while (i < text.size() && n < max_digits && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    ++i;
    ++n;
  }
  return n > 0;
}

// Columns are found by name, so SELECT * may return them in whatever order the table has. The
// attachments stay empty here; day_note_load fills them from their own table.
DbResult<DayNote> note_from_row(const Statement& r) {
  DayNote n;
  KAVRO_TRY(int c, r.index_of("day"));
  KAVRO_TRY(n.day, r.col_text(c));
  KAVRO_TRY(c, r.index_of("plan"));
  KAVRO_TRY(n.plan, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("review"));
  KAVRO_TRY(n.review, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("lessons"));
  KAVRO_TRY(n.lessons, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("mood"));
  KAVRO_TRY(std::optional<std::int64_t> mood, r.col_opt_i64(c));
  // The upsert accepts only 1 to 5, which fits the narrower type.
  if (mood) n.mood = static_cast<std::uint8_t>(*mood);
  KAVRO_TRY(c, r.index_of("rules_followed"));
  KAVRO_TRY(n.rules_followed, row_opt_flag_at(r, c));
  KAVRO_TRY(n.tags, row_string_list(r, "tags"));
  KAVRO_TRY(c, r.index_of("created_at"));
  KAVRO_TRY(n.created_at, r.col_i64(c));
  KAVRO_TRY(c, r.index_of("updated_at"));
  KAVRO_TRY(n.updated_at, r.col_i64(c));
  return n;
}

}  // namespace

bool is_calendar_day(std::string_view text) {
  std::size_t i = 0;
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  // The size test comes before text[i++], which would otherwise read past the end of a text such
  // as "2024". The increment also steps over the dash.
  if (!take_number(text, i, 4, year) || i >= text.size() || text[i++] != '-') return false;
  if (!take_number(text, i, 2, month) || i >= text.size() || text[i++] != '-') return false;
  if (!take_number(text, i, 2, day) || i != text.size()) return false;
  return core::make_date(year, month, day).has_value();
}

DbResult<void> day_note_upsert(Connection& conn, const DayNote& note) {
  if (note.mood && (*note.mood < 1 || *note.mood > 5)) {
    return std::unexpected(DbError::constraint("l'umore deve essere tra 1 e 5"));
  }
  KAVRO_TRY_VOID(detail::check_note_text(note.plan, "piano"));
  KAVRO_TRY_VOID(detail::check_note_text(note.review, "revisione"));
  KAVRO_TRY_VOID(detail::check_note_text(note.lessons, "lezioni"));
  // One clock reading is bound to ?8, which fills both created_at and updated_at, so the two are
  // equal on a first save.
  const std::int64_t now = core::now_ms();
  const auto plan = trim_optional_text(note.plan);
  const auto review = trim_optional_text(note.review);
  const auto lessons = trim_optional_text(note.lessons);
  const std::string tags_json = string_list_to_json(normalize_tags(note.tags));

  // The update list leaves out created_at, which keeps the time of the first save. The other
  // columns are overwritten even with NULL, so callers must pass the whole note: a missing plan
  // clears the stored one.
  KAVRO_TRY(auto st, conn.prepare_cached(
                         "INSERT INTO day_notes (day, plan, review, lessons, mood, rules_followed, tags, created_at, "
                         "updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?8) ON CONFLICT(day) DO UPDATE SET "
                         "plan=excluded.plan, review=excluded.review, lessons=excluded.lessons, mood=excluded.mood, "
                         "rules_followed=excluded.rules_followed, tags=excluded.tags, updated_at=excluded.updated_at"));
  KAVRO_TRY_VOID(st->bind_text(1, note.day));
  KAVRO_TRY_VOID(bind_opt_text(*st, 2, plan));
  KAVRO_TRY_VOID(bind_opt_text(*st, 3, review));
  KAVRO_TRY_VOID(bind_opt_text(*st, 4, lessons));
  KAVRO_TRY_VOID(st->bind(5, note.mood));
  KAVRO_TRY_VOID(st->bind(6, note.rules_followed));
  KAVRO_TRY_VOID(st->bind_text(7, tags_json));
  KAVRO_TRY_VOID(st->bind_i64(8, now));
  return st->run();
}

DbResult<void> day_note_save_tracked(Connection& conn, const DayNote& note) {
  // The upsert does not check the day itself. This check accepts "2024-1-5", which the table then
  // refuses for its form.
  if (!is_calendar_day(note.day)) {
    return std::unexpected(DbError::constraint("data non valida: " + note.day));
  }
  // The note and its write times are stored together or not at all.
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  // This has to be read before the upsert, which overwrites the old values.
  KAVRO_TRY(std::optional<DayNote> before, day_note_load(conn, note.day));
  KAVRO_TRY_VOID(day_note_upsert(conn, note));
  // The note is read back instead of using the argument because the upsert trims and normalises.
  // Otherwise " plan " saved over "plan" would count as a change.
  KAVRO_TRY(std::optional<DayNote> after, day_note_load(conn, note.day));
  std::optional<json::Value> old_value;
  std::optional<json::Value> new_value;
  if (before) old_value = serialize_day_note(*before);
  if (after) new_value = serialize_day_note(*after);
  // This is a second clock reading, so the field times can be slightly later than the note's
  // updated_at.
  KAVRO_TRY_VOID(record_changed_field_times(conn, kDayScope, note.day, kDayTrackedFields, old_value, new_value,
                                            core::now_ms()));
  return sp.release();
}

DbResult<std::optional<DayNote>> day_note_load(Connection& conn, std::string_view day) {
  KAVRO_TRY(std::optional<DayNote> n, conn.query_optional("SELECT * FROM day_notes WHERE day = ?1", note_from_row, day));
  if (!n) return std::nullopt;
  // Attachments are looked up only once the note is known to exist, so a day without a note gives
  // none even if it has attachment rows.
  KAVRO_TRY(n->attachments, day_attachments_list(conn, day));
  return n;
}

DbResult<std::vector<std::string>> day_notes_in_range(Connection& conn, std::string_view first_day,
                                                      std::string_view last_day) {
  // Comparing as text gives date order because the days are zero-padded to a fixed width. A first
  // day after the last one matches nothing.
  return conn.query_map(
      "SELECT day FROM day_notes WHERE day >= ?1 AND day <= ?2 ORDER BY day",
      [](const Statement& r) { return r.col_text(0); }, first_day, last_day);
}

DbResult<void> day_note_remove(Connection& conn, std::string_view day) {
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM day_notes WHERE day = ?1", day));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM day_note_attachments WHERE day = ?1", day));
  // The clock is read once so that all the tombstones of one removal carry the same time.
  const std::int64_t now = core::now_ms();
  for (std::string_view field : kDayTrackedFields) {
    KAVRO_TRY_VOID(field_time_put(conn, kDayScope, day, field, now));
  }
  return sp.release();
}

// The keys of the tracked fields must match kDayTrackedFields, as the change detection looks them
// up by those names. A key renamed only here would be missing on both sides, and its changes would
// go unrecorded. The updatedAt value differs between saves but is not tracked, so it causes no
// field time.
json::Value serialize_day_note(const DayNote& n) {
  json::Object o;
  json::value_insert_string_field(o, "day", n.day);
  json::value_insert_opt_string_field(o, "plan", n.plan);
  json::value_insert_opt_string_field(o, "review", n.review);
  json::value_insert_opt_string_field(o, "lessons", n.lessons);
  json::value_insert_opt_u8_field(o, "mood", n.mood);
  json::value_insert_opt_bool_field(o, "rulesFollowed", n.rules_followed);
  json::value_insert_string_list_field(o, "tags", n.tags);
  std::vector<json::Value> attachments;
  attachments.reserve(n.attachments.size());
  for (const JournalAttachment& a : n.attachments) attachments.push_back(serialize_journal_attachment(a));
  json::value_insert_object_list_field(o, "attachments", std::move(attachments));
  json::value_insert_i64_field(o, "createdAt", n.created_at);
  json::value_insert_i64_field(o, "updatedAt", n.updated_at);
  return json::Value::object(std::move(o));
}

}  // namespace kavro::db
