// The Binance reply readers on documented-shape rows and adversarial ones.
#include <gtest/gtest.h>

#include "kavro/connectors/providers/binance/readers.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::binance {
namespace {

using core::MarketType;
using core::json::Value;

// A malformed fixture is recorded as a non-fatal failure that prints its text, and the reader then
// gets a JSON null, so the test goes on instead of dereferencing an empty result.
Value j(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value::null();
}

// Prints an absent value as "none", so that a field holding zero ("0") and a field left empty
// cannot pass for each other in a comparison.
std::string dec(const std::optional<Decimal>& d) { return d ? d->to_string() : "none"; }

// Reduces a result of any reader to one string. Success becomes "ok", so an assertion on an error
// text also fails, with a readable difference, when the reader accepts a row it has to reject.
template <typename T>
std::string err(const std::expected<T, ConnectorError>& r) {
  return r ? "ok" : r.error().display();
}

// Common start of the expected error texts. Tests compare the whole message where it is fixed, and
// only its beginning where more text may follow the field name.
constexpr std::string_view kBad = "risposta inattesa dal provider: ";

TEST(BinanceReadersTest, ExchangeInformation) {
  // Two symbols have to give three records: BTCUSDT allows margin trading and is listed once for
  // margin and once for spot, while XYZ has no such flag and is listed once.
  auto spot = binance_spot_instruments(j(R"({"symbols":[
    {"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT","isMarginTradingAllowed":true,
     "filters":[{"filterType":"PRICE_FILTER","tickSize":"0.00010000"},{"filterType":"LOT_SIZE","stepSize":"0.00001000"}]},
    {"symbol":"XYZ","filters":[{"filterType":"PRICE_FILTER","tickSize":"0.00000000"}]}]})"));
  // The fatal form is needed here, because the lines below dereference the result and reading an
  // expected that holds an error is undefined behaviour. The size check protects the indexing in
  // the same way.
  ASSERT_TRUE(spot) << err(spot);
  ASSERT_EQ(spot->size(), 3U);
  EXPECT_EQ((*spot)[0].market, MarketType::Margin);  // the margin record first
  EXPECT_EQ((*spot)[0].description, std::optional<std::string>("Binance margin"));
  EXPECT_EQ((*spot)[1].display, "BTC/USDT");
  // Trailing zeros do not count as precision: "0.00010000" is 0.0001, hence 4 decimals and not 8.
  EXPECT_EQ((*spot)[1].price_decimals, std::optional<std::uint32_t>(4));
  EXPECT_EQ((*spot)[1].description, std::optional<std::string>("Binance spot (TRADING)"));
  // With neither baseAsset nor quoteAsset there is no pair to join with a slash, so the raw symbol
  // is displayed.
  EXPECT_EQ((*spot)[2].display, "XYZ");
  // A tick of zero counts as no tick at all, and so no number of decimals may be derived from it
  // either.
  EXPECT_FALSE((*spot)[2].tick_size);
  EXPECT_FALSE((*spot)[2].price_decimals);
  // Searching backwards from position 0 can only match at position 0, so a result of 0 means
  // "starts with". Whatever the message adds after the expected text is ignored. An unreadable
  // tick is an error, unlike the zero tick above.
  EXPECT_EQ(err(binance_spot_instruments(j(R"({"symbols":[{"symbol":"A","filters":[{"filterType":"PRICE_FILTER","tickSize":"abc"}]}]})"))).rfind(std::string(kBad) + "campo 'tickSize' non valido", 0), 0U);
  EXPECT_EQ(err(binance_spot_instruments(j(R"({"symbols":[{"status":"TRADING"}]})"))),
            std::string(kBad) + "campo 'symbol' mancante");
  // A list in place of the object with "symbols" reads as no instruments, not as an error.
  EXPECT_TRUE(binance_spot_instruments(j("[]"))->empty());

  // Filled by the reader as a side product, one entry per symbol looked up below. The same map is
  // passed to both the COIN-M and the USDⓈ-M call.
  FuturesSymbolMap map;
  auto coinm = binance_futures_instruments(j(R"({"symbols":[
    {"symbol":"BTCUSD_240628","contractType":"CURRENT_QUARTER","contractStatus":"TRADING","baseAsset":"BTC",
     "quoteAsset":"USD","marginAsset":"BTC","contractSize":100,"deliveryDate":1719561600000,
     "filters":[{"filterType":"PRICE_FILTER","tickSize":"0.10"}]},
    {"symbol":"ETHUSD_PERP","contractType":"PERPETUAL","pricePrecision":2,"contractSize":"0",
     "filters":[{"filterType":"PRICE_FILTER","tickSize":"0.010"}]}]})"),
                                            true, map);
  ASSERT_TRUE(coinm) << err(coinm);
  EXPECT_EQ((*coinm)[0].market, MarketType::Futures);
  EXPECT_EQ((*coinm)[0].expiry, std::optional<std::int64_t>(1719561600000));
  // The size arrives as a JSON number here and as a string in the next row; both forms must be
  // readable.
  EXPECT_EQ((*coinm)[0].contract_size.to_string(), "100");
  // The COIN-M row carries its state in "contractStatus", the USDⓈ-M row further down in "status";
  // both end up in the parentheses.
  EXPECT_EQ((*coinm)[0].description, std::optional<std::string>("Binance COIN-M (TRADING)"));
  EXPECT_EQ((*coinm)[0].display, "BTC/USD Futures");
  EXPECT_TRUE((*coinm)[0].inverse);
  // A contract size of "0" is replaced by 1, so quantities multiplied by it do not vanish.
  EXPECT_EQ((*coinm)[1].contract_size.to_string(), "1");
  EXPECT_EQ((*coinm)[1].price_decimals, std::optional<std::uint32_t>(2));
  // The row has no pair field. BTCUSD is the symbol without its "_240628" delivery suffix.
  EXPECT_EQ(map.at("BTCUSD_240628").pair, "BTCUSD");
  EXPECT_TRUE(map.at("BTCUSD_240628").coinm);
  // Only the contract type separates the markets: a missing type and PERPETUAL_DELIVERING both
  // count as perpetual, while NEXT_QUARTER is a dated future.
  auto usdm = binance_futures_instruments(j(R"({"symbols":[{"symbol":"A"},{"symbol":"B","contractType":"PERPETUAL_DELIVERING"},
                                              {"symbol":"C_250328","contractType":"NEXT_QUARTER","status":"TRADING"}]})"),
                                          false, map);
  ASSERT_TRUE(usdm);
  EXPECT_EQ((*usdm)[0].market, MarketType::Perpetual);
  EXPECT_EQ((*usdm)[1].market, MarketType::Perpetual);
  EXPECT_EQ((*usdm)[2].market, MarketType::Futures);
  EXPECT_EQ((*usdm)[2].description, std::optional<std::string>("Binance USDⓈ-M (TRADING)"));
}

