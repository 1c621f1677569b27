#include "kavro/connectors/providers/bitget/candles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "kavro/connectors/candles/fetchers.hpp"
#include "kavro/connectors/providers/bitget/client.hpp"

namespace kavro::connectors::bitget {

namespace {

using core::Timeframe;
using core::json::Value;

constexpr std::int64_t kNinetyDays = 7'776'000'000;
constexpr std::uint32_t kRecentLimit = 1000;
constexpr std::uint32_t kOlderLimit = 200;

struct Granularity {
  std::string_view spot;
  std::string_view futures;
  std::int64_t step = 0;  // one candle, ms
};

std::optional<Granularity> granularity(Timeframe tf) {
  constexpr std::int64_t m = 60'000;
  switch (tf) {
    case Timeframe::M1: return Granularity{"1min", "1m", m};
    case Timeframe::M3: return Granularity{"3min", "3m", 3 * m};
    case Timeframe::M5: return Granularity{"5min", "5m", 5 * m};
    case Timeframe::M15: return Granularity{"15min", "15m", 15 * m};
    case Timeframe::M30: return Granularity{"30min", "30m", 30 * m};
    case Timeframe::H1: return Granularity{"1h", "1H", 60 * m};
    case Timeframe::H4: return Granularity{"4h", "4H", 240 * m};
    case Timeframe::H6: return Granularity{"6h", "6H", 360 * m};
    case Timeframe::H12: return Granularity{"12h", "12H", 720 * m};
    case Timeframe::D1: return Granularity{"1day", "1D", 1440 * m};
    case Timeframe::W1: return Granularity{"1week", "1W", 10080 * m};
    case Timeframe::H2: break;
  }
  return std::nullopt;
}

ConnectorError bad(std::string_view text) { return ConnectorError::unexpected_response(std::string(text)); }

// A JSON number as is, or a text read as a floating-point number.
std::optional<double> number_of(const Value& v) {
  if (const auto* n = v.as_number()) {
    switch (n->kind) {
      case core::json::NumberKind::Unsigned: return static_cast<double>(n->u);
      case core::json::NumberKind::Signed: return static_cast<double>(n->i);
      case core::json::NumberKind::Float: return n->f;
    }
  }
  if (const auto* s = v.as_string()) {
    double out = 0;
    const char* end = s->data() + s->size();
    auto [p, ec] = std::from_chars(s->data(), end, out);
    if (ec == std::errc() && p == end && !s->empty()) return out;
  }
  return std::nullopt;
}

// Truncated toward zero; beyond the range the nearest bound, NaN 0.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Integers as they are; other numbers and texts truncated.
std::optional<std::int64_t> time_of(const Value& v) {
  if (const auto* n = v.as_number()) {
    if (n->kind == core::json::NumberKind::Signed) return n->i;
    if (n->kind == core::json::NumberKind::Unsigned) {
      return n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(n->u);
    }
  }
  if (auto d = number_of(v)) return to_i64(*d);
  return std::nullopt;
}

void sort_unique(std::vector<Candle>& candles) {
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  candles.erase(std::unique(candles.begin(), candles.end(),
                            [](const Candle& a, const Candle& b) { return a.time == b.time; }),
                candles.end());
}

using Query = std::vector<std::pair<std::string, std::string>>;

}  // namespace

std::expected<std::vector<Candle>, ConnectorError> bitget_candle_rows(const Value& data, std::int64_t start,
                                                                     std::int64_t end) {
  std::vector<Candle> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  out.reserve(rows->size());
  for (const Value& row : *rows) {
    const auto* cells = row.as_array();
    if (cells == nullptr) return std::unexpected(bad("riga candela non valida"));
    if (cells->empty()) return std::unexpected(bad("tempo candela"));
    const auto time = time_of((*cells)[0]);
    if (!time) return std::unexpected(bad("tempo candela"));
    if (*time < start || *time >= end) continue;
    if (cells->size() < 5) return std::unexpected(bad("valore candela"));
    double prices[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const auto v = number_of((*cells)[i + 1]);
      if (!v) return std::unexpected(bad("valore candela"));
      prices[i] = *v;
    }
    Candle c;
    c.time = *time;
    c.open = prices[0];
    c.high = prices[1];
    c.low = prices[2];
    c.close = prices[3];
    if (cells->size() > 5) c.volume = number_of((*cells)[5]);
    out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  return out;
}

std::string bitget_candle_product_type(const core::Instrument& instrument) {
  if (instrument.inverse) return "COIN-FUTURES";
  if (instrument.settle ? *instrument.settle == "USDC" : instrument.quote == std::optional<std::string>("USDC")) {
    return "USDC-FUTURES";
  }
  return "USDT-FUTURES";
}

std::expected<std::vector<Candle>, ConnectorError> bitget_candle_fetch(const net::NetClient& client,
                                                                      const core::Instrument& instrument,
                                                                      Timeframe timeframe, std::int64_t from,
                                                                      std::int64_t to, std::uint32_t limit) {
  const auto g = granularity(timeframe);
  if (!g) {
    return std::unexpected(
        ConnectorError::unsupported(fmt::format("intervallo {} non offerto da Bitget", core::as_str(timeframe))));
  }
  const bool spot = instrument.market == core::MarketType::Spot || instrument.market == core::MarketType::Margin;
  const std::size_t recent = spot ? kSpotCandles : kMixCandles;
  const std::size_t older = spot ? kSpotHistoryCandles : kMixHistoryCandles;
  std::int64_t window = g->step * kRecentLimit;
  if (!spot) window = std::min(window, kNinetyDays);
  Query base{{"symbol", instrument.symbol}, {"granularity", std::string(spot ? g->spot : g->futures)}};
  if (!spot) base.emplace_back("productType", bitget_candle_product_type(instrument));

  std::vector<Candle> result;
  for (std::int64_t s = from; s < to && result.size() < limit;) {
    const std::int64_t e = to - s > window ? s + window : to;
    Query q = base;
    q.emplace_back("startTime", std::to_string(s));
    q.emplace_back("endTime", std::to_string(e));
    q.emplace_back("limit", std::to_string(kRecentLimit));
    KAVRO_TRY(auto data, bitget_public_get(client, recent, std::move(q)));
    KAVRO_TRY(auto candles, bitget_candle_rows(data, s, e));
    if (candles.empty()) {
      // Nothing recent in this window: walk back over the older rows from its end.
      std::int64_t cursor = e;
      while (cursor > s) {
        Query h = base;
        if (!spot) h.emplace_back("startTime", std::to_string(std::max(s, cursor - kNinetyDays)));
        h.emplace_back("endTime", std::to_string(cursor));
        h.emplace_back("limit", std::to_string(kOlderLimit));
        KAVRO_TRY(auto page, bitget_public_get(client, older, std::move(h)));
        KAVRO_TRY(auto rows, bitget_candle_rows(page, s, e));
        if (rows.empty()) break;
        const std::int64_t earliest = rows.front().time;
        candles.insert(candles.end(), rows.begin(), rows.end());
        if (earliest >= cursor) break;
        cursor = earliest;
      }
      sort_unique(candles);
    }
    result.insert(result.end(), candles.begin(), candles.end());
    s = e;
  }
  sort_unique(result);
  if (result.size() > limit) result.resize(limit);
  return result;
}

}  // namespace kavro::connectors::bitget
