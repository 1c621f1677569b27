#include <gtest/gtest.h>

#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/test_support.hpp"

namespace kavro::connectors::bybit {
namespace {

using core::Decimal;
using core::MarketType;
using test::json;

Decimal dec(std::string_view t) { return *Decimal::parse(t); }
std::optional<Decimal> odec(std::string_view t) { return Decimal::parse(t); }

std::string err(const std::expected<auto, ConnectorError>& r) {
  return r ? std::string("ok") : r.error().display();
}

constexpr std::string_view kBad = "risposta inattesa dal provider: ";

BybitInstrumentMap sample_map() {
  BybitInstrumentMap map;
  auto spot = core::Instrument::make("BTCUSDT", MarketType::Spot, core::AssetClass::Crypto);
  spot.base = "BTC";
  spot.quote = "USDT";
  bybit_remember_instrument(map, "spot", spot);
  auto odd = core::Instrument::make("ODDUSDT", MarketType::Futures, core::AssetClass::Crypto);
  odd.settle = "usdc";
  bybit_remember_instrument(map, "linear", odd);
  auto bare = core::Instrument::make("BAREUSDT", MarketType::Futures, core::AssetClass::Crypto);
  bybit_remember_instrument(map, "linear", bare);
  return map;
}

TEST(BybitHelpers, MarketAndSettleRules) {
  const BybitInstrumentMap map = sample_map();
  const struct {
    const char* category;
    const char* symbol;
    MarketType market;
    std::optional<std::string> settle;
  } cases[] = {
      {"linear", "BTCUSDT", MarketType::Perpetual, "USDT"},
      {"linear", "BTCPERP", MarketType::Perpetual, "USDC"},
      {"linear", "ETHUSDC", MarketType::Perpetual, "USDC"},
      {"linear", "BTC-26DEC25", MarketType::Futures, std::nullopt},
      {"linear", "BTCUSDT-26DEC25", MarketType::Futures, std::nullopt},
      {"linear", "SDT", MarketType::Perpetual, std::nullopt},
      {"inverse", "BTCUSD", MarketType::Perpetual, "BTC"},
      {"inverse", "ETHUSDZ25", MarketType::Futures, "ETH"},
      {"inverse", "BTCUSDH5", MarketType::Perpetual, "BTC"},
      {"inverse", "USDTUSD", MarketType::Perpetual, std::nullopt},
      {"inverse", "XBT", MarketType::Perpetual, "XBT"},
      {"option", "BTC-30DEC25-90000-C", MarketType::Options, std::nullopt},
      {"spot", "BTCUSDT", MarketType::Spot, std::nullopt},
      {"linear", "ODDUSDT", MarketType::Futures, "usdc"},    // the map wins
      {"linear", "BAREUSDT", MarketType::Futures, "USDT"},   // no settle stored: the suffix rule
      {"inverse", "ODDUSDT", MarketType::Perpetual, "ODD"},  // the key includes the category
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bybit_market_of(map, c.category, c.symbol), c.market) << c.category << " " << c.symbol;
    EXPECT_EQ(bybit_settle_coin(map, c.category, c.symbol), c.settle) << c.category << " " << c.symbol;
  }
  EXPECT_EQ(*bybit_side("SELL"), core::Side::Sell);
  EXPECT_EQ(*bybit_side("buy"), core::Side::Buy);
  EXPECT_EQ(bybit_side("Sell ").error().display(), std::string(kBad) + "lato sconosciuto: Sell ");
  EXPECT_FALSE(bybit_side("bUY"));
  EXPECT_FALSE(bybit_side(""));
  const auto e = bybit_ledger_entry("x", "unified", core::LedgerKind::Fee, "usdtè", dec("1"), 5, std::nullopt,
                                    std::nullopt, json("{}"));
  EXPECT_EQ(e.asset, "USDTè");
  EXPECT_EQ(e.source, core::SourceKind::Api);
}

std::string order_page(std::string_view fields) {
  return std::string(R"({"list":[{"orderId":"o1","symbol":"BTCUSDT","side":"Buy","createdTime":"1700000000000",)") +
         std::string(fields) + "}]}";
}

TEST(BybitOrders, TypesStatusesLevelsAndQuantities) {
  const BybitInstrumentMap map;
  struct Case {
    const char* fields;
    core::OrderType type;
    core::OrderStatus status;
    const char* qty;
    std::size_t levels;
  };
  const Case cases[] = {
      {R"("orderStatus":"New","orderType":"Limit","price":"30000","qty":"0.01","cumExecQty":"0","avgPrice":"")",
       core::OrderType::Limit, core::OrderStatus::New, "0.01", 0},
      {R"("orderType":"Market","marketUnit":"quoteCoin","qty":"100","cumExecQty":"0.0015","orderStatus":"Filled")",
       core::OrderType::Market, core::OrderStatus::Filled, "0.0015", 0},
      {R"("orderType":"Market","marketUnit":"quoteCoin","qty":"100","cumExecQty":"0")", core::OrderType::Market,
       core::OrderStatus::Other, "100", 0},
      {R"("stopOrderType":"StopLoss","orderType":"Market","triggerPrice":"25000","orderStatus":"Untriggered")",
       core::OrderType::Stop, core::OrderStatus::New, "0", 1},
      {R"("stopOrderType":"StopLoss","orderType":"Market","triggerPrice":"25000","orderStatus":"Deactivated","updatedTime":"1700000005000")",
       core::OrderType::Stop, core::OrderStatus::Canceled, "0", 2},
      {R"("stopOrderType":"StopLoss","orderType":"Market","triggerPrice":"25000","orderStatus":"Deactivated","updatedTime":"1700000000000")",
       core::OrderType::Stop, core::OrderStatus::Canceled, "0", 1},
      {R"("stopOrderType":"PartialTakeProfit","orderType":"Limit","triggerPrice":"9","orderStatus":"PartiallyFilledCanceled","updatedTime":"1700000009000")",
       core::OrderType::TakeProfitLimit, core::OrderStatus::Canceled, "0", 2},
      {R"("stopOrderType":"Stop","orderType":"Market","triggerPrice":"25000","orderStatus":"Cancelled","updatedTime":"1700000009000")",
       core::OrderType::Stop, core::OrderStatus::Canceled, "0", 0},
      {R"("orderType":"Limit","orderStatus":"PartiallyFilledCanceled","updatedTime":"1700000009000")",
       core::OrderType::Limit, core::OrderStatus::Canceled, "0", 0},
      {R"("stopOrderType":"TrailingStop","orderType":"Limit")", core::OrderType::TrailingStop, core::OrderStatus::Other,
       "0", 0},
      {R"("stopOrderType":"tpslOrder","orderType":"Limit")", core::OrderType::StopLimit, core::OrderStatus::Other, "0",
       0},
      {R"("orderType":"LIMIT","orderStatus":"Rejected")", core::OrderType::Limit, core::OrderStatus::Rejected, "0", 0},
      {R"("orderType":"market","orderStatus":"Triggered")", core::OrderType::Market, core::OrderStatus::Other, "0", 0},
      {R"("orderType":"Block")", core::OrderType::Other, core::OrderStatus::Other, "0", 0},
      {R"("stopLoss":"0","takeProfit":"0","orderType":"Limit")", core::OrderType::Limit, core::OrderStatus::Other, "0",
       0},
      {R"("stopLoss":"27000","orderType":"Limit","price":"-1")", core::OrderType::Limit, core::OrderStatus::Other, "0",
       1},
      {R"("stopLoss":"27000","takeProfit":"31000","orderType":"Limit","orderStatus":"Created")", core::OrderType::Limit,
       core::OrderStatus::New, "0", 2},
  };
  for (const auto& c : cases) {
    auto page = bybit_order_rows(json(order_page(c.fields)), "linear", map);
    ASSERT_TRUE(page) << c.fields << " " << page.error().display();
    ASSERT_EQ(page->orders.size(), 1u);
    const db::Order& o = page->orders[0];
    EXPECT_EQ(o.order_type, c.type) << c.fields;
    EXPECT_EQ(o.status, c.status) << c.fields;
    EXPECT_EQ(o.qty, dec(c.qty)) << c.fields;
    EXPECT_EQ(page->levels.size(), c.levels) << c.fields;
    EXPECT_EQ(o.stream, "linear");
    EXPECT_EQ(o.instrument, (core::InstrumentKey{"BTCUSDT", MarketType::Perpetual}));
    EXPECT_EQ(o.price.has_value(), std::string_view(c.fields).find(R"("price":"30000")") != std::string_view::npos);
  }
  auto withdrawn = bybit_order_rows(
      json(order_page(
          R"("stopOrderType":"StopLoss","orderType":"Market","triggerPrice":"25000","orderStatus":"Deactivated","updatedTime":"1700000005000")")),
      "linear", map);
  ASSERT_EQ(withdrawn->levels.size(), 2u);
  EXPECT_EQ(withdrawn->levels[0].price, odec("25000"));
  EXPECT_EQ(withdrawn->levels[0].time, 1'700'000'000'000);
  EXPECT_EQ(withdrawn->levels[1].price, std::nullopt);
  EXPECT_EQ(withdrawn->levels[1].time, 1'700'000'005'000);
  EXPECT_EQ(withdrawn->levels[1].order_external_id, "o1");
  EXPECT_EQ(withdrawn->orders[0].stop_price, odec("25000"));

  auto idx = bybit_order_rows(json(R"({"list":[
      {"orderId":"a","symbol":"X","side":"Buy","createdTime":1700000000,"positionIdx":0},
      {"orderId":"b","symbol":"X","side":"Sell","createdTime":"1700000000000","positionIdx":"2"},
      {"orderId":"c","symbol":"X","side":"Sell","createdTime":"1700000000000"}]})"),
                              "linear", map);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->position_idx, (PositionIdxByOrder{{"a", 0}, {"b", 2}}));
  EXPECT_EQ(idx->orders[0].position_side, core::PositionSide::Both);
  EXPECT_EQ(idx->orders[0].created_at, 1'700'000'000'000);  // seconds scaled
  EXPECT_EQ(idx->orders[1].position_side, core::PositionSide::Short);
  EXPECT_EQ(idx->orders[2].position_side, core::PositionSide::Both);

  for (const char* empty : {"{}", R"({"list":[]})", R"({"list":{}})", "[]"}) {
    auto p = bybit_order_rows(json(empty), "spot", map);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->orders.empty() && p->levels.empty() && p->position_idx.empty());
  }
  const struct {
    const char* page;
    const char* error;
  } bad[] = {
      {R"({"list":[{"symbol":"X","side":"Buy","createdTime":"1"}]})", "campo 'orderId' mancante"},
      {R"({"list":[{"orderId":"o","symbol":"","side":"Buy","createdTime":"1"}]})", "campo 'symbol' mancante"},
      {R"({"list":[{"orderId":"o","symbol":"X","side":"Buy","createdTime":"0"}]})",
       "campo 'createdTime' non valido"},
      {R"({"list":[{"orderId":"o","symbol":"X","side":"Buy"}]})", "campo 'createdTime' mancante"},
      {R"({"list":[{"orderId":"o","symbol":"X","createdTime":"1","price":"abc"}]})", "campo 'side' mancante"},
      {R"({"list":[{"orderId":"o","symbol":"X","side":"Buy","createdTime":"1","price":"abc"}]})", "campo 'price' non valido"},
      {R"({"list":[{"orderId":"o","symbol":"X","side":"Buy","createdTime":"1","stopLoss":"x","price":"abc"}]})",
       "campo 'stopLoss' non valido"},
      {R"({"list":[{"orderId":"o","symbol":"X","side":"long","createdTime":"1"}]})", "lato sconosciuto: long"},
      {R"({"list":[{"orderId":"o","symbol":"X","side":"Buy","createdTime":"1"},{"orderId":"p","symbol":"X","createdTime":"1"}]})",
       "campo 'side' mancante"},
  };
  for (const auto& b : bad) {
    auto p = bybit_order_rows(json(b.page), "linear", map);
    ASSERT_FALSE(p) << b.page;
    EXPECT_TRUE(p.error().display().starts_with(std::string(kBad) + b.error)) << p.error().display();
  }
}

