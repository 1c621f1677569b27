// GtkHost: Kavro in its own window, a WebKitGTK web view over the same
// loopback server the browser mode uses (the window is one more page of
// that server, with the same codes, tokens, policy and checks).
//
// Threads: GTK owns the thread that called open() (the process's main
// thread) and runs its loop in run(); the command loop runs elsewhere.
// Every GTK call from another thread is queued to the GTK thread with
// g_main_context_invoke, and the GTK thread never waits for another one.
//
// The page loads a fresh one-time address minted in-process, so the code
// appears in no command line, environment, file or history. Website data
// lives in <data>/webview (0700). Navigation stays inside
// http://127.0.0.1:<port>/; other origins, file: (a dropped file) and new
// windows are refused, and permission requests denied. The context menu
// keeps its editing entries only; developer extras exist in debug builds.
//
// Closing the window saves its state and ends the program with 0; while a
// report's print job is open the program waits for it first. A crashed
// web process reloads the page once with a fresh code.
//
// Messages of GLib, GTK and WebKit go to the program's log under the
// targets "gtk" and "webkit".
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/host.hpp"

namespace kavro::shell {

class BrowserHost;
struct PrintJobs;

struct WindowOptions {
  std::filesystem::path data_dir;
  // Test-hook builds: the web view may be driven by WebKitWebDriver.
  bool automation = false;
};

// Whether a desktop session is there to open a window on (DISPLAY or
// WAYLAND_DISPLAY set); the reason when not.
[[nodiscard]] std::expected<void, std::string> display_available();

class GtkHost final : public ShellHost {
 public:
  // Starts GTK on the calling thread, which must then call run(). The
  // error says why no window can be opened (no display, GTK failed).
  [[nodiscard]] static std::expected<std::unique_ptr<GtkHost>, std::string> open(BrowserHost& base, PrintJobs& jobs,
                                                                                 WindowOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Creates and shows the window with its saved state (GTK thread).
  void show_window();
  // The server accepts: the page loads (any thread).
  void load_page();
  // Runs the GTK loop until the window closed or exit() (GTK thread).
  void run();
  // Ends the GTK loop (any thread; the command loop calls it as it ends).
  void quit();

  void emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& dir) override;
  void restart() override;
  DialogAnswer show_dialog(const DialogRequest& request) override;
  void exit(int code) override;
  void activate_main() override;
  std::optional<std::string> mint_url(std::string_view label) override;
  std::optional<std::string> mint_print_url(std::uint64_t job) override;
  void end_print_job(std::uint64_t job) override;
  std::string_view app_version() const override;

  // Dialogs answered from a script (test-hook builds) instead of GTK's.
  void use_dialog_script(const std::filesystem::path& script);

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::shell
