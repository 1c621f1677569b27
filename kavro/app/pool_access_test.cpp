// The application's database reads and writes: reader rotation, the audit
// limit, the web-copy bookkeeping, the stored questions, and faults injected
// into every transactional write.
#include "kavro/app/pool_access.hpp"

#include <gtest/gtest.h>

#include "kavro/app/events.hpp"
#include "kavro/app/helpers.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/db/migrations.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app {
namespace {

using testing::account_id;

// Holds the context that each test body works on. SetUp uses a fatal assertion, so gtest skips the
// body when the context fails to open, and the bodies can dereference ctx without checking it
// again.
class PoolAccess : public testing::AppTest {
 protected:
  void SetUp() override {
    ctx = open_ok();
    ASSERT_TRUE(ctx);
  }
  std::shared_ptr<AppContext> ctx;
};

// Builds one web-copy row in which only the label, the blob name made from it and the generation
// differ: part("a", 2) has the name "blob-a" and generation 2. The remaining fields are constants,
// so the tests tell rows apart by label and gen alone.
PublishedPartition part(const char* label, std::int64_t gen) {
  return {label, std::string("blob-") + label, "trades", 1, gen, "sha", 100, 3};
}

TEST_F(PoolAccess, ReadersInRotation) {
  // Fixes the starting point, because opening the context may already have moved the rotation on.
  // From reader 0 the six reads must use handles 0, 1, 2, 0, 1, 2.
  ctx->pool().set_next_reader(0);
  std::vector<sqlite3*> used;
  for (int i = 0; i < 6; ++i) {
    (void)pool_read(*ctx, [&](db::Connection& c) -> db::DbResult<void> {
      used.push_back(c.handle());
      return {};
    });
  }
  ASSERT_EQ(used.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(used[i], ctx->pool().reader_handle(i % 3)) << i;
}

// A request above the cap is cut down (5000 gives 2000), a missing one takes the default of 200,
// and one in range passes through unchanged.
TEST(AuditLimit, CappedAndDefaulted) {
  EXPECT_EQ(audit_read_limit(5000), 2000);
  EXPECT_EQ(audit_read_limit(std::nullopt), 200);
  EXPECT_EQ(audit_read_limit(7), 7);
}

TEST_F(PoolAccess, DatabaseInfoAndAccounts) {
  add_account(*ctx, account_id(1));
  add_account(*ctx, account_id(2));
  add_round_trip(*ctx, account_id(1), "BTCUSDT", "x", 1'700'000'000'000, "1", "2");
  auto info = with_reader_database_info(*ctx);
  ASSERT_TRUE(info.has_value());
  // In order: the schema version, two accounts, no trades and two executions. One round trip
  // stores two executions, and the trades stay at zero because no rebuild has run yet.
  EXPECT_EQ(*info, (DatabaseInfo{db::SCHEMA_VERSION, 2, 0, 2}));
  ASSERT_TRUE(read_account(*ctx, account_id(1)).has_value());
  // An unknown id is an error of kind NotFound, not a success without an account.
  EXPECT_EQ(read_account(*ctx, account_id(9)).error().kind, db::DbError::Kind::NotFound);
  EXPECT_EQ(read_all_accounts(*ctx).value().size(), 2u);
  // Archiving is a flag on the row, so the account leaves the active list but is not deleted.
  exec(*ctx, "UPDATE accounts SET archived = 1 WHERE id = '" + account_id(2).to_string() + "'");
  EXPECT_EQ(cmd_read_active_accounts(*ctx).value().size(), 1u);
  // With no rates stored the read still succeeds and holds no date; value() would throw if it had
  // failed.
  EXPECT_EQ(read_latest_fx_date(*ctx).value(), std::nullopt);
}

// The counts are read once per data version: a write shows once announced.
TEST_F(PoolAccess, DatabaseCountsFollowTheDataVersion) {
  add_account(*ctx, account_id(1));
  add_round_trip(*ctx, account_id(1), "BTCUSDT", "x", 1'700'000'000'000, "1", "2");
  EXPECT_EQ(with_reader_database_info(*ctx).value().executions, 2);
  // These two executions are in the database, but nothing has announced them, so the next read
  // still answers with the counts taken earlier.
  add_round_trip(*ctx, account_id(1), "ETHUSDT", "y", 1'700'000'100'000, "1", "2");
  EXPECT_EQ(with_reader_database_info(*ctx).value().executions, 2);
  notify_data_changed(*ctx, "test");
  const DatabaseInfo now = with_reader_database_info(*ctx).value();
  // After the announcement the rows are counted again: two executions from each of the two round
  // trips.
  EXPECT_EQ(now.executions, 4);
  ASSERT_TRUE(rebuild_all_accounts(*ctx).has_value());  // announces "rebuild"
  // The two round trips are in different symbols and become one trade each. No separate notify is
  // needed here.
  EXPECT_EQ(with_reader_database_info(*ctx).value().trades, 2);
  add_account(*ctx, account_id(2));
  EXPECT_EQ(with_reader_database_info(*ctx).value().accounts, 2) << "accounts are counted each time";
}

TEST_F(PoolAccess, DeleteAccountFaultKeepsEverything) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "x", 1'700'000'000'000, "1", "2");
  // RAISE(ABORT) undoes only the failing statement and leaves the surrounding transaction open.
  // The executions therefore come back only if delete_account_txn rolls its transaction back
  // itself.
  exec(*ctx, "CREATE TRIGGER f BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'fault'); END");
  auto r = delete_account_txn(*ctx, a);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("fault"), std::string::npos);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 2);  // the earlier deletes rolled back
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 1);
  exec(*ctx, "DROP TRIGGER f");
  // The same call succeeds once the trigger is gone, which shows that the failed attempt left
  // nothing behind that blocks a retry.
  ASSERT_TRUE(delete_account_txn(*ctx, a).has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 0);
}

