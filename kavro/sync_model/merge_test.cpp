// Normalisation, validation, opening and merging of phone edits.
#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/inbox.hpp"

namespace kavro::sync_model {
namespace {

using core::json::Value;
using e2e::text_bytes;

// Parses JSON written in the tests themselves, so a mistake in it aborts the run instead of
// failing one expectation.
Value j(std::string_view text) {
  auto v = core::json::parse(text);
  if (!v) std::abort();
  return *v;
}

// Folds success and failure into one string, so that a single table column can expect either a
// normalised value or an error message.
std::string norm(std::string_view field, std::string_view json) {
  auto r = normalize_field_value(field, j(json));
  if (!r) return "error " + r.error().display();
  return core::json::to_text(*r);
}

// Some rows depend on the order of steps. Notes of 20,000 letters plus two spaces pass because
// trimming comes before the size check, while one more letter fails. In the tags row " a " trims
// to a duplicate of "a", the empty text and the one of 65 letters are dropped, and the rest comes
// out sorted. Rating 4.0 is refused although it equals 4, because it is not written as an integer.
TEST(SyncRecords, Normalisation) {
  const std::string text20k(20'000, 'x');
  struct Case {
    const char* field;
    std::string value;
    std::string want;
  } cases[] = {
      {"notes", R"("  \t ")", "null"},
      {"notes", R"("  hi  ")", R"("hi")"},
      {"notes", "\"" + text20k + "  \"", "\"" + text20k + "\""},
      {"notes", "\"" + text20k + "y\"", "error too large: text over 20 000 bytes"},
      {"notes", "3", "error json: notes: wrong type"},
      {"tags", R"(["b"," a ","a","",")" + std::string(65, 'q') + R"("])", R"(["a","b"])"},
      {"tags", R"(["a",1])", "error json: tags: not a list of texts"},
      {"tags", "\"a\"", "error json: tags: wrong type"},
      {"rating", "5", "5"},
      {"rating", "0", "error json: rating: from 1 to 5"},
      {"rating", "6", "error json: rating: from 1 to 5"},
      {"rating", "-1", "error json: rating: from 1 to 5"},
      {"rating", "4.0", "error json: rating: from 1 to 5"},
      {"rating", R"("3")", "error json: rating: wrong type"},
      {"manualSl", R"("0.50")", R"("0.5")"},
      {"manualSl", R"(" 2E3 ")", R"("2000")"},
      {"manualSl", R"(" 1.2500 ")", R"("1.25")"},
      {"manualSl", R"("abc")", "error json: manualSl: not a number"},
      {"manualSl", R"("-1")", "error json: manualSl: negative"},
      {"manualSl", "12", "error json: manualSl: wrong type"},
      {"manualSl", R"("")", "null"},
      {"rulesFollowed", "false", "false"},
      {"rulesFollowed", "null", "null"},
      {"rulesFollowed", "1", "error json: rulesFollowed: wrong type"},
      {"mood", "{}", "error json: mood: wrong type"},
      {"color", "1", "error json: unknown field color"},
  };
  // The failure message cuts the value to 40 characters, as some rows hold 20,000.
  for (const auto& c : cases) EXPECT_EQ(norm(c.field, c.value), c.want) << c.field << " " << c.value.substr(0, 40);

  std::string many = "[";
  // Makes 51 different tags, "100" to "150", one more than is accepted.
  for (int i = 0; i < 51; ++i) many += (i ? ",\"" : "\"") + std::to_string(100 + i) + "\"";
  EXPECT_EQ(norm("tags", many + "]"), "error too large: too many list items");
  std::string dupes = "[";
  // Sends 60 items but, through i % 50, just 50 different ones. They pass, so the limit counts
  // what is left after duplicates are removed. The 7 characters compared are the opening bracket,
  // the first item and its comma.
  for (int i = 0; i < 60; ++i) dupes += (i ? ",\"" : "\"") + std::to_string(100 + i % 50) + "\"";
  EXPECT_EQ(norm("tags", dupes + "]").substr(0, 7), "[\"100\",");

  // An unset list and an empty one count as equal whichever side they are on, whereas 3 and 3.0
  // count as different.
  EXPECT_TRUE(field_values_equal("tags", Value(), j("[]")));
  EXPECT_TRUE(field_values_equal("tags", j("[]"), Value()));
  EXPECT_FALSE(field_values_equal("notes", Value(), j("\"x\"")));
  EXPECT_FALSE(field_values_equal("rating", j("3"), j("3.0")));
}

// Blankness depends on content: a trade key, a day, timestamps and notes of mere spaces do not
// count, an attachment does.
TEST(SyncRecords, BlankAndReadBack) {
  db::JournalEntry e;
  e.trade_key = "t1";
  e.notes = "   ";
  EXPECT_TRUE(journal_entry_is_blank(e));
  e.attachments.push_back({1, "a.png", "image/png", 10, 5});
  EXPECT_FALSE(journal_entry_is_blank(e));
  db::DayNote d;
  d.day = "2024-01-01";
  d.created_at = 1;
  d.updated_at = 2;
  EXPECT_TRUE(day_note_is_blank(d));
  // false is an answer, unlike an unset optional, so it makes the note non-blank.
  d.rules_followed = false;
  EXPECT_FALSE(day_note_is_blank(d));

  auto o = journal_entry_object(e);
  ASSERT_TRUE(o);
  // Reading back tolerates an unknown member, but a missing one such as tags is an error.
  o->insert("extra", Value::integer(1));
  auto back = journal_entry_from_object(*o);
  ASSERT_TRUE(back);
  // The notes are still three spaces here, so the equality also shows that the conversion does not
  // trim.
  EXPECT_EQ(*back, e);
  o->erase("tags");
  EXPECT_EQ(journal_entry_from_object(*o).error().display(), "json: missing field `tags`");
}

// Builds the operation through the real JSON reader. op and key are pasted in without escaping, so
// a key written as "a\\tb" in C++ reaches the reader as a JSON escape and becomes a real tab.
EditOp edit(std::string_view op, std::string_view key, std::int64_t at, std::string_view fields_json) {
  auto r = edit_op_from_json(text_bytes(R"({"v":1,"op":")" + std::string(op) + R"(","key":")" + std::string(key) +
                                        R"(","at":)" + std::to_string(at) + R"(,"fields":)" +
                                        std::string(fields_json) + "}"));
  if (!r) std::abort();
  return *r;
}

std::string validate(const EditOp& op) {
  auto r = validate_edit_op(op);
  if (r) return *r == RecordKind::Day ? "day" : "journal";
  return r.error().display();
}

TEST(SyncInbox, Validation) {
  auto good = edit("day.set", "2024-02-29", 1, R"({"plan":{"value":"x","base":null}})");
  EXPECT_EQ(validate(good), "day");
  // Carries two faults at once; the expected message names the format, which proves that it is
  // checked before the operation.
  auto v2 = good;
  v2.v = 2;
  v2.op = "nope";
  EXPECT_EQ(validate(v2), "unsupported operation format 2");
  EXPECT_EQ(validate(edit("day.delete", "2024-02-29", 1, "{}")), "unsupported operation day.delete");
  // 2023 is not a leap year, while 29 February 2024 passed above. The other keys have a one-digit
  // month and a trailing space, so a day key must match exactly and is not trimmed.
  for (const char* key : {"2023-02-29", "2024-2-01", "2024-02-01 "}) {
    EXPECT_EQ(validate(edit("day.set", key, 1, R"({"plan":{"value":"x","base":null}})")), "json: invalid key") << key;
  }
  const std::string f = R"({"notes":{"value":"x","base":null}})";
  // 300 is the longest key accepted and 301 fails. The letters are ASCII, so this does not tell a
  // limit in bytes from one in characters.
  EXPECT_EQ(validate(edit("journal.set", std::string(300, 'k'), 1, f)), "journal");
  EXPECT_EQ(validate(edit("journal.set", std::string(301, 'k'), 1, f)), "json: invalid key");
  EXPECT_EQ(validate(edit("journal.set", "   ", 1, f)), "json: invalid key");
  EXPECT_EQ(validate(edit("journal.set", "a\\tb", 1, f)), "json: invalid key");
  EXPECT_EQ(validate(edit("journal.set", "a\\nb", 1, f)), "json: invalid key");
  // U+0085 is a control character beyond ASCII, two bytes in UTF-8, so a test for bytes below 0x20
  // would miss it.
  EXPECT_EQ(validate(edit("journal.set", "a\\u0085b", 1, f)), "json: invalid key");
  EXPECT_EQ(validate(edit("journal.set", "a b", 1, f)), "journal");
  EXPECT_EQ(validate(edit("journal.set", "k", 1, "{}")), "json: no field");
  EXPECT_EQ(validate(edit("journal.set", "k", 1, R"({"mood":{"value":1,"base":null}})")), "json: field mood not editable");
  EXPECT_EQ(validate(edit("day.set", "2024-01-01", 1, R"({"notes":{"value":"x","base":null}})")),
            "json: field notes not editable");
  EXPECT_EQ(validate(edit("day.set", "2024-01-01", 1, R"({"lessons":{"value":"x","base":null},"tags":{"value":[],"base":null}})")), "day");
  // Both fields are wrong and tags is written first, yet the error names notes: fields are checked
  // in name order.
  EXPECT_EQ(validate(edit("journal.set", "k", 1, R"({"tags":{"value":1,"base":null},"notes":{"value":1,"base":null}})")),
            "json: notes: wrong type");
  // The value 3 is valid and the base 9 is not, so the base has to meet the same rules as the
  // value.
  EXPECT_EQ(validate(edit("journal.set", "k", 1, R"({"rating":{"value":3,"base":9}})")), "json: rating: from 1 to 5");
}

// Fixed key bytes and a fixed nonce make each run identical. The cases then fail one stage at a
// time: decryption, gzip, size limit.
TEST(SyncInbox, OpenSealedEdit) {
  auto keys = e2e::derive_data_subkeys(std::vector<std::uint8_t>(32, 3), "acct-1");
  ASSERT_TRUE(keys);
  const std::string op_id = "01hzy3d8v4k9qrstvwxyz01234";
  // The 4 is the key version, expected back from the opened envelope below. plain is sealed as
  // given, so the caller decides whether it is compressed.
  auto seal = [&](Bytes plain, std::string_view id) {
    auto e = e2e::with_nonce::seal_inbox_envelope(keys->inbox.span(), 4, text_bytes("acct-1"), id, plain,
                                                 std::vector<std::uint8_t>(24, 1));
    if (!e) std::abort();
    return *e;
  };
  std::string doc = R"({"v":1,"op":"journal.set","key":"k","at":9,"fields":{"notes":{"value":"n","base":null}}})";
  auto env = seal(gzip_compress(text_bytes(doc)), op_id);
  auto opened = open_inbox_op(*keys, text_bytes("acct-1"), op_id, env);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->key_version, 4u);
  EXPECT_EQ(opened->op.key, "k");
  // The envelope is unchanged and just the context differs; the next check changes the last digit
  // of the operation id instead. Both fail to decrypt, so an envelope opens under its own context
  // and id alone.
  EXPECT_EQ(open_inbox_op(*keys, text_bytes("acct-2"), op_id, env).error().display(), "crypto: decryption failed");
  EXPECT_EQ(open_inbox_op(*keys, text_bytes("acct-1"), "01hzy3d8v4k9qrstvwxyz01235", env).error().display(),
            "crypto: decryption failed");
  // Sealed correctly but not compressed, so it decrypts and fails at the next step.
  EXPECT_EQ(open_inbox_op(*keys, text_bytes("acct-1"), op_id, seal(text_bytes(doc), op_id)).error().display(),
            "compression: not gzip");
  // 600,000 letters compress to very little but unpack to more than 512 KiB (524,288 bytes), so
  // the limit has to apply to the output.
  std::string big = R"({"v":1,"op":"journal.set","key":"k","at":9,"fields":{"notes":{"value":")" +
                    std::string(600'000, 'x') + R"(","base":null}}})";
  EXPECT_EQ(open_inbox_op(*keys, text_bytes("acct-1"), op_id, seal(gzip_compress(text_bytes(big)), op_id))
                .error()
                .display(),
            "compression: over the decompression limit");
}

