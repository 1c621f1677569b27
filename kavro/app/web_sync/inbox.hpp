// Phone edits: the inbox items fetched from the service are opened with the
// inbox subkey, their time capped at the service's receipt time, sorted
// oldest first and merged into the journal one transaction each, field by
// field (the later writer wins, the PC wins a tie). An item that does not
// open, or an edit refused by the merge, is counted and dropped; nothing of
// it stays in the database.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/e2e/keys.hpp"
#include "kavro/sync_model/edit_op.hpp"
#include "kavro/sync_model/error.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::web_sync {

struct PhoneEditStats {
  std::uint32_t ops = 0;
  std::uint32_t applied = 0;
  std::uint32_t kept = 0;
  std::uint32_t orphans = 0;
  std::uint32_t rejected = 0;
  friend bool operator==(const PhoneEditStats&, const PhoneEditStats&) = default;
};

// One item of the service's inbox reply.
struct InboxOp {
  std::string op_id;
  std::string op;  // EI1 in URL-safe base64 without padding
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::string browser;
};

struct PendingEdit {
  std::string op_id;
  sync_model::EditOp edit;  // `at` capped to created_at
  std::int64_t created_at = 0;
};

struct OpenedInbox {
  std::vector<std::string> op_ids;  // every listed item, in reply order
  std::vector<PendingEdit> pending;  // sorted by at, created_at, op_id
  std::uint32_t rejected = 0;
};

// Opens every item (base64url, EI1 bound to the account and the op id,
// gunzip, reader, validation, the data key's version) and sorts the ones
// that opened.
[[nodiscard]] OpenedInbox open_inbox_items(const e2e::DataKeySubkeys& keys, std::string_view account_id,
                                           std::uint32_t key_version, std::span<const InboxOp> items);

// The constraint error "modifica dal telefono non valida: <code>" for the
// codec error that refused an edit.
[[nodiscard]] db::DbError phone_edit_rejection(const sync_model::CodecError& error);

// Runs inside an edit's transaction just before its COMMIT; tests use it to
// make the COMMIT fail.
using BeforeCommit = std::function<void(db::Connection&)>;

// Applies the edits in order, each in its own transaction on the writer.
// An edit refused for its content counts as rejected; one stopped by a
// storage fault is listed in `held` (when given) and not counted, so the
// caller leaves it unacknowledged.
[[nodiscard]] PhoneEditStats apply_phone_edits(AppContext& ctx, std::span<const PendingEdit> edits,
                                               const BeforeCommit& before_commit = {},
                                               std::vector<std::string>* held = nullptr);

// After edits were merged: the data-changed event "phone_edit" and the audit
// line, when at least one field was taken.
void report_phone_edits(AppContext& ctx, const PhoneEditStats& stats);

// "diario: N modifiche dal telefono applicate (A campi; K tenuti dal PC
// perché modificati più tardi)"
[[nodiscard]] std::string phone_edit_audit_text(const PhoneEditStats& stats);

}  // namespace kavro::app::web_sync
