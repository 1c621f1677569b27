// Replies of the maker's service: the record readers, the service's error
// codes, the outcome of a call (record, refusal or failure) and its mapping
// to AppError.
//
// Reading rules of every reply record: one JSON object with only white
// space around it; unknown keys skipped with their value (nesting at most
// 128, skipped values included); a repeated key, a missing required key or
// null in a required field makes the reply unreadable; optional fields read
// as absent when missing or null; integers without fraction or exponent,
// within the field's range.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/service_state.hpp"
#include "kavro/core/json/reader.hpp"
#include "kavro/net/client.hpp"

namespace kavro::app {

enum class ServiceErrorCode : std::uint8_t {
  BadRequest, InvalidEmail, InvalidCredentials, LoginExpired, StepUpRequired, InvalidCode, TicketInvalid,
  EmailTaken, Unauthorized, RecentAuthRequired, CoolDown, OriginRefused, ApprovalPending, AccountDisabled,
  RateLimited, DeviceAuth, DeviceRevoked, DeviceLimit, NotFound, Expired, Revoked, NotConfigured, Internal,
  NotPublisher, KeyState, StaleKey, KeyCheckFailed, GenerationConflict, QuotaExceeded, BlobTooLarge,
  UploadBudget, Busy, RememberRequired,
};

[[nodiscard]] std::string_view service_error_name(ServiceErrorCode code);
[[nodiscard]] std::optional<ServiceErrorCode> service_error_from_name(std::string_view name);
// The remediation kept for a code; empty when it has none.
[[nodiscard]] std::string service_error_remediation(ServiceErrorCode code);

// A call that did not yield its record.
struct AccountCallError {
  enum class Kind { Refused, Failed };
  Kind kind = Kind::Failed;
  ServiceErrorCode code = ServiceErrorCode::Internal;  // Refused
  std::string text;  // Refused: the service's message (at most 400 code points); Failed: the detail

