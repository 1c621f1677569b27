/*
 * Carries out the database reads and writes the application layer asks for, handing a lambda to
 * pool_read for reads and to pool_write or write_in_transaction for changes. Many functions
 * forward to a single repository call; others join several lookups on one connection, or run their
 * own SQL on fx_rates, web_sync and the ai_conversations and ai_messages tables. Inside the
 * lambdas KAVRO_TRY ends the work at the first DbError, which also rolls back a transaction that
 * is open there. The web_sync writers share one row per label: they store it, refresh its times or
 * delete it. The conversation readers depend on the order and JSON form in which store_ai_exchange
 * writes its messages.
 */
#include "kavro/app/pool_access.hpp"

#include <algorithm>
#include <unordered_map>

#include "kavro/app/figure_cache.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/candles.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/trade_figures.hpp"
#include "kavro/db/repo/prop.hpp"
#include "kavro/db/repo/web_sync.hpp"

namespace kavro::app {

using db::Connection;
using db::DbResult;

DbResult<db::Account> read_account(AppContext& ctx, const core::Uuid& id) {
  return pool_read(ctx, [&](Connection& c) { return db::account_by_id(c, id); });
}
// Differs from cmd_read_active_accounts only in the flag given to accounts_list.
DbResult<std::vector<db::Account>> read_all_accounts(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return db::accounts_list(c, true); });
}
DbResult<std::vector<db::Account>> cmd_read_active_accounts(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return db::accounts_list(c, false); });
}
DbResult<std::optional<std::string>> read_credential_target(AppContext& ctx, const core::Uuid& id) {
  return pool_read(ctx, [&](Connection& c) { return db::account_credential_target(c, id); });
}
DbResult<std::vector<std::pair<std::int64_t, db::ReconstructionWarning>>> read_reconstruction_warnings(
    AppContext& ctx, const core::Uuid& account) {
  return pool_read(ctx, [&](Connection& c) { return db::reconstruction_warnings_list(c, account); });
}
DbResult<db::StoredInstrument> read_instrument(AppContext& ctx, std::int64_t id) {
  return pool_read(ctx, [&](Connection& c) { return db::instrument_by_id(c, id); });
}
DbResult<std::vector<db::AccountGroup>> read_account_groups(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return db::account_groups_list(c); });
}
DbResult<std::vector<db::SyncRun>> read_sync_runs(AppContext& ctx, const core::Uuid& account) {
  return pool_read(ctx, [&](Connection& c) { return db::sync_runs_list(c, account, 50); });
}
// Keeps an explicit limit within 0 to 2000: 50 stays 50, -5 becomes 0 and 5000 becomes 2000. An
// explicit 0 stays 0 and does not fall back to the 200 used when no limit is given. The lower
// bound matters because SQLite takes a negative LIMIT to mean no limit.
std::int64_t audit_read_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 200;
  return std::clamp<std::int64_t>(*limit, 0, 2000);
}
DbResult<std::vector<db::AuditEntry>> read_audit_log(AppContext& ctx, std::optional<std::int64_t> limit) {
  const std::int64_t n = audit_read_limit(limit);
  return pool_read(ctx, [&](Connection& c) { return db::audit_list(c, n); });
}
DbResult<bool> read_import_batch_exists(AppContext& ctx, const core::Uuid& account, std::string_view file_hash) {
  return pool_read(ctx, [&](Connection& c) { return db::import_batch_exists(c, account, file_hash); });
}
DbResult<std::optional<std::string>> read_latest_fx_date(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) {
    // max() without GROUP BY yields one row even when nothing matches, with NULL in it, so the
    // column is read as optional text: no rates give an empty optional, not a missing row. The
    // maximum is taken by comparing text, so it is the newest date only while the dates are stored
    // in a form that sorts by time, year first.
    return c.query_row("SELECT max(date) FROM fx_rates WHERE source = ?1",
                       [](const db::Statement& s) { return s.col_opt_text(0); }, "ecb");
  });
}
DbResult<std::vector<db::Candle>> cmd_read_candles(AppContext& ctx, std::string_view source, std::string_view symbol,
                                                   core::Timeframe tf, std::int64_t from, std::int64_t to) {
  return pool_read(ctx, [&](Connection& c) { return db::candles_range(c, source, symbol, tf, from, to); });
}
DbResult<std::vector<db::Candle>> cmd_read_demo_candles(AppContext& ctx, std::string_view symbol, core::Timeframe tf,
                                                        std::int64_t from, std::int64_t to) {
  return cmd_read_candles(ctx, "demo", symbol, tf, from, to);
}
DbResult<bool> cmd_read_candle_coverage(AppContext& ctx, std::string_view source, std::string_view symbol,
                                        core::Timeframe tf, std::int64_t from, std::int64_t to) {
  return pool_read(ctx,
                   [&](Connection& c) { return db::candle_coverage_overlapping(c, source, symbol, tf, from, to); });
}

