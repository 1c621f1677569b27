// The OKX sync against the loopback stand-in: stage order and queries, the
// key refusal, fatal errors against stage warnings, the id walker's cases
// and the connection check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/providers/okx/okx_test_support.hpp"
#include "kavro/connectors/providers/okx/sync.hpp"

namespace kavro::connectors::okx {
namespace {

using test::KeepingSink;
using test::parse;
using testing::OkxAccount;
using testing::OkxFake;

constexpr std::int64_t kNow = 1'765'000'000'000;  // 2025-12-06

// The account most sync tests start from, sized so that the expected counts can be worked out. 150
// fills need two pages (500000 to 499901, then 499900 to 499851), the three bills run from 700000
// to 699998, and the other lists hold one row each. Changing a row here moves the totals checked
// in the first-run test and, for the fills, in the stage-warning test.
OkxAccount swap_account() {
  OkxAccount a;
  a.config = test::read_only_config();
  a.instruments["SWAP"] = {parse(R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","uly":"BTC-USDT","ctVal":"0.01","ctMult":"1",
                                    "ctType":"linear","settleCcy":"USDT","tickSz":"0.1","lotSz":"1","state":"live"})")};
  a.balance = parse(R"({"totalEq":"1234.5","imr":"10","upl":"1","uTime":"1764999990000",
                        "details":[{"ccy":"USDT","cashBal":"1200","eq":"1201","availBal":"1100","frozenBal":"100"}]})");
  a.asset_balances = {parse(R"({"ccy":"USDT","bal":"50","availBal":"50","frozenBal":"0"})")};
  a.positions = {parse(R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","pos":"-3","posSide":"net","avgPx":"90000","posId":"p1",
                           "uTime":"1764999000000","cTime":"1764990000000","ccy":"USDT",
                           "closeOrderAlgo":[{"algoId":"a9","slTriggerPx":"95000","tpTriggerPx":"80000"}]})")};
  a.subtypes = {parse(R"({"type":"7","typeDesc":"Interest deduction","subTypeDetails":[{"subType":"9","subTypeDesc":"Interest deduction for Market loans"}]})")};
  // The fills carry falling ids from 500000. With 150 of them the first page is full and the
  // second is short, which gives one `after` request and then a plain end of list.
  a.fills["SWAP"] = test::make_fills("SWAP", "BTC-USDT-SWAP", 150, 500'000, kNow - 3'600'000);
  a.orders_archive["SWAP"] = {parse(R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"9500000","cTime":"1764000000000",
                                        "side":"buy","ordType":"limit","state":"filled","sz":"1","accFillSz":"1","px":"90000","avgPx":"90000"})")};
  a.algo_history["conditional:effective"] = {parse(R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","algoId":"a1","cTime":"1764000000000",
      "side":"sell","ordType":"conditional","state":"effective","slTriggerPx":"95000","slOrdPx":"-1","sz":"1"})")};
  a.positions_history = {parse(R"({"instType":"SWAP","instId":"BTC-USDT-SWAP","posId":"p0","uTime":"1764500000000","pnl":"12.5",
                                   "fee":"-1","fundingFee":"-0.5","realizedPnl":"11","ccy":"USDT","type":"2"})")};
  a.bills = test::make_bills(3, 700'000, kNow - 7'200'000);
  a.funding_bills = {parse(R"({"billId":"800","type":"1","balChg":"100","ccy":"USDT","ts":"1764000000000"})")};
  return a;
}

// Points a connector at the loopback server and gives it the fixed clock. Tests often use the
// returned connector as a temporary; the request log lives in `fake`, so it can still be read once
// the connector is gone.
std::unique_ptr<Connector> connector_for(const OkxFake& fake) {
  ConnectorOptions o;
  o.base_url = fake.base_url();
  o.clock = [] { return kNow; };
  return make_okx_connector(o);
}

std::vector<std::string> targets(const OkxFake& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) out.push_back(r.target);
  return out;
}

// Pins the exact request sequence of a full run, the records and cursors it leaves, and what a
// second run from those cursors asks for. The order is part of the contract: clock and key
// permissions come before any account data, and a reordered stage fails here even if the same
// records arrive.
TEST(OkxSync, FirstAndSecondRunOverTheStandIn) {
  OkxFake fake(swap_account(), [] { return kNow; });
  auto connector = connector_for(fake);
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(connector->descriptor().connector_id, "okx-api");
  KeepingSink sink;
  auto request = test::account_request(swap_account(), {core::MarketType::Perpetual});
  auto stats = connector->sync(request, sink);
  ASSERT_TRUE(stats.has_value()) << stats.error().display();

  // Order matters within this list too. The second fills request continues with `after=499901`,
  // the lowest id of the first page, and none follows it because that page has only 50 rows. The
  // comma in the combined `ordType` is expected percent-encoded.
  const std::vector<std::string> first = {
      "/api/v5/public/time",
      "/api/v5/account/config",
      "/api/v5/account/subtypes",
      "/api/v5/public/instruments?instType=SWAP",
      "/api/v5/account/balance",
      "/api/v5/asset/balances",
      "/api/v5/account/positions",
      "/api/v5/trade/orders-pending?limit=100",
      "/api/v5/trade/orders-algo-pending?ordType=conditional%2Coco&limit=100",
      "/api/v5/trade/orders-algo-pending?ordType=trigger&limit=100",
      "/api/v5/trade/orders-algo-pending?ordType=move_order_stop&limit=100",
      "/api/v5/trade/fills-history?instType=SWAP&limit=100",
      "/api/v5/trade/fills-history?instType=SWAP&after=499901&limit=100",
      "/api/v5/trade/orders-history?instType=SWAP&limit=100",
      "/api/v5/trade/orders-history-archive?instType=SWAP&limit=100",
  };
  const auto got = targets(fake);
  // The 15 fixed requests are followed by 12 algo history ones (4 types by 3 states) and 3 closing
  // ones, 30 in all. This is an ASSERT because the indexing below would run past the end of a
  // shorter list.
  ASSERT_GE(got.size(), first.size() + 12 + 3);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(first.size())), first);
  std::size_t i = first.size();
  for (std::string_view t : {"conditional", "oco", "trigger", "move_order_stop"}) {
    for (std::string_view s : {"effective", "canceled", "order_failed"}) {
      EXPECT_EQ(got[i++], fmt::format("/api/v5/trade/orders-algo-history?ordType={}&state={}&limit=100", t, s));
    }
  }
  EXPECT_EQ(got[i++], "/api/v5/account/positions-history?limit=100");
  EXPECT_EQ(got[i++], "/api/v5/account/bills-archive?limit=100");
  EXPECT_EQ(got[i++], "/api/v5/asset/bills-history?pagingType=2&limit=100");
  // Nothing may follow the funding bills, so the last progress point, on the instruments used,
  // costs no request in this run.
  EXPECT_EQ(i, got.size());

