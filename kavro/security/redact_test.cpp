#include "kavro/security/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kavro::security {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void run_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secrets(c.input), c.expected) << c.name;
  }
}

const std::string kPemA =
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nBKcwggSjAgEAAoIBAQC7\n-----END PRIVATE KEY-----";
const std::string kPemB = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBYr\n-----END EC PRIVATE KEY-----";
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw";

TEST(RedactSecrets, BaseRules) {
  run_table({
      {"query keeps names and timestamp", "apiKey=AbC&timestamp=1&signature=ff00",
       "apiKey=<redacted>&timestamp=1&signature=<redacted>"},
      {"letter case of names kept", "GET /x?APIKEY=k1&Signature=s1", "GET /x?APIKEY=<redacted>&Signature=<redacted>"},
      {"single-letter t", "?t=123456&q=99", "?t=<redacted>&q=99"},
      {"name ending in t is no match", "limit=5&st=9", "limit=5&st=9"},
      {"value stops at double quote", "password=a\"b", "password=<redacted>\"b"},
      {"value stops at single quote and space", "pwd=x'y token=z w", "pwd=<redacted>'y token=<redacted> w"},
      {"jwt as query value goes through the first rule", "token=" + kJwt, "token=<redacted>"},
      {"scheme and credential both removed", "Authorization: Bearer abc.def ghi", "Authorization: <redacted> ghi"},
      {"header with equals sign", "X-MBX-APIKEY=xyz", "X-MBX-APIKEY: <redacted>"},
      {"sign value ends at comma", "KC-API-SIGN:  p,q", "KC-API-SIGN: <redacted>,q"},
      {"header name case kept", "ok-access-sign:abc;rest", "ok-access-sign: <redacted>;rest"},
      {"json member spaces dropped", "{\"apiSecret\" : \"s3\"}", "{\"apiSecret\":\"<redacted>\"}"},
      {"json number is a secret too", "{\"apiSecret\": 42}", "{\"apiSecret\": \"<redacted>\"}"},
      {"json name case kept", "{\"APISECRET\":\"x\"}", "{\"APISECRET\":\"<redacted>\"}"},
      {"json empty string", "{\"token\":\"\"}", "{\"token\":\"<redacted>\"}"},
      {"two pem blocks keep text between", "a " + kPemA + " middle " + kPemB + " z",
       "a <redacted private key> middle <redacted private key> z"},
      {"public key stays", "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----"},
      {"jwt", "bearer-less " + kJwt + " end", "bearer-less <redacted jwt> end"},
      {"short jwt parts", "eyJabc.def.ghi", "eyJabc.def.ghi"},
      {"jwt not starting with eyJ", "abJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw",
       "abJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw"},
      {"plain text unchanged", "sync failed: HTTP 500 after 3 attempts", "sync failed: HTTP 500 after 3 attempts"},
      {"empty text", "", ""},
  });
}

TEST(RedactSecrets, GapsInTheBaseRulesAreClosed) {
  run_table({
      {"client_secret in query", "/apps/token?grant_type=refresh_token&client_id=42&client_secret=CS9&refresh_token=R1",
       "/apps/token?grant_type=refresh_token&client_id=42&client_secret=<redacted>&refresh_token=<redacted>"},
      {"underscore-prefixed token names", "id_token=a1&session_token=b2&x_token=c3&api_secret=d4",
       "id_token=<redacted>&session_token=<redacted>&x_token=<redacted>&api_secret=<redacted>"},
      {"oauth code as query parameter", "/callback?code=AUTHCODE123&state=s", "/callback?code=<redacted>&state=s"},
      {"oauth code at the start of a form body", "code=AUTHCODE123&grant_type=authorization_code",
       "code=<redacted>&grant_type=authorization_code"},
      {"code in prose keeps its value", "provider error code=429 retry", "provider error code=429 retry"},
      {"kraken futures headers", "APIKey: kfkey123\nAuthent: c2lnbmF0dXJl\nNonce: 5",
       "APIKey: <redacted>\nAuthent: <redacted>\nNonce: 5"},
      {"authentication header is not authent", "Authentication: required", "Authentication: required"},
      {"escaped quote inside json secret", R"({"apiSecret":"ab\"cd","x":1})", R"({"apiSecret":"<redacted>","x":1})"},
      {"escaped backslash before closing quote", R"({"secret":"ab\\","x":"y"})", R"({"secret":"<redacted>","x":"y"})"},
      {"unterminated escape still redacted", R"({"secret":"ab\")", R"({"secret":"<redacted>")"},
      {"credential map names", R"({"clientSecret":"c","otp":"123456","sk":"k","adk":"d","apiPassphrase":"p"})",
       R"({"clientSecret":"<redacted>","otp":"<redacted>","sk":"<redacted>","adk":"<redacted>","apiPassphrase":"<redacted>"})"},
      {"snake_case json names", R"({"api_secret":"a","client_secret":"b","access_token":"c","refresh_token":"d"})",
       R"({"api_secret":"<redacted>","client_secret":"<redacted>","access_token":"<redacted>","refresh_token":"<redacted>"})"},
      {"json signature", R"({"signature" : "abc"})", R"({"signature":"<redacted>"})"},
      {"harmless json names stay", R"({"skip":"x","task":"y","otpEnabled":"true"})",
       R"({"skip":"x","task":"y","otpEnabled":"true"})"},
      {"pem without end line", "reply: -----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBYr...", "reply: <redacted private key>"},
      {"closed block then cut-off block", kPemA + " mid -----BEGIN RSA PRIVATE KEY-----\nMIIE",
       "<redacted private key> mid <redacted private key>"},
      {"secret after non-ascii letter", "\xC3\xA9token=abc", "\xC3\xA9token=<redacted>"},
  });
}

