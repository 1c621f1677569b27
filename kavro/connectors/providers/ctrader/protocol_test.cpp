/*
 * Exercises the cTrader message layer with JSON literals and no connection: requests turned into
 * frames, frames and error replies decoded, and payloads read into accounts, deals, orders,
 * positions, cash movements and price bars. Most cases are tables of input text and expected
 * result, looped over so that a failure prints the row that caused it. J and D build the JSON
 * values and decimals, and fx_context supplies the symbols and lot sizes that the deal, order,
 * position and cash readers need. Readers that can refuse a row return a message beside an
 * optional record, and the exact Italian text is compared, so rewording a message means changing
 * it here too.
 */
#include "kavro/connectors/providers/ctrader/protocol.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::ctrader {
namespace {

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
// used in a function that returns one. Text that fails to parse marks the test as failed, prints
// the text, and carries on with a default Value.
Value J(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// The text must be a valid decimal, since the parse result is dereferenced straight away.
// Normalising strips trailing zeros, so D("1.20000") and D("1.2") end up in the same form.
Decimal D(std::string_view t) { return Decimal::parse(t)->normalize(); }

// The allow-list is tested from both sides: listed types go through check_read_only_payload_type,
// while refused ones go through encode_ctrader_request, which shows that the list is enforced
// where a frame is built and not only in the helper. A type added to the list needs adding here as
// well.
TEST(CtraderFrames, AllowListPassesTheFourteenReadTypesAndRefusesTheRest) {
  for (std::uint32_t t : {51u, 2100u, 2102u, 2112u, 2114u, 2116u, 2121u, 2124u, 2133u, 2137u, 2143u, 2149u, 2175u, 2187u})
    EXPECT_TRUE(check_read_only_payload_type(t).has_value()) << t;
  for (std::uint32_t t : {2101u, 50u, 0u, 2106u, 2108u, 2111u}) {
    // The payload and message id are well formed, so the payload type is the only reason left for
    // the refusal.
    CtraderRequest r{t, Value::object()};
    auto e = encode_ctrader_request(r, "kavro-1");
    ASSERT_FALSE(e.has_value()) << t;
    // A refusal is reported as a Network error with PolicyViolation nested in its net part. Code
    // that looks only at the outer kind cannot tell it from a connection failure.
    EXPECT_EQ(e.error().kind, ConnectorError::Kind::Network);
    EXPECT_EQ(e.error().net.kind, net::NetError::Kind::PolicyViolation);
    EXPECT_EQ(e.error().net.text, "cTrader payloadType " + std::to_string(t) + " non è nella allow-list di sola lettura");
  }
}

// Whole strings are compared, so spacing and key order are part of the contract: keys come out
// alphabetically, which puts clientMsgId before payload. With no message id the key is left out
// altogether, not written as null.
TEST(CtraderFrames, EncodesCompactFramesWithTheirPayloadShapes) {
  EXPECT_EQ(*encode_ctrader_request(heartbeat_request(), std::nullopt), R"({"payload":{},"payloadType":51})");
  EXPECT_EQ(*encode_ctrader_request(symbols_by_id_request(7, {1, 2}), "kavro-3"),
            R"({"clientMsgId":"kavro-3","payload":{"ctidTraderAccountId":7,"symbolId":[1,2]},"payloadType":2116})");
  // Five different numbers show any swapped argument: account 7, symbol 4, period 5, from 10, to
  // 20. In the frame they appear in key order, not in argument order.
  EXPECT_EQ(*encode_ctrader_request(trendbars_request(7, 4, 5, 10, 20), "kavro-4"),
            R"({"clientMsgId":"kavro-4","payload":{"ctidTraderAccountId":7,"fromTimestamp":10,"period":5,"symbolId":4,"toTimestamp":20},"payloadType":2137})");
  // is_history separates requests for past records from those for current state: the deal list
  // counts as history, the trader request does not.
  EXPECT_TRUE(deal_list_request(1, 2, 3).is_history());
  EXPECT_FALSE(trader_request(1).is_history());
}

// An unreadable payloadType does not fail the decode; the frame comes back with an empty type and
// the caller has to deal with it. Digits in a string are accepted, also with a leading plus, but
// "2133.0" is not. 4294967296 is one more than a 32-bit unsigned integer can hold, so it gives no
// type instead of wrapping to 0.
TEST(CtraderFrames, DecodesPayloadTypesLeniently) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> type;
  } cases[] = {
      {R"({"payloadType":"2133","payload":{}})", 2133},
      {R"({"payloadType":"+2133"})", 2133},
      {R"({"payloadType":"-1"})", std::nullopt},
      {R"({"payloadType":"2133.0"})", std::nullopt},
      {R"({"payloadType":4294967296})", std::nullopt},
      {R"({"payload":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = decode_ctrader_frame(c.text);
    ASSERT_TRUE(f.has_value()) << c.text;
    EXPECT_EQ(f->payload_type, c.type) << c.text;
  }
  // A missing payload becomes an object, so later field lookups meet the type they expect and
  // report a missing field instead of a malformed frame.
  auto no_payload = decode_ctrader_frame(R"({"payloadType":51,"clientMsgId":"kavro-9"})");
  EXPECT_EQ(no_payload->client_msg_id, "kavro-9");
  EXPECT_TRUE(no_payload->payload.is_object());
  auto bad = decode_ctrader_frame("{nope");
  ASSERT_FALSE(bad.has_value());
  // Only the start is compared because the rest of the message is the parser's own detail.
  EXPECT_TRUE(bad.error().text.starts_with("messaggio cTrader non JSON: ")) << bad.error().text;
}

// The table fixes three patterns. InvalidCredentials rows use a fixed text and drop the server's
// description; RateLimited rows give "cTrader: ", the code name and the description; Provider rows
// pass the description on, except for maintenance, which has its own text.
TEST(CtraderFrames, TranslatesEveryNamedErrorCode) {
  const std::string account = "il conto cTrader non è autorizzato per questo token: riautorizza Kavro selezionando il conto";
  const std::string client =
      "Client ID o Client Secret dell'applicazione Open API non validi (o applicazione non ancora approvata)";
  using K = ConnectorError::Kind;
  struct Case {
    int code;
    std::string_view name;
    K kind;
    std::string text;
  } cases[] = {
      {1, "OA_AUTH_TOKEN_EXPIRED", K::InvalidCredentials,
       "token di accesso cTrader scaduto: aggiorna il token (refresh) o autorizza di nuovo Kavro"},
      {2, "ACCOUNT_NOT_AUTHORIZED", K::InvalidCredentials, account},
      {11, "BLOCKED_PAYLOAD_TYPE", K::RateLimited, "cTrader: BLOCKED_PAYLOAD_TYPE d"},
      {12, "RET_NO_SUCH_LOGIN", K::InvalidCredentials, account},
      {14, "ALREADY_LOGGED_IN", K::Provider, "d"},
      {35, "INCORRECT_BOUNDARIES", K::Provider, "d"},
      {64, "RET_ACCOUNT_DISABLED", K::Provider, "d"},
      {67, "CONNECTIONS_LIMIT_EXCEEDED", K::RateLimited, "cTrader: CONNECTIONS_LIMIT_EXCEEDED d"},
      {101, "CH_CLIENT_AUTH_FAILURE", K::InvalidCredentials, client},
      {102, "CH_CLIENT_NOT_AUTHENTICATED", K::InvalidCredentials, client},
      {103, "CH_CLIENT_ALREADY_AUTHENTICATED", K::Provider, "d"},
      {104, "CH_ACCESS_TOKEN_INVALID", K::InvalidCredentials,
       "token di accesso cTrader non valido o revocato: autorizza di nuovo Kavro con l'ambito 'accounts'"},
      {105, "CH_SERVER_NOT_REACHABLE", K::Provider, "d"},
      {106, "CH_CTID_TRADER_ACCOUNT_NOT_FOUND", K::InvalidCredentials, account},
      {107, "CH_OA_CLIENT_NOT_FOUND", K::InvalidCredentials, client},
      {108, "REQUEST_FREQUENCY_EXCEEDED", K::RateLimited, "cTrader: REQUEST_FREQUENCY_EXCEEDED d"},
      {109, "SERVER_IS_UNDER_MAINTENANCE", K::Provider, "server cTrader in manutenzione"},
      {110, "CHANNEL_IS_BLOCKED", K::Provider, "d"},
      {114, "SYMBOL_NOT_FOUND", K::Provider, "d"},
      {115, "UNKNOWN_SYMBOL", K::Provider, "d"},
      {133, "TRADING_NOT_ALLOWED", K::Provider, "d"},
  };
  for (const auto& c : cases) {
    // Each code is fed as a number, as digits in a string and as its name, for example 104, "104"
    // and "CH_ACCESS_TOKEN_INVALID". All three must end as the name in reply->code, because the
    // translation works from that reply.
    for (const std::string& form : {std::to_string(c.code), "\"" + std::to_string(c.code) + "\"", "\"" + std::string(c.name) + "\""}) {
      // The description is padded with blanks on purpose: "  d " must arrive as "d", or the
      // expected texts in the table would not match.
      auto reply = parse_ctrader_error_reply(J(R"({"errorCode":)" + form + R"(,"description":"  d "})"));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->code, c.name) << form;
      const ConnectorError e = ctrader_error_to_connector_error(*reply);
      EXPECT_EQ(e.kind, c.kind) << c.name;
      EXPECT_EQ(e.text, c.text) << c.name;
      // Only Provider errors are checked for carrying the code name in e.code; for the other kinds
      // nothing is asserted about that field.
      if (c.kind == K::Provider) {
        EXPECT_EQ(e.code, c.name);
      }
    }
  }
}

