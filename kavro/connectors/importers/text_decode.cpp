/*
 * Turns the bytes of a text file into UTF-8, whatever encoding they are in. decode_text_view tries
 * byte-order marks, then the zero-byte pattern of unmarked UTF-16, then a UTF-8 check, then a
 * charset declaration near the start, and ends with windows-1252, which accepts every byte, so
 * there is a result for any input. Text that is valid UTF-8 is passed on as a view without
 * copying; the rest is decoded into storage owned by the caller. Sequences that cannot be decoded
 * become U+FFFD instead of errors. Some decoders are written here and the others run through ICU,
 * chosen by a table.
 */
#include "kavro/connectors/importers/text_decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kavro/connectors/importers/huge_pages.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

// Limits both the count of zero bytes and the search for a charset declaration to the start of the
// file, so their cost does not grow with its size.
constexpr std::size_t kHeadBytes = 2000;

// Ties an encoding to its standard name and to the converter that decodes it. The two names may
// differ, as with EUC-KR, which is decoded by windows-949.
struct EncodingInfo {
  Encoding encoding;
  std::string_view name;
  // The ICU converter that implements the standard's decoder; empty for the
  // decoders written here.
  const char* icu_name;
};

// UTF-8 has to stay first because info falls back on entry 0. An entry without an ICU name needs
// its own case in decode_with, since the default branch there passes the name on to ICU.
// ISO-8859-8 and ISO-8859-8-I share a converter: they differ in text direction, not in what the
// bytes mean.
constexpr std::array<EncodingInfo, 40> kEncodings{{
    {Encoding::Utf8, "UTF-8", ""},
    {Encoding::Ibm866, "IBM866", "ibm-866"},
    {Encoding::Iso8859_2, "ISO-8859-2", "ISO-8859-2"},
    {Encoding::Iso8859_3, "ISO-8859-3", "ISO-8859-3"},
    {Encoding::Iso8859_4, "ISO-8859-4", "ISO-8859-4"},
    {Encoding::Iso8859_5, "ISO-8859-5", "ISO-8859-5"},
    {Encoding::Iso8859_6, "ISO-8859-6", "ISO-8859-6"},
    {Encoding::Iso8859_7, "ISO-8859-7", "ISO-8859-7"},
    {Encoding::Iso8859_8, "ISO-8859-8", "ISO-8859-8"},
    {Encoding::Iso8859_8I, "ISO-8859-8-I", "ISO-8859-8"},
    {Encoding::Iso8859_10, "ISO-8859-10", "ISO-8859-10"},
    {Encoding::Iso8859_13, "ISO-8859-13", "ISO-8859-13"},
    {Encoding::Iso8859_14, "ISO-8859-14", "ISO-8859-14"},
    {Encoding::Iso8859_15, "ISO-8859-15", "ISO-8859-15"},
    {Encoding::Iso8859_16, "ISO-8859-16", "ISO-8859-16"},
    {Encoding::Koi8R, "KOI8-R", "KOI8-R"},
    {Encoding::Koi8U, "KOI8-U", "KOI8-U"},
    {Encoding::Macintosh, "macintosh", "macintosh"},
    {Encoding::Windows874, "windows-874", "windows-874"},
    {Encoding::Windows1250, "windows-1250", "windows-1250"},
    {Encoding::Windows1251, "windows-1251", "windows-1251"},
    {Encoding::Windows1252, "windows-1252", ""},
    {Encoding::Windows1253, "windows-1253", "windows-1253"},
    {Encoding::Windows1254, "windows-1254", "windows-1254"},
    {Encoding::Windows1255, "windows-1255", "windows-1255"},
    {Encoding::Windows1256, "windows-1256", "windows-1256"},
    {Encoding::Windows1257, "windows-1257", "windows-1257"},
    {Encoding::Windows1258, "windows-1258", "windows-1258"},
    {Encoding::XMacCyrillic, "x-mac-cyrillic", "x-mac-cyrillic"},
    // The standard decodes GBK with the gb18030 decoder.
    {Encoding::Gbk, "GBK", "gb18030"},
    {Encoding::Gb18030, "gb18030", "gb18030"},
    {Encoding::Big5, "Big5", "Big5-HKSCS"},
    {Encoding::EucJp, "EUC-JP", "EUC-JP"},
    {Encoding::Iso2022Jp, "ISO-2022-JP", "ISO-2022-JP"},
    {Encoding::ShiftJis, "Shift_JIS", "windows-31j"},
    {Encoding::EucKr, "EUC-KR", "windows-949"},
    {Encoding::Replacement, "replacement", ""},
    {Encoding::Utf16Be, "UTF-16BE", ""},
    {Encoding::Utf16Le, "UTF-16LE", ""},
    {Encoding::XUserDefined, "x-user-defined", ""},
}};

