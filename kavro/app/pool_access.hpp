// Database access from the application: every read runs on one reader
// connection of the context's pool (pool_read, readers taken in rotation),
// every write on the single writer under its lock (pool_write); the
// operation's DbError comes back unchanged and callers turn it into an
// AppError with AppError::from_db.
//
// The named reads and writes below are the ones the application bodies and
// the command layer share. A transaction never spans two pool_write calls:
// the transactional writes begin, run every statement and commit inside one,
// and roll back on the first failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/audit.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {

template <class F>
auto pool_read(AppContext& ctx, F&& op) {
  return ctx.with_reader(std::forward<F>(op));
}
template <class F>
auto pool_write(AppContext& ctx, F&& op) {
  return ctx.with_writer(std::forward<F>(op));
}

// ---- reads

[[nodiscard]] db::DbResult<db::Account> read_account(AppContext& ctx, const core::Uuid& id);
[[nodiscard]] db::DbResult<std::vector<db::Account>> read_all_accounts(AppContext& ctx);
[[nodiscard]] db::DbResult<std::vector<db::Account>> cmd_read_active_accounts(AppContext& ctx);
[[nodiscard]] db::DbResult<std::optional<std::string>> read_credential_target(AppContext& ctx, const core::Uuid& id);
[[nodiscard]] db::DbResult<std::vector<std::pair<std::int64_t, db::ReconstructionWarning>>>
read_reconstruction_warnings(AppContext& ctx, const core::Uuid& account);
[[nodiscard]] db::DbResult<db::StoredInstrument> read_instrument(AppContext& ctx, std::int64_t id);
[[nodiscard]] db::DbResult<std::vector<db::AccountGroup>> read_account_groups(AppContext& ctx);
// The account's last 50 runs.
[[nodiscard]] db::DbResult<std::vector<db::SyncRun>> read_sync_runs(AppContext& ctx, const core::Uuid& account);
// At most 2,000 entries; 200 without a limit.
[[nodiscard]] std::int64_t audit_read_limit(std::optional<std::int64_t> limit);
[[nodiscard]] db::DbResult<std::vector<db::AuditEntry>> read_audit_log(AppContext& ctx,
                                                                      std::optional<std::int64_t> limit);
// The account's import batches: read_import_batches in kavro/app/import.
[[nodiscard]] db::DbResult<bool> read_import_batch_exists(AppContext& ctx, const core::Uuid& account,
                                                          std::string_view file_hash);
// The newest ECB rate date, if any.
[[nodiscard]] db::DbResult<std::optional<std::string>> read_latest_fx_date(AppContext& ctx);
[[nodiscard]] db::DbResult<std::vector<db::Candle>> cmd_read_candles(AppContext& ctx, std::string_view source,
                                                                    std::string_view symbol, core::Timeframe tf,
                                                                    std::int64_t from, std::int64_t to);
[[nodiscard]] db::DbResult<std::vector<db::Candle>> cmd_read_demo_candles(AppContext& ctx, std::string_view symbol,
                                                                         core::Timeframe tf, std::int64_t from,
                                                                         std::int64_t to);
[[nodiscard]] db::DbResult<bool> cmd_read_candle_coverage(AppContext& ctx, std::string_view source,
                                                          std::string_view symbol, core::Timeframe tf,
                                                          std::int64_t from, std::int64_t to);

struct TradeWithInstrument {
  db::Trade trade;
  db::StoredInstrument instrument;
};
struct TradeInstrumentAccount {
  db::Trade trade;
  db::StoredInstrument instrument;
  db::Account account;
};
struct TradeInstrumentJournal {
  db::Trade trade;
  db::StoredInstrument instrument;
  std::optional<db::JournalEntry> journal;
};
[[nodiscard]] db::DbResult<TradeWithInstrument> read_trade_with_instrument(AppContext& ctx, std::string_view key);
[[nodiscard]] db::DbResult<TradeInstrumentAccount> with_reader_closure_a(AppContext& ctx, std::string_view key);
[[nodiscard]] db::DbResult<TradeInstrumentJournal> with_reader_closure_b(AppContext& ctx, std::string_view key);
[[nodiscard]] db::DbResult<std::vector<db::Trade>> read_trades_matching(AppContext& ctx,
                                                                       const core::TradeFilter& filter,
                                                                       const core::TimeZone& zone);
// source "journal": a trade's attachment; anything else: a day note's.
[[nodiscard]] db::DbResult<std::pair<std::string, std::vector<std::uint8_t>>> read_attachment_data(
    AppContext& ctx, std::string_view source, std::int64_t id);
[[nodiscard]] db::DbResult<std::vector<db::WebSyncEntry>> cmd_read_web_sync_rows(AppContext& ctx);
[[nodiscard]] db::DbResult<std::vector<db::WebSyncEntry>> cmd_read_web_sync_least_verified(AppContext& ctx,
                                                                                          std::int64_t limit);
[[nodiscard]] db::DbResult<std::vector<db::StoredLedgerEntry>> read_ledger_ranges(
    AppContext& ctx, std::span<const core::Uuid> accounts, std::optional<std::int64_t> from,
    std::optional<std::int64_t> to);
