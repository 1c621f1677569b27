/*
 * Keeps one cancel flag per running sync, shared between the run that works and the callers that
 * want it stopped. acquire() enters the account with a fresh flag, request_sync_cancel and
 * cancel_work_for_shutdown raise flags found in the map, and the holder polls its own copy.
 * release() or the destructor takes the entry out again.
 */
#include "kavro/app/sync/running.hpp"

#include <utility>

namespace kavro::app {

bool is_sync_running(AppContext& ctx, const core::Uuid& account) {
  std::lock_guard lock(ctx.running_syncs_mutex);
  return ctx.running_syncs.contains(account.to_string());
}

bool request_sync_cancel(AppContext& ctx, const core::Uuid& account) {
  std::lock_guard lock(ctx.running_syncs_mutex);
  auto it = ctx.running_syncs.find(account.to_string());
  if (it == ctx.running_syncs.end()) return false;
  it->second->store(true, std::memory_order_release);
  return true;
}

std::size_t cancel_work_for_shutdown(AppContext& ctx) {
  ctx.shutting_down.store(true, std::memory_order_release);
  std::lock_guard lock(ctx.running_syncs_mutex);
  for (auto& [key, flag] : ctx.running_syncs) flag->store(true, std::memory_order_release);
  return ctx.running_syncs.size();
}

SyncReservation SyncReservation::acquire(AppContext& ctx, const core::Uuid& account) {
  SyncReservation r;
  std::string key = account.to_string();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(ctx.running_syncs_mutex);
    // emplace leaves an existing entry alone, so a second acquire for the same account comes back
    // empty and the first holder's flag keeps its state.
    if (!ctx.running_syncs.emplace(key, flag).second) return r;
  }
  r.ctx_ = &ctx;
  r.key_ = std::move(key);
  r.flag_ = std::move(flag);
  return r;
}

SyncReservation::SyncReservation(SyncReservation&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), key_(std::move(other.key_)), flag_(std::move(other.flag_)) {}

SyncReservation& SyncReservation::operator=(SyncReservation&& other) noexcept {
  if (this != &other) {
    // The place held until now is given up first; overwriting key_ and flag_ would strand its
    // entry in the map.
    release();
    ctx_ = std::exchange(other.ctx_, nullptr);
    key_ = std::move(other.key_);
    flag_ = std::move(other.flag_);
  }
  return *this;
}

SyncReservation::~SyncReservation() { release(); }

void SyncReservation::release() {
  if (ctx_ == nullptr || !flag_) return;
  {
    std::lock_guard lock(ctx_->running_syncs_mutex);
    auto it = ctx_->running_syncs.find(key_);
    // Only our own entry goes: the flag identifies it.
    if (it != ctx_->running_syncs.end() && it->second == flag_) ctx_->running_syncs.erase(it);
  }
  ctx_ = nullptr;
  flag_.reset();
}

}  // namespace kavro::app