// Labels are stored in lower case and sorted by byte value, because encoding_for_label lowers its
// input and then searches by halves. The order is not numeric: iso-8859-10 comes before
// iso-8859-2. An entry put in the wrong place could make itself or others impossible to find.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// The standard's "Names and labels" table, sorted by label.
constexpr Label kLabels[] = {
    {"866", Encoding::Ibm866},
    {"ansi_x3.4-1968", Encoding::Windows1252},
    {"arabic", Encoding::Iso8859_6},
    {"ascii", Encoding::Windows1252},
    {"asmo-708", Encoding::Iso8859_6},
    {"big5", Encoding::Big5},
    {"big5-hkscs", Encoding::Big5},
    {"chinese", Encoding::Gbk},
    {"cn-big5", Encoding::Big5},
    {"cp1250", Encoding::Windows1250},
    {"cp1251", Encoding::Windows1251},
    {"cp1252", Encoding::Windows1252},
    {"cp1253", Encoding::Windows1253},
    {"cp1254", Encoding::Windows1254},
    {"cp1255", Encoding::Windows1255},
    {"cp1256", Encoding::Windows1256},
    {"cp1257", Encoding::Windows1257},
    {"cp1258", Encoding::Windows1258},
    {"cp819", Encoding::Windows1252},
    {"cp866", Encoding::Ibm866},
    {"csbig5", Encoding::Big5},
    {"cseuckr", Encoding::EucKr},
    {"cseucpkdfmtjapanese", Encoding::EucJp},
    {"csgb2312", Encoding::Gbk},
    {"csibm866", Encoding::Ibm866},
    {"csiso2022jp", Encoding::Iso2022Jp},
    {"csiso2022kr", Encoding::Replacement},
    {"csiso58gb231280", Encoding::Gbk},
    {"csiso88596e", Encoding::Iso8859_6},
    {"csiso88596i", Encoding::Iso8859_6},
    {"csiso88598e", Encoding::Iso8859_8},
    {"csiso88598i", Encoding::Iso8859_8I},
    {"csisolatin1", Encoding::Windows1252},
    {"csisolatin2", Encoding::Iso8859_2},
    {"csisolatin3", Encoding::Iso8859_3},
    {"csisolatin4", Encoding::Iso8859_4},
    {"csisolatin5", Encoding::Windows1254},
    {"csisolatin6", Encoding::Iso8859_10},
    {"csisolatin9", Encoding::Iso8859_15},
    {"csisolatinarabic", Encoding::Iso8859_6},
    {"csisolatincyrillic", Encoding::Iso8859_5},
    {"csisolatingreek", Encoding::Iso8859_7},
    {"csisolatinhebrew", Encoding::Iso8859_8},
    {"cskoi8r", Encoding::Koi8R},
    {"csksc56011987", Encoding::EucKr},
    {"csmacintosh", Encoding::Macintosh},
    {"csshiftjis", Encoding::ShiftJis},
    {"csunicode", Encoding::Utf16Le},
    {"cyrillic", Encoding::Iso8859_5},
    {"dos-874", Encoding::Windows874},
    {"ecma-114", Encoding::Iso8859_6},
    {"ecma-118", Encoding::Iso8859_7},
    {"elot_928", Encoding::Iso8859_7},
    {"euc-jp", Encoding::EucJp},
    {"euc-kr", Encoding::EucKr},
    {"gb18030", Encoding::Gb18030},
    {"gb2312", Encoding::Gbk},
    {"gb_2312", Encoding::Gbk},
    {"gb_2312-80", Encoding::Gbk},
    {"gbk", Encoding::Gbk},
    {"greek", Encoding::Iso8859_7},
    {"greek8", Encoding::Iso8859_7},
    {"hebrew", Encoding::Iso8859_8},
    {"hz-gb-2312", Encoding::Replacement},
    {"ibm819", Encoding::Windows1252},
    {"ibm866", Encoding::Ibm866},
    {"iso-10646-ucs-2", Encoding::Utf16Le},
    {"iso-2022-cn", Encoding::Replacement},
    {"iso-2022-cn-ext", Encoding::Replacement},
    {"iso-2022-jp", Encoding::Iso2022Jp},
    {"iso-2022-kr", Encoding::Replacement},
    {"iso-8859-1", Encoding::Windows1252},
    {"iso-8859-10", Encoding::Iso8859_10},
    {"iso-8859-11", Encoding::Windows874},
    {"iso-8859-13", Encoding::Iso8859_13},
    {"iso-8859-14", Encoding::Iso8859_14},
    {"iso-8859-15", Encoding::Iso8859_15},
    {"iso-8859-16", Encoding::Iso8859_16},
    {"iso-8859-2", Encoding::Iso8859_2},
    {"iso-8859-3", Encoding::Iso8859_3},
    {"iso-8859-4", Encoding::Iso8859_4},
    {"iso-8859-5", Encoding::Iso8859_5},
    {"iso-8859-6", Encoding::Iso8859_6},
    {"iso-8859-6-e", Encoding::Iso8859_6},
    {"iso-8859-6-i", Encoding::Iso8859_6},
    {"iso-8859-7", Encoding::Iso8859_7},
    {"iso-8859-8", Encoding::Iso8859_8},
    {"iso-8859-8-e", Encoding::Iso8859_8},
    {"iso-8859-8-i", Encoding::Iso8859_8I},
    {"iso-8859-9", Encoding::Windows1254},
    {"iso-ir-100", Encoding::Windows1252},
    {"iso-ir-101", Encoding::Iso8859_2},
    {"iso-ir-109", Encoding::Iso8859_3},
    {"iso-ir-110", Encoding::Iso8859_4},
    {"iso-ir-126", Encoding::Iso8859_7},
    {"iso-ir-127", Encoding::Iso8859_6},
    {"iso-ir-138", Encoding::Iso8859_8},
    {"iso-ir-144", Encoding::Iso8859_5},
    {"iso-ir-148", Encoding::Windows1254},
    {"iso-ir-149", Encoding::EucKr},
    {"iso-ir-157", Encoding::Iso8859_10},
    {"iso-ir-58", Encoding::Gbk},
    {"iso8859-1", Encoding::Windows1252},
    {"iso8859-10", Encoding::Iso8859_10},
    {"iso8859-11", Encoding::Windows874},
    {"iso8859-13", Encoding::Iso8859_13},
    {"iso8859-14", Encoding::Iso8859_14},
    {"iso8859-15", Encoding::Iso8859_15},
    {"iso8859-2", Encoding::Iso8859_2},
    {"iso8859-3", Encoding::Iso8859_3},
    {"iso8859-4", Encoding::Iso8859_4},
    {"iso8859-5", Encoding::Iso8859_5},
    {"iso8859-6", Encoding::Iso8859_6},
    {"iso8859-7", Encoding::Iso8859_7},
    {"iso8859-8", Encoding::Iso8859_8},
    {"iso8859-9", Encoding::Windows1254},
    {"iso88591", Encoding::Windows1252},
    {"iso885910", Encoding::Iso8859_10},
    {"iso885911", Encoding::Windows874},
    {"iso885913", Encoding::Iso8859_13},
    {"iso885914", Encoding::Iso8859_14},
    {"iso885915", Encoding::Iso8859_15},
    {"iso88592", Encoding::Iso8859_2},
    {"iso88593", Encoding::Iso8859_3},
    {"iso88594", Encoding::Iso8859_4},
    {"iso88595", Encoding::Iso8859_5},
    {"iso88596", Encoding::Iso8859_6},
    {"iso88597", Encoding::Iso8859_7},
    {"iso88598", Encoding::Iso8859_8},
    {"iso88599", Encoding::Windows1254},
    {"iso_8859-1", Encoding::Windows1252},
    {"iso_8859-15", Encoding::Iso8859_15},
    {"iso_8859-1:1987", Encoding::Windows1252},
    {"iso_8859-2", Encoding::Iso8859_2},
    {"iso_8859-2:1987", Encoding::Iso8859_2},
    {"iso_8859-3", Encoding::Iso8859_3},
    {"iso_8859-3:1988", Encoding::Iso8859_3},
    {"iso_8859-4", Encoding::Iso8859_4},
    {"iso_8859-4:1988", Encoding::Iso8859_4},
    {"iso_8859-5", Encoding::Iso8859_5},
    {"iso_8859-5:1988", Encoding::Iso8859_5},
    {"iso_8859-6", Encoding::Iso8859_6},
    {"iso_8859-6:1987", Encoding::Iso8859_6},
    {"iso_8859-7", Encoding::Iso8859_7},
    {"iso_8859-7:1987", Encoding::Iso8859_7},
    {"iso_8859-8", Encoding::Iso8859_8},
    {"iso_8859-8:1988", Encoding::Iso8859_8},
    {"iso_8859-9", Encoding::Windows1254},
    {"iso_8859-9:1989", Encoding::Windows1254},
    {"koi", Encoding::Koi8R},
    {"koi8", Encoding::Koi8R},
    {"koi8-r", Encoding::Koi8R},
    {"koi8-ru", Encoding::Koi8U},
    {"koi8-u", Encoding::Koi8U},
    {"koi8_r", Encoding::Koi8R},
    {"korean", Encoding::EucKr},
    {"ks_c_5601-1987", Encoding::EucKr},
    {"ks_c_5601-1989", Encoding::EucKr},
    {"ksc5601", Encoding::EucKr},
    {"ksc_5601", Encoding::EucKr},
    {"l1", Encoding::Windows1252},
    {"l2", Encoding::Iso8859_2},
    {"l3", Encoding::Iso8859_3},
    {"l4", Encoding::Iso8859_4},
    {"l5", Encoding::Windows1254},
    {"l6", Encoding::Iso8859_10},
    {"l9", Encoding::Iso8859_15},
    {"latin1", Encoding::Windows1252},
    {"latin2", Encoding::Iso8859_2},
    {"latin3", Encoding::Iso8859_3},
    {"latin4", Encoding::Iso8859_4},
    {"latin5", Encoding::Windows1254},
    {"latin6", Encoding::Iso8859_10},
    {"logical", Encoding::Iso8859_8I},
    {"mac", Encoding::Macintosh},
    {"macintosh", Encoding::Macintosh},
    {"ms932", Encoding::ShiftJis},
    {"ms_kanji", Encoding::ShiftJis},
    {"replacement", Encoding::Replacement},
    {"shift-jis", Encoding::ShiftJis},
    {"shift_jis", Encoding::ShiftJis},
    {"sjis", Encoding::ShiftJis},
    {"sun_eu_greek", Encoding::Iso8859_7},
    {"tis-620", Encoding::Windows874},
    {"ucs-2", Encoding::Utf16Le},
    {"unicode", Encoding::Utf16Le},
    {"unicode-1-1-utf-8", Encoding::Utf8},
    {"unicode11utf8", Encoding::Utf8},
    {"unicode20utf8", Encoding::Utf8},
    {"unicodefeff", Encoding::Utf16Le},
    {"unicodefffe", Encoding::Utf16Be},
    {"us-ascii", Encoding::Windows1252},
    {"utf-16", Encoding::Utf16Le},
    {"utf-16be", Encoding::Utf16Be},
    {"utf-16le", Encoding::Utf16Le},
    {"utf-8", Encoding::Utf8},
    {"utf8", Encoding::Utf8},
    {"visual", Encoding::Iso8859_8},
    {"windows-1250", Encoding::Windows1250},
    {"windows-1251", Encoding::Windows1251},
    {"windows-1252", Encoding::Windows1252},
    {"windows-1253", Encoding::Windows1253},
    {"windows-1254", Encoding::Windows1254},
    {"windows-1255", Encoding::Windows1255},
    {"windows-1256", Encoding::Windows1256},
    {"windows-1257", Encoding::Windows1257},
    {"windows-1258", Encoding::Windows1258},
    {"windows-31j", Encoding::ShiftJis},
    {"windows-874", Encoding::Windows874},
    {"windows-949", Encoding::EucKr},
    {"x-cp1250", Encoding::Windows1250},
    {"x-cp1251", Encoding::Windows1251},
    {"x-cp1252", Encoding::Windows1252},
    {"x-cp1253", Encoding::Windows1253},
    {"x-cp1254", Encoding::Windows1254},
    {"x-cp1255", Encoding::Windows1255},
    {"x-cp1256", Encoding::Windows1256},
    {"x-cp1257", Encoding::Windows1257},
    {"x-cp1258", Encoding::Windows1258},
    {"x-euc-jp", Encoding::EucJp},
    {"x-gbk", Encoding::Gbk},
    {"x-mac-cyrillic", Encoding::XMacCyrillic},
    {"x-mac-roman", Encoding::Macintosh},
    {"x-mac-ukrainian", Encoding::XMacCyrillic},
    {"x-sjis", Encoding::ShiftJis},
    {"x-unicode20utf8", Encoding::Utf8},
    {"x-user-defined", Encoding::XUserDefined},
    {"x-x-big5", Encoding::Big5},
};

