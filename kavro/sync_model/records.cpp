/*
 * Converts journal entries and day notes to and from JSON objects and defines when two field
 * values count as the same. Editable fields have a kind, and normalize_field_value uses it to
 * check a value and bring it to one standard form. record_field_value applies that form to stored
 * records, and the blank checks compare its results with null. The readers at the end are separate
 * and more lenient: they check types and required keys, but leave texts, lists and scores as
 * stored.
 */
#include "kavro/sync_model/records.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/reader.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::sync_model {

namespace json = core::json;
using json::Kind;
using json::NumberKind;
using json::Object;
using json::Value;

namespace {

// Both size limits count bytes after trimming, not characters, so text outside ASCII reaches them
// sooner. The item count applies after duplicates are removed.
constexpr std::size_t kMaxText = 20'000;
constexpr std::size_t kMaxItem = 64;
constexpr std::size_t kMaxItems = 50;

CodecError field_error(std::string_view name, std::string_view what) {
  return CodecError::json(std::string(name) + ": " + std::string(what));
}

}  // namespace

// One table serves journal entries and day notes together, so it does not tell which record a name
// belongs to. Names match exactly, including case.
std::optional<EditFieldKind> edit_field_kind(std::string_view n) {
  if (n == "notes" || n == "strategy" || n == "setup" || n == "entryReason" || n == "exitReason" || n == "lessons" ||
      n == "plan" || n == "review") {
    return EditFieldKind::Text;
  }
  if (n == "mistakes" || n == "tags" || n == "emotions") return EditFieldKind::TextList;
  if (n == "rating" || n == "mood") return EditFieldKind::Score;
  if (n == "manualSl" || n == "manualTp") return EditFieldKind::Decimal;
  if (n == "rulesFollowed") return EditFieldKind::Flag;
  return std::nullopt;
}

// The name is checked before the value, so an unknown field fails even with null. For a known
// field null is valid and means no value; blank text and blank decimals turn into the same null.
CodecResult<Value> normalize_field_value(std::string_view name, const Value& value) {
  auto kind = edit_field_kind(name);
  if (!kind) return std::unexpected(CodecError::json("unknown field " + std::string(name)));
  if (value.is_null()) return Value();
  switch (*kind) {
    case EditFieldKind::Text: {
      if (!value.is_string()) return std::unexpected(field_error(name, "wrong type"));
      std::string_view t = core::trim_white_space(*value.as_string());
      // Measured after trimming, so 20 000 bytes of text with spaces around them still pass.
      if (t.size() > kMaxText) return std::unexpected(CodecError::too_large("text over 20 000 bytes"));
      if (t.empty()) return Value();
      return Value::string(std::string(t));
    }
    case EditFieldKind::Score: {
      if (!value.is_number()) return std::unexpected(field_error(name, "wrong type"));
      const auto* n = value.as_number();
      // The kind is tested first, so u is read only for an Unsigned number. Signed and Float
      // numbers are refused whatever their value.
      if (n->kind != NumberKind::Unsigned || n->u < 1 || n->u > 5) {
        return std::unexpected(field_error(name, "from 1 to 5"));
      }
      return Value::unsigned_integer(n->u);
    }
    case EditFieldKind::Decimal: {
      if (!value.is_string()) return std::unexpected(field_error(name, "wrong type"));
      std::string_view t = core::trim_white_space(*value.as_string());
      if (t.empty()) return Value();
      // Decimal::parse reads plain notation first and scientific notation
      // after it.
      auto d = core::Decimal::parse(t);
      if (!d) return std::unexpected(field_error(name, "not a number"));
      if (d->is_negative()) return std::unexpected(field_error(name, "negative"));
      // Writing the normalized number, not the text received, lets later comparisons work on one
      // form.
      return Value::string(d->normalize().to_string());
    }
    // The list is treated as a set: [" b ", "a", "b", ""] becomes ["a", "b"]. An item that is not
    // a string fails the whole field, while an empty item or one over 64 bytes is dropped
    // silently.
    case EditFieldKind::TextList: {
      if (!value.is_array()) return std::unexpected(field_error(name, "wrong type"));
      std::vector<std::string> items;
      for (const Value& e : *value.as_array()) {
        if (!e.is_string()) return std::unexpected(field_error(name, "not a list of texts"));
        std::string_view t = core::trim_white_space(*e.as_string());
        if (t.empty() || t.size() > kMaxItem) continue;
        items.emplace_back(t);
      }
      std::sort(items.begin(), items.end());
      // std::unique removes only neighbouring duplicates, so the sort must come first. Sorting
      // also makes two lists equal when they differ only in order.
      items.erase(std::unique(items.begin(), items.end()), items.end());
      // Sixty items that shrink to forty distinct ones are accepted.
      if (items.size() > kMaxItems) return std::unexpected(CodecError::too_large("too many list items"));
      json::Array a;
      a.reserve(items.size());
      for (auto& s : items) a.push_back(Value::string(std::move(s)));
      return Value::array(std::move(a));
    }
    case EditFieldKind::Flag: {
      if (!value.is_bool()) return std::unexpected(field_error(name, "wrong type"));
      return value;
    }
  }
  // The cases above all return, so this is reached only by a kind that has no case.
  return Value();
}