TEST(BinanceReadersTest, HelpersOfTheSyncFlow) {
  // With no known symbols, the helpers must decide from the symbol's text and the reply it came
  // in.
  const FuturesSymbolMap empty;
  struct Kind {
    std::string symbol;
    bool coinm_reply;
    std::string_view stream;
    MarketType market;
  };
  // The symbol's form outranks the reply: BTCUSD_PERP is COIN-M even outside a COIN-M reply, and
  // ETHUSDT is USDⓈ-M even inside one. The reply flag decides only for a form that tells nothing,
  // such as ETHBTC. A date suffix makes the market a dated future.
  for (const auto& k : std::vector<Kind>{{"BTCUSD_PERP", false, "coinm", MarketType::Perpetual},
                                         {"BTCUSDT_250328", false, "usdm", MarketType::Futures},
                                         {"ETHBTC", true, "coinm", MarketType::Perpetual},
                                         {"ETHUSDT", true, "usdm", MarketType::Perpetual},
                                         {"", false, "usdm", MarketType::Perpetual}}) {
    const auto got = futures_symbol_kind(empty, k.symbol, k.coinm_reply);
    EXPECT_EQ(got.stream, k.stream) << k.symbol;
    EXPECT_EQ(got.market, k.market) << k.symbol;
  }
  EXPECT_EQ(coinm_pair(empty, "ETHUSD_PERP"), "ETHUSD");

  KnownInstruments known;
  // PEPE is paired with four quotes to test the filter: USDT and BTC are among the assets passed
  // below, TRY and XYZ are not.
  for (auto [s, b, q] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"BTCUSDT", "BTC", "USDT"}, {"PEPEUSDT", "PEPE", "USDT"}, {"PEPEBTC", "PEPE", "BTC"},
           {"PEPETRY", "PEPE", "TRY"}, {"PEPEXYZ", "PEPE", "XYZ"}}) {
    auto i = core::Instrument::make(s, MarketType::Spot, core::AssetClass::Crypto);
    i.base = b;
    i.quote = q;
    insert_known_instrument(known, i);
  }
  // The symbol given explicitly comes first, although it is not a known instrument; the others
  // follow in alphabetical order. PEPETRY stays even though TRY is not among the assets, while
  // PEPEXYZ is dropped, so a quote must be either listed or one the function accepts by itself.
  EXPECT_EQ(discovery_candidates(known, MarketType::Spot, {"BTC", "USDT", "PEPE"}, {"ZZZUSDT"}),
            (std::vector<std::string>{"ZZZUSDT", "BTCUSDT", "PEPEBTC", "PEPEUSDT", "PEPETRY"}));

  // The stored age of 8,726,400,000 ms is 101 days (101 × 86,400,000). The clock is set larger
  // than that, so the resulting times stay positive.
  const std::int64_t now = 20'000'000'000;
  // OLD and KEPT have the same age, but only OLD is dropped, because KEPT is named in the call and
  // is stamped with the current time before it could expire. MET is new and gets the current time
  // too. NEW is recent and keeps its own time.
  auto items = refresh_seen_symbols({{"OLD", now - 8'726'400'000}, {"KEPT", now - 8'726'400'000}, {"NEW", now - 5}},
                                    {"MET"}, {"KEPT"}, now);
  EXPECT_EQ(items, (std::map<std::string, std::int64_t>{{"KEPT", now}, {"MET", now}, {"NEW", now - 5}}));

  // Input is trimmed and upper-cased before the check. An asset that is not accepted as a quote,
  // here EUR, falls back to USDT instead of failing.
  EXPECT_EQ(wallet_quote_asset(" eur "), "USDT");
  EXPECT_EQ(wallet_quote_asset(" usdc "), "USDC");
  // The last flag stands for two markets: futures switched on adds both perpetuals and dated
  // futures.
  EXPECT_EQ(markets_from_flags(false, true, true),
            (std::vector<MarketType>{MarketType::Margin, MarketType::Perpetual, MarketType::Futures}));
}

