// The record sink of one sync run. Adds only buffer in memory; records reach
// the database through commit (with the connector's cursor), through
// flush_sync_sink at the end of a successful run, or through finish after a
// connector error (instruments, balances, equity, positions and FX rates are
// kept; executions, orders, ledger rows and level events are dropped).
// Every write moves the buffers out first: a failed batch is lost, never
// retried.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/connectors/connector/connector.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/rebuild_due.hpp"

namespace kavro::app {

inline constexpr std::int64_t kSyncProgressIntervalMs = 250;

// Milliseconds on a steady clock (progress throttle).
using SteadyMs = std::function<std::int64_t()>;
[[nodiscard]] std::int64_t steady_now_ms();

class RunSink final : public connectors::SyncSink {
 public:
  RunSink(AppContext& ctx, db::Account account, std::int64_t run_id, std::shared_ptr<std::atomic<bool>> cancel,
          SteadyMs clock = steady_now_ms);

  std::expected<void, connectors::ConnectorError> add_instruments(std::vector<core::Instrument> rows) override;
  std::expected<void, connectors::ConnectorError> add_executions(std::vector<db::Execution> rows) override;
  std::expected<void, connectors::ConnectorError> add_orders(std::vector<db::Order> rows) override;
  std::expected<void, connectors::ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) override;
  std::expected<void, connectors::ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override;
  std::expected<void, connectors::ConnectorError> add_equity(db::EquitySnapshot snapshot) override;
  std::expected<void, connectors::ConnectorError> set_positions(std::string stream,
                                                                std::vector<db::OpenPosition> rows) override;
  std::expected<void, connectors::ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override;
  std::optional<core::json::Value> cursor(std::string_view key) override;
  std::expected<void, connectors::ConnectorError> commit(
      std::optional<std::pair<std::string, core::json::Value>> cursor) override;
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override;
  void warn(std::string text) override;
  void set_aside_fill(connectors::AsideFill fill) override;
  void notice(std::string text) override;
  bool is_cancelled() override;
  std::expected<void, connectors::ConnectorError> add_fx_rates(std::vector<db::FxRate> rows) override;

  // Writes every buffer and the optional cursor in one transaction.
  [[nodiscard]] std::expected<void, AppError> flush(std::optional<std::pair<std::string, core::json::Value>> cursor);
  // After a connector error: drops the history buffers, writes the rest.
  [[nodiscard]] std::expected<void, AppError> finish();
  [[nodiscard]] const std::vector<std::string>& warnings() const { return warnings_; }
  [[nodiscard]] const std::vector<std::string>& notices() const { return notices_; }

  // What the store really took over the run's successful writes: new
  // executions and ledger rows, new or changed orders (repeats not counted).
  struct Stored {
    std::uint64_t executions = 0;
    std::uint64_t orders = 0;
    std::uint64_t ledger = 0;
  };
  [[nodiscard]] const Stored& stored() const { return stored_; }

 private:
  AppContext& ctx_;
  db::Account account_;
  db::InstrumentResolver resolver_;
  std::vector<core::Instrument> instruments_;
  std::vector<db::Execution> executions_;
  std::vector<db::Order> orders_;
  std::vector<db::LedgerEntry> ledger_;
  std::vector<db::BalanceSnapshot> balances_;
  std::vector<db::EquitySnapshot> equity_;
  std::vector<std::pair<std::string, std::vector<db::OpenPosition>>> positions_;
  std::vector<db::LevelEvent> level_events_;
  std::vector<db::FxRate> fx_rates_;
  std::vector<db::SetAsideRow> aside_fills_;
  std::vector<std::string> warnings_;
  std::vector<std::string> notices_;
  Stored stored_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::int64_t run_id_;
  SteadyMs clock_;
  std::optional<std::int64_t> last_progress_;
};

}  // namespace kavro::app