  // Records landed, with the stream cursors committed per page.
  EXPECT_EQ(sink.executions.size(), 150u);
  EXPECT_EQ(stats->executions, 150u);
  EXPECT_EQ(stats->streams, std::vector<std::string>{"swap"});
  // The statistics count every request the server saw, the unsigned public ones included.
  EXPECT_EQ(stats->requests, got.size());
  EXPECT_EQ(sink.ledger.size(), 3u + 1 + 1);  // bills, closed position, funding bill
  // One order comes from the archive and one from the algo history. The `closeOrderAlgo` entry
  // inside the open position does not add a third.
  EXPECT_EQ(sink.orders.size(), 2u);
  // USDT appears twice, once from the trading account's details and once from the funding account,
  // and the two are kept as separate balances.
  EXPECT_EQ(sink.balances.size(), 2u);
  ASSERT_EQ(sink.equity.size(), 1u);
  EXPECT_EQ(sink.positions.size(), 1u);
  EXPECT_EQ(sink.positions[0].first, "swap");
  EXPECT_EQ(sink.instruments.size(), 1u);
  EXPECT_EQ(sink.instruments[0].contract_size.to_string(), "0.01");
  // A cursor holds the highest and lowest id read and whether the backfill reached the end of the
  // list. 150 ids counting down from 500000 end at 499851.
  EXPECT_EQ(sink.cursor_text("fills:SWAP"), R"({"done":true,"newest":"500000","oldest":"499851"})");
  EXPECT_EQ(sink.cursor_text("bills"), R"({"done":true,"newest":"700000","oldest":"699998"})");
  // This stream is paged by `uTime` rather than by an id, so its newest and oldest values are
  // times in milliseconds.
  EXPECT_EQ(sink.cursor_text("positions-history"), R"({"done":true,"newest":"1764500000000","oldest":"1764500000000"})");
  EXPECT_EQ(sink.cursor_text("funding-bills"), R"({"done":true,"newest":"800","oldest":"800"})");
  EXPECT_EQ(sink.cursor_text("algo:conditional:effective"), R"({"done":true,"newest":"a1","oldest":"a1"})");
  // An empty list is stored as done with null ids. Keeping the ids null, rather than inventing
  // one, is what lets the second run read this stream from the top.
  EXPECT_EQ(sink.cursor_text("algo:oco:canceled"), R"({"done":true,"newest":null,"oldest":null})");
  // The list is compared whole, so the jump from 4/6 to 6/6 and the missing total on the first
  // point are both expected.
  EXPECT_EQ(sink.progress_points,
            (std::vector<std::string>{"OKX: orologio e permessi 0/-", "OKX: strumenti 1/6", "OKX: saldi e posizioni 2/6",
                                      "OKX: eseguiti e ordini 3/6", "OKX: movimenti 4/6",
                                      "OKX: strumenti utilizzati 6/6"}));
  EXPECT_EQ(sink.warnings,
            std::vector<std::string>{"OKX: eseguiti, ordini, posizioni chiuse e movimenti del conto trading sono "
                                     "disponibili via API solo per gli ultimi 3 mesi"});

  // Second run: three new fills; the forward pass stops at the stored newest id.
  fake.edit([](OkxAccount& a) {
    // Ids 500003 to 500001 go in front of the old rows, since the list is served newest first. The
    // next first page is then 500003 to 499904 and already contains the stored newest id 500000,
    // so one request is enough.
    auto fresh = test::make_fills("SWAP", "BTC-USDT-SWAP", 3, 500'003, kNow - 60'000);
    a.fills["SWAP"].insert(a.fills["SWAP"].begin(), fresh.begin(), fresh.end());
  });
  const std::size_t before = fake.requests().size();
  KeepingSink second;
  // Only the cursors pass to the new sink, as they would between two runs of the program. The
  // records stay behind, so `second` shows exactly what the second run pushed.
  second.cursors = sink.cursors;
  auto again = connector->sync(request, second);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  const auto later = targets(fake);
  std::vector<std::string> fills_requests;
  for (std::size_t k = before; k < later.size(); ++k) {
    if (later[k].starts_with("/api/v5/trade/fills-history")) fills_requests.push_back(later[k]);
  }
  EXPECT_EQ(fills_requests, std::vector<std::string>{"/api/v5/trade/fills-history?instType=SWAP&limit=100"});
  EXPECT_EQ(second.executions.size(), 3u);
  EXPECT_EQ(second.executions[0].external_id, "500003");
  // Only the newest id moves. The oldest stays at 499851 because the backfill was already done and
  // had nothing to read.
  EXPECT_EQ(second.cursor_text("fills:SWAP"), R"({"done":true,"newest":"500003","oldest":"499851"})");
  // Streams that never had a row are read from the top again.
  EXPECT_NE(std::find(later.begin() + static_cast<long>(before), later.end(),
                      "/api/v5/trade/orders-algo-history?ordType=oco&state=canceled&limit=100"),
            later.end());
}

// Checks both sides of signing: private requests carry the timestamp of the fixed clock in ISO
// form with milliseconds, and public ones carry no signature at all.
TEST(OkxSync, EverySignatureMatchesTheRecordedRequest) {
  OkxFake fake(swap_account(), [] { return kNow; });
  KeepingSink sink;
  ASSERT_TRUE(connector_for(fake)->sync(test::account_request(swap_account(), {core::MarketType::Perpetual}), sink));
  // The stand-in refuses any request whose signature, key, passphrase or
  // timestamp it does not accept, so a run without warnings beyond the
  // fixed one means all of them were right.
  EXPECT_EQ(sink.warnings.size(), 1u);
  for (const auto& r : fake.requests()) {
    if (r.target.starts_with("/api/v5/public/")) {
      EXPECT_EQ(r.header("OK-ACCESS-SIGN"), nullptr);
    } else {
      ASSERT_NE(r.header("OK-ACCESS-TIMESTAMP"), nullptr) << r.target;
      EXPECT_EQ(*r.header("OK-ACCESS-TIMESTAMP"), "2025-12-06T05:46:40.000Z");
    }
  }
}