std::string fill(std::string_view fields) {
  return std::string(R"({"execId":"e1","symbol":"BTCUSDT","execTime":"1700000000000","side":"Buy",)") +
         std::string(fields) + "}";
}

TEST(BybitExecutions, FillsFeeCoinsAndDrops) {
  const BybitInstrumentMap map = sample_map();
  const PositionIdxByOrder positions{{"short-order", 2}, {"long-order", 1}};
  auto one = [&](std::string_view f, std::string_view category = "linear", bool pre = false) {
    return bybit_execution_rows(json("{\"list\":[" + fill(f) + "]}"), category, map, positions, pre);
  };
  auto linear = one(
      R"("execType":"Trade","execQty":"0.01","execPrice":"60000","execValue":"600","execFee":"0.33","feeCurrency":"USDT","isMaker":false,"orderId":"short-order")");
  ASSERT_TRUE(linear);
  ASSERT_EQ(linear->executions.size(), 1u);
  const db::Execution& e = linear->executions[0];
  EXPECT_EQ(e.qty, dec("0.01"));
  EXPECT_EQ(e.price, dec("60000"));
  EXPECT_EQ(e.quote_qty, odec("600"));
  EXPECT_EQ(e.fee, odec("0.33"));
  EXPECT_EQ(e.fee_asset, "USDT");
  EXPECT_EQ(e.is_maker, false);
  EXPECT_EQ(e.quality, core::DataQuality::Complete);
  EXPECT_EQ(e.stream, "linear");
  EXPECT_EQ(e.position_side, core::PositionSide::Short);
  EXPECT_EQ(e.order_external_id, "short-order");
  EXPECT_TRUE(e.raw.has_value());

  const struct {
    const char* fields;
    const char* category;
    std::optional<std::string> fee_asset;
    core::DataQuality quality;
    std::optional<Decimal> quote_qty;
    core::PositionSide side;
  } cases[] = {
      {R"("execQty":"1","execPrice":"1","execFee":"0.1","execValue":"0")", "linear", "USDT", core::DataQuality::Complete,
       std::nullopt, core::PositionSide::Both},
      {R"("execQty":"1","execPrice":"1","execFee":"-0.1","execValue":"5","orderId":"long-order")", "inverse", "BTC",
       core::DataQuality::Complete, std::nullopt, core::PositionSide::Long},
      {R"("execQty":"1","execPrice":"1","execFee":"0.1","orderId":"unknown")", "spot", "BTC",
       core::DataQuality::Complete, std::nullopt, core::PositionSide::Both},  // taker buy: base
      {R"("execQty":"1","execPrice":"1","execFee":"0.1","isMaker":true,"feeRate":"0.001")", "spot", "BTC",
       core::DataQuality::Complete, std::nullopt, core::PositionSide::Both},
      {R"("execQty":"1","execPrice":"1","execFee":"0.1","isMaker":true,"feeRate":"-0.0001")", "spot", "USDT",
       core::DataQuality::Complete, std::nullopt, core::PositionSide::Both},
      {R"("execQty":"1","execPrice":"1","execFee":"0.1","isMaker":true)", "spot", "USDT", core::DataQuality::Complete,
       std::nullopt, core::PositionSide::Both},
      {R"("execQty":"1","execPrice":"1","execFee":"0.1","isMaker":true,"feeRate":"x")", "spot", "USDT",
       core::DataQuality::Complete, std::nullopt, core::PositionSide::Both},
      {R"("execQty":"1","execPrice":"1","execFee":"0","execValue":"2")", "option", std::nullopt,
       core::DataQuality::Partial, odec("2"), core::PositionSide::Both},
      {R"("execQty":"1","execPrice":"1")", "option", std::nullopt, core::DataQuality::Complete, std::nullopt,
       core::PositionSide::Both},
  };
  for (const auto& c : cases) {
    auto p = one(c.fields, c.category);
    ASSERT_TRUE(p) << c.fields << " " << p.error().display();
    ASSERT_EQ(p->executions.size(), 1u) << c.fields;
    EXPECT_EQ(p->executions[0].fee_asset, c.fee_asset) << c.fields;
    EXPECT_EQ(p->executions[0].quality, c.quality) << c.fields;
    EXPECT_EQ(p->executions[0].quote_qty, c.quote_qty) << c.fields;
    EXPECT_EQ(p->executions[0].position_side, c.side) << c.fields;
  }
  // How much of the position a derivatives fill closed (`closedSize`) is
  // what it did: opened or added, reduced or closed, or reversed. Spot fills
  // and unreadable sizes say nothing.
  const struct {
    const char* closed;  // the member, or nothing
    const char* category;
    std::optional<core::EntryKind> entry;
  } kinds[] = {
      {R"(,"closedSize":"0")", "linear", core::EntryKind::In},
      {R"(,"closedSize":"0.010")", "linear", core::EntryKind::Out},
      {R"(,"closedSize":"0.004")", "linear", core::EntryKind::InOut},
      {R"(,"closedSize":"0.01")", "inverse", core::EntryKind::Out},
      {"", "linear", std::nullopt},
      {R"(,"closedSize":"")", "linear", std::nullopt},
      {R"(,"closedSize":"x")", "linear", std::nullopt},
      {R"(,"closedSize":"0")", "spot", std::nullopt},
  };
  for (const auto& k : kinds) {
    auto p = one(std::string(R"("execQty":"0.01","execPrice":"60000","execValue":"600")") + k.closed, k.category);
    ASSERT_TRUE(p && p->executions.size() == 1u) << k.closed;
    EXPECT_EQ(p->executions[0].entry, k.entry) << k.closed << " " << k.category;
  }

  // A spot sell by a taker pays in quote; a maker sell without rate in base; an unknown spot symbol has no coin.
  auto sell = bybit_execution_rows(
      json(R"({"list":[{"execId":"s1","symbol":"BTCUSDT","execTime":"1","side":"Sell","execQty":"1","execPrice":"1","execFee":"1"},
                       {"execId":"s2","symbol":"BTCUSDT","execTime":"1","side":"Sell","execQty":"1","execPrice":"1","execFee":"1","isMaker":"1"},
                       {"execId":"s3","symbol":"ETHUSDT","execTime":"1","side":"Sell","execQty":"1","execPrice":"1","execFee":"1"}]})"),
      "spot", map, {}, false);
  ASSERT_TRUE(sell);
  EXPECT_EQ(sell->executions[0].fee_asset, "USDT");
  EXPECT_EQ(sell->executions[1].fee_asset, "BTC");
  EXPECT_EQ(sell->executions[2].fee_asset, std::nullopt);
  EXPECT_EQ(sell->executions[2].quality, core::DataQuality::Partial);

  for (const char* dropped : {R"("execType":"Settle","execQty":"1","execPrice":"1")",
                              R"("execType":"ForwardSplitSettle","execQty":"1","execPrice":"1")",
                              R"("execType":"ReverseSplitSettle")", R"("execType":"Funding","execFee":"0.5")",
                              R"("execQty":"0","execPrice":"1")"}) {
    auto p = one(dropped);
    ASSERT_TRUE(p) << dropped;
    EXPECT_TRUE(p->executions.empty() && p->ledger.empty()) << dropped;
  }
  // Pre-upgrade funding rows become ledger entries; the coin stays as found.
  auto funding = [&](std::string_view f, std::string_view category = "linear") {
    return one(std::string(R"("execType":"Funding",)") + std::string(f), category, true);
  };
  auto paid = funding(R"("execFee":"0.5","feeCurrency":"usdc")");
  ASSERT_EQ(paid->ledger.size(), 1u);
  EXPECT_EQ(paid->ledger[0].external_id, "prefund:e1");
  EXPECT_EQ(paid->ledger[0].amount, dec("-0.5"));
  EXPECT_EQ(paid->ledger[0].asset, "usdc");
  EXPECT_EQ(paid->ledger[0].kind, core::LedgerKind::Funding);
  EXPECT_EQ(paid->ledger[0].description, "Funding (storico pre-upgrade)");
  EXPECT_EQ(funding(R"("execFee":"-0.2")")->ledger.at(0).amount, dec("0.2"));  // settle coin from the symbol
  EXPECT_TRUE(funding(R"("execFee":"0","feeCurrency":"USDC")")->ledger.empty());
  EXPECT_TRUE(funding(R"("execFee":"1")", "spot")->ledger.empty());  // the spot rule is not used for funding

  const struct {
    const char* row;
    const char* error;
  } bad[] = {
      {R"({"symbol":"X","execTime":"1","side":"Buy","execQty":"1","execPrice":"1"})", "campo 'execId' mancante"},
      {R"({"execId":"e","symbol":"X","execTime":"x","side":"Buy"})", "campo 'execTime' non valido"},
      {R"({"execId":"e","symbol":"X","side":"Buy"})", "campo 'execTime' mancante"},
      {R"({"execType":"Settle","execId":"e","symbol":"X","execTime":"1","execFee":"bad"})", "campo 'execFee' non valido"},
      {R"({"execType":"Funding","execId":"e","execTime":"1"})", "campo 'symbol' mancante"},
      {R"({"execId":"e","symbol":"X","execTime":"1","execPrice":"1"})", "campo 'execQty' mancante"},
      {R"({"execId":"e","symbol":"X","execTime":"1","execQty":"1","side":"Long"})", "lato sconosciuto: Long"},
      {R"({"execId":"e","symbol":"X","execTime":"1","execQty":"1","side":"Buy"})", "campo 'execPrice' mancante"},
      {R"({"execId":"e","symbol":"X","execTime":"1","execQty":"1","side":"Buy","execPrice":"1","execValue":"?"})",
       "campo 'execValue' non valido"},
  };
  for (const auto& b : bad) {
    auto p = bybit_execution_rows(json(std::string("{\"list\":[") + fill(R"("execQty":"1","execPrice":"1")") + "," +
                                       b.row + "]}"),
                                  "linear", map, positions, false);
    ASSERT_FALSE(p) << b.row;
    EXPECT_TRUE(p.error().display().starts_with(std::string(kBad) + b.error)) << p.error().display();
  }
  // execValue is not read at all for inverse.
  EXPECT_TRUE(one(R"("execQty":"1","execPrice":"1","execValue":"?")", "inverse"));
}

