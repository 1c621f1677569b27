/*
 * Checks the client side of the account service with tables of input and expected result: strict
 * reading of replies, the user texts that outcomes turn into, the list of permitted endpoints and
 * the rules for typed input. The outcome table takes a raw body through a record reader and
 * read_reply to map_account_call_error, then compares the final AppError. Tests on the
 * ServiceTexts fixture share the process-wide service config, set before each of them because the
 * host name is part of the expected texts. The endpoint, input and prefix tests set no config.
 * Messages are compared literally, so rewording one means changing it here too.
 */
#include "kavro/app/service_account/replies.hpp"

#include <gtest/gtest.h>

#include "kavro/app/service_account/account_state.hpp"
#include "kavro/app/service_account/endpoints.hpp"
#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/service_account/service_config.hpp"

namespace kavro::app {
namespace {

class ServiceTexts : public ::testing::Test {
 protected:
  // The config is global and is not reset afterwards, so it stays set for tests that run later in
  // the same process. The support address surfaces in the remediation for account_disabled.
  void SetUp() override { set_service_config({"svc.kavro.test", "supporto@svc.kavro.test", std::nullopt}); }
};

// Leaves out password_reset_at and publisher, the two optional members, so cases built on it also
// cover their absence.
constexpr std::string_view kFlags =
    R"({"key_state":"active","require_pc_approval":false,"new_browsers":[],"storage":{"used":1,"quota":2}})";

// Both arguments are pasted in without JSON escaping: a CR LF in the handle reaches the body as
// raw bytes inside the string, and flags must already be JSON text.
std::string token_reply(std::string_view handle, std::string_view flags = kFlags) {
  return std::string(R"({"handle":")") + std::string(handle) + R"(","account_id":"acc_1","flags":)" + std::string(flags) +
         "}";
}

TEST_F(ServiceTexts, DeviceTokenRepliesAreReadStrictly) {
  struct Case {
    std::string body;
    bool readable;
  };
  // Each refused body differs from a readable one in one respect, so a failure points at a single
  // rule. Two accepted rows mark limits of the strictness: hex digits may be upper case, and
  // storage.used may be negative because it is a signed 64-bit field. In the last row the 200
  // arrays open inside two objects, 202 levels against the limit of 128, although the key that
  // holds them is unknown and its value is skipped.
  const Case cases[] = {
      {token_reply("pc_0123456789abcdef"), true},
      {" \r\n" + token_reply("pc_0123456789ABCDEF") + "\t", true},
      {token_reply("pc_0123456789abcdef") + "x", false},  // text after the object
      {token_reply("pc_0123456789abcde"), false},          // 15 digits reach no header
      {token_reply("pc_0123456789abcdef\r\n"), false},    // a header break
      {token_reply("ws_0123456789abcdef"), false},
      {R"({"handle":"pc_0123456789abcdef","handle":"pc_0123456789abcdef","account_id":"a","flags":)" +
           std::string(kFlags) + "}",
       false},  // a repeated key
      {R"({"handle":"pc_0123456789abcdef","flags":)" + std::string(kFlags) + "}", false},  // missing account_id
      {R"({"handle":"pc_0123456789abcdef","account_id":null,"flags":)" + std::string(kFlags) + "}", false},
      {token_reply("pc_0123456789abcdef",
                   R"({"key_state":"active","publisher":null,"password_reset_at":null,"extra":[[{"a":1}]],)"
                   R"("require_pc_approval":true,"new_browsers":[],"storage":{"used":-1,"quota":2}})"),
       true},  // optional nulls, an unknown member skipped
      {token_reply("pc_0123456789abcdef",
                   R"({"key_state":"active","publisher":"pc_x","require_pc_approval":true,"new_browsers":[],)"
                   R"("storage":{"used":1,"quota":2}})"),
       false},  // a publisher that is no device handle
      {token_reply("pc_0123456789abcdef",
                   R"({"key_state":"active","require_pc_approval":true,"new_browsers":[],"storage":{"used":1.0,"quota":2}})"),
       false},  // a fraction in an integer
      {token_reply("pc_0123456789abcdef", std::string(R"({"key_state":"a","require_pc_approval":true,"new_browsers":[],)") +
                                              R"("storage":{"used":1,"quota":2},"deep":)" + std::string(200, '[') +
                                              std::string(200, ']') + "}"),
       false},  // nesting beyond 128, skipped values too
  };
  for (const auto& c : cases) EXPECT_EQ(read_device_token_response(c.body).has_value(), c.readable) << c.body;
}

TEST_F(ServiceTexts, RevokedCountIsAnUnsigned32BitInteger) {
  EXPECT_EQ(read_revoked_response(R"({"revoked":4294967295})")->revoked, 4294967295U);
  // One below the range, one above it (2^32), an exponent form whose value 1000 would fit, and
  // null in a required field.
  for (const char* body : {R"({"revoked":-1})", R"({"revoked":4294967296})", R"({"revoked":1e3})", R"({"revoked":null})"}) {
    EXPECT_FALSE(read_revoked_response(body)) << body;
  }
}

// One table of replies and transport failures to the AppError the user sees.
TEST_F(ServiceTexts, OutcomesMapToTheirExactTexts) {
  struct Case {
    std::uint16_t status;
    std::string body;
    // Passed on as not_found_is_unavailable. The two not_found rows differ in this flag and in
    // nothing else of their input: true gives account_unavailable with a text about the host,
    // false keeps the service's own message.
    bool not_found_flag;
    std::string code;
    std::string message;
    std::optional<std::string> remediation;
  };
  const std::string host = "svc.kavro.test";
  // The body, not the status, selects the refusal: its error name gets "account_" in front, so
  // account_disabled becomes account_account_disabled. That row also shows that the name may
  // arrive as an object with one key and a null value. A message is trimmed, the no-break space
  // written as a JSON escape included, and an empty one gives way to a text naming the host. HTML
  // and an unknown error name both make the error body unreadable, which leaves a network failure
  // quoting the status. The 204 is in the 2xx range, so its empty body fails as a record and no
  // status is quoted.
  const Case cases[] = {
      {401, R"({"error":"invalid_credentials","message":"  Dati errati.\u00a0 "})", true, "account_invalid_credentials",
       "Dati errati.", "Controlla email e password. Se non la ricordi usa «Password dimenticata?»."},
      {403, R"({"error":"origin_refused","message":""})", true, "account_origin_refused",
       host + " ha rifiutato la richiesta.", std::nullopt},
      {500, "<html><body>errore</body></html>", true, "network",
       "Impossibile contattare " + host + ": " + host + " ha risposto HTTP 500.",
       "Controlla la connessione a Internet e riprova."},
      {400, R"({"error":"added_later","message":"x"})", true, "network",
       "Impossibile contattare " + host + ": " + host + " ha risposto HTTP 400.",
       "Controlla la connessione a Internet e riprova."},
      {404, R"({"error":"not_found","message":"assente"})", true, "account_unavailable",
       "Gli account Kavro non sono ancora attivi su " + host + ".", std::nullopt},
      {404, R"({"error":"not_found","message":"assente"})", false, "account_not_found", "assente", std::nullopt},
      {403, R"({"error":{"account_disabled":null},"message":"sospeso"})", false, "account_account_disabled", "sospeso",
       "Scrivi a supporto@svc.kavro.test."},
      {401, R"({"error":"device_auth","message":"ora"})", false, "account_device_auth", "ora",
       "Controlla che data e ora del sistema siano corrette e riprova."},
      {204, "", false, "network", "Impossibile contattare " + host + ": risposta di " + host + " non valida.",
       "Controlla la connessione a Internet e riprova."},
  };
  for (const auto& c : cases) {
    net::NetResponse reply{c.status, {}, c.body, std::nullopt};
    // The same two steps for each row: read_reply decides between record, refusal and failure, and
    // the mapping turns the last two into an AppError.
    auto mapped = map_account_call_error(read_reply<OkResponse>(reply, read_ok_response), c.not_found_flag);
    ASSERT_FALSE(mapped) << c.body;
    EXPECT_EQ(mapped.error().code(), c.code) << c.body;
    EXPECT_EQ(mapped.error().message(), c.message) << c.body;
    EXPECT_EQ(mapped.error().remediation(), c.remediation) << c.body;
  }
  // A 200 whose record says ok=false still counts as a record: neither step looks at the flag, so
  // a caller that cares has to test it.
  EXPECT_TRUE(map_account_call_error(read_reply<OkResponse>({200, {}, R"({"ok":false})", std::nullopt}, read_ok_response),
                                     true));
  const struct {
    net::NetError error;
    std::string code;
    std::string message;
  } transport[] = {
      {net::NetError::rate_limited(429, std::nullopt), "account_rate_limited",
       "Troppe richieste a " + host + ": riprova tra qualche minuto."},
      {net::NetError::timeout(), "network", "Impossibile contattare " + host + ": " + host + " non ha risposto in tempo."},
      {net::NetError::network("refused"), "network",
       "Impossibile contattare " + host + ": connessione a " + host + " non riuscita."},
      {net::NetError::network("response too large (http://127.0.0.1:1/api/v1/sync/manifest)"), "network",
       "Impossibile contattare " + host + ": " + host + " ha inviato una risposta troppo grande."},
  };
  for (const auto& c : transport) {
    const AppError e = map_call_error(transport_outcome(c.error), true);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST_F(ServiceTexts, MessagesAreCutAtFourHundredCodePoints) {
  const std::string ascii(1000, 'a');
  std::string accented;
  // Each è takes two bytes in UTF-8, so this is 800 bytes but exactly 400 code points. With the
  // "x" added it is 401, and only the "x" may go; a cut at 400 bytes would keep just 200 letters.
  for (int i = 0; i < 400; ++i) accented += "è";
  auto long_one = read_service_error_body(R"({"error":"internal","message":")" + ascii + R"("})");
  auto multi = read_service_error_body(R"({"error":"internal","message":")" + accented + "x" + R"("})");
  EXPECT_EQ(long_one->message, ascii.substr(0, 400));
  EXPECT_EQ(multi->message, accented);
}

TEST_F(ServiceTexts, BinaryFieldsAreTrimmedThenDecodedStrictly) {
  // Four characters carry 24 bits, hence three bytes with no padding. The outer spaces go before
  // decoding, whereas the "=" in the next case is refused.
  EXPECT_EQ(*decode_reply_bytes("  AQID  "), (std::vector<std::uint8_t>{1, 2, 3}));
  auto padded = decode_reply_bytes("  AQID=  ");
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().code(), "account_invalid_response");
  EXPECT_EQ(padded.error().message(), "Risposta di svc.kavro.test non valida.");
}

// Callers have to check the template with its literal {} and not the path with the id filled in:
// "/api/v1/sync/blob/{}" passes, while the same path ending in b0123 is refused. A listed path
// under another method is refused as well.
TEST(AccountEndpoints, TheMethodAndTheTemplateAreTheKey) {
  EXPECT_TRUE(check_account_endpoint(net::RequestMethod::Post, "/api/v1/keys/init"));
  EXPECT_TRUE(check_account_endpoint(net::RequestMethod::Post, "/api/v1/sync/blob/{}"));
  for (auto [m, p] : {std::pair{net::RequestMethod::Get, "/api/v1/keys/init"},
                      std::pair{net::RequestMethod::Post, "/api/v1/sync/blob/b0123"},
                      std::pair{net::RequestMethod::Post, "/api/v1/account/me"}}) {
    auto r = check_account_endpoint(m, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().code(), "internal");
    EXPECT_EQ(r.error().message(), "endpoint dell'account non consentito");
  }
  std::size_t unsigned_rows = 0;
  for (const auto& row : account_endpoint_rows()) unsigned_rows += row.signed_ ? 0 : 1;
  // The total and the two positions below depend on the table's contents and order: a row inserted
  // before index 6 shifts both positions, and a new unsigned row changes the total.
  EXPECT_EQ(unsigned_rows, 7U);
  EXPECT_FALSE(account_endpoint_rows()[6].signed_);  // device/register
  EXPECT_TRUE(account_endpoint_rows()[7].signed_);   // device/token
}

TEST(AccountInputRules, EmailAddresses) {
  const std::string local64(64, 'a');
  // 64 + 1 + 185 + 4 = 254, the longest address accepted; one more letter is refused in the table
  // below.
  const std::string long_addr = local64 + "@" + std::string(185, 'd') + ".com";  // 254 characters
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Outer white space goes, the Unicode em space included, and letter case is kept. Consecutive
  // dots pass in the local part but not in the domain, which also needs a dot inside it and none
  // at either end.
  const Case cases[] = {
      {"  Marta.Rossi@Esempio.it \u2003", "Marta.Rossi@Esempio.it"},
      {"a..b@esempio.it", "a..b@esempio.it"},
      {local64 + "@x.it", local64 + "@x.it"},
      {local64 + "a@x.it", std::nullopt},
      {long_addr, long_addr},
      {long_addr + "x", std::nullopt},
      {"a@esempio", std::nullopt},
      {"a@.esempio.it", std::nullopt},
      {"a@esempio.it.", std::nullopt},
      {"a@esempio..it", std::nullopt},
      {"a@b@esempio.it", std::nullopt},
      {"a b@esempio.it", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_email(c.in);
    if (c.out) {
      // The fallback "refused" turns an unexpected refusal into a readable mismatch instead of an
      // access to a missing value.
      EXPECT_EQ(r.value_or("refused"), *c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), "Indirizzo email non valido.");
    }
  }
}

TEST(AccountInputRules, CodesPasswordsNamesHandles) {
  EXPECT_EQ(validate_email_code("123 456").value_or(""), "123456");
  EXPECT_EQ(validate_email_code(" 123-456 ").value_or(""), "123456");
  // Spaces and hyphens are dropped from a code, but a tab is not, and the last entry begins with a
  // full-width digit that does not count as a digit.
  for (const char* bad : {"12345", "12345a", "123\t456", "1234567", "１23456"}) EXPECT_FALSE(validate_email_code(bad)) << bad;

  struct Pw {
    std::string pw;
    std::optional<std::string> message;
  };
  const std::string email = "Marta@esempio.it";
  // The final "y" in the long passwords keeps them clear of the repeated-character rule, so only
  // length is tested: 129 + 1 = 130 is refused, 127 + 1 = 128 is still accepted. The comparison
  // with the email ignores outer spaces and letter case.
  const Pw pws[] = {
      {"Marta@es", "La password deve avere almeno 10 caratteri."},
      {std::string(129, 'x') + "y", "La password può avere al massimo 128 caratteri."},
      {" marta@ESEMPIO.it ", "La password non può essere uguale all'indirizzo email."},
      {"aaaaaaaaaa", "Scegli una password meno prevedibile: non usare un solo carattere ripetuto."},
      {"èèèèèèèèèx", std::nullopt},  // ten characters, twenty bytes
      {std::string(127, 'x') + "y", std::nullopt},
  };
  for (const auto& p : pws) {
    auto r = validate_password(p.pw, email);
    EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error().message()), p.message) << p.pw;
  }

  // A run of white space and control characters inside the name shrinks to one space, and the ends
  // are trimmed. The limit of 60 applies inclusively.
  EXPECT_EQ(normalize_device_name(" Ufficio\t\x01 di   Marta ").value_or(""), "Ufficio di Marta");
  EXPECT_FALSE(normalize_device_name(" \t "));
  EXPECT_TRUE(normalize_device_name(std::string(60, 'x')));
  EXPECT_EQ(normalize_device_name(std::string(61, 'x')).error().message(), "il nome del dispositivo deve avere 1–60 caratteri");

  // The handle keeps its letter case when parsed, so two handles must be compared with
  // same_handle, which ignores case, and not with ==.
  EXPECT_EQ(parse_handle("  pc_0123456789ABCDEF ", "pc").value_or(""), "pc_0123456789ABCDEF");
  for (const char* bad : {"pc_0123456789abcdeg", "pc-0123456789abcdef", "pc_0123456789abcde", "ws_0123456789abcdef"}) {
    auto r = parse_handle(bad, "pc");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "identificativo del dispositivo non valido");
  }
  EXPECT_TRUE(same_handle("pc_0123456789ABCDEF", "pc_0123456789abcdef"));
  EXPECT_FALSE(same_handle("pc_0123456789abcdee", "pc_0123456789abcdef"));

