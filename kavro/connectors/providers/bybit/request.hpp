// The Bybit request layer: one GET through the client, the reply envelope
// {retCode, retMsg, result, time}, the return-code and HTTP error maps, the
// clock synchronisation and the cursor walk over a list.
//
// bybit_envelope, bybit_http_error and bybit_kline_rows are declared with the
// candle fetches (kavro/connectors/candles/fetchers.hpp), which use them too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/candles/fetchers.hpp"
#include "kavro/connectors/providers/bybit/client.hpp"

namespace kavro::connectors::bybit {

using core::json::Value;

inline constexpr std::size_t kMaxPages = 500;

// retCode as an integer, or a text of an optional sign and digits.
[[nodiscard]] std::optional<std::int64_t> bybit_ret_code(const Value& reply);
// bybit_envelope on a reply the caller no longer needs: the result is moved out, not copied.
[[nodiscard]] std::expected<Value, ConnectorError> bybit_envelope_take(Value reply);
[[nodiscard]] ConnectorError bybit_error_for_code(std::int64_t code, std::string_view message);
// The top-level "time", else result.timeNano, else result.timeSecond, in ms.
[[nodiscard]] std::optional<std::int64_t> bybit_server_time(const Value& reply);
// nextPageCursor, percent-decoded.
[[nodiscard]] std::optional<std::string> bybit_next_cursor(const Value& result);

// Any status is a reply; every NetError becomes Network.
[[nodiscard]] std::expected<net::NetResponse, ConnectorError> bybit_get(BybitClient& client,
                                                                        const net::ReadEndpoint& endpoint,
                                                                        const QueryPairs& query);
// The "result" of the reply; one clock re-sync and resend on retCode 10002.
[[nodiscard]] std::expected<Value, ConnectorError> bybit_request(BybitClient& client,
                                                                 const net::ReadEndpoint& endpoint,
                                                                 const QueryPairs& query);

struct BybitPages {
  // How a walk ended before the list did: on a page without rows where more
  // were promised, or on a page repeating the one before (its rows, or the
  // cursor it was asked with), each still so after a few asks.
  enum class Stray { None, Empty, Repeated };
  std::vector<Value> pages;
  bool cut = false;  // the walk stopped at kMaxPages with a further cursor in hand
  Stray stray = Stray::None;
};

// Every page, following nextPageCursor (appended last as "cursor"), at most
// kMaxPages. A stray page is asked again (EmptyPageRetry) and, while it stays
// so, ends the walk with `stray` set: the pages read so far are kept, a
// repeat's rows only when they are new. A failure drops the pages.
[[nodiscard]] std::expected<BybitPages, ConnectorError> bybit_get_pages(BybitClient& client,
                                                                        const net::ReadEndpoint& endpoint,
                                                                        const QueryPairs& base);

// Bybit's time minus the PC's, from /v5/market/time; stored in the client.
[[nodiscard]] std::expected<std::int64_t, ConnectorError> bybit_sync_clock(BybitClient& client);

}  // namespace kavro::connectors::bybit
