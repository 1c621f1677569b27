/*
 * Pins the behaviour of the JSON field readers, time and text helpers, account settings, provider
 * rules and HTTP client set-up, mostly through tables of input and expected result. Small helpers
 * build the JSON values, credential maps and requests the tests feed in. Many checks compare
 * Italian error texts exactly, so rewording a message breaks them. The client test talks to a
 * scripted local server, and its checks follow the order of the scripted replies.
 */
#include <gtest/gtest.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace kavro::connectors {
namespace {

// value() throws on a literal that does not parse, so a typo in a test's JSON fails that test
// instead of passing as an empty value.
Value json(std::string_view text) { return core::json::parse(text).value(); }

TEST(JsonFields, TextIntegerAndBool) {
  const Value o = json(R"({"e":"","s":"abc","n":5,"f":0.5,"t":true,"nul":null,"a":[1],
    "i":"-42","plus":"+7","sign":"-","fl":"1.0","big":"9223372036854775808",
    "yes":"Yes","sp":" yes","two":2,"onef":1.0,"zero":"0","no":"no"})");
  // Numbers and booleans come back as their text, while an empty string, null, an array and a
  // missing key all read as absent.
  const struct {
    const char* key;
    std::optional<std::string> text;
  } texts[] = {{"e", std::nullopt}, {"s", "abc"}, {"n", "5"}, {"f", "0.5"}, {"t", "true"},
               {"nul", std::nullopt}, {"a", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : texts) EXPECT_EQ(json_field_text(o, c.key), c.text) << c.key;
  // A key that looks like an index does not reach into an array: "0" on [1] is absent.
  EXPECT_EQ(json_field_text(json("[1]"), "0"), std::nullopt);

  // Text may carry a sign, but fractions are never rounded: "1.0" and 0.5 are absent. The "big"
  // value is 2^63, one more than a signed 64-bit integer holds, so it is absent and does not wrap.
  const struct {
    const char* key;
    std::optional<std::int64_t> v;
  } ints[] = {{"i", -42}, {"plus", 7}, {"sign", std::nullopt}, {"fl", std::nullopt}, {"big", std::nullopt},
              {"n", 5}, {"f", std::nullopt}};
  for (const auto& c : ints) EXPECT_EQ(json_field_i64_opt(o, c.key), c.v) << c.key;

  // Letter case is ignored but spaces are not trimmed, so " yes" is absent here although
  // setting_flag accepts " yes ". The integer 2 is true, 1.0 is absent, and an unknown word such
  // as "abc" is absent, not false.
  const struct {
    const char* key;
    std::optional<bool> v;
  } bools[] = {{"yes", true}, {"sp", std::nullopt}, {"two", true}, {"onef", std::nullopt},
               {"zero", false}, {"no", false}, {"t", true}, {"s", std::nullopt}};
  for (const auto& c : bools) EXPECT_EQ(json_field_bool(o, c.key), c.v) << c.key;

  // The required reader treats an empty string like a missing field and reports it with the same
  // text.
  auto req = json_field_text_req(o, "e");
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().display(), "risposta inattesa dal provider: campo 'e' mancante");
  EXPECT_EQ(json_field_array(o, "a").size(), 1u);
  EXPECT_TRUE(json_field_array(o, "s").empty());
}

