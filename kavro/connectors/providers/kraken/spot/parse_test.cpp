// Readers of Kraken spot replies, on replies shaped as Kraken documents them.
#include "kavro/connectors/providers/kraken/spot/parse.hpp"

#include <gtest/gtest.h>

#include "kavro/connectors/providers/kraken/crypto.hpp"
#include "kavro/connectors/providers/kraken/spot/paging.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::kraken {
namespace {

using core::Decimal;
using K = ConnectorError::Kind;

// Parses a JSON literal for the tests. A failure is recorded with EXPECT because gtest's fatal
// ASSERT cannot be used in a function that returns a value; the default Value returned then lets
// the test run on to its own checks.
Value J(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// The parse result is dereferenced without a check, so the argument must be a literal that
// Decimal::parse accepts.
Decimal D(std::string_view t) { return *Decimal::parse(t); }

// Prints a Value so that it can be compared as text. The expected strings must follow the
// printer's form: no spaces, and members in alphabetical order ("run" before "watermark") whatever
// their order in the input.
std::string P(const Value& v) {
  std::string out;
  core::json::print(out, v);
  return out;
}

// Base64 text of the key shared by the signature checks below. Each expected signature depends on
// it, so changing one character here invalidates them together.
constexpr std::string_view kSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

// Compares whole signatures, because a change in any signed byte alters the entire digest and a
// partial match would mean nothing. The last case rebuilds the futures value from its steps: with
// an empty post the signed message is the path alone, hashed with SHA-256, keyed with HMAC-SHA512
// and then written in base64.
TEST(KrakenCrypto, SignaturesReproduceKnownVectors) {
  auto secret = decode_secret(kSecret);
  // Fatal on purpose: the lines below dereference the secret, which would be undefined behaviour
  // on an empty result.
  ASSERT_TRUE(secret);
  // Kraken's published example.
  EXPECT_EQ(kraken_api_sign(secret->span(), "/0/private/AddOrder", "1616492376594",
                            "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"),
            "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==");
  EXPECT_EQ(kraken_api_sign(secret->span(), "/0/private/Ledgers", "1700000000000", "nonce=1700000000000"),
            "ZH6/EocCwDgXt5T/xW3/b7NVFmo/6CXEmUOHHC0dh5wWM1NPoDe68uyI2pWGfUE+NH07VUD2cikj5jy1vnFgww==");
  // The post text is passed as it would be sent, with its percent escapes: "a%20b%2F1" is signed
  // in that form. The nonce goes in twice, as its own argument and inside the post text, and the
  // two must agree.
  EXPECT_EQ(kraken_api_sign(secret->span(), "/0/private/Ledgers", "1700000000000",
                            "nonce=1700000000000&otp=a%20b%2F1&asset=ZUSD"),
            "hwXTjZ7r829nLyO/teKXy6cs/URfle3EYwI1fBN67JMfAu4jciO6UJ8IDcfQ6nCtUikVQ+B43NlQHUCy3ehjhA==");
  struct Row {
    std::string_view post, path, want;
  };
  // The rows cover paths with and without the "/derivatives" prefix, and one call with post text
  // against three without.
  for (const Row& r : {
           Row{"sort=asc&count=1000&from=1", "/api/history/v3/account-log",
               "iSYPEWkgyi0fDAflqgpO9LsiTGwnnMGtOs0H7qc8mWGfUkFiPIhk9eixuTaierKcW8A118xYpBlV0rQzT+itqg=="},
           Row{"", "/derivatives/api/v3/openorders",
               "n3OCC/NQKunoshDBlmh+U9OCzzk0u3YVcloE/WFoIC7iURzVZc6kNf+P8PC/7eFVlEZp5iRgwcLHtJuWOqfE6Q=="},
           Row{"", "/derivatives/api/v3/accounts",
               "nJH9pTKkNbq08nxmP9E1eRLJOXsXZEQWSB4zXBICD91l16ZzyGddRkBKrB55ZwPEwFQy+iSRX9DQMNlD5OmKEA=="},
           Row{"", "/api/auth/v1/api-keys/v3/check",
               "KvTmnhSqbm47hRuaeW18jbWq3AtLpeBdt1QrUNpdvX7z1p06E4rBRJLmmoVaOaC43yq6G+qhczb2a7/chSCqfQ=="},
       }) {
    EXPECT_EQ(kraken_futures_authent(secret->span(), r.post, r.path), r.want) << r.path;
  }
  // A path shorter than the prefix is signed as it is.
  EXPECT_EQ(kraken_futures_authent(secret->span(), "", "/api"),
            base64_encode(hmac_sha512(secret->span(), sha256(as_bytes("/api")))));
}

// A stored secret has exactly one accepted spelling apart from surrounding white space. A lenient
// decoder would take a mistyped key and produce signatures that fail later, far from the cause.
TEST(KrakenCrypto, SecretsDecodeOnlyInCanonicalBase64) {
  EXPECT_TRUE(decode_secret(" QUJD\n"));           // trimmed
  EXPECT_EQ(decode_secret("QUI=")->size(), 2u);    // "AB"
  EXPECT_EQ(decode_secret("QQ==")->size(), 1u);    // "A"
  EXPECT_FALSE(decode_secret("QUI"));              // padding missing
  // With two characters before the padding, the second gives just its top two bits. R is 17,
  // binary 010001, so its low four bits are not zero and the text is refused; Q is 16, binary
  // 010000, and passes above.
  EXPECT_FALSE(decode_secret("QR=="));             // trailing bits set
  // With three characters, the last gives its top four bits. J is 9, binary 001001, so its low two
  // bits are 01; the accepted "QUI=" ends in I, which is 8, binary 001000.
  EXPECT_FALSE(decode_secret("QUJ="));             // trailing bits set
  EXPECT_FALSE(decode_secret("Q==="));             // too much padding
  EXPECT_FALSE(decode_secret("QQ==QUJD"));         // padding inside
  EXPECT_FALSE(decode_secret("QU-D"));             // URL alphabet
  EXPECT_EQ(base64_encode(as_bytes("AB")), "QUI=");
}

// A row without a kind expects success, and its text is then the printed result; with a kind, the
// text is the error message.
TEST(KrakenEnvelope, ResultOrFirstErrorText) {
  struct Row {
    std::string_view reply;
    std::optional<K> kind;
    std::string_view text;
  };
  // The rows fix the order of the decisions. An "E…" text wins even when a result is present,
  // after a number and an empty text in the list are passed over. A "W…" text does not fail the
  // reply, and an `error` that is not a list is ignored. A null result counts as present, while an
  // absent one is an error.
  for (const Row& r : {
           Row{R"({"error":[],"result":{"a":1}})", std::nullopt, R"({"a":1})"},
           Row{R"({"error":[],"result":null})", std::nullopt, "null"},
           Row{R"({"error":["WGeneral:Warn"],"result":[1]})", std::nullopt, "[1]"},
           Row{R"({"error":[]})", K::UnexpectedResponse, "risposta Kraken senza 'result'"},
           Row{R"([1,2])", K::UnexpectedResponse, "risposta Kraken senza 'result'"},
           Row{R"({"error":[3,"","EAPI:Invalid key"],"result":{}})", K::InvalidCredentials, "EAPI:Invalid key"},
           Row{R"({"error":"EAPI:Invalid key","result":5})", std::nullopt, "5"},
       }) {
    // The reply is kept in a named variable because the reader returns a pointer to the reply's
    // own `result`; parsing inside the call would leave that pointer dangling.
    auto v = J(r.reply);
    auto got = kraken_envelope_result(v);
    if (!r.kind) {
      ASSERT_TRUE(got) << r.reply;
      // Two dereferences: the first opens the expected, the second follows the pointer it holds.
      EXPECT_EQ(P(**got), r.text);
    } else {
      ASSERT_FALSE(got) << r.reply;
      EXPECT_EQ(got.error().kind, *r.kind);
      EXPECT_EQ(got.error().text, r.text);
    }
  }
}

// Recognised errors keep their whole text and leave the code empty. Others become Provider errors
// split at the first colon: "EGeneral:Invalid arguments:ofs" gives code "EGeneral" and text
// "Invalid arguments:ofs", and "EService", having no colon, gives a code and an empty text.
TEST(KrakenEnvelope, ErrorTextsClassified) {
  struct Row {
    std::string_view text;
    K kind;
    std::string_view message;
    std::string_view code;
  };
  // The part before the colon does not settle the kind: "EGeneral" appears under
  // MissingPermission, RateLimited and Provider. Matching ignores case, as the upper-case nonce
  // text shows, and that error alone in the table gains advice for the user.
  for (const Row& r : {
           Row{"EAPI:INVALID NONCE", K::InvalidCredentials,
               "EAPI:INVALID NONCE: il nonce della chiave è più alto di quello inviato (chiave usata da un'altra "
               "applicazione?). Crea una chiave dedicata a Kavro.",
               ""},
           Row{"EAPI:Invalid signature", K::InvalidCredentials, "EAPI:Invalid signature", ""},
           Row{"EAPI:Bad request", K::InvalidCredentials, "EAPI:Bad request", ""},
           Row{"EAPI:Invalid key", K::InvalidCredentials, "EAPI:Invalid key", ""},
           Row{"EGeneral:Permission denied", K::MissingPermission, "EGeneral:Permission denied", ""},
           Row{"EAPI:Rate Limit exceeded", K::RateLimited, "EAPI:Rate Limit exceeded", ""},
           Row{"EService:Throttled: 1700000000", K::RateLimited, "EService:Throttled: 1700000000", ""},
           Row{"EOrder:Too many requests", K::RateLimited, "EOrder:Too many requests", ""},
           Row{"EGeneral:Temporary lockout", K::RateLimited, "EGeneral:Temporary lockout", ""},
           Row{"EGeneral:Invalid arguments:ofs", K::Provider, "Invalid arguments:ofs", "EGeneral"},
           Row{"EService", K::Provider, "", "EService"},
       }) {
    auto e = kraken_error_from_text(r.text);
    EXPECT_EQ(e.kind, r.kind) << r.text;
    EXPECT_EQ(e.text, r.message) << r.text;
    EXPECT_EQ(e.code, r.code) << r.text;
  }
}

// Three rules of reading numbers are kept apart here: milliseconds truncate toward zero, whole
// seconds round down, and integer members are never rounded.
TEST(KrakenTimes, DecimalSecondsAndIntegerMembers) {
  auto o = J(R"({"a":"0.0015","b":-0.0015,"c":"x","d":"1e30","e":1688667796.8802,"h":"-0.5","i":"0.5"})");
  // 0.0015 s is 1.5 ms and gives 1; the next line's -0.0015 gives -1, where rounding down would
  // give -2. Text and bare numbers are both accepted.
  EXPECT_EQ(*json_field_kraken_time(o, "a"), 1);
  EXPECT_EQ(*json_field_kraken_time(o, "b"), -1);
  EXPECT_EQ(*json_field_kraken_time(o, "e"), 1688667796880);
  EXPECT_EQ(json_field_kraken_time(o, "z").error().text, "campo 'z' mancante");
  EXPECT_TRUE(json_field_kraken_time(o, "c").error().text.starts_with("tempo non valido: "));
  // 1e30 seconds is far beyond what 64-bit milliseconds can hold, so the reader must return an
  // error, not a wrapped time.
  EXPECT_TRUE(json_field_kraken_time(o, "d").error().text.starts_with("tempo non valido: "));
  // Half a second before the epoch belongs to second -1. Going through truncated milliseconds and
  // integer division would give -500 / 1000 = 0 and place the item a second too late.
  EXPECT_EQ(kraken_item_time_secs(o, "h"), -1);
  EXPECT_EQ(kraken_item_time_secs(o, "i"), 0);
  EXPECT_EQ(kraken_item_time_secs(o, "c"), std::nullopt);

  // Integers may be text with a sign, but a lone "-" is not a number. The bare 1.0 is refused
  // although its value is whole, because it is not written as an integer. The value of `big` is
  // above the signed 64-bit maximum and gives none instead of wrapping to a negative.
  auto i = J(R"({"p":"+42","m":"-","f":"1.5","n":1.0,"k":null,"alt":7,"big":18446744073709551615,"neg":-3})");
  EXPECT_EQ(json_field_i64_either(i, "p", "x"), 42);
  EXPECT_EQ(json_field_i64_either(i, "m", "x"), std::nullopt);
  EXPECT_EQ(json_field_i64_either(i, "f", "x"), std::nullopt);
  EXPECT_EQ(json_field_i64_either(i, "n", "x"), std::nullopt);
  // A null under the first name is treated like an absent member, so the second name is consulted.
  EXPECT_EQ(json_field_i64_either(i, "k", "alt"), 7);
  EXPECT_EQ(json_field_i64_either(i, "absent", "alt"), 7);
  EXPECT_EQ(json_field_i64_either(i, "big", "x"), std::nullopt);
  EXPECT_EQ(json_field_i64_either(i, "neg", "x"), -3);
}

TEST(KrakenKey, PermissionsNotesAndWarnings) {
  // The 7 in the list is not text and is skipped without failing the reply.
  auto only_funds = parse_kraken_key_info(J(R"({"permissions":["query-funds",7]})"));
  auto p = kraken_key_permissions(only_funds);
  EXPECT_TRUE(p.can_read);
  EXPECT_EQ(p.can_trade, false);
  EXPECT_EQ(p.can_withdraw, false);
  // Transfer stays unknown, not false: the note expected further down says that Kraken permits
  // WalletTransfer with the "Query Funds" permission alone.
  EXPECT_EQ(p.can_transfer, std::nullopt);
  EXPECT_EQ(p.raw_permissions, std::vector<std::string>{"query-funds"});
  EXPECT_EQ(kraken_history_warnings(only_funds),
            (std::vector<std::string>{
                "Permesso «Query Ledger Entries» assente: depositi, prelievi, trasferimenti e rollover non disponibili.",
                "Permesso «Query Closed Orders & Trades» assente: eseguiti e ordini chiusi non disponibili.",
                "Permesso «Query Open Orders & Trades» assente: ordini aperti e posizioni a margine non disponibili."}));

  // Covers both spellings and the edge values of the limits. `query_from` is null, so `queryFrom`
  // is read, here as text. A `query_to` of 0 means no limit. An empty key name is kept as an empty
  // text, distinct from an absent name.
  auto limited = parse_kraken_key_info(J(
      R"({"permissions":["query-ledger","query-closed-trades","query-open-trades","query-funds","query-other"],
          "query_from":null,"queryFrom":"1700000000","query_to":0,"valid_until":1735689600,
          "ip_allowlist":["1.2.3.4","5.6.7.8"],"api_key_name":""})"));
  EXPECT_EQ(limited.query_from, 1700000000);
  EXPECT_EQ(limited.query_to, std::nullopt);
  EXPECT_EQ(limited.key_name, "");
  // The three query permissions are present, so the history limit is the one warning left.
  // 1700000000 is 22:13:20 UTC, and the format drops the seconds.
  EXPECT_EQ(kraken_history_warnings(limited),
            std::vector<std::string>{"La chiave Kraken limita lo storico consultabile a partire dal 2023-11-14 22:13 "
                                     "UTC: i dati precedenti non verranno letti."});
  EXPECT_EQ(kraken_key_permissions(limited).notes,
            (std::vector<std::string>{
                "Kraken consente WalletTransfer e la generazione di indirizzi di deposito anche con il solo permesso "
                "«Query Funds»: Kavro blocca questi endpoint a livello di codice.",
                "Chiave limitata a 2 indirizzi IP.", "La chiave scade il 2025-01-01."}));
  // 1.5e9 has a whole value but is not written as an integer, so no limit is taken from it.
  // `permissions` is text instead of a list and yields no permissions, which leaves the key unable
  // to read.
  auto fraction = parse_kraken_key_info(J(R"({"query_to":1.5e9,"permissions":"all"})"));
  EXPECT_EQ(fraction.query_to, std::nullopt);
  EXPECT_TRUE(fraction.permissions.empty());
  EXPECT_FALSE(kraken_key_permissions(fraction).can_read);
  // A moment beyond any calendar reads as the epoch rather than overflowing.
  EXPECT_EQ(format_limit_date(std::numeric_limits<std::int64_t>::max()), "1970-01-01 00:00 UTC");
  // A true zero prints the same text as the fallback above, so the text alone cannot tell the two
  // apart.
  EXPECT_EQ(format_limit_date(0), "1970-01-01 00:00 UTC");
}

// The key lists modify-trades before withdraw-funds, yet the message names Withdraw first: the
// order is that of the reader's table, which keeps the text the same however Kraken orders the
// list. query-funds is not named because it does not trigger the refusal.
TEST(KrakenKey, DispositiveRefusalInTableOrder) {
  auto info = parse_kraken_key_info(J(R"({"permissions":["modify-trades","query-funds","withdraw-funds"]})"));
  auto p = kraken_key_permissions(info);
  EXPECT_EQ(p.can_trade, true);
  EXPECT_EQ(p.can_withdraw, true);
  auto e = kraken_dispositive_refusal(info);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, K::NotReadOnly);
  EXPECT_EQ(e->text,
            "la chiave Kraken può eseguire operazioni dispositive. Rimuovi questi permessi in Kraken Pro → "
            "Impostazioni → API: Funds \u2013 Withdraw, Orders and trades \u2013 Create & modify orders.");
  // Each of these permissions is enough on its own to refuse the key.
  for (std::string_view perm : {"add-funds", "earn-funds", "close-trades", "add-withdraw-address",
                                "update-withdraw-address"}) {
    KrakenKeyInfo one;
    one.permissions = {std::string(perm)};
    EXPECT_TRUE(kraken_dispositive_refusal(one)) << perm;
  }
  EXPECT_FALSE(kraken_dispositive_refusal(parse_kraken_key_info(J(R"({"permissions":["query-ledger"]})"))));
}

// Pairs shared by the reference and trading tests, each with its own edge. XXBTZUSD is marginable
// through `leverage_buy` although `leverage_sell` is empty; XETHZUSD has both lists empty and a
// lot precision of 40, given as text; NOBASE lacks `base` and `altname`. Callers keep the table in
// a variable, because a lookup returns a pointer into it.
KrakenPairTable sample_pairs() {
  auto assets = kraken_asset_map(J(R"({"XXBT":{"altname":"XBT"},"ZUSD":{"altname":"USD"},"XETH":{"altname":"ETH"}})"),
                                 nullptr);
  return kraken_pair_table(J(R"({
    "XXBTZUSD":{"altname":"XBTUSD","wsname":"XBT/USD","base":"XXBT","quote":"ZUSD","pair_decimals":1,
                "lot_decimals":8,"tick_size":"0.1","leverage_buy":[2,3],"leverage_sell":[]},
    "XETHZUSD":{"altname":"ETHUSD","wsname":"ETH/USD","base":"XETH","quote":"ZUSD","lot_decimals":"40",
                "leverage_buy":[],"leverage_sell":[]},
    "NOBASE":{"wsname":"NB/USD","quote":"ZUSD"}})"),
                           assets);
}