// For list fields null and [] are equal, because normalizing keeps an empty list as an array.
// Nothing is normalized here, so callers should pass normalized values: "a " and "a" would differ.
bool field_values_equal(std::string_view name, const Value& a, const Value& b) {
  if (edit_field_kind(name) == EditFieldKind::TextList) {
    auto empty = [](const Value& v) { return v.is_null() || (v.is_array() && v.as_array()->empty()); };
    // If only b is empty, the plain comparison below gives false, so the order of the arguments
    // does not matter.
    if (empty(a)) return empty(b);
  }
  return a == b;
}

Value record_field_value(const Object* record, std::string_view name) {
  if (record == nullptr) return Value();
  const Value* v = record->find(name);
  if (v == nullptr) return Value();
  auto n = normalize_field_value(name, *v);
  // A stored value that fails normalization is returned unchanged, not as null. A stored rating of
  // 9 therefore still shows as a value, and its record does not count as blank.
  return n ? std::move(*n) : *v;
}

// The object is moved out of the local Value, so the caller owns it and can change it without
// touching the entry.
CodecResult<Object> journal_entry_object(const db::JournalEntry& entry) {
  Value v = db::serialize_journal_entry(entry);
  if (!v.is_object()) return std::unexpected(CodecError::json("not an object"));
  return std::move(*v.as_object());
}

CodecResult<Object> day_note_object(const db::DayNote& note) {
  Value v = db::serialize_day_note(note);
  if (!v.is_object()) return std::unexpected(CodecError::json("not an object"));
  return std::move(*v.as_object());
}

namespace {

using Err = std::unexpected<CodecError>;

Err type_error(const Value& v, std::string_view expected) {
  return Err(CodecError::json(json::invalid_type_message(json::describe_value(v), expected)));
}

Err missing(std::string_view key) { return Err(CodecError::json(json::missing_field_message(key))); }

// A null here is a wrong type and not a missing field, so the two cases give different messages.
CodecResult<std::string> req_string(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return type_error(*v, "a string");
  return *v->as_string();
}

// Absent and null both give no value, while an empty string stays an empty string.
CodecResult<std::optional<std::string>> opt_string(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return type_error(*v, "a string");
  return std::optional<std::string>(*v->as_string());
}

// Signed numbers are read from i and unsigned ones from u. An unsigned value above
// 9223372036854775807 is refused, since the cast could not keep it.
CodecResult<std::int64_t> as_i64(const Value& v) {
  const auto* n = v.as_number();
  if (!n || n->kind == NumberKind::Float) return type_error(v, "i64");
  if (n->kind == NumberKind::Signed) return n->i;
  if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Err(CodecError::json(json::invalid_value_message(json::describe_value(v), "i64")));
  }
  return static_cast<std::int64_t>(n->u);
}

