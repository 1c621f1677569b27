/*
 * Turns a view's trades into drawdown episodes, statistics over those episodes, streak counts and
 * a histogram of R multiples. The passes over trades start from closed_with_result, and after that
 * they read the net, and where needed the close time, without checking again. The functions ending
 * in _steps throw when a decimal sum overflows, and the public functions at the end run them
 * inside risk_arith::guarded, which hands the overflow back as an error value. Streaks only count
 * trades, so they need no such wrapper. The duration statistics expect the episodes in the order
 * they were built, because the last one tells whether the curve is still below its peak.
 */
#include "kavro/engine/risk/risk_figures.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <map>

#include "kavro/engine/risk/monte_carlo.hpp"

#include "kavro/engine/risk/risk_arith.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;
using risk_arith::add;
using risk_arith::sub;
using risk_arith::mul;
using risk_arith::div;
using risk_arith::rounded;

const Decimal kHundred = Decimal::from_i64(100);
__extension__ typedef __int128 Int128;

// Half to even at `places`, trailing zeros dropped.

}  // namespace

// A single pass with a running equity and its peak: an episode opens at the first close below the
// peak and ends at the first close back at or above it. With capital 500 and nets 100, -150, 60,
// 90 the equity runs 600, 450, 510, 600, which gives one recovered episode of depth 150, 25 % and
// 3 trades.
static std::vector<DrawdownEpisode> drawdown_episodes_steps(std::span<const AnalysisTrade> trades,
                                                            const std::optional<Decimal>& capital) {
  const auto closed = closed_with_result(trades);
  std::vector<DrawdownEpisode> out;
  if (closed.empty()) return out;
  Decimal equity = capital.value_or(Decimal());
  Decimal peak = equity;
  // The starting equity counts as the first peak and is dated at the first trade's opening, so a
  // loss on the very first trade still has a start time.
  std::int64_t peak_time = closed.front()->open_time;
  std::optional<DrawdownEpisode> open;
  std::int64_t last = peak_time;
  for (const AnalysisTrade* t : closed) {
    const std::int64_t at = *t->close_time;
    last = at;
    equity = add(equity, *t->net);
    if (open) {
      ++open->trades;
      if (equity < peak) {
        // Strictly below, so a second visit to the same low keeps the earlier trough time.
        if (equity < open->trough_equity) {
          open->trough_equity = equity;
          open->trough_time = at;
        }
      } else {
        open->recovery_time = at;
        open->duration_ms = at - open->start_time;
        open->recovery_ms = at - open->trough_time;
        open->recovered = true;
        out.push_back(*open);
        open.reset();
      }
    } else if (equity < peak) {
      DrawdownEpisode e;
      e.start_time = peak_time;
      e.peak_equity = peak;
      e.trough_equity = equity;
      e.trough_time = at;
      e.trades = 1;
      open = e;
    }
    // Equality moves the peak time too, so the next episode starts at the latest close at the
    // peak. This runs after the recovery branch, which still needs the old peak.
    if (equity >= peak) {
      peak = equity;
      peak_time = at;
    }
  }
  // An episode that has not recovered lasts until the last close, and its recovery fields stay
  // empty.
  if (open) {
    open->duration_ms = last - open->start_time;
    out.push_back(*open);
  }
  // Percentages need a positive capital. The peak starts there and never falls, so the divisor
  // below is then positive.
  const bool pct = capital && capital->is_positive();
  for (DrawdownEpisode& e : out) {
    e.depth = sub(e.peak_equity, e.trough_equity).normalize();
    if (pct && e.peak_equity.is_positive()) e.depth_pct = rounded(div(mul(e.depth, kHundred), e.peak_equity), 10);
    e.time_to_trough_ms = e.trough_time - e.start_time;
    e.peak_equity = e.peak_equity.normalize();
    e.trough_equity = e.trough_equity.normalize();
  }
  return out;
}

static DrawdownDurationStats drawdown_duration_stats_steps(std::span<const DrawdownEpisode> episodes) {
  DrawdownDurationStats s;
  s.episodes = static_cast<std::uint32_t>(episodes.size());
  if (episodes.empty()) return s;
  std::vector<std::int64_t> durations;
  // Summed in 128 bits, so adding many 64-bit durations cannot wrap.
  Int128 duration_sum = 0, recovery_sum = 0;
  std::int64_t recovered = 0;
  Decimal depth_sum;
  Decimal max_depth = episodes.front().depth;
  for (const DrawdownEpisode& e : episodes) {
    durations.push_back(e.duration_ms);
    duration_sum += e.duration_ms;
    if (e.recovered) {
      ++recovered;
      recovery_sum += e.recovery_ms.value_or(0);
    }
    depth_sum = add(depth_sum, e.depth);
    max_depth = std::max(max_depth, e.depth);
  }
  s.recovered = static_cast<std::uint32_t>(recovered);
  std::sort(durations.begin(), durations.end());
  s.max_duration_ms = durations.back();
  // The lower middle for an even count: of four durations, index 1.
  s.median_duration_ms = durations[(durations.size() - 1) / 2];
  s.avg_duration_ms = static_cast<std::int64_t>(duration_sum / static_cast<Int128>(durations.size()));
  // Averaged over recovered episodes only; with none the field stays empty and nothing is divided
  // by zero.
  if (recovered > 0) s.avg_recovery_ms = static_cast<std::int64_t>(recovery_sum / recovered);
  s.max_depth = max_depth.normalize();
  s.avg_depth = rounded(div(depth_sum, Decimal::from_u64(episodes.size())), 10);
  // A new episode opens only after the previous one has recovered, so only the last can still be
  // open.
  s.in_drawdown = !episodes.back().recovered;
  return s;
}

