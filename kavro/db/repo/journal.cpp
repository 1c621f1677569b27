/*
 * Reads and writes journal entries, together with the images attached to entries and to day notes,
 * in SQLite. A save is validated and normalised before it touches the database, then written
 * inside a savepoint with its tag rows and strategy row. The tracked save wraps that write and
 * compares the stored entry before and after, as JSON, to time-stamp the fields that changed. Both
 * attachment tables go through the same insert, read and stream helpers, which differ just in the
 * table name or SQL they are given. Errors travel back through DbResult, and the KAVRO_TRY macros
 * end a function at the first failure.
 */
#include "kavro/db/repo/journal.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/codec.hpp"
#include "kavro/db/repo/field_times.hpp"

namespace kavro::db {

namespace json = core::json;

namespace detail {

// An absent text passes, and so does one of exactly 20,000 bytes. An accented letter such as "è"
// takes two bytes, so 10,001 of them (20,002 bytes) are refused.
DbResult<void> check_note_text(const std::optional<std::string>& text, std::string_view label) {
  if (text && text->size() > kMaxNoteTextBytes) {
    std::string msg(label);
    // The limit counts bytes of UTF-8, and so does the message.
    msg += ": testo troppo lungo (max 20.000 byte)";
    return std::unexpected(DbError::constraint(std::move(msg)));
  }
  return {};
}

}  // namespace detail

namespace {

// Absence becomes SQL NULL, while a present but empty string would be stored as empty text.
// journal_upsert passes values already run through trim_optional_text, so its blank texts arrive
// here as absent.
DbResult<void> bind_opt_text(Statement& st, int index, const std::optional<std::string>& v) {
  if (!v) return st.bind_null(index);
  return st.bind_text(index, *v);
}

// For statements whose sole parameter is the key at ?1 and which return no rows. The SQL goes
// through the statement cache, so pass a fixed text with the key bound, not spliced in.
DbResult<void> run_keyed(Connection& conn, std::string_view sql, std::string_view key) {
  KAVRO_TRY(auto st, conn.prepare_cached(sql));
  KAVRO_TRY_VOID(st->bind_text(1, key));
  return st->run();
}

// The query must yield a text in column 0 and an integer in column 1. Rows keep the order of the
// query, so sorting belongs in its ORDER BY.
DbResult<std::vector<std::pair<std::string, std::int64_t>>> counted_rows(Connection& conn, std::string_view sql) {
  return conn.query_map(sql, [](const Statement& r) -> DbResult<std::pair<std::string, std::int64_t>> {
    KAVRO_TRY(std::string name, r.col_text(0));
    KAVRO_TRY(std::int64_t n, r.col_i64(1));
    return std::pair{std::move(name), n};
  });
}

// Columns are found by name because the callers use SELECT *, so their order in the table does not
// matter, but a renamed or missing column makes the whole read fail. The attachments stay empty
// here; journal_entry_get and journal_entries_list fill them in afterwards.
DbResult<JournalEntry> entry_from_row(const Statement& r) {
  JournalEntry e;
  KAVRO_TRY(int c, r.index_of("trade_key"));
  KAVRO_TRY(e.trade_key, r.col_text(c));
  KAVRO_TRY(c, r.index_of("notes"));
  KAVRO_TRY(e.notes, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("strategy"));
  KAVRO_TRY(e.strategy, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("setup"));
  KAVRO_TRY(e.setup, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("rating"));
  KAVRO_TRY(std::optional<std::int64_t> rating, r.col_opt_i64(c));
  // The column is read as 64 bits and narrowed to 8. journal_upsert lets through just 1 to 5, so a
  // rating stored by it survives the cast unchanged.
  if (rating) e.rating = static_cast<std::uint8_t>(*rating);
  KAVRO_TRY(c, r.index_of("entry_reason"));
  KAVRO_TRY(e.entry_reason, r.col_opt_text(c));
  KAVRO_TRY(c, r.index_of("exit_reason"));
  KAVRO_TRY(e.exit_reason, r.col_opt_text(c));
  KAVRO_TRY(e.mistakes, row_string_list(r, "mistakes"));
  KAVRO_TRY(c, r.index_of("lessons"));
  KAVRO_TRY(e.lessons, r.col_opt_text(c));
  KAVRO_TRY(e.tags, row_string_list(r, "tags"));
  KAVRO_TRY(e.emotions, row_string_list(r, "emotions"));
  KAVRO_TRY(e.manual_sl, row_opt_decimal(r, "manual_sl"));
  KAVRO_TRY(e.manual_tp, row_opt_decimal(r, "manual_tp"));
  KAVRO_TRY(c, r.index_of("created_at"));
  KAVRO_TRY(e.created_at, r.col_i64(c));
  KAVRO_TRY(c, r.index_of("updated_at"));
  KAVRO_TRY(e.updated_at, r.col_i64(c));
  return e;
}

// Reads by position: each query using it must select id, file_name, mime, size, created_at in that
// order. Further columns may follow, as the trade_key at index 5 does in journal_entries_list.
DbResult<JournalAttachment> attachment_from_row(const Statement& r) {
  JournalAttachment a;
  KAVRO_TRY(a.id, r.col_i64(0));
  KAVRO_TRY(a.file_name, r.col_text(1));
  KAVRO_TRY(a.mime, r.col_text(2));
  KAVRO_TRY(a.size, r.col_i64(3));
  KAVRO_TRY(a.created_at, r.col_i64(4));
  return a;
}

// Loads the whole image into one vector. The SQL must take the id as ?1 and return the MIME type,
// then the bytes. No row is reported as NotFound, whereas an existing row with an empty blob gives
// an empty vector.
DbResult<std::pair<std::string, std::vector<std::uint8_t>>> attachment_data(Connection& conn, std::string_view sql,
                                                                            std::int64_t id) {
  KAVRO_TRY(Statement st, conn.prepare(sql));
  KAVRO_TRY_VOID(st.bind_i64(1, id));
  KAVRO_TRY(bool row, st.step());
  if (!row) return std::unexpected(DbError::not_found("allegato " + std::to_string(id)));
  KAVRO_TRY(std::string mime, st.col_text(0));
  KAVRO_TRY(std::vector<std::uint8_t> data, st.col_blob(1));
  return std::pair{std::move(mime), std::move(data)};
}

// The bytes go through SQLite's incremental blob reads, so the image is never
// assembled in memory: the answer's text is the only full-size buffer.
DbResult<void> attachment_stream(Connection& conn, const char* table, std::int64_t id, const AttachmentHead& head,
                                 const AttachmentPiece& piece) {
  // The transaction spans the length query and the blob reads, so a write from another connection
  // cannot change the row between them and make the announced size wrong.
  KAVRO_TRY(Transaction snapshot, Transaction::begin(conn));
  // SQLite cannot bind a table name as a parameter, so it is spliced in. The two callers pass
  // fixed literals; text from outside must not reach this argument.
  std::string sql = "SELECT mime, length(data) FROM ";
  sql += table;
  sql += " WHERE id = ?1";
  std::string mime;
  std::int64_t size = 0;
  {
    // The inner block ends the statement's life before the callbacks run, the blob is opened and
    // the transaction commits.
    KAVRO_TRY(Statement st, conn.prepare(sql));
    KAVRO_TRY_VOID(st.bind_i64(1, id));
    KAVRO_TRY(bool row, st.step());
    if (!row) return std::unexpected(DbError::not_found("allegato " + std::to_string(id)));
    KAVRO_TRY(mime, st.col_text(0));
    KAVRO_TRY(size, st.col_i64(1));
  }
  // The head is delivered once, before any piece and also for an empty image. A read can still
  // fail after this point, so a caller that gets an error must discard what it has built so far.
  head(mime, static_cast<std::size_t>(size));
  // An empty image ends here without a single call to piece.
  if (size == 0) return snapshot.commit();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(conn.handle(), "main", table, "data", id, 0, &blob) != SQLITE_OK) {
    // The error is copied before the close, because a further SQLite call may replace the
    // connection's last error. Closing a null handle does nothing, so the close is fine even when
    // the open yielded no handle.
    DbError e = conn.last_error();
    sqlite3_blob_close(blob);
    return std::unexpected(std::move(e));
  }
  // 196,608 bytes, a multiple of 3, so each full piece encodes to Base64 without padding. An image
  // of 400,000 bytes arrives as 196,608, 196,608 and 6,784 bytes.
  constexpr int kPiece = 3 * 64 * 1024;
  // Sized to the image when that is smaller than a piece. The same buffer is refilled on each
  // round, so a span handed to piece holds its bytes just for the duration of that call.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, kPiece)));
  for (std::int64_t at = 0; at < size;) {
    const int n = static_cast<int>(std::min<std::int64_t>(size - at, kPiece));
    // The blob API takes int offsets. The limit of 15,728,640 bytes checked at insertion keeps the
    // offset well inside that range.
    if (sqlite3_blob_read(blob, buffer.data(), n, static_cast<int>(at)) != SQLITE_OK) {
      DbError e = conn.last_error();
      sqlite3_blob_close(blob);
      return std::unexpected(std::move(e));
    }
    piece(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  // An open blob handle counts as a pending read and would hold the read transaction open past the
  // commit, so it is closed first.
  sqlite3_blob_close(blob);
  return snapshot.commit();
}

// Shared by both attachment tables. The SQL must take six parameters in this order: owner key,
// file name, MIME type, size, bytes, creation time. The image is checked before the statement is
// prepared, so a refused one writes nothing.
DbResult<std::int64_t> attachment_insert(Connection& conn, std::string_view sql, std::string_view key,
                                         std::string_view file_name, std::string_view mime,
                                         std::span<const std::uint8_t> bytes) {
  KAVRO_TRY(std::string cleaned, check_image_attachment(file_name, mime, bytes));
  const std::int64_t now = core::now_ms();
  KAVRO_TRY(Statement st, conn.prepare(sql));
  KAVRO_TRY_VOID(st.bind_text(1, key));
  KAVRO_TRY_VOID(st.bind_text(2, cleaned));
  KAVRO_TRY_VOID(st.bind_text(3, mime));
  // The size is stored beside the bytes so that the list queries can report it without selecting
  // the blob.
  KAVRO_TRY_VOID(st.bind_i64(4, static_cast<std::int64_t>(bytes.size())));
  KAVRO_TRY_VOID(st.bind_blob(5, bytes));
  KAVRO_TRY_VOID(st.bind_i64(6, now));
  KAVRO_TRY_VOID(st.run());
  // Must directly follow the insert: another insert on this connection would replace the id.
  return conn.last_insert_rowid();
}

// The length test comes first, so input shorter than the offset plus the prefix gives false
// instead of being read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Looks at leading bytes and does not decode the image or compare it with the declared MIME type.
// "GIF8" covers both GIF87a and GIF89a. WEBP has its mark at offset 8, and the input must be
// longer than 12 bytes, so a bare 12-byte header is refused.
bool has_image_signature(std::span<const std::uint8_t> b) {
  static constexpr std::array<std::uint8_t, 4> kPng = {0x89, 0x50, 0x4E, 0x47};
  static constexpr std::array<std::uint8_t, 3> kJpeg = {0xFF, 0xD8, 0xFF};
  static constexpr std::array<std::uint8_t, 4> kWebp = {'W', 'E', 'B', 'P'};
  static constexpr std::array<std::uint8_t, 4> kGif = {'G', 'I', 'F', '8'};
  if (starts_with(b, kPng) || starts_with(b, kJpeg) || starts_with(b, kGif)) return true;
  // The RIFF header before it is not examined.
  return b.size() > 12 && starts_with(b, kWebp, 8);
}

// Decodes one UTF-8 scalar value at text[i]; returns its length, 0 for an
// invalid sequence.
std::size_t utf8_char(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  // The smallest value that needs the chosen length; anything below it was encoded with more bytes
  // than necessary.
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // within bounds.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For "è", bytes C3 A8, the first leaves 0x03, and (0x03
    // << 6) | 0x28 gives 0xE8.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the end of Unicode and UTF-16 surrogates. The bytes C0 AF
  // would decode to 0x2F, a slash, but that is below the two-byte minimum of 0x80, so an overlong
  // slash does not count as a character.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Drops the control characters, including DEL and the range U+0080 to U+009F, and the characters
// Windows forbids in file names. Dots and spaces are kept.
bool kept_in_file_name(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  switch (cp) {
    case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return false;
    default:
      return true;
  }
}

// The limit counts code points kept, not bytes, so 120 characters can take up to 480 bytes, and
// dropped characters use up none of it. "a/b:c.png" becomes "abc.png". A long name is cut at its
// end, which can remove the extension.
std::string clean_file_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < name.size() && kept < kMaxFileNameChars;) {
    char32_t cp = 0;
    const std::size_t len = utf8_char(name, i, cp);
    if (len == 0) {
      // Steps over a single byte, so a valid character right after a broken sequence is still
      // found.
      ++i;
      continue;
    }
    if (kept_in_file_name(cp)) {
      out.append(name.substr(i, len));
      ++kept;
    }
    i += len;
  }
  return out;
}

}  // namespace

// The 64-byte limit applies after trimming, and an item over it is dropped without an error. [" b
// ", "a", "b", ""] becomes ["a", "b"]. Comparison is case-sensitive, so "Fomo" and "fomo" both
// stay.
std::vector<std::string> normalize_tags(std::span<const std::string> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const std::string& item : items) {
    const std::string_view t = core::trim_white_space(item);
    if (t.empty() || t.size() > kMaxTagBytes) continue;
    out.emplace_back(t);
  }
  // std::string compares as unsigned bytes.
  std::sort(out.begin(), out.end());
  // std::unique removes just adjacent duplicates, so it relies on the sort above.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Folds absent, empty and blank into one state, so the database holds NULL for all three.
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = core::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// All checks and conversions run before the savepoint opens, so invalid input leaves the tables
// untouched. Fields the caller leaves absent overwrite stored ones with NULL: this replaces the
// entry, it does not merge into it.
DbResult<void> journal_upsert(Connection& conn, const JournalEntry& e, bool require_trade) {
  if (e.rating && (*e.rating < 1 || *e.rating > 5)) {
    return std::unexpected(DbError::constraint("la valutazione deve essere tra 1 e 5"));
  }
  KAVRO_TRY_VOID(detail::check_note_text(e.notes, "note"));
  KAVRO_TRY_VOID(detail::check_note_text(e.lessons, "lezioni"));
  KAVRO_TRY_VOID(detail::check_note_text(e.entry_reason, "motivazione ingresso"));
  KAVRO_TRY_VOID(detail::check_note_text(e.exit_reason, "motivazione uscita"));
  // With require_trade the key must match a row in trades. Without it the key need just be
  // non-blank and at most 300 bytes, so an entry can be stored for a trade that is not in this
  // database.
  if (require_trade) {
    KAVRO_TRY(Statement st, conn.prepare("SELECT count(*) FROM trades WHERE key = ?1"));
    KAVRO_TRY_VOID(st.bind_text(1, e.trade_key));
    KAVRO_TRY(bool row, st.step());
    std::int64_t n = 0;
    if (row) {
      KAVRO_TRY(n, st.col_i64(0));
    }
    if (n < 1) return std::unexpected(DbError::not_found("trade " + e.trade_key));
  } else if (core::trim_white_space(e.trade_key).empty() || e.trade_key.size() > kMaxTradeKeyBytes) {
    return std::unexpected(DbError::constraint("chiave del trade non valida"));
  }
  // A single clock reading serves the entry and a new strategies row, so their times agree.
  const std::int64_t now = core::now_ms();

  const auto notes = trim_optional_text(e.notes);
  const auto strategy = trim_optional_text(e.strategy);
  const auto setup = trim_optional_text(e.setup);
  const auto entry_reason = trim_optional_text(e.entry_reason);
  const auto exit_reason = trim_optional_text(e.exit_reason);
  const auto lessons = trim_optional_text(e.lessons);
  // Kept as a list because it feeds both the JSON column and the trade_tags rows; using one result
  // for both keeps the two copies equal.
  const auto tags = normalize_tags(e.tags);
  const std::string mistakes_json = string_list_to_json(normalize_tags(e.mistakes));
  const std::string tags_json = string_list_to_json(tags);
  const std::string emotions_json = string_list_to_json(normalize_tags(e.emotions));

  // The row, its tag rows and the strategy row go in together or not at all.
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  {
    // ?13 fills both created_at and updated_at, which makes them equal on a new row. The update
    // part leaves out created_at, so an existing entry keeps its first time. The reuse also means
    // 15 columns are fed by 14 parameters, with emotions last as ?14; a new column has to be added
    // to the column list, the values, the update part and the binds.
    KAVRO_TRY(auto st, conn.prepare_cached(
                           "INSERT INTO journal_entries (trade_key, notes, strategy, setup, rating, entry_reason, "
                           "exit_reason, mistakes, lessons, tags, manual_sl, manual_tp, created_at, updated_at, "
                           "emotions) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?13,?14) "
                           "ON CONFLICT(trade_key) DO UPDATE SET notes=excluded.notes, strategy=excluded.strategy, "
                           "setup=excluded.setup, rating=excluded.rating, entry_reason=excluded.entry_reason, "
                           "exit_reason=excluded.exit_reason, mistakes=excluded.mistakes, lessons=excluded.lessons, "
                           "tags=excluded.tags, manual_sl=excluded.manual_sl, manual_tp=excluded.manual_tp, "
                           "updated_at=excluded.updated_at, emotions=excluded.emotions"));
    KAVRO_TRY_VOID(st->bind_text(1, e.trade_key));
    KAVRO_TRY_VOID(bind_opt_text(*st, 2, notes));
    KAVRO_TRY_VOID(bind_opt_text(*st, 3, strategy));
    KAVRO_TRY_VOID(bind_opt_text(*st, 4, setup));
    KAVRO_TRY_VOID(st->bind(5, e.rating));
    KAVRO_TRY_VOID(bind_opt_text(*st, 6, entry_reason));
    KAVRO_TRY_VOID(bind_opt_text(*st, 7, exit_reason));
    KAVRO_TRY_VOID(st->bind_text(8, mistakes_json));
    KAVRO_TRY_VOID(bind_opt_text(*st, 9, lessons));
    KAVRO_TRY_VOID(st->bind_text(10, tags_json));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 11, e.manual_sl));
    KAVRO_TRY_VOID(bind_opt_decimal(*st, 12, e.manual_tp));
    KAVRO_TRY_VOID(st->bind_i64(13, now));
    KAVRO_TRY_VOID(st->bind_text(14, emotions_json));
    KAVRO_TRY_VOID(st->run());
  }
  // Clearing the old rows first makes tags the user removed disappear; inserting alone would just
  // add to them.
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM trade_tags WHERE trade_key = ?1", e.trade_key));
  for (const std::string& tag : tags) {
    KAVRO_TRY(auto st, conn.prepare_cached("INSERT OR IGNORE INTO trade_tags(trade_key, tag) VALUES (?1, ?2)"));
    KAVRO_TRY_VOID(st->bind_text(1, e.trade_key));
    KAVRO_TRY_VOID(st->bind_text(2, tag));
    KAVRO_TRY_VOID(st->run());
  }
  // An existing strategy row is left as it is, including its created_at and archived flag, so
  // using an archived name does not bring it back into strategies_with_counts.
  if (strategy) {
    KAVRO_TRY_VOID(conn.execute("INSERT OR IGNORE INTO strategies(name, created_at) VALUES (?1, ?2)", *strategy, now));
  }
  // Inside a caller's transaction this keeps the changes but does not yet commit them; the outer
  // transaction decides.
  return sp.release();
}

