/*
 * Checks the path of a phone edit from sealed item to stored record. The first two tests need no
 * database: they seal items the way the phone does, open them, and compare order, cap, counts and
 * message texts. The PhoneApply tests leave the envelope out and feed parsed JSON straight to
 * apply_phone_edits on a context opened by the fixture. They then read back records and field
 * times, because the counters alone would not show what was stored.
 */
#include "kavro/app/web_sync/inbox.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/field_times.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {
namespace {

// Goes into both the subkey derivation and the envelope context, so sealing and opening must use
// the same value.
const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Ids of 26 characters that differ only in the last one, so they sort by that letter.
std::string op_id(char c) { return std::string(25, '0') + c; }

// A parse failure is recorded and a default edit returned, so the test runs on. Parsing is looser
// than validation: a key such as "2024-3-15" passes here and is refused only when applied.
sync_model::EditOp edit(std::string_view json) {
  auto op = sync_model::edit_op_from_json(
      e2e::Bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  EXPECT_TRUE(op.has_value()) << json;
  return op.value_or(sync_model::EditOp{});
}

// The default variant is the one the inbox decoder accepts; passing another yields text it should
// refuse.
std::string b64url(std::span<const std::uint8_t> bytes, int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING) {
  // The encoded length includes the terminating NUL, which the resize below cuts off again.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The phone's side: gzip, EI1 bound to the account and the op id.
std::vector<std::uint8_t> seal(const e2e::DataKeySubkeys& keys, std::uint32_t version, std::string_view id,
                               std::string_view json) {
  const auto gz = sync_model::gzip_compress(e2e::Bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  // A fixed nonce makes the sealed bytes the same on every run.
  const std::vector<std::uint8_t> nonce(24, 7);
  auto env = e2e::with_nonce::seal_inbox_envelope(
      keys.inbox.span(), version, e2e::Bytes(reinterpret_cast<const std::uint8_t*>(kAccount.data()), kAccount.size()),
      id, gz, nonce);
  EXPECT_TRUE(env.has_value());
  return env.value_or(std::vector<std::uint8_t>{});
}

TEST(PhoneInbox, OpenCapAndSort) {
  const std::vector<std::uint8_t> data_key(32, 3);
  auto keys = e2e::derive_data_subkeys(data_key, kAccount);
  // Must stop the test, since keys is dereferenced from here on.
  ASSERT_TRUE(keys.has_value());
  // The same edit with only its time varied, so the expected order rests on the times and ids in
  // the list.
  const auto day = [](std::int64_t at) {
    return R"({"v":1,"op":"day.set","key":"2024-03-15","at":)" + std::to_string(at) +
           R"(,"fields":{"plan":{"value":"p","base":null}}})";
  };
  // Items d to g each break one check: key version, op id, padding, and a rating of 6. Item f gets
  // a '=' only if its sealed length is not a multiple of 3, so changing the JSON text can alter
  // what that case covers.
  const std::vector<InboxOp> items = {
      {op_id('a'), b64url(seal(*keys, 1, op_id('a'), day(5000))), 4000, 0, "phone"},  // capped to 4000
      {op_id('b'), b64url(seal(*keys, 1, op_id('b'), day(3000))), 9000, 0, "phone"},
      {op_id('c'), b64url(seal(*keys, 1, op_id('c'), day(3000))), 9000, 0, "phone"},
      {op_id('d'), b64url(seal(*keys, 2, op_id('d'), day(1))), 1, 0, "phone"},  // another key version
      {op_id('e'), b64url(seal(*keys, 1, op_id('x'), day(1))), 1, 0, "phone"},  // sealed for another op id
      {op_id('f'), b64url(seal(*keys, 1, op_id('f'), day(1)), sodium_base64_VARIANT_URLSAFE), 1, 0, "phone"},
      {op_id('g'),
       b64url(seal(*keys, 1, op_id('g'),
                   R"({"v":1,"op":"journal.set","key":"k","at":1,"fields":{"rating":{"value":6,"base":null}}})")),
       1, 0, "phone"},
  };
  const OpenedInbox opened = open_inbox_items(*keys, kAccount, 1, items);
  // Rejected items are listed as well, in reply order and not sorted.
  EXPECT_EQ(opened.op_ids, (std::vector<std::string>{op_id('a'), op_id('b'), op_id('c'), op_id('d'), op_id('e'),
                                                      op_id('f'), op_id('g')}));
  EXPECT_EQ(opened.rejected, 4u);
  ASSERT_EQ(opened.pending.size(), 3u);
  // b and c tie on time 3000 and receipt 9000, so the op id decides; a follows with its capped
  // 4000, though it came first in the reply.
  EXPECT_EQ(opened.pending[0].op_id, op_id('b'));
  EXPECT_EQ(opened.pending[1].op_id, op_id('c'));
  EXPECT_EQ(opened.pending[2].op_id, op_id('a'));
  EXPECT_EQ(opened.pending[2].edit.at, 4000);
}

TEST(PhoneInbox, RejectionCodes) {
  EXPECT_EQ(phone_edit_rejection(sync_model::CodecError::json("at line 3")).display(),
            "vincolo violato: modifica dal telefono non valida: bad_json");
  // An envelope error is reported under its own code instead of a general one for the crypto kind.
  EXPECT_EQ(phone_edit_rejection(sync_model::CodecError::of(e2e::E2eError{e2e::E2eErrorKind::DecryptionFailed}))
                .display(),
            "vincolo violato: modifica dal telefono non valida: decrypt_failed");
  // The values stand for ops, applied, kept, orphans and rejected, in that order; the text uses
  // the first three.
  EXPECT_EQ(phone_edit_audit_text({2, 5, 1, 0, 0}),
            "diario: 2 modifiche dal telefono applicate (5 campi; 1 tenuti dal PC perché modificati più tardi)");
}

// GoogleTest builds a new fixture object for each test, so every test opens its own context.
class PhoneApply : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx = open_ok();

  // The callback must return a result that can carry an error. A failed ASSERT here leaves only
  // this helper, not the calling test.
  template <class F>
  void write(F&& f) {
    auto r = ctx->with_writer([&](db::Connection& c) { return f(c); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  // value() throws if the read itself failed; an empty optional means there is no such entry.
  std::optional<db::JournalEntry> entry(const std::string& key) {
    return ctx->with_reader([&](db::Connection& c) { return db::journal_entry_get(c, key); }).value();
  }
  std::optional<db::DayNote> note(const std::string& day) {
    return ctx->with_reader([&](db::Connection& c) { return db::day_note_load(c, day); }).value();
  }
  std::map<std::string, std::int64_t> times(const std::string& scope, const std::string& key) {
    return ctx->with_reader([&](db::Connection& c) { return db::field_times_get(c, scope, key); }).value();
  }
  // Gives op ids a, b and so on by position. The edits skip open_inbox_items, so their times are
  // not capped at the created_at of 0 and they are applied in the order written.
  PhoneEditStats apply(std::vector<std::string> jsons, const BeforeCommit& hook = {},
                       std::vector<std::string>* held = nullptr) {
    std::vector<PendingEdit> list;
    char c = 'a';
    for (const auto& j : jsons) list.push_back({op_id(c++), edit(j), 0});
    return apply_phone_edits(*ctx, list, hook, held);
  }
};

// Field by field: the phone wins where the PC still holds its base and has
// no newer write; both changed, the later writer wins and the PC a tie.
TEST_F(PhoneApply, MergeTable) {
  db::JournalEntry e;
  e.trade_key = "k1";
  e.notes = "pc";
  e.setup = "base";
  e.strategy = "pc-later";
  // The PC side of the table: notes written at 1000, strategy at 5000, and setup with no time at
  // all.
  write([&](db::Connection& c) {
    return db::journal_upsert_with_times(c, e, {{"notes", 1000}, {"strategy", 5000}});
  });
  const auto stats = apply({R"({"v":1,"op":"journal.set","key":"k1","at":5000,"fields":{)"
                            R"("setup":{"value":"phone","base":"base"},)"      // PC unchanged, no time: taken
                            R"("notes":{"value":"phone","base":"old"},)"       // both, PC 1000 < 5000: taken
                            R"("strategy":{"value":"phone","base":"old"},)"    // both, tie: PC kept
                            R"("tags":{"value":["b","a"],"base":null}}})"});  // empty base equals current: taken
  // Three fields taken (setup, notes, tags) and one kept (strategy), all from a single edit.
  EXPECT_EQ(stats, (PhoneEditStats{1, 3, 1, 1, 0}));  // no trade k1 on this PC: an orphan
  const auto got = entry("k1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->setup, "phone");
  EXPECT_EQ(got->notes, "phone");
  EXPECT_EQ(got->strategy, "pc-later");
  // Sent as b, a and read back in sorted order.
  EXPECT_EQ(got->tags, (std::vector<std::string>{"a", "b"}));
  const auto t = times("journal", "k1");
  EXPECT_EQ(t.at("setup"), 5000);
  EXPECT_EQ(t.at("strategy"), 5000);

  // The same edit again changes nothing; nothing taken, nothing kept.
  EXPECT_EQ(apply({R"({"v":1,"op":"journal.set","key":"k1","at":5000,"fields":{"setup":{"value":"phone","base":"base"}}})"}),
            (PhoneEditStats{1, 0, 0, 0, 0}));
}

TEST_F(PhoneApply, EmptiedNotesAreDeletedAndBadEditsDropped) {
  db::DayNote n;
  n.day = "2024-03-15";
  n.plan = "piano";
  write([&](db::Connection& c) { return db::day_note_upsert_with_times(c, n, {{"plan", 10}}); });
  db::DayNote with_image;
  with_image.day = "2024-03-16";
  with_image.plan = "piano";
  write([&](db::Connection& c) { return db::day_note_upsert_with_times(c, with_image, {{"plan", 10}}); });
  const auto png = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0};
  // The attachment is the only difference between the two days, and it is what keeps the second
  // note from being deleted.
  write([&](db::Connection& c) { return db::day_attachment_add(c, "2024-03-16", "a.png", "image/png", png); });

  const auto stats = apply({
      R"({"v":1,"op":"day.set","key":"2024-03-15","at":100,"fields":{"plan":{"value":null,"base":"piano"}}})",
      R"({"v":1,"op":"day.set","key":"2024-03-16","at":100,"fields":{"plan":{"value":null,"base":"piano"}}})",
      R"({"v":1,"op":"day.set","key":"2024-3-15","at":100,"fields":{"plan":{"value":"x","base":null}}})",
      R"({"v":1,"op":"journal.set","key":"k","at":100,"fields":{"notes":{"value":"x","base":null},"rating":{"value":6,"base":null}}})",
      R"({"v":1,"op":"day.set","key":"2024-03-17","at":100,"fields":{"review":{"value":"nuova","base":"x"}}})",
  });
  // Three edits go through with one field each; the malformed day key and the rating of 6 make the
  // two rejected.
  EXPECT_EQ(stats, (PhoneEditStats{3, 3, 0, 0, 2}));
  EXPECT_FALSE(note("2024-03-15").has_value());  // emptied: deleted, its time stored
  // The time outlives the deleted note.
  EXPECT_EQ(times("day", "2024-03-15").at("plan"), 100);
  ASSERT_TRUE(note("2024-03-16").has_value());  // still has an image: stored empty
  EXPECT_FALSE(note("2024-03-16")->plan.has_value());
  EXPECT_FALSE(entry("k").has_value());  // the rating 6 refused its notes too
  EXPECT_EQ(note("2024-03-17")->review, "nuova");  // no note, base not empty, T 0: taken
}

// A COMMIT that fails leaves nothing of its edit and keeps it for the next
// run (a local fault must not lose the phone's write); the next one applies.
TEST_F(PhoneApply, FailedCommitLeavesNothing) {
  // The hook runs once per edit, so the counter lets it break the first commit and leave the
  // second alone.
  int calls = 0;
  BeforeCommit hook = [&](db::Connection& c) {
    if (calls++ != 0) return;
    // A deferred foreign key broken inside the transaction fails its COMMIT.
    ASSERT_TRUE(c.execute_batch("PRAGMA defer_foreign_keys = ON; "
                                "INSERT INTO account_group_members (group_id, account_id) VALUES (999, 'none')")
                    .has_value());
  };
  std::vector<std::string> held;
  const auto stats = apply({R"({"v":1,"op":"journal.set","key":"k1","at":10,"fields":{"notes":{"value":"a","base":null}}})",
                            R"({"v":1,"op":"journal.set","key":"k2","at":10,"fields":{"notes":{"value":"b","base":null}}})"},
                           hook, &held);
  // Only k2 is counted, as an orphan since no trade exists. The held edit appears in no counter,
  // not even rejected.
  EXPECT_EQ(stats, (PhoneEditStats{1, 1, 0, 1, 0}));
  EXPECT_EQ(held, std::vector<std::string>{op_id('a')});
  EXPECT_FALSE(entry("k1").has_value());
  // Field times must roll back together with the entry, or the retry would be compared with a
  // write that never happened.
  EXPECT_TRUE(times("journal", "k1").empty());
  EXPECT_EQ(entry("k2")->notes, "b");
}

}  // namespace
}  // namespace kavro::app::web_sync