TEST(BybitClosedPnl, EntriesIdsAndDrops) {
  const BybitInstrumentMap map;
  auto page = bybit_closed_pnl_rows(json(R"({"list":[
      {"closedPnl":"-12.5","symbol":"BTCUSDT","orderId":"X","updatedTime":"1700000000000","closedSize":"0.01","avgExitPrice":"61000","avgEntryPrice":"62250"},
      {"closedPnl":"1","symbol":"NOSUFFIX","orderId":"Y","updatedTime":"1700000000000"},
      {"closedPnl":"0","symbol":"ETHPERP","orderId":"Z","updatedTime":"1700000001","avgExitPrice":"3000","avgEntryPrice":"2900"}]})"),
                                    "linear", map);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  const db::LedgerEntry& a = (*page)[0];
  EXPECT_EQ(a.kind, core::LedgerKind::RealizedPnl);
  EXPECT_EQ(a.amount, dec("-12.5"));
  EXPECT_EQ(a.asset, "USDT");
  EXPECT_EQ(a.time, 1'700'000'000'000);
  EXPECT_EQ(a.external_id, "cpnl:X:1700000000000");
  EXPECT_EQ(a.description, "Closed P&L Bybit: ordine X, 0.01 @ 61000 (entrata media 62250)");
  EXPECT_EQ(a.instrument, (core::InstrumentKey{"BTCUSDT", MarketType::Perpetual}));
  EXPECT_EQ((*page)[1].external_id, "cpnl:Z:1700000001000");
  EXPECT_EQ((*page)[1].description, "Closed P&L Bybit: ordine Z,  @ 3000 (entrata media 2900)");
  EXPECT_EQ((*page)[1].asset, "USDC");
  const struct {
    const char* row;
    const char* error;
  } bad[] = {
      {R"({"symbol":"X","orderId":"o","updatedTime":"1"})", "campo 'closedPnl' mancante"},
      {R"({"closedPnl":"x","symbol":"X","orderId":"o","updatedTime":"1"})", "campo 'closedPnl' non valido"},
      {R"({"closedPnl":"1","orderId":"o","updatedTime":"1"})", "campo 'symbol' mancante"},
      {R"({"closedPnl":"1","symbol":"X","updatedTime":"1"})", "campo 'orderId' mancante"},
      {R"({"closedPnl":"1","symbol":"X","orderId":"o"})", "campo 'updatedTime' mancante"},
      {R"({"closedPnl":"1","symbol":"X","orderId":"o","updatedTime":"x"})", "campo 'updatedTime' non valido"},
  };
  for (const auto& b : bad) {
    auto p = bybit_closed_pnl_rows(json(std::string("{\"list\":[") + b.row + "]}"), "linear", map);
    ASSERT_FALSE(p) << b.row;
    EXPECT_TRUE(p.error().display().starts_with(std::string(kBad) + b.error)) << p.error().display();
  }
}

