#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/entry.hpp"
#include "kavro/connectors/providers/bybit/sync.hpp"
#include "kavro/connectors/providers/bybit/test_support.hpp"
#include "kavro/connectors/providers/bybit/windows.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::bybit {
namespace {

using connectors::testing::FakeBybit;
using connectors::testing::FakeBybitAccount;
using connectors::testing::FakeRequest;
using net::testing::ScriptedReply;
using test::json;
using test::kNow;
using test::request_with;
using test::Sink;

// A stored WindowState written out in its fields' order.
std::string state_text(const core::json::Value& v) {
  // A state that cannot be parsed comes back as text rather than stopping the test, so the
  // comparison in the caller fails and prints the offending JSON.
  auto s = window_state_from_json(v);
  if (!s) return "unreadable: " + core::json::to_text(v);
  auto opt = [](const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : std::string("null"); };
  return fmt::format(R"({{"newest":{},"oldest":{},"done":{},"empty":{},"floor":{}}})", opt(s->newest), opt(s->oldest),
                     s->done, s->empty, opt(s->floor));
}

// display() puts this prefix before every NotReadOnly message checked below, so the table can hold
// just the part that differs.
constexpr std::string_view kRefusal = "le credenziali hanno permessi non di sola lettura: ";

// The table fixes how tolerant the key judgement is. The readOnly field may be the number 1 or the
// string "1"; 2 is refused like 0, and "yes" counts as absent. The permission list comes out
// sorted, and entries of an unexpected type are dropped: "X":"no" vanishes, and of [3,"ok"] only
// "ok" survives. An ips value of "*", an empty list or a plain string all raise the unbound-key
// warning, whereas a deadlineDay of 0 raises none.
TEST(BybitKeyJudge, Table) {
  const struct {
    const char* result;
    const char* error;  // empty: accepted
    std::vector<std::string> raw;
    std::vector<std::string> warnings;
  } cases[] = {
      {R"({"readOnly":1,"permissions":{"Wallet":["AccountTransfer"],"Spot":["SpotTrade"],"X":"no","Y":[3,"ok"]},"ips":["1.2.3.4"]})",
       "",
       {"readOnly=1", "Spot:SpotTrade", "Wallet:AccountTransfer", "Y:ok"},
       {}},
      {R"({"readOnly":"1","ips":["*"],"deadlineDay":30,"isMaster":false,"uta":0})",
       "",
       {"readOnly=1"},
       {"Chiave Bybit senza IP associato: Bybit la disattiva dopo 90 giorni (e 7 giorni dopo un cambio password)",
        "La chiave Bybit scade tra 30 giorni ()",
        "Chiave di un sub-account: vengono letti solo i dati del sub-account (i prelievi richiedono la chiave del "
        "conto principale)",
        "Conto Bybit classico: lo storico precedente al passaggio al conto unificato è leggibile solo con l'opzione "
        "'preUpgrade'"}},
      {R"({"readOnly":1,"ips":[],"deadlineDay":0,"expiredAt":"x"})",
       "",
       {"readOnly=1"},
       {"Chiave Bybit senza IP associato: Bybit la disattiva dopo 90 giorni (e 7 giorni dopo un cambio password)"}},
      {R"({"readOnly":1,"ips":"1.2.3.4","deadlineDay":"12","expiredAt":"2026-01-01"})",
       "",
       {"readOnly=1"},
       {"Chiave Bybit senza IP associato: Bybit la disattiva dopo 90 giorni (e 7 giorni dopo un cambio password)",
        "La chiave Bybit scade tra 12 giorni (2026-01-01)"}},
      {R"({"readOnly":1,"permissions":{"Wallet":["Withdraw"]},"ips":["1.1.1.1"]})",
       "la chiave Bybit ha il permesso di prelievo (Wallet → Withdraw): rimuovilo o crea una chiave 'Read-Only'",
       {},
       {}},
      {R"({"readOnly":0,"permissions":{"Wallet":["Withdraw"]}})",
       "la chiave Bybit è di tipo lettura e scrittura (readOnly = 0): crea una nuova chiave con permessi 'Read-Only'",
       {},
       {}},
      {R"({"readOnly":2})",
       "la chiave Bybit è di tipo lettura e scrittura (readOnly = 0): crea una nuova chiave con permessi 'Read-Only'",
       {},
       {}},
      {R"({"permissions":{}})",
       "impossibile confermare che la chiave Bybit sia di sola lettura (campo 'readOnly' assente)", {}, {}},
      {R"({"readOnly":"yes"})",
       "impossibile confermare che la chiave Bybit sia di sola lettura (campo 'readOnly' assente)", {}, {}},
      {R"({"readOnly":1,"permissions":{"wallet":["Withdraw"]},"ips":["1.1.1.1"]})", "", {"readOnly=1", "wallet:Withdraw"}, {}},
  };
  for (const auto& c : cases) {
    auto info = bybit_key_permissions(json(c.result));
    // Converting to string_view compares the text; comparing the char pointers directly would not.
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(info) << c.result << " " << info.error().display();
      EXPECT_EQ(info->permissions.raw_permissions, c.raw) << c.result;
      EXPECT_EQ(info->warnings, c.warnings) << c.result;
      // The same messages must appear both as warnings of the check and as notes on the
      // permissions.
      EXPECT_EQ(info->permissions.notes, c.warnings);
      EXPECT_TRUE(info->permissions.can_read);
      // These stay false even in the first case, where the raw list contains SpotTrade and
      // AccountTransfer: with readOnly equal to 1 those entries do not grant the ability.
      EXPECT_EQ(info->permissions.can_trade, false);
      EXPECT_EQ(info->permissions.can_withdraw, false);
      EXPECT_EQ(info->permissions.can_transfer, false);
    } else {
      ASSERT_FALSE(info) << c.result;
      EXPECT_EQ(info.error().kind, ConnectorError::Kind::NotReadOnly);
      // The refusal for readOnly = 0 takes precedence: the case that also carries Withdraw expects
      // the read-write message, not the withdrawal one.
      EXPECT_EQ(info.error().display(), std::string(kRefusal) + c.error);
    }
  }
  using M = core::MarketType;
  // Requested markets are mapped to what a Bybit account can report on. Margin folds into Spot,
  // Futures brings Perpetual along, and an empty request means all three.
  EXPECT_EQ(bybit_check_markets({M::Margin}), (std::vector<M>{M::Spot}));
  EXPECT_EQ(bybit_check_markets({M::Futures}), (std::vector<M>{M::Perpetual, M::Futures}));
  EXPECT_EQ(bybit_check_markets({}), (std::vector<M>{M::Spot, M::Perpetual, M::Futures}));
  // The floor acts as a lower bound. 1496275200000 lies before kFloor2018 and is raised to it,
  // 1600000000000 lies after it and is kept, and no start date at all gives the floor itself.
  EXPECT_EQ(bybit_history_floor(1'496'275'200'000), kFloor2018);  // 2017-06-01
  EXPECT_EQ(bybit_history_floor(1'600'000'000'000), 1'600'000'000'000);
  EXPECT_EQ(bybit_history_floor(std::nullopt), kFloor2018);
}