// windows-1252 bytes 80..9F; the five bytes the code page leaves undefined
// decode to the C1 controls of the same value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The five blanks that may surround a label; vertical tab is not among them. It does not depend on
// the locale, unlike isspace.
bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Changes A to Z alone and leaves bytes from 0x80 up as they are, so it can run over UTF-8 text
// without damaging it.
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads two bytes per unit and joins surrogate pairs. The pair D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = U+1F600. A mark at the start is not removed here; decode_text_view cuts it off
// before calling.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<char16_t> lead_surrogate;
  // The division ignores an odd last byte, so the loop cannot read past the end; that byte is
  // accounted for after the loop.
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    const auto cu = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    // A lead surrogate waits for the next unit. If that is a trail, both make one character. If
    // not, the lead becomes U+FFFD and the unit goes on to be judged below by itself, so a letter
    // after a broken lead is kept.
    if (lead_surrogate) {
      const char16_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (cu >= 0xDC00 && cu <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (cu - 0xDC00));
        continue;
      }
      append_utf8(out, 0xFFFD);
    }
    if (cu >= 0xD800 && cu <= 0xDBFF) {
      lead_surrogate = cu;
    } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
      // A trail surrogate with no lead before it.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, cu);
    }
  }
  // A lead still waiting and an odd last byte both mean that the text was cut short; together they
  // give one U+FFFD, not two.
  if (lead_surrogate || bytes.size() % 2 != 0) append_utf8(out, 0xFFFD);
  return out;
}