TEST(BybitSnapshots, PositionsAndLevels) {
  const BybitInstrumentMap map;
  auto page = bybit_position_rows(json(R"({"list":[
      {"symbol":"A","side":"","size":"1"},
      {"symbol":"B","size":"1"},
      {"symbol":"C","side":"buy","size":"1"},
      {"side":"Buy","size":"0"},
      {"symbol":"BTCUSDT","side":"Sell","size":"-0.5","avgPrice":"60000","markPrice":"0","unrealisedPnl":"0","leverage":"10","positionIM":"-1","liqPrice":"","stopLoss":"0","takeProfit":"50000","updatedTime":"1700000000000","openTime":"1699000000000"},
      {"symbol":"ETHUSDT","side":"Buy","size":"2","stopLoss":"1000","takeProfit":"5000"}]})"),
                                  "linear", map);
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->positions.size(), 2u);
  const db::OpenPosition& p = page->positions[0];
  EXPECT_EQ(p.direction, core::Direction::Short);
  EXPECT_EQ(p.qty, dec("0.5"));
  EXPECT_EQ(p.entry_price, odec("60000"));
  EXPECT_EQ(p.mark_price, std::nullopt);
  EXPECT_EQ(p.unrealized_pnl, odec("0"));
  EXPECT_EQ(p.pnl_asset, "USDT");
  EXPECT_EQ(p.leverage, odec("10"));
  EXPECT_EQ(p.margin, std::nullopt);
  EXPECT_EQ(p.liquidation_price, std::nullopt);
  EXPECT_EQ(p.sl, std::nullopt);
  EXPECT_EQ(p.tp, odec("50000"));
  EXPECT_EQ(p.opened_at, 1'699'000'000'000);
  EXPECT_EQ(p.updated_at, 1'700'000'000'000);
  EXPECT_EQ(page->positions[1].updated_at, 0);
  EXPECT_EQ(page->positions[1].sl, odec("1000"));
  ASSERT_EQ(page->levels.size(), 1u);  // no updatedTime: no events for the second position
  EXPECT_EQ(page->levels[0].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(page->levels[0].time, 1'700'000'000'000);
  EXPECT_EQ(page->levels[0].source, core::LevelSource::Broker);
  EXPECT_EQ(err(bybit_position_rows(json(R"({"list":[{"side":"Buy","size":"1"}]})"), "linear", map)),
            std::string(kBad) + "campo 'symbol' mancante");
  EXPECT_EQ(err(bybit_position_rows(json(R"({"list":[{"side":"Buy"}]})"), "linear", map)),
            std::string(kBad) + "campo 'size' mancante");
  EXPECT_TRUE(err(bybit_position_rows(json(R"({"list":[{"side":"Buy","size":"1","symbol":"X","liqPrice":"?"}]})"),
                                      "linear", map))
                  .starts_with(std::string(kBad) + "campo 'liqPrice' non valido"));
  EXPECT_TRUE(bybit_position_rows(json("{}"), "linear", map)->positions.empty());
}