// Compares what is stored before and after the save, not the input with the old row. Saving "
// breakout " over "breakout" is trimmed to the same text, so that field gets no new write time.
DbResult<void> journal_save_tracked(Connection& conn, const JournalEntry& entry) {
  // Without the savepoint a failure after the upsert would keep the edit but
  // lose its write times, and a later phone merge could overwrite it.
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  // Has to be read before the upsert, which overwrites the old values. It is empty for a first
  // save.
  KAVRO_TRY(std::optional<JournalEntry> before, journal_entry_get(conn, entry.trade_key));
  KAVRO_TRY_VOID(journal_upsert(conn, entry, true));
  KAVRO_TRY(std::optional<JournalEntry> after, journal_entry_get(conn, entry.trade_key));
  std::optional<json::Value> old_value;
  std::optional<json::Value> new_value;
  if (before) old_value = serialize_journal_entry(*before);
  if (after) new_value = serialize_journal_entry(*after);
  // The upsert does not touch attachments, so they are the same in both values. The clock is read
  // anew, so a field time can be slightly later than the entry's updated_at.
  KAVRO_TRY_VOID(record_changed_field_times(conn, kJournalScope, entry.trade_key, kJournalTrackedFields, old_value,
                                            new_value, core::now_ms()));
  return sp.release();
}