// The connector over the stand-in, its clock fixed at `now`.
struct Rig {
  explicit Rig(FakeBybitAccount account, FakeBybit::Intercept intercept = {}, std::int64_t now = kNow)
      : fake(std::move(account), std::move(intercept)), clock(now) {
    ConnectorOptions options;
    options.base_url = fake.base_url();
    // The lambda captures this, so a Rig must stay where it was built; copying or moving it would
    // leave the connector reading the old object's clock. Assigning to clock later changes the
    // time the connector sees.
    options.clock = [this] { return clock; };
    connector = make_bybit_connector(options);
  }
  FakeBybit fake;
  std::int64_t clock;
  std::unique_ptr<Connector> connector;
};

std::vector<std::string> paths(const std::vector<net::testing::RecordedRequest>& requests) {
  std::vector<std::string> out;
  // A target without a query has no '?', so find returns npos and substr keeps the whole string.
  for (const auto& r : requests) out.push_back(r.target.substr(0, r.target.find('?')));
  return out;
}

TEST(BybitCheck, ReportsTheKeyModeAndClock) {
  auto account = test::fixture_account();
  Rig rig(account, {}, kNow - 1500);  // the PC runs 1.5 s late
  // Asking for Margin alone shows the mapping from the table test at work, as the check reports
  // Spot below.
  auto check = rig.connector->check(request_with("{}", true, {core::MarketType::Margin}));
  ASSERT_TRUE(check) << check.error().display();
  EXPECT_TRUE(check->ok);
  EXPECT_EQ(check->external_ref, "24617703");
  EXPECT_EQ(check->base_currency, "USD");
  EXPECT_EQ(check->markets, (std::vector<core::MarketType>{core::MarketType::Spot}));
  // The skew is Bybit's time minus the PC's: kNow − (kNow − 1500) = 1500. A positive value means
  // that the PC is behind.
  EXPECT_EQ(check->clock_skew_ms, 1500);
  EXPECT_EQ(check->warnings,
            (std::vector<std::string>{
                "Chiave Bybit senza IP associato: Bybit la disattiva dopo 90 giorni (e 7 giorni dopo un cambio password)",
                "La chiave Bybit scade tra 80 giorni (2026-03-07T00:00:00Z)",
                "L'orologio del PC differisce di 1500 ms da quello di Bybit: Kavro compensa, ma sincronizza l'ora del "
                "sistema"}));
  ASSERT_TRUE(check->permissions);
  EXPECT_EQ(check->permissions->raw_permissions.front(), "readOnly=1");
  // The order is part of the contract: the clock comes first because signed requests carry a
  // timestamp, then the key is judged, and account data is read only after that.
  EXPECT_EQ(paths(rig.fake.requests()),
            (std::vector<std::string>{"/v5/market/time", "/v5/user/query-api", "/v5/account/info"}));

  // Modes that add a note, and an unreadable mode that only warns.
  for (auto [mode, note] : {std::pair{3, "Conto unificato 1.0: i contratti inverse hanno un portafoglio separato"},
                            std::pair{1, "Conto Bybit classico: Bybit indica questa modalità come non più disponibile"}}) {
    // The account is copied for each mode, so the replaced accountInfo does not leak into the rigs
    // that follow. The status is sent as a string, which the parser has to accept.
    auto a = account;
    a.data.as_object()->insert("accountInfo", json(fmt::format(R"({{"unifiedMarginStatus":"{}"}})", mode)));
    Rig r(a);
    auto c = r.connector->check(request_with());
    ASSERT_TRUE(c);
    // The mode's note is expected last, after the warnings about the key. With the default clock
    // there is no skew, so no clock warning can follow it.
    EXPECT_EQ(c->warnings.back(), note);
    EXPECT_EQ(c->clock_skew_ms, 0);
  }
  Rig failing(account, [](const FakeRequest& r) -> std::optional<ScriptedReply> {
    // Failing account/info leaves the check successful, since the key has already been judged by
    // then. A 403 with an HTML body is reported as a rate limit, not as invalid credentials.
    if (r.path == "/v5/account/info") return ScriptedReply{403, {}, "<html>forbidden</html>"};
    return std::nullopt;
  });
  auto c = failing.connector->check(request_with());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->warnings.back(),
            "Modalità del conto non leggibile: limite di richieste del provider raggiunto: Bybit HTTP 403: accesso "
            "troppo frequente o IP non ammesso (USA/Cina); attendere almeno 10 minuti");
}

