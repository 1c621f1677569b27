/*
 * Runs the account-linking operations against a context opened on the fixture's data, with an
 * in-memory credential store, a thread runtime and a connector that plays JSON steps instead of
 * calling a provider. A test sets the steps with play(), calls an operation, then looks at its
 * answer and at what it left in the database, the store and the event emitter. The factory hands
 * over the script when a connector is built, so play() must come before the call it is meant for,
 * and the steps stay in force until the next play(). Syncs run on other threads, so a test waits
 * for the runtime before it counts their rows. The table of bridge duplicates needs none of this
 * and calls the comparison directly.
 */
#include "kavro/app/accounts/linking.hpp"

#include <gtest/gtest.h>

#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/testing/scripted_connector.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app {
namespace {

using core::ConnectionMethod;
using core::ProviderId;
using testing::account_id;

// A draft that passes the draft's own checks as it stands; tests spoil or replace single fields.
// Its settings are an empty object, so whatever a created account has there was added by the
// creation.
core::AccountDraft fake_draft(ConnectionMethod connection = ConnectionMethod::ApiKey) {
  core::AccountDraft d;
  d.name = "Conto di prova";
  d.provider = ProviderId::Binance;
  // The one id the fixture's factory answers to. The provider is not looked at there, so tests may
  // change it freely and still get a connector.
  d.connector_id = "fake";
  d.connection = connection;
  d.kind = core::AccountKind::Personal;
  d.base_currency = "USDT";
  d.settings = core::json::Value::object();
  return d;
}

// Values go in exactly as written, blanks included, so that trimming and dropping of empty fields
// is seen to happen in the code under test.
security::CredentialMap creds(std::initializer_list<std::pair<const char*, const char*>> fields) {
  security::CredentialMap m;
  for (const auto& [k, v] : fields) m.set(k, std::string_view(v));
  return m;
}

class Linking : public testing::AppTest {
 protected:
  // Held by the test as well as handed to the context, so what an operation stored can be read
  // back directly.
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<testing::ThreadRuntime> runtime = std::make_shared<testing::ThreadRuntime>();
  std::shared_ptr<AppContext> ctx;
  core::json::Value script = core::json::Value::array();
  // Counts only the connectors really built: an unknown id returns before the increment.
  int connectors_built = 0;

  void SetUp() override {
    auto o = options(data);
    o.credentials = store;
    o.runtime = runtime;
    auto c = open_app_context(o);
    ASSERT_TRUE(c.has_value()) << c.error().to_json();
    ctx = *c;
    SyncHooks hooks;
    // Captures the fixture itself, so the hook must not outlive the test; TearDown takes it out
    // again.
    hooks.connector_factory = [this](ProviderId, std::string_view cid) -> std::unique_ptr<connectors::Connector> {
      // A null connector is what callers report as "connettore '...' non disponibile".
      if (cid != "fake") return nullptr;
      ++connectors_built;
      return std::make_unique<testing::ScriptedConnector>(script);
    };
    // A clock that stands still: any duration measured with it is zero.
    hooks.steady_clock = [] { return std::int64_t{0}; };
    set_sync_hooks(hooks);
  }
  // The order matters: a sync still running may call the factory, which uses this fixture, so the
  // threads end first, then the hooks go. Pending grants are dropped last, while the context still
  // exists.
  void TearDown() override {
    runtime->wait_all();
    set_sync_hooks({});
    forget_pending_oauth(*ctx);
  }
  // Replaces the whole script, never appends. Text that does not parse fails at value(), in the
  // test itself, before any operation runs.
  void play(const std::string& steps) { script = core::json::parse(steps).value(); }
  // The reasons in the order the emitter recorded them, for example "account_updated" then
  // "rebuild". Every data-changed event must carry a text reason, since it is dereferenced
  // unchecked.
  std::vector<std::string> reasons() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->named(kDataChangedEvent)) out.push_back(*e.payload.find("reason")->as_string());
    return out;
  }
  // Counts archived rows too, so unlinking an account does not lower the number.
  std::int64_t accounts() { return count(*ctx, "SELECT count(*) FROM accounts"); }
};