// Both lookups run on the same reader connection, and the instrument is found through the trade,
// so a failure on the trade ends the read before the instrument is asked for.
DbResult<TradeWithInstrument> read_trade_with_instrument(AppContext& ctx, std::string_view key) {
  return pool_read(ctx, [&](Connection& c) -> DbResult<TradeWithInstrument> {
    KAVRO_TRY(auto trade, db::trade_by_key(c, key));
    KAVRO_TRY(auto instrument, db::instrument_by_id(c, trade.instrument_id));
    return TradeWithInstrument{std::move(trade), std::move(instrument)};
  });
}
// Extends the trade and instrument pair with the account the trade belongs to. The moves wait
// until the last lookup is done, because each later lookup still reads an id from the trade.
DbResult<TradeInstrumentAccount> with_reader_closure_a(AppContext& ctx, std::string_view key) {
  return pool_read(ctx, [&](Connection& c) -> DbResult<TradeInstrumentAccount> {
    KAVRO_TRY(auto trade, db::trade_by_key(c, key));
    KAVRO_TRY(auto instrument, db::instrument_by_id(c, trade.instrument_id));
    KAVRO_TRY(auto account, db::account_by_id(c, trade.account_id));
    return TradeInstrumentAccount{std::move(trade), std::move(instrument), std::move(account)};
  });
}
DbResult<TradeInstrumentJournal> with_reader_closure_b(AppContext& ctx, std::string_view key) {
  return pool_read(ctx, [&](Connection& c) -> DbResult<TradeInstrumentJournal> {
    KAVRO_TRY(auto trade, db::trade_by_key(c, key));
    KAVRO_TRY(auto instrument, db::instrument_by_id(c, trade.instrument_id));
    // Looked up by the key of the stored trade, so it has to come before the trade is moved into
    // the result. The journal is the one optional member of that result.
    KAVRO_TRY(auto journal, db::journal_entry_get(c, trade.key));
    return TradeInstrumentJournal{std::move(trade), std::move(instrument), std::move(journal)};
  });
}
DbResult<std::vector<db::Trade>> read_trades_matching(AppContext& ctx, const core::TradeFilter& filter,
                                                      const core::TimeZone& zone) {
  return pool_read(ctx, [&](Connection& c) { return db::trades_matching(c, filter, zone); });
}
DbResult<std::pair<std::string, std::vector<std::uint8_t>>> read_attachment_data(AppContext& ctx,
                                                                                 std::string_view source,
                                                                                 std::int64_t id) {
  return pool_read(ctx, [&](Connection& c) {
    // The match is exact and case-sensitive: "Journal" or an empty source reads a day note's
    // attachment. The id alone does not tell which of the two kinds is meant, so a caller has to
    // pass the source that belongs to it.
    return source == "journal" ? db::journal_attachment_data(c, id) : db::day_attachment_data(c, id);
  });
}
DbResult<std::vector<db::WebSyncEntry>> cmd_read_web_sync_rows(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return db::web_sync_rows(c); });
}
DbResult<std::vector<db::WebSyncEntry>> cmd_read_web_sync_least_verified(AppContext& ctx, std::int64_t limit) {
  return pool_read(ctx, [&](Connection& c) { return db::web_sync_least_verified(c, limit); });
}
DbResult<std::vector<db::StoredLedgerEntry>> read_ledger_ranges(AppContext& ctx, std::span<const core::Uuid> accounts,
                                                                std::optional<std::int64_t> from,
                                                                std::optional<std::int64_t> to) {
  return pool_read(ctx, [&](Connection& c) { return db::ledger_range_multi(c, accounts, from, to); });
}
DbResult<std::vector<core::PropRuleSet>> read_prop_rule_sets(AppContext& ctx, const core::Uuid& account) {
  return pool_read(ctx, [&](Connection& c) { return db::prop_rule_sets_list(c, account); });
}
DbResult<std::optional<core::PropRuleSet>> read_latest_prop_rules(AppContext& ctx, const core::Uuid& account) {
  return pool_read(ctx, [&](Connection& c) { return db::prop_rule_set_latest(c, account); });
}
DbResult<std::optional<db::EquitySnapshot>> read_latest_equity(AppContext& ctx, const core::Uuid& account) {
  return pool_read(ctx, [&](Connection& c) { return db::equity_snapshot_latest(c, account); });
}
DbResult<std::vector<db::StoredOpenPosition>> read_open_positions(AppContext& ctx,
                                                                  std::span<const core::Uuid> accounts) {
  return pool_read(ctx, [&](Connection& c) { return db::open_positions_list(c, accounts); });
}
DbResult<std::optional<core::json::Value>> read_account_state_json(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return settings_get_json(c, kSettingsKeyAccountState); });
}
DbResult<std::optional<core::json::Value>> read_web_sync_state_json(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return settings_get_json(c, kSettingsKeyWebState); });
}

