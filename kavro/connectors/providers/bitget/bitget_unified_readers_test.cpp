#include <gtest/gtest.h>

#include "kavro/connectors/providers/bitget/bitget_test_support.hpp"
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/core/money.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using core::Decimal;
using core::LedgerKind;
using core::MarketType;
using core::PositionSide;

Decimal dec(std::string_view t) { return *core::parse_decimal(t); }

FuturesCatalogue catalogue() {
  FuturesCatalogue c;
  c["BTCUSDT"] = CatalogueEntry{MarketType::Perpetual, std::string("USDT")};
  c["BTCUSD"] = CatalogueEntry{MarketType::Perpetual, std::string("BTC")};
  c["BTCUSD_251226"] = CatalogueEntry{MarketType::Futures, std::nullopt};
  return c;
}

// A fill as /api/v3/trade/fills lists it, with one field replaced or added.
std::string fill(std::string_view category, std::string_view extra = "") {
  return std::string(R"({"execId":"91","orderId":"81","category":")") + std::string(category) +
         R"(","symbol":"BTCUSDT","orderType":"market","side":"buy","execPrice":"60000.5","execQty":"0.01",)"
         R"("execValue":"600.005","tradeScope":"taker","feeDetail":[{"feeCoin":"USDT","fee":"0.36"}],)"
         R"("createdTime":"1759990000000","updatedTime":"1759990000001","execPnl":"12.5")" +
         std::string(extra) + "}";
}

TEST(BitgetUtaFill, SidesMarketsFeesAndTimes) {
  struct Case {
    std::string name;
    std::string item;
    bool hedge;
    MarketType market;
    PositionSide position;
    std::optional<std::string> pnl;
    std::optional<std::string> pnl_asset;
  };
  const std::vector<Case> cases = {
      {"spot in hedge mode stays both, no pnl", fill("SPOT", R"(,"tradeSide":"open")"), true, MarketType::Spot,
       PositionSide::Both, std::nullopt, std::nullopt},
      {"futures buy that opens is long", fill("USDT-FUTURES", R"(,"tradeSide":"open")"), true,
       MarketType::Perpetual, PositionSide::Long, "12.5", "USDT"},
      {"futures buy that closes is short", fill("USDT-FUTURES", R"(,"tradeSide":"close")"), true,
       MarketType::Perpetual, PositionSide::Short, "12.5", "USDT"},
      {"upper-case tradeSide is not a side", fill("USDT-FUTURES", R"(,"tradeSide":"OPEN")"), true,
       MarketType::Perpetual, PositionSide::Both, "12.5", "USDT"},
      {"one-way mode is both", fill("USDT-FUTURES", R"(,"tradeSide":"open")"), false, MarketType::Perpetual,
       PositionSide::Both, "12.5", "USDT"},
      {"margin is no derivative", fill("MARGIN"), true, MarketType::Margin, PositionSide::Both, std::nullopt,
       std::nullopt},
  };
  const auto cat = catalogue();
  for (const auto& c : cases) {
    auto e = parse_bitget_uta_fill(json(c.item), cat, c.hedge);
    ASSERT_TRUE(e.has_value()) << c.name << ": " << e.error().display();
    EXPECT_EQ(e->instrument.market, c.market) << c.name;
    EXPECT_EQ(e->position_side, c.position) << c.name;
    EXPECT_EQ(e->realized_pnl, c.pnl ? std::optional<Decimal>(dec(*c.pnl)) : std::nullopt) << c.name;
    EXPECT_EQ(e->pnl_asset, c.pnl_asset) << c.name;
  }
  auto e = *parse_bitget_uta_fill(json(fill("USDT-FUTURES")), cat, false);
  EXPECT_EQ(e.external_id, "91");
  EXPECT_EQ(e.stream, "usdt-futures");
  EXPECT_EQ(e.order_external_id, std::optional<std::string>("81"));
  EXPECT_EQ(e.qty, dec("0.01"));
  EXPECT_EQ(e.price, dec("60000.5"));
  EXPECT_EQ(e.quote_qty, dec("600.005"));
  EXPECT_EQ(e.fee, dec("0.36"));  // the unified fee keeps its sign
  EXPECT_EQ(e.fee_asset, std::optional<std::string>("USDT"));
  EXPECT_EQ(e.is_maker, std::optional<bool>(false));
  EXPECT_EQ(e.time, 1'759'990'000'000);
  EXPECT_EQ(e.quality, core::DataQuality::Complete);
  EXPECT_EQ(json_field_text(*e.raw, "execId"), std::optional<std::string>("91"));
}

