/*
 * Turns log calls from many threads into lines of a dated file, and records fatal errors in a
 * separate file written without the logger. A record first passes the logger's level, set to the
 * filter's most verbose one, then waits in spdlog's queue until the pool thread hands it to
 * DailyFileSink, which applies the per-target filter and picks the file by the record's own UTC
 * day. init_logging has to run before logger() gives out clones that reach that sink, and
 * destroying the returned LogGuard ends logging. panic() and the terminate handler share one flag,
 * so only the first of them records its message.
 */
#include "shell/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/spdlog.h>

#include "kavro/core/time.hpp"
#include "shell/generated/version.hpp"

namespace kavro::shell {
namespace fs = std::filesystem;
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  if (s == "trace") return spdlog::level::trace;
  if (s == "debug") return spdlog::level::debug;
  if (s == "info") return spdlog::level::info;
  if (s == "warn") return spdlog::level::warn;
  if (s == "error") return spdlog::level::err;
  if (s == "off") return spdlog::level::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether target lies at or below `dir` in the module path.
bool covers(std::string_view dir, std::string_view target) {
  if (dir.empty()) return true;
  if (target.size() < dir.size() || target.substr(0, dir.size()) != dir) return false;
  return target.size() == dir.size() || target.substr(dir.size(), 2) == "::";
}

// Day number since 1970-01-01, rounded down for times before it too: -1 ms gives -(1 + 86'399'999)
// / 86'400'000 = -1, where plain division would give day 0.
std::int64_t utc_day(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
}

}  // namespace

// ---- filter ------------------------------------------------------------------

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  std::size_t start = 0;
  // The bound is inclusive because a trailing comma leaves start equal to text.size(); substr then
  // yields an empty part and the loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view part = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (part.empty()) {
      // An empty directive ("a,,b" or a trailing comma) is no directive.
      if (comma == std::string_view::npos) break;
      start = comma + 1;
      continue;
    }
    // Splits at the first '=', so "a=b=info" is refused: "b=info" is no level.
    std::size_t eq = part.find('=');
    LogDirective d;
    if (eq == std::string_view::npos) {
      auto lvl = parse_level(part);
      if (!lvl) return std::nullopt;
      d.level = *lvl;
    } else {
      std::string_view target = trim(part.substr(0, eq));
      auto lvl = parse_level(trim(part.substr(eq + 1)));
      if (!lvl || !valid_target(target)) return std::nullopt;
      d.target = std::string(target);
      d.level = *lvl;
    }
    f.directives_.push_back(std::move(d));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Empty text or commas alone count as no filter, so from_env falls back to the default.
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

LogFilter LogFilter::default_filter() {
  // The HTTP client (curl) and the web server library stay at warn.
  return *parse("info,kavro=info,curl=warn,beast=warn");
}

LogFilter LogFilter::from_env(const char* value) {
  if (value != nullptr) {
    if (auto f = parse(value)) return *f;
  }
  return default_filter();
}

// With the default filter, "kavro::logging" matches both the empty target and "kavro", and the
// longer "kavro" decides; "curl" at info is refused because its own directive asks for warn. A
// target that no directive covers is off.
bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
  const LogDirective* best = nullptr;
  for (const auto& d : directives_) {
    if (!covers(d.target, target)) continue;
    // The most specific directive wins; among equals the later one.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  if (best == nullptr) return false;
  // off is the highest level value, so without the first test a record of level off would pass an
  // off directive.
  return best->level != spdlog::level::off && level >= best->level;
}

// spdlog's levels grow with severity, so the smallest is the most verbose. "info,curl=warn" gives
// info; the loggers then let through whatever some target may need, and enabled() decides per
// target.
spdlog::level::level_enum LogFilter::most_verbose() const {
  auto lvl = spdlog::level::off;
  for (const auto& d : directives_) lvl = std::min(lvl, d.level);
  return lvl;
}

// ---- format ------------------------------------------------------------------