  // Keeps the first character of the local part, whole even when it takes several bytes, and the
  // domain. With an empty local part a fourth bullet stands in for that character; without an "@"
  // nothing of the input is shown.
  EXPECT_EQ(mask_email(" marta@esempio.it "), "m•••@esempio.it");
  EXPECT_EQ(mask_email("èlla@esempio.it"), "è•••@esempio.it");
  EXPECT_EQ(mask_email("@esempio.it"), "••••@esempio.it");
  EXPECT_EQ(mask_email("nessuna"), "•••");
}

TEST(AccountInputRules, PasswordsAreComposedCanonically) {
  // The hyphen also ends the hex escape: a hex digit right after \x80 would be read as part of it.
  auto decomposed = nfc_secret("Caffe\xCC\x80-2024");  // e + U+0300
  auto composed = nfc_secret("Caff\xC3\xA8-2024");
  ASSERT_TRUE(decomposed && composed);
  EXPECT_EQ(decomposed->view(), composed->view());
  // No compatibility mapping: the ligature stays.
  EXPECT_EQ(nfc_secret("\xEF\xAC\x81")->view(), "\xEF\xAC\x81");
}

TEST(AccountState, EveryLeadingAccountPrefixGoes) {
  EXPECT_EQ(strip_account_prefix("account_device_auth"), "device_auth");
  // Both prefixes go, including the one that belongs to the service's own name account_disabled,
  // so the result is not always a name the service uses.
  EXPECT_EQ(strip_account_prefix("account_account_disabled"), "disabled");
  EXPECT_EQ(strip_account_prefix("network"), "network");
}

}  // namespace
}  // namespace kavro::app
