// The Bitget sync: the run's preparation (clock, key check, instruments),
// the paged history streams on one engine with resumable windows, the
// Classic snapshot, and the warnings and last-sync mark of the run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/providers/bitget/client.hpp"
#include "kavro/connectors/providers/bitget/parsers.hpp"

namespace kavro::connectors::bitget {

inline constexpr std::int64_t kDay = 86'400'000;
inline constexpr std::int64_t kFloorSpan = 7'775'400'000;  // 90 days less 10 minutes
inline constexpr std::int64_t kOverlap = 600'000;

struct BitgetStream {
  std::string key;
  QueryPairs params;
  std::string label;
  std::size_t endpoint = 0;
  std::int64_t window = 0;
  std::optional<std::string> list_field;  // none: the data is the array of rows
  std::optional<std::string> id_field;    // present: the cursor travels as idLessThan, else as cursor
  std::uint32_t limit = 100;
};

[[nodiscard]] BitgetStream bitget_uta_stream(std::string name, std::size_t endpoint, QueryPairs params,
                                             std::string_view label);

struct PageBatch {
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::LedgerEntry> ledger;
};

using RowReader = std::function<std::expected<void, ConnectorError>(const Value& row, PageBatch& batch)>;

struct RunCounters {
  std::uint64_t executions = 0;
  std::uint64_t orders = 0;
  std::uint64_t ledger = 0;
};

// What one history sync works with; owned by bitget_sync.
struct HistoryContext {
  const BitgetClient* client = nullptr;
  BitgetSigner* signer = nullptr;
  const SyncRequest* request = nullptr;
  SyncSink* sink = nullptr;
  const FuturesCatalogue* catalogue = nullptr;
  RunCounters counters;
  std::vector<std::string> gap_sections;
  std::vector<std::string> skipped_sections;
  bool demo = false;
  bool hedge = false;
};

// Runs one stream to its end (now), committing each page with its state.
[[nodiscard]] std::expected<void, ConnectorError> run_bitget_stream(HistoryContext& ctx, const BitgetStream& stream,
                                                                    const RowReader& reader,
                                                                    std::optional<std::string_view> gap_name);

// Demo accounts lack some sections: a permission or provider error there is
// noted as "{section} ({error})" and the sync goes on; any other error stays.
[[nodiscard]] std::expected<void, ConnectorError> bitget_demo_rule(HistoryContext& ctx, std::string_view section,
                                                                   ConnectorError error);

[[nodiscard]] std::expected<void, ConnectorError> bitget_classic_sync(HistoryContext& ctx);
[[nodiscard]] std::expected<void, ConnectorError> sync_bitget_unified(HistoryContext& ctx);

[[nodiscard]] std::expected<SyncStats, ConnectorError> bitget_sync(const BitgetClient& client,
                                                                  const SyncRequest& request, SyncSink& sink);

}  // namespace kavro::connectors::bitget