[[nodiscard]] db::DbResult<std::vector<core::PropRuleSet>> read_prop_rule_sets(AppContext& ctx,
                                                                              const core::Uuid& account);
[[nodiscard]] db::DbResult<std::optional<core::PropRuleSet>> read_latest_prop_rules(AppContext& ctx,
                                                                                   const core::Uuid& account);
[[nodiscard]] db::DbResult<std::optional<db::EquitySnapshot>> read_latest_equity(AppContext& ctx,
                                                                                const core::Uuid& account);
[[nodiscard]] db::DbResult<std::vector<db::StoredOpenPosition>> read_open_positions(
    AppContext& ctx, std::span<const core::Uuid> accounts);
[[nodiscard]] db::DbResult<std::optional<core::json::Value>> read_account_state_json(AppContext& ctx);
[[nodiscard]] db::DbResult<std::optional<core::json::Value>> read_web_sync_state_json(AppContext& ctx);

struct DatabaseInfo {
  std::int64_t user_version = 0;
  std::int64_t accounts = 0;
  std::int64_t trades = 0;
  std::int64_t executions = 0;
  friend bool operator==(const DatabaseInfo&, const DatabaseInfo&) = default;
};
[[nodiscard]] db::DbResult<DatabaseInfo> collect_database_info(db::Connection& conn);
[[nodiscard]] db::DbResult<DatabaseInfo> with_reader_database_info(AppContext& ctx);

struct ConversationSummary {
  std::int64_t id = 0;
  std::string title;
  std::int64_t updated_at = 0;
};
struct ConversationMessage {
  std::string role;  // user or assistant
  core::json::Value content;  // null when the stored text is not JSON
  std::int64_t created_at = 0;
};
// At most 200, newest first.
[[nodiscard]] db::DbResult<std::vector<ConversationSummary>> ai_conversations_list(db::Connection& conn);
[[nodiscard]] db::DbResult<std::vector<ConversationMessage>> ai_messages_list(db::Connection& conn,
                                                                             std::int64_t conversation_id);
[[nodiscard]] db::DbResult<std::vector<ConversationSummary>> read_ai_conversation_list(AppContext& ctx);
[[nodiscard]] db::DbResult<std::vector<ConversationMessage>> read_ai_conversation_messages(
    AppContext& ctx, std::int64_t conversation_id);

// ---- writes

// One transaction in one writer call; the first failure rolls it back.
template <class F>
[[nodiscard]] db::DbResult<void> write_in_transaction(AppContext& ctx, F&& statements) {
  return pool_write(ctx, [&](db::Connection& c) -> db::DbResult<void> {
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    KAVRO_TRY_VOID(statements(c));
    return txn.commit();
  });
}

[[nodiscard]] db::DbResult<void> insert_account_record(AppContext& ctx, const db::Account& account,
                                                       const std::optional<std::string>& credential_target);
[[nodiscard]] db::DbResult<void> update_account_credentials_record(AppContext& ctx, const core::Uuid& account,
                                                                   const std::string& credential_target);
[[nodiscard]] db::DbResult<void> delete_account_txn(AppContext& ctx, const core::Uuid& account);

struct PublishedPartition {
  std::string label;
  std::string blob_id;
  std::string kind;
  std::int64_t schema = 0;
  std::int64_t generation = 0;
  std::string sha256;
  std::int64_t size = 0;
  std::int64_t rows = 0;
};
[[nodiscard]] db::DbResult<void> clear_web_sync_rows(AppContext& ctx);
[[nodiscard]] db::DbResult<void> save_web_sync_rows(AppContext& ctx, std::span<const PublishedPartition> parts,
                                                    std::int64_t uploaded_at);
// Previous rows by label; a partition not uploaded now but known before
// keeps its upload and verification times; previous labels not live any
// more are deleted after the writes.
[[nodiscard]] db::DbResult<void> replace_web_sync_rows(AppContext& ctx, bool full_republish,
                                                       std::span<const PublishedPartition> parts,
                                                       std::span<const db::WebSyncEntry> previous,
                                                       std::span<const std::string> uploaded_labels,
                                                       std::int64_t published_at,
                                                       std::span<const std::string> live_labels);
[[nodiscard]] db::DbResult<void> mark_web_sync_label(AppContext& ctx, bool found, std::string_view label);
// The conversation's id: a new one when none is given or the given one no
// longer exists (the caller tells by the id). Both messages or neither.
[[nodiscard]] db::DbResult<std::int64_t> store_ai_exchange(AppContext& ctx, std::optional<std::int64_t> conversation,
                                                           std::int64_t time, std::string_view title,
                                                           std::string_view question,
                                                           const core::json::Value& answer);
[[nodiscard]] db::DbResult<void> write_demo_prop_rules(AppContext& ctx, const core::PropRuleSet& rules);
// A snapshot one day before `time`, USD, balance = equity = amount.
[[nodiscard]] db::DbResult<void> write_demo_equity(AppContext& ctx, const core::Uuid& account, std::int64_t time,
                                                   const core::Decimal& amount);

}  // namespace kavro::app
