#include "kavro/app/web_sync/sync_run.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/testing/web_copy_standin.hpp"
#include "kavro/app/web_access/web_keys.hpp"
#include "kavro/app/web_access/web_state_changes.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/e2e/envelope.hpp"
#include "kavro/sync_model/codec.hpp"

namespace kavro::app::web_sync {
namespace {

// Midnight UTC of 2024-03-15 in Unix milliseconds: 19'797 days of 86'400 s. It is the same day
// that phone_edit writes to and plan() reads.
constexpr std::int64_t kMar15 = 1'710'460'800'000;
const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Saved as version 1 in some places and version 2 in others. The bytes stay the same, so those
// tests vary only the version number.
const std::vector<std::uint8_t> kDataKey(32, 4);

// 26 characters, 25 zeros and then `c`, so ids differ only in their last character.
std::string op_id(char c) { return std::string(25, '0') + c; }

// Unpadded URL-safe base64. The length libsodium reports includes the closing NUL: 3 bytes give 5,
// of which 4 are text. The resize to strlen drops the NUL, which would otherwise stay inside the
// std::string.
std::string b64url(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The phone's side of one day-note edit.
InboxOp phone_edit(const e2e::DataKeySubkeys& keys, char id, char sealed_for, std::string_view plan,
                   std::int64_t at) {
  // `plan` is spliced in without JSON escaping, so a test text must hold no quote or backslash.
  const std::string json = R"({"v":1,"op":"day.set","key":"2024-03-15","at":)" + std::to_string(at) +
                           R"(,"fields":{"plan":{"value":")" + std::string(plan) + R"(","base":null}}})";
  const auto gz =
      sync_model::gzip_compress(e2e::Bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  // A fixed nonce takes the randomness out of sealing, so a test's envelope does not change from
  // one run to the next.
  const std::vector<std::uint8_t> nonce(24, 9);
  // The account and the op id are sealed in together with the edit. Passing a `sealed_for` that
  // differs from `id` gives an envelope that arrives under one op id but was made for another,
  // which the merge has to reject.
  auto env = e2e::with_nonce::seal_inbox_envelope(
      keys.inbox.span(), 1, e2e::Bytes(reinterpret_cast<const std::uint8_t*>(kAccount.data()), kAccount.size()),
      op_id(sealed_for), gz, nonce);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and this
  // function returns an InboxOp. The value_or below keeps a failed seal from being dereferenced.
  EXPECT_TRUE(env.has_value());
  return InboxOp{op_id(id), b64url(env.value_or(std::vector<std::uint8_t>{})), at + 1, 0, "phone"};
}

class WebSyncRun : public testing::AppTest {
 protected:
  std::shared_ptr<testing::MemoryCredentialStore> creds = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<AppContext> ctx;
  testing::WebCopyStandIn service;
  // Derived from the same key and account that sign_in_with_key stores, so envelopes sealed here
  // open in the run. The key version is not an input, so these subkeys also fit the key saved as
  // version 2.
  e2e::DataKeySubkeys keys = *e2e::derive_data_subkeys(kDataKey, kAccount);
  core::Uuid acct = testing::account_id(1);

  void SetUp() override {
    auto o = options(data);
    o.credentials = creds;
    auto opened = open_app_context(o);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_json();
    ctx = *opened;
    service.store_into = ctx.get();
    add_account(*ctx, acct);
    add_round_trip(*ctx, acct, "BTCUSDT", "t1", kMar15, "100", "110");
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, acct).has_value());
    sign_in_with_key();
  }

  // Puts the session, the data key and WebState back in agreement: same account, version 1, this
  // PC as publisher, a full republication due. Tests with several cases call it again because a
  // case may have removed the key or changed the state.
  void sign_in_with_key() {
    ASSERT_TRUE(update_stored_account(*ctx, [](core::StoredAccount& a) {
                  a.session = core::Session{};
                  a.session->account_id = kAccount;
                  a.session->handle = "pc-one";
                  a.session->key_state = "active";
                  a.session->publisher = "pc-one";
                }).has_value());
    ASSERT_TRUE(save_data_key(*ctx, kAccount, 1, kDataKey).has_value());
    ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) {
                  s.account_id = kAccount;
                  s.adk_version = 1;
                  s.publisher = true;
                  s.full_republish = true;
                }).has_value());
  }

  std::expected<PublishResult, AppError> run() {
    return run_web_sync(*ctx, service, std::chrono::steady_clock::now(), false);
  }
  // A day without a note and a note without a plan both give nullopt. A failed read throws from
  // value(), so it cannot pass for a missing plan.
  std::optional<std::string> plan() {
    auto n = ctx->with_reader([&](db::Connection& c) { return db::day_note_load(c, "2024-03-15"); }).value();
    if (!n || !n->plan) return std::nullopt;
    return *n->plan;
  }
  [[nodiscard]] std::size_t calls(std::string_view what) const { return service.count(what); }
};

