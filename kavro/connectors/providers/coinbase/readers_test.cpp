/*
 * Feeds literal Coinbase replies to the readers, the request helpers and the watermark functions,
 * and compares the typed results or the exact error text. Reply text goes through J into a JSON
 * value, then into one reader, together with a small constant product table where instruments are
 * resolved. The tests share nothing that changes, so they can run in any order. Only the watermark
 * test depends on call order: a state is loaded first, then advanced page by page, and each
 * advance changes it. Error texts are Italian and compared literally, so rewording a message in a
 * reader breaks a test here.
 */
#include "kavro/connectors/providers/coinbase/readers.hpp"

#include <gtest/gtest.h>

#include "kavro/connectors/providers/coinbase/request.hpp"
#include "kavro/connectors/providers/coinbase/watermark.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::coinbase {
namespace {

using core::Decimal;
using core::MarketType;

// A parse failure is recorded with the offending text but does not stop the test: the caller goes
// on with a default Value, so one mistyped literal can show up as several later failures.
Value J(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}
// Takes only literals that parse, because the result is dereferenced without a check.
Decimal D(std::string_view text) { return *Decimal::parse(text); }

// One fully described spot product, and one perpetual whose base is absent. The perpetual's id has
// the same shape as BIT-26DEC26-CDE, which resolves to Futures when unlisted, so a Perpetual
// result in these tests has to come from the table and not from the id.
const CoinbaseProductTable kTable = {
    {"BTC-USD", {"BTC", "USD", MarketType::Spot}},
    {"BIP-20DEC30-CDE", {std::nullopt, "USD", MarketType::Perpetual}},
};

TEST(CoinbaseReaders, Fills) {
  // The literal leaves its closing brace off so that members can be appended. A non-empty `extra`
  // must therefore start with a comma, and the lambda closes the object itself.
  auto fill = [](std::string_view extra) {
    return J(std::string(R"({"entry_id":"e1","order_id":"o1","product_id":"BTC-USD","price":"25000","size":"0.5",)"
                         R"("side":"buy","trade_time":"2026-12-01T10:00:00.123456Z")") +
             std::string(extra) + "}");
  };
  auto e = coinbase_fill_to_execution(fill(R"(,"commission":"1.25","liquidity_indicator":"MAKER")"), kTable);
  // Two layers are tested: the outer one says the reply was readable, the inner one that it
  // produced a row. Both must hold before `(*e)->` may be used.
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((*e)->external_id, "e1");
  EXPECT_EQ((*e)->stream, "advanced");
  EXPECT_EQ((*e)->instrument, (core::InstrumentKey{"BTC-USD", MarketType::Spot}));
  // The reply says "buy" in lower case, so the side is matched without regard to case.
  EXPECT_EQ((*e)->side, core::Side::Buy);
  EXPECT_EQ((*e)->position_side, core::PositionSide::Both);
  EXPECT_EQ((*e)->qty, D("0.5"));
  EXPECT_EQ((*e)->fee, D("1.25"));
  // The fill names no fee currency; the fee asset is the quote of BTC-USD in the table.
  EXPECT_EQ((*e)->fee_asset, "USD");
  EXPECT_EQ((*e)->is_maker, true);
  // Times are UTC milliseconds: 10:00:00 gives 1796119200 seconds, and of the fraction .123456
  // only 123 remains.
  EXPECT_EQ((*e)->time, 1'796'119'200'123);
  EXPECT_EQ((*e)->quality, core::DataQuality::Complete);
  // The size was already in base units, so no quote amount is recorded.
  EXPECT_FALSE((*e)->quote_qty);
  ASSERT_TRUE((*e)->raw);

  // Adjustments skipped, a missing type taken.
  auto corr = coinbase_fill_to_execution(fill(R"(,"trade_type":"CORRECTION")"), kTable);
  ASSERT_TRUE(corr);
  // A skipped fill is a success with nothing inside, which lets a caller drop the row without
  // failing the whole page.
  EXPECT_FALSE(*corr);
  // Quote sizes divided by the price; at price 0 kept.
  auto q = coinbase_fill_to_execution(
      J(R"({"entry_id":"e","product_id":"BTC-USD","price":"25000","size":"100","size_in_quote":true,"side":"SELL","trade_time":"2026-12-01T10:00:00Z"})"),
      kTable);
  ASSERT_TRUE(q && *q);
  // 100 USD at 25000 is 0.004 BTC. Comparing the printed form also pins that no trailing zeros are
  // left by the division.
  EXPECT_EQ((*q)->qty.to_string(), "0.004");
  EXPECT_EQ((*q)->quote_qty, D("100"));
  // A quantity computed from the price is not what the exchange reported, so the row is marked
  // Estimated although every required field was present.
  EXPECT_EQ((*q)->quality, core::DataQuality::Estimated);
  // A missing commission stays absent and is not turned into zero, and without a fee there is no
  // fee asset either.
  EXPECT_FALSE((*q)->fee);
  EXPECT_FALSE((*q)->fee_asset);
  auto q0 = coinbase_fill_to_execution(
      J(R"({"entry_id":"e","product_id":"BTC-USD","price":"0","size":"100","size_in_quote":"true","side":"SELL","trade_time":"2026-12-01T10:00:00Z"})"),
      kTable);
  ASSERT_TRUE(q0 && *q0);
  // Dividing by a zero price is impossible, so the 100 stays as the quantity and the quote amount
  // is left empty.
  EXPECT_EQ((*q0)->qty, D("100"));
  EXPECT_FALSE((*q0)->quote_qty);
  // Unknown products resolve by their id.
  auto unknown = coinbase_fill_to_execution(
      J(R"({"entry_id":"e","product_id":"ABC-EUR","price":"1","size":"1","side":"BUY","trade_time":"2026-12-01T10:00:00Z"})"),
      kTable);
  ASSERT_TRUE(unknown && *unknown);
  // ABC-EUR is not in the table. The row is still produced, but Partial tells it apart from one
  // whose product was known.
  EXPECT_EQ((*unknown)->quality, core::DataQuality::Partial);
  EXPECT_EQ((*unknown)->instrument.market, MarketType::Spot);
  // The lookup has no error path: an unlisted id is split at its dash into base and quote, and
  // `known` is what tells the caller that the answer was derived.
  const auto key = coinbase_product_key("ABC-EUR", kTable);
  EXPECT_EQ(key.base, "ABC");
  EXPECT_EQ(key.quote, "EUR");
  EXPECT_FALSE(key.known);
  // An unlisted id with a date in it is not a base-quote pair, so it becomes Futures and its base
  // stays empty instead of being read as "BIT".
  const auto fut = coinbase_product_key("BIT-26DEC26-CDE", kTable);
  EXPECT_EQ(fut.market, MarketType::Futures);
  EXPECT_FALSE(fut.base);
  EXPECT_TRUE(coinbase_product_key("BIP-20DEC30-CDE", kTable).known);

  struct Bad {
    std::string_view json, text;
  };
  // Each row has a single defect, so the message can come from one check only. The side is
  // reported as SHORT because it is upper-cased before matching. February 30 has a valid layout
  // but fails the calendar check. An absent commission is accepted, as seen above, while one that
  // is present and not a number rejects the fill.
  for (const Bad& b : {
           Bad{R"({"product_id":"BTC-USD","price":"1","size":"1","side":"BUY","trade_time":"2026-12-01T10:00:00Z"})",
               "campo 'entry_id' mancante"},
           Bad{R"({"entry_id":"e","product_id":"BTC-USD","price":"1","size":"1","side":"short","trade_time":"2026-12-01T10:00:00Z"})",
               "lato sconosciuto: SHORT"},
           Bad{R"({"entry_id":"e","product_id":"BTC-USD","price":"1","size":"1","side":"BUY","trade_time":"2026-02-30T10:00:00Z"})",
               "data non valida: 2026-02-30T10:00:00Z"},
           Bad{R"({"entry_id":"e","product_id":"BTC-USD","price":"1","size":"1","side":"BUY","commission":"x","trade_time":"2026-12-01T10:00:00Z"})",
               "campo 'commission' non valido"},
       }) {
    auto r = coinbase_fill_to_execution(J(b.json), kTable);
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::UnexpectedResponse);
    EXPECT_EQ(r.error().text, b.text);
  }
  // The sequence time is 1.5 seconds after the trade time, so the result ends in 201500 and not
  // 200000.
  EXPECT_EQ(coinbase_fill_cursor_time(J(R"({"trade_time":"2026-12-01T10:00:00Z","sequence_timestamp":"2026-12-01T10:00:01.5Z"})")),
            1'796'119'201'500);
  // An unreadable timestamp is ignored and the other one is used; with neither, as in the next
  // check, the result is empty and not an error.
  EXPECT_EQ(coinbase_fill_cursor_time(J(R"({"trade_time":"2026-12-01T10:00:00Z","sequence_timestamp":"bad"})")),
            1'796'119'200'000);
  EXPECT_FALSE(coinbase_fill_cursor_time(J(R"({})")));
}