TEST(BinanceReadersTest, SpotAndMarginFillsAndOrders) {
  // The first id is a number and the second a string, and both must give plain text ids. The first
  // time is in seconds, the second already in milliseconds.
  auto fills = binance_spot_trade_rows(j(R"([
    {"symbol":"BTCUSDT","id":28457,"orderId":100234,"price":"4.00000100","qty":"12.00000000","quoteQty":"0",
     "commission":"0.00001","commissionAsset":"BNB","time":1499865549,"isBuyer":false,"isMaker":true,"isIsolated":true},
    {"symbol":"BTCUSDT","id":"28458","price":"4","qty":"1","time":1499865549590,"isBuyer":true}])"),
                                       MarketType::Spot);
  ASSERT_TRUE(fills) << err(fills);
  EXPECT_EQ((*fills)[0].external_id, "28457");
  EXPECT_EQ((*fills)[1].external_id, "28458");
  EXPECT_EQ((*fills)[0].stream, "spot");  // spot ignores isIsolated
  EXPECT_EQ((*fills)[0].side, core::Side::Sell);
  EXPECT_EQ((*fills)[0].time, 1499865549000);  // seconds become milliseconds
  // A spot quote quantity of zero is kept as a real zero, in contrast to the futures fills, where
  // it is treated as absent.
  EXPECT_EQ(dec((*fills)[0].quote_qty), "0");
  EXPECT_EQ(dec((*fills)[0].fee), "0.00001");
  EXPECT_EQ((*fills)[0].fee_asset, std::optional<std::string>("BNB"));
  EXPECT_TRUE((*fills)[0].raw.has_value());
  // Three margin fills that differ only in isIsolated: true selects the isolated stream, while
  // false and a missing flag both mean cross margin.
  auto margin = binance_spot_trade_rows(j(R"([{"symbol":"A","id":1,"price":"1","qty":"1","time":1700000000000,"isBuyer":true,"isIsolated":true},
                                              {"symbol":"A","id":2,"price":"1","qty":"1","time":1700000000000,"isBuyer":true,"isIsolated":false},
                                              {"symbol":"A","id":3,"price":"1","qty":"1","time":1700000000000,"isBuyer":true}])"),
                                        MarketType::Margin);
  ASSERT_TRUE(margin);
  EXPECT_EQ((*margin)[0].stream, "margin_isolated");
  EXPECT_EQ((*margin)[1].stream, "margin");
  EXPECT_EQ((*margin)[2].stream, "margin");

  // Each list row is broken in one field, so the message has to name exactly that field. A missing
  // time and a time of 0 are told apart: the first is "mancante", the second "non valido".
  const std::vector<std::pair<std::string, std::string>> bad_fills = {
      {"{}", "attesa una lista JSON"},
      {R"([{"symbol":"A","id":1,"price":"1","qty":"1","time":1700000000000}])", "campo 'isBuyer' mancante"},
      {R"([{"symbol":"A","isBuyer":true,"price":"1","qty":"1","time":1700000000000}])", "campo 'id' mancante"},
      {R"([{"symbol":"A","id":1,"isBuyer":true,"price":"1","qty":"1","time":0}])", "campo 'time' non valido"},
      {R"([{"symbol":"A","id":1,"isBuyer":true,"price":"1","qty":"1"}])", "campo 'time' mancante"},
      {R"([{"symbol":"A","id":1,"isBuyer":true,"price":"1","qty":"x","time":1}])", "campo 'qty' non valido"},
  };
  for (const auto& [body, text] : bad_fills) {
    EXPECT_EQ(err(binance_spot_trade_rows(j(body), MarketType::Spot)).rfind(std::string(kBad) + text, 0), 0U) << body;
  }

  auto orders = binance_spot_order_rows(j(R"([
    {"symbol":"A","orderId":1,"side":"buy","type":"LIMIT","status":"FILLED","origQty":"0.5","executedQty":"0.5",
     "cummulativeQuoteQty":"15000","price":"30000","stopPrice":"0","time":1700000000000,"updateTime":1700000000001},
    {"symbol":"A","orderId":2,"side":"SELL","type":"STOP_LOSS_LIMIT","status":"PENDING_CANCEL","executedQty":"0",
     "cummulativeQuoteQty":"0","price":"0.00000000","stopPrice":"25000","time":1700000000000},
    {"symbol":"A","orderId":3,"side":"SELL","type":"limit","status":"TRADE","time":1700000000000}])"),
                                        MarketType::Spot);
  ASSERT_TRUE(orders) << err(orders);
  // The average is the quote amount over the executed quantity: 15000 / 0.5 = 30000.
  EXPECT_EQ(dec((*orders)[0].avg_price), "30000");
  EXPECT_EQ((*orders)[0].side, core::Side::Buy);
  EXPECT_EQ((*orders)[1].order_type, core::OrderType::StopLimit);
  // A cancellation still pending is already reported as canceled.
  EXPECT_EQ((*orders)[1].status, core::OrderStatus::Canceled);
  EXPECT_EQ(dec((*orders)[1].stop_price), "25000");
  // A price of "0.00000000" on an order means no price was set, so it must be empty and not zero.
  EXPECT_FALSE((*orders)[1].price);
  // Nothing was executed, so there is no quantity to divide by and the average stays empty.
  EXPECT_FALSE((*orders)[1].avg_price);
  // Types are matched with their case, so lower-case "limit" is unknown, while the side in the
  // first row is accepted as "buy". Unknown types and statuses become Other and do not reject the
  // reply.
  EXPECT_EQ((*orders)[2].order_type, core::OrderType::Other);
  EXPECT_EQ((*orders)[2].status, core::OrderStatus::Other);
  // An order without origQty and executedQty is still read, with a quantity of zero.
  EXPECT_EQ((*orders)[2].qty.to_string(), "0");
  // A missing update time stays empty; the creation time is not copied into it.
  EXPECT_FALSE((*orders)[2].updated_at);
  // An unknown side is fatal, because an order without a direction cannot be recorded, whereas an
  // unknown type is tolerated. The message quotes the side after upper-casing.
  EXPECT_EQ(err(binance_spot_order_rows(j(R"([{"symbol":"A","orderId":1,"side":"short","type":"X","status":"NEW","time":1}])"),
                                        MarketType::Spot)),
            std::string(kBad) + "lato ordine sconosciuto: SHORT");

  // Plain STOP is a stop-limit order, while STOP_LOSS triggers a market order; the two names must
  // not share a mapping.
  for (auto [text, type] : std::vector<std::pair<std::string, core::OrderType>>{
           {"STOP", core::OrderType::StopLimit}, {"STOP_LOSS", core::OrderType::Stop},
           {"TAKE_PROFIT", core::OrderType::TakeProfit}, {"LIMIT_MAKER", core::OrderType::Limit}}) {
    EXPECT_EQ(binance_order_type(text), type) << text;
  }
  EXPECT_EQ(binance_order_status("EXPIRED_IN_MATCH"), core::OrderStatus::Expired);
  EXPECT_EQ(binance_position_side("long"), core::PositionSide::Long);
  // A missing position side means the one-way mode, in which one position covers both directions.
  EXPECT_EQ(binance_position_side(std::nullopt), core::PositionSide::Both);
}

