// What pick_save_path, pick_file and pick_folder ask of the dialog
// facility, as plain functions the checks reach without a dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.hpp"

namespace kavro::shell::dialogs {

// pick_save_path's extension: ASCII letters and digits only (empty passes).
[[nodiscard]] bool save_extension_ok(std::string_view extension);
// pick_file's extensions: those of ASCII letters and digits, at most 8
// long, in their order (an empty one stays); the rest dropped silently.
[[nodiscard]] std::vector<std::string> kept_extensions(const std::vector<std::string>& extensions);

// The requests. The save dialog proposes the name without \ / : * ? " < > |
// and offers one filter, the extension upper-cased over the extension.
[[nodiscard]] DialogRequest save_request(std::string title, std::string_view default_name, std::string_view extension);
[[nodiscard]] DialogRequest file_request(std::string title, const std::vector<std::string>& extensions);
[[nodiscard]] DialogRequest folder_request(std::string title);

// A chosen path as a JSON string, bytes that are not UTF-8 replaced by
// U+FFFD; null for none.
[[nodiscard]] std::string chosen_path_json(const std::optional<std::string>& path);

}  // namespace kavro::shell::dialogs