TEST_F(WebSyncRun, PhoneEditsMergedBeforePublicationAcknowledgedAfter) {
  // The second edit travels as 'b' but is sealed for 'x'.
  service.inbox = {phone_edit(keys, 'a', 'a', "dal telefono", 5000), phone_edit(keys, 'b', 'x', "altro", 6000)};
  auto r = run();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(plan(), "dal telefono");
  // The rejected edit is not part of `ops`: two arrived, one is counted here and one under
  // `rejected`.
  EXPECT_EQ(r->phone_edits.ops, 1U);
  EXPECT_EQ(r->phone_edits.applied, 1U);
  EXPECT_EQ(r->phone_edits.rejected, 1U);  // sealed for another op id
  ASSERT_EQ(service.acks.size(), 1U);
  // The rejected edit is acknowledged too. It can't open on a later run either, so leaving it
  // would bring it back each time.
  EXPECT_EQ(service.acks[0], (std::vector<std::string>{op_id('a'), op_id('b')}));  // reply order, both
  // Merged before the commit, acknowledged after it.
  const auto at = [&](std::string_view what) {
    // The position of the first such call, or log.size() when there is none. As a missing call
    // can't be less than anything, the two comparisons below also prove that the inbox and commit
    // calls were made.
    return std::ranges::find(service.log, what) - service.log.begin();
  };
  EXPECT_LT(at("GET /api/v1/sync/inbox"), at("POST /api/v1/sync/commit"));
  EXPECT_LT(at("POST /api/v1/sync/commit"), at("POST /api/v1/sync/inbox/ack"));
  EXPECT_TRUE(service.inbox.empty());

  // Nothing waiting: no inbox call, nothing acknowledged.
  service.log.clear();
  r = run();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(calls("GET /api/v1/sync/inbox"), 0U);
  EXPECT_EQ(calls("POST /api/v1/sync/inbox/ack"), 0U);
  EXPECT_EQ(r->phone_edits.ops, 0U);
}

TEST_F(WebSyncRun, FailedPublicationLeavesEditsInTheInbox) {
  service.inbox = {phone_edit(keys, 'a', 'a', "dal telefono", 5000)};
  service.force_conflict(4);
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "web_conflict");
  EXPECT_EQ(plan(), "dal telefono");  // merged all the same
  EXPECT_EQ(calls("POST /api/v1/sync/inbox/ack"), 0U);
  ASSERT_EQ(service.inbox.size(), 1U);

  // The next run merges it again without change, then acknowledges it; a
  // refused acknowledgement does not fail the run.
  service.refuse_ack = true;
  r = run();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  // The edit is fetched and counted again, but its plan is already stored, so nothing is applied.
  // This repeatability is what allows the acknowledgement to wait until after the commit.
  EXPECT_EQ(r->phone_edits.ops, 1U);
  EXPECT_EQ(r->phone_edits.applied, 0U);
  EXPECT_EQ(calls("POST /api/v1/sync/inbox/ack"), 1U);
  EXPECT_EQ(service.inbox.size(), 1U);
}

