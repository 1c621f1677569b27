// Readers of Kraken Futures replies, on replies shaped as Kraken documents them.
#include "kavro/connectors/providers/kraken/futures/parse.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::kraken {
namespace {

using core::Decimal;
using K = ConnectorError::Kind;
using LK = core::LedgerKind;

Value J(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}
Decimal D(std::string_view t) { return *Decimal::parse(t); }

TEST(KrakenFuturesLog, EntriesToRowsAndAnnotations) {
  EXPECT_EQ(normalize_futures_asset(" xbt "), "BTC");
  EXPECT_EQ(normalize_futures_asset("eth"), "ETH");
  EXPECT_EQ(normalize_futures_asset("xbtusd"), "XBTUSD");
  struct Row {
    std::string entry;
    std::vector<std::tuple<std::string, LK, std::string>> rows;
  };
  const std::string d = R"("date":"2023-11-14T22:13:20.123Z")";
  for (const Row& r : std::vector<Row>{
           {R"({"id":1,"info":"futures trade","asset":"pf_xbtusd"})", {}},  // per-contract account, no date needed
           {R"({"id":1,"info":"Transfer","asset":"usd","old_balance":10,"new_balance":4,)" + d + "}",
            {{"1", LK::TransferOut, "-6"}}},
           {R"({"id":1,"info":"transfer","asset":"usd","old_balance":4,"new_balance":10,)" + d + "}",
            {{"1", LK::TransferIn, "6"}}},
           {R"({"id":1,"info":"deposit","asset":"usd","old_balance":4,"new_balance":1,)" + d + "}",
            {{"1", LK::Withdrawal, "-3"}}},
           {R"({"id":1,"info":"funding rate change","asset":"xbt","old_balance":100,"new_balance":100.5,"realized_funding":-0.2,)" + d + "}",
            {{"1", LK::Funding, "-0.2"}}},
           {R"({"id":1,"info":"funding rate change","asset":"xbt","old_balance":100,"new_balance":100.5,)" + d + "}",
            {{"1", LK::Funding, "0.5"}}},
           {R"({"id":1,"info":"interest payment","asset":"usd","old_balance":1,"new_balance":2,"realized_funding":3,)" + d + "}",
            {{"1", LK::Interest, "1"}}},
           {R"({"id":1,"info":"settlement","asset":"usd","old_balance":2,"new_balance":2,)" + d + "}", {}},
           {R"({"id":1,"info":"referral","asset":"usd","new_balance":2,)" + d + "}", {{"1", LK::Rebate, "2"}}},
           {R"({"id":1,"info":"kfee applied","asset":"usd","old_balance":3,"new_balance":2,)" + d + "}",
            {{"1", LK::Other, "-1"}}},
           {R"({"id":"1234","info":"futures trade","asset":"xbt","realized_funding":"0.1","liquidation_fee":0,"execution":"abc","fee":0.02,)" + d + "}",
            {{"1234:funding", LK::Funding, "0.1"}}},
           {R"({"id":1234,"info":"futures liquidation","asset":"usd","liquidation_fee":2.5,"old_balance":5,"new_balance":1,)" + d + "}",
            {{"1234:liquidation_fee", LK::Fee, "-2.5"}}},
       }) {
    auto got = parse_futures_log_entry(J(r.entry));
    ASSERT_TRUE(got) << r.entry << got.error().text;
    ASSERT_EQ(got->rows.size(), r.rows.size()) << r.entry;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      EXPECT_EQ(got->rows[i].external_id, std::get<0>(r.rows[i])) << r.entry;
      EXPECT_EQ(got->rows[i].kind, std::get<1>(r.rows[i])) << r.entry;
      EXPECT_EQ(got->rows[i].amount, D(std::get<2>(r.rows[i]))) << r.entry;
      EXPECT_EQ(got->rows[i].time, 1700000000123);
      EXPECT_EQ(got->rows[i].stream, "futures");
    }
  }
  auto trade = parse_futures_log_entry(
      J(R"({"id":"1234","info":"futures trade","asset":"xbt","realized_funding":"0.1","execution":"abc","fee":0.02,)" + d + "}"));
  ASSERT_TRUE(trade->annotation);
  EXPECT_EQ(trade->annotation->execution_id, "abc");
  EXPECT_EQ(trade->annotation->asset, "BTC");
  EXPECT_EQ(trade->annotation->fee, D("0.02"));
  EXPECT_EQ(trade->annotation->realized_pnl, std::nullopt);
  EXPECT_EQ(trade->rows[0].related_execution_external_id, "abc");
  EXPECT_EQ(trade->rows[0].description, "Kraken Futures: futures trade (funding realizzato)");
  auto liq = parse_futures_log_entry(J(R"({"id":1,"info":"futures liquidation","asset":"usd","liquidation_fee":2.5,)" + d + "}"));
  EXPECT_FALSE(liq->annotation);
  EXPECT_EQ(liq->rows[0].related_execution_external_id, std::nullopt);
  EXPECT_EQ(liq->rows[0].description, "Kraken Futures: futures liquidation (commissione di liquidazione)");
  struct Bad {
    std::string_view entry, text;
  };
  for (const Bad& b : {Bad{R"({"info":"x","asset":"usd"})", "campo 'id' mancante"},
                       Bad{R"({"id":1,"asset":"usd"})", "campo 'info' mancante"},
                       Bad{R"({"id":1,"info":"x"})", "campo 'asset' mancante"},
                       Bad{R"({"id":1,"info":"x","asset":"usd"})", "campo 'date' mancante"},
                       Bad{R"({"id":1,"info":"x","asset":"usd","date":"yesterday"})", "data non valida: yesterday"}}) {
    auto e = parse_futures_log_entry(J(b.entry));
    ASSERT_FALSE(e) << b.entry;
    EXPECT_EQ(e.error().text, b.text);
  }
  EXPECT_TRUE(is_futures_trade_log("futures_unwind"));
  EXPECT_FALSE(is_futures_trade_log("futures unwind"));
  EXPECT_EQ(futures_log_kind("funding rate payment - cash dividend", false), LK::Dividend);
  EXPECT_EQ(futures_log_kind("futures tax withheld", true), LK::Tax);
  EXPECT_EQ(futures_log_kind("transfers fee", true), LK::Fee);
}