// Each byte maps to one character, so this cannot fail, and that makes it fit as the last resort
// of the other functions.
std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  // A starting size, not a limit: characters from 0x80 up take two or three bytes in UTF-8, and
  // the string grows if there are many.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else if (b < 0xA0) {
      // The table starts at byte 0x80, so 0x80 takes entry 0 (U+20AC) and 0x93 takes entry 19
      // (U+201C).
      append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      // From A0 up the byte value is the code point: E9 is U+00E9.
      append_utf8(out, b);
    }
  }
  return out;
}

// ICU calls this for input that its converter cannot map. It writes one U+FFFD into the output and
// so lets the conversion continue.
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  *err = U_ZERO_ERROR;
  // The error code has been cleared just before because ICU functions return at once when handed a
  // failure, and because a code left set would stop the conversion.
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// Lets unique_ptr close the converter on whichever return decode_icu takes.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts in rounds through a fixed buffer of UTF-16 units, and each round is re-encoded as UTF-8
// right away. The extra memory therefore stays the same size however long the input is.
std::string decode_icu(const char* name, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name, &err));
  if (U_FAILURE(err) || !conv) {
    // Every converter named in the table ships with ICU; keep going on the
    // fallback so that decoding still never fails.
    return decode_windows1252(bytes);
  }
  // Replaces the converter's default handling of bad input, so that broken bytes come out in the
  // same way as from the decoders written here.
  ucnv_setToUCallBack(conv.get(), substitute_replacement, nullptr, nullptr, nullptr, &err);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::vector<UChar> buffer(16384);
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  // Lives outside emit because a surrogate pair can be split by the end of the buffer: the lead is
  // the last unit of one round and its trail the first of the next.
  std::optional<UChar> pending_lead;
  auto emit = [&](const UChar* begin, const UChar* end) {
    for (const UChar* p = begin; p < end; ++p) {
      const UChar u = *p;
      if (pending_lead) {
        const UChar lead = *pending_lead;
        pending_lead.reset();
        // Same joining rule as in decode_utf16, with the difference that the units come from ICU
        // in pieces.
        if (u >= 0xDC00 && u <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (u - 0xDC00u));
          continue;
        }
        append_utf8(out, 0xFFFD);
      }
      if (u >= 0xD800 && u <= 0xDBFF) {
        pending_lead = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(out, 0xFFFD);
      } else {
        append_utf8(out, u);
      }
    }
  };
  for (;;) {
    UChar* target = buffer.data();
    // The code must be reset in each round: after a full buffer it still holds the overflow, and
    // ICU does nothing when called with a failure.
    err = U_ZERO_ERROR;
    // ICU moves source and target forward, so the next round goes on where this one stopped. The
    // flag true says that no more input will follow, which makes ICU report a sequence cut off at
    // the end instead of keeping it back.
    ucnv_toUnicode(conv.get(), &target, buffer.data() + buffer.size(), &source, source_end, nullptr,
                   true, &err);
    // Runs before the status is looked at, since a round that ends in overflow has still filled
    // the buffer with good output.
    emit(buffer.data(), target);
    // Overflow means just that the buffer is full and more is to come; any other status ends the
    // loop.
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  // After the last round no trail can follow any more.
  if (pending_lead) append_utf8(out, 0xFFFD);
  return out;
}