// code | message | remediation, or "ok".
std::string fields(const AppError& e) { return e.code() + " | " + e.message() + " | " + e.remediation().value_or("-"); }
// Gives the bar-separated text of fields(), not JSON. An unexpected success compares as "ok" and
// shows up as a plain mismatch, where reading the error directly would need one to be there.
std::string error_json(const std::expected<connectors::CredentialCheck, AppError>& r) {
  return r ? std::string("ok") : fields(r.error());
}

// Null, false and absent rights all pass, and so does a key that says it cannot even read; a
// single true among trade, withdraw and transfer is enough to refuse.
TEST_F(Linking, OnlyAnExplicitTrueRightRefusesTheKey) {
  // Spelled out here and not built from the header's constants, so that a change to the wording
  // shown to the user makes this test fail.
  const std::string not_read_only =
      "not_read_only | Le credenziali consentono operazioni dispositive (trading, prelievi o trasferimenti). | "
      "Crea una chiave con il solo permesso di lettura: Kavro non accetta chiavi che possono operare sul conto.";
  const struct {
    const char* permissions;
    bool refused;
  } cases[] = {
      {R"({"canRead":true,"canTrade":null,"canWithdraw":null,"canTransfer":null})", false},
      {R"({"canRead":true,"canTrade":false,"canWithdraw":false,"canTransfer":false})", false},
      {R"({"canRead":false})", false},
      {R"({"canRead":true,"canTrade":null,"canWithdraw":null,"canTransfer":true})", true},
      {R"({"canRead":true,"canTrade":true})", true},
      {R"({"canRead":true,"canWithdraw":true,"canTransfer":false})", true},
  };
  for (const auto& c : cases) {
    // The case's text is spliced in as the value of "permissions": the third case plays
    // [{"op":"check","permissions":{"canRead":false}}].
    play(std::string(R"([{"op":"check","permissions":)") + c.permissions + "}]");
    auto r = verify_credentials(*ctx, fake_draft(), creds({{"apiKey", "k"}}));
    if (c.refused) {
      EXPECT_EQ(error_json(r), not_read_only) << c.permissions;
    } else {
      ASSERT_TRUE(r.has_value()) << c.permissions << r.error().to_json();
      // Rights that did not lead to a refusal still reach the caller, which the creation relies on
      // to record them.
      ASSERT_TRUE(r->permissions.has_value());
    }
  }
  // A failed check without permissions is still an answer.
  play(R"([{"op":"check","ok":false}])");
  // The provider's "no" comes back as a value with ok false, not as an error, so a caller has to
  // look at ok as well as at has_value().
  auto r = verify_credentials(*ctx, fake_draft(), creds({{"apiKey", "k"}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ok);
  EXPECT_FALSE(r->permissions.has_value());
  // Seven checks have run by now, some passed and some refused, and none may have left a row or a
  // credential.
  EXPECT_EQ(accounts(), 0);
  EXPECT_EQ(store->size(), 0u);
}

// Most inputs here are wrong in more than one way, so the message shows which test ran first: the
// draft, then the connector, then the pending grant.
TEST_F(Linking, RefusalsBeforeTheCheckInOrder) {
  play(R"([{"op":"check","externalRef":"42"}])");
  // A field holding only spaces counts as missing, which leaves this map with no credentials at
  // all.
  auto blank = verify_credentials(*ctx, fake_draft(), creds({{"apiKey", "  "}}));
  EXPECT_EQ(error_json(blank), "invalid_input | inserisci le credenziali di sola lettura | -");
  auto other = fake_draft();
  other.provider = ProviderId::Bybit;
  other.connector_id = "binance-api";
  other.name = "";  // the draft's own checks come first
  // Empty name, unavailable connector and no credentials together: the name is what gets reported.
  EXPECT_EQ(verify_credentials(*ctx, other, {}).error().message(), "il nome del conto deve avere 1–80 caratteri");
  other.name = "Bybit";
  // With the name mended, the missing connector is reported although the handle is unknown too.
  EXPECT_EQ(error_json(verify_credentials(*ctx, other, creds({{"__oauthHandle", "nope"}}))),
            "unsupported | connettore 'binance-api' non disponibile | -");
  // Reset so that the count below covers the next call alone.
  connectors_built = 0;
  EXPECT_EQ(verify_credentials(*ctx, fake_draft(), creds({{"__oauthHandle", "nope"}})).error().message(),
            "autorizzazione scaduta: ripeti l'accesso con il broker");
  EXPECT_EQ(connectors_built, 1);  // the handle is looked at only once a connector exists
  // A bridge draft needs no credentials: it reaches the check.
  auto bridge = verify_credentials(*ctx, fake_draft(ConnectionMethod::LocalBridge), {});
  // An empty map was refused for the API key's draft; for the bridge the check runs and its answer
  // comes through.
  ASSERT_TRUE(bridge.has_value()) << bridge.error().to_json();
  EXPECT_EQ(bridge->external_ref, "42");
}

// The message joins a fixed text for the kind with the connector's own words, here "firma
// rifiutata"; the code and the remediation depend on the kind alone.
TEST_F(Linking, AFailedCheckTakesItsCodeAndRemediationFromItsKind) {
  play(R"([{"op":"check","fail":{"kind":"invalid_credentials","text":"firma rifiutata"}}])");
  EXPECT_EQ(error_json(verify_credentials(*ctx, fake_draft(), creds({{"apiKey", "k"}}))),
            "invalid_credentials | credenziali non valide o scadute: firma rifiutata | Verifica chiave, secret e "
            "passphrase; controlla che la chiave non sia scaduta o limitata ad altri IP.");
  // The second way to the code "not_read_only": here the connector itself fails the check, while
  // above the rights it returned were judged. The remediation differs, so the code alone does not
  // tell the two apart.
  play(R"([{"op":"check","fail":{"kind":"not_read_only","text":"chiave con trading"}}])");
  auto r = verify_credentials(*ctx, fake_draft(), creds({{"apiKey", "k"}}));
  EXPECT_EQ(r.error().code(), "not_read_only");
  EXPECT_EQ(r.error().remediation(), "Crea una nuova chiave API con il solo permesso di lettura e sostituisci quella attuale.");
}

// The same handle is used three times: the check leaves the grant in place, the first creation
// consumes it, the second creation finds nothing.
TEST_F(Linking, PendingGrantIsPeekedByChecksAndTakenByTheCreation) {
  auto handle = pending_oauth(*ctx).store(creds({{"accessToken", "a"}, {"refreshToken", "r"}}));
  ASSERT_TRUE(handle.has_value());
  // Makes the scripted check list the names of the credentials it received as its warnings, so the
  // test can see what the handle was resolved to.
  play(R"([{"op":"check","credentialNames":true}])");
  auto draft = fake_draft(ConnectionMethod::Oauth);
  draft.provider = ProviderId::Ctrader;
  // The field beside the handle must have no effect: with a handle present, the grant's fields are
  // the credentials.
  auto given = creds({{"__oauthHandle", handle->c_str()}, {"apiKey", "ignored"}});
  auto checked = verify_credentials(*ctx, draft, given);
  ASSERT_TRUE(checked.has_value()) << checked.error().to_json();
  EXPECT_EQ(checked->warnings, (std::vector<std::string>{"accessToken", "refreshToken"}));

  auto created = create_account_from_draft(ctx, draft, given, false);
  ASSERT_TRUE(created.has_value()) << created.error().to_json();
  auto stored = store->read(security::account_credential_target_name(created->id));
  ASSERT_TRUE(stored.has_value());
  // Two fields, the grant's own: neither the handle nor the extra apiKey was written to the store.
  EXPECT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->get("accessToken")->view(), "a");
  auto again = create_account_from_draft(ctx, draft, given, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "autorizzazione scaduta: ripeti l'accesso con il broker");
  // The creation refused for the spent grant added no row.
  EXPECT_EQ(accounts(), 1);
}

// The same script serves two connectors, one built for the credential check and one for the first
// sync, which plays the execution, the commit and the return.
TEST_F(Linking, CreationCompletesFromTheCheckStoresAuditsAndStartsTheFirstSync) {
  play(R"([{"op":"check","externalRef":"UID-7","positionMode":"hedging","markets":["spot","perpetual"],
            "permissions":{"rawPermissions":["read"],"canRead":true,"canTrade":false}},
           {"op":"add_executions","records":[{"externalId":"e1","symbol":"BTCUSDT","side":"buy","qty":"1",
             "price":"100","time":1700000000000}]},
           {"op":"commit","key":"k","value":1},{"op":"return"}])");
  auto draft = fake_draft();
  // The draft's connector_id must win over this "other": replacing credentials later picks the
  // connector from the settings, so a wrong id kept here would break it.
  draft.settings = core::json::parse(R"({"connectorId":"other","k":1})").value();
  auto created = create_account_from_draft(ctx, draft, creds({{"apiKey", " key "}, {"apiSecret", ""}}), true);
  ASSERT_TRUE(created.has_value()) << created.error().to_json();
  // The first sync runs on another thread; its rows are certain to be there only after this.
  runtime->wait_all();

  // The draft left the login, the position mode and the markets open, so all three come from the
  // check.
  EXPECT_EQ(created->external_ref, "UID-7");
  EXPECT_EQ(created->position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(created->markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Perpetual}));
  EXPECT_TRUE(created->has_credentials);
  const auto* settings = created->settings.as_object();
  EXPECT_EQ(*settings->find("connectorId")->as_string(), "fake");
  // The check said nothing of withdrawals and transfers: they are kept as null, unknown, and not
  // turned into false.
  EXPECT_EQ(core::json::to_text(*settings->find("verifiedPermissions")),
            R"({"canRead":true,"canTrade":false,"canTransfer":null,"canWithdraw":null,"notes":[],)"
            R"("rawPermissions":["read"]})");
  EXPECT_TRUE(settings->find("verifiedAt")->is_number());
  // Blank fields are not stored; the others trimmed.
  auto stored = store->read(security::account_credential_target_name(created->id));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->get("apiKey")->view(), "key");

  EXPECT_EQ(text(*ctx, "SELECT category || ': ' || message || ' ' || account_id FROM audit_log"),
            "account: conto collegato: Conto di prova (Binance, api_key) " + created->id.to_string());
  // Only the first reason is pinned: the creation is announced before the sync starts, and what
  // the sync sends comes after it.
  EXPECT_EQ(reasons().front(), "account_created");
  EXPECT_EQ(text(*ctx, "SELECT trigger || ' ' || status FROM sync_runs"), "initial ok");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 1);
}

