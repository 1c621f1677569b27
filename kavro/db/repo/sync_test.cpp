/*
 * Drives the sync repository functions against a test database and reads the tables back with raw
 * SQL, so what is stored is checked as well as what is returned. Runs and cursors are followed
 * from first write to damaged JSON. The batch tests all take the path of a file import: insert a
 * batch row, store its fills or ledger rows under that id, hold the rows already stored by others,
 * then undo a batch and see who owns what is left. Holds have to be recorded before the undo,
 * because they decide whether a shared row is handed over or deleted.
 */
#include "kavro/db/repo/sync.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

// Takes the parsed value without checking for failure, so the literals passed in must be valid
// JSON.
JsonValue parse_json(std::string_view text) { return core::json::parse(text).value(); }

class SyncTest : public testing::RepoTest {};

TEST_F(SyncTest, RunLifecycle) {
  const auto a = add_account(1), b = add_account(2);
  EXPECT_TRUE(sync_runs_list(conn(), a, 50).value().empty());
  // Start times alone decide the expected order: 200 sorts before 100 in account a, while b's run
  // at 150 falls between them and must not appear in a's list.
  auto r1 = sync_run_start(conn(), a, "manual", 100);
  auto r2 = sync_run_start(conn(), a, "scheduled", 200);
  auto r3 = sync_run_start(conn(), b, "initial", 150);
  ASSERT_TRUE(r1 && r2 && r3) << r1.error().display();

  // A limit of -1 returns all of the account's runs; further down, 0 returns none and 1 returns
  // one.
  auto open = sync_runs_list(conn(), a, -1);
  ASSERT_TRUE(open.has_value()) << open.error().display();
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[0].id, *r2);  // newest first
  EXPECT_EQ((*open)[0].status, "running");
  EXPECT_FALSE((*open)[0].finished_at.has_value());
  EXPECT_TRUE((*open)[0].summary.is_object());
  EXPECT_TRUE((*open)[0].warnings.empty());
  EXPECT_EQ((*open)[0].account_id, a);

  // The embedded quotes check that warnings survive being stored as JSON text and parsed back.
  const std::vector<std::string> warnings = {"uno", "due \"tre\""};
  // Only r1 is finished, so the later interruption meets one closed and one open run in the same
  // account. The summary's keys are given as b, a on purpose: the stored text has them sorted.
  ASSERT_TRUE(sync_run_finish(conn(), *r1, "partial", 300, parse_json(R"({"b":1,"a":[true]})"), std::nullopt, warnings)
                  .has_value());
  // No run has id 9999; the call still succeeds, so success does not prove that a row was updated.
  ASSERT_TRUE(sync_run_finish(conn(), 9999, "ok", 1, JsonValue(), std::nullopt, {}).has_value());
  EXPECT_EQ(text("SELECT summary FROM sync_runs WHERE id = " + std::to_string(*r1)), R"({"a":[true],"b":1})");
  EXPECT_EQ(count("SELECT error IS NULL FROM sync_runs WHERE id = " + std::to_string(*r1)), 1);

  // 999 becomes the finish time of the runs still open (r2 and b's r3), while r1 keeps its status,
  // its warnings and its finish time of 300.
  ASSERT_TRUE(sync_runs_mark_interrupted(conn(), 999).has_value());
  auto runs = sync_runs_list(conn(), a, 50).value();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[1].status, "partial");
  EXPECT_EQ(runs[1].warnings, warnings);
  EXPECT_EQ(runs[1].finished_at, 300);
  EXPECT_EQ(runs[0].status, "error");
  EXPECT_EQ(runs[0].finished_at, 999);
  EXPECT_EQ(runs[0].error, "Interrotta (chiusura dell'applicazione)");
  EXPECT_EQ(sync_runs_list(conn(), b, 50).value()[0].status, "error");  // every account's open runs
  EXPECT_TRUE(sync_runs_list(conn(), a, 0).value().empty());
  EXPECT_EQ(sync_runs_list(conn(), a, 1).value().size(), 1U);

  // Unreadable stored JSON reads as null and as an empty list, never as an error.
  exec("UPDATE sync_runs SET summary = 'not json', warnings = '[1, 2]'");
  // The two columns fail differently: the summary is not JSON at all, whereas [1, 2] parses but
  // holds numbers where strings are expected. That too gives an empty list, not a partial one.
  runs = sync_runs_list(conn(), a, 50).value();
  EXPECT_TRUE(runs[0].summary.is_null());
  EXPECT_TRUE(runs[1].warnings.empty());
  // The tolerance covers JSON columns only. Text in the integer start time makes the whole list
  // fail.
  exec("UPDATE sync_runs SET started_at = 'x'");
  EXPECT_EQ(sync_runs_list(conn(), a, 50).error().kind, DbError::Kind::Sqlite);
}