TEST(BybitCheck, ReadWriteAndWithdrawKeysRefusedAfterTimeAndKeyOnly) {
  // One key is read-write and the other is read-only but may withdraw; both must be refused
  // through check and through sync alike.
  for (const char* key : {R"({"readOnly":0})", R"({"readOnly":1,"permissions":{"Wallet":["Withdraw"]}})"}) {
    auto account = test::fixture_account();
    account.data.as_object()->insert("key", json(key));
    Rig rig(account);
    auto check = rig.connector->check(request_with());
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, ConnectorError::Kind::NotReadOnly);
    // The absence of /v5/account/info proves that the refusal comes before any account data is
    // requested.
    EXPECT_EQ(paths(rig.fake.requests()), (std::vector<std::string>{"/v5/market/time", "/v5/user/query-api"}));
    // A second Rig keeps the sync's recorded requests apart from those of the check above.
    Rig sync_rig(account);
    Sink sink;
    auto sync = sync_rig.connector->sync(request_with(), sink);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error().kind, ConnectorError::Kind::NotReadOnly);
    EXPECT_EQ(paths(sync_rig.fake.requests()), (std::vector<std::string>{"/v5/market/time", "/v5/user/query-api"}));
    // A refused key must leave no records and no cursors behind.
    EXPECT_TRUE(sink.executions.empty() && sink.orders.empty() && sink.cursors.empty());
  }
  // A wrong secret is refused by Bybit (10004) and ends the check.
  auto account = test::fixture_account();
  account.api_secret = "other";
  Rig rig(account);
  auto check = rig.connector->check(request_with());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().display(), "credenziali non valide o scadute: firma non valida: verifica il secret");
}