// The permission check must come before anything is stored or read. A refused key costs two
// requests, the clock and the account configuration, and leaves the sink without a single call.
TEST(OkxSync, KeysThatCanTradeAreRefusedBeforeAnyHistory) {
  struct Case {
    std::string_view perm;
    ConnectorError::Kind kind;
  };
  // An empty `perm` is refused as not read-only, because nothing shows that the key is limited. A
  // value of separators alone is different: it is present but names no permission, so it counts as
  // a missing one.
  for (const Case& c : {Case{"read_only,withdraw,trade", ConnectorError::Kind::NotReadOnly},
                        Case{"", ConnectorError::Kind::NotReadOnly},
                        Case{" , ", ConnectorError::Kind::MissingPermission}}) {
    OkxAccount a = swap_account();
    // Doubled braces are how fmt writes a literal brace; only the single pair inside the quotes is
    // replaced.
    a.config = parse(fmt::format(R"({{"perm":"{}","uid":"1"}})", c.perm));
    OkxFake fake(a, [] { return kNow; });
    KeepingSink sink;
    auto got = connector_for(fake)->sync(test::account_request(a), sink);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind) << c.perm;
    EXPECT_EQ(targets(fake), (std::vector<std::string>{"/api/v5/public/time", "/api/v5/account/config"}));
    EXPECT_TRUE(sink.calls.empty());
    auto check = connector_for(fake)->check(test::account_request(a));
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().kind, c.kind);
    EXPECT_EQ(targets(fake).size(), 4u);
    if (c.kind == ConnectorError::Kind::NotReadOnly && !c.perm.empty()) {
      // The text names Trade before Withdraw although the key listed them the other way round, so
      // the message does not follow the order of the reply.
      EXPECT_EQ(got.error().text,
                "la chiave OKX ha permessi oltre alla lettura: Trade (trading e trasferimenti), Withdraw (prelievi). "
                "Crea una nuova chiave con il solo permesso 'Read'.");
    }
  }
}

// Separates errors that only cost one stage from those that end the run. A stage that fails leaves
// a warning and the later stages still run, while rejected credentials stop everything, since
// every further private request would fail in the same way.
TEST(OkxSync, FatalErrorsEndTheRunOthersAreWarnings) {
  struct Case {
    std::string path;
    net::testing::ScriptedReply reply;
    std::string warning;  // empty: fatal
  };
  // A reply that is not JSON at all, as a gateway in front of the API might send. The warning has
  // to fall back on the HTTP status because there is no OKX code to quote.
  net::testing::ScriptedReply html;
  html.status = 502;
  html.body = "<html>bad gateway</html>";
  const Case cases[] = {
      {"/api/v5/account/positions", OkxFake::okx_error(200, "50011", "Too Many Requests"),
       "OKX: posizioni aperte: dati non letti (limite di richieste del provider raggiunto: limite di richieste OKX (50011))"},
      {"/api/v5/account/bills-archive", OkxFake::okx_error(200, "50030", "No permission"),
       "OKX: movimenti conto trading: dati non letti (permesso mancante: permesso mancante per questa sezione (50030): No "
       "permission)"},
      {"/api/v5/asset/balances", html, ""},
      {"/api/v5/trade/fills-history", OkxFake::okx_error(401, "50111", "Invalid OK-ACCESS-KEY"), ""},
  };
  for (const auto& c : cases) {
    OkxFake fake(swap_account(), [] { return kNow; });
    fake.fail_next(c.path, c.reply);
    // Both the first attempt and its retry must meet the 502. With one scripted reply the retry
    // would get the real balances, and the expected warning would not appear.
    if (c.reply.status == 502) fake.fail_next(c.path, c.reply);  // the client retries once
    KeepingSink sink;
    auto got = connector_for(fake)->sync(test::account_request(swap_account(), {core::MarketType::Perpetual}), sink);
    if (c.path == "/api/v5/trade/fills-history") {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, ConnectorError::Kind::InvalidCredentials);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.path << " " << got.error().display();
    // One warning comes from the failed stage and one is the fixed notice about the three-month
    // limit. The stage's warning comes first, so index 0 is the one compared below.
    ASSERT_EQ(sink.warnings.size(), 2u) << c.path;
    if (!c.warning.empty()) {
      EXPECT_EQ(sink.warnings[0], c.warning);
    } else {
      // The fatal case has already left through `continue`, so an empty `warning` at this point
      // means the 502 reply.
      EXPECT_EQ(sink.warnings[0],
                "OKX: saldo conto funding: dati non letti (errore del provider (HTTP 502): risposta non valida)");
    }
    EXPECT_EQ(sink.executions.size(), 150u);  // the stages after it still ran
  }
  // The kind alone does not decide: a policy violation and a timeout are both built as network
  // errors, yet only the first is fatal. A timeout may pass by the next stage, so it must not end
  // the run.
  ConnectorError refused = ConnectorError::network(net::NetError::policy_violation("x"));
  EXPECT_TRUE(okx_is_fatal(refused));
  EXPECT_TRUE(okx_is_fatal(ConnectorError::storage("x")));
  EXPECT_TRUE(okx_is_fatal(ConnectorError::cancelled()));
  EXPECT_FALSE(okx_is_fatal(ConnectorError::network(net::NetError::timeout())));
  EXPECT_FALSE(okx_is_fatal(ConnectorError::config("x")));
  EXPECT_FALSE(okx_is_fatal(ConnectorError::unsupported("x")));
}

// Shows how the requested markets turn into `instType` values. Margin asks for the SPOT instrument
// list but for MARGIN fills and orders, so the type used for instruments is not always the type
// used for history.
TEST(OkxSync, MarketsChooseTheInstrumentTypes) {
  OkxAccount a = swap_account();
  a.instruments["SPOT"] = {parse(R"({"instType":"SPOT","instId":"BTC-USDT","baseCcy":"BTC","quoteCcy":"USDT"})")};
  a.positions.clear();
  OkxFake fake(a, [] { return kNow; });
  // The failure hits the only instrument list this run needs. The fills and orders cursors checked
  // below show that history is still read without it.
  fake.fail_next("/api/v5/public/instruments", OkxFake::okx_error(200, "51000", "x"));  // SPOT fails
  KeepingSink sink;
  auto got = connector_for(fake)->sync(test::account_request(a, {core::MarketType::Margin}), sink);
  ASSERT_TRUE(got.has_value());
  const auto t = targets(fake);
  EXPECT_NE(std::find(t.begin(), t.end(), "/api/v5/public/instruments?instType=SPOT"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "/api/v5/public/instruments?instType=SWAP"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "/api/v5/trade/fills-history?instType=MARGIN&limit=100"), t.end());
  EXPECT_EQ(sink.warnings[0], "OKX: elenco strumenti: dati non letti (errore del provider (51000): x)");
  EXPECT_TRUE(sink.cursors.contains("fills:MARGIN"));
  EXPECT_TRUE(sink.cursors.contains("orders:MARGIN"));
  // The account has no positions, yet one empty group for `margin` is still pushed. Without it the
  // sink could not tell that nothing is open from a stream that was not read.
  ASSERT_EQ(sink.positions.size(), 1u);
  EXPECT_EQ(sink.positions[0].first, "margin");

  // All four types: three empty position groups clear their streams.
  OkxFake all(a, [] { return kNow; });
  KeepingSink every;
  ASSERT_TRUE(connector_for(all)->sync(test::account_request(a), every));
  std::vector<std::string> streams;
  for (const auto& [s, list] : every.positions) streams.push_back(s + ":" + std::to_string(list.size()));
  // Spot has no group here because it has no positions to clear, while its fills are still read,
  // as the `fills:SPOT` cursor shows.
  EXPECT_EQ(streams, (std::vector<std::string>{"futures:0", "margin:0", "swap:0"}));
  EXPECT_TRUE(every.cursors.contains("fills:SPOT"));
  EXPECT_TRUE(every.cursors.contains("fills:FUTURES"));
  // The margin copy of a spot instrument.
  bool margin_copy = false;
  for (const auto& r : all.requests()) margin_copy |= r.target == "/api/v5/public/instruments?instType=SPOT";
  EXPECT_TRUE(margin_copy);
}

