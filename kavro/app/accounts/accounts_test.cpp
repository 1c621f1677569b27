/*
 * Exercises the draft check, the pending grants, the account operations and the account and
 * warning lists. The draft and grant tests need no database: they call the functions directly, and
 * most grant tests move time by hand through a clock passed into PendingOAuth. The AccountOps
 * tests open a real AppContext over a credential store that the fixture also holds, add accounts
 * and round trips, and then look at rows, credentials, audit text and emitted reasons. User-facing
 * messages are compared literally, so rewording one in the code means rewording it here too.
 */
#include "kavro/app/accounts/accounts.hpp"

#include <gtest/gtest.h>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/running.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {
namespace {

using core::AccountDraft;
using core::Decimal;
using testing::account_id;

// A draft that passes the whole check, so a table row that changes one field fails for that field
// alone.
AccountDraft good_draft() {
  AccountDraft d;
  d.name = "Conto principale";
  d.provider = core::ProviderId::Binance;
  d.connector_id = "binance-api";
  d.connection = core::ConnectionMethod::ApiKey;
  d.kind = core::AccountKind::Personal;
  d.base_currency = "USDT";
  d.settings = core::json::Value::object();
  return d;
}

// Repeats the text, not a byte: repeat("è", 80) is 80 characters but 160 bytes in UTF-8, which
// lets the table tell a limit on characters from a limit on bytes. With n of zero or less the
// result is empty.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs every row through validate_account_draft on its own copy of good_draft. The expected text
// is matched in full, so a row proves which check refused the draft and not merely that one did.
TEST(AccountDraftCheck, TableOfDrafts) {
  struct Case {
    const char* what;
    std::function<void(AccountDraft&)> change;
    const char* error;  // nullptr: accepted
  };
  // Names are measured after trimming, tags before it: two spaces, 80 letters and an ideographic
  // space make a valid name, while a space, 39 letters and a space make a tag of 41 and are
  // refused. A currency may be lower case or hold a digit, but two or seven characters or a hyphen
  // fail.
  const Case cases[] = {
      {"80 accented letters", [](AccountDraft& d) { d.name = repeat("è", 80); }, nullptr},
      {"81 letters", [](AccountDraft& d) { d.name = repeat("è", 81); }, "il nome del conto deve avere 1–80 caratteri"},
      {"only spaces", [](AccountDraft& d) { d.name = " \t\u00a0 "; }, "il nome del conto deve avere 1–80 caratteri"},
      {"80 after trimming", [](AccountDraft& d) { d.name = "  " + repeat("a", 80) + "\u3000"; }, nullptr},
      {"usdt", [](AccountDraft& d) { d.base_currency = "usdt"; }, nullptr},
      {"EUR1", [](AccountDraft& d) { d.base_currency = "EUR1"; }, nullptr},
      {"EU", [](AccountDraft& d) { d.base_currency = "EU"; }, "valuta del conto non valida"},
      {"EURUSDT", [](AccountDraft& d) { d.base_currency = "EURUSDT"; }, "valuta del conto non valida"},
      {"EU-R", [](AccountDraft& d) { d.base_currency = "EU-R"; }, "valuta del conto non valida"},
      {"prop funded capital 0",
       [](AccountDraft& d) {
         // A nominal capital of zero is refused with the same text as a missing one.
         d.kind = core::AccountKind::PropFunded;
         d.nominal_capital = Decimal::from_i64(0);
       },
       "per i conti prop firm indica il capitale nominale"},
      {"prop challenge no capital", [](AccountDraft& d) { d.kind = core::AccountKind::PropChallenge; },
       "per i conti prop firm indica il capitale nominale"},
      {"prop challenge 50000",
       [](AccountDraft& d) {
         // Same kind as the row above, now with a capital above zero: the kind itself is fine, the
         // missing amount was the problem.
         d.kind = core::AccountKind::PropChallenge;
         d.nominal_capital = Decimal::from_i64(50000);
       },
       nullptr},
      {"21 tags", [](AccountDraft& d) { d.tags.assign(21, "x"); }, "tag non validi (max 20, 40 caratteri ciascuno)"},
      {"20 tags", [](AccountDraft& d) { d.tags.assign(20, "x"); }, nullptr},
      {"tag of 41 with spaces", [](AccountDraft& d) { d.tags = {" " + repeat("a", 39) + " "}; },
       "tag non validi (max 20, 40 caratteri ciascuno)"},
      {"tag of 40 accented", [](AccountDraft& d) { d.tags = {repeat("à", 40)}; }, nullptr},
      {"colour #12ab3F", [](AccountDraft& d) { d.color = "#12ab3F"; }, nullptr},
      {"colour #12ab3", [](AccountDraft& d) { d.color = "#12ab3"; }, "colore non valido"},
      {"colour 12ab3f0", [](AccountDraft& d) { d.color = "12ab3f0"; }, "colore non valido"},
      {"colour #12ab3g", [](AccountDraft& d) { d.color = "#12ab3g"; }, "colore non valido"},
      {"provider demo", [](AccountDraft& d) { d.provider = core::ProviderId::Demo; },
       "provider non utilizzabile per un conto"},
      {"provider reference data", [](AccountDraft& d) { d.provider = core::ProviderId::ReferenceData; },
       "provider non utilizzabile per un conto"},
      {"breakeven null", [](AccountDraft& d) { d.settings = core::json::parse(R"({"breakeven":null})").value(); },
       nullptr},
      {"breakeven 5", [](AccountDraft& d) { d.settings = core::json::parse(R"({"breakeven":5})").value(); },
       "regola di pareggio del conto non valida"},
      {"breakeven r 1.5",
       [](AccountDraft& d) {
         // The amount is valid here, so the refusal comes from r alone: 1.5 is above the maximum
         // of 1.
         d.settings = core::json::parse(R"({"breakeven":{"mode":"net","amount":"0","r":"1.5"}})").value();
       },
       "la tolleranza in R deve essere al massimo 1"},
      {"breakeven negative amount",
       [](AccountDraft& d) {
         // With r at an allowed 0.1, the negative amount is what fails.
         d.settings = core::json::parse(R"({"breakeven":{"mode":"net","amount":"-1","r":"0.1"}})").value();
       },
       "la tolleranza di pareggio non può essere negativa"},
      {"settings not an object", [](AccountDraft& d) { d.settings = core::json::Value::integer(3); }, nullptr},
      // The first failed check wins.
      {"name and currency wrong",
       [](AccountDraft& d) {
         // Both fields are invalid, and the expected text is the one for the name: this pins the
         // name check before the currency check.
         d.name = "";
         d.base_currency = "X";
       },
       "il nome del conto deve avere 1–80 caratteri"},
  };
  for (const auto& c : cases) {
    // A fresh draft for each row keeps one row's change from leaking into the next.
    auto d = good_draft();
    c.change(d);
    auto r = validate_account_draft(d);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so r.error() is not
      // touched for an accepted draft.
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    } else {
      // Must be an ASSERT: the next lines read r.error(), which an accepted draft does not have.
      // It also ends the whole table at that row.
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().code(), "invalid_input") << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

// Pins what is normalised and what is not. Name, currency and tags are trimmed, the currency is
// upper-cased, blank tags go but the repeated "b" stays, and blank notes become absent, while
// external_ref keeps its outer spaces.
TEST(AccountDraftCheck, NewAccountFromDraft) {
  auto d = good_draft();
  d.name = "  Conto  ";
  d.base_currency = " usdt ";
  d.tags = {" a ", "", "b", "b", "  "};
  d.notes = "   ";
  d.external_ref = " ref ";
  d.position_mode = core::PositionMode::Hedging;
  // The settings name a different connector than the draft does, to show which one wins.
  d.settings = core::json::parse(R"({"connectorId":"other","x":1})").value();
  auto a = account_from_draft(d, account_id(7), 1234);
  EXPECT_EQ(a.id, account_id(7));
  EXPECT_EQ(a.name, "Conto");
  EXPECT_EQ(a.base_currency, "USDT");
  EXPECT_EQ(a.tags, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_FALSE(a.notes.has_value());
  EXPECT_EQ(a.external_ref, " ref ");
  EXPECT_EQ(a.position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(a.status, core::SyncStatus::Idle);
  EXPECT_FALSE(a.archived);
  EXPECT_EQ(a.created_at, 1234);
  // The draft's connector_id replaced "other"; the unrelated key x came through untouched.
  EXPECT_EQ(core::json::to_text(a.settings), R"({"connectorId":"binance-api","x":1})");

  // Settings that are not an object are dropped for a new object holding just the connector id, so
  // code that creates an account can count on an object.
  d.settings = core::json::Value::array();
  EXPECT_EQ(core::json::to_text(account_from_draft(d, account_id(7), 1).settings), R"({"connectorId":"binance-api"})");
}

// A clock that moves only when a test changes now. The function from fn() keeps a pointer to this
// object, so the clock has to outlive the PendingOAuth that uses it; the tests declare it first
// for that reason.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(10'000)};
  PendingOAuth::Clock fn() {
    return [this] { return now; };
  }
};

// Exactly two fields, which is what the size check on a resolved grant relies on. The token tells
// grants apart.
security::CredentialMap grant(std::string_view token) {
  security::CredentialMap m;
  m.set("accessToken", token);
  m.set("clientId", "cid");
  return m;
}

// Fixes both sides of the lifetime: at 899 seconds a grant can still be looked at and taken, at
// exactly 900 it is stale.
TEST(PendingOAuthTest, FreshForUnder900Seconds) {
  ManualClock clock;
  PendingOAuth p(clock.fn());
  auto h = p.store(grant("t1"));
  ASSERT_TRUE(h.has_value());
  // The handle is a UUID in text form: 32 hex digits and 4 hyphens. Index 14 follows 8 digits, a
  // hyphen, 4 digits and a hyphen, which makes it the version digit.
  EXPECT_EQ(h->size(), 36u);
  EXPECT_EQ((*h)[14], '4');

  clock.now += std::chrono::seconds(899);
  ASSERT_TRUE(p.peek(*h).has_value());  // peek keeps it
  auto taken = p.take(*h);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->get("accessToken")->view(), "t1");
  EXPECT_FALSE(p.take(*h).has_value());  // once only

  auto h2 = p.store(grant("t2"));
  clock.now += std::chrono::seconds(900);
  EXPECT_FALSE(p.peek(*h2).has_value());
  // Looking at a stale grant reports nothing but leaves the entry in place; the take below is what
  // drops it.
  EXPECT_EQ(p.size(), 1u);
  EXPECT_FALSE(p.take(*h2).has_value());
  EXPECT_EQ(p.size(), 0u);  // a stale take removes it
}

// Storing is also when stale entries are cleared. The third store happens at 900 seconds, when the
// first grant has just expired and the second is 400 seconds old, so two of three remain.
TEST(PendingOAuthTest, StorePurgesStaleKeepsFresh) {
  ManualClock clock;
  PendingOAuth p(clock.fn());
  auto old = p.store(grant("old"));
  clock.now += std::chrono::seconds(500);
  auto mid = p.store(grant("mid"));
  clock.now += std::chrono::seconds(400);  // old is 900 s, mid 400 s
  auto fresh = p.store(grant("new"));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_FALSE(p.peek(*old).has_value());
  EXPECT_TRUE(p.peek(*mid).has_value());
  EXPECT_TRUE(p.peek(*fresh).has_value());
  // A clock stepped back cannot age an entry.
  clock.now -= std::chrono::seconds(5000);
  // The clock now reads earlier than the moment mid was stored, which must not turn into a huge
  // age that expires it.
  EXPECT_TRUE(p.peek(*mid).has_value());
}

// When the random source reports failure, no handle is made and the grant is not kept. The second
// half feeds all-ones bytes to show the bits that are forced whatever the source gives: the
// version digit becomes 4, and the variant digit becomes b instead of f.
TEST(PendingOAuthTest, FailingRandomSourceGivesNoHandle) {
  PendingOAuth p([] { return std::chrono::steady_clock::now(); }, [](std::span<std::uint8_t>) { return false; });
  auto h = p.store(grant("t"));
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().code(), "internal");
  EXPECT_EQ(h.error().message(), "sorgente casuale del sistema non disponibile");
  EXPECT_EQ(p.size(), 0u);
  auto u = random_uuid_v4([](std::span<std::uint8_t> b) {
    std::fill(b.begin(), b.end(), std::uint8_t{0xff});
    return true;
  });
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

// The handle decides which of two paths is taken. With it the result is the stored grant and the
// given apiKey is ignored; without it the given fields are trimmed and the blank ones dropped.
TEST(PendingOAuthTest, ResolveCredentialFields) {
  ManualClock clock;
  PendingOAuth p(clock.fn());
  auto h = p.store(grant("tok"));
  security::CredentialMap given;
  given.set(std::string(kOAuthHandleField), *h);
  given.set("apiKey", "ignored");
  // verify peeks, create takes: both see only the grant's fields.
  for (bool take : {false, true}) {
    // The order of the loop matters: the look with take false leaves the grant for the second
    // pass, which removes it. The reverse order would fail on its second pass.
    auto r = resolve_draft_oauth_handle(p, given, take);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(r->get("accessToken")->view(), "tok");
    EXPECT_EQ(r->get("apiKey"), nullptr);
  }
  // The grant was taken in the loop, so the same handle now answers with the "expired" text, just
  // as an old one would.
  auto again = resolve_draft_oauth_handle(p, given, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "autorizzazione scaduta: ripeti l'accesso con il broker");

  security::CredentialMap plain;
  plain.set("apiKey", "  k1 ");
  plain.set("apiSecret", "   ");
  plain.set("passphrase", "");
  // Without a handle field the take flag has nothing to act on; of three given fields only the
  // trimmed apiKey is left.
  auto r = resolve_draft_oauth_handle(p, plain, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(r->get("apiKey")->view(), "k1");

  // Fields that are all blank resolve to an empty map and not to an error; the caller decides
  // whether empty credentials are acceptable.
  security::CredentialMap blanks;
  blanks.set("a", " ");
  EXPECT_TRUE(resolve_draft_oauth_handle(p, blanks, false)->empty());
}

class AccountOps : public testing::AppTest {
 protected:
  // Shared with the context, so a test can look into the very store the operations use and make
  // removal fail on demand.
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<AppContext> ctx;

  void SetUp() override {
    auto o = options(data);
    o.credentials = store;
    auto c = open_app_context(o);
    ASSERT_TRUE(c.has_value()) << c.error().to_json();
    ctx = *c;
  }
  // The reason of every data-changed event in the order emitted. It dereferences without checking,
  // so an event without a text reason would break the test run.
  std::vector<std::string> reasons() const {
    std::vector<std::string> out;
    for (const auto& e : emitter->named(kDataChangedEvent)) out.push_back(*e.payload.find("reason")->as_string());
    return out;
  }
  // Adds an account with its credentials and no data-changed event, so reasons() later holds just
  // what the tested operation emitted. The creation time grows with n, which gives the accounts a
  // known order.
  db::Account create(std::uint64_t n, const std::string& settings = R"({"verifiedAt":5,"connectorId":"x"})") {
    auto d = good_draft();
    d.settings = core::json::parse(settings).value();
    auto a = account_from_draft(d, account_id(n), 1000 + static_cast<std::int64_t>(n));
    a.settings = d.settings;  // keep the stored keys as given for the merge tests
    const auto target = security::account_credential_target_name(a.id);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns an account.
    EXPECT_TRUE(insert_account_record(*ctx, a, target).has_value());
    EXPECT_TRUE(store->write(target, grant("secret")).has_value());
    return a;
  }
};

TEST_F(AccountOps, UpdateMergesKeptSettingsAndStoresAsSent) {
  // The stored settings have no verifiedAt on purpose; the update below sends one.
  auto a = create(1, R"({"connectorId":"binance-api","verifiedPermissions":{"read":true}})");
  auto sent = a;
  sent.name = " Nuovo nome ";
  sent.base_currency = "usdt";
  sent.provider = core::ProviderId::Kraken;
  sent.tags = {" t "};
  sent.settings = core::json::parse(R"({"connectorId":"other","verifiedAt":77,"verifiedPermissions":null,"k":2})").value();
  auto r = update_account_record(*ctx, sent);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(r->name, " Nuovo nome ");
  EXPECT_EQ(r->base_currency, "usdt");
  EXPECT_EQ(r->provider, core::ProviderId::Binance);
  EXPECT_EQ(r->tags, (std::vector<std::string>{" t "}));
  // connectorId and verifiedPermissions come back from the stored settings, even over a sent null.
  // There was no stored verifiedAt to keep, so the sent 77 stays, as does the new key k.
  EXPECT_EQ(core::json::to_text(r->settings),
            R"({"connectorId":"binance-api","k":2,"verifiedAt":77,"verifiedPermissions":{"read":true}})");
  EXPECT_EQ(reasons(), (std::vector<std::string>{"account_updated"}));

  // The check uses the stored provider: a sent "demo" does not refuse it,
  // a bad colour does, and nothing is written.
  sent.provider = core::ProviderId::Demo;
  sent.color = "#zzzzzz";
  auto bad = update_account_record(*ctx, sent);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "colore non valido");
  // Reads the row again, because the refusal alone would not show that nothing was written.
  EXPECT_FALSE(read_account(*ctx, a.id)->color.has_value());

  auto missing = a;
  missing.id = account_id(99);
  auto nf = update_account_record(*ctx, missing);
  ASSERT_FALSE(nf.has_value());
  EXPECT_EQ(nf.error().code(), "not_found");
}

// Unlinking does not wait for a running sync: it marks the run as cancelled and archives while the
// reservation is still held by this test.
TEST_F(AccountOps, UnlinkWhileSyncingCancelsAndArchivesAtOnce) {
  auto a = create(2);
  add_round_trip(*ctx, a.id, "BTCUSDT", "r1", 1'700'000'000'000, "100", "110");
  auto run = SyncReservation::acquire(*ctx, a.id);
  ASSERT_TRUE(run);
  ASSERT_TRUE(unlink_account_record(*ctx, a.id).has_value());
  EXPECT_TRUE(run.cancelled());
  auto stored = read_account(*ctx, a.id);
  EXPECT_TRUE(stored->archived);
  EXPECT_EQ(stored->status, core::SyncStatus::Disabled);
  EXPECT_FALSE(stored->has_credentials);
  EXPECT_FALSE(store->has(security::account_credential_target_name(a.id)));
  // One round trip is two executions, an entry and an exit; both survive the unlink.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 2);
  EXPECT_EQ(text(*ctx, "SELECT message || '|' || account_id FROM audit_log ORDER BY id DESC LIMIT 1"),
            "conto scollegato: credenziali eliminate, storico conservato|" + a.id.to_string());
  EXPECT_EQ(reasons(), (std::vector<std::string>{"account_unlinked"}));
}

// The credentials go before the account is archived, so a failed removal leaves the account active
// and emits nothing, and the unlink can be tried again.
TEST_F(AccountOps, UnlinkStopsWhenCredentialsCannotBeRemoved) {
  auto a = create(3);
  store->set_fail_remove(true);
  auto r = unlink_account_record(*ctx, a.id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "security");
  EXPECT_FALSE(read_account(*ctx, a.id)->archived);
  EXPECT_TRUE(reasons().empty());
}

TEST_F(AccountOps, DeleteRefusedWhileSyncingAndHoldsThePlace) {
  auto a = create(4);
  add_round_trip(*ctx, a.id, "BTCUSDT", "r1", 1'700'000'000'000, "100", "110");
  {
    // Stands in for a running sync. The reservation ends with this block, which is what allows the
    // second deletion to succeed.
    auto run = SyncReservation::acquire(*ctx, a.id);
    auto r = delete_account_record(*ctx, a.id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "busy");
    EXPECT_EQ(r.error().message(), "attendi la fine della sincronizzazione prima di eliminare il conto");
    EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 1);
  }
  bool start_refused = false;
  DeleteHooks hooks;
  // Runs in the middle of the deletion. The attempt to reserve the same account must come back
  // empty, which shows that no sync can start between the busy check and the removal of the rows.
  hooks.while_reserved = [&] { start_refused = !SyncReservation::acquire(*ctx, a.id); };
  ASSERT_TRUE(delete_account_record(*ctx, a.id, hooks).has_value());
  EXPECT_TRUE(start_refused);
  EXPECT_FALSE(is_sync_running(*ctx, a.id));
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 0);
  EXPECT_FALSE(store->has(security::account_credential_target_name(a.id)));
  // The audit row of a deletion carries no account id, since the account is gone; the name in the
  // message is what identifies it.
  EXPECT_EQ(text(*ctx, "SELECT message || '|' || coalesce(account_id,'-') FROM audit_log ORDER BY id DESC LIMIT 1"),
            "conto eliminato con tutti i dati: " + a.name + "|-");
  EXPECT_EQ(reasons(), (std::vector<std::string>{"account_deleted"}));

