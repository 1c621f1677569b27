/*
 * Keeps one counter and window per reason text and sends lines to a replaceable writer. refused()
 * opens or renews a window, and flush() drains the counts. Both hold the mutex while the writer
 * runs, so a writer must not call back into the same log.
 */
#include "shell/transport/refusal_log.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "shell/logging.hpp"

namespace kavro::shell {

RefusalLog::RefusalLog(std::chrono::milliseconds interval, Clock clock, Writer writer)
    : interval_(interval), clock_(std::move(clock)), writer_(std::move(writer)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!writer_) writer_ = [](const std::string& line) { logger("kavro::shell")->warn("{}", line); };
}

void RefusalLog::summary(const std::string& reason, Kind& k) {
  if (k.suppressed == 0) return;
  writer_(fmt::format("{} ({} more refused since the last line)", reason, k.suppressed));
  k.suppressed = 0;
}

void RefusalLog::refused(std::string_view reason) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = kinds_.find(reason);
  if (it == kinds_.end()) {
    kinds_.emplace(std::string(reason), Kind{now, 0});
    writer_(std::string(reason));
    return;
  }
  Kind& k = it->second;
  if (now - k.window_start < interval_) {
    ++k.suppressed;
    return;
  }
  // A new interval: the count of the last one, or this refusal's own line.
  k.window_start = now;
  // With a 60 s interval, refusals at 0, 10, 20 and 70 s write the bare reason at 0 and "3 more
  // refused" at 70: the two held back plus this one.
  if (k.suppressed != 0) {
    ++k.suppressed;
    summary(it->first, k);
  } else {
    writer_(it->first);
  }
}

void RefusalLog::flush() {
  std::lock_guard lock(mutex_);
  // Windows stay open, so a repeat soon after a flush is still only counted.
  for (auto& [reason, k] : kinds_) summary(reason, k);
}

}  // namespace kavro::shell
