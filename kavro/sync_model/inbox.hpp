// Phone edits: opening one inbox item (EI1 under the inbox subkey, gunzip at
// 512 KiB, the edit-op reader, the validation) and the rules every edit must
// meet; then their merge into the stored record, field by field, the later
// writer winning and the PC winning a tie.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/e2e/keys.hpp"
#include "kavro/sync_model/edit_op.hpp"
#include "kavro/sync_model/records.hpp"

namespace kavro::sync_model {

struct OpenedEditOp {
  EditOp op;
  std::uint32_t key_version = 0;  // from the envelope's header
};

[[nodiscard]] CodecResult<OpenedEditOp> open_inbox_op(const e2e::DataKeySubkeys& keys, e2e::Bytes context,
                                                      std::string_view op_id, e2e::Bytes envelope);

// In order: v 1 ("operation format N"), op day.set or journal.set
// ("operation X"), the key ("invalid key"), at least one field ("no field"),
// then per field by name: editable by the operation ("field X not
// editable"), value and base normalise.
[[nodiscard]] CodecResult<RecordKind> validate_edit_op(const EditOp& op);

// Field write times by field name (UTC ms).
using FieldTimes = std::map<std::string, std::int64_t, std::less<>>;

struct MergeOutcome {
  std::vector<std::string> applied;
  std::vector<std::string> kept;
  std::vector<std::string> unchanged;
  friend bool operator==(const MergeOutcome&, const MergeOutcome&) = default;
};

struct MergedObject {
  core::json::Object object;
  MergeOutcome outcome;
};

template <class Record>
struct EditApplication {
  std::optional<Record> record;  // absent when nothing was applied
  MergeOutcome outcome;
};

[[nodiscard]] CodecResult<MergedObject> merge_field_edits(const core::json::Object* record, std::int64_t fallback_time,
                                                          const FieldTimes& times, const EditOp& op, RecordKind kind);
[[nodiscard]] CodecResult<EditApplication<db::JournalEntry>> apply_journal_op(
    const std::optional<db::JournalEntry>& stored, const FieldTimes& times, const EditOp& op);
[[nodiscard]] CodecResult<EditApplication<db::DayNote>> apply_day_op(const std::optional<db::DayNote>& stored,
                                                                     const FieldTimes& times, const EditOp& op);

}  // namespace kavro::sync_model
