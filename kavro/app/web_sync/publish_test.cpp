/*
 * Drives the publishing run against an in-process service and checks that three records agree: the
 * web_sync rows, the stored WebState and the blobs the service holds. The fixture seeds trades, a
 * journal note with an image and two day notes, then marks a full republication as due. A test
 * publishes, disturbs one side (an edit, a damaged blob, a forced conflict, a small quota, a
 * failing insert) and publishes again. The two tests at the end use no fixture and check the
 * report and the number and label rules by table.
 */
#include "kavro/app/web_sync/publish.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/web_copy_standin.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"

namespace kavro::app::web_sync {
namespace {

// Midnight UTC of 2024-03-15 in epoch milliseconds. Twenty days of kDay later is 2024-04-04, so
// the two seeded trades open in different months.
constexpr std::int64_t kMar15 = 1'710'460'800'000;
constexpr std::int64_t kDay = 86'400'000;
const std::string kService = "0f8fad5b-d9cb-469f-a165-70867728950e";  // the service account

// Reads a test image as raw bytes. A file that cannot be opened gives an empty vector and no error
// here, so a wrong path shows up only in what uses the image.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/web/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PublishTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx = open_ok();
  core::Uuid acct = testing::account_id(1);
  testing::WebCopyStandIn service;
  // A fixed key derived for kService, the same account that SetUp writes to the state and
  // publish() puts in the inputs; the three have to stay equal.
  e2e::DataKeySubkeys keys = *e2e::derive_data_subkeys(std::vector<std::uint8_t>(32, 4), kService);

  void SetUp() override {
    add_account(*ctx, acct);
    add_round_trip(*ctx, acct, "BTCUSDT", "t1", kMar15, "100", "110");
    add_round_trip(*ctx, acct, "BTCUSDT", "t2", kMar15 + 20 * kDay, "110", "100.50");
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, acct).has_value());
    // Read after the rebuild, which turns the seeded fills into trades. The earliest one opens on
    // kMar15, and both the journal note and the image hang on its key.
    const auto key = *text(*ctx, "SELECT key FROM trades ORDER BY open_time LIMIT 1");
    write([&](db::Connection& c) {
      db::JournalEntry e;
      e.trade_key = key;
      e.notes = "nota";
      return db::journal_upsert(c, e, false);
    });
    const auto png = fixture("wide-1000x500.png");
    write([&](db::Connection& c) { return db::journal_attachment_add(c, key, "a.png", "image/png", png); });
    // One day in each of two months, so that there are two separate documents, days/2024-03 and
    // days/2024-04, and a test can change or remove one without touching the other.
    for (const char* day : {"2024-03-15", "2024-04-20"}) note(day, "piano");
    // As a confirmed activation leaves it.
    ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) {
                  // publish() calls publish_web_copy directly and so skips run_web_sync, which
                  // would otherwise bind the state to the account and key version. These fields
                  // have to be set by hand.
                  s.account_id = kService;
                  s.adk_version = 1;
                  s.publisher = true;
                  s.full_republish = true;
                }).has_value());
  }

  template <class F>
  void write(F&& f) {
    auto r = ctx->with_writer([&](db::Connection& c) { return f(c); });
    // A failed ASSERT leaves only this helper: the test is marked failed but goes on with its next
    // statement.
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  void note(const std::string& day, const std::string& plan) {
    write([&](db::Connection& c) {
      db::DayNote n;
      n.day = day;
      n.plan = plan;
      return db::day_note_upsert(c, n);
    });
  }

  // One run as pc-one. The service's current generation is read at the call, standing for the
  // fresh status read of a real run. The phone figures are fixed and only pass through to the
  // report, where `applied` comes out as 3.
  std::expected<PublishResult, AppError> publish(bool deep = false) {
    PublishInputs in;
    in.started = std::chrono::steady_clock::now();
    in.publisher = "pc-one";
    in.account_id = kService;
    in.key_version = 1;
    in.keys = &keys;
    in.status_generation = service.generation;
    in.phone = {2, 3, 1, 0, 1};
    in.deep_read_back = deep;
    return publish_web_copy(*ctx, service, in);
  }

  // Opens the copy the way a browser does, from the service and the keys alone, without the local
  // rows. If that fails, the failure is recorded and the list stays empty, so a later comparison
  // of sizes fails as well.
  std::vector<std::string> browsed_labels() {
    auto b = testing::browse_web_copy(service, keys, kService);
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error());
    std::vector<std::string> out;
    if (b) {
      for (const auto& x : *b) out.push_back(x.label);
    }
    return out;
  }
  // Looks the id up in the local rows, so the label must have been published and still be
  // recorded: take the id before the run that deletes the document.
  std::string blob_of(std::string_view label) {
    return *text(*ctx, "SELECT blob_id FROM web_sync WHERE label = '" + std::string(label) + "'");
  }
};