// Without an errorCode there is no error reply at all, even when a description is present. An
// unlisted number is kept as text, so 999 gives code "999", and a missing or blank description
// falls back to the generic message.
TEST(CtraderFrames, ErrorReplyEdgeCases) {
  EXPECT_FALSE(parse_ctrader_error_reply(J(R"({"description":"x"})")).has_value());
  auto unknown = ctrader_error_to_connector_error(*parse_ctrader_error_reply(J(R"({"errorCode":999})")));
  EXPECT_EQ(unknown.code, "999");
  EXPECT_EQ(unknown.text, "errore cTrader Open API");
  auto blanks = ctrader_error_to_connector_error(*parse_ctrader_error_reply(J(R"({"errorCode":"X","description":"   "})")));
  EXPECT_EQ(blanks.text, "errore cTrader Open API");
  auto rate = ctrader_error_to_connector_error(*parse_ctrader_error_reply(J(R"({"errorCode":"REQUEST_FREQUENCY_EXCEEDED"})")));
  // The trailing space is expected: the description is appended after a space even when it is
  // empty.
  EXPECT_EQ(rate.text, "cTrader: REQUEST_FREQUENCY_EXCEEDED ");
  // The server sends seconds; milliseconds are kept as they are.
  struct M {
    std::string_view stamp;
    std::string_view text;
  } maint[] = {{"0", "server cTrader in manutenzione fino a 1970-01-01 00:00 UTC"},
               {"1700000000", "server cTrader in manutenzione fino a 2023-11-14 22:13 UTC"},
               {"1700000000000", "server cTrader in manutenzione fino a 2023-11-14 22:13 UTC"}};
  // A stamp of 0 counts as a real time and prints as 1970, so zero must not be read as "no end
  // given". 1700000000 and 1700000000000 name the same moment in seconds and in milliseconds, and
  // both print 22:13 because the seconds are cut off.
  for (const auto& m : maint) {
    auto r = parse_ctrader_error_reply(J(std::string(R"({"errorCode":109,"maintenanceEndTimestamp":)") + std::string(m.stamp) + "}"));
    EXPECT_EQ(ctrader_error_to_connector_error(*r).text, m.text);
  }
  auto retry = parse_ctrader_error_reply(J(R"({"errorCode":108,"retryAfter":"+120"})"));
  EXPECT_EQ(retry->retry_after, 120u);
}