// Both halves ask what the check may change: values set in the draft stay as they are, and methods
// without a connector never reach a check.
TEST_F(Linking, ExplicitDraftValuesWinAndAChecklessCreationStoresNothing) {
  play(R"([{"op":"check","externalRef":"UID-7","positionMode":"hedging","markets":["spot"]}])");
  auto draft = fake_draft();
  draft.external_ref = "mine";
  draft.position_mode = core::PositionMode::Netting;
  draft.markets = {core::MarketType::Perpetual};
  auto created = create_account_from_draft(ctx, draft, creds({{"apiKey", "k"}}), false);
  ASSERT_TRUE(created.has_value()) << created.error().to_json();
  EXPECT_EQ(created->external_ref, "mine");
  EXPECT_EQ(created->position_mode, core::PositionMode::Netting);
  EXPECT_EQ(created->markets, (std::vector<core::MarketType>{core::MarketType::Perpetual}));
  // This check returned no permissions, so neither the rights nor a time is written; a time alone
  // would claim a verification that did not take place.
  EXPECT_EQ(created->settings.find("verifiedPermissions"), nullptr);
  EXPECT_EQ(created->settings.find("verifiedAt"), nullptr);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs"), 0);

  // File and manual accounts: no check (a failing one would refuse), no
  // credentials, no target, no sync even when asked.
  play(R"([{"op":"check","fail":{"kind":"config","text":"x"}}])");
  for (auto m : {ConnectionMethod::FileImport, ConnectionMethod::Manual}) {
    auto d = fake_draft(m);
    d.name = std::string("Conto ") + std::string(core::as_str(m));
    auto c = create_account_from_draft(ctx, d, {}, true);
    ASSERT_TRUE(c.has_value()) << c.error().to_json();
    EXPECT_FALSE(c->has_credentials);
  }
  // Waits before counting, so that a sync started by mistake would be found.
  runtime->wait_all();
  // The one entry belongs to the API key account created first; the file and manual accounts added
  // none.
  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs"), 0);
}