  static AccountCallError refused(ServiceErrorCode c, std::string message) { return {Kind::Refused, c, std::move(message)}; }
  static AccountCallError failed(std::string detail) { return {Kind::Failed, ServiceErrorCode::Internal, std::move(detail)}; }
  [[nodiscard]] bool is_refusal(ServiceErrorCode c) const { return kind == Kind::Refused && code == c; }
};

template <class T>
using CallOutcome = std::expected<T, AccountCallError>;

// ---- records

struct OkResponse {
  bool ok = false;
};
struct TicketResponse {
  std::string ticket;
};
struct OpaqueResponse {
  std::string response;
};
struct LoginStartResponse {
  std::string login_id;
  std::string response;
};
struct StorageFigures {
  std::int64_t used = 0;
  std::int64_t quota = 0;
};
struct DeviceFlags {
  std::string key_state;
  std::optional<std::int64_t> password_reset_at;
  std::optional<std::string> publisher;
  bool require_pc_approval = false;
  std::vector<core::BrowserView> new_browsers;
  StorageFigures storage;
};
struct DeviceTokenResponse {
  std::string handle;
  std::string account_id;
  DeviceFlags flags;
};
struct RevokedResponse {
  std::uint32_t revoked = 0;
};
struct PcView {
  std::string handle;
  std::string name;
  std::string app_version;
  std::int64_t created_at = 0;
  std::int64_t last_seen = 0;
  bool current = false;
};
struct AccountView {
  std::string id;
  std::string email;
  bool email_verified = false;
  std::string status;
  std::vector<PcView> devices;
  std::vector<core::BrowserView> browsers;
  std::string key_state;
  std::int64_t adk_version = 0;
  StorageFigures storage;
  bool recovery_set = false;
  std::optional<std::int64_t> password_reset_at;
  std::optional<std::int64_t> cooldown_until;
  bool require_pc_approval = false;
  bool recent_auth = false;
  bool pending_approval = false;
  std::optional<std::string> publisher;
};
struct ServiceErrorBody {
  ServiceErrorCode error = ServiceErrorCode::Internal;
  std::string message;
};

// Readers over a whole body (nothing but white space after the object).
using ReadError = core::json::Error;
template <class T>
using ReadResult = std::expected<T, ReadError>;
[[nodiscard]] ReadResult<OkResponse> read_ok_response(std::string_view body);
[[nodiscard]] ReadResult<TicketResponse> read_ticket_response(std::string_view body);
[[nodiscard]] ReadResult<OpaqueResponse> read_opaque_response(std::string_view body);
[[nodiscard]] ReadResult<LoginStartResponse> read_login_start_response(std::string_view body);
// The handle, and the publisher when there is one, must be "pc_" + 16 hex:
// the handle reaches the Authorization header.
[[nodiscard]] ReadResult<DeviceTokenResponse> read_device_token_response(std::string_view body);
[[nodiscard]] ReadResult<RevokedResponse> read_revoked_response(std::string_view body);
[[nodiscard]] ReadResult<AccountView> read_account_view(std::string_view body);
[[nodiscard]] ReadResult<ServiceErrorBody> read_service_error_body(std::string_view body);

// Pieces for other record readers of the service's replies.
namespace reply {
using core::json::TextReader;
[[nodiscard]] ReadResult<std::string> text(TextReader& r);
[[nodiscard]] ReadResult<std::optional<std::string>> opt_text(TextReader& r);
[[nodiscard]] ReadResult<bool> boolean(TextReader& r);
[[nodiscard]] ReadResult<std::int64_t> i64(TextReader& r);
[[nodiscard]] ReadResult<std::optional<std::int64_t>> opt_i64(TextReader& r);
[[nodiscard]] ReadResult<std::uint64_t> u64(TextReader& r);
[[nodiscard]] ReadResult<std::uint32_t> u32(TextReader& r);
[[nodiscard]] ReadResult<core::BrowserView> browser_view(TextReader& r);
[[nodiscard]] ReadResult<StorageFigures> storage(TextReader& r);
// Walks one object: `field(index, reader)` for each known key (indices into
// `keys`), unknown keys skipped, a repeated key refused, then every index
// in `required` must have been seen.
template <class F>
ReadResult<void> object(TextReader& r, std::span<const std::string_view> keys, std::uint64_t required, F&& field);
// A whole body read by `read` (the object, then only white space).
template <class T, class F>
ReadResult<T> whole(std::string_view body, F&& read);
}  // namespace reply

// ---- outcomes and errors

// The outcome of a reply: a 2xx body read by `read`, else the error body.
template <class T, class F>
[[nodiscard]] CallOutcome<T> read_reply(const net::NetResponse& reply, F&& read);
// A failure of the HTTP client as an outcome.
[[nodiscard]] AccountCallError transport_outcome(const net::NetError& error);

[[nodiscard]] AppError service_refusal_error(ServiceErrorCode code, std::string_view message);
[[nodiscard]] AppError account_network_error(std::string_view detail);
[[nodiscard]] AppError account_unavailable_error();
[[nodiscard]] AppError signed_out_error();
[[nodiscard]] AppError auth_exchange_error();
[[nodiscard]] AppError invalid_response_error();
// Decodes a binary field of a reply (white space trimmed, strict base64url).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, AppError> decode_reply_bytes(std::string_view text);

// Record → itself; not_found with the flag → account_unavailable; other
// refusals → service_refusal_error; failures → account_network_error.
template <class T>
[[nodiscard]] std::expected<T, AppError> map_account_call_error(CallOutcome<T> outcome, bool not_found_is_unavailable) {
  if (outcome) return std::move(*outcome);
  const AccountCallError& e = outcome.error();
  if (e.kind == AccountCallError::Kind::Failed) return std::unexpected(account_network_error(e.text));
  if (e.code == ServiceErrorCode::NotFound && not_found_is_unavailable) {
    return std::unexpected(account_unavailable_error());
  }
  return std::unexpected(service_refusal_error(e.code, e.text));
}
[[nodiscard]] AppError map_call_error(const AccountCallError& e, bool not_found_is_unavailable);

// Texts.
inline constexpr std::string_view kSettingsAccountPath = "Impostazioni → Account Kavro";
inline constexpr std::string_view kSettingsWebPath = "Impostazioni → Account Kavro → Accesso web e telefono";
// Cuts a message to its first 400 Unicode scalar values.
[[nodiscard]] std::string cut_code_points(std::string_view text, std::size_t limit);
// "pc_" + 16 hex (either case).
[[nodiscard]] bool is_device_handle(std::string_view text);

// ---- template definitions

namespace reply {
template <class F>
ReadResult<void> object(TextReader& r, std::span<const std::string_view> keys, std::uint64_t required, F&& field) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != core::json::Kind::Object) return std::unexpected(r.invalid_type("a map"));
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  std::uint64_t seen = 0;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != **key) ++i;
    if (i == keys.size()) {
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
      continue;
    }
    if ((seen >> i) & 1U) return std::unexpected(r.error(core::json::duplicate_field_message(keys[i])));
    seen |= std::uint64_t{1} << i;
    if (auto f = field(i, r); !f) return std::unexpected(f.error());
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (((required >> i) & 1U) && !((seen >> i) & 1U)) {
      return std::unexpected(r.error(core::json::missing_field_message(keys[i])));
    }
  }
  return {};
}

template <class T, class F>
ReadResult<T> whole(std::string_view body, F&& read) {
  TextReader r(body);
  auto v = read(r);
  if (!v) return std::unexpected(v.error());
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return std::move(*v);
}
}  // namespace reply

[[nodiscard]] std::string unreadable_reply_detail();
[[nodiscard]] std::string http_status_detail(std::uint16_t status);

template <class T, class F>
CallOutcome<T> read_reply(const net::NetResponse& reply, F&& read) {
  if (reply.status >= 200 && reply.status <= 299) {
    auto v = read(std::string_view(reply.body));
    if (!v) return std::unexpected(AccountCallError::failed(unreadable_reply_detail()));
    return std::move(*v);
  }
  auto e = read_service_error_body(reply.body);
  if (!e) return std::unexpected(AccountCallError::failed(http_status_detail(reply.status)));
  return std::unexpected(AccountCallError::refused(e->error, std::move(e->message)));
}

}  // namespace kavro::app