  auto again = delete_account_record(*ctx, a.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "not_found");
  EXPECT_FALSE(is_sync_running(*ctx, a.id));  // the place is given back on failure too
}

// As with unlinking, the credentials are removed first: if that fails, the account row is still
// there.
TEST_F(AccountOps, DeleteKeepsEverythingWhenCredentialsCannotBeRemoved) {
  auto a = create(5);
  store->set_fail_remove(true);
  auto r = delete_account_record(*ctx, a.id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "security");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 1);
}

// A colour slot is the account's position among all accounts, archived ones included. Hiding the
// second of four leaves slots 0, 2 and 3, so colours do not shift when the archive is shown or
// hidden.
TEST_F(AccountOps, ListColourSlotsConnectorsAndBalances) {
  create(1, R"({"connectorId":"binance-api"})");
  create(2, R"({"connectorId":"nessuno"})");
  create(3, R"({"connectorId":7})");
  create(4, R"({})");
  ASSERT_TRUE(unlink_account_record(*ctx, account_id(2)).has_value());

  std::vector<db::BalanceSnapshot> lines;
  // Of 70 lines the first 10 have a total of zero and are left out; the remaining 60 exceed the 50
  // a view returns. Alternating wallets make the ordering check cover both wallet and asset.
  for (int i = 0; i < 70; ++i) {
    db::BalanceSnapshot b;
    b.wallet = i % 2 == 0 ? "spot" : "futures";
    b.asset = "A" + std::to_string(100 + i);
    b.time = 5000;
    b.total = i < 10 ? Decimal::from_i64(0) : Decimal::from_i64(i);
    b.source = core::SourceKind::Api;
    lines.push_back(b);
  }
  // An older snapshot with a non-zero total: it must not appear, because a view shows the balances
  // of the latest time.
  auto old = lines[20];
  old.time = 4000;
  old.asset = "OLD";
  lines.push_back(old);
  ASSERT_TRUE(ctx->with_writer([&](db::Connection& c) {
                   return db::balance_snapshots_insert(c, account_id(1), lines);
                 }).has_value());
  add_round_trip(*ctx, account_id(1), "BTCUSDT", "r1", 1'700'000'000'000, "100", "110");

  auto visible = list_account_views(*ctx, false);
  ASSERT_TRUE(visible.has_value()) << visible.error().to_json();
  ASSERT_EQ(visible->size(), 3u);
  EXPECT_EQ((*visible)[0].color_slot, 0u);
  EXPECT_EQ((*visible)[1].color_slot, 2u);
  EXPECT_EQ((*visible)[2].color_slot, 3u);

  const auto& first = (*visible)[0];
  EXPECT_EQ(first.connector_id, "binance-api");
  EXPECT_TRUE(first.connector_name.has_value());
  ASSERT_EQ(first.balances.size(), 50u);
  for (std::size_t i = 0; i < first.balances.size(); ++i) {
    EXPECT_FALSE(first.balances[i].total.is_zero());
    EXPECT_EQ(first.balances[i].time, 5000);
    if (i > 0) {
      const auto& p = first.balances[i - 1];
      const auto& q = first.balances[i];
      EXPECT_TRUE(p.wallet < q.wallet || (p.wallet == q.wallet && p.asset < q.asset));
    }
  }
  EXPECT_EQ(first.execution_count, 2);
  EXPECT_EQ(first.trade_count, 0);  // no rebuild ran
  EXPECT_FALSE(first.first_trade_at.has_value());
  EXPECT_FALSE(first.latest_equity.has_value());
  EXPECT_FALSE((*visible)[1].connector_id.has_value());  // a number is no id
  EXPECT_FALSE((*visible)[2].connector_id.has_value());
  EXPECT_TRUE((*visible)[2].balances.empty());

  auto all = list_account_views(*ctx, true);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[1].color_slot, 1u);
  // An id that matches no connector is still reported as stored; just its display name is missing.
  EXPECT_EQ((*all)[1].connector_id, "nessuno");
  EXPECT_FALSE((*all)[1].connector_name.has_value());

  auto run = SyncReservation::acquire(*ctx, account_id(4));
  EXPECT_TRUE(list_account_views(*ctx, false)->back().sync_running);
}