TEST(KrakenFuturesContracts, InstrumentsMapAndMarks) {
  auto list = parse_futures_instruments(J(R"({"instruments":[
      {"symbol":"pi_xbtusd","type":"futures_inverse","base":"xbt","quote":"usd","contractValueTradePrecision":0,
       "underlying":"rr_xbtusd","tickSize":0.5},
      {"symbol":"FF_XBTUSD_250328","type":"flexible_futures","base":"XBT","quote":"USD",
       "lastTradingTime":"2025-03-28T16:00:00.000Z","contractValueTradePrecision":"3","contractSize":"1","tradfi":"true"},
      {"symbol":"PF_XBTUSD","type":"flexible_futures","contractValueTradePrecision":-2},
      {"symbol":"OPT_1","type":"options","contractValueTradePrecision":40},
      {"symbol":"NOTYPE"}]})"));
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_EQ(list->size(), 4u);
  const auto& inv = (*list)[0];
  EXPECT_EQ(inv.symbol, "PI_XBTUSD");
  EXPECT_EQ(inv.market, core::MarketType::Perpetual);
  EXPECT_TRUE(inv.inverse);
  EXPECT_EQ(inv.settle, "BTC");
  EXPECT_EQ(inv.display, "BTC/USD perpetuo (inverso)");
  EXPECT_EQ(inv.qty_step, D("1"));
  EXPECT_EQ(inv.contract_size, D("1"));
  EXPECT_EQ(inv.description, "rr_xbtusd");
  const auto& dated = (*list)[1];
  EXPECT_EQ(dated.market, core::MarketType::Futures);
  EXPECT_EQ(dated.settle, "USD");
  EXPECT_EQ(dated.display, "BTC/USD scadenza 2025-03-28");
  EXPECT_EQ(dated.qty_step, D("0.001"));
  EXPECT_EQ(dated.asset_class, core::AssetClass::Other);
  EXPECT_EQ(dated.expiry, 1743177600000);
  EXPECT_EQ((*list)[2].display, "PF_XBTUSD perpetuo");
  EXPECT_EQ((*list)[2].qty_step, D("100"));
  EXPECT_EQ((*list)[3].market, core::MarketType::Options);
  EXPECT_EQ((*list)[3].qty_step->scale(), 28u);
  EXPECT_EQ(parse_futures_instruments(J(R"({"instruments":[{"type":"x"}]})")).error().text, "campo 'symbol' mancante");
  EXPECT_TRUE(parse_futures_instruments(J("[]"))->empty());

  auto map = index_futures_contracts(*list);
  EXPECT_TRUE(futures_contract_info(map, "PI_XBTUSD").second);
  auto unknown = futures_contract_info(map, "A_B_240628");
  EXPECT_FALSE(unknown.second);
  EXPECT_EQ(unknown.first.market, core::MarketType::Futures);
  EXPECT_EQ(futures_contract_info(map, "A_B").first.market, core::MarketType::Perpetual);
  EXPECT_FALSE(is_dated_futures_symbol("A_24062"));
  EXPECT_FALSE(is_dated_futures_symbol("A_B_24062x"));

  auto marks = parse_futures_mark_prices(J(R"({"tickers":[{"symbol":"pi_xbtusd","markPrice":1},{"symbol":"PI_XBTUSD","markPrice":"2"},{"markPrice":3}]})"));
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->size(), 1u);
  EXPECT_EQ(marks->at("PI_XBTUSD"), D("2"));
  EXPECT_FALSE(parse_futures_mark_prices(J(R"({"tickers":[{"symbol":"A","markPrice":"x"}]})")));
}