// Returns none as soon as the entry row is missing, even if images are stored under the key, since
// those can be added before an entry exists.
DbResult<std::optional<JournalEntry>> journal_entry_get(Connection& conn, std::string_view trade_key) {
  KAVRO_TRY(std::optional<JournalEntry> e,
            conn.query_optional("SELECT * FROM journal_entries WHERE trade_key = ?1", entry_from_row, trade_key));
  if (!e) return std::nullopt;
  KAVRO_TRY(e->attachments, journal_attachments_list(conn, trade_key));
  return e;
}

DbResult<std::vector<std::pair<JournalEntry, bool>>> journal_entries_list(Connection& conn) {
  std::vector<std::pair<std::string, bool>> keys;
  {
    // The left join keeps entries without a trade; for them t.key is NULL and the flag is 1.
    KAVRO_TRY(Statement st, conn.prepare("SELECT j.trade_key, (t.key IS NULL) FROM journal_entries j LEFT JOIN "
                                         "trades t ON t.key = j.trade_key ORDER BY j.updated_at DESC"));
    for (;;) {
      KAVRO_TRY(bool row, st.step());
      if (!row) break;
      KAVRO_TRY(std::string key, st.col_text(0));
      KAVRO_TRY(std::int64_t orphan, st.col_i64(1));
      keys.emplace_back(std::move(key), orphan != 0);
    }
  }
  // Every entry and every attachment in one pass each, rather than two
  // statements per entry; the list keeps the order of the query above.
  std::unordered_map<std::string, JournalEntry> entries;
  entries.reserve(keys.size());
  {
    KAVRO_TRY(Statement st, conn.prepare("SELECT * FROM journal_entries"));
    for (;;) {
      KAVRO_TRY(bool row, st.step());
      if (!row) break;
      KAVRO_TRY(JournalEntry e, entry_from_row(st));
      // Copied rather than moved, since the entry must keep its own trade_key when it goes into
      // the map.
      std::string key = e.trade_key;
      entries.emplace(std::move(key), std::move(e));
    }
  }
  {
    // Ordering by id over the whole table leaves each entry's list in id order too, the same as
    // journal_attachments_list gives.
    KAVRO_TRY(Statement st, conn.prepare("SELECT id, file_name, mime, size, created_at, trade_key FROM "
                                         "journal_attachments ORDER BY id"));
    for (;;) {
      KAVRO_TRY(bool row, st.step());
      if (!row) break;
      // The view points into SQLite's row and expires with the next step, so it is used for the
      // lookup at once and copied for the map's key type.
      KAVRO_TRY(std::optional<std::string_view> key, st.col_opt_text_view(5));
      if (!key) continue;
      const auto it = entries.find(std::string(*key));
      // Images stored under a key that has no entry are skipped.
      if (it == entries.end()) continue;
      KAVRO_TRY(JournalAttachment a, attachment_from_row(st));
      it->second.attachments.push_back(std::move(a));
    }
  }
  std::vector<std::pair<JournalEntry, bool>> out;
  out.reserve(keys.size());
  for (auto& [key, orphan] : keys) {
    const auto it = entries.find(key);
    // The keys decide the final order, since the map has none. A key whose row was no longer there
    // at the second query is left out.
    if (it != entries.end()) out.emplace_back(std::move(it->second), orphan);
  }
  return out;
}