TEST(KrakenReference, AssetMapPairsAndInstruments) {
  auto plain = J(R"({"XXBT":{"altname":"XBT"},"ZUSD":{"altname":"USD"},"KFEE":{"aclass":"currency"}})");
  EXPECT_EQ(kraken_asset_map(plain, nullptr).at("XXBT"), "XBT");
  // The two listings are joined on `altname`: XXBT has altname XBT in the plain one, and XBT
  // belongs to BTC in the versioned one, so XXBT maps to BTC. ZUSD has no versioned partner and
  // keeps its altname USD.
  auto v1 = J(R"({"BTC":{"altname":"XBT"}})");
  EXPECT_EQ(kraken_asset_map(plain, &v1).at("XXBT"), "BTC");
  EXPECT_EQ(kraken_asset_map(plain, &v1).at("ZUSD"), "USD");
  // The parameter ignored: the versioned listing is the plain one and names XXBT itself.
  EXPECT_EQ(kraken_asset_map(plain, &plain).at("XXBT"), "XBT");
  // A code missing from the map comes back unchanged; the ".M" ending is not removed to find XXBT.
  EXPECT_EQ(kraken_asset_code(kraken_asset_map(plain, nullptr), "XXBT.M"), "XXBT.M");
  EXPECT_FALSE(kraken_asset_map(plain, nullptr).contains("KFEE"));

  auto t = sample_pairs();
  // A pair is found by its key or its altname, and both lead to the same record. The `wsname` form
  // with a slash is not an index, and case must match.
  ASSERT_NE(kraken_pair_lookup(t, "XBTUSD"), nullptr);
  EXPECT_EQ(kraken_pair_lookup(t, "XBTUSD"), kraken_pair_lookup(t, "XXBTZUSD"));
  EXPECT_EQ(kraken_pair_lookup(t, "XBT/USD"), nullptr);
  EXPECT_EQ(kraken_pair_lookup(t, "xbtusd"), nullptr);

  // Three pairs give four instruments, since the marginable pair is listed once per market. The
  // table is an unordered map, so the indexes below rely on the reader sorting by symbol, with
  // margin ahead of spot.
  auto inst = kraken_instruments(t);
  ASSERT_EQ(inst.size(), 4u);
  EXPECT_EQ(inst[0].symbol, "NOBASE");
  EXPECT_EQ(inst[0].display, "NB/USD");
  EXPECT_EQ(inst[0].base, std::nullopt);
  EXPECT_EQ(inst[0].settle, "USD");
  EXPECT_EQ(inst[1].symbol, "XETHZUSD");
  EXPECT_EQ(inst[1].qty_step, std::nullopt);  // lot_decimals beyond the decimal's scale
  EXPECT_EQ(inst[2].symbol, "XXBTZUSD");
  EXPECT_EQ(inst[2].market, core::MarketType::Margin);
  EXPECT_EQ(inst[2].display, "XBT/USD (margine)");
  EXPECT_EQ(inst[3].market, core::MarketType::Spot);
  EXPECT_EQ(inst[3].display, "XBT/USD");
  // Eight lot decimals give a step of 10^-8; the scale is checked as well as the value.
  EXPECT_EQ(inst[3].qty_step, D("0.00000001"));
  EXPECT_EQ(inst[3].qty_step->scale(), 8u);
  EXPECT_EQ(inst[3].tick_size, D("0.1"));
  EXPECT_EQ(inst[3].price_decimals, 1u);
  EXPECT_EQ(inst[3].quote, "USD");
}

