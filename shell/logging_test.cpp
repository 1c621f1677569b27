/*
 * Tests for the shell's logging: which lines a filter lets through, how a line is written, when
 * the daily file changes or is pruned, and how panics reach their own file. Time is always passed
 * in, through the sink's clock and a stamp set on each message, so day changes and retention run
 * without waiting. The file tests write into a temporary folder and compare whole files or search
 * their text. In those that use a sink, the folder is declared first, so the sink is destroyed
 * before its folder is removed.
 */
#include "shell/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <sstream>

#include <spdlog/details/log_msg.h>

namespace kavro::shell {
namespace {
namespace fs = std::filesystem;
using std::chrono::system_clock;

// Builds the instant from sys_days, which counts in UTC, so the TZ variable has no effect on the
// expected times.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  using namespace std::chrono;
  auto date = sys_days(year(y) / month(m) / std::chrono::day(d));
  return system_clock::time_point(date) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(us);
}

struct TempDir {
  fs::path path;
  TempDir() {
    // The process id keeps test processes that run side by side apart; the counter keeps folders
    // of one process apart.
    path = fs::temp_directory_path() / ("kavro-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process that died leaves its folder behind, and ids are reused: old files would upset the
    // counts.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  static inline int counter = 0;
};

// A file that is missing or cannot be opened gives an empty string, so comparing with non-empty
// text also proves that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts the daily files alone: panic.log and panic.old.log fail the prefix test.
std::size_t count_logs(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with("kavro") && name.ends_with("log")) ++n;
  }
  return n;
}

// Hands the message straight to the sink with no logger in between, so any filtering seen is the
// sink's own. The flush puts the line on disk before the test reads it.
void log_at(DailyFileSink& sink, system_clock::time_point t, spdlog::level::level_enum lvl, std::string_view target,
            std::string_view msg) {
  spdlog::details::log_msg m(spdlog::string_view_t(target.data(), target.size()), lvl,
                             spdlog::string_view_t(msg.data(), msg.size()));
  // The constructor stamped the current time; the test's time must replace it before the sink sees
  // the message.
  m.time = t;
  sink.log(m);
  sink.flush();
}

TEST(LogFilter, WholeValueOrDefault) {
  // The target is matched by whole `::` segments and the longest match wins. "kavrox" is not under
  // "kavro", so it falls to the bare "warn" and info is refused; "kavro::shell::x" takes error
  // from the longer directive, though "kavro=debug" covers it too.
  struct Case {
    const char* text;
    const char* target;
    spdlog::level::level_enum level;
    bool enabled;
  } cases[] = {
      {"debug", "curl", spdlog::level::debug, true},
      {"debug", "kavro::commands::update", spdlog::level::debug, true},
      {"warn,kavro=debug", "kavro::logging", spdlog::level::debug, true},
      {"warn,kavro=debug", "kavrox", spdlog::level::info, false},
      {"kavro=debug,kavro::shell=error", "kavro::shell::x", spdlog::level::warn, false},
      {"kavro=debug,kavro::shell=error", "kavro::db", spdlog::level::debug, true},
      {"kavro=trace", "other", spdlog::level::err, false},  // no directive covers it
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.text);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->enabled(c.target, c.level), c.enabled) << c.text << " " << c.target;
  }
  // A second directive that does not parse rejects the whole value.
  EXPECT_FALSE(LogFilter::parse("kavro=debug,nonsense=loud"));
  EXPECT_FALSE(LogFilter::parse("kavro=debug,=info"));
  EXPECT_FALSE(LogFilter::parse(""));
  // A bad value gives the default filter, not its valid half: had "kavro=debug" survived, the
  // first check below would be true. The default is info, with curl held at warn.
  auto f = LogFilter::from_env("kavro=debug,bogus");
  EXPECT_FALSE(f.enabled("kavro", spdlog::level::debug));
  EXPECT_TRUE(f.enabled("kavro", spdlog::level::info));
  EXPECT_FALSE(f.enabled("curl", spdlog::level::info));
  EXPECT_TRUE(f.enabled("curl", spdlog::level::warn));
  auto d = LogFilter::from_env(nullptr);
  EXPECT_TRUE(d.enabled("anything", spdlog::level::info));
  EXPECT_FALSE(d.enabled("anything", spdlog::level::debug));
}