// A plain search in forty entries, made once per decoded text and not per character. An encoding
// missing from the table gets the UTF-8 entry, so the reference is valid in either case.
const EncodingInfo& info(Encoding encoding) {
  for (const auto& e : kEncodings) {
    if (e.encoding == encoding) return e;
  }
  return kEncodings[0];
}

}  // namespace

// The view points to a string literal and stays valid for the whole run.
std::string_view encoding_name(Encoding encoding) { return info(encoding).name; }

// Accepts a label as written in a file, in any case and with blanks around it: " Latin1 " is
// looked up as latin1 and gives windows-1252. Empty and unknown labels give nullopt.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_ws(label.back())) label.remove_suffix(1);
  // The longest label in the table has 19 characters, so the limit of 32 turns away no real one
  // and avoids copying long junk.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string lower(label);
  for (char& c : lower) c = ascii_lower_char(c);
  const auto* begin = std::begin(kLabels);
  const auto* end = std::end(kLabels);
  // Finds the first label that is not less than the key. That may be a neighbour of an unknown
  // key, hence the comparison for equality afterwards.
  const auto* it = std::lower_bound(begin, end, lower,
                                    [](const Label& l, const std::string& key) { return l.label < key; });
  if (it != end && it->label == lower) return it->encoding;
  return std::nullopt;
}