TEST(KrakenReference, OhlcWindowLimitAndErrors) {
  std::string rows;
  // Builds 120 one-minute rows, the last at 1700000000 + 119 × 60 = 1700007140. Column 2 is the
  // high, a bare 2 among text values, so both forms must be read; column 6 is the volume.
  for (int i = 0; i < 120; ++i) {
    if (i) rows += ",";
    rows += "[" + std::to_string(1700000000 + i * 60) + ",\"1.5\",2,\"1\",\"1.25\",\"1.3\",\"10.5\",3]";
  }
  auto result = J(R"({"XXBTZUSD":[)" + rows + R"(],"last":1700007140})");
  const std::int64_t t0 = 1700000000'000;
  // The window opens exactly on row 60, which must be included, so rows 60 to 119 make 60 candles.
  auto hour = parse_kraken_ohlc(result, "XXBTZUSD", t0 + 3600'000, t0 + 7200'000, 1000);
  ASSERT_TRUE(hour);
  ASSERT_EQ(hour->size(), 60u);
  EXPECT_EQ(hour->front().time, t0 + 3600'000);
  EXPECT_DOUBLE_EQ(hour->front().high, 2.0);
  EXPECT_EQ(hour->front().volume, 10.5);
  auto ten = parse_kraken_ohlc(result, "XBTUSD", t0, t0 + 7200'000, 10);  // no member of that name: the first one
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->size(), 10u);
  // The limit keeps the oldest rows of the window: ten rows end at minute 9, not at minute 119.
  EXPECT_EQ(ten->back().time, t0 + 9 * 60'000);
  EXPECT_TRUE(parse_kraken_ohlc(result, "XXBTZUSD", 0, 1000, 10)->empty());

  struct Bad {
    std::string_view result, text;
  };
  // Missing rows, a malformed row, a bad time and a bad value each have their own text. `last` is
  // not taken for a list of rows. The time must be an integer and is judged before the values,
  // which is what lets a row outside the window be dropped with its values unread.
  for (const Bad& b : {Bad{"[]", "OHLC senza righe"}, Bad{R"({"last":1})", "OHLC senza righe"},
                       Bad{R"({"P":{}})", "OHLC senza righe"}, Bad{R"({"P":[5]})", "riga OHLC non valida"},
                       Bad{R"({"P":[[1.5,"1","1","1","1"]]})", "tempo OHLC"}, Bad{R"({"P":[[]]})", "tempo OHLC"},
                       Bad{R"({"P":[[1700000000,"1"]]})", "valore OHLC"},
                       Bad{R"({"P":[[1700000000,"1","x","1","1"]]})", "valore OHLC"}}) {
    auto r = parse_kraken_ohlc(J(b.result), "P", 0, std::numeric_limits<std::int64_t>::max(), 10);
    ASSERT_FALSE(r) << b.result;
    EXPECT_EQ(r.error().text, b.text) << b.result;
  }
  // A bad row outside the window is ignored.
  EXPECT_TRUE(parse_kraken_ohlc(J(R"({"P":[[1,"x"]]})"), "P", 5000, 6000, 10));
}

// One Kraken entry becomes zero, one or two rows, depending on its type and amounts.
TEST(KrakenLedger, EntriesToRows) {
  KrakenAssetMap assets{{"ZUSD", "USD"}, {"XXBT", "XBT"}};
  struct Row {
    std::string entry;
    std::vector<std::tuple<std::string, core::LedgerKind, std::string, std::string>> rows;  // id, kind, amount, descr
  };
  using LK = core::LedgerKind;
  // Members shared by the entries, without braces, so that each row can add its own around them.
  // The quarter second checks that the fraction survives as 250 ms.
  const std::string base = R"("asset":"ZUSD","time":1700000000.25)";
  // Trade entries give no rows, in either spelling. Margin gives its result plus a negated fee row
  // under the id "L1:fee", which keeps the ids distinct. Rollover merges the two: 0 - 0.0125 =
  // -0.0125, and 0.5 - 0.5 = 0 gives no row. The sign decides a deposit or withdrawal, so a
  // "withdrawal" of 2 becomes a Deposit. An unknown type is kept as Other, not lost.
  for (const Row& r : std::vector<Row>{
           {R"({"type":"trade","amount":"-10","fee":"0.2",)" + base + R"(,"refid":"T1"})", {}},
           {R"({"type":"Margin Trade","amount":"-10","fee":"0.2",)" + base + "}", {}},
           {R"({"type":"margin","amount":"-12.5","fee":"0.3",)" + base + R"(,"refid":"T9"})",
            {{"L1", LK::RealizedPnl, "-12.5", "Kraken margin"}, {"L1:fee", LK::Fee, "-0.3", "Kraken margin (commissione)"}}},
           {R"({"type":"rollover","amount":"0","fee":"0.0125",)" + base + "}",
            {{"L1", LK::Funding, "-0.0125", "Kraken rollover"}}},
           {R"({"type":"rollover","amount":"0.5","fee":"0.5",)" + base + "}", {}},
           {R"({"type":"deposit","amount":"1",)" + base + "}", {{"L1", LK::Deposit, "1", "Kraken deposit"}}},
           {R"({"type":"withdrawal","amount":"-1",)" + base + "}", {{"L1", LK::Withdrawal, "-1", "Kraken withdrawal"}}},
           {R"({"type":"withdrawal","amount":"2",)" + base + "}", {{"L1", LK::Deposit, "2", "Kraken withdrawal"}}},
           {R"({"type":"transfer","subtype":"SpotFromFutures","amount":"-3",)" + base + "}",
            {{"L1", LK::TransferOut, "-3", "Kraken transfer/spotfromfutures"}}},
           {R"({"type":"staking","amount":"0.1",)" + base + "}", {{"L1", LK::Interest, "0.1", "Kraken staking"}}},
           {R"({"type":"nft_rebate","amount":"0.1",)" + base + "}", {{"L1", LK::Rebate, "0.1", "Kraken nft_rebate"}}},
           {R"({"type":"spend","amount":"-5",)" + base + "}", {{"L1", LK::Conversion, "-5", "Kraken spend"}}},
           {R"({"type":"dividend","amount":"5",)" + base + "}", {{"L1", LK::Dividend, "5", "Kraken dividend"}}},
           {R"({"type":"adjustment","amount":"5",)" + base + "}", {{"L1", LK::Adjustment, "5", "Kraken adjustment"}}},
           {R"({"type":"settled","amount":"5",)" + base + "}", {{"L1", LK::RealizedPnl, "5", "Kraken settled"}}},
           {R"({"type":"newtype","amount":"5",)" + base + "}", {{"L1", LK::Other, "5", "Kraken newtype"}}},
           {R"({"type":"deposit","amount":"0","fee":"0",)" + base + "}", {}},
       }) {
    auto got = parse_kraken_ledger_entry("L1", J(r.entry), assets);
    ASSERT_TRUE(got) << r.entry << got.error().text;
    // The size must match before the loop, which indexes the result by the expected rows.
    ASSERT_EQ(got->size(), r.rows.size()) << r.entry;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      const auto& [id, kind, amount, descr] = r.rows[i];
      const auto& e = (*got)[i];
      EXPECT_EQ(e.external_id, id);
      EXPECT_EQ(e.kind, kind) << r.entry;
      EXPECT_EQ(e.amount, D(amount)) << r.entry;
      EXPECT_EQ(e.description, descr);
      EXPECT_EQ(e.asset, "USD");
      EXPECT_EQ(e.time, 1700000000250);
      EXPECT_EQ(e.stream, "spot");
      EXPECT_TRUE(e.raw.has_value());
    }
  }
  auto margin = parse_kraken_ledger_entry("L1", J(R"({"type":"margin","amount":"-1","fee":"1",)" + base +
                                                  R"(,"refid":"T9"})"),
                                          assets);
  // A margin entry's `refid` links both the result row and its fee row to the execution; the
  // deposit below has a `refid` too, but it is not treated as an execution.
  EXPECT_EQ((*margin)[0].related_execution_external_id, "T9");
  EXPECT_EQ((*margin)[1].related_execution_external_id, "T9");
  auto dep = parse_kraken_ledger_entry("L1", J(R"({"type":"deposit","amount":"1",)" + base + R"(,"refid":"R"})"), assets);
  EXPECT_EQ((*dep)[0].related_execution_external_id, std::nullopt);
  struct Bad {
    std::string_view entry, text;
  };
  // Each entry lacks exactly one required member, and the message must name that one. A member
  // that is present but unreadable has a different text, checked after the loop.
  for (const Bad& b : {Bad{R"({"amount":"1","asset":"X","time":1})", "campo 'type' mancante"},
                       Bad{R"({"type":"deposit","asset":"X","time":1})", "campo 'amount' mancante"},
                       Bad{R"({"type":"deposit","amount":"1","time":1})", "campo 'asset' mancante"},
                       Bad{R"({"type":"deposit","amount":"1","asset":"X"})", "campo 'time' mancante"}}) {
    auto e = parse_kraken_ledger_entry("L", J(b.entry), assets);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, b.text);
  }
  EXPECT_TRUE(parse_kraken_ledger_entry("L", J(R"({"type":"deposit","amount":"x","asset":"X","time":1})"), assets)
                  .error()
                  .text.starts_with("campo 'amount' non valido"));
}