TEST(BitgetUtaFill, CatalogueFallbacksMixedFeesAndFailures) {
  const auto cat = catalogue();
  // Unknown symbols: perpetual, settled in USDT for USDT-FUTURES, in nothing known for COIN-FUTURES.
  auto usdt = *parse_bitget_uta_fill(json(R"({"execId":"1","category":"USDT-FUTURES","symbol":"NEWUSDT","side":"Buy",)"
                                          R"("execQty":"1","execPrice":"2","createdTime":1700000000})"),
                                     cat, false);
  EXPECT_EQ(usdt.instrument.market, MarketType::Perpetual);
  EXPECT_EQ(usdt.pnl_asset, std::optional<std::string>("USDT"));
  EXPECT_EQ(usdt.side, core::Side::Buy);
  EXPECT_EQ(usdt.time, 1'700'000'000'000);  // seconds
  EXPECT_FALSE(usdt.fee.has_value());
  EXPECT_FALSE(usdt.is_maker.has_value());
  auto coin = *parse_bitget_uta_fill(json(R"({"execId":"1","category":"COIN-FUTURES","symbol":"NEWUSD","side":"sell",)"
                                          R"("execQty":"1","execPrice":"2","createdTime":"1700000000000000"})"),
                                     cat, false);
  EXPECT_FALSE(coin.pnl_asset.has_value());
  EXPECT_EQ(coin.time, 1'700'000'000'000);  // microseconds
  auto delivery = *parse_bitget_uta_fill(json(fill("USDC-FUTURES", R"(,"symbol":"BTCUSD_251226")")), cat, false);
  EXPECT_EQ(delivery.instrument.market, MarketType::Futures);
  EXPECT_EQ(delivery.pnl_asset, std::optional<std::string>("USDC"));
  // Two fee coins: only the first one's amounts, and the fill is partial.
  auto mixed = *parse_bitget_uta_fill(
      json(fill("SPOT", R"(,"feeDetail":[{"feeCoin":"BGB","fee":"0.1"},{"feeCoin":"USDT","fee":"0.2"},)"
                        R"({"feeCoin":"BGB","fee":"0.05"}])")),
      cat, false);
  EXPECT_EQ(mixed.fee, dec("0.15"));
  EXPECT_EQ(mixed.fee_asset, std::optional<std::string>("BGB"));
  EXPECT_EQ(mixed.quality, core::DataQuality::Partial);
  auto single = *parse_bitget_uta_fill(json(fill("SPOT", R"(,"feeDetail":{"feeCoin":"BTC","fee":"0.00001"})")), cat,
                                       false);
  EXPECT_EQ(single.fee, dec("0.00001"));

  struct Bad {
    std::string item;
    std::string text;
  };
  const std::vector<Bad> bad = {
      {R"({"symbol":"BTCUSDT","side":"buy"})", "campo 'category' mancante"},
      {R"({"category":"SPOT","side":"buy"})", "campo 'symbol' mancante"},
      {R"({"category":"SPOT","symbol":"BTCUSDT"})", "campo 'side' mancante"},
      {R"({"category":"SPOT","symbol":"BTCUSDT","side":"HOLD"})", "lato sconosciuto: hold"},
      {fill("SPOT", R"(,"feeDetail":{"feeCoin":"USDT","fee":"abc"})"), "campo 'fee' non valido"},
      {fill("SPOT", R"(,"execId":"")"), "campo 'execId' mancante"},
      {fill("SPOT", R"(,"execQty":"x")"), "campo 'execQty' non valido"},
      {fill("SPOT", R"(,"createdTime":"1759990000000.5")"), "campo 'createdTime' mancante"},
  };
  for (const auto& b : bad) {
    auto r = parse_bitget_uta_fill(json(b.item), cat, true);
    ASSERT_FALSE(r.has_value()) << b.item;
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::UnexpectedResponse);
    EXPECT_TRUE(r.error().text.starts_with(b.text)) << r.error().text;
  }
}

