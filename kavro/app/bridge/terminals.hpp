// The MetaTrader terminals of this user: finding their data folders, telling
// whether the bridge Expert Advisor is installed, compiled and current,
// installing it where the terminal reads it and compiling it with the
// terminal's MetaEditor, and saving any of the four embedded programs where
// the user chose. Blocking file and process work: callers run it on the
// blocking pool.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/app/records/bridge_records.hpp"

namespace kavro::app {

namespace fs = std::filesystem;

// One embedded MQL program, written out byte for byte.
struct BridgeScript {
  std::string_view file_name;
  std::string_view text;
};

// "MT4" or "MT5" from the platform names, the bridge connector ids and the
// provider codes; else invalid_input "piattaforma MetaTrader non valida".
[[nodiscard]] std::expected<std::string, AppError> parse_mt_platform(std::string_view text);

// "MT5" gives the MetaTrader 5 program, anything else the MetaTrader 4 one.
[[nodiscard]] BridgeScript bridge_ea_source(std::string_view platform);
[[nodiscard]] BridgeScript export_script_source(std::string_view platform);

// Writes the script to `destination` (trimmed), whose extension must be the script's.
[[nodiscard]] std::expected<std::string, AppError> save_bridge_script(const BridgeScript& script,
                                                                     std::string_view destination);

// $APPDATA/MetaQuotes/Terminal, or none without APPDATA.
[[nodiscard]] std::optional<fs::path> terminal_data_root();
// MetaTrader 5 terminals first, then by name and data folder.
[[nodiscard]] std::vector<BridgeTerminal> scan_terminals();
[[nodiscard]] std::optional<BridgeTerminal> inspect_terminal_folder(const fs::path& folder);
// The file as text (UTF-16LE after FF FE, else UTF-8), trimmed of white
// space, NUL and U+FEFF; none when unreadable or empty.
[[nodiscard]] std::optional<std::string> read_text_file_trimmed(const fs::path& path);
// MetaEditor in the install folder named by origin.txt. Only an absolute
// local folder is searched: origin.txt is a data file, and a share or a
// relative path would pick the program to run from elsewhere.
// Only a regular file itself (never a link) lying directly in that folder
// is taken.
[[nodiscard]] std::optional<fs::path> find_metaeditor(std::string_view install_dir, std::string_view platform);
// The problem text when a MetaEditor of the expected name is there but is
// not such a file (so it is not run); none otherwise.
[[nodiscard]] std::optional<std::string> refused_metaeditor(std::string_view install_dir, std::string_view platform);
[[nodiscard]] fs::path bridge_experts_dir(const fs::path& data_dir, std::string_view platform);

struct CompileLimits {
  std::chrono::milliseconds deadline{90'000};
  std::chrono::milliseconds poll{250};
};

[[nodiscard]] std::expected<BridgeInstallResult, AppError> install_bridge(std::string_view data_dir,
                                                                         const CompileLimits& limits = {});
// None on success; every failure is a problem text.
[[nodiscard]] std::optional<std::string> compile_bridge(const fs::path& metaeditor, const fs::path& source,
                                                        const fs::path& compiled, const CompileLimits& limits = {});

}  // namespace kavro::app
