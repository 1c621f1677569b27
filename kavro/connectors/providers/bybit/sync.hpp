// One Bybit account sync: the account mode, the instrument lists, balances,
// positions and open orders, the history windows of orders, fills and
// closed P&L, the ledger streams, the opt-in pre-upgrade history and the
// hand-over of the instruments the records used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/connector/run_context.hpp"
#include "kavro/connectors/providers/bybit/client.hpp"
#include "kavro/connectors/providers/bybit/parsers.hpp"

namespace kavro::connectors::bybit {

inline constexpr std::int64_t kFloor2018 = 1'514'764'800'000;
inline constexpr std::int64_t kWeek = 604'800'000;
inline constexpr std::int64_t kTenMinutes = 600'000;
inline constexpr std::int64_t kThirtyDays = 2'592'000'000;
inline constexpr std::int64_t kTwoYears = 63'068'400'000;  // 730 days less one hour
inline constexpr std::int64_t kHalfYear = 15'721'200'000;  // 182 days less one hour
inline constexpr std::int64_t kMinute = 60'000;

struct BybitSyncCtx {
  BybitClient* client = nullptr;
  const SyncRequest* request = nullptr;  // the account's settings
  SyncSink* sink = nullptr;
  ConnectorCtx* ctx = nullptr;
  std::optional<std::int64_t> account_mode;
  KnownInstruments instruments;
  std::set<core::InstrumentKey> used;  // instruments of the records handed over, for the delisted lookups
  BybitInstrumentMap instrument_lookup;
  std::int64_t run_now_ms = 0;
  std::int64_t history_floor_ms = kFloor2018;
  bool spot = true;
  bool derivatives = true;
  bool full = false;
  // Set when a window's walk ended on a stray page (its warning sent): the
  // window is not finished and its stream stops for this run.
  bool stray = false;
};

[[nodiscard]] std::vector<std::string> bybit_categories(bool spot, bool derivatives);
[[nodiscard]] std::vector<std::string> bybit_derivative_categories(bool derivatives);

// Fatal kinds come back as the error; any other becomes the warning
// "{label}: dati non letti ({display})" and the run goes on.
[[nodiscard]] std::expected<void, ConnectorError> handle_step_error(BybitSyncCtx& ctx, std::string_view label,
                                                                    ConnectorError error);

// The category of a delisted lookup, by the symbol's text alone.
[[nodiscard]] std::string_view bybit_delisted_category(const core::InstrumentKey& key);

[[nodiscard]] std::expected<void, ConnectorError> bybit_sync(BybitSyncCtx& ctx);

}  // namespace kavro::connectors::bybit
