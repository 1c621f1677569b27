// A generated statement of closed round trips, one a row, shaped as the
// interface benchmarks' seeded CSV (open and close time, symbol, side,
// quantity, both prices, fee, realised P&L), and the generic-table options
// that read it. Fixed seed: every run reads the same bytes.
//
// Two shapes: ISO times and point decimals as exchange exports write them,
// and the Italian brokers' form (semicolons, "05/03/2024 14:30:00" day
// first, "1.987,25" with a decimal comma and grouped thousands,
// Acquisto/Vendita).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "kavro/connectors/importers/importer.hpp"

namespace kavro::bench {

enum class StatementShape { Iso, Italian };

// Whether `ms`, read as a wall-clock time, falls from 02:00 to 03:00 on a
// Sunday in late March, when Central European clocks skip that hour.
inline bool in_spring_gap(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm.tm_mon == 2 && tm.tm_mday >= 25 && tm.tm_wday == 0 && tm.tm_hour == 2;
}

// `text` written with a decimal comma and a point every three digits.
inline std::string italian_number(const char* text) {
  std::string s(text);
  const std::size_t point = s.find('.');
  std::string whole = s.substr(0, point);
  std::string frac = point == std::string::npos ? "" : s.substr(point + 1);
  const bool minus = !whole.empty() && whole[0] == '-';
  if (minus) whole.erase(0, 1);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back('.');
    grouped.push_back(whole[i]);
  }
  return (minus ? "-" : "") + grouped + (frac.empty() ? "" : "," + frac);
}

inline std::string round_trip_csv(int rows, StatementShape shape = StatementShape::Iso) {
  static const char* const kSymbols[] = {"EURUSD", "GBPUSD", "XAUUSD", "US500", "BTCUSDT", "ETHUSDT", "USDJPY",
                                         "NAS100"};
  std::uint32_t s = 42;
  const auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s) / 4294967296.0;
  };
  const bool italian = shape == StatementShape::Italian;
  const auto iso = [&](std::int64_t ms, char* out) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(out, 20, italian ? "%d/%m/%Y %H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
  };
  std::string csv = italian ? "Data apertura;Data chiusura;Simbolo;Tipo;Quantit\u00e0;Prezzo apertura;Prezzo chiusura;"
                              "Commissioni;Utile\n"
                            : "open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl\n";
  csv.reserve(static_cast<std::size_t>(rows) * 90);
  std::int64_t t = 1'672'646'400'000;  // 2023-01-02 08:00 UTC
  char open_at[20];
  char close_at[20];
  char line[256];
  for (int i = 0; i < rows; ++i) {
    t += static_cast<std::int64_t>(rnd() * 3 * 3'600'000) + 60'000;
    std::int64_t hold = static_cast<std::int64_t>(rnd() * 8 * 3'600'000) + 30'000;
    if (italian) {
      // Italian times are read in Rome's zone: none in the hour its clocks skip.
      if (in_spring_gap(t)) t += 3'600'000;
      if (in_spring_gap(t + hold)) hold += 3'600'000;
    }
    // Gold trades near 2,000: its prices and results show grouped thousands.
    const double open = (100 + rnd() * 50) * (i % 8 == 2 ? 14 : 1);
    const double move = (rnd() - 0.48) * 2;
    const double qty = (1 + static_cast<int>(rnd() * 10)) / 10.0;
    const bool buy = rnd() < 0.6;
    const double close = open + move;
    const double pnl = (buy ? close - open : open - close) * qty * 100;
    iso(t, open_at);
    iso(t + hold, close_at);
    if (italian) {
      char n[5][48];
      std::snprintf(n[0], sizeof n[0], "%.1f", qty);
      std::snprintf(n[1], sizeof n[1], "%.5f", open);
      std::snprintf(n[2], sizeof n[2], "%.5f", close);
      std::snprintf(n[3], sizeof n[3], "%.2f", qty * 0.7);
      std::snprintf(n[4], sizeof n[4], "%.2f", pnl);
      csv.append(open_at).append(";").append(close_at).append(";").append(kSymbols[i % 8]).append(";");
      csv.append(buy ? "Acquisto" : "Vendita");
      for (const auto& v : n) csv.append(";").append(italian_number(v));
      csv.push_back('\n');
      continue;
    }
    std::snprintf(line, sizeof line, "%s,%s,%s,%s,%.1f,%.5f,%.5f,%.2f,%.2f\n", open_at, close_at, kSymbols[i % 8],
                  buy ? "buy" : "sell", qty, open, close, qty * 0.7, pnl);
    csv += line;
  }
  return csv;
}

inline connectors::importers::ImportOptions round_trip_options(StatementShape shape = StatementShape::Iso) {
  connectors::importers::ImportOptions o;
  if (shape == StatementShape::Italian) {
    // The header synonyms name every column of this shape.
    o.timezone = "Europe/Rome";
    o.day_first = true;
    o.account_currency = "EUR";
    o.rows_are_round_trips = true;
    return o;
  }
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