CodecResult<std::int64_t> req_i64(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (!v) return missing(key);
  return as_i64(*v);
}

// The required flag covers only a missing key; null is a type error in either case. Items keep
// their order, duplicates and spaces.
CodecResult<std::vector<std::string>> string_list(const Object& o, std::string_view key, bool required) {
  const Value* v = o.find(key);
  if (!v) {
    if (required) return missing(key);
    return std::vector<std::string>();
  }
  if (!v->is_array()) return type_error(*v, "a sequence");
  std::vector<std::string> out;
  for (const Value& e : *v->as_array()) {
    if (!e.is_string()) return type_error(e, "a string");
    out.push_back(*e.as_string());
  }
  return out;
}

// Only the range of the storage type, 0 to 255, is enforced. The 1 to 5 rule belongs to
// normalize_field_value, so a stored 0 or 9 can still be read.
CodecResult<std::optional<std::uint8_t>> opt_score(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (!v || v->is_null()) return std::optional<std::uint8_t>();
  const auto* n = v->as_number();
  if (!n || n->kind == NumberKind::Float) return type_error(*v, "u8");
  if (n->kind == NumberKind::Signed || n->u > 255) {
    return Err(CodecError::json(json::invalid_value_message(json::describe_value(*v), "u8")));
  }
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(n->u));
}

// Takes a string or a number, unlike the edit path, which takes strings only. Numbers are parsed
// from their text, so this function does no rounding through a double. Negative values are not
// refused here.
CodecResult<std::optional<core::Decimal>> opt_decimal(const Object& o, std::string_view key) {
  const Value* v = o.find(key);
  if (!v || v->is_null()) return std::optional<core::Decimal>();
  if (v->is_string()) {
    auto d = core::Decimal::parse(*v->as_string());
    if (!d) return Err(CodecError::json(json::invalid_value_message(json::describe_value(*v), "a decimal")));
    return std::optional<core::Decimal>(*d);
  }
  if (v->is_number()) {
    auto d = core::Decimal::parse(v->as_number()->lexeme());
    if (!d) return Err(CodecError::json(json::invalid_value_message(json::describe_value(*v), "a decimal")));
    return std::optional<core::Decimal>(*d);
  }
  return type_error(*v, "a decimal");
}

// One bad attachment fails the whole list, so no partial list is returned. An absent key is an
// error only when required is set, while null fails either way.
CodecResult<std::vector<db::JournalAttachment>> attachments(const Object& o, bool required) {
  const Value* v = o.find("attachments");
  if (!v) {
    if (required) return missing("attachments");
    return std::vector<db::JournalAttachment>();
  }
  if (!v->is_array()) return type_error(*v, "a sequence");
  std::vector<db::JournalAttachment> out;
  for (const Value& e : *v->as_array()) {
    if (!e.is_object()) return type_error(e, "struct JournalAttachment");
    const Object& a = *e.as_object();
    db::JournalAttachment att;
    auto id = req_i64(a, "id");
    if (!id) return Err(id.error());
    auto file = req_string(a, "fileName");
    if (!file) return Err(file.error());
    auto mime = req_string(a, "mime");
    if (!mime) return Err(mime.error());
    auto size = req_i64(a, "size");
    if (!size) return Err(size.error());
    auto created = req_i64(a, "createdAt");
    if (!created) return Err(created.error());
    att.id = *id;
    att.file_name = std::move(*file);
    att.mime = std::move(*mime);
    att.size = *size;
    att.created_at = *created;
    out.push_back(std::move(att));
  }
  return out;
}

// Returns from the enclosing function on failure, so it fits only functions whose result can be
// built from Err. The expression is evaluated once, and the do-while makes the macro a single
// statement that works in an unbraced if.
#define KAVRO_SM_TRY(target, expr)                  \
  do {                                              \
    auto kavro_sm_r = (expr);                       \
    if (!kavro_sm_r) return Err(kavro_sm_r.error()); \
    target = std::move(*kavro_sm_r);                \
  } while (0)

