/*
 * Runs the web key commands against an app context opened for each test, with an in-memory
 * credential store and a fake key service that records what it was sent. The usual path is start,
 * which proves the password and leaves a change pending, then confirm with one group of the
 * recovery key, which stores the data key and posts it. The tests then compare four places that
 * must agree: the stored key, the web state, the signed-in account and the bodies the fake
 * received. Tables of cases share one context, so each round resets the fake or forgets the key
 * before the next.
 */
#include "kavro/app/web_sync/key_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/web_access/web_access.hpp"
#include "kavro/app/web_access/web_keys.hpp"
#include "kavro/core/time.hpp"

namespace kavro::app::web_sync {
namespace {

const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The fake's sign_in hands out these same bytes, so a wrap built in a test with kExport opens with
// the password "segreta".
const std::vector<std::uint8_t> kExport(64, 5);

// Stands in for the key service. Counters and bodies are recorded before a call can be refused, so
// a test can tell "never asked" (0) from "asked and refused" (1). Assigning FakeKeys{} puts the
// view, the errors and the counts back to their defaults.
class FakeKeys final : public KeyService {
 public:
  // State "none" at version 0, from which decide_activation picks a new key with version 0 + 1 =
  // 1.
  KeysView view{"none", 0, std::nullopt, std::nullopt};
  std::optional<AppError> init_error;
  std::vector<std::string> init_bodies;
  int sign_ins = 0;

  std::expected<KeysView, AppError> fetch_keys_view() override { return view; }
  std::expected<FreshSignIn, AppError> sign_in(security::SecretString password,
                                               const std::optional<std::string>&) override {
    // Counted before the password is checked: a wrong password still shows as one login.
    ++sign_ins;
    if (password.view() != "segreta") return std::unexpected(AppError("account_invalid_credentials", "no"));
    // The number in the ticket sets each login apart; the export key is the same for all of them.
    return FreshSignIn{"ticket-" + std::to_string(sign_ins), security::SecretBytes(kExport)};
  }
  std::expected<void, AppError> post_keys_init(const std::string& body) override {
    // Kept even when init_error refuses it, which is how the failure cases can expect exactly one
    // body.
    init_bodies.push_back(body);
    if (init_error) return std::unexpected(*init_error);
    return {};
  }
  std::vector<std::string> wrap_bodies;
  std::expected<void, AppError> post_keys_wrap(const std::string& body) override {
    wrap_bodies.push_back(body);
    return {};
  }
};

// Groups are four characters with a dash after each, so the fifth starts at 4 * 5 = 20. It needs a
// whole key: substr throws when the string is shorter than 20 characters.
std::string fifth_group(const std::string& key) { return key.substr(20, 4); }

// Opens a fresh context for each test and signs in kAccount. The helpers wrap the two halves of a
// change, start and confirm, so a test states only what it varies.
class WebKeyCommands : public testing::AppTest {
 protected:
  std::shared_ptr<testing::MemoryCredentialStore> creds = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<AppContext> ctx;
  FakeKeys service;