TEST_F(SyncTest, Cursors) {
  const auto a = add_account(1), b = add_account(2);
  EXPECT_FALSE(sync_cursor_get(conn(), a, "fills").value().has_value());
  ASSERT_TRUE(sync_cursor_set(conn(), a, "fills", parse_json(R"({"to":1})")).has_value());
  // A single cursor row exists at this point, so the query needs no WHERE clause.
  const auto first_time = count("SELECT updated_at FROM sync_cursors");
  ASSERT_TRUE(sync_cursor_set(conn(), a, "fills", parse_json(R"({"to":2,"a":"x"})")).has_value());
  ASSERT_TRUE(sync_cursor_set(conn(), a, "nothing", JsonValue()).has_value());
  ASSERT_TRUE(sync_cursor_set(conn(), b, "fills", JsonValue::integer(5)).has_value());
  // Two rows, one per account: the second write for a replaced its first one, so account and key
  // together identify a cursor.
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursors WHERE key = 'fills'"), 2);
  // Not strictly greater, because both writes may fall on the same clock reading.
  EXPECT_GE(count("SELECT updated_at FROM sync_cursors WHERE key = 'fills' AND account_id = '" + a.to_string() + "'"),
            first_time);
  auto got = sync_cursor_get(conn(), a, "fills").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(core::json::to_text(*got), R"({"a":"x","to":2})");
  auto null_cursor = sync_cursor_get(conn(), a, "nothing").value();
  ASSERT_TRUE(null_cursor.has_value());  // a stored JSON null is a present cursor
  EXPECT_TRUE(null_cursor->is_null());
  exec("UPDATE sync_cursors SET value = '{oops' WHERE key = 'nothing'");
  // Text that cannot be parsed gives no cursor, unlike the stored null above, which gives a
  // present one. A caller sees the damaged cursor just as if it had never been set.
  EXPECT_FALSE(sync_cursor_get(conn(), a, "nothing").value().has_value());

  ASSERT_TRUE(sync_cursors_clear(conn(), a).has_value());
  EXPECT_FALSE(sync_cursor_get(conn(), a, "fills").value().has_value());
  EXPECT_TRUE(sync_cursor_get(conn(), b, "fills").value().has_value());
}

