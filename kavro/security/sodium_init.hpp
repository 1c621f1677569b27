// Internal: libsodium must be initialised once before its random generator
// and password hashing are used.
#pragma once

namespace kavro::security::detail {

// Aborts when libsodium cannot initialise (no usable random source).
void ensure_sodium();

}  // namespace kavro::security::detail