// Only whole numbers that fit a signed 64-bit integer are read. "-" has no digits, 1.5 and "1e3"
// are not plain integers, and 9223372036854775808 is one past the maximum; each gives an empty
// result, not a clipped or partial one.
TEST(CtraderFields, IntegersAndEnumerations) {
  const Value v = J(R"({"a":"+12","b":"-","c":1.5,"d":"1e3","e":9223372036854775808,"side":"Sell","n":7,"x":"SHORT"})");
  EXPECT_EQ(ctrader_field_i64(v, "a"), 12);
  EXPECT_FALSE(ctrader_field_i64(v, "b"));
  EXPECT_FALSE(ctrader_field_i64(v, "c"));
  EXPECT_FALSE(ctrader_field_i64(v, "d"));
  EXPECT_FALSE(ctrader_field_i64(v, "e"));
  constexpr EnumRow side[] = {{1, "BUY"}, {2, "SELL"}};
  // Names match without regard to case, so "Sell" gives 2. A number is passed through even when
  // the table lacks it, as with 7, while an unlisted name gives nothing. Callers must therefore
  // still check the range of a numeric value.
  EXPECT_EQ(ctrader_field_enum(v, "side", side), 2);
  EXPECT_EQ(ctrader_field_enum(v, "n", side), 7);
  EXPECT_FALSE(ctrader_field_enum(v, "x", side));
  // The integer is shifted by the digit count: 123456 with 2 digits is 1234.56.
  EXPECT_EQ(ctrader_money_field(J(R"({"b":123456})"), "b", 2), D("1234.56"));
  EXPECT_EQ(ctrader_money_field(J(R"({"b":100000})"), "b", 2)->to_string(), "1000");
  // The cast yields 4294967295 digits. The count is capped, so 5 still comes out as a tiny
  // non-zero amount instead of failing or collapsing to zero.
  EXPECT_EQ(ctrader_money_field(J(R"({"b":5})"), "b", static_cast<std::uint32_t>(-1))->to_string(),
            "0.0000000000000000000000000005");
}

// Shared symbol set with deliberate gaps. Symbols 3 and 4 have no details at all and symbol 5 has
// details without a lot size, so both ways of lacking a lot size can be reached. Symbol rows point
// into asset_names: EURUSD is asset 1 against asset 2. Several expected numbers below depend on
// symbol 1 having 5 digits and a lot of 10000000.
CtraderContext fx_context() {
  CtraderContext ctx;
  ctx.currency = "USD";
  ctx.asset_names = {{1, "EUR"}, {2, "USD"}, {3, "XAU"}, {4, "US30"}, {5, "USDT"}};
  ctx.symbols[1] = {1, "EURUSD", 1, 2, "Euro"};
  ctx.symbols[2] = {2, "XAUUSD", 3, 2, std::nullopt};
  ctx.symbols[3] = {3, "US30", 4, 2, std::nullopt};
  ctx.symbols[4] = {4, "EURUSDT", 1, 5, std::nullopt};
  ctx.symbols[5] = {5, "NOLOT", 1, 2, std::nullopt};
  ctx.details[1] = {1, 5, 10000000, 100000};
  ctx.details[2] = {2, 2, 10000, 100};
  ctx.details[5] = {5, 5, std::nullopt, std::nullopt};
  return ctx;
}

