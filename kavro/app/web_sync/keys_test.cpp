/*
 * Pins the rules of the key functions by calling them directly, without a service behind them.
 * Tables of cases cover the choice of activation road, the typed recovery group, the password
 * window and the rewrap decision; each row holds the inputs and the expected answer or refusal.
 * One longer test follows a single data key: it is prepared and wrapped, opened again by password
 * and by recovery secret, written into both request bodies, and finally the change is moved into
 * the pending slot. Its steps build on each other and must stay in that order.
 */
#include "kavro/app/web_sync/keys.hpp"

#include <gtest/gtest.h>

#include "kavro/e2e/keys.hpp"
#include "kavro/e2e/recovery.hpp"

namespace kavro::app::web_sync {
namespace {

// The wraps are bound to this id, so sealing and opening in a test must both use it.
const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(WebKeys, ActivationRoads) {
  using K = ActivationRoad::Kind;
  // An empty road means the row expects a refusal with the given code. new_version and reset are
  // compared on the new-key road only; join rows carry 0 and false as fillers.
  struct Case {
    std::string state;
    std::int64_t version;
    std::optional<std::uint32_t> stored;
    std::optional<K> road;
    std::uint32_t new_version;
    bool reset;
    std::string code;
  } cases[] = {
      {"none", 0, std::nullopt, K::NewKey, 1, false, ""},
      {"none", 7, 7u, K::NewKey, 8, false, ""},
      {"reset", 7, std::nullopt, K::NewKey, 7, true, ""},
      {"none", 4'294'967'295, std::nullopt, std::nullopt, 0, false, "internal"},
      {"reset", -1, std::nullopt, std::nullopt, 0, false, "internal"},
      {"active", 3, 3u, std::nullopt, 0, false, "web_already_active"},
      {"active", 3, 2u, K::Join, 0, false, ""},
      {"active", 2, 3u, std::nullopt, 0, false, "web_key_rollback"},  // an older key is never joined
      {"active", -1, 0u, std::nullopt, 0, false, "web_key_rollback"},
      {"active", 3, std::nullopt, K::Join, 0, false, ""},
      {"rewrap_pending", 3, 3u, std::nullopt, 0, false, "web_rewrap_needed"},
      {"rewrap_pending", 3, std::nullopt, std::nullopt, 0, false, "web_key_elsewhere"},
      {"", 3, std::nullopt, std::nullopt, 0, false, "web_key_elsewhere"},
      {"Active", 3, std::nullopt, std::nullopt, 0, false, "web_key_elsewhere"},
  };
  // A "none" state takes the version after the service's (7 gives 8), while "reset" keeps the
  // number it is given (7 stays 7). That is why "none" at 4294967295 is refused: one more would
  // not fit the 32-bit version.
  for (const auto& c : cases) {
    auto r = decide_activation(c.state, c.version, c.stored);
    if (c.road) {
      ASSERT_TRUE(r.has_value()) << c.state << " " << c.version;
      EXPECT_EQ(r->kind, *c.road);
      if (*c.road == K::NewKey) {
        EXPECT_EQ(r->new_version, c.new_version) << c.state;
        EXPECT_EQ(r->after_reset, c.reset);
      }
    } else {
      ASSERT_FALSE(r.has_value()) << c.state << " " << c.version;
      EXPECT_EQ(r.error().code(), c.code) << c.state;
    }
  }
  // A state the code does not know is treated like a key held elsewhere, so a new state on the
  // service's side can never lead to a new key. The error must carry the hint as well as the
  // message.
  auto elsewhere = decide_activation("locked", 1, std::nullopt);
  EXPECT_EQ(elsewhere.error().message(), key_text::kKeyElsewhere);
  EXPECT_EQ(elsewhere.error().remediation(), std::optional<std::string>(std::string(key_text::kKeyElsewhereHint)));
  EXPECT_EQ(decide_activation("none", 4'294'967'295, std::nullopt).error().message(), key_text::kBadVersion);
}

TEST(WebKeys, ConfirmGroupNormalisation) {
  std::vector<std::uint8_t> secret(16);
  // A fixed pattern keeps the key, and so the typed group, the same on each run. The cast wraps
  // past 255: byte 6 is 227, byte 7 is 264 and becomes 8.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::string key(e2e::format_recovery_key(secret).view());
  // Each group is four characters and a dash, so the fifth starts at 4 * 5 = 20, right after the
  // dash at 19.
  const std::string group = key.substr(20, 4);
  ASSERT_EQ(key[19], '-');
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string with_letters = group;  // the digits 1 and 0 typed as letters
  for (auto& c : with_letters) {
    if (c == '1') c = 'l';
    if (c == '0') c = 'O';
  }
  // Dashes and spaces outside ASCII are spelled as UTF-8 bytes, since they span several bytes and
  // a filter working on single ASCII characters would leave them in. Extra characters, a short
  // group and the whole key must all fail: only the one group counts.
  struct Case {
    std::string typed;
    bool match;
  } cases[] = {
      {group, true},
      {lower(group), true},
      {" " + group.substr(0, 2) + "\xE2\x80\x93" + group.substr(2) + "\t", true},       // en dash
      {group.substr(0, 1) + "\xE2\x88\x92" + group.substr(1) + "\xC2\xA0", true},        // minus, no-break space
      {"-" + group.substr(0, 3) + "\xE3\x80\x80" + group.substr(3) + "-", true},         // ideographic space
      {with_letters, true},
      {group + "A", false},
      {key, false},
      {group.substr(0, 3) + "U", false},
      {group.substr(0, 3), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(confirm_group_matches(c.typed, secret), c.match) << c.typed;
  // Traced: the dash, both spaces and the no-ASCII hyphen drop out, "abcd" goes to upper case, "i"
  // and "l" both become 1, "o" becomes 0 and "z" stays as Z.
  EXPECT_EQ(normalize_confirm_group("ab-cd il o\xE2\x80\x90z"), "ABCD110Z");
  EXPECT_EQ(group_mismatch_error().message(),
            "Il gruppo non corrisponde: scrivi il 5° gruppo della chiave, quello dopo il quarto trattino.");
}

TEST(WebKeys, PasswordWindow) {
  const std::int64_t t = 1'700'000'000'000;
  // The window includes its last millisecond: 540000 after the proof is fresh, 540001 is not. A
  // proof 5 seconds ahead of the clock still counts as fresh.
  struct Case {
    std::int64_t now;
    bool fresh;
  } cases[] = {{t + 540'000, true}, {t + 540'001, false}, {t, true}, {t - 5'000, true}};
  for (const auto& c : cases) EXPECT_EQ(password_still_fresh(c.now, t), c.fresh) << c.now - t;
  EXPECT_FALSE(password_still_fresh(t, 0));  // a refused ticket zeroes the proof
  // The plain difference would be the maximum plus 5 and overflow a signed 64-bit value; the
  // answer must still be "not fresh".
  EXPECT_FALSE(password_still_fresh(std::numeric_limits<std::int64_t>::max(), -5));
}

TEST(WebKeys, NewKeyWrapsOpenAndBodies) {
  std::vector<std::uint8_t> export_key(64, 9);
  auto prepared = prepare_new_data_key(export_key, kAccount, security::SecretString("ticket-1"), 4, true, 1234);
  ASSERT_TRUE(prepared.has_value());
  const PendingKeyChange& c = prepared->change;
  EXPECT_EQ(c.kind, KeyChangeKind::NewDataKey);
  EXPECT_TRUE(c.after_reset);
  EXPECT_EQ(c.data_key.size(), 32u);
  EXPECT_EQ(c.recovery_secret.size(), 16u);
  EXPECT_EQ(prepared->recovery_key, e2e::format_recovery_key(c.recovery_secret.span()));
  ASSERT_TRUE(c.password_wrap.has_value());
  EXPECT_EQ(c.password_wrap->size(), 80u);

  // The join road opens what the new-key road wrapped.
  auto joined = open_password_wrap(export_key, kAccount, *c.password_wrap, 4);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->key, c.data_key);
  // Same envelope and right export key, but the service now names version 5 while the wrap says 4.
  // This has to read as a key change and not as a wrong password, since the user's next step
  // differs.
  auto moved = open_password_wrap(export_key, kAccount, *c.password_wrap, 5);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message(), key_text::kKeyChangedMeanwhile);
  std::vector<std::uint8_t> other_export(64, 8);
  auto wrong = open_password_wrap(other_export, kAccount, *c.password_wrap, 4);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "web_unwrap_failed");
  EXPECT_EQ(wrong.error().message(), key_text::kUnwrapFailed);
  // The recovery wrap opens with the recovery key's secret.
  auto rkek = e2e::recovery_kek(c.recovery_secret.span(), kAccount);
  // The account id and the recovery kind must match those used when wrapping; the result is the
  // same data key the password wrap gave.
  auto by_recovery = e2e::unwrap_key(rkek->span(), c.recovery_wrap,
                                     e2e::Bytes(reinterpret_cast<const std::uint8_t*>(kAccount.data()), kAccount.size()),
                                     e2e::kWrapRecovery);
  ASSERT_TRUE(by_recovery.has_value());
  EXPECT_EQ(by_recovery->key, c.data_key);

  auto body = keys_init_body(c);
  ASSERT_TRUE(body.has_value());
  const std::string check = *e2e::data_key_check(c.data_key.span(), kAccount);
  // The body is compared as a whole string, so the order of the fields is pinned along with their
  // values.
  EXPECT_EQ(*body, R"({"ticket":"ticket-1","adk_version":4,"password_wrap":")" + base64url_nopad(*c.password_wrap) +
                       R"(","recovery_wrap":")" + base64url_nopad(c.recovery_wrap) + R"(","key_check":")" + check +
                       R"("})");
  EXPECT_EQ(base64url_nopad(*c.password_wrap).find('='), std::string::npos);
  EXPECT_EQ(decode_base64url_nopad(base64url_nopad(*c.password_wrap)), c.password_wrap);
  // Padding is refused, and so is "+", which belongs to the standard alphabet and not to the URL
  // one.
  EXPECT_FALSE(decode_base64url_nopad("AAA=").has_value());
  EXPECT_FALSE(decode_base64url_nopad("AA+A").has_value());

  auto recovery = prepare_new_recovery_key(kAccount, security::SecretString("t2"), c.data_key.span(), 4, 99);
  ASSERT_TRUE(recovery.has_value());
  EXPECT_EQ(recovery->change.kind, KeyChangeKind::NewRecoveryKey);
  EXPECT_FALSE(recovery->change.password_wrap.has_value());
  auto wrap = keys_wrap_body("recovery", 4, recovery->change.recovery_wrap, c.data_key.span(), kAccount, "t2");
  ASSERT_TRUE(wrap.has_value());
  // The first 35 characters end just after the version's comma. The wrap and the key check that
  // follow are not compared here; the next check finds the ticket closing the body.
  EXPECT_EQ(wrap->substr(0, 35), R"({"kind":"recovery","adk_version":4,)");
  EXPECT_NE(wrap->find(R"(","ticket":"t2"})"), std::string::npos);

  // One change at a time: a later one replaces the first.
  PendingKeyChangeSlot slot;
  // c refers to prepared->change, so this move has to come after the last use of c.
  slot.replace(std::move(prepared->change));
  slot.replace(std::move(recovery->change));
  // An empty slot answers NewDataKey here, so the check fails both when the first change survived
  // and when nothing was kept.
  EXPECT_EQ(slot.with([](PendingKeyChange* p) { return p ? p->kind : KeyChangeKind::NewDataKey; }),
            KeyChangeKind::NewRecoveryKey);
  slot.clear();
  EXPECT_TRUE(slot.with([](PendingKeyChange* p) { return p == nullptr; }));
}

TEST(WebKeys, RewrapDecision) {
  // An empty step means a refusal. The first three rows have differing versions and still need
  // nothing, because the state is compared exactly, case and trailing space included, before
  // versions matter. Once it matches, a stored version above the service's is refused just like
  // one below.
  struct Case {
    std::string state;
    std::uint32_t stored;
    std::int64_t service;
    std::optional<RewrapStep> step;
  } cases[] = {
      {"active", 1, 2, RewrapStep::NotNeeded},
      {"Rewrap_pending", 1, 2, RewrapStep::NotNeeded},
      {"rewrap_pending ", 1, 2, RewrapStep::NotNeeded},
      {"rewrap_pending", 2, 2, RewrapStep::Rewrap},
      {"rewrap_pending", 1, 2, std::nullopt},
      {"rewrap_pending", 3, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decide_rewrap(c.state, c.stored, c.service);
    if (c.step) {
      ASSERT_TRUE(r.has_value()) << c.state;
      EXPECT_EQ(*r, *c.step);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), "web_stale_key");
      EXPECT_EQ(r.error().message(), key_text::kStaleKeyRewrap);
    }
  }
}

}  // namespace
}  // namespace kavro::app::web_sync
