// The running-sync map of the context: one entry per account whose sync
// runs (or whose deletion holds the place), each with its cancel flag.
// Every helper holds the map's lock only for its own test or change.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::app {

[[nodiscard]] bool is_sync_running(AppContext& ctx, const core::Uuid& account);
// Sets the run's cancel flag; false when no run of the account is known.
bool request_sync_cancel(AppContext& ctx, const core::Uuid& account);

// The program is stopping: marks the context and sets every running run's
// cancel flag. Runs ended this way are recorded "Interrotta (chiusura
// dell'applicazione)", as the next start would record them, and skip their
// rebuild. Returns how many runs were told.
std::size_t cancel_work_for_shutdown(AppContext& ctx);

// Holds the account's place in the running-sync map until destroyed (or
// released). Empty when another holder has it.
class SyncReservation {
 public:
  SyncReservation() = default;
  SyncReservation(const SyncReservation&) = delete;
  SyncReservation& operator=(const SyncReservation&) = delete;
  SyncReservation(SyncReservation&& other) noexcept;
  SyncReservation& operator=(SyncReservation&& other) noexcept;
  ~SyncReservation();

  [[nodiscard]] static SyncReservation acquire(AppContext& ctx, const core::Uuid& account);
  [[nodiscard]] explicit operator bool() const { return flag_ != nullptr; }
  [[nodiscard]] bool cancelled() const { return flag_ && flag_->load(std::memory_order_acquire); }
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }
  void release();

 private:
  AppContext* ctx_ = nullptr;
  std::string key_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace kavro::app