// A quantity is the raw volume divided by the lot size, so 150000 / 10000000 gives 0.015 lots.
// With no lot size there is no quantity, instead of a guess.
TEST(CtraderReaders, ContextQuantitiesPricesAndInstruments) {
  const CtraderContext ctx = fx_context();
  EXPECT_EQ(ctx.quantity(1, 10000000), D("1"));
  EXPECT_EQ(ctx.quantity(1, 150000)->to_string(), "0.015");
  EXPECT_FALSE(ctx.quantity(5, 100));
  // Whatever the lot size, the quantity is the exact quotient, normalised.
  for (std::int64_t lot : {1LL, 10LL, 100LL, 250LL, 3LL, 100000LL, 10000000LL, 1000000000000000000LL, -100LL}) {
    CtraderContext c;
    c.details[1] = {1, 5, lot, std::nullopt};
    for (std::int64_t v : {0LL, 1LL, -7LL, 150000LL, 123456789LL, 9223372036854775807LL, -9223372036854775807LL - 1}) {
      auto want = Decimal::from_i64(v).checked_div(Decimal::from_i64(lot));
      auto got = c.quantity(1, v);
      // Both sides must also agree on when there is no result, so the value is compared only if
      // plain division produced one.
      ASSERT_EQ(got.has_value(), want.has_value()) << lot << " " << v;
      if (want) {
        EXPECT_EQ(got->to_string(), want->normalize().to_string()) << lot << " " << v;
      }
    }
  }
  // Prices are rounded to the symbol's digits with halves going up: 1.005 at 2 digits becomes
  // 1.01, where rounding to even would give 1.00. Symbol 9 has no details, so its price is left as
  // it came.
  EXPECT_EQ(ctx.price_to_digits(2, D("1.20000")).to_string(), "1.2");
  EXPECT_EQ(ctx.price_to_digits(2, D("1.005")).to_string(), "1.01");
  EXPECT_EQ(ctx.price_to_digits(9, D("1.23456789")).to_string(), "1.23456789");
  auto eur = ctx.instrument(1);
  EXPECT_EQ(eur->market, core::MarketType::Forex);
  EXPECT_EQ(eur->asset_class, core::AssetClass::Forex);
  // The contract size is the lot size over 100, here 10000000 / 100. The quantity step is the
  // smallest volume over the lot, 100000 / 10000000 = 0.01, and the tick follows from the 5
  // digits.
  EXPECT_EQ(eur->contract_size.to_string(), "100000");
  EXPECT_EQ(eur->qty_step->to_string(), "0.01");
  EXPECT_EQ(eur->tick_size->to_string(), "0.00001");
  EXPECT_EQ(eur->price_decimals, 5u);
  EXPECT_EQ(eur->settle, "USD");
  // Market and asset class come from the assets in the pair. EUR against USD is Forex, gold is a
  // Cfd in Metals, and EURUSDT is a Cfd because USDT does not count as a currency here.
  EXPECT_EQ(ctx.instrument(2)->asset_class, core::AssetClass::Metals);
  EXPECT_EQ(ctx.instrument(2)->market, core::MarketType::Cfd);
  EXPECT_EQ(ctx.instrument(3)->asset_class, core::AssetClass::Other);
  EXPECT_EQ(ctx.instrument(4)->market, core::MarketType::Cfd);
  // With no details the contract size falls back to 1, so an instrument can still be built
  // although quantity() has nothing to divide by.
  EXPECT_EQ(ctx.instrument(3)->contract_size, D("1"));
  EXPECT_FALSE(ctx.instrument(42));
  // Digits are clamped to 0 through 12, so 15 becomes 12 and -1 becomes 0. A lot size of 0 is
  // stored as absent, which keeps it from being used as a divisor, and the row without a symbolId
  // is left out.
  auto details = parse_symbol_details(J(R"({"symbol":[{"symbolId":1,"digits":15,"lotSize":0},{"symbolId":2,"digits":-1},{"digits":3}]})"));
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].digits, 12u);
  EXPECT_FALSE(details[0].lot_size);
  EXPECT_EQ(details[1].digits, 0u);
}

// The scope decides before the accounts matter: anything not recognised as view-only is refused as
// NotReadOnly, including a scope that is missing or unknown. The name is matched in any case, and
// 0 is its numeric form.
TEST(CtraderReaders, TokenAccountsScopes) {
  const std::string hint =
      "Apri cTrader ID → scheda Open API, revoca l'accesso concesso a questa applicazione e autorizza di nuovo "
      "Kavro: Kavro richiede solo l'ambito 'accounts' (sola visualizzazione).";
  for (std::string_view ok : {R"("SCOPE_VIEW")", R"("scope_view")", "0"}) {
    auto r = parse_token_accounts(J(std::string(R"({"permissionScope":)") + std::string(ok) +
                                    R"(,"ctidTraderAccount":[{"ctidTraderAccountId":5,"isLive":true},{"traderLogin":3}]})"));
    ASSERT_TRUE(r.has_value()) << ok;
    // The second entry has no ctidTraderAccountId and is dropped, leaving one account.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().is_live, true);
  }
  struct Case {
    std::string_view scope;
    std::string text;
  } refused[] = {
      {R"("SCOPE_TRADE")", "il token cTrader ha l'ambito 'trading' (SCOPE_TRADE), che permette di operare. " + hint},
      {"1", "il token cTrader ha l'ambito 'trading' (SCOPE_TRADE), che permette di operare. " + hint},
      {"5", "ambito del token cTrader sconosciuto (5). " + hint},
      {R"("SCOPE_ADMIN")", "cTrader non ha indicato l'ambito del token: impossibile verificare che sia di sola lettura. " + hint},
      {"null", "cTrader non ha indicato l'ambito del token: impossibile verificare che sia di sola lettura. " + hint},
  };
  for (const auto& c : refused) {
    auto r = parse_token_accounts(J(std::string(R"({"permissionScope":)") + std::string(c.scope) +
                                    R"(,"ctidTraderAccount":[{"ctidTraderAccountId":5}]})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ConnectorError::Kind::NotReadOnly);
    EXPECT_EQ(r.error().text, c.text);
  }
  // A good scope with no accounts is a Config error, kept apart from the refusals above.
  auto none = parse_token_accounts(J(R"({"permissionScope":0,"ctidTraderAccount":[]})"));
  EXPECT_EQ(none.error().kind, ConnectorError::Kind::Config);
}

// leverageInCents is divided by 100, so 3350 becomes 33.5, and "NETTED" is turned into its number,
// 1.
TEST(CtraderReaders, TraderInfo) {
  auto t = parse_trader_info(J(R"({"trader":{"balance":123456,"moneyDigits":2,"leverageInCents":3350,"accountType":"NETTED"}})"));
  EXPECT_EQ(t->balance.to_string(), "1234.56");
  EXPECT_EQ(t->leverage->to_string(), "33.5");
  EXPECT_EQ(t->account_type, 1);
  // An explicit 0 means no scaling and must not be confused with an absent moneyDigits. When it is
  // absent, 2 digits are assumed, so 100000 reads as 1000, and money_digits_given records that
  // this was an assumption.
  auto zero = parse_trader_info(J(R"({"trader":{"balance":123456,"moneyDigits":0}})"));
  EXPECT_EQ(zero->balance.to_string(), "123456");
  auto none = parse_trader_info(J(R"({"trader":{"balance":100000}})"));
  EXPECT_FALSE(none->money_digits_given);
  EXPECT_EQ(none->balance.to_string(), "1000");
  EXPECT_EQ(parse_trader_info(J(R"({})")).error().text, "ProtoOATraderRes senza 'trader'");
  EXPECT_EQ(parse_trader_info(J(R"({"trader":{}})")).error().text, "trader.balance mancante");
}

// In the first group each row supplies what the row before lacked and fails on the next check, so
// the table fixes the order: id, symbol, side, volume, lot size, price, time. Two rows also show
// how zero is read: a filledVolume of 0 with no volume counts as missing, while an executionPrice
// of 0 passes and the timestamp is reported instead.
TEST(CtraderReaders, DealMessagesInCheckOrder) {
  const CtraderContext ctx = fx_context();
  struct Case {
    std::string_view deal;
    std::string_view message;
  } cases[] = {
      {R"({"dealStatus":"FILLED"})", "dealId mancante"},
      {R"({"dealStatus":2,"dealId":9})", "symbolId mancante"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":77})", "simbolo 77 sconosciuto"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":3})", "deal 9: tradeSide non valido"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","filledVolume":0})", "volume mancante"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":5,"tradeSide":"BUY","volume":5})", "lotSize del simbolo NOLOT sconosciuto"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":5})", "deal 9: executionPrice mancante"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":5,"executionPrice":0})", "timestamp mancante"},
      // A value that is there but of the wrong kind is not "missing".
      {R"({"dealStatus":2,"dealId":"nove"})", "dealId non valido"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":[1]})", "symbolId non valido"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":{}})", "volume non valido"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":5,"executionPrice":"x"})",
       "deal 9: executionPrice non valido"},
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":5,"executionPrice":1,"executionTimestamp":[]})",
       "executionTimestamp non valido"},
      // A commission given as a list: set aside, never stored with no fee.
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":5,"executionPrice":1,"executionTimestamp":1,
           "commission":[-350]})",
       "deal 9: commission non valido"},
  };
  // A dropped deal has no record, one message for the first failed check, and an aside, so a trade
  // that could not be stored still leaves a trace.
  for (const auto& c : cases) {
    auto r = parse_ctrader_deal(J(c.deal), ctx);
    EXPECT_FALSE(r.record.has_value()) << c.deal;
    EXPECT_EQ(r.message, c.message) << c.deal;
    // Every dropped deal is handed on as a set-aside fill.
    EXPECT_TRUE(r.aside.has_value()) << c.deal;
  }
  // A rejected deal, status 4 and a missing status are skips, not drops: no message and no aside.
  // Raising an aside here would report fills for deals that are not treated as executed.
  for (std::string_view s : {R"({"dealStatus":"REJECTED","dealId":1})", R"({"dealStatus":4})", R"({"dealId":1})"}) {
    auto r = parse_ctrader_deal(J(s), ctx);
    EXPECT_TRUE(r.skipped) << s;
    EXPECT_TRUE(r.message.empty());
    EXPECT_FALSE(r.aside.has_value()) << s;
  }
}

