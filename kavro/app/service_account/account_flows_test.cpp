// The account flows against the in-process stand-in of the service, with
// the identity as key stretching (one test keeps Argon2id).
#include "kavro/app/service_account/account_flows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavro/app/service_account/account_state.hpp"
#include "kavro/app/service_account/client.hpp"
#include "kavro/app/service_account/device_key.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/testing/service_standin.hpp"
#include "kavro/app/web_access/web_access.hpp"

namespace kavro::app {
namespace {

using testing::ServiceStandin;

constexpr std::string_view kEmail = "marta@esempio.it";

class AccountFlows : public testing::AppTest {
 protected:
  void SetUp() override {
    // The configuration goes in before the context is opened and is put back by TearDown:
    // set_service_config takes no context, so its value would otherwise carry over into the next
    // test.
    ServiceConfig config{"svc.kavro.test", "supporto@svc.kavro.test", standin.base_url()};
    config.ksf = e2e::OpaqueKsf::Identity;
    set_service_config(config);
    OpenOptions o = options(data);
    o.credentials = credentials;
    auto opened = open_app_context(o);
    ASSERT_TRUE(opened) << opened.error().to_json();
    ctx = *opened;
  }
  void TearDown() override { set_service_config({}); }

  AccountStatusView registered() {
    EXPECT_TRUE(register_start(*ctx, kEmail));
    auto code = standin.code_for(std::string(kEmail));
    EXPECT_TRUE(code);
    auto status = register_account(*ctx, kEmail, code.value_or(""), security::SecretString("Password-di-prova-1"));
    EXPECT_TRUE(status) << (status ? "" : status.error().to_json());
    return status.value_or(AccountStatusView{});
  }
  // Reads the row from the settings table, past the cached record. A missing row and a failed
  // query both give an empty text.
  std::string stored_text(std::string_view key) {
    return text(*ctx, "SELECT value FROM settings WHERE key = '" + std::string(key) + "'").value_or("");
  }