// The first run fixes the request order, the records and the committed window states; the second
// starts from those states an hour later and must fetch the new stretch alone. The expected values
// are exact, so a failure here often points at a changed request or window rule rather than at a
// single parser.
TEST(BybitSync, FirstAndSecondRunThroughTheStandIn) {
  auto account = test::fixture_account();
  Rig rig(account);
  Sink sink;
  auto stats = rig.connector->sync(request_with(), sink);
  ASSERT_TRUE(stats) << stats.error().display();

  // Stage 5 is absent because the request does not set preUpgrade. The first line has no total, as
  // it is sent before the six stages begin.
  EXPECT_EQ(sink.progress_lines,
            (std::vector<std::string>{"Bybit: orologio e permessi 0/-", "Bybit: strumenti 1/6",
                                      "Bybit: saldi e posizioni 2/6", "Bybit: ordini ed eseguiti 3/6",
                                      "Bybit: movimenti 4/6", "Bybit: strumenti utilizzati 6/6"}));
  const auto requests = rig.fake.requests();
  const auto all = test::targets(requests);
  // The fixed part of the step table, in order, with exact query strings.
  const std::vector<std::string> head(all.begin(), all.begin() + 17);
  // The 17 entries are 3 opening requests, 3 instrument lists, 2 balances, 3 position queries, 4
  // open-order queries and the first history window's orders and fills. That window is half-open
  // internally while Bybit's endTime is inclusive, so it is sent as kNow - 1.
  EXPECT_EQ(head, (std::vector<std::string>{
                      "/v5/market/time",
                      "/v5/user/query-api",
                      "/v5/account/info",
                      "/v5/market/instruments-info?category=spot",
                      "/v5/market/instruments-info?category=linear&limit=1000",
                      "/v5/market/instruments-info?category=inverse&limit=1000",
                      "/v5/account/wallet-balance?accountType=UNIFIED",
                      "/v5/asset/transfer/query-account-coins-balance?accountType=FUND",
                      "/v5/position/list?category=linear&settleCoin=USDT&limit=200",
                      "/v5/position/list?category=linear&settleCoin=USDC&limit=200",
                      "/v5/position/list?category=inverse&limit=200",
                      "/v5/order/realtime?category=spot&limit=50",
                      "/v5/order/realtime?category=linear&settleCoin=USDT&limit=50",
                      "/v5/order/realtime?category=linear&settleCoin=USDC&limit=50",
                      "/v5/order/realtime?category=inverse&limit=50",
                      fmt::format("/v5/order/history?category=spot&startTime={}&endTime={}&limit=50", kNow - kWeek,
                                  kNow - 1),
                      fmt::format("/v5/execution/list?category=spot&startTime={}&endTime={}&limit=100", kNow - kWeek,
                                  kNow - 1),
                  }));
  // Every private request carries the four headers in order, and its signature checks out.
  for (const auto& r : requests) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path.starts_with("/v5/market/")) {
      // Market data is public, so these requests must not be signed.
      EXPECT_EQ(r.header("X-BAPI-SIGN"), nullptr) << r.target;
      continue;
    }
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
      // Both spellings of the prefix are collected, so a header sent in lower case shows up as a
      // difference instead of being passed over.
      if (name.starts_with("X-BAPI-") || name.starts_with("x-bapi-")) names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"X-BAPI-API-KEY", "X-BAPI-TIMESTAMP", "X-BAPI-SIGN",
                                               "X-BAPI-RECV-WINDOW"}))
        << r.target;
  }
  // The delisted instrument met in the history is looked up once, in its category.
  EXPECT_EQ(std::count(all.begin(), all.end(), "/v5/market/instruments-info?category=linear&symbol=OLDUSDT&status=Closed"),
            1);
  // The lookup is also the last request of the run, because it can be made only once every record
  // that uses an instrument has been seen.
  EXPECT_EQ(all.back(), "/v5/market/instruments-info?category=linear&symbol=OLDUSDT&status=Closed");

  // Records.
  std::set<std::string> fills;
  // A set ignores the order of arrival but would also hide a duplicate; the count of four in
  // stats->executions further down covers that.
  for (const auto& e : sink.executions) fills.insert(e.stream + ":" + e.external_id);
  EXPECT_EQ(fills, (std::set<std::string>{"linear:lin-e-1", "linear:lin-e-2", "linear:lin-e-old", "spot:spot-e-1"}));
  for (const auto& e : sink.executions) {
    if (e.external_id == "lin-e-1") {
      EXPECT_EQ(e.position_side, core::PositionSide::Long);
    }
    if (e.external_id == "lin-e-2") {
      EXPECT_EQ(e.position_side, core::PositionSide::Short);
      EXPECT_EQ(e.fee_asset, "USDT");  // from the linear settle coin
    }
    if (e.external_id == "spot-e-1") {
      EXPECT_EQ(e.fee_asset, "BTC");
    }
  }
  std::set<std::string> ledger;
  for (const auto& l : sink.ledger) ledger.insert(l.stream + ":" + l.external_id);
  // Entries that share a provider id are kept apart by the rest of the key. The settlement appears
  // once as funding and once as cash, and withdrawal wd-1 has a separate wdfee entry for its fee.
  EXPECT_EQ(ledger, (std::set<std::string>{
                        "linear:cpnl:lin-o-2:1765827205000",
                        fmt::format("linear:592324_XRPUSDT_161440249321:SETTLEMENT:{}:funding", kNow - 86'400'000 + 8 * 3'600'000),
                        fmt::format("linear:592324_XRPUSDT_161440249321:SETTLEMENT:{}:cash", kNow - 86'400'000 + 8 * 3'600'000),
                        fmt::format("unified:txin-1:TRANSFER_IN:{}", kNow - 3 * 86'400'000),
                        "funding:dep:dep-1",
                        "funding:idep:idep-1",
                        "funding:wd:wd-1",
                        "funding:wdfee:wd-1",
                        "funding:tr:tr-1:out",
                    }));
  EXPECT_EQ(sink.orders.size(), 1u + 4u + 1u);  // one open order, four linear and one spot in the history
  ASSERT_EQ(sink.equity.size(), 1u);
  EXPECT_EQ(sink.equity[0].equity, core::Decimal::parse("10500.5"));
  // The equity row is stamped with the time of the run.
  EXPECT_EQ(sink.equity[0].time, kNow);
  EXPECT_EQ(sink.balances.size(), 3u);  // USDT and BTC unified, USDT funding
  // Positions are keyed by category, so linear and inverse replace each other's rows in neither
  // direction.
  EXPECT_EQ(sink.positions["linear"].size(), 1u);
  EXPECT_EQ(sink.positions["inverse"].size(), 1u);
  std::set<std::string> instruments;
  for (const auto& i : sink.instruments) instruments.insert(i.symbol + "/" + std::to_string(static_cast<int>(i.market)));
  // The number after the slash is the numeric value of the market enum, so reordering that enum
  // would change this text.
  EXPECT_TRUE(instruments.contains("OLDUSDT/2"));
  EXPECT_EQ(stats->executions, 4u);
  // The statistic counts every request, including the clock and key calls made before the first
  // stage.
  EXPECT_EQ(stats->requests, requests.size());
  EXPECT_EQ(stats->warnings.back(), "Bybit: eseguiti, ordini e P&L chiuso sono disponibili via API solo per gli ultimi 2 anni");

  // Committed states: newest is now, the backfill went down to the two-year floor.
  const std::int64_t two_years = kNow - kTwoYears;
  // Two years less an hour make 104 full weeks and a partial one, so 105 windows. The empty count
  // restarts at a window with rows: inverse has none and ends at 105, spot has rows in the newest
  // week and ends at 104, and linear has its oldest fill one week further back and ends at 103.
  for (const auto& [key, empty] : std::vector<std::pair<std::string, int>>{{"spot:history", 104},
                                                                          {"linear:history", 103},
                                                                          {"inverse:history", 105},
                                                                          {"linear:closedpnl", 104},
                                                                          {"inverse:closedpnl", 105},
                                                                          {"txlog", 104}}) {
    ASSERT_TRUE(sink.cursors.contains(key)) << key;
    EXPECT_EQ(state_text(sink.cursors.at(key)),
              fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":{},"floor":{}}})", kNow, two_years, empty,
                          two_years))
        << key;
  }
  // Deposits stop after twelve empty 30-day windows below the last one with a row.
  EXPECT_EQ(state_text(sink.cursors.at("deposits")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":12,"floor":{}}})", kNow, kNow - 13 * kThirtyDays,
                        kFloor2018));
  // Transfers use weekly windows and stop after 26 empty ones: one week with a row plus 26 without
  // gives 27 weeks.
  EXPECT_EQ(state_text(sink.cursors.at("transfers")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":26,"floor":{}}})", kNow, kNow - 27 * kWeek,
                        kFloor2018));

  // Second run an hour later: a catch-up from N − 600000, then nothing left to backfill.
  Sink second;
  // The cursors are what links the runs; without them the second run would start over with a full
  // backfill.
  second.cursors = sink.cursors;
  rig.clock = kNow + 3'600'000;
  auto later = account;
  // The server time moves together with the clock given to rig2, so the two still agree and no
  // skew enters the timestamps.
  later.server_time = kNow + 3'600'000;
  Rig rig2(later, {}, kNow + 3'600'000);
  auto stats2 = rig2.connector->sync(request_with(), second);
  ASSERT_TRUE(stats2) << stats2.error().display();
  const auto all2 = test::targets(rig2.fake.requests());
  // The window spans the hour since the last run plus the ten-minute overlap, 70 minutes in all,
  // which fits in one weekly window.
  const std::string catch_up = fmt::format("/v5/order/history?category=linear&startTime={}&endTime={}&limit=50",
                                           kNow - kTenMinutes, kNow + 3'600'000 - 1);
  EXPECT_EQ(std::count(all2.begin(), all2.end(), catch_up), 1);
  std::size_t history_requests = 0;
  for (const auto& t : all2) history_requests += t.starts_with("/v5/order/history") ? 1 : 0;
  EXPECT_EQ(history_requests, 3u);  // one catch-up window per category
  ASSERT_EQ(second.executions.size(), 1u);
  // The only fill delivered is the one in the new stretch; those of the first run lie before the
  // overlap and are not sent again.
  EXPECT_EQ(second.executions[0].external_id, "lin-e-late");
  // Only newest has moved. The late fill was found by the catch-up, so the backfill's empty count
  // stays at 103 instead of being reset.
  EXPECT_EQ(state_text(second.cursors.at("linear:history")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":103,"floor":{}}})", kNow + 3'600'000, two_years,
                        two_years));
}