// The venues' credential headers, in the shapes logs and error texts carry
// them. Each shape pairs two headers so a rule that runs past its own value
// (across a line break, into the next header's name) is caught.
TEST(RedactSecrets, NoSecretSurvivesInAnyShape) {
  const std::vector<std::string> headers = {
      "Authorization", "X-MBX-APIKEY",  "OK-ACCESS-KEY",   "OK-ACCESS-SIGN", "OK-ACCESS-PASSPHRASE",
      "X-BAPI-API-KEY", "X-BAPI-SIGN",  "API-Key",         "API-Sign",       "KC-API-KEY",
      "KC-API-SIGN",   "KC-API-PASSPHRASE", "ACCESS-KEY",  "ACCESS-SIGN",    "ACCESS-PASSPHRASE",
      "CB-ACCESS-KEY", "CB-ACCESS-SIGN", "APIKey",         "Authent"};
  // The value a user or venue would put in each header.
  const auto value_of = [](const std::string& header, const std::string& secret) {
    if (header == "Authorization") return "Bearer " + secret;
    if (header.ends_with("PASSPHRASE")) return "correct " + secret + " battery,staple;" + secret;
    return secret;
  };
  std::size_t tried = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string& h1 = headers[i];
    const std::string& h2 = headers[(i + 1) % headers.size()];
    const std::string a = "Qz7aSECRET" + std::to_string(i);
    const std::string b = "Wx9bSECRET" + std::to_string(i);
    const std::string v1 = value_of(h1, a);
    const std::string v2 = value_of(h2, b);
    const std::vector<std::string> shapes = {
        h1 + ": " + v1 + "\r\n" + h2 + ": " + v2,
        h1 + ": " + v1 + "\n" + h2 + ":" + v2 + "\nNonce: 5",
        h1 + ":" + v1 + "\r\n\r\n" + h2 + ":\t" + v2,
        "headers: " + h1 + ": " + a + ", " + h2 + ": " + b,
        h1 + ": " + a + " " + h2 + ": " + b,
        "{\"" + h1 + "\":\"" + v1 + "\",\"" + h2 + "\": \"" + v2 + "\"}",
        "{'" + h1 + "': '" + v1 + "', '" + h2 + "': '" + v2 + "'}",
        "{\"msg\":\"{\\\"" + h1 + "\\\":\\\"" + v1 + "\\\",\\\"" + h2 + "\\\":\\\"" + v2 + "\\\"}\"}",
        "url=https%3A%2F%2Fh%2F%3F" + h1 + "%3D" + a + "%26" + h2 + "%3D" + b,
        "sent " + h1 + "%3A%20" + a + "%0D%0A" + h2 + "%3A%20" + b,
    };
    for (const auto& shape : shapes) {
      // "=" after APIKey and Authent is no header form; only the others take it.
      if (shape.starts_with("url=") && (h1 == "Authent" || h2 == "Authent")) continue;
      const std::string out = redact_secrets(shape);
      ++tried;
      EXPECT_EQ(out.find("SECRET"), std::string::npos) << shape << "\n -> " << out;
      EXPECT_EQ(out.find("battery"), std::string::npos) << shape << "\n -> " << out;
      EXPECT_EQ(out.find("staple"), std::string::npos) << shape << "\n -> " << out;
    }
  }
  EXPECT_GT(tried, headers.size() * 8);
}