namespace {
// A fresh statement (not the cache), one integer row.
DbResult<std::int64_t> single_integer(Connection& c, std::string_view sql) {
  // The statement is local to this call, so it is gone again when the function returns, whichever
  // way it returns.
  KAVRO_TRY(auto st, c.prepare(sql));
  KAVRO_TRY(bool row, st.step());
  // A query without a row becomes an error here, so callers never mistake a missing row for the
  // number 0.
  if (!row) return std::unexpected(db::DbError::no_row());
  return st.col_i64(0);
}
}  // namespace

// Counts afresh on the connection the caller already holds and uses no cache, unlike
// with_reader_database_info. The first query that fails ends the whole collection, so a partly
// filled DatabaseInfo is never returned.
DbResult<DatabaseInfo> collect_database_info(Connection& c) {
  DatabaseInfo info;
  KAVRO_TRY(info.user_version, single_integer(c, "PRAGMA user_version"));
  KAVRO_TRY(info.accounts, single_integer(c, "SELECT count(*) FROM accounts"));
  KAVRO_TRY(info.trades, db::trades_count(c));
  KAVRO_TRY(info.executions, db::executions_count(c, std::nullopt));
  return info;
}
DbResult<DatabaseInfo> with_reader_database_info(AppContext& ctx) {
  // The trades are counted from their kept figures; the execution count
  // scans its table's smallest index: once per data version.
  auto counted = cached_figure<std::pair<std::int64_t, std::int64_t>>(ctx, "database-counts", [&] {
    // Both counts are taken in one reader call and kept as a pair, so they are cached and renewed
    // together under one name.
    return pool_read(ctx, [](Connection& c) -> DbResult<std::pair<std::int64_t, std::int64_t>> {
      KAVRO_TRY(auto trades, db::figure_trade_count(c));
      KAVRO_TRY(auto executions, db::executions_count(c, std::nullopt));
      return std::pair{trades, executions};
    });
  });
  if (!counted) return std::unexpected(counted.error());
  // The user version and the account count are read anew on each call, since they stay outside the
  // cached pair. This is a second pool_read, so the four numbers are not promised to come from one
  // connection.
  return pool_read(ctx, [&](Connection& c) -> DbResult<DatabaseInfo> {
    DatabaseInfo info;
    KAVRO_TRY(info.user_version, single_integer(c, "PRAGMA user_version"));
    KAVRO_TRY(info.accounts, single_integer(c, "SELECT count(*) FROM accounts"));
    // Two steps: the star opens the DbResult, already checked for an error above, and the arrow
    // reaches the pair held by the cache.
    info.trades = (*counted)->first;
    info.executions = (*counted)->second;
    return info;
  });
}

