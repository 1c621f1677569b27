// Keeping a run's own credentials out of the texts built from provider
// replies. A venue error may echo the request it refused, the key's value
// included ("legal range is '<key>'"), with or without a name before it;
// redact_secrets only catches named forms. A CredentialScrubber holds the
// run's credential values (wiped when it goes) in the forms a reply may carry
// them (as sent, percent-encoded, JSON-escaped, each line of a PEM block)
// and replaces every occurrence by "<redacted>", then applies
// redact_secrets. Every warning, error and check text of a sync or a
// credential check passes through one before it is stored, logged or shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavro/security/credentials.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::connectors {

class CredentialScrubber {
 public:
  CredentialScrubber() = default;
  // Values shorter than kMinLength are left alone: they are no secrets
  // (environment names, flags) and would mask ordinary words.
  explicit CredentialScrubber(const security::CredentialMap& credentials);

  static constexpr std::size_t kMinLength = 6;

  // The text with every held value masked, then redact_secrets.
  [[nodiscard]] std::string operator()(std::string_view text) const;
  void scrub_all(std::vector<std::string>& texts) const;

 private:
  void add(std::string_view value);
  std::vector<security::SecretString> values_;  // longest first
};

}  // namespace kavro::connectors
