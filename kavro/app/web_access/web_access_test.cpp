/*
 * Pins the text codec of the stored data key, the recovery kit, the web-access view, the key-state
 * check and the helpers that rewrite the web state after each step. The tests run against a real
 * context opened on a temporary folder, with credentials in memory where the key's presence
 * matters. Service answers are never fetched: a test stores a session or fills a SyncStatus by
 * hand, calls one function and reads the result back from the state snapshot or the credential
 * store. The service configuration outlives a test, so whoever sets it also resets it.
 */
#include "kavro/app/web_access/web_access.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "kavro/app/events.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/web_access/web_state_changes.hpp"

namespace kavro::app {
namespace {

TEST(WebDataKey, TheStoredTextIsPaddedStandardBase64OfThirtyTwoBytes) {
  // Bytes of 0xFB encode to "+/v7" groups, so the text holds both characters in which the standard
  // alphabet differs from the URL-safe one. 32 bytes make 11 groups of 4, hence 44 characters, the
  // last group padded with one "=".
  const std::vector<std::uint8_t> key(32, 0xFB);
  const auto text = encode_data_key_text(key);
  EXPECT_EQ(text.size(), 44U);
  EXPECT_EQ(text.view().back(), '=');
  EXPECT_EQ(decode_data_key_text(text.view())->size(), 32U);
  struct Case {
    std::string text;
    bool ok;
  };
  // 31 and 33 bytes also encode to 44 characters, so the length of the text cannot tell them from
  // a real key; only the count of decoded bytes does.
  const std::vector<std::uint8_t> k31(31, 1), k33(33, 1);
  const Case cases[] = {
      {std::string(encode_data_key_text(k31).view()), false},
      {std::string(encode_data_key_text(k33).view()), false},
      {std::string(text.view().substr(0, 43)), false},  // padding left out
      {std::string(43, '_') + "=", false},              // the URL-safe alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(decode_data_key_text(c.text).has_value(), c.ok) << c.text;
  // One leading plus is skipped; the range ends exactly at the largest 32-bit value.
  EXPECT_EQ(parse_key_version("+7"), 7U);
  EXPECT_EQ(parse_key_version("4294967295"), 4294967295U);
  // "+" is empty once its sign is gone, and 4294967296 is one past the range. Spaces and hex
  // prefixes fail as non-digits.
  for (const char* bad : {"", "+", "-1", "4294967296", "7 ", "0x7"}) EXPECT_FALSE(parse_key_version(bad)) << bad;
}

TEST(WebRecoveryKit, ItalianAndEnglishBytes) {
  // The host set here is the one the kit's last line must name.
  set_service_config({"svc.kavro.test", "", std::nullopt});
  // The time is in milliseconds: 1,700,000,000,000 is 22:13:20 UTC on the day the kit must print.
  const auto it = recovery_kit_text("ABCD-EFGH", 1'700'000'000'000, "it");
  const std::string_view t = it.view();
  EXPECT_TRUE(t.starts_with("Kavro \xE2\x80\x94 Kit di recupero dell'accesso web\r\n\r\nChiave di recupero:\r\n\r\n    ABCD-EFGH\r\n"));
  EXPECT_NE(t.find("\r\nCreata il 2023-11-14.\r\n"), std::string_view::npos);
  EXPECT_NE(t.find("Non è una «seed phrase»"), std::string_view::npos);
  EXPECT_TRUE(t.ends_with("Per usarla: svc.kavro.test \xE2\x86\x92 Accedi \xE2\x86\x92 «Password dimenticata?» \xE2\x86\x92 "
                          "«Usa la chiave di recupero».\r\n"));
  EXPECT_EQ(t.find("\n\n"), std::string_view::npos);  // every line ends in CR LF
  const auto en = recovery_kit_text("ABCD-EFGH", 1'700'000'000'000, "en");
  EXPECT_TRUE(en.view().ends_with(
      "To use it: svc.kavro.test \xE2\x86\x92 Sign in \xE2\x86\x92 \"Forgot your password?\" \xE2\x86\x92 \"Use the recovery key\".\r\n"));
  set_service_config({});
}

// Opens a context whose credential store the test also holds, so a test can see whether a key
// entry survived a call without going through the code under test.
class WebAccessFixture : public testing::AppTest {
 protected:
  void SetUp() override {
    set_service_config({"svc.kavro.test", "", std::nullopt});
    // The store has to be in the options before the context opens, since the context takes it from
    // there.
    OpenOptions o = options(data);
    o.credentials = credentials;
    ctx = *open_app_context(o);
  }
  void TearDown() override { set_service_config({}); }
  // Replaces the whole stored session, as if the service had just reported these values. The
  // handle is fixed, so a publisher ending in a1 means this PC and any other value means another
  // one.
  void sign_in_as(const std::string& account, const std::string& key_state,
                  std::optional<std::string> publisher = std::nullopt) {
    ASSERT_TRUE(update_stored_account(*ctx, [&](core::StoredAccount& a) {
      core::Session s;
      s.email = "marta@esempio.it";
      s.account_id = account;
      s.handle = "pc_00000000000000a1";
      s.key_state = key_state;
      s.publisher = publisher;
      a.session = s;
    }));
  }
  std::shared_ptr<testing::MemoryCredentialStore> credentials = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<AppContext> ctx;
};

// The key on this PC belongs to "acc" throughout, so signing in as "other" gives the case of an
// account without a usable key.
TEST_F(WebAccessFixture, TheViewsStates) {
  const std::vector<std::uint8_t> key(32, 2);
  ASSERT_TRUE(save_data_key(*ctx, "acc", 1, key));
  // A stored key alone shows nothing: without a session the view reports neither a state nor the
  // key.
  EXPECT_EQ(web_access_view(*ctx)->state, app::WebAccessState::SignedOut);
  EXPECT_FALSE(web_access_view(*ctx)->has_key);
  struct Case {
    std::string account;
    std::string key_state;
    WebAccessState state;
    bool has_key;
  };
  // With "active" and "rewrap_pending" the state depends on whether the key belongs to the
  // account: Active or Join, Rewrap or Locked. For "reset", "none" and an empty key state the key
  // leaves the state alone and shows only in has_key.
  const Case cases[] = {
      {"acc", "active", app::WebAccessState::Active, true},   {"other", "active", app::WebAccessState::Join, false},
      {"acc", "rewrap_pending", app::WebAccessState::Rewrap, true}, {"other", "rewrap_pending", app::WebAccessState::Locked, false},
      {"acc", "reset", app::WebAccessState::Reset, true},     {"acc", "none", app::WebAccessState::Off, true},
      {"acc", "", app::WebAccessState::Off, true},
  };
  for (const auto& c : cases) {
    sign_in_as(c.account, c.key_state);
    auto v = web_access_view(*ctx);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->state, c.state) << c.account << " " << c.key_state;
    EXPECT_EQ(v->has_key, c.has_key) << c.account << " " << c.key_state;
    // An empty key state is shown as absent, not as an empty string.
    EXPECT_EQ(v->key_state.has_value(), !c.key_state.empty());
    EXPECT_EQ(v->confirm_group, 5U);
  }
  // The reset is seen once: the same time on the next view.
  sign_in_as("acc", "reset");
  const auto first = web_access_view(*ctx)->reset_at;
  EXPECT_EQ(web_access_view(*ctx)->reset_at, first);
  EXPECT_EQ(web_state_snapshot(*ctx).reset_seen_at, first);
  sign_in_as("acc", "active", "pc_00000000000000b2");
  // The local flag claims this PC publishes while the session names another handle; the view must
  // follow the session.
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) { w.publisher = true; }));
  auto v = web_access_view(*ctx);
  EXPECT_FALSE(v->publisher);
  EXPECT_TRUE(v->other_publisher);
  // The stamp goes once the account is viewed in a state other than reset, so a later reset gets a
  // time of its own.
  EXPECT_FALSE(web_state_snapshot(*ctx).reset_seen_at);
}