TEST(BybitSnapshots, WalletAndFundingBalances) {
  auto w = bybit_wallet_balance_rows(json(R"({"list":[
      {"accountType":"CONTRACT","totalEquity":"1","coin":[{"coin":"BTC","walletBalance":"1"}]},
      {"accountType":"UNIFIED","totalEquity":"105","totalWalletBalance":"100","totalInitialMargin":"","totalPerpUPL":"5",
       "coin":[{"coin":"usdt","walletBalance":"0","equity":"0","borrowAmount":"12","locked":"1"},
               {"coin":"ETH","walletBalance":"0","equity":"0","borrowAmount":""},
               {"coin":"SOL","equity":"3","locked":"x1"}]},
      {"accountType":"UNIFIED","totalEquity":"999","coin":[]}]})"),
                                     42, "unified");
  // The SOL row is kept (equity 3) and its unreadable locked fails the page.
  EXPECT_TRUE(err(w).starts_with(std::string(kBad) + "campo 'locked' non valido"));
  auto ok = bybit_wallet_balance_rows(json(R"({"list":[
      {"accountType":"CONTRACT","totalEquity":"1","coin":[{"coin":"BTC","walletBalance":"1"}]},
      {"accountType":"UNIFIED","totalEquity":"105","totalWalletBalance":"100","totalInitialMargin":"","totalPerpUPL":"5",
       "coin":[{"coin":"usdt","walletBalance":"0","equity":"0","borrowAmount":"12","locked":"1"},
               {"coin":"ETH","walletBalance":"0","equity":"0","borrowAmount":"","locked":"bad but never read"}]},
      {"accountType":"UNIFIED","totalEquity":"999","coin":[]}]})"),
                                      42, "unified");
  ASSERT_TRUE(ok) << ok.error().display();
  ASSERT_EQ(ok->balances.size(), 2u);
  EXPECT_EQ(ok->balances[0].asset, "BTC");
  EXPECT_EQ(ok->balances[1].asset, "USDT");
  EXPECT_EQ(ok->balances[1].total, dec("0"));
  EXPECT_EQ(ok->balances[1].locked, odec("1"));
  EXPECT_EQ(ok->balances[1].available, std::nullopt);
  EXPECT_EQ(ok->balances[1].wallet, "unified");
  EXPECT_EQ(ok->balances[1].time, 42);
  ASSERT_TRUE(ok->equity);
  EXPECT_EQ(ok->equity->equity, odec("105"));  // the first UNIFIED entry
  EXPECT_EQ(ok->equity->balance, odec("100"));
  EXPECT_EQ(ok->equity->margin_used, std::nullopt);
  EXPECT_EQ(ok->equity->unrealized_pnl, odec("5"));
  EXPECT_EQ(ok->equity->currency, "USD");
  auto contract_only = bybit_wallet_balance_rows(json(R"({"list":[{"accountType":"CONTRACT","coin":[]}]})"), 1, "contract");
  EXPECT_FALSE(contract_only->equity);
  EXPECT_TRUE(bybit_wallet_balance_rows(json("{}"), 1, "unified")->balances.empty());

  auto fund = bybit_fund_balance_rows(json(R"({"balance":[
      {"coin":"usdt","walletBalance":"-3"},
      {"walletBalance":"0"},
      {"coin":"BTC","walletBalance":"","transferBalance":"?"},
      {"coin":"ETH","walletBalance":"2","transferBalance":"1.5"}]})"),
                                      7);
  ASSERT_TRUE(fund) << fund.error().display();
  ASSERT_EQ(fund->size(), 2u);
  EXPECT_EQ((*fund)[0].asset, "USDT");
  EXPECT_EQ((*fund)[0].total, dec("-3"));
  EXPECT_EQ((*fund)[0].available, std::nullopt);
  EXPECT_EQ((*fund)[0].wallet, "funding");
  EXPECT_EQ((*fund)[1].available, odec("1.5"));
  EXPECT_EQ(err(bybit_fund_balance_rows(json(R"({"balance":[{"walletBalance":"1"}]})"), 1)),
            std::string(kBad) + "campo 'coin' mancante");
  EXPECT_TRUE(bybit_fund_balance_rows(json("{}"), 1)->empty());
}

