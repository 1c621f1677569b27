// Printing a page of our own interface to PDF bytes. The stand-in for a
// desktop web view's print: a headless Chromium driven over the DevTools
// pipe (file descriptors 3 and 4 in the child, no TCP port), one browser
// and one profile per print job, so two exports never share a window.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kavro::shell {

class PrintHost;

// Set once at start-up from the command line.
struct PrintConfig {
  std::string chromium;  // --chromium PATH; empty: /usr/bin/chromium, then chromium, chromium-browser on PATH
  std::chrono::milliseconds render_limit{120'000};
  std::chrono::milliseconds print_limit{90'000};
  // Tests drive the print job with a host of their own; empty: Chromium.
  std::function<std::unique_ptr<PrintHost>(const PrintConfig&)> make_host;
};
[[nodiscard]] PrintConfig& print_config();

// Why a print produced no bytes.
struct PrintFailure {
  enum class Kind { NotStarted, Incomplete, Timeout };
  Kind kind = Kind::Incomplete;
  std::string message;
};

class PrintHost {
 public:
  virtual ~PrintHost() = default;
  // Starts the browser with its own profile folder.
  [[nodiscard]] virtual std::expected<void, std::string> launch(const std::filesystem::path& profile) = 0;
  // Opens the page; every request outside `origin` fails.
  [[nodiscard]] virtual std::expected<void, std::string> open(const std::string& url, const std::string& origin) = 0;
  // A4 portrait, no margins, backgrounds, no header or footer.
  [[nodiscard]] virtual std::expected<std::string, PrintFailure> print(std::chrono::milliseconds limit) = 0;
  // Whether the browser has gone (exited at start, crashed or killed): the
  // job then fails at once instead of waiting out its time limits.
  [[nodiscard]] virtual bool exited() { return false; }
  // What the page shows (its address and first text), for the log when it
  // never finishes.
  [[nodiscard]] virtual std::string page_state() = 0;
  // Closes the browser (killed when it has not gone within 5 s).
  virtual void close() = 0;
};

[[nodiscard]] std::unique_ptr<PrintHost> make_chromium_print_host(const PrintConfig& config);

// A fresh private profile folder "print-XXXXXX" under `tmp_dir` for one job.
[[nodiscard]] std::expected<std::filesystem::path, std::string> make_print_profile(
    const std::filesystem::path& tmp_dir);
// Removes what jobs of an earlier run left under `tmp_dir` (a print or a
// workbook killed with the program): called at start by the copy that owns
// the data folder, before any job of its own exists.
void remove_print_leftovers(const std::filesystem::path& tmp_dir);

}  // namespace kavro::shell