// Each case breaks one rule, or several at once where the order matters, and checks both the error
// code and whether the key survived.
TEST_F(WebAccessFixture, KeyStateChecksInOrder) {
  const std::vector<std::uint8_t> bytes(32, 3);
  sign_in_as("acc", "active", "pc_00000000000000a1");
  const SignedInAccount account = *signed_in_account(*ctx);
  // Puts the key and the state back to version 2 before each case, because the "none" and
  // newer-version cases forget both. The state must name the same account and version as the key,
  // or forgetting would not count the key as held.
  auto stored = [&] {
    EXPECT_TRUE(save_data_key(*ctx, "acc", 2, bytes));
    EXPECT_TRUE(update_web_state(*ctx, [](core::WebState& w) {
      w.account_id = "acc";
      w.adk_version = 2;
    }));
    return std::move(**load_data_key(*ctx));
  };
  SyncStatus s;
  s.key_state = "active";
  s.adk_version = 2;
  s.publisher = "pc_00000000000000a1";
  EXPECT_TRUE(check_web_key_state(*ctx, account, stored(), s));
  struct Case {
    std::string key_state;
    std::int64_t version;
    std::optional<std::string> publisher;
    std::string code;
    bool key_kept;
  };
  // This PC holds version 2. Version 9 under "reset" or "none" must not be reported as stale, and
  // -1 must compare as a signed number: cast to unsigned it would look newer and cost the key.
  const Case cases[] = {
      {"reset", 9, std::nullopt, "web_key_reset", true},  // before every other rule
      {"none", 9, std::nullopt, "web_deleted", false},
      // An older version is a rollback: refused, the key and the state kept.
      {"active", 1, "pc_00000000000000a1", "web_key_rollback", true},
      {"active", -1, "pc_00000000000000a1", "web_key_rollback", true},
      {"active", 3, "pc_00000000000000a1", "web_stale_key", false},
      {"active", 2, std::nullopt, "web_not_publisher", true},
      {"active", 2, "pc_00000000000000b2", "web_not_publisher", true},
  };
  for (const auto& c : cases) {
    const auto key = stored();
    // Set anew each time, so the false seen after the loop comes from the last case, a mismatch of
    // publisher.
    ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) { w.publisher = true; }));
    s.key_state = c.key_state;
    s.adk_version = c.version;
    s.publisher = c.publisher;
    auto r = check_web_key_state(*ctx, account, key, s);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(credentials->has("Kavro/account/adk"), c.key_kept) << c.code;
  }
  EXPECT_TRUE(web_state_snapshot(*ctx).deleted_at);  // set by "none", kept by the later forgets
  EXPECT_FALSE(web_state_snapshot(*ctx).publisher);
  // Every forgetting kept the version held as the floor.
  EXPECT_EQ(key_version_floor(web_state_snapshot(*ctx), "acc"), 2U);
  // The floor belongs to one account; for another it reads as 0.
  EXPECT_EQ(key_version_floor(web_state_snapshot(*ctx), "other"), 0U);
  // A key stored but never put to use (a key change a crash cut short) is
  // not one this PC held.
  ASSERT_TRUE(save_data_key(*ctx, "acc", 9, bytes));
  // The key says 9 but the state still says 2, so the pair does not match and the floor stays at
  // 2.
  ASSERT_TRUE(forget_web_access(*ctx));
  EXPECT_EQ(key_version_floor(web_state_snapshot(*ctx), "acc"), 2U);
}

