// The journal entry and day note as the phone-edit model sees them: their
// JSON object form, the fields a phone may edit (in the fixed order every
// walk follows), each field's kind, the normalisation of an edited value,
// when two values count as equal and when a record is blank.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "kavro/core/json/value.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/sync_model/error.hpp"

namespace kavro::sync_model {

enum class EditFieldKind : std::uint8_t { Text, TextList, Score, Decimal, Flag };
enum class RecordKind : std::uint8_t { Journal, Day };

inline constexpr std::array<std::string_view, 12> kJournalEditableFields = {
    "strategy", "setup",      "rating",   "tags",    "emotions", "notes",
    "entryReason", "exitReason", "mistakes", "lessons", "manualSl", "manualTp"};
inline constexpr std::array<std::string_view, 6> kDayEditableFields = {"plan",  "review",        "lessons",
                                                                       "mood",  "rulesFollowed", "tags"};

[[nodiscard]] std::optional<EditFieldKind> edit_field_kind(std::string_view name);

// null clears every field. Text: trimmed of Unicode white space, empty is
// null, over 20,000 bytes TooLarge "text over 20 000 bytes". Score: an
// integer literal 1-5 ("<name>: from 1 to 5"). Decimal: a string (trimmed,
// plain or scientific, not negative) written back without trailing fraction
// zeros. Text list: strings only, trimmed, 1-64 bytes kept, sorted, unique,
// at most 50 (TooLarge "too many list items"). Flag: the boolean. A JSON
// type the kind does not take: "<name>: wrong type"; an unknown name:
// "unknown field <name>".
[[nodiscard]] CodecResult<core::json::Value> normalize_field_value(std::string_view name,
                                                                   const core::json::Value& value);
// Strict JSON equality, except that for a text list null and [] are equal.
[[nodiscard]] bool field_values_equal(std::string_view name, const core::json::Value& a, const core::json::Value& b);
// The stored value under name (null when absent), normalised where that
// succeeds.
[[nodiscard]] core::json::Value record_field_value(const core::json::Object* record, std::string_view name);

[[nodiscard]] CodecResult<core::json::Object> journal_entry_object(const db::JournalEntry& entry);
[[nodiscard]] CodecResult<core::json::Object> day_note_object(const db::DayNote& note);
[[nodiscard]] CodecResult<db::JournalEntry> journal_entry_from_object(const core::json::Object& object);
[[nodiscard]] CodecResult<db::DayNote> day_note_from_object(const core::json::Object& object);

[[nodiscard]] bool journal_entry_is_blank(const db::JournalEntry& entry);
[[nodiscard]] bool day_note_is_blank(const db::DayNote& note);

}  // namespace kavro::sync_model