  ServiceStandin standin;
  std::shared_ptr<testing::MemoryCredentialStore> credentials = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<AppContext> ctx;
};

TEST_F(AccountFlows, SignOutStoresExactlyTheSignedOutDocument) {
  const auto status = registered();
  ASSERT_TRUE(status.signed_in);
  EXPECT_TRUE(credentials->has("Kavro/account/device-dev"));
  // The handle is the service's, never this installation's id.
  EXPECT_NE(standin.device_ids().at(*status.device_handle), *status.device_handle);
  auto out = sign_out(*ctx);
  ASSERT_TRUE(out) << out.error().to_json();
  EXPECT_TRUE(out->server_confirmed);
  // The whole text is compared, so a leftover field would fail too. `ended` is null because this
  // sign-out was asked for; a session ended by a missing key records a StateIssue there.
  EXPECT_EQ(stored_text("account_state"), R"({"session":null,"ended":null})");
  EXPECT_FALSE(credentials->has("Kavro/account/device-dev"));
  EXPECT_EQ(emitter->events().back().name, "kavro://data-changed");
}

TEST_F(AccountFlows, AMissingDeviceKeySignsOutOnTheNextSignedCall) {
  registered();
  // The record still says signed in, but the next signed call finds no key and ends the session.
  ASSERT_TRUE(credentials->remove("Kavro/account/device-dev"));
  standin.clear_requests();
  auto r = account_overview(*ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "account_missing_device_key");
  EXPECT_EQ(r.error().message(),
            "La chiave di questo PC non è più nell'archivio delle credenziali di Kavro: accedi di nuovo con il tuo "
            "account.");
  // The key is loaded before the client is used, so nothing reaches the service. The requests of
  // the registration were cleared above to make this check possible.
  EXPECT_TRUE(standin.requests().empty());
  const auto account = stored_account_snapshot(*ctx);
  EXPECT_FALSE(account.session);
  ASSERT_TRUE(account.ended);
  EXPECT_EQ(account.ended->code, "missing_device_key");
  bool announced = false;
  // The whole list is searched because the position of the event does not matter. Its reason, like
  // ended->code, has no "account_" prefix, while the returned error's code keeps it.
  for (const auto& e : emitter->events()) {
    announced = announced || (e.name == "kavro://account" && e.payload.find("reason")->as_string() &&
                              *e.payload.find("reason")->as_string() == "missing_device_key");
  }
  EXPECT_TRUE(announced);
  // A malformed key counts as none.
  ASSERT_TRUE(sign_in_account(*ctx, kEmail, security::SecretString("Password-di-prova-1"), std::nullopt));
  security::CredentialMap bad;
  // 44 base64url characters carry 44 * 6 / 8 = 33 bytes, one more than the 32-byte seed
  // load_device_key accepts.
  bad.set("sk", std::string(44, 'A'));
  ASSERT_TRUE(credentials->write("Kavro/account/device-dev", bad));
  EXPECT_EQ(refresh_device_token(*ctx, true).error().code(), "account_missing_device_key");
}

TEST_F(AccountFlows, DeviceLimitStoresNothing) {
  // A limit of 0 makes the service refuse even the first PC. The refusal must leave neither a
  // session nor a key, since one without the other would be half a registration.
  standin.set_device_limit(0);
  ASSERT_TRUE(register_start(*ctx, kEmail));
  auto r = register_account(*ctx, kEmail, *standin.code_for(std::string(kEmail)), security::SecretString("Password-di-prova-1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "account_device_limit");
  EXPECT_FALSE(stored_account_snapshot(*ctx).session);
  EXPECT_FALSE(credentials->has("Kavro/account/device-dev"));
}

TEST_F(AccountFlows, ASignOutWaitsForTheRefreshHoldingTheLock) {
  registered();
  // The 400 ms delay keeps the refresh inside its call long enough for the sign-out to arrive at
  // the lock.
  standin.script("/api/v1/device/token", {200, {}, "", std::chrono::milliseconds(400), false});
  std::atomic<bool> refresh_done{false};
  std::thread refresh([&] {
    (void)refresh_device_token(*ctx, false);
    refresh_done = true;
  });
  while (ctx->account_lock.queued() == 0) std::this_thread::yield();
  // The loop above waits until the refresh shows up at account_lock. Without it the sign-out could
  // get there first and the order of the requests would be reversed.
  auto out = sign_out(*ctx);
  EXPECT_TRUE(refresh_done.load());  // the sign-out started its work only after the refresh
  refresh.join();
  ASSERT_TRUE(out);
  const auto reqs = standin.requests();
  // Stops the test before size() - 2 could wrap around on an unsigned type.
  ASSERT_GE(reqs.size(), 2U);
  EXPECT_EQ(reqs[reqs.size() - 2].path, "/api/v1/device/token");
  EXPECT_EQ(reqs.back().path, "/api/v1/device/signout");
}

TEST_F(AccountFlows, ATimeOutIsRecordedAsNetwork) {
  registered();
  auto client = shared_http_client(*ctx);
  ASSERT_TRUE(client);
  (*client)->attempt_timeout = std::chrono::milliseconds(200);
  // The answer would come after 800 ms, but an attempt gives up after 200 ms.
  standin.script("/api/v1/device/token", {200, {}, "{}", std::chrono::milliseconds(800), false});
  auto status = refresh_device_token(*ctx, false);
  // A refresh that fails on the network still returns a status: the failure goes into last_error
  // and the session stays.
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->last_error);
  EXPECT_EQ(status->last_error->code, "network");
  EXPECT_EQ(status->last_error->message, "Impossibile contattare svc.kavro.test: svc.kavro.test non ha risposto in tempo.");
  EXPECT_TRUE(status->signed_in);
}

TEST_F(AccountFlows, AnEndpointOutsideTheListSendsNothing) {
  // Registered first, so that the refusal cannot come from being signed out.
  registered();
  standin.clear_requests();
  auto r = call_account_endpoint<OkResponse>(*ctx, {net::RequestMethod::Get, "/api/v1/keys/init", {}, std::nullopt},
                                             read_ok_response, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "endpoint dell'account non consentito");
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountFlows, AFailingSaveLeavesCacheAndDiskUnchanged) {
  registered();
  const auto before = stored_account_snapshot(*ctx);
  const std::string disk = stored_text("account_state");
  // Registration has already created the account_state row, so the next save of it is an update
  // and aborts; other settings can still be written.
  exec(*ctx, "CREATE TRIGGER no_account BEFORE UPDATE ON settings WHEN NEW.key = 'account_state' "
             "BEGIN SELECT RAISE(ABORT, 'bloccato'); END;");
  auto r = set_browser_approval(*ctx, true);  // the service accepts, the save fails
  ASSERT_FALSE(r);
  // The cache must not run ahead of the disk, so both are compared with copies taken before the
  // call.
  EXPECT_EQ(stored_account_snapshot(*ctx), before);
  EXPECT_EQ(stored_text("account_state"), disk);
}

TEST_F(AccountFlows, RefreshDueFollowsTheHourAndTheDay) {
  registered();
  const std::int64_t t0 = *stored_account_snapshot(*ctx).session->last_ok_at;
  // A refresh is due a full day (86,400,000 ms) after the last success, or an hour (3,600,000 ms)
  // after a failed attempt. Both limits are tried one millisecond early and exactly on time.
  EXPECT_FALSE(device_token_refresh_due(*ctx, t0 + 86'399'999));
  EXPECT_TRUE(device_token_refresh_due(*ctx, t0 + 86'400'000));
  // The failure moves last_attempt_at and leaves last_ok_at at t0: the day is already over, and
  // only the hour holds the next refresh back.
  ASSERT_TRUE(record_refresh_failure(*ctx, AppError("network", "x"), t0 + 86'400'000));
  EXPECT_FALSE(device_token_refresh_due(*ctx, t0 + 86'400'000 + 3'599'999));
  EXPECT_TRUE(device_token_refresh_due(*ctx, t0 + 86'400'000 + 3'600'000));
}

TEST_F(AccountFlows, SignInWithArgon2idAndThePasswordsCanonicalForm) {
  // Registration and sign-in both at full cost: the product's stretching.
  ServiceConfig config = service_config();
  config.ksf = e2e::OpaqueKsf::Argon2id;
  // Must come before registered(): in OPAQUE a sign-in with another stretching than the
  // registration's fails even with the right password.
  set_service_config(config);
  registered();
  ASSERT_TRUE(sign_out(*ctx));
  auto wrong = sign_in_account(*ctx, kEmail, security::SecretString("Password-di-prova-2"), std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "account_invalid_credentials");
  auto s = sign_in_account(*ctx, " marta@esempio.it ", security::SecretString("Password-di-prova-1"), " ");
  ASSERT_TRUE(s) << s.error().to_json();
  EXPECT_TRUE(s->signed_in);
}

TEST_F(AccountFlows, WebCopyDeletionForgetsKeepingTheHighGeneration) {
  registered();
  // The two generations differ on purpose, so that a kept 9 can be told from a 7 that was reset to
  // 0.
  ASSERT_TRUE(update_web_state(*ctx, [](core::WebState& w) {
    w.account_id = "acc";
    w.publisher = true;
    w.generation = 7;
    w.high_generation = 9;
    w.deleted_at = 5;
  }));
  const std::vector<std::uint8_t> key(32, 1);
  ASSERT_TRUE(save_data_key(*ctx, "acc", 3, key));
  // The confirmation word passes with a no-break space before it and a blank after it; the
  // lower-case form at the end of the test is refused.
  auto status = delete_web_copy(*ctx, "\u00a0ELIMINA ");
  ASSERT_TRUE(status) << status.error().to_json();
  const auto w = web_state_snapshot(*ctx);
  EXPECT_EQ(w.high_generation, 9U);
  EXPECT_EQ(w.generation, 0U);
  EXPECT_FALSE(w.publisher);
  EXPECT_FALSE(w.deleted_at);  // cleared after the deletion
  EXPECT_FALSE(credentials->has("Kavro/account/adk-dev"));
  EXPECT_EQ(stored_account_snapshot(*ctx).session->key_state, "none");
  EXPECT_EQ(delete_web_copy(*ctx, "elimina").error().message(), "Per eliminare i dati dal web scrivi ELIMINA.");
}

}  // namespace
}  // namespace kavro::app