TEST(BinanceReadersTest, FuturesOrdersFillsAndLevels) {
  const FuturesSymbolMap map;
  // Seven orders, each with its own variation of trigger, type, status or flags. They are checked
  // twice: as order rows, and through the stop-loss and take-profit levels derived from them.
  auto r = binance_futures_order_rows(j(R"([
    {"symbol":"BTCUSDT","orderId":1,"type":"STOP_MARKET","status":"NEW","side":"SELL","closePosition":true,
     "reduceOnly":false,"stopPrice":"62000","time":1700000000000},
    {"symbol":"BTCUSDT","orderId":2,"type":"STOP_MARKET","status":"NEW","side":"SELL","closePosition":true,
     "stopPrice":"62000","time":1700000000000},
    {"symbol":"BTCUSDT","orderId":3,"type":"TAKE_PROFIT_MARKET","status":"NEW","side":"SELL","reduceOnly":true,
     "stopPrice":"0","time":1700000000000},
    {"symbol":"BTCUSDT","orderId":4,"type":"STOP","status":"CANCELED","side":"SELL","reduceOnly":true,
     "stopPrice":"61000","time":1700000000000},
    {"symbol":"BTCUSDT","orderId":5,"type":"MARKET","origType":"STOP_MARKET","status":"FILLED","side":"SELL",
     "reduceOnly":true,"stopPrice":"60000","time":1700000000000,"avgPrice":"0"},
    {"symbol":"BTCUSDT","orderId":6,"type":"TRAILING_STOP_MARKET","status":"NEW","side":"SELL","reduceOnly":true,
     "stopPrice":"60000","time":1700000000000},
    {"symbol":"BTCUSD_PERP","orderId":7,"type":"TAKE_PROFIT","status":"NEW","side":"BUY","positionSide":"SHORT",
     "reduceOnly":true,"stopPrice":"50000","time":1700000000000}])"),
                                      map, false);
  ASSERT_TRUE(r) << err(r);
  const auto& o = r->orders;
  EXPECT_EQ(o[0].order_type, core::OrderType::Stop);
  // An explicit reduceOnly is kept as sent, even beside closePosition. In the second order the
  // field is missing, and closePosition then implies it.
  EXPECT_EQ(o[0].reduce_only, std::optional<bool>(false));
  EXPECT_EQ(o[1].reduce_only, std::optional<bool>(true));
  EXPECT_FALSE(o[2].stop_price);
  EXPECT_EQ(o[3].order_type, core::OrderType::StopLimit);
  // Once triggered, the order is reported as MARKET; origType still tells that it was a stop, and
  // it takes precedence.
  EXPECT_EQ(o[4].order_type, core::OrderType::Stop);
  // An average of "0" is dropped even on a filled order, since zero is no possible fill price.
  EXPECT_FALSE(o[4].avg_price);
  EXPECT_EQ(o[5].order_type, core::OrderType::TrailingStop);
  // On futures TAKE_PROFIT is the limit variant, whereas binance_order_type alone maps the same
  // text to TakeProfit, as the spot test requires. Merging the two mappings would break one of
  // them.
  EXPECT_EQ(o[6].order_type, core::OrderType::TakeProfitLimit);
  // The reply is read as USDⓈ-M, but the form of the symbol moves this order to the COIN-M stream.
  EXPECT_EQ(o[6].stream, "coinm");
  EXPECT_EQ(o[6].position_side, core::PositionSide::Short);
  std::vector<std::string> levels;
  for (const auto& l : r->levels) {
    levels.push_back(*l.order_external_id + (l.kind == core::LevelKind::StopLoss ? " sl " : " tp ") + dec(l.price));
  }
  // Order 3 has a zero trigger and order 6 is a trailing stop, so neither gives a level. Order 1
  // gives one despite reduceOnly false, because it closes the position. Canceled and filled orders
  // 4 and 5 still give theirs.
  EXPECT_EQ(levels, (std::vector<std::string>{"1 sl 62000", "2 sl 62000", "4 sl 61000", "5 sl 60000", "7 tp 50000"}));

  auto fills = binance_futures_trade_rows(j(R"([
    {"symbol":"BTCUSDT","id":1,"side":"BUY","positionSide":"SHORT","price":"1","qty":"2","quoteQty":"150.5",
     "realizedPnl":"0","commissionAsset":"USDT","time":1700000000000},
    {"symbol":"BTCUSDT","id":2,"side":"SELL","positionSide":"BOTH","price":"1","qty":"2","quoteQty":"0",
     "marginAsset":"BNB","time":1700000000000},
    {"symbol":"BTCUSD_PERP","id":3,"side":"SELL","price":"1","qty":"2","quoteQty":"junk","time":1700000000000}])"),
                                          map, true);
  ASSERT_TRUE(fills) << err(fills);
  EXPECT_EQ((*fills)[0].side, core::Side::Buy);
  EXPECT_EQ((*fills)[0].position_side, core::PositionSide::Short);
  EXPECT_EQ(dec((*fills)[0].quote_qty), "150.5");
  // A realized result of zero is a real value and is kept, while a zero quote quantity in the next
  // row becomes empty.
  EXPECT_EQ(dec((*fills)[0].realized_pnl), "0");
  EXPECT_EQ((*fills)[0].pnl_asset, std::optional<std::string>("USDT"));
  EXPECT_FALSE((*fills)[1].quote_qty);
  // The marginAsset of the row is used when it is there, even though the symbol suggests USDT.
  EXPECT_EQ((*fills)[1].pnl_asset, std::optional<std::string>("BNB"));
  EXPECT_EQ((*fills)[2].stream, "coinm");
  EXPECT_FALSE((*fills)[2].quote_qty);  // a COIN-M quoteQty is not read
  // The same unreadable quoteQty that is ignored for a COIN-M symbol must fail for a USDⓈ-M one,
  // where the field is read.
  EXPECT_EQ(err(binance_futures_trade_rows(j(R"([{"symbol":"BTCUSDT","id":1,"side":"BUY","price":"1","qty":"1","quoteQty":"x","time":1}])"), map, false))
                .rfind(std::string(kBad) + "campo 'quoteQty' non valido", 0),
            0U);
}