// An edit a local storage fault kept out is not acknowledged: it stays in
// the inbox and the next run stores it.
TEST_F(WebSyncRun, EditStoppedByAStorageFaultStaysInTheInbox) {
  // The ASSERT in the lambda returns from the lambda only, so the test goes on after a failed
  // statement, though it is marked as failed.
  const auto exec = [&](const char* sql) {
    ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) { return c.execute_batch(sql); }).has_value());
  };
  // Makes inserts into day_notes fail and leaves the other tables alone, so the merge hits a
  // storage fault while the publication can still succeed.
  exec("CREATE TRIGGER no_day_notes BEFORE INSERT ON day_notes BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  service.inbox = {phone_edit(keys, 'a', 'a', "dal telefono", 5000), phone_edit(keys, 'b', 'x', "altro", 6000)};
  auto r = run();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(plan(), std::nullopt);
  // The edit that could not be stored is counted neither as merged nor as rejected. Only 'b' is
  // final and may be acknowledged; 'a' has to stay available for a retry.
  EXPECT_EQ(r->phone_edits.ops, 0U);
  EXPECT_EQ(r->phone_edits.rejected, 1U);  // the one sealed for another op id
  ASSERT_EQ(service.acks.size(), 1U);
  EXPECT_EQ(service.acks[0], (std::vector<std::string>{op_id('b')}));
  ASSERT_EQ(service.inbox.size(), 1U);

  exec("DROP TRIGGER no_day_notes");
  r = run();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(plan(), "dal telefono");
  EXPECT_EQ(r->phone_edits.applied, 1U);
  ASSERT_EQ(service.acks.size(), 2U);
  EXPECT_EQ(service.acks[1], (std::vector<std::string>{op_id('a')}));
  EXPECT_TRUE(service.inbox.empty());
}

TEST_F(WebSyncRun, KeyChecksStopBeforeTheInbox) {
  struct Case {
    const char* name;
    std::function<void(testing::WebCopyStandIn&)> set;
    const char* code;
    bool key_kept;
  };
  // The PC holds version 1 in each case. Version 2 on the service makes the local key stale and it
  // is forgotten, as it is when the service has no key. Version 0 is a rollback: the run is
  // refused but the local key stays.
  const std::vector<Case> cases = {
      {"reset from the web site", [](auto& s) { s.key_state = "reset"; }, "web_key_reset", true},
      {"a newer key version", [](auto& s) { s.adk_version = 2; }, "web_stale_key", false},
      {"an older key version", [](auto& s) { s.adk_version = 0; }, "web_key_rollback", true},
      {"another publisher", [](auto& s) { s.publisher = "pc-two"; }, "web_not_publisher", true},
      {"no key on the service", [](auto& s) { s.key_state = "none"; }, "web_deleted", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in_with_key();
    service = testing::WebCopyStandIn{};
    service.store_into = ctx.get();
    service.inbox = {phone_edit(keys, 'a', 'a', "x", 1)};
    c.set(service);
    auto r = run();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(calls("GET /api/v1/sync/inbox"), 0U);
    EXPECT_EQ(calls("POST /api/v1/sync/commit"), 0U);
    // Two levels: the outer value says that the credential store could be read, the inner one
    // whether a key is there.
    auto k = load_data_key(*ctx);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->has_value(), c.key_kept);
  }
}