// The size of the number decides its unit: 1700000000 is taken as seconds and multiplied by 1000,
// the 13-digit form is kept, and the 16- and 19-digit forms are divided down to milliseconds. The
// two rows around 100000000000 fix the border: one less is still seconds, the value itself is
// already milliseconds. Zero, negatives, exponents and values beyond a signed 64-bit integer are
// absent.
TEST(JsonFields, EpochUnitsBySize) {
  const struct {
    const char* value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1700000000", 1'700'000'000'000},          {"1700000000000", 1'700'000'000'000},
      {"1700000000000000", 1'700'000'000'000},    {"\"1700000000000000000\"", 1'700'000'000'000},
      {"\" 1700000000 \"", 1'700'000'000'000},    {"99999999999", 99'999'999'999'000},
      {"100000000000", 100'000'000'000},          {"-5", std::nullopt},
      {"0", std::nullopt},                        {"1.7e9", std::nullopt},
      {"18446744073709551615", std::nullopt},     {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    // The case text is pasted in as raw JSON, so rows with inner quotes test strings and the
    // others test bare numbers or a boolean.
    const Value o = json(std::string(R"({"t":)") + c.value + "}");
    EXPECT_EQ(json_field_epoch_ms(o, "t"), c.ms) << c.value;
  }
}

// The first value has more digits than a double can keep and the second is above the signed 64-bit
// limit, so a detour through either type would change the printed text.
TEST(JsonFields, DecimalsReadExactlyFromTheLexeme) {
  const Value o = json(R"({"p":0.10000000000000000555,"q":"12345678901234567890","bad":"x1","na":"n/a","neg":"-"})");
  EXPECT_EQ(json_field_decimal(o, "p").value().to_string(), "0.10000000000000000555");
  EXPECT_EQ(json_field_decimal(o, "q").value().to_string(), "12345678901234567890");
  EXPECT_EQ(json_field_decimal(o, "missing").error().display(), "risposta inattesa dal provider: campo 'missing' mancante");
  auto bad = json_field_decimal(o, "bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("campo 'bad' non valido")) << bad.error().text;
  // "n/a" and a lone "-" count as no value: the call succeeds with an empty optional. Text such as
  // "x1" is an error even in the optional reader, so bad data is not mistaken for absent data.
  EXPECT_EQ(json_field_decimal_opt(o, "na").value(), std::nullopt);
  EXPECT_EQ(json_field_decimal_opt(o, "neg").value(), std::nullopt);
  EXPECT_EQ(json_field_decimal_opt(o, "missing").value(), std::nullopt);
  EXPECT_FALSE(json_field_decimal_opt(o, "bad"));
  EXPECT_EQ(json_number_as_i64(json("-3")), -3);
  EXPECT_EQ(json_number_as_i64(json("9223372036854775808")), std::nullopt);
  // This reader takes JSON numbers only; a quoted "3" is absent, while json_field_i64_opt above
  // accepts "-42" as text.
  EXPECT_EQ(json_number_as_i64(json("\"3\"")), std::nullopt);
}

TEST(TimeAndOrder, Rfc3339RangesAndNumericIds) {
  // The first three rows fall within the first second of 2024 in UTC. Extra fraction digits are
  // cut, not rounded, so .9999 gives 999 ms, and 19:00:00.5 at -05:00 lands on the next day at 500
  // ms. A day that does not exist, a missing offset and a bare date are refused.
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } times[] = {
      {" 2024-01-01T00:00:00.9999Z ", 1'704'067'200'999},
      {"2024-01-01T01:00:00+01:00", 1'704'067'200'000},
      {"2023-12-31T19:00:00.5-05:00", 1'704'067'200'500},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01", std::nullopt},
  };
  for (const auto& c : times) {
    auto r = parse_rfc3339_ms(c.text);
    EXPECT_EQ(r ? std::optional<std::int64_t>(*r) : std::nullopt, c.ms) << c.text;
  }
  // The error quotes the input untrimmed, which is why two spaces follow the colon.
  EXPECT_EQ(parse_rfc3339_ms(" bad ").error().text, "data non valida:  bad ");

  using W = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Each window starts where the previous one ended, and the last is cut at the end of the range:
  // 20 to 25 instead of 20 to 30. An empty range gives no window.
  EXPECT_EQ(split_time_range(0, 25, 10), (W{{0, 10}, {10, 20}, {20, 25}}));
  EXPECT_EQ(split_time_range(5, 5, 10), W{});

  // Digits compare by value, so "10" is above "9" and "007" equals "7", where plain text order
  // would say otherwise. Text that is not all digits still gets an order, and an empty text sorts
  // below "0".
  const struct {
    const char* a;
    const char* b;
    std::strong_ordering o;
  } cmps[] = {{"0099", "100", std::strong_ordering::less}, {"abc", "abd", std::strong_ordering::less},
              {"12", "12a", std::strong_ordering::less},   {"007", "7", std::strong_ordering::equal},
              {"10", "9", std::strong_ordering::greater},  {"", "0", std::strong_ordering::less}};
  for (const auto& c : cmps) EXPECT_EQ(cmp_numeric_text(c.a, c.b), c.o) << c.a << " " << c.b;
}

TEST(TextFilters, Table) {
  // Some of these helpers stop at the first character that does not fit, so the 4 in "123abc4" is
  // lost. keep_number_chars and keep_alphanumeric instead filter the whole text, so the final "+"
  // survives past the "x".
  EXPECT_EQ(keep_digits("123abc4"), "123");
  EXPECT_EQ(keep_digits("a1"), "");
  EXPECT_EQ(keep_letters("abC1d"), "abC");
  EXPECT_EQ(keep_alphanumeric_b("ab1-c"), "ab1");
  // The count is in characters, not bytes: "à" takes two bytes in UTF-8, so two characters here
  // are three bytes.
  EXPECT_EQ(take_chars("àbcd", 2), "àb");
  EXPECT_EQ(keep_number_chars("€ -1.234,5x+"), "-1.234,5+");
  EXPECT_EQ(keep_alphanumeric("a-b_1 é"), "ab1");
  EXPECT_EQ(remove_whitespace("a\u00a0b\u3000c\td\u2009e"), "abcde");
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff};
  // Each byte gives two characters of the alphabet, high half first, and a zero byte still gives
  // "00".
  EXPECT_EQ(collect_chars(bytes, "0123456789abcdef"), "00abff");
  EXPECT_EQ(none_if_empty(std::string()), std::nullopt);
  EXPECT_EQ(none_if_zero_text(std::string("0")), std::nullopt);
  // Only the exact text "0" counts as zero; "00" is kept.
  EXPECT_EQ(none_if_zero_text(std::string("00")), "00");
}

// An empty string is stored as a present field, which lets a test tell an empty credential from
// one that was never set.
security::CredentialMap creds_of(std::initializer_list<std::pair<const char*, const char*>> fields) {
  security::CredentialMap m;
  for (const auto& [k, v] : fields) m.set(k, std::string_view(v));
  return m;
}

// Leaving out creds gives a request with no credential map at all, a separate case from a map that
// lacks the field.
SyncRequest config_with(std::string_view settings, std::optional<security::CredentialMap> creds = std::nullopt) {
  SyncRequest c;
  c.account.settings = json(settings);
  c.credentials = std::move(creds);
  return c;
}

TEST(AccountSettings, TextFlagListAndDemo) {
  // The number under "one" checks that only the text "1" is a yes, and the 5 among the symbols
  // must be skipped without losing its neighbours. The "list" text mixes comma, space, semicolon
  // and line feed, and its repeats differ in case.
  const auto c = config_with(R"({"host":"   ","demo":"Sì","one":1,"sp":" yes ","no":"nope",
     "symbols":["btcusdt",5," ethusdt "],"list":" btcusdt, ETHUSDT;btcusdt\nxrp","environment":" Demo "})");
  EXPECT_EQ(setting_text(c, "host"), std::nullopt);
  EXPECT_EQ(setting_text(c, "environment"), "Demo");
  EXPECT_TRUE(setting_flag(c, "demo"));
  EXPECT_FALSE(setting_flag(c, "one"));
  EXPECT_TRUE(setting_flag(c, "sp"));
  EXPECT_FALSE(setting_flag(c, "no"));
  EXPECT_EQ(setting_list(c, "symbols"), (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
  EXPECT_EQ(setting_list(c, "list"), (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "XRP"}));
  // There is no "demo" flag in this request, so the result comes from the environment text alone,
  // after trimming and lower-casing.
  EXPECT_TRUE(is_demo_environment(config_with(R"({"environment":" Demo "})")));
  EXPECT_FALSE(is_demo_environment(config_with(R"({"environment":"testnet"})")));
  // Settings that are an array instead of an object read as having no keys.
  EXPECT_FALSE(setting_flag(config_with("[1]"), "demo"));
}

TEST(AccountSettings, Credentials) {
  // apiSecret is present but empty and must be reported as missing. It also stops
  // read_api_credentials below, although the passphrase is there.
  const auto c = config_with("{}", creds_of({{"apiKey", "k"}, {"apiSecret", ""}, {"passphrase", "p"}}));
  EXPECT_EQ(credential_field(c, "apiKey").value(), "k");
  EXPECT_EQ(credential_field(c, "apiSecret").error().display(), "configurazione: credenziale 'apiSecret' mancante");
  EXPECT_EQ(credential_field(config_with("{}"), "apiKey").error().kind, ConnectorError::Kind::Config);
  auto req = required_credential(security::CredentialMap{}, "apiKey", "API key");
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().kind, ConnectorError::Kind::InvalidCredentials);
  EXPECT_EQ(req.error().text, "campo 'API key' mancante");
  EXPECT_EQ(read_api_credentials(c, "2", "x").error().text, "credenziale 'apiSecret' mancante");

  // HMAC-SHA256 of "passphrase" under "secret", Base64, as the openssl tool computes it
  // (printf passphrase | openssl dgst -sha256 -hmac secret -binary | base64).
  const auto full = config_with("{}", creds_of({{"apiKey", "k"}, {"apiSecret", "secret"}, {"passphrase", "passphrase"}}));
  auto creds = read_api_credentials(full, "2", "extra");
  ASSERT_TRUE(creds);
  // The exact text pins which value is the HMAC key and which the message. A 32-byte digest
  // encodes to 44 characters with one "=" of padding.
  EXPECT_EQ(creds->signed_passphrase, "sWp6sURCgKbUUCS8I1fsk1ulO2b2kWU75gsQkINg7JD=");
  EXPECT_EQ(creds->key_version, "2");
  EXPECT_EQ(creds->extra, "extra");
}