  void SetUp() override {
    auto o = options(data);
    // The test keeps its own pointer to the store, so it can make writes or removals fail later,
    // while the context is in use.
    o.credentials = creds;
    auto opened = open_app_context(o);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_json();
    ctx = *opened;
    sign_in_as(kAccount);
  }
  // Drops a change the test left waiting, so that none outlives it.
  void TearDown() override { pending_key_change(*ctx).clear(); }
  // Puts a whole new session in place of the old one, so nothing set on the previous session
  // carries over. The handle "pc-one" is the name later expected as publisher once this PC
  // activates.
  void sign_in_as(const std::string& account) {
    ASSERT_TRUE(update_stored_account(*ctx, [&](core::StoredAccount& a) {
                  a.session = core::Session{};
                  a.session->account_id = account;
                  a.session->handle = "pc-one";
                  a.session->key_state = "none";
                }).has_value());
  }
  // Proves the password and returns the recovery key in its readable form. A failure is recorded
  // without ending the test and gives an empty string. The checks fix what a new key looks like:
  // not joined, group 5 to be typed, activation pending.
  std::string start() {
    auto r = start_web_activation(*ctx, service, security::SecretString("segreta"), std::nullopt);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_json());
    if (!r || !r->recovery_key) return {};
    EXPECT_FALSE(r->joined);
    EXPECT_EQ(r->group, 5U);
    EXPECT_EQ(r->status.pending, PendingKey::Activate);
    return *r->recovery_key;
  }
  // Confirms the pending change with the typed group, and with a password only when one is given.
  // The time is passed in as an argument, so the password window is tested without waiting.
  std::expected<WebAccessStatus, AppError> confirm(std::string_view group, std::optional<std::string> pw = {},
                                                   std::int64_t delay = 0) {
    std::optional<security::SecretString> password;
    if (pw) password.emplace(*pw);
    // With a delay: that long after the password was proven.
    const std::int64_t now = delay == 0 ? core::now_ms()
                                        : pending_key_change(*ctx).with([&](PendingKeyChange* c) {
                                            return (c != nullptr ? c->password_at : 0) + delay;
                                          });
    return confirm_web_activation(*ctx, service, group, std::move(password), std::nullopt, now);
  }
  // Empty when no key is stored; an error while loading throws from value() and fails the test.
  std::optional<StoredDataKey> stored() { return load_data_key(*ctx).value(); }
};

TEST_F(WebKeyCommands, NewKeyWaitsThenConfirmStoresAndPublishes) {
  const std::string key = start();
  // Seven groups of four characters and six dashes: 28 + 6 = 34.
  ASSERT_EQ(key.size(), 34U);
  EXPECT_TRUE(service.init_bodies.empty());  // nothing sent before the confirmation
  EXPECT_FALSE(stored().has_value());

  // A wrong group is refused but does not use up the change: the confirmation below still succeeds
  // with the same key.
  auto wrong = confirm("ZZZZ");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "web_group_mismatch");

  // The right group in lower case, with a dash in the middle and blanks around it: "ABCD" is sent
  // as " ab-cd ". It matches only if the typed text is normalized before the comparison.
  std::string typed = fifth_group(key);
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ok = confirm(" " + typed.substr(0, 2) + "-" + typed.substr(2) + " ");
  ASSERT_TRUE(ok.has_value()) << ok.error().to_json();
  EXPECT_EQ(service.init_bodies.size(), 1U);
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(stored()->version, 1U);
  const auto ws = web_state_snapshot(*ctx);
  // Making the key here also makes this PC the publisher and asks for everything to be published
  // again, since nothing was published under the new key.
  EXPECT_TRUE(ws.publisher);
  EXPECT_TRUE(ws.full_republish);
  EXPECT_EQ(ws.adk_version, 1U);
  EXPECT_EQ(signed_in_account(*ctx)->key_state, "active");
  EXPECT_EQ(signed_in_account(*ctx)->publisher, "pc-one");
  EXPECT_TRUE(ctx->web_dirty.load());
  EXPECT_FALSE(ok->pending.has_value());
  // The change was used up by the success, so the same group finds nothing the second time.
  EXPECT_EQ(confirm(fifth_group(key)).error().code(), "web_no_pending");
}

// Each row breaks the confirmation at another step. The key is written first, then posted, then
// removed again if the post is refused, so it can stay behind only when that removal fails as
// well.
TEST_F(WebKeyCommands, FailedConfirmationLeavesNothingStored) {
  struct Case {
    const char* name;
    AppError error;
    // With a failed removal the result is "security" and not the service's own error, because a
    // key is now left in the store.
    bool fail_remove;
    const char* code;
    bool fail_write = false;
  };
  const std::vector<Case> cases = {
      {"service refusal", AppError("account_key_state", "no"), false, "account_key_state"},
      {"credential not removable", AppError("network", "giù"), true, "security"},
      {"ticket no longer valid", AppError("account_ticket_invalid", "no"), false, "web_password_again"},
      // The key is stored before the service hears of it: a failed write sends nothing.
      {"credential not writable", AppError("network", "unused"), false, "security", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = start();
    // A row with fail_write lets the service accept, which shows that the failure comes from the
    // store alone.
    service.init_error = c.fail_write ? std::nullopt : std::optional<AppError>(c.error);
    service.init_bodies.clear();
    creds->set_fail_remove(c.fail_remove);
    creds->set_fail_write(c.fail_write);
    auto r = confirm(fifth_group(key));
    // Switched back at once, before the checks, so that later writes in this round and the next
    // work again.
    creds->set_fail_write(false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), c.code);
    // True in the "credential not removable" row only: there the key was written and could not be
    // taken back.
    EXPECT_EQ(stored().has_value(), c.fail_remove);
    EXPECT_EQ(service.init_bodies.size(), c.fail_write ? 0U : 1U);
    EXPECT_FALSE(web_state_snapshot(*ctx).publisher);
    EXPECT_EQ(web_state_snapshot(*ctx).adk_version, 0U);
    EXPECT_EQ(web_access_view(*ctx)->pending, PendingKey::Activate);  // the change stays
    // Removals must work again before the forgetting, which has to delete the key the second row
    // left in the store.
    creds->set_fail_remove(false);
    ASSERT_TRUE(forget_web_access(*ctx).has_value());
  }
  // After an invalid ticket the password is asked again, then proven anew.
  const std::string key = start();
  service.init_error = AppError("account_ticket_invalid", "no");
  auto r = confirm(fifth_group(key));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "web_password_again");
  // The service would accept now, yet the password is still asked: the refused ticket is not tried
  // a second time.
  service.init_error.reset();
  r = confirm(fifth_group(key));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "web_password_again");
  const int before = service.sign_ins;
  auto ok = confirm(fifth_group(key), "segreta");
  ASSERT_TRUE(ok.has_value()) << ok.error().to_json();
  // One new login is enough for the whole confirmation.
  EXPECT_EQ(service.sign_ins, before + 1);
}