// Fills in 700 warnings against a limit of 500 and checks that the first 500 come back in
// insertion order, c0 to c499.
TEST_F(AccountOps, WarningsCutToLimitWithSymbols) {
  create(1);
  add_round_trip(*ctx, account_id(1), "BTCUSDT", "r1", 1'700'000'000'000, "100", "110");
  const auto inst = count(*ctx, "SELECT id FROM instruments WHERE symbol = 'BTCUSDT'");
  std::string sql = "INSERT INTO reconstruction_warnings VALUES ";
  for (int i = 0; i < 700; ++i) {
    if (i > 0) sql += ",";
    // The fourth warning points at an instrument id with no matching row. It must still be listed,
    // just without a symbol.
    const auto instrument = i == 3 ? std::string("987654") : std::to_string(inst);
    // The INSERT names no columns, so these values depend on the table's column order.
    sql += "('" + account_id(1).to_string() + "'," + instrument + ",'c" + std::to_string(i) + "','m',NULL)";
  }
  exec(*ctx, sql);
  auto rows = list_reconstruction_warnings(*ctx, account_id(1), kReconstructionWarningsLimit);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_json();
  ASSERT_EQ(rows->size(), 500u);
  EXPECT_EQ((*rows)[0].code, "c0");
  EXPECT_EQ((*rows)[0].symbol, "BTCUSDT");
  EXPECT_FALSE((*rows)[3].symbol.has_value());
  EXPECT_EQ((*rows)[499].code, "c499");

  // An unknown account is an error here, not an empty list.
  auto nf = list_reconstruction_warnings(*ctx, account_id(42), 500);
  ASSERT_FALSE(nf.has_value());
  EXPECT_EQ(nf.error().code(), "not_found");
}

}  // namespace
}  // namespace kavro::app