std::string order(std::string_view extra) {
  return std::string(R"({"orderId":"81","category":"USDT-FUTURES","symbol":"BTCUSDT","side":"sell",)"
                     R"("createdTime":"1759990000000","updatedTime":"1759990500000")") +
         std::string(extra) + "}";
}

TEST(BitgetUtaOrder, QuantitiesLevelsTypesAndFlags) {
  const auto cat = catalogue();
  auto bare = *parse_bitget_uta_order(json(order("")), cat);
  EXPECT_EQ(bare.order.qty, Decimal{});
  EXPECT_EQ(bare.order.filled_qty, std::optional<Decimal>(Decimal{}));
  EXPECT_EQ(bare.order.status, core::OrderStatus::Other);
  EXPECT_EQ(bare.order.order_type, core::OrderType::Other);
  EXPECT_FALSE(bare.order.reduce_only.has_value());
  EXPECT_EQ(bare.order.updated_at, std::optional<std::int64_t>(1'759'990'500'000));
  EXPECT_TRUE(bare.levels.empty());

  auto full = *parse_bitget_uta_order(
      json(order(R"(,"qty":"0.5","cumExecQty":"0.2","orderStatus":"live","orderType":"limit","price":"61000",)"
                 R"("avgPrice":"0","stopLoss":"0","takeProfit":"65000","reduceOnly":"YES","holdMode":"hedge_mode",)"
                 R"("posSide":"short")")),
      cat);
  EXPECT_EQ(full.order.qty, dec("0.5"));
  EXPECT_EQ(full.order.filled_qty, dec("0.2"));
  EXPECT_EQ(full.order.status, core::OrderStatus::PartiallyFilled);
  EXPECT_EQ(full.order.order_type, core::OrderType::Limit);
  EXPECT_EQ(full.order.price, dec("61000"));
  EXPECT_FALSE(full.order.avg_price.has_value());
  EXPECT_FALSE(full.order.sl.has_value());
  EXPECT_EQ(full.order.tp, dec("65000"));
  EXPECT_EQ(full.order.reduce_only, std::optional<bool>(true));
  EXPECT_EQ(full.order.position_side, PositionSide::Short);
  EXPECT_EQ(full.order.stream, "usdt-futures");
  ASSERT_EQ(full.levels.size(), 1U);
  EXPECT_EQ(full.levels[0].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(full.levels[0].order_external_id, std::optional<std::string>("81"));
  EXPECT_EQ(full.levels[0].time, 1'759'990'000'000);
  EXPECT_EQ(full.levels[0].source, core::LevelSource::Broker);

  // Liquidation whatever the order type; a JSON true is not "yes"; posSide needs the hedge hold mode.
  auto liq = *parse_bitget_uta_order(
      json(order(R"(,"execType":"liquidation","orderType":"limit","reduceOnly":true,"posSide":"long")")), cat);
  EXPECT_EQ(liq.order.order_type, core::OrderType::Liquidation);
  EXPECT_EQ(liq.order.reduce_only, std::optional<bool>(false));
  EXPECT_EQ(liq.order.position_side, PositionSide::Both);
  auto both = *parse_bitget_uta_order(
      json(order(R"(,"stopLoss":"58000","takeProfit":"65000","orderStatus":"filled","cumExecQty":"1")")), cat);
  ASSERT_EQ(both.levels.size(), 2U);
  EXPECT_EQ(both.levels[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(both.levels[1].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(both.order.qty, dec("1"));  // no qty: the filled quantity

  for (std::string_view key : {"orderId", "category", "symbol", "side"}) {
    core::json::Object o = *json(order("")).as_object();
    o.erase(key);
    auto r = parse_bitget_uta_order(Value::object(std::move(o)), cat);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().text, "campo '" + std::string(key) + "' mancante");
  }
}

TEST(BitgetUtaFinancialRecord, KindsSkipsAndFeeRows) {
  const auto cat = catalogue();
  struct Case {
    std::string type;
    std::string amount;
    std::optional<LedgerKind> kind;  // none: the record is skipped
  };
  const std::vector<Case> cases = {
      {"contract_main_settle_fee", "-0.3", LedgerKind::Funding},
      {"TRANSFER_IN", "10", LedgerKind::TransferIn},
      {"TRANSFER_OUT_WITHDRAW", "5", LedgerKind::TransferIn},  // the sign decides
      {"TRANSFER_OUT", "-5", LedgerKind::TransferOut},
      {"DEPOSIT", "100", LedgerKind::Deposit},
      {"WITHDRAW", "-100", LedgerKind::Withdrawal},
      {"INTEREST_PAY", "-0.01", LedgerKind::Interest},
      {"TRADING_BONUS", "1", LedgerKind::Rebate},
      {"CONVERT_IN", "3", LedgerKind::Conversion},
      {"SOMETHING_ELSE", "1", LedgerKind::Other},
      {"open_long", "1", std::nullopt},
      {"Close_Short", "1", std::nullopt},
      {"SPOT_DEAL_IN", "1", std::nullopt},
      {"BUY", "1", std::nullopt},
      {"EXCHANGE_OUT", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rows = parse_bitget_uta_financial_record(
        json(R"({"id":"7","category":"USDT-FUTURES","symbol":"BTCUSDT","type":")" + c.type + R"(","amount":")" +
             c.amount + R"(","coin":"USDT","ts":"1759990000000"})"),
        cat);
    ASSERT_TRUE(rows.has_value()) << c.type << ": " << rows.error().display();
    if (!c.kind) {
      EXPECT_TRUE(rows->empty()) << c.type;
      continue;
    }
    ASSERT_EQ(rows->size(), 1U) << c.type;
    EXPECT_EQ((*rows)[0].kind, *c.kind) << c.type;
    EXPECT_EQ((*rows)[0].amount, dec(c.amount)) << c.type;
    EXPECT_EQ((*rows)[0].description, std::optional<std::string>("Bitget UTA " + ascii_upper(c.type)));
    EXPECT_EQ((*rows)[0].stream, "usdt-futures");
    ASSERT_TRUE((*rows)[0].instrument.has_value());
    EXPECT_EQ((*rows)[0].instrument->market, MarketType::Perpetual);
  }
  // Amount 0 with a fee: only the fee row, always a cost; no category: "other", no symbol: no instrument.
  auto fee_only = *parse_bitget_uta_financial_record(
      json(R"({"id":"8","type":"SERVICE_FEE","amount":"0","fee":"0.5","coin":"BGB","ts":1759990000000})"), cat);
  ASSERT_EQ(fee_only.size(), 1U);
  EXPECT_EQ(fee_only[0].external_id, "8:fee");
  EXPECT_EQ(fee_only[0].kind, LedgerKind::Fee);
  EXPECT_EQ(fee_only[0].amount, dec("-0.5"));
  EXPECT_EQ(fee_only[0].stream, "other");
  EXPECT_FALSE(fee_only[0].instrument.has_value());
  EXPECT_EQ(fee_only[0].description, std::optional<std::string>("Bitget UTA SERVICE_FEE (commissione)"));
  auto both = *parse_bitget_uta_financial_record(
      json(R"({"id":"9","category":"SPOT","type":"DEPOSIT","amount":"2","fee":"-0.1","coin":"ETH","ts":1759990000000})"),
      cat);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0].external_id, "9");
  EXPECT_EQ(both[1].amount, dec("-0.1"));
  auto zero_fee = *parse_bitget_uta_financial_record(
      json(R"({"id":"9","type":"DEPOSIT","amount":"2","fee":"0","coin":"ETH","ts":1759990000000})"), cat);
  EXPECT_EQ(zero_fee.size(), 1U);
  // A failing record gives neither row.
  auto bad = parse_bitget_uta_financial_record(
      json(R"({"id":"9","type":"DEPOSIT","amount":"2","fee":"x","coin":"ETH","ts":1759990000000})"), cat);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("campo 'fee' non valido"));
  auto no_ts = parse_bitget_uta_financial_record(json(R"({"id":"9","type":"DEPOSIT","amount":"2","coin":"ETH"})"), cat);
  ASSERT_FALSE(no_ts.has_value());
  EXPECT_EQ(no_ts.error().text, "campo 'ts' mancante");
}