FuturesContractMap contracts() {
  return index_futures_contracts(*parse_futures_instruments(J(R"({"instruments":[
      {"symbol":"PI_XBTUSD","type":"futures_inverse","base":"xbt","quote":"usd"},
      {"symbol":"PF_ETHUSD","type":"flexible_futures","base":"eth","quote":"usd"}]})")));
}

TEST(KrakenFuturesEvents, BothExecutionShapesGiveOneExecution) {
  auto map = contracts();
  const auto documented = J(R"({"uid":"ev1","timestamp":1700000000000,"event":{"Execution":{"execution":{
      "uid":"exec-1","timestamp":1700000000500,"quantity":"100","price":"36000","markPrice":"36001",
      "makerOrder":{"uid":"own-1","accountUid":"acc-1","tradeable":"PI_XBTUSD","direction":"Sell"},
      "takerOrder":{"uid":"other","accountUid":"acc-2","tradeable":"PI_XBTUSD","direction":"Buy"},
      "makerOrderData":{"fee":"-0.000002"},"takerOrderData":{"fee":"0.00001"}}}}})");
  const auto older = J(R"({"uid":"ev1","timestamp":1700000000000,"event":{"execution":{"execution":{
      "uid":"exec-1","timestamp":1700000000500,"quantity":"100","price":"36000","executionType":"MAKER",
      "orderData":{"fee":"-0.000002"},"order":{"uid":"own-1","tradeable":"pi_xbtusd","direction":"sell"}}}}})");
  FuturesFillAnnotation note{"exec-1", "BTC", D("-0.000002"), D("0.5")};
  for (const Value* v : {&documented, &older}) {
    auto e = parse_futures_fill_event(*v, map, &note, "acc-1");
    ASSERT_TRUE(e) << e.error().text;
    ASSERT_TRUE(*e);
    const auto& x = **e;
    EXPECT_EQ(x.external_id, "exec-1");
    EXPECT_EQ(x.order_external_id, "own-1");
    EXPECT_EQ(x.instrument, (core::InstrumentKey{"PI_XBTUSD", core::MarketType::Perpetual}));
    EXPECT_EQ(x.side, core::Side::Sell);
    EXPECT_EQ(x.qty, D("100"));
    EXPECT_EQ(x.price, D("36000"));
    EXPECT_EQ(x.fee, D("-0.000002"));
    EXPECT_EQ(x.fee_asset, "BTC");
    EXPECT_EQ(x.pnl_asset, "BTC");
    EXPECT_EQ(x.is_maker, true);
    EXPECT_EQ(x.time, 1700000000500);
    EXPECT_EQ(x.quality, core::DataQuality::Complete);
    EXPECT_EQ(x.stream, "futures");
  }
  // The taker side of the documented shape, without annotation: an inverse contract's base as asset.
  auto taker = parse_futures_fill_event(documented, map, nullptr, "acc-2");
  ASSERT_TRUE(taker && *taker);
  EXPECT_EQ((*taker)->is_maker, false);
  EXPECT_EQ((*taker)->fee, D("0.00001"));
  EXPECT_EQ((*taker)->fee_asset, "BTC");
  EXPECT_EQ((*taker)->quality, core::DataQuality::Partial);
  // Neither side belongs to the account, or no account uid: nothing to read.
  EXPECT_FALSE(*parse_futures_fill_event(documented, map, nullptr, "acc-9"));
  EXPECT_FALSE(*parse_futures_fill_event(documented, map, nullptr, std::nullopt));
  EXPECT_FALSE(*parse_futures_fill_event(J(R"({"event":{"Other":{}}})"), map, nullptr, "acc-1"));
  EXPECT_EQ(parse_futures_fill_event(J(R"({"event":{"execution":{"execution":{"uid":"x"}}}})"), map, nullptr, "a")
                .error()
                .text,
            "esecuzione senza 'order'");
  // Linear contract, no annotation, no fee: no assets; element timestamp; taker.
  auto linear = parse_futures_fill_event(
      J(R"({"timestamp":"1700000000001","event":{"execution":{"execution":{"uid":"x","quantity":"1","price":"2",
          "executionType":"taker","order":{"tradeable":"PF_ETHUSD","direction":"buy"}}}}})"),
      map, nullptr, std::nullopt);
  ASSERT_TRUE(linear && *linear);
  EXPECT_EQ((*linear)->time, 1700000000001);
  EXPECT_EQ((*linear)->pnl_asset, std::nullopt);
  EXPECT_EQ((*linear)->fee_asset, std::nullopt);
  EXPECT_EQ((*linear)->is_maker, false);
  // A time that is there but does not read is named as such; none at all is the event's fault.
  EXPECT_EQ(parse_futures_fill_event(J(R"({"timestamp":"1.5","event":{"execution":{"execution":{"uid":"x",
      "quantity":"1","price":"2","order":{"tradeable":"PF_ETHUSD","direction":"buy"}}}}})"),
                                     map, nullptr, std::nullopt)
                .error()
                .text,
            "campo 'timestamp' non valido");
  EXPECT_EQ(parse_futures_fill_event(J(R"({"event":{"execution":{"execution":{"uid":"x",
      "quantity":"1","price":"2","order":{"tradeable":"PF_ETHUSD","direction":"buy"}}}}})"),
                                     map, nullptr, std::nullopt)
                .error()
                .text,
            "esecuzione senza timestamp");
  EXPECT_EQ(parse_futures_direction("Hold").error().text, "direzione sconosciuta: hold");
}