std::string format_log_time(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // Rounds down like utc_day, so that the seconds taken from ms agree with the fraction taken from
  // us: at -1 us, ms is -1 and frac is 999'999, which reads as the last microsecond of 1969.
  std::int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  if (ms < -8'000'000'000'000'000 / 1000) return "<unknown time>";
  auto dt = core::utc_ms_to_naive(ms);
  auto frac = static_cast<long long>(((us % 1'000'000) + 1'000'000) % 1'000'000);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", dt.date.year, dt.date.month, dt.date.day, dt.hour,
                     dt.minute, dt.second, frac);
}

void format_log_line(std::string& out, std::chrono::system_clock::time_point t, spdlog::level::level_enum level,
                     std::string_view target, std::string_view message) {
  // Indexed by spdlog's level value, so the order must follow that enum; critical shares "ERROR"
  // with err. Each name is five characters wide to keep the targets aligned.
  static constexpr std::string_view kLevels[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
  out += format_log_time(t);
  out += ' ';
  out += kLevels[static_cast<int>(level)];
  out += ' ';
  out += target;
  out += ": ";
  out += message;
  out += '\n';
}

// Escapes quotes, backslashes, line feeds, carriage returns and tabs, so a value holding a line
// feed still stays on one log line. Other bytes pass through unchanged.
std::string log_quote(std::string_view value) {
  std::string s = "\"";
  for (char c : value) {
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default: s += c;
    }
  }
  s += '"';
  return s;
}

std::string log_file_name(std::chrono::system_clock::time_point t) {
  auto dt = core::civil_from_days(utc_day(t));
  return fmt::format("kavro.{:04}-{:02}-{:02}.log", dt.year, dt.month, dt.day);
}

// ---- retention and sink --------------------------------------------------------

namespace {
// Creation time where the file system records one, else the last write.
std::int64_t created_ns(const fs::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    const auto& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  return 0;
}
}  // namespace

// keep must be at least 1, since keep - 1 is unsigned. With keep = 14, 13 files are left alone,
// while 20 files lose the 20 - 13 = 7 oldest. An unreadable folder yields no entries, and
// panic.log is spared because its name does not start with "kavro".
void apply_log_retention(const fs::path& dir, std::size_t keep) {
  std::error_code ec;
  std::vector<std::pair<std::int64_t, fs::path>> files;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code ec2;
    if (!e.is_regular_file(ec2)) continue;
    std::string name = e.path().filename().string();
    if (name.starts_with("kavro") && name.ends_with("log")) files.emplace_back(created_ns(e.path()), e.path());
  }
  if (files.size() < keep) return;
  // Pairs compare by time, then by path, so files with equal times go in the order of their dated
  // names.
  std::sort(files.begin(), files.end());
  std::size_t excess = files.size() - (keep - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ec3;
    // remove() also returns false for a file that is already gone; only a real error is reported.
    // It goes to stderr because this can run inside the sink, where logging would lead back to the
    // sink itself.
    if (!fs::remove(files[i].second, ec3) && ec3) {
      std::fprintf(stderr, "kavro: could not delete old log %s: %s\n", files[i].second.c_str(), ec3.message().c_str());
    }
  }
}

DailyFileSink::DailyFileSink(fs::path dir, LogFilter filter, Clock clock, std::uintmax_t max_day_bytes)
    : dir_(std::move(dir)), filter_(std::move(filter)), clock_(std::move(clock)), max_day_bytes_(max_day_bytes) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  // The clock only picks the first file; later changes of day follow the time stamps of the
  // records.
  open_for_day(utc_day(clock_()));
}

DailyFileSink::~DailyFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

// Takes the sink's lock because the writer thread replaces path_ when the day changes; the cast is
// needed as the base class's mutex is not mutable.
fs::path DailyFileSink::current_path() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex_));
  return path_;
}