StreakStats loss_streak_stats(std::span<const AnalysisTrade> trades) {
  const auto closed = closed_with_result(trades);
  std::map<std::uint32_t, std::uint32_t> wins, losses;
  int cls = 0;  // +1 win, -1 loss, 0 neutral
  std::uint32_t run = 0;
  // Files the finished run under its length. Neutral trades set the run to 0, so they leave no
  // entry.
  const auto record = [&] {
    if (run == 0) return;
    if (cls > 0) ++wins[run];
    if (cls < 0) ++losses[run];
  };
  for (const AnalysisTrade* t : closed) {
    int c = 0;
    if (t->outcome) {
      c = *t->outcome == core::Outcome::Win ? 1 : *t->outcome == core::Outcome::Loss ? -1 : 0;
    } else {
      c = t->net->is_positive() ? 1 : t->net->is_negative() ? -1 : 0;
    }
    if (c != 0 && c == cls && run > 0) {
      ++run;
      continue;
    }
    record();
    cls = c;
    run = c == 0 ? 0 : 1;
  }
  // The run still going at the end is counted too, besides being reported as current.
  record();
  StreakStats s;
  for (const auto& [len, count] : wins) s.wins.push_back({len, count});
  for (const auto& [len, count] : losses) s.losses.push_back({len, count});
  s.current = cls == 0 ? 0 : static_cast<std::int32_t>(run) * cls;
  return s;
}

// Buckets include their lower bound and exclude their upper one. Closed trades without an R
// multiple count towards the coverage only.
static RDistribution r_distribution_steps(std::span<const AnalysisTrade> trades) {
  const auto closed = closed_with_result(trades);
  RDistribution d;
  // Bucket i lies between bounds i and i + 1; the empty ends mark the two open-ended buckets.
  const std::array<std::optional<int>, 8> bounds{std::nullopt, -2, -1, 0, 1, 2, 3, std::nullopt};
  for (std::size_t i = 0; i < 7; ++i) {
    RBucket b;
    const auto lo = bounds[i];
    const auto hi = bounds[i + 1];
    if (!lo) {
      b.key = fmt::format("lt_{}", *hi);
      b.label = fmt::format("< {}R", *hi);
    } else if (!hi) {
      b.key = fmt::format("ge_{}", *lo);
      b.label = fmt::format("≥ {}R", *lo);
    } else {
      b.key = fmt::format("{}_{}", *lo, *hi);
      b.label = fmt::format("{}R … {}R", *lo, *hi);
    }
    if (lo) b.lo = *lo;
    if (hi) b.hi = *hi;
    d.buckets.push_back(std::move(b));
  }
  std::vector<Decimal> rs;
  Decimal sum;
  std::uint32_t at_least_1 = 0;
  for (const AnalysisTrade* t : closed) {
    if (!t->r_multiple) continue;
    const Decimal& r = *t->r_multiple;
    // Moves up until r is below the bucket's upper bound: -2 is not below -2 and lands in bucket
    // 1. The limit of 6 keeps the empty last bound from being read.
    std::size_t k = 0;
    while (k < 6 && !(r < Decimal::from_i64(*bounds[k + 1]))) ++k;
    ++d.buckets[k].count;
    d.buckets[k].net = add(d.buckets[k].net, *t->net);
    rs.push_back(r);
    sum = add(sum, r);
    if (r >= Decimal::from_i64(1)) ++at_least_1;
  }
  for (RBucket& b : d.buckets) b.net = b.net.normalize();
  d.count = static_cast<std::uint32_t>(closed.size());
  d.evaluable = static_cast<std::uint32_t>(rs.size());
  if (!closed.empty()) {
    d.coverage_pct = rounded(div(Decimal::from_u64(rs.size() * 100), Decimal::from_u64(closed.size())), 4);
  }
  if (!rs.empty()) {
    const Decimal e = Decimal::from_u64(rs.size());
    d.mean = rounded(div(sum, e), 10);
    std::sort(rs.begin(), rs.end());
    const std::size_t m = rs.size() / 2;
    // An even count averages the two middle values, unlike the duration median above.
    d.median = rs.size() % 2 == 1 ? rs[m].normalize() : div(add(rs[m - 1], rs[m]), Decimal::from_i64(2)).normalize();
    d.pct_at_least_1r = rounded(div(Decimal::from_u64(std::uint64_t{at_least_1} * 100), e), 4);
  }
  return d;
}

std::expected<std::vector<DrawdownEpisode>, DecimalOverflowError> drawdown_episodes(std::span<const AnalysisTrade> trades, const std::optional<core::Decimal>& capital) {
  return risk_arith::guarded([&] { return drawdown_episodes_steps(trades, capital); });
}

std::expected<DrawdownDurationStats, DecimalOverflowError> drawdown_duration_stats(std::span<const DrawdownEpisode> episodes) {
  return risk_arith::guarded([&] { return drawdown_duration_stats_steps(episodes); });
}

std::expected<RDistribution, DecimalOverflowError> r_distribution(std::span<const AnalysisTrade> trades) {
  return risk_arith::guarded([&] { return r_distribution_steps(trades); });
}

}  // namespace kavro::engine
