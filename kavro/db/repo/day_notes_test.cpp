/*
 * Checks day notes against a real connection from the journal fixture: validation order and
 * messages, the calendar check, the stored form of texts and tags, the range query and the
 * removal. Most tests save through the public functions and then look at the tables with plain
 * SQL, so a value that is only right in memory does not pass. The tracked save is used where the
 * day must be validated, the plain upsert where only the table guards it.
 */
#include "kavro/db/repo/day_notes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kavro/db/repo/field_times.hpp"
#include "kavro/db/repo/testing/journal_fixture.hpp"

namespace kavro::db {
namespace {

using testing::JournalStoreTest;

class DayNotesTest : public JournalStoreTest {};

DayNote note_for(std::string day) {
  DayNote n;
  n.day = std::move(day);
  return n;
}

TEST_F(DayNotesTest, SaveValidatesInOrderAndWritesNothingOnFailure) {
  // One byte over the limit; the last case below uses exactly 20,000 to pin the other side.
  const std::string too_long(20'001, 'x');
  const std::string msg = ": testo troppo lungo (max 20.000 byte)";
  // Each edit is applied to a fresh valid note, so a failure can come only from what the edit
  // changed.
  struct Case {
    const char* what;
    std::function<void(DayNote&)> edit;
    std::string text;  // empty: accepted
  };
  // Cases with two faults fix the order of the checks: day, mood, plan, review, lessons. The later
  // fault is assigned first in the plan and review cases, to show that the order of assignment
  // plays no part.
  const std::vector<Case> cases = {
      {"mood 0", [](DayNote& n) { n.mood = 0; }, "l'umore deve essere tra 1 e 5"},
      {"mood 6 before a long plan",
       [&](DayNote& n) {
         n.mood = 6;
         n.plan = too_long;
       },
       "l'umore deve essere tra 1 e 5"},
      {"plan before review",
       [&](DayNote& n) {
         n.review = too_long;
         n.plan = too_long;
       },
       "piano" + msg},
      {"review before lessons",
       [&](DayNote& n) {
         n.lessons = too_long;
         n.review = too_long;
       },
       "revisione" + msg},
      {"lessons", [&](DayNote& n) { n.lessons = too_long; }, "lezioni" + msg},
      {"a day that does not exist", [](DayNote& n) { n.day = "2024-02-30"; }, "data non valida: 2024-02-30"},
      {"the day is checked first",
       [](DayNote& n) {
         n.day = "yesterday";
         n.mood = 9;
       },
       "data non valida: yesterday"},
      {"an empty day", [](DayNote& n) { n.day = ""; }, "data non valida: "},
      {"month 13", [](DayNote& n) { n.day = "2024-13-01"; }, "data non valida: 2024-13-01"},
      {"text after the day", [](DayNote& n) { n.day = "2024-01-01x"; }, "data non valida: 2024-01-01x"},
      {"leap day", [](DayNote& n) { n.day = "2024-02-29"; }, ""},
      {"texts of exactly 20000 bytes and moods at the ends",
       [](DayNote& n) {
         n.plan = std::string(20'000, 'p');
         n.review = std::string(20'000, 'r');
         n.lessons = std::string(20'000, 'l');
         n.mood = 5;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted cases leave a note and field times behind, which would spoil the row counts of the
    // next case.
    exec("DELETE FROM day_notes; DELETE FROM journal_field_times;");
    DayNote n = note_for("2024-01-02");
    n.tags = {"t"};
    // The lowest valid mood; together with the 5 in the last case it covers both ends.
    n.mood = 1;
    c.edit(n);
    auto r = day_note_save_tracked(conn(), n);
    if (c.text.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(count("SELECT count(*) FROM day_notes"), 1);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DbError::Kind::Constraint);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(user_rows(), 0);
  }
}

TEST_F(DayNotesTest, UpsertLeavesTheDayToTheTable) {
  // The form check of the table refuses what the date check would.
  auto r = day_note_upsert(conn(), note_for("2024-1-05"));
  ASSERT_FALSE(r.has_value());
  // The error kind tells which layer refused the day: the date check would have given Constraint.
  EXPECT_EQ(r.error().kind, DbError::Kind::Sqlite);
  EXPECT_EQ(user_rows(), 0);
}

TEST_F(DayNotesTest, CalendarDays) {
  // 2000 is a leap year because it divides by 400, while 1900 in the list below is not. "2024-1-5"
  // passes because this check does not ask for zero padding.
  for (const char* ok : {"2024-01-31", "2023-02-28", "2000-02-29", "0001-01-01", "2024-1-5"}) {
    EXPECT_TRUE(is_calendar_day(ok)) << ok;
  }
  for (const char* bad : {"2023-02-29", "1900-02-29", "2024-04-31", "2024-00-10", "2024-01-00", "20240101",
                          "2024/01/01", " 2024-01-01", "2024-01-01 ", "12345-01-01", "2024-001-01", "2024--01"}) {
    EXPECT_FALSE(is_calendar_day(bad)) << bad;
  }
}

TEST_F(DayNotesTest, StoredFormsAndReadBack) {
  DayNote n = note_for("2024-01-02");
  n.plan = " plan ";
  n.review = "    ";
  // Trimming makes " b" equal to "b", and the empty tag and the one of 65 characters are dropped,
  // which leaves "a" and "b" in sorted order.
  n.tags = {" b", "a", "b", "", std::string(65, 'z')};
  n.rules_followed = false;
  // The attachment and the creation time are set to show that a save ignores them: the note reads
  // back with no attachments and with its two times equal.
  n.attachments = {JournalAttachment{1, "ignored", "image/png", 1, 1}};
  n.created_at = 5;
  ASSERT_TRUE(day_note_save_tracked(conn(), n).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM day_notes WHERE review IS NULL AND lessons IS NULL AND mood IS NULL "
                  "AND rules_followed = 0"),
            1);
  EXPECT_EQ(text("SELECT tags FROM day_notes"), "[\"a\",\"b\"]");
  auto first = day_note_load(conn(), "2024-01-02").value().value();
  EXPECT_EQ(first.plan, "plan");
  EXPECT_EQ(first.review, std::nullopt);
  EXPECT_EQ(first.rules_followed, std::optional<bool>(false));
  EXPECT_EQ(first.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(first.attachments.empty());
  EXPECT_EQ(first.created_at, first.updated_at);

  // Times are in milliseconds, so without a pause both saves could fall in the same one and
  // updated_at would not grow.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // Going from false back to none must overwrite the stored 0 with NULL.
  n.rules_followed = std::nullopt;
  ASSERT_TRUE(day_note_upsert(conn(), n).has_value());
  auto second = day_note_load(conn(), "2024-01-02").value().value();
  EXPECT_EQ(second.rules_followed, std::nullopt);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GT(second.updated_at, first.updated_at);
  // A day without a note is a success holding nothing, not an error.
  EXPECT_EQ(day_note_load(conn(), "2024-01-03").value(), std::nullopt);
}

TEST_F(DayNotesTest, DaysInRangeIncludeBothEnds) {
  // The first and last days lie just outside January, so an end that is off by one day shows up.
  for (const char* day : {"2023-12-31", "2024-01-01", "2024-01-15", "2024-01-31", "2024-02-01"}) {
    ASSERT_TRUE(day_note_upsert(conn(), note_for(day)).has_value());
  }
  EXPECT_EQ(day_notes_in_range(conn(), "2024-01-01", "2024-01-31").value(),
            (std::vector<std::string>{"2024-01-01", "2024-01-15", "2024-01-31"}));
  EXPECT_TRUE(day_notes_in_range(conn(), "2024-02-01", "2024-01-01").value().empty());
}

TEST_F(DayNotesTest, RemoveTakesAttachmentsAndLeavesSixTombstones) {
  ASSERT_TRUE(day_note_upsert(conn(), note_for("2024-01-02")).has_value());
  ASSERT_TRUE(day_note_upsert(conn(), note_for("2024-01-03")).has_value());
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  ASSERT_TRUE(day_attachment_add(conn(), "2024-01-02", "a.gif", "image/gif", gif).has_value());
  ASSERT_TRUE(day_attachment_add(conn(), "2024-01-03", "b.gif", "image/gif", gif).has_value());
  // The second day never had a note and must still get its six times.
  for (const char* day : {"2024-01-02", "2030-06-06"}) {
    SCOPED_TRACE(day);
    ASSERT_TRUE(day_note_remove(conn(), day).has_value());
    auto times = field_times_get(conn(), "day", day).value();
    ASSERT_EQ(times.size(), 6u);
    // Indexing the map gives 0 for a name that is not there, so a tombstone under a wrong name
    // fails the comparison with plan.
    for (std::string_view f : kDayTrackedFields) EXPECT_EQ(times[std::string(f)], times["plan"]) << f;
  }
  EXPECT_EQ(texts("SELECT day FROM day_notes"), (std::vector<std::string>{"2024-01-03"}));
  EXPECT_EQ(texts("SELECT day FROM day_note_attachments"), (std::vector<std::string>{"2024-01-03"}));
}

}  // namespace
}  // namespace kavro::db
