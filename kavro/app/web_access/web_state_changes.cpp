/*
 * Applies each web-copy event to the stored WebState by handing update_web_state a lambda that
 * edits the record, and returns its result unchanged. Activation, joining and rebinding to a key
 * replace the whole record through start_fresh; the other functions touch just the fields their
 * event concerns. A request for a full republish stays set until a commit clears it. The highest
 * generation seen is kept apart from the current one and is only ever raised here.
 */
#include "kavro/app/web_access/web_state_changes.hpp"

#include <algorithm>

#include "kavro/app/context.hpp"
#include "kavro/app/service_account/account_state.hpp"
#include "kavro/app/web_access/web_keys.hpp"
#include "kavro/core/time.hpp"

namespace kavro::app {

namespace {

// `own`: a key this PC made (its version becomes the floor); otherwise the
// floor only rises.
void start_fresh(core::WebState& w, std::string_view account_id, std::uint32_t version, bool publisher,
                 bool own = false) {
  // What is not copied below falls back to its default, so usage, deleted_at, the current
  // generation, the last error and the run statistics of the old record are dropped.
  core::WebState fresh;
  fresh.account_id = std::string(account_id);
  fresh.adk_version = version;
  fresh.publisher = publisher;
  fresh.full_republish = true;
  fresh.high_generation = w.high_generation;
  // The old floor must be in `fresh` before the calls below work on it. With 5 recorded for the
  // same account, joining at version 3 leaves 5, while a key made here at version 1 leaves 1.
  fresh.high_adk_account = w.high_adk_account;
  fresh.high_adk_version = w.high_adk_version;
  if (own) {
    set_own_key_version_floor(fresh, account_id, version);
  } else {
    raise_key_version_floor(fresh, account_id, version);
  }
  // Last, because the lines above still read the old record.
  w = std::move(fresh);
}

}  // namespace

std::expected<void, AppError> web_state_after_status(AppContext& ctx, const SyncStatus& s) {
  return update_web_state(ctx, [&](core::WebState& w) {
    w.usage = core::WebUsage{s.used, s.quota, s.uploaded_today, s.daily_budget, s.updated_at, s.delete_after};
  });
}

std::expected<void, AppError> web_state_after_local_delete(AppContext& ctx) {
  return update_web_state(ctx, [](core::WebState& w) {
    w.deleted_at.reset();
    w.usage.reset();
  });
}

std::expected<void, AppError> web_state_after_activation(AppContext& ctx, std::string_view account_id,
                                                         std::uint32_t version) {
  return update_web_state(ctx, [&](core::WebState& w) { start_fresh(w, account_id, version, true, true); });
}

std::expected<void, AppError> web_state_after_join(AppContext& ctx, std::string_view account_id, std::uint32_t version,
                                                   bool is_publisher) {
  return update_web_state(ctx, [&](core::WebState& w) { start_fresh(w, account_id, version, is_publisher); });
}

std::expected<void, AppError> web_state_after_take_over(AppContext& ctx) {
  return update_web_state(ctx, [](core::WebState& w) {
    w.publisher = true;
    w.full_republish = true;
  });
}

std::expected<void, AppError> web_state_rebind_to_key(AppContext& ctx, std::string_view account_id,
                                                      std::uint32_t version) {
  // w.publisher is passed by value before start_fresh replaces the record, so this PC keeps its
  // role.
  return update_web_state(ctx, [&](core::WebState& w) { start_fresh(w, account_id, version, w.publisher); });
}

std::expected<void, AppError> web_state_after_manifest(AppContext& ctx, std::uint64_t generation, bool adopted) {
  return update_web_state(ctx, [&](core::WebState& w) {
    w.generation = generation;
    // A manifest of generation 7 after a high mark of 9 sets generation to 7 and leaves the mark
    // at 9.
    w.high_generation = std::max(w.high_generation, generation);
    // An adopted manifest does not clear a republish that was already asked for.
    if (!adopted) w.full_republish = true;
  });
}

std::expected<void, AppError> web_state_after_conflict(AppContext& ctx, std::uint64_t generation) {
  // generation stays as it was; only the high mark learns the number.
  return update_web_state(ctx, [&](core::WebState& w) { w.high_generation = std::max(w.high_generation, generation); });
}

std::expected<void, AppError> web_state_after_commit(AppContext& ctx, std::uint64_t generation) {
  return update_web_state(ctx, [&](core::WebState& w) {
    w.generation = generation;
    w.high_generation = std::max(w.high_generation, generation);
    w.full_republish = false;
  });
}

std::expected<void, AppError> web_state_record_run_success(AppContext& ctx, std::int64_t started_at,
                                                           const PublishResult& r) {
  return update_web_state(ctx, [&](core::WebState& w) {
    const std::int64_t now = core::now_ms();
    w.last_attempt_at = started_at;
    w.last_error.reset();
    w.images_skipped = r.images_skipped;
    // The first successful run sets the time even when nothing changed; later unchanged runs keep
    // the older time.
    if (r.changed || !w.last_publish_at) w.last_publish_at = now;
    if (r.changed) {
      // Negative sizes and durations become 0 before the cast, since -1 would turn into the
      // largest unsigned value.
      w.last_upload = core::WebUploadStats{now,
                                           r.uploaded,
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(r.uploaded_bytes, 0)),
                                           r.images_uploaded,
                                           r.deleted,
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(r.duration_ms, 0)),
                                           r.total_blobs,
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(r.total_bytes, 0))};
    }
  });
}

std::expected<void, AppError> web_state_record_run_failure(AppContext& ctx, std::int64_t started_at,
                                                           const AppError& error) {
  return update_web_state(ctx, [&](core::WebState& w) {
    w.last_attempt_at = started_at;
    // The publish time and upload statistics stay as the last successful run left them.
    w.last_error = core::StateIssue{strip_account_prefix(error.code()), error.message(), started_at};
  });
}

}  // namespace kavro::app