TEST_F(PublishTest, FirstPublicationThenIncremental) {
  // In seconds, because a generation starts from the clock in seconds, not milliseconds.
  const std::int64_t before = core::now_ms() / 1000;
  auto first = publish();
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(service.count("GET /api/v1/sync/manifest"), 0u);  // full: no manifest read
  EXPECT_EQ(service.count("GET /api/v1/sync/blob"), 0u);      // and no read-back
  ASSERT_EQ(service.commit_bodies.size(), 1u);
  // A full publication names no blob to delete: replace_all tells the service that the list is the
  // whole copy.
  EXPECT_NE(service.commit_bodies[0].find(R"("delete":[],"replace_all":true})"), std::string::npos);
  EXPECT_GE(first->generation, before);
  EXPECT_EQ(first->images_uploaded, 1u);
  EXPECT_EQ(first->uploaded, first->total_blobs);
  EXPECT_EQ(first->phone_edits.applied, 3u);
  const auto labels = browsed_labels();  // every blob opens in the browser
  EXPECT_EQ(labels.size(), first->total_blobs);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync"), first->total_blobs);
  const auto ws = web_state_snapshot(*ctx);
  EXPECT_EQ(ws.generation, static_cast<std::uint64_t>(first->generation));
  EXPECT_FALSE(ws.full_republish);
  std::vector<std::string> kinds = first->uploaded_kinds;
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "attach"), 1);

  // Nothing changed: no commit.
  auto same = publish();
  ASSERT_TRUE(same.has_value()) << same.error().to_json();
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(same->generation, first->generation);
  EXPECT_EQ(service.commit_bodies.size(), 1u);
  EXPECT_EQ(same->uploaded, 0u);

  // One edit: only its part.
  note("2024-04-20", "cambiato");
  auto edited = publish();
  ASSERT_TRUE(edited.has_value()) << edited.error().to_json();
  // The April note lives in days/2024-04 alone, so one blob goes up and the March part stays as
  // published.
  EXPECT_EQ(edited->uploaded_kinds, std::vector<std::string>{"days"});
  EXPECT_GT(edited->generation, first->generation);
  EXPECT_NE(service.commit_bodies.back().find(R"("replace_all":false)"), std::string::npos);

  // A vanished document: a commit that only deletes.
  const std::string gone = blob_of("days/2024-04");
  // This was the month's only note, so the whole document disappears instead of being uploaded
  // again.
  write([&](db::Connection& c) { return db::day_note_remove(c, "2024-04-20"); });
  auto removed = publish();
  ASSERT_TRUE(removed.has_value()) << removed.error().to_json();
  EXPECT_TRUE(removed->changed);
  EXPECT_EQ(removed->deleted, 1u);
  // The closing bracket right after the id proves that it is the only one deleted, and the empty
  // blobs list that nothing was uploaded with it.
  EXPECT_NE(service.commit_bodies.back().find(R"("blobs":[],"delete":[")" + gone + R"("])"), std::string::npos);
  EXPECT_FALSE(service.committed.contains(gone));
  EXPECT_EQ(browsed_labels().size(), removed->total_blobs);
}

// No local data changes between the two runs, so the two uploads can come only from reading the
// published blobs back: one no longer opens, the other is gone.
TEST_F(PublishTest, ReadBackReuploadsDamagedOrMissingBlobs) {
  ASSERT_TRUE(publish().has_value());
  const std::string days = blob_of("days/2024-03");
  const std::string accounts = blob_of("meta/accounts");
  service.corrupt(days);
  service.drop(accounts);
  auto r = publish(true);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(r->uploaded, 2u);
  EXPECT_EQ((std::vector<std::string>(r->uploaded_kinds)), (std::vector<std::string>{"days", "meta"}));
  EXPECT_EQ(browsed_labels().size(), r->total_blobs);
}