// Deleting an unknown key is not an error: the three deletes match nothing and the field times are
// still written.
DbResult<void> journal_entry_delete(Connection& conn, std::string_view trade_key) {
  // A partial delete, or one without its tombstones, could let an older phone
  // edit bring the entry back.
  KAVRO_TRY(Savepoint sp, Savepoint::begin(conn));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM journal_entries WHERE trade_key = ?1", trade_key));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM trade_tags WHERE trade_key = ?1", trade_key));
  KAVRO_TRY_VOID(run_keyed(conn, "DELETE FROM journal_attachments WHERE trade_key = ?1", trade_key));
  // One time for all fields, so the deletion counts as a single moment when compared with other
  // edits.
  const std::int64_t now = core::now_ms();
  for (std::string_view field : kJournalTrackedFields) {
    KAVRO_TRY_VOID(field_time_put(conn, kJournalScope, trade_key, field, now));
  }
  return sp.release();
}

// The subquery gives unused strategies a count of 0, where an inner join would drop them. Entries
// refer to a strategy by its name, so the match is on the exact text.
DbResult<std::vector<std::pair<std::string, std::int64_t>>> strategies_with_counts(Connection& conn) {
  return counted_rows(conn,
                      "SELECT s.name, (SELECT count(*) FROM journal_entries j WHERE j.strategy = s.name) "
                      "FROM strategies s WHERE s.archived = 0 ORDER BY s.name");
}