TEST(CoinbaseReaders, OrdersAndBracketLevels) {
  auto order = [](std::string_view body) { return coinbase_order_to_record(J(body), kTable); };
  // Own trigger bracket with an unlisted type: a limit order without price, its levels as sl/tp.
  auto bracket = order(R"({"order_id":"o","product_id":"BTC-USD","side":"SELL","status":"OPEN","filled_size":"0.5",
      "order_type":"UNKNOWN_ORDER_TYPE","created_time":"2026-12-01T10:00:00Z","last_update_time":"2026-12-01T10:00:01Z",
      "order_configuration":{"trigger_bracket_gtd":{"base_size":"1","limit_price":"30000","stop_trigger_price":"20000"}}})");
  ASSERT_TRUE(bracket) << bracket.error().text;
  // The configuration name decides here: trigger_bracket_gtd makes the order a Limit even though
  // order_type is not a known value.
  EXPECT_EQ(bracket->order.order_type, core::OrderType::Limit);
  // OPEN alone would be New; the filled size of 0.5 turns it into PartiallyFilled.
  EXPECT_EQ(bracket->order.status, core::OrderStatus::PartiallyFilled);
  // In a bracket, limit_price is the profit target and stop_trigger_price the stop, so 30000 goes
  // to tp and 20000 to sl. Copying them into price and stop_price as well would make the order
  // look like a plain stop limit.
  EXPECT_FALSE(bracket->order.price);
  EXPECT_FALSE(bracket->order.stop_price);
  EXPECT_EQ(bracket->order.qty, D("1"));
  EXPECT_EQ(bracket->order.sl, D("20000"));
  EXPECT_EQ(bracket->order.tp, D("30000"));
  EXPECT_EQ(bracket->order.updated_at, 1'796'119'201'000);
  // Stops the test if the count is off, since the checks below index both entries.
  ASSERT_EQ(bracket->levels.size(), 2U);
  EXPECT_EQ(bracket->levels[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(bracket->levels[0].price, D("20000"));
  EXPECT_EQ(bracket->levels[1].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(bracket->levels[1].order_external_id, "o");
  // Levels carry the order's creation time, not its last update, which is one second later in this
  // reply.
  EXPECT_EQ(bracket->levels[1].time, 1'796'119'200'000);
  EXPECT_EQ(bracket->levels[1].source, core::LevelSource::Broker);

  // A limit order keeps its price and takes the attached bracket; a zero price is absent.
  auto limit = order(R"({"order_id":"o","product_id":"BTC-USD","side":"BUY","status":"OPEN","order_type":"LIMIT",
      "created_time":"2026-12-01T10:00:00Z","last_update_time":"garbage","average_filled_price":"0",
      "order_configuration":{"a_not_object":"x","limit_limit_gtc":{"base_size":"2","limit_price":"100","stop_price":"0"}},
      "attached_order_configuration":{"trigger_bracket_gtc":{"limit_price":"120","stop_trigger_price":"90"}}})");
  ASSERT_TRUE(limit);
  // The text member a_not_object sorts before limit_limit_gtc and is passed over, so the price is
  // taken from the first configuration that is an object. The attached bracket's own limit of 120
  // goes to tp and does not replace the 100.
  EXPECT_EQ(limit->order.price, D("100"));
  EXPECT_FALSE(limit->order.stop_price);
  EXPECT_FALSE(limit->order.avg_price);
  EXPECT_EQ(limit->order.status, core::OrderStatus::New);
  // A missing filled_size reads as zero, which is also why the OPEN order above comes out as New.
  EXPECT_EQ(limit->order.filled_qty, D("0"));
  EXPECT_EQ(limit->order.qty, D("2"));
  EXPECT_EQ(limit->order.sl, D("90"));
  EXPECT_EQ(limit->order.tp, D("120"));
  // The update time is optional: garbage leaves it empty, and the order is still accepted.
  EXPECT_FALSE(limit->order.updated_at);
  // A stop limit takes its stop trigger as stop price; no configuration means the filled size.
  auto stop = order(R"({"order_id":"o","product_id":"X","side":"BUY","status":"FILLED","order_type":"STOP_LIMIT","filled_size":"3",
      "created_time":"2026-12-01T10:00:00Z","order_configuration":{"stop_limit_stop_limit_gtc":{"limit_price":"0","stop_trigger_price":"7"}}})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->order.stop_price, D("7"));
  EXPECT_FALSE(stop->order.price);
  // A stop trigger outside a bracket configuration is part of the order itself, so it yields no
  // stop loss level.
  EXPECT_TRUE(stop->levels.empty());
  // "X" is unlisted and has no dash to split at, so it falls to Futures.
  EXPECT_EQ(stop->order.instrument.market, MarketType::Futures);
  auto bare = order(R"({"order_id":"o","product_id":"BTC-USD","side":"BUY","status":"FILLED","filled_size":"0.25","created_time":"2026-12-01T10:00:00Z"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->order.qty, D("0.25"));
  // A missing order_type is tolerated and becomes Other, while a missing status, tested next,
  // rejects the order.
  EXPECT_EQ(bare->order.order_type, core::OrderType::Other);
  auto missing = order(R"({"order_id":"o","product_id":"BTC-USD","side":"BUY","created_time":"2026-12-01T10:00:00Z"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "campo 'status' mancante");

  using S = core::OrderStatus;
  const Decimal zero = D("0"), half = D("0.5");
  struct Case {
    std::string_view text;
    Decimal filled;
    S want;
  };
  // The filled size matters for OPEN and EDIT_QUEUED: with 0.5 filled they are PartiallyFilled.
  // PENDING stays New and CANCELLED stays Canceled with the same 0.5. Matching is case-sensitive,
  // unlike the side of a fill, so "open" ends as Other, as does an unlisted status.
  for (const Case& c : {Case{"OPEN", half, S::PartiallyFilled}, Case{"OPEN", zero, S::New},
                        Case{"EDIT_QUEUED", half, S::PartiallyFilled}, Case{"PENDING", half, S::New},
                        Case{"QUEUED", zero, S::New}, Case{"FILLED", half, S::Filled},
                        Case{"CANCELLED", half, S::Canceled}, Case{"CANCEL_QUEUED", zero, S::Canceled},
                        Case{"EXPIRED", zero, S::Expired}, Case{"FAILED", zero, S::Rejected},
                        Case{"open", zero, S::Other}, Case{"UNKNOWN_ORDER_STATUS", zero, S::Other}}) {
    EXPECT_EQ(coinbase_order_status(c.text, c.filled), c.want) << c.text;
  }
  // The first member whose value is an object, in name order.
  const Value nested = J(R"({"c":{"w":"1","x":{"y":"1"}}})");
  const auto found = first_object_member(nested, "c");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, "x");
  EXPECT_FALSE(first_object_member(J(R"({"c":{"x":"1"}})"), "c"));
  // "b" is written first in the text but "a" is returned, so the order is by name and not by
  // position in the reply. An empty object still counts as an object.
  EXPECT_EQ(first_object_member(J(R"({"c":{"b":{},"a":{}}})"), "c")->first, "a");
  EXPECT_FALSE(first_object_member(J(R"({"c":{"a":1}})"), "c"));
  EXPECT_FALSE(first_object_member(J(R"({"c":[]})"), "c"));
}

