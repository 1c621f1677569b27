/*
 * Feeds small hand-written Bitget JSON items to the parsers and compares the typed results with
 * expected values. The early tests pin the shared rules for time units, trade sides, order status
 * and fee details; the later ones check that fills, orders, bills, balances, positions and
 * instruments come out right as whole records. Parsers return either a value or an error whose
 * Italian text names the bad field, while an item that is merely not relevant gives a successful
 * but empty result. Tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "kavro/connectors/providers/bitget/bitget_test_support.hpp"
#include "kavro/connectors/providers/bitget/parsers.hpp"

namespace kavro::connectors::bitget::test {
namespace {

using core::Decimal;
using core::LedgerKind;
using core::MarketType;
using core::OrderStatus;
using core::OrderType;
using core::PositionSide;
using core::Side;

// Dereferences the parse result without a check, so pass it valid decimal literals only.
Decimal d(std::string_view t) { return *Decimal::parse(t); }

// Builds a fresh lookup table per call, keyed by upper-case symbol. Tests that send btcusdt in
// lower case therefore also prove that the parser normalises the symbol before the lookup.
FuturesCatalogue catalogue() {
  FuturesCatalogue c;
  c["BTCUSDT"] = CatalogueEntry{MarketType::Perpetual, "USDT"};
  c["BTCUSD_251226"] = CatalogueEntry{MarketType::Futures, "BTC"};
  return c;
}

// The unit is inferred from the size of the integer, and the result is in milliseconds: 1700000000
// is read as seconds and multiplied by 1000, while the 16-digit and 19-digit forms are divided
// down to the same instant. 100000000000 still counts as seconds, which pins that side of the
// boundary. A negative value is scaled by its magnitude, and fractions or exponents are refused
// rather than rounded.
TEST(BitgetTime, UnitsBySize) {
  const struct {
    const char* item;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {R"({"t":1700000000})", 1'700'000'000'000},
      {R"({"t":"1700000000000"})", 1'700'000'000'000},
      {R"({"t":1700000000000000})", 1'700'000'000'000},
      {R"({"t":1700000000000000000})", 1'700'000'000'000},
      {R"({"t":100000000000})", 100'000'000'000'000},
      {R"({"t":-1700000000})", -1'700'000'000'000},
      {R"({"t":"1700000000.5"})", std::nullopt},
      {R"({"t":"1e12"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bitget_time_opt(json(c.item), "t"), c.ms) << c.item;
  // The non-optional variant turns an absent field into an error that names it, where the optional
  // one returns nullopt.
  EXPECT_EQ(bitget_time(json("{}"), "cTime").error().text, "campo 'cTime' mancante");
}

// With a close, side names the position being closed and not the direction of the trade: buy plus
// close means a long is being sold, so the result is Sell and Long. An open keeps the side as it
// is. One-way values, an absent trade side and an unrecognised one such as reduce also keep the
// side, with position Both.
TEST(BitgetTradeSide, TableOfTradeSides) {
  const struct {
    const char* side;
    const char* trade;  // nullptr: absent
    Side out;
    PositionSide pos;
  } cases[] = {
      {"buy", "close", Side::Sell, PositionSide::Long},    {"sell", "close", Side::Buy, PositionSide::Short},
      {"buy", "open", Side::Buy, PositionSide::Long},      {"sell", "open", Side::Sell, PositionSide::Short},
      {"BUY", "buy_single", Side::Buy, PositionSide::Both}, {"sell", nullptr, Side::Sell, PositionSide::Both},
      {"buy", "burst_close_long", Side::Sell, PositionSide::Long},
      {"sell", "offset_close_short", Side::Buy, PositionSide::Short},
      {"buy", "reduce", Side::Buy, PositionSide::Both},
  };
  for (const auto& c : cases) {
    // A string_view must not be built from a null pointer, so the nullptr marker is turned into
    // nullopt first.
    auto got = bitget_trade_side(c.side, c.trade ? std::optional<std::string_view>(c.trade) : std::nullopt);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, c.out) << c.side << " " << (c.trade ? c.trade : "-");
    EXPECT_EQ(got->second, c.pos) << c.side << " " << (c.trade ? c.trade : "-");
  }
  // An unknown side is an error even when the trade side is valid, and the message shows it in
  // lower case.
  EXPECT_EQ(bitget_trade_side("HOLD", "close").error().text, "lato sconosciuto: hold");
}

TEST(BitgetOrderStatus, Table) {
  // The filled quantity refines live: with 0.1 filled the order is PartiallyFilled, with 0 it is
  // New.
  EXPECT_EQ(bitget_order_status("live", d("0.1")), OrderStatus::PartiallyFilled);
  EXPECT_EQ(bitget_order_status("live", d("0")), OrderStatus::New);
  EXPECT_EQ(bitget_order_status("not_trigger", d("0")), OrderStatus::New);
  EXPECT_EQ(bitget_order_status("full_fill", d("1")), OrderStatus::Filled);
  EXPECT_EQ(bitget_order_status("cancelled", d("0")), OrderStatus::Canceled);
  // An explicit partial_fill wins over a filled quantity of zero.
  EXPECT_EQ(bitget_order_status("partial_fill", d("0")), OrderStatus::PartiallyFilled);
  // Matching is case-sensitive, and an unrecognised or empty status becomes Other instead of an
  // error.
  EXPECT_EQ(bitget_order_status("FILLED", d("1")), OrderStatus::Other);
  EXPECT_EQ(bitget_order_status("", d("1")), OrderStatus::Other);
}

// Only one coin can be reported, so the first one is kept and amounts in it are summed: -0.1 and
// -0.2 give a cost of 0.3. The BGB entry is left out of the total, since adding amounts in
// different coins would be meaningless, and mixed records that this happened.
TEST(BitgetFeeDetail, ObjectArrayMixedAndBad) {
  const Value arr =
      json(R"([{"feeCoin":"USDT","totalFee":"-0.1"},{"feeCoin":"USDT","totalFee":"-0.2"},{"feeCoin":"BGB","totalFee":"-1"}])");
  auto sum = bitget_fee_detail(&arr, "totalFee", true);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->total, std::optional<Decimal>(d("0.3")));
  EXPECT_EQ(sum->coin, std::optional<std::string>("USDT"));
  EXPECT_TRUE(sum->mixed);
  const Value obj = json(R"({"feeCoin":"BTC","totalFee":"-0.0001"})");
  auto one = bitget_fee_detail(&obj, "totalFee", true);
  EXPECT_EQ(one->total, std::optional<Decimal>(d("0.0001")));
  EXPECT_FALSE(one->mixed);
  // A null pointer stands for an absent detail: the call succeeds, with neither total nor coin.
  auto none = bitget_fee_detail(nullptr, "totalFee", true);
  EXPECT_FALSE(none->total.has_value());
  EXPECT_FALSE(none->coin.has_value());
  const Value bad = json(R"([{"feeCoin":"USDT","totalFee":"abc"}])");
  auto err = bitget_fee_detail(&bad, "totalFee", true);
  // One unreadable amount fails the whole detail instead of being skipped, which would understate
  // the fee.
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(err.error().text.starts_with("campo 'totalFee' non valido")) << err.error().text;
}

// Order replies carry the detail as JSON inside a string: it is read, not dropped.
TEST(BitgetFeeDetail, DetailWrittenAsText) {
  struct Case {
    std::string_view detail;  // the member's JSON
    // Empty both when there is no fee and when parsing fails; ok tells the two apart.
    std::optional<std::string_view> total;
    bool ok;
  };
  // Each raw literal keeps its inner quotes, so json() yields a string value and the fee reader
  // has to parse its content a second time. An empty string or empty array means no fee. The text
  // 12 is valid JSON but neither an object nor an array, so it fails just as broken text does.
  const Case cases[] = {
      {R"("[]")", std::nullopt, true},
      {R"("")", std::nullopt, true},
      {R"("[{\"feeCoin\":\"USDT\",\"totalFee\":\"-15\"},{\"feeCoin\":\"USDT\",\"totalFee\":\"-15.15\"}]")", "30.15",
       true},
      {R"("{\"feeCoin\":\"USDT\",\"totalFee\":\"-0.5\"}")", "0.5", true},
      {R"("not json")", std::nullopt, false},
      {R"("12")", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const Value v = json(c.detail);
    auto got = bitget_fee_detail(&v, "totalFee", true);
    ASSERT_EQ(got.has_value(), c.ok) << c.detail;
    if (!c.ok) {
      // The error names feeDetail and not totalFee, because the container itself could not be
      // read.
      EXPECT_EQ(got.error().text, "campo 'feeDetail' non valido") << c.detail;
      // A failed result holds no value, so the total below must not be read.
      continue;
    }
    EXPECT_EQ(got->total, c.total ? std::optional<Decimal>(d(*c.total)) : std::nullopt) << c.detail;
  }
}

// Price comes from priceAvg, quantity from size and quote quantity from amount. The fee of
// -0.00001 is stored as a positive cost, and a taker scope gives is_maker false, which is distinct
// from unknown.
TEST(BitgetSpotFill, DocumentedShape) {
  const Value item = json(R"({"userId":"1","symbol":"BTCUSDT","orderId":"12345","tradeId":"67890","orderType":"limit",
    "side":"buy","priceAvg":"29000.5","size":"0.01","amount":"290.005","feeDetail":{"deduction":"no","feeCoin":"BTC",
    "totalDeductionFee":"","totalFee":"-0.00001"},"tradeScope":"taker","cTime":"1700000000000","uTime":"1700000000000"})");
  auto e = parse_bitget_spot_fill(item);
  ASSERT_TRUE(e.has_value()) << e.error().display();
  EXPECT_EQ(e->external_id, "67890");
  EXPECT_EQ(e->stream, "spot");
  EXPECT_EQ(e->instrument, (db::InstrumentKey{"BTCUSDT", MarketType::Spot}));
  EXPECT_EQ(e->order_external_id, std::optional<std::string>("12345"));
  EXPECT_EQ(e->side, Side::Buy);
  EXPECT_EQ(e->qty, d("0.01"));
  EXPECT_EQ(e->price, d("29000.5"));
  EXPECT_EQ(e->quote_qty, std::optional<Decimal>(d("290.005")));
  EXPECT_EQ(e->fee, std::optional<Decimal>(d("0.00001")));
  EXPECT_EQ(e->fee_asset, std::optional<std::string>("BTC"));
  EXPECT_EQ(e->is_maker, std::optional<bool>(false));
  EXPECT_EQ(e->time, 1'700'000'000'000);
  EXPECT_EQ(e->quality, core::DataQuality::Complete);
  ASSERT_TRUE(e->raw.has_value());
  for (const char* key : {"tradeId", "symbol", "side", "size", "priceAvg", "cTime"}) {
    // A fresh copy on each pass keeps just one field missing at a time, so the error must name
    // exactly that field.
    core::json::Object o = *item.as_object();
    o.erase(key);
    auto missing = parse_bitget_spot_fill(Value::object(std::move(o)));
    ASSERT_FALSE(missing.has_value()) << key;
    EXPECT_EQ(missing.error().text, "campo '" + std::string(key) + "' mancante");
  }
}

// Covers a hedge-mode close: side buy with tradeSide close must come out as a Sell on the Long
// position. The product type also becomes the stream name in lower case.
TEST(BitgetFuturesFill, CloseSidesCatalogueAndPnl) {
  const Value item = json(R"({"tradeId":"1","symbol":"btcusdt","orderId":"9","price":"30000","baseVolume":"0.5",
    "feeDetail":[{"deduction":"no","feeCoin":"USDT","totalDeductionFee":null,"totalFee":"-0.9"}],"side":"buy",
    "quoteVolume":"15000","profit":"12.5","enterPointSource":"API","tradeSide":"close","posMode":"hedge_mode",
    "tradeScope":"maker","cTime":"1700000000000"})");
  auto e = parse_bitget_futures_fill(item, "USDT-FUTURES", catalogue());
  ASSERT_TRUE(e.has_value()) << e.error().display();
  EXPECT_EQ(e->stream, "usdt-futures");
  EXPECT_EQ(e->instrument, (db::InstrumentKey{"BTCUSDT", MarketType::Perpetual}));
  EXPECT_EQ(e->side, Side::Sell);
  EXPECT_EQ(e->position_side, PositionSide::Long);
  EXPECT_EQ(e->realized_pnl, std::optional<Decimal>(d("12.5")));
  // The profit carries no coin of its own, so the asset is the settle coin: USDT here from the
  // catalogue entry.
  EXPECT_EQ(e->pnl_asset, std::optional<std::string>("USDT"));
  EXPECT_EQ(e->fee, std::optional<Decimal>(d("0.9")));
  EXPECT_EQ(e->is_maker, std::optional<bool>(true));
  EXPECT_EQ(e->quality, core::DataQuality::Complete);
  // Unknown to the catalogue: perpetual, partial, settle from marginCoin.
  core::json::Object o = *item.as_object();
  // This has to replace the existing symbol. If btcusdt stayed, the catalogue would know it and
  // the quality would be Complete.
  o.insert("symbol", Value::string("ETHUSD"));
  o.insert("marginCoin", Value::string("eth"));
  auto u = parse_bitget_futures_fill(Value::object(std::move(o)), "COIN-FUTURES", catalogue());
  ASSERT_TRUE(u.has_value());
  // An unknown symbol does not reject the fill; the lower quality marks that its market type was
  // assumed.
  EXPECT_EQ(u->quality, core::DataQuality::Partial);
  EXPECT_EQ(u->pnl_asset, std::optional<std::string>("ETH"));
}

TEST(BitgetSpotOrder, TypesQuantitiesAndLevels) {
  auto market_buy = parse_bitget_spot_order(json(R"({"orderId":"1","symbol":"BTCUSDT","side":"buy","orderType":"market",
    "size":"100","baseVolume":"0.003","priceAvg":"30000","status":"filled","cTime":"1700000000000","uTime":"1700000001000",
    "presetTakeProfitPrice":"","presetStopLossPrice":""})"));
  ASSERT_TRUE(market_buy.has_value()) << market_buy.error().display();
  // Quantity is taken from baseVolume, 0.003, and not from size: for a spot market buy, size is an
  // amount of quote coin, so 100 would be wrong as a base quantity.
  EXPECT_EQ(market_buy->order.qty, d("0.003"));
  EXPECT_EQ(market_buy->order.order_type, OrderType::Market);
  EXPECT_EQ(market_buy->order.status, OrderStatus::Filled);
  EXPECT_EQ(market_buy->order.updated_at, std::optional<std::int64_t>(1'700'000'001'000));
  // Empty preset prices mean that no level is set; they are not parse errors.
  EXPECT_TRUE(market_buy->levels.empty());

  auto stop_limit = parse_bitget_spot_order(json(R"({"orderId":"2","symbol":"BTCUSDT","side":"sell","orderType":"limit",
    "price":"31000","triggerPrice":"30500","status":"live","cTime":1700000000000,"presetStopLossPrice":"0",
    "presetTakeProfitPrice":"35000"})"));
  ASSERT_TRUE(stop_limit.has_value()) << stop_limit.error().display();
  // A limit order with a non-zero triggerPrice becomes StopLimit.
  EXPECT_EQ(stop_limit->order.order_type, OrderType::StopLimit);
  EXPECT_EQ(stop_limit->order.stop_price, std::optional<Decimal>(d("30500")));
  // Without baseVolume the filled quantity is a known zero and not an empty optional; the missing
  // size likewise gives a quantity of 0.
  EXPECT_EQ(stop_limit->order.filled_qty, std::optional<Decimal>(d("0")));
  EXPECT_EQ(stop_limit->order.qty, d("0"));
  // The stop loss preset of 0 counts as unset, so only the 35000 take profit yields a level. It
  // takes the order's creation time and id, which tie it back to the order.
  ASSERT_EQ(stop_limit->levels.size(), 1U);
  EXPECT_EQ(stop_limit->levels[0].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(stop_limit->levels[0].time, 1'700'000'000'000);
  EXPECT_EQ(stop_limit->levels[0].order_external_id, std::optional<std::string>("2"));

  auto plain = parse_bitget_spot_order(json(R"({"orderId":"3","symbol":"X","side":"buy","orderType":"limit",
    "triggerPrice":"0","cTime":"1700000000000"})"));
  // A trigger price of 0 means no trigger, so the order stays a plain Limit.
  EXPECT_EQ(plain->order.order_type, OrderType::Limit);
}

TEST(BitgetFuturesOrder, LiquidationReduceOnlyAndPresets) {
  const char* base = R"({"orderId":"7","symbol":"BTCUSDT","side":"sell","tradeSide":"open","orderType":"market",
    "orderSource":"liquidation","baseVolume":"1","size":"1","status":"filled","reduceOnly":"YES",
    "presetStopLossPrice":"29000","presetStopSurplusPrice":"35000","cTime":"1700000000000"})";
  auto o = parse_bitget_futures_order(json(base), "USDT-FUTURES", catalogue());
  ASSERT_TRUE(o.has_value()) << o.error().display();
  // The liquidation source takes precedence over orderType, which says market here.
  EXPECT_EQ(o->order.order_type, OrderType::Liquidation);
  EXPECT_EQ(o->order.reduce_only, std::optional<bool>(true));
  EXPECT_EQ(o->order.position_side, PositionSide::Short);
  EXPECT_EQ(o->order.stream, "usdt-futures");
  ASSERT_EQ(o->levels.size(), 2U);
  // Levels come in a fixed order, stop loss before take profit. In futures orders the take profit
  // is read from presetStopSurplusPrice, a different key from the spot one.
  EXPECT_EQ(o->levels[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(o->levels[1].kind, core::LevelKind::TakeProfit);
  // This item uses state where the first used status, and both must be read. The missing orderType
  // gives Other instead of an error.
  auto no = parse_bitget_futures_order(json(R"({"orderId":"8","symbol":"BTCUSDT","side":"buy","state":"live",
    "baseVolume":"0","reduceOnly":"NO","cTime":"1700000000000"})"), "USDT-FUTURES", catalogue());
  ASSERT_TRUE(no.has_value());
  EXPECT_EQ(no->order.reduce_only, std::optional<bool>(false));
  EXPECT_EQ(no->order.status, OrderStatus::New);
  EXPECT_EQ(no->order.order_type, OrderType::Other);
  auto absent = parse_bitget_futures_order(json(R"({"orderId":"9","symbol":"BTCUSDT","side":"buy","cTime":"1"})"),
                                           "USDT-FUTURES", catalogue());
  // reduceOnly has three outcomes: YES is true, NO is false, and an absent field stays empty so
  // that unknown is not mistaken for false.
  EXPECT_FALSE(absent->order.reduce_only.has_value());
}

TEST(BitgetPlanOrder, KindsAndTheEndEvent) {
  // A plan that is neither stop loss nor take profit is skipped before its other fields are
  // needed, so this bare item succeeds with no levels.
  auto none = parse_bitget_plan_order(json(R"({"planType":"normal_plan"})"), catalogue());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto ended = parse_bitget_plan_order(json(R"({"planType":"loss_plan","triggerPrice":"29000","symbol":"btcusdt",
    "orderId":"5","cTime":"1700000000000","planStatus":"executed","uTime":"1700000005000"})"), catalogue());
  ASSERT_TRUE(ended.has_value());
  // A plan that has ended gives two events: the level with its price, then an end event without a
  // price at uTime, five seconds after creation.
  ASSERT_EQ(ended->size(), 2U);
  EXPECT_EQ((*ended)[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ((*ended)[1].time, 1'700'000'005'000);
  EXPECT_FALSE((*ended)[1].price.has_value());
  auto earlier = parse_bitget_plan_order(json(R"({"planType":"profit_plan","triggerPrice":"35000","symbol":"BTCUSDT",
    "cTime":"1700000000000","planStatus":"executed","uTime":"1699999999000"})"), catalogue());
  // Here uTime is one second before cTime, so no end event is added; it would otherwise close the
  // level before it was opened.
  ASSERT_EQ(earlier->size(), 1U);
  EXPECT_EQ((*earlier)[0].kind, core::LevelKind::TakeProfit);
  // A zero trigger price sets no level, and the missing symbol and time are then not reported as
  // errors.
  auto zero = parse_bitget_plan_order(json(R"({"planType":"moving_plan","triggerPrice":"0"})"), catalogue());
  EXPECT_TRUE(zero->empty());
}

// The business type can override the group: WITHDRAW inside a deposit group is a Withdrawal.
// Transaction groups and FROZEN entries give no rows. The group spelled fait maps to Deposit while
// fiat falls to Other, so the spelling matters. In the convert case a size of 0 produces no main
// row, and the fee of 0.5 is booked as -0.5.
TEST(BitgetSpotBill, KindsFeesAndSkips) {
  const struct {
    const char* item;
    // Expected kind and signed amount of each row, in output order; empty means the bill is
    // skipped without error.
    std::vector<std::pair<LedgerKind, std::string>> rows;
  } cases[] = {
      {R"({"groupType":"Transaction","businessType":"x"})", {}},
      {R"({"groupType":"deposit","businessType":"FROZEN_lock","billId":"1","size":"1","coin":"BTC","cTime":"1"})", {}},
      {R"({"groupType":"deposit","businessType":"WITHDRAW","billId":"1","size":"-2","coin":"USDT","cTime":"1700000000000"})",
       {{LedgerKind::Withdrawal, "-2"}}},
      {R"({"groupType":"transfer","businessType":"TRANSFER_IN","billId":"1","size":"5","coin":"USDT","cTime":"1700000000000"})",
       {{LedgerKind::TransferIn, "5"}}},
      {R"({"groupType":"fait","businessType":"X","billId":"1","size":"5","coin":"EUR","cTime":"1700000000000"})",
       {{LedgerKind::Deposit, "5"}}},
      {R"({"groupType":"fiat","businessType":"X","billId":"1","size":"5","coin":"EUR","cTime":"1700000000000"})",
       {{LedgerKind::Other, "5"}}},
      {R"({"groupType":"other","businessType":"AIRDROP_REWARD","billId":"1","size":"5","coin":"X","cTime":"1700000000000"})",
       {{LedgerKind::Rebate, "5"}}},
      {R"({"groupType":"financial","businessType":"EARN_INTEREST","billId":"1","size":"0.1","coin":"X","cTime":"1700000000000"})",
       {{LedgerKind::Interest, "0.1"}}},
      {R"({"groupType":"convert","businessType":"X","billId":"1","size":"0","fees":"0.5","coin":"X","cTime":"1700000000000"})",
       {{LedgerKind::Fee, "-0.5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto got = parse_bitget_spot_bill(json(c.item));
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // Must stop the test on a mismatch, since the loop below indexes got by the expected row
    // count.
    ASSERT_EQ(got->size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ((*got)[i].kind, c.rows[i].first);
      EXPECT_EQ((*got)[i].amount, d(c.rows[i].second));
    }
  }
  auto fee = parse_bitget_spot_bill(json(R"({"groupType":"deposit","businessType":"DEPOSIT","billId":"9","size":"0",
    "fees":"-0.5","coin":"USDT","cTime":"1700000000000"})"));
  ASSERT_EQ(fee->size(), 1U);
  // The suffix keeps a fee row's id distinct from that of the main row, as both come from the same
  // bill.
  EXPECT_EQ((*fee)[0].external_id, "9:fee");
  EXPECT_EQ((*fee)[0].description, std::optional<std::string>("Bitget spot deposit/DEPOSIT (commissione)"));
}

TEST(BitgetFuturesBill, FundingTransfersAndSkips) {
  auto funding = parse_bitget_futures_bill(json(R"({"billId":"1","symbol":"btcusdt","amount":"-1.2","fee":"0",
    "feeByCoupon":"","businessType":"contract_settle_fee","coin":"usdt","cTime":"1700000000000"})"),
                                           "USDT-FUTURES", catalogue());
  ASSERT_TRUE(funding.has_value()) << funding.error().display();
  // A fee of 0 adds no row of its own, so only the funding payment remains.
  ASSERT_EQ(funding->size(), 1U);
  EXPECT_EQ((*funding)[0].kind, LedgerKind::Funding);
  EXPECT_EQ((*funding)[0].asset, "USDT");
  EXPECT_EQ((*funding)[0].stream, "usdt-futures");
  EXPECT_EQ((*funding)[0].instrument, std::optional<db::InstrumentKey>(db::InstrumentKey{"BTCUSDT", MarketType::Perpetual}));
  // Trade and margin entries are skipped. The items hold nothing but businessType, which proves
  // that the skip is decided before the required fields are read.
  for (const char* skipped : {"open_long", "close_short", "sell", "buy_single", "append_margin"}) {
    auto s = parse_bitget_futures_bill(json(std::string(R"({"businessType":")") + skipped + R"("})"), "USDT-FUTURES",
                                       catalogue());
    ASSERT_TRUE(s.has_value()) << skipped;
    EXPECT_TRUE(s->empty()) << skipped;
  }
  auto out = parse_bitget_futures_bill(json(R"({"billId":"2","amount":"-3","businessType":"trans_from_exchange",
    "coin":"USDT","cTime":"1700000000000","fee":"-0.1"})"), "USDC-FUTURES", catalogue());
  // One bill splits into a transfer of -3 and a separate fee of -0.1. Leaving the futures account
  // counts as TransferOut, and with no symbol in the bill there is no instrument.
  ASSERT_EQ(out->size(), 2U);
  EXPECT_EQ((*out)[0].kind, LedgerKind::TransferOut);
  EXPECT_FALSE((*out)[0].instrument.has_value());
  EXPECT_EQ((*out)[1].kind, LedgerKind::Fee);
  EXPECT_EQ((*out)[1].amount, d("-0.1"));
}

TEST(BitgetBalances, SpotFuturesAndTotal) {
  auto spot = parse_bitget_spot_assets(json(R"([{"coin":"BTC","available":"1","frozen":"0.5","locked":"0.25"},
    {"available":"0","frozen":"0","locked":"0"},{"coin":"ETH","available":"2"}])"), 42);
  ASSERT_TRUE(spot.has_value()) << spot.error().display();
  // The entry without a coin is dropped, while ETH is kept although frozen and locked are absent.
  ASSERT_EQ(spot->size(), 2U);
  // The total is available plus frozen plus locked: 1 + 0.5 + 0.25 = 1.75. The locked figure
  // merges the last two into 0.75.
  EXPECT_EQ((*spot)[0].total, d("1.75"));
  EXPECT_EQ((*spot)[0].available, std::optional<Decimal>(d("1")));
  EXPECT_EQ((*spot)[0].locked, std::optional<Decimal>(d("0.75")));
  EXPECT_EQ((*spot)[0].wallet, "spot");
  // The snapshot time is the 42 passed by the caller, as the items have no time of their own.
  EXPECT_EQ((*spot)[0].time, 42);
  auto futures = parse_bitget_futures_accounts(json(R"([{"marginCoin":"usdt","accountEquity":"100","locked":"1"},
    {"marginCoin":"BTC"}])"), "USDT-FUTURES", 42);
  // The BTC account has no equity, so it is skipped instead of being reported as zero.
  ASSERT_EQ(futures->size(), 1U);
  EXPECT_EQ((*futures)[0].wallet, "usdt-futures");
  EXPECT_EQ((*futures)[0].asset, "USDT");
  // An absent available balance stays empty and is not derived from equity minus locked, which
  // would give 99.
  EXPECT_FALSE((*futures)[0].available.has_value());
  auto total = parse_bitget_usdt_balance(json(R"([{"accountType":"spot","usdtBalance":"10.5"},{"accountType":"funding"},
    {"accountType":"futures","usdtBalance":"2"}])"), 42);
  // Two layers are checked: the outer one says that parsing succeeded, the inner one that there
  // was a balance to report.
  ASSERT_TRUE(total.has_value() && total->has_value());
  // Sums 10.5 and 2 across account types; the funding entry without usdtBalance is passed over.
  EXPECT_EQ((*total)->equity, std::optional<Decimal>(d("12.5")));
  EXPECT_EQ((*total)->currency, "USDT");
  // An empty list is a success without a value, so no data is not recorded as a balance of zero.
  EXPECT_FALSE((*parse_bitget_usdt_balance(json("[]"), 42)).has_value());
  auto bad = parse_bitget_spot_assets(json(R"([{"coin":"BTC","available":"x"}])"), 42);
  // An amount that is present but unreadable fails the whole call, unlike an absent one.
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("campo 'available' non valido"));
}

TEST(BitgetPositions, ClassicFieldsSkipsAndLevels) {
  const Value rows = json(R"([{"marginCoin":"USDT","symbol":"btcusdt","holdSide":"short","openDelegateSize":"0",
    "marginSize":"100","available":"0.1","locked":"0","total":"0.1","leverage":"10","achievedProfits":"0",
    "openPriceAvg":"30000","marginMode":"crossed","posMode":"hedge_mode","unrealizedPL":"-5","liquidationPrice":"0",
    "markPrice":"30050","takeProfit":"","stopLoss":"31000","cTime":"1700000000000"},
    {"symbol":"BTCUSDT","total":"0"}])");
  auto got = parse_bitget_positions(*rows.as_array(), catalogue(), PositionForm::Classic, 42);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // The second row has a total of 0, meaning no open position, and is skipped although it lacks
  // the side and prices.
  ASSERT_EQ(got->size(), 1U);
  const auto& p = (*got)[0];
  EXPECT_EQ(p.direction, core::Direction::Short);
  EXPECT_EQ(p.instrument, (db::InstrumentKey{"BTCUSDT", MarketType::Perpetual}));
  EXPECT_EQ(p.entry_price, std::optional<Decimal>(d("30000")));
  EXPECT_EQ(p.unrealized_pnl, std::optional<Decimal>(d("-5")));
  EXPECT_EQ(p.margin, std::optional<Decimal>(d("100")));
  // A liquidation price of 0 and an empty takeProfit both mean unset; kept as numbers they would
  // look like real price levels.
  EXPECT_FALSE(p.liquidation_price.has_value());
  EXPECT_EQ(p.sl, std::optional<Decimal>(d("31000")));
  EXPECT_FALSE(p.tp.has_value());
  EXPECT_EQ(p.opened_at, std::optional<std::int64_t>(1'700'000'000'000));
  // The row has no update time, so the caller's 42 is used, while opened_at comes from cTime.
  EXPECT_EQ(p.updated_at, 42);
}

TEST(BitgetInstruments, SpotContractsAndCatalogue) {
  auto spot = bitget_spot_instruments(json(R"([{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT",
    "pricePrecision":"2","quantityPrecision":"4"},{"symbol":"ODD","baseCoin":"O","pricePrecision":"29"}])"));
  ASSERT_TRUE(spot.has_value()) << spot.error().display();
  EXPECT_EQ((*spot)[0].display, "BTC/USDT");
  // A precision counts decimal places: 2 gives a step of 0.01 and 4 gives 0.0001.
  EXPECT_EQ((*spot)[0].tick_size, std::optional<Decimal>(d("0.01")));
  EXPECT_EQ((*spot)[0].qty_step, std::optional<Decimal>(d("0.0001")));
  // Without a quote coin no pair can be built, so the display name falls back to the symbol.
  EXPECT_EQ((*spot)[1].display, "ODD");
  EXPECT_FALSE((*spot)[1].quote.has_value());
  // A precision of 29 yields no tick size, and the instrument is still returned.
  EXPECT_FALSE((*spot)[1].tick_size.has_value());
  auto coin = bitget_contract_instruments(json(R"([{"symbol":"BTCUSD","baseCoin":"BTC","quoteCoin":"USD",
    "symbolType":"perpetual","pricePlace":"2","priceEndStep":"5","sizeMultiplier":"0.001"},
    {"symbol":"BTCUSD_251226","baseCoin":"BTC","quoteCoin":"USD","symbolType":"delivery","deliveryTime":"1766736000"},
    {"symbol":"Z","symbolType":"delivery","deliveryTime":"0","priceEndStep":"5"}])"), "COIN-FUTURES");
  ASSERT_TRUE(coin.has_value()) << coin.error().display();
  EXPECT_EQ((*coin)[0].display, "BTC/USD perpetuo (Coin-M)");
  // Coin-margined contracts settle in the base coin, BTC, and not in the quoted USD, which also
  // makes them inverse.
  EXPECT_EQ((*coin)[0].settle, std::optional<std::string>("BTC"));
  EXPECT_TRUE((*coin)[0].inverse);
  // The tick is priceEndStep units of the last decimal place: 5 at two places gives 0.05.
  EXPECT_EQ((*coin)[0].tick_size, std::optional<Decimal>(d("0.05")));
  // The contract size is 1 here even though sizeMultiplier is 0.001, so the two must not be
  // confused.
  EXPECT_EQ((*coin)[0].contract_size, d("1"));
  EXPECT_TRUE((*coin)[0].description.has_value());
  EXPECT_EQ((*coin)[1].market, MarketType::Futures);
  // The delivery time is given in seconds and goes through the same scaling to milliseconds as
  // other times.
  EXPECT_EQ((*coin)[1].expiry, std::optional<std::int64_t>(1'766'736'000'000));
  EXPECT_EQ((*coin)[2].display, "Z consegna (Coin-M)");
  // A delivery time of 0 means no known expiry, not 1970. The tick is empty too, because
  // priceEndStep says nothing without pricePlace.
  EXPECT_FALSE((*coin)[2].expiry.has_value());
  EXPECT_FALSE((*coin)[2].tick_size.has_value());
  auto missing = bitget_spot_instruments(json(R"([{"baseCoin":"X"}])"));
  EXPECT_EQ(missing.error().text, "campo 'symbol' mancante");
  // With no base coin given, the settle coin of a coin-margined product cannot be known. The
  // lower-case stream name below is not accepted as a product type either.
  EXPECT_EQ(bitget_settle_coin("COIN-FUTURES", std::nullopt), std::nullopt);
  EXPECT_EQ(bitget_settle_coin("usdt-futures", std::nullopt), std::nullopt);
  std::vector<core::Instrument> all = *spot;
  auto a = core::Instrument::make("SAME", MarketType::Perpetual, core::AssetClass::Crypto);
  a.settle = "USDT";
  auto b = core::Instrument::make("SAME", MarketType::Perpetual, core::AssetClass::Crypto);
  b.settle = "USDC";
  all.push_back(a);
  all.push_back(b);
  const auto cat = bitget_futures_catalogue(all);
  // The spot instruments in the list are left out, and the two entries with the same symbol
  // collapse into one.
  EXPECT_EQ(cat.size(), 1U);
  // On a duplicate symbol the later entry wins, so the order of the input list matters.
  EXPECT_EQ(cat.at("SAME").settle, std::optional<std::string>("USDC"));
}

}  // namespace
}  // namespace kavro::connectors::bitget::test