TEST(BybitLedger, TransactionLog) {
  const BybitInstrumentMap map;
  auto page = bybit_transaction_log_rows(json(R"({"list":[
      {"id":"1","type":"SETTLEMENT","transactionTime":"1700000000000","currency":"USDT","category":"linear","symbol":"BTCUSDT","funding":"-0.12","cashFlow":"3.5"},
      {"id":"2","type":"SETTLEMENT","transactionTime":"1700000000000","currency":"USDT","funding":"0","cashFlow":"1"},
      {"id":"3","type":"DELIVERY","transactionTime":"1700000000000","currency":"USDT","cashFlow":"0","change":"bad"},
      {"id":"4","type":"TRANSFER_IN","transactionTime":"1700000000000","currency":"USDT","change":"0","cashFlow":"5"},
      {"id":"5","type":"TRANSFER_IN","transactionTime":"1700000000000","currency":"usdt","cashFlow":"5","symbol":"BTCUSDT"},
      {"id":"6","type":"ADL","transactionTime":"1700000000000","currency":"USDT","change":"-9","cashFlow":"bad"},
      {"id":"7","type":"INTEREST","transactionTime":"1700000000","currency":"USDC","change":"-0.01"},
      {"type":"FEE_REFUND","transactionTime":"1700000000000","currency":"USDT","symbol":"S","change":"0.2","cashBalance":"10"},
      {"id":"9","type":"CURRENCY_BUY","transactionTime":"1700000000000","currency":"BTC","change":"0.1"},
      {"id":"10","type":"AIRDROP","transactionTime":"1700000000000","currency":"X","change":"1"},
      {"id":"11","type":"BONUS_TRANSFER_OUT","transactionTime":"1700000000000","currency":"X","change":"-1"},
      {"id":"12","type":"SOMETHING_NEW","transactionTime":"1700000000000","currency":"X","change":"1"}]})"),
                                         map, false);
  ASSERT_TRUE(page) << page.error().display();
  const struct {
    const char* id;
    core::LedgerKind kind;
    const char* amount;
    const char* stream;
    const char* description;
  } want[] = {
      {"1:SETTLEMENT:1700000000000:funding", core::LedgerKind::Funding, "-0.12", "linear", "Funding"},
      {"1:SETTLEMENT:1700000000000:cash", core::LedgerKind::RealizedPnl, "3.5", "linear",
       "Regolamento di sessione (8 ore)"},
      {"2:SETTLEMENT:1700000000000:cash", core::LedgerKind::RealizedPnl, "1", "unified",
       "Regolamento di sessione (8 ore)"},
      {"5:TRANSFER_IN:1700000000000", core::LedgerKind::TransferIn, "5", "unified", "TRANSFER_IN"},
      {"7:INTEREST:1700000000000", core::LedgerKind::Interest, "-0.01", "unified", "INTEREST"},
      {"pre:FEE_REFUND:1700000000000:S:USDT:0.2:10", core::LedgerKind::Rebate, "0.2", "unified", "FEE_REFUND"},
      {"9:CURRENCY_BUY:1700000000000", core::LedgerKind::Conversion, "0.1", "unified", "CURRENCY_BUY"},
      {"10:AIRDROP:1700000000000", core::LedgerKind::Adjustment, "1", "unified", "AIRDROP"},
      {"11:BONUS_TRANSFER_OUT:1700000000000", core::LedgerKind::TransferOut, "-1", "unified", "BONUS_TRANSFER_OUT"},
      {"12:SOMETHING_NEW:1700000000000", core::LedgerKind::Other, "1", "unified", "SOMETHING_NEW"},
  };
  ASSERT_EQ(page->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const db::LedgerEntry& e = (*page)[i];
    EXPECT_EQ(e.external_id, want[i].id);
    EXPECT_EQ(e.kind, want[i].kind) << want[i].id;
    EXPECT_EQ(e.amount, dec(want[i].amount)) << want[i].id;
    EXPECT_EQ(e.stream, want[i].stream) << want[i].id;
    EXPECT_EQ(e.description, want[i].description) << want[i].id;
  }
  EXPECT_EQ((*page)[0].instrument, (core::InstrumentKey{"BTCUSDT", MarketType::Perpetual}));
  EXPECT_EQ((*page)[3].instrument, std::nullopt);  // a symbol without category names no instrument
  EXPECT_EQ((*page)[3].asset, "USDT");
  auto pre = bybit_transaction_log_rows(
      json(R"({"list":[{"id":"1","type":"INTEREST","transactionTime":"1","currency":"USDC","change":"2","cashBalance":"3"}]})"),
      map, true);
  ASSERT_EQ(pre->size(), 1u);
  EXPECT_EQ((*pre)[0].external_id, "pre:INTEREST:1000::USDC:2:3");
  const struct {
    const char* row;
    const char* error;
  } bad[] = {
      {R"({"transactionTime":"1","currency":"X"})", "campo 'type' mancante"},
      {R"({"type":"TRADE","currency":"X"})", "campo 'transactionTime' mancante"},
      {R"({"type":"TRADE","transactionTime":"x","currency":"X"})", "campo 'transactionTime' non valido"},
      {R"({"type":"TRADE","transactionTime":"1"})", "campo 'currency' mancante"},
      {R"({"type":"INTEREST","transactionTime":"1","currency":"X","cashFlow":"?"})", "campo 'cashFlow' non valido"},
      {R"({"type":"INTEREST","transactionTime":"1","currency":"X","change":"?"})", "campo 'change' non valido"},
      {R"({"type":"SETTLEMENT","transactionTime":"1","currency":"X","funding":"?"})", "campo 'funding' non valido"},
  };
  for (const auto& b : bad) {
    auto p = bybit_transaction_log_rows(json(std::string("{\"list\":[") + b.row + "]}"), map, false);
    ASSERT_FALSE(p) << b.row;
    EXPECT_TRUE(p.error().display().starts_with(std::string(kBad) + b.error)) << p.error().display();
  }
}

