/*
 * Downloads price candles from Binance, Bybit, OKX and Coinbase and returns them ascending by
 * time, one per open time, cut to the caller's limit. The first three hand page_walk a callback
 * that builds one request and reads one reply, while page_walk owns the cursor, the range filter
 * and the stopping rules. Coinbase runs its own loop over fixed windows, and the Bitget helper
 * makes a single request without paging. Errors travel as std::expected: the first page that fails
 * ends the fetch, and the candles gathered so far are dropped with it.
 */
#include "kavro/connectors/candles/fetchers.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "kavro/connectors/providers/bitget/client.hpp"
#include "kavro/connectors/providers/okx/envelope.hpp"
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/providers/binance/errors.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/excerpt.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors {

namespace {

using core::MarketType;
using core::Timeframe;
using core::json::Value;

// The whole text must be a number: "1.5" parses, while "", "n/a" and "1.5x" give nothing. The p
// comparison is what refuses trailing characters, since from_chars itself stops at them without an
// error.
std::optional<double> parse_float(std::string_view t) {
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Stable, so candles with the same time keep the order the venue sent them in. Both removals of
// repeats further down keep the first of equals, which is then the first one received.
void sort_by_time(std::vector<Candle>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
}

// A path the policy does not list stops the process, so the literals passed here must change
// together with the policy. Coinbase's path is looked up with its {} placeholder still unfilled.
const net::ReadEndpoint& endpoint(const net::EndpointPolicy& policy, std::string_view path) {
  const net::ReadEndpoint* e = net::find_read(policy, net::RequestMethod::Get, path);
  if (e == nullptr) std::abort();  // the policies list every candle endpoint
  return *e;
}

// The code tables are indexed by the numeric value of Timeframe, so their order must follow the
// enum's; a new timeframe needs an entry at the same place in each.
constexpr std::array<std::string_view, 12> kBinanceCodes{"1m", "3m", "5m", "15m", "30m", "1h",
                                                         "2h", "4h", "6h", "12h", "1d", "1w"};
constexpr std::array<std::string_view, 12> kBybitCodes{"1", "3", "5", "15", "30", "60", "120", "240", "360", "720",
                                                       "D", "W"};
// An empty text marks a timeframe the venue is not asked for (3m, 12h and 1w);
// coinbase_fetch_candles refuses it before sending anything.
constexpr std::array<std::string_view, 12> kCoinbaseCodes{
    "ONE_MINUTE", "", "FIVE_MINUTE", "FIFTEEN_MINUTE", "THIRTY_MINUTE", "ONE_HOUR", "TWO_HOUR", "FOUR_HOUR",
    "SIX_HOUR",   "", "ONE_DAY",     ""};

std::string_view code_of(const std::array<std::string_view, 12>& codes, Timeframe tf) {
  return codes.at(static_cast<std::size_t>(tf));
}

// Integer division in C++ truncates toward zero, which would round times before the epoch up. With
// a = -1 and b = 60000, q starts at 0, the remainder is not zero and the signs differ, so the
// result is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// One page: (cursor, page_end, page_size) → candles of the page, ascending or not.
using PageFetch = std::function<std::expected<std::vector<Candle>, ConnectorError>(std::int64_t, std::int64_t,
                                                                                   std::int64_t)>;

// Walks forward from `from` to `to`, asking for one page at a time and moving the cursor past what
// came back. The last candle of a page is taken as its newest, so a callback must return ascending
// rows unless sort_pages is set.
std::expected<std::vector<Candle>, ConnectorError> page_walk(Timeframe tf, std::int64_t from, std::int64_t to,
                                                             std::uint32_t limit, std::int64_t page_max,
                                                             bool sort_pages, const PageFetch& fetch_page) {
  const std::int64_t bar = core::timeframe_length_ms(tf);
  // Rounds the start down to a bar boundary: with 5-minute bars, 10:02 becomes 10:00. The 10:00
  // candle this may bring in is removed again by the range filter below.
  std::int64_t cursor = floor_div(from, bar) * bar;
  std::vector<Candle> result;
  std::uint32_t empty_pages = 0;
  // Ends when the range is covered, the limit is reached, or 50 pages in a row held nothing
  // useful. The last rule bounds the requests spent on a symbol without data in the range.
  while (cursor < to && result.size() < limit && empty_pages <= 49) {
    // Bars left, rounded up so that a partly covered last bar still counts: 26 minutes of 5-minute
    // bars give 6, not 5.
    const std::int64_t remaining = std::max<std::int64_t>(1, (to - cursor + bar - 1) / bar);
    // The smallest of the venue's page maximum, the candles still wanted and the bars left. With a
    // maximum of 1000, a limit of 1200 and 5000 bars left, the first page asks for 1000 and, if it
    // comes back full, the second for 200.
    const std::int64_t page_size = std::max<std::int64_t>(
        1, std::min({page_max, static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(result.size()), remaining}));
    // Exclusive end of the page. Each callback translates it to the bounds its venue uses.
    const std::int64_t page_end = std::min(to, cursor + page_size * bar);
    KAVRO_TRY(auto page, fetch_page(cursor, page_end, page_size));
    std::vector<Candle> kept;
    for (auto& c : page) {
      // Venues may send rows outside the range asked for. A page made up only of such rows counts
      // as empty.
      if (c.time >= from && c.time < to) kept.push_back(c);
    }
    if (sort_pages) sort_by_time(kept);
    if (kept.empty()) {
      ++empty_pages;
      // With no candle to continue from, the cursor skips the whole page, so a gap in the history
      // is crossed one page at a time.
      cursor = page_end;
      continue;
    }
    empty_pages = 0;
    // Continues one bar after the newest candle kept, not at page_end, so a page the venue cut
    // short is resumed where it stopped. The cursor + bar term forces progress when the venue
    // repeats a candle older than the cursor; without it the same page could be asked for
    // endlessly.
    cursor = std::max(cursor + bar, kept.back().time + bar);
    for (auto& c : kept) {
      // Only strictly newer candles are appended, which keeps result ascending and lets the first
      // copy of a repeated candle win.
      if (result.empty() || c.time > result.back().time) result.push_back(c);
    }
  }
  // A venue may send more rows than the page size asked for, so the limit is enforced once more;
  // the oldest candles are the ones kept.
  if (result.size() > limit) result.resize(limit);
  return result;
}

// A reply handed back may still carry an error status, so callers test for 2xx before they parse
// the body.
std::expected<net::NetResponse, ConnectorError> send_public(const net::NetClient& client, net::NetRequest request) {
  auto r = net::send_with_retry(client, std::move(request), nullptr);
  // A 418/429 still refused after the client's retries is the venue's rate
  // limit, not a broken connection: the user is told to wait, not to check
  // the network.
  if (!r) return std::unexpected(connector_error_from_net(std::move(r).error()));
  return std::move(*r);
}

bool is_derivative(MarketType m) { return m == MarketType::Perpetual || m == MarketType::Futures; }

// Used by the fetches that take an optional client: a client that is absent is reported when a
// fetch is tried, before any request is built.
std::unexpected<ConnectorError> no_client() {
  return std::unexpected(ConnectorError::config("client HTTP non disponibile"));
}

}  // namespace

// ---- reply readers --------------------------------------------------------------

// binance_kline_rows and binance_http_error: kavro/connectors/providers/binance/.

// bybit_envelope, bybit_http_error and bybit_kline_rows: kavro/connectors/providers/bybit/.

std::expected<Value, ConnectorError> okx_envelope(const Value& reply) {
  KAVRO_TRY(auto rows, okx::okx_envelope(reply));
  // Wraps the rows in a JSON array again, the shape okx_candle_rows below takes apart.
  return Value::array(std::move(rows));
}

ConnectorError okx_error_map(std::uint16_t status, std::string_view body) { return okx::okx_error_map(status, body); }

std::expected<std::vector<Candle>, ConnectorError> okx_candle_rows(const Value& data) {
  const auto* rows = data.as_array();
  // Data that is not a list reads as no candles, not as an error.
  if (rows == nullptr) return std::vector<Candle>{};
  return okx::okx_candle_rows(*rows);
}

std::expected<Value, ConnectorError> bitget_envelope_data(const Value& reply) {
  KAVRO_TRY(const Value* data, bitget::bitget_envelope_data(reply));
  // Copies the value out from behind the pointer, so the result does not depend on the reply
  // staying alive; bitget_public_get returns it after its own parsed reply is gone.
  return *data;
}

// A missing field and one that is not a number end in the same error, which names the field.
std::expected<double, ConnectorError> candle_price_field(const Value& row, std::string_view name) {
  if (auto t = json_field_text(row, name)) {
    if (auto f = parse_float(*t)) return *f;
  }
  return std::unexpected(ConnectorError::unexpected_response(fmt::format("candela: '{}' non valido", name)));
}

// One bad row fails the whole reply. Prices are checked only for rows inside [from, to), because
// the range test comes first.
std::expected<std::vector<Candle>, ConnectorError> coinbase_candle_rows(const Value& reply, std::int64_t from,
                                                                        std::int64_t to) {
  std::vector<Candle> out;
  for (const auto& row : json_field_array(reply, "candles")) {
    auto start_text = json_field_text(row, "start");
    auto start = start_text ? parse_i64_text(*start_text) : std::nullopt;
    // Start is in seconds and is multiplied by 1000 below; a value beyond INT64_MAX / 1000 would
    // overflow, so it is refused with the same message as a missing or non-integer start.
    if (!start || *start > INT64_MAX / 1000 || *start < INT64_MIN / 1000) {
      return std::unexpected(ConnectorError::unexpected_response("candela senza 'start'"));
    }
    Candle c;
    c.time = *start * 1000;
    if (c.time < from || c.time >= to) continue;
    KAVRO_TRY(c.open, candle_price_field(row, "open"));
    KAVRO_TRY(c.high, candle_price_field(row, "high"));
    KAVRO_TRY(c.low, candle_price_field(row, "low"));
    KAVRO_TRY(c.close, candle_price_field(row, "close"));
    // Volume is optional: when it is absent or unreadable the candle is kept with an empty volume,
    // unlike a bad price.
    if (auto v = json_field_text(row, "volume")) c.volume = parse_float(*v);
    out.push_back(c);
  }
  sort_by_time(out);
  return out;
}

// ---- fetches ----------------------------------------------------------------------

std::expected<std::vector<Candle>, ConnectorError> binance_fetch_candles(const OptionalClient& client,
                                                                         const core::Instrument& instrument,
                                                                         Timeframe tf, std::int64_t from,
                                                                         std::int64_t to, std::uint32_t limit) {
  if (!client) return no_client();
  const auto& policy = net::binance_policy();
  const bool futures = is_derivative(instrument.market);
  // Spot and margin share the spot klines; derivatives split by the inverse flag, which has no
  // effect outside them.
  const net::ReadEndpoint& ep = !futures            ? endpoint(policy, "/api/v3/klines")
                                : instrument.inverse ? endpoint(policy, "/dapi/v1/klines")
                                                     : endpoint(policy, "/fapi/v1/klines");
  // The bar length sets the page maximum for inverse contracts, since 17'280'000'000 ms is 200
  // days: daily bars give 200, weekly bars 28 after rounding down, and one-minute bars stay at the
  // 1000 cap.
  const std::int64_t bar = core::timeframe_length_ms(tf);
  // COIN-M answers at most 200 days per request.
  const std::int64_t page_max =
      (futures && instrument.inverse) ? std::min<std::int64_t>(1000, 17'280'000'000 / bar) : 1000;
  return page_walk(tf, from, to, limit, page_max, true,
                   [&](std::int64_t cursor, std::int64_t page_end, std::int64_t page_size)
                       -> std::expected<std::vector<Candle>, ConnectorError> {
                     net::NetRequest req = net::net_request(ep);
                     // Binance includes endTime in the range, so one millisecond is taken off to
                     // leave the bar opening at page_end to the next page.
                     req.query = {{"symbol", instrument.symbol},
                                  {"interval", std::string(code_of(kBinanceCodes, tf))},
                                  {"startTime", std::to_string(cursor)},
                                  {"endTime", std::to_string(page_end - 1)},
                                  {"limit", std::to_string(page_size)}};
                     KAVRO_TRY(auto reply, send_public(*client, std::move(req)));
                     // Checked before parsing, so that a refusal is reported through the venue's
                     // error mapping and not as a malformed list of candles.
                     if (reply.status < 200 || reply.status > 299) {
                       return std::unexpected(binance::binance_http_error(reply.status, reply.body, false));
                     }
                     KAVRO_TRY(auto json, parse_json_body(reply.body));
                     KAVRO_TRY(auto rows, binance::binance_kline_rows(json));
                     std::vector<Candle> candles;
                     candles.reserve(rows.size());
                     // Positional initialisation: the values must stay in the order of Candle's
                     // fields.
                     for (const auto& k : rows) candles.push_back({k.start, k.open, k.high, k.low, k.close, k.volume});
                     return candles;
                   });
}

std::expected<std::vector<Candle>, ConnectorError> bybit_fetch_candles(const OptionalClient& client,
                                                                       const core::Instrument& instrument,
                                                                       Timeframe tf, std::int64_t from,
                                                                       std::int64_t to, std::uint32_t limit) {
  if (!client) return no_client();
  const net::ReadEndpoint& ep = endpoint(net::bybit_policy(), "/v5/market/kline");
  // Margin is asked for as spot, and the inverse flag matters only for the remaining markets.
  const std::string category = (instrument.market == MarketType::Spot || instrument.market == MarketType::Margin)
                                   ? "spot"
                               : instrument.inverse ? "inverse"
                                                    : "linear";
  // Pages are not sorted by the walk here, so bybit_kline_rows has to return them ascending
  // although the venue lists the newest first.
  return page_walk(tf, from, to, limit, 1000, false,
                   [&](std::int64_t cursor, std::int64_t page_end, std::int64_t page_size)
                       -> std::expected<std::vector<Candle>, ConnectorError> {
                     net::NetRequest req = net::net_request(ep);
                     req.query = {{"category", category},
                                  {"symbol", instrument.symbol},
                                  {"interval", std::string(code_of(kBybitCodes, tf))},
                                  {"start", std::to_string(cursor)},
                                  {"end", std::to_string(page_end - 1)},
                                  {"limit", std::to_string(page_size)}};
                     KAVRO_TRY(auto reply, send_public(*client, std::move(req)));
                     if (reply.status < 200 || reply.status > 299) {
                       return std::unexpected(bybit_http_error(reply.status, reply.body));
                     }
                     KAVRO_TRY(auto json, parse_json_body(reply.body));
                     KAVRO_TRY(auto result, bybit_envelope(json));
                     return bybit_kline_rows(result);
                   });
}

std::expected<std::vector<Candle>, ConnectorError> okx_fetch_candles(const OptionalClient& client,
                                                                     const core::Instrument& instrument, Timeframe tf,
                                                                     std::int64_t from, std::int64_t to,
                                                                     std::uint32_t limit) {
  if (!client) return no_client();
  const net::ReadEndpoint& ep = endpoint(net::okx_policy(), "/api/v5/market/history-candles");
  return page_walk(tf, from, to, limit, 300, false,
                   [&](std::int64_t cursor, std::int64_t page_end, std::int64_t page_size)
                       -> std::expected<std::vector<Candle>, ConnectorError> {
                     net::NetRequest req = net::net_request(ep);
                     // OKX's names run backwards: "after" asks for candles older than its time and
                     // "before" for newer ones, both exclusive. Hence page_end goes in unchanged,
                     // and cursor - 1 lets the candle at the cursor through.
                     req.query = {{"instId", instrument.symbol},
                                  {"bar", std::string(okx::okx_bar(tf))},
                                  {"after", std::to_string(page_end)},
                                  {"before", std::to_string(cursor - 1)},
                                  {"limit", std::to_string(page_size)}};
                     KAVRO_TRY(auto reply, send_public(*client, std::move(req)));
                     if (reply.status < 200 || reply.status > 299) {
                       return std::unexpected(okx::okx_error_map(reply.status, reply.body));
                     }
                     KAVRO_TRY(auto json, parse_json_body(reply.body));
                     KAVRO_TRY(auto rows, okx::okx_envelope(std::move(json)));
                     return okx::okx_candle_rows(rows);
                   });
}

std::expected<std::vector<Candle>, ConnectorError> coinbase_fetch_candles(const net::NetClient& client,
                                                                          const core::Instrument& instrument,
                                                                          Timeframe tf, std::int64_t from,
                                                                          std::int64_t to, std::uint32_t limit) {
  const std::string_view code = code_of(kCoinbaseCodes, tf);
  if (code.empty()) {
    return std::unexpected(ConnectorError::unsupported(
        fmt::format("intervallo {} non offerto da Coinbase", core::as_str(tf))));
  }
  const net::ReadEndpoint& ep = endpoint(net::coinbase_policy(), "/api/v3/brokerage/market/products/{}/candles");
  const std::int64_t bar = core::timeframe_length_ms(tf);
  std::vector<Candle> result;
  std::int64_t cursor = from;
  // Every turn moves the cursor to window_end whether or not candles came back, so empty windows
  // end neither the loop nor the fetch.
  while (cursor < to && result.size() < limit) {
    const std::int64_t window_end = std::min(to, cursor + 350 * bar);
    net::NetRequest req = net::net_request(ep);
    req.path_params = {instrument.symbol};
    // The venue takes seconds. A row opening at window_end itself is dropped by
    // coinbase_candle_rows and is read with the next window.
    req.query = {{"start", std::to_string(cursor / 1000)},
                 {"end", std::to_string(window_end / 1000)},
                 {"granularity", std::string(code)},
                 {"limit", "350"}};
    KAVRO_TRY(auto reply, fetch_json(client, std::move(req), nullptr));
    KAVRO_TRY(auto json, json_or_connector_error(std::move(reply)));
    KAVRO_TRY(auto rows, coinbase_candle_rows(json, cursor, window_end));
    result.insert(result.end(), rows.begin(), rows.end());
    cursor = window_end;
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first, and the cut to
  // the limit last, so that repeats do not use up places.
  sort_by_time(result);
  result.erase(std::unique(result.begin(), result.end(),
                           [](const Candle& a, const Candle& b) { return a.time == b.time; }),
               result.end());
  if (result.size() > limit) result.resize(limit);
  return result;
}

// The index is a position in the policy's list of reads, so reordering that list changes which
// endpoint existing callers reach.
std::expected<Value, ConnectorError> bitget_public_get(const net::NetClient& client, std::size_t endpoint_index,
                                                       std::vector<std::pair<std::string, std::string>> query) {
  const auto reads = net::bitget_policy().reads;
  if (endpoint_index >= reads.size()) {
    return std::unexpected(ConnectorError::config("endpoint Bitget sconosciuto: " + std::to_string(endpoint_index)));
  }
  net::NetRequest req = net::net_request(reads[endpoint_index]);
  // Pairs are added one by one, which keeps the caller's order in the query string.
  for (auto& [k, v] : query) req = net::request_query_param(std::move(req), std::move(k), std::move(v));
  KAVRO_TRY(auto reply, fetch_json_b(client, std::move(req), nullptr));
  KAVRO_TRY(auto json, json_or_connector_error(std::move(reply)));
  return bitget_envelope_data(json);
}

}  // namespace kavro::connectors
