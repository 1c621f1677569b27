// The file dialogs behind ShellHost::show_dialog. One provider serves a
// process, chosen when the first dialog is asked for:
//   1. the scripted provider, in builds with test hooks and only when the
//      program was started with --dialog-script FILE;
//   2. the desktop portal's FileChooser over the session bus, when the bus
//      has org.freedesktop.portal.Desktop;
//   3. zenity, when it is on PATH and a display is set (an argv array,
//      never a shell);
//   4. none: every request fails "unsupported" "finestra di dialogo non
//      disponibile", which the page must never take for a cancel.
//
// Scripted dialogs, for the black-box and page checks. FILE holds one
// answer per line, JSON:
//   "/abs/path"            the user chose that path
//   null                   the user closed the dialog
//   {"error": "text"}      the dialog failed with that text
// The k-th request ever made against FILE (counted over restarts) takes
// line k (blank lines do not count); a request without its line fails.
// Each request is appended, before it is answered, to FILE.requests as one
// JSON line {"kind":"save"|"file"|"folder","title","name","filters":
// [{"name","extensions":[...]}],"folder"}, name and folder null when not set,
// so a check can compare what was asked. Answers may be appended while the
// program runs.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.hpp"

namespace kavro::shell::dialogs {

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Blocks until the user answers.
  [[nodiscard]] virtual DialogAnswer show(const DialogRequest& request) = 0;
};

[[nodiscard]] std::unique_ptr<DialogProvider> scripted_provider(std::filesystem::path script);
// None when the session bus or the portal is not there.
[[nodiscard]] std::unique_ptr<DialogProvider> portal_provider();
// None when zenity is not on PATH or no display is set.
[[nodiscard]] std::unique_ptr<DialogProvider> zenity_provider();

// The provider of this process, chosen on first use and kept.
class DialogFacility {
 public:
  // A script wins over the desktop (test-hook builds only: elsewhere the
  // option does not exist).
  explicit DialogFacility(std::optional<std::filesystem::path> script = std::nullopt);
  ~DialogFacility();
  DialogFacility(const DialogFacility&) = delete;
  DialogFacility& operator=(const DialogFacility&) = delete;

  [[nodiscard]] DialogAnswer show(const DialogRequest& request);
  // The chosen provider's name, or "none".
  [[nodiscard]] std::string provider_name();

 private:
  DialogProvider* provider();
  std::optional<std::filesystem::path> script_;
  // Once found, a provider is kept; while none is, each dialog looks again,
  // so installing zenity needs no restart.
  std::mutex mutex_;
  bool looked_ = false;
  std::unique_ptr<DialogProvider> provider_;
};

// ---- pieces shared by the providers (and their tests)

[[nodiscard]] std::string_view kind_text(DialogKind kind);
// The request as the scripted provider records it (one line, no newline).
[[nodiscard]] std::string request_json(const DialogRequest& request);
// "xlsx" -> "*.[xX][lL][sS][xX]": the desktop's globs compare case.
[[nodiscard]] std::string any_case_glob(std::string_view extension);
// zenity's arguments for the request, program name first.
[[nodiscard]] std::vector<std::string> zenity_arguments(const DialogRequest& request);
// A file:// URI as a local path (percent escapes decoded); none for any
// other scheme, a remote host, or a NUL byte.
[[nodiscard]] std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);
// A chosen text as a local path: absolute, without NUL, else none.
[[nodiscard]] std::optional<std::filesystem::path> local_choice(std::string_view text);

}  // namespace kavro::shell::dialogs