// A key held below the floor (the service's status names a version between
// the two) is not published under either.
TEST_F(WebAccessFixture, TheFloorCountsAsHeld) {
  sign_in_as("acc", "active", "pc_00000000000000a1");
  const SignedInAccount account = *signed_in_account(*ctx);
  ASSERT_TRUE(save_data_key(*ctx, "acc", 2, std::vector<std::uint8_t>(32, 3)));
  // The key is at 2, the floor at 5 and the service names 4. Compared with the key alone, 4 would
  // pass for a newer version and the key would be forgotten; against the floor it is a rollback
  // and the key stays.
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) {
    w.high_adk_account = "acc";
    w.high_adk_version = 5;
  }));
  SyncStatus s;
  s.key_state = "active";
  s.adk_version = 4;
  s.publisher = "pc_00000000000000a1";
  auto r = check_web_key_state(*ctx, account, std::move(**load_data_key(*ctx)), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "web_key_rollback");
  EXPECT_TRUE(credentials->has("Kavro/account/adk"));
  EXPECT_EQ(key_version_floor(web_state_snapshot(*ctx), "acc"), 5U);
}

// The key commands hold the publish lock too, and publish nothing.
TEST_F(WebAccessFixture, PublishingFollowsThePublicationNotTheLock) {
  sign_in_as("acc", "active", "pc_00000000000000a1");
  // Taken by hand to stand for a key command at work; it stays held through all three views, so
  // only the progress record changes between them.
  ctx->web_publish_lock.acquire();
  EXPECT_FALSE(web_access_view(*ctx)->publishing);
  set_publish_progress(*ctx, PublishProgress{"upload", 1, 4, 100});
  EXPECT_TRUE(web_access_view(*ctx)->publishing);
  set_publish_progress(*ctx, std::nullopt);
  EXPECT_FALSE(web_access_view(*ctx)->publishing);
  ctx->web_publish_lock.release();
}