TEST(AccountSettings, KeyRightsAreTriState) {
  KeyPermissions p;
  p.raw_permissions = {"read", "spot"};
  p.can_read = true;
  p.can_withdraw = false;
  // can_trade and can_transfer were never set, so they print as null beside the explicit false.
  // The names print in alphabetical order, although key_permissions_value inserts rawPermissions
  // first.
  EXPECT_EQ(core::json::to_text(key_permissions_value(p)),
            R"({"canRead":true,"canTrade":null,"canTransfer":null,"canWithdraw":false,"notes":[],)"
            R"("rawPermissions":["read","spot"]})");
  EXPECT_FALSE(allows_more_than_reading(p));  // unknown rights are not refusals
  const struct {
    std::optional<bool> trade, withdraw, transfer;
    bool more;
  } cases[] = {{true, std::nullopt, std::nullopt, true},
               {false, true, false, true},
               {std::nullopt, std::nullopt, true, true},
               {false, false, false, false}};
  // One object serves every row, so all three rights are set each time and nothing carries over
  // from the row before.
  for (const auto& c : cases) {
    p.can_trade = c.trade;
    p.can_withdraw = c.withdraw;
    p.can_transfer = c.transfer;
    EXPECT_EQ(allows_more_than_reading(p), c.more);
  }
}