// Goes through the error kinds one by one to fix which of them end a run. A new kind falls on the
// warning side unless handle_step_error lists it, and deserves a row here.
TEST(BybitSync, StepErrorRuleOverEveryVariant) {
  Sink sink;
  ConnectorCtx cctx(sink);
  BybitSyncCtx ctx;
  // The client and the request stay null, because handle_step_error reaches only the ConnectorCtx.
  ctx.sink = &sink;
  ctx.ctx = &cctx;
  // Network appears three times because its inner kind decides: a policy violation is fatal, a
  // timeout or a 429 is not.
  const struct {
    ConnectorError error;
    bool fatal;
  } cases[] = {
      {ConnectorError::not_read_only("x"), true},
      {ConnectorError::invalid_credentials("x"), true},
      {ConnectorError::missing_permission("x"), false},
      {ConnectorError::rate_limited("x"), false},
      {ConnectorError::provider("1", "x"), false},
      {ConnectorError::network(net::NetError::policy_violation("x")), true},
      {ConnectorError::network(net::NetError::timeout()), false},
      {ConnectorError::network(net::NetError::rate_limited(429, std::nullopt)), false},
      {ConnectorError::unexpected_response("x"), false},
      {ConnectorError::config("x"), false},
      {ConnectorError::cancelled(), true},
      {ConnectorError::storage("x"), true},
      {ConnectorError::unsupported("x"), false},
  };
  for (const auto& c : cases) {
    // The non-fatal cases must differ in their display text. A repeated text is warned once per
    // run, so the count would not grow and the assertion below would fail.
    const std::size_t warned = sink.warnings.size();
    auto r = handle_step_error(ctx, "Bybit: depositi", c.error);
    EXPECT_EQ(!r, c.fatal) << c.error.display();
    if (c.fatal) {
      // A fatal error must come back unchanged and without a warning, since the caller reports it
      // itself.
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(sink.warnings.size(), warned);
    } else {
      ASSERT_EQ(sink.warnings.size(), warned + 1) << c.error.display();
      EXPECT_EQ(sink.warnings.back(), "Bybit: depositi: dati non letti (" + c.error.display() + ")");
    }
  }
  // The same text is warned once per run.
  ASSERT_TRUE(handle_step_error(ctx, "Bybit: depositi", ConnectorError::config("x")));
  EXPECT_EQ(std::count(sink.warnings.begin(), sink.warnings.end(), "Bybit: depositi: dati non letti (configurazione: x)"), 1);

  using M = core::MarketType;
  // BTCUSD appears twice to show that the market is considered first: as a perpetual it is
  // inverse, as spot it is spot. ETHPERP and SOLBTC contain no "USD" and fall through to linear.
  const struct {
    const char* symbol;
    M market;
    const char* category;
  } delisted[] = {{"BTCUSD", M::Perpetual, "inverse"}, {"BTCUSDH25", M::Futures, "inverse"},
                  {"BTCUSDT", M::Perpetual, "linear"}, {"ETHUSDC", M::Perpetual, "linear"},
                  {"ETHPERP", M::Perpetual, "linear"}, {"SOLBTC", M::Perpetual, "linear"},
                  {"BTCUSD", M::Spot, "spot"},         {"X", M::Margin, "spot"}};
  for (const auto& d : delisted) EXPECT_EQ(bybit_delisted_category({d.symbol, d.market}), d.category) << d.symbol;
}

// A rig whose stand-in answers `path` with `reply` (first `times` calls, all when negative).
FakeBybit::Intercept fail_path(std::string path, ScriptedReply reply, int times = -1,
                               std::optional<std::string> only_with = std::nullopt) {
  // The counter lives behind a shared_ptr so that the closure can change it without being mutable,
  // and so that copies of the intercept count down together.
  auto left = std::make_shared<int>(times);
  return [=](const FakeRequest& r) -> std::optional<ScriptedReply> {
    if (r.path != path) return std::nullopt;
    if (only_with && r.raw_query.find(*only_with) == std::string::npos) return std::nullopt;
    if (*left == 0) return std::nullopt;
    if (*left > 0) --*left;
    return reply;
  };
}

ScriptedReply code_reply(int code, std::string_view msg) {
  // The HTTP status is 200 because Bybit reports such errors inside the body, through retCode. The
  // doubled braces are fmt's escapes and produce an empty result object.
  return {200, {}, fmt::format(R"({{"retCode":{},"retMsg":"{}","result":{{}}}})", code, msg)};
}