TEST(KrakenFuturesEvents, OrderAndTriggerEvents) {
  auto map = contracts();
  auto ev = [&](std::string_view name, std::string_view order) {
    return parse_futures_order_event(J(std::string(R"({"timestamp":5,"event":{")") + std::string(name) +
                                       "\":{" + std::string(order) + "}}}"),
                                     map);
  };
  const std::string base = R"("uid":"o1","tradeable":"PF_ETHUSD","direction":"SELL","orderType":"Post","limitPrice":"0")";
  auto filled = ev("OrderUpdated", R"("newOrder":{)" + base + R"(,"quantity":"5","filled":"5","lastUpdateTimestamp":9})");
  ASSERT_TRUE(filled && *filled);
  EXPECT_EQ((*filled)->status, core::OrderStatus::Filled);
  EXPECT_EQ((*filled)->side, core::Side::Sell);
  EXPECT_EQ((*filled)->order_type, core::OrderType::Limit);
  EXPECT_EQ((*filled)->price, std::nullopt);
  EXPECT_EQ((*filled)->created_at, 5);
  EXPECT_EQ((*filled)->updated_at, 9);
  EXPECT_EQ((*ev("OrderPlaced", R"("order":{)" + base + R"(,"quantity":"5","filled":"0"})"))->status,
            core::OrderStatus::New);
  EXPECT_EQ((*ev("OrderPlaced", R"("order":{)" + base + R"(,"quantity":"0"})"))->status, core::OrderStatus::New);
  EXPECT_EQ((*ev("OrderPlaced", R"("order":{)" + base + R"(,"quantity":"5","filled":"1"})"))->status,
            core::OrderStatus::PartiallyFilled);
  EXPECT_EQ((*ev("OrderCancelled", R"("order":{)" + base + R"(,"quantity":"5","filled":"1"})"))->status,
            core::OrderStatus::Canceled);
  EXPECT_EQ((*ev("OrderRejected", R"("order":{)" + base + R"(,"quantity":"5"})"))->status, core::OrderStatus::Rejected);
  EXPECT_FALSE(*ev("OrderNotFound", R"("order":{)" + base + R"(,"quantity":"5"})"));
  EXPECT_FALSE(*ev("OrderPlaced",
                   R"("order":{"uid":"o","tradeable":"X","direction":"Unknown","quantity":"1"})"));
  EXPECT_EQ(ev("OrderPlaced", R"("order":{"uid":"o","tradeable":"X","direction":"hold","quantity":"1"})").error().text,
            "direzione sconosciuta: hold");
  EXPECT_EQ(futures_event_order_type("market"), core::OrderType::Other);
  EXPECT_EQ(futures_event_order_type("CoveredLiquidation"), core::OrderType::Liquidation);

  auto trig = [&](std::string_view name, std::string_view order, std::string_view ts = R"("timestamp":7,)") {
    return parse_futures_trigger_event(J(std::string("{") + std::string(ts) + R"("event":{")" + std::string(name) +
                                         R"(":{"order":{)" + std::string(order) + "}}}}"));
  };
  auto tp = trig("OrderTriggerPlaced", R"("uid":"t1","tradeable":"FI_XBTUSD_240628","orderType":"TAKE_PROFIT",
                                          "reduceOnly":true,"triggerOptions":{"triggerPrice":"40000"})");
  ASSERT_TRUE(tp && *tp);
  EXPECT_EQ((*tp)->kind, core::LevelKind::TakeProfit);
  EXPECT_EQ((*tp)->price, D("40000"));
  EXPECT_EQ((*tp)->instrument.market, core::MarketType::Futures);
  EXPECT_EQ((*tp)->source, core::LevelSource::Broker);
  auto act = trig("OrderTriggerActivated", R"("uid":"t1","tradeable":"PI_XBTUSD","orderType":"take_profit",
                                              "reduceOnly":"yes","triggerOptions":{"triggerPrice":"40000"})");
  ASSERT_TRUE(act && *act);
  EXPECT_EQ((*act)->price, std::nullopt);
  EXPECT_EQ((*act)->instrument.market, core::MarketType::Perpetual);
  EXPECT_FALSE(*trig("OrderTriggerPlaced", R"("tradeable":"X","orderType":"stop","reduceOnly":false)"));
  EXPECT_FALSE(*trig("OrderTriggerPlaced", R"("tradeable":"X","orderType":"stop")"));
  EXPECT_FALSE(*trig("OrderTriggerPlaced", R"("tradeable":"X","orderType":"limit","reduceOnly":true)"));
  EXPECT_EQ((*trig("OrderTriggerPlaced", R"("tradeable":"X","orderType":"stp","reduceOnly":true,"lastUpdateTimestamp":3)", ""))
                ->time,
            3);
  EXPECT_EQ(trig("OrderTriggerPlaced", R"("tradeable":"X","orderType":"stp","reduceOnly":true)", "").error().text,
            "trigger senza timestamp");
}

