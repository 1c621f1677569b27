// ConnectorCtx: the run context between an exchange connector and its
// run's SyncSink. It drops executions and ledger rows already pushed in the
// same run, counts what it forwards, remembers the instruments that pushed
// records refer to (sent once at the end), collects the distinct execution
// streams and sends each distinct warning once. One per run, one task; no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"

namespace kavro::connectors {

using KnownInstruments = std::map<core::InstrumentKey, core::Instrument>;

class ConnectorCtx {
 public:
  explicit ConnectorCtx(SyncSink& sink) : sink_(&sink) {}

  // Each returns the number forwarded; the sink's error is returned unchanged
  // and what was recorded before it (seen pairs, streams, counters) stays.
  [[nodiscard]] std::expected<std::uint64_t, ConnectorError> push_executions(std::vector<db::Execution> executions);
  [[nodiscard]] std::expected<std::uint64_t, ConnectorError> push_orders(std::vector<db::Order> orders);
  [[nodiscard]] std::expected<std::uint64_t, ConnectorError> push_ledger(std::vector<db::LedgerEntry> rows);
  [[nodiscard]] std::expected<void, ConnectorError> push_level_events(std::vector<db::LevelEvent> events);
  // Reaches the sink also with an empty list: the stream then has no positions.
  [[nodiscard]] std::expected<void, ConnectorError> set_stream_positions(std::string stream,
                                                                         std::vector<db::OpenPosition> positions);
  [[nodiscard]] std::expected<void, ConnectorError> push_balances_if_any(std::vector<db::BalanceSnapshot> balances);
  // After the last push: sends every used instrument, from `known` or built
  // with contract size 1 (and a warning naming the missing symbols).
  [[nodiscard]] std::expected<std::uint64_t, ConnectorError> add_used_instruments(const KnownInstruments& known);
  void warn_once(std::string_view text);
  void warn_once_text(std::string text);
  // A fixed notice, sent once (SyncSink::notice).
  void notice_once(std::string_view text);

  // Moves the statistics out, leaving empty lists and zero counters.
  [[nodiscard]] SyncStats take_stats();
  [[nodiscard]] const SyncStats& stats() const { return stats_; }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const;
  };
  using SeenPairs = std::unordered_set<std::pair<std::string, std::string>, PairHash>;

  SyncStats stats_;
  SyncSink* sink_;
  SeenPairs seen_executions_;
  SeenPairs seen_ledger_;
  std::set<core::InstrumentKey> used_instruments_;
  std::set<std::string, std::less<>> seen_streams_;
};

// Puts the instrument under its own (symbol, market), replacing an entry with that key.
void insert_known_instrument(KnownInstruments& known, core::Instrument instrument);

}  // namespace kavro::connectors