// Each block has its own Rig and Sink, so neither failures nor cursors carry over. The blocks move
// from errors that cost one unit to errors that end the run.
TEST(BybitSync, UnitsFailAloneAndFatalErrorsEndTheRun) {
  auto account = test::fixture_account();
  {  // A rate limit on the spot instruments: one warning, the other categories still read.
    // One failure is enough to hit spot alone, as it is the first category requested from this
    // path.
    Rig rig(account, fail_path("/v5/market/instruments-info", code_reply(10006, "Too many visits!"), 1));
    Sink sink;
    ASSERT_TRUE(rig.connector->sync(request_with(), sink));
    EXPECT_EQ(std::count(sink.warnings.begin(), sink.warnings.end(),
                         "Bybit: elenco strumenti: dati non letti (limite di richieste del provider raggiunto: limite di "
                         "richieste Bybit (10006): Too many visits!)"),
              1);
    const auto all = test::targets(rig.fake.requests());
    EXPECT_EQ(std::count(all.begin(), all.end(), "/v5/market/instruments-info?category=linear&limit=1000"), 1);
    EXPECT_FALSE(sink.executions.empty());
  }
  {  // A failing USDC position query leaves the linear positions as they were; inverse still replaced.
    // Matching on settleCoin=USDC lets the USDT query succeed first, which proves that rows
    // already read are discarded when the category is incomplete.
    Rig rig(account, fail_path("/v5/position/list", code_reply(10016, "server error"), -1, "settleCoin=USDC"));
    Sink sink;
    ASSERT_TRUE(rig.connector->sync(request_with(), sink));
    EXPECT_FALSE(sink.positions.contains("linear"));
    EXPECT_TRUE(sink.positions.contains("inverse"));
    EXPECT_TRUE(std::find(sink.warnings.begin(), sink.warnings.end(),
                          "Bybit: posizioni aperte: dati non letti (errore del provider (10016): server error)") !=
                sink.warnings.end());
  }
  {  // A provider error on deposits leaves the other ledger streams unaffected; its cursor is not written.
    Rig rig(account, fail_path("/v5/asset/deposit/query-record", code_reply(131001, "openapi svc error")));
    Sink sink;
    ASSERT_TRUE(rig.connector->sync(request_with(), sink));
    // With no cursor written, a later run starts the deposits from where this one did, so the
    // failed stretch is not skipped.
    EXPECT_FALSE(sink.cursors.contains("deposits"));
    EXPECT_TRUE(sink.cursors.contains("deposits:internal"));
    EXPECT_TRUE(sink.cursors.contains("withdrawals"));
    EXPECT_TRUE(sink.cursors.contains("transfers"));
  }
  {  // Invalid credentials mid-run end it with that error and no warning for it.
    Rig rig(account, fail_path("/v5/order/history", code_reply(10003, "API key is invalid.")));
    Sink sink;
    auto r = rig.connector->sync(request_with(), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::InvalidCredentials);
    // A fatal error is reported by the result alone, so the step warning must not appear for it.
    for (const auto& w : sink.warnings) EXPECT_EQ(w.find("dati non letti"), std::string::npos) << w;
    EXPECT_FALSE(sink.cursors.contains("spot:history"));
    const auto all = paths(rig.fake.requests());
    // The transaction log belongs to the ledger step, which follows the history; its absence shows
    // that the run really stopped.
    EXPECT_EQ(std::count(all.begin(), all.end(), "/v5/account/transaction-log"), 0);
  }
  {  // 10002 (timestamp outside the window) mid-run: one clock re-sync and the same request again.
    Rig rig(account, fail_path("/v5/position/closed-pnl",
                               code_reply(10002, "invalid request, please check your server timestamp"), 1));
    Sink sink;
    ASSERT_TRUE(rig.connector->sync(request_with(), sink));
    const auto all = test::targets(rig.fake.requests());
    const auto first = std::find_if(all.begin(), all.end(), [](const std::string& t) {
      return t.starts_with("/v5/position/closed-pnl");
    });
    ASSERT_NE(first, all.end());
    // Three entries are needed from the first match on: the rejected request, the clock call and
    // the repeat. The assertion guards the iterator arithmetic below.
    ASSERT_GE(all.end() - first, 3);
    EXPECT_EQ(*(first + 1), "/v5/market/time");
    // The repeat has the same target, window included. The total of two clock calls counts the one
    // at the start of the run and this one.
    EXPECT_EQ(*(first + 2), *first);
    EXPECT_EQ(std::count(all.begin(), all.end(), "/v5/market/time"), 2);
    EXPECT_TRUE(sink.cursors.contains("linear:closedpnl"));
  }
  {  // A sink that cannot store ends the run with Storage at the first write.
    Rig rig(account);
    Sink sink;
    sink.fail = true;
    auto r = rig.connector->sync(request_with(), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::Storage);
    const auto all = paths(rig.fake.requests());
    // The wallet balance is where the first write happens. Instruments are read earlier but kept
    // in memory until the last step, so they do not reach the failing sink.
    EXPECT_EQ(all.back(), "/v5/account/wallet-balance");
  }
  {  // HTTP 403 with an HTML body on the fills: the window fails, the walk of that category stops.
    // The order history of the same window still succeeds, yet without its fills the window is not
    // complete and linear gets no cursor.
    Rig rig(account, fail_path("/v5/execution/list", {403, {}, "<html><h1>403 Forbidden</h1></html>"}, -1,
                               "category=linear"));
    Sink sink;
    ASSERT_TRUE(rig.connector->sync(request_with(), sink));
    EXPECT_FALSE(sink.cursors.contains("linear:history"));
    EXPECT_TRUE(sink.cursors.contains("inverse:history"));
  }
}