// ---- the walker ---------------------------------------------------------------------

struct Walk {
  // Declaration order matters. Members are initialised in this order, and `run` uses both `sink`
  // and the address of `fake`, so it must stay last.
  OkxFake fake;
  KeepingSink sink;
  OkxRun run;

  explicit Walk(OkxAccount a)
      : fake(std::move(a), [] { return kNow; }),
        run(sink, *okx_client_new(test::account_request(OkxAccount{}), fake.base_url(), [] { return kNow; })) {}

  // Matches by prefix, so the query is ignored but a longer path with the same start is counted
  // too: asking for `orders-history` would also return `orders-history-archive`. The paths used in
  // these tests have no such longer neighbour.
  std::vector<std::string> paged(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.target.starts_with(path)) out.push_back(r.target);
    }
    return out;
  }
};

// The stream most walker tests use: cursor name, extra query parameters, path, id field, time
// field, then no pages forced whole and no inclusive boundary, so a row equal to the stored newest
// id is not pushed again.
OkxIdStream bills_stream() {
  return {"bills", {}, "/api/v5/account/bills-archive", "billId", "ts", 0, false, OkxRowKind::TradingBills};
}

// Ids must be compared as numbers. The list crosses from 1000 to 999, and as text "999" sorts
// above "1000", so a text comparison would take old rows for new ones on the second run.
TEST(OkxIdPaging, FirstRunSecondRunAndIdsAsNumbers) {
  OkxAccount a;
  a.bills = test::make_bills(250, 1000, kNow);  // ids 1000 down to 751, then 99.. not used
  Walk w(a);
  ASSERT_TRUE(okx_id_stream(w.run, bills_stream()));
  // `after` excludes the id it names: the first page ends at 901 and the next starts at 900. The
  // third page has 50 rows, fewer than the limit of 100, so no fourth request is needed.
  EXPECT_EQ(w.paged("/api/v5/account/bills-archive"),
            (std::vector<std::string>{"/api/v5/account/bills-archive?limit=100",
                                      "/api/v5/account/bills-archive?after=901&limit=100",
                                      "/api/v5/account/bills-archive?after=801&limit=100"}));
  ASSERT_EQ(w.sink.commits.size(), 3u);
  // After the first of three pages the newest id is already fixed and `done` is false. A run
  // broken off here can resume below 901 without losing track of where the newer rows begin.
  EXPECT_EQ(core::json::to_text(w.sink.commits[0].second), R"({"done":false,"newest":"1000","oldest":"901"})");
  EXPECT_EQ(w.sink.cursor_text("bills"), R"({"done":true,"newest":"1000","oldest":"751"})");
  EXPECT_EQ(w.sink.ledger.size(), 250u);

  // Three new rows, the newest with more digits: one request, newest moves.
  w.fake.edit([](OkxAccount& acc) {
    auto fresh = test::make_bills(3, 10002, kNow + 60'000);
    acc.bills.insert(acc.bills.begin(), fresh.begin(), fresh.end());
  });
  const std::size_t before = w.paged("/api/v5/account/bills-archive").size();
  KeepingSink second;
  second.cursors = w.sink.cursors;
  // A run reads its cursor from its own sink, so a new run over the same client behaves like a
  // later start of the program while its requests still land in the same log.
  OkxRun run2(second, w.run.client);
  ASSERT_TRUE(okx_id_stream(run2, bills_stream()));
  EXPECT_EQ(w.paged("/api/v5/account/bills-archive").size(), before + 1);
  EXPECT_EQ(second.ledger.size(), 3u);
  EXPECT_EQ(second.cursor_text("bills"), R"({"done":true,"newest":"10002","oldest":"751"})");
}

// `done` with null ids must not be taken for a finished stream, or rows that appear later in a
// list that was once empty would never be read.
TEST(OkxIdPaging, AStreamEmptyAtFirstIsReadAgainLater) {
  Walk w(OkxAccount{});
  ASSERT_TRUE(okx_id_stream(w.run, bills_stream()));
  EXPECT_EQ(w.sink.cursor_text("bills"), R"({"done":true,"newest":null,"oldest":null})");
  w.fake.edit([](OkxAccount& acc) { acc.bills = test::make_bills(3, 50, kNow); });
  KeepingSink later;
  later.cursors = w.sink.cursors;
  OkxRun run2(later, w.run.client);
  ASSERT_TRUE(okx_id_stream(run2, bills_stream()));
  EXPECT_EQ(later.ledger.size(), 3u);
  EXPECT_EQ(later.cursor_text("bills"), R"({"done":true,"newest":"50","oldest":"48"})");
  // A stored value that is no state reads as none too.
  KeepingSink odd;
  odd.cursors["bills"] = Value::string("x");
  OkxRun run3(odd, w.run.client);
  ASSERT_TRUE(okx_id_stream(run3, bills_stream()));
  EXPECT_EQ(odd.ledger.size(), 3u);
}

// Covers a gap too wide for one run. The forward pass moves the newest id to 600 but stops at 401,
// above the stored 100, so the cursor must reopen the backfill with `done` false; keeping the old
// oldest id of 91 would hide every row in between.
TEST(OkxIdPaging, AForwardPassCutByThePageBoundHandsOverToTheBackfill) {
  OkxAccount a;
  a.bills = test::make_bills(10, 100, kNow);
  Walk w(a);
  ASSERT_TRUE(okx_id_stream(w.run, bills_stream()));
  EXPECT_EQ(w.sink.cursor_text("bills"), R"({"done":true,"newest":"100","oldest":"91"})");
  // 500 new rows and a bound of 2 pages a pass.
  w.fake.edit([](OkxAccount& acc) {
    // The new rows have ids 600 to 101, directly above the old ones. They lie a minute apart, so
    // 500 of them span just over 8 hours, and the start 10 hours ahead keeps them all later than
    // the old rows.
    auto fresh = test::make_bills(500, 600, kNow + 36'000'000);
    acc.bills.insert(acc.bills.begin(), fresh.begin(), fresh.end());
  });
  KeepingSink second;
  second.cursors = w.sink.cursors;
  OkxRun run2(second, w.run.client);
  run2.max_pages = 2;
  ASSERT_TRUE(okx_id_stream(run2, bills_stream()));
  // Forward: 600..401; backfill: 400..201, committed with done still false.
  EXPECT_EQ(second.cursor_text("bills"), R"({"done":false,"newest":"600","oldest":"201"})");
  KeepingSink third;
  third.cursors = second.cursors;
  OkxRun run3(third, w.run.client);
  run3.max_pages = 2;
  ASSERT_TRUE(okx_id_stream(run3, bills_stream()));
  // The third run finds nothing above 600 and goes on below 201: one page of 200 to 101, then the
  // short page of 100 to 91. The ten old rows are read a second time, which is why the ids are
  // collected in a set.
  EXPECT_EQ(third.cursor_text("bills"), R"({"done":true,"newest":"600","oldest":"91"})");
  std::set<std::string> ids;
  for (const auto* s : {&second, &third}) {
    for (const auto& l : s->ledger) ids.insert(l.external_id);
  }
  EXPECT_EQ(ids.size(), 500u + 10u);  // nothing between the runs was lost
}

// A page served twice, an empty page mid-history and a venue ignoring
// `after`, on the backfill of a first run and on the forward pass of a later
// one: a stray page that goes away loses nothing; one that stays ends the
// stream with a warning in a bounded number of requests, the stored state
// never passes a row not read, and the next clean run reads every row.
TEST(OkxIdPaging, StrayPagesAreAskedAgainAndNeverPassUnreadRows) {
  struct Case {
    const char* fault;
    bool healed;          // the fault goes away within the run's asks
    const char* warning;  // part of the warning when it stays
  };
  // A count of 1 is a fault that goes away after one bad page, and -1 is one that stays. For the
  // lasting faults the warning names id 901, the last row of the only good page, which is where
  // reading stopped.
  const Case cases[] = {
      {"repeat:1", true, ""},
      {"empty:1", true, ""},
      {"repeat:-1", false, "OKX: movimenti conto trading: pagina ripetuta prima dell'id 901"},
      {"empty:-1", false, "OKX: movimenti conto trading: pagina vuota prima dell'id 901"},
      {"ignore-from", false, "OKX: movimenti conto trading: pagina ripetuta prima dell'id 901"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // First run: the backfill of 250 rows.
    OkxAccount a;
    a.bills = test::make_bills(250, 1000, kNow);
    Walk w(a);
    // Shortens the wait before an ask is repeated so that the test stays fast. It is set on the
    // client, so the later runs built from `w.run.client` have it too.
    w.run.client.net.backoff_base = std::chrono::milliseconds(1);
    w.fake.set_paging(*connectors::testing::parse_fake_paging(c.fault));
    ASSERT_TRUE(okx_id_stream(w.run, bills_stream()));
    // 250 rows take three pages, and only the fixed number of repeats may come on top. Without
    // such a bound a venue that keeps serving the same page would hold the run in a loop.
    EXPECT_LE(w.paged("/api/v5/account/bills-archive").size(), 3u + kEmptyPageRetries);
    if (c.healed) {
      EXPECT_EQ(w.sink.ledger.size(), 250u);
      EXPECT_TRUE(w.sink.warnings.empty());
      EXPECT_EQ(w.sink.cursor_text("bills"), R"({"done":true,"newest":"1000","oldest":"751"})");
    } else {
      EXPECT_EQ(w.sink.ledger.size(), 100u);
      ASSERT_EQ(w.sink.warnings.size(), 1u);
      EXPECT_NE(w.sink.warnings[0].find(c.warning), std::string::npos) << w.sink.warnings[0];
      // The cursor stays at 901, the last row really read, with `done` false. Marking the stream
      // done on a stray empty page would lose ids 900 to 751 for good.
      EXPECT_EQ(w.sink.cursor_text("bills"), R"({"done":false,"newest":"1000","oldest":"901"})");
      // The venue mends: the next run goes on below the last row read.
      w.fake.set_paging(connectors::testing::FakePaging{connectors::testing::FakePaging::Kind::Repeat, 0});
      KeepingSink next;
      next.cursors = w.sink.cursors;
      OkxRun run2(next, w.run.client);
      ASSERT_TRUE(okx_id_stream(run2, bills_stream()));
      EXPECT_EQ(next.ledger.size(), 150u);
      EXPECT_EQ(next.cursor_text("bills"), R"({"done":true,"newest":"1000","oldest":"751"})");
      // Brings the faulty case to the same finished state as the healed one, so the second half
      // starts from newest 1000 and `done` true either way.
      w.sink.cursors = next.cursors;
    }

    // A later run: 250 new rows above the stored newest (the forward pass).
    w.fake.edit([](OkxAccount& acc) {
      auto fresh = test::make_bills(250, 2000, kNow + 60'000);
      acc.bills.insert(acc.bills.begin(), fresh.begin(), fresh.end());
    });
    w.fake.set_paging(*connectors::testing::parse_fake_paging(c.fault));
    KeepingSink later;
    later.cursors = w.sink.cursors;
    OkxRun run3(later, w.run.client);
    ASSERT_TRUE(okx_id_stream(run3, bills_stream()));
    std::set<std::string> ids;
    for (const auto& l : later.ledger) ids.insert(l.external_id);
    if (c.healed) {
      EXPECT_EQ(ids.size(), 250u);
      EXPECT_TRUE(later.warnings.empty());
      continue;
    }
    EXPECT_EQ(later.warnings.size(), 1u);
    // What the forward pass did not reach is the backfill's next run.
    w.fake.set_paging(connectors::testing::FakePaging{connectors::testing::FakePaging::Kind::Repeat, 0});
    KeepingSink mended;
    mended.cursors = later.cursors;
    OkxRun run4(mended, w.run.client);
    ASSERT_TRUE(okx_id_stream(run4, bills_stream()));
    for (const auto& l : mended.ledger) ids.insert(l.external_id);
    // The cut run reads 2000 to 1901 and the mended one the 400 rows below it: 150 new ones down
    // to 1751, then the 250 old ones again. Together that is 500 different ids.
    EXPECT_EQ(ids.size(), 500u) << "every row of the venue read by the two runs";
    // Down to the oldest row (400 rows below the cut fill four whole pages:
    // the list's end, asked again from the row before the last).
    EXPECT_EQ(mended.cursor_text("bills"), R"({"done":true,"newest":"2000","oldest":"751"})");
    EXPECT_TRUE(mended.warnings.empty()) << mended.warnings.front();
  }
}

// A list of whole pages (100 rows each) ends with an empty page: its end,
// on a first run (the backfill), on a later one that finds another whole
// page above the stored newest (the forward pass, then nothing below), and
// on a full run. Nothing is said, every row is read, the backfill is done,
// and the end costs one request more than a list ending on a short page:
// the one from the row before the last, answered with the last row alone.
TEST(OkxIdPaging, AListOfWholePagesEndsWithoutAWarning) {
  for (const int pages : {1, 2, 3}) {
    SCOPED_TRACE(pages);
    OkxAccount a;
    a.bills = test::make_bills(100 * pages, 1000, kNow);
    Walk w(a);
    ASSERT_TRUE(okx_id_stream(w.run, bills_stream()));
    const std::string oldest = std::to_string(1000 - 100 * pages + 1);
    EXPECT_EQ(w.sink.ledger.size(), 100u * pages);
    EXPECT_TRUE(w.sink.warnings.empty()) << w.sink.warnings.front();
    EXPECT_EQ(w.sink.cursor_text("bills"), R"({"done":true,"newest":"1000","oldest":")" + oldest + R"("})");
    auto asked = w.paged("/api/v5/account/bills-archive");
    // With one page the requests are the top, `after=901` with an empty answer, and `after=902`,
    // which returns row 901 alone. That last answer shows the venue still pages properly, so the
    // empty page was the real end and not a fault.
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(pages) + 2);
    EXPECT_EQ(asked.back(),
              "/api/v5/account/bills-archive?after=" + std::to_string(1000 - 100 * pages + 2) + "&limit=100");

    w.fake.edit([](OkxAccount& acc) {
      auto fresh = test::make_bills(100, 2000, kNow + 36'000'000);
      acc.bills.insert(acc.bills.begin(), fresh.begin(), fresh.end());
    });
    KeepingSink later;
    later.cursors = w.sink.cursors;
    OkxRun run2(later, w.run.client);
    ASSERT_TRUE(okx_id_stream(run2, bills_stream()));
    EXPECT_EQ(later.ledger.size(), 100u);
    EXPECT_TRUE(later.warnings.empty()) << later.warnings.front();
    EXPECT_EQ(later.cursor_text("bills"), R"({"done":true,"newest":"2000","oldest":")" + oldest + R"("})");

    KeepingSink full;
    full.cursors = later.cursors;
    OkxRun run3(full, w.run.client);
    // A full run pushes rows again even though the cursor marks them as read, hence 200 rows for
    // one old page and one new page. The cursor it leaves is the same as before.
    run3.full = true;
    ASSERT_TRUE(okx_id_stream(run3, bills_stream()));
    EXPECT_EQ(full.ledger.size(), 100u * pages + 100u);
    EXPECT_TRUE(full.warnings.empty()) << full.warnings.front();
    EXPECT_EQ(full.cursor_text("bills"), R"({"done":true,"newest":"2000","oldest":")" + oldest + R"("})");
  }
}

// Covers the three settings that change where a stream stops: an inclusive boundary, a number of
// first pages read whole, and a history start.
TEST(OkxIdPaging, InclusiveTimesWholePagesAndHistoryStart) {
  OkxAccount a;
  for (int i = 0; i < 3; ++i) {
    a.positions_history.push_back(parse(fmt::format(
        R"({{"instType":"SWAP","instId":"X-USDT-SWAP","posId":"p{}","uTime":"{}","pnl":"1","ccy":"USDT"}})", i,
        kNow - i * 1000)));
  }
  for (int i = 0; i < 150; ++i) {
    a.algo_history["oco:canceled"].push_back(parse(fmt::format(
        R"({{"instType":"SWAP","instId":"X-USDT-SWAP","algoId":"{}","cTime":"{}","side":"buy","ordType":"oco"}})",
        5000 - i, kNow - i * 1000)));
  }
  Walk w(a);
  OkxIdStream closed{"positions-history", {}, "/api/v5/account/positions-history", "uTime", "uTime", 0, true,
                     OkxRowKind::ClosedPositions};
  KeepingSink& s = w.sink;
  // The stored newest time equals that of row p1. Times are not unique, so another position may
  // have closed in the same millisecond after the last run; the inclusive stream therefore pushes
  // rows at the stored time again and leaves out only the older p2.
  s.cursors["positions-history"] = parse(fmt::format(R"({{"newest":"{}","oldest":"1","done":true}})", kNow - 1000));
  ASSERT_TRUE(okx_id_stream(w.run, closed));
  ASSERT_EQ(s.ledger.size(), 2u);  // the newer row and the one at the stored time
  EXPECT_EQ(s.ledger[1].external_id, fmt::format("pos:p1:{}", kNow - 1000));

  // The 2 asks for the first two pages whole, whatever the cursor says. The stored newest id 5000
  // is the very first row, so with 0 the pass would push nothing, as with the bills stream.
  OkxIdStream algo{"algo:oco:canceled", {{"ordType", "oco"}, {"state", "canceled"}}, "/api/v5/trade/orders-algo-history",
                   "algoId", "cTime", 2, false, OkxRowKind::AlgoOrders};
  s.cursors["algo:oco:canceled"] = parse(R"({"newest":"5000","oldest":"4851","done":true})");
  ASSERT_TRUE(okx_id_stream(w.run, algo));
  EXPECT_EQ(w.paged("/api/v5/trade/orders-algo-history").size(), 2u);
  EXPECT_EQ(s.orders.size(), 150u);  // the first two pages whole

  // A history start: older rows are not pushed and the backfill ends.
  OkxAccount b;
  b.bills = test::make_bills(250, 1000, kNow);
  Walk h(b);
  // Bills lie a minute apart, so row 149 is inside the start and row 150 misses it by one
  // millisecond. Ids 1000 to 851 are kept.
  h.run.history_start = kNow - 150LL * 60'000 + 1;
  ASSERT_TRUE(okx_id_stream(h.run, bills_stream()));
  EXPECT_EQ(h.sink.ledger.size(), 150u);
  EXPECT_EQ(h.paged("/api/v5/account/bills-archive").size(), 2u);
  // The oldest id is 801 and not 851: the cursor covers the whole second page, including the 50
  // rows too old to be pushed. The third page is not requested.
  EXPECT_EQ(h.sink.cursor_text("bills"), R"({"done":true,"newest":"1000","oldest":"801"})");
}

// A list of several pages reaches the sink as the reader reads its rows in
// one go (raw rows included, texts with escapes and numbers as written); a
// bad row on the third page ends the list there and hands nothing on.
TEST(OkxIdPaging, SnapshotListOfManyPages) {
  // Builds rows that are easy to damage in a rewrite: an escaped quote, a non-ASCII letter, a
  // newline, a negative zero and a price in exponent form. Each third row carries a take-profit
  // price; the others have an empty one.
  auto row = [](int i) {
    return parse(fmt::format(
        R"({{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"{}","cTime":"{}","side":"sell","ordType":"limit",)"
        R"("state":"filled","sz":"3","px":"95000.10","avgPx":"1E+2","tag":"a\"b\u00e8\n","n":-0.0,)"
        R"("attachAlgoOrds":[{{"tpTriggerPx":"{}","slTriggerPx":""}}]}})",
        90000 - i, kNow - i, i % 3 == 0 ? "90000" : ""));
  };
  OkxAccount a;
  Rows all;
  for (int i = 0; i < 350; ++i) {
    a.orders_pending.push_back(row(i));
    all.push_back(row(i));
  }
  auto expected = okx_orders_to_records(all);
  ASSERT_TRUE(expected.has_value());
  // Indexes 0, 3 and so on up to 348 carry a price, which makes 117 levels in 350 rows. An empty
  // trigger price gives no level.
  ASSERT_EQ(expected->levels.size(), 117u);

  Walk w(a);
  OrderRecords got;
  std::size_t pushes = 0;
  const OrderPush keep = [&](OrderRecords r) {
    ++pushes;
    got.merge(std::move(r));
    return std::expected<void, ConnectorError>{};
  };
  ASSERT_TRUE(okx_fetch_all(w.run, "/api/v5/trade/orders-pending", {}, "ordId", okx_orders_to_records, keep));
  // 350 rows arrive in pages of 100, 100, 100 and 50, and each page is handed on as its own batch.
  EXPECT_EQ(pushes, 4u);
  ASSERT_EQ(got.orders.size(), expected->orders.size());
  for (std::size_t i = 0; i < got.orders.size(); ++i) {
    const auto& g = got.orders[i];
    const auto& e = expected->orders[i];
    ASSERT_EQ(g.external_id, e.external_id);
    // Both pointers are checked before the lines below follow them. The text comparison then
    // catches a number or an escape that was written back differently.
    ASSERT_TRUE(g.raw && e.raw);
    EXPECT_EQ(core::json::to_text(*g.raw), core::json::to_text(*e.raw)) << i;
    EXPECT_TRUE(*g.raw == *e.raw) << i;
    EXPECT_EQ(g.tp, e.tp);
    EXPECT_EQ(g.avg_price, e.avg_price);
  }
  ASSERT_EQ(got.levels.size(), expected->levels.size());
  for (std::size_t i = 0; i < got.levels.size(); ++i) {
    EXPECT_EQ(got.levels[i].order_external_id, expected->levels[i].order_external_id);
    EXPECT_EQ(got.levels[i].price, expected->levels[i].price);
  }

  // Index 250 is on the third page (200 to 299), and the row lacks most of its fields. Three
  // requests and no push show that pages are converted as they arrive but handed on only once the
  // whole list is good.
  w.fake.edit([](OkxAccount& acc) { acc.orders_pending[250] = parse(R"({"instType":"SWAP","ordId":"89750"})"); });
  const auto before = w.paged("/api/v5/trade/orders-pending").size();
  pushes = 0;
  EXPECT_FALSE(okx_fetch_all(w.run, "/api/v5/trade/orders-pending", {}, "ordId", okx_orders_to_records, keep));
  EXPECT_EQ(pushes, 0u);
  EXPECT_EQ(w.paged("/api/v5/trade/orders-pending").size() - before, 3u);
}

// A snapshot stands for everything open at one moment, so it is all or nothing: a partial list
// could make open orders look closed. The last part checks that a cancelled run ends the id walker
// with its own error kind.
TEST(OkxIdPaging, SnapshotListsAndCancellation) {
  OkxAccount a;
  for (int i = 0; i < 100; ++i) {
    a.orders_pending.push_back(parse(fmt::format(
        R"({{"instType":"SPOT","instId":"BTC-USDT","ordId":"{}","cTime":"{}","side":"buy","ordType":"limit","state":"live","sz":"1"}})",
        7000 - i, kNow - i)));
  }
  Walk w(a);
  OrderRecords got;
  std::size_t pushes = 0;
  const OrderPush keep = [&](OrderRecords r) {
    ++pushes;
    got.merge(std::move(r));
    return std::expected<void, ConnectorError>{};
  };
  ASSERT_TRUE(okx_fetch_all(w.run, "/api/v5/trade/orders-pending", {}, "ordId", okx_orders_to_records, keep));
  EXPECT_EQ(got.orders.size(), 100u);
  // The page of exactly 100 rows forces a second request, whose empty answer ends the list. Unlike
  // the id walker, this reader does not ask again from the row before the last.
  EXPECT_EQ(w.paged("/api/v5/trade/orders-pending"),
            (std::vector<std::string>{"/api/v5/trade/orders-pending?limit=100",
                                      "/api/v5/trade/orders-pending?after=6901&limit=100"}));
  // A failing later page drops the whole list.
  got = {};
  // The scripted replies are used in the order they are queued. The empty page answers the first
  // request and ends the list, so this call never meets the error queued behind it.
  w.fake.fail_next("/api/v5/trade/orders-pending", connectors::testing::json_reply(200, R"({"code":"0","data":[]})"));
  w.fake.fail_next("/api/v5/trade/orders-pending", OkxFake::okx_error(200, "51000", "x"));
  EXPECT_TRUE(okx_fetch_all(w.run, "/api/v5/trade/orders-pending", {}, "ordId", okx_orders_to_records, keep));
  EXPECT_TRUE(got.orders.empty());  // the empty first page ends the list
  w.fake.fail_next("/api/v5/trade/orders-pending", OkxFake::okx_error(200, "51000", "x"));
  pushes = 0;
  EXPECT_FALSE(okx_fetch_all(w.run, "/api/v5/trade/orders-pending", {}, "ordId", okx_orders_to_records, keep));
  EXPECT_EQ(pushes, 0u);

  KeepingSink cancelling;
  // The sink asks for a stop once the cursor has been read, which is before any page is stored.
  cancelling.cancel_after_cursor_reads = 1;
  OkxRun run(cancelling, w.run.client);
  auto stopped = okx_id_stream(run, bills_stream());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ConnectorError::Kind::Cancelled);
}

