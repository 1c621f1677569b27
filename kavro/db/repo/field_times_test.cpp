/*
 * Checks which fields get a write time and what that time is. The save tests run a chain of edits
 * on one note and compare the set of stamped fields after each, while the detection test feeds raw
 * JSON pairs straight to the comparison. The phone edit tests check that the given times are
 * stored unchanged, and a forced insert failure shows that the note and its times stand or fall
 * together. Times are read back through field_times_get and leftovers are counted with SQL.
 */
#include "kavro/db/repo/field_times.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "kavro/core/json/parse.hpp"
#include "kavro/db/repo/testing/journal_fixture.hpp"

namespace kavro::db {
namespace {

using testing::JournalStoreTest;
using Fields = std::set<std::string>;

class FieldTimesTest : public JournalStoreTest {
 protected:
  // The fields that got a time from `save`, starting from no rows.
  Fields fields_written(std::string_view scope, std::string_view key, const std::function<DbResult<void>()>& save) {
    // Times from earlier saves would otherwise mix with those of this one. The notes themselves
    // stay, since they are the old state the save is compared with.
    exec("DELETE FROM journal_field_times");
    auto r = save();
    // An ASSERT needs a function returning void, so a failed save is reported here and the helper
    // carries on.
    EXPECT_TRUE(r.has_value()) << r.error().display();
    Fields out;
    const auto times = field_times_get(conn(), scope, key).value();
    for (const auto& [field, at] : times) out.insert(field);
    return out;
  }
};

core::json::Value parse(std::string_view text) { return core::json::parse(text).value(); }

TEST_F(FieldTimesTest, JournalSavesRecordExactlyTheChangedFields) {
  // A tracked save looks up the trade, unlike a merged phone edit, so both trades must exist
  // first.
  add_trade("T1");
  add_trade("T2");
  JournalEntry e;
  e.trade_key = "T1";
  e.notes = "first";
  e.rating = 4;
  // Steps build on each other: each edit changes the same entry, and the save compares it with
  // what the previous step stored. Moving or removing a step changes what the later ones should
  // expect.
  struct Step {
    const char* what;
    std::function<void(JournalEntry&)> edit;
    Fields expected;
  };
  const std::vector<Step> steps = {
      {"new entry with notes and a rating", [](JournalEntry&) {}, {"notes", "rating"}},
      {"saved again unchanged", [](JournalEntry&) {}, {}},
      {"only white space around the notes", [](JournalEntry& x) { x.notes = "  first\n"; }, {}},
      {"tags added", [](JournalEntry& x) { x.tags = {"b", "a"}; }, {"tags"}},
      {"tags reordered, duplicated and padded", [](JournalEntry& x) { x.tags = {" a", "b", "a "}; }, {}},
      {"a decimal at another scale", [](JournalEntry& x) { x.manual_sl = core::Decimal::parse("1.5"); }, {"manualSl"}},
      {"same decimal, trailing zeros", [](JournalEntry& x) { x.manual_sl = core::Decimal::parse("1.500"); }, {}},
      {"notes cleared, strategy and lessons set",
       [](JournalEntry& x) {
         // Clearing a field counts as a change just like setting one, so notes is expected beside
         // the two new fields.
         x.notes = std::nullopt;
         x.strategy = "S";
         x.lessons = "l";
       },
       {"notes", "strategy", "lessons"}},
      {"notes set to blanks stay cleared", [](JournalEntry& x) { x.notes = "   "; }, {}},
      {"rating changed, emotions and mistakes set",
       [](JournalEntry& x) {
         // The rating goes from 4 to 2, a change between two non-empty values, while the two lists
         // go from empty to filled.
         x.rating = 2;
         x.emotions = {"calm"};
         x.mistakes = {"fomo"};
       },
       {"rating", "emotions", "mistakes"}},
      {"everything else set",
       [](JournalEntry& x) {
         // With this step each of the 12 tracked journal fields has been seen to change at least
         // once.
         x.setup = "s";
         x.entry_reason = "in";
         x.exit_reason = "out";
         x.manual_tp = core::Decimal::parse("3");
       },
       {"setup", "entryReason", "exitReason", "manualTp"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.edit(e);
    EXPECT_EQ(fields_written("journal", "T1", [&] { return journal_save_tracked(conn(), e); }), s.expected);
  }

  JournalEntry fresh;
  fresh.trade_key = "T2";
  fresh.notes = "n";
  // An empty list on a new entry equals a missing one, so tags gets no time until the next save
  // fills it.
  fresh.tags = {};
  EXPECT_EQ(fields_written("journal", "T2", [&] { return journal_save_tracked(conn(), fresh); }), (Fields{"notes"}));
  fresh.tags = {"x", "y"};
  fresh.notes = "n";
  EXPECT_EQ(fields_written("journal", "T2", [&] { return journal_save_tracked(conn(), fresh); }), (Fields{"tags"}));

  // A save that fails validation records nothing.
  JournalEntry bad = e;
  bad.rating = 7;
  // The last save above left rows behind; without clearing them the count of zero could not hold.
  exec("DELETE FROM journal_field_times");
  EXPECT_FALSE(journal_save_tracked(conn(), bad).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM journal_field_times"), 0);
}

TEST_F(FieldTimesTest, DaySavesRecordExactlyTheChangedFields) {
  DayNote n;
  n.day = "2024-03-01";
  // As in the journal test, the steps are cumulative on a single note.
  struct Step {
    const char* what;
    std::function<void(DayNote&)> edit;
    Fields expected;
  };
  // The first step stores a note with nothing in it: each tracked field is empty on both sides, so
  // the note exists but no time is written. The padding step changes the argument only, because "
  // p " and the doubled tag are stored as before.
  const std::vector<Step> steps = {
      {"new empty note", [](DayNote&) {}, {}},
      {"rules followed from none to false", [](DayNote& x) { x.rules_followed = false; }, {"rulesFollowed"}},
      {"false to true", [](DayNote& x) { x.rules_followed = true; }, {"rulesFollowed"}},
      {"plan, mood and tags", [](DayNote& x) {
         x.plan = "p";
         x.mood = 3;
         x.tags = {"t"};
       },
       {"plan", "mood", "tags"}},
      {"padding only", [](DayNote& x) {
         x.plan = " p ";
         x.tags = {"t", " t"};
       },
       {}},
      {"review and lessons, mood cleared", [](DayNote& x) {
         x.review = "r";
         x.lessons = "l";
         // The mood goes from 3 to none, which must be recorded so that the clearing has a time of
         // its own.
         x.mood = std::nullopt;
       },
       {"review", "lessons", "mood"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.edit(n);
    EXPECT_EQ(fields_written("day", "2024-03-01", [&] { return day_note_save_tracked(conn(), n); }), s.expected);
  }
}

TEST_F(FieldTimesTest, ChangeDetectionRules) {
  struct Case {
    const char* old_json;  // nullptr: absent
    const char* new_json;
    Fields expected;
  };
  // The first two cases mirror each other, as appearing and vanishing count alike. Order matters
  // inside an array but not among an object's keys, and a change of type is a change, so 1 differs
  // from "1" and from true. A snapshot that is an array has no named fields, so its "a" reads as
  // missing.
  const std::vector<Case> cases = {
      {nullptr, R"({"a":false,"b":0,"c":"","d":[],"e":null})", {"a", "b", "c"}},
      {R"({"a":false,"b":0,"c":"","d":[],"e":null})", nullptr, {"a", "b", "c"}},
      {R"({"d":[],"e":null})", R"({"d":null,"e":[]})", {}},
      {R"({"a":[1,2],"b":"x","c":3})", R"({"a":[1,2],"b":"x","c":3})", {}},
      {R"({"a":[1,2],"b":"x","c":3})", R"({"a":[2,1],"b":"x ","c":4})", {"a", "b", "c"}},
      {R"({"a":1,"b":"1","c":true})", R"({"a":"1","b":1,"c":1})", {"a", "b", "c"}},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", {}},
      {R"(["a","b"])", R"({"a":1})", {"a"}},
      {R"({"f":1})", R"({"f":2})", {}},  // not a listed field
  };
  // The field f is left out on purpose: the last case changes it and expects no time.
  const std::vector<std::string_view> listed = {"a", "b", "c", "d", "e"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_json ? c.old_json : "-") + " -> " + (c.new_json ? c.new_json : "-"));
    exec("DELETE FROM journal_field_times");
    std::optional<core::json::Value> old_value;
    std::optional<core::json::Value> new_value;
    if (c.old_json != nullptr) old_value = parse(c.old_json);
    if (c.new_json != nullptr) new_value = parse(c.new_json);
    // The scope has to be one the table accepts, while the key and the time 77 are arbitrary.
    auto n = record_changed_field_times(conn(), "day", "k", listed, old_value, new_value, 77);
    ASSERT_TRUE(n.has_value()) << n.error().display();
    // The returned count must agree with the rows found below, not just with the expectation.
    EXPECT_EQ(*n, c.expected.size());
    Fields got;
    const auto times = field_times_get(conn(), "day", "k").value();
    for (const auto& [field, at] : times) {
      got.insert(field);
      EXPECT_EQ(at, 77);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(FieldTimesTest, GetReadsOneScopeAndKey) {
  EXPECT_TRUE(field_times_get(conn(), "journal", "nothing").value().empty());
  ASSERT_TRUE(field_time_put(conn(), "journal", "k", "notes", 5).has_value());
  ASSERT_TRUE(field_time_put(conn(), "journal", "k", "tags", 6).has_value());
  ASSERT_TRUE(field_time_put(conn(), "day", "k", "plan", 7).has_value());
  ASSERT_TRUE(field_time_put(conn(), "journal", "other", "notes", 8).has_value());
  ASSERT_TRUE(field_time_put(conn(), "journal", "k", "notes", 3).has_value());  // earlier time replaces too
  // The rows of the other key and of the day scope, which shares the key "k", must not show up
  // here.
  EXPECT_EQ(field_times_get(conn(), "journal", "k").value(), (std::map<std::string, std::int64_t>{{"notes", 3}, {"tags", 6}}));
  EXPECT_EQ(field_times_get(conn(), "day", "k").value(), (std::map<std::string, std::int64_t>{{"plan", 7}}));
  // The function does not check the scope; the refusal comes from the table, hence the Sqlite
  // kind.
  auto bad_scope = field_time_put(conn(), "trade", "k", "notes", 1);
  ASSERT_FALSE(bad_scope.has_value());
  EXPECT_EQ(bad_scope.error().kind, DbError::Kind::Sqlite);
}

TEST_F(FieldTimesTest, PhoneEditsStoreExactlyTheGivenTimes) {
  using Times = std::map<std::string, std::int64_t>;
  // These times are later than the ones the phone edit brings. The edit still stores 400 over
  // 1,000, because no comparison of times happens at this level.
  ASSERT_TRUE(field_time_put(conn(), "journal", "T9", "notes", 1'000).has_value());
  ASSERT_TRUE(field_time_put(conn(), "journal", "T9", "rating", 1'000).has_value());
  JournalEntry e;
  e.trade_key = "T9";  // no trade needed for a merged edit
  e.notes = " phone ";
  ASSERT_TRUE(journal_upsert_with_times(conn(), e, {{"notes", 400}, {"tags", 500}}).has_value());
  // The rating was not in the list and keeps its 1,000, so only the given fields are touched.
  EXPECT_EQ(field_times_get(conn(), "journal", "T9").value(), (Times{{"notes", 400}, {"rating", 1'000}, {"tags", 500}}));
  EXPECT_EQ(journal_entry_get(conn(), "T9").value()->notes, "phone");

  // Validation errors pass through and nothing is written.
  JournalEntry blank;
  blank.trade_key = "  ";
  auto r = journal_upsert_with_times(conn(), blank, {{"notes", 1}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "chiave del trade non valida");
  EXPECT_TRUE(field_times_get(conn(), "journal", "  ").value().empty());

  // A deletion from the phone of an entry this computer never had.
  ASSERT_TRUE(journal_delete_with_times(conn(), "P1", {{"notes", 9}, {"strategy", 8}}).has_value());
  EXPECT_EQ(field_times_get(conn(), "journal", "P1").value(), (Times{{"notes", 9}, {"strategy", 8}}));
  // An empty list is valid: the entry goes and its stored times stay as they are.
  ASSERT_TRUE(journal_delete_with_times(conn(), "T9", {}).has_value());
  EXPECT_EQ(journal_entry_get(conn(), "T9").value(), std::nullopt);
  // The three are notes, rating and tags from the steps above.
  EXPECT_EQ(field_times_get(conn(), "journal", "T9").value().size(), 3u);

  DayNote bad;
  bad.day = "2024-13-01";
  bad.plan = "p";
  auto d = day_note_upsert_with_times(conn(), bad, {{"plan", 1}});
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind, DbError::Kind::Constraint);
  EXPECT_EQ(d.error().text, "data non valida: 2024-13-01");
  // Three times for T9 and two for P1 make the five.
  EXPECT_EQ(user_rows(), 5);  // the journal times above and nothing else

  DayNote note;
  note.day = "2024-12-01";
  note.mood = 2;
  // No time for plan is given and none is made up, although the note is new.
  ASSERT_TRUE(day_note_upsert_with_times(conn(), note, {{"mood", 50}}).has_value());
  EXPECT_EQ(field_times_get(conn(), "day", "2024-12-01").value(), (Times{{"mood", 50}}));
  // The day's form is not checked on delete.
  ASSERT_TRUE(day_note_delete_with_times(conn(), "2024-12-01", {{"mood", 60}, {"plan", 60}}).has_value());
  ASSERT_TRUE(day_note_delete_with_times(conn(), "whenever", {{"plan", 1}}).has_value());
  EXPECT_EQ(day_note_load(conn(), "2024-12-01").value(), std::nullopt);
  // The deletion replaces the 50 stored for mood with 60 and adds plan.
  EXPECT_EQ(field_times_get(conn(), "day", "2024-12-01").value(), (Times{{"mood", 60}, {"plan", 60}}));
  EXPECT_EQ(field_times_get(conn(), "day", "whenever").value(), (Times{{"plan", 1}}));
}

TEST_F(FieldTimesTest, DayPhoneEditFailingOnItsTimesLeavesNoNote) {
  DayNote note;
  note.day = "2024-12-02";
  // The plan matters: the tracked save writes a time only for a changed field, so with an empty
  // note it would never reach the failing insert.
  note.plan = "p";
  // Makes inserts into the times table fail through a temporary trigger, the one dropped by name
  // below. The note's own insert still works, so the failure comes after it.
  fail_inserts_into("journal_field_times");
  EXPECT_FALSE(day_note_upsert_with_times(conn(), note, {{"plan", 1}}).has_value());
  EXPECT_FALSE(day_note_save_tracked(conn(), note).has_value());
  // Zero rows shows that the note inserted before the failure was rolled back too.
  EXPECT_EQ(user_rows(), 0);
  exec("DROP TRIGGER temp.fail_journal_field_times");
  ASSERT_TRUE(day_note_upsert(conn(), note).has_value());
  fail_inserts_into("journal_field_times");
  EXPECT_FALSE(day_note_remove(conn(), "2024-12-02").has_value());
  EXPECT_FALSE(day_note_delete_with_times(conn(), "2024-12-02", {{"plan", 1}}).has_value());
  // Both removals had already deleted the note when their time write failed, so finding it here
  // proves that the deletion was undone.
  EXPECT_TRUE(day_note_load(conn(), "2024-12-02").value().has_value());
}

}  // namespace
}  // namespace kavro::db
