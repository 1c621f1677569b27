/*
 * Decides on each tick whether a web sync is due and runs at most one job under the publish lock.
 * The due functions work only on a DueView snapshot and the time passed in, while tick gathers
 * that view, takes the lock and records the result. The recorded attempt and error feed the next
 * decision as a back-off. The lock is only ever tried, so a tick that finds it taken gives up
 * instead of waiting.
 */
#include "kavro/app/web_sync/job.hpp"

#include <spdlog/spdlog.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"

namespace kavro::app::web_sync {

namespace {

// Back-off applies only while an error is recorded, and ends once exactly kJobBackOffMs have
// passed since the attempt began.
bool common_due(const DueView& v, std::int64_t now) {
  if (!v.account_id || !v.web.publisher || v.web.account_id != *v.account_id) return false;
  const bool backing_off = v.web.last_error && v.web.last_attempt_at && now - *v.web.last_attempt_at < kJobBackOffMs;
  return !backing_off;
}

// Gives the permit back on every path unless handed on.
struct Permit {
  // Must already be acquired when it is put here, since the destructor releases it
  // unconditionally.
  std::binary_semaphore* lock = nullptr;
  ~Permit() {
    if (lock != nullptr) lock->release();
  }
};

}  // namespace

bool web_job_due(const DueView& v, std::int64_t now) {
  if (!common_due(v, now)) return false;
  if (v.key_state != "active" && v.key_state != "rewrap_pending") return false;
  // The first run after a start needs no change and ignores the spacing, but not the back-off.
  if (!v.run_started) return true;
  return v.dirty && now - v.change_time >= kChangeSettleMs &&
         (!v.web.last_publish_at || now - *v.web.last_publish_at >= kPublishSpacingMs);
}

// Stricter than publishing: a key in "rewrap_pending" can publish but does not trigger a poll.
bool web_inbox_poll_due(const DueView& v, std::int64_t now) {
  return common_due(v, now) && v.key_state == "active" && now - v.inbox_poll_at >= kInboxPollMs;
}

// Removes repeated prefixes too: "account_account_x" becomes "x".
std::string strip_account_prefix(std::string_view code) {
  while (code.starts_with("account_")) code.remove_prefix(8);
  return std::string(code);
}

void record_job_success(core::WebState& s, std::int64_t start, const PublishResult& r, std::int64_t now) {
  s.last_attempt_at = start;
  s.last_error.reset();
  s.images_skipped = r.images_skipped;
  // An unchanged run leaves the old publish time alone unless there is none yet, so it does not
  // delay the next real change.
  if (r.changed || !s.last_publish_at) s.last_publish_at = now;
  if (r.changed) {
    s.last_upload = core::WebUploadStats{now,
                                         r.uploaded,
                                         static_cast<std::uint64_t>(r.uploaded_bytes),
                                         r.images_uploaded,
                                         r.deleted,
                                         static_cast<std::uint64_t>(r.duration_ms),
                                         r.total_blobs,
                                         static_cast<std::uint64_t>(r.total_bytes)};
  }
}

// Leaves last_publish_at and last_upload as they were, so they still describe the last good run.
void record_job_failure(core::WebState& s, std::string code, std::int64_t start, const AppError& e) {
  s.last_attempt_at = start;
  s.last_error = core::StateIssue{std::move(code), e.message(), start};
}

void WebJob::tick(AppContext& ctx, const WebJobServices& sv) {
  // A key change a crash cut short is settled before anything reads the
  // account, so this tick already sees the outcome.
  if (sv.settle_key_change) sv.settle_key_change();
  const auto account = [&]() -> std::optional<std::pair<std::string, std::string>> {
    const auto stored = ctx.stored_account.snapshot();
    if (!stored.session) return std::nullopt;
    return std::pair{stored.session->account_id, stored.session->key_state};
  }();
  // Deleted elsewhere: the service reports no key while this PC holds one.
  if (account) {
    sv.note_key_reset();
    // The lock is tried last, so it is taken only when the other conditions hold. The permit is
    // given back at the end of this block, before the lock is tried again below.
    if (account->second == "none" && sv.has_data_key(account->first) && !sv.key_change_pending() &&
        ctx.web_publish_lock.try_acquire()) {
      Permit permit{&ctx.web_publish_lock};
      auto status = sv.fetch_status();
      // Checked again because a key change may have begun during the fetch.
      if (status && status->key_state == "none" && !sv.key_change_pending()) sv.deleted_elsewhere();
    }
  }
  const auto view = [&] {
    DueView v;
    if (account) {
      v.account_id = account->first;
      v.key_state = account->second;
    }
    v.web = web_state_snapshot(ctx);
    v.run_started = ctx.web_ran_since_start.load();
    v.dirty = ctx.web_dirty.load();
    v.change_time = ctx.last_data_change_at.load();
    v.inbox_poll_at = ctx.web_poll_at.load();
    return v;
  };
  if (web_job_due(view(), sv.now())) {
    if (!ctx.web_publish_lock.try_acquire()) return;
  } else {
    const std::int64_t now = sv.now();
    if (!web_inbox_poll_due(view(), now)) return;
    // Stored before the lock and the fetch, so a busy lock or a failed fetch also waits a full
    // interval.
    ctx.web_poll_at.store(now);
    if (!ctx.web_publish_lock.try_acquire()) return;
    auto status = sv.fetch_status();
    if (!status || status->inbox <= 0) {
      ctx.web_publish_lock.release();
      return;
    }
  }
  // Takes over the lock acquired in either branch above; until here an early return had to release
  // it by hand.
  Permit permit{&ctx.web_publish_lock};
  ctx.web_ran_since_start.store(true);
  // Cleared before the sync, so a change flagged while it runs survives for a later tick.
  ctx.web_dirty.store(false);
  const std::int64_t start = sv.now();
  const auto started = std::chrono::steady_clock::now();
  set_publish_progress(ctx, PublishProgress{"prepare", 0, 0, 0});
  auto result = sv.run_web_sync(started);
  // One retry on a conflict; a second conflict is recorded as a failure.
  if (!result && result.error().code() == "web_conflict") result = sv.run_web_sync(started);
  set_publish_progress(ctx, std::nullopt);
  std::expected<void, AppError> saved;
  if (!result) {
    ctx.web_dirty.store(true);
    const std::string code = strip_account_prefix(result.error().code());
    saved = update_web_state(ctx, [&](core::WebState& s) { record_job_failure(s, code, start, result.error()); });
  } else {
    const std::int64_t now = sv.now();
    saved = update_web_state(ctx, [&](core::WebState& s) { record_job_success(s, start, *result, now); });
  }
  // Sent after a failed sync too, because the saved state now holds the error.
  if (saved) sv.emit("published");
  if (!saved) {
    spdlog::warn("[kavro_app::web_sync::publish] web copy not published: {}", saved.error().message());
  } else if (!result) {
    spdlog::warn("[kavro_app::web_sync::publish] web copy not published: {}", result.error().message());
  }
}

}  // namespace kavro::app::web_sync