TEST(BybitSync, StagesMarketsModeAndPreUpgrade) {
  auto account = test::fixture_account();
  // Mode 4 is one of the two that have the separate inverse wallet, which explains the CONTRACT
  // request and the warning checked below.
  account.data.as_object()->insert("accountInfo", json(R"({"unifiedMarginStatus":4})"));
  account.data.as_object()->insert(
      "preExecutions",
      json(fmt::format(R"({{"linear":[{{"execType":"Funding","execId":"pf1","symbol":"BTCUSDT","execTime":"{}","execFee":"0.5","feeCurrency":"USDC"}},
                              {{"execType":"Trade","execId":"pe1","symbol":"BTCUSDT","execTime":"{}","side":"Buy","execQty":"1","execPrice":"1","orderId":"lin-o-1"}}]}})",
                       kNow - 3 * kWeek, kNow - 3 * kWeek)));
  Rig rig(account);
  Sink sink;
  ASSERT_TRUE(rig.connector->sync(request_with(R"({"preUpgrade":true})"), sink));
  // Index 5 is stage 5, because the clock line with stage 0 occupies index 0.
  EXPECT_EQ(sink.progress_lines[5], "Bybit: storico pre-upgrade 5/6");
  const auto all = test::targets(rig.fake.requests());
  EXPECT_EQ(std::count(all.begin(), all.end(), "/v5/account/wallet-balance?accountType=CONTRACT"), 1);
  EXPECT_EQ(std::count(sink.warnings.begin(), sink.warnings.end(),
                       "Bybit UTA 1.0: il registro movimenti del portafoglio inverse non viene letto (endpoint classico "
                       "dismesso)"),
            1);
  // The two rows of one pre-upgrade list go different ways: the trade pe1 becomes an execution,
  // while the funding row pf1 becomes a ledger entry with the prefund prefix.
  bool pre_fill = false, pre_funding = false;
  for (const auto& e : sink.executions) {
    if (e.external_id == "pe1") {
      pre_fill = true;
      EXPECT_EQ(e.position_side, core::PositionSide::Both);  // no orders are read before the upgrade
    }
  }
  for (const auto& l : sink.ledger) pre_funding = pre_funding || l.external_id == "prefund:pf1";
  EXPECT_TRUE(pre_fill);
  EXPECT_TRUE(pre_funding);
  // Pre-upgrade fills stop after 8 empty weeks; the USDC log never reaches further than 182 days.
  EXPECT_EQ(state_text(sink.cursors.at("pre:linear:executions")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":8,"floor":{}}})", kNow, kNow - 11 * kWeek,
                        kNow - kTwoYears));
  EXPECT_EQ(state_text(sink.cursors.at("pre:linear:txlog")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":26,"floor":{}}})", kNow, kNow - kHalfYear,
                        kNow - kHalfYear));

  // Spot only: no positions, no closed P&L, no pre-upgrade requests; stage 5 still reported.
  Rig spot_rig(test::fixture_account());
  Sink spot;
  // The setting is given as the string "true" here and as a boolean above; both must switch the
  // stage on.
  ASSERT_TRUE(spot_rig.connector->sync(request_with(R"({"preUpgrade":"true"})", true, {core::MarketType::Spot}), spot));
  const auto spot_paths = paths(spot_rig.fake.requests());
  for (const char* p : {"/v5/position/list", "/v5/position/closed-pnl", "/v5/pre-upgrade/execution/list",
                        "/v5/pre-upgrade/account/transaction-log"}) {
    EXPECT_EQ(std::count(spot_paths.begin(), spot_paths.end(), p), 0) << p;
  }
  // 105 is again the number of weekly windows down to the two-year floor, at one request each.
  EXPECT_EQ(std::count(spot_paths.begin(), spot_paths.end(), "/v5/account/transaction-log"), 105);
  EXPECT_EQ(spot.progress_lines[5], "Bybit: storico pre-upgrade 5/6");
  const auto spot_all = test::targets(spot_rig.fake.requests());
  EXPECT_EQ(std::count(spot_all.begin(), spot_all.end(), "/v5/order/realtime?category=spot&limit=50"), 1);
}

// Drives walk_windows without a client: the callback stands in for the requests and records the
// ranges it is asked for. The cases share one sink and ctx and build on each other's stored
// states, so their order matters.
TEST(BybitWindows, WalkerCases) {
  Sink sink;
  ConnectorCtx cctx(sink);
  BybitSyncCtx ctx;
  ctx.sink = &sink;
  ctx.ctx = &cctx;
  // A present of exactly 100 weeks makes window borders fall on whole week numbers, which the
  // callback below relies on.
  ctx.run_now_ms = 100 * kWeek;
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  auto rows_in = [&](std::set<std::int64_t> full_weeks) {
    // The list of windows is captured by reference and keeps growing, so it has to be cleared
    // before each case that checks it. A window counts as having one row when the week number of
    // its start is in the set.
    return [&windows, full_weeks](std::int64_t s, std::int64_t e) -> std::expected<std::uint64_t, ConnectorError> {
      windows.emplace_back(s, e);
      return full_weeks.contains(s / kWeek) ? 1u : 0u;
    };
  };
  // Stop on empty after 3: a row in week 97 resets the count.
  WalkSpec spec{"k", 0, kWeek, kTenMinutes, true, 3};
  ASSERT_TRUE(walk_windows(ctx, spec, rows_in({97})));
  EXPECT_EQ(windows.size(), 6u);  // 99, 98, 97 (rows), 96, 95, 94
  EXPECT_EQ(windows.front(), (std::pair<std::int64_t, std::int64_t>{99 * kWeek, 100 * kWeek}));
  // The walk stops at week 94 although the floor is 0, and it is still marked done: three empty
  // windows in a row count as the end of the data.
  EXPECT_EQ(state_text(sink.cursors.at("k")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":true,"empty":3,"floor":0}})", 100 * kWeek, 94 * kWeek));
  // Next run: only the catch-up, from newest − overlap.
  windows.clear();
  ctx.run_now_ms = 100 * kWeek + kWeek + kWeek / 2;
  ASSERT_TRUE(walk_windows(ctx, spec, rows_in({})));
  // The catch-up moves forward in time, oldest window first, whereas the backfill moves backward.
  // The second window is cut off at the present instead of running for a full week.
  EXPECT_EQ(windows, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {100 * kWeek - kTenMinutes, 101 * kWeek - kTenMinutes},
                         {101 * kWeek - kTenMinutes, ctx.run_now_ms}}));
  // A floor earlier than the stored one reopens the backfill; a later one does not.
  windows.clear();
  WalkSpec later = spec;
  later.floor = 10;
  ASSERT_TRUE(walk_windows(ctx, later, rows_in({})));
  // Here newest equals the present, so the catch-up consists of the ten-minute overlap alone.
  EXPECT_EQ(windows.size(), 1u);  // catch-up only
  windows.clear();
  sink.cursors["r"] = json(R"({"newest":100,"oldest":50,"done":true,"empty":3,"floor":40})");
  ctx.run_now_ms = 100;
  // The overlap is 0 and newest equals the present, so there is no catch-up and the backfill
  // resumes at 50. The stored empty count of 3 must start again from zero, or the walk would stop
  // before its first window.
  WalkSpec reopen{"r", 20, 10, 0, true, 3};
  ASSERT_TRUE(walk_windows(ctx, reopen, rows_in({})));
  EXPECT_EQ(windows, (std::vector<std::pair<std::int64_t, std::int64_t>>{{40, 50}, {30, 40}, {20, 30}}));
  EXPECT_EQ(state_text(sink.cursors.at("r")), R"({"newest":100,"oldest":20,"done":true,"empty":3,"floor":20})");
  // Full: the stored state is ignored.
  windows.clear();
  ctx.full = true;
  // The stored state for this key is done down to 20, so the single window from 90 to 100 can only
  // come from ignoring it.
  WalkSpec full{"r", 90, 10, 0, false, 0};
  ASSERT_TRUE(walk_windows(ctx, full, rows_in({})));
  EXPECT_EQ(windows, (std::vector<std::pair<std::int64_t, std::int64_t>>{{90, 100}}));
  ctx.full = false;
  // A failing window is not recorded: the next run repeats it.
  sink.cursors.erase("f");
  ctx.run_now_ms = 10 * kWeek;
  int calls = 0;
  auto failing = [&](std::int64_t s, std::int64_t e) -> std::expected<std::uint64_t, ConnectorError> {
    windows.emplace_back(s, e);
    // The second window fails after the first succeeded, which separates what is recorded from
    // what is not.
    if (++calls == 2) return std::unexpected(ConnectorError::provider("1", "boom"));
    return 1u;
  };
  windows.clear();
  WalkSpec f{"f", 0, kWeek, kTenMinutes, false, 0};
  ASSERT_FALSE(walk_windows(ctx, f, failing));
  // The state covers just the first window, weeks 9 to 10. It is not done, and its floor is null
  // until the backfill completes.
  EXPECT_EQ(state_text(sink.cursors.at("f")),
            fmt::format(R"({{"newest":{},"oldest":{},"done":false,"empty":0,"floor":null}})", 10 * kWeek, 9 * kWeek));
  windows.clear();
  ASSERT_TRUE(walk_windows(ctx, f, rows_in({})));
  ASSERT_GE(windows.size(), 2u);
  // Index 0 is the ten-minute catch-up; index 1 is the window that failed before, requested again
  // in full.
  EXPECT_EQ(windows[1], (std::pair<std::int64_t, std::int64_t>{8 * kWeek, 9 * kWeek}));
  // Cancellation is polled before every window and ends the walk.
  sink.cursors.erase("c");
  // The limit is set relative to the polls already made by the walks above. Two polls pass and the
  // third cancels, which leaves two windows walked.
  sink.cancel_after_polls = sink.polls + 2;
  windows.clear();
  auto cancelled = walk_windows(ctx, WalkSpec{"c", 0, kWeek, kTenMinutes, false, 0}, rows_in({}));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ConnectorError::Kind::Cancelled);
  EXPECT_EQ(windows.size(), 2u);
}