// Counts the rows of trade_tags instead of unpacking the JSON column. journal_upsert writes one
// row per distinct tag of an entry, so a row count is an entry count.
DbResult<std::vector<std::pair<std::string, std::int64_t>>> tag_counts(Connection& conn) {
  return counted_rows(conn, "SELECT tag, count(*) FROM trade_tags GROUP BY tag ORDER BY count(*) DESC, tag");
}

DbResult<std::vector<std::pair<std::string, std::int64_t>>> mistake_or_emotion_counts(Connection& conn,
                                                                                      std::string_view column) {
  // The column name is spliced into the SQL, so only the two names pass.
  if (column != "mistakes" && column != "emotions") {
    return std::unexpected(DbError::constraint("colonna non valida: " + std::string(column)));
  }
  // json_each turns each list into one row per element. Entries with ["fear","greed"] and ["fear"]
  // give fear 2 and greed 1, and an empty list adds nothing. Lists written by journal_upsert hold
  // no duplicates, so for them the count is the number of entries.
  std::string sql = "SELECT v.value, count(*) FROM journal_entries j, json_each(j.";
  sql.append(column).append(") v GROUP BY v.value ORDER BY count(*) DESC, v.value");
  return counted_rows(conn, sql);
}

json::Value serialize_journal_attachment(const JournalAttachment& a) {
  json::Object o;
  json::value_insert_i64_field(o, "id", a.id);
  json::value_insert_string_field(o, "fileName", a.file_name);
  json::value_insert_string_field(o, "mime", a.mime);
  json::value_insert_i64_field(o, "size", a.size);
  json::value_insert_i64_field(o, "createdAt", a.created_at);
  return json::Value::object(std::move(o));
}