TEST(BitgetUtaAssets, BalancesAndEquity) {
  auto parsed = parse_bitget_uta_assets(
      json(R"({"accountEquity":"11000.5","usdtEquity":"11000.5","imr":"120","mmr":"12","unrealisedPnl":"-3.25",)"
           R"("assets":[{"coin":"USDT","equity":"10000","balance":"10000","available":"9800","locked":"200"},)"
           R"({"coin":"ETH","balance":"0","available":"0"},{"coin":"BTC","balance":"0.0150","available":"0.0150",)"
           R"("locked":""}]})"),
      kNow);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  ASSERT_EQ(parsed->balances.size(), 2U);
  EXPECT_EQ(parsed->balances[0].wallet, "unified");
  EXPECT_EQ(parsed->balances[0].asset, "USDT");
  EXPECT_EQ(parsed->balances[0].total, dec("10000"));
  EXPECT_EQ(parsed->balances[0].locked, dec("200"));
  EXPECT_EQ(parsed->balances[1].asset, "BTC");
  EXPECT_FALSE(parsed->balances[1].locked.has_value());
  EXPECT_EQ(parsed->balances[1].time, kNow);
  EXPECT_EQ(parsed->equity.currency, "USD");
  EXPECT_EQ(parsed->equity.equity, dec("11000.5"));
  EXPECT_EQ(parsed->equity.margin_used, dec("120"));
  EXPECT_EQ(parsed->equity.unrealized_pnl, dec("-3.25"));
  EXPECT_FALSE(parsed->equity.balance.has_value());

  auto empty = *parse_bitget_uta_assets(json(R"({"assets":[]})"), kNow);
  EXPECT_TRUE(empty.balances.empty());
  EXPECT_EQ(empty.equity.currency, "USD");
  EXPECT_FALSE(empty.equity.equity.has_value());
  auto no_coin = parse_bitget_uta_assets(json(R"({"assets":[{"balance":"1"}]})"), kNow);
  ASSERT_FALSE(no_coin.has_value());
  EXPECT_EQ(no_coin.error().text, "campo 'coin' mancante");
}