TEST_F(WebKeyCommands, PasswordWindowAbortAndAnotherAccount) {
  struct Case {
    std::int64_t delay;
    bool asks;
  };
  // The two sides of the window, which is nine minutes: 9 * 60'000 = 540'000 ms is still fresh,
  // one millisecond more is not.
  for (const Case c : {Case{540'000, false}, Case{540'001, true}}) {
    SCOPED_TRACE(c.delay);
    const std::string key = start();
    const int before = service.sign_ins;
    auto r = confirm(fifth_group(key), std::nullopt, c.delay);
    // Compares two booleans, so the first row fails if the password is asked and the second if it
    // is not. In the first row the confirmation succeeds and stores a key, hence the forgetting at
    // the end of the round.
    EXPECT_EQ(!r.has_value() && r.error().code() == "web_password_again", c.asks);
    EXPECT_EQ(service.sign_ins, before);
    ASSERT_TRUE(forget_web_access(*ctx).has_value());
  }
  // An abort in between: nothing left to confirm.
  std::string key = start();
  ASSERT_TRUE(abort_web_activation(*ctx).has_value());
  EXPECT_EQ(confirm(fifth_group(key)).error().code(), "web_no_pending");
  // Another account signed in meanwhile: the change is dropped.
  key = start();
  sign_in_as("another");
  // The refusal also drops the change: going back to the first account below does not bring it
  // back.
  EXPECT_EQ(confirm(fifth_group(key)).error().code(), "account_signed_out");
  sign_in_as(kAccount);
  EXPECT_EQ(confirm(fifth_group(key)).error().code(), "web_no_pending");
}

TEST_F(WebKeyCommands, JoinOpensThePasswordWrap) {
  const std::vector<std::uint8_t> data_key(32, 8);
  // Sealed for kAccount as version 3, with no recovery secret, so only the password wrap is made.
  auto wraps = wrap_data_key(kExport, data_key, std::nullopt, kAccount, 3);
  ASSERT_TRUE(wraps.has_value());
  const std::string wrap = base64url_nopad(wraps->password_wrap);
  struct Case {
    const char* name;
    std::optional<std::string> wrap;
    std::int64_t adk_version;
    const char* code;  // null: joined
    int sign_ins;
  };
  // The login count shows where each row stops. A missing wrap is refused before any login; the
  // padded and the wrongly numbered wrap are looked at only after one. In "another version" the
  // service says 4 while the envelope holds 3. "joins" must stay last, because the check after the
  // loop relies on the key it stores.
  const std::vector<Case> cases = {
      {"no password wrap", std::nullopt, 3, "web_key_elsewhere", 0},
      {"padded", wrap + "=", 3, "account_invalid_response", 1},
      {"another version", wrap, 4, "web_unwrap_failed", 1},
      {"joins", wrap, 3, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = FakeKeys{};
    service.view = KeysView{"active", c.adk_version, c.wrap, std::nullopt};
    auto r = start_web_activation(*ctx, service, security::SecretString("segreta"), std::nullopt);
    EXPECT_EQ(service.sign_ins, c.sign_ins);
    if (c.code != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), c.code);
      EXPECT_FALSE(stored().has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_TRUE(r->joined);
    // A joined key already exists, so no recovery key is made for it.
    EXPECT_FALSE(r->recovery_key.has_value());
    const auto held = stored();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->version, 3U);
    const auto bytes = held->key.span();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), data_key);
    EXPECT_EQ(web_state_snapshot(*ctx).adk_version, 3U);
    EXPECT_FALSE(web_state_snapshot(*ctx).publisher);  // no publisher recorded
  }
  // Held in the same version: already active, no login.
  service = FakeKeys{};
  service.view = KeysView{"active", 3, wrap, std::nullopt};
  auto again = start_web_activation(*ctx, service, security::SecretString("segreta"), std::nullopt);
  EXPECT_EQ(again.error().code(), "web_already_active");
  EXPECT_EQ(service.sign_ins, 0);
}