// journal_save_tracked compares two of these values, so renaming a key here also affects which
// changes receive a write time.
json::Value serialize_journal_entry(const JournalEntry& e) {
  json::Object o;
  json::value_insert_string_field(o, "tradeKey", e.trade_key);
  json::value_insert_opt_string_field(o, "notes", e.notes);
  json::value_insert_opt_string_field(o, "strategy", e.strategy);
  json::value_insert_opt_string_field(o, "setup", e.setup);
  json::value_insert_opt_u8_field(o, "rating", e.rating);
  json::value_insert_opt_string_field(o, "entryReason", e.entry_reason);
  json::value_insert_opt_string_field(o, "exitReason", e.exit_reason);
  json::value_insert_string_list_field(o, "mistakes", e.mistakes);
  json::value_insert_opt_string_field(o, "lessons", e.lessons);
  json::value_insert_string_list_field(o, "tags", e.tags);
  json::value_insert_string_list_field(o, "emotions", e.emotions);
  json::value_insert_opt_decimal_field(o, "manualSl", e.manual_sl);
  json::value_insert_opt_decimal_field(o, "manualTp", e.manual_tp);
  std::vector<json::Value> attachments;
  attachments.reserve(e.attachments.size());
  for (const JournalAttachment& a : e.attachments) attachments.push_back(serialize_journal_attachment(a));
  json::value_insert_object_list_field(o, "attachments", std::move(attachments));
  json::value_insert_i64_field(o, "createdAt", e.created_at);
  json::value_insert_i64_field(o, "updatedAt", e.updated_at);
  return json::Value::object(std::move(o));
}