TEST_F(Linking, RefusedKeyAndFailedInsertLeaveNothingBehind) {
  play(R"([{"op":"check","permissions":{"canRead":true,"canTrade":true}}])");
  auto refused = create_account_from_draft(ctx, fake_draft(), creds({{"apiKey", "k"}}), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_read_only");
  EXPECT_EQ(accounts(), 0);
  EXPECT_EQ(store->size(), 0u);

  play(R"([{"op":"check"}])");
  // Makes the database refuse the row at the insert, when the check has passed and the credentials
  // are already written. That is the point where the creation has something to undo.
  exec(*ctx, "CREATE TRIGGER refuse_accounts BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'guasto'); END;");
  emitter->clear();
  auto failed = create_account_from_draft(ctx, fake_draft(), creds({{"apiKey", "k"}}), true);
  ASSERT_FALSE(failed.has_value());
  // The database's own text survives in the error.
  EXPECT_NE(failed.error().message().find("guasto"), std::string::npos) << failed.error().to_json();
  EXPECT_EQ(accounts(), 0);
  // Zero here means the credentials written just before the insert were deleted again.
  EXPECT_EQ(store->size(), 0u);
  EXPECT_TRUE(reasons().empty());
  // Covers the refused key as well: neither attempt reached the audit entry.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log"), 0);
}

// The login comes from the scripted check, "5001" for all three drafts, so the server in the
// settings decides the outcome.
TEST_F(Linking, ASecondBridgeAccountOnTheSameExportIsADuplicateEvenWhenArchived) {
  play(R"([{"op":"check","externalRef":"5001"}])");
  auto draft = fake_draft(ConnectionMethod::LocalBridge);
  draft.provider = ProviderId::Metatrader5;
  draft.name = "MT5 Live";
  draft.settings = core::json::parse(R"({"server":"Broker-Live"})").value();
  auto first = create_account_from_draft(ctx, draft, {}, false);
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  // Unlinking archives the account and keeps its row, which the duplicate test must still find.
  ASSERT_TRUE(unlink_account_record(*ctx, first->id).has_value());

  draft.name = "Ancora";
  // Differs from the first account's server in case only, and still counts as the same server.
  draft.settings = core::json::parse(R"({"server":"broker-live"})").value();
  auto second = create_account_from_draft(ctx, draft, {}, false);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(fields(second.error()),
            "duplicate_account | Questo conto MetaTrader è già collegato in Kavro: «MT5 Live». | Aprilo dalla pagina "
            "Conti; per aggiornarne i dati basta che Kavro Bridge resti attivo nel terminale.");
  // Another server with the same login is another account.
  draft.settings = core::json::parse(R"({"server":"Broker-Demo"})").value();
  EXPECT_TRUE(create_account_from_draft(ctx, draft, {}, false).has_value());
  EXPECT_EQ(accounts(), 2);
}

TEST_F(Linking, ABridgeDraftWithoutAServerTakesTheOneItsExportNames) {
  const auto exports = tmp / "exports";
  connectors::metatrader::testing::ExportSpec spec;
  spec.server = "Broker-Live";
  spec.login = 5001;
  // Writes a readable export for login 5001 on "Broker-Live" and gives back its folder, which the
  // draft then points to.
  const auto folder = connectors::metatrader::testing::write_export(exports, spec);
  play(R"([{"op":"check","externalRef":"5001"}])");
  auto draft = fake_draft(ConnectionMethod::LocalBridge);
  draft.provider = ProviderId::Metatrader5;
  core::json::Object settings;
  // A server made of spaces counts as not given, so the creation fills it from the export.
  settings.insert("server", core::json::Value::string("  "));
  settings.insert("bridgeFolder", core::json::Value::string(folder.string()));
  draft.settings = core::json::Value::object(std::move(settings));
  auto made = create_account_from_draft(ctx, draft, {}, false);
  ASSERT_TRUE(made.has_value()) << made.error().to_json();
  EXPECT_EQ(*made->settings.find("server")->as_string(), "Broker-Live");
  // An export that cannot be read leaves the settings as sent.
  play(R"([{"op":"check","externalRef":"5002"}])");
  // The folder does not exist, so no server can be learnt. The login is now 5002 because the same
  // login with an unknown server would make this a duplicate of the account above.
  draft.settings.as_object()->insert("bridgeFolder", core::json::Value::string((tmp / "nowhere").string()));
  auto kept = create_account_from_draft(ctx, draft, {}, false);
  ASSERT_TRUE(kept.has_value()) << kept.error().to_json();
  EXPECT_EQ(*kept->settings.find("server")->as_string(), "  ");
}

TEST(BridgeDuplicates, TableOfAccounts) {
  auto acc = [](std::uint64_t n, ProviderId p, ConnectionMethod m, std::optional<std::string> login,
                const char* settings) {
    db::Account a;
    a.id = account_id(n);
    a.name = "A" + std::to_string(n);
    a.provider = p;
    a.connection = m;
    a.external_ref = std::move(login);
    a.settings = core::json::parse(settings).value();
    return a;
  };
  const auto mt5 = ProviderId::Metatrader5;
  const auto bridge = ConnectionMethod::LocalBridge;
  // Accounts 1 and 2 are decoys: the first has the same folder under another provider, the second
  // the same provider and login but a file import. Only 3 and 4 can be found.
  const std::vector<db::Account> list = {
      acc(1, ProviderId::Metatrader4, bridge, "1", R"({"bridgeFolder":"C:/X/Kavro/S_1/"})"),
      acc(2, mt5, ConnectionMethod::FileImport, "1", "{}"),
      acc(3, mt5, bridge, "1", R"({"bridgeFolder":"c:\\x\\kavro\\s_1","server":"S"})"),
      acc(4, mt5, bridge, "9", R"({"server":"Other"})"),
  };
  const struct {
    const char* what;
    std::optional<std::string> login;
    const char* settings;
    int expected;  // account number, 0 for none
  } cases[] = {
      {"no login: no comparison at all", std::nullopt, R"({"bridgeFolder":"C:\\X\\Kavro\\S_1"})", 0},
      {"same folder written otherwise", "2", R"({"bridgeFolder":" C:/x/KAVRO/s_1\\\\ "})", 3},
      {"login, server in another case", "1", R"({"server":"s"})", 3},
      {"login, own server unknown", "9", "{}", 4},
      {"login, other server", "9", R"({"server":"Else"})", 0},
      {"login of another provider only", "1", R"({"server":"T"})", 0},
  };
  for (const auto& c : cases) {
    auto n = acc(99, mt5, bridge, c.login, c.settings);
    const auto* found = find_duplicate_bridge_account(n, list);
    // The number is read back from the name, "A3" giving 3, and no match counts as 0.
    EXPECT_EQ(found == nullptr ? 0 : std::stoi(found->name.substr(1)), c.expected) << c.what;
  }
  EXPECT_EQ(find_duplicate_bridge_account(list[2], list), nullptr);  // itself is no duplicate
}

TEST_F(Linking, ReplacingCredentialsRelinksAnUnlinkedAccount) {
  play(R"([{"op":"check"}])");
  auto created = create_account_from_draft(ctx, fake_draft(), creds({{"apiKey", "old"}}), false);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(unlink_account_record(*ctx, created->id).has_value());
  // Unlinking removed the stored credentials too, so what is read further down can only come from
  // the replacement.
  EXPECT_EQ(store->size(), 0u);
  emitter->clear();

  // Looks the account up although it is archived; success makes it active, idle and marked as
  // having credentials again.
  auto check = replace_account_credentials(*ctx, created->id, creds({{"apiKey", "new"}}));
  ASSERT_TRUE(check.has_value()) << check.error().to_json();
  auto again = read_account(*ctx, created->id);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->archived);
  EXPECT_EQ(again->status, core::SyncStatus::Idle);
  EXPECT_TRUE(again->has_credentials);
  EXPECT_EQ(store->read(security::account_credential_target_name(created->id))->get("apiKey")->view(), "new");
  EXPECT_EQ(text(*ctx, "SELECT category || ': ' || message FROM audit_log ORDER BY id DESC LIMIT 1"),
            "credentials: credenziali sostituite (verificate in sola lettura)");
  EXPECT_EQ(reasons(), (std::vector<std::string>{"credentials"}));

  // A refused key stores nothing.
  play(R"([{"op":"check","permissions":{"canRead":true,"canWithdraw":true}}])");
  // The refusal comes before the store is touched, so the working key "new" stays in place.
  EXPECT_EQ(replace_account_credentials(*ctx, created->id, creds({{"apiKey", "bad"}})).error().code(), "not_read_only");
  EXPECT_EQ(store->read(security::account_credential_target_name(created->id))->get("apiKey")->view(), "new");

  // Without a connector id in the settings the check has no connector.
  testing::AppTest::add_account(*ctx, account_id(5), "{}");
  EXPECT_EQ(replace_account_credentials(*ctx, account_id(5), creds({{"apiKey", "k"}})).error().message(),
            "connettore '' non disponibile");
  // Account 6 was never added. The answer is "not_found" and not a complaint about the empty
  // credentials, so the account is looked up first.
  EXPECT_EQ(replace_account_credentials(*ctx, account_id(6), {}).error().code(), "not_found");
}

