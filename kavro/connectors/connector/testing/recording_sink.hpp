// A SyncSink that records every call, for the connector framework's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"

namespace kavro::connectors::test {

// The overrides that return an expected value record first and then answer through result(), so a
// test can see what was sent even in a call that failed.
class RecordingSink : public SyncSink {
 public:
  std::vector<std::string> calls;  // "executions:2", "warn:text", …
  // Rows are kept for executions, ledger entries and instruments; the other batches leave just
  // their text and size in calls.
  std::vector<db::Execution> executions;
  std::vector<db::LedgerEntry> ledger;
  std::vector<core::Instrument> instruments;
  std::vector<std::string> warnings;
  // Tests may fill this directly to stand for a cursor stored earlier.
  std::map<std::string, core::json::Value, std::less<>> cursors;
  // May be switched during a test: the calls made while it is true fail, and later ones succeed
  // again.
  bool fail = false;

  // The one place that decides success, so all recording methods fail alike and with a storage
  // error.
  std::expected<void, ConnectorError> result() {
    if (fail) return std::unexpected(ConnectorError::storage("disk full"));
    return {};
  }
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    calls.push_back("balances:" + std::to_string(rows.size()));
    return result();
  }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    calls.push_back("executions:" + std::to_string(rows.size()));
    // The rows are stored even when the call then reports failure.
    executions.insert(executions.end(), rows.begin(), rows.end());
    return result();
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument> rows) override {
    calls.push_back("instruments:" + std::to_string(rows.size()));
    instruments.insert(instruments.end(), rows.begin(), rows.end());
    return result();
  }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) override {
    calls.push_back("ledger:" + std::to_string(rows.size()));
    ledger.insert(ledger.end(), rows.begin(), rows.end());
    return result();
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    calls.push_back("levels:" + std::to_string(rows.size()));
    return result();
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    calls.push_back("orders:" + std::to_string(rows.size()));
    return result();
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    // An empty list still leaves an entry, for example "positions:futures:0", which tells it apart
    // from no call at all.
    calls.push_back("positions:" + stream + ":" + std::to_string(rows.size()));
    return result();
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    // The cursor is stored before the result is known, so it changes even when fail is set.
    // Commits add nothing to calls.
    if (c) cursors.insert_or_assign(c->first, c->second);
    return result();
  }
  // Gives back a copy, so the caller cannot alter the stored cursor through it.
  std::optional<core::json::Value> cursor(std::string_view key) override {
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override { return false; }
  void warn(std::string text) override {
    // The text is copied into calls before it is moved into warnings.
    calls.push_back("warn:" + text);
    warnings.push_back(std::move(text));
  }
};

}  // namespace kavro::connectors::test
