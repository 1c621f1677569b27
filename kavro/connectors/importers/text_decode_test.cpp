/*
 * Pins down how raw bytes become UTF-8 text by comparing results with exact expected bytes. Tables
 * of input and expected output run the encoding choice from byte-order mark to windows-1252
 * fallback, and the view form must give the same text as the copying form. Further tests check
 * when the view may alias its input, how many zero bytes tip the UTF-16 guess, and how malformed
 * UTF-8 is split into replacement characters. Label lookup and the single-encoding decoders are
 * then tested directly, without the detection step. Tests share no state, so their order does not
 * matter.
 */
#include "kavro/connectors/importers/text_decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::connectors::importers {
namespace {

// Takes ints because values such as 0xEF would be a narrowing error in a braced list of signed
// char. Appending one at a time also keeps zero bytes, which a string built from a plain literal
// would lose along with everything after them.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct DecodeCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(DecodeTextBytes, RulesInOrder) {
  // Puts the declaration at offset 2001, past the head that is searched. 0xC0 therefore decodes as
  // windows-1252 U+00C0 (C3 80), not as the Cyrillic U+0410 (D0 90) that windows-1251 would give.
  const std::string pad(2001, ' ');
  // Expected values are UTF-8 bytes: the pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
  // U+1F600, or F0 9F 98 80. Literals are split before a letter such as "A" because a hex escape
  // would swallow it as another digit. In the last case the whole input, ASCII included, collapses
  // to a single U+FFFD.
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"utf-8 mark alone", bytes({0xEF, 0xBB, 0xBF}), ""},
      {"utf-16le mark alone", bytes({0xFF, 0xFE}), ""},
      {"utf-16be mark alone", bytes({0xFE, 0xFF}), ""},
      {"utf-8 mark then malformed byte", bytes({0xEF, 0xBB, 0xBF, 0x61, 0xFF}), "a\xEF\xBF\xBD"},
      {"utf-16le guess", bytes({0x61, 0x00, 0x62, 0x00}), "ab"},
      {"utf-16be guess", bytes({0x00, 0x61, 0x00, 0x62}), "ab"},
      {"too short for the guess", bytes({0x00, 0x41, 0x00}), bytes({0x00, 0x41, 0x00})},
      {"utf-16le mark with odd trailing byte", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "A\xEF\xBF\xBD"},
      {"utf-16be mark with surrogate pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
      {"utf-16le unpaired surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), "\xEF\xBF\xBD" "A"},
      {"valid utf-8 declaring windows-1252 stays", "<meta charset=windows-1252>caf\xC3\xA9",
       "<meta charset=windows-1252>caf\xC3\xA9"},
      {"iso-8859-1 label means windows-1252", "<meta charset=\"iso-8859-1\">\xE9\x80",
       "<meta charset=\"iso-8859-1\">\xC3\xA9\xE2\x82\xAC"},
      {"windows-1251 declared", "<meta charset=windows-1251>\xC0", "<meta charset=windows-1251>\xD0\x90"},
      {"koi8-r declared with blanks and quote", "CHARSET = 'koi8-r' \xE1", "CHARSET = 'koi8-r' \xD0\x90"},
      {"invalid utf-8 declaring utf-8 falls back", "<meta charset=utf-8>\xE9", "<meta charset=utf-8>\xC3\xA9"},
      {"unknown label falls back", "charset=bogus\xE9", "charset=bogus\xC3\xA9"},
      {"declaration after the head is ignored", pad + "charset=windows-1251\xC0",
       pad + "charset=windows-1251\xC3\x80"},
      {"windows-1252 undefined byte is a C1 control", "\x81", "\xC2\x81"},
      {"replacement label", "charset=iso-2022-kr\xFF\xFE\xFD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_bytes(c.input), c.expected) << c.what;
    // Declared per case so that no decoded text carries over, and it must outlive the view, which
    // may point into it.
    std::string storage;
    EXPECT_EQ(decode_text_view(c.input, storage), c.expected) << c.what;
  }
}

TEST(DecodeTextView, UnchangedTextIsNotCopied) {
  for (const std::string& input : {std::string("Data;Prezzo\n05/03/2024;14,25\n"), std::string("caf\xC3\xA9"),
                                   std::string("\xEF\xBB\xBF" "a,b\n")}) {
    std::string storage;
    const std::string_view text = decode_text_view(input, storage);
    EXPECT_EQ(text, decode_text_bytes(input));
    // The view may start later than the input but must end exactly where it ends. This admits the
    // third input, whose view skips the three mark bytes, while still proving that the text lies
    // in the caller's buffer.
    EXPECT_TRUE(text.data() >= input.data() && text.data() + text.size() == input.data() + input.size()) << input;
    EXPECT_TRUE(storage.empty());
  }
  std::string storage;
  // A lone 0xE9 opens a three-byte UTF-8 sequence that never completes, so the text must be
  // converted and the result has to live in storage.
  const std::string latin1 = "caf\xE9";
  EXPECT_EQ(decode_text_view(latin1, storage), "caf\xC3\xA9");
  EXPECT_EQ(storage, "caf\xC3\xA9");
}

TEST(DecodeTextBytes, ZeroByteThreshold) {
  // 25 % zero high bytes: not UTF-16, and valid UTF-8 with NULs comes out unchanged.
  std::string quarter;
  // The explicit length 2 keeps the zero byte. One pair in four has a zero second byte, 25 of 100.
  for (int i = 0; i < 100; ++i) {
    quarter += (i % 4 == 0) ? std::string("a\0", 2) : std::string("ab");
  }
  EXPECT_EQ(decode_text_bytes(quarter), quarter);
  // 40 % zero high bytes: read as UTF-16LE.
  std::string forty;
  // Two pairs in five have a zero second byte, 40 of 100. The cut-off is thus only fixed to lie
  // between the two shares.
  for (int i = 0; i < 100; ++i) forty += (i % 5 < 2) ? std::string("a\0", 2) : std::string("bc");
  const std::string decoded = decode_text_bytes(forty);
  // The first two pairs, 61 00 61 00, become "aa" as UTF-16LE; left undecoded, the second byte
  // would still be zero.
  EXPECT_EQ(decoded.substr(0, 2), "aa");
  EXPECT_NE(decoded, forty);
}

TEST(DecodeUtf8Lossy, MaximalSubparts) {
  // A prefix that could still have become a valid sequence counts as one error: E2 82 before "A"
  // gives one U+FFFD. ED cannot be followed by A0, nor F4 by 90, so there each byte is replaced
  // separately, giving three and four.
  const DecodeCase cases[] = {
      {"truncated three-byte sequence", bytes({0xE2, 0x82, 0x41}), "\xEF\xBF\xBD" "A"},
      {"surrogate encoded", bytes({0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", bytes({0xC0, 0xAF}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated at end", bytes({0x61, 0xF0, 0x9F, 0x98}), "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.what;
}

TEST(EncodingLabels, LookupIsCaseInsensitiveAndTrimmed) {
  EXPECT_EQ(encoding_for_label(" Latin1\t"), Encoding::Windows1252);
  EXPECT_EQ(encoding_for_label("SHIFT_JIS"), Encoding::ShiftJis);
  EXPECT_EQ(encoding_for_label("unicode"), Encoding::Utf16Le);
  EXPECT_EQ(encoding_for_label("x-user-defined"), Encoding::XUserDefined);
  // Near misses are not repaired: "latin1" is a label, the hyphenated spelling is not.
  EXPECT_FALSE(encoding_for_label("latin-1").has_value());
  EXPECT_FALSE(encoding_for_label("").has_value());
}

TEST(DecodeWith, EveryEncodingDecodesAsciiAndNeverFails) {
  // Each decoder (own or ICU) opens and passes ASCII through; random high
  // bytes never make it fail.
  const Encoding all[] = {
      Encoding::Ibm866,      Encoding::Iso8859_2,   Encoding::Iso8859_8I,  Encoding::Iso8859_16,
      Encoding::Koi8U,       Encoding::Macintosh,   Encoding::Windows874,  Encoding::Windows1250,
      Encoding::Windows1258, Encoding::XMacCyrillic, Encoding::Gbk,        Encoding::Gb18030,
      Encoding::Big5,        Encoding::EucJp,       Encoding::Iso2022Jp,   Encoding::ShiftJis,
      Encoding::EucKr,
  };
  for (const Encoding e : all) {
    EXPECT_EQ(decode_with(e, "Ticket 42"), "Ticket 42") << encoding_name(e);
    // Only non-emptiness is checked, since the result differs by encoding. The final 1B 24 begins
    // an ISO-2022-JP escape sequence that is cut short, so end of input inside an escape is
    // covered too.
    EXPECT_FALSE(decode_with(e, bytes({0x80, 0xFF, 0xA1, 0x1B, 0x24})).empty()) << encoding_name(e);
  }
  // Known characters catch a wrong mapping table, which the ASCII check would miss: 82 A0 is
  // U+3042, written E3 81 82.
  EXPECT_EQ(decode_with(Encoding::ShiftJis, bytes({0x82, 0xA0})), "\xE3\x81\x82");  // あ
  EXPECT_EQ(decode_with(Encoding::EucKr, bytes({0xB0, 0xA1})), "\xEA\xB0\x80");     // 가
  EXPECT_EQ(decode_with(Encoding::Gbk, bytes({0xC4, 0xE3})), "\xE4\xBD\xA0");       // 你
  EXPECT_EQ(decode_with(Encoding::Iso8859_2, bytes({0xA3})), "\xC5\x81");          // Ł
}

}  // namespace
}  // namespace kavro::connectors::importers