TEST(ProviderRules, CodePairLabelAndExitReason) {
  const CodeLabels types{{"1", "Trasferimento"}}, subs{{"11", "Acquisto"}};
  EXPECT_EQ(code_pair_label(types, subs, "1", "11"), "Trasferimento: Acquisto");
  // With an unknown first code the second label stands alone, without a leading colon.
  EXPECT_EQ(code_pair_label(types, subs, "9", "11"), "Acquisto");
  EXPECT_EQ(code_pair_label(types, subs, "9", "9"), std::nullopt);
  // The rows cover the edges of the prefix rule: leading spaces and upper case are accepted, "[sl"
  // is one character short, "[slx" has the wrong fourth character, and a known false is not
  // overturned by "[sl]".
  const struct {
    std::optional<bool> current;
    std::optional<std::string_view> comment;
    std::optional<bool> expected;
  } cases[] = {{std::nullopt, "  [SL 1.2345", true}, {std::nullopt, "[sl", std::nullopt},
               {false, "[sl]", false},                {std::nullopt, "[tp]", false},
               {std::nullopt, "[tp 1", false},        {std::nullopt, "[slx", std::nullopt},
               {std::nullopt, std::nullopt, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(mt_exit_reason_from_comment(c.current, c.comment), c.expected);
}

TEST(ProviderClient, OverridesAndLocalServers) {
  const auto& policy = net::kraken_futures_policy();
  // An override that names the same host in another letter case changes nothing, so it is dropped
  // and not stored.
  auto same = build_provider_client(policy, std::nullopt, {{"futures.kraken.com", "FUTURES.KRAKEN.COM"}});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->host_overrides.empty());
  auto demo = build_provider_client(policy, std::nullopt, {{"futures.kraken.com", "demo-futures.kraken.com"}});
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->host_overrides.at("futures.kraken.com"), "demo-futures.kraken.com");
  // The override's target must be a host the policy permits. The error names that target, not the
  // host being replaced, as the OKX case below also shows.
  auto bad = build_provider_client(policy, std::nullopt, {{"futures.kraken.com", "evil.example"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "configurazione: host 'evil.example' non consentito per Kraken");
  auto unknown = build_provider_client(net::okx_policy(), std::nullopt, {{"nothere.example", "x.example"}});
  EXPECT_EQ(unknown.error().text, "host 'x.example' non consentito per OKX");

  // Each call of get below takes the next reply, so the checks must keep this order: no content, a
  // body that is not JSON, a refusal, then valid JSON.
  net::testing::ScriptedServer server({{204, {}, ""}, {200, {}, "not json"}, {401, {}, "{\"msg\":\"bad\"}"},
                                       {200, {{"X-A", "1"}}, " {\"ok\":true} "}});
  auto local = build_provider_client(net::okx_policy(), server.base_url(), {});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->max_retries, 1u);
  const auto* ep = net::find_read(net::okx_policy(), net::RequestMethod::Get, "/api/v5/market/history-candles");
  // The lambda below dereferences ep, so the test has to stop here if the endpoint is not found.
  ASSERT_NE(ep, nullptr);
  // An HTTP error status still arrives as a reply, so value() succeeds for the 401 too. It becomes
  // an error only in json_or_connector_error.
  auto get = [&] { return fetch_json(*local, net::net_request(*ep), nullptr).value(); };
  auto r204 = json_or_connector_error(get());
  // What the user reads names the status, never the body: that stays in the log.
  EXPECT_EQ(r204.error().display(), "risposta inattesa dal provider: risposta non JSON (HTTP 204)");
  auto not_json = json_or_connector_error(get());
  EXPECT_EQ(not_json.error().text, "risposta non JSON (HTTP 200)");
  EXPECT_EQ(not_json.error().log_text(), "not json");
  auto r401 = json_or_connector_error(get());
  // The status alone picks the error kind. The body's "bad" message appears in the log text but
  // not in the text for the user.
  EXPECT_EQ(r401.error().kind, ConnectorError::Kind::InvalidCredentials);
  EXPECT_EQ(r401.error().text, "HTTP 401");
  EXPECT_EQ(r401.error().log_text(), "HTTP 401: {\"msg\":\"bad\"}");
  // The reply gets a name because its status and headers are read before it is moved into
  // json_or_connector_error.
  JsonReply ok = get();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(*net::header_lookup_ci(ok.headers, "x-a"), "1");
  EXPECT_EQ(json_or_connector_error(std::move(ok)).value(), json(R"({"ok":true})"));

  // CR and LF each become a space in the logged excerpt, which ends after 160 characters: the 7
  // before the filler plus 153 of its 200.
  auto pj = parse_json_body(std::string("{\"a\":\r\n") + std::string(200, 'x'));
  ASSERT_FALSE(pj);
  EXPECT_EQ(pj.error().text, "JSON non valido nella risposta");
  EXPECT_TRUE(pj.error().log_text().ends_with(": {\"a\":  " + std::string(153, 'x'))) << pj.error().log_text();
}

}  // namespace
}  // namespace kavro::connectors
