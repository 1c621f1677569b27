// ShellHost: what command bodies may ask of the shell (the application
// handle of the command table). BrowserHost serves the interface on
// loopback to the user's browser; a native window can implement the same.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::shell {

// What a native file dialog is asked to show.
enum class DialogKind { Save, File, Folder };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct DialogRequest {
  DialogKind kind = DialogKind::File;
  std::string title;
  std::string proposed_name;  // save dialogs only
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
};

struct DialogFailure {
  bool unsupported = false;  // no dialog can be shown on this desktop
  std::string message;
};

inline constexpr std::string_view kNoDialog = "finestra di dialogo non disponibile";
// What makes a file dialog available in browser mode.
inline constexpr std::string_view kNoDialogFix =
    "Installa zenity (apt install zenity) oppure il portale del desktop (xdg-desktop-portal), poi riprova.";

// The chosen local path, none when the user closed the dialog without a
// choice (or chose something that is not a local file), else why no
// answer could be had. Never a cancel for "no dialog available".
using DialogAnswer = std::expected<std::optional<std::filesystem::path>, DialogFailure>;

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Sends the event to every page; any thread, never blocks, drops failures.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Opens a URL (https only, already allow-listed by the caller) in the
  // user's browser; the error text says why it could not be started.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Opens a folder in the file manager.
  [[nodiscard]] virtual std::expected<void, std::string> open_folder(const std::filesystem::path& dir) = 0;
  // Ends the event loop and starts the program again: returns at once;
  // the server stops accepting, the log is flushed, then the program
  // replaces itself with a new copy (which writes its address anew and
  // applies a staged restore while it starts).
  virtual void restart() = 0;
  // Shows a file dialog and blocks until the user answers: call it on the
  // blocking pool only. Several may be open at once.
  [[nodiscard]] virtual DialogAnswer show_dialog(const DialogRequest& request) {
    (void)request;
    return std::unexpected(DialogFailure{true, std::string(kNoDialog)});
  }
  // Ends the event loop with the exit code.
  virtual void exit(int code) = 0;
  // A second copy asked to be shown: bring the interface up again.
  virtual void activate_main() = 0;
  // A fresh address with a one-time code for a page of that label ("main"
  // or "report-print"); none when the server is not up.
  [[nodiscard]] virtual std::optional<std::string> mint_url(std::string_view label) = 0;
  // The same for the report-print page of one print job: its session may
  // print that job only. end_print_job drops the job's code and sessions.
  [[nodiscard]] virtual std::optional<std::string> mint_print_url(std::uint64_t job) {
    (void)job;
    return std::nullopt;
  }
  virtual void end_print_job(std::uint64_t job) { (void)job; }
  [[nodiscard]] virtual std::string_view app_version() const = 0;
};

}  // namespace kavro::shell