// store_ai_exchange sets updated_at on the conversation it adds to, so an old conversation moves
// to the top of this list when it is continued. Conversations with equal times come in no fixed
// order.
DbResult<std::vector<ConversationSummary>> ai_conversations_list(Connection& c) {
  return c.query_map("SELECT id, title, updated_at FROM ai_conversations ORDER BY updated_at DESC LIMIT 200",
                     [](const db::Statement& s) -> DbResult<ConversationSummary> {
                       KAVRO_TRY(std::int64_t id, s.col_i64(0));
                       KAVRO_TRY(std::string title, s.col_text(1));
                       KAVRO_TRY(std::int64_t at, s.col_i64(2));
                       return ConversationSummary{id, std::move(title), at};
                     });
}
// Sorted by id and not by created_at, because store_ai_exchange gives the question and its answer
// the same time. Only the order of insertion puts the question first.
DbResult<std::vector<ConversationMessage>> ai_messages_list(Connection& c, std::int64_t conversation_id) {
  return c.query_map(
      "SELECT role, content, created_at FROM ai_messages WHERE conversation_id = ?1 ORDER BY id",
      [](const db::Statement& s) -> DbResult<ConversationMessage> {
        KAVRO_TRY(std::string role, s.col_text(0));
        KAVRO_TRY(std::string content, s.col_text(1));
        KAVRO_TRY(std::int64_t at, s.col_i64(2));
        // Text that does not parse costs only that message its content: the row is still returned
        // with its role and time, so one bad message does not hide the rest of the conversation. A
        // stored JSON null looks the same to the caller.
        auto parsed = core::json::parse(content);
        return ConversationMessage{std::move(role), parsed ? std::move(*parsed) : core::json::Value::null(), at};
      },
      conversation_id);
}
DbResult<std::vector<ConversationSummary>> read_ai_conversation_list(AppContext& ctx) {
  return pool_read(ctx, [](Connection& c) { return ai_conversations_list(c); });
}
DbResult<std::vector<ConversationMessage>> read_ai_conversation_messages(AppContext& ctx,
                                                                         std::int64_t conversation_id) {
  return pool_read(ctx, [&](Connection& c) { return ai_messages_list(c, conversation_id); });
}

// ---- writes

DbResult<void> insert_account_record(AppContext& ctx, const db::Account& account,
                                     const std::optional<std::string>& credential_target) {
  return pool_write(ctx, [&](Connection& c) { return db::account_insert(c, account, credential_target); });
}

DbResult<void> update_account_credentials_record(AppContext& ctx, const core::Uuid& account,
                                                 const std::string& credential_target) {
  // Storing a credential target also takes the account out of the archive. The target goes first,
  // so an account is not unarchived when storing the target failed.
  return pool_write(ctx, [&](Connection& c) -> DbResult<void> {
    KAVRO_TRY_VOID(db::account_set_credential_target(c, account, credential_target));
    return db::account_unarchive(c, account);
  });
}

DbResult<void> delete_account_txn(AppContext& ctx, const core::Uuid& account) {
  // The transaction makes everything account_delete does take effect together or not at all.
  return write_in_transaction(ctx, [&](Connection& c) { return db::account_delete(c, account); });
}

