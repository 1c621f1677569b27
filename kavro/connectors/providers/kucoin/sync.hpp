// KuCoin history: the windowed stream every time-ranged endpoint is read
// through, and the classic and unified account syncs built on it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/providers/kucoin/common.hpp"
#include "kavro/connectors/providers/kucoin/requests.hpp"
#include "kavro/connectors/support/rows.hpp"

namespace kavro::connectors::kucoin {

enum class PagingMode { CurrentPage, LastId, MaxCount };

struct WindowStreamConfig {
  PagingMode mode = PagingMode::CurrentPage;
  std::uint64_t page_size = 0;
  std::string page_size_key;  // LastId only
  std::string cursor_key;
  QueryPairs extra;
  std::string list_field;  // empty: the data itself is the list
  std::string progress_label;
  std::string_view endpoint;
  std::int64_t window_ms = 0;
  std::int64_t look_back_ms = 0;
  bool skip_refused = false;
  // A fill stream: the stream and market its set-aside rows are placed on
  // (the market none when the contract decides it), and whether its fills
  // are stored as "<symbol>:<tradeId>" or under the row's own id.
  std::string fill_stream;  // empty: not a fill stream
  std::optional<core::MarketType> fill_market;
  bool fill_id_with_symbol = false;
};

// What one item yields.
struct StreamBatch {
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  std::vector<db::LedgerEntry> ledger;
  std::vector<std::string> symbols;
};
using ItemParser = std::function<std::expected<void, ConnectorError>(const Value& item, StreamBatch& batch)>;

struct StreamOutcome {
  bool clamped = false;
  bool incomplete = false;
};

struct RunCounters {
  std::uint64_t executions = 0;
  std::uint64_t orders = 0;
  std::uint64_t ledger = 0;
};

// The run's shared state handed to both mode syncs.
struct KucoinSyncStep {
  SyncSink& sink;
  const net::NetClient& client;
  KucoinSigner& signer;
  const WallClock& clock;
  std::optional<std::int64_t> history_start;
  bool full = false;
  const KucoinContractMap& contracts;
  RunCounters counters;
  std::vector<std::string> incomplete_notes;
  // What KuCoin keeps from every read-only key (positions, funding, the
  // futures balance): said on every run, but no history goes unread for it.
  std::vector<std::string> key_notes;
};

// Snapshot rows (balances, positions, open orders) are read one at a time
// when a page fails: an unreadable one is set aside with a warning naming it.
inline const RowPage kSnapshotRows{{}, {"id", "orderId", "symbol", "currency"}, {"createdAt", "openingTimestamp"}};

inline std::function<void(std::string)> warner(KucoinSyncStep& step) {
  return [&step](std::string text) { step.sink.warn(std::move(text)); };
}

// A grown symbol set is stored under `symbols_key` (when given) just before
// the page's own paging state, so a later failure cannot lose it.
[[nodiscard]] std::expected<StreamOutcome, ConnectorError> run_window_stream(const WindowStreamConfig& config,
                                                                            const ItemParser& parser,
                                                                            KucoinSyncStep& step, SymbolSet* symbols,
                                                                            std::optional<std::string> symbols_key);

[[nodiscard]] std::expected<void, ConnectorError> kucoin_classic_sync(KucoinSyncStep& step);
[[nodiscard]] std::expected<void, ConnectorError> kucoin_unified_sync(KucoinSyncStep& step);

}  // namespace kavro::connectors::kucoin
