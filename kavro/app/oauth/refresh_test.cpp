// The token refresh of a stored cTrader account: the renewed set written
// back with an audit line, a write that fails once tried again, a write
// that keeps failing leaving the stored set as it was.
#include <gtest/gtest.h>

#include "kavro/app/oauth/ctrader_oauth.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::app::oauth {
namespace {

using net::testing::ScriptedReply;
using net::testing::ScriptedServer;

// A store in memory whose next `fail_writes` writes fail.
class FlakyStore final : public security::CredentialStore {
 public:
  // Counts down by one on each failed write, so 1 fails the first attempt and 2 fails the first
  // two.
  int fail_writes = 0;
  // Counts attempts, failed ones included.
  int writes = 0;
  // The transparent comparator lets read look up a string_view without building a string.
  std::map<std::string, security::CredentialMap, std::less<>> entries;
  std::expected<void, security::SecurityError> write(std::string_view target, const security::CredentialMap& map) override {
    ++writes;
    // A failing write returns before touching entries, so the previous set survives intact.
    if (fail_writes > 0) {
      --fail_writes;
      return std::unexpected(security::SecurityError::credential_manager("archivio bloccato"));
    }
    entries.insert_or_assign(std::string(target), map);
    return {};
  }
  std::expected<security::CredentialMap, security::SecurityError> read(std::string_view target) override {
    auto it = entries.find(target);
    if (it == entries.end()) return std::unexpected(security::SecurityError::not_found());
    return it->second;
  }
  std::expected<void, security::SecurityError> remove(std::string_view target) override {
    entries.erase(std::string(target));
    return {};
  }
  [[nodiscard]] std::string_view backend_name() const override { return "flaky"; }
};

// Gives each test an account linked to a stored credential set that is already due for renewal,
// with the store held here so tests can look into it directly.
class CtraderRefresh : public testing::AppTest {
 protected:
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>();
  std::shared_ptr<AppContext> ctx;
  const core::Uuid id = testing::account_id(7);
  const std::string target = "Kavro/account/ctrader-7";
  // The fixed clock in milliseconds on which the expiry sums of the tests rest.
  static constexpr std::int64_t kNow = 5'000'000'000;

  void SetUp() override {
    auto o = options(data);
    o.credentials = store;
    auto opened = open_app_context(o);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_json();
    ctx = *opened;
    add_account(*ctx, id);
    // Without this link the refresh would find no credential target and answer NotDue.
    exec(*ctx, "UPDATE accounts SET provider = 'ctrader', credential_target = '" + target + "'");
    security::CredentialMap m;
    m.set("clientId", std::string_view("app"));
    m.set("clientSecret", std::string_view("sec"));
    m.set("accessToken", std::string_view("acc-old"));
    m.set("refreshToken", std::string_view("ref-old"));
    // Expires one second after kNow, well inside the two-day window, so a refresh at kNow is due.
    m.set("expiresAt", std::string_view(std::to_string(kNow + 1000)));
    // Put straight into the map rather than through write, so the writes counter is still zero
    // when a test starts.
    store->entries.insert_or_assign(target, m);
  }
};

ScriptedReply token_reply() {
  ScriptedReply r;
  r.headers = {{"Content-Type", "application/json"}};
  // The lifetime is in seconds: 2628000 becomes 2,628,000,000 ms when the expiry is worked out.
  r.body = R"({"accessToken":"acc-new","refreshToken":"ref-new","expiresIn":2628000})";
  return r;
}

// Covers the retry and the stored result together: one failed write must still end as Refreshed.
TEST_F(CtraderRefresh, WritesTheRenewedSetAndAudits) {
  ScriptedServer server({token_reply()});
  store->fail_writes = 1;  // the first write fails, the second holds
  auto r = refresh_ctrader_token(*ctx, id, {server.base_url(), [] { return kNow; }});
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(*r, RefreshOutcome::Refreshed);
  // One failed attempt and one that held; the token request is not repeated for the second.
  EXPECT_EQ(store->writes, 2);
  const auto& set = store->entries.at(target);
  EXPECT_EQ(set.get("accessToken")->view(), "acc-new");
  EXPECT_EQ(set.get("refreshToken")->view(), "ref-new");
  // kNow plus the lifetime in milliseconds: 5,000,000,000 + 2,628,000,000 = 7,628,000,000.
  EXPECT_EQ(set.get("expiresAt")->view(), std::to_string(kNow + 2'628'000'000));
  // Exactly one audit row, although the store was written to twice.
  EXPECT_EQ(count(*ctx, "SELECT COUNT(*) FROM audit_log WHERE category = 'credentials' AND message = 'token cTrader rinnovato'"), 1);
}

TEST_F(CtraderRefresh, AFailingStoreKeepsTheStoredSet) {
  ScriptedServer server({token_reply()});
  // Uses up both attempts, the first write and its single retry.
  store->fail_writes = 2;
  auto r = refresh_ctrader_token(*ctx, id, {server.base_url(), [] { return kNow; }});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "security");
  EXPECT_EQ(r.error().remediation(), "Il token rinnovato non è stato salvato: autorizza di nuovo Kavro per questo conto.");
  // The new tokens were received, yet the stored set must not be changed in part.
  EXPECT_EQ(store->entries.at(target).get("accessToken")->view(), "acc-old");
  // The error may be shown or logged, so it must not carry the new token.
  EXPECT_EQ(r.error().to_json().find("acc-new"), std::string::npos);
}

TEST_F(CtraderRefresh, NotDueSendsNothing) {
  ScriptedServer server({token_reply()});
  // The window then ends at kNow - 1001, which is 2001 ms before the stored expiry of kNow + 1000.
  auto r = refresh_ctrader_token(*ctx, id, {server.base_url(), [] { return kNow - 172'800'000 - 1000 - 1; }});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, RefreshOutcome::NotDue);
  // The due check must come before any network call.
  EXPECT_TRUE(server.requests().empty());
  // The account still names its target, but the store no longer has it. That is an error, unlike a
  // set that is merely not due.
  store->entries.clear();
  auto missing = refresh_ctrader_token(*ctx, id, {server.base_url(), [] { return kNow; }});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "security");
}

}  // namespace
}  // namespace kavro::app::oauth
