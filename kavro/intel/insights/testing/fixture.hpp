// Trade fixtures for the insight tests and benchmarks: closed trades one
// hour apart (or as set), with a fixed account, symbol and direction unless
// a test says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/intel/insights/insights.hpp"

namespace kavro::intel::testing {

inline constexpr std::int64_t kStart = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kHour = 3'600'000;

inline const core::Uuid& account_a() {
  static const core::Uuid id = *core::Uuid::parse("0f8e3c52-1b7a-4d2e-9c61-5a0b7e4d3f21");
  return id;
}

inline core::Decimal dec(double x) { return *core::Decimal::from_double(x); }

struct Trades {
  std::vector<engine::AnalysisTrade> list;

  // A closed trade of net `net`, opened `open` and held `minutes`.
  engine::AnalysisTrade& add(double net, std::int64_t open, double minutes = 30) {
    engine::AnalysisTrade t;
    t.trade_id = static_cast<std::int64_t>(list.size()) + 1;
    t.key = "k" + std::to_string(t.trade_id);
    t.account_id = account_a();
    t.symbol = "BTCUSDT";
    t.direction = core::Direction::Long;
    t.status = core::TradeStatus::Closed;
    t.open_time = open;
    t.close_time = open + static_cast<std::int64_t>(minutes * kMinute);
    t.net = dec(net);
    t.gross = dec(net);
    t.fees = core::Decimal();
    t.outcome = net > 0 ? core::Outcome::Win : (net < 0 ? core::Outcome::Loss : core::Outcome::Breakeven);
    list.push_back(std::move(t));
    return list.back();
  }
  // n trades one hour apart after the last one, nets cycling through `nets`.
  void add_series(std::size_t n, const std::vector<double>& nets) {
    for (std::size_t i = 0; i < n; ++i) add(nets[i % nets.size()], next_open());
  }
  [[nodiscard]] std::int64_t next_open() const {
    return list.empty() ? kStart : list.back().open_time + kHour;
  }
};

inline InsightsInput input_of(const Trades& t, std::string currency = "EUR") {
  InsightsInput in;
  in.trades = t.list;
  in.currency = std::move(currency);
  return in;
}

}  // namespace kavro::intel::testing
