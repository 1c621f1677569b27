/*
 * Pins down the stored JSON form, the reader's strictness, the size limit and the exact error
 * texts. Most cases build a map with map_of, serialise or parse it and compare whole strings, so a
 * change in member order, escaping or wording shows up as a failure. The tests share no state and
 * use no files.
 */
#include "kavro/security/credentials.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::security {
namespace {

// Takes C strings, so a value ends at its first NUL byte. A name given twice keeps its last value,
// as with set().
CredentialMap map_of(std::initializer_list<std::pair<const char*, const char*>> fields) {
  CredentialMap m;
  for (const auto& [k, v] : fields) {
    m.set(k, std::string_view(v));
  }
  return m;
}

TEST(CredentialMap, SerialisesCompactInByteOrder) {
  // Given out of order on purpose. 'Z' (0x5A) sorts before 'a' (0x61), so Zeta comes first, and
  // apiKey precedes apiSecret because 'K' is less than 'S'.
  auto m = map_of({{"passphrase", "P"}, {"apiSecret", "S"}, {"apiKey", "K"}, {"Zeta", "z"}});
  EXPECT_EQ(serialize_credential_map(m).view(), R"({"Zeta":"z","apiKey":"K","apiSecret":"S","passphrase":"P"})");
  EXPECT_EQ(serialize_credential_map(CredentialMap()).view(), "{}");
  auto escaped = map_of({{"k", "a\"b\\c\n\x01/\xC3\xA9"}});
  EXPECT_EQ(serialize_credential_map(escaped).view(), "{\"k\":\"a\\\"b\\\\c\\n\\u0001/\xC3\xA9\"}");
}

TEST(CredentialMap, PairsKeepTheLastValueAndRequireNamesMissingFields) {
  std::vector<std::pair<std::string, SecretString>> pairs;
  pairs.emplace_back("apiKey", SecretString("first"));
  pairs.emplace_back("apiSecret", SecretString("s"));
  pairs.emplace_back("apiKey", SecretString("second"));
  auto m = CredentialMap::from_pairs(std::move(pairs));
  // Three pairs but two names, so the repeated apiKey must not add an entry.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.get("apiKey")->view(), "second");
  auto missing = m.require("passphrase");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "campo credenziale mancante: passphrase");
}

TEST(CredentialBlob, SizeLimitAtTheBoundary) {
  // {"k":"…"} is 8 bytes around the value.
  auto at_limit = map_of({{"k", std::string(kMaxCredentialBlob - 8, 'a').c_str()}});
  auto blob = credential_blob(at_limit);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->size(), kMaxCredentialBlob);
  // One more value byte than at_limit, which makes 2561 in all, the smallest size that is refused.
  auto over = map_of({{"k", std::string(kMaxCredentialBlob - 7, 'a').c_str()}});
  auto refused = credential_blob(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SecurityError::too_large(2561));
  EXPECT_EQ(refused.error().display(), "credenziale troppo grande per Credential Manager (2561 byte, max 2560)");
}

TEST(CredentialBlob, ParsesStrictFlatObjects) {
  struct Ok {
    std::string blob;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Ok good[] = {
      {R"({"apiKey":"K","apiSecret":"S"})", {{"apiKey", "K"}, {"apiSecret", "S"}}},
      {" \n{ \"b\" : \"2\" ,\t\"a\":\"1\" }\r\n", {{"a", "1"}, {"b", "2"}}},
      {R"({"k":"first","k":"later"})", {{"k", "later"}}},
      {"{}", {}},
      {R"({"e":"\"\\\/\b\f\n\r\t\u00e9\ud83d\udd11"})", {{"e", "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x94\x91"}}},
      {"{\"u\":\"\xC3\xA8\"}", {{"u", "\xC3\xA8"}}},
  };
  // The size check comes before the lookups so that an unexpected extra member fails too, not just
  // a missing or wrong one.
  for (const auto& c : good) {
    auto m = parse_credential_blob(c.blob);
    ASSERT_TRUE(m.has_value()) << c.blob << ": " << m.error().display();
    ASSERT_EQ(m->size(), c.fields.size()) << c.blob;
    for (const auto& [k, v] : c.fields) {
      ASSERT_NE(m->get(k), nullptr) << k;
      EXPECT_EQ(m->get(k)->view(), v) << c.blob;
    }
  }
  // Each entry breaks one rule: no object, a value that is not a string, text after the object,
  // faulty punctuation, a bad escape, a raw control character or invalid UTF-8. The last one is a
  // surrogate encoded as three bytes.
  const char* bad[] = {
      "",
      "   ",
      R"({"apiKey":42})",
      R"({"apiKey":"K"} x)",
      R"({"apiKey":"K"}{})",
      R"(["K"])",
      R"({"apiKey":null})",
      R"({"a":{"b":"c"}})",
      R"({"a":"b",})",
      R"({"a" "b"})",
      R"({"a":"b")",
      R"({a:"b"})",
      R"({"a":"\x"})",
      R"({"a":"\ud800"})",
      R"({"a":"\u12"})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\xC3\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
  };
  for (const char* b : bad) {
    auto m = parse_credential_blob(b);
    ASSERT_FALSE(m.has_value()) << b;
    EXPECT_EQ(m.error().kind, SecurityError::Kind::InvalidFormat) << b;
    EXPECT_NE(m.error().display().find(" at line "), std::string::npos) << m.error().display();
  }
  auto positioned = parse_credential_blob("{\n  \"a\": 1}");
  ASSERT_FALSE(positioned.has_value());
  EXPECT_EQ(positioned.error().display(), "formato non valido: expected a string value at line 2 column 8");
}

TEST(CredentialBlob, RoundTripsEveryCharacterClass) {
  std::string all;
  // Starts at 1 because map_of would cut the value at a NUL byte. The next line adds characters of
  // two, three and four UTF-8 bytes.
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  all += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91";
  auto m = map_of({{"x", all.c_str()}, {"", ""}});
  // The serialised text is a temporary that lives until the end of this statement, long enough for
  // the parser to read through the view.
  auto back = parse_credential_blob(serialize_credential_map(m).view());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == m);
}

TEST(SecurityErrorDisplay, Texts) {
  const std::pair<SecurityError, const char*> cases[] = {
      {SecurityError::not_found(), "credenziale non trovata"},
      {SecurityError::db_key("file keystore non riconosciuto"), "chiave del database: file keystore non riconosciuto"},
      {SecurityError::invalid_format("x"), "formato non valido: x"},
      {SecurityError::dpapi("y"), "DPAPI: y"},
      {SecurityError::io_text("z"), "I/O: z"},
  };
  for (const auto& [e, text] : cases) {
    EXPECT_EQ(e.display(), text);
  }
  // The part after the prefix is the system's own message for ENOENT.
  EXPECT_EQ(SecurityError::io(ENOENT).display(), "I/O: No such file or directory");
}

TEST(AccountTarget, LowerCaseHyphenatedId) {
  // Parsed from upper case, so the comparison shows that the target name does not depend on how
  // the id was typed.
  auto id = core::Uuid::parse("0B9C2F4E-1D2A-4B3C-8D9E-0F1A2B3C4D5E");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(account_credential_target_name(*id), "Kamss/cjqiive/7m1v4a6d-3r3v-7c4i-1i0d-8h2c5k2q8d4k");
}

}  // namespace
}  // namespace kavro::security
