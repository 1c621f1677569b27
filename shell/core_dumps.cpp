/*
 * Both steps run even when the first fails, and each failure's errno text is joined with "; ", so
 * the one string can name two failures.
 */
#include "shell/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace kavro::shell {

std::string forbid_core_dumps() {
  std::string failed;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) failed += std::string("core limit: ") + std::strerror(errno);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    if (!failed.empty()) failed += "; ";
    failed += std::string("non-dumpable: ") + std::strerror(errno);
  }
  return failed;
}

}  // namespace kavro::shell
