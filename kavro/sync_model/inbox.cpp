/*
 * Takes an encrypted phone edit from envelope to merged record. open_inbox_op decrypts, inflates,
 * parses and validates it; apply_journal_op and apply_day_op then merge the result into a stored
 * entry or note, or into a blank one. Both go through apply_op, which validates again, turns the
 * record into a JSON object, lets merge_field_edits decide field by field, and converts back.
 * Nothing is saved here: the caller gets the new record and the lists of applied, unchanged and
 * kept fields.
 */
#include "kavro/sync_model/inbox.hpp"

#include <algorithm>

#include "kavro/core/white_space.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::sync_model {

namespace json = core::json;
using json::Object;
using json::Value;

// Each step needs the output of the one before, and the first failure is returned. The inflated
// size is capped by kEditInflateLimit, so a small envelope cannot expand without bound.
CodecResult<OpenedEditOp> open_inbox_op(const e2e::DataKeySubkeys& keys, e2e::Bytes context, std::string_view op_id,
                                        e2e::Bytes envelope) {
  auto opened = e2e::open_inbox_envelope(keys.inbox.span(), envelope, context, op_id);
  if (!opened) return std::unexpected(CodecError::of(opened.error()));
  auto text = gunzip_limited(opened->plaintext.span(), kEditInflateLimit);
  if (!text) return std::unexpected(text.error());
  auto op = edit_op_from_json(*text);
  if (!op) return std::unexpected(op.error());
  auto valid = validate_edit_op(*op);
  if (!valid) return std::unexpected(valid.error());
  return OpenedEditOp{std::move(*op), opened->version};
}