TEST_F(WebAccessFixture, TheKitIsWrittenPrivatelyAndOnlyWhileAKeyWaits) {
  const auto path = tmp / "kit.txt";
  // The path is good, so the refusal comes from the missing pending key alone.
  EXPECT_EQ(save_recovery_kit(*ctx, path.string()).error().code(), "web_no_pending");
  {
    // The pending activation is shared and guarded by this mutex; the block ends the guard before
    // the calls below run.
    std::lock_guard lock(ctx->pending_activation_mutex);
    ctx->pending_activation = AppContext::PendingActivation{"activate", security::SecretBytes(std::vector<std::uint8_t>(16, 9)), 0};
  }
  // In turn a relative path, a path ending in "..", and a folder that already exists.
  for (const std::string& bad : std::vector<std::string>{"kit.txt", (tmp / "..").string(), tmp.path().string()}) {
    auto r = save_recovery_kit(*ctx, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "percorso del file non valido");
  }
  ASSERT_TRUE(save_recovery_kit(*ctx, path.string()));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_TRUE(ss.str().starts_with("Kavro \xE2\x80\x94 Kit di recupero"));
  // The pending activation was given start time 0, which prints as the first day of the Unix
  // epoch.
  EXPECT_NE(ss.str().find("Creata il 1970-01-01."), std::string::npos);
  std::size_t others = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) others += e.path().filename() != "kit.txt" ? 1 : 0;
  EXPECT_EQ(others, 2U);  // the data and key folders: no temporary left behind
  // Aborting answers with a fresh view, which must no longer show a waiting key.
  auto aborted = abort_web_activation(*ctx);
  ASSERT_TRUE(aborted);
  EXPECT_FALSE(aborted->pending);
}

}  // namespace
}  // namespace kavro::app

