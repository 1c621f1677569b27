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

security::SecretString percent_encoded(std::string_view v, bool lower) {
  const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  security::SecretString out;
  for (char c : v) {
    if (unreserved(c)) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    }
  }
  return out;
}

security::SecretString json_escaped(std::string_view v) {
  security::SecretString out;
  for (char c : v) {
    if (c == '"' || c == '\\' || c == '/') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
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
    add(v);
    add(percent_encoded(v, false).view());
    add(percent_encoded(v, true).view());
    add(json_escaped(v).view());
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