TEST(BinanceReadersTest, ConditionalOrdersAndTriggerLevels) {
  const FuturesSymbolMap map;
  // Kept in a variable because two readers process the same rows: one builds orders with a history
  // of levels, the other only the trigger prices in force per position.
  auto rows = j(R"([
    {"algoId":42,"symbol":"BTCUSDT","orderType":"STOP_MARKET","algoStatus":"NEW","side":"SELL","positionSide":"BOTH",
     "closePosition":true,"triggerPrice":"58000","createTime":1700000000000},
    {"algoId":43,"symbol":"BTCUSDT","orderType":"STOP_MARKET","algoStatus":"CANCELLED","side":"SELL","reduceOnly":true,
     "triggerPrice":"57000","createTime":1700000000000,"updateTime":1700000005000},
    {"algoId":44,"symbol":"BTCUSDT","orderType":"STOP_MARKET","algoStatus":"FINISHED","side":"SELL","reduceOnly":true,
     "triggerPrice":"56000","createTime":1700000000000,"updateTime":1700000005000},
    {"algoId":45,"symbol":"ETHUSDT","orderType":"TAKE_PROFIT_MARKET","side":"SELL","reduceOnly":false,
     "closePosition":false,"triggerPrice":"3000","tpTriggerPrice":"65000","slTriggerPrice":"55000","createTime":1700000000000},
    {"algoId":46,"symbol":"ETHUSDT","orderType":"STOP_MARKET","side":"SELL","positionSide":"long","reduceOnly":true,
     "triggerPrice":"0","createTime":1700000000000},
    {"algoId":47,"symbol":"ETHUSDT","orderType":"STOP_MARKET","side":"SELL","positionSide":"LONG","reduceOnly":true,
     "triggerPrice":"1800","createTime":1700000000000}])");
  auto r = binance_algo_order_rows(rows, map, false);
  ASSERT_TRUE(r) << err(r);
  // The prefix keeps algo id 42 apart from an ordinary order with id 42.
  EXPECT_EQ(r->orders[0].external_id, "algo:42");
  EXPECT_EQ(r->orders[0].reduce_only, std::optional<bool>(true));
  // The algo endpoint spells it CANCELLED, the ordinary one CANCELED; both must be recognised.
  EXPECT_EQ(r->orders[1].status, core::OrderStatus::Canceled);
  // FINISHED is read as filled. A row without any algoStatus becomes Other and is not rejected.
  EXPECT_EQ(r->orders[2].status, core::OrderStatus::Filled);
  EXPECT_EQ(r->orders[3].status, core::OrderStatus::Other);
  EXPECT_EQ(dec(r->orders[3].tp), "65000");
  std::vector<std::string> levels;
  for (const auto& l : r->levels) {
    levels.push_back(*l.order_external_id + (l.kind == core::LevelKind::StopLoss ? " sl " : " tp ") + dec(l.price) +
                     " " + std::to_string(l.time));
  }
  // A level starts at the creation time. Canceling 43 adds a second entry without price at its
  // update time, which ends the level; finishing 44 adds none. Order 45 does not reduce the
  // position, so its own trigger 3000 gives nothing, but the attached 55000 and 65000 do. Order 46
  // has a zero trigger and gives no entry.
  EXPECT_EQ(levels, (std::vector<std::string>{
                        "algo:42 sl 58000 1700000000000", "algo:43 sl 57000 1700000000000",
                        "algo:43 sl none 1700000005000", "algo:44 sl 56000 1700000000000",
                        "algo:45 sl 55000 1700000000000", "algo:45 tp 65000 1700000000000",
                        "algo:47 sl 1800 1700000000000"}));
  // Keys are the symbol and the upper-cased position side, so the "long" of order 46 and the
  // "LONG" of order 47 share one slot.
  auto map_levels = binance_trigger_levels(*rows.as_array());
  ASSERT_TRUE(map_levels) << err(map_levels);
  EXPECT_EQ(dec(map_levels->at({"BTCUSDT", "BOTH"}).sl), "58000");  // the first usable trigger wins
  EXPECT_EQ(dec(map_levels->at({"ETHUSDT", "LONG"}).sl), "1800");   // a zero trigger leaves the slot
  EXPECT_FALSE(map_levels->contains({"ETHUSDT", "BOTH"}));           // not reduce-only: skipped
  EXPECT_EQ(err(binance_algo_order_rows(j(R"([{"algoId":1,"side":"SELL","createTime":1}])"), map, false)),
            std::string(kBad) + "campo 'symbol' mancante");
  // The row has no symbol, yet this succeeds: orders that do not reduce a position are skipped
  // before their other fields are required. The temporary value lives until the whole expression
  // ends, so the array may be used inside the call.
  EXPECT_TRUE(binance_trigger_levels(*j(R"([{"reduceOnly":false,"orderType":"STOP"}])").as_array()));
}

TEST(BinanceReadersTest, IncomeRows) {
  const FuturesSymbolMap map;
  // Six rows give four entries. The plain TRANSFER is left out, and so is the funding fee of zero;
  // INTERNAL_TRANSFER is kept. Indexes below therefore do not match the positions in the reply.
  auto r = binance_income_rows(j(R"([
    {"symbol":"BTCUSDT","incomeType":"COMMISSION","income":"-0.01234","asset":"usdt","time":1700000000,"tranId":123,"tradeId":"77"},
    {"symbol":"BTCUSDT","incomeType":"FUNDING_FEE","income":"-0.5","asset":"USDT","info":"FUNDING_FEE","time":1700000000000,"tranId":"124","tradeId":"78"},
    {"incomeType":"TRANSFER","income":"5","asset":"USDT","time":1700000000000},
    {"symbol":"","incomeType":"INTERNAL_TRANSFER","income":"-5","asset":"USDT","time":1700000000000,"tranId":125},
    {"symbol":"BTCUSDT","incomeType":"funding_fee","income":"0.00000000","asset":"USDT","time":1700000000000,"tranId":126},
    {"symbol":"ETHUSDT","incomeType":"NEW_KIND","income":"1","asset":"USDT","time":1700000000000,"tranId":127,"info":""}])"),
                               map, true);
  ASSERT_TRUE(r) << err(r);
  ASSERT_EQ(r->size(), 4U);
  // The id joins type and transaction number, so entries of different types cannot clash on an
  // equal number.
  EXPECT_EQ((*r)[0].external_id, "COMMISSION:123");
  EXPECT_EQ((*r)[0].asset, "USDT");
  EXPECT_EQ((*r)[0].time, 1700000000000);
  EXPECT_EQ((*r)[0].related_execution_external_id, std::optional<std::string>("77"));
  EXPECT_EQ((*r)[0].stream, "usdm");  // a USDⓈ-M symbol in the COIN-M reply
  // A tradeId is only linked for the commission; on a funding fee it is dropped, although the row
  // carries one.
  EXPECT_FALSE((*r)[1].related_execution_external_id);
  EXPECT_EQ((*r)[1].description, std::optional<std::string>("FUNDING_FEE (FUNDING_FEE)"));
  // The direction follows the sign: an income of -5 is an outgoing transfer.
  EXPECT_EQ((*r)[2].kind, core::LedgerKind::TransferOut);
  // With an empty symbol there is nothing to judge by, so the stream comes from the reply flag and
  // no instrument is attached.
  EXPECT_EQ((*r)[2].stream, "coinm");
  EXPECT_FALSE((*r)[2].instrument);
  EXPECT_EQ((*r)[3].kind, core::LedgerKind::Other);
  // The description is type plus info, as in "FUNDING_FEE (FUNDING_FEE)"; an empty info gives
  // none.
  EXPECT_FALSE((*r)[3].description);
  // Even for a TRANSFER, which would be left out, the amount is checked first, so a broken one is
  // reported.
  EXPECT_EQ(err(binance_income_rows(j(R"([{"incomeType":"TRANSFER","income":"x"}])"), map, false)).rfind(std::string(kBad) + "campo 'income' non valido", 0), 0U);
  // Without a transaction number no stable id can be built, so a row that is to be kept must fail.
  EXPECT_EQ(err(binance_income_rows(j(R"([{"incomeType":"FUNDING_FEE","income":"1","asset":"U","time":1}])"), map, false)),
            std::string(kBad) + "campo 'tranId' mancante");
}