TEST(CoinbaseReaders, Products) {
  auto product = [](std::string_view body) { return coinbase_product_to_instrument(J(body)); };
  auto perp = product(R"({"product_id":"BIP-20DEC30-CDE","product_type":"FUTURE","price_increment":"5","quote_currency_id":"USD",
      "future_product_details":{"contract_expiry_type":"PERPETUAL","contract_expiry":"2030-12-20T16:00:00Z","contract_size":"0.01","contract_root_unit":"BTC"}})");
  ASSERT_TRUE(perp);
  // The product type is only FUTURE; the expiry type PERPETUAL makes the difference. The 2030
  // contract_expiry is then dropped, because a perpetual with an expiry date would be treated as a
  // dated contract.
  EXPECT_EQ(perp->market, MarketType::Perpetual);
  EXPECT_FALSE(perp->expiry);
  EXPECT_EQ(perp->contract_size, D("0.01"));
  EXPECT_EQ(perp->description, "BTC");
  EXPECT_EQ(perp->settle, "USD");
  // Without a display_name the product id is shown; the dated contract below has one and keeps it.
  EXPECT_EQ(perp->display, "BIP-20DEC30-CDE");
  auto dated = product(R"({"product_id":"BIT","product_type":"FUTURE","display_name":"BTC Dec",
      "future_product_details":{"contract_expiry_type":"EXPIRING","contract_expiry":"2026-12-26T16:00:00Z"}})");
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->market, MarketType::Futures);
  EXPECT_EQ(dated->expiry, 1'798'300'800'000);
  EXPECT_EQ(dated->display, "BTC Dec");
  // Without a contract_size one contract counts as one unit, so multiplying by it changes nothing.
  EXPECT_EQ(dated->contract_size, D("1"));
  auto spot = product(R"({"product_id":"ETH-EUR","product_type":"SPOT","price_increment":"0","quote_increment":"0.01",
      "base_increment":"0","base_display_symbol":"ETH","quote_currency_id":"EUR"})");
  ASSERT_TRUE(spot);
  // A price_increment of "0" counts as absent, so the tick size falls back to quote_increment. The
  // base_increment of "0" has nothing to fall back to, and qty_step stays empty.
  EXPECT_EQ(spot->tick_size, D("0.01"));
  EXPECT_FALSE(spot->qty_step);
  EXPECT_EQ(spot->base, "ETH");
  EXPECT_FALSE(spot->description);
  EXPECT_EQ(spot->asset_class, core::AssetClass::Crypto);
  auto equity = product(R"({"product_id":"AAPL-USD","product_type":"EQUITY"})");
  ASSERT_TRUE(equity);
  EXPECT_EQ(equity->market, MarketType::Stocks);
  EXPECT_EQ(equity->asset_class, core::AssetClass::Stocks);
  auto other = product(R"({"product_id":"X","product_type":"UNKNOWN_PRODUCT_TYPE"})");
  // An unrecognized product type is kept as market Other with asset class Crypto, and is not an
  // error.
  EXPECT_EQ(other->market, MarketType::Other);
  EXPECT_EQ(other->asset_class, core::AssetClass::Crypto);
  // Compare with broken_expiry below: a contract size that is not a number rejects the product,
  // while an unreadable expiry date merely leaves the expiry empty.
  auto bad = product(R"({"product_id":"X","product_type":"FUTURE","future_product_details":{"contract_size":"lots"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "campo 'contract_size' non valido");
  EXPECT_EQ(product(R"({"product_type":"SPOT"})").error().text, "campo 'product_id' mancante");
  auto broken_expiry = product(R"({"product_id":"X","product_type":"FUTURE","future_product_details":{"contract_expiry":"soon"}})");
  ASSERT_TRUE(broken_expiry);
  EXPECT_FALSE(broken_expiry->expiry);
}