// The PC held version 4 and forgot it; the service then offers older keys
// whose wraps open with the password. None is joined, the password is not
// even asked of the service; the same or a newer version is.
TEST_F(WebKeyCommands, JoinNeverTakesAKeyBelowTheHighestHeld) {
  const std::vector<std::uint8_t> data_key(32, 8);
  // Writes the floor directly and stores no key, the state of a PC that held version 4 and forgot
  // it.
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) {
    w.high_adk_account = kAccount;
    w.high_adk_version = 4;
  }));
  struct Case {
    const char* name;
    std::uint32_t version;
    const char* code;  // null: joined
  };
  // The order matters, since a join raises the floor. Rows 1 and 3 meet the floor 4, row 4 equals
  // it and passes, and row 7 lifts it to 7 for the checks after the loop.
  const Case cases[] = {
      {"older", 1, "web_key_rollback"},
      {"just older", 3, "web_key_rollback"},
      {"the one held before", 4, nullptr},
      {"newer", 7, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the key joined in the round before, so the refusals come from the floor and not from
    // a stored version.
    ASSERT_TRUE(forget_web_access(*ctx));
    auto wraps = wrap_data_key(kExport, data_key, std::nullopt, kAccount, c.version);
    ASSERT_TRUE(wraps.has_value());
    service = FakeKeys{};
    service.view = KeysView{"active", c.version, base64url_nopad(wraps->password_wrap), std::nullopt};
    const auto before = web_state_snapshot(*ctx);
    auto r = start_web_activation(*ctx, service, security::SecretString("segreta"), std::nullopt);
    if (c.code != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), c.code);
      EXPECT_EQ(service.sign_ins, 0);
      EXPECT_FALSE(stored().has_value());
      // A refused key leaves the whole web state as it was, the floor included.
      EXPECT_EQ(web_state_snapshot(*ctx), before);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_TRUE(r->joined);
    EXPECT_EQ(stored()->version, c.version);
    // max(4, 4) = 4 for the third row and max(4, 7) = 7 for the fourth.
    EXPECT_EQ(web_state_snapshot(*ctx).high_adk_version, std::max<std::uint32_t>(4, c.version));
  }
  // Forgetting keeps the floor: version 4 is refused now that 7 was held.
  ASSERT_TRUE(forget_web_access(*ctx));
  EXPECT_EQ(web_state_snapshot(*ctx).high_adk_version, 7U);
  auto wraps = wrap_data_key(kExport, data_key, std::nullopt, kAccount, 4);
  service = FakeKeys{};
  service.view = KeysView{"active", 4, base64url_nopad(wraps->password_wrap), std::nullopt};
  EXPECT_EQ(start_web_activation(*ctx, service, security::SecretString("segreta"), std::nullopt).error().code(),
            "web_key_rollback");
  // Another account's floor is not this one's.
  sign_in_as("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  auto other = wrap_data_key(kExport, data_key, std::nullopt, "1b4e28ba-2fa1-11d2-883f-0016d3cca427", 1);
  service = FakeKeys{};
  service.view = KeysView{"active", 1, base64url_nopad(other->password_wrap), std::nullopt};
  auto joined = start_web_activation(*ctx, service, security::SecretString("segreta"), std::nullopt);
  ASSERT_TRUE(joined.has_value()) << joined.error().to_json();
  EXPECT_EQ(web_state_snapshot(*ctx).high_adk_version, 1U);
}

// A key this PC makes itself is new to everyone: after the copy was deleted
// the service counts again from 1, and that key's version becomes the floor.
TEST_F(WebKeyCommands, AKeyMadeHereSetsTheFloor) {
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) {
    w.high_adk_account = kAccount;
    w.high_adk_version = 5;
  }));
  const std::string key = start();
  ASSERT_TRUE(confirm(fifth_group(key)).has_value());
  // The floor of 5 does not count on this road: state "none" at version 0 gives 0 + 1 = 1.
  EXPECT_EQ(stored()->version, 1U);
  EXPECT_EQ(web_state_snapshot(*ctx).high_adk_version, 1U);
}

