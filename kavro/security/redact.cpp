#include "kavro/security/redact.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kavro::security {

namespace {

constexpr std::string_view kPlaceholder = "<redacted>";

struct RedactionRule {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;  // RE2 rewrite syntax: \1 is the first group
  int secret_group;     // the group holding the secret itself (0: none)
};

// Patterns run byte-wise (Latin-1 mode), so any input, valid UTF-8 or not, is
// scanned; \b, \s and (?i) are ASCII. An ASCII \b sees a boundary beside any
// non-ASCII byte, which makes the rules redact more, never less.
RedactionRule rule(const char* pattern, const char* rewrite, int secret_group) {
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  opts.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) {
    std::fprintf(stderr, "kavro-security: redaction pattern does not compile: %s\n", re->error().c_str());
    std::abort();
  }
  return {std::move(re), rewrite, secret_group};
}

// Applied in this order, each to the output of the one before.
std::vector<RedactionRule> build_redaction_rules() {
  std::vector<RedactionRule> rules;
  // Key-value secrets in query strings and form bodies (otp: Kraken's
  // two-factor field).
  rules.push_back(rule(
      R"re((?i)\b(signature|sign|api[_-]?key|apikey|secret|token|access_token|refresh_token|otp|t)=([^&\s\x22']+))re",
      R"re(\1=<redacted>)re", 2));
  // Passwords and passphrases are chosen freely and may hold spaces, commas
  // and semicolons: the value runs to the end of its field or line.
  rules.push_back(rule(R"re((?i)\b(passphrase|password|passwd|pwd)=([^&\r\n\x22']+))re", R"re(\1=<redacted>)re", 2));
  // "password: X", "API secret: X" in prose and in configuration dumps.
  rules.push_back(rule(R"re((?i)\b(passphrase|password|passwd)[ \t]*:[ \t]*([^ \t\r\n][^\r\n]*))re",
                       R"re(\1: <redacted>)re", 2));
  rules.push_back(rule(
      R"re((?i)\b(api[ _-]?secret|secret[ _-]?key|api[ _-]?key|private[ _-]?key|client[ _-]?secret)[ \t]*:[ \t]*([^\s,;\x22'<]+))re",
      R"re(\1: <redacted>)re", 2));
  // JSON string members named like secrets, escapes inside the string
  // included (a plain [^"]* would stop at \" and leave the rest in view).
  // Members under other spellings and with other value types are found by
  // the member scan below.
  rules.push_back(rule(
      R"re((?i)"(apiKey|apiSecret|secret|passphrase|token|accessToken|refreshToken|privateKey|password|clientSecret|apiPassphrase|otp|sk|adk|signature|idToken|sessionToken|api_key|api_secret|client_secret|access_token|refresh_token|private_key|id_token|session_token)"\s*:\s*"(?:[^"\\]|\\.)*")re",
      R"re("\1":"<redacted>")re", 0));
  // PEM private keys, begin line to the nearest end line.
  rules.push_back(rule(R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)re",
                       R"re(<redacted private key>)re", 0));
  // A private key whose end line is missing (a cut-off excerpt): everything
  // from its begin line on.
  rules.push_back(rule(R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*)re", R"re(<redacted private key>)re", 0));
  // JSON web tokens.
  rules.push_back(
      rule(R"re(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\b)re", R"re(<redacted jwt>)re", 0));
  // Parameters whose names contain a secret word after "_" or another word
  // character (client_secret, id_token, x_api_key...), which the first rule's
  // word boundary misses.
  rules.push_back(rule(
      R"re((?i)\b([a-z0-9_.-]*(?:secret|token|passphrase|password|signature|apikey|api_key|private_key)[a-z0-9_.-]*)=([^&\s\x22']+))re",
      R"re(\1=<redacted>)re", 2));
  // The OAuth authorisation code, as a query or form parameter only, so that
  // texts such as "code=429" in diagnostics keep their value.
  rules.push_back(rule(R"re((?i)(^|[?&])(code)=([^&\s\x22']+))re", R"re(\1\2=<redacted>)re", 3));
  // The password of a URL's user part.
  rules.push_back(rule(R"re((?i)\b([a-z][a-z0-9+.-]*://[^/\s:@?#]*):([^/\s@?#]+)@)re", R"re(\1:<redacted>@)re", 2));
  return rules;
}

const std::vector<RedactionRule>& redaction_rules() {
  static const std::vector<RedactionRule> rules = build_redaction_rules();
  return rules;
}

// --- header lines -------------------------------------------------------------

// The venues' credential headers. A value belongs to the header in front of
// it only up to the end of its line and the next credential header, so one
// header never swallows the name of the next and leaves its secret.
const RE2& header_pattern() {
  static const RedactionRule r = rule(
      R"re((?i)\b(authorization|x-mbx-apikey|ok-access-key|ok-access-sign|ok-access-passphrase|x-bapi-api-key|x-bapi-sign|api-key|api-sign|kc-api-key|kc-api-sign|kc-api-passphrase|cb-access-key|cb-access-sign|cb-access-passphrase|access-key|access-sign|access-passphrase|apikey|authent)([ \t]*[:=][ \t]*))re",
      "", 0);
  return *r.pattern;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

bool equals_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && ends_with_ci(a, b); }

struct Span {
  std::size_t begin;  // where the replacement starts (the separator in header form)
  std::size_t value;  // where the secret starts
  std::size_t end;
  std::string_view replacement;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Credential header values: one run of characters other than white space,
// "," and ";", plus a second run on the same line (an authorisation scheme
// and its credential); passphrases to the end of the line. APIKey and Authent
// (Kraken Futures) take one run and only after a colon.
std::vector<Span> find_header_values(std::string_view text) {
  std::vector<Span> found;
  const RE2& re = header_pattern();
  std::array<re2::StringPiece, 3> m;
  std::vector<std::pair<std::size_t, std::size_t>> heads;  // name start, value start
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, m.data(), 3)) {
    const auto start = static_cast<std::size_t>(m[0].data() - text.data());
    const auto value = start + m[0].size();
    heads.emplace_back(start, value);
    names.emplace_back(m[1].data(), m[1].size());
    pos = value > start ? value : start + 1;
  }
  for (std::size_t k = 0; k < heads.size(); ++k) {
    const std::string_view name = names[k];
    const std::size_t sep = heads[k].first + name.size();
    const std::size_t value = heads[k].second;
    const bool one_word = equals_ci(name, "apikey") || equals_ci(name, "authent");
    if (one_word && text.substr(sep, value - sep).find(':') == std::string_view::npos) continue;
    std::size_t limit = k + 1 < heads.size() ? heads[k + 1].first : text.size();
    for (std::size_t i = value; i < limit; ++i) {
      if (is_line_end(text[i])) {
        limit = i;
        break;
      }
    }
    std::size_t end = value;
    if (ends_with_ci(name, "passphrase")) {
      end = limit;
      while (end > value && is_space(text[end - 1])) --end;
    } else {
      const auto word_end = [&](std::size_t i) {
        while (i < limit && !is_space(text[i]) && text[i] != ',' && text[i] != ';') ++i;
        return i;
      };
      end = word_end(value);
      if (!one_word) {
        std::size_t next = end;
        while (next < limit && is_space(text[next])) ++next;
        if (next > end && next < limit && word_end(next) > next) end = word_end(next);
      }
    }
    if (end == value) continue;
    found.push_back({sep, value, end, {}});
  }
  return found;
}