TEST(BinanceReadersTest, WalletHistory) {
  auto conv = binance_convert_rows(j(R"({"list":[
    {"orderId":7,"orderStatus":"SUCCESS","fromAsset":"usdt","fromAmount":"-100","toAsset":"BTC","toAmount":"0.0015","createTime":1700000000000},
    {"orderId":8,"orderStatus":"PROCESS","fromAsset":"ETH","fromAmount":"1","toAsset":"DOGE","toAmount":"1","createTime":1700000000000}]})"));
  ASSERT_TRUE(conv) << err(conv);
  EXPECT_FALSE(conv->second);
  // A completed conversion gives two entries, one out and one in. The one still in process gives
  // none.
  ASSERT_EQ(conv->first.entries.size(), 2U);
  EXPECT_EQ(conv->first.entries[0].external_id, "conv:7:out");
  // The outgoing amount is made negative whatever sign it arrives with: "-100" must not turn into
  // +100.
  EXPECT_EQ(conv->first.entries[0].amount.to_string(), "-100");
  EXPECT_EQ(conv->first.entries[1].amount.to_string(), "0.0015");
  EXPECT_EQ(conv->first.entries[0].description, std::optional<std::string>("Convert USDT→BTC"));
  // Assets are collected from both conversions, including the unfinished one, whose ETH and DOGE
  // appear in no entry.
  EXPECT_EQ(conv->first.assets, (std::set<std::string>{"BTC", "DOGE", "ETH", "USDT"}));

  auto dep = binance_deposit_rows(j(R"([
    {"coin":"btc","amount":"1","status":1,"id":"","txId":"tx9","network":"BTC","insertTime":1700000000000},
    {"coin":"ETH","amount":"1","status":0,"id":"2","insertTime":1700000000000},
    {"coin":"ETH","amount":"1","status":"1","id":"3","insertTime":1700000000000}])"));
  ASSERT_TRUE(dep) << err(dep);
  // Only the first deposit counts: status 0 is not completed, and the status "1" sent as a string
  // is not accepted as the number 1.
  ASSERT_EQ(dep->entries.size(), 1U);
  // An empty id is treated as missing, and the transaction id takes its place.
  EXPECT_EQ(dep->entries[0].external_id, "dep:tx9");
  EXPECT_EQ(dep->entries[0].description, std::optional<std::string>("Deposito via BTC"));
  // Status 6 passes the status filter as well, which is why the error is about the missing id.
  EXPECT_EQ(err(binance_deposit_rows(j(R"([{"coin":"B","status":6,"amount":"1","insertTime":1}])"))), std::string(kBad) + "deposito senza id");

  auto wd = binance_withdrawal_rows(j(R"([
    {"coin":"USDT","amount":"10","status":6,"id":"a","applyTime":"2024-03-05 10:20:30","transactionFee":"0.0005"},
    {"coin":"USDT","amount":"10","status":6,"id":"b","applyTime":"garbage","completeTime":"2024-03-06 00:00:00","transactionFee":"0"}])"));
  ASSERT_TRUE(wd) << err(wd);
  // Two withdrawals give three entries: the fee of 0.0005 becomes an entry of its own, the fee of
  // zero does not.
  ASSERT_EQ(wd->entries.size(), 3U);
  // The text date is read as UTC: 2024-03-05 10:20:30 is 1709634030 seconds, times 1000.
  EXPECT_EQ(wd->entries[0].time, 1709634030000);
  EXPECT_EQ(wd->entries[0].amount.to_string(), "-10");
  EXPECT_EQ(wd->entries[1].external_id, "wdfee:a");
  EXPECT_EQ(wd->entries[1].amount.to_string(), "-0.0005");
  // An unreadable applyTime falls back to completeTime; only when neither gives a date is the row
  // an error.
  EXPECT_EQ(wd->entries[2].time, 1709683200000);
  EXPECT_EQ(err(binance_withdrawal_rows(j(R"([{"coin":"U","status":6,"id":"c","amount":"1"}])"))), std::string(kBad) + "prelievo senza data");

  auto dust = binance_dust_rows(j(R"({"userAssetDribblets":[{"operateTime":1700000000000,"userAssetDribbletDetails":[
    {"transId":9,"amount":"0.1","transferedAmount":"0.001","fromAsset":"ETH","serviceChargeAmount":"0.00002"},
    {"transId":9,"amount":"3","transferedAmount":"0.002","fromAsset":"DOGE","targetAsset":"bnb"}]}]})"));
  ASSERT_TRUE(dust) << err(dust);
  ASSERT_EQ(dust->entries.size(), 4U);
  // Both details share transaction 9, so the asset has to be part of the id to keep their entries
  // distinct.
  EXPECT_EQ(dust->entries[0].external_id, "dust:9:ETH:out");
  EXPECT_EQ(dust->entries[1].asset, "BNB");  // Binance's log has no target asset: BNB
  EXPECT_EQ(dust->entries[0].description,
            std::optional<std::string>("Conversione polvere ETH→BNB (commissione di servizio 0.00002 BNB)"));
  EXPECT_EQ(dust->entries[2].external_id, "dust:9:DOGE:out");
  EXPECT_EQ(dust->entries[2].description, std::optional<std::string>("Conversione polvere DOGE→BNB (commissione di servizio  BNB)"));
  EXPECT_EQ(dust->entries[0].time, 1700000000000);  // the group's time

  // The second argument is the type for rows that carry none, as in the last row. The pending row
  // is dropped, a missing status counts as done, and MAIN_SAVING gives no entry at all, not even
  // for its spot side. The two remaining transfers give two entries each.
  auto tr = binance_transfer_rows(j(R"({"rows":[
    {"asset":"USDT","amount":"5","type":"MAIN_UMFUTURE","status":"CONFIRMED","tranId":1,"timestamp":1700000000000},
    {"asset":"USDT","amount":"5","status":"PENDING","tranId":2,"timestamp":1700000000000},
    {"asset":"USDT","amount":"5","type":"MAIN_SAVING","tranId":3,"timestamp":1700000000000},
    {"asset":"USDT","amount":"5","tranId":4,"timestamp":1700000000000}]})"),
                                  "ISOLATEDMARGIN_MARGIN");
  ASSERT_TRUE(tr) << err(tr);
  ASSERT_EQ(tr->size(), 4U);
  EXPECT_EQ((*tr)[0].stream, "spot");
  EXPECT_EQ((*tr)[1].stream, "usdm");
  EXPECT_EQ((*tr)[2].stream, "margin_isolated");
  EXPECT_EQ((*tr)[3].stream, "margin");
  // The wallets' own names may contain an underscore, so the type must be cut after MAIN; cutting
  // at the last underscore would give the wrong pair.
  EXPECT_EQ(binance_transfer_wallets("MAIN_PORTFOLIO_MARGIN"),
            (std::optional<std::pair<std::string, std::string>>{{"spot", "portfolio_margin"}}));

  auto interest = binance_margin_interest_rows(j(R"({"rows":[
    {"txId":1,"asset":"usdt","interest":"0","interestAccuredTime":1700000000000},
    {"txId":2,"asset":"usdt","interest":"0.5","isolatedSymbol":"BTCUSDT","type":"PERIODIC","interestAccuredTime":1700000000000}]})"));
  ASSERT_TRUE(interest) << err(interest);
  // Interest of zero leaves no entry.
  ASSERT_EQ(interest->size(), 1U);
  // The id keeps the asset as the reply spells it, while the asset field is upper-cased. Changing
  // the case in the id would give a different id for the same charge.
  EXPECT_EQ((*interest)[0].external_id, "mint:2:usdt");
  EXPECT_EQ((*interest)[0].asset, "USDT");
  EXPECT_EQ((*interest)[0].stream, "margin_isolated");
  // Interest arrives as a positive number but is a cost, so its sign is turned.
  EXPECT_EQ((*interest)[0].amount.to_string(), "-0.5");
  EXPECT_EQ((*interest)[0].instrument, (std::optional<core::InstrumentKey>{{"BTCUSDT", MarketType::Margin}}));
  EXPECT_TRUE(binance_margin_interest_rows(j("[]"))->empty());
}