TEST_F(WebKeyCommands, NewRecoveryKeyKeepsTheDataKey) {
  // With no stored data key there is nothing to wrap, so the request is refused before the
  // password is used.
  auto none = start_new_recovery_key(*ctx, service, security::SecretString("segreta"), std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "web_not_enabled");
  EXPECT_EQ(service.sign_ins, 0);

  const std::vector<std::uint8_t> data_key(32, 6);
  ASSERT_TRUE(save_data_key(*ctx, kAccount, 2, data_key).has_value());
  auto r = start_new_recovery_key(*ctx, service, security::SecretString("segreta"), std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  ASSERT_TRUE(r->recovery_key.has_value());
  EXPECT_EQ(r->recovery_key->size(), 34U);
  EXPECT_EQ(r->status.pending, PendingKey::Recovery);
  EXPECT_FALSE(r->joined);
  auto ok = confirm(fifth_group(*r->recovery_key));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_json();
  // The change goes out as a single "recovery" wrap and not as a key init; the stored key keeps
  // version 2.
  ASSERT_EQ(service.wrap_bodies.size(), 1U);
  EXPECT_NE(service.wrap_bodies[0].find(R"("kind":"recovery")"), std::string::npos);
  EXPECT_TRUE(service.init_bodies.empty());
  const auto held = stored();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->version, 2U);
  EXPECT_FALSE(ok->pending.has_value());
}

TEST_F(WebKeyCommands, RewrapAfterAPasswordReset) {
  const std::vector<std::uint8_t> data_key(32, 6);
  ASSERT_TRUE(save_data_key(*ctx, kAccount, 2, data_key).has_value());
  // A reset dated after the sign-in shows up as pending_password_reset. The publisher is set to a
  // name other than this PC's "pc-one", to prove that a rewrap does not take over publishing.
  ASSERT_TRUE(update_stored_account(*ctx, [](core::StoredAccount& a) {
                a.session->password_reset_at = a.session->signed_in_at + 10;
                a.session->publisher = "pc-two";
              }).has_value());
  struct Case {
    const char* name;
    KeysView view;
    const char* password;
    const char* code;  // null: succeeds
    std::size_t wraps;
    int sign_ins;
  };
  // The stored key has version 2. The first row is stale (2 against 3) and stops before the login,
  // the second stops at the login, the third sends one wrap. The last finds the state already
  // active and succeeds with an empty password.
  const std::vector<Case> cases = {
      {"another version", {"rewrap_pending", 3, std::nullopt, std::nullopt}, "segreta", "web_stale_key", 0, 0},
      {"wrong password", {"rewrap_pending", 2, std::nullopt, std::nullopt}, "sbagliata",
       "account_invalid_credentials", 0, 1},
      {"rewrapped", {"rewrap_pending", 2, std::nullopt, std::nullopt}, "segreta", nullptr, 1, 1},
      {"nothing to do, no login even without a password", {"active", 2, std::nullopt, std::nullopt}, "", nullptr,
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = FakeKeys{};
    service.view = c.view;
    auto r = rewrap_data_key(*ctx, service, security::SecretString(c.password), std::nullopt);
    EXPECT_EQ(service.wrap_bodies.size(), c.wraps);
    EXPECT_EQ(service.sign_ins, c.sign_ins);
    if (c.code != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), c.code);
      EXPECT_TRUE(signed_in_account(*ctx)->pending_password_reset.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_FALSE(signed_in_account(*ctx)->pending_password_reset.has_value());
    EXPECT_EQ(signed_in_account(*ctx)->publisher, "pc-two");  // unchanged
    if (c.wraps == 1) {
      EXPECT_NE(service.wrap_bodies[0].find(R"("kind":"password")"), std::string::npos);
      EXPECT_EQ(signed_in_account(*ctx)->key_state, "active");
    }
    // A successful row acknowledged the reset; clearing that makes it pending again for the next
    // one.
    ASSERT_TRUE(update_stored_account(*ctx, [](core::StoredAccount& a) { a.session->reset_ack.reset(); })
                    .has_value());
  }
}

}  // namespace
}  // namespace kavro::app::web_sync