// --- JSON and dictionary members -----------------------------------------------

// Member names compared without case, "-", "_", "." and spaces.
bool is_secret_member(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "apikey",       "apisecret",     "secret",          "secretkey",        "passphrase",     "password",
      "passwd",       "pwd",           "token",           "accesstoken",      "refreshtoken",   "privatekey",
      "privkey",      "clientsecret",  "apipassphrase",   "otp",              "sk",             "adk",
      "signature",    "sign",          "idtoken",         "sessiontoken",     "authorization",  "xmbxapikey",
      "okaccesskey",  "okaccesssign",  "okaccesspassphrase", "xbapiapikey",   "xbapisign",      "kcapikey",
      "kcapisign",    "kcapipassphrase", "cbaccesskey",   "cbaccesssign",     "cbaccesspassphrase", "accesskey",
      "accesssign",   "accesspassphrase", "apisign",      "authent",          "apisecretkey",   "privatekeypem"};
  if (name.size() > 64) return false;
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.' || c == ' ') continue;
    key += lower(c);
  }
  return std::any_of(std::begin(kNames), std::end(kNames), [&](std::string_view n) { return n == key; });
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of a string opened at `at` by quote q (one past its closing quote,
// or the end of the text).
std::size_t string_end(std::string_view s, std::size_t at, char q) {
  std::size_t j = at + 1;
  while (j < s.size() && s[j] != q) j += s[j] == '\\' ? 2 : 1;
  return std::min(j + 1, s.size());
}

// Values of members named like secrets, whatever their type: a string's
// contents, or a whole array, object or number. Names and strings are
// delimited by q (a double quote, or a single quote for dictionary dumps).
std::vector<Span> find_member_values(std::string_view s, char q, std::string_view quoted_placeholder) {
  std::vector<Span> found;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t p = s.find(q, i);
    if (p == std::string_view::npos) break;
    std::size_t e = p + 1;
    while (e < s.size() && s[e] != q && s[e] != '\\' && !is_line_end(s[e]) && e - p <= 65) ++e;
    if (e >= s.size() || s[e] != q) {
      i = p + 1;
      continue;
    }
    std::size_t k = e + 1;
    while (k < s.size() && is_json_space(s[k])) ++k;
    if (k >= s.size() || s[k] != ':' || !is_secret_member(s.substr(p + 1, e - p - 1))) {
      i = e;  // the closing quote may open the next name
      continue;
    }
    ++k;
    while (k < s.size() && is_json_space(s[k])) ++k;
    if (k >= s.size()) break;
    const char c = s[k];
    if (c == q) {
      const std::size_t end = string_end(s, k, q);
      const std::size_t content_end = end > k + 1 && s[end - 1] == q ? end - 1 : end;
      if (s.substr(k + 1, content_end - (k + 1)) != kPlaceholder) found.push_back({k + 1, k + 1, content_end, kPlaceholder});
      i = end;
    } else if (c == '[' || c == '{') {
      int depth = 0;
      std::size_t j = k;
      while (j < s.size()) {
        const char d = s[j];
        if (d == '"' || d == '\'') {
          j = string_end(s, j, d);
          continue;
        }
        if (d == '[' || d == '{') ++depth;
        if ((d == ']' || d == '}') && --depth == 0) {
          ++j;
          break;
        }
        ++j;
      }
      found.push_back({k, k, j, quoted_placeholder});
      i = j;
    } else {
      std::size_t j = k;
      while (j < s.size() && !is_json_space(s[j]) && s[j] != ',' && s[j] != '}' && s[j] != ']') ++j;
      const std::string_view word = s.substr(k, j - k);
      if (!word.empty() && word != "null" && word != "true" && word != "false") {
        found.push_back({k, k, j, quoted_placeholder});
      }
      i = j > k ? j : k + 1;
    }
  }
  return found;
}

