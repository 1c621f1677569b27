// Decoding of statement files: bytes in whatever encoding a broker's software
// wrote become UTF-8 text, once, before any reader looks at them. Byte-order
// marks, a zero-byte guess for UTF-16 without a mark, UTF-8 validity, a
// charset declaration in the head and finally windows-1252 decide the
// encoding. Decoding never fails: malformed input becomes U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro::connectors::importers {

// The encodings of the WHATWG Encoding standard.
enum class Encoding {
  Utf8, Ibm866, Iso8859_2, Iso8859_3, Iso8859_4, Iso8859_5, Iso8859_6, Iso8859_7,
  Iso8859_8, Iso8859_8I, Iso8859_10, Iso8859_13, Iso8859_14, Iso8859_15, Iso8859_16,
  Koi8R, Koi8U, Macintosh, Windows874, Windows1250, Windows1251, Windows1252,
  Windows1253, Windows1254, Windows1255, Windows1256, Windows1257, Windows1258,
  XMacCyrillic, Gbk, Gb18030, Big5, EucJp, Iso2022Jp, ShiftJis, EucKr, Replacement,
  Utf16Be, Utf16Le, XUserDefined,
};

// The encoding's name as the standard writes it ("windows-1252").
[[nodiscard]] std::string_view encoding_name(Encoding encoding);

// The standard's label lookup: ASCII case-insensitive, surrounding ASCII
// white space ignored; nothing for a label the standard does not define.
[[nodiscard]] std::optional<Encoding> encoding_for_label(std::string_view label);

// Finds the first `charset = "label"` declaration in `text` (case-insensitive,
// optional blanks around the equals sign, an optional quote) and looks its
// label up. Nothing when there is no declaration or its label is unknown.
[[nodiscard]] std::optional<Encoding> charset_label_encoding(std::string_view text);

// Decodes `bytes` with `encoding`'s decoder: no byte-order mark is sniffed or
// removed, malformed input becomes U+FFFD.
[[nodiscard]] std::string decode_with(Encoding encoding, std::string_view bytes);

// Bytes read as UTF-8, each maximal malformed subpart replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The file's text by the rules in the header comment. Never fails.
[[nodiscard]] std::string decode_text_bytes(std::string_view bytes);

// The same text without a copy where it can be: a view of `bytes` when they
// are UTF-8 already (a large statement mostly is), else a view of `storage`,
// which then holds the decoded text.
[[nodiscard]] std::string_view decode_text_view(std::string_view bytes, std::string& storage);

}  // namespace kavro::connectors::importers