// Contrasts two failures. A row that cannot be read costs only itself and a warning naming its id,
// so that one bad bill cannot block the stream on every run. A commit that fails ends the stream,
// because going on would leave the stored position behind the data.
TEST(OkxIdPaging, AnUnreadableRowIsSetAsideAFailedCommitReachesNothing) {
  OkxAccount a;
  a.bills = test::make_bills(3, 10, kNow);
  a.bills.push_back(parse(R"({"billId":"1","type":"7","balChg":"-1","ts":"1764000000000"})"));  // no ccy
  Walk w(a);
  auto got = okx_id_stream(w.run, bills_stream());
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // The other bills are stored, the paging moves past the bad one, which is named.
  EXPECT_EQ(w.sink.ledger.size(), 3u);
  EXPECT_FALSE(w.sink.commits.empty());
  EXPECT_EQ(w.sink.warnings,
            std::vector<std::string>{"OKX: movimenti conto trading: riga id 1 scartata (campo 'ccy' mancante)"});

  Walk s(OkxAccount{});
  s.fake.edit([](OkxAccount& acc) { acc.bills = test::make_bills(3, 10, kNow); });
  s.sink.fail_commit = true;
  auto storage = okx_id_stream(s.run, bills_stream());
  ASSERT_FALSE(storage.has_value());
  EXPECT_EQ(storage.error().kind, ConnectorError::Kind::Storage);
}

