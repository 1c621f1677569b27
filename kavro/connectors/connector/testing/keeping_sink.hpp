// A SyncSink for connector tests that keeps everything it is given: each
// call as a short text in order ("executions:2", "commit:fills:SWAP",
// "warn:…"), the records themselves, the commits in order and the cursors
// they left. Derived sinks add their own cancellation or failure rules.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/print.hpp"

namespace kavro::connectors::test {

// Calls append to calls and to the matching record list, so a test can check both the order across
// kinds and the contents. Nothing is cleared between calls, and the public members let a test
// preset cursors before a run or inspect them afterwards.
class KeepingSink : public SyncSink {
 public:
  using Value = core::json::Value;

  std::vector<std::string> calls;
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::LevelEvent> levels;
  std::vector<db::BalanceSnapshot> balances;
  std::vector<db::EquitySnapshot> equity;
  std::vector<core::Instrument> instruments;
  // One entry per set_positions call, with no merging by stream: a stream set twice appears twice,
  // the later list last.
  std::vector<std::pair<std::string, std::vector<db::OpenPosition>>> positions;
  std::vector<std::string> warnings;
  // Keeps each committed cursor, including earlier values of a key, while the map below holds the
  // latest value alone.
  std::vector<std::pair<std::string, Value>> commits;
  // The transparent comparator allows a lookup by string_view without building a string.
  std::map<std::string, Value, std::less<>> cursors;
  std::vector<std::string> progress_points;  // "stage done/total", "-" for an unknown total
  // While set, commit fails before it records anything, so calls, commits and cursors stay as the
  // last good commit left them.
  bool fail_commit = false;

  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot> rows) override {
    // The text gives the size of this batch, not the running total: batches of 2 and 3 leave
    // "balances:2" and "balances:3" with five rows stored.
    calls.push_back("balances:" + std::to_string(rows.size()));
    balances.insert(balances.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    calls.push_back("executions:" + std::to_string(rows.size()));
    executions.insert(executions.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument> rows) override {
    calls.push_back("instruments:" + std::to_string(rows.size()));
    instruments.insert(instruments.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) override {
    calls.push_back("ledger:" + std::to_string(rows.size()));
    ledger.insert(ledger.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent> rows) override {
    calls.push_back("levels:" + std::to_string(rows.size()));
    levels.insert(levels.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> rows) override {
    calls.push_back("orders:" + std::to_string(rows.size()));
    orders.insert(orders.end(), rows.begin(), rows.end());
    return {};
  }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot snapshot) override {
    // No count is added, because a call carries a single snapshot.
    calls.push_back("equity");
    equity.push_back(snapshot);
    return {};
  }
  std::expected<void, ConnectorError> set_positions(std::string stream, std::vector<db::OpenPosition> rows) override {
    // The text is built before the next line moves stream and rows away.
    calls.push_back("positions:" + stream + ":" + std::to_string(rows.size()));
    positions.emplace_back(std::move(stream), std::move(rows));
    return {};
  }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, Value>> c) override {
    if (fail_commit) return std::unexpected(ConnectorError::storage("disk full"));
    // A commit without a cursor succeeds and leaves no trace in calls, so a test cannot count such
    // commits there.
    if (c) {
      calls.push_back("commit:" + c->first);
      // The pair is copied, not moved, as the map needs its key and value next.
      commits.push_back(*c);
      cursors.insert_or_assign(c->first, c->second);
    }
    return {};
  }
  // Returns what a test preset or what the latest commit under that key stored, so a second run on
  // the same sink resumes from the first.
  std::optional<Value> cursor(std::string_view key) override {
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override { return false; }
  void warn(std::string text) override {
    // Reads the text before the next line moves it into warnings.
    calls.push_back("warn:" + text);
    warnings.push_back(std::move(text));
  }
  void progress(std::string stage, std::uint64_t done, std::optional<std::uint64_t> total) override {
    // Progress stays out of calls, so reporting it does not disturb an expected call order. Stage
    // fills with 3 done gives "fills 3/10" for a total of 10 and "fills 3/-" without one.
    progress_points.push_back(stage + " " + std::to_string(done) + "/" + (total ? std::to_string(*total) : "-"));
  }
  // The stored cursor as compact JSON text, or "" when none.
  [[nodiscard]] std::string cursor_text(std::string_view key) const {
    // Searches the map directly because cursor() is not const and could not be called from here.
    auto it = cursors.find(key);
    return it == cursors.end() ? std::string() : core::json::to_text(it->second);
  }
};

}  // namespace kavro::connectors::test
