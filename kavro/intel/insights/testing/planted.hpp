// A seeded trading history with planted effects, for the golden card list
// and the benchmarks: trades opened at 14:xx (Rome) earn more, the journal
// strategy "revenge" loses, XRPUSDT's costs eat its gross result, a tail of
// trades lost beyond 1.5 R, long beats short, and the last quarter drops
// (a drawdown near its worst, losers held longer), and losing streaks
// follow bursts of quick trades. The generator is our own (splitmix64), so the
// history is the same on every platform.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kavro/intel/insights/testing/fixture.hpp"

namespace kavro::intel::testing {

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

inline const core::Uuid& account_b() {
  static const core::Uuid id = *core::Uuid::parse("7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e");
  return id;
}

struct PlantedHistory {
  Trades trades;
  JournalStrategies strategies;
};

// `n` trades (at least 200 for every effect to show), `symbols` instruments
// and `strategy_count` journal strategies besides the planted ones.
inline PlantedHistory planted_history(std::size_t n, std::uint64_t seed = 7, std::size_t symbols = 4,
                                      std::size_t strategy_count = 1) {
  PlantedHistory h;
  SplitMix rng{seed};
  const auto rome = *core::TimeZone::from_name("Europe/Rome");
  std::int64_t open = 1'709'251'200'000;  // 2024-03-01 00:00 UTC
  const std::size_t recent_from = n - n / 4;
  std::vector<std::string> names = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"};
  for (std::size_t i = names.size(); i < symbols; ++i) names.push_back("SYM" + std::to_string(i));
  names.resize(symbols);
  std::size_t streak_left = 0, dense_left = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool recent = i >= recent_from;
    // Planted streaks: five quick trades, then three losses.
    if (streak_left == 0 && dense_left == 0 && rng.below(9) == 0) dense_left = 5;
    const bool dense = dense_left > 0;
    const bool in_streak = !dense && streak_left > 0;
    open += dense ? 2 * kMinute : static_cast<std::int64_t>(40 + rng.below(160)) * kMinute;
    // One trade in five waits for the next 14:xx in Rome.
    if (!dense && rng.below(5) == 0) {
      while (local_hour_weekday(open, rome).hour != 14) open += 10 * kMinute;
    }
    const bool is_long = rng.below(2) == 0;
    const std::string& symbol = names[rng.below(names.size())];
    double net = (rng.unit() - 0.5) * 60 + (is_long ? 8 : -8);
    if (local_hour_weekday(open, rome).hour == 14) net += 45;
    std::string strategy;
    const std::size_t s = rng.below(7);
    if (s == 0) {
      strategy = "revenge";
      net -= 35;
    } else if (s == 1 && strategy_count > 0) {
      strategy = "trend" + (strategy_count > 1 ? std::to_string(rng.below(strategy_count)) : std::string());
    }
    if (recent) net -= 25;
    if (in_streak) net = -std::fabs(net) - 5;
    if (dense) net = std::fabs(net) + 1;  // the burst itself wins, so the streak starts after it
    const bool loss = net < 0;
    const double minutes = recent && loss ? 200 + rng.unit() * 80 : 20 + rng.unit() * 40;
    auto& t = h.trades.add(std::round(net * 100) / 100, open, minutes);
    t.account_id = rng.below(3) == 0 ? account_b() : account_a();
    t.symbol = symbol;
    t.direction = is_long ? core::Direction::Long : core::Direction::Short;
    const double cost_share = symbol == "XRPUSDT" ? 0.45 : 0.04;
    const double fees = std::round(std::fabs(net) * cost_share * 100 + 10) / 100;
    t.fees = dec(fees);
    t.gross = dec(std::round((net + fees) * 100) / 100);
    if (rng.below(2) == 0) {
      const double r = rng.below(7) == 0 ? -2.2 : std::round(net / 20 * 100) / 100;
      t.r_multiple = dec(r);
    }
    if (!strategy.empty()) h.strategies[t.key] = strategy;
    if (dense) {
      if (--dense_left == 0) streak_left = 3;
    } else if (in_streak) {
      --streak_left;
    }
  }
  return h;
}

inline InsightsInput planted_input(const PlantedHistory& h) {
  InsightsInput in;
  in.trades = h.trades.list;
  in.currency = "EUR";
  in.account_labels = {{account_a(), "Binance"}};
  in.journal_strategies = h.strategies;
  in.timezone = *core::TimeZone::from_name("Europe/Rome");
  return in;
}

}  // namespace kavro::intel::testing