// Each step is compared with what the previous one saved, so the order of the rows matters: "rule
// added" is a change only because the rule was removed before it.
TEST_F(Linking, AnEditRebuildsOnlyWhenTheBreakevenRuleChanges) {
  testing::AppTest::add_account(*ctx, account_id(1), R"({"connectorId":"fake","breakeven":{"mode":"net","amount":"5"}})");
  auto account = *read_account(*ctx, account_id(1));
  const struct {
    const char* what;
    const char* settings;
    bool rebuild;
  } steps[] = {
      {"name only", R"({"breakeven":{"mode":"net","amount":"5"}})", false},
      {"same amount written otherwise", R"({"breakeven":{"mode":"net","amount":"5.00"}})", false},
      {"rule removed", R"({})", true},
      {"still none", R"({"x":1})", false},
      {"rule added", R"({"breakeven":{"mode":"r","r":"0.5"}})", true},
  };
  for (const auto& s : steps) {
    emitter->clear();
    account.name = std::string("Conto ") + s.what;
    account.settings = core::json::parse(s.settings).value();
    auto r = update_account_and_rebuild(*ctx, account);
    ASSERT_TRUE(r.has_value()) << s.what << r.error().to_json();
    // None of the steps sends a connector id, yet the saved account still has it: an edit from a
    // caller that omits it must not cut the account off from its connector.
    EXPECT_EQ(*r->settings.find("connectorId")->as_string(), "fake") << s.what;
    // The edit is saved and announced first, the rebuild after it.
    EXPECT_EQ(reasons(), (s.rebuild ? std::vector<std::string>{"account_updated", "rebuild"}
                                    : std::vector<std::string>{"account_updated"}))
        << s.what;
  }
}