TEST_F(WebSyncRun, AccountKeyAndStateChecks) {
  // A WebState of another key version starts over: rows cleared, a full
  // republication, the publisher carried over.
  ASSERT_TRUE(run().has_value());
  ASSERT_TRUE(save_data_key(*ctx, kAccount, 2, kDataKey).has_value());
  service.adk_version = 2;
  // Cleared so that the single body checked below belongs to the run under version 2.
  service.commit_bodies.clear();
  auto r = run();
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(web_state_snapshot(*ctx).adk_version, 2U);
  ASSERT_EQ(service.commit_bodies.size(), 1U);
  EXPECT_NE(service.commit_bodies[0].find(R"("replace_all":true)"), std::string::npos);

  // A key older than one this PC held (put back in the store by hand): no
  // publication under it, nothing asked of the service, the floor kept.
  ASSERT_TRUE(save_data_key(*ctx, kAccount, 1, kDataKey).has_value());
  service.log.clear();
  r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "web_key_rollback");
  EXPECT_TRUE(service.log.empty());
  EXPECT_EQ(web_state_snapshot(*ctx).high_adk_version, 2U);
  // Back to version 2, so that the next failure comes from the publisher flag and not from the
  // key.
  ASSERT_TRUE(save_data_key(*ctx, kAccount, 2, kDataKey).has_value());

  // Not the publisher on this PC: nothing asked of the service.
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) { s.publisher = false; }).has_value());
  service.log.clear();
  r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "web_not_publisher");
  EXPECT_TRUE(service.log.empty());

  // The data key of another account, then none, then signed out.
  ASSERT_TRUE(save_data_key(*ctx, "another", 2, kDataKey).has_value());
  // WebState still says this PC is not the publisher, yet the key is what gets reported: the key
  // check comes first. In the same way the last run has neither key nor session and reports the
  // missing session.
  EXPECT_EQ(run().error().code(), "web_not_enabled");
  ASSERT_TRUE(forget_web_access(*ctx).has_value());
  EXPECT_EQ(run().error().code(), "web_not_enabled");
  ASSERT_TRUE(update_stored_account(*ctx, [](core::StoredAccount& a) { a.session.reset(); }).has_value());
  EXPECT_EQ(run().error().code(), "account_signed_out");
  // The log was last cleared before the publisher check, so this covers the three runs since then
  // as well.
  EXPECT_TRUE(service.log.empty());
}

TEST_F(WebSyncRun, TakeOverAndPublishNow) {
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& s) {
                s.publisher = false;
                s.full_republish = false;
              }).has_value());
  service.publisher = "pc-two";
  ctx->web_dirty.store(false);
  auto v = take_over_publishing(*ctx, service);
  ASSERT_TRUE(v.has_value()) << v.error().to_json();
  const auto ws = web_state_snapshot(*ctx);
  EXPECT_TRUE(ws.publisher);
  EXPECT_TRUE(ws.full_republish);
  EXPECT_TRUE(ctx->web_dirty.load());
  // The stored session had "pc-one" from the start, so the check is that the take-over leaves it
  // naming this PC although the service began with "pc-two".
  EXPECT_EQ(signed_in_account(*ctx)->publisher, "pc-one");
  EXPECT_TRUE(ctx->web_publish_lock.try_acquire());  // given back
  // publish_web_copy_now takes the same lock, so the test must not keep it.
  ctx->web_publish_lock.release();

  auto p = publish_web_copy_now(*ctx, service);
  ASSERT_TRUE(p.has_value()) << p.error().to_json();
  EXPECT_TRUE(p->changed);
  EXPECT_FALSE(ctx->web_dirty.load());
  EXPECT_TRUE(ctx->web_ran_since_start.load());
  EXPECT_TRUE(web_state_snapshot(*ctx).last_publish_at.has_value());

  // A failure is returned with its code and recorded without the prefix.
  service.publisher = "pc-two";
  p = publish_web_copy_now(*ctx, service);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().code(), "web_not_publisher");
  EXPECT_EQ(web_state_snapshot(*ctx).last_error->code, "web_not_publisher");
  // The successful publication had cleared the flag, so the failed one set it again and the change
  // stays due for publishing.
  EXPECT_TRUE(ctx->web_dirty.load());

  // Without this account's key: nothing sent.
  ASSERT_TRUE(forget_web_access(*ctx).has_value());
  service.log.clear();
  v = take_over_publishing(*ctx, service);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().code(), "web_not_enabled");
  EXPECT_TRUE(service.log.empty());
}

