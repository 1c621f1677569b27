// Internal: careful file handling for secrets on POSIX file systems. Files
// are created 0600 without following links, written through a temporary
// file and a rename, and synced together with their folder.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

#include "kavro/security/error.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::security::detail {

// Reads the whole regular file (not through a symbolic link). Io on failure;
// a missing file is Io with os_code ENOENT. A file larger than max_size is
// InvalidFormat.
[[nodiscard]] std::expected<SecretBytes, SecurityError> read_private_file(const std::filesystem::path& path,
                                                                          std::size_t max_size);

// Creates the folder and every missing one above it (mode 0700 for new ones).
[[nodiscard]] std::expected<void, SecurityError> create_folders(const std::filesystem::path& dir);

enum class Replace { Allow, Never };

// Writes data to temp_path (a stale file of that name is removed first), syncs
// it and renames it to path. With Replace::Never an existing file at path is
// left as it is and the result is Io (EEXIST). A failed rename leaves the
// temporary file in place.
[[nodiscard]] std::expected<void, SecurityError> write_private_file(const std::filesystem::path& path,
                                                                    const std::filesystem::path& temp_path,
                                                                    std::span<const std::uint8_t> data,
                                                                    Replace replace);

// Io with os_code ENOENT when nothing at all (not even a dangling link) is at path.
[[nodiscard]] std::expected<void, SecurityError> entry_exists(const std::filesystem::path& path);

}  // namespace kavro::security::detail