namespace kavro::app {
namespace {

class WebStateChanges : public testing::AppTest {
 protected:
  void SetUp() override { ctx = open_ok(); }
  std::shared_ptr<AppContext> ctx;
};

// Follows one state through every transition. The generation may fall, from 38 to 0 and then 12,
// but high_generation only goes 40, 41, 42.
TEST_F(WebStateChanges, HighGenerationNeverGoesDown) {
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) {
    w.high_generation = 40;
    w.generation = 38;
    w.last_publish_at = 1;
    w.deleted_at = 2;
  }));
  ASSERT_TRUE(web_state_after_activation(*ctx, "acc", 3));
  auto w = web_state_snapshot(*ctx);
  EXPECT_EQ(std::tuple(w.account_id, w.adk_version, w.publisher, w.full_republish, w.high_generation, w.generation),
            std::tuple(std::string("acc"), 3U, true, true, std::uint64_t{40}, std::uint64_t{0}));
  EXPECT_FALSE(w.last_publish_at || w.deleted_at);
  // A manifest at 12 sets the current generation and leaves the higher mark at 40.
  ASSERT_TRUE(web_state_after_manifest(*ctx, 12, true));
  EXPECT_EQ(web_state_snapshot(*ctx).high_generation, 40U);
  EXPECT_EQ(web_state_snapshot(*ctx).generation, 12U);
  // A conflict reporting 41 lifts the mark, and the join that follows must carry it over.
  ASSERT_TRUE(web_state_after_conflict(*ctx, 41));
  ASSERT_TRUE(web_state_after_join(*ctx, "acc", 4, false));
  w = web_state_snapshot(*ctx);
  EXPECT_EQ(std::tuple(w.publisher, w.high_generation), std::tuple(false, std::uint64_t{41}));
  ASSERT_TRUE(web_state_after_take_over(*ctx));
  // Moving to another account's key keeps both the publisher flag just taken over and the mark.
  ASSERT_TRUE(web_state_rebind_to_key(*ctx, "acc2", 5));
  w = web_state_snapshot(*ctx);
  EXPECT_EQ(std::tuple(w.account_id, w.publisher, w.high_generation), std::tuple(std::string("acc2"), true, std::uint64_t{41}));
  ASSERT_TRUE(web_state_after_commit(*ctx, 42));
  w = web_state_snapshot(*ctx);
  EXPECT_EQ(std::tuple(w.generation, w.high_generation, w.full_republish), std::tuple(std::uint64_t{42}, std::uint64_t{42}, false));
}

// Three runs on one state: a success that changed nothing, a failure, then a success with uploads.
TEST_F(WebStateChanges, RunRecords) {
  PublishResult unchanged;
  unchanged.images_skipped = 2;
  ASSERT_TRUE(web_state_record_run_success(*ctx, 100, unchanged));
  auto w = web_state_snapshot(*ctx);
  EXPECT_TRUE(w.last_publish_at);  // first success stamps it
  EXPECT_FALSE(w.last_upload);
  EXPECT_EQ(w.images_skipped, 2U);
  // The stored issue carries the short code "disabled", without the account prefixes, and the time
  // of the run.
  ASSERT_TRUE(web_state_record_run_failure(*ctx, 200, AppError("account_account_disabled", "sospeso")));
  w = web_state_snapshot(*ctx);
  EXPECT_EQ(w.last_error, (core::StateIssue{"disabled", "sospeso", 200}));
  // A failed run leaves the count of the last successful one in place.
  EXPECT_EQ(w.images_skipped, 2U);
  PublishResult changed;
  changed.changed = true;
  changed.uploaded = 3;
  changed.uploaded_bytes = 900;
  ASSERT_TRUE(web_state_record_run_success(*ctx, 300, changed));
  w = web_state_snapshot(*ctx);
  ASSERT_TRUE(w.last_upload);
  EXPECT_EQ(std::tuple(w.last_upload->blobs, w.last_upload->bytes), std::tuple(3U, std::uint64_t{900}));
  // The next success clears the error.
  EXPECT_FALSE(w.last_error);
  EXPECT_EQ(w.last_attempt_at, 300);
}

}  // namespace
}  // namespace kavro::app
