// Copies of the database kept beside it: the one an update writes before its
// first step, the one a restore moves aside. Each kind keeps the copies of
// its newest few events; older ones go. Only files with the exact name the
// program gives such a copy are ever looked at: a trader's own files in the
// folder, however alike their names, stay untouched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::db {

// How many copies of each kind stay.
inline constexpr std::size_t kKeptCopies = 2;

// A copy's place in time from its file name alone: a key that sorts greater
// for a newer copy, or nothing for a name the program does not write.
using CopyOrder = std::function<std::optional<std::string>(std::string_view file_name)>;

// True for "%Y%m%d-%H%M%S": eight digits, a hyphen, six digits.
[[nodiscard]] bool is_copy_stamp(std::string_view text);

// Keeps the `kept` newest regular files of `folder` that `order` knows and
// removes the others, each with its companions (its name followed by each of
// `companion_suffixes`, such as a database's "-wal" and "-shm"). `made`, when
// given, names the copy the event under way has just made: it is always one
// of those kept, whatever the stamps say, since a clock once set ahead gives
// older copies later stamps. A companion whose copy is already gone goes
// too. Links and folders are never taken for copies or companions, nor is a
// companion of a name that something else holds; a file that cannot be
// removed stays. Returns the names of the copies removed, newest first, then
// those of the companions found without their copy.
std::vector<std::string> remove_older_copies(const std::filesystem::path& folder, const CopyOrder& order,
                                             std::span<const std::string_view> companion_suffixes = {},
                                             std::size_t kept = kKeptCopies, std::string_view made = {});

}  // namespace kavro::db