TEST(BitgetPositionsUnified, FieldNamesDirectionAndDroppedValues) {
  const auto items = json(
      R"([{"symbol":"btcusdt","posSide":"short","total":"-3","avgPrice":"60000","markPrice":"60100",)"
      R"("unrealisedPnl":"-300","positionBalance":"900","leverage":"20","liquidationPrice":"0","stopLoss":"0",)"
      R"("takeProfit":"55000","createdTime":"1759000000000","holdSide":"long","openPriceAvg":"1"},)"
      R"({"symbol":"BTCUSD","posSide":"SHORT","total":"0.5","marginCoin":"btc","liquidationPrice":"-1"},)"
      R"({"symbol":"ETHUSDT","posSide":"long","total":"0"}])");
  auto p = parse_bitget_positions(*items.as_array(), catalogue(), PositionForm::Unified, kNow);
  ASSERT_TRUE(p.has_value()) << p.error().display();
  ASSERT_EQ(p->size(), 2U);
  const auto& a = (*p)[0];
  EXPECT_EQ(a.instrument.symbol, "BTCUSDT");
  EXPECT_EQ(a.direction, core::Direction::Short);
  EXPECT_EQ(a.qty, dec("3"));
  EXPECT_EQ(a.entry_price, dec("60000"));
  EXPECT_EQ(a.unrealized_pnl, dec("-300"));
  EXPECT_EQ(a.margin, dec("900"));
  EXPECT_EQ(a.pnl_asset, std::optional<std::string>("USDT"));
  EXPECT_FALSE(a.liquidation_price.has_value());
  EXPECT_FALSE(a.sl.has_value());
  EXPECT_EQ(a.tp, dec("55000"));
  EXPECT_EQ(a.opened_at, std::optional<std::int64_t>(1'759'000'000'000));
  EXPECT_EQ(a.updated_at, kNow);
  const auto& b = (*p)[1];
  EXPECT_EQ(b.direction, core::Direction::Long);  // only the lower-case "short" counts
  EXPECT_EQ(b.pnl_asset, std::optional<std::string>("BTC"));
  EXPECT_FALSE(b.liquidation_price.has_value());
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
