#include "kavro/app/events.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "kavro/app/context.hpp"
#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/audit.hpp"

namespace kavro::app {

namespace {
// Changes of what no view dataset reads. Settings are among them because the
// two a dataset depends on (demo mode, stablecoin parity) are part of its
// cache key.
bool leaves_trade_data(std::string_view reason) {
  return reason == "journal" || reason == "settings" || reason == "prop_rules";
}
// Changes the web-copy build finds by itself (journal entries, day notes and
// their attachments, whether from this PC or a phone; settings, compared
// whole) and changes of nothing it reads.
bool leaves_web_history(std::string_view reason) {
  return leaves_trade_data(reason) || reason == "phone_edit" || reason == "web_access" || reason == "account";
}
}  // namespace

std::uint64_t notify_data_changed(AppContext& ctx, std::string_view reason) {
  // Changes that came from the web copy itself, or of the service account,
  // never make the web copy due for publishing.
  if (reason != "web_access" && reason != "phone_edit" && reason != "account") {
    ctx.last_data_change_at.exchange(core::now_ms());
    ctx.web_dirty.exchange(true);
  }
  if (!leaves_trade_data(reason)) ctx.trade_data_version.fetch_add(1);
  if (!leaves_web_history(reason)) ctx.web_history_version.fetch_add(1);
  const std::uint64_t version = ctx.data_version.fetch_add(1) + 1;
  (void)ctx.emitter().emit(kDataChangedEvent, core::data_changed_payload(version, reason));
  return version;
}

void emit_account_event(AppContext& ctx, std::string_view reason) {
  core::json::Object payload;
  payload.insert("reason", core::json::Value::string(std::string(reason)));
  (void)ctx.emitter().emit(kAccountEvent, core::json::Value::object(std::move(payload)));
  notify_data_changed(ctx, "account");
}

void emit_web_access_event(AppContext& ctx, std::string_view reason) {
  core::json::Object payload;
  payload.insert("reason", core::json::Value::string(std::string(reason)));
  (void)ctx.emitter().emit(kWebAccessEvent, core::json::Value::object(std::move(payload)));
  emit_account_event(ctx, "web_access");
}

void set_publish_progress(AppContext& ctx, std::optional<PublishProgress> progress) {
  core::json::Object payload;
  if (progress) {
    core::json::Object p;
    p.insert("bytes", core::json::Value::unsigned_integer(progress->bytes));
    p.insert("done", core::json::Value::unsigned_integer(progress->done));
    p.insert("phase", core::json::Value::string(progress->phase));
    p.insert("total", core::json::Value::unsigned_integer(progress->total));
    payload.insert("progress", core::json::Value::object(std::move(p)));
  } else {
    payload.insert("progress", core::json::Value::null());
  }
  payload.insert("reason", core::json::Value::string("progress"));
  {
    std::lock_guard lock(ctx.publish_progress_mutex);
    ctx.publish_progress = std::move(progress);
  }
  (void)ctx.emitter().emit(kWebAccessEvent, core::json::Value::object(std::move(payload)));
}

void write_audit_entry(AppContext& ctx, std::string_view category, std::string_view message,
                       const std::optional<std::string>& account_id) {
  if (ctx.writer_held_by_this_thread()) {
    // Waiting for the writer lock this thread holds would hang for ever.
    std::fputs("write_audit_entry called while holding the writer lock\n", stderr);
    std::abort();
  }
  std::optional<core::Uuid> account;
  if (account_id) account = core::Uuid::parse(*account_id);
  auto written = ctx.with_writer(
      [&](db::Connection& conn) { return db::audit_insert(conn, category, message, account); });
  if (!written) spdlog::warn("audit log write failed: {}", written.error().display());
}

}  // namespace kavro::app