TEST(BybitLedger, TransfersDepositsAndWithdrawals) {
  auto tr = bybit_transfer_rows(json(R"({"list":[
      {"transferId":"a","coin":"usdt","amount":"100","fromAccountType":"FUND","toAccountType":"UNIFIED","timestamp":"1700000000000","status":"SUCCESS"},
      {"transferId":"b","coin":"USDT","amount":"-5","fromAccountType":"UNIFIED","toAccountType":"FUND","timestamp":"1700000000000","status":"SUCCESS"},
      {"transferId":"c","coin":"USDT","amount":"1","toAccountType":"SPOT","timestamp":"1700000000000","status":"SUCCESS"},
      {"transferId":"d","coin":"USDT","amount":"1","fromAccountType":"CONTRACT","toAccountType":"OPTION","timestamp":"1","status":"SUCCESS"},
      {"status":"PENDING"},
      {"transferId":"e","status":"success"}]})"));
  ASSERT_TRUE(tr) << tr.error().display();
  const struct {
    const char* id;
    const char* stream;
    const char* amount;
  } want[] = {{"tr:a:out", "funding", "-100"}, {"tr:b:in", "funding", "5"},     {"tr:c:out", "", "-1"},
              {"tr:c:in", "spot_classic", "1"}, {"tr:d:out", "contract", "-1"}, {"tr:d:in", "option", "1"}};
  ASSERT_EQ(tr->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*tr)[i].external_id, want[i].id);
    EXPECT_EQ((*tr)[i].stream, want[i].stream) << want[i].id;
    EXPECT_EQ((*tr)[i].amount, dec(want[i].amount)) << want[i].id;
  }
  EXPECT_EQ((*tr)[0].description, "Trasferimento FUND → UNIFIED");
  EXPECT_EQ((*tr)[0].asset, "USDT");
  EXPECT_EQ((*tr)[2].description, "Trasferimento  → SPOT");

  auto dep = bybit_deposit_rows(json(R"({"rows":[
      {"status":1,"coin":"X"},
      {"status":"3","txID":"0xabc","coin":"usdt","amount":"10","successAt":"1700000000000","chain":"ETH"},
      {"status":3,"id":"7","txID":"0xdef","coin":"BTC","amount":"0.5","successAt":"1700000000"}]})"));
  ASSERT_TRUE(dep) << dep.error().display();
  ASSERT_EQ(dep->size(), 2u);
  EXPECT_EQ((*dep)[0].external_id, "dep:0xabc");
  EXPECT_EQ((*dep)[0].description, "Deposito via ETH");
  EXPECT_EQ((*dep)[0].stream, "funding");
  EXPECT_EQ((*dep)[0].kind, core::LedgerKind::Deposit);
  EXPECT_EQ((*dep)[1].external_id, "dep:7");
  EXPECT_EQ((*dep)[1].description, std::nullopt);
  EXPECT_EQ((*dep)[1].time, 1'700'000'000'000);
  EXPECT_EQ(err(bybit_deposit_rows(json(R"({"rows":[{"status":3,"coin":"X","amount":"1","successAt":"1"}]})"))),
            std::string(kBad) + "deposito senza id");

  auto idep = bybit_internal_deposit_rows(json(R"({"rows":[
      {"status":1,"id":"x"},{"status":2,"id":"9","coin":"USDT","amount":"20","createdTime":1700000000}]})"));
  ASSERT_TRUE(idep);
  ASSERT_EQ(idep->size(), 1u);
  EXPECT_EQ((*idep)[0].external_id, "idep:9");
  EXPECT_EQ((*idep)[0].time, 1'700'000'000'000);
  EXPECT_EQ((*idep)[0].description, "Deposito interno Bybit");

  auto wd = bybit_withdrawal_rows(json(R"({"rows":[
      {"status":"SUCCESS","withdrawId":"x"},
      {"status":"success","withdrawId":"1","coin":"USDT","amount":"10","withdrawFee":"0.5","createTime":"1700000000000","chain":"TRX"},
      {"status":"success","withdrawId":"2","coin":"USDT","amount":"-3","withdrawFee":"0","createTime":"1700000000000"}]})"));
  ASSERT_TRUE(wd) << wd.error().display();
  ASSERT_EQ(wd->size(), 3u);
  EXPECT_EQ((*wd)[0].external_id, "wd:1");
  EXPECT_EQ((*wd)[0].amount, dec("-10"));
  EXPECT_EQ((*wd)[0].kind, core::LedgerKind::Withdrawal);
  EXPECT_EQ((*wd)[0].description, "Prelievo via TRX");
  EXPECT_EQ((*wd)[1].external_id, "wdfee:1");
  EXPECT_EQ((*wd)[1].amount, dec("-0.5"));
  EXPECT_EQ((*wd)[1].kind, core::LedgerKind::Fee);
  EXPECT_EQ((*wd)[2].amount, dec("-3"));
  const struct {
    std::function<std::expected<std::vector<db::LedgerEntry>, ConnectorError>(const core::json::Value&)> parse;
    const char* page;
    const char* error;
  } bad[] = {
      {bybit_transfer_rows, R"({"list":[{"status":"SUCCESS","coin":"X"}]})", "campo 'transferId' mancante"},
      {bybit_transfer_rows, R"({"list":[{"status":"SUCCESS","transferId":"t","coin":"X","amount":"1"}]})",
       "campo 'timestamp' mancante"},
      {bybit_deposit_rows, R"({"rows":[{"status":3,"id":"1","amount":"1"}]})", "campo 'coin' mancante"},
      {bybit_deposit_rows, R"({"rows":[{"status":3,"id":"1","coin":"X","amount":"?"}]})", "campo 'amount' non valido"},
      {bybit_internal_deposit_rows, R"({"rows":[{"status":2,"coin":"X"}]})", "campo 'id' mancante"},
      {bybit_internal_deposit_rows, R"({"rows":[{"status":2,"id":"1","coin":"X","amount":"1"}]})",
       "campo 'createdTime' mancante"},
      {bybit_withdrawal_rows, R"({"rows":[{"status":"success","withdrawId":"1","coin":"X","createTime":"1"}]})",
       "campo 'amount' mancante"},
      {bybit_withdrawal_rows,
       R"({"rows":[{"status":"success","withdrawId":"1","coin":"X","createTime":"1","amount":"1","withdrawFee":"?"}]})",
       "campo 'withdrawFee' non valido"},
  };
  for (const auto& b : bad) {
    auto p = b.parse(json(b.page));
    ASSERT_FALSE(p) << b.page;
    EXPECT_TRUE(p.error().display().starts_with(std::string(kBad) + b.error)) << p.error().display();
  }
}