TEST(BinanceReadersTest, PositionsAndLeverage) {
  const FuturesSymbolMap map;
  // A row without a symbol is skipped without reading its null leverage, and when a symbol is
  // repeated the last row wins.
  auto lev = binance_leverage_rows(j(R"([{"symbol":"BTCUSDT","leverage":20},{"leverage":null},{"symbol":"X","leverage":5},{"symbol":"X","leverage":7}])"));
  ASSERT_TRUE(lev) << err(lev);
  EXPECT_EQ(lev->at("X").to_string(), "7");
  TriggerLevels levels;
  // Each entry holds the stop-loss first and the take-profit second. The two are spread over the
  // BOTH and LONG slots to see whether they are combined.
  levels[{"ETHUSDT", "BOTH"}] = {Decimal::from_i64(1800), std::nullopt};
  levels[{"ETHUSDT", "LONG"}] = {std::nullopt, Decimal::from_i64(2500)};
  auto r = binance_position_rows(j(R"([
    {"symbol":"BTCUSDT","positionAmt":"0","positionSide":"BOTH"},
    {"symbol":"BTCUSDT","positionAmt":"-0.5","positionSide":"BOTH","leverage":"10","entryPrice":"0.0","isolatedMargin":"12.5","initialMargin":"30","unRealizedProfit":"0"},
    {"symbol":"ETHUSDT","positionAmt":"-1","positionSide":"long","leverage":"0","isolatedMargin":"0","initialMargin":"30","liquidationPrice":"0"},
    {"symbol":"SOLUSDT","positionAmt":"2","positionSide":"SHORT","leverage":"0","updateTime":"bad"}])"),
                                 map, false, *lev, levels);
  ASSERT_TRUE(r) << err(r);
  // The position with amount zero is closed and is left out.
  ASSERT_EQ(r->size(), 3U);
  const auto& btc = (*r)[0].second;
  // For BOTH the sign gives the direction: -0.5 is a short of 0.5, since the quantity is stored
  // without sign.
  EXPECT_EQ(btc.direction, core::Direction::Short);
  EXPECT_EQ(btc.qty.to_string(), "0.5");
  EXPECT_EQ(dec(btc.leverage), "20");  // the configuration wins over the row
  EXPECT_EQ(dec(btc.margin), "12.5");
  // An entry price of zero means unknown, but an unrealized result of zero is a real value and
  // stays.
  EXPECT_FALSE(btc.entry_price);
  EXPECT_EQ(dec(btc.unrealized_pnl), "0");
  const auto& eth = (*r)[1].second;
  // A named side outranks the sign: -1 with "long" is a long position, and further down 2 with
  // SHORT is a short one.
  EXPECT_EQ(eth.direction, core::Direction::Long);
  // The LONG slot has no stop-loss, so it is taken from the BOTH slot, while the take-profit comes
  // from LONG itself.
  EXPECT_EQ(dec(eth.sl), "1800");
  EXPECT_EQ(dec(eth.tp), "2500");
  // An isolated margin of zero gives way to the initial margin, 30; above, the non-zero 12.5 was
  // preferred to it.
  EXPECT_EQ(dec(eth.margin), "30");
  // There is no configured leverage for ETHUSDT, and the row's own zero does not count as one.
  EXPECT_FALSE(eth.leverage);
  EXPECT_FALSE(eth.liquidation_price);
  EXPECT_EQ((*r)[2].second.direction, core::Direction::Short);
  // An unreadable update time becomes 0 and does not reject the position, while an unreadable
  // leverage does.
  EXPECT_EQ((*r)[2].second.updated_at, 0);
  EXPECT_EQ(err(binance_position_rows(j(R"([{"symbol":"A","positionAmt":"1","leverage":"x"}])"), map, false, {}, {})).rfind(std::string(kBad) + "campo 'leverage' non valido", 0), 0U);
  EXPECT_EQ(err(binance_position_rows(j("{}"), map, false, {}, {})), std::string(kBad) + "attesa una lista JSON");
}

