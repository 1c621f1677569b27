/*
 * Fills a span from the kernel's generator, continuing after short reads and interrupted calls;
 * other errors become RandomFailure, possibly with the span partly written.
 */
#include "kavro/e2e/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kavro::e2e {

E2eResult<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return e2e_fail(E2eErrorKind::RandomFailure);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kavro::e2e