// Five accounts, of which 1 and 3 qualify: 2 is marked as syncing, 4 is manual and 5 is archived.
TEST_F(Linking, SyncAllStartsEveryIdleConnectedActiveAccountInListOrder) {
  play(R"([{"op":"return"}])");
  testing::AppTest::add_account(*ctx, account_id(1), R"({"connectorId":"fake"})");
  testing::AppTest::add_account(*ctx, account_id(2), R"({"connectorId":"fake"})");
  testing::AppTest::add_account(*ctx, account_id(3), R"({"connectorId":"fake"})");
  testing::AppTest::add_account(*ctx, account_id(4), R"({"connectorId":"fake"})");
  exec(*ctx, "UPDATE accounts SET connection = 'manual' WHERE id = '" + account_id(4).to_string() + "'");
  testing::AppTest::add_account(*ctx, account_id(5), R"({"connectorId":"fake"})");
  ASSERT_TRUE(unlink_account_record(*ctx, account_id(5)).has_value());
  {
    std::lock_guard lock(ctx->running_syncs_mutex);
    // An entry under the account's id is what marks it as syncing; no run stands behind this one.
    ctx->running_syncs[account_id(2).to_string()] = std::make_shared<std::atomic<bool>>(false);
  }
  auto started = start_all_syncs(ctx);
  runtime->wait_all();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, 2u);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs WHERE trigger = 'manual' AND account_id IN ('" +
                            account_id(1).to_string() + "','" + account_id(3).to_string() + "')"),
            2);
  // The total equals the count for accounts 1 and 3, so the other three got no run.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs"), 2);
  {
    std::lock_guard lock(ctx->running_syncs_mutex);
    // The entry for account 2 belongs to no run that would remove it at its end, so the test takes
    // it out.
    ctx->running_syncs.clear();
  }
}

}  // namespace
}  // namespace kavro::app
