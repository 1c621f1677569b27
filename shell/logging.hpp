// Logging of the program: daily files in <data>/logs written by one
// background thread, the KAVRO_LOG filter, and the panic log.
//
// Every component logs through spdlog; the logger's name is the event's
// target ("kavro", "kavro::logging", ...), named fields are part of the
// message as name=value. init_logging installs the process-wide default
// logger: an asynchronous logger over a lossy queue of 128,000 lines (when
// the queue is full spdlog drops the oldest queued line; a logging thread
// never waits) and DailyFileSink, which formats the line, rotates at 00:00
// UTC and keeps at most 14 files. A day's file stops growing at
// kMaxDayBytes: one note line says so and later lines of that day are
// dropped (a flood of refused requests cannot fill the disk). Log files are
// created 0600 whatever the umask.
//
// Line: 2025-03-07T10:11:12.123456Z  INFO kavro: Kavro starting version="1.4.0"
//
// panic() is the one way to die on a broken invariant: it logs the event,
// appends the panic.log line and then runs the previous terminate handling.
// report_panic() does the same recording without ending the process, for
// exceptions caught at the edge of a task.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace kavro::shell {

// ---- filter -----------------------------------------------------------------

struct LogDirective {
  std::string target;  // empty: every target
  spdlog::level::level_enum level = spdlog::level::info;
};

class LogFilter {
 public:
  // The whole text must parse; any bad directive refuses it.
  [[nodiscard]] static std::optional<LogFilter> parse(std::string_view text);
  // The filter used whenever KAVRO_LOG gives none.
  [[nodiscard]] static LogFilter default_filter();
  // KAVRO_LOG's filter when it parses as a whole, else the default.
  [[nodiscard]] static LogFilter from_env(const char* value);

  [[nodiscard]] bool enabled(std::string_view target, spdlog::level::level_enum level) const;
  // The most verbose level any directive admits (for the loggers' own level).
  [[nodiscard]] spdlog::level::level_enum most_verbose() const;

 private:
  std::vector<LogDirective> directives_;
};

// ---- line format --------------------------------------------------------------

// "2025-03-07T10:11:12.123456Z"
[[nodiscard]] std::string format_log_time(std::chrono::system_clock::time_point t);
// Appends one whole line (with its line feed).
void format_log_line(std::string& out, std::chrono::system_clock::time_point t, spdlog::level::level_enum level,
                     std::string_view target, std::string_view message);
// Quotes a text field value the way the log writes it: name="va\"lue".
[[nodiscard]] std::string log_quote(std::string_view value);

// ---- daily file sink -----------------------------------------------------------

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Opens (appending) the file of the clock's current UTC day, after
  // applying retention. Throws spdlog_ex when the file cannot be opened.
  DailyFileSink(std::filesystem::path dir, LogFilter filter, Clock clock = {},
                std::uintmax_t max_day_bytes = kMaxDayBytes);
  ~DailyFileSink() override;

  [[nodiscard]] std::filesystem::path current_path() const;
  static constexpr std::size_t kMaxFiles = 14;
  static constexpr std::uintmax_t kMaxDayBytes = 256ull * 1024 * 1024;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open_for_day(std::int64_t day);
  std::filesystem::path dir_;
  LogFilter filter_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  std::int64_t day_ = 0;
  std::filesystem::path path_;
  std::string line_;
  std::uintmax_t max_day_bytes_;
  std::uintmax_t written_ = 0;  // bytes of the current file, those before this run included
  bool capped_ = false;
};

// "kavro.2025-03-07.log" for the UTC day of t.
[[nodiscard]] std::string log_file_name(std::chrono::system_clock::time_point t);
// Deletes the oldest kavro*log files until at most keep-1 remain (so the
// file about to be opened makes keep). Failures are reported on stderr.
void apply_log_retention(const std::filesystem::path& dir, std::size_t keep);

// ---- start ----------------------------------------------------------------------

// Owns the writer thread; destroying it writes out the queue and stops it.
class LogGuard {
 public:
  LogGuard() = default;
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  ~LogGuard();
  void flush();
};

// Creates the logs folder, the sink and the writer, installs the default
// logger and the panic log. Nothing when the folder or file cannot be made
// (the program then runs without logs and without panic log).
[[nodiscard]] std::unique_ptr<LogGuard> init_logging(const std::filesystem::path& logs_dir);

// A logger for a target (shares the default logger's sinks).
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

// ---- panic log ---------------------------------------------------------------------

// Names the calling thread for log lines and panic lines ("main", "net", ...).
void set_thread_name(std::string_view name);
[[nodiscard]] std::string_view thread_name();

// The panic.log line, with its line feed.
[[nodiscard]] std::string panic_line(std::int64_t unix_ms, std::string_view version, std::string_view thread,
                                     std::string_view location, std::string_view message);
// Rotates panic.log (more than 1 MiB -> panic.old.log) and appends the line.
void append_panic_line(const std::filesystem::path& logs_dir, std::string_view line);
inline constexpr std::uintmax_t kPanicLogLimit = 1'048'576;

// Installs the panic log over the given folder and the terminate handler.
void install_panic_hook(std::filesystem::path logs_dir);

// Logs the panic event and appends the panic.log line; the process goes on.
void report_panic(std::string_view message, std::source_location where = std::source_location::current());
// report_panic, flush the log, then the previous terminate handling (abort).
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace kavro::shell