TEST(KrakenLedger, BalancesAndTradeBalance) {
  KrakenAssetMap assets{{"ZUSD", "USD"}, {"XXBT", "XBT"}};
  // Available is balance + credit - credit_used - hold_trade: 100 + 5 - 1 - 10 = 94. XXBT has
  // neither balance nor hold, and its credit alone does not earn it a row.
  auto rows = parse_kraken_balances(J(R"({"ZUSD":{"balance":"100","hold_trade":"10","credit":"5","credit_used":"1"},
      "XXBT":{"balance":"0","hold_trade":"0","credit":"3"},"XETH":{"balance":"0","hold_trade":"5"}})"),
                                    assets, 42);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Rows follow Kraken's own codes, not the translated ones: XETH comes before ZUSD, although
  // "USD" would sort before "XETH". XETH is not in the map and keeps its code.
  EXPECT_EQ((*rows)[0].asset, "XETH");
  // With a zero balance and 5 on hold the result is negative and is kept so, not raised to zero.
  EXPECT_EQ((*rows)[0].available, D("-5"));
  EXPECT_EQ((*rows)[0].locked, D("5"));
  EXPECT_EQ((*rows)[1].asset, "USD");
  EXPECT_EQ((*rows)[1].total, D("100"));
  EXPECT_EQ((*rows)[1].available, D("94"));
  EXPECT_EQ((*rows)[1].wallet, "spot");
  EXPECT_EQ((*rows)[1].time, 42);
  EXPECT_EQ(parse_kraken_balances(J(R"({"ZUSD":{"hold_trade":"1"}})"), assets, 1).error().text,
            "campo 'balance' mancante");
  // A reply that is not an object holds no balances and is not an error, unlike an asset without
  // its `balance`.
  EXPECT_TRUE(parse_kraken_balances(J("[]"), assets, 1)->empty());

  auto eq = parse_kraken_trade_balance(J(R"({"eb":"1000.5","e":"990","m":"12","tb":"1"})"), "USD", 7);
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->balance, D("1000.5"));
  EXPECT_EQ(eq->equity, D("990"));
  EXPECT_EQ(eq->margin_used, D("12"));
  // The reply has no unrealized figure, so the field stays empty; it is not derived from the other
  // amounts, and the quality remains Complete.
  EXPECT_EQ(eq->unrealized_pnl, std::nullopt);
  EXPECT_EQ(eq->currency, "USD");
  EXPECT_EQ(eq->quality, core::DataQuality::Complete);
  EXPECT_TRUE(parse_kraken_trade_balance(J(R"({"e":"abc"})"), "USD", 7).error().text.starts_with("campo 'e' non valido"));
}

