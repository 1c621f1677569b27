// What the web-access page shows and what its steps answer: the status of
// the journal's web copy on this PC, the result of making or joining a
// recovery key, and the report of one publication. The web-copy model and
// the publisher fill these; the result writers take them as they are.
//
// Header only for now: the web-copy subsystem brings the sources.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/events.hpp"
#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/codec/codes.hpp"
#include "kavro/core/codec/service_state.hpp"
#include "kavro/core/enums.hpp"

namespace kavro::app {

// Where web access stands on this PC.
enum class WebAccessState { SignedOut, Off, Join, Active, Rewrap, Locked, Reset };
// Which step left a recovery key waiting for confirmation.
enum class PendingKey { Activate, Recovery };

// The recovery-key group (counted from 1) that the user types back.
inline constexpr std::uint32_t kConfirmGroup = 5;

struct WebAccessStatus {
  WebAccessState state = WebAccessState::SignedOut;
  std::optional<std::string> key_state;  // as the service last reported it
  bool has_key = false;                  // the data key is stored on this PC
  bool publisher = false;
  bool other_publisher = false;
  std::optional<std::string> email;
  std::optional<std::int64_t> last_publish_at;
  std::optional<std::int64_t> last_attempt_at;
  std::optional<core::StateIssue> last_error;
  std::optional<core::WebUploadStats> last_upload;
  std::optional<core::WebUsage> usage;
  std::uint32_t images_skipped = 0;
  bool publishing = false;
  std::optional<PublishProgress> progress;  // the context's, while publishing
  std::optional<PendingKey> pending;
  std::optional<std::int64_t> password_reset_at;  // set only in state rewrap
  std::optional<std::int64_t> reset_at;           // set only in state reset
  std::optional<std::int64_t> deleted_at;
  std::uint32_t confirm_group = kConfirmGroup;
};

// Holds a secret: the recovery key is shown to the user once and never
// logged, so neither is any text written from this record.
struct WebKeyResult {
  std::optional<std::string> recovery_key;  // 7 groups of 4, "-" between; none when joined
  std::uint32_t group = kConfirmGroup;
  bool joined = false;
  bool reset = false;
  WebAccessStatus status;
};

// What the inbox pass before a publication did with the phone's edits.
struct PhoneEditReport {
  std::uint32_t ops = 0;
  std::uint32_t applied = 0;
  std::uint32_t kept = 0;
  std::uint32_t orphans = 0;
  std::uint32_t rejected = 0;
};

struct PublishResult {
  bool changed = false;
  std::uint32_t uploaded = 0;
  std::int64_t uploaded_bytes = 0;
  std::uint32_t images_uploaded = 0;
  std::uint32_t deleted = 0;
  std::uint32_t images_skipped = 0;
  std::int64_t generation = 0;
  std::uint32_t total_blobs = 0;
  std::int64_t total_bytes = 0;
  std::int64_t duration_ms = 0;
  std::vector<std::string> uploaded_kinds;
  PhoneEditReport phone_edits;
};

}  // namespace kavro::app

namespace kavro::core {

template <>
struct EnumTable<app::WebAccessState> {
  static constexpr std::string_view kind_name = "WebAccessState";
  static constexpr std::array<EnumEntry<app::WebAccessState>, 7> entries{{
      {app::WebAccessState::SignedOut, "signed_out"},
      {app::WebAccessState::Off, "off"},
      {app::WebAccessState::Join, "join"},
      {app::WebAccessState::Active, "active"},
      {app::WebAccessState::Rewrap, "rewrap"},
      {app::WebAccessState::Locked, "locked"},
      {app::WebAccessState::Reset, "reset"},
  }};
};

template <>
struct EnumTable<app::PendingKey> {
  static constexpr std::string_view kind_name = "PendingKey";
  static constexpr std::array<EnumEntry<app::PendingKey>, 2> entries{{
      {app::PendingKey::Activate, "activate"},
      {app::PendingKey::Recovery, "recovery"},
  }};
};

}  // namespace kavro::core
