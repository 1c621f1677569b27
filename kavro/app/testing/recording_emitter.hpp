// An EventEmitter that keeps every event it was given, in order; optionally
// prints each as "event NAME PAYLOAD" (kavro-dev) as it arrives.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/events.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::app::testing {

struct RecordedEvent {
  std::string name;
  core::json::Value payload;
};

class RecordingEmitter final : public EventEmitter {
 public:
  explicit RecordingEmitter(std::FILE* echo = nullptr) : echo_(echo) {}

  std::expected<void, std::string> emit(std::string_view name, const core::json::Value& payload) override {
    std::lock_guard lock(mutex_);
    if (echo_ != nullptr) {
      std::string line = "event ";
      line.append(name);
      line.push_back(' ');
      core::json::print(line, payload);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), echo_);
      std::fflush(echo_);
    }
    events_.push_back({std::string(name), payload});
    if (fail_) return std::unexpected(std::string("emitter closed"));
    return {};
  }

  [[nodiscard]] std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events of one name, in order.
  [[nodiscard]] std::vector<RecordedEvent> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Makes emit report a failure (the event is still recorded).
  void set_failing(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::FILE* echo_;
  bool fail_ = false;
};

}  // namespace kavro::app::testing