TEST(BinanceReadersTest, Balances) {
  const std::int64_t t = 1700000000000;
  auto spot = binance_spot_balance_rows(j(R"({"balances":[{"asset":"btc","free":"0.00000000","locked":"0.00000000"},
    {"asset":"eth","free":"0","locked":"1.5"},{"asset":"XRP"},{"asset":"SOL","locked":2}]})"), t);
  ASSERT_TRUE(spot) << err(spot);
  // Empty balances are left out, whether the amounts are zero as for BTC or missing as for XRP.
  // Locked funds alone are enough to keep a row.
  ASSERT_EQ(spot->rows.size(), 2U);
  EXPECT_EQ(spot->rows[0].asset, "ETH");
  EXPECT_EQ(dec(spot->rows[0].available), "0");
  EXPECT_EQ(spot->rows[1].total.to_string(), "2");
  EXPECT_TRUE(binance_spot_balance_rows(j("[]"), t)->rows.empty());

  EXPECT_EQ(err(binance_coinm_balance_rows(j("{}"), t)), std::string(kBad) + "attesa una lista JSON");
  // A zero balance is skipped before availableBalance is read, so the broken value matters only in
  // the next case, where the balance is 1.
  EXPECT_TRUE(binance_coinm_balance_rows(j(R"([{"asset":"BTC","balance":"0","availableBalance":"x"}])"), t)->empty());
  EXPECT_EQ(err(binance_coinm_balance_rows(j(R"([{"asset":"BTC","balance":"1","availableBalance":"x"}])"), t)).rfind(std::string(kBad) + "campo 'availableBalance' non valido", 0), 0U);
  auto usdm = binance_usdm_balance_rows(j(R"({"assets":[{"asset":"USDT","walletBalance":"5"}]})"), t);
  ASSERT_TRUE(usdm);
  EXPECT_FALSE((*usdm)[0].available);

  auto cross = binance_cross_margin_rows(j(R"({"userAssets":[
    {"asset":"A","free":"0","locked":"0","borrowed":"0","interest":"0.0001"},
    {"asset":"B","free":"10","borrowed":"5","netAsset":"5"},
    {"asset":"C","free":"10","borrowed":"5","interest":"0.5"}]})"), t);
  ASSERT_TRUE(cross) << err(cross);
  // The total is what is held minus what is owed: 0 - 0.0001 here and 10 - 5 - 0.5 = 4.5 for C. It
  // may be negative, so a row with debt alone must not be dropped as empty.
  EXPECT_EQ(cross->rows[0].total.to_string(), "-0.0001");
  EXPECT_EQ(cross->rows[1].total.to_string(), "5");
  EXPECT_EQ(cross->rows[2].total.to_string(), "4.5");

  auto iso = binance_isolated_margin_rows(j(R"({"assets":[
    {"symbol":"BTCUSDT","isolatedCreated":false,"baseAsset":{"asset":"BTC","free":"1"}},
    {"symbol":"ETHUSDT","baseAsset":{"asset":"ETH","free":"0","locked":"0"},"quoteAsset":{"asset":"USDT","free":"0"}},
    {"symbol":"SOLUSDT","baseAsset":{"asset":"SOL","free":"1"}}]})"), t);
  ASSERT_TRUE(iso) << err(iso);
  // ETHUSDT is an existing account without funds: it is listed as a symbol but gives no balance
  // row. The account that was not created appears in neither list.
  EXPECT_EQ(iso->symbols, (std::vector<std::string>{"ETHUSDT", "SOLUSDT"}));
  ASSERT_EQ(iso->rows.size(), 1U);
  EXPECT_EQ(iso->rows[0].wallet, "margin_isolated:SOLUSDT");
  // A missing quoteAsset is tolerated, as for SOLUSDT above, but one that is present and null is
  // an error.
  EXPECT_EQ(err(binance_isolated_margin_rows(j(R"({"assets":[{"symbol":"X","quoteAsset":null}]})"), t)),
            std::string(kBad) + "campo 'asset' mancante");

  auto wallets = binance_wallet_balance_rows(j(R"([
    {"walletName":"Spot","balance":"10"},
    {"walletName":"Spot ","balance":"1","assetBalances":[{"asset":"BTC","free":"1"}]},
    {"walletName":"USD-M Futures","balance":"2","assetBalances":[{"asset":"USDT","free":"2"}]},
    {"walletName":" Trading - Bots ","balance":"0","assetBalances":[{"asset":"usdt","free":"1","freeze":"2","withdrawing":"3"}]},
    {"walletName":"★ ☆","assetBalances":[{"asset":"X","free":"1"}]}])"), t, "USDT");
  ASSERT_TRUE(wallets) << err(wallets);
  ASSERT_EQ(wallets->rows.size(), 2U);  // every spelling of an own-endpoint wallet is skipped
  EXPECT_EQ(wallets->rows[0].wallet, "trading_bots");
  // The total is free, frozen and withdrawing together: 1 + 2 + 3 = 6. The locked part is the last
  // two, 5.
  EXPECT_EQ(wallets->rows[0].total.to_string(), "6");
  EXPECT_EQ(dec(wallets->rows[0].locked), "5");
  // A name with no usable characters gives an empty key, and its balance is still kept.
  EXPECT_EQ(wallets->rows[1].wallet, "");
  ASSERT_TRUE(wallets->equity);
  // Equity adds the balance of each wallet, including those whose asset rows are skipped: 10 + 1 +
  // 2 + 0 = 13.
  EXPECT_EQ(dec(wallets->equity->equity), "13");
  // Without any balance there is no equity, whereas a reported balance of "0" is an equity of
  // zero.
  EXPECT_FALSE(binance_wallet_balance_rows(j(R"([{"walletName":"Funding"}])"), t, "USDT")->equity);
  EXPECT_EQ(dec(binance_wallet_balance_rows(j(R"([{"walletName":"Funding","balance":"0"}])"), t, "USDT")->equity->equity), "0");
  // A run of other characters becomes one underscore, so the circled S and the hyphen together
  // leave a single one.
  EXPECT_EQ(binance_wallet_key("USDⓈ-M Futures"), "usd_m_futures");
  EXPECT_EQ(binance_wallet_key("COIN-M Futures"), "coin_m_futures");
}

}  // namespace
}  // namespace kavro::connectors::binance