TEST(KrakenTrading, TradesToExecutions) {
  auto t = sample_pairs();
  // A `margin` of "0.00000" is zero whatever its digits, so the trade is spot and its `postxid` is
  // not taken as a position. The fee is in the quote asset, translated from ZUSD to USD, and the
  // time's fourth decimal is cut.
  auto spot = parse_kraken_trade(
      "TID1",
      J(R"({"ordertxid":"O1","postxid":"P1","pair":"XXBTZUSD","time":1700000000.1234,"type":"buy","ordertype":"limit",
            "price":"37000.1","cost":"370.001","fee":"0.59","vol":"0.01","margin":"0.00000","maker":true})"),
      t);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->instrument, (core::InstrumentKey{"XXBTZUSD", core::MarketType::Spot}));
  EXPECT_EQ(spot->position_external_id, std::nullopt);
  EXPECT_EQ(spot->order_external_id, "O1");
  EXPECT_EQ(spot->fee_asset, "USD");
  EXPECT_EQ(spot->fee, D("0.59"));
  EXPECT_EQ(spot->quote_qty, D("370.001"));
  EXPECT_EQ(spot->is_maker, true);
  EXPECT_EQ(spot->time, 1700000000123);
  EXPECT_EQ(spot->quality, core::DataQuality::Complete);
  EXPECT_EQ(spot->side, core::Side::Buy);
  EXPECT_EQ(spot->stream, "spot");

  // Without a `margin` amount, `posstatus` is what marks a margin trade, and `postxid` then
  // becomes the position. The altname XBTUSD is replaced by the pair's key, so both spellings lead
  // to one instrument.
  auto margin = parse_kraken_trade(
      "TID2", J(R"({"pair":"XBTUSD","type":"sell","price":"1","vol":"2","posstatus":"open","postxid":"P2","time":1})"),
      t);
  ASSERT_TRUE(margin);
  EXPECT_EQ(margin->instrument, (core::InstrumentKey{"XXBTZUSD", core::MarketType::Margin}));
  EXPECT_EQ(margin->position_external_id, "P2");

  // A pair missing from the table does not lose the trade: the text stands as the symbol, the fee
  // asset stays unknown and the quality drops to Partial.
  auto unknown = parse_kraken_trade("TID3", J(R"({"pair":"FOOBAR","type":"buy","price":"1","vol":"2","time":1})"), t);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->instrument.symbol, "FOOBAR");
  EXPECT_EQ(unknown->quality, core::DataQuality::Partial);
  EXPECT_EQ(unknown->fee_asset, std::nullopt);

  auto bad = parse_kraken_trade("T", J(R"({"pair":"XBTUSD","type":"Buy","price":"1","vol":"2","time":1})"), t);
  EXPECT_EQ(bad.error().text, "lato sconosciuto: Buy");
  EXPECT_EQ(parse_kraken_trade("T", J(R"({"type":"buy"})"), t).error().text, "campo 'pair' mancante");
}