TEST(KrakenFuturesSnapshots, OpenOrdersPositionsAndAccounts) {
  auto map = contracts();
  auto o = parse_futures_open_order(J(R"({"order_id":"a","symbol":"pi_xbtusd","side":"buy","orderType":"stp",
      "stopPrice":25000,"filledSize":2,"unfilledSize":3,"receivedTime":"2023-11-14T22:13:20Z","status":"untouched",
      "reduceOnly":true})"),
                                    map);
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->order.qty, D("5"));
  EXPECT_EQ(o->order.filled_qty, D("2"));
  EXPECT_EQ(o->order.status, core::OrderStatus::PartiallyFilled);
  EXPECT_EQ(o->order.order_type, core::OrderType::Stop);
  EXPECT_EQ(o->order.stop_price, D("25000"));
  ASSERT_TRUE(o->level);
  EXPECT_EQ(o->level->kind, core::LevelKind::StopLoss);
  EXPECT_EQ(o->level->time, 1700000000000);
  auto plain = parse_futures_open_order(J(R"({"order_id":"a","symbol":"PI_XBTUSD","side":"sell","orderType":"take_profit",
      "stopPrice":0,"unfilledSize":3,"receivedTime":"2023-11-14T22:13:20Z","status":"untouched","reduceOnly":true})"),
                                        map);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->order.status, core::OrderStatus::New);
  EXPECT_EQ(plain->order.qty, D("3"));
  EXPECT_FALSE(plain->level);
  EXPECT_EQ(parse_futures_open_order(J(R"({"symbol":"X","orderType":"lmt","receivedTime":"bad"})"), map).error().text,
            "data non valida: bad");

  FuturesMarkPrices marks{{"PI_XBTUSD", D("36500")}};
  auto pos = parse_futures_open_positions(J(R"({"openPositions":[{"symbol":"PI_XBTUSD","side":"Short","size":-3,"price":36000},
      {"symbol":"PF_ETHUSD","side":"long","size":"2.5"}]})"),
                                          map, marks, 77);
  ASSERT_TRUE(pos);
  ASSERT_EQ(pos->size(), 2u);
  EXPECT_EQ((*pos)[0].direction, core::Direction::Short);
  EXPECT_EQ((*pos)[0].qty, D("3"));
  EXPECT_EQ((*pos)[0].pnl_asset, "BTC");
  EXPECT_EQ((*pos)[0].mark_price, D("36500"));
  EXPECT_EQ((*pos)[1].pnl_asset, std::nullopt);
  EXPECT_EQ((*pos)[1].mark_price, std::nullopt);
  EXPECT_EQ((*pos)[1].updated_at, 77);
  EXPECT_TRUE(parse_futures_open_positions(J("{}"), map, marks, 1)->empty());

  auto acc = parse_futures_accounts(J(R"({"accounts":{
      "b_flex":{"currencies":{"USD":{"quantity":10,"available":5},"XBT":{"quantity":0}},"balanceValue":10,"portfolioValue":11,
                "initialMargin":1,"pnl":0.5},
      "a_cash":{"balances":{"xbt":0.5,"usd":0,"pi_xbtusd":1}},
      "c_flex":{"currencies":{"ETH":{"quantity":"1"}},"portfolioValue":"99"}}})"),
                                    5);
  ASSERT_TRUE(acc);
  ASSERT_EQ(acc->balances.size(), 3u);
  EXPECT_EQ(acc->balances[0].wallet, "futures:a_cash");
  EXPECT_EQ(acc->balances[0].asset, "BTC");
  EXPECT_EQ(acc->balances[1].wallet, "futures:b_flex");
  EXPECT_EQ(acc->balances[1].available, D("5"));
  EXPECT_EQ(acc->balances[2].asset, "ETH");
  ASSERT_TRUE(acc->equity);
  EXPECT_EQ(acc->equity->equity, D("99"));  // the later account in name order
  EXPECT_EQ(acc->equity->currency, "USD");
  auto none = parse_futures_accounts(J(R"({"result":"success"})"), 5);
  EXPECT_TRUE(none->balances.empty());
  EXPECT_FALSE(none->equity);
}

