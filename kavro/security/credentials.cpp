/*
 * Holds the name-to-secret map of one credential and turns it into JSON text and back. Writing
 * walks the map in its own order and appends straight to a SecretString; credential_blob adds the
 * size limit on top. Reading goes through BlobReader, whose single cursor, pos_, is moved by the
 * helpers as they consume text. A helper that fails leaves its message in error_ and the cursor
 * near the fault, and read() turns both into one InvalidFormat error with a line and column.
 */
#include "kavro/security/credentials.hpp"

#include "kavro/core/utf8.hpp"

#include <cstdint>

namespace kavro::security {

// The pairs are taken by value and bound by reference, so names and secrets are moved out of the
// vector instead of copied. Going through set() in list order is what makes the last of several
// equal names win.
CredentialMap CredentialMap::from_pairs(std::vector<std::pair<std::string, SecretString>> pairs) {
  CredentialMap map;
  for (auto& [name, value] : pairs) {
    map.set(std::move(name), std::move(value));
  }
  return map;
}

// Looks the name up first because emplace leaves an existing entry as it is, so a replacement
// needs the assignment branch.
void CredentialMap::set(std::string name, SecretString value) {
  auto it = fields_.find(name);
  if (it != fields_.end()) {
    it->second = std::move(value);  // the old buffer is wiped as it is released
  } else {
    fields_.emplace(std::move(name), std::move(value));
  }
}

// The map's transparent comparator lets find take the string_view without building a std::string.
// The pointer refers to the map's own value: adding or erasing other names leaves it valid, but
// erasing this name or destroying the map ends it.
const SecretString* CredentialMap::get(std::string_view name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

// On success the view points into the stored secret, so it must not be kept past a set or erase of
// the same name or the life of the map.
std::expected<std::string_view, SecurityError> CredentialMap::require(std::string_view name) const {
  if (const auto* v = get(name)) {
    return v->view();
  }
  return std::unexpected(SecurityError::missing_field(std::string(name)));
}

bool CredentialMap::erase(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    return false;
  }
  fields_.erase(it);
  return true;
}

namespace {

// Appends s as a quoted JSON string. Quote, backslash and control bytes are escaped; the rest,
// including multi-byte UTF-8 and '/', is copied byte for byte without checking that it is valid
// UTF-8.
template <class Out>
void write_json_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Unsigned, because where char is signed a byte such as 0xC3 would be negative, pass the test
    // for c < 0x20 and index kHex out of range.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// A strict reader for a flat object of strings. Strings are decoded straight
// into secret buffers, so no plain copy of a value is made.
class BlobReader {
 public:
  explicit BlobReader(std::string_view text) : text_(text) {}