// A field is blank when its normalized value is null or, for a list, empty. Notes made only of
// spaces are therefore blank, but a flag set to false is not.
template <std::size_t N>
bool blank(const Object& o, const std::array<std::string_view, N>& fields) {
  for (std::string_view f : fields) {
    if (!field_values_equal(f, record_field_value(&o, f), Value())) return false;
  }
  return true;
}

}  // namespace

// Fields are read in this order and the first failure is the one reported. mistakes and tags must
// be present, while emotions may be absent and then reads as an empty list.
CodecResult<db::JournalEntry> journal_entry_from_object(const Object& o) {
  db::JournalEntry e;
  KAVRO_SM_TRY(e.trade_key, req_string(o, "tradeKey"));
  KAVRO_SM_TRY(e.notes, opt_string(o, "notes"));
  KAVRO_SM_TRY(e.strategy, opt_string(o, "strategy"));
  KAVRO_SM_TRY(e.setup, opt_string(o, "setup"));
  KAVRO_SM_TRY(e.rating, opt_score(o, "rating"));
  KAVRO_SM_TRY(e.entry_reason, opt_string(o, "entryReason"));
  KAVRO_SM_TRY(e.exit_reason, opt_string(o, "exitReason"));
  KAVRO_SM_TRY(e.mistakes, string_list(o, "mistakes", true));
  KAVRO_SM_TRY(e.lessons, opt_string(o, "lessons"));
  KAVRO_SM_TRY(e.tags, string_list(o, "tags", true));
  KAVRO_SM_TRY(e.emotions, string_list(o, "emotions", false));
  KAVRO_SM_TRY(e.manual_sl, opt_decimal(o, "manualSl"));
  KAVRO_SM_TRY(e.manual_tp, opt_decimal(o, "manualTp"));
  KAVRO_SM_TRY(e.attachments, attachments(o, true));
  KAVRO_SM_TRY(e.created_at, req_i64(o, "createdAt"));
  KAVRO_SM_TRY(e.updated_at, req_i64(o, "updatedAt"));
  return e;
}

// Differs from the journal reader in that attachments may be absent here; tags is still required.
CodecResult<db::DayNote> day_note_from_object(const Object& o) {
  db::DayNote n;
  KAVRO_SM_TRY(n.day, req_string(o, "day"));
  KAVRO_SM_TRY(n.plan, opt_string(o, "plan"));
  KAVRO_SM_TRY(n.review, opt_string(o, "review"));
  KAVRO_SM_TRY(n.lessons, opt_string(o, "lessons"));
  KAVRO_SM_TRY(n.mood, opt_score(o, "mood"));
  {
    const Value* v = o.find("rulesFollowed");
    // Absent and null leave the member as constructed, so a missing answer is not read as an
    // explicit false.
    if (v && !v->is_null()) {
      if (!v->is_bool()) return type_error(*v, "a boolean");
      n.rules_followed = *v->as_bool();
    }
  }
  KAVRO_SM_TRY(n.tags, string_list(o, "tags", true));
  KAVRO_SM_TRY(n.attachments, attachments(o, false));
  KAVRO_SM_TRY(n.created_at, req_i64(o, "createdAt"));
  KAVRO_SM_TRY(n.updated_at, req_i64(o, "updatedAt"));
  return n;
}

// Attachments alone make an entry not blank, whatever its fields hold. If the entry cannot be
// turned into an object the result is also false, so a failure never passes for a blank entry.
bool journal_entry_is_blank(const db::JournalEntry& entry) {
  if (!entry.attachments.empty()) return false;
  auto o = journal_entry_object(entry);
  return o && blank(*o, kJournalEditableFields);
}

bool day_note_is_blank(const db::DayNote& note) {
  if (!note.attachments.empty()) return false;
  auto o = day_note_object(note);
  // Tests the object before using it, so a failed conversion gives not blank, as for journal
  // entries.
  return o && blank(*o, kDayEditableFields);
}

}  // namespace kavro::sync_model