// Finds the first charset=label in any kind of text, such as an XML or HTML head. In
// charset="Shift_JIS" the word is matched without regard to case, the opening quote is stepped
// over, and the label ends at the closing quote because a quote is no label character.
std::optional<Encoding> charset_label_encoding(std::string_view text) {
  static constexpr std::string_view kWord = "charset";
  auto label_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '-';
  };
  // Steps over Unicode blanks, one code point at a time. q runs ahead and p follows only after a
  // blank, so the result is the start of the first character that is not one.
  auto skip_ws = [&](std::size_t p) {
    while (p < text.size()) {
      std::size_t q = p;
      const char32_t cp = next_code_point(text, q);
      if (!is_white_space(cp)) break;
      p = q;
    }
    return p;
  };
  // Written as a sum because text.size() - kWord.size() would wrap around to a huge number for a
  // text shorter than the word.
  for (std::size_t start = 0; start + kWord.size() <= text.size(); ++start) {
    bool word = true;
    for (std::size_t i = 0; i < kWord.size(); ++i) {
      if (ascii_lower_char(text[start + i]) != kWord[i]) {
        word = false;
        break;
      }
    }
    if (!word) continue;
    std::size_t p = skip_ws(start + kWord.size());
    // The word may occur in running text; without an equals sign the search goes on from the next
    // start.
    if (p >= text.size() || text[p] != '=') continue;
    p = skip_ws(p + 1);
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    const std::size_t label_begin = p;
    while (p < text.size() && label_char(text[p])) ++p;
    // An equals sign with no label behind it is not a declaration, so a later one can still count.
    if (p == label_begin) continue;
    // The first declaration decides, also when its label is unknown.
    return encoding_for_label(text.substr(label_begin, p - label_begin));
  }
  return std::nullopt;
}

namespace {

// What a UTF-8 lead byte of 0x80 or more allows: the sequence length (0 for a
// byte that cannot start one) and the range of the second byte, which excludes
// overlong forms, surrogates and code points past U+10FFFF.
struct Utf8Lead {
  // Counts the lead byte itself: 2, 3 or 4. Callers test for 0 before they use the range.
  std::size_t len;
  unsigned char lo;
  unsigned char hi;
};

// C0 and C1 could only start overlong forms, and bytes from F5 up would pass U+10FFFF, so both
// groups get length 0, as do stray continuation bytes. After E0 the second byte starts at A0 and
// after F0 at 90, which rules out overlong forms; after ED it ends at 9F, before the surrogates,
// and after F4 at 8F, the last byte that stays within U+10FFFF.
inline Utf8Lead utf8_lead(unsigned char b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    return {3, static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80), static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF)};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    return {4, static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80), static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF)};
  }
  return {0, 0x80, 0xBF};
}