TEST(LogLine, FormatIsExact) {
  std::string line;
  // Microseconds are padded to six digits, so 42 becomes .000042.
  format_log_line(line, utc(2025, 3, 7, 9, 5, 3, 42), spdlog::level::info, "kavro",
                  "Kavro starting version=" + log_quote("1.4.0"));
  EXPECT_EQ(line, "2025-03-07T09:05:03.000042Z  INFO kavro: Kavro starting version=\"1.4.0\"\n");
  line.clear();
  format_log_line(line, utc(2025, 12, 31, 23, 59, 59, 999999), spdlog::level::warn, "kavro::shell", "x");
  EXPECT_EQ(line, "2025-12-31T23:59:59.999999Z  WARN kavro::shell: x\n");
  // The real newline comes out as a backslash and an n, which keeps a quoted value on one log
  // line.
  EXPECT_EQ(log_quote("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
}

TEST(DailyFileSink, RotatesAtUtcMidnight) {
  TempDir dir;
  // The local zone must not matter: the names follow the UTC date.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // That zone is 14 hours ahead, so by local date both instants fall on 8 March and would share a
  // file. The clock stays on 7 March throughout: the second file can come only from the message's
  // own time.
  auto now = utc(2025, 3, 7, 23, 59, 59);
  DailyFileSink sink(dir.path, LogFilter::default_filter(), [&] { return now; });
  log_at(sink, utc(2025, 3, 7, 23, 59, 59, 999999), spdlog::level::info, "kavro", "before");
  log_at(sink, utc(2025, 3, 8, 0, 0, 0), spdlog::level::info, "kavro", "after");
  log_at(sink, utc(2025, 3, 8, 0, 0, 1), spdlog::level::debug, "kavro", "filtered out");
  EXPECT_EQ(read(dir.path / "kavro.2025-03-07.log"), "2025-03-07T23:59:59.999999Z  INFO kavro: before\n");
  EXPECT_EQ(read(dir.path / "kavro.2025-03-08.log"), "2025-03-08T00:00:00.000000Z  INFO kavro: after\n");
  unsetenv("TZ");
}

TEST(DailyFileSink, Retention) {
  {
    // Fifteen older files: after start 13 old ones and today's.
    TempDir dir;
    for (int d = 1; d <= 15; ++d) {
      std::ofstream(dir.path / log_file_name(utc(2025, 2, static_cast<unsigned>(d), 12, 0, 0))) << "x\n";
    }
    std::ofstream(dir.path / "panic.log") << "keep\n";
    std::ofstream(dir.path / "panic.old.log") << "keep\n";
    // Pruning leaves 13 files before today's is added: 15 - 2 = 13, then 14 with the new one.
    // Panic files are neither counted nor removed.
    DailyFileSink sink(dir.path, LogFilter::default_filter(), [] { return utc(2025, 3, 7, 8, 0, 0); });
    log_at(sink, utc(2025, 3, 7, 8, 0, 0), spdlog::level::info, "kavro", "hi");
    EXPECT_EQ(count_logs(dir.path), 14u);
    EXPECT_FALSE(fs::exists(dir.path / "kavro.2025-02-01.log"));
    EXPECT_FALSE(fs::exists(dir.path / "kavro.2025-02-02.log"));
    EXPECT_TRUE(fs::exists(dir.path / "kavro.2025-02-03.log"));
    EXPECT_TRUE(fs::exists(dir.path / "panic.log"));
    EXPECT_TRUE(fs::exists(dir.path / "panic.old.log"));
  }
  {
    // Fourteen files with today's among them: the oldest goes, today's is
    // reopened for appending, 13 remain.
    TempDir dir;
    for (int d = 1; d <= 13; ++d) {
      std::ofstream(dir.path / log_file_name(utc(2025, 2, static_cast<unsigned>(d), 12, 0, 0))) << "x\n";
    }
    std::ofstream(dir.path / "kavro.2025-03-07.log") << "earlier\n";
    // Today's file already counts among the 14, so one removal is enough and opening it adds none.
    DailyFileSink sink(dir.path, LogFilter::default_filter(), [] { return utc(2025, 3, 7, 8, 0, 0); });
    EXPECT_EQ(count_logs(dir.path), 13u);
    EXPECT_FALSE(fs::exists(dir.path / "kavro.2025-02-01.log"));
    log_at(sink, utc(2025, 3, 7, 8, 0, 0), spdlog::level::info, "kavro", "again");
    EXPECT_EQ(read(dir.path / "kavro.2025-03-07.log"), "earlier\n2025-03-07T08:00:00.000000Z  INFO kavro: again\n");
  }
}

// A day's file stops at its cap with one note (also across a restart of the
// same day), the next day starts afresh, and every file is 0600 even under
// umask 000 or when an earlier run left it wider.
TEST(DailyFileSink, DayCapAndPrivateFiles) {
  TempDir dir;
  // With no mask to narrow the modes, 0600 can come only from the code under test.
  const mode_t old = ::umask(0);
  std::ofstream(dir.path / "kavro.2025-03-07.log") << "earlier\n";
  ::chmod((dir.path / "kavro.2025-03-07.log").c_str(), 0644);
  const std::string line = "2025-03-07T08:00:00.000000Z  INFO kavro: 0123456789\n";
  // 8 is the length of "earlier\n". The third line ends exactly at the cap and is still written;
  // the fourth brings the note, which itself goes past the cap, and the rest are dropped.
  const std::uintmax_t cap = 8 + 3 * line.size();
  {
    DailyFileSink sink(dir.path, LogFilter::default_filter(), [] { return utc(2025, 3, 7, 8, 0, 0); }, cap);
    for (int i = 0; i < 1000; ++i) log_at(sink, utc(2025, 3, 7, 8, 0, 0), spdlog::level::info, "kavro", "0123456789");
  }
  const std::string note =
      "2025-03-07T08:00:00.000000Z  WARN kavro::logging: log file size cap reached: further lines of this day are "
      "dropped\n";
  EXPECT_EQ(read(dir.path / "kavro.2025-03-07.log"), "earlier\n" + line + line + line + note);
  {
    // Already full: no second note; the next day writes again.
    DailyFileSink sink(dir.path, LogFilter::default_filter(), [] { return utc(2025, 3, 7, 9, 0, 0); }, cap);
    log_at(sink, utc(2025, 3, 7, 9, 0, 0), spdlog::level::info, "kavro", "dropped");
    // The clock still says 7 March; the message's date opens the new file, whose size counts from
    // zero.
    log_at(sink, utc(2025, 3, 8, 0, 0, 0), spdlog::level::info, "kavro", "next day");
  }
  EXPECT_EQ(read(dir.path / "kavro.2025-03-07.log"), "earlier\n" + line + line + line + note);
  EXPECT_EQ(read(dir.path / "kavro.2025-03-08.log"), "2025-03-08T00:00:00.000000Z  INFO kavro: next day\n");
  append_panic_line(dir.path, "p\n");
  // The first file had to be narrowed from 0644; the other two are created by the code under test.
  for (const char* name : {"kavro.2025-03-07.log", "kavro.2025-03-08.log", "panic.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  ::umask(old);
}

TEST(PanicLog, LineAndRotation) {
  EXPECT_EQ(panic_line(1741338000123, "1.4.0", "main", "shell/main.cpp:12", "boom"),
            "unix_ms=1741338000123 version=1.4.0 thread=main at shell/main.cpp:12: boom\n");
  // The limit is inclusive, and the size is checked before the new line is added: a file exactly
  // at the limit grows by the 9 bytes of "new line\n", one byte more moves it whole to
  // panic.old.log.
  for (std::uintmax_t size : {kPanicLogLimit, kPanicLogLimit + 1}) {
    TempDir dir;
    {
      std::ofstream out(dir.path / "panic.log", std::ios::binary);
      std::string fill(static_cast<std::size_t>(size), 'x');
      out << fill;
    }
    append_panic_line(dir.path, "new line\n");
    if (size == kPanicLogLimit) {
      EXPECT_FALSE(fs::exists(dir.path / "panic.old.log"));
      EXPECT_EQ(fs::file_size(dir.path / "panic.log"), size + 9);
    } else {
      EXPECT_EQ(fs::file_size(dir.path / "panic.old.log"), size);
      EXPECT_EQ(read(dir.path / "panic.log"), "new line\n");
    }
  }
}

TEST(PanicLog, ReportWritesTheLineWithThreadName) {
  TempDir dir;
  install_panic_hook(dir.path);
  // The name belongs to the thread that sets it, so a fresh thread reports "?". Each join makes
  // sure the line is written before the file is read.
  std::thread([] { report_panic("unnamed"); }).join();
  std::thread([] {
    set_thread_name("worker");
    report_panic("named");
  }).join();
  std::string text = read(dir.path / "panic.log");
  EXPECT_NE(text.find(" thread=? at "), std::string::npos) << text;
  EXPECT_NE(text.find("unnamed\n"), std::string::npos);
  EXPECT_NE(text.find(" thread=worker at "), std::string::npos);
  EXPECT_NE(text.find("version=1.4.0"), std::string::npos);
  // The place recorded is that of the report_panic call, not one inside the logging code.
  EXPECT_NE(text.find("logging_test.cpp:"), std::string::npos);
}

TEST(PanicLogDeathTest, UncaughtNonTextPayload) {
  TempDir dir;
  // The dying child must be a plain fork, the default death test style: it then shares this path
  // and its line can be read here. A re-executed child would have another process id and so
  // another folder.
  fs::path logs = dir.path;
  // An exception escaping a thread ends the process through the terminate
  // handler, which records the panic first.
  EXPECT_DEATH(
      {
        install_panic_hook(logs);
        std::thread([] { throw 42; }).join();
      },
      "");
  std::string text = read(logs / "panic.log");
  // An int carries no message text, so the fixed wording stands in for it.
  EXPECT_TRUE(text.ends_with(": panic senza messaggio\n")) << text;
}

}  // namespace
}  // namespace kavro::shell