TEST(KrakenTrading, OrdersLevelsAndPositions) {
  auto t = sample_pairs();
  // Builds an order from a `descr` object and the remaining members, given without their outer
  // braces.
  auto order = [&](std::string_view descr, std::string_view rest) {
    return parse_kraken_order("OID", J(std::string(R"({"descr":)") + std::string(descr) + "," + std::string(rest) + "}"),
                              t);
  };
  // Three prices are kept apart. In `descr`, `price` is the trigger (90) and `price2` the limit
  // (89.5); the outer `price` is the average of the fills (89.6). The protective level takes the
  // trigger and the opening time, not the closing one.
  auto sll = order(R"({"pair":"XBTUSD","type":"sell","ordertype":"stop-loss-limit","price":"90","price2":"89.5",
                      "leverage":"none"})",
                   R"("opentm":1700000000,"closetm":"1700000100.5","status":"closed","vol":"1","vol_exec":"1","price":"89.6")");
  ASSERT_TRUE(sll) << sll.error().text;
  EXPECT_EQ(sll->order.order_type, core::OrderType::StopLimit);
  EXPECT_EQ(sll->order.price, D("89.5"));
  EXPECT_EQ(sll->order.stop_price, D("90"));
  EXPECT_EQ(sll->order.status, core::OrderStatus::Filled);
  EXPECT_EQ(sll->order.updated_at, 1700000100500);
  EXPECT_EQ(sll->order.avg_price, D("89.6"));
  EXPECT_EQ(sll->order.instrument, (core::InstrumentKey{"XXBTZUSD", core::MarketType::Spot}));
  ASSERT_TRUE(sll->level);
  EXPECT_EQ(sll->level->kind, core::LevelKind::StopLoss);
  EXPECT_EQ(sll->level->price, D("90"));
  EXPECT_EQ(sll->level->time, 1700000000000);
  EXPECT_EQ(sll->level->source, core::LevelSource::Broker);
  EXPECT_EQ(sll->level->order_external_id, "OID");

  // Kraken's zero prices mean "not set" here: no stop price, hence no level, and no average price.
  // An absent `vol_exec` counts as 0, which makes an open order New, and a leverage of "2:1" puts
  // it on the margin market.
  auto tp = order(R"({"pair":"XXBTZUSD","type":"buy","ordertype":"take-profit","price":"0","leverage":"2:1"})",
                  R"("opentm":1,"status":"open","vol":"1","price":"0")");
  ASSERT_TRUE(tp);
  EXPECT_EQ(tp->order.order_type, core::OrderType::TakeProfit);
  EXPECT_EQ(tp->order.stop_price, std::nullopt);
  EXPECT_FALSE(tp->level);
  EXPECT_EQ(tp->order.status, core::OrderStatus::New);
  EXPECT_EQ(tp->order.filled_qty, D("0"));
  EXPECT_EQ(tp->order.avg_price, std::nullopt);
  EXPECT_EQ(tp->order.instrument.market, core::MarketType::Margin);

  // A plain limit order takes its limit from `price`, where the stop types keep their trigger. An
  // open order with 0.1 executed is PartiallyFilled.
  auto partial = order(R"({"pair":"XBTUSD","type":"buy","ordertype":"limit","price":"5"})",
                       R"("opentm":1,"status":"open","vol":"1","vol_exec":"0.1")");
  EXPECT_EQ(partial->order.status, core::OrderStatus::PartiallyFilled);
  EXPECT_EQ(partial->order.price, D("5"));
  EXPECT_EQ(partial->order.instrument.market, core::MarketType::Spot);

  struct StatusRow {
    std::string_view status;
    core::OrderStatus want;
  };
  for (const auto& s : {StatusRow{"pending", core::OrderStatus::New}, StatusRow{"canceled", core::OrderStatus::Canceled},
                        StatusRow{"expired", core::OrderStatus::Expired}, StatusRow{"weird", core::OrderStatus::Other}}) {
    EXPECT_EQ(kraken_order_status(s.status, D("0")), s.want);
  }
  struct TypeRow {
    std::string_view type;
    core::OrderType want;
    bool level;
  };
  // A level appears for the types that wait on a trigger price. "price" is 7 in each row, so its
  // absence comes from the type, not from a missing price. Types the reader does not know become
  // Other and do not fail the order.
  for (const auto& r : {TypeRow{"market", core::OrderType::Market, false}, TypeRow{"iceberg", core::OrderType::Limit, false},
                        TypeRow{"stop-loss", core::OrderType::Stop, true},
                        TypeRow{"take-profit-limit", core::OrderType::TakeProfitLimit, true},
                        TypeRow{"trailing-stop-limit", core::OrderType::TrailingStop, true},
                        TypeRow{"settle-position", core::OrderType::Other, false}}) {
    auto o = order(std::string(R"({"pair":"XBTUSD","type":"buy","price":"7","ordertype":")") + std::string(r.type) + "\"}",
                   R"("opentm":1,"status":"open","vol":"1")");
    ASSERT_TRUE(o) << r.type;
    EXPECT_EQ(o->order.order_type, r.want) << r.type;
    EXPECT_EQ(o->level.has_value(), r.level) << r.type;
  }
  EXPECT_EQ(parse_kraken_order("O", J(R"({"status":"open"})"), t).error().text, "ordine senza 'descr'");
  // A `descr` that is present but is not an object gets past the first check and fails on the
  // member looked up in it.
  EXPECT_EQ(parse_kraken_order("O", J(R"({"descr":"x"})"), t).error().text, "campo 'pair' mancante");
  EXPECT_EQ(order(R"({"pair":"XBTUSD","type":"buy","ordertype":"limit"})", R"("status":"open","vol":"1")").error().text,
            "campo 'opentm' mancante");

  // The quantity is what remains open, 2 - 0.5 = 1.5, but the entry price divides the cost by the
  // full volume, 100 / 2 = 50; dividing by 1.5 would overstate it. A zero volume gives no entry
  // price instead of a division by zero. P1 comes first although the reply lists P2 first.
  auto pos = parse_kraken_open_positions(
      J(R"({"P2":{"pair":"FOO","vol":"0","cost":"5","type":"sell","time":2},
            "P1":{"pair":"XXBTZUSD","vol":"2","vol_closed":"0.5","cost":"100","type":"buy","net":"+3.5","margin":"20",
                  "time":1700000000}})"),
      t, 99);
  ASSERT_TRUE(pos);
  ASSERT_EQ(pos->size(), 2u);
  EXPECT_EQ((*pos)[0].position_external_id, "P1");
  EXPECT_EQ((*pos)[0].qty, D("1.5"));
  EXPECT_EQ((*pos)[0].entry_price, D("50"));
  EXPECT_EQ((*pos)[0].direction, core::Direction::Long);
  EXPECT_EQ((*pos)[0].pnl_asset, "USD");
  EXPECT_EQ((*pos)[0].unrealized_pnl, D("3.5"));
  // The update time is the caller's 99, not the position's own `time`.
  EXPECT_EQ((*pos)[0].updated_at, 99);
  EXPECT_EQ((*pos)[0].instrument.market, core::MarketType::Margin);
  EXPECT_EQ((*pos)[1].entry_price, std::nullopt);
  EXPECT_EQ((*pos)[1].direction, core::Direction::Short);
  EXPECT_EQ((*pos)[1].pnl_asset, std::nullopt);
}