// A fill row set aside keeps the stream and market its list is read for (a
// spot row never cuts margin trades of the same instId), and a row whose time
// does not read is bounded by the time its newer neighbour is stored at
// (`fillTime`, not `ts`).
TEST(OkxIdPaging, ASetAsideFillKeepsItsTypeAndItsPlace) {
  OkxAccount a;
  auto fills = test::make_fills("SWAP", "BTC-USDT-SWAP", 3, 300, kNow);
  for (auto& f : fills) {
    const std::string fill_time = *f.find("fillTime")->as_string();
    // `ts` is set 2 ms after `fillTime` so that the two can be told apart in the result. With
    // equal values the test could not show which one was used.
    f.as_object()->insert("ts", Value::string(std::to_string(std::stoll(fill_time) + 2)));
  }
  fills[1].as_object()->insert("fillTime", Value::string("soon"));
  fills[1].as_object()->insert("ts", Value::string("soon"));
  a.fills["SWAP"] = fills;
  a.fills["MARGIN"] = test::make_fills("MARGIN", "BTC-USDT", 2, 200, kNow);
  // Makes the newest margin fill unreadable through its side, while its id, time and instrument
  // stay intact. The row can then be set aside with its own values.
  a.fills["MARGIN"][0].as_object()->insert("side", Value::string("net"));
  Walk w(a);
  for (const std::string type : {"SWAP", "MARGIN"}) {
    OkxIdStream s{"fills:" + type, {{"instType", type}}, "/api/v5/trade/fills-history", "billId", "ts", 0, false,
                  OkxRowKind::Fills};
    ASSERT_TRUE(okx_id_stream(w.run, s));
  }
  ASSERT_EQ(w.sink.asides.size(), 2u);
  EXPECT_EQ(w.sink.asides[0].id, "299");
  EXPECT_EQ(w.sink.asides[0].stream, "swap");
  EXPECT_EQ(w.sink.asides[0].market, core::MarketType::Perpetual);
  // Row 299 has no readable time, so it takes that of its newer neighbour, row 300. The expected
  // value is `kNow`, the neighbour's `fillTime`; its `ts` would give `kNow` plus 2.
  EXPECT_EQ(w.sink.asides[0].time, kNow);
  EXPECT_EQ(w.sink.asides[1].id, "200");
  // `BTC-USDT` is also the name of a spot instrument, so the market cannot be told from the
  // symbol. It has to come from the `instType` the list was requested with.
  EXPECT_EQ(w.sink.asides[1].stream, "margin");
  EXPECT_EQ(w.sink.asides[1].market, core::MarketType::Margin);
  EXPECT_EQ(w.sink.asides[1].symbol, "BTC-USDT");
}

