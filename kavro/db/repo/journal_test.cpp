/*
 * Checks the journal store by calling its functions on the fixture's connection, then comparing
 * what they return with the rows left in the tables. Writes go through plain, tracked and timed
 * variants, and reads come back by key, as a list, as counts or as image bytes. Many tests are
 * tables of cases run in one loop over a shared database, so a case that leaves rows or triggers
 * behind would disturb the next. Refusals are matched on error kind and exact Italian text, so
 * rewording a message means changing it here too.
 */
#include "kavro/db/repo/journal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/field_times.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/testing/journal_fixture.hpp"

namespace kavro::db {
namespace {

using core::Decimal;
using testing::JournalStoreTest;

// n counts copies of s, not bytes: ten copies of a two-byte character make twenty bytes. The
// length cases below rely on that difference.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

JournalEntry entry_for(std::string key) {
  JournalEntry e;
  e.trade_key = std::move(key);
  return e;
}

// The parse result is dereferenced without a check, so pass only text that is a valid decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Only the first four signature bytes are set and the rest stay zero, so the size can be chosen
// freely. A size below four cuts the signature short, which the three-byte rejection case uses.
std::vector<std::uint8_t> png(std::size_t size) {
  std::vector<std::uint8_t> b(size, 0);
  const std::uint8_t sig[] = {0x89, 0x50, 0x4E, 0x47};
  for (std::size_t i = 0; i < 4 && i < size; ++i) b[i] = sig[i];
  return b;
}

// A literal becomes a string_view that ends at its first zero byte, so this suits only signatures
// that contain none.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class JournalTest : public JournalStoreTest {};

// One edit applied to an otherwise valid entry, with the outcome expected from it. The kind is not
// looked at when text is empty, which is why accepted cases leave it as {}.
struct UpsertCase {
  const char* what;
  std::function<void(JournalEntry&)> edit;
  bool require_trade;
  DbError::Kind kind;
  std::string text;  // empty: accepted
};

// Cases with two faults at once pin the order of the checks: rating, notes, lessons, entry reason,
// exit reason, and only then the trade lookup. Swapping two checks would change which message the
// user sees.
TEST_F(JournalTest, UpsertValidatesInOrderAndWritesNothingOnFailure) {
  add_trade("T1");
  const std::string too_long = repeat("x", 20'001);
  const std::string limit = repeat("x", 20'000);
  const std::string msg = ": testo troppo lungo (max 20.000 byte)";
  // Text limits count bytes of the text as given. 10,001 copies of è are 20,002 bytes and are
  // refused, and so is a space followed by 20,000 letters, although trimming would bring it back
  // to the limit. Trade keys are looked up untrimmed, so " T1" does not find T1.
  const std::vector<UpsertCase> cases = {
      {"rating 0", [](JournalEntry& e) { e.rating = 0; }, true, DbError::Kind::Constraint,
       "la valutazione deve essere tra 1 e 5"},
      {"rating 6 before a long text",
       [&](JournalEntry& e) {
         e.rating = 6;
         e.notes = too_long;
       },
       true, DbError::Kind::Constraint, "la valutazione deve essere tra 1 e 5"},
      {"notes 20001 bytes", [&](JournalEntry& e) { e.notes = too_long; }, true, DbError::Kind::Constraint,
       "note" + msg},
      {"notes of 10001 two-byte characters", [](JournalEntry& e) { e.notes = repeat("è", 10'001); }, true,
       DbError::Kind::Constraint, "note" + msg},
      {"notes counted before trimming", [&](JournalEntry& e) { e.notes = " " + limit; }, true,
       DbError::Kind::Constraint, "note" + msg},
      {"notes before lessons",
       [&](JournalEntry& e) {
         // Lessons is assigned first, yet the error must name the notes: the order comes from the
         // store's checks, not from the edit.
         e.lessons = too_long;
         e.notes = too_long;
       },
       true, DbError::Kind::Constraint, "note" + msg},
      {"lessons before entry reason",
       [&](JournalEntry& e) {
         e.entry_reason = too_long;
         e.lessons = too_long;
       },
       true, DbError::Kind::Constraint, "lezioni" + msg},
      {"entry reason before exit reason",
       [&](JournalEntry& e) {
         e.exit_reason = too_long;
         e.entry_reason = too_long;
       },
       true, DbError::Kind::Constraint, "motivazione ingresso" + msg},
      {"exit reason", [&](JournalEntry& e) { e.exit_reason = too_long; }, true, DbError::Kind::Constraint,
       "motivazione uscita" + msg},
      {"long text before the missing trade",
       [&](JournalEntry& e) {
         // Both the key and the exit reason are bad here. The text error must win, so the trade
         // lookup has to come after the length checks.
         e.trade_key = "missing";
         e.exit_reason = too_long;
       },
       true, DbError::Kind::Constraint, "motivazione uscita" + msg},
      {"missing trade", [](JournalEntry& e) { e.trade_key = " T1"; }, true, DbError::Kind::NotFound, "trade  T1"},
      {"blank key without trade lookup", [](JournalEntry& e) { e.trade_key = " \t "; }, false,
       DbError::Kind::Constraint, "chiave del trade non valida"},
      {"301-byte key", [](JournalEntry& e) { e.trade_key = repeat("k", 301); }, false, DbError::Kind::Constraint,
       "chiave del trade non valida"},
      {"300-byte key is accepted", [](JournalEntry& e) { e.trade_key = repeat("k", 300); }, false, {}, ""},
      {"no trade needed when not required", [](JournalEntry& e) { e.trade_key = "no-such-trade"; }, false, {}, ""},
      {"texts of exactly 20000 bytes",
       [&](JournalEntry& e) {
         // The limit holds for each field on its own: these four together hold 80,000 bytes and
         // are still accepted.
         e.notes = limit;
         e.lessons = limit;
         e.entry_reason = limit;
         e.exit_reason = limit;
         e.strategy = too_long;  // no limit
       },
       true, {}, ""},
      {"ratings 1 and 5 are the ends", [](JournalEntry& e) { e.rating = 5; }, true, {}, ""},
  };
  for (const UpsertCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one database, so the previous case's rows must go before the counts of 1 and
    // 0 below can mean anything. The trades table is left alone because T1 is still needed.
    exec("DELETE FROM journal_entries; DELETE FROM trade_tags; DELETE FROM strategies;");
    JournalEntry e = entry_for("T1");
    // The tag and the strategy give a save something to write outside journal_entries, so a
    // refused save that had already stored either one could be noticed.
    e.tags = {"tag"};
    e.strategy = "S";
    // The edit runs last so that it can override any default, the trade key included.
    c.edit(e);
    auto r = journal_upsert(conn(), e, c.require_trade);
    if (c.text.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), 1);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
    // This is zero although T1 is in the trades table, so the fixture's count does not include
    // trades.
    EXPECT_EQ(user_rows(), 0);
  }
}

// The text field holds the bare message, while display() puts a prefix in front that depends on
// the error kind.
TEST_F(JournalTest, ErrorsDisplayWithTheirPrefixes) {
  JournalEntry e = entry_for("missing");
  e.rating = 9;
  EXPECT_EQ(journal_upsert(conn(), e, true).error().display(), "vincolo violato: la valutazione deve essere tra 1 e 5");
  // With no rating the same entry passes the rating check and gets as far as the missing trade,
  // which also shows that a null rating is valid.
  e.rating = std::nullopt;
  EXPECT_EQ(journal_upsert(conn(), e, true).error().display(), "non trovato: trade missing");
}

TEST_F(JournalTest, StoredFormsAreTrimmedNormalisedAndReadBack) {
  add_trade("T1");
  // An archived strategy with recognisable values, so that the later save under the same name can
  // be shown to leave every column untouched.
  exec("INSERT INTO strategies (name, description, archived, created_at) VALUES ('Old', 'kept', 1, 5)");
  JournalEntry e = entry_for("T1");
  // A text that is empty after trimming is stored as NULL, not as an empty string, and reads back
  // as nullopt.
  e.notes = "   ";
  e.strategy = "  Breakout \t";
  e.setup = " flag ";
  // Trimming covers Unicode spaces too: a no-break space in front and an ideographic space behind.
  e.lessons = "\u00a0wait\u3000";
  // Each tag is trimmed, then blanks, duplicates and names over 64 long are dropped without an
  // error and the rest is sorted. Six inputs become three: a, b and the 64-letter one.
  e.tags = {" b ", "a", "a", "", repeat("t", 65), repeat("u", 64)};
  e.mistakes = {"late", " early"};
  e.emotions = {"fear", "fear"};
  // Decimals are stored in their shortest form, so 1.50 becomes 1.5 and 2.000 becomes 2.
  e.manual_sl = dec("1.50");
  e.manual_tp = dec("2.000");
  // Attachments and created_at are not taken from the entry passed in. The read below finds no
  // attachment and a creation time other than 42.
  e.attachments = {JournalAttachment{99, "ignored", "image/png", 1, 1}};
  e.created_at = 42;
  ASSERT_TRUE(journal_upsert(conn(), e, true).has_value());

  EXPECT_EQ(count("SELECT count(*) FROM journal_entries WHERE notes IS NULL AND rating IS NULL"), 1);
  EXPECT_EQ(text("SELECT strategy FROM journal_entries"), "Breakout");
  EXPECT_EQ(text("SELECT setup FROM journal_entries"), "flag");
  EXPECT_EQ(text("SELECT lessons FROM journal_entries"), "wait");
  EXPECT_EQ(text("SELECT tags FROM journal_entries"), "[\"a\",\"b\",\"" + repeat("u", 64) + "\"]");
  EXPECT_EQ(text("SELECT mistakes FROM journal_entries"), "[\"early\",\"late\"]");
  EXPECT_EQ(text("SELECT emotions FROM journal_entries"), "[\"fear\"]");
  EXPECT_EQ(text("SELECT manual_sl FROM journal_entries"), "1.5");
  EXPECT_EQ(text("SELECT manual_tp FROM journal_entries"), "2");
  // The tags live twice, as JSON in the entry and as rows in trade_tags, and both must hold the
  // same cleaned list.
  EXPECT_EQ(texts("SELECT tag FROM trade_tags WHERE trade_key = 'T1' ORDER BY tag"),
            (std::vector<std::string>{"a", "b", repeat("u", 64)}));
  // Saving an entry under a strategy name that does not exist yet also creates the strategy row,
  // using the trimmed name.
  EXPECT_EQ(texts("SELECT name FROM strategies ORDER BY name"), (std::vector<std::string>{"Breakout", "Old"}));

  // The same strategy, archived, stays as it is.
  e.strategy = "Old";
  ASSERT_TRUE(journal_upsert(conn(), e, true).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM strategies WHERE name = 'Old' AND archived = 1 AND description = 'kept' "
                  "AND created_at = 5"),
            1);

  auto got = journal_entry_get(conn(), "T1");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // The outer layer reports a database error and the inner one whether the entry exists, hence the
  // double dereference below.
  ASSERT_TRUE(got->has_value());
  const JournalEntry& g = **got;
  EXPECT_EQ(g.trade_key, "T1");
  EXPECT_EQ(g.notes, std::nullopt);
  EXPECT_EQ(g.strategy, "Old");
  EXPECT_EQ(g.tags, (std::vector<std::string>{"a", "b", repeat("u", 64)}));
  ASSERT_TRUE(g.manual_sl.has_value());
  EXPECT_EQ(g.manual_sl->to_string(), "1.5");
  EXPECT_EQ(g.manual_tp->to_string(), "2");
  EXPECT_TRUE(g.attachments.empty());
  EXPECT_NE(g.created_at, 42);
  // An unknown key is a successful read with no entry, not a NotFound error.
  EXPECT_EQ(journal_entry_get(conn(), "T2").value(), std::nullopt);
}

TEST_F(JournalTest, SecondUpsertKeepsCreatedAtAndReplacesTags) {
  add_trade("T1");
  JournalEntry e = entry_for("T1");
  e.tags = {"a", "b"};
  ASSERT_TRUE(journal_upsert(conn(), e, true).has_value());
  const auto first = journal_entry_get(conn(), "T1").value().value();
  // Timestamps are in milliseconds, so without a pause both saves could fall in the same one and
  // the strict comparison of updated_at would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  e.tags = {"c"};
  ASSERT_TRUE(journal_upsert(conn(), e, true).has_value());
  const auto second = journal_entry_get(conn(), "T1").value().value();
  // A first save must give both columns the same value, so they cannot come from two separate
  // clock reads.
  EXPECT_EQ(first.created_at, first.updated_at);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GT(second.updated_at, first.updated_at);
  // The old tags a and b must be gone: a save replaces the set and does not add to it.
  EXPECT_EQ(texts("SELECT tag FROM trade_tags WHERE trade_key = 'T1'"), (std::vector<std::string>{"c"}));
}

TEST_F(JournalTest, ListMarksOrphansAndOrdersByLastUpdate) {
  add_trade("A");
  add_trade("B");
  ASSERT_TRUE(journal_upsert(conn(), entry_for("A"), true).has_value());
  ASSERT_TRUE(journal_upsert(conn(), entry_for("B"), true).has_value());
  // C never had a trade, while B loses its trade further down. Both ways of becoming an orphan
  // must set the flag.
  ASSERT_TRUE(journal_upsert(conn(), entry_for("C"), false).has_value());
  // The three saves may share a millisecond, so the times are set by hand. With A at 300, C at 200
  // and B at 100, newest first gives A, C, B, which differs from the order by key.
  exec("UPDATE journal_entries SET updated_at = CASE trade_key WHEN 'A' THEN 300 WHEN 'B' THEN 100 ELSE 200 END");
  // Deleting a trade must leave its journal entry in place, now marked as an orphan.
  exec("DELETE FROM trades WHERE key = 'B'");
  auto list = journal_entries_list(conn());
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].first.trade_key, "A");
  EXPECT_FALSE((*list)[0].second);
  EXPECT_EQ((*list)[1].first.trade_key, "C");
  EXPECT_TRUE((*list)[1].second);
  EXPECT_EQ((*list)[2].first.trade_key, "B");
  EXPECT_TRUE((*list)[2].second);

  // A damaged row fails the whole list.
  exec("UPDATE journal_entries SET tags = 'not json' WHERE trade_key = 'B'");
  auto bad = journal_entries_list(conn());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, DbError::Kind::Serialization);
}

TEST_F(JournalTest, DeleteRemovesEverythingAndLeavesTwelveTombstones) {
  add_trade("T1");
  JournalEntry e = entry_for("T1");
  e.tags = {"a"};
  e.notes = "n";
  ASSERT_TRUE(journal_save_tracked(conn(), e).has_value());
  ASSERT_TRUE(journal_attachment_add(conn(), "T1", "x.png", "image/png", png(8)).has_value());
  // T2 has an image but no entry. It must survive, which shows that the delete is limited to its
  // own key.
  ASSERT_TRUE(journal_attachment_add(conn(), "T2", "y.png", "image/png", png(8)).has_value());

  // Deleting a key that has no rows also succeeds and leaves the same tombstones as a real delete.
  for (const char* key : {"T1", "never-existed"}) {
    SCOPED_TRACE(key);
    // Read before the call so that it is a lower bound for the tombstone times, whatever the clock
    // says during the delete.
    const std::int64_t before = core::now_ms();
    ASSERT_TRUE(journal_entry_delete(conn(), key).has_value());
    auto times = field_times_get(conn(), "journal", key).value();
    ASSERT_EQ(times.size(), 12u);
    for (std::string_view f : kJournalTrackedFields) {
      ASSERT_TRUE(times.contains(std::string(f))) << f;
      // One delete stamps all its fields with a single time, so each is compared with the same
      // reference field.
      EXPECT_EQ(times[std::string(f)], times["strategy"]);
    }
    EXPECT_GE(times["notes"], before);
  }
  EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM trade_tags"), 0);
  EXPECT_EQ(texts("SELECT trade_key FROM journal_attachments"), (std::vector<std::string>{"T2"}));
}

TEST_F(JournalTest, SavesAndDeletesAreAllOrNothing) {
  add_trade("T1");
  JournalEntry e = entry_for("T1");
  e.notes = "old";
  e.tags = {"old"};
  ASSERT_TRUE(journal_save_tracked(conn(), e).has_value());
  // The tracked save has just written field times. Clearing them lets each case below expect
  // exactly zero rows if its write is rolled back.
  exec("DELETE FROM journal_field_times");
  // The whole entry is compared with this copy after each failure, so even a changed timestamp
  // would count as a partial write.
  const auto stored = journal_entry_get(conn(), "T1").value().value();

  struct Case {
    const char* what;
    const char* failing_table;
    std::function<DbResult<void>()> write;
  };
  // Notes, tags and strategy all differ from the stored entry, so any part of the edit that
  // survives a failure shows up. Fresh is a new name, which forces an insert into strategies.
  JournalEntry edit = entry_for("T1");
  edit.notes = "new";
  edit.tags = {"new"};
  edit.strategy = "Fresh";
  // Each case breaks a table other than journal_entries, so the entry itself may already have been
  // changed or deleted when the error comes and has to be restored.
  const std::vector<Case> cases = {
      {"upsert failing on its tag rows", "trade_tags", [&] { return journal_upsert(conn(), edit, true); }},
      {"upsert failing on the strategy row", "strategies", [&] { return journal_upsert(conn(), edit, true); }},
      {"tracked save failing on its write times", "journal_field_times",
       [&] { return journal_save_tracked(conn(), edit); }},
      {"delete failing on its tombstones", "journal_field_times", [&] { return journal_entry_delete(conn(), "T1"); }},
      {"phone edit failing on its times", "journal_field_times",
       [&] { return journal_upsert_with_times(conn(), edit, {{"notes", 5}}); }},
      {"phone delete failing on its times", "journal_field_times",
       [&] { return journal_delete_with_times(conn(), "T1", {{"notes", 5}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fail_inserts_into(c.failing_table);
    auto r = c.write();
    // Dropped before the assertions because a failed ASSERT leaves the test at once, and because a
    // trigger left in place would also break the next case.
    exec(std::string("DROP TRIGGER temp.fail_") + c.failing_table);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DbError::Kind::Sqlite);
    EXPECT_EQ(journal_entry_get(conn(), "T1").value(), stored);
    EXPECT_EQ(texts("SELECT tag FROM trade_tags"), (std::vector<std::string>{"old"}));
    EXPECT_EQ(count("SELECT count(*) FROM strategies"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM journal_field_times"), 0);
  }
  // A failed write must also end its transaction, or later statements on this connection would run
  // inside it.
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(JournalTest, CountsByStrategyTagMistakeAndEmotion) {
  struct Row {
    const char* key;
    std::optional<std::string> strategy;
    std::vector<std::string> tags, mistakes, emotions;
  };
  const std::vector<Row> rows = {
      {"k1", "Trend", {"x", "y"}, {"late"}, {"fear", "greed"}},
      {"k2", "Trend", {"y"}, {"late", "early"}, {"fear"}},
      {"k3", "Break", {"z", "y"}, {"early"}, {}},
  };
  for (const Row& r : rows) {
    JournalEntry e = entry_for(r.key);
    e.strategy = r.strategy;
    e.tags = r.tags;
    e.mistakes = r.mistakes;
    e.emotions = r.emotions;
    // No trades exist in this test, so the trade requirement is switched off.
    ASSERT_TRUE(journal_upsert(conn(), e, false).has_value());
  }
  // These two rows have no entries behind them. Unused must be listed with zero, while Archived
  // must not be listed at all.
  exec("INSERT INTO strategies (name, created_at) VALUES ('Unused', 1), ('Archived', 1);"
       "UPDATE strategies SET archived = 1 WHERE name = 'Archived'");
  using Counts = std::vector<std::pair<std::string, std::int64_t>>;
  // Strategies come in name order, not by count: Break with 1 stands before Trend with 2.
  EXPECT_EQ(strategies_with_counts(conn()).value(), (Counts{{"Break", 1}, {"Trend", 2}, {"Unused", 0}}));
  // Tags come by falling count, then by name. y appears in all three rows and leads with 3, and x
  // and z tie at 1.
  EXPECT_EQ(tag_counts(conn()).value(), (Counts{{"y", 3}, {"x", 1}, {"z", 1}}));
  EXPECT_EQ(mistake_or_emotion_counts(conn(), "mistakes").value(), (Counts{{"early", 2}, {"late", 2}}));
  EXPECT_EQ(mistake_or_emotion_counts(conn(), "emotions").value(), (Counts{{"fear", 2}, {"greed", 1}}));
  // Only the exact names mistakes and emotions are accepted. Another real column, different
  // capitals, an empty name and a name carrying SQL are all refused, with the given text repeated
  // in the message.
  for (const char* column : {"tags", "Mistakes", "", "mistakes) v; DROP TABLE trades; --"}) {
    auto r = mistake_or_emotion_counts(conn(), column);
    ASSERT_FALSE(r.has_value()) << column;
    EXPECT_EQ(r.error().kind, DbError::Kind::Constraint);
    EXPECT_EQ(r.error().text, std::string("colonna non valida: ") + column);
  }
}

// The checks run in the order MIME type, size, signature, and the cases with two faults fix that
// order.
TEST_F(JournalTest, ImageChecksAtTheirLimitsAndSignatures) {
  // The mark sits at bytes 8 to 11, so twelve bytes hold it in full and are still refused; one
  // more byte makes the image acceptable.
  std::vector<std::uint8_t> webp12(12, 0);
  std::copy_n("WEBP", 4, webp12.begin() + 8);
  std::vector<std::uint8_t> webp13 = webp12;
  webp13.push_back(0);
  const std::string only_mime = "sono accettate solo immagini PNG, JPEG, WEBP o GIF";
  // The 15 MB of the message are binary: 15 * 1024 * 1024 = 15,728,640 bytes pass and one more
  // does not.
  const std::string too_big = "immagine troppo grande (max 15 MB)";
  const std::string not_image = "il file non è un'immagine valida";
  struct Case {
    const char* what;
    std::string mime;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: accepted
  };
  // The declared type and the bytes are checked separately. PNG bytes declared as webp pass,
  // because the signature has to match some accepted format and not the declared one.
  const std::vector<Case> cases = {
      {"PNG of exactly 15 MiB", "image/png", png(15'728'640), ""},
      {"one byte more", "image/png", png(15'728'641), too_big},
      {"MIME in capitals", "IMAGE/PNG", png(10), only_mime},
      {"the jpg alias", "image/jpg", bytes_of("\xFF\xD8\xFF"), only_mime},
      {"MIME checked before size", "image/bmp", png(15'728'641), only_mime},
      {"size checked before signature", "image/gif", std::vector<std::uint8_t>(15'728'641, 0), too_big},
      {"PNG bytes declared webp", "image/webp", png(16), ""},
      {"JPEG of three bytes", "image/jpeg", bytes_of("\xFF\xD8\xFF"), ""},
      {"two JPEG bytes", "image/jpeg", bytes_of("\xFF\xD8"), not_image},
      {"three PNG bytes", "image/png", png(3), not_image},
      {"WEBP in 12 bytes", "image/webp", webp12, not_image},
      {"WEBP in 13 bytes", "image/webp", webp13, ""},
      {"GIF8", "image/gif", bytes_of("GIF89a"), ""},
      {"GIF7", "image/gif", bytes_of("GIF79a"), not_image},
      {"empty", "image/png", {}, not_image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = check_image_attachment("shot.png", c.mime, c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      // On success the result is the cleaned file name, which here has nothing to remove.
      EXPECT_EQ(*r, "shot.png");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, DbError::Kind::Constraint);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST_F(JournalTest, FileNamesAreCleaned) {
  struct Case {
    std::string given, kept;
  };
  // Path and wildcard characters, control characters and invalid UTF-8 bytes are removed, while
  // spaces, dots and the no-break space stay. The cut at 120 counts characters: 130 copies of è
  // keep 120, which is 240 bytes. One literal is split after \x7f because the hex escape would
  // otherwise swallow the b that follows.
  const std::vector<Case> cases = {
      {"a/b:c\td.png", "abcd.png"},
      {repeat("n", 200), repeat("n", 120)},
      {"\\/:*?\"<>|", ""},
      {" spaced .. name ", " spaced .. name "},
      {repeat("è", 130), repeat("è", 120)},
      {"a\x7f" "b\u0085c\u00a0d", "abc\u00a0d"},
      {"x\xff\xfey", "xy"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Four bytes are the smallest PNG that passes, so only the name can affect the result. A name
    // that ends up empty is still accepted.
    auto r = check_image_attachment(c.given, "image/png", png(4));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.kept) << c.given;
  }
}

TEST_F(JournalTest, AttachmentsAreStoredListedAndReadByIdForTradesAndDays) {
  // A trade key without a journal entry takes attachments.
  auto a1 = journal_attachment_add(conn(), "T1", "a/1.png", "image/webp", png(20));
  auto a2 = journal_attachment_add(conn(), "T1", "2.gif", "image/gif", bytes_of("GIF89a-data"));
  ASSERT_TRUE(a1.has_value() && a2.has_value());
  // Ids grow with each insert, and the list below returns the older image first.
  EXPECT_LT(*a1, *a2);
  auto list = journal_attachments_list(conn(), "T1").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, *a1);
  EXPECT_EQ(list[0].file_name, "a1.png");
  EXPECT_EQ(list[0].mime, "image/webp");
  EXPECT_EQ(list[0].size, 20);
  // The size is taken from the stored bytes: GIF89a-data has 11.
  EXPECT_EQ(list[1].size, 11);
  auto data = journal_attachment_data(conn(), *a2).value();
  EXPECT_EQ(data.first, "image/gif");
  EXPECT_EQ(data.second, bytes_of("GIF89a-data"));
  auto missing = journal_attachment_data(conn(), 999);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DbError::Kind::NotFound);
  EXPECT_EQ(missing.error().text, "allegato 999");
  // The entry lists them too.
  ASSERT_TRUE(journal_upsert(conn(), entry_for("T1"), false).has_value());
  // Images hang on the trade key and not on the entry, so an entry saved after both of them still
  // picks them up, in the same order as the list.
  EXPECT_EQ(journal_entry_get(conn(), "T1").value()->attachments, list);

  // A day note must exist first, and that is checked before the image.
  auto no_note = day_attachment_add(conn(), "2024-01-05", "x", "text/plain", {});
  ASSERT_FALSE(no_note.has_value());
  EXPECT_EQ(no_note.error().kind, DbError::Kind::NotFound);
  EXPECT_EQ(no_note.error().text, "nota del giorno 2024-01-05");
  DayNote note;
  note.day = "2024-01-05";
  ASSERT_TRUE(day_note_upsert(conn(), note).has_value());
  // The same unsupported type as before, but now the note exists, so the call gets as far as the
  // image check.
  EXPECT_EQ(day_attachment_add(conn(), "2024-01-05", "x", "text/plain", png(4)).error().text,
            "sono accettate solo immagini PNG, JPEG, WEBP o GIF");
  auto d1 = day_attachment_add(conn(), "2024-01-05", "day.jpg", "image/jpeg", bytes_of("\xFF\xD8\xFF\xE0"));
  ASSERT_TRUE(d1.has_value());
  EXPECT_EQ(day_attachment_data(conn(), *d1).value().second, bytes_of("\xFF\xD8\xFF\xE0"));
  auto no_day_image = day_attachment_data(conn(), *d1 + 100);
  ASSERT_FALSE(no_day_image.has_value());
  EXPECT_EQ(no_day_image.error().text, "allegato " + std::to_string(*d1 + 100));
  auto loaded = day_note_load(conn(), "2024-01-05").value().value();
  ASSERT_EQ(loaded.attachments.size(), 1u);
  EXPECT_EQ(loaded.attachments[0].file_name, "day.jpg");
  EXPECT_EQ(loaded.attachments[0].size, 4);
}

}  // namespace
}  // namespace kavro::db
