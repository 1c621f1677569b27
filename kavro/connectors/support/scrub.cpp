#include "kavro/connectors/support/scrub.hpp"

#include <algorithm>

#include "kavro/security/redact.hpp"

namespace kavro::connectors {

namespace {

constexpr std::string_view kMask = "<redacted>";

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// How a percent-encoder may write a value: our own client encodes every byte
// outside the unreserved set as %XX; a venue that echoes the request may
// have decoded and re-encoded it its own way (lower-case hex, a form body's
// "+" for a space, JavaScript's encodeURIComponent leaving ! ' ( ) * alone).
struct PercentStyle {
  bool lower = false;
  bool plus_for_space = false;
  bool keep_marks = false;  // ! ' ( ) * stay as they are
};

security::SecretString percent_encoded(std::string_view v, PercentStyle style) {
  const char* hex = style.lower ? "0123456789abcdef" : "0123456789ABCDEF";
  security::SecretString out;
  for (char c : v) {
    if (unreserved(c) ||
        (style.keep_marks && (c == '!' || c == '\'' || c == '(' || c == ')' || c == '*'))) {
      out.push_back(c);
    } else if (c == ' ' && style.plus_for_space) {
      out.push_back('+');
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    }
  }
  return out;
}

// How a JSON writer may escape a value inside a string: ours and most escape
// only the quote, the backslash and control bytes; some also write "/" as
// "\/"; Go's writer (behind several venues) also writes & < > as \u00XX.
enum class JsonStyle { Plain, Slash, HtmlSafe };

security::SecretString json_escaped(std::string_view v, JsonStyle style) {
  static constexpr char kHex[] = "0123456789abcdef";
  security::SecretString out;
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '/' && style == JsonStyle::Slash) {
      out.append("\\/");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (b < 0x20 || (style == JsonStyle::HtmlSafe && (c == '&' || c == '<' || c == '>'))) {
      out.append("\\u00");
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

CredentialScrubber::CredentialScrubber(const security::CredentialMap& credentials) {
  for (const auto& [name, value] : credentials) {
    const std::string_view v = value.view();
    // Every way the value may have been written on the way out, then each of
    // them as a JSON string holds it (a reply quoting the request, an error
    // text quoting a reply).
    std::vector<security::SecretString> sent;
    sent.emplace_back(v);
    for (const bool lower : {false, true}) {
      for (const bool plus : {false, true}) {
        for (const bool marks : {false, true}) sent.push_back(percent_encoded(v, {lower, plus, marks}));
      }
    }
    for (const auto& form : sent) {
      add(form.view());
      for (const JsonStyle style : {JsonStyle::Plain, JsonStyle::Slash, JsonStyle::HtmlSafe}) {
        add(json_escaped(form.view(), style).view());
      }
    }
    // A reply's text carried inside another JSON string is escaped twice.
    add(json_escaped(json_escaped(v, JsonStyle::Plain).view(), JsonStyle::Plain).view());
    // A PEM key may come back one line at a time.
    std::size_t start = 0;
    while (start < v.size()) {
      std::size_t end = v.find('\n', start);
      if (end == std::string_view::npos) end = v.size();
      std::string_view line = v.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() >= 16 && !line.starts_with("-----")) add(line);
      start = end + 1;
    }
  }
  std::sort(values_.begin(), values_.end(),
            [](const security::SecretString& a, const security::SecretString& b) { return a.size() > b.size(); });
}

void CredentialScrubber::add(std::string_view value) {
  if (value.size() < kMinLength) return;
  for (const auto& v : values_) {
    if (v.view() == value) return;
  }
  values_.emplace_back(value);
}

std::string CredentialScrubber::operator()(std::string_view text) const {
  std::string out(text);
  for (const auto& v : values_) {
    const std::string_view needle = v.view();
    std::size_t at = out.find(needle);
    while (at != std::string::npos) {
      out.replace(at, needle.size(), kMask);
      at = out.find(needle, at + kMask.size());
    }
  }
  return security::redact_secrets(out);
}

void CredentialScrubber::scrub_all(std::vector<std::string>& texts) const {
  for (auto& t : texts) t = (*this)(t);
}

}  // namespace kavro::connectors
