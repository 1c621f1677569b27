// The stored service states: the service-account link (StoredAccount with its
// Session and BrowserView list, settings key "account_state") and the
// web-copy state (WebState with WebUploadStats and WebUsage, settings key
// "web_sync_state").
//
// Writers: compact JSON, every key always written in declaration order,
// absent values as null. Readers: keys in any order, unknown keys ignored,
// absent keys take the defaults below; BrowserView and StateIssue need every
// key; a value of the wrong type anywhere makes the whole record unreadable.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/json/error.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::core {

struct BrowserView {
  std::string handle;
  std::string ua_family;
  bool remember = false;
  bool approved = false;
  std::int64_t created_at = 0;
  std::int64_t last_seen = 0;
  bool current = false;
  friend bool operator==(const BrowserView&, const BrowserView&) = default;
};

struct Session {
  std::string email;
  std::string account_id;
  std::string handle;
  std::int64_t signed_in_at = 0;
  std::string key_state;
  std::optional<std::int64_t> password_reset_at;
  bool require_pc_approval = false;
  std::vector<BrowserView> new_browsers;
  std::optional<std::int64_t> last_ok_at;
  std::optional<std::int64_t> last_attempt_at;
  std::optional<StateIssue> last_error;
  std::vector<std::string> dismissed_browsers;
  std::optional<std::int64_t> reset_ack;
  std::optional<std::string> publisher;
  friend bool operator==(const Session&, const Session&) = default;
};

struct StoredAccount {
  std::optional<Session> session;  // none: this PC is signed out
  std::optional<StateIssue> ended;  // why the last session ended
  friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};

struct WebUploadStats {
  std::int64_t at = 0;
  std::uint32_t blobs = 0;
  std::uint64_t bytes = 0;
  std::uint32_t images = 0;
  std::uint32_t deleted = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t total_blobs = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const WebUploadStats&, const WebUploadStats&) = default;
};

struct WebUsage {
  std::int64_t used = 0;
  std::int64_t quota = 0;
  std::int64_t uploaded_today = 0;
  std::int64_t daily_budget = 0;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> delete_after;
  friend bool operator==(const WebUsage&, const WebUsage&) = default;
};

struct WebState {
  std::string account_id;
  std::uint32_t adk_version = 0;
  bool publisher = false;
  std::uint64_t generation = 0;
  std::uint64_t high_generation = 0;
  std::optional<std::int64_t> last_publish_at;
  std::optional<std::int64_t> last_attempt_at;
  std::optional<StateIssue> last_error;
  std::optional<WebUploadStats> last_upload;
  std::uint32_t images_skipped = 0;
  std::optional<WebUsage> usage;
  bool full_republish = false;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::int64_t> reset_seen_at;
  // The highest data-key version this PC ever held for high_adk_account: no
  // key of a lower version is joined or published under (a service cannot
  // hand back an older key). Survives forgetting the key, and a restore.
  std::string high_adk_account;
  std::uint32_t high_adk_version = 0;
  friend bool operator==(const WebState&, const WebState&) = default;
};

namespace json {
void write_browser_view(std::string& out, const BrowserView& v);
void write_session(std::string& out, const Session& v);
void write_stored_account(std::string& out, const StoredAccount& v);
void write_web_upload_stats(std::string& out, const WebUploadStats& v);
void write_web_usage(std::string& out, const WebUsage& v);
void write_web_state(std::string& out, const WebState& v);
}  // namespace json

[[nodiscard]] std::string stored_account_to_json(const StoredAccount& v);
[[nodiscard]] std::string web_state_to_json(const WebState& v);

// Over a parsed tree (stored values come from the settings table as trees).
[[nodiscard]] std::expected<BrowserView, json::Error> read_browser_view(const json::Value& doc);
[[nodiscard]] std::expected<Session, json::Error> read_session(const json::Value& doc);
[[nodiscard]] std::expected<StoredAccount, json::Error> read_stored_account(const json::Value& doc);
[[nodiscard]] std::expected<WebUploadStats, json::Error> read_web_upload_stats(const json::Value& doc);
[[nodiscard]] std::expected<WebUsage, json::Error> read_web_usage(const json::Value& doc);
[[nodiscard]] std::expected<WebState, json::Error> read_web_state(const json::Value& doc);
// Over text (positions in errors, repeated keys refused).
[[nodiscard]] std::expected<StoredAccount, json::Error> stored_account_from_json(std::string_view text);
[[nodiscard]] std::expected<WebState, json::Error> web_state_from_json(std::string_view text);

}  // namespace kavro::core
