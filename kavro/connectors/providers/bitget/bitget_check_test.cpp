/*
 * Checks how a Bitget API key is judged: which permissions are accepted, which refuse the key, and
 * which warnings the user then sees. The first tests feed JSON straight to the functions that read
 * permissions and account mode. The later ones run bitget_check against a fake server whose
 * replies are set per path, then compare the result and the order of requests. The order is part
 * of the behaviour: server time, the V3 key view, the classic key view, then the account settings,
 * with a refusal ending the sequence early. Message texts are compared in full, mostly byte for
 * byte.
 */
#include <gtest/gtest.h>

#include "kavro/connectors/providers/bitget/bitget_test_support.hpp"
#include "kavro/connectors/providers/bitget/check.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using K = ConnectorError::Kind;
using testing::BitgetFake;

// These texts repeat what the code under test produces, so a change of wording there has to be
// made here too.
const std::string kOpenIp = "Chiave senza restrizione IP: Bitget consiglia di associarla a un IP fisso.";
const std::string kHistory =
    "Bitget conserva via API solo circa 90 giorni di storico: sincronizza almeno ogni 80 giorni e importa i periodi "
    "precedenti dal file CSV/Excel.";

// The function has three outcomes: an error when the key can do more than read, an empty optional
// when the reply states no permission type, and a filled one for a read-only key. Callers must
// test both levels before reading the permissions.
TEST(BitgetUtaPermissions, ReadOnlySpellingsAndRefusals) {
  const struct {
    const char* data;
    const char* outcome;  // "none", "ok", or the refusal text
  } cases[] = {
      {R"({"permType":"read_only","permissions":["a","b"]})", "ok"},
      {R"({"permType":"Read-Only","permissions":[]})", "ok"},
      {R"({"permType":"READ ONLY"})", "ok"},
      {R"({"permType":"   "})", "none"},
      {R"({})", "none"},
      {R"({"permType":"read_only","permissions":["WITHDRAW"]})",
       "la chiave Bitget ha permesso di prelievo (\xC2\xABwithdraw\xC2\xBB) (risposta di Bitget: permType=read_only, "
       "permissions=[WITHDRAW]). Crea una chiave in sola lettura."},
      {R"({"permType":"read_write","permissions":["spot_trade","withdraw"]})",
       "la chiave Bitget ha tipo di permesso \xC2\xABread_write\xC2\xBB (serve \xC2\xABread-only\xC2\xBB) e permesso di "
       "prelievo (\xC2\xABwithdraw\xC2\xBB) (risposta di Bitget: permType=read_write, permissions=[spot_trade, "
       "withdraw]). Crea una chiave in sola lettura."},
  };
  // Letter case and the separator of the permission type do not matter: "read_only", "Read-Only"
  // and "READ ONLY" all pass. A type made only of spaces counts as absent. A withdraw permission
  // refuses the key even when the type says read-only, and when both are wrong the message joins
  // the two reasons.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto got = bitget_uta_permissions(json(c.data));
    const std::string want = c.outcome;
    if (want == "none") {
      ASSERT_TRUE(got.has_value());
      EXPECT_FALSE(got->has_value());
    } else if (want == "ok") {
      ASSERT_TRUE(got.has_value() && got->has_value());
      EXPECT_TRUE((*got)->can_read);
      // An accepted key gets an explicit false for trading, withdrawing and transferring. This
      // differs from an empty optional, which the demo case below uses for "not known".
      EXPECT_EQ((*got)->can_trade, std::optional<bool>(false));
      EXPECT_EQ((*got)->can_withdraw, std::optional<bool>(false));
      EXPECT_EQ((*got)->can_transfer, std::optional<bool>(false));
      EXPECT_TRUE((*got)->raw_permissions.front().starts_with("permType:"));
      EXPECT_EQ((*got)->notes, std::vector<std::string>{kOpenIp});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, K::NotReadOnly);
      EXPECT_EQ(got.error().text, want);
    }
  }
  // The raw list starts with the permission type under a "permType:" prefix, followed by the
  // permissions as Bitget sent them. With an IP list present, the note names the addresses instead
  // of advising a restriction.
  auto raw = bitget_uta_permissions(json(R"({"permType":"read_only","permissions":["x","y"],"ips":"1.2.3.4"})"));
  EXPECT_EQ((*raw)->raw_permissions, (std::vector<std::string>{"permType:read_only", "x", "y"}));
  EXPECT_EQ((*raw)->notes, std::vector<std::string>{"Chiave limitata agli IP: 1.2.3.4."});
}

