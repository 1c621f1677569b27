// Test helpers: analysis trades in a line, and running the Python checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::engine::testing {

inline core::Decimal D(std::string_view s) { return *core::Decimal::parse(s); }

inline std::int64_t utc_ms(int y, int mo, int d, int h = 0, int mi = 0) {
  return core::naive_utc_to_ms(*core::make_date_time(*core::make_date(y, mo, d), h, mi, 0));
}

// A closed trade with net `net`, closed at `close` after `hold` ms.
inline AnalysisTrade closed(std::int64_t id, std::string_view net, std::int64_t close, std::int64_t hold = 60'000) {
  AnalysisTrade t;
  t.trade_id = id;
  t.key = "k" + std::to_string(id);
  t.symbol = "BTCUSDT";
  t.status = core::TradeStatus::Closed;
  t.close_time = close;
  t.open_time = close - hold;
  t.currency = "USD";
  t.net = D(net);
  t.gross = D(net);
  t.commission = D("0");
  t.funding = D("0");
  t.swap = D("0");
  t.other_fees = D("0");
  t.fees = D("0");
  return t;
}

// Runs /usr/bin/python3 on a script of kavro/engine/testing with the
// arguments and returns its standard output; empty with a failure flag when
// it did not exit with 0.
inline std::optional<std::string> run_python(std::string_view script, const std::string& args) {
  const std::string cmd = "/usr/bin/python3 " + std::string(KAVRO_SOURCE_DIR) + "/kavro/engine/testing/" +
                          std::string(script) + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

inline std::string temp_path(std::string_view name) {
  return std::string(KAVRO_BINARY_DIR) + "/stats_" + std::string(name);
}

}  // namespace kavro::engine::testing