// ---- attachments

DbResult<std::string> check_image_attachment(std::string_view file_name, std::string_view mime,
                                             std::span<const std::uint8_t> bytes) {
  // An exact, case-sensitive match: "image/PNG" or a type with parameters is refused.
  if (mime != "image/png" && mime != "image/jpeg" && mime != "image/webp" && mime != "image/gif") {
    return std::unexpected(DbError::constraint("sono accettate solo immagini PNG, JPEG, WEBP o GIF"));
  }
  if (bytes.size() > kMaxImageBytes) {
    return std::unexpected(DbError::constraint("immagine troppo grande (max 15 MB)"));
  }
  // Empty input passes the size limit and is refused here, as it matches no signature.
  if (!has_image_signature(bytes)) {
    return std::unexpected(DbError::constraint("il file non è un'immagine valida"));
  }
  // A bad name does not cause a refusal; it is just reduced to its permitted characters.
  return clean_file_name(file_name);
}

// The key is stored as given, without looking for a trade or an entry. Deleting the entry of that
// key later removes these images as well.
DbResult<std::int64_t> journal_attachment_add(Connection& conn, std::string_view trade_key,
                                              std::string_view file_name, std::string_view mime,
                                              std::span<const std::uint8_t> bytes) {
  return attachment_insert(conn,
                           "INSERT INTO journal_attachments (trade_key, file_name, mime, size, data, created_at) "
                           "VALUES (?1,?2,?3,?4,?5,?6)",
                           trade_key, file_name, mime, bytes);
}

