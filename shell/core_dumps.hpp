// A crash must not leave the program's memory on disk: it holds the data
// key, the recovery key while one is shown, credentials and decrypted
// records. Password managers do the same at start.
#pragma once

#include <string>

namespace kavro::shell {

// Sets the core file size limit to 0 (soft and hard, so a child cannot
// raise it again) and marks the process non-dumpable, which also keeps
// other processes of the same user from attaching to it or reading its
// memory. Returns what failed, empty when both held.
[[nodiscard]] std::string forbid_core_dumps();

}  // namespace kavro::shell
