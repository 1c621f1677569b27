// The recovery key: 16 random bytes, shown once to the user as 28 Crockford
// base32 characters (upper case) in seven groups of four joined by "-" (34
// characters). The bits are the secret, the first 10 bits of
// SHA-256("kavro/v1/rk-check" | secret) and two zero bits.
#pragma once

#include <optional>
#include <string>

#include "kavro/e2e/error.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::e2e {

[[nodiscard]] E2eResult<security::SecretBytes> generate_recovery_secret();
// secret must be 16 bytes (a programming error otherwise). The text is a
// SecretString: it is the recovery key itself.
[[nodiscard]] security::SecretString format_recovery_key(Bytes secret);
// Group 0 to 6 of the formatted key (group 4 is the fifth); nothing above 6.
[[nodiscard]] std::optional<security::SecretString> recovery_key_group(Bytes secret, unsigned group);

}  // namespace kavro::e2e