TEST_F(PoolAccess, WebSyncBookkeeping) {
  const std::vector<PublishedPartition> first = {part("a", 1), part("b", 1), part("c", 1)};
  ASSERT_TRUE(save_web_sync_rows(*ctx, first, 100).has_value());
  // The flag true marks the row of that label as verified; with false the same function deletes
  // the row, as used further down.
  ASSERT_TRUE(mark_web_sync_label(*ctx, true, "b").has_value());
  // A label without a row is no error and creates none, so the count below is still three.
  ASSERT_TRUE(mark_web_sync_label(*ctx, true, "nothing").has_value());
  const auto previous = cmd_read_web_sync_rows(*ctx).value();
  ASSERT_EQ(previous.size(), 3u);
  // b kept (not uploaded now), d new, a uploaded again, c no longer live.
  const std::vector<PublishedPartition> second = {part("a", 2), part("b", 2), part("d", 2)};
  const std::vector<std::string> uploaded = {"a"};
  const std::vector<std::string> live = {"a", "b", "d"};
  // Row a is in the uploaded list, so it takes time 200 and loses any verified mark. Row b moves
  // to generation 2 but keeps time 100 and its mark. Row d has no previous row, so it takes 200
  // even though it is not listed as uploaded. Row c is missing from the live labels and is
  // removed.
  ASSERT_TRUE(replace_web_sync_rows(*ctx, false, second, previous, uploaded, 200, live).has_value());
  // The inner select sorts the rows first, because group_concat alone promises no order. The last
  // part of each entry is 1 for a verified row and 0 otherwise.
  EXPECT_EQ(text(*ctx, "SELECT group_concat(label || ':' || gen || ':' || uploaded_at || ':' || "
                       "(verified_at IS NOT NULL), ' ') FROM (SELECT * FROM web_sync ORDER BY label)"),
            "a:2:200:0 b:2:100:1 d:2:200:0");
  ASSERT_TRUE(mark_web_sync_label(*ctx, false, "d").has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync"), 2);
  // With no new rows and no live labels, the rows still stored for a and b go as well.
  ASSERT_TRUE(replace_web_sync_rows(*ctx, true, {}, previous, {}, 300, {}).has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync"), 0);
}

TEST_F(PoolAccess, TransactionalWritesRollBackOnAFault) {
  const std::vector<PublishedPartition> first = {part("a", 1), part("b", 1)};
  ASSERT_TRUE(save_web_sync_rows(*ctx, first, 100).has_value());
  const auto previous = cmd_read_web_sync_rows(*ctx).value();
  const std::string before = text(*ctx, "SELECT group_concat(label || gen, ',') FROM web_sync").value();
  // The second insert of each write fails: nothing of it may stay.
  exec(*ctx, "CREATE TRIGGER f BEFORE INSERT ON web_sync WHEN NEW.label = 'z' BEGIN SELECT RAISE(ABORT, 'fault'); "
             "END");
  // Row a comes first and is accepted with generation 5, then z hits the trigger. If the first
  // write survived, the text compared below would contain a5 instead of a1.
  const std::vector<PublishedPartition> failing = {part("a", 5), part("z", 5)};
  EXPECT_FALSE(save_web_sync_rows(*ctx, failing, 200).has_value());
  EXPECT_EQ(text(*ctx, "SELECT group_concat(label || gen, ',') FROM web_sync"), before);
  const std::vector<std::string> live = {"a", "z"};
  // The replacing write must pass the same test: neither the new generation of a nor the loss of
  // b, which is not a live label, may remain.
  EXPECT_FALSE(replace_web_sync_rows(*ctx, true, failing, previous, {}, 200, live).has_value());
  EXPECT_EQ(text(*ctx, "SELECT group_concat(label || gen, ',') FROM web_sync"), before);
  // Comparing rows is not enough, since a transaction left open on the writer connection would
  // affect the next write. This asks that connection directly after both failures.
  EXPECT_FALSE(ctx->with_writer([](db::Connection& c) { return db::DbResult<bool>(c.in_transaction()); }).value());
}

TEST_F(PoolAccess, StoredQuestionsAndDemoEquity) {
  // Without a conversation id the call opens a new conversation and returns its id.
  auto id = store_ai_exchange(*ctx, std::nullopt, 1000, "Drawdown", "qual è il mio drawdown?",
                              core::json::parse(R"({"answer":"5%"})").value());
  ASSERT_TRUE(id.has_value());
  // With an id the exchange is added to that conversation. The title given here is dropped and the
  // first one stays, while the update time moves on to 2000.
  EXPECT_EQ(store_ai_exchange(*ctx, *id, 2000, "ignored", "e ora?", core::json::Value::null()).value(), *id);
  const auto list = read_ai_conversation_list(*ctx).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Drawdown");
  EXPECT_EQ(list[0].updated_at, 2000);
  // Written by direct SQL, because the content is not valid JSON and the test needs such a row to
  // read back.
  exec(*ctx, "INSERT INTO ai_messages(conversation_id, role, content, created_at) VALUES (" + std::to_string(*id) +
                 ", 'assistant', 'not json', 3000)");
  const auto messages = read_ai_conversation_messages(*ctx, *id).value();
  // Each of the two exchanges stores a question and an answer, which makes four rows, and the
  // inserted one is the fifth.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(core::json::to_text(messages[0].content), R"({"text":"qual è il mio drawdown?"})");
  EXPECT_EQ(core::json::to_text(messages[1].content), R"({"answer":"5%"})");
  EXPECT_EQ(messages[1].created_at, 1000);
  // Content that does not parse is read as null, so one bad row does not fail the reading of the
  // whole conversation.
  EXPECT_TRUE(messages[4].content.is_null());

  const auto a = account_id(1);
  add_account(*ctx, a);
  const std::int64_t jan2 = 1'704'153'600'000;  // 2024-01-02T00:00Z
  ASSERT_TRUE(write_demo_equity(*ctx, a, jan2, core::Decimal::from_i64(10'000)).has_value());
  auto eq = read_latest_equity(*ctx, a).value();
  ASSERT_TRUE(eq);
  // The snapshot is dated one day before the time passed in, here 2024-01-01T00:00Z, so the
  // opening balance lies before the demo day itself.
  EXPECT_EQ(eq->time, jan2 - 86'400'000);
  EXPECT_EQ(eq->currency, "USD");
  EXPECT_EQ(eq->balance, core::Decimal::from_i64(10'000));
  EXPECT_EQ(eq->source, core::SourceKind::Demo);
}

TEST_F(PoolAccess, HelpersForOtherSubsystems) {
  const auto a = account_id(1);
  add_account(*ctx, a);
  add_round_trip(*ctx, a, "BTCUSDT", "t1", 1'700'000'000'000, "100", "110");
  add_round_trip(*ctx, a, "BTCUSDT", "t2", 1'700'000'600'000, "110", "100");
  // The rebuild turns the stored executions into trades; until then there are no keys for the
  // queries below to find.
  ASSERT_TRUE(rebuild_account_with_fx(*ctx, a).has_value());
  const auto k1 = text(*ctx, "SELECT key FROM trades ORDER BY open_time LIMIT 1").value();
  const auto k2 = text(*ctx, "SELECT key FROM trades ORDER BY open_time DESC LIMIT 1").value();
  // The later trade is asked for first and an unknown key sits in the middle. The answer must
  // follow the order of the request, not the opening time, and skip the unknown key without
  // failing.
  const std::vector<std::string> keys = {k2, "0000000000000000ffffffffffffffff", k1};
  auto found = read_related_trades(*ctx, keys);
  ASSERT_TRUE(found.has_value()) << found.error().display();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].key, k2);
  EXPECT_EQ((*found)[1].key, k1);
  auto demo = with_reader_demo(*ctx, a);
  ASSERT_TRUE(demo.has_value());
  EXPECT_EQ(demo->first.size(), 2u);

  const std::vector<WebSyncImage> images = {{"journal", 7, "aa"}, {"day", 7, "bb"}};
  ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) { return record_web_sync_image(c, images); }).has_value());
  // Recording the same source and attachment again replaces the hash, so aa becomes cc and no
  // third row appears. The day row has attachment 7 too and stays, which shows that the source is
  // part of what identifies an image.
  const std::vector<WebSyncImage> again = {{"journal", 7, "cc"}};
  ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) { return record_web_sync_image(c, again); }).has_value());
  EXPECT_EQ(text(*ctx, "SELECT group_concat(source || attachment || sha256, ',') FROM (SELECT * FROM "
                       "web_sync_images ORDER BY source)"),
            "day7bb,journal7cc");

  // The last millisecond of one UTC day and the first of the next, to fix the boundary exactly.
  EXPECT_EQ(utc_date_string(1'704'153'599'999), "2024-01-01");
  EXPECT_EQ(utc_date_string(1'704'153'600'000), "2024-01-02");
  EXPECT_EQ(core::json::to_text(write_rejected_row({12, "data non valida"})),
            R"({"reason":"data non valida","row":12})");
  // The entry is compared as text, so the order of its keys counts, and a missing execution id
  // must appear as null instead of being left out.
  EXPECT_EQ(write_web_warning_entry(a, 3, {"qty_not_positive", "Eseguito ignorato", std::nullopt}),
            R"({"accountId":")" + a.to_string() +
                R"(","instrumentId":3,"code":"qty_not_positive","message":"Eseguito ignorato","executionId":null})");
}

}  // namespace
}  // namespace kavro::app