// The aside holds whatever could still be read from a deal that failed: a label, the id, the
// symbol name and the time. The prices are broken on purpose, as an object or a list, so the
// parser must still collect the time although it is checked after the price.
TEST(CtraderReaders, DroppedDealTellsItsIdSymbolAndTime) {
  const CtraderContext ctx = fx_context();
  struct Case {
    std::string_view deal;
    AsideFill aside;
  } cases[] = {
      {R"({"dealStatus":2,"dealId":9,"symbolId":1,"tradeSide":"BUY","volume":5,"executionPrice":{"v":1},
           "executionTimestamp":1700086400000})",
       {"id 9", "9", "EURUSD", 1700086400000}},
      // No execution time: the creation time places it.
      {R"({"dealStatus":2,"dealId":9,"symbolId":2,"tradeSide":"BUY","volume":5,"executionPrice":[1],
           "createTimestamp":1700086399900})",
       {"id 9", "9", "XAUUSD", 1700086399900}},
      // An unknown symbol cannot be placed on an instrument; no id, the row's place names it.
      {R"({"dealStatus":2,"dealId":[9],"symbolId":77})", {"n. 1", std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = parse_ctrader_deal(J(c.deal), ctx);
    ASSERT_TRUE(r.aside.has_value()) << c.deal;
    EXPECT_EQ(*r.aside, c.aside) << c.deal;
  }
}

// Two scales meet in one message. The commission uses the deal's own 2 digits, while amounts in
// closePositionDetail use that block's 3, so 98000 is a profit of 98; applying the outer scale
// would give 980.
TEST(CtraderReaders, ClosingDealWithOwnMoneyDigits) {
  const CtraderContext ctx = fx_context();
  auto r = parse_ctrader_deal(J(R"({"dealId":1002,"orderId":502,"positionId":301,"symbolId":1,"tradeSide":"SELL",
      "dealStatus":"FILLED","filledVolume":0,"volume":50000,"executionPrice":1.086104,"executionTimestamp":1700172800000,
      "commission":-350,"moneyDigits":2,
      "closePositionDetail":{"grossProfit":98000,"swap":-1200,"balance":10094500,"pnlConversionFee":-120,"moneyDigits":3}})"),
                              ctx);
  ASSERT_TRUE(r.record.has_value()) << r.message;
  const db::Execution& x = r.record->execution;
  EXPECT_EQ(x.external_id, "1002");
  // filledVolume is 0, so volume is used instead: 50000 / 10000000 = 0.005.
  EXPECT_EQ(x.qty.to_string(), "0.005");
  // 1.086104 is rounded to the symbol's 5 digits, 1.08610, and then loses its trailing zero.
  EXPECT_EQ(x.price.to_string(), "1.0861");
  // The fee changes sign, as a commission of -350 is a cost of 3.5, while the swap and the
  // conversion fee below stay negative. Summing these fields without minding the sign would count
  // a cost as income.
  EXPECT_EQ(x.fee->to_string(), "3.5");
  EXPECT_EQ(x.realized_pnl->to_string(), "98");
  EXPECT_EQ(x.swap->to_string(), "-1.2");
  EXPECT_EQ(x.entry, core::EntryKind::Out);
  EXPECT_EQ(x.side, core::Side::Sell);
  EXPECT_EQ(x.quality, core::DataQuality::Complete);
  EXPECT_EQ(x.instrument.market, core::MarketType::Forex);
  ASSERT_EQ(r.record->ledger.size(), 1u);
  // The conversion fee becomes a ledger entry of its own, with an id made from the deal id plus a
  // suffix, so it stays distinct from the deal and the same on every read.
  EXPECT_EQ(r.record->ledger[0].external_id, "1002:pnlConversionFee");
  EXPECT_EQ(r.record->ledger[0].amount.to_string(), "-0.12");
  EXPECT_EQ(r.record->ledger[0].kind, core::LedgerKind::Fee);
  EXPECT_EQ(r.record->balance_point->balance->to_string(), "10094.5");
  // Numeric side and status and a price given as text are all accepted; the deal gets as far as
  // the lot size before it stops.
  auto open = parse_ctrader_deal(J(R"({"dealId":1,"symbolId":3,"tradeSide":1,"dealStatus":3,"volume":1,
      "executionPrice":"1.5","createTimestamp":5})"), ctx);
  EXPECT_FALSE(open.record.has_value());  // US30 has no details, so no lot size
  EXPECT_EQ(open.message, "lotSize del simbolo US30 sconosciuto");
}