namespace {

// The limit of 300 counts bytes, not characters. Blank keys and keys with control characters are
// refused.
bool valid_journal_key(std::string_view key) {
  if (key.size() > 300 || core::trim_white_space(key).empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < key.size()) {
      auto d = static_cast<unsigned char>(key[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

bool editable(RecordKind kind, std::string_view name) {
  if (kind == RecordKind::Journal) {
    return std::find(kJournalEditableFields.begin(), kJournalEditableFields.end(), name) != kJournalEditableFields.end();
  }
  return std::find(kDayEditableFields.begin(), kDayEditableFields.end(), name) != kDayEditableFields.end();
}

}  // namespace

// Returns the record kind that op.op selects, so callers need not compare the name again. At least
// one field is required, and one bad field rejects the whole edit.
CodecResult<RecordKind> validate_edit_op(const EditOp& op) {
  if (op.v != 1) return std::unexpected(CodecError::unsupported("operation format " + std::to_string(op.v)));
  RecordKind kind;
  if (op.op == "day.set") {
    kind = RecordKind::Day;
  } else if (op.op == "journal.set") {
    kind = RecordKind::Journal;
  } else {
    return std::unexpected(CodecError::unsupported("operation " + op.op));
  }
  bool key_ok = kind == RecordKind::Day ? (op.key.size() == 10 && db::is_calendar_day(op.key))
                                        : valid_journal_key(op.key);
  if (!key_ok) return std::unexpected(CodecError::json("invalid key"));
  if (op.fields.empty()) return std::unexpected(CodecError::json("no field"));
  for (const auto& [name, edit] : op.fields) {
    if (!editable(kind, name)) return std::unexpected(CodecError::json("field " + name + " not editable"));
    // Value and base are normalized only to see whether they are acceptable; the results are
    // dropped, and merge_field_edits normalizes again.
    if (auto v = normalize_field_value(name, edit.value); !v) return std::unexpected(v.error());
    if (auto b = normalize_field_value(name, edit.base); !b) return std::unexpected(b.error());
  }
  return kind;
}

// Decides each field on its own, so one edit can be applied in part. A null record stands for one
// that does not exist yet. Fields outside the kind's editable list are passed over silently, which
// is why validate_edit_op has to run first.
CodecResult<MergedObject> merge_field_edits(const Object* record, std::int64_t fallback_time, const FieldTimes& times,
                                            const EditOp& op, RecordKind kind) {
  MergedObject out;
  // Starts from a full copy, so members the edit does not name survive.
  if (record) out.object = *record;
  auto walk = [&](std::string_view name) -> CodecResult<void> {
    auto it = op.fields.find(std::string(name));
    if (it == op.fields.end()) return {};
    auto next = normalize_field_value(name, it->second.value);
    if (!next) return std::unexpected(next.error());
    auto base = normalize_field_value(name, it->second.base);
    if (!base) return std::unexpected(base.error());
    Value current = record_field_value(record, name);
    // Comes before any time comparison: if both sides already agree, there is nothing to write,
    // whichever is newer.
    if (field_values_equal(name, current, *next)) {
      out.outcome.unchanged.emplace_back(name);
      return {};
    }
    auto t = times.find(name);
    const bool has_time = t != times.end();
    const std::int64_t local = has_time ? t->second : fallback_time;
    // The phone must be strictly newer; a tie keeps the local value. Without a time for the field,
    // a matching base also wins. Say the record was updated at 200, the edit was made at 150, and
    // base and current are both "a": the edit is applied. With a field time of 200 it would be
    // kept out.
    const bool phone_wins = op.at > local || (!has_time && field_values_equal(name, current, *base));
    if (phone_wins) {
      Value stored = std::move(*next);
      // A cleared text list is stored as an empty array, not as null.
      if (stored.is_null() && edit_field_kind(name) == EditFieldKind::TextList) stored = Value::array();
      out.object.insert(std::string(name), std::move(stored));
      out.outcome.applied.emplace_back(name);
    } else {
      out.outcome.kept.emplace_back(name);
    }
    return {};
  };
  // Follows the order of the editable list, not of op.fields, so the outcome lists come out in
  // that order.
  if (kind == RecordKind::Journal) {
    for (auto name : kJournalEditableFields) {
      if (auto r = walk(name); !r) return std::unexpected(r.error());
    }
  } else {
    for (auto name : kDayEditableFields) {
      if (auto r = walk(name); !r) return std::unexpected(r.error());
    }
  }
  return out;
}

namespace {

// Shared by both record types; to_object and from_object supply the conversions, and either may
// fail.
template <class Record, class ToObject, class FromObject>
CodecResult<EditApplication<Record>> apply_op(const std::optional<Record>& stored, const FieldTimes& times,
                                              const EditOp& op, RecordKind kind, std::string_view wrong_kind,
                                              std::string_view key_name, Record blank, ToObject to_object,
                                              FromObject from_object) {
  auto k = validate_edit_op(op);
  if (!k) return std::unexpected(k.error());
  // The edit may be valid and still be for the other kind, such as a day.set passed to
  // apply_journal_op.
  if (*k != kind) return std::unexpected(CodecError::json(std::string(wrong_kind)));
  std::optional<Object> object;
  std::int64_t fallback = 0;
  if (stored) {
    auto o = to_object(*stored);
    if (!o) return std::unexpected(o.error());
    object = std::move(*o);
    // Stands in for fields without a time of their own. With no stored record it remains 0, so any
    // edit with a positive time is newer.
    fallback = stored->updated_at;
  }
  auto merged = merge_field_edits(object ? &*object : nullptr, fallback, times, op, kind);
  if (!merged) return std::unexpected(merged.error());
  EditApplication<Record> out;
  out.outcome = std::move(merged->outcome);
  // If no field won, the outcome is returned without building a record, so an edit that changes
  // nothing creates no entry.
  if (out.outcome.applied.empty()) return out;
  Object result;
  if (stored) {
    result = std::move(merged->object);
  } else {
    // A new record with every field empty, under the merged fields.
    auto o = to_object(blank);
    if (!o) return std::unexpected(o.error());
    result = std::move(*o);
    for (const auto& m : merged->object.members()) result.insert(m.key, m.value);
  }
  // Set after the merge, so the record carries the key of the edit whatever the object held
  // before.
  result.insert(std::string(key_name), Value::string(op.key));
  auto record = from_object(result);
  if (!record) return std::unexpected(record.error());
  out.record = std::move(*record);
  return out;
}

}  // namespace

// The blank is used only when nothing is stored and a field was applied; it then takes its
// creation time from the edit.
CodecResult<EditApplication<db::JournalEntry>> apply_journal_op(const std::optional<db::JournalEntry>& stored,
                                                                const FieldTimes& times, const EditOp& op) {
  db::JournalEntry blank;
  blank.trade_key = op.key;
  blank.created_at = op.at;
  blank.updated_at = 0;
  return apply_op(stored, times, op, RecordKind::Journal, "not a journal operation", "tradeKey", blank,
                  journal_entry_object, journal_entry_from_object);
}

// The same path for day notes, where the key of the edit is the calendar day.
CodecResult<EditApplication<db::DayNote>> apply_day_op(const std::optional<db::DayNote>& stored,
                                                       const FieldTimes& times, const EditOp& op) {
  db::DayNote blank;
  blank.day = op.key;
  blank.created_at = op.at;
  blank.updated_at = 0;
  return apply_op(stored, times, op, RecordKind::Day, "not a day operation", "day", blank, day_note_object,
                  day_note_from_object);
}

}  // namespace kavro::sync_model
