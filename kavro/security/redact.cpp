#include "kavro/security/redact.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kavro::security {

namespace {

struct RedactionRule {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;  // RE2 rewrite syntax: \1 is the first group
};

// Patterns run byte-wise (Latin-1 mode), so any input, valid UTF-8 or not, is
// scanned; \b, \s and (?i) are ASCII. An ASCII \b sees a boundary beside any
// non-ASCII byte, which makes the rules redact more, never less.
RedactionRule rule(const char* pattern, const char* rewrite) {
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  opts.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) {
    std::fprintf(stderr, "kavro-security: redaction pattern does not compile: %s\n", re->error().c_str());
    std::abort();
  }
  return {std::move(re), rewrite};
}

// Applied in this order, each to the output of the one before.
std::vector<RedactionRule> build_redaction_rules() {
  std::vector<RedactionRule> rules;
  // Key-value secrets in query strings and form bodies.
  rules.push_back(rule(
      R"re((?i)\b(signature|sign|api[_-]?key|apikey|secret|passphrase|token|access_token|refresh_token|password|pwd|t)=([^&\s\x22']+))re",
      R"re(\1=<redacted>)re"));
  // Authentication headers of the venues (scheme and credential both go).
  rules.push_back(rule(
      R"re((?i)\b(authorization|x-mbx-apikey|ok-access-key|ok-access-sign|ok-access-passphrase|x-bapi-api-key|x-bapi-sign|api-key|api-sign|kc-api-key|kc-api-sign|kc-api-passphrase|access-key|access-sign|access-passphrase|cb-access-key|cb-access-sign)\s*[:=]\s*([^\s,;]+(\s+[^\s,;]+)?))re",
      R"re(\1: <redacted>)re"));
  // Kraken Futures sends its key and signature as "APIKey" and "Authent"
  // headers, which the list above does not name. One word only: neither
  // carries a scheme.
  rules.push_back(rule(R"re((?i)\b(apikey|authent)\s*:\s*([^\s,;]+))re", R"re(\1: <redacted>)re"));
  // JSON string members named like secrets, escapes inside the string
  // included (a plain [^"]* would stop at \" and leave the rest in view), and
  // the names the credential maps use beyond the list below.
  rules.push_back(rule(
      R"re((?i)"(apiKey|apiSecret|secret|passphrase|token|accessToken|refreshToken|privateKey|password|clientSecret|apiPassphrase|otp|sk|adk|signature|idToken|sessionToken|api_key|api_secret|client_secret|access_token|refresh_token|private_key|id_token|session_token)"\s*:\s*"(?:[^"\\]|\\.)*")re",
      R"re("\1":"<redacted>")re"));
  // JSON secret fields.
  rules.push_back(rule(
      R"re((?i)"(apiKey|apiSecret|secret|passphrase|token|accessToken|refreshToken|privateKey|password)"\s*:\s*"[^"]*")re",
      R"re("\1":"<redacted>")re"));
  // PEM private keys, begin line to the nearest end line.
  rules.push_back(rule(R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)re",
                       R"re(<redacted private key>)re"));
  // A private key whose end line is missing (a cut-off excerpt): everything
  // from its begin line on.
  rules.push_back(rule(R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*)re", R"re(<redacted private key>)re"));
  // JSON web tokens.
  rules.push_back(rule(R"re(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\b)re", R"re(<redacted jwt>)re"));
  // Parameters whose names contain a secret word after "_" or another word
  // character (client_secret, id_token, x_api_key...), which the first rule's
  // word boundary misses.
  rules.push_back(rule(
      R"re((?i)\b([a-z0-9_.-]*(?:secret|token|passphrase|password|signature|apikey|api_key|private_key)[a-z0-9_.-]*)=([^&\s\x22']+))re",
      R"re(\1=<redacted>)re"));
  // The OAuth authorisation code, as a query or form parameter only, so that
  // texts such as "code=429" in diagnostics keep their value.
  rules.push_back(rule(R"re((?i)(^|[?&])(code)=([^&\s\x22']+))re", R"re(\1\2=<redacted>)re"));
  return rules;
}

const std::vector<RedactionRule>& redaction_rules() {
  static const std::vector<RedactionRule> rules = build_redaction_rules();
  return rules;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out(text);
  for (const auto& r : redaction_rules()) {
    RE2::GlobalReplace(&out, *r.pattern, r.rewrite);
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