// --- decoded views ------------------------------------------------------------

// A decoded copy of a text and, for every decoded byte, where it starts in
// the text, so that what is found in the copy is replaced in the text.
struct View {
  std::string text;
  std::vector<std::size_t> at;  // at[text.size()] is the end of the text
};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded ("+" too, as forms write spaces).
View percent_view(std::string_view raw) {
  View v;
  for (std::size_t i = 0; i < raw.size();) {
    v.at.push_back(i);
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      v.text += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 3;
    } else {
      v.text += raw[i] == '+' ? ' ' : raw[i];
      ++i;
    }
  }
  v.at.push_back(raw.size());
  return v;
}

// One level of backslash escapes removed: JSON written inside a JSON string.
View unescaped_view(std::string_view raw) {
  View v;
  for (std::size_t i = 0; i < raw.size();) {
    v.at.push_back(i);
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      v.text += raw[i + 1];
      i += 2;
    } else {
      v.text += raw[i];
      ++i;
    }
  }
  v.at.push_back(raw.size());
  return v;
}

bool has_percent_escape(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) return true;
  }
  return false;
}

// The secrets the rules' secret groups find in a text.
void find_rule_values(std::string_view text, std::vector<Span>& found) {
  for (const auto& r : redaction_rules()) {
    if (r.secret_group == 0) continue;
    const int groups = r.secret_group + 1;
    std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups));
    std::size_t pos = 0;
    while (pos <= text.size() &&
           r.pattern->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, m.data(),
                            groups)) {
      const auto& g = m[static_cast<std::size_t>(r.secret_group)];
      const auto match_end = static_cast<std::size_t>(m[0].data() - text.data()) + m[0].size();
      if (g.data() != nullptr && !g.empty()) {
        const auto b = static_cast<std::size_t>(g.data() - text.data());
        if (text.substr(b, g.size()) != kPlaceholder) found.push_back({b, b, b + g.size(), kPlaceholder});
      }
      pos = match_end > pos ? match_end : pos + 1;
    }
  }
}

