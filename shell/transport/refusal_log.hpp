// Warnings for refused interface requests, limited per kind: the first
// refusal of a kind is logged at once; later ones within the interval are
// only counted, and one summary line with the count is written when the
// next refusal of that kind comes after the interval, or at flush(). So a
// hostile page that sends thousands of refused requests writes a few lines
// per interval, not one per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace kavro::shell {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Writer = std::function<void(const std::string&)>;
  static constexpr std::chrono::seconds kInterval{60};

  // Default writer: warn on target kavro::shell.
  explicit RefusalLog(std::chrono::milliseconds interval = kInterval, Clock clock = {}, Writer writer = {});

  // `reason` is the line's text and the kind it is counted under.
  void refused(std::string_view reason);
  // Writes the summary of every kind with uncounted refusals.
  void flush();

 private:
  struct Kind {
    std::chrono::steady_clock::time_point window_start;
    std::uint64_t suppressed = 0;
  };
  void summary(const std::string& reason, Kind& k);
  std::chrono::milliseconds interval_;
  Clock clock_;
  Writer writer_;
  std::mutex mutex_;
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace kavro::shell