// Checks UTF-8 from `p` up to `end`. Gives `end` when all of it is valid, the
// start of a sequence that the range cuts short, or nullptr at malformed
// input.
const unsigned char* check_utf8(const unsigned char* p, const unsigned char* const end) {
  while (p < end) {
    // Eight ASCII bytes at a time: the common case of statement text.
    if (end - p >= 8) {
      // memcpy reads the eight bytes whatever their alignment. The mask picks the top bit of each,
      // and if none is set all eight are ASCII. If one is set, the code below takes a single
      // character and the fast test is tried again after it.
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      ++p;
      continue;
    }
    const Utf8Lead lead = utf8_lead(b0);
    const std::size_t len = lead.len;
    const unsigned char lo = lead.lo;
    const unsigned char hi = lead.hi;
    if (len == 0) return nullptr;
    // May be smaller than the sequence length near the end of the range, so every access to a
    // later byte is guarded by it.
    const auto left = static_cast<std::size_t>(end - p);
    // Bytes present must still fit the sequence; a cut one is judged later.
    if (left >= 2 && (p[1] < lo || p[1] > hi)) return nullptr;
    // The narrower range applies to the second byte alone; the ones after it need just the
    // 10xxxxxx pattern.
    for (std::size_t i = 2; i < len && i < left; ++i) {
      if ((p[i] & 0xC0) != 0x80) return nullptr;
    }
    // The bytes present fit but the rest is missing. For E2 82 at the end this gives the position
    // of E2, and the caller decides whether more bytes follow or the text is really cut.
    if (left < len) return p;
    p += len;
  }
  return end;
}

// A copy of `bytes` when they are valid UTF-8, checked block by block while
// each block is copied so the input is read from memory once.
std::optional<std::string> copy_valid_utf8(std::string_view bytes) {
  // Each block is checked and then copied while its bytes are probably still in the processor's
  // cache.
  constexpr std::size_t kBlock = 64 * 1024;
  std::string out;
  bool valid = true;
  // The size is taken from `bytes`, not from the callback's argument: GCC 12's
  // library passes the grown capacity there for short strings.
  const std::size_t n = bytes.size();
  // Gives the raw buffer to the callback and so saves filling it with zeros first. The callback
  // must return the final length and must have written that many bytes.
  out.resize_and_overwrite(n, [&](char* dst, std::size_t) {
    // Fresh memory: huge pages spare most of the cost of the copy.
    advise_huge_pages(dst, n);
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t done = 0;
    while (done < n) {
      const std::size_t stop = std::min(n, done + kBlock);
      const unsigned char* at = check_utf8(src + done, src + stop);
      // A sequence cut by the end of a block is fine as long as more input follows, but at the end
      // of the whole text it makes the input invalid.
      if (at == nullptr || (stop == n && at != src + n)) {
        valid = false;
        // Nothing of a partial copy is kept; the flag turns the result into nullopt, which sets it
        // apart from a valid empty text.
        return std::size_t{0};
      }
      const auto upto = static_cast<std::size_t>(at - src);
      std::memcpy(dst + done, src + done, upto - done);
      // Goes on from the cut sequence, not from the block's end. If a block ends after E2 82 of E2
      // 82 AC, the next one starts at E2 and sees all three bytes.
      done = upto;
    }
    return n;
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace

// check_utf8 has to arrive exactly at the end, so a sequence cut off by the end counts as invalid
// here. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return check_utf8(p, p + bytes.size()) == p + bytes.size();
}

// Valid input is copied in one pass. The slow loop runs only after that has failed, and it starts
// again from the first byte.
std::string decode_utf8_lossy(std::string_view bytes) {
  if (auto copy = copy_valid_utf8(bytes)) return std::move(*copy);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    const Utf8Lead lead = utf8_lead(b0);
    const std::size_t len = lead.len;
    const unsigned char lo = lead.lo;
    const unsigned char hi = lead.hi;
    // This byte cannot begin a sequence, so it is replaced by itself and the next one gets a fresh
    // look.
    if (len == 0) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    // Consume the longest valid prefix of the sequence; a broken sequence
    // gives one U+FFFD for that prefix (its maximal subpart).
    std::size_t j = 1;
    // j counts the bytes accepted so far, including the lead. It is not advanced past a byte that
    // does not fit, so that byte is read again as the start of the next character: E2 82 41 gives
    // one U+FFFD for the first two bytes and then the letter A.
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      const unsigned char b = p[i + j];
      const unsigned char l = (j == 1) ? lo : 0x80;
      const unsigned char h = (j == 1) ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      // The sequence has been fully checked and is copied as it stands, with no need to compute
      // its code point.
      out.append(bytes.substr(i, len));
    } else {
      append_utf8(out, 0xFFFD);
    }
    i += j;
  }
  return out;
}