// As with deals, each drop row reaches one check further. A missing volume and a missing lot size
// share one message for orders and positions, unlike deals, which tell them apart.
TEST(CtraderReaders, OrdersAndPositions) {
  const CtraderContext ctx = fx_context();
  struct Case {
    std::string_view order;
    std::string_view message;
  } drops[] = {
      {R"({})", "orderId mancante"},
      {R"({"orderId":5})", "tradeData mancante"},
      {R"({"orderId":5,"tradeData":{}})", "symbolId mancante"},
      {R"({"orderId":5,"tradeData":{"symbolId":77}})", "simbolo 77 sconosciuto"},
      {R"({"orderId":5,"tradeData":{"symbolId":1}})", "ordine 5: tradeSide non valido"},
      {R"({"orderId":5,"tradeData":{"symbolId":5,"tradeSide":"BUY","volume":1}})", "ordine 5: volume o lotSize mancante"},
      {R"({"orderId":5,"tradeData":{"symbolId":1,"tradeSide":"BUY","volume":1}})", "ordine 5: timestamp mancante"},
      {R"({"orderId":{"v":5}})", "orderId non valido"},
      {R"({"orderId":5,"tradeData":[]})", "tradeData non valido"},
      {R"({"orderId":5,"tradeData":{"symbolId":"uno"}})", "symbolId non valido"},
  };
  for (const auto& c : drops) EXPECT_EQ(parse_ctrader_order(J(c.order), ctx).message, c.message) << c.order;
  // A limitPrice of 0 means no limit, so the order's price falls back to the stop price of 1.1 and
  // both fields hold it. MARKET_RANGE counts as a market order, and updated_at stays empty because
  // no update time was sent.
  auto o = parse_ctrader_order(J(R"({"orderId":5,"tradeData":{"symbolId":1,"tradeSide":"BUY","volume":10000000,
      "openTimestamp":100},"orderType":"MARKET_RANGE","orderStatus":"ORDER_STATUS_CANCELLED","limitPrice":0,"stopPrice":1.1})"), ctx);
  ASSERT_TRUE(o.record.has_value());
  EXPECT_EQ(o.record->order_type, core::OrderType::Market);
  EXPECT_EQ(o.record->status, core::OrderStatus::Canceled);
  EXPECT_EQ(o.record->price->to_string(), "1.1");
  EXPECT_EQ(o.record->stop_price->to_string(), "1.1");
  EXPECT_EQ(o.record->created_at, 100);
  EXPECT_FALSE(o.record->updated_at);
  // Without an openTimestamp the last update time, 9, serves as the creation time. An order type
  // with no counterpart and an absent status both become Other instead of causing a drop.
  auto sltp = parse_ctrader_order(J(R"({"orderId":6,"tradeData":{"symbolId":1,"tradeSide":2,"volume":1},
      "orderType":"STOP_LOSS_TAKE_PROFIT","utcLastUpdateTimestamp":9})"), ctx);
  EXPECT_EQ(sltp.record->order_type, core::OrderType::Other);
  EXPECT_EQ(sltp.record->status, core::OrderStatus::Other);
  EXPECT_EQ(sltp.record->created_at, 9);

  // Unrealised profit is not in the position message; it is looked up by position id in a map from
  // the caller, as is the time, 4242, which ends up in updated_at. The margin 43684 is scaled by 2
  // digits to 436.84.
  std::map<std::int64_t, Decimal> pnl{{7, D("15.2")}};
  auto p = parse_ctrader_position(J(R"({"positionId":7,"tradeData":{"symbolId":1,"tradeSide":"SELL","volume":20000000},
      "price":1.09214,"usedMargin":43684})"), ctx, pnl, 4242);
  ASSERT_TRUE(p.record.has_value());
  EXPECT_EQ(p.record->direction, core::Direction::Short);
  EXPECT_EQ(p.record->qty.to_string(), "2");
  EXPECT_EQ(p.record->unrealized_pnl->to_string(), "15.2");
  EXPECT_EQ(p.record->margin->to_string(), "436.84");
  EXPECT_EQ(p.record->updated_at, 4242);
  // Position 8 is not in the map, so its profit is left empty, not set to zero, and the position
  // is still recorded.
  auto missing = parse_ctrader_position(J(R"({"positionId":8,"tradeData":{"symbolId":1,"tradeSide":1,"volume":1}})"), ctx, pnl, 1);
  EXPECT_FALSE(missing.record->unrealized_pnl);
  EXPECT_EQ(parse_ctrader_position(J(R"({"positionId":8,"tradeData":{"symbolId":1,"tradeSide":1}})"), ctx, pnl, 1).message,
            "posizione 8: volume o lotSize mancante");
}