TEST_F(SyncTest, ImportBatches) {
  const auto a = add_account(1), b = add_account(2);
  const std::string hash(64, 'a');
  auto id = import_batch_insert(conn(), a, "generic_csv", "trades.csv", hash, parse_json(R"({"rows":3,"a":[]})"));
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_TRUE(import_batch_exists(conn(), a, hash).value());
  // The duplicate check is per account: the same file may still be imported into b.
  EXPECT_FALSE(import_batch_exists(conn(), b, hash).value());
  EXPECT_FALSE(import_batch_exists(conn(), a, std::string(64, 'b')).value());

  auto list = import_batches_list(conn(), a).value();
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].rows_total + list[0].rows_imported + list[0].rows_duplicate + list[0].rows_rejected, 0);
  EXPECT_EQ(list[0].importer, "generic_csv");
  EXPECT_EQ(list[0].file_name, "trades.csv");
  EXPECT_EQ(core::json::to_text(list[0].report), R"({"a":[],"rows":3})");

  // Four different numbers, so two swapped columns would show up in the checks below.
  ASSERT_TRUE(import_batch_set_counts(conn(), *id, 10, 7, 2, 1).has_value());
  ASSERT_TRUE(import_batch_set_counts(conn(), 4242, 1, 1, 1, 1).has_value());
  list = import_batches_list(conn(), a).value();
  EXPECT_EQ(list[0].rows_total, 10);
  EXPECT_EQ(list[0].rows_imported, 7);
  EXPECT_EQ(list[0].rows_duplicate, 2);
  EXPECT_EQ(list[0].rows_rejected, 1);

  // The insert accepts a hash the account already has. Refusing a repeated file is therefore up to
  // the caller, through import_batch_exists.
  auto second = import_batch_insert(conn(), a, "x", "y", hash, JsonValue());
  ASSERT_TRUE(second.has_value());
  exec("UPDATE import_batches SET report = 'garbage' WHERE id = " + std::to_string(*second));
  list = import_batches_list(conn(), a).value();
  ASSERT_EQ(list.size(), 2U);  // same millisecond or not, both are listed
  // Looks the batch up by id, since the order of two batches created so close together is not
  // relied on.
  for (const auto& batch : list) {
    if (batch.id == *second) {
      EXPECT_TRUE(batch.report.is_null());
    }
  }
}

// Fills built here differ only in their id, so storing the same id twice is a pure repeat. Price
// and quantity are 1 and the fee is left unset; tests that need a corrected fill change one of
// these afterwards.
Execution fill(std::string id) {
  Execution e;
  e.external_id = std::move(id);
  e.stream = "import";
  e.instrument = {"EURUSD", core::MarketType::Forex};
  e.side = core::Side::Buy;
  e.position_side = core::PositionSide::Both;
  e.qty = core::Decimal::from_i64(1);
  e.price = core::Decimal::from_i64(1);
  e.source = core::SourceKind::FileImport;
  e.quality = core::DataQuality::Complete;
  return e;
}

// The ledger counterpart of fill: equal ids give equal entries.
LedgerEntry movement(std::string id) {
  LedgerEntry l;
  l.external_id = std::move(id);
  l.stream = "import";
  l.kind = core::LedgerKind::Swap;
  l.asset = "USD";
  l.amount = core::Decimal::from_i64(-1);
  l.source = core::SourceKind::FileImport;
  return l;
}

TEST_F(SyncTest, UndoOfAnImportIsAllOrNothing) {
  const auto a = add_account(1, core::ProviderId::GenericImport);
  InstrumentResolver r(core::ProviderId::GenericImport, a);
  const auto batch = import_batch_insert(conn(), a, "csv", "f.csv", std::string(64, 'c'), JsonValue()).value();
  const auto other = import_batch_insert(conn(), a, "csv", "g.csv", std::string(64, 'd'), JsonValue()).value();
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e1"), fill("e2")}, batch).has_value());
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e3")}, other).has_value());
  // No batch id marks the row as a sync's, which undoing an import must leave alone.
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e4")}, std::nullopt).has_value());
  ASSERT_TRUE(ledger_insert(conn(), a, r, std::vector{movement("l1")}, batch).has_value());
  ASSERT_TRUE(ledger_insert(conn(), a, r, std::vector{movement("l2")}, other).has_value());

  // A failing ledger delete rolls the fills' delete back too.
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON ledger BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = delete_import_batch(conn(), batch);
  ASSERT_FALSE(failed.has_value());
  // The failed undo must also close its own transaction; otherwise the retry below would start
  // inside one, which delete_import_batch does not allow.
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM ledger"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 2);
  exec("DROP TRIGGER temp.refuse");

  // The same call succeeds once the trigger is gone, so the failed attempt left nothing behind
  // that blocks a retry.
  ASSERT_TRUE(delete_import_batch(conn(), batch).has_value());
  EXPECT_EQ(text("SELECT group_concat(external_id) FROM (SELECT external_id FROM executions ORDER BY external_id)"),
            "e3,e4");
  EXPECT_EQ(text("SELECT group_concat(external_id) FROM ledger"), "l2");
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
  ASSERT_TRUE(delete_import_batch(conn(), 777).has_value());

  // Deleting a batch row alone keeps its rows, with the batch id cleared.
  exec("DELETE FROM import_batches WHERE id = " + std::to_string(other));
  // Since removing the row merely clears the link, an undo has to deal with the fills and ledger
  // rows before it drops the batch row; afterwards nothing would tell which rows were the batch's.
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE external_id = 'e3' AND import_batch_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ledger WHERE external_id = 'l2' AND import_batch_id IS NULL"), 1);
}

