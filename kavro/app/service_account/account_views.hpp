// What the service-account pages show: this PC's account status, the
// account as the service reports it, and the outcome of a sign-out. The
// service-account client builds these from the stored StoredAccount and the
// service's replies; the result writers take them as they are.
//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/codec/service_state.hpp"

namespace kavro::app {

// The sign-in and registration forms' password bounds.
inline constexpr std::uint32_t kPasswordMin = 10;
inline constexpr std::uint32_t kPasswordMax = 128;

// One PC of the account.
struct PcEntry {
  std::string handle;  // "pc_" + 16 hexadecimal digits
  std::string name;
  std::string app_version;
  std::int64_t created_at = 0;
  std::int64_t last_seen = 0;
  bool current = false;  // this entry is this PC
};

// The service-account state of this PC. Browser entries are the stored
// BrowserView; their `current` flag stays internal.
struct AccountStatusView {
  bool signed_in = false;
  std::optional<std::string> email;
  std::string device_name;
  std::optional<std::string> device_handle;  // none while not registered
  std::optional<std::int64_t> signed_in_at;
  std::optional<std::int64_t> last_check_at;    // last successful call
  std::optional<std::int64_t> last_attempt_at;  // last call, successful or not
  std::optional<core::StateIssue> last_error;
  bool require_pc_approval = false;
  std::vector<core::BrowserView> new_browsers;  // not dismissed on this PC
  std::optional<std::int64_t> password_reset_at;
  std::optional<core::StateIssue> ended;  // why the last session ended
  bool available = false;                 // this build names a service
  std::uint32_t password_min = kPasswordMin;
  std::uint32_t password_max = kPasswordMax;
};

// The account as the service reports it, in the client's order.
struct AccountOverview {
  std::string email;  // masked by the client
  std::vector<PcEntry> devices;
  std::vector<core::BrowserView> browsers;
  bool require_pc_approval = false;
};

struct SignOutResult {
  bool server_confirmed = false;
  std::optional<std::string> warning;  // signed out locally without the service
  AccountStatusView status;            // already signed out
};

}  // namespace kavro::app