namespace {
// The braces fill WebSyncEntry by position, and neighbouring members share types, so a change in
// the order of its fields can compile and still put values in the wrong columns. Keep the two in
// step.
db::WebSyncEntry entry_of(const PublishedPartition& p, std::int64_t uploaded_at,
                          std::optional<std::int64_t> verified_at) {
  return {p.label, p.blob_id, p.kind, p.schema, p.generation, p.sha256, p.size, p.rows, uploaded_at, verified_at};
}
}  // namespace

DbResult<void> clear_web_sync_rows(AppContext& ctx) {
  return pool_write(ctx, [](Connection& c) -> DbResult<void> {
    KAVRO_TRY_VOID(db::web_sync_clear(c));
    return {};
  });
}

// Stores the given partitions as just uploaded and not yet verified. Rows of labels that are not
// in parts are left as they are, and a failure on one partition undoes the ones before it.
DbResult<void> save_web_sync_rows(AppContext& ctx, std::span<const PublishedPartition> parts,
                                  std::int64_t uploaded_at) {
  return write_in_transaction(ctx, [&](Connection& c) -> DbResult<void> {
    for (const auto& p : parts) KAVRO_TRY_VOID(db::web_sync_put(c, entry_of(p, uploaded_at, std::nullopt)));
    return {};
  });
}

DbResult<void> replace_web_sync_rows(AppContext& ctx, bool full_republish, std::span<const PublishedPartition> parts,
                                     std::span<const db::WebSyncEntry> previous,
                                     std::span<const std::string> uploaded_labels, std::int64_t published_at,
                                     std::span<const std::string> live_labels) {
  // Keys and pointers refer into previous and copy nothing, so the caller's entries must stay
  // alive and unchanged until the transaction is done. If a label occurs twice, the later entry
  // wins.
  std::unordered_map<std::string_view, const db::WebSyncEntry*> before;
  for (const auto& e : previous) before[e.label] = &e;
  auto contains = [](std::span<const std::string> list, std::string_view label) {
    return std::find(list.begin(), list.end(), label) != list.end();
  };
  return write_in_transaction(ctx, [&](Connection& c) -> DbResult<void> {
    // Clearing first does not lose the times to be carried over: they come from previous, held in
    // memory, and not from the table. Since it is in the transaction, a later failure brings the
    // old rows back.
    if (full_republish) KAVRO_TRY_VOID(db::web_sync_clear(c));
    for (const auto& p : parts) {
      // Starts from the values of a fresh upload. With published_at 500 and an earlier entry
      // uploaded at 300 and verified at 400, a label in uploaded_labels gets 500 and no
      // verification, while one not uploaded now keeps 300 and 400. A label in neither list gets
      // 500 and no verification.
      std::int64_t uploaded_at = published_at;
      std::optional<std::int64_t> verified_at;
      if (!contains(uploaded_labels, p.label)) {
        if (auto it = before.find(p.label); it != before.end()) {
          uploaded_at = it->second->uploaded_at;
          verified_at = it->second->verified_at;
        }
      }
      KAVRO_TRY_VOID(db::web_sync_put(c, entry_of(p, uploaded_at, verified_at)));
    }
    // Only labels in previous are candidates, so a row in the table that the caller did not pass
    // is not removed here. Running after the puts, this also deletes a row just written if its
    // label is in previous but not in live_labels.
    for (const auto& e : previous) {
      if (!contains(live_labels, e.label)) KAVRO_TRY_VOID(c.execute("DELETE FROM web_sync WHERE label = ?1", e.label));
    }
    return {};
  });
}

DbResult<void> mark_web_sync_label(AppContext& ctx, bool found, std::string_view label) {
  return pool_write(ctx, [&](Connection& c) -> DbResult<void> {
    if (found) {
      // An unknown label matches no row; that is not an error, and no row is created for it.
      KAVRO_TRY_VOID(c.execute("UPDATE web_sync SET verified_at = ?2 WHERE label = ?1", label, core::now_ms()));
    } else {
      KAVRO_TRY_VOID(c.execute("DELETE FROM web_sync WHERE label = ?1", label));
    }
    return {};
  });
}