// ---- the check ------------------------------------------------------------------------

TEST(OkxCheck, CredentialCheckAndItsWarnings) {
  struct Case {
    std::int64_t offset;
    std::string_view acct_lv;
    std::vector<core::MarketType> markets;
    std::vector<std::string> warnings;
  };
  const std::string spot = "Conto OKX in modalità Spot: margin e derivati non sono disponibili per questo conto";
  // The clock limit is exclusive: a difference of 1000 ms either way is silent and 1001 ms warns.
  // Level 1 warns only if a market it cannot serve is asked for; an empty list stands for all
  // supported markets and so includes margin and derivatives, while options alone add no warning.
  const Case cases[] = {
      {1000, "1", {core::MarketType::Spot}, {}},
      {-1000, "2", {}, {}},
      {1001, "2", {}, {"L'orologio del PC differisce di 1001 ms da quello di OKX: Kavro compensa, ma sincronizza l'ora del sistema"}},
      {-1001, "1", {}, {spot, "L'orologio del PC differisce di -1001 ms da quello di OKX: Kavro compensa, ma sincronizza l'ora del sistema"}},
      {0, "1", {core::MarketType::Options}, {}},
  };
  for (const auto& c : cases) {
    OkxAccount a;
    // The key has an IP bound to it, which keeps the missing-IP warning out of these cases.
    a.config = parse(fmt::format(R"({{"uid":"4711","perm":"read_only","ip":"1.1.1.1","acctLv":"{}","posMode":"long_short_mode"}})",
                                 c.acct_lv));
    a.server_offset_ms = c.offset;
    OkxFake fake(a, [] { return kNow; });
    auto got = connector_for(fake)->check(test::account_request(a, c.markets));
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->warnings, c.warnings) << c.offset;
    // The skew keeps its sign, so a server behind the local clock gives a negative number here and
    // in the warning text.
    EXPECT_EQ(got->clock_skew_ms, c.offset);
    EXPECT_EQ(got->external_ref, "4711");
    EXPECT_EQ(got->base_currency, "USD");
    EXPECT_EQ(got->position_mode, core::PositionMode::Hedging);
    EXPECT_EQ(got->permissions->raw_permissions, std::vector<std::string>{"read_only"});
    EXPECT_EQ(targets(fake), (std::vector<std::string>{"/api/v5/public/time", "/api/v5/account/config"}));
  }
  OkxAccount all;
  // Leaves out `uid`, `acctLv` and `posMode`. The missing level adds no spot-mode warning, and the
  // missing mode leaves the position mode unset instead of guessing one.
  all.config = parse(R"({"perm":"read_only","ip":""})");
  OkxFake fake(all, [] { return kNow; });
  auto got = connector_for(fake)->check(test::account_request(all));
  ASSERT_TRUE(got.has_value());
  // With no markets requested the check reports the four supported ones, and options are not among
  // them.
  EXPECT_EQ(got->markets, (std::vector<core::MarketType>{core::MarketType::Spot, core::MarketType::Margin,
                                                         core::MarketType::Perpetual, core::MarketType::Futures}));
  EXPECT_EQ(got->warnings,
            std::vector<std::string>{"Chiave OKX senza IP associato: per sicurezza associala all'IP di questo PC"});
  // The missing-IP notice concerns the key itself, so it is also stored with the permissions.
  EXPECT_EQ(got->permissions->notes, got->warnings);
  EXPECT_FALSE(got->position_mode.has_value());
}

}  // namespace
}  // namespace kavro::connectors::okx