// updated stands in as the write time of fields that have none of their own. The attachment and
// created_at 100 are there to show that a merge leaves them alone.
db::JournalEntry entry_with_notes(std::int64_t updated) {
  db::JournalEntry e;
  e.trade_key = "t";
  e.notes = "pc";
  e.strategy = "s";
  e.created_at = 100;
  e.updated_at = updated;
  e.attachments.push_back({1, "a.png", "image/png", 10, 5});
  return e;
}

// Keeps the order of each list, so the comparisons check the order of fields as well as their
// sorting into lists.
std::string outcome(const MergeOutcome& o) {
  auto list = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  return "applied[" + list(o.applied) + "] kept[" + list(o.kept) + "] unchanged[" + list(o.unchanged) + "]";
}

// Where the field has a write time, the edit must be strictly later: 1000 against 1000 stays with
// the PC, 1001 wins, and the base is ignored. Without one, an equal base lets the edit win even at
// 4000 against 5000; a different base falls back to comparing with updated_at. Equality is judged
// after normalising, so " pc " leaves "pc" unchanged. strategy is listed before notes although the
// edit names notes first.
TEST(SyncMerge, LaterWriterWinsTiesToThePc) {
  const std::string notes_edit = R"({"notes":{"value":"phone","base":"pc"}})";
  const std::string notes_edit_other_base = R"({"notes":{"value":"phone","base":"older"}})";
  struct Case {
    const char* name;
    FieldTimes times;
    std::int64_t updated_at;
    std::int64_t at;
    std::string fields;
    const char* want;
  } cases[] = {
      {"tie to the PC", {{"notes", 1000}}, 0, 1000, notes_edit, "applied[] kept[notes] unchanged[]"},
      {"one later", {{"notes", 1000}}, 0, 1001, notes_edit, "applied[notes] kept[] unchanged[]"},
      {"no time, base equal", {}, 5000, 4000, notes_edit, "applied[notes] kept[] unchanged[]"},
      {"no time, base differs", {}, 5000, 4000, notes_edit_other_base, "applied[] kept[notes] unchanged[]"},
      {"no time, later", {}, 5000, 6000, notes_edit_other_base, "applied[notes] kept[] unchanged[]"},
      {"time ignores base", {{"notes", 2000}}, 0, 3000, notes_edit_other_base, "applied[notes] kept[] unchanged[]"},
      {"equal values", {}, 0, 1, R"({"notes":{"value":" pc ","base":null},"strategy":{"value":"s","base":null}})",
       "applied[] kept[] unchanged[strategy,notes]"},
      {"walk order", {}, 0, 9, R"({"notes":{"value":"a","base":null},"strategy":{"value":"b","base":null}})",
       "applied[strategy,notes] kept[] unchanged[]"},
  };
  for (const auto& c : cases) {
    auto stored = entry_with_notes(c.updated_at);
    auto r = apply_journal_op(stored, c.times, edit("journal.set", "t", c.at, c.fields));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(outcome(r->outcome), c.want) << c.name;
    // A record comes back exactly when a field was applied, so its absence tells the caller that
    // there is nothing to store.
    EXPECT_EQ(r->record.has_value(), !r->outcome.applied.empty()) << c.name;
    if (r->record) {
      EXPECT_EQ(r->record->attachments, stored.attachments) << c.name;
      EXPECT_EQ(r->record->created_at, 100) << c.name;
      // The merge does not move updated_at to the time of the edit.
      EXPECT_EQ(r->record->updated_at, c.updated_at) << c.name;
    }
  }
}

