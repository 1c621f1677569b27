// The records through which a sync run speaks: the kavro://sync progress
// payload and the run statistics stored as the run's summary. Both are
// written as value trees, so their text has sorted keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::app {

class AppContext;

inline constexpr std::string_view kSyncEvent = "kavro://sync";

struct SyncProgress {
  core::Uuid account_id;
  std::int64_t run_id = 0;
  std::string status;  // running, ok, partial, error, cancelled
  std::string stage;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> message;
  std::optional<std::string> remediation;
  std::vector<std::string> warnings;
};

[[nodiscard]] core::json::Value write_sync_progress(const SyncProgress& progress);
[[nodiscard]] core::json::Value write_sync_stats(const connectors::SyncStats& stats);
// Emits the progress under kavro://sync; an emitter failure is dropped.
void send_sync_progress(AppContext& ctx, const SyncProgress& progress);

}  // namespace kavro::app