// Switches to the file of that day. The old file is closed only once the new one is open, so a
// failed switch leaves file_, day_ and path_ as they were: lines go on into the old file, and the
// next accepted line tries again because day_ still differs. Only the first open, with no file to
// fall back on, throws.
void DailyFileSink::open_for_day(std::int64_t day) {
  apply_log_retention(dir_, kMaxFiles);
  auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(day * 86'400'000));
  fs::path p = dir_ / log_file_name(tp);
  // O_APPEND continues a file left by an earlier run; O_NOFOLLOW makes the open fail if the name
  // is a symbolic link.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st {};
  if (fd >= 0) {
    // Private whatever the umask, also when an earlier run left it wider.
    ::fchmod(fd, 0600);
    if (::fstat(fd, &st) != 0) st.st_size = 0;
  }
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) ::close(fd);
    if (file_ == nullptr) throw spdlog::spdlog_ex("cannot open log file " + p.string(), errno);
    std::fprintf(stderr, "kavro: cannot open log file %s\n", p.c_str());
    return;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  day_ = day;
  path_ = std::move(p);
  // Counting what the file already holds makes the daily cap span restarts of the program.
  written_ = static_cast<std::uintmax_t>(st.st_size);
  capped_ = written_ >= max_day_bytes_;
}

// base_sink calls this with its mutex held, which protects the file, the counters and the reused
// line_ buffer.
void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  if (target.empty()) target = "kavro";
  if (!filter_.enabled(target, msg.level)) return;
  std::int64_t day = utc_day(msg.time);
  // Uses the record's time, not the current one, so a line queued just before midnight still goes
  // to its own day's file.
  if (day != day_) open_for_day(day);
  line_.clear();
  format_log_line(line_, msg.time, msg.level, target, std::string_view(msg.payload.data(), msg.payload.size()));
  // Must come after the day check: open_for_day is what clears the cap, so returning earlier would
  // keep the sink silent on the following days too.
  if (capped_) return;
  // With a cap of 1000 and 990 bytes written, a 20-byte line is replaced by the note. The note
  // itself is not measured against the cap, so the file may end slightly above it.
  if (written_ + line_.size() > max_day_bytes_) {
    // One note, then nothing more until the next day's file.
    capped_ = true;
    line_.clear();
    format_log_line(line_, msg.time, spdlog::level::warn, "kavro::logging",
                    "log file size cap reached: further lines of this day are dropped");
  }
  written_ += line_.size();
  if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) {
    std::fprintf(stderr, "kavro: could not write a log line\n");
  }
}

void DailyFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

// ---- start ------------------------------------------------------------------

namespace {
std::shared_ptr<DailyFileSink> g_sink;
// Tells report_panic that the default logger is the one from init_logging; before that, spdlog has
// a default logger of its own.
std::atomic<bool> g_logging{false};
}  // namespace

// shutdown() drops the default logger and joins the pool thread once the queue is worked off, so
// code that logs later must expect a null default logger.
LogGuard::~LogGuard() {
  if (auto l = spdlog::default_logger()) l->flush();
  spdlog::shutdown();
  g_logging = false;
}

void LogGuard::flush() {
  if (auto l = spdlog::default_logger()) l->flush();
}