TEST(KrakenFuturesKey, JudgementTimeAndErrors) {
  struct Row {
    std::string_view reply;
    std::optional<K> kind;
    std::string_view text;
  };
  for (const Row& r : {
           Row{R"({"permissions":{"general":"FULL_ACCESS","transfer":"FULL_ACCESS"}})", K::NotReadOnly,
               "la chiave Kraken Futures consente operazioni dispositive: «General API» è «Full Access» (deve essere "
               "«Read Only»); «Withdrawal API» è «Full Access» (deve essere «No Access»). Crea una nuova chiave in "
               "Settings → API."},
           Row{R"({"permissions":{"general":"READ_ONLY","transfer":"FULL_ACCESS"}})", K::NotReadOnly,
               "la chiave Kraken Futures consente operazioni dispositive: «Withdrawal API» è «Full Access» (deve "
               "essere «No Access»). Crea una nuova chiave in Settings → API."},
           Row{R"({"permissions":{"general":"read_only","transfer":"NO_ACCESS"}})", K::MissingPermission,
               "la chiave Kraken Futures ha «General API» = «No Access»: impostala su «Read Only»."},
           Row{R"({"permissions":{"general":"NO_ACCESS","transfer":"NO_ACCESS"}})", K::MissingPermission,
               "la chiave Kraken Futures ha «General API» = «No Access»: impostala su «Read Only»."},
           Row{R"({"accountUid":"u"})", K::UnexpectedResponse, "risposta senza 'permissions'"},
           Row{R"({"permissions":{"transfer":"NO_ACCESS"}})", K::UnexpectedResponse, "campo 'general' mancante"},
           Row{R"({"permissions":{"general":"READ_ONLY"}})", K::UnexpectedResponse, "campo 'transfer' mancante"},
       }) {
    auto key = parse_futures_key_reply(J(r.reply));
    std::expected<KeyPermissions, ConnectorError> p =
        key ? futures_key_permissions(*key) : std::unexpected(key.error());
    ASSERT_FALSE(p) << r.reply;
    EXPECT_EQ(p.error().kind, *r.kind);
    EXPECT_EQ(p.error().text, r.text);
  }
  auto ok = parse_futures_key_reply(J(R"({"accountUid":"u1","allowedCidrBlocks":["a","b"],
      "permissions":{"general":"READ_ONLY","transfer":"NO_ACCESS"}})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->account_uid, "u1");
  auto p = futures_key_permissions(*ok);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->raw_permissions, (std::vector<std::string>{"general:READ_ONLY", "transfer:NO_ACCESS"}));
  EXPECT_EQ(p->can_trade, false);
  ASSERT_EQ(p->notes.size(), 2u);
  EXPECT_EQ(p->notes[1], "Chiave limitata a 2 blocchi di indirizzi IP.");
  EXPECT_EQ(parse_futures_key_reply(J(R"({"allowedCidrBlock":"x","permissions":{"general":"READ_ONLY","transfer":"x"}})"))
                ->allowed_cidrs,
            1u);

  EXPECT_EQ(*parse_futures_server_time(J(R"({"serverTime":"2023-11-14T22:13:20.000Z"})")), 1700000000000);
  EXPECT_EQ(parse_futures_server_time(J("{}")).error().text, "campo 'serverTime' mancante");

  struct Code {
    std::string_view code;
    K kind;
    std::string_view text;
  };
  for (const Code& c : {Code{"nonceDuplicate", K::InvalidCredentials, "Kraken Futures: nonceDuplicate (chiave o firma non valida)"},
                        Code{"api_key_not_found", K::InvalidCredentials, "Kraken Futures: api_key_not_found (chiave o firma non valida)"},
                        Code{"authenticationError", K::InvalidCredentials, "Kraken Futures: authenticationError (chiave o firma non valida)"},
                        Code{"nonceBelowThreshold", K::InvalidCredentials, "Kraken Futures: nonceBelowThreshold (chiave o firma non valida)"},
                        Code{"invalidAccount", K::MissingPermission, "Kraken Futures: invalidAccount"},
                        Code{"accountInactive", K::MissingPermission, "Kraken Futures: accountInactive"},
                        Code{"apiLimitExceeded", K::RateLimited, "Kraken Futures: apiLimitExceeded"},
                        Code{"NonceDuplicate", K::Provider, "Kraken Futures"}}) {
    auto e = futures_error_from_code(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.text, c.text) << c.code;
  }
  EXPECT_EQ(futures_error_from_code("NonceDuplicate").display(), "errore del provider (NonceDuplicate): Kraken Futures");
  EXPECT_EQ(futures_reply_error(J(R"({"result":"error"})"))->code, "unknownError");
  EXPECT_FALSE(futures_reply_error(J(R"({"result":"success","error":"apiLimitExceeded"})")));
  EXPECT_EQ(futures_reply_error(J(R"({"result":"error","error":"authenticationError"})"))->kind, K::InvalidCredentials);
}

}  // namespace
}  // namespace kavro::connectors::kraken
