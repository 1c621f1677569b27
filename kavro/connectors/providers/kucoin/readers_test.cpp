/*
 * Pins down how KuCoin replies become journal records, feeding literal JSON to each reader and
 * comparing the result with expected text. Most tests are tables: a row is parsed, flattened by a
 * small summary helper into one string separated by bars, and matched whole, so a change in any
 * printed field shows up. Failures go through the same path with an "err:" prefix, which lets good
 * and malformed rows share a table. Order matters in the error rows, because a reader reports the
 * first bad member it meets. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kavro/connectors/providers/kucoin/readers.hpp"
#include "kavro/connectors/providers/kucoin/test_support.hpp"

namespace kavro::connectors::kucoin::test {
namespace {

// Absent optionals print as "-", so a missing value stays distinct from a real zero, which prints
// as "0". Comparing text also pins the canonical decimal form: "67717.60000000000000000000" must
// come back as "67717.6" and "1E-8" as "0.00000001".
std::string dec(const std::optional<core::Decimal>& d) { return d ? d->to_string() : "-"; }
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }
std::string opt_bool(std::optional<bool> b) { return b ? (*b ? "true" : "false") : "-"; }
std::string err(const ConnectorError& e) { return "err:" + e.text; }

TEST(KucoinFields, EpochsCurrenciesSidesAndStops) {
  // The unit is guessed from magnitude alone, with the boundary between seconds and milliseconds
  // at 100'000'000'000: that value is still seconds and is multiplied by 1000, while one more is
  // already milliseconds. Larger values are divided down, 1'700'000'000'000'000 by 1000 and the
  // nineteen-digit one by 1'000'000. Negative inputs follow the same scale, and INT64_MIN is
  // included because its absolute value does not fit in the type.
  const std::pair<std::int64_t, std::int64_t> epochs[] = {
      {1'700'000'000, 1'700'000'000'000},          {1'700'000'000'000, 1'700'000'000'000},
      {1'700'000'000'000'000, 1'700'000'000'000},  {1'700'000'000'000'000'000, 1'700'000'000'000},
      {100'000'000'000, 100'000'000'000'000},      {100'000'000'001, 100'000'000'001},
      {-1'700'000'000, -1'700'000'000'000},        {0, 0},
      {INT64_MIN, INT64_MIN / 1'000'000},
  };
  for (auto [in, out] : epochs) EXPECT_EQ(epoch_to_ms(in), out) << in;
  // Numbers and numeric strings are both accepted, and a leading plus is allowed: "+42" is 42
  // seconds, hence 42'000 ms. Exponent notation is refused for times, although the decimal readers
  // below accept it for amounts.
  const Value row = parse(R"({"n":1700000000123,"s":"1700000000123","p":"+42","e":"1.7e12","a":"abc"})");
  EXPECT_EQ(kucoin_time_opt(row, "n"), 1'700'000'000'123);
  EXPECT_EQ(kucoin_time_opt(row, "s"), 1'700'000'000'123);
  EXPECT_EQ(kucoin_time_opt(row, "p"), 42'000);
  EXPECT_EQ(kucoin_time_opt(row, "e"), std::nullopt);
  EXPECT_EQ(kucoin_time_opt(row, "a"), std::nullopt);
  // The error text names the missing member, so the tables below can tell which member stopped a
  // reader.
  EXPECT_EQ(kucoin_time_req(row, "createdAt").error().text, "campo 'createdAt' mancante");
  // Only the whole code XBT, in any case, becomes BTC. Other codes are merely uppercased, and
  // "XBTM" must survive unchanged, so this cannot be a prefix replacement.
  for (auto [in, out] : {std::pair{"xbt", "BTC"}, {"XBT", "BTC"}, {"Xbt", "BTC"}, {"usdt", "USDT"}, {"XBTM", "XBTM"}, {"", ""}}) {
    EXPECT_EQ(normalize_kucoin_currency(in), out);
  }
  EXPECT_EQ(parse_kucoin_side("BUY"), core::Side::Buy);
  EXPECT_EQ(parse_kucoin_side("Sell"), core::Side::Sell);
  // Case is ignored for sides but spaces are not trimmed, and the rejected text is echoed as
  // received, including when it is empty.
  EXPECT_EQ(parse_kucoin_side("buy ").error().text, "lato sconosciuto: buy ");
  EXPECT_EQ(parse_kucoin_side("").error().text, "lato sconosciuto: ");
  EXPECT_EQ(parse_kucoin_position_side("long"), core::PositionSide::Long);
  EXPECT_EQ(parse_kucoin_position_side("Short"), core::PositionSide::Short);
  // Position side never fails for these inputs: one-way markers, an empty string and an absent
  // member fall back to Both.
  for (const char* both : {"BOTH", "NET", ""}) EXPECT_EQ(parse_kucoin_position_side(both), core::PositionSide::Both);
  EXPECT_EQ(parse_kucoin_position_side(std::nullopt), core::PositionSide::Both);
  // The flag is true when the order closes a long. A long gains when the price goes up, so "up" is
  // its take profit and "down" its stop loss; for a short the two swap. The direction is matched
  // in exact lower case, and anything else gives no kind instead of a guess.
  EXPECT_EQ(kucoin_stop_level_kind(true, "up"), core::LevelKind::TakeProfit);
  EXPECT_EQ(kucoin_stop_level_kind(true, "down"), core::LevelKind::StopLoss);
  EXPECT_EQ(kucoin_stop_level_kind(false, "down"), core::LevelKind::TakeProfit);
  EXPECT_EQ(kucoin_stop_level_kind(false, "up"), core::LevelKind::StopLoss);
  EXPECT_EQ(kucoin_stop_level_kind(false, "UP"), std::nullopt);
  // The two maker checks are case-sensitive in opposite ways: this one wants lower case and its
  // `_upper` counterpart wants upper case. Swapping them between classic and unified readers would
  // silently record makers as takers.
  EXPECT_FALSE(is_maker_text("Maker"));
  EXPECT_FALSE(is_maker_text("MAKER"));
  EXPECT_FALSE(is_maker_text_upper("maker"));
}

// Prints one bracketed group per entry, since one ledger item can yield zero, one or two records.
// "none" marks a successful parse without entries and so differs from an error.
std::string ledger_summary(const std::string& item, bool unified) {
  auto rows = parse_kucoin_ledger_item(parse(item), unified);
  if (!rows) return err(rows.error());
  std::string out;
  for (const auto& r : *rows) {
    out += fmt::format("[{}|{}|{}|{}|{}|{}|{}]", r.stream, r.external_id, core::as_str(r.kind), r.asset,
                       r.amount.to_string(), r.time, opt(r.description));
  }
  return out.empty() ? "none" : out;
}

// Items about trades, funding and trading fees yield nothing, and do so before their id or amount
// is required. For the rest, direction decides the sign and, for deposits and withdrawals, the
// kind too: a "Deposit" going out is recorded as a withdrawal. An absent direction counts as in,
// "IN" is accepted, and "inbound" is treated as out. The sign in the amount itself is discarded,
// so -5 without a direction becomes a transfer in of 5.
TEST(KucoinLedger, KindsSignsFeesAndStreams) {
  // An outgoing fee is split off without changing the total: amount 10 with fee 0.1 gives -9.9 and
  // -0.1, still -10. When the fee equals the amount, the principal is zero and only the fee entry
  // remains. With amount 1 and fee 3 the principal turns positive, 2 - 3 = -1. The fee entry's id
  // gets a ":fee" suffix, which keeps both ids distinct. A fee of "-" counts as none, while "abc"
  // is an error.
  const struct {
    const char* item;
    bool unified;
    const char* out;
  } cases[] = {
      {R"({"bizType":"Exchange"})", false, "none"},
      {R"({"bizType":"Margin Trade"})", false, "none"},
      {R"({"bizType":"Funding Fee"})", false, "none"},
      {R"({"bizType":"Deduction Fee"})", false, "none"},
      {R"({"bizType":"KCS Pay Fees"})", false, "none"},
      {R"({"id":"1","bizType":"Instant Exchange","amount":"5","currency":"USDT","createdAt":1700000000,"accountType":"MAIN"})",
       false, "[main|1|conversion|USDT|5|1700000000000|KuCoin main Instant Exchange]"},
      {R"({"id":"1","bizType":"Cross Margin Trade","amount":"5","currency":"USDT","createdAt":1700000000000})", false,
       "[|1|other|USDT|5|1700000000000|KuCoin  Cross Margin Trade]"},
      {R"({"id":"1","bizType":"Refunded Fees","amount":"1","currency":"KCS","createdAt":1700000000000})", false,
       "[|1|rebate|KCS|1|1700000000000|KuCoin  Refunded Fees]"},
      {R"({"id":"1","bizType":"Liquidation Fees","direction":"out","amount":"2","currency":"usdt","createdAt":1700000000000})",
       false, "[|1|fee|usdt|-2|1700000000000|KuCoin  Liquidation Fees]"},
      {R"({"id":"1","bizType":"Margin Interest","direction":"out","amount":"2","currency":"USDT","createdAt":1700000000000})",
       false, "[|1|interest|USDT|-2|1700000000000|KuCoin  Margin Interest]"},
      {R"({"id":"1","bizType":"Deposit","direction":"out","amount":"3","currency":"BTC","createdAt":1700000000000})",
       false, "[|1|withdrawal|BTC|-3|1700000000000|KuCoin  Deposit]"},
      {R"({"id":"1","bizType":"Withdrawal","direction":"IN","amount":"3","currency":"BTC","createdAt":1700000000000})",
       false, "[|1|deposit|BTC|3|1700000000000|KuCoin  Withdrawal]"},
      {R"({"id":"1","bizType":"SUB_TRANSFER","amount":"-5","fee":"1","currency":"BTC","createdAt":1700000000000})",
       false, "[|1|transfer_in|BTC|5|1700000000000|KuCoin  SUB_TRANSFER]"},
      {R"({"id":"1","bizType":"Transfer","direction":"inbound","amount":"4","currency":"BTC","createdAt":1700000000000})",
       false, "[|1|transfer_out|BTC|-4|1700000000000|KuCoin  Transfer]"},
      {R"({"id":"7","bizType":"Withdrawal","direction":"out","amount":"10","fee":"0.1","currency":"USDT","createdAt":1700000000000,"accountType":"MAIN"})",
       false,
       "[main|7|withdrawal|USDT|-9.9|1700000000000|KuCoin main Withdrawal][main|7:fee|fee|USDT|-0.1|1700000000000|"
       "KuCoin main Withdrawal (commissione)]"},
      {R"({"id":"7","bizType":"Withdrawal","direction":"out","amount":"2","fee":"2","currency":"USDT","createdAt":1700000000000})",
       false, "[|7:fee|fee|USDT|-2|1700000000000|KuCoin  Withdrawal (commissione)]"},
      {R"({"id":"7","bizType":"Withdrawal","direction":"out","amount":"1","fee":"3","currency":"USDT","createdAt":1700000000000})",
       false,
       "[|7|withdrawal|USDT|2|1700000000000|KuCoin  Withdrawal][|7:fee|fee|USDT|-3|1700000000000|KuCoin  Withdrawal "
       "(commissione)]"},
      {R"({"id":"7","bizType":"Withdrawal","direction":"out","amount":"7","fee":"-","currency":"USDT","createdAt":1700000000000})",
       false, "[|7|withdrawal|USDT|-7|1700000000000|KuCoin  Withdrawal]"},
      {R"({"id":"7","bizType":"Deposit","direction":"in","amount":"0","currency":"USDT","createdAt":1700000000000})",
       false, "none"},
      {R"({"id":"7","bizType":"Deposit","direction":"out","amount":"0","fee":"1","currency":"USDT","createdAt":1700000000000})",
       false,
       "[|7|withdrawal|USDT|1|1700000000000|KuCoin  Deposit][|7:fee|fee|USDT|-1|1700000000000|KuCoin  Deposit "
       "(commissione)]"},
      {R"({"id":"9","businessType":"TRANSFER","direction":"OUT","amount":"1.5E+3","currency":"USDT","ts":1765830800000000,"accountType":"FUNDING"})",
       true, "[uta:funding|9|transfer_out|USDT|-1500|1765830800000|KuCoin funding TRANSFER]"},
      {R"({"id":"9","amount":"1","currency":"USDT","ts":"1.5"})", true, "err:campo 'ts' non valido"},
      {R"({"id":"9","amount":"1","currency":"USDT"})", true, "err:campo 'ts' mancante"},
      {R"({"id":"9","bizType":"Deposit","amount":"1","currency":"USDT"})", false, "err:campo 'createdAt' mancante"},
      {R"({"bizType":"Deposit","amount":"1"})", false, "err:campo 'id' mancante"},
      {R"({"id":"1","bizType":"Deposit","amount":"x"})", false, "err:campo 'amount' non valido"},
      {R"({"id":"1","bizType":"Deposit","amount":"1","fee":"abc","currency":"U","createdAt":1})", false,
       "err:campo 'fee' non valido"},
  };
  for (const auto& c : cases) {
    const std::string got = ledger_summary(c.item, c.unified);
    if (std::string_view(c.out).starts_with("err:campo '") && std::string_view(c.out).ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.out)) << c.item << " -> " << got;
    } else {
      EXPECT_EQ(got, c.out) << c.item;
    }
  }
  // `context` is JSON stored inside a JSON string, so it has to be parsed a second time. Trailing
  // text after the object, plain words, an empty string or an object without a symbol all give
  // nullopt, with no error raised.
  EXPECT_EQ(ledger_context_symbol(parse(R"({"context":"{\"symbol\":\"BTC-USDT\",\"orderId\":1}"})")), "BTC-USDT");
  EXPECT_EQ(ledger_context_symbol(parse(R"({"context":"{\"symbol\":\"BTC-USDT\"} x"})")), std::nullopt);
  EXPECT_EQ(ledger_context_symbol(parse(R"({"context":"not json"})")), std::nullopt);
  EXPECT_EQ(ledger_context_symbol(parse(R"({"context":"{\"orderId\":1}"})")), std::nullopt);
  EXPECT_EQ(ledger_context_symbol(parse(R"({"context":""})")), std::nullopt);
}

TEST(KucoinFunding, ClassicAndUnifiedRows) {
  auto classic = parse_kucoin_funding_item(parse(
      R"({"id":42,"symbol":"XBTUSDTM","timePoint":1765929600000,"funding":-0.0123,"settleCurrency":"usdt"})"));
  // Two layers are checked in order: first that parsing succeeded, then that the row produced an
  // entry. ASSERT leaves the test here, so the double dereference below is reached only when both
  // hold.
  ASSERT_TRUE(classic && *classic);
  const auto& r = **classic;
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}", r.stream, r.external_id, core::as_str(r.kind), r.asset,
                        r.amount.to_string(), r.instrument->symbol, opt(r.description)),
            "futures|funding:42|funding|USDT|-0.0123|XBTUSDTM|KuCoin funding XBTUSDTM");
  EXPECT_EQ(r.instrument->market, core::MarketType::Perpetual);
  // The row carries an id of "x", yet the expected id comes from the symbol and the time. The time
  // is converted first: 1700000000 seconds appears as 1700000000000 in the id, so the id depends
  // on the unit conversion staying stable.
  auto uta = parse_kucoin_uta_funding_item(
      parse(R"({"id":"x","symbol":"XBTUSDTM","settlementTime":1700000000,"fundingFee":"0.5","settleCurrency":"XBT"})"));
  ASSERT_TRUE(uta && *uta);
  EXPECT_EQ((*uta)->external_id, "funding:XBTUSDTM:1700000000000");
  EXPECT_EQ((*uta)->asset, "BTC");
  EXPECT_EQ((*uta)->stream, "uta:futures");
  EXPECT_EQ((*uta)->time, 1'700'000'000'000);
  // A zero payment is skipped before anything else is read, which is why a row holding only
  // "0.000" succeeds. With a non-zero amount the remaining members become mandatory, as the
  // missing `timePoint` below shows.
  auto zero = parse_kucoin_funding_item(parse(R"({"funding":"0.000"})"));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(*zero);
  EXPECT_EQ(parse_kucoin_funding_item(parse(R"({"funding":1,"symbol":"X","id":1,"settleCurrency":"U"})")).error().text,
            "campo 'timePoint' mancante");
  EXPECT_EQ(parse_kucoin_uta_funding_item(parse(R"({"symbol":"X"})")).error().text, "campo 'fundingFee' mancante");
}

TEST(KucoinBalances, ClassicUnifiedAndFuturesOverview) {
  // The zero BTC row disappears, leaving USDT and ETH. The currency keeps the reply's spelling, so
  // "usdt" stays lower case, unlike in the futures overview below, where "xbt" becomes BTC. ETH
  // has no `available` member and must read as unknown, not as 0. The 7 is the caller's clock
  // value, copied as is into the snapshot.
  auto classic = parse_kucoin_balances(
      parse(R"([{"currency":"usdt","balance":"5","available":"4","holds":"1"},{"currency":"BTC","balance":"0"},
               {"currency":"ETH","balance":"2"}])"),
      7);
  ASSERT_TRUE(classic);
  ASSERT_EQ(classic->size(), 2U);
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}", (*classic)[0].wallet, (*classic)[0].asset, (*classic)[0].total.to_string(),
                        dec((*classic)[0].available), dec((*classic)[0].locked), (*classic)[0].time),
            "trade|usdt|5|4|1|7");
  EXPECT_EQ(dec((*classic)[1].available), "-");
  EXPECT_EQ(parse_kucoin_balances(parse(R"([{"balance":"1"}])"), 7).error().text, "campo 'currency' mancante");
  EXPECT_EQ(parse_kucoin_balances(parse(R"([{"currency":"X"}])"), 7).error().text, "campo 'balance' mancante");
  EXPECT_TRUE(parse_kucoin_balances(parse("{}"), 7)->empty());
  // BTC has only `equity`, which stands in for the balance, while ETH has an explicit balance of 0
  // that wins over its equity of 5 and drops the row. An account without `accountType` is filed
  // under the unified wallet.
  auto uta = parse_kucoin_uta_balances(
      parse(R"({"accounts":[{"currencies":[{"currency":"BTC","equity":"5"},{"currency":"ETH","balance":"0","equity":"5"}]},
                            {"accountType":"FUNDING","currencies":[{"currency":"USDT","balance":"1","hold":"0.5"}]}]})"),
      9);
  ASSERT_TRUE(uta);
  ASSERT_EQ(uta->size(), 2U);
  EXPECT_EQ((*uta)[0].wallet, "uta:unified");
  EXPECT_EQ((*uta)[0].total.to_string(), "5");
  EXPECT_EQ((*uta)[1].wallet, "uta:funding");
  EXPECT_EQ(dec((*uta)[1].locked), "0.5");
  EXPECT_TRUE(parse_kucoin_uta_balances(parse(R"({"accounts":{}})"), 9)->empty());
  auto overview = parse_kucoin_futures_overview(parse(R"({"accountEquity":13.5,"currency":"xbt","availableBalance":1})"), 3);
  ASSERT_TRUE(overview && *overview);
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}", (*overview)->wallet, (*overview)->asset, (*overview)->total.to_string(),
                        dec((*overview)->available), dec((*overview)->locked)),
            "futures|BTC|13.5|1|-");
  // The star unwraps the expected, so what is tested is the inner optional: zero or missing equity
  // is a success with nothing to store, not an error.
  EXPECT_FALSE(*parse_kucoin_futures_overview(parse(R"({"accountEquity":0})"), 3));
  EXPECT_FALSE(*parse_kucoin_futures_overview(parse(R"({})"), 3));
}

TEST(KucoinInstruments, SpotSymbolsAndContracts) {
  // Spot names are kept as sent, with XBT not turned into BTC. The settlement currency is taken
  // from the quote, a price increment of 0 means the tick is unknown, and the contract size is 1
  // because quantities are already in the base currency.
  auto spot = parse_kucoin_spot_symbols(
      parse(R"([{"symbol":"XBT-usdt","baseCurrency":"XBT","quoteCurrency":"usdt","priceIncrement":"0","baseIncrement":"1E-8"}])"));
  ASSERT_TRUE(spot);
  const auto& s = (*spot)[0];
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}", s.display, opt(s.base), opt(s.quote), opt(s.settle), dec(s.tick_size),
                        dec(s.qty_step), s.contract_size.to_string()),
            "XBT-usdt|XBT|usdt|usdt|-|0.00000001|1");
  EXPECT_TRUE(parse_kucoin_spot_symbols(parse("{}"))->empty());
  EXPECT_EQ(parse_kucoin_spot_symbols(parse(R"([{"name":"x"}])")).error().text, "campo 'symbol' mancante");
  // The four contracts cover the choices one by one: a plain perpetual, an inverse one whose
  // multiplier of -1 is stored as the positive size 1, a dated one, and one whose lower-case type
  // is not recognised. That last contract stays perpetual and loses its expiry despite having an
  // `expireDate`; without a quote currency, its display falls back to the symbol.
  auto contracts = parse_kucoin_contracts(parse(R"([
      {"symbol":"XBTUSDTM","type":"FFWCSX","baseCurrency":"XBT","quoteCurrency":"USDT","settleCurrency":"USDT","multiplier":0.001,"tickSize":0.1,"lotSize":1},
      {"symbol":"XBTUSDM","baseCurrency":"XBT","quoteCurrency":"USD","isInverse":true,"multiplier":-1,"tickSize":0,"lotSize":0},
      {"symbol":"XBTMH26","type":"FFICSX","baseCurrency":"XBT","quoteCurrency":"USD","expireDate":1774598400000},
      {"symbol":"ETHM","type":"fficsx","baseCurrency":"ETH","expireDate":1774598400000}])"));
  ASSERT_TRUE(contracts);
  ASSERT_EQ(contracts->size(), 4U);
  EXPECT_EQ((*contracts)[0].display, "BTC/USDT perpetuo");
  EXPECT_EQ((*contracts)[0].contract_size.to_string(), "0.001");
  EXPECT_EQ((*contracts)[0].market, core::MarketType::Perpetual);
  EXPECT_EQ((*contracts)[1].display, "BTC/USD perpetuo (inverso)");
  EXPECT_TRUE((*contracts)[1].inverse);
  EXPECT_EQ((*contracts)[1].contract_size.to_string(), "1");
  EXPECT_FALSE((*contracts)[1].tick_size);
  EXPECT_EQ((*contracts)[2].display, "BTC/USD consegna");
  EXPECT_EQ((*contracts)[2].market, core::MarketType::Futures);
  EXPECT_EQ((*contracts)[2].expiry, 1'774'598'400'000);
  EXPECT_EQ((*contracts)[3].display, "ETHM perpetuo");
  EXPECT_FALSE((*contracts)[3].expiry);
  const KucoinContractMap map = build_contract_map(*contracts);
  EXPECT_EQ(kucoin_contract_lookup(map, "XBTUSDTM").settle, "USDT");
  // A failed lookup still returns a usable value, with `found` false and the market set to
  // perpetual. Callers that need to know whether the contract is listed must test `found`, not the
  // market.
  EXPECT_FALSE(kucoin_contract_lookup(map, "BTC-USDT").found);
  EXPECT_EQ(kucoin_contract_lookup(map, "BTC-USDT").market, core::MarketType::Perpetual);
}

// The order of fields here is the key to the expected strings in the three fill tables: id,
// stream, symbol and market, order id, side, position side, quantity, price, quote quantity, fee,
// fee asset, maker, PnL, PnL asset, time, quality. Adding a field means editing all of those
// strings.
std::string fill_summary(const db::Execution& e) {
  return fmt::format("{}|{}|{}:{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", e.external_id, e.stream, e.instrument.symbol,
                     core::as_str(e.instrument.market), opt(e.order_external_id), core::as_str(e.side),
                     core::as_str(e.position_side), e.qty.to_string(), e.price.to_string(), dec(e.quote_qty),
                     dec(e.fee), opt(e.fee_asset), opt_bool(e.is_maker), dec(e.realized_pnl), opt(e.pnl_asset), e.time,
                     core::as_str(e.quality));
}

TEST(KucoinSpotReaders, FillsOrdersAndStopOrders) {
  // The first id is a bare JSON number above 2^53 and odd, so reading it through a double would
  // change its last digit. `tradeType` is matched in upper case: "MARGIN_ISOLATED_TRADE" gives the
  // margin market, but "margin_trade" stays spot. An empty id counts as missing, and an unknown
  // side is reported although price and size are absent too.
  const struct {
    const char* row;
    const char* out;
  } fills[] = {
      {R"({"id":10046097631627265,"symbol":"BTC-USDT","orderId":"o1","side":"BUY","liquidity":"taker","price":"67717.60000000000000000000",
          "size":"0.00100000000000000000","funds":"67.7176","fee":"0.0677176","feeCurrency":"usdt","tradeType":"TRADE","createdAt":1765913600})",
       "10046097631627265|spot|BTC-USDT:spot|o1|buy|both|0.001|67717.6|67.7176|0.0677176|usdt|false|-|-|1765913600000|complete"},
      {R"({"id":"1","symbol":"BTC-USDT","side":"sell","liquidity":"maker","price":"1","size":"2","tradeType":"MARGIN_ISOLATED_TRADE","createdAt":1765913600000})",
       "1|spot|BTC-USDT:margin|-|sell|both|2|1|-|-|-|true|-|-|1765913600000|complete"},
      {R"({"id":"1","symbol":"BTC-USDT","side":"sell","liquidity":"MAKER","price":"1","size":"2","tradeType":"margin_trade","createdAt":1765913600000})",
       "1|spot|BTC-USDT:spot|-|sell|both|2|1|-|-|-|false|-|-|1765913600000|complete"},
      {R"({"id":"","symbol":"BTC-USDT"})", "err:campo 'id' mancante"},
      {R"({"id":"1","symbol":"BTC-USDT","side":"hold"})", "err:lato sconosciuto: hold"},
  };
  for (const auto& c : fills) {
    auto e = parse_kucoin_spot_fill(parse(c.row));
    EXPECT_EQ(e ? fill_summary(*e) : err(e.error()), c.out) << c.row;
  }
  // Status comes from the active flag together with the quantities. An inactive order filled 1 of
  // 2 is canceled, 2 of 2 is filled, and an active one filled 0.5 of 2 is partially filled. The
  // average price is funds over filled size, 100 / 2 = 50, and is left empty when nothing was
  // filled, which avoids a division by zero. A size of 0 falls back to the filled size, so 4 dealt
  // for 100 gives quantity 4 and average 25.
  const struct {
    const char* row;
    const char* out;  // status|type|qty|filled|avg|price
  } orders[] = {
      {R"({"id":"a","symbol":"S","side":"buy","type":"limit","price":"10","size":"2","dealSize":"1","active":false,"createdAt":1})",
       "canceled|limit|2|1|-|10"},
      {R"({"id":"a","symbol":"S","side":"buy","type":"market","size":"2","dealSize":"2","dealFunds":"100","isActive":false,"createdAt":1})",
       "filled|market|2|2|50|-"},
      {R"({"id":"a","symbol":"S","side":"buy","size":"2","dealSize":"0","createdAt":1})", "canceled|other|2|0|-|-"},
      {R"({"id":"a","symbol":"S","side":"buy","type":"LIMIT","size":"2","dealSize":"0.5","active":true,"createdAt":1})",
       "partially_filled|other|2|0.5|-|-"},
      {R"({"id":"a","symbol":"S","side":"buy","size":"2","isActive":"true","createdAt":1})", "new|other|2|0|-|-"},
      {R"({"id":"a","symbol":"S","side":"buy","size":"0","dealSize":"4","dealFunds":"100","createdAt":1})", "filled|other|4|4|25|-"},
      {R"({"id":"a","symbol":"S","side":"buy","createdAt":1})", "canceled|other|0|0|-|-"},
      {R"({"id":"a","symbol":"S","side":"buy","dealSize":"0","dealFunds":"5","createdAt":1})", "canceled|other|0|0|-|-"},
      {R"({"id":"a","symbol":"S","side":"buy"})", "err:campo 'createdAt' mancante"},
  };
  for (const auto& c : orders) {
    auto o = parse_kucoin_spot_order(parse(c.row));
    EXPECT_EQ(o ? fmt::format("{}|{}|{}|{}|{}|{}", core::as_str(o->status), core::as_str(o->order_type), o->qty.to_string(),
                              dec(o->filled_qty), dec(o->avg_price), dec(o->price))
                : err(o.error()),
              c.out)
        << c.row;
  }
  // The price decides the type: 0 means there is no limit, hence Stop, while 60000 makes it
  // StopLimit. A missing size is read as 0 instead of failing.
  auto stop = parse_kucoin_stop_order(parse(R"({"id":"s","symbol":"S","side":"sell","price":"0","stopPrice":"61000","createdAt":1})"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->order_type, core::OrderType::Stop);
  EXPECT_EQ(stop->status, core::OrderStatus::New);
  EXPECT_EQ(stop->qty.to_string(), "0");
  auto stop_limit = parse_kucoin_stop_order(
      parse(R"({"id":"s","symbol":"S","side":"sell","price":"60000","size":"1","tradeType":"MARGIN_TRADE","createdAt":1})"));
  EXPECT_EQ(stop_limit->order_type, core::OrderType::StopLimit);
  EXPECT_EQ(stop_limit->instrument.market, core::MarketType::Margin);
  EXPECT_EQ(dec(stop_limit->price), "60000");
}

TEST(KucoinFuturesReaders, FillsOrdersAndPositions) {
  // The map is written by hand, so these cases do not depend on the contract reader. XBTUSDTM
  // settles in USDT here, while some rows below claim XBT; the disagreement shows which source
  // wins.
  const KucoinContractMap map{{"XBTUSDTM", {core::MarketType::Perpetual, "USDT"}},
                              {"XBTMH26", {core::MarketType::Futures, "XBT"}}};
  // Trade ids are prefixed with the symbol. For the PnL asset the map beats the row, so XBTUSDTM
  // gives USDT even though the row says XBT; the row's currency, uppercased, serves only for the
  // unlisted ETHUSDTM. That second row also has `createdAt` but no `tradeTime`, and comes out as
  // partial. An unreadable `tradeTime` is reported by name, whereas a row with no time at all gets
  // its own message.
  const struct {
    const char* row;
    const char* out;
  } fills[] = {
      {R"({"symbol":"XBTUSDTM","tradeId":"1784277229880","orderId":"236317213710184449","side":"buy","liquidity":"taker","price":"67430.9",
          "size":1,"value":"67.4309","fee":"4.045854E-2","feeCurrency":"xbt","settleCurrency":"XBT","positionSide":"long","tradeTime":1765913600000000000})",
       "XBTUSDTM:1784277229880|futures|XBTUSDTM:perpetual|236317213710184449|buy|long|1|67430.9|67.4309|0.04045854|BTC|false|-|USDT|1765913600000|complete"},
      {R"({"symbol":"ETHUSDTM","tradeId":"1","side":"sell","price":"1","size":"1","settleCurrency":"usdt","createdAt":1765913600000})",
       "ETHUSDTM:1|futures|ETHUSDTM:perpetual|-|sell|both|1|1|-|-|-|-|-|USDT|1765913600000|partial"},
      {R"({"symbol":"XBTMH26","tradeId":"1","side":"sell","price":"1","size":"1","tradeTime":"x"})", "err:campo 'tradeTime' non valido"},
      {R"({"symbol":"XBTMH26","tradeId":"1","side":"sell","price":"1","size":"1"})", "err:eseguito senza tempo"},
  };
  for (const auto& c : fills) {
    auto e = parse_kucoin_futures_fill(parse(c.row), map);
    EXPECT_EQ(e ? fill_summary(*e) : err(e.error()), c.out) << c.row;
  }
  // Unlike the spot reader, an inactive order filled 4 of 10 remains partially filled; canceled is
  // for orders with no fill that are not open. A stop price turns market into stop and limit into
  // stop_limit, while 0 counts as no stop. The level needs a reducing order: a sell on "down"
  // protects a long and is a stop loss, a buy on "down" closes a short in profit. Without the
  // reduce flag, or with "DOWN", the stop price is kept but no level is made.
  const struct {
    const char* row;
    const char* out;  // status|type|qty|filled|reduce|stop|level
  } orders[] = {
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"limit","size":10,"filledSize":4,"isActive":false,"stopPrice":"0","createdAt":1})",
       "partially_filled|limit|10|4|false|-|-"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"limit","size":10,"filledSize":10,"createdAt":1})",
       "filled|limit|10|10|false|-|-"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"market","size":10,"createdAt":1})", "canceled|market|10|0|false|-|-"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"market","size":10,"status":"open","createdAt":1})",
       "new|market|10|0|false|-|-"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"market","size":1,"dealSize":1,"stop":"down","stopPrice":"60000","reduceOnly":true,"createdAt":5})",
       "filled|stop|1|1|true|60000|stop_loss@60000@5000"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"buy","type":"limit_stop","size":1,"stop":"down","stopPrice":"60000","closeOrder":true,"createdAt":5})",
       "canceled|stop_limit|1|0|true|60000|take_profit@60000@5000"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"market_stop","size":1,"stop":"down","stopPrice":"60000","createdAt":5})",
       "canceled|stop|1|0|false|60000|-"},
      {R"({"id":"1","symbol":"XBTUSDTM","side":"sell","type":"trailing","size":1,"stop":"DOWN","stopPrice":"6","reduceOnly":true,"createdAt":5})",
       "canceled|other|1|0|true|6|-"},
  };
  for (const auto& c : orders) {
    auto r = parse_kucoin_futures_order(parse(c.row), map);
    // The table holds only valid rows, so a parse error ends the whole test; the lines below
    // dereference the result unconditionally.
    ASSERT_TRUE(r) << c.row << " " << r.error().text;
    const auto& o = r->order;
    const std::string level = r->level ? fmt::format("{}@{}@{}", core::as_str(r->level->kind), dec(r->level->price), r->level->time) : "-";
    EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}", core::as_str(o.status), core::as_str(o.order_type), o.qty.to_string(),
                          dec(o.filled_qty), opt_bool(o.reduce_only), dec(o.stop_price), level),
              c.out)
        << c.row;
  }
  // A position is short when the quantity is negative or `positionSide` is exactly "SHORT": -3
  // marked LONG is short with quantity 3, and 3 marked "short" in lower case is long. A leverage
  // of 0 gives way to `realLeverage`. Here the row's settlement currency beats the map, the
  // reverse of the fill reader, which is why the first row yields BTC. The last two rows, one
  // empty and one not open, are skipped.
  auto positions = parse_kucoin_futures_positions(parse(R"([
      {"symbol":"XBTUSDTM","currentQty":-3,"positionSide":"LONG","crossMode":false,"liquidationPrice":"0","leverage":0,"realLeverage":"5","settleCurrency":"xbt"},
      {"symbol":"XBTUSDTM","currentQty":3,"positionSide":"SHORT","crossMode":true,"liquidationPrice":"70000"},
      {"symbol":"XBTUSDTM","currentQty":3,"positionSide":"short","marginMode":"ISOLATED","liquidationPrice":"50000","unrealisedPnl":"-4.069805E-4"},
      {"symbol":"XBTUSDTM","currentQty":"0.000"},
      {"symbol":"XBTUSDTM","currentQty":1,"isOpen":false}])"),
                                                  map, 77);
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 3U);
  EXPECT_EQ((*positions)[0].direction, core::Direction::Short);
  EXPECT_EQ((*positions)[0].qty.to_string(), "3");
  EXPECT_EQ(dec((*positions)[0].leverage), "5");
  EXPECT_EQ(opt((*positions)[0].pnl_asset), "BTC");
  EXPECT_FALSE((*positions)[0].liquidation_price);
  EXPECT_EQ((*positions)[1].direction, core::Direction::Short);
  EXPECT_FALSE((*positions)[1].liquidation_price);  // cross margin
  EXPECT_EQ(opt((*positions)[1].pnl_asset), "USDT");
  EXPECT_EQ((*positions)[2].direction, core::Direction::Long);
  EXPECT_EQ(dec((*positions)[2].liquidation_price), "50000");
  EXPECT_EQ(dec((*positions)[2].unrealized_pnl), "-0.0004069805");
  EXPECT_EQ((*positions)[2].updated_at, 77);
  EXPECT_TRUE(parse_kucoin_futures_positions(parse("{}"), map, 1)->empty());
  // One unreadable quantity fails the whole list, so a caller cannot mistake a partial list for
  // the full set of open positions.
  EXPECT_FALSE(parse_kucoin_futures_positions(parse(R"([{"currentQty":1,"symbol":"A"},{"currentQty":"x"}])"), map, 1));
}

TEST(KucoinUnifiedReaders, FillsOrdersAndPositions) {
  const KucoinContractMap map{{"XBTUSDTM", {core::MarketType::Perpetual, "USDT"}}};
  // The maker role must be upper case here, the opposite of the classic readers, so "maker" gives
  // false. A spot fill discards its PnL of 5, while futures keep 1.25. The PnL asset is known only
  // through the map: XBTUSDTM gives USDT and the unlisted ETHUSDTM gives "-", without degrading
  // the quality. The stream is the lower-cased category after "uta:".
  const struct {
    const char* row;
    const char* category;
    const char* out;
  } fills[] = {
      {R"({"symbol":"BTC-USDT","tradeId":"7","side":"BUY","size":"1","price":"2","fillPnl":"5","liquidityRole":"MAKER","feeCurrency":"xbt","executionTime":1765913600000000})",
       "SPOT", "BTC-USDT:7|uta:spot|BTC-USDT:spot|-|buy|both|1|2|-|-|BTC|true|-|-|1765913600000|complete"},
      {R"({"symbol":"BTC-USDT","tradeId":"7","side":"BUY","size":"1","price":"2","liquidityRole":"maker","executionTime":1765913600000})",
       "MARGIN", "BTC-USDT:7|uta:margin|BTC-USDT:margin|-|buy|both|1|2|-|-|-|false|-|-|1765913600000|complete"},
      {R"({"symbol":"ETHUSDTM","tradeId":"8","side":"SELL","positionSide":"SHORT","size":"1","price":"2","fillPnl":"1.25","executionTime":1765913600000})",
       "FUTURES", "ETHUSDTM:8|uta:futures|ETHUSDTM:perpetual|-|sell|short|1|2|-|-|-|-|1.25|-|1765913600000|complete"},
      {R"({"symbol":"XBTUSDTM","tradeId":"8","side":"SELL","size":"1","price":"2","fillPnl":"1.25","executionTime":1765913600000})",
       "FUTURES", "XBTUSDTM:8|uta:futures|XBTUSDTM:perpetual|-|sell|both|1|2|-|-|-|-|1.25|USDT|1765913600000|complete"},
      {R"({"symbol":"XBTUSDTM","tradeId":"8","side":"SELL","size":"1","price":"2"})", "FUTURES",
       "err:campo 'executionTime' mancante"},
  };
  for (const auto& c : fills) {
    auto e = parse_kucoin_uta_fill(parse(c.row), c.category, map);
    EXPECT_EQ(e ? fill_summary(*e) : err(e.error()), c.out) << c.row;
  }
  // Status comes from the number alone, not from the quantities: 1 gives filled even at quantity
  // 0, and 7 or the text "done" give other. A missing type is read as limit, and a trigger price
  // turns limit into stop_limit and market into stop. A missing size takes the filled size, here
  // 3. An absent `reduceOnly` stays unknown instead of becoming false as in the classic futures
  // reader.
  const struct {
    const char* row;
    const char* out;  // status|type|qty|filled|sl|tp|reduce|levels
  } orders[] = {
      {R"({"symbol":"S","orderId":"1","status":4,"orderTime":1,"side":"BUY","size":"2","filledSize":"1"})",
       "partially_filled|limit|2|1|-|-|-|"},
      {R"({"symbol":"S","orderId":"1","status":7,"orderTime":1,"side":"BUY"})", "other|limit|0|0|-|-|-|"},
      {R"({"symbol":"S","orderId":"1","status":"done","orderTime":1,"side":"BUY","filledSize":"3"})", "other|limit|3|3|-|-|-|"},
      {R"({"symbol":"S","orderId":"1","status":1,"orderTime":1,"side":"BUY","orderType":"MARKET","triggerPrice":"5","size":"0"})",
       "filled|stop|0|0|-|-|-|"},
      {R"({"symbol":"S","orderId":"1","status":5,"orderTime":9,"side":"SELL","orderType":"LIMIT","slTriggerPrice":"0","tpTriggerPrice":"80","reduceOnly":false})",
       "canceled|limit|0|0|-|80|false|take_profit@80@9000;"},
      {R"({"symbol":"S","orderId":"1","status":0,"orderTime":9,"side":"SELL","triggerPrice":"1","slTriggerPrice":"70","tpTriggerPrice":"80"})",
       "new|stop_limit|0|0|70|80|-|stop_loss@70@9000;take_profit@80@9000;"},
      {R"({"symbol":"S","orderId":"","orderTime":9,"side":"SELL"})", "err:campo 'orderId' mancante"},
  };
  for (const auto& c : orders) {
    auto r = parse_kucoin_uta_order(parse(c.row), "FUTURES", map);
    if (!r) {
      EXPECT_EQ(err(r.error()), c.out);
      continue;
    }
    std::string levels;
    // Levels are joined in the order returned, so the expected text also fixes stop loss before
    // take profit. Their time is the order time in milliseconds, 9 seconds becoming 9000.
    for (const auto& l : r->levels) levels += fmt::format("{}@{}@{};", core::as_str(l.kind), dec(l.price), l.time);
    const auto& o = r->order;
    EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", core::as_str(o.status), core::as_str(o.order_type), o.qty.to_string(),
                          dec(o.filled_qty), dec(o.sl), dec(o.tp), opt_bool(o.reduce_only), levels),
              c.out)
        << c.row;
  }
  // The reader takes a span, which only views the rows, so this value has to own them for the
  // whole call.
  const Value rows = parse(R"([{"symbol":"XBTUSDTM","size":"-2","leverage":"0","liquidationPrice":"74000","creationTime":1765989200},
                               {"symbol":"XBTUSDTM","size":"0"},{"symbol":"OTHER","size":"1","id":"p"}])");
  auto positions = parse_kucoin_uta_positions(*rows.as_array(), map, 5);
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 2U);
  EXPECT_EQ((*positions)[0].direction, core::Direction::Short);
  EXPECT_EQ((*positions)[0].qty.to_string(), "2");
  // There is no fallback in this row, so a leverage of "0" is stored as unknown. The liquidation
  // price is kept, as nothing in the row says the margin is crossed.
  EXPECT_FALSE((*positions)[0].leverage);
  EXPECT_EQ(dec((*positions)[0].liquidation_price), "74000");
  EXPECT_EQ((*positions)[0].opened_at, 1'765'989'200'000);
  EXPECT_EQ(opt((*positions)[0].pnl_asset), "USDT");
  // An unlisted contract still yields a position, only without a PnL asset. The zero-sized row
  // before it was skipped, so OTHER sits at index 1.
  EXPECT_EQ(opt((*positions)[1].pnl_asset), "-");
  EXPECT_EQ(opt((*positions)[1].position_external_id), "p");
}

}  // namespace
}  // namespace kavro::connectors::kucoin::test