  // Checks at_end() before each peek(), since peek() does no bounds check of its own. The partly
  // filled map is dropped on any failure, so a caller gets the whole object or an error.
  std::expected<CredentialMap, SecurityError> read() {
    CredentialMap map;
    skip_ws();
    if (at_end()) {
      return fail("expected '{' but the text is empty");
    }
    if (peek() != '{') {
      return fail("expected '{'");
    }
    ++pos_;
    skip_ws();
    // The empty object is handled apart from the loop. Inside the loop a member name is required
    // after each comma, which is how {"a":"b",} is refused while {} is accepted.
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_ws();
        if (at_end() || peek() != '"') {
          return fail("expected a member name in double quotes");
        }
        SecretString name;
        if (!read_string(name)) {
          return fail(error_);
        }
        skip_ws();
        if (at_end() || peek() != ':') {
          return fail("expected ':' after a member name");
        }
        ++pos_;
        skip_ws();
        if (at_end() || peek() != '"') {
          return fail("expected a string value");
        }
        SecretString value;
        if (!read_string(value)) {
          return fail(error_);
        }
        // The name is copied into a plain string, as names are not secret, while the value is
        // moved. set() replaces an earlier value of the same name.
        map.set(std::string(name.view()), std::move(value));
        skip_ws();
        if (at_end()) {
          return fail("unterminated object");
        }
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          break;
        }
        return fail("expected ',' or '}'");
      }
    }
    skip_ws();
    if (!at_end()) {
      return fail("trailing characters after the object");
    }
    return map;
  }

 private:
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  // Finds the position by rescanning the text up to pos_, so no line count is kept during normal
  // reading. Both numbers start at 1 and the column counts bytes, not characters. The message
  // quotes none of the input, which may hold secrets.
  std::unexpected<SecurityError> fail(const std::string& what) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::unexpected(SecurityError::invalid_format(what + " at line " + std::to_string(line) + " column " +
                                                         std::to_string(column)));
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits at pos_, just after the 'u', building the number from the left: 00e9
  // gives 0, 0, 14, then 14 * 16 + 9 = 233. The length is checked once up front, so the loop can
  // index without further tests.
  bool read_hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) {
      error_ = "truncated \\u escape";
      return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(text_[pos_++]);
      if (d < 0) {
        error_ = "invalid \\u escape";
        return false;
      }
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  static void put_utf8(SecretString& out, std::uint32_t cp) { core::append_utf8(out, static_cast<char32_t>(cp)); }

  // Length of the valid UTF-8 sequence at pos_, or 0.
  [[nodiscard]] std::size_t utf8_sequence() const {
    // b(0) is read without a check, so the caller must have made sure that pos_ is inside the
    // text. Later bytes are read only after cont() has confirmed that they exist.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    const std::size_t left = text_.size() - pos_;
    const unsigned char c = b(0);
    auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
      if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // Below 0x90 the sequence would be overlong; after 0xF4, a second byte of 0x90 or more would
      // pass U+10FFFF, the last code point.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  // Must be called with pos_ on the opening quote, which it skips unseen. On success pos_ is just
  // past the closing quote; on failure out may hold part of the string and error_ says why.
  bool read_string(SecretString& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) {
        error_ = "unterminated string";
        return false;
      }
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        error_ = "control character in a string";
        return false;
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) {
          error_ = "unterminated string";
          return false;
        }
        const char e = text_[pos_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!read_hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t lo = 0;
              if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                error_ = "unpaired surrogate in \\u escape";
                return false;
              }
              pos_ += 2;
              if (!read_hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) {
                error_ = "unpaired surrogate in \\u escape";
                return false;
              }
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              error_ = "unpaired surrogate in \\u escape";
              return false;
            }
            put_utf8(out, cp);
            break;
          }
          default:
            // Steps back onto the unknown letter, so that the reported column is that of the
            // letter itself.
            --pos_;
            error_ = "invalid escape";
            return false;
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const std::size_t n = utf8_sequence();
      if (n == 0) {
        error_ = "invalid UTF-8 in a string";
        return false;
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Two equal maps give identical bytes, because the order comes from the sorted map and no white
// space is written.
SecretString serialize_credential_map(const CredentialMap& map) {
  SecretString out;
  out.reserve(128);
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    write_json_string(out, name);
    out.push_back(':');
    write_json_string(out, value.view());
  }
  out.push_back('}');
  return out;
}

std::expected<SecretString, SecurityError> credential_blob(const CredentialMap& map) {
  SecretString blob = serialize_credential_map(map);
  // A blob of exactly kMaxCredentialBlob bytes is still accepted. The length counted is that of
  // the escaped text, so a newline in a value costs two bytes.
  if (blob.size() > kMaxCredentialBlob) {
    return std::unexpected(SecurityError::too_large(blob.size()));  // blob is wiped on return
  }
  return blob;
}

std::expected<CredentialMap, SecurityError> parse_credential_blob(std::string_view blob) {
  return BlobReader(blob).read();
}

std::string account_credential_target_name(const core::Uuid& account_id) {
  return "Kavro/account/" + account_id.to_string();
}

}  // namespace kavro::security