// Covers both outcomes of the page cap: a range that can be divided until everything is read, and
// one so dense that dividing it does not help.
TEST(BybitWindows, AWindowCutAtFiveHundredPagesIsSplit) {
  // 600 fills in one week at one per page: the walk splits the week until every half fits in 500 pages.
  auto account = test::fixture_account();
  std::string rows = "[";
  for (int i = 0; i < 600; ++i) {
    if (i > 0) rows += ",";
    // The fills are one second apart and so lie within ten minutes of the week. Several halvings
    // are needed before any cut falls between them.
    rows += fmt::format(
        R"({{"execId":"f{}","symbol":"BTCUSDT","execTime":"{}","side":"Buy","execQty":"1","execPrice":"1","execFee":"0","feeCurrency":"USDT"}})",
        i, kNow - 3 * 86'400'000 + i * 1000);
  }
  rows += "]";
  account.data.as_object()->insert("executions", json(R"({"linear":)" + rows + "}"));
  // One row per page, whatever the request's limit.
  Rig rig(account);  // the window asks for one row per page
  Sink sink;
  auto client = bybit_client_new(request_with(), rig.fake.base_url(), true, [] { return kNow; });
  ASSERT_TRUE(client);
  ConnectorCtx cctx(sink);
  BybitSyncCtx ctx;
  // ctx keeps a plain pointer, so the client must outlive the calls made through ctx.
  ctx.client = &*client;
  ctx.sink = &sink;
  ctx.ctx = &cctx;
  ctx.run_now_ms = kNow;
  auto pages = window_pages(ctx, bybit_endpoint("/v5/execution/list"), {{"category", "linear"}}, kNow - kWeek, kNow,
                            "1", "Bybit: storico ordini ed eseguiti");
  ASSERT_TRUE(pages) << pages.error().display();
  // 600 rows at one per page exceed the 500 pages of a single walk, so reading all of them without
  // a warning proves the split. The exact count also shows that no row is lost or read twice at
  // the seams.
  EXPECT_EQ(count_rows(*pages, "list"), 600u);
  EXPECT_TRUE(sink.warnings.empty());
  // A list that cannot be split any further warns once and keeps what it read.
  account.data.as_object()->insert("executions", json(fmt::format(R"({{"linear":{}}})",
                                                                   [&] {
                                                                     std::string same = "[";
                                                                     for (int i = 0; i < 501; ++i) {
                                                                       if (i > 0) same += ",";
                                                                       // Every row has the same time, so no cut can
                                                                       // separate them, and 501 rows are one page more than
                                                                       // the cap allows.
                                                                       same += fmt::format(R"({{"execId":"s{}","execTime":"{}"}})", i, kNow - 30'000);
                                                                     }
                                                                     return same + "]";
                                                                   }())));
  Rig dense(account);
  auto dense_client = bybit_client_new(request_with(), dense.fake.base_url(), true, [] { return kNow; });
  // The same ctx and sink are reused with the new client; the sink has no warnings at this point,
  // so the list compared at the end holds this call's warning alone.
  ctx.client = &*dense_client;
  auto cut = window_pages(ctx, bybit_endpoint("/v5/execution/list"), {{"category", "linear"}}, kNow - kMinute, kNow,
                          "1", "Bybit: storico ordini ed eseguiti");
  ASSERT_TRUE(cut);
  // The result is still a success: the 500 pages read are returned, and the warning tells the user
  // that the list may be incomplete.
  EXPECT_EQ(cut->size(), 500u);
  EXPECT_EQ(sink.warnings, (std::vector<std::string>{
                               "Bybit: storico ordini ed eseguiti: più di 500 pagine, alcuni dati potrebbero mancare"}));
}

}  // namespace
}  // namespace kavro::connectors::bybit