// Each row gives an operation number, the ledger kind it maps to and the sign its amount must
// carry.
TEST(CtraderReaders, TheThirtyFiveCashOperations) {
  using K = core::LedgerKind;
  struct Row {
    int value;
    K kind;
    int sign;
  } rows[] = {
      {0, K::Deposit, 1},     {1, K::Withdrawal, -1}, {3, K::Other, 1},       {4, K::Fee, -1},
      {5, K::Rebate, 1},      {6, K::Rebate, -1},     {7, K::Rebate, 1},      {8, K::Rebate, 1},
      {9, K::Rebate, 1},      {10, K::Rebate, -1},    {11, K::Other, 1},      {12, K::Fee, -1},
      {13, K::Adjustment, -1}, {14, K::Rebate, -1},   {15, K::Dividend, 1},   {16, K::Dividend, -1},
      {17, K::Fee, -1},       {18, K::Swap, -1},      {19, K::Adjustment, 1}, {20, K::Adjustment, -1},
      {21, K::Swap, 1},       {22, K::Swap, -1},      {27, K::Other, 1},      {28, K::Fee, -1},
      {29, K::Other, 1},      {30, K::TransferOut, -1}, {31, K::TransferIn, 1}, {32, K::TransferOut, -1},
      {33, K::TransferIn, 1}, {34, K::Fee, -1},       {35, K::Fee, -1},       {36, K::TransferIn, 1},
      {37, K::TransferOut, -1}, {38, K::Adjustment, 1}, {39, K::Adjustment, 1},
  };
  // Catches a row lost or added by mistake when the table is edited.
  ASSERT_EQ(std::size(rows), 35u);
  const CtraderContext ctx = fx_context();
  for (const auto& r : rows) {
    const auto name = cash_operation_name(r.value);
    ASSERT_TRUE(name.has_value()) << r.value;
    for (const std::string& form : {std::to_string(r.value), "\"" + std::string(*name) + "\""}) {
      // Both signs of delta must give the same amount, because for a known operation the direction
      // comes from its type: a withdrawal of 5000 and one of -5000 are both stored as -50.
      for (std::string_view delta : {"5000", "-5000"}) {
        auto m = parse_cash_movement(J(R"({"balanceHistoryId":1,"changeBalanceTimestamp":2,"operationType":)" + form +
                                       R"(,"delta":)" + std::string(delta) + "}"),
                                     ctx);
        ASSERT_TRUE(m.record.has_value());
        EXPECT_EQ(m.record->entry.kind, r.kind) << *name;
        EXPECT_EQ(m.record->entry.amount.to_string(), r.sign > 0 ? "50" : "-50") << *name << " " << delta;
        EXPECT_EQ(m.record->entry.description, std::string(*name));
      }
    }
  }
  // These numbers are gaps in the table and have no name.
  for (int v : {2, 23, 24, 25, 26}) EXPECT_FALSE(cash_operation_name(v).has_value());
  // For an operation without a name nothing says which way the money went, so the sign of delta is
  // kept: -5000 stays -50. The kind is Other and the bare number serves as the description.
  auto digits = parse_cash_movement(J(R"({"balanceHistoryId":1,"changeBalanceTimestamp":2,"operationType":2,"delta":-5000})"), ctx);
  EXPECT_EQ(digits.record->entry.kind, K::Other);
  EXPECT_EQ(digits.record->entry.amount.to_string(), "-50");
  EXPECT_EQ(digits.record->entry.description, "2");
  // The note is appended to the operation name, not put in its place. The balance yields a balance
  // point with no equity, since the movement does not state one.
  auto noted = parse_cash_movement(J(R"({"balanceHistoryId":1,"changeBalanceTimestamp":2,"operationType":0,"delta":5000,
      "externalNote":"bonifico","balance":100000})"), ctx);
  EXPECT_EQ(noted.record->entry.description, "BALANCE_DEPOSIT: bonifico");
  EXPECT_EQ(noted.record->balance_point->balance->to_string(), "1000");
  EXPECT_FALSE(noted.record->balance_point->equity);
  EXPECT_EQ(parse_cash_movement(J(R"({"changeBalanceTimestamp":2})"), ctx).message, "balanceHistoryId mancante");
  EXPECT_EQ(parse_cash_movement(J(R"({"balanceHistoryId":1})"), ctx).message, "changeBalanceTimestamp mancante");
  EXPECT_EQ(parse_cash_movement(J(R"({"balanceHistoryId":1,"changeBalanceTimestamp":2})"), ctx).message, "delta mancante");
  EXPECT_EQ(parse_cash_movement(J(R"({"balanceHistoryId":1,"changeBalanceTimestamp":2,"delta":[5]})"), ctx).message,
            "delta non valido");
  // With no operationType the movement is still recorded, described as UNKNOWN, so only the id,
  // the time and the delta are required.
  EXPECT_EQ(parse_cash_movement(J(R"({"balanceHistoryId":1,"changeBalanceTimestamp":2,"delta":1})"), ctx).record->entry.description,
            "UNKNOWN");
}