TEST(CoinbaseReaders, BalancesEquityPositions) {
  auto rows = coinbase_accounts_to_balances(J(R"({"accounts":[
      {"currency":"BTC","available_balance":{"value":"0"},"hold":{"value":"0"}},
      {"currency":"ETH","available_balance":{"value":"0"},"hold":{"value":"5"},"platform":"ACCOUNT_PLATFORM_CFM_CONSUMER"},
      {"currency":"USD","available_balance":{"value":"10"},"platform":"ACCOUNT_PLATFORM_INTX"},
      {"currency":"SOL","hold":{"value":"1"},"platform":"ACCOUNT_PLATFORM_CONSUMER"}]})"),
                                            42);
  ASSERT_TRUE(rows);
  // Four accounts go in and three rows come out: BTC has zero available and zero held and is
  // dropped, so index 0 is ETH. ETH has nothing available but 5 on hold, which is enough to keep
  // it, with a total of 0 + 5 = 5.
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[0].wallet, "cfm");
  EXPECT_EQ((*rows)[0].total, D("5"));
  EXPECT_EQ((*rows)[0].available, D("0"));
  EXPECT_EQ((*rows)[0].locked, D("5"));
  EXPECT_EQ((*rows)[0].time, 42);
  EXPECT_EQ((*rows)[1].wallet, "intx");
  // A missing hold counts as zero, and the SOL row shows that a missing available balance is
  // accepted too.
  EXPECT_EQ((*rows)[1].locked, D("0"));
  EXPECT_EQ((*rows)[2].wallet, "spot");
  // A reply without accounts is an empty list, but a single account without a currency fails the
  // whole reply, as the next check shows.
  EXPECT_TRUE(coinbase_accounts_to_balances(J(R"({})"), 1)->empty());
  EXPECT_EQ(coinbase_accounts_to_balances(J(R"({"accounts":[{"available_balance":{"value":"1"}}]})"), 1).error().text,
            "campo 'currency' mancante");

  // Margin comes from this second reply, which is passed by pointer because it is optional; with
  // nullptr, further down, margin_used stays empty and the equity is still returned.
  const Value summary = J(R"({"balance_summary":{"initial_margin":{"value":"182.6"}}})");
  auto eq = coinbase_portfolio_equity(
      J(R"({"breakdown":{"portfolio_balances":{"total_balance":{"value":"100","currency":"EUR"},"perp_unrealized_pnl":{"value":"12.5"}}}})"),
      &summary, 7);
  ASSERT_TRUE(eq && *eq);
  EXPECT_EQ((*eq)->currency, "EUR");
  EXPECT_EQ((*eq)->equity, D("100"));
  EXPECT_EQ((*eq)->unrealized_pnl, D("12.5"));
  EXPECT_EQ((*eq)->margin_used, D("182.6"));
  EXPECT_FALSE((*eq)->balance);
  EXPECT_EQ((*eq)->quality, core::DataQuality::Complete);
  auto plain = coinbase_portfolio_equity(J(R"({"breakdown":{"portfolio_balances":{"total_balance":{"value":"1"}}}})"), nullptr, 7);
  ASSERT_TRUE(plain && *plain);
  // When total_balance names no currency, USD is assumed.
  EXPECT_EQ((*plain)->currency, "USD");
  EXPECT_FALSE((*plain)->unrealized_pnl);
  EXPECT_FALSE((*plain)->margin_used);
  // No breakdown, no total, and a total that is text instead of an object: each gives a success
  // with nothing inside, so an account without portfolio figures does not look like a failure.
  for (std::string_view none : {R"({})", R"({"breakdown":{"portfolio_balances":{}}})",
                                R"({"breakdown":{"portfolio_balances":{"total_balance":"1"}}})"}) {
    auto r = coinbase_portfolio_equity(J(none), nullptr, 7);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(*r) << none;
  }

  auto pos = coinbase_positions_to_records(J(R"({"positions":[
      {"product_id":"BIP-20DEC30-CDE","side":"LONG","number_of_contracts":"2","avg_entry_price":"90000","current_price":"91000","unrealized_pnl":"20"},
      {"product_id":"BIT-26DEC26-CDE","side":"LONG","number_of_contracts":"-3"},
      {"product_id":"BTC-USD","side":"SHORT","number_of_contracts":"1"},
      {"product_id":"BIT-26DEC26-CDE","number_of_contracts":"0"}]})"),
                                           kTable, 9);
  ASSERT_TRUE(pos);
  // The fourth position has zero contracts and is dropped before its missing side can matter.
  ASSERT_EQ(pos->size(), 3U);
  EXPECT_EQ((*pos)[0].instrument.market, MarketType::Perpetual);
  EXPECT_EQ((*pos)[0].direction, core::Direction::Long);
  EXPECT_EQ((*pos)[0].entry_price, D("90000"));
  EXPECT_EQ((*pos)[0].pnl_asset, "USD");
  EXPECT_EQ((*pos)[0].updated_at, 9);
  // The sign outranks the text: -3 contracts marked LONG become a Short of 3. The quantity is
  // stored positive, and the direction alone carries the sign.
  EXPECT_EQ((*pos)[1].direction, core::Direction::Short);
  EXPECT_EQ((*pos)[1].qty, D("3"));
  EXPECT_EQ((*pos)[1].instrument.market, MarketType::Futures);
  EXPECT_EQ((*pos)[2].direction, core::Direction::Short);
  EXPECT_EQ((*pos)[2].instrument.market, MarketType::Futures);  // a spot product id is still a futures position
  EXPECT_EQ(coinbase_positions_to_records(J(R"({"positions":[{"product_id":"X"}]})"), kTable, 1).error().text,
            "campo 'number_of_contracts' mancante");
}