TEST_F(PublishTest, ConflictsRetryThenGiveUp) {
  ASSERT_TRUE(publish().has_value());
  note("2024-03-15", "uno");
  service.force_conflict(1);
  auto once = publish();
  ASSERT_TRUE(once.has_value()) << once.error().to_json();
  // One commit of the first publication, the refused one and its retry.
  ASSERT_GE(service.commit_bodies.size(), 3u);
  const auto gen_of = [](const std::string& body) {
    // The search text is 13 characters long, hence the offset. Its leading quote matters: without
    // it, base_generation, which stands earlier in the body, would match first.
    const auto at = body.find(R"("generation":)") + 13;
    return std::stoull(body.substr(at, body.find(',', at) - at));
  };
  const auto n = service.commit_bodies.size();
  // A retry does not reuse the refused number but jumps one million above it.
  EXPECT_EQ(gen_of(service.commit_bodies[n - 1]), gen_of(service.commit_bodies[n - 2]) + 1'000'000);

  note("2024-03-15", "due");
  // One attempt and three retries make four commits, so four conflicts are just enough to exhaust
  // the run.
  service.force_conflict(4);
  const auto commits = service.commit_bodies.size();
  auto given_up = publish();
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().code(), "web_conflict");
  EXPECT_EQ(service.commit_bodies.size(), commits + 4);
  // The highest number tried is remembered even though the service refused it, so a later run
  // counts on from there.
  EXPECT_EQ(web_state_snapshot(*ctx).high_generation, gen_of(service.commit_bodies.back()));
}

TEST_F(PublishTest, QuotaStopsUploadsButCommitsWhatFits) {
  // Room for every document but not the screenshot: it is skipped, no error.
  service.quota = 6'000;
  auto images = publish();
  ASSERT_TRUE(images.has_value()) << images.error().to_json();
  EXPECT_EQ(images->images_skipped, 1u);
  EXPECT_EQ(images->images_uploaded, 0u);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync WHERE kind = 'attach'"), 0);

  // Room for a few documents only: the copy is committed as far as it got,
  // then the refusal is reported.
  service = testing::WebCopyStandIn{};
  ASSERT_TRUE(clear_web_sync_rows(*ctx).has_value());
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) {
                s.generation = 0;
                s.full_republish = true;
              }).has_value());
  service.quota = 1'500;
  auto r = publish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "account_quota_exceeded");
  EXPECT_GT(service.generation, 0u);  // the partial copy is committed
  const auto rows = count(*ctx, "SELECT count(*) FROM web_sync");
  EXPECT_GT(rows, 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync WHERE kind = 'attach'"), 0);
  // Although the run returned an error, each row left behind has a blob that opens, and no blob
  // lacks its row.
  EXPECT_EQ(static_cast<std::int64_t>(browsed_labels().size()), rows);
  // The partial commit has already replaced the copy, so the flag is cleared despite the error.
  EXPECT_EQ(web_state_snapshot(*ctx).full_republish, false);
}

TEST_F(PublishTest, FailedBookkeepingLeavesTheOldRows) {
  ASSERT_TRUE(publish().has_value());
  const auto before = count(*ctx, "SELECT count(*) FROM web_sync");
  const auto generation = web_state_snapshot(*ctx).generation;
  note("2024-03-15", "nuovo");
  // Makes each insert of a row fail. That is reached only after the service has accepted the
  // commit, which leaves the service one generation ahead of the rows.
  exec(*ctx, "CREATE TRIGGER web_sync_fails BEFORE INSERT ON web_sync BEGIN SELECT RAISE(ABORT, 'disco pieno'); END;");
  auto r = publish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "db_error");
  // The same count and the same generation as before: a failed insert must not leave the old rows
  // half removed.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM web_sync"), before);
  EXPECT_EQ(web_state_snapshot(*ctx).generation, generation);
  // The service committed what the rows do not record: the next run still
  // leaves a copy the browser opens whole, the bookkeeping matching it.
  exec(*ctx, "DROP TRIGGER web_sync_fails");
  auto again = publish(true);
  ASSERT_TRUE(again.has_value()) << again.error().to_json();
  EXPECT_EQ(static_cast<std::int64_t>(browsed_labels().size()), count(*ctx, "SELECT count(*) FROM web_sync"));
  EXPECT_EQ(web_state_snapshot(*ctx).generation, service.generation);
}