// Bar prices are whole numbers in units of 1/100000, with the others given as distances from the
// low: high is (108000 + 250) / 100000 = 1.0825. The open has no delta here and so equals the low.
TEST(CtraderReaders, TrendBars) {
  auto bars = parse_trend_bars(J(R"({"trendbar":[
      {"low":108000,"deltaHigh":250,"deltaClose":100,"utcTimestampInMinutes":28000000,"volume":12},
      {"low":1,"utcTimestampInMinutes":28000000},
      {"deltaHigh":5,"utcTimestampInMinutes":27999999},
      {"low":107000,"utcTimestampInMinutes":27999990}]})"),
                               std::nullopt);
  // Four rows give two bars. The second repeats the first one's minute and is dropped, the earlier
  // row winning, and the third has no low to build prices on. The result is sorted by time, so the
  // last row comes first.
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].time, 27999990LL * 60000);
  // Minutes are turned into milliseconds by multiplying by 60000.
  EXPECT_EQ(bars[1].time, 1'680'000'000'000);
  EXPECT_DOUBLE_EQ(bars[1].low, 1.08);
  EXPECT_DOUBLE_EQ(bars[1].open, 1.08);
  EXPECT_DOUBLE_EQ(bars[1].high, 1.0825);
  EXPECT_DOUBLE_EQ(bars[1].close, 1.081);
  EXPECT_EQ(bars[1].volume, 12.0);
  // When a digit count is passed, prices are rounded to it: 1.0825 at 3 digits becomes 1.083.
  auto rounded = parse_trend_bars(J(R"({"trendbar":[{"low":108000,"deltaHigh":250,"utcTimestampInMinutes":1}]})"), 3u);
  EXPECT_DOUBLE_EQ(rounded[0].high, 1.083);
}

// Fills in only the settings and the external reference, which is what choosing an account depends
// on in these tests; credentials stay unset.
SyncRequest request_with(std::string_view settings, std::optional<std::string> external_ref = std::nullopt) {
  SyncRequest r;
  r.account.settings = J(settings);
  r.account.external_ref = std::move(external_ref);
  return r;
}

// The first check runs on a request with no credentials at all, which has its own message. After
// that an empty string counts the same as a missing field, and only the first gap is reported, in
// the order client id, secret, token.
TEST(CtraderAccounts, CredentialsInTestOrder) {
  SyncRequest r;
  EXPECT_EQ(read_ctrader_credentials(r).error().text, "credenziali cTrader mancanti");
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string_view text;
  } cases[] = {
      {{}, "Client ID mancante"},
      {{{"clientId", ""}}, "Client ID mancante"},
      {{{"clientId", "a"}, {"clientSecret", ""}}, "Client Secret mancante"},
      {{{"clientId", "a"}, {"clientSecret", "b"}}, "access token mancante: autorizza Kavro con l'ambito 'accounts'"},
  };
  for (const auto& c : cases) {
    security::CredentialMap m;
    for (const auto& [k, v] : c.fields) m.set(k, std::string_view(v));
    r.credentials = std::move(m);
    auto e = read_ctrader_credentials(r);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().kind, ConnectorError::Kind::InvalidCredentials);
    EXPECT_EQ(e.error().text, c.text);
  }
}

TEST(CtraderAccounts, ChoiceAndLabels) {
  // The id of the second account equals the login of the first, 123. This shows that the setting
  // is matched against account ids and the external reference against logins: reference "123"
  // selects account 10, not account 123.
  const std::vector<TokenAccount> two = {{10, false, 123, "Broker A"}, {123, true, 77, std::nullopt}};
  struct Case {
    std::string_view settings;
    std::optional<std::string> ref;
    std::optional<std::int64_t> chosen;
    std::string_view error;
  } cases[] = {
      {R"({"ctidTraderAccountId":"+123"})", std::nullopt, 123, ""},
      {R"({"ctidTraderAccountId":10})", std::nullopt, 10, ""},
      {R"({"ctidTraderAccountId":123.5})", "123", 10, ""},  // ignored; the reference matches an earlier login
      {R"({"ctidTraderAccountId":999})", std::nullopt, std::nullopt,
       "il conto cTrader 999 non è tra quelli autorizzati da questo token: autorizza di nuovo Kavro selezionandolo"},
      {R"({})", "77", 123, ""},
      {R"({})", "x", std::nullopt,
       "il token autorizza più conti cTrader: scegli quale collegare (10 (login 123, Broker A, demo); 123 (login 77, broker ?, reale))"},
  };
  for (const auto& c : cases) {
    auto r = choose_ctrader_account(two, request_with(c.settings, c.ref));
    // An empty chosen marks a row that must fail with the given text.
    if (c.chosen) {
      ASSERT_TRUE(r.has_value()) << c.settings;
      EXPECT_EQ(r->ctid_trader_account_id, *c.chosen) << c.settings;
    } else {
      ASSERT_FALSE(r.has_value()) << c.settings;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  // A lone account is taken without any setting, but an explicit id that differs from it is still
  // an error, so a wrong setting never connects a different account silently.
  const std::vector<TokenAccount> one = {{42, std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(choose_ctrader_account(one, request_with("{}"))->ctid_trader_account_id, 42);
  EXPECT_EQ(choose_ctrader_account(one, request_with(R"({"ctidTraderAccountId":5})")).error().kind,
            ConnectorError::Kind::InvalidCredentials);
  EXPECT_EQ(ctrader_account_label(one[0]), "42 (login ?, broker ?, ambiente ?)");
  // Only the text "demo" in the environment key counts, in any case. Blanks are not trimmed, a
  // boolean is not accepted, and a separate demo key is ignored; each of those reads as not demo.
  EXPECT_TRUE(ctrader_settings_demo(J(R"({"environment":"DEMO"})")));
  EXPECT_FALSE(ctrader_settings_demo(J(R"({"environment":"demo "})")));
  EXPECT_FALSE(ctrader_settings_demo(J(R"({"environment":true})")));
  EXPECT_FALSE(ctrader_settings_demo(J(R"({"demo":true})")));
}

}  // namespace
}  // namespace kavro::connectors::ctrader
