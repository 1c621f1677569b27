// Redaction of secrets from texts that are logged, stored or shown, and
// masking of identifiers.
#pragma once

#include <string>
#include <string_view>

namespace kavro::security {

// A copy of the text with API keys, signatures, passwords, tokens,
// authorisation headers, JSON secret fields, PEM private keys and JSON web
// tokens replaced by placeholders. A text without secrets comes back as it was.
[[nodiscard]] std::string redact_secrets(std::string_view text);

// "••••" for at most four characters, else "•••• " and the last four.
[[nodiscard]] std::string mask_secret(std::string_view text);

}  // namespace kavro::security
