// The reduction of a long curve to at most `limit` points that the charts
// draw: the first and the last point, and from each of (limit − 2) / 2
// consecutive buckets of equal share of the points between them its lowest
// and its highest point, in their own order (one when they are the same
// point). The page reduces every curve it draws the same way, so a curve sent
// reduced is drawn exactly as the whole one.
#pragma once

#include <cstddef>
#include <vector>

#include "kavro/engine/series.hpp"

namespace kavro::engine {

inline constexpr std::size_t kCurvePoints = 900;

// The indices of the kept points, ascending. `less(i, j)` orders point i
// before point j by the drawn value.
template <class Less>
[[nodiscard]] std::vector<std::size_t> min_max_indices(std::size_t count, std::size_t limit, Less less) {
  std::vector<std::size_t> out;
  if (count <= limit || limit < 4) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = i;
    return out;
  }
  const std::size_t inner = count - 2;
  const std::size_t buckets = (limit - 2) / 2;
  out.reserve(2 * buckets + 2);
  out.push_back(0);
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t start = 1 + b * inner / buckets;
    const std::size_t end = 1 + (b + 1) * inner / buckets;
    if (start >= end) continue;
    std::size_t lo = start;
    std::size_t hi = start;
    for (std::size_t i = start + 1; i < end; ++i) {
      if (less(i, lo)) lo = i;
      if (less(hi, i)) hi = i;
    }
    if (lo == hi) {
      out.push_back(lo);
    } else {
      out.push_back(lo < hi ? lo : hi);
      out.push_back(lo < hi ? hi : lo);
    }
  }
  out.push_back(count - 1);
  return out;
}

// The points at `keep`, in order.
template <class T>
[[nodiscard]] std::vector<T> take_points(std::vector<T>&& points, const std::vector<std::size_t>& keep) {
  if (keep.size() == points.size()) return std::move(points);
  std::vector<T> out;
  out.reserve(keep.size());
  for (std::size_t i : keep) out.push_back(std::move(points[i]));
  return out;
}

// The cumulative curve as the Overview draws it: by its value.
inline void reduce_equity_curve(std::vector<EquityPoint>& points, std::size_t limit = kCurvePoints) {
  if (points.size() <= limit) return;
  const auto keep =
      min_max_indices(points.size(), limit, [&](std::size_t a, std::size_t b) { return points[a].value < points[b].value; });
  points = take_points(std::move(points), keep);
}

// The drawdown curve as the Overview draws it: minus the percentage when
// every point has one, else minus the amount.
inline void reduce_drawdown_curve(std::vector<DrawdownPoint>& points, std::size_t limit = kCurvePoints) {
  if (points.size() <= limit) return;
  bool pct = true;
  for (const auto& p : points) pct = pct && p.drawdown_pct.has_value();
  const auto drawn = [&](std::size_t i) { return pct ? -points[i].drawdown_pct->abs() : -points[i].drawdown.abs(); };
  const auto keep = min_max_indices(points.size(), limit, [&](std::size_t a, std::size_t b) { return drawn(a) < drawn(b); });
  points = take_points(std::move(points), keep);
}

// The risk page's underwater curve switches between the amount and the
// percentage: each bucket keeps the extremes of both, so either is drawn as
// from the whole curve (at most twice the points of one).
inline void reduce_underwater_curve(std::vector<DrawdownPoint>& points, std::size_t limit = kCurvePoints) {
  if (points.size() <= limit) return;
  const auto by_amount = min_max_indices(points.size(), limit, [&](std::size_t a, std::size_t b) {
    return -points[a].drawdown.abs() < -points[b].drawdown.abs();
  });
  // A point without a percentage is drawn as a gap: it sorts above every value.
  const auto by_pct = min_max_indices(points.size(), limit, [&](std::size_t a, std::size_t b) {
    const auto& x = points[a].drawdown_pct;
    const auto& y = points[b].drawdown_pct;
    if (!x || !y) return x.has_value() && !y.has_value();
    return -x->abs() < -y->abs();
  });
  std::vector<std::size_t> keep;
  keep.reserve(by_amount.size() + by_pct.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < by_amount.size() || j < by_pct.size()) {
    std::size_t next = 0;
    if (j == by_pct.size() || (i < by_amount.size() && by_amount[i] < by_pct[j])) {
      next = by_amount[i++];
    } else if (i == by_amount.size() || by_pct[j] < by_amount[i]) {
      next = by_pct[j++];
    } else {
      next = by_amount[i++];
      ++j;
    }
    keep.push_back(next);
  }
  points = take_points(std::move(points), keep);
}

}  // namespace kavro::engine
