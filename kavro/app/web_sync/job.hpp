// The scheduled half of the web copy: once a minute a tick decides whether
// this PC must publish (at start-up, or a change 60 s old with the last
// publication 5 minutes old, never within 5 minutes of a failed run),
// whether phone edits wait in the inbox (about once a minute while the key
// is active), and whether the copy was deleted from elsewhere; then it runs
// the web sync run and records the outcome in WebState.
//
// The publish permit is taken without waiting when the tick decides, and
// held into the run, so two overlapping ticks never both run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kavro/app/error.hpp"
#include "kavro/app/web_access/web_access_views.hpp"
#include "kavro/core/codec/service_state.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::web_sync {

inline constexpr std::int64_t kJobBackOffMs = 300'000;
inline constexpr std::int64_t kChangeSettleMs = 60'000;
inline constexpr std::int64_t kPublishSpacingMs = 300'000;
inline constexpr std::int64_t kInboxPollMs = 60'000;

// What the due checks read; cached copies only.
struct DueView {
  std::optional<std::string> account_id;  // none: signed out
  std::string key_state;
  core::WebState web;
  bool run_started = false;
  bool dirty = false;
  std::int64_t change_time = 0;
  std::int64_t inbox_poll_at = 0;
};

// The lock condition is the caller's: it takes the permit without waiting.
[[nodiscard]] bool web_job_due(const DueView& v, std::int64_t now);
[[nodiscard]] bool web_inbox_poll_due(const DueView& v, std::int64_t now);

// Every leading "account_" removed.
[[nodiscard]] std::string strip_account_prefix(std::string_view code);
void record_job_success(core::WebState& s, std::int64_t start, const PublishResult& r, std::int64_t now);
void record_job_failure(core::WebState& s, std::string code, std::int64_t start, const AppError& e);

struct ServiceStatusView {
  std::string key_state;
  std::int64_t inbox = 0;
};

// The service side of one tick.
struct WebJobServices {
  std::function<std::int64_t()> now;
  // Finishes or rolls back a key change a crash interrupted (may be empty).
  std::function<void()> settle_key_change;
  std::function<void()> note_key_reset;
  std::function<bool(const std::string& account_id)> has_data_key;
  std::function<bool()> key_change_pending;
  std::function<std::expected<ServiceStatusView, AppError>()> fetch_status;
  std::function<void()> deleted_elsewhere;
  std::function<std::expected<PublishResult, AppError>(std::chrono::steady_clock::time_point)> run_web_sync;
  std::function<void(std::string_view reason)> emit;
};

// The scheduled job; its flags (run since start, last inbox poll) live in
// the context.
class WebJob {
 public:
  // One tick; never fails (errors end in WebState, an event or the log).
  void tick(AppContext& ctx, const WebJobServices& services);
};

}  // namespace kavro::app::web_sync