TEST(CoinbaseReaders, KeyPermissions) {
  struct Case {
    std::string_view reply;
    ConnectorError::Kind kind;
    std::string_view text;
  };
  const auto ok = ConnectorError::Kind::Unsupported;  // stands for success
  // Granted trade or transfer rights refuse the key, and the message lists exactly those it has. A
  // flag sent as the text "true" counts as granted, so an unusual encoding cannot hide a right.
  // Absent flags count as false, which is why an empty reply fails for lack of View.
  for (const Case& c : {
           Case{R"({"can_view":true,"can_trade":true,"can_transfer":true})", ConnectorError::Kind::NotReadOnly,
                "la chiave Coinbase ha i permessi «Trade» e «Transfer». Crea una nuova chiave nel CDP Portal selezionando solo «View»."},
           Case{R"({"can_view":true,"can_trade":true})", ConnectorError::Kind::NotReadOnly,
                "la chiave Coinbase ha i permessi «Trade». Crea una nuova chiave nel CDP Portal selezionando solo «View»."},
           Case{R"({"can_view":true,"can_transfer":"true"})", ConnectorError::Kind::NotReadOnly,
                "la chiave Coinbase ha i permessi «Transfer». Crea una nuova chiave nel CDP Portal selezionando solo «View»."},
           Case{R"({})", ConnectorError::Kind::MissingPermission, "la chiave Coinbase non ha il permesso «View»."},
           Case{R"({"can_view":true,"portfolio_type":"INTX","portfolio_uuid":"p"})", ok, ""},
       }) {
    auto r = coinbase_key_permission_check(coinbase_key_permissions(J(c.reply)));
    if (c.kind == ok) {
      ASSERT_TRUE(r) << c.reply;
      // The list names the granted right and the portfolio type; the portfolio uuid is read from
      // the reply but not listed.
      EXPECT_EQ(r->permissions, (std::vector<std::string>{"can_view", "portfolio_type:INTX"}));
      ASSERT_EQ(r->notes.size(), 2U);
      EXPECT_TRUE(r->notes[0].starts_with("Coinbase non indica se la chiave ha il permesso «Receive»"));
      continue;
    }
    ASSERT_FALSE(r) << c.reply;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(CoinbaseReaders, AppTransactions) {
  using K = core::LedgerKind;
  struct Case {
    std::string_view json;
    std::optional<K> kind;
    std::string_view amount, description;
  };
  // The sign of the amount chooses the kind for two-way types: send of -0.5 is a Withdrawal and of
  // 0.5 a Deposit, and staking_transfer splits into out and in. The amount keeps its sign. The
  // description is the type, followed by the reply's description or, without one, the title in
  // details. An unknown type such as "tx" is kept as Other. The pending row lacks id, amount and
  // date yet succeeds, so the status has to be checked before any required field.
  for (const Case& c : {
           Case{R"({"id":"1","type":"send","status":"completed","amount":{"amount":"-0.5","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Withdrawal, "-0.5", "Coinbase send"},
           Case{R"({"id":"1","type":"send","status":"completed","amount":{"amount":"0.5","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Deposit, "0.5", "Coinbase send"},
           Case{R"({"id":"1","type":"staking_transfer","status":"completed","amount":{"amount":"-10","currency":"ETH"},"created_at":"2026-12-01T00:00:00Z"})",
                K::TransferOut, "-10", "Coinbase staking_transfer"},
           Case{R"({"id":"1","type":"staking_transfer","status":"completed","amount":{"amount":"10","currency":"ETH"},"created_at":"2026-12-01T00:00:00Z"})",
                K::TransferIn, "10", "Coinbase staking_transfer"},
           Case{R"({"id":"1","type":"earn_payout","status":"completed","description":"Bonus","amount":{"amount":"1","currency":"USDC"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Interest, "1", "Coinbase earn_payout: Bonus"},
           Case{R"({"id":"1","type":"tx","status":"completed","details":{"title":"Something"},"amount":{"amount":"1","currency":"USDC"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Other, "1", "Coinbase tx: Something"},
           Case{R"({"id":"1","type":"subscription_rebate","status":"completed","amount":{"amount":"2","currency":"USD"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Rebate, "2", "Coinbase subscription_rebate"},
           Case{R"({"id":"1","type":"buy","status":"completed","amount":{"amount":"2","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Conversion, "2", "Coinbase buy"},
           Case{R"({"id":"1","type":"clawback","status":"completed","amount":{"amount":"-2","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                K::Adjustment, "-2", "Coinbase clawback"},
           Case{R"({"id":"1","type":"advanced_trade_fill","status":"completed","amount":{"amount":"2","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                std::nullopt, "", ""},
           Case{R"({"id":"1","type":"send","status":"completed","amount":{"amount":"0","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                std::nullopt, "", ""},
           Case{R"({"type":"send","status":"pending"})", std::nullopt, "", ""},
       }) {
    auto r = coinbase_app_transaction_to_ledger(J(c.json));
    // The streamed error is evaluated only when the assertion fails, so reading `r.error()` is
    // valid here.
    ASSERT_TRUE(r) << c.json << ": " << r.error().text;
    if (!c.kind) {
      EXPECT_FALSE(*r) << c.json;
      continue;
    }
    ASSERT_TRUE(*r) << c.json;
    EXPECT_EQ((*r)->kind, *c.kind) << c.json;
    EXPECT_EQ((*r)->amount, D(c.amount));
    EXPECT_EQ((*r)->description, c.description);
    EXPECT_EQ((*r)->stream, "app");
    EXPECT_EQ((*r)->time, 1'796'083'200'000);
  }
  struct Bad {
    std::string_view json, text;
  };
  // A missing amount object has its own message, while an amount object without its inner amount
  // gives the usual missing-field text. Rows with more than one gap pin the order of checks: type
  // is reported before currency and date, and the inner amount before the date.
  for (const Bad& b : {Bad{R"({"id":"1","type":"send","status":"completed"})", "transazione senza 'amount'"},
                       Bad{R"({"id":"1","status":"completed","amount":{"amount":"1"}})", "campo 'type' mancante"},
                       Bad{R"({"type":"send","status":"completed","amount":{"amount":"1","currency":"BTC"},"created_at":"2026-12-01T00:00:00Z"})",
                           "campo 'id' mancante"},
                       Bad{R"({"id":"1","type":"send","status":"completed","amount":{"amount":"1"},"created_at":"2026-12-01T00:00:00Z"})",
                           "campo 'currency' mancante"},
                       Bad{R"({"id":"1","type":"send","status":"completed","amount":{"currency":"BTC"}})",
                           "campo 'amount' mancante"}}) {
    auto r = coinbase_app_transaction_to_ledger(J(b.json));
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error().text, b.text);
  }
  // The cursor is decoded, %2F to a slash and %20 to a space, so it must be encoded again before
  // going into a new query.
  EXPECT_EQ(coinbase_next_starting_after(J(R"({"pagination":{"next_uri":"/v2/accounts/a/transactions?limit=100&starting_after=a%2Fb%20c"}})")),
            "a/b c");
  // The parameter name must match whole: starting_afterX begins with the same letters and is
  // skipped.
  EXPECT_EQ(coinbase_next_starting_after(J(R"({"pagination":{"next_uri":"/v2/x?starting_afterX=1&starting_after=2"}})")), "2");
  // Each of these ends the paging quietly. In the last one %FF decodes to a single byte that is
  // not valid UTF-8, and the cursor is dropped instead of being passed on broken.
  for (std::string_view none : {R"({})", R"({"pagination":null})", R"({"pagination":{"next_uri":null}})",
                                R"({"pagination":{"next_uri":"/v2/accounts"}})",
                                R"({"pagination":{"next_uri":"/v2/accounts?limit=1"}})",
                                R"({"pagination":{"next_uri":"/v2/accounts?starting_after="}})",
                                R"({"pagination":{"next_uri":"/v2/accounts?starting_after=%FF"}})"}) {
    EXPECT_FALSE(coinbase_next_starting_after(J(none))) << none;
  }
}

TEST(CoinbaseRequests, ErrorRepliesAndServerTime) {
  using K = ConnectorError::Kind;
  struct Case {
    std::uint16_t status;
    std::string_view body;
    K kind;
    std::string_view text, code;
  };
  // Status 401 and 403 decide first: rate_limit_exceeded on 403 is MissingPermission, and on 400
  // it is RateLimited. Recognized kinds put id and message into the text and leave the code empty;
  // Provider puts the message in the text and the id, or else the status, in the code. Once an
  // errors array is present, even an empty one, the top-level message is not used. Non-text
  // members are printed, so 42 and true become "42" and "true".
  for (const Case& c : {
           Case{401, R"({"error":"unauthorized","message":"invalid signature"})", K::InvalidCredentials,
                "Coinbase: unauthorized: invalid signature", ""},
           Case{401, "", K::InvalidCredentials, "Coinbase: HTTP 401", ""},
           Case{400, R"({"errors":[{"id":"PERMISSION_DENIED","message":"no"}]})", K::MissingPermission,
                "Coinbase: PERMISSION_DENIED: no", ""},
           Case{403, R"({"error":"rate_limit_exceeded","message":"slow"})", K::MissingPermission,
                "Coinbase: rate_limit_exceeded: slow", ""},
           Case{400, R"({"errors":[{"id":"rate_limit_exceeded","message":"slow"}]})", K::RateLimited,
                "Coinbase: rate_limit_exceeded: slow", ""},
           Case{400, R"({"errors":[{"id":"expired_token","message":"x"}]})", K::InvalidCredentials,
                "Coinbase: expired_token: x", ""},
           Case{404, R"({"error":"NOT_FOUND","message":"gone"})", K::Provider, "gone", "NOT_FOUND"},
           Case{500, "<html>oops</html>", K::Provider, "HTTP 500", "500"},
           Case{400, R"({"errors":[],"message":"top"})", K::Provider, "", "400"},
           Case{400, R"({"error":42,"message":true})", K::Provider, "true", "42"},
           Case{400, R"({"error":"unauthenticated","message":"case"})", K::Provider, "case", "unauthenticated"},
       }) {
    auto json = core::json::parse(c.body);
    // A body that is not JSON, such as the HTML page, is passed as null, and the error is then
    // built from the status alone.
    const ConnectorError e = coinbase_error_from_reply(c.status, json ? &*json : nullptr, c.body);
    EXPECT_EQ(e.kind, c.kind) << c.body;
    EXPECT_EQ(e.text, c.text) << c.body;
    EXPECT_EQ(e.code, c.code) << c.body;
  }
  // The two members disagree on purpose: the result shows that epochMillis wins over iso.
  EXPECT_EQ(coinbase_server_time(J(R"({"epochMillis":"1765400000123","iso":"2001-01-01T00:00:00Z"})")), 1'765'400'000'123);
  // Exponent notation is not taken as an integer, so iso is used, and its half second becomes 500
  // ms. With neither usable, the error names iso, the last one tried.
  EXPECT_EQ(coinbase_server_time(J(R"({"epochMillis":"1.7654e12","iso":"2026-12-01T00:00:00.5Z"})")), 1'796'083'200'500);
  EXPECT_EQ(coinbase_server_time(J(R"({"epochSeconds":"1"})")).error().text, "campo 'iso' mancante");
  EXPECT_EQ(coinbase_server_time(J(R"({"iso":"yesterday"})")).error().text, "data non valida: yesterday");

  EXPECT_FALSE(coinbase_time_text_opt("2026-02-30T00:00:00Z"));
  EXPECT_EQ(first_present_text(std::nullopt, "title"), "title");
  EXPECT_EQ(first_present_text("desc", "title"), "desc");
  EXPECT_EQ(coinbase_ledger_description("send", "x"), "Coinbase send: x");
  // Rounds down, not toward zero: one millisecond before the epoch belongs to the second 23:59:59
  // of the day before.
  EXPECT_EQ(rfc3339_seconds(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_seconds(1'765'359'000'512), "2025-12-10T09:30:00Z");
  EXPECT_EQ(rfc3339_seconds(0), "1970-01-01T00:00:00Z");
  // RFC 3339 years have four digits. This value lies before year 0 and the next one is the first
  // second of year 10000, so both fall back to the epoch.
  EXPECT_EQ(rfc3339_seconds(-62'200'000'000'000), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_seconds(253'402'300'800'000), "1970-01-01T00:00:00Z");  // year 10000
}

TEST(CoinbaseWatermark, LoadAndAdvance) {
  // Milliseconds subtracted from a stored watermark, so that a new run reads the last ten minutes
  // again: 1000000 - 600000 starts at 400000.
  const std::int64_t L = 600'000;
  auto load = [&](std::string_view stored, std::optional<std::int64_t> history, bool full = false) {
    std::optional<Value> v;
    if (!stored.empty()) v = J(stored);
    return watermark_state_load(v, history, full, L);
  };
  struct Case {
    std::string name;
    std::string_view stored;
    std::optional<std::int64_t> history;
    bool full;
    std::optional<std::int64_t> start, max_seen, hold;
    std::optional<std::string> cursor;
    bool resumed;
  };
  // Without a run in progress, a valid watermark sets both start and max_seen and outranks the
  // history start. One that is fractional, text or beyond the signed 64-bit range is ignored, and
  // the history start of 7 applies. With a run, its own members are used: start 10, not 7 and not
  // a value derived from watermark 40. Unusable members become empty one by one, but the state
  // still counts as resumed. A full load ignores both run and watermark.
  const std::vector<Case> loads = {
      {"nothing stored", "", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"history start", "", 5, false, 5, std::nullopt, std::nullopt, std::nullopt, false},
      {"idle with watermark", R"({"run":null,"watermark":1000000})", std::nullopt, false, 400'000, 1'000'000,
       std::nullopt, std::nullopt, false},
      {"watermark beats a later history start", R"({"run":null,"watermark":1000000})", 2'000'000, false, 400'000,
       1'000'000, std::nullopt, std::nullopt, false},
      {"fractional watermark", R"({"run":null,"watermark":1.5})", 7, false, 7, std::nullopt, std::nullopt,
       std::nullopt, false},
      {"text watermark", R"({"run":null,"watermark":"1000"})", 7, false, 7, std::nullopt, std::nullopt, std::nullopt,
       false},
      {"huge watermark", R"({"run":null,"watermark":18446744073709551615})", 7, false, 7, std::nullopt,
       std::nullopt, std::nullopt, false},
      {"not an object", R"([1,2])", 7, false, 7, std::nullopt, std::nullopt, std::nullopt, false},
      {"running", R"({"run":{"cursor":"c2","hold":30,"max_seen":50,"start":10},"watermark":40})", 7, false, 10, 50,
       30, "c2", true},
      {"running with bad members", R"({"run":{"cursor":5,"hold":"x","max_seen":1e3},"watermark":40})", 7, false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
      {"run not an object", R"({"run":true,"watermark":40})", 7, false, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, true},
      {"empty cursor counts", R"({"run":{"cursor":""}})", 7, false, std::nullopt, std::nullopt, std::nullopt, "",
       true},
      {"full ignores a run", R"({"run":{"cursor":"c","start":1},"watermark":40})", 7, true, 7, std::nullopt,
       std::nullopt, std::nullopt, false},
  };
  for (const Case& c : loads) {
    const WatermarkState s = load(c.stored, c.history, c.full);
    EXPECT_EQ(s.start, c.start) << c.name;
    EXPECT_EQ(s.max_seen, c.max_seen) << c.name;
    EXPECT_EQ(s.hold, c.hold) << c.name;
    EXPECT_EQ(s.cursor, c.cursor) << c.name;
    EXPECT_EQ(s.resumed, c.resumed) << c.name;
    EXPECT_FALSE(s.finished) << c.name;
  }
  EXPECT_FALSE(load(R"({"run":null,"watermark":40})", 7, true).watermark);

  // Advancing.
  auto text = [](const Value& v) { return core::json::to_text(v); };
  WatermarkState first = load("", std::nullopt);
  // No next cursor means the last page: the run is cleared and the highest time seen, 900, becomes
  // the watermark.
  EXPECT_EQ(text(watermark_state_advance(first, 900, std::nullopt)), R"({"run":null,"watermark":900})");
  EXPECT_TRUE(first.finished);

  WatermarkState older = load(R"({"run":null,"watermark":1000000})", std::nullopt);
  // While pages remain, the stored watermark does not move, so an interrupted run can be resumed
  // without losing older rows. The page's 500000 is below the 1000000 already seen, and max_seen
  // does not go back.
  EXPECT_EQ(text(watermark_state_advance(older, 500'000, "c1")),
            R"({"run":{"cursor":"c1","hold":null,"max_seen":1000000,"start":400000},"watermark":1000000})");
  EXPECT_FALSE(older.finished);
  // The same cursor comes back a second time, and the run ends instead of requesting that page
  // forever.
  EXPECT_EQ(text(watermark_state_advance(older, 600'000, "c1")), R"({"run":null,"watermark":1000000})");

  struct End {
    std::optional<std::int64_t> max_seen, hold, want;
  };
  // The final watermark is the smaller of max_seen and hold: 5000 and 3000 give 3000, 5000 and
  // 7000 give 5000. A value that is absent does not take part, and with both absent there is no
  // watermark. Moving past hold would skip the rows it keeps open for the next run.
  for (const End& e : {End{5000, 3000, 3000}, End{5000, 7000, 5000}, End{std::nullopt, 3000, 3000},
                       End{std::nullopt, std::nullopt, std::nullopt}}) {
    WatermarkState s;
    s.max_seen = e.max_seen;
    s.hold = e.hold;
    (void)watermark_state_advance(s, std::nullopt, std::string(""));
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.watermark, e.want);
  }
  WatermarkState resumed = load(R"({"run":{"cursor":"c2","hold":null,"max_seen":null,"start":null},"watermark":null})", 1);
  EXPECT_TRUE(resumed.resumed);
  // The first page seen fills the empty max_seen with 77, while start and watermark stay null
  // until there is something to put there.
  EXPECT_EQ(text(watermark_state_advance(resumed, 77, "c3")),
            R"({"run":{"cursor":"c3","hold":null,"max_seen":77,"start":null},"watermark":null})");
  // The flag covers just the first page after loading; advancing clears it.
  EXPECT_FALSE(resumed.resumed);
}

}  // namespace
}  // namespace kavro::connectors::coinbase
