/*
 * Checks the display text of each NetError kind and the text helpers that feed it, mostly through
 * tables of input and expected output. Expected strings spell UTF-8 as raw bytes where the byte
 * count matters.
 */
#include "kavro/net/excerpt.hpp"

#include <gtest/gtest.h>

#include "kavro/net/error.hpp"

namespace kavro::net {
namespace {

// Status 503 with a delay of 0 must still print "retry after 0s": a delay of zero is a value,
// unlike nullopt, which drops the phrase.
TEST(NetErrorTest, DisplayTexts) {
  const struct {
    NetError error;
    const char* text;
  } cases[] = {
      {NetError::policy_violation("x"), "read-only policy violation: x"},
      {NetError::invalid_request("y"), "invalid request: y"},
      {NetError::http(500, http_body_snippet("")), "HTTP 500: "},
      {NetError::http(404, "not found"), "HTTP 404: not found"},
      {NetError::rate_limited(429, 30), "rate limited (HTTP 429), retry after 30s"},
      {NetError::rate_limited(429, std::nullopt), "rate limited (HTTP 429)"},
      {NetError::rate_limited(503, 0), "rate limited (HTTP 503), retry after 0s"},
      {NetError::timeout(), "request timed out"},
      {NetError::network("boom"), "network error: boom"},
      {NetError::unexpected_response("z"), "unexpected response: z"},
      {NetError::signing("credenziali API mancanti"), "signing failed: credenziali API mancanti"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// The row with "\n" pins that a line break stays inside the query, and the last row that two-byte
// characters around a marker survive whole.
TEST(ExcerptTest, RedactUrlQuery) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a?b?c d", "a?<redacted>?<redacted> d"},
      {"done?", "done?<redacted>"},
      {"no query here", "no query here"},
      {"error sending request (https://h/p?sig=abc&key=k)", "error sending request (https://h/p?<redacted>)"},
      {"url \"https://h/p?x=1\" failed", "url \"https://h/p?<redacted>\" failed"},
      {"to the end ?secret=1&b=2", "to the end ?<redacted>"},
      {"spans ?a=1\nb=2 then", "spans ?<redacted> then"},
      {"é?é é", "é?<redacted> é"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_query(c.in), c.out) << c.in;
}

TEST(ExcerptTest, BodySnippetCutsAtScalarValues) {
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "é";
  const std::string s = http_body_snippet(accents);
  // Each "é" is two bytes, so 300 scalars are 600 bytes; a cut at 300 bytes would keep 150.
  EXPECT_EQ(s.size(), 600u);
  EXPECT_EQ(s, accents.substr(0, 600));

  EXPECT_EQ(http_body_snippet("a\r\nb"), "a  b");
  EXPECT_EQ(http_body_snippet(""), "");
  // 299 letters and one four-byte character make exactly 300 scalars in 303 bytes, so that
  // character stays whole and "tail" is dropped.
  EXPECT_EQ(http_body_snippet(std::string(299, 'x') + "\xF0\x9F\x98\x80" + "tail"),
            std::string(299, 'x') + "\xF0\x9F\x98\x80");
  // An invalid byte counts as one replacement character.
  EXPECT_EQ(http_body_snippet("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(ExcerptTest, SingleLineText) {
  EXPECT_EQ(single_line_text("a\r\nb\nc\rd"), "a  b c d");
  // Far above the 300 scalars of http_body_snippet, to show that no such limit applies here.
  const std::string long_text(5000, 'q');
  EXPECT_EQ(single_line_text(long_text), long_text);
}

// In ED A0 80 the second byte is out of range after ED, so ED is replaced alone; A0 and 80 then
// fail as lead bytes, which makes three replacements.
TEST(ExcerptTest, Utf8LossyReplacesEachMaximalBadSequence) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3", "\xEF\xBF\xBD"},                                     // truncated
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                          // truncated three-byte, one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong lead and a lone continuation
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kavro::net
