// Day notes: the journal of one calendar day (plan, review, lessons, mood,
// whether the rules were followed, tags and screenshots), one note per day
// keyed "YYYY-MM-DD" as the user wrote it in their own time zone.
//
// Texts are stored trimmed (blank as NULL) and tags normalised as a journal
// entry's (normalize_tags). The tracked save and the removal are
// all-or-nothing (a savepoint, nesting in a caller's transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/json/value.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/journal.hpp"

namespace kavro::db {

struct DayNote {
  std::string day;                            // day: "YYYY-MM-DD"
  std::optional<std::string> plan;            // plan
  std::optional<std::string> review;          // review
  std::optional<std::string> lessons;         // lessons
  std::optional<std::uint8_t> mood;           // mood: 1 to 5
  std::optional<bool> rules_followed;         // rulesFollowed
  std::vector<std::string> tags;              // tags
  std::vector<JournalAttachment> attachments;  // attachments, by id
  std::int64_t created_at = 0;                // createdAt: UTC ms of the first save
  std::int64_t updated_at = 0;                // updatedAt: UTC ms of the last save
  friend bool operator==(const DayNote&, const DayNote&) = default;
};

// True when the text is a calendar date written "%Y-%m-%d": a year of one to
// four digits, a month and a day of one or two, dashes between, nothing else,
// and the date exists (2024-02-30 does not).
[[nodiscard]] bool is_calendar_day(std::string_view text);

// Validates and writes one note (its attachments and times are ignored), the
// first failure ending it with nothing written:
//   mood outside 1..5             "l'umore deve essere tra 1 e 5"
//   plan, review, lessons over 20,000 bytes
//                                 "<label>: testo troppo lungo (max 20.000 byte)"
// The day is not checked here; one not of the form YYYY-MM-DD is refused by
// the table (Sqlite). A new note gets created_at = updated_at = now; an
// existing one keeps created_at.
[[nodiscard]] DbResult<void> day_note_upsert(Connection& conn, const DayNote& note);
// The save of a note edited on this computer: the day must be a calendar day
// ("data non valida: <day>", nothing read or written), then day_note_upsert
// and a write time for every tracked field whose stored value changed.
[[nodiscard]] DbResult<void> day_note_save_tracked(Connection& conn, const DayNote& note);
// The note with its attachment descriptors, or none.
[[nodiscard]] DbResult<std::optional<DayNote>> day_note_load(Connection& conn, std::string_view day);
// The days from first to last (both included, compared as text) that have a
// note, in order.
[[nodiscard]] DbResult<std::vector<std::string>> day_notes_in_range(Connection& conn, std::string_view first_day,
                                                                    std::string_view last_day);
// Removes the note and its attachments and writes the removal time for each
// of the 6 tracked fields, whether or not a note existed.
[[nodiscard]] DbResult<void> day_note_remove(Connection& conn, std::string_view day);

// The JSON value of a note (10 keys, as the record's comments name them).
[[nodiscard]] core::json::Value serialize_day_note(const DayNote& note);

}  // namespace kavro::db