TEST_F(PublishTest, AdoptionAndItsRollbackFloor) {
  ASSERT_TRUE(publish().has_value());
  // Another PC's bookkeeping: rows gone, the service ahead.
  ASSERT_TRUE(clear_web_sync_rows(*ctx).has_value());
  // Any generation below the service's will do: being behind is what makes the run read the
  // service's manifest instead of planning from its empty rows.
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) { s.generation = 1; }).has_value());
  auto adopted = publish();
  ASSERT_TRUE(adopted.has_value()) << adopted.error().to_json();
  EXPECT_EQ(service.count("GET /api/v1/sync/manifest"), 1u);
  EXPECT_FALSE(adopted->changed);  // the service's manifest already had every part

  // A floor above the service's generation refuses its manifest: full republication.
  ASSERT_TRUE(update_web_state(*ctx, [&](core::WebState& s) {
                s.generation = 1;
                s.high_generation = service.generation + 10;
              }).has_value());
  auto full = publish();
  ASSERT_TRUE(full.has_value()) << full.error().to_json();
  EXPECT_TRUE(full->changed);
  EXPECT_NE(service.commit_bodies.back().find(R"("replace_all":true)"), std::string::npos);
  // The service has moved on with this commit, so the check says that the reported generation is
  // not below the one it now holds.
  EXPECT_GT(static_cast<std::uint64_t>(full->generation), service.generation - 1);
}

TEST_F(PublishTest, AnotherPublisherIsRecorded) {
  // publish() presents itself as pc-one, so the service refuses. The refusal must also reach the
  // stored state, as run_web_sync checks that flag before it calls the service.
  service.publisher = "pc-two";
  auto r = publish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "web_not_publisher");
  EXPECT_FALSE(web_state_snapshot(*ctx).publisher);
}

// Byte order puts capitals first: 'D' (0x44) sorts before 'd' (0x64), so "Day" precedes both "day"
// entries. Repeats stay, as the list has one entry per blob. The `uploaded` count is passed
// through and not taken from the list's length.
TEST(PublishNumbers, ReportListsTheKindOfEachBlobInByteOrder) {
  struct Case {
    std::vector<std::string> kinds;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"trades", "attach", "journal", "trades", "attach"}, {"attach", "attach", "journal", "trades", "trades"}},
      {{"day", "Day", "day"}, {"Day", "day", "day"}},
  };
  for (const auto& c : cases) {
    PublishTally t;
    t.started = std::chrono::steady_clock::now() + std::chrono::hours(1);  // a start in the future: 0 ms
    t.kinds = c.kinds;
    t.uploaded = 4;
    t.phone.kept = 2;
    const PublishResult r = build_publish_result(t, true, 77);
    EXPECT_EQ(r.uploaded_kinds, c.listed);
    EXPECT_EQ(r.duration_ms, 0);
    EXPECT_EQ(r.generation, 77);
    EXPECT_EQ(r.uploaded, 4U);
    EXPECT_EQ(r.phone_edits.kept, 2U);
  }
}

// The generation is the largest of the clock in seconds and one more than each known number. Row
// one gives 1'700'000'000'500 / 1000 = 1'700'000'000; in row two the service is ahead, so its
// number plus one wins; row three stays at kMaxGeneration instead of passing it; row four gives 5
// + 1 = 6, above 3 + 1.
TEST(PublishNumbers, GenerationsAndStems) {
  struct Gen {
    std::int64_t now;
    std::uint64_t status, state, high, want;
  } gens[] = {
      {1'700'000'000'500, 0, 0, 0, 1'700'000'000},
      {1'700'000'000'500, 1'800'000'000, 0, 0, 1'800'000'001},
      {1'700'000'000'500, 0, 0, kMaxGeneration, kMaxGeneration},
      {0, 0, 5, 3, 6},
  };
  for (const auto& g : gens) EXPECT_EQ(next_generation(g.now, g.status, g.state, g.high), g.want);
  const std::string a = "trades/0f8fad5b-d9cb-469f-a165-70867728950e/2024-05";
  // Only a part number is cut off. A month such as 2024-05 belongs to the document's name, and so
  // does the year in meta/fx/2024, although it is a trailing number too.
  const std::pair<std::string, std::string> stems[] = {
      {a, a}, {a + "/2", a}, {"journal/open/3", "journal/open"}, {"journal/2024-05", "journal/2024-05"},
      {"days/2024-05/1", "days/2024-05"}, {"meta/fx/2024", "meta/fx/2024"}, {"attach/" + std::string(64, 'a'), "attach/" + std::string(64, 'a')},
  };
  for (const auto& [label, stem] : stems) EXPECT_EQ(document_stem(label), stem) << label;
}

}  // namespace
}  // namespace kavro::app::web_sync
