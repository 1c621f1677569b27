// The data folder: where it is and what it holds.
//
//   kavro.db       the encrypted database
//   keystore.bin   the protected database key
//   logs/ backups/ exports/ tmp/
//
// Where it is (resolve_data_dir):
//   1. $KAVRO_DATA_DIR, when set, valid UTF-8 and not white space only: the
//      folder itself, as given (no trimming, no sub-folder);
//   2. $XDG_DATA_HOME/Kavro when XDG_DATA_HOME is an absolute path, else
//      $HOME/.local/share/Kavro;
//   3. the temporary fallback $XDG_RUNTIME_DIR/Kavro, else /tmp/Kavro-<uid>.
// Folders are created 0700. An existing temporary fallback that is a
// symbolic link or belongs to another user is refused: in a shared /tmp
// another user could otherwise redirect the program's files.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace kavro::app {

// What resolve_data_dir would pick before the temporary fallback is checked.
[[nodiscard]] std::filesystem::path resolve_data_dir();

// The folder and its four sub-folders (logs, backups, exports, tmp), each
// with missing parents, 0700; an existing folder is no error. The first
// failure is returned. A data folder that is a temporary fallback (see
// is_temp_fallback) must be a real folder owned by this user.
[[nodiscard]] std::expected<void, std::error_code> ensure_data_folders(const std::filesystem::path& data_dir);

// True when `data_dir` is where the temporary fallback of this user lies.
[[nodiscard]] bool is_temp_fallback(const std::filesystem::path& data_dir);
// The fallback itself ($XDG_RUNTIME_DIR/Kavro or /tmp/Kavro-<uid>).
[[nodiscard]] std::filesystem::path temp_fallback_dir();

[[nodiscard]] std::filesystem::path database_file_path(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path keystore_file_path(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path logs_dir(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path backups_dir(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path exports_dir(const std::filesystem::path& data_dir);
[[nodiscard]] std::filesystem::path tmp_dir(const std::filesystem::path& data_dir);

}  // namespace kavro::app