std::unique_ptr<LogGuard> init_logging(const fs::path& logs_dir) {
  std::error_code ec;
  fs::create_directories(logs_dir, ec);
  if (ec) return nullptr;
  LogFilter filter = LogFilter::from_env(std::getenv("KAVRO_LOG"));
  // Read before the filter is moved into the sink below.
  auto level = filter.most_verbose();
  try {
    g_sink = std::make_shared<DailyFileSink>(logs_dir, std::move(filter));
  } catch (const std::exception&) {
    return nullptr;
  }
  // One writer thread over a lossy queue; overrun_oldest never blocks.
  spdlog::init_thread_pool(128'000, 1, [] { set_thread_name("log"); });
  auto log = std::make_shared<spdlog::async_logger>("kavro", g_sink, spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::overrun_oldest);
  // Records below this level are dropped at the call and take no place in the queue.
  log->set_level(level);
  log->flush_on(spdlog::level::err);
  spdlog::set_default_logger(log);
  // Lines reach the file within a second even when nothing flushes.
  spdlog::flush_every(std::chrono::seconds(1));
  spdlog::set_level(level);
  spdlog::set_error_handler([](const std::string& msg) { std::fprintf(stderr, "kavro: log error: %s\n", msg.c_str()); });
  g_logging = true;
  install_panic_hook(logs_dir);
  return std::make_unique<LogGuard>();
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto base = spdlog::default_logger();
  // After shutdown there is no default logger: lines go nowhere.
  if (!base) return std::make_shared<spdlog::logger>(std::string(target));
  // The clone keeps the sinks and level; its name travels with each record, and the sink reads it
  // as the target for filtering.
  return base->clone(std::string(target));
}

// ---- panic log --------------------------------------------------------------

namespace {
thread_local std::string t_thread_name;
fs::path g_panic_dir;
bool g_panic_installed = false;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_in_terminate{false};

// Runs for an uncaught exception or a direct std::terminate. The fallback message stays when there
// is no exception or it does not derive from std::exception. The recorded location is the line of
// the report_panic call here, not the place of the throw.
[[noreturn]] void on_terminate() {
  std::string message = "panic senza messaggio";
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  if (!g_in_terminate.exchange(true)) report_panic(message, std::source_location::current());
  if (auto l = spdlog::default_logger()) l->flush();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}
}  // namespace

void set_thread_name(std::string_view name) { t_thread_name = std::string(name); }

// The view points into the thread's own string, so it is valid only until that thread renames
// itself or ends. Unnamed threads are told apart by Linux's rule that the main thread's id equals
// the process id.
std::string_view thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  if (::gettid() == ::getpid()) return "main";
  return "?";
}

std::string panic_line(std::int64_t unix_ms, std::string_view version, std::string_view thread,
                       std::string_view location, std::string_view message) {
  return fmt::format("unix_ms={} version={} thread={} at {}: {}\n", unix_ms, version, thread, location, message);
}

// The size is checked before writing, so the file can pass the limit by its last line. Rotation
// replaces an earlier panic.old.log, and a missing file simply skips it. Failures are silent, as
// the caller may already be dying.
void append_panic_line(const fs::path& logs_dir, std::string_view line) {
  fs::path p = logs_dir / "panic.log";
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (!ec && size > kPanicLogLimit) {
    std::error_code ec2;
    fs::rename(p, logs_dir / "panic.old.log", ec2);
  }
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  // One write, so two panics at once never interleave within a line.
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void install_panic_hook(fs::path logs_dir) {
  g_panic_dir = std::move(logs_dir);
  // A second call only changes the folder. Setting the handler again would save on_terminate as
  // its own predecessor, and it would then call itself without end.
  if (!g_panic_installed) {
    g_previous_terminate = std::set_terminate(on_terminate);
    g_panic_installed = true;
  }
}

// The two records are independent: with the filter at off, or logging not started, the log part is
// skipped while panic.log still gets its line once a folder is set.
void report_panic(std::string_view message, std::source_location where) {
  std::string file = where.file_name();
  std::string location = fmt::format("{}:{}", file, where.line());
  std::string_view thread = thread_name();
  if (g_logging) {
    auto l = spdlog::default_logger();
    if (l && l->should_log(spdlog::level::err)) {
      auto pl = l->clone("kavro::logging");
      pl->error("panic: {} location={} thread={}", message, location, thread);
    }
  }
  if (!g_panic_dir.empty()) {
    append_panic_line(g_panic_dir, panic_line(core::now_ms(), kVersion, thread, location, message));
  }
}

void panic(std::string_view message, std::source_location where) {
  if (!g_in_terminate.exchange(true)) report_panic(message, where);
  // Both steps must precede _Exit, which runs no destructors or exit handlers and need not flush
  // open streams; queued lines, the panic's own included, could otherwise be lost.
  if (auto l = spdlog::default_logger()) l->flush();
  spdlog::shutdown();
  if (g_previous_terminate != nullptr) {
    std::fprintf(stderr, "kavro: panic: %.*s\n", static_cast<int>(message.size()), message.data());
  }
  std::_Exit(101);
}

}  // namespace kavro::shell