// Replaces the spans (mapped through `at` when given), later ones first;
// overlapping spans are merged into one.
void replace_spans(std::string& text, std::vector<Span> spans, const std::vector<std::size_t>* at) {
  if (spans.empty()) return;
  if (at != nullptr) {
    for (auto& s : spans) {
      s.begin = (*at)[s.begin];
      s.value = (*at)[s.value];
      s.end = (*at)[s.end];
    }
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
      merged.back().replacement = kPlaceholder;
      continue;
    }
    merged.push_back(s);
  }
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
    text.replace(it->begin, it->end - it->begin, it->replacement.empty() ? kPlaceholder : it->replacement);
  }
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  for (const auto& r : redaction_rules()) {
    RE2::GlobalReplace(&out, *r.pattern, r.rewrite);
  }
  {
    // Header form: "Name: <redacted>", whatever separator was written.
    auto spans = find_header_values(out);
    for (auto& s : spans) s.replacement = ": <redacted>";
    replace_spans(out, std::move(spans), nullptr);
  }
  replace_spans(out, find_member_values(out, '"', "\"<redacted>\""), nullptr);
  replace_spans(out, find_member_values(out, '\'', "'<redacted>'"), nullptr);
  if (out.find("\\\"") != std::string::npos) {
    const View v = unescaped_view(out);
    replace_spans(out, find_member_values(v.text, '"', "\\\"<redacted>\\\""), &v.at);
  }
  if (has_percent_escape(out)) {
    // Secrets written percent-encoded (a URL inside a query, a form inside a
    // message): found in the decoded text, replaced where they were encoded.
    const View v = percent_view(out);
    std::vector<Span> spans;
    find_rule_values(v.text, spans);
    for (const auto& s : find_header_values(v.text)) spans.push_back({s.value, s.value, s.end, kPlaceholder});
    for (const auto& s : find_member_values(v.text, '"', kPlaceholder)) spans.push_back({s.begin, s.begin, s.end, kPlaceholder});
    replace_spans(out, std::move(spans), &v.at);
  }
  return out;
}

std::string mask_secret(std::string_view text) {
  static constexpr std::string_view kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  // Characters are Unicode scalar values: a character starts at every byte
  // that is not a UTF-8 continuation byte.
  std::size_t chars = 0;
  std::size_t start_of_last_four = text.size();
  for (std::size_t i = text.size(); i-- > 0;) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
      ++chars;
      if (chars == 4) {
        start_of_last_four = i;
      }
      if (chars > 4) {
        break;
      }
    }
  }
  if (chars <= 4) {
    return std::string(kBullets);
  }
  std::string out(kBullets);
  out.push_back(' ');
  out.append(text.substr(start_of_last_four));
  return out;
}

}  // namespace kavro::security