// The data column is left out on purpose of the result, so listing does not hand out image bytes;
// an unknown key gives an empty list.
DbResult<std::vector<JournalAttachment>> journal_attachments_list(Connection& conn, std::string_view trade_key) {
  return conn.query_map(
      "SELECT id, file_name, mime, size, created_at FROM journal_attachments WHERE trade_key = ?1 ORDER BY id",
      attachment_from_row, trade_key);
}

// Holds the full image in memory; journal_attachment_stream reads the same row in pieces.
DbResult<std::pair<std::string, std::vector<std::uint8_t>>> journal_attachment_data(Connection& conn,
                                                                                    std::int64_t id) {
  return attachment_data(conn, "SELECT mime, data FROM journal_attachments WHERE id = ?1", id);
}

DbResult<void> journal_attachment_stream(Connection& conn, std::int64_t id, const AttachmentHead& head,
                                         const AttachmentPiece& piece) {
  return attachment_stream(conn, "journal_attachments", id, head, piece);
}

DbResult<std::int64_t> day_attachment_add(Connection& conn, std::string_view day, std::string_view file_name,
                                          std::string_view mime, std::span<const std::uint8_t> bytes) {
  {
    // Runs before the image check inside attachment_insert, so when both the day note and the
    // image are bad the caller gets NotFound. The block ends the query before the insert begins.
    KAVRO_TRY(Statement st, conn.prepare("SELECT 1 FROM day_notes WHERE day = ?1"));
    KAVRO_TRY_VOID(st.bind_text(1, day));
    KAVRO_TRY(bool row, st.step());
    if (!row) return std::unexpected(DbError::not_found("nota del giorno " + std::string(day)));
  }
  return attachment_insert(conn,
                           "INSERT INTO day_note_attachments (day, file_name, mime, size, data, created_at) "
                           "VALUES (?1,?2,?3,?4,?5,?6)",
                           day, file_name, mime, bytes);
}

DbResult<std::vector<JournalAttachment>> day_attachments_list(Connection& conn, std::string_view day) {
  return conn.query_map(
      "SELECT id, file_name, mime, size, created_at FROM day_note_attachments WHERE day = ?1 ORDER BY id",
      attachment_from_row, day);
}

// Ids belong to their own table: the same number passed to journal_attachment_data would name a
// different image.
DbResult<std::pair<std::string, std::vector<std::uint8_t>>> day_attachment_data(Connection& conn, std::int64_t id) {
  return attachment_data(conn, "SELECT mime, data FROM day_note_attachments WHERE id = ?1", id);
}

DbResult<void> day_attachment_stream(Connection& conn, std::int64_t id, const AttachmentHead& head,
                                     const AttachmentPiece& piece) {
  return attachment_stream(conn, "day_note_attachments", id, head, piece);
}

}  // namespace kavro::db
