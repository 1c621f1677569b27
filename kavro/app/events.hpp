// Events to the interface and the data-change bookkeeping around them.
//
// EventEmitter is implemented by the shell over the web view (and by
// RecordingEmitter in kavro/app/testing for tests and kavro-dev). Sending an
// event never fails the operation that sent it: emit's error is dropped.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/json/value.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::string_view kDataChangedEvent = "kavro://data-changed";
inline constexpr std::string_view kWebAccessEvent = "kavro://web-access";
inline constexpr std::string_view kAccountEvent = "kavro://account";

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends `payload` to every page listening for `name`. May be called from
  // any thread.
  [[nodiscard]] virtual std::expected<void, std::string> emit(std::string_view name,
                                                              const core::json::Value& payload) = 0;
};

// One publish-progress report of the web copy.
struct PublishProgress {
  std::string phase;  // prepare, upload, images, commit
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const PublishProgress&, const PublishProgress&) = default;
};

// Marks the web copy dirty (except for web_access, phone_edit and account),
// raises the data version by one and sends kavro://data-changed
// {reason, version}. Returns the new version.
std::uint64_t notify_data_changed(AppContext& ctx, std::string_view reason);

// kavro://account {reason}, then notify_data_changed "account".
void emit_account_event(AppContext& ctx, std::string_view reason);
// kavro://web-access {reason}, then emit_account_event "web_access".
void emit_web_access_event(AppContext& ctx, std::string_view reason);

// Stores the progress (none when publishing ends) and sends
// kavro://web-access {progress, reason:"progress"}.
void set_publish_progress(AppContext& ctx, std::optional<PublishProgress> progress);

// Appends an audit entry under the pool's writer lock. A failure is logged
// ("audit log write failed: …") and otherwise ignored. Must not be called
// while the caller holds the writer lock: debug builds abort when it is.
void write_audit_entry(AppContext& ctx, std::string_view category, std::string_view message,
                       const std::optional<std::string>& account_id);

}  // namespace kavro::app
