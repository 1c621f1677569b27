// The OKX sync run: its shared state, the id-paged history streams and the
// snapshot reads, the stages in their fixed order, and the connection check.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/connector/run_context.hpp"
#include "kavro/connectors/providers/okx/client.hpp"
#include "kavro/connectors/providers/okx/readers.hpp"

namespace kavro::connectors::okx {

inline constexpr std::size_t kOkxPageLimit = 100;
inline constexpr std::size_t kOkxMaxPages = 2000;

struct OkxRun {
  OkxRun(SyncSink& s, OkxClient c) : sink(&s), ctx(s), client(std::move(c)) {}

  SyncSink* sink;
  ConnectorCtx ctx;
  OkxClient client;
  std::optional<std::int64_t> history_start;
  std::vector<std::string> inst_types;  // a sub-list of SPOT, MARGIN, SWAP, FUTURES, in that order
  KnownInstruments instruments;
  OkxBillTypeNames bill_names;
  std::int64_t server_now = 0;
  bool full = false;
  std::size_t max_pages = kOkxMaxPages;  // per pass of a stream, and per snapshot list
};

enum class OkxRowKind { Fills, Orders, AlgoOrders, TradingBills, FundingBills, ClosedPositions };

struct OkxIdStream {
  std::string cursor_key;
  QueryPairs query;
  std::string_view path;
  std::string_view id_member;
  std::string_view time_member;
  std::size_t whole_pages = 0;
  bool inclusive = false;
  OkxRowKind kind = OkxRowKind::Fills;
};

// The instrument types an account's markets select (all four when it names none).
[[nodiscard]] std::vector<std::string> okx_inst_types_for(const std::vector<core::MarketType>& markets);

// The stored state of a stream; a state that never saw a row (newest null)
// reads as none, so a stream that was empty is read from the top again.
[[nodiscard]] IdState okx_stream_state(SyncSink& sink, const std::string& key, bool full);

[[nodiscard]] std::expected<core::json::Array, ConnectorError> okx_id_page(OkxRun& run, const OkxIdStream& stream,
                                                                           const std::optional<std::string>& after);
[[nodiscard]] std::expected<void, ConnectorError> okx_id_stream(OkxRun& run, const OkxIdStream& stream);
// With `inst_type` (the type a fill stream reads), a fill row set aside
// keeps its stream and market.
[[nodiscard]] std::expected<void, ConnectorError> okx_push_rows(OkxRun& run, OkxRowKind kind, Rows rows,
                                                                 std::string_view inst_type = {});

using OrderReader = std::function<std::expected<OrderRecords, ConnectorError>(Rows)>;
using OrderPush = std::function<std::expected<void, ConnectorError>(OrderRecords)>;
// Reads a snapshot list from the top to its end, each page turned into
// records as it arrives; only once every page was read are the records
// handed to `push`, a page at a time in list order (one failed page: nothing).
[[nodiscard]] std::expected<void, ConnectorError> okx_fetch_all(OkxRun& run, std::string_view path,
                                                                const QueryPairs& query, std::string_view id_member,
                                                                const OrderReader& reader, const OrderPush& push);

// Fatal for the whole run, rather than a warning of one stage.
[[nodiscard]] bool okx_is_fatal(const ConnectorError& error);

[[nodiscard]] std::expected<OkxAccountConfig, ConnectorError> okx_read_account_config(OkxClient& client);
[[nodiscard]] std::expected<SyncStats, ConnectorError> okx_sync(const SyncRequest& request, SyncSink& sink,
                                                                std::optional<std::string_view> base_url,
                                                                WallClock clock);
[[nodiscard]] std::expected<void, ConnectorError> okx_sync_history(OkxRun& run);
[[nodiscard]] std::expected<CredentialCheck, ConnectorError> okx_check(const SyncRequest& request,
                                                                       std::optional<std::string_view> base_url,
                                                                       WallClock clock);

}  // namespace kavro::connectors::okx
