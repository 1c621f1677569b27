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
      {"value ends at comma", "KC-API-PASSPHRASE:  p,q", "KC-API-PASSPHRASE: <redacted>,q"},
      {"header name case kept", "ok-access-sign:abc;rest", "ok-access-sign: <redacted>;rest"},
      {"json member spaces dropped", "{\"apiSecret\" : \"s3\"}", "{\"apiSecret\":\"<redacted>\"}"},
      {"json number left alone", "{\"apiSecret\": 42}", "{\"apiSecret\": 42}"},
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

TEST(RedactSecrets, InvalidUtf8AndLongInputs) {
  std::string bad = "\xFF\xFE secret=\xC3\x28zz&x=1";
  EXPECT_EQ(redact_secrets(bad), "\xFF\xFE secret=<redacted>&x=1");
  // Long runs are handled in linear time and fully replaced.
  std::string longv = "password=" + std::string(200000, 'a') + " tail";
  EXPECT_EQ(redact_secrets(longv), "password=<redacted> tail");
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
