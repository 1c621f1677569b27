#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kavro/connectors/providers/kucoin/common.hpp"
#include "kavro/connectors/providers/kucoin/connector.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/core/result.hpp"
#include "kavro/net/policies.hpp"

namespace kavro::connectors::kucoin {

namespace {

using TF = core::Timeframe;

struct TimeframeCodes {
  TF tf;
  std::string_view spot;
  std::int64_t futures_minutes;  // 0: not offered
};

constexpr TimeframeCodes kCodes[] = {
    {TF::M1, "1min", 1},     {TF::M3, "3min", 0},     {TF::M5, "5min", 5},       {TF::M15, "15min", 15},
    {TF::M30, "30min", 30},  {TF::H1, "1hour", 60},   {TF::H2, "2hour", 120},    {TF::H4, "4hour", 240},
    {TF::H6, "6hour", 0},    {TF::H12, "12hour", 720}, {TF::D1, "1day", 1440},   {TF::W1, "1week", 10080},
};

const TimeframeCodes& codes_of(TF tf) {
  for (const auto& c : kCodes) {
    if (c.tf == tf) return c;
  }
  return kCodes[0];
}

std::optional<double> number_of(const Value& v) {
  if (const auto* n = v.as_number()) {
    switch (n->kind) {
      case core::json::NumberKind::Unsigned: return static_cast<double>(n->u);
      case core::json::NumberKind::Signed: return static_cast<double>(n->i);
      case core::json::NumberKind::Float: return n->f;
    }
  }
  if (const auto* s = v.as_string()) {
    double d = 0;
    const char* b = s->data();
    const char* e = b + s->size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc() && r.ptr == e && b != e) return d;
  }
  return std::nullopt;
}

std::int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::int64_t saturating_times_1000(std::int64_t v) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  if (v > kMax) return std::numeric_limits<std::int64_t>::max();
  if (v < -kMax) return std::numeric_limits<std::int64_t>::min();
  return v * 1000;
}

const net::ReadEndpoint& endpoint_of(std::string_view path) {
  for (const auto& e : net::kucoin_policy().reads) {
    if (e.path == path) return e;
  }
  return net::kucoin_policy().reads.front();
}

}  // namespace

std::expected<std::vector<Candle>, ConnectorError> kucoin_candle_rows(const Value& data, bool spot, std::int64_t start,
                                                                     std::int64_t end) {
  std::vector<Candle> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  out.reserve(rows->size());
  for (const auto& row_value : *rows) {
    const auto* row = row_value.as_array();
    if (row == nullptr) return std::unexpected(ConnectorError::unexpected_response("riga candela non valida"));
    auto t = row->empty() ? std::nullopt : number_of((*row)[0]);
    if (!t) return std::unexpected(ConnectorError::unexpected_response("tempo candela"));
    std::int64_t time = saturating_i64(*t);
    if (spot) time = saturating_times_1000(time);
    if (time < start || time >= end) continue;
    // Spot rows are time, open, close, high, low; futures rows time, open, high, low, close.
    const std::size_t pos_open = 1;
    const std::size_t pos_high = spot ? 3 : 2;
    const std::size_t pos_low = spot ? 4 : 3;
    const std::size_t pos_close = spot ? 2 : 4;
    auto value = [&](std::size_t i) { return i < row->size() ? number_of((*row)[i]) : std::nullopt; };
    const auto o = value(pos_open);
    const auto h = value(pos_high);
    const auto l = value(pos_low);
    const auto c = value(pos_close);
    if (!o || !h || !l || !c) return std::unexpected(ConnectorError::unexpected_response("valore candela"));
    Candle candle;
    candle.time = time;
    candle.open = *o;
    candle.high = *h;
    candle.low = *l;
    candle.close = *c;
    if (row->size() > 5) candle.volume = number_of((*row)[5]);
    out.push_back(candle);
  }
  std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  return out;
}

std::expected<std::vector<Candle>, ConnectorError> kucoin_fetch_candles(const net::NetClient& client,
                                                                       const core::Instrument& instrument, TF timeframe,
                                                                       std::int64_t start, std::int64_t end,
                                                                       std::uint32_t limit) {
  const bool spot = instrument.market == core::MarketType::Spot || instrument.market == core::MarketType::Margin;
  const TimeframeCodes& codes = codes_of(timeframe);
  const std::int64_t window = (spot ? 1500 : 500) * core::timeframe_length_ms(timeframe);
  std::vector<Candle> result;
  for (std::int64_t from = start; from < end;) {
    const std::int64_t to = (end - from > window) ? from + window : end;
    if (!spot && codes.futures_minutes == 0) {
      return std::unexpected(
          ConnectorError::unsupported(fmt::format("intervallo {} non offerto da KuCoin", core::as_str(timeframe))));
    }
    net::NetRequest req;
    if (spot) {
      req = net::net_request(endpoint_of("/api/v1/market/candles"));
      req.query = {{"symbol", instrument.symbol},
                   {"type", std::string(codes.spot)},
                   {"startAt", std::to_string(from / 1000)},
                   {"endAt", std::to_string(to / 1000)}};
    } else {
      req = net::net_request(endpoint_of("/api/v1/kline/query"));
      req.query = {{"symbol", instrument.symbol},
                   {"granularity", std::to_string(codes.futures_minutes)},
                   {"from", std::to_string(from)},
                   {"to", std::to_string(to)}};
    }
    KAVRO_TRY(JsonReply reply, fetch_json_b(client, std::move(req), nullptr));
    KAVRO_TRY(Value json, json_or_connector_error(std::move(reply)));
    KAVRO_TRY(Value data, kucoin_envelope_data(std::move(json), 200));
    KAVRO_TRY(auto rows, kucoin_candle_rows(data, spot, from, to));
    result.insert(result.end(), rows.begin(), rows.end());
    if (result.size() >= limit) break;
    from = to;
  }
  std::stable_sort(result.begin(), result.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  result.erase(std::unique(result.begin(), result.end(),
                           [](const Candle& a, const Candle& b) { return a.time == b.time; }),
               result.end());
  if (result.size() > limit) result.resize(limit);
  return result;
}

}  // namespace kavro::connectors::kucoin
