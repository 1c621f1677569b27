// Field write times of the notes a user can edit both here and on a phone
// (trade journal entries and day notes), and the writes that store a merged
// phone edit together with the times its merge settled.
//
// One row of journal_field_times per (scope, key, field) holds the time of
// the last write of that field, made here or merged from a phone. The phone
// merge compares these times field by field (the later write wins, this
// computer wins a tie). Rows are never deleted: a deleted note keeps its
// times as tombstones, so an older phone edit cannot bring it back.
//
// Every write here is all-or-nothing: it runs inside a savepoint, which nests
// in the caller's transaction (the phone inbox applies all its edits in one).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"

namespace kavro::db {

inline constexpr std::string_view kJournalScope = "journal";
inline constexpr std::string_view kDayScope = "day";

// The tracked fields of each scope, by their JSON names, in visiting order
// (also the order of the tombstone writes).
inline constexpr std::array<std::string_view, 12> kJournalTrackedFields = {
    "strategy", "setup",      "rating",   "tags",    "emotions", "notes",
    "entryReason", "exitReason", "mistakes", "lessons", "manualSl", "manualTp"};
inline constexpr std::array<std::string_view, 6> kDayTrackedFields = {"plan",  "review",        "lessons",
                                                                       "mood", "rulesFollowed", "tags"};

// One row of journal_field_times.
struct FieldTime {
  std::string scope;  // "journal" or "day"
  std::string key;    // trade key or day "YYYY-MM-DD"
  std::string field;  // JSON name of the field
  std::int64_t at = 0;  // UTC ms of the last write
  friend bool operator==(const FieldTime&, const FieldTime&) = default;
};

// (field name, UTC ms) pairs, applied in list order.
using FieldTimeList = std::vector<std::pair<std::string, std::int64_t>>;

// Stores the time of one field, replacing the stored one whether it is later
// or earlier.
[[nodiscard]] DbResult<void> field_time_put(Connection& conn, std::string_view scope, std::string_view key,
                                            std::string_view field, std::int64_t at);

// Compares the stored JSON values of a note before and after a save (absent
// when the note did not exist) and writes `at` for every listed field whose
// value changed. A field is empty when missing, null or an empty array;
// nothing is written when both sides are empty or both are equal JSON
// values. Returns the number of times written.
[[nodiscard]] DbResult<std::uint64_t> record_changed_field_times(Connection& conn, std::string_view scope,
                                                                 std::string_view key,
                                                                 std::span<const std::string_view> fields,
                                                                 const std::optional<core::json::Value>& old_value,
                                                                 const std::optional<core::json::Value>& new_value,
                                                                 std::int64_t at);

// Field name -> time of the note's rows in that scope; empty when none.
[[nodiscard]] DbResult<std::map<std::string, std::int64_t>> field_times_get(Connection& conn, std::string_view scope,
                                                                           std::string_view key);

// ---- merged phone edits: the note (or its removal) and exactly the given
// times, none computed here.

// journal_upsert without the trade lookup (the key must be non-blank and at
// most 300 bytes), then the times under scope "journal".
[[nodiscard]] DbResult<void> journal_upsert_with_times(Connection& conn, const JournalEntry& entry,
                                                       const FieldTimeList& times);
// Removes the entry, its tag rows and its attachments, then writes the times.
[[nodiscard]] DbResult<void> journal_delete_with_times(Connection& conn, std::string_view trade_key,
                                                       const FieldTimeList& times);
// The day must be a calendar date "%Y-%m-%d" ("data non valida: <day>"),
// then day_note_upsert and the times under scope "day".
[[nodiscard]] DbResult<void> day_note_upsert_with_times(Connection& conn, const DayNote& note,
                                                        const FieldTimeList& times);
// Removes the note and its attachments (the day's form is not checked), then
// writes the times.
[[nodiscard]] DbResult<void> day_note_delete_with_times(Connection& conn, std::string_view day,
                                                        const FieldTimeList& times);

}  // namespace kavro::db