// A confirmation killed at each of its steps leaves one of these; the next
// status read settles it with the service in the confirmation's own order.
TEST_F(WebSyncRun, AnInterruptedKeyChangeIsSettledWithTheService) {
  struct Case {
    const char* name;
    std::uint32_t stored_version;
    bool web_state_bound;          // WebState already names the stored key
    const char* service_key_state;
    std::int64_t service_version;
    std::optional<std::string> service_publisher;
    const char* error;             // settling fails with this code
    bool key_kept;
    WebAccessState state;
    bool publisher;
  };
  // Stored version against service version decides. 1 against none: the key is forgotten and
  // access is off. 1 against 1: the key is kept, and this PC publishes only if the service names
  // it. 1 against 2: the key is forgotten and the PC has to join. 2 against 1: refused, with the
  // key kept.
  const std::vector<Case> cases = {
      {"killed before the service took the key", 1, false, "none", 0, std::nullopt, nullptr, false,
       WebAccessState::Off, false},
      {"killed after the service took it, before anything here", 1, false, "active", 1, "pc-one", nullptr, true,
       WebAccessState::Active, true},
      {"killed after WebState, before the key state", 1, true, "active", 1, "pc-one", nullptr, true,
       WebAccessState::Active, true},
      {"another PC publishes meanwhile", 1, false, "active", 1, "pc-two", nullptr, true, WebAccessState::Active,
       false},
      {"another PC made a newer key", 1, false, "active", 2, "pc-two", nullptr, false, WebAccessState::Join, false},
      {"the service names an older key", 2, false, "active", 1, "pc-one", "web_key_rollback", true,
       WebAccessState::Active, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left. The session has to survive this call, since the next
    // step writes through `a.session`.
    ASSERT_TRUE(forget_web_access(*ctx).has_value());
    ASSERT_TRUE(update_stored_account(*ctx, [](core::StoredAccount& a) {
                  a.session->key_state = "none";
                  a.session->publisher.reset();
                }).has_value());
    ASSERT_TRUE(save_data_key(*ctx, kAccount, c.stored_version, kDataKey).has_value());
    // Without this step the key is stored while WebState is not bound to it, which is the state
    // left by a stop between the two.
    if (c.web_state_bound) {
      ASSERT_TRUE(web_state_after_activation(*ctx, kAccount, c.stored_version).has_value());
    }
    service = testing::WebCopyStandIn{};
    service.store_into = ctx.get();
    service.key_state = c.service_key_state;
    service.adk_version = c.service_version;
    service.publisher = c.service_publisher;

    auto settled = settle_interrupted_key_change(*ctx, service);
    if (c.error != nullptr) {
      ASSERT_FALSE(settled.has_value());
      EXPECT_EQ(settled.error().code(), c.error);
    } else {
      ASSERT_TRUE(settled.has_value()) << settled.error().to_json();
      EXPECT_TRUE(*settled);
    }
    auto key = load_data_key(*ctx);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->has_value(), c.key_kept);
    auto view = web_access_view(*ctx);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->state, c.state);
    EXPECT_EQ(view->publisher, c.publisher);
    // Settled once: a second status read changes nothing and asks nothing.
    if (c.error == nullptr) {
      const std::size_t asked = calls("GET /api/v1/sync/status");
      // value_or(true) turns an error into true, so a failed call can't pass for "nothing to
      // settle".
      EXPECT_EQ(settle_interrupted_key_change(*ctx, service).value_or(true), false);
      EXPECT_EQ(calls("GET /api/v1/sync/status"), asked);
    }
    // A finished change publishes; a rolled-back one is simply off.
    auto r = run();
    if (c.publisher) {
      EXPECT_TRUE(r.has_value()) << r.error().to_json();
    } else if (!c.key_kept) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), "web_not_enabled");
    }
  }
}

// The fixture's session already says "active" and WebState is bound to the stored version, so
// neither sign of an interrupted change is present and the service is not called.
TEST_F(WebSyncRun, NothingToSettleAsksNothing) {
  EXPECT_EQ(settle_interrupted_key_change(*ctx, service).value_or(true), false);
  EXPECT_TRUE(service.log.empty());
}

}  // namespace
}  // namespace kavro::app::web_sync
