/*
 * Opens sealed phone edits, puts them in order and merges them into the local database.
 * open_inbox_items touches no storage: it decodes, opens and sorts, and its pending list is what
 * apply_phone_edits expects, since that function applies edits in the order given. Each edit then
 * goes through apply_one inside its own transaction, and the storage flag of a Failure decides
 * whether the edit is dropped or held. The counters become visible to the user only through
 * report_phone_edits, which the caller runs separately.
 */
#include "kavro/app/web_sync/inbox.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/field_times.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/sync_model/inbox.hpp"
#include "kavro/sync_model/records.hpp"

namespace kavro::app::web_sync {

namespace {

// Accepts the text only if all of it decodes. Empty text gives an empty vector, not nullopt.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  // Room for the decoded bytes plus slack for the integer division: 6 characters carry 4 bytes and
  // get a buffer of 7.
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops early, so the end must be
  // compared too. With padded text it stops at the first '=', and only this comparison turns that
  // into a failure.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The switch has no default label, so compilers can warn when a new kind lacks a case; the return
// after it covers values outside the enumeration.
std::string_view codec_code(const sync_model::CodecError& e) {
  using K = sync_model::CodecErrorKind;
  switch (e.kind) {
    case K::Json: return "bad_json";
    case K::Compression: return "bad_gzip";
    case K::HashMismatch: return "hash_mismatch";
    case K::GenerationMismatch: return "generation_mismatch";
    case K::Unsupported: return "unsupported";
    case K::InvalidLabel: return "invalid_label";
    case K::TooLarge: return "too_large";
    case K::Crypto: return e.crypto.code();
  }
  return "bad_json";
}

// Stamps every taken field with the edit's one time; fields the PC kept are not in the list, so
// their stored times stay as they are.
db::FieldTimeList taken_times(const std::vector<std::string>& fields, std::int64_t at) {
  db::FieldTimeList out;
  for (const auto& f : fields) out.emplace_back(f, at);
  return out;
}

// Result of one edit, added to the totals only once its transaction has committed.
struct Applied {
  std::uint32_t taken = 0;
  std::uint32_t kept = 0;
  // Set for journal edits whose key matches no trade; day edits leave it false.
  bool orphan = false;
};

// Why an edit was not stored: refused for its content (dropped with the
// others the service is told about) or stopped by a local storage fault
// (left in the inbox, so the next run tries it again and nothing is lost).
struct Failure {
  std::string text;
  bool storage = false;
};

using Outcome = std::expected<Applied, Failure>;

std::unexpected<Failure> refused(const sync_model::CodecError& e) {
  return std::unexpected(Failure{phone_edit_rejection(e).display(), false});
}

template <class E>
std::unexpected<Failure> storage_fault(const E& e) {
  return std::unexpected(Failure{e.display(), true});
}

// Reads the record and its field times, merges in memory, then writes both through one call. It
// never commits: the caller owns the transaction, and an error returned here makes it roll back.
Outcome apply_one(db::Connection& conn, const sync_model::EditOp& edit) {
  // Runs before any query uses the key. Edits can arrive without passing through open_inbox_items,
  // as the tests' do.
  auto kind = sync_model::validate_edit_op(edit);
  if (!kind) return refused(kind.error());
  Applied a;
  if (*kind == sync_model::RecordKind::Day) {
    // Two layers: the check below catches a failed read, while a day without a note is a normal
    // empty optional that the merge accepts.
    auto stored = db::day_note_load(conn, edit.key);
    if (!stored) return storage_fault(stored.error());
    auto times = db::field_times_get(conn, "day", edit.key);
    if (!times) return storage_fault(times.error());
    const sync_model::FieldTimes ft(times->begin(), times->end());
    auto merged = sync_model::apply_day_op(*stored, ft, edit);
    if (!merged) return refused(merged.error());
    a.taken = static_cast<std::uint32_t>(merged->outcome.applied.size());
    a.kept = static_cast<std::uint32_t>(merged->outcome.kept.size());
    // No record means nothing to write; the edit still succeeds and reports its counts.
    if (merged->record) {
      const auto list = taken_times(merged->outcome.applied, edit.at);
      // A note left blank is deleted, but its field times are still written. Clearing the plan at
      // 100 leaves time 100 behind for later merges to compare with.
      auto w = sync_model::day_note_is_blank(*merged->record)
                   ? db::day_note_delete_with_times(conn, edit.key, list)
                   : db::day_note_upsert_with_times(conn, *merged->record, list);
      if (!w) return storage_fault(w.error());
    }
    return a;
  }
  auto stored = db::journal_entry_get(conn, edit.key);
  if (!stored) return storage_fault(stored.error());
  auto times = db::field_times_get(conn, "journal", edit.key);
  if (!times) return storage_fault(times.error());
  const sync_model::FieldTimes ft(times->begin(), times->end());
  auto merged = sync_model::apply_journal_op(*stored, ft, edit);
  if (!merged) return refused(merged.error());
  // Only sets the orphan flag: an entry without a trade is stored all the same.
  auto trades = conn.query_row("SELECT count(*) FROM trades WHERE key = ?1",
                               [](const db::Statement& s) { return s.col_i64(0); }, edit.key);
  if (!trades) return storage_fault(trades.error());
  a.taken = static_cast<std::uint32_t>(merged->outcome.applied.size());
  a.kept = static_cast<std::uint32_t>(merged->outcome.kept.size());
  a.orphan = *trades == 0;
  if (merged->record) {
    const auto list = taken_times(merged->outcome.applied, edit.at);
    auto w = sync_model::journal_entry_is_blank(*merged->record)
                 ? db::journal_delete_with_times(conn, edit.key, list)
                 : db::journal_upsert_with_times(conn, *merged->record, list);
    if (!w) return storage_fault(w.error());
  }
  return a;
}

}  // namespace

// Carries just the short code; details inside the codec error, such as a line position, do not
// reach the message.
db::DbError phone_edit_rejection(const sync_model::CodecError& error) {
  return db::DbError::constraint("modifica dal telefono non valida: " + std::string(codec_code(error)));
}

// Each item ends up either in pending or in the rejected count, so the two add up to the size of
// op_ids.
OpenedInbox open_inbox_items(const e2e::DataKeySubkeys& keys, std::string_view account_id,
                             std::uint32_t key_version, std::span<const InboxOp> items) {
  OpenedInbox out;
  const e2e::Bytes context(reinterpret_cast<const std::uint8_t*>(account_id.data()), account_id.size());
  for (const auto& item : items) {
    // Listed before any check, so rejected items are in op_ids too.
    out.op_ids.push_back(item.op_id);
    auto bytes = decode_base64url(item.op);
    if (!bytes) {
      ++out.rejected;
      spdlog::warn("[kavro_app::web_sync::inbox] phone edit that does not open with this PC's key: dropped op={} error=not base64url",
                   item.op_id);
      continue;
    }
    auto opened = sync_model::open_inbox_op(keys, context, item.op_id, *bytes);
    if (!opened && opened.error().kind != sync_model::CodecErrorKind::Crypto) {
      // It opened: what it says is refused, as an edit that cannot be applied.
      ++out.rejected;
      spdlog::warn("[kavro_app::web_sync::inbox] phone edit not applied: dropped op={} error={}", item.op_id,
                   phone_edit_rejection(opened.error()).display());
      continue;
    }
    // What remains is a crypto error or an edit opened under another key version. Testing the
    // error first keeps key_version from being read when there is no value.
    if (!opened || opened->key_version != key_version) {
      ++out.rejected;
      spdlog::warn("[kavro_app::web_sync::inbox] phone edit that does not open with this PC's key: dropped op={} error={}", item.op_id,
                   opened ? std::string("key version mismatch") : opened.error().display());
      continue;
    }
    PendingEdit p{item.op_id, std::move(opened->op), item.created_at};
    // A phone clock running ahead cannot claim a time later than receipt: 5000 received at 4000
    // becomes 4000, while 3000 received at 9000 stays 3000.
    p.edit.at = std::min(p.edit.at, item.created_at);
    out.pending.push_back(std::move(p));
  }
  // Runs after the cap, because the capped time is the one the merge compares. Equal times fall
  // back to receipt time, then to op id, which makes the order repeatable.
  std::stable_sort(out.pending.begin(), out.pending.end(), [](const PendingEdit& a, const PendingEdit& b) {
    if (a.edit.at != b.edit.at) return a.edit.at < b.edit.at;
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.op_id < b.op_id;
  });
  return out;
}

PhoneEditStats apply_phone_edits(AppContext& ctx, std::span<const PendingEdit> edits,
                                 const BeforeCommit& before_commit, std::vector<std::string>* held) {
  PhoneEditStats stats;
  for (const auto& pending : edits) {
    // The transaction lives inside the lambda, so it has ended, by commit or rollback, before the
    // outcome is looked at. Edits committed earlier are not undone by a later failure.
    auto outcome = ctx.with_writer([&](db::Connection& conn) -> Outcome {
      auto tx = db::Transaction::begin(conn);
      if (!tx) return storage_fault(tx.error());
      auto applied = apply_one(conn, pending.edit);
      if (!applied) return applied;  // the transaction rolls back as it goes
      if (before_commit) before_commit(conn);
      // A failed commit counts as a storage fault, not a refusal, so the edit is held.
      if (auto c = tx->commit(); !c) return storage_fault(c.error());
      return applied;
    });
    if (!outcome && outcome.error().storage) {
      if (held) held->push_back(pending.op_id);
      spdlog::warn("[kavro_app::web_sync::inbox] phone edit not stored: left in the inbox for the next run op={} error={}",
                   pending.op_id, outcome.error().text);
      continue;
    }
    if (!outcome) {
      ++stats.rejected;
      spdlog::warn("[kavro_app::web_sync::inbox] phone edit not applied: dropped op={} error={}", pending.op_id,
                   outcome.error().text);
      continue;
    }
    // Counts edits that went through, including those where no field was taken.
    ++stats.ops;
    stats.applied += outcome->taken;
    stats.kept += outcome->kept;
    // An orphan edit that changed nothing is not counted, so repeating the same edit reports 0
    // orphans.
    if (outcome->orphan && outcome->taken > 0) ++stats.orphans;
  }
  return stats;
}

std::string phone_edit_audit_text(const PhoneEditStats& s) {
  return "diario: " + std::to_string(s.ops) + " modifiche dal telefono applicate (" + std::to_string(s.applied) +
         " campi; " + std::to_string(s.kept) + " tenuti dal PC perché modificati più tardi)";
}

void report_phone_edits(AppContext& ctx, const PhoneEditStats& stats) {
  // Nothing taken means no data changed, so event and audit line are skipped; the log line below
  // is written either way.
  if (stats.applied != 0) {
    (void)notify_data_changed(ctx, "phone_edit");
    write_audit_entry(ctx, "account", phone_edit_audit_text(stats), std::nullopt);
  }
  spdlog::info("[kavro_app::web_sync::inbox] phone edits merged into the journal ops={} applied={} kept={} orphans={} "
               "rejected={}",
               stats.ops, stats.applied, stats.kept, stats.orphans, stats.rejected);
}

}  // namespace kavro::app::web_sync
