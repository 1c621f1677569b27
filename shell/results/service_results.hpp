// The JSON of the service-account and web-access pages: this PC's account
// status, the account overview, the sign-out result, the web-access status,
// the recovery-key result and the publish report.
//
// The issue record is the stored states' own writer (json::write_state_issue;
// under a key json::write_opt_state_issue_field, the writer of the stored
// account and web-copy documents too), and so are the upload figures and the
// storage usage (json::write_web_upload_stats, json::write_web_usage): one
// form in the stored documents and in the results. The browser entry is the
// stored BrowserView without its `current` flag.
//
// A WebKeyResult carries a recovery key: never log a text written here.
#pragma once

#include <expected>
#include <string>
#include <tuple>

#include "kavro/app/error.hpp"
#include "kavro/app/service_account/account_views.hpp"
#include "kavro/app/web_access/web_access_views.hpp"
#include "shell/results/record.hpp"

namespace kavro::results {

// Three records in this header, this one, WebUploadStats and WebUsage, define write and leave the
// output to the core writers; the others have only a table.
template <>
struct Record<core::StateIssue> {
  using T = core::StateIssue;
  static constexpr std::string_view name = "StateIssue";
  static constexpr auto fields =
      std::tuple{field("code", &T::code), field("message", &T::message), field("at", &T::at)};
  // Since stored documents use this writer too, a key changed there changes the stored form as
  // well as the results, and documents saved earlier still have the old key. The table above has
  // to follow any such change.
  static void write(std::string& out, const T& v) { core::json::write_state_issue(out, v); }
};

template <>
struct Record<core::BrowserView> {
  using T = core::BrowserView;
  static constexpr std::string_view name = "BrowserEntry";
  // PcEntry below has a current key and this table has none. The stored member exists, so listing
  // it here would compile at once and change the shape of the entry.
  static constexpr auto fields = std::tuple{
      field("handle", &T::handle),       field("uaFamily", &T::ua_family), field("remember", &T::remember),
      field("approved", &T::approved),   field("createdAt", &T::created_at), field("lastSeen", &T::last_seen),
  };
};

template <>
struct Record<app::AccountStatusView> {
  using T = app::AccountStatusView;
  static constexpr std::string_view name = "AccountStatusView";
  // signedIn is a member of its own, not worked out here from email or signedInAt, so a reader
  // should test this key for the state. passwordMin and passwordMax travel with the status, which
  // lets a page take the limits from here and keep no second copy.
  static constexpr auto fields = std::tuple{
      field("signedIn", &T::signed_in),
      field("email", &T::email),
      field("deviceName", &T::device_name),
      field("deviceHandle", &T::device_handle),
      field("signedInAt", &T::signed_in_at),
      field("lastCheckAt", &T::last_check_at),
      field("lastAttemptAt", &T::last_attempt_at),
      field("lastError", &T::last_error),
      field("requirePcApproval", &T::require_pc_approval),
      field("newBrowsers", &T::new_browsers),
      field("passwordResetAt", &T::password_reset_at),
      field("ended", &T::ended),
      field("available", &T::available),
      field("passwordMin", &T::password_min),
      field("passwordMax", &T::password_max),
  };
};

template <>
struct Record<app::PcEntry> {
  using T = app::PcEntry;
  static constexpr std::string_view name = "PcEntry";
  // Entries for PCs and browsers share handle, createdAt and lastSeen, but the remaining keys
  // differ, so code that lists both cannot treat them as one shape.
  static constexpr auto fields = std::tuple{
      field("handle", &T::handle),         field("name", &T::name),          field("appVersion", &T::app_version),
      field("createdAt", &T::created_at),  field("lastSeen", &T::last_seen), field("current", &T::current),
  };
};

template <>
struct Record<app::AccountOverview> {
  using T = app::AccountOverview;
  static constexpr std::string_view name = "AccountOverview";
  static constexpr auto fields = std::tuple{
      field("email", &T::email),
      field("devices", &T::devices),
      field("browsers", &T::browsers),
      field("requirePcApproval", &T::require_pc_approval),
  };
};

template <>
struct Record<app::SignOutResult> {
  using T = app::SignOutResult;
  static constexpr std::string_view name = "SignOutResult";
  // serverConfirmed and warning go out next to status, so a sign-out the server did not confirm
  // can be expressed as an ordinary result and needs no AppError.
  static constexpr auto fields = std::tuple{
      field("serverConfirmed", &T::server_confirmed),
      field("warning", &T::warning),
      field("status", &T::status),
  };
};

template <>
struct Record<core::WebUploadStats> {
  using T = core::WebUploadStats;
  static constexpr std::string_view name = "WebUploadStats";
  static constexpr auto fields = std::tuple{
      field("at", &T::at),           field("blobs", &T::blobs),
      field("bytes", &T::bytes),     field("images", &T::images),
      field("deleted", &T::deleted), field("durationMs", &T::duration_ms),
      field("totalBlobs", &T::total_blobs), field("totalBytes", &T::total_bytes),
  };
  // A new figure has to go into the core writer as well as into the table; adding it to the table
  // alone does not put it into the text.
  static void write(std::string& out, const T& v) { core::json::write_web_upload_stats(out, v); }
};

template <>
struct Record<core::WebUsage> {
  using T = core::WebUsage;
  static constexpr std::string_view name = "WebUsage";
  static constexpr auto fields = std::tuple{
      field("used", &T::used),
      field("quota", &T::quota),
      field("uploadedToday", &T::uploaded_today),
      field("dailyBudget", &T::daily_budget),
      field("updatedAt", &T::updated_at),
      field("deleteAfter", &T::delete_after),
  };
  // The same pairing holds here: the table and the core writer have to list the same keys, or the
  // reader looks for one that is not written.
  static void write(std::string& out, const T& v) { core::json::write_web_usage(out, v); }
};

template <>
struct Record<app::PublishProgress> {
  using T = app::PublishProgress;
  static constexpr std::string_view name = "PublishProgress";
  // done and total are given as they are, with no percentage. A page that shows one has to divide
  // for itself, 3 of 12 being 25 percent, and has to handle a total of 0.
  static constexpr auto fields = std::tuple{field("phase", &T::phase), field("done", &T::done),
                                            field("total", &T::total), field("bytes", &T::bytes)};
};

template <>
struct Record<app::WebAccessStatus> {
  using T = app::WebAccessStatus;
  static constexpr std::string_view name = "WebAccessStatus";
  // The table sets no condition between members. lastError and lastPublishAt, or publishing and
  // progress, are listed independently, so the presence of one must not be taken to rule out the
  // other.
  static constexpr auto fields = std::tuple{
      field("state", &T::state),
      field("keyState", &T::key_state),
      field("hasKey", &T::has_key),
      field("publisher", &T::publisher),
      field("otherPublisher", &T::other_publisher),
      field("email", &T::email),
      field("lastPublishAt", &T::last_publish_at),
      field("lastAttemptAt", &T::last_attempt_at),
      field("lastError", &T::last_error),
      field("lastUpload", &T::last_upload),
      field("usage", &T::usage),
      field("imagesSkipped", &T::images_skipped),
      field("publishing", &T::publishing),
      field("progress", &T::progress),
      field("pending", &T::pending),
      field("passwordResetAt", &T::password_reset_at),
      field("resetAt", &T::reset_at),
      field("deletedAt", &T::deleted_at),
      field("confirmGroup", &T::confirm_group),
  };
};

template <>
struct Record<app::WebKeyResult> {
  using T = app::WebKeyResult;
  static constexpr std::string_view name = "WebKeyResult";
  // Of the tables in this header only this one lists recoveryKey; WebAccessStatus has hasKey and
  // keyState instead. Keep it that way when extending the status, which is also written into other
  // texts through write_web_access_status.
  static constexpr auto fields = std::tuple{
      field("recoveryKey", &T::recovery_key), field("group", &T::group), field("joined", &T::joined),
      field("reset", &T::reset),              field("status", &T::status),
  };
};

template <>
struct Record<app::PhoneEditReport> {
  using T = app::PhoneEditReport;
  static constexpr std::string_view name = "PhoneEditReport";
  // The five figures stand side by side and are not checked against each other. Nothing in this
  // table promises that ops equals the sum of the other four.
  static constexpr auto fields =
      std::tuple{field("ops", &T::ops), field("applied", &T::applied), field("kept", &T::kept),
                 field("orphans", &T::orphans), field("rejected", &T::rejected)};
};

template <>
struct Record<app::PublishResult> {
  using T = app::PublishResult;
  static constexpr std::string_view name = "PublishResult";
  // totalBlobs, totalBytes and durationMs are keys of WebUploadStats too, but the byte figure is
  // uploadedBytes here and bytes there, so one reader cannot serve both records.
  static constexpr auto fields = std::tuple{
      field("changed", &T::changed),
      field("uploaded", &T::uploaded),
      field("uploadedBytes", &T::uploaded_bytes),
      field("imagesUploaded", &T::images_uploaded),
      field("deleted", &T::deleted),
      field("imagesSkipped", &T::images_skipped),
      field("generation", &T::generation),
      field("totalBlobs", &T::total_blobs),
      field("totalBytes", &T::total_bytes),
      field("durationMs", &T::duration_ms),
      field("uploadedKinds", &T::uploaded_kinds),
      field("phoneEdits", &T::phone_edits),
  };
};

// The status object, appended to `out`.
void write_account_status(std::string& out, const app::AccountStatusView& v);
// The caller supplies whatever surrounds the object, such as a key or a comma, because only the
// object itself is added.
void write_web_access_status(std::string& out, const app::WebAccessStatus& v);

// The result texts.
[[nodiscard]] std::string account_status_json(const app::AccountStatusView& v);
[[nodiscard]] std::string account_overview_json(const app::AccountOverview& v);
[[nodiscard]] std::string sign_out_result_json(const app::SignOutResult& v);
[[nodiscard]] std::string web_access_status_json(const app::WebAccessStatus& v);
// The recovery key ends up in this return value, so the rule about logging applies to every copy
// made of it.
[[nodiscard]] std::string web_access_keys_json(const app::WebKeyResult& v);
[[nodiscard]] std::string publish_result_json(const app::PublishResult& v);

// What the synchronous status commands answer: the status text, or the
// command's own error unchanged.
[[nodiscard]] std::expected<std::string, app::AppError> account_status_response(
    const std::expected<app::AccountStatusView, app::AppError>& r);
// A failure is reported only through the returned expected, so dropping the value would lose the
// error along with the text.
[[nodiscard]] std::expected<std::string, app::AppError> web_access_status_response(
    const std::expected<app::WebAccessStatus, app::AppError>& r);

}  // namespace kavro::results
