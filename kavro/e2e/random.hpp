// Secure random bytes straight from the kernel (getrandom(2)), so that a
// failing generator is reported as RandomFailure instead of aborting the
// process as libsodium's randombytes_buf would.
#pragma once

#include <cstdint>
#include <span>

#include "kavro/e2e/error.hpp"

namespace kavro::e2e {

[[nodiscard]] E2eResult<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace kavro::e2e