DbResult<std::int64_t> store_ai_exchange(AppContext& ctx, std::optional<std::int64_t> conversation, std::int64_t time,
                                         std::string_view title, std::string_view question,
                                         const core::json::Value& answer) {
  core::json::Object q;
  // The question is wrapped as an object with a "text" member, because ai_messages_list parses
  // stored content as JSON and bare text would come back as null. Both messages are turned into
  // text before pool_write, so the writer is not held for that work.
  q.insert("text", core::json::Value::string(std::string(question)));
  const std::string question_json = core::json::to_text(core::json::Value::object(std::move(q)));
  const std::string answer_json = core::json::to_text(answer);
  return pool_write(ctx, [&](Connection& c) -> DbResult<std::int64_t> {
    // One exchange is both messages or nothing.
    KAVRO_TRY(auto tx, db::Transaction::begin(c));
    std::int64_t id = 0;
    if (conversation) {
      id = *conversation;
      // Does two jobs: it refreshes the time the list is sorted by, and its count of changed rows
      // shows whether the conversation still exists. Do not run another statement between this one
      // and the changes() check below.
      KAVRO_TRY_VOID(c.execute("UPDATE ai_conversations SET updated_at = ?2 WHERE id = ?1", id, time));
    }
    // A conversation deleted while its answer was being made: the answer
    // goes into a new one rather than being lost.
    if (!conversation) {
      KAVRO_TRY_VOID(c.execute("INSERT INTO ai_conversations(title, created_at, updated_at) VALUES (?1, ?2, ?2)",
                               title, time));
      id = c.last_insert_rowid();
    } else if (c.changes() == 0) {
      // Past the deleted one's id too: a plain insert would reuse it when it
      // was the newest, and the page would take it for the one it deleted.
      KAVRO_TRY_VOID(c.execute(
          "INSERT INTO ai_conversations(id, title, created_at, updated_at) "
          "VALUES (max(coalesce((SELECT max(id) FROM ai_conversations), 0), ?3) + 1, ?1, ?2, ?2)",
          title, time, *conversation));
      id = c.last_insert_rowid();
    }
    // The user message must be inserted before the assistant's, since readers sort by id and both
    // rows carry the same time.
    KAVRO_TRY_VOID(c.execute("INSERT INTO ai_messages(conversation_id, role, content, created_at) "
                             "VALUES (?1, 'user', ?2, ?3)",
                             id, question_json, time));
    KAVRO_TRY_VOID(c.execute("INSERT INTO ai_messages(conversation_id, role, content, created_at) "
                             "VALUES (?1, 'assistant', ?2, ?3)",
                             id, answer_json, time));
    // An error on any line above leaves before this commit, which also undoes a conversation
    // created for this exchange or the refreshed updated_at.
    KAVRO_TRY_VOID(tx.commit());
    return id;
  });
}

DbResult<void> write_demo_prop_rules(AppContext& ctx, const core::PropRuleSet& rules) {
  return pool_write(ctx, [&](Connection& c) -> DbResult<void> {
    KAVRO_TRY_VOID(db::prop_rule_set_insert(c, rules));
    return {};
  });
}

DbResult<void> write_demo_equity(AppContext& ctx, const core::Uuid& account, std::int64_t time,
                                 const core::Decimal& amount) {
  db::EquitySnapshot s;
  // 24 * 60 * 60 * 1000, so time has to be in milliseconds: 1'700'000'000'000 becomes
  // 1'699'913'600'000.
  s.time = time - 86'400'000;
  s.currency = "USD";
  s.balance = amount;
  s.equity = amount;
  s.source = core::SourceKind::Demo;
  s.quality = core::DataQuality::Complete;
  return pool_write(ctx, [&](Connection& c) { return db::equity_snapshots_put(c, account, s); });
}

}  // namespace kavro::app