TEST(RedactSecrets, SecretFieldsUnderEveryName) {
  run_table({
      {"passphrase header does not swallow the next one", "OK-ACCESS-SIGN: s1\r\nOK-ACCESS-PASSPHRASE: P2",
       "OK-ACCESS-SIGN: <redacted>\r\nOK-ACCESS-PASSPHRASE: <redacted>"},
      {"scheme and credential stay on their line", "Authorization: Bearer\nX-MBX-APIKEY: k",
       "Authorization: <redacted>\nX-MBX-APIKEY: <redacted>"},
      {"header as json entry", R"({"X-MBX-APIKEY":"S1","recvWindow":"5000"})",
       R"({"X-MBX-APIKEY":"<redacted>","recvWindow":"5000"})"},
      {"header as dict entry", "{'KC-API-KEY': 'S1', 'KC-API-KEY-VERSION': '2'}",
       "{'KC-API-KEY': '<redacted>', 'KC-API-KEY-VERSION': '2'}"},
      {"authorization as json entry", R"({"Authorization": "Bearer S1"})", R"({"Authorization": "<redacted>"})"},
      {"venue secret names", R"({"secretKey":"a","secret_key":"b","api-secret":"c","privKey":"d","SECRET-KEY":"e"})",
       R"({"secretKey":"<redacted>","secret_key":"<redacted>","api-secret":"<redacted>","privKey":"<redacted>","SECRET-KEY":"<redacted>"})"},
      {"array value", R"({"secret":["S1","S2"],"n":1})", R"({"secret":"<redacted>","n":1})"},
      {"object value", R"({"apiKey":{"id":"S1"},"n":1})", R"({"apiKey":"<redacted>","n":1})"},
      {"number value", R"({"otp":123456})", R"({"otp":"<redacted>"})"},
      {"null and booleans say nothing", R"({"token":null,"secret":false})", R"({"token":null,"secret":false})"},
      {"json escaped in a string", R"({"msg":"{\"secret\":\"S1\",\"code\":7}"})",
       R"({"msg":"{\"secret\":\"<redacted>\",\"code\":7}"})"},
      {"escaped json with an array", R"(error: "{\"apiKey\":[\"S1\"]}")", R"(error: "{\"apiKey\":\"<redacted>\"}")"},
      {"kraken otp form field", "nonce=1&otp=123456&asset=XBT", "nonce=1&otp=<redacted>&asset=XBT"},
      {"percent-encoded signature", "next=%2Fapi%3Fsignature%3DS1ab%26x%3D1", "next=%2Fapi%3Fsignature%3D<redacted>%26x%3D1"},
      {"percent-encoded password", "r=%3Fpassword%3Dmy%20pass%26y%3D2", "r=%3Fpassword%3D<redacted>%26y%3D2"},
      {"password to the end of the field", "password=correct horse battery staple&x=1", "password=<redacted>&x=1"},
      {"passphrase with commas and semicolons", "passphrase=my,secret;pass", "passphrase=<redacted>"},
      {"passphrase header to the end of its line", "KC-API-PASSPHRASE: my,secret;pass\nnext line",
       "KC-API-PASSPHRASE: <redacted>\nnext line"},
      {"password in prose", "login failed, password: correct horse\nretry", "login failed, password: <redacted>\nretry"},
      {"api secret in prose", "API secret: S1 was refused", "API secret: <redacted> was refused"},
      {"url user part", "connect https://user:S1@db.example/x failed", "connect https://user:<redacted>@db.example/x failed"},
  });
}

TEST(RedactSecrets, OrdinaryTextStaysReadable) {
  run_table({
      {"status line", "HTTP 429 Too Many Requests; retry after 5 s", "HTTP 429 Too Many Requests; retry after 5 s"},
      {"percentages", "100% done, 50%3 left", "100% done, 50%3 left"},
      {"json without secrets", R"({"symbol":"BTCUSDT","qty":"0.5","key":"settings.theme","keyVersion":2})",
       R"({"symbol":"BTCUSDT","qty":"0.5","key":"settings.theme","keyVersion":2})"},
      {"escaped json without secrets", R"({"msg":"{\"code\":-1021,\"msg\":\"Timestamp outside\"}"})",
       R"({"msg":"{\"code\":-1021,\"msg\":\"Timestamp outside\"}"})"},
      {"encoded url without secrets", "u=https%3A%2F%2Fapi.example%2Fv1%3Fsymbol%3DBTC", "u=https%3A%2F%2Fapi.example%2Fv1%3Fsymbol%3DBTC"},
      {"url without a user part", "https://api.kraken.com:443/0/public/Time", "https://api.kraken.com:443/0/public/Time"},
      {"apostrophes", "the venue's reply: 'ok' isn't 'done'", "the venue's reply: 'ok' isn't 'done'"},
  });
}

TEST(RedactSecrets, InvalidUtf8AndLongInputs) {
  std::string bad = "\xFF\xFE secret=\xC3\x28zz&x=1";
  EXPECT_EQ(redact_secrets(bad), "\xFF\xFE secret=<redacted>&x=1");
  // Long runs are handled in linear time and fully replaced.
  std::string longv = "password=" + std::string(200000, 'a') + " tail";
  // A password runs to the end of its field: "tail" could be part of it.
  EXPECT_EQ(redact_secrets(longv), "password=<redacted>");
  std::string many;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    many += "t=1&";
    expected += "t=<redacted>&";
  }
  EXPECT_EQ(redact_secrets(many), expected);
}

TEST(RedactSecrets, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = redact_secrets("apiKey=x"); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto& r : results) {
    EXPECT_EQ(r, "apiKey=<redacted>");
  }
}

TEST(MaskSecret, CountsCharacters) {
  const std::string b4 = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  struct M {
    std::string input;
    std::string expected;
  };
  const M cases[] = {
      {"", b4},
      {"abcd", b4},
      {"abcde", b4 + " bcde"},
      {"ACC-123456789", b4 + " 6789"},
      // four two-byte characters are four characters, not eight
      {"\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8", b4},
      {"x\xC3\xA8\xC3\xA9\xF0\x9F\x94\x91z", b4 + " \xC3\xA8\xC3\xA9\xF0\x9F\x94\x91z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secret(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace kavro::security