TEST(BybitInstruments, SpotAndDerivativeRows) {
  auto lin = bybit_instrument_rows(json(R"({"list":[
      {"symbol":"BTCUSDT","contractType":"LinearPerpetual","baseCoin":"BTC","quoteCoin":"USDT","status":"Trading","priceScale":"2","priceFilter":{"tickSize":"0.10"},"lotSizeFilter":{"qtyStep":"0.001"},"settleCoin":"USDT","deliveryTime":"0"},
      {"symbol":"X","status":"Trading","priceFilter":{"tickSize":"0.010"},"priceScale":"-1"},
      {"symbol":"Y","priceScale":"4.0","priceFilter":{"tickSize":"0"}}]})"),
                                   "linear");
  ASSERT_TRUE(lin) << lin.error().display();
  ASSERT_EQ(lin->size(), 3u);
  const core::Instrument& b = (*lin)[0];
  EXPECT_EQ(b.market, MarketType::Perpetual);
  EXPECT_EQ(b.display, "BTC/USDT Perpetual");
  EXPECT_EQ(b.description, "Bybit linear LinearPerpetual (Trading)");
  EXPECT_EQ(b.tick_size, odec("0.1"));
  EXPECT_EQ(b.price_decimals, 2u);
  EXPECT_EQ(b.qty_step, odec("0.001"));
  EXPECT_EQ(b.settle, "USDT");
  EXPECT_FALSE(b.inverse);
  EXPECT_EQ(b.expiry, std::nullopt);
  EXPECT_EQ(b.contract_size, dec("1"));
  EXPECT_EQ((*lin)[1].display, "X");
  EXPECT_EQ((*lin)[1].description, "Bybit linear  (Trading)");
  EXPECT_EQ((*lin)[1].price_decimals, 2u);  // from the tick size
  EXPECT_EQ((*lin)[2].tick_size, std::nullopt);
  EXPECT_EQ((*lin)[2].price_decimals, std::nullopt);
  EXPECT_EQ((*lin)[2].description, "Bybit linear ");

  auto inv = bybit_instrument_rows(json(R"({"list":[
      {"symbol":"BTCUSDH26","contractType":"InverseFutures","baseCoin":"BTC","quoteCoin":"USD","deliveryTime":"1774598400000","status":"Closed"},
      {"symbol":"BTCUSDM26","contractType":"InverseFutures","deliveryTime":"0"},
      {"symbol":"BTCUSDU26","contractType":"InverseFutures","deliveryTime":1790000000}]})"),
                                   "inverse");
  ASSERT_TRUE(inv);
  EXPECT_EQ((*inv)[0].market, MarketType::Futures);
  EXPECT_TRUE((*inv)[0].inverse);
  EXPECT_EQ((*inv)[0].expiry, 1'774'598'400'000);
  EXPECT_EQ((*inv)[0].display, "BTC/USD Futures");
  EXPECT_EQ((*inv)[0].description, "Bybit inverse InverseFutures (Closed)");
  EXPECT_EQ((*inv)[1].expiry, std::nullopt);
  EXPECT_EQ((*inv)[2].expiry, 1'790'000'000'000);

  auto spot = bybit_instrument_rows(json(R"({"list":[
      {"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","status":"Trading","priceFilter":{"tickSize":"0.01"},"lotSizeFilter":{"basePrecision":"0.000001"}},
      {"symbol":"ETHX","baseCoin":"ETH"}]})"),
                                    "spot");
  ASSERT_TRUE(spot);
  EXPECT_EQ((*spot)[0].display, "BTC/USDT");
  EXPECT_EQ((*spot)[0].market, MarketType::Spot);
  EXPECT_EQ((*spot)[0].price_decimals, 2u);
  EXPECT_EQ((*spot)[0].qty_step, odec("0.000001"));
  EXPECT_EQ((*spot)[0].description, "Bybit spot (Trading)");
  EXPECT_EQ((*spot)[0].settle, std::nullopt);
  EXPECT_EQ((*spot)[1].display, "ETHX");
  EXPECT_EQ((*spot)[1].tick_size, std::nullopt);
  EXPECT_EQ((*spot)[1].description, "Bybit spot");
  EXPECT_TRUE(bybit_instrument_rows(json("{}"), "spot")->empty());
  EXPECT_EQ(err(bybit_instrument_rows(json(R"({"list":[{"symbol":"A"},{"baseCoin":"B"}]})"), "spot")),
            std::string(kBad) + "campo 'symbol' mancante");
  EXPECT_TRUE(err(bybit_instrument_rows(json(R"({"list":[{"symbol":"A","lotSizeFilter":{"qtyStep":"?"}}]})"), "linear"))
                  .starts_with(std::string(kBad) + "campo 'qtyStep' non valido"));
}

}  // namespace
}  // namespace kavro::connectors::bybit