TEST(SyncMerge, NewRecordsNullsAndRejections) {
  // With nothing stored, the edit supplies the key and created_at (700), while updated_at stays 0.
  // The null rating and the empty tags equal what a new record already has, so they count as
  // unchanged.
  auto fresh = apply_journal_op(std::nullopt, {},
                                edit("journal.set", "t9", 700,
                                     R"({"notes":{"value":"n","base":null},"tags":{"value":[],"base":null},)"
                                     R"("rating":{"value":null,"base":null},"manualSl":{"value":"1.50","base":null}})"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(outcome(fresh->outcome), "applied[notes,manualSl] kept[] unchanged[rating,tags]");
  ASSERT_TRUE(fresh->record);
  EXPECT_EQ(fresh->record->trade_key, "t9");
  EXPECT_EQ(fresh->record->created_at, 700);
  EXPECT_EQ(fresh->record->updated_at, 0);
  EXPECT_EQ(fresh->record->manual_sl->to_string(), "1.5");

  // Write times left by a deletion.
  FieldTimes tomb{{"notes", 2000}};
  // The field times still count without a record: an edit at 1500 loses to 2000 and brings nothing
  // back, while 2500 below creates the record again.
  auto early = apply_journal_op(std::nullopt, tomb, edit("journal.set", "t", 1500, R"({"notes":{"value":"x","base":null}})"));
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->record);
  EXPECT_EQ(outcome(early->outcome), "applied[] kept[notes] unchanged[]");
  auto late = apply_journal_op(std::nullopt, tomb, edit("journal.set", "t", 2500, R"({"notes":{"value":"x","base":null}})"));
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->record);

  db::JournalEntry tagged;
  tagged.trade_key = "t";
  tagged.tags = {"a"};
  tagged.notes = "n";
  // There are no field times, so the matching bases let both edits through. null empties the tag
  // list and unsets the notes. The blank record is still returned, which leaves it to the caller
  // to test for blankness.
  auto cleared = apply_journal_op(tagged, {}, edit("journal.set", "t", 1,
                                                   R"({"tags":{"value":null,"base":["a"]},"notes":{"value":null,"base":"n"}})"));
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(cleared->record);
  EXPECT_TRUE(cleared->record->tags.empty());
  EXPECT_FALSE(cleared->record->notes);
  EXPECT_TRUE(journal_entry_is_blank(*cleared->record));

  // strategy is valid by itself, but the bad base of rating fails the whole operation, so no
  // partial merge comes back.
  auto bad_base = apply_journal_op(tagged, {}, edit("journal.set", "t", 9,
                                                    R"({"strategy":{"value":"a","base":null},"rating":{"value":3,"base":9}})"));
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().display(), "json: rating: from 1 to 5");

  auto day = apply_day_op(std::nullopt, {}, edit("journal.set", "t", 1, R"({"notes":{"value":"x","base":null}})"));
  EXPECT_EQ(day.error().display(), "json: not a day operation");
  // This operation is of the wrong kind and also has no fields. The error is about the fields, so
  // validation runs before the kind is compared.
  auto invalid = apply_day_op(std::nullopt, {}, edit("journal.set", "t", 1, "{}"));
  EXPECT_EQ(invalid.error().display(), "json: no field");
  auto journal = apply_journal_op(std::nullopt, {}, edit("day.set", "2024-01-01", 1, R"({"plan":{"value":"x","base":null}})"));
  EXPECT_EQ(journal.error().display(), "json: not a journal operation");

  // rulesFollowed false must arrive as a set value and not be taken for unset.
  auto note = apply_day_op(std::nullopt, {}, edit("day.set", "2024-03-01", 5, R"({"mood":{"value":4,"base":null},"rulesFollowed":{"value":false,"base":null}})"));
  ASSERT_TRUE(note);
  ASSERT_TRUE(note->record);
  EXPECT_EQ(note->record->day, "2024-03-01");
  EXPECT_EQ(note->record->mood, 4);
  EXPECT_EQ(note->record->rules_followed, false);
}

}  // namespace
}  // namespace kavro::sync_model