// On success the result is a pair: the permissions, and the first expected read code that is
// absent. The codes are looked for in the order stor, coor, cpor, so an empty list reports "stor"
// and a list lacking only the last reports "cpor". A missing read code is no error by itself.
TEST(BitgetClassicAuthorities, WriteCodesRefusedReadCodesLookedFor) {
  auto ok = bitget_classic_authorities(json(R"({"authorities":["stor","coor"]})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->first.can_read);
  EXPECT_EQ(ok->second, std::optional<std::string>("cpor"));
  auto all = bitget_classic_authorities(json(R"({"authorities":["stor","coor","cpor"]})"));
  EXPECT_FALSE(all->second.has_value());
  auto empty = bitget_classic_authorities(json(R"({"authorities":[]})"));
  EXPECT_FALSE(empty->first.can_read);
  EXPECT_EQ(empty->second, std::optional<std::string>("stor"));
  // One write code is enough to refuse, however many read codes are there. The labels do not
  // follow the reply: futures orders are named before withdrawals although "wwow" came before
  // "coow", while the codes in brackets keep the order received.
  auto refused = bitget_classic_authorities(json(R"({"authorities":["stor","coor","cpor","wwow","coow"]})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, K::NotReadOnly);
  EXPECT_EQ(refused.error().text,
            "la chiave Bitget ha permessi di scrittura: Ordini futures (lettura e scrittura), Prelievi (codici "
            "restituiti da Bitget: stor, coor, cpor, wwow, coow). Crea una chiave con permessi di sola lettura "
            "(nessun prelievo n\xC3\xA9 trasferimento).");
}

// Unlike the permission type, these values are matched with their exact case: "UNIFIED" is not
// recognised and falls back to Classic, as a missing member does. "hybrid" counts as unified, and
// hedge mode needs the exact text "hedge_mode".
TEST(BitgetAccountMode, ExactTexts) {
  const struct {
    const char* data;
    BitgetAccountMode mode;
    bool hedge;
  } cases[] = {
      {R"({"accountMode":"unified","holdMode":"hedge_mode"})", BitgetAccountMode::Unified, true},
      {R"({"accountMode":"hybrid"})", BitgetAccountMode::Unified, false},
      {R"({"accountMode":"upgrading"})", BitgetAccountMode::Switching, false},
      {R"({"accountMode":"switching","holdMode":"one_way_mode"})", BitgetAccountMode::Switching, false},
      {R"({"accountMode":"UNIFIED","holdMode":"HEDGE_MODE"})", BitgetAccountMode::Classic, false},
      {R"({})", BitgetAccountMode::Classic, false},
  };
  for (const auto& c : cases) {
    auto [mode, hedge] = bitget_account_mode(json(c.data));
    EXPECT_EQ(mode, c.mode) << c.data;
    EXPECT_EQ(hedge, c.hedge) << c.data;
  }
  EXPECT_EQ(bitget_ip_note(json(R"({"ips":""})")), kOpenIp);
}

// What a run leaves behind once its server is gone: the outcome, and the targets requested in the
// order they were sent.
struct CheckRun {
  std::expected<CredentialCheck, ConnectorError> result;
  std::vector<std::string> paths;
};

// Serves `account` from a fake whose clock is fixed at kNow, runs one complete check and copies
// the request log out before the fake is destroyed. `prepare` may alter the fake after it is built
// but before the client sends anything.
CheckRun run_check(testing::BitgetAccount account, std::string_view settings = "{}",
                   const std::function<void(BitgetFake&)>& prepare = {}) {
  BitgetFake fake(account, [] { return kNow; });
  if (prepare) prepare(fake);
  const auto client = test_client(fake.base_url());
  CheckRun run{bitget_check(client, account_request(account, settings)), {}};
  for (const auto& r : fake.requests()) run.paths.push_back(r.target);
  return run;
}

TEST(BitgetCheck, ReadOnlyClassicAccountWithItsNotesInOrder) {
  auto account = quiet_account();
  // Replies are keyed by request path, so a test changes only the one that matters to it and takes
  // the rest from the quiet account.
  account.replies["/api/v3/account/settings"] = json(R"({"accountMode":"unified","holdMode":"hedge_mode"})");
  auto run = run_check(account);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  // Pins the full sequence. The classic view is read even though the V3 view has already answered,
  // because the two are compared, and the settings come last, once the key has been accepted.
  EXPECT_EQ(run.paths, (std::vector<std::string>{"/api/v2/public/time", "/api/v3/account/info",
                                                 "/api/v2/spot/account/info", "/api/v3/account/settings"}));
  const CredentialCheck& c = *run.result;
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(c.base_currency, std::optional<std::string>("USDT"));
  EXPECT_EQ(c.markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Perpetual,
                                                      core::MarketType::Futures}));
  // Warnings are compared as an ordered list: the note on the account mode first, the reminder
  // about the 90 days of history last.
  EXPECT_EQ(c.warnings, (std::vector<std::string>{
                            "Conto Bitget in modalit\xC3\xA0 Unified Trading Account: verranno usate le API V3.",
                            kHistory}));
  EXPECT_EQ(c.clock_skew_ms, std::optional<std::int64_t>(0));
}

// A key that is refused must not be used any further. The number of requests shows where the check
// stopped, and the account settings are not reached in the first two cases.
TEST(BitgetCheck, RefusalsComeBeforeAnyAccountRead) {
  auto unified_trade = quiet_account();
  unified_trade.replies["/api/v3/account/info"] = json(R"({"permType":"read_write","permissions":["spot_trade"]})");
  auto a = run_check(unified_trade);
  ASSERT_FALSE(a.result.has_value());
  EXPECT_EQ(a.result.error().kind, K::NotReadOnly);
  EXPECT_EQ(a.paths.size(), 2U);  // time and the unified view only

  auto classic_withdraw = quiet_account();
  // A reply holding "__error" is served as a failure with that status and code. Code 40084 on the
  // V3 view does not end the check; it goes on to the classic view, where the withdrawal code
  // refuses the key. That makes three requests.
  classic_withdraw.replies["/api/v3/account/info"] = json(R"({"__error":{"status":400,"code":"40084","msg":"not uta"}})");
  classic_withdraw.replies["/api/v2/spot/account/info"] = json(R"({"authorities":["stor","wwow"]})");
  auto b = run_check(classic_withdraw);
  ASSERT_FALSE(b.result.has_value());
  EXPECT_EQ(b.result.error().kind, K::NotReadOnly);
  EXPECT_NE(b.result.error().text.find("Prelievi"), std::string::npos);
  EXPECT_EQ(b.paths.size(), 3U);

  auto wrong_key = quiet_account();
  // Code 40006 is about the key itself, so here the V3 failure is final and is returned as
  // InvalidCredentials.
  wrong_key.replies["/api/v3/account/info"] = json(R"({"__error":{"status":400,"code":"40006","msg":"Invalid ACCESS_KEY"}})");
  auto c = run_check(wrong_key);
  ASSERT_FALSE(c.result.has_value());
  EXPECT_EQ(c.result.error().kind, K::InvalidCredentials);

  // Missing credentials: nothing is sent at all.
  testing::BitgetAccount no_secret = quiet_account();
  BitgetFake fake(no_secret, [] { return kNow; });
  auto request = account_request(no_secret);
  // The secret is removed from the request only, not from the account, which is why this case
  // builds its request by hand and does not use run_check. The check has to fail before the
  // unsigned time request too.
  request.credentials->erase("apiSecret");
  auto e = bitget_check(test_client(fake.base_url()), request);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text, "credenziale 'apiSecret' mancante");
  EXPECT_TRUE(fake.requests().empty());
}

TEST(BitgetCheck, ViewConflictMissingReadAndDemo) {
  auto conflict = quiet_account();
  // The two views disagree: V3 says read-only, classic lists a spot trading code. The V3 view
  // wins, so the check succeeds, and the classic refusal becomes a warning with its text embedded.
  // The same kind of code refuses the key when the V3 view gives no answer.
  conflict.replies["/api/v2/spot/account/info"] = json(R"({"authorities":["stor","stow"]})");
  auto a = run_check(conflict);
  ASSERT_TRUE(a.result.has_value());
  ASSERT_EQ(a.result->warnings.size(), 2U);
  EXPECT_TRUE(a.result->warnings[0].starts_with(
      "Bitget dichiara la chiave in sola lettura (permType=read-only), ma la vista Classic riporta: la chiave Bitget "
      "ha permessi di scrittura: Trading spot (lettura e scrittura) (codici"));
  EXPECT_TRUE(a.result->warnings[0].ends_with(
      " Kavro si basa sul tipo di permesso della chiave; verifica comunque i permessi nella pagina API di Bitget."));

  auto classic_only = quiet_account();
  // With no V3 reply the permissions come from the classic view alone, so the raw list holds its
  // codes without a "permType:" entry.
  classic_only.replies.erase("/api/v3/account/info");
  classic_only.replies["/api/v2/spot/account/info"] = json(R"({"authorities":["stor","coor"]})");
  auto b = run_check(classic_only);
  ASSERT_TRUE(b.result.has_value());
  // The literal is split before "cpor" on purpose: a hex escape takes in as many hex digits as
  // follow, so the "c" would otherwise be read as part of \xAB.
  EXPECT_EQ(b.result->warnings.front(),
            "La chiave Bitget non ha il permesso di lettura \xC2\xAB" "cpor\xC2\xBB: alcuni dati potrebbero mancare.");
  EXPECT_EQ(b.result->permissions->raw_permissions, (std::vector<std::string>{"stor", "coor"}));

  auto demo = quiet_account();
  // Demo is set twice: on the fake account, and in the settings the check reads. Both views fail
  // here, yet a demo key passes as readable, with the other rights left unknown instead of false.
  demo.demo = true;
  demo.replies.erase("/api/v3/account/info");
  demo.replies["/api/v2/spot/account/info"] = json(R"({"__error":{"status":400,"code":"40014","msg":"Incorrect permissions"}})");
  auto c = run_check(demo, R"({"environment":"demo"})");
  ASSERT_TRUE(c.result.has_value()) << c.result.error().display();
  EXPECT_TRUE(c.result->permissions->can_read);
  EXPECT_FALSE(c.result->permissions->can_trade.has_value());
  EXPECT_FALSE(c.result->permissions->can_withdraw.has_value());
  EXPECT_FALSE(c.result->permissions->can_transfer.has_value());
  EXPECT_EQ(c.result->warnings,
            (std::vector<std::string>{"Ambiente demo di Bitget: i permessi della chiave non sono verificabili. Usa "
                                      "comunque una chiave di sola lettura.",
                                      "Modalit\xC3\xA0 demo di Bitget (paptrading): i dati non sono reali.", kHistory}));
  // The same failure outside the demo ends the check.
  demo.demo = false;
  // Only the demo flag and setting change, so this shows that code 40014 is excused by the demo
  // alone; a live key gets MissingPermission.
  auto live = run_check(demo);
  ASSERT_FALSE(live.result.has_value());
  EXPECT_EQ(live.result.error().kind, K::MissingPermission);
}

TEST(BitgetCheck, ClockToleranceIsTenSeconds) {
  const struct {
    std::int64_t offset;
    const char* warning;  // empty: none
  } cases[] = {
      {10'000, ""},
      {10'001, "L'orologio del PC differisce di 10 s da quello di Bitget (tolleranza 30 s): sincronizza l'ora del sistema."},
      {-15'500, "L'orologio del PC differisce di -15 s da quello di Bitget (tolleranza 30 s): sincronizza l'ora del sistema."},
      {12'700, "L'orologio del PC differisce di 12 s da quello di Bitget (tolleranza 30 s): sincronizza l'ora del sistema."},
  };
  // The size of the offset counts, not its sign, and the limit itself is allowed: 10'000 ms gives
  // no warning and 10'001 ms does. The seconds shown are cut towards zero, so 12'700 reads as 12
  // and -15'500 as -15. The 30 s in the text is a separate figure from this threshold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto account = quiet_account();
    account.server_offset_ms = c.offset;
    // Set well above the largest offset in the table, 15'500 ms, so that this limit plays no part
    // in the outcome.
    account.max_skew_ms = 60'000;
    auto run = run_check(account);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
    // The skew is reported in exact milliseconds even when it is too small to warn about.
    EXPECT_EQ(run.result->clock_skew_ms, std::optional<std::int64_t>(c.offset));
    std::vector<std::string> want;
    if (*c.warning != '\0') want.emplace_back(c.warning);
    want.push_back(kHistory);
    EXPECT_EQ(run.result->warnings, want);
  }
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
