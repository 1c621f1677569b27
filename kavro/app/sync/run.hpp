// Sync runs: start_sync refuses before any write (unknown account, unlinked,
// file-only, no run time, already running), then the run goes on as a job of
// the run time's sync executor and reports through kavro://sync events.
//
// A run: begin (row + account `running`, one transaction), "Avvio", the
// connector phase into a RunSink, "Ricostruzione operazioni", the rebuild
// on the blocking executor (awaited; whatever the connector did), then the
// end closure (one transaction), the end event and data-changed "sync".
// When the end cannot be recorded, an "Interrotta" event with status error
// and the database's text still tells the interface the run is over.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/sync/sink.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

using ConnectorFactory =
    std::function<std::unique_ptr<connectors::Connector>(core::ProviderId, std::string_view connector_id)>;

struct SyncHooks {
  // Default: connector_by_id.
  ConnectorFactory connector_factory;
  // cTrader accounts: refreshes the stored token before the run reads the
  // credentials. Default: the stored tokens renewed when they expire within
  // 48 hours.
  std::function<std::expected<void, AppError>(AppContext&, const core::Uuid&)> refresh_ctrader_token;
  // UTC milliseconds for the stored times (default core::now_ms).
  std::function<std::int64_t()> wall_clock;
  // Steady milliseconds for the progress throttle.
  SteadyMs steady_clock;
};

// The process-wide hooks start_sync uses (tests and kavro-dev replace them).
void set_sync_hooks(SyncHooks hooks);
[[nodiscard]] SyncHooks sync_hooks();

// The account's stored credentials; absent without a credential target.
[[nodiscard]] std::expected<std::optional<security::CredentialMap>, AppError> load_sync_credentials(
    AppContext& ctx, const core::Uuid& account);

[[nodiscard]] std::expected<void, AppError> start_sync(const std::shared_ptr<AppContext>& ctx,
                                                       const core::Uuid& account, std::string trigger, bool full);

// The job body; returns the run's outcome (the caller only logs it).
std::expected<void, AppError> run_sync(const std::shared_ptr<AppContext>& ctx, const db::Account& account,
                                       std::string trigger, std::shared_ptr<std::atomic<bool>> cancel, bool full,
                                       const SyncHooks& hooks);

}  // namespace kavro::app
