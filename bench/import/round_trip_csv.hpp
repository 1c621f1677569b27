// A generated statement of closed round trips, one a row, shaped as the
// interface benchmarks' seeded CSV (open and close time, symbol, side,
// quantity, both prices, fee, realised P&L), and the generic-table options
// that read it. Fixed seed: every run reads the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "kavro/connectors/importers/importer.hpp"

namespace kavro::bench {

inline std::string round_trip_csv(int rows) {
  static const char* const kSymbols[] = {"EURUSD", "GBPUSD", "XAUUSD", "US500", "BTCUSDT", "ETHUSDT", "USDJPY",
                                         "NAS100"};
  std::uint32_t s = 42;
  const auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s) / 4294967296.0;
  };
  const auto iso = [](std::int64_t ms, char* out) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(out, 20, "%Y-%m-%d %H:%M:%S", &tm);
  };
  std::string csv = "open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl\n";
  csv.reserve(static_cast<std::size_t>(rows) * 90);
  std::int64_t t = 1'672'646'400'000;  // 2023-01-02 08:00 UTC
  char open_at[20];
  char close_at[20];
  char line[256];
  for (int i = 0; i < rows; ++i) {
    t += static_cast<std::int64_t>(rnd() * 3 * 3'600'000) + 60'000;
    const std::int64_t hold = static_cast<std::int64_t>(rnd() * 8 * 3'600'000) + 30'000;
    const double open = 100 + rnd() * 50;
    const double move = (rnd() - 0.48) * 2;
    const double qty = (1 + static_cast<int>(rnd() * 10)) / 10.0;
    const bool buy = rnd() < 0.6;
    const double close = open + move;
    const double pnl = (buy ? close - open : open - close) * qty * 100;
    iso(t, open_at);
    iso(t + hold, close_at);
    std::snprintf(line, sizeof line, "%s,%s,%s,%s,%.1f,%.5f,%.5f,%.2f,%.2f\n", open_at, close_at, kSymbols[i % 8],
                  buy ? "buy" : "sell", qty, open, close, qty * 0.7, pnl);
    csv += line;
  }
  return csv;
}

inline connectors::importers::ImportOptions round_trip_options() {
  connectors::importers::ImportOptions o;
  o.timezone = "UTC";
  o.account_currency = "USD";
  o.rows_are_round_trips = true;
  connectors::importers::ColumnMapping m;
  m.set("time", "open_time");
  m.set("close_time", "close_time");
  m.set("symbol", "symbol");
  m.set("side", "side");
  m.set("qty", "quantity");
  m.set("price", "open_price");
  m.set("close_price", "close_price");
  m.set("fee", "fee");
  m.set("realized_pnl", "realized_pnl");
  m.buy_values = {"buy"};
  m.sell_values = {"sell"};
  o.mapping = std::move(m);
  return o;
}

}  // namespace kavro::bench