TEST_F(SyncTest, UndoHandsSharedRowsToTheOldestOtherBatchAndIdsOnlyGrow) {
  const auto a = add_account(1, core::ProviderId::GenericImport);
  InstrumentResolver r(core::ProviderId::GenericImport, a);
  // The three files share one hash, which has no part in handing rows over.
  auto batch = [&](const char* name) {
    return import_batch_insert(conn(), a, "csv", name, std::string(64, 'c'), JsonValue()).value();
  };
  // Three files: b repeats e2 and l1 of a, c repeats e2 of both; e4 came from a sync.
  const auto first = batch("a.csv");
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e1"), fill("e2")}, first).has_value());
  ASSERT_TRUE(ledger_insert(conn(), a, r, std::vector{movement("l1")}, first).has_value());
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e4")}, std::nullopt).has_value());
  const auto second = batch("b.csv");
  const auto b_fills = std::vector{fill("e2"), fill("e3"), fill("e4")};
  // Stores just e3, as e2 and e4 are already there. The whole delivery is then passed to the hold
  // call, which picks out e2: e3 is the batch's own and e4 a sync's.
  ASSERT_TRUE(executions_insert(conn(), a, r, b_fills, second).has_value());
  ASSERT_TRUE(import_batch_hold_executions(conn(), second, a, b_fills).has_value());
  ASSERT_TRUE(ledger_insert(conn(), a, r, std::vector{movement("l1")}, second).has_value());
  ASSERT_TRUE(import_batch_hold_ledger(conn(), second, a, std::vector{movement("l1")}).has_value());
  const auto third = batch("c.csv");
  ASSERT_TRUE(import_batch_hold_executions(conn(), third, a, std::vector{fill("e2")}).has_value());
  // Neither a sync's row nor the batch's own is held.
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_holds"), 3);

  // The counts match file b: of e2, e3, e4 and l1 only e3 was new, so 1 imported and 3 duplicates.
  ASSERT_TRUE(import_batch_set_counts(conn(), second, 4, 1, 3, 0).has_value());
  // e1 has no holder and is deleted. e2 is held by the second and third batches and goes to the
  // second, the older; l1 goes to its only holder.
  ASSERT_TRUE(delete_import_batch(conn(), first).has_value());
  EXPECT_EQ(text("SELECT group_concat(external_id || ':' || coalesce(import_batch_id, 'sync'), ' ') FROM "
                 "(SELECT * FROM executions ORDER BY external_id)"),
            "e2:" + std::to_string(second) + " e3:" + std::to_string(second) + " e4:sync");
  EXPECT_EQ(text("SELECT external_id || ':' || import_batch_id FROM ledger"), "l1:" + std::to_string(second));
  // Two rows handed over (e2 and l1) move from duplicates to imported: 1 + 2 = 3 and 3 - 2 = 1.
  // The fourth row, e4, still belongs to the sync and stays a duplicate.
  EXPECT_EQ(text("SELECT rows_imported || '/' || rows_duplicate FROM import_batches WHERE id = " +
                 std::to_string(second)),
            "3/1");
  // e2 is b's now and c still holds it: undoing c keeps it with b, undoing b
  // then removes it.
  ASSERT_TRUE(delete_import_batch(conn(), third).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE external_id = 'e2' AND import_batch_id = " +
                  std::to_string(second)),
            1);
  // With no holder left, e2, e3 and l1 are deleted along with their batch.
  ASSERT_TRUE(delete_import_batch(conn(), second).has_value());
  EXPECT_EQ(text("SELECT group_concat(external_id) FROM executions"), "e4");
  EXPECT_EQ(count("SELECT count(*) FROM ledger"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_holds"), 0);

  // The id of the last batch, undone, is not given again.
  const auto next = batch("d.csv");
  // The table is empty here, where a plain SQLite rowid would start again from 1. Ids that only
  // grow keep an old id from naming a later import.
  EXPECT_EQ(next, third + 1);
}

}  // namespace
// A delivery checked against keys read before it, with the duplicates' rows
// held by id, stores and holds what the per-fill lookups and holds do.
// A file that repeats fills with other values: each differing fill is
// counted; one another batch stored keeps the file's values for that
// batch's undo, a sync's fill stays as the sync stored it.
TEST_F(SyncTest, CorrectedFillsAreCountedAndKeptForTheUndo) {
  const auto a = add_account(1, core::ProviderId::GenericImport);
  InstrumentResolver r(core::ProviderId::GenericImport, a);
  const auto first = import_batch_insert(conn(), a, "csv", "a.csv", std::string(64, 'c'), JsonValue()).value();
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e1"), fill("e2")}, first).has_value());
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("s1")}, std::nullopt).has_value());
  const auto second = import_batch_insert(conn(), a, "csv", "b.csv", std::string(64, 'd'), JsonValue()).value();
  auto e1 = fill("e1");
  // e1 differs from the stored fill by price and s1 by a fee where none is stored; e2 is an exact
  // repeat.
  e1.price = core::Decimal::from_i64(2);
  auto s1 = fill("s1");
  s1.fee = core::Decimal::from_i64(1);
  const std::vector delivered{e1, fill("e2"), s1};
  std::vector<std::int64_t> rows;
  std::vector<std::size_t> at;
  // With a null key set, duplicates are found by lookup. For each one, rows receives the id of the
  // stored row and at its index in delivered, so the two lists run in parallel.
  ASSERT_TRUE(executions_insert_known(conn(), a, r, delivered, second, KnownFills{nullptr, &rows, &at}).has_value());
  ASSERT_EQ(at, (std::vector<std::size_t>{0, 1, 2}));
  // Counts e1 and s1, but saves values for e1 alone: s1 belongs to a sync and is never handed to a
  // batch, so its new fee would have no use.
  auto differing = executions_note_corrections(conn(), a, r, delivered, at, rows, second);
  ASSERT_TRUE(differing.has_value()) << differing.error().display();
  EXPECT_EQ(*differing, 2U);
  EXPECT_EQ(text("SELECT group_concat(price || '@' || batch_id) FROM import_batch_fill_values"),
            "2@" + std::to_string(second));
  ASSERT_TRUE(import_batch_hold_execution_rows(conn(), second, rows).has_value());
  // Stored values are untouched until the first batch is undone.
  EXPECT_EQ(text("SELECT group_concat(external_id || ':' || price || ':' || coalesce(fee, '-'), ' ') FROM "
                 "(SELECT * FROM executions ORDER BY external_id)"),
            "e1:1:- e2:1:- s1:1:-");
  // Both fills pass to the second batch. e1 takes the saved price 2; e2, with nothing saved, keeps
  // 1.
  ASSERT_TRUE(delete_import_batch(conn(), first).has_value());
  EXPECT_EQ(text("SELECT group_concat(external_id || ':' || price || ':' || import_batch_id, ' ') FROM "
                 "(SELECT * FROM executions WHERE import_batch_id IS NOT NULL ORDER BY external_id)"),
            "e1:2:" + std::to_string(second) + " e2:1:" + std::to_string(second));
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_fill_values"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM rebuild_due WHERE mark = 1"), 1);
}