// Decodes with a given encoding and looks neither at marks nor at content: a byte-order mark left
// in the input would come out as the character U+FEFF. The cases cover the encodings whose table
// entry names no ICU converter.
std::string decode_with(Encoding encoding, std::string_view bytes) {
  switch (encoding) {
    case Encoding::Utf8:
      return decode_utf8_lossy(bytes);
    case Encoding::Utf16Le:
      return decode_utf16(bytes, false);
    case Encoding::Utf16Be:
      return decode_utf16(bytes, true);
    case Encoding::Windows1252:
      return decode_windows1252(bytes);
    case Encoding::Replacement:
      // This encoding stands for ones that are not to be decoded, so any content at all, however
      // long, becomes a single U+FFFD.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::XUserDefined: {
      std::string out;
      out.reserve(bytes.size());
      for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // ASCII stays, and the upper half moves into the private use area: 0x80 becomes U+F780 and
        // 0xFF becomes U+F7FF.
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + (b - 0x80u)});
      }
      return out;
    }
    default:
      return decode_icu(info(encoding).icu_name, bytes);
  }
}

// The result points into bytes or into storage, so both must outlive it and storage must not be
// changed while it is in use. When the input is already UTF-8, storage is left as it was.
std::string_view decode_text_view(std::string_view bytes, std::string& storage) {
  const std::size_t len = bytes.size();
  auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  // Moves the text into the caller's string before taking the view; a view of the local text would
  // dangle after the return.
  auto stored = [&](std::string text) -> std::string_view {
    storage = std::move(text);
    return storage;
  };
  // The marks are tested first because they state the encoding outright, and they are cut off so
  // that they do not become part of the first header cell.
  if (len >= 3 && starts("\xEF\xBB\xBF")) {
    const std::string_view rest = bytes.substr(3);
    if (is_valid_utf8(rest)) return rest;
    return stored(decode_utf8_lossy(rest));
  }
  if (len >= 2 && starts("\xFF\xFE")) return stored(decode_utf16(bytes.substr(2), false));
  if (len >= 2 && starts("\xFE\xFF")) return stored(decode_utf16(bytes.substr(2), true));
  const std::string_view head = bytes.substr(0, std::min(len, kHeadBytes));
  // Western text in UTF-16 has a zero in nearly every second byte, and its position shows the byte
  // order. Fewer than four bytes are too little to judge by.
  if (len >= 4) {
    const std::size_t n = head.size() / 2;
    std::size_t z_odd = 0;
    std::size_t z_even = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (head[2 * i] == '\0') ++z_even;
      if (head[2 * i + 1] == '\0') ++z_odd;
    }
    // More than 30 percent zeros on one side and under 10 percent on the other. The four
    // characters a;b and a line end, low byte first, give n = 4 and z_odd = 4: 40 > 12 and 0 < 4,
    // so little-endian. Data with many zeros on both sides passes neither test.
    if (10 * z_odd > 3 * n && 10 * z_even < n) return stored(decode_utf16(bytes, false));
    if (10 * z_odd < n && 10 * z_even > 3 * n) return stored(decode_utf16(bytes, true));
  }
  // Has to follow the zero count: unmarked UTF-16 of ASCII text also passes as valid UTF-8,
  // because a zero byte is allowed there, and would come out with a NUL in every second place.
  if (is_valid_utf8(bytes)) return bytes;
  // The head may hold bytes of another encoding or end within a character; lossy decoding keeps
  // its ASCII part readable, and the declaration is written in that.
  const std::string head_text = decode_utf8_lossy(head);
  // A declaration of UTF-8 is passed over, since the bytes have just failed that check. An unknown
  // label leads to windows-1252 as well.
  if (const auto declared = charset_label_encoding(head_text); declared && *declared != Encoding::Utf8) {
    return stored(decode_with(*declared, bytes));
  }
  return stored(decode_windows1252(bytes));
}

// For callers that need a string of their own, free of the lifetime rules of decode_text_view.
std::string decode_text_bytes(std::string_view bytes) {
  std::string storage;
  const std::string_view text = decode_text_view(bytes, storage);
  // If the text was decoded, the view covers storage itself, which is handed over without another
  // copy. Otherwise the view lies in the caller's bytes and has to be copied.
  if (!storage.empty() && text.data() == storage.data()) return storage;
  return std::string(text);
}

}  // namespace kavro::connectors::importers