// Follows the paging state through its life: read from storage, begin a pass, make the parameters,
// advance by page, and finish idle. A pass must be begun before its parameters are taken, since
// that is when the end of the window is set.
TEST(KrakenPaging, StateReadParamsAndAdvance) {
  // Nothing stored, a history start with 999 ms.
  auto fresh = kraken_run_state_read(nullptr, 1700000000999, false);
  EXPECT_EQ(fresh.start, 1700000000);
  EXPECT_FALSE(fresh.resumed);
  kraken_begin_pass(fresh, 1800000000);
  EXPECT_EQ(kraken_run_params(fresh),
            (QueryPairs{{"start", "1700000000"}, {"end", "1800000000"}, {"ofs", "0"}}));
  EXPECT_EQ(kraken_section_params(HistorySection::ClosedOrders), (QueryPairs{{"closetime", "close"}}));
  EXPECT_TRUE(kraken_section_params(HistorySection::Trades).empty());

  auto idle = J(R"({"watermark":1700000500,"run":null})");
  auto s = kraken_run_state_read(&idle, std::nullopt, false);
  // A new pass starts 60 seconds before the watermark, 1700000500 - 60 = 1700000440, so its window
  // overlaps the previous one and items can be read twice.
  EXPECT_EQ(s.start, 1700000440);
  EXPECT_EQ(s.max_seen, 1700000500);
  EXPECT_FALSE(kraken_run_state_read(&idle, std::nullopt, true).start);  // full sync ignores it
  auto none = J(R"({"watermark":null,"run":null})");
  EXPECT_EQ(kraken_run_state_read(&none, 5000, false).start, 5);
  auto flt = J(R"({"watermark":1.7e9,"run":null})");
  EXPECT_EQ(kraken_run_state_read(&flt, std::nullopt, false).watermark, std::nullopt);

  // A pass of 120 items, 50 a page: two stored positions, then idle with the newest time.
  kraken_begin_pass(s, 1800000000);
  // The cursor is "offset:end", so a resumed pass keeps the same window. The watermark does not
  // move yet.
  EXPECT_EQ(P(kraken_run_state_advance(s, 1700009000, 50, 120)),
            R"({"run":{"cursor":"50:1800000000","max_seen":1700009000,"start":1700000440},"watermark":1700000500})");
  EXPECT_FALSE(s.done);
  // This page's newest time, 1700005000, is older than the one already seen, and `max_seen` keeps
  // the larger. Pages can run backwards in time, so a watermark raised mid-pass could leave unread
  // items behind it.
  EXPECT_EQ(P(kraken_run_state_advance(s, 1700005000, 50, 120)),
            R"({"run":{"cursor":"100:1800000000","max_seen":1700009000,"start":1700000440},"watermark":1700000500})");
  // 50 + 50 + 20 reaches the count of 120, so the pass is done: the run is cleared and `max_seen`
  // becomes the new watermark.
  EXPECT_EQ(P(kraken_run_state_advance(s, 1700001000, 20, 120)), R"({"run":null,"watermark":1700009000})");
  EXPECT_TRUE(s.done);

  // A stored pass resumes at its offset and end.
  auto run = J(R"({"watermark":null,"run":{"start":null,"cursor":"100:1800000000","max_seen":1700009000}})");
  auto r = kraken_run_state_read(&run, 123000, false);
  EXPECT_TRUE(r.resumed);
  EXPECT_EQ(r.ofs, 100u);
  EXPECT_EQ(r.end, 1800000000);
  // The stored pass had no start, and the history start passed in, 123000, does not replace it; a
  // different start would shift what offset 100 points to.
  EXPECT_EQ(r.start, std::nullopt);
  // Beginning a resumed pass keeps its stored end and ignores the new one. After a restart the
  // same call takes the new end, with the offset back at 0.
  kraken_begin_pass(r, 1900000000);
  EXPECT_EQ(kraken_run_params(r), (QueryPairs{{"end", "1800000000"}, {"ofs", "100"}}));
  kraken_restart_pass(r);
  kraken_begin_pass(r, 1900000000);
  EXPECT_EQ(kraken_run_params(r), (QueryPairs{{"end", "1900000000"}, {"ofs", "0"}}));

  // An empty history ends idle with no watermark; an empty page ends the pass even without a count.
  auto e = kraken_run_state_read(nullptr, std::nullopt, false);
  kraken_begin_pass(e, 10);
  EXPECT_EQ(P(kraken_run_state_advance(e, std::nullopt, 0, std::nullopt)), R"({"run":null,"watermark":null})");
  auto other = J(R"({"watermark":5,"run":7})");
  auto o = kraken_run_state_read(&other, std::nullopt, false);
  // A `run` that is neither null nor an object still counts as a stored pass, so the watermark of
  // 5 is not used as a start.
  EXPECT_TRUE(o.resumed);
  EXPECT_EQ(o.start, std::nullopt);
}

}  // namespace
}  // namespace kavro::connectors::kraken