TEST_F(SyncTest, KeysReadOnceGiveTheSameDuplicatesAndHolds) {
  const auto a = add_account(1, core::ProviderId::GenericImport);
  const auto other = add_account(2, core::ProviderId::GenericImport);
  InstrumentResolver r(core::ProviderId::GenericImport, a);
  InstrumentResolver ro(core::ProviderId::GenericImport, other);
  auto batch = [&](const core::Uuid& acc, const char* name) {
    return import_batch_insert(conn(), acc, "csv", name, std::string(64, 'c'), JsonValue()).value();
  };
  // e1..e3 from a file, e4 from a sync, e5 from another file, e6 under another
  // account; e2's row is dropped, so the rows of the first file are not consecutive.
  const auto first = batch(a, "a.csv");
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e1"), fill("e2"), fill("e3")}, first));
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e4")}, std::nullopt));
  ASSERT_TRUE(executions_insert(conn(), a, r, std::vector{fill("e5")}, batch(a, "b.csv")));
  ASSERT_TRUE(executions_insert(conn(), other, ro, std::vector{fill("e6")}, batch(other, "x.csv")));
  exec("DELETE FROM executions WHERE external_id = 'e2'");

  // Loaded before the delivery, so these keys know nothing of fills the delivery itself adds.
  const auto keys = StoredExecutionKeys::load(conn(), a);
  ASSERT_TRUE(keys) << keys.error().display();
  // The four are e1, e3, e4 and e5.
  EXPECT_EQ(keys->size(), 4U);
  EXPECT_TRUE(keys->find("import", "e1").has_value());
  // A match needs the same account, the same stream and the whole id; the last check shows that a
  // mere prefix finds nothing.
  EXPECT_FALSE(keys->find("import", "e6").has_value());
  EXPECT_FALSE(keys->find("other", "e1").has_value());
  EXPECT_FALSE(keys->find("import", "e").has_value());

  // The new file: known fills of each kind, a new one, and the new one again.
  const auto delivery = std::vector{fill("e1"), fill("e3"), fill("e4"), fill("e5"), fill("e6"), fill("e7"), fill("e7")};
  const auto latest = batch(a, "c.csv");
  std::vector<std::int64_t> duplicates;
  // The second e7 is absent from the loaded keys, yet must still count as a duplicate of the
  // first.
  const auto counts = executions_insert_known(conn(), a, r, delivery, latest, KnownFills{&*keys, &duplicates});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(counts->first, 2U);   // e6 (this account has none) and e7
  EXPECT_EQ(counts->second, 5U);  // e1, e3, e4, e5 and e7's repeat
  EXPECT_EQ(duplicates.size(), 5U);
  // The ids passed in include e4 and e7, which must not be held. The gap left by e2 separates e1
  // from e3, e4 and e5, so the sync's e4 sits inside a run of ids and has to be skipped within the
  // range.
  ASSERT_TRUE(import_batch_hold_execution_rows(conn(), latest, duplicates));
  // Held: the rows of the other files; not the sync's nor the batch's own.
  EXPECT_EQ(text("SELECT group_concat(e.external_id) FROM (SELECT e.external_id FROM import_batch_holds h JOIN "
                 "executions e ON e.id = h.row_id WHERE h.batch_id = " +
                 std::to_string(latest) + " ORDER BY e.external_id) e"),
            "e1,e3,e5");

  // Without keys the same delivery again finds all seven stored, by lookups.
  duplicates.clear();
  // The list was emptied first so that its size reflects this call alone. It reaches seven for six
  // distinct fills, because e7's row is reported twice.
  const auto again = executions_insert_known(conn(), a, r, delivery, batch(a, "d.csv"), KnownFills{nullptr, &duplicates});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, 0U);
  EXPECT_EQ(again->second, delivery.size());
  EXPECT_EQ(duplicates.size(), delivery.size());
}

}  // namespace kavro::db
