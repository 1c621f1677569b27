/*
 * Runs sodium_init once per process through a function-local static, whose initialisation is
 * thread-safe, and aborts on failure.
 */
#include "kavro/security/sodium_init.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace kavro::security::detail {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("kavro-security: libsodium failed to initialise\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace kavro::security::detail
