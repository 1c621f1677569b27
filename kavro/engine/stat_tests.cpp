/*
 * Computes confidence intervals, two-sample tests, adjusted p-values and rolling figures from
 * trades or plain numbers. A bootstrap keeps the finite values, fills in what is known beforehand,
 * adds up each resample's draws and only then turns the sums into bounds, so one set of draws can
 * serve two statistics. Large bootstraps are split into pieces that write to slots fixed by
 * resample number, which keeps the result independent of the threads. The rolling functions order
 * the counted trades by the curve and move a window over trades or calendar days. Input that
 * allows no figure yields an empty optional, a NaN, an empty list or a note.
 */
#include "kavro/engine/stat_tests.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <numeric>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <fmt/core.h>

#include "kavro/engine/common.hpp"
#include "kavro/core/cancel.hpp"
#include "kavro/engine/parallel.hpp"
#include "kavro/engine/stream_starts.hpp"

namespace kavro::engine {

using core::Decimal;

// ---- distributions ---------------------------------------------------------------

namespace {
namespace bm = boost::math;
using QuietPolicy = bm::policies::policy<
    bm::policies::domain_error<bm::policies::errno_on_error>, bm::policies::pole_error<bm::policies::errno_on_error>,
    bm::policies::overflow_error<bm::policies::errno_on_error>,
    bm::policies::evaluation_error<bm::policies::errno_on_error>,
    bm::policies::rounding_error<bm::policies::errno_on_error>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// The quantile is infinite at 0 and 1, so both are refused with NaN; the negated test also catches
// a NaN p, which fails every comparison.
double normal_quantile(double p) {
  if (!(p > 0.0 && p < 1.0)) return kNaN;
  try {
    return bm::quantile(bm::normal_distribution<double, QuietPolicy>(0.0, 1.0), p);
  } catch (...) {
    return kNaN;
  }
}

double normal_cdf(double x) {
  if (std::isnan(x)) return kNaN;
  try {
    return bm::cdf(bm::normal_distribution<double, QuietPolicy>(0.0, 1.0), x);
  } catch (...) {
    return kNaN;
  }
}

double students_t_cdf(double x, double df) {
  if (std::isnan(x) || !(df > 0.0)) return kNaN;
  // Student's t tends to the normal distribution as the degrees of freedom grow, so an infinite df
  // is answered by that limit.
  if (std::isinf(df)) return normal_cdf(x);
  try {
    return bm::cdf(bm::students_t_distribution<double, QuietPolicy>(df), x);
  } catch (...) {
    return kNaN;
  }
}

// ---- Wilson ---------------------------------------------------------------------------

namespace {
// Serves both overloads: deref turns a list item, a trade or a pointer to one, into a reference.
// With 8 wins in 10 at c = 0.95, z is 1.96, the centre 0.717 and the half width 0.227, so the
// interval is 0.490 to 0.943 around an estimate of 0.8; it leans towards one half because the
// sample is small.
template <class Trades, class Deref>
std::optional<WilsonInterval> wilson_of(const Trades& trades, Deref deref, double c) {
  std::size_t n = 0, s = 0;
  for (const auto& item : trades) {
    const AnalysisTrade& t = deref(item);
    if (!has_result(t)) continue;
    ++n;
    // Breakevens stay in n without being successes, so they lower the win rate just as losses do.
    if (outcome_class(t) == core::Outcome::Win) ++s;
  }
  if (n == 0 || !(c > 0.0 && c < 1.0)) return std::nullopt;
  // Two-sided: the part outside c is shared by both tails, so 0.95 asks for the 0.975 quantile. A
  // c so near 1 that the sum rounds to 2 gives NaN, which the next test turns away.
  const double z = normal_quantile((1.0 + c) / 2.0);
  if (!std::isfinite(z)) return std::nullopt;
  const double nd = static_cast<double>(n);
  const double p = static_cast<double>(s) / nd;
  const double z2 = z * z;
  const double denom = 1.0 + z2 / nd;
  const double centre = (p + z2 / (2.0 * nd)) / denom;
  const double half = z * std::sqrt(p * (1.0 - p) / nd + z2 / (4.0 * nd * nd)) / denom;
  WilsonInterval w;
  w.successes = cap_u32(s);
  w.n = cap_u32(n);
  w.estimate = p;
  w.confidence = c;
  w.lo = centre - half;
  // With no wins the centre and the half width are equal on paper, but rounding can leave a tiny
  // remainder, so the bound is set to exactly 0. The upper bound is treated the same way when
  // every trade won.
  if (!(w.lo > 0.0) || s == 0) w.lo = 0.0;
  w.hi = centre + half;
  if (!(w.hi < 1.0) || s == n) w.hi = 1.0;
  return w;
}

}  // namespace

std::optional<WilsonInterval> wilson_win_rate_ci(std::span<const AnalysisTrade> trades, double c) {
  return wilson_of(trades, [](const AnalysisTrade& t) -> const AnalysisTrade& { return t; }, c);
}

std::optional<WilsonInterval> wilson_win_rate_ci(std::span<const AnalysisTrade* const> trades, double c) {
  return wilson_of(trades, [](const AnalysisTrade* t) -> const AnalysisTrade& { return *t; }, c);
}

// ---- bootstrap -------------------------------------------------------------------------

namespace {
// No loss means no ratio, not infinity. neg arrives with its sign: gains of 6 and losses of -4
// give 1.5, and losses without gains give 0.
std::optional<double> profit_factor_of(double pos, double neg, bool has_negative) {
  if (!has_negative) return std::nullopt;
  return pos / std::fabs(neg);
}

// What one resample adds up, each sum in draw order.
struct ResampleSums {
  double sum = 0, pos = 0, neg = 0;
  bool has_neg = false;
};

// Picks at compile time which sums the inner loops keep; the ones left out stay 0, so has_neg
// means nothing for Mean.
enum class Sums : std::uint8_t { Mean, ProfitFactor, Both };

// Indexes are drawn in blocks of this size, so the buffer stays small however large the sample is.
// Each idx buffer needs room for this many entries per stream.
constexpr std::size_t kChunk = 1024;

// One resample: the next d draws of the stream. The profit factor's sums
// add a zero for a draw on the other side (max(x, 0) and min(x, 0), no
// branch to mispredict): the gains' sum is never -0 and the losses' sum is
// +0 or below zero, so a zero leaves either as it is and the sums equal
// those of the draws on each side alone. The losses' sum is below zero
// exactly when some draw was.
template <Sums S>
ResampleSums sum_resample(ChaCha8& rng, const double* data, std::size_t d, std::uint64_t* idx) {
  ResampleSums s;
  for (std::size_t i = 0; i < d; i += kChunk) {
    const std::size_t m = std::min(kChunk, d - i);
    // The bound is the whole sample size d, while m is only the number of draws wanted now: with d
    // = 2500 the blocks are 1024, 1024 and 452, all drawn from the 2500 values.
    rng.indices_below(d, std::span<std::uint64_t>(idx, m));
    if constexpr (S == Sums::Mean) {
      for (std::size_t j = 0; j < m; ++j) s.sum += data[idx[j]];
    } else {
      double sum = s.sum, pos = s.pos, neg = s.neg;
      for (std::size_t j = 0; j < m; ++j) {
        const double x = data[idx[j]];
        if constexpr (S == Sums::Both) sum += x;
        pos += std::max(x, 0.0);
        neg += std::min(x, 0.0);
      }
      s.sum = sum;
      s.pos = pos;
      s.neg = neg;
    }
  }
  s.has_neg = s.neg < 0;
  return s;
}

// Turns the run-time choice into a template argument once per resample, which keeps the test out
// of the loop over draws.
ResampleSums sum_resample(Sums which, ChaCha8& rng, const double* data, std::size_t d, std::uint64_t* idx) {
  switch (which) {
    case Sums::Mean: return sum_resample<Sums::Mean>(rng, data, d, idx);
    case Sums::ProfitFactor: return sum_resample<Sums::ProfitFactor>(rng, data, d, idx);
    case Sums::Both: break;
  }
  return sum_resample<Sums::Both>(rng, data, d, idx);
}

// Four resamples at once, lane l drawing from its own stream rng[l]: the
// same sums as sum_resample on each, the four lanes added with one vector
// operation (each lane an ordinary double addition in its own draw order),
// so no lane waits on another's chain of additions.
__extension__ typedef double Lanes4 __attribute__((vector_size(32)));
// Tied to Lanes4, whose 32 bytes hold four doubles, and to the four index pointers written out
// below; changing one means changing all of them.
constexpr std::size_t kLanes = 4;
// The look-ahead stays inside the block, since later indexes are not drawn yet; the first 32 draws
// of each block are therefore read without a request in advance.
constexpr std::size_t kAhead = 32;

// Inlined by force so that each wrapper compiles the loop for its own instruction set. rng and out
// hold four entries, and idx holds four blocks of kChunk in a row, one for each lane.
template <Sums S>
[[gnu::always_inline]] inline void sum_lanes_body(ChaCha8* rng, const double* data, std::size_t d, std::uint64_t* idx,
                                                  ResampleSums* out) {
  Lanes4 sum{}, pos{}, neg{};
  const Lanes4 zero{};
  const std::uint64_t* const i0 = idx;
  const std::uint64_t* const i1 = idx + kChunk;
  const std::uint64_t* const i2 = idx + 2 * kChunk;
  const std::uint64_t* const i3 = idx + 3 * kChunk;
  for (std::size_t i = 0; i < d; i += kChunk) {
    const std::size_t m = std::min(kChunk, d - i);
    for (std::size_t l = 0; l < kLanes; ++l) rng[l].indices_below(d, std::span<std::uint64_t>(idx + l * kChunk, m));
    for (std::size_t j = 0; j < m; ++j) {
      // A sample larger than the core's cache is read at random: the values
      // some draws ahead are asked for early, so that many reads are on
      // their way at once (the sums are the same, in the same order).
      if (j + kAhead < m) {
        __builtin_prefetch(data + i0[j + kAhead]);
        __builtin_prefetch(data + i1[j + kAhead]);
        __builtin_prefetch(data + i2[j + kAhead]);
        __builtin_prefetch(data + i3[j + kAhead]);
      }
      const Lanes4 x{data[i0[j]], data[i1[j]], data[i2[j]], data[i3[j]]};
      if constexpr (S != Sums::ProfitFactor) sum += x;
      if constexpr (S != Sums::Mean) {
        // The comparison yields a mask for each lane, so the choice between x and 0 is made
        // without a branch, as max and min do in sum_resample.
        pos += x > zero ? x : zero;
        neg += x < zero ? x : zero;
      }
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) out[l] = ResampleSums{sum[l], pos[l], neg[l], neg[l] < 0};
}

template <Sums S>
void sum_lanes(ChaCha8* rng, const double* data, std::size_t d, std::uint64_t* idx, ResampleSums* out) {
  sum_lanes_body<S>(rng, data, d, idx, out);
}

#if defined(__x86_64__)
// The same lanes compiled for AVX2 (chosen at run time), each vector in one
// 256-bit register: the same IEEE additions in the same order, so the sums
// are those of the portable build bit for bit.
template <Sums S>
__attribute__((target("avx2"))) void sum_lanes_avx2(ChaCha8* rng, const double* data, std::size_t d,
                                                     std::uint64_t* idx, ResampleSums* out) {
  sum_lanes_body<S>(rng, data, d, idx, out);
}

#endif

void sum_lanes(Sums which, ChaCha8* rng, const double* data, std::size_t d, std::uint64_t* idx, ResampleSums* out) {
#if defined(__x86_64__)
  // The AVX2 copy may run only where the processor has those instructions; elsewhere it would stop
  // with an illegal instruction. The portable lanes below give the same sums.
  if (cpu_has_avx2()) {
    switch (which) {
      case Sums::Mean: return sum_lanes_avx2<Sums::Mean>(rng, data, d, idx, out);
      case Sums::ProfitFactor: return sum_lanes_avx2<Sums::ProfitFactor>(rng, data, d, idx, out);
      case Sums::Both: return sum_lanes_avx2<Sums::Both>(rng, data, d, idx, out);
    }
  }
#endif
  switch (which) {
    case Sums::Mean: return sum_lanes<Sums::Mean>(rng, data, d, idx, out);
    case Sums::ProfitFactor: return sum_lanes<Sums::ProfitFactor>(rng, data, d, idx, out);
    case Sums::Both: break;
  }
  sum_lanes<Sums::Both>(rng, data, d, idx, out);
}

// The sums of every resample, resample b taking draws b d .. b d + d - 1 of
// the seed's stream. Small jobs run one resample after the other. Large ones
// run in rounds: first the accepted draws of each unit of the round's
// stretch are counted (units side by side), which places every resample's
// first draw; then the resamples run side by side, each from its own place
// in the stream, so each sees exactly the draws of the one-by-one order.
void resample_all(std::span<const double> v, std::uint32_t resamples, std::uint64_t seed, Sums which,
                  const BootstrapRun& run, std::vector<ResampleSums>& out) {
  const std::size_t d = v.size();
  out.assign(resamples, ResampleSums{});
  const ChaCha8 base = seeded_chacha8(seed);
  // A number given by the caller wins, even zero; helper_threads is asked only when none was
  // given.
  const unsigned helpers = run.helpers ? *run.helpers : helper_threads(7);
  // Widened to 64 bits before multiplying: 10000 resamples of a million values make 10^10 draws,
  // beyond 32 bits.
  const std::uint64_t total = std::uint64_t{resamples} * d;
  // One generator runs on from each resample into the next. This order defines the result that the
  // rounds below must reproduce.
  if (total < run.parallel_from_draws) {
    ChaCha8 rng = base;
    std::vector<std::uint64_t> idx(kChunk);
    for (std::uint32_t b = 0; b < resamples; ++b) out[b] = sum_resample(which, rng, v.data(), d, idx.data());
    return;
  }
  const std::uint64_t n = d;
  // d is not zero here, since both callers return on the note for fewer than five values. A sample
  // larger than a round still gets one resample.
  const std::uint64_t per_round = std::max<std::uint64_t>(1, run.round_draws / d);
  // Whole groups of lanes, about a quarter of a million draws a piece.
  const std::uint64_t per_piece = std::max<std::uint64_t>(1, (std::uint64_t{1} << 18) / (d * kLanes)) * kLanes;
  StreamStart at;  // the first draw of resample b0
  for (std::uint64_t b0 = 0; b0 < resamples;) {
    const std::uint64_t b1 = std::min<std::uint64_t>(resamples, b0 + per_round);
    const std::uint64_t k = b1 - b0;
    // starts[j]: resample b0 + j; starts[k]: the next round's first.
    const std::vector<StreamStart> starts = place_stretches(base, n, d, k, at, run.spawn, helpers);
    // Rounded up so the remainder gets a piece: 1000 resamples at 260 each make four, the last
    // with 220.
    const std::uint64_t pieces = (k + per_piece - 1) / per_piece;
    run_pieces(
        pieces,
        [&](std::size_t p) {
          const std::uint64_t first = p * per_piece;
          const std::uint64_t last = std::min<std::uint64_t>(k, first + per_piece);
          // Generators, indexes and partial sums belong to the piece, so pieces running side by
          // side share only data they read.
          std::vector<ChaCha8> rng(kLanes, base);
          std::vector<std::uint64_t> idx(kLanes * kChunk);
          std::array<ResampleSums, kLanes> got;
          for (std::uint64_t j = first; j < last; j += kLanes) {
            // Abandoned for a caller that has gone: the sums are thrown away.
            if (core::should_abandon()) return;
            // A short last group fills its spare lanes with its first resample.
            const std::size_t lanes = static_cast<std::size_t>(std::min<std::uint64_t>(kLanes, last - j));
            for (std::size_t l = 0; l < kLanes; ++l) {
              seek_stretch(rng[l], n, starts[j + (l < lanes ? l : 0)], idx);
            }
            sum_lanes(which, rng.data(), v.data(), d, idx.data(), got.data());
            // Spare lanes are dropped. Each slot is written by one piece alone, so no lock is
            // needed and the order in which pieces finish does not show.
            for (std::size_t l = 0; l < lanes; ++l) out[b0 + j + l] = got[l];
          }
        },
        run.spawn, helpers);
    // The next round carries on exactly where this one's last resample ended, so the size of a
    // round does not change the draws.
    at = starts[k];
    b0 = b1;
    if (core::should_abandon()) return;
  }
}

// The interval's fields known before any resample, and the finite values.
BootstrapInterval interval_head(std::span<const double> v, BootstrapStatistic statistic, std::uint32_t resamples,
                                double c, std::uint64_t seed) {
  // v must already be free of infinities and NaN. A note set here tells the caller not to
  // resample; the estimate is filled in regardless where it can be computed.
  const std::size_t d = v.size();
  BootstrapInterval out;
  out.statistic = statistic;
  out.confidence = c;
  out.resamples = resamples;
  out.seed = seed;
  out.n = cap_u32(d);
  if (statistic == BootstrapStatistic::Mean) {
    if (d > 0) out.estimate = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(d);
  } else {
    double pos = 0, neg = 0;
    bool has_neg = false;
    for (double x : v) {
      if (x > 0) pos += x;
      if (x < 0) {
        neg += x;
        has_neg = true;
      }
    }
    // Absent when the sample has no loss. Resampling still goes ahead, but no resample can then
    // contain a loss, so interval_tail ends with its note.
    out.estimate = profit_factor_of(pos, neg, has_neg);
  }
  // The count is tested first, so a short sample with bad options reports the count. The negated
  // range test also refuses a NaN confidence.
  if (d < 5) {
    out.note_it = fmt::format("Non calcolabile: servono almeno {} osservazioni (disponibili: {})", 5, d);
  } else if (resamples == 0 || !(c > 0.0 && c < 1.0)) {
    out.note_it = "Non calcolabile: livello di confidenza o numero di ricampionamenti non valido";
  }
  return out;
}

// The bounds from the resamples' sums (kept in resample order while finite).
void interval_tail(BootstrapInterval& out, std::span<const ResampleSums> sums, double d) {
  std::vector<double> stats;
  stats.reserve(sums.size());
  for (const ResampleSums& s : sums) {
    if (out.statistic == BootstrapStatistic::Mean) {
      const double m = s.sum / d;
      // A sum that overflowed gives an infinite mean, which would spoil the interpolation between
      // neighbours, so it is left out and lowers valid_resamples.
      if (std::isfinite(m)) stats.push_back(m);
    } else {
      const std::optional<double> pf = profit_factor_of(s.pos, s.neg, s.has_neg);
      if (pf && std::isfinite(*pf)) stats.push_back(*pf);
    }
  }
  const std::uint32_t resamples = out.resamples;
  out.valid_resamples = cap_u32(stats.size());
  // At least half of the resamples, rounded up, must give a value: 500 of 1000, or 501 of 1001.
  // Subtracting the half avoids the overflow that adding 1 first could cause.
  if (stats.size() < resamples - resamples / 2) {
    out.note_it = "Non calcolabile: statistica non definita in troppi ricampionamenti (es. nessuna perdita)";
    return;
  }
  // A remark, not a failure: the bounds below are still set, from the resamples that contained a
  // loss.
  if (stats.size() < resamples) {
    out.note_it = fmt::format("{} ricampionamenti senza perdite esclusi", resamples - stats.size());
  }
  sort_total_order(stats);
  // The percentile method: at a confidence of 0.95 alpha is 0.05, and the bounds are the 0.025 and
  // 0.975 quantiles of the sorted statistics.
  const double alpha = 1.0 - out.confidence;
  out.lo = interpolate_sorted(stats, alpha / 2.0);
  out.hi = interpolate_sorted(stats, 1.0 - alpha / 2.0);
}

// Keeps the input order, which matters: a draw is a position in this list, so the same seed over
// reordered values gives other resamples.
std::vector<double> finite_values(std::span<const double> input) {
  std::vector<double> v;
  v.reserve(input.size());
  for (double x : input) {
    if (std::isfinite(x)) v.push_back(x);
  }
  return v;
}
}  // namespace

// The early return on a note also protects resample_all, which divides by the number of values.
BootstrapInterval bootstrap_interval(std::span<const double> input, BootstrapStatistic statistic,
                                     std::uint32_t resamples, double c, std::uint64_t seed, const BootstrapRun& run) {
  const std::vector<double> v = finite_values(input);
  BootstrapInterval out = interval_head(v, statistic, resamples, c, seed);
  if (out.note_it) return out;
  std::vector<ResampleSums> sums;
  resample_all(v, resamples, seed, statistic == BootstrapStatistic::Mean ? Sums::Mean : Sums::ProfitFactor, run,
               sums);
  interval_tail(out, sums, static_cast<double>(v.size()));
  return out;
}

// Gives the intervals that two calls of bootstrap_interval with the same seed would give, but
// draws the resamples only once.
BootstrapPair bootstrap_mean_and_profit_factor(std::span<const double> input, std::uint32_t resamples, double c,
                                               std::uint64_t seed, const BootstrapRun& run) {
  const std::vector<double> v = finite_values(input);
  BootstrapPair out{interval_head(v, BootstrapStatistic::Mean, resamples, c, seed),
                    interval_head(v, BootstrapStatistic::ProfitFactor, resamples, c, seed)};
  // Both notes before resampling depend only on the count and the options.
  if (out.mean.note_it) return out;
  std::vector<ResampleSums> sums;
  resample_all(v, resamples, seed, Sums::Both, run, sums);
  interval_tail(out.mean, sums, static_cast<double>(v.size()));
  interval_tail(out.profit_factor, sums, static_cast<double>(v.size()));
  return out;
}

std::vector<double> nets_in_curve_order(std::span<const AnalysisTrade> trades) {
  std::vector<double> v;
  for (const AnalysisTrade* t : counted_in_curve_order(trades)) v.push_back(t->net->to_double());
  return v;
}

// The same order as counted_in_curve_order over the trades themselves.
std::vector<double> nets_in_curve_order(std::span<const AnalysisTrade* const> trades) {
  std::vector<const AnalysisTrade*> counted;
  counted.reserve(trades.size());
  for (const AnalysisTrade* t : trades) {
    if (has_result(*t)) counted.push_back(t);
  }
  const auto before = [](const AnalysisTrade* a, const AnalysisTrade* b) { return curve_before(*a, *b); };
  // A list already in order costs one linear pass and no sort. The stable sort leaves trades that
  // compare equal in the order they came.
  if (!std::is_sorted(counted.begin(), counted.end(), before)) std::stable_sort(counted.begin(), counted.end(), before);
  std::vector<double> v;
  v.reserve(counted.size());
  for (const AnalysisTrade* t : counted) v.push_back(t->net->to_double());
  return v;
}

BootstrapInterval bootstrap_expectancy_ci(std::span<const AnalysisTrade> trades, std::uint32_t resamples, double c,
                                          std::uint64_t seed, const BootstrapRun& run) {
  return bootstrap_interval(nets_in_curve_order(trades), BootstrapStatistic::Mean, resamples, c, seed, run);
}

BootstrapInterval bootstrap_profit_factor_ci(std::span<const AnalysisTrade> trades, std::uint32_t resamples, double c,
                                             std::uint64_t seed, const BootstrapRun& run) {
  return bootstrap_interval(nets_in_curve_order(trades), BootstrapStatistic::ProfitFactor, resamples, c, seed, run);
}

// ---- two-sample tests ---------------------------------------------------------------------

std::optional<WelchTest> welch_t_test(std::span<const double> a, std::span<const double> b) {
  // The variance divides by n - 1, so each sample needs two values. For {1, 2, 3} and {2, 4, 6}
  // the means are 2 and 4, the variances 1 and 4, t is -1.549 and df is 2.94.
  if (a.size() < 2 || b.size() < 2) return std::nullopt;
  const auto mean_var = [](std::span<const double> x) {
    const double n = static_cast<double>(x.size());
    const double m = std::accumulate(x.begin(), x.end(), 0.0) / n;
    double ss = 0;
    for (double v : x) ss += (v - m) * (v - m);
    return std::pair{m, ss / (n - 1.0)};
  };
  const auto [m1, v1] = mean_var(a);
  const auto [m2, v2] = mean_var(b);
  const double n1 = static_cast<double>(a.size());
  const double n2 = static_cast<double>(b.size());
  const double s1 = v1 / n1;
  const double s2 = v2 / n2;
  const double v = s1 + s2;
  // Two constant samples have no variance to measure the difference against, so there is no test.
  // An infinity or NaN in the input ends here too.
  if (!(std::isfinite(v) && v > 0.0)) return std::nullopt;
  const double df = v * v / (s1 * s1 / (n1 - 1.0) + s2 * s2 / (n2 - 1.0));
  // Catches the 0 / 0 that appears when variances are so small that their squares underflow.
  if (!(df > 0.0)) return std::nullopt;
  WelchTest w;
  w.t = (m1 - m2) / std::sqrt(v);
  w.df = df;
  // Two-sided: the tail beyond |t| counted twice. The clamp keeps rounding from carrying p outside
  // 0 to 1.
  w.p = std::clamp(2.0 * (1.0 - students_t_cdf(std::fabs(w.t), df)), 0.0, 1.0);
  w.mean_1 = m1;
  w.mean_2 = m2;
  w.n_1 = cap_u32(a.size());
  w.n_2 = cap_u32(b.size());
  return w;
}

// Ranks both samples together and sums the first one's ranks. For {1, 2} against {2, 3} the ranks
// are 1, 2.5, 2.5, 4, so r1 is 3.5 and u is 3.5 - 3 = 0.5 against an expected 2; with one tie of
// two the variance is 1.5, z is -0.816 and p is about 0.41.
std::optional<MannWhitneyTest> mann_whitney_u(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return std::nullopt;
  std::vector<std::pair<double, bool>> pool;
  pool.reserve(a.size() + b.size());
  for (double x : a) pool.emplace_back(x, true);
  for (double x : b) pool.emplace_back(x, false);
  // strong_order also places NaN, where a plain less-than would break the ordering rules the sort
  // relies on.
  std::stable_sort(pool.begin(), pool.end(),
                   [](const auto& x, const auto& y) { return std::strong_order(x.first, y.first) < 0; });
  double r1 = 0, ties = 0;
  std::size_t i = 0;
  while (i < pool.size()) {
    std::size_t j = i;
    while (j + 1 < pool.size() && pool[j + 1].first == pool[i].first) ++j;
    const double t = static_cast<double>(j - i + 1);
    // Tied values share the mean of the ranks they cover: positions 1 and 2, counted from 0, both
    // get rank 2.5.
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j + 1)) / 2.0;
    for (std::size_t k = i; k <= j; ++k) {
      if (pool[k].second) r1 += rank;
    }
    // A value that stands alone adds 1 - 1 = 0, so only real ties reduce the variance.
    ties += t * t * t - t;
    i = j + 1;
  }
  const double n1 = static_cast<double>(a.size());
  const double n2 = static_cast<double>(b.size());
  const double nn = n1 + n2;
  const double var = n1 * n2 / 12.0 * (nn + 1.0 - ties / (nn * (nn - 1.0)));
  // If all values are equal, the tie term cancels nn + 1 and the variance is zero: nothing to
  // rank.
  if (!(var > 0.0)) return std::nullopt;
  MannWhitneyTest m;
  m.u = r1 - n1 * (n1 + 1.0) / 2.0;
  const double mu = n1 * n2 / 2.0;
  // The half is the continuity correction, as u moves in steps while the normal curve is smooth.
  // The floor at 0 stops it from pushing z past the middle; the sign is put back below, negative
  // when the first sample ranks lower.
  m.z = std::max(std::fabs(m.u - mu) - 0.5, 0.0) / std::sqrt(var);
  if (m.u < mu) m.z = -m.z;
  m.p = std::clamp(2.0 * (1.0 - normal_cdf(std::fabs(m.z))), 0.0, 1.0);
  m.n_1 = cap_u32(a.size());
  m.n_2 = cap_u32(b.size());
  return m;
}

// Results come back in input order, with the rank beside them. For p = 0.01, 0.04, 0.03 the
// products p x m / rank are 0.03, 0.04 and 0.045; the last is pulled down to 0.04, so at a level
// of 0.05 all three are significant.
std::vector<BhAdjusted> benjamini_hochberg(std::span<const double> p, double level) {
  const std::size_t m = p.size();
  const auto valid = [&](std::size_t i) { return std::isfinite(p[i]) && p[i] >= 0.0 && p[i] <= 1.0; };
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    // Invalid entries sort last as infinity, because a NaN in the comparison would leave the order
    // undefined. They still count in m, which makes the other q-values larger.
    const double px = valid(x) ? p[x] : std::numeric_limits<double>::infinity();
    const double py = valid(y) ? p[y] : std::numeric_limits<double>::infinity();
    return px < py;
  });
  std::vector<BhAdjusted> out(m);
  double running = std::numeric_limits<double>::infinity();
  // From the largest p down, so the running minimum keeps a smaller p from getting a larger q.
  // Stopping at r = 1 suits the unsigned counter, and an empty input skips the loop.
  for (std::size_t r = m; r >= 1; --r) {
    const std::size_t i = order[r - 1];
    const double candidate = valid(i) ? p[i] * static_cast<double>(m) / static_cast<double>(r) : 1.0;
    running = std::min(running, candidate);
    BhAdjusted& a = out[i];
    a.p_value = p[i];
    a.q_value = std::min(running, 1.0);
    a.index = cap_u32(i);
    a.rank = cap_u32(r);
    // Validity is tested again because an invalid entry has a q of 1, which a level of 1 would let
    // through.
    a.significant = valid(i) && a.q_value <= level;
  }
  return out;
}

// ---- rolling windows ---------------------------------------------------------------------

namespace {

// Sums that can slide, because a trade can be taken out again. They are decimal since doubles
// leave a residue: 0.1 + 0.2 - 0.2 does not come back to 0.1.
struct WindowSums {
  std::size_t trades = 0, wins = 0;
  Decimal net, sum_w, sum_l;
  // A positive sign adds, any other removes. Remove only a trade added before, or the unsigned
  // counts wrap; net must be present.
  void add(const AnalysisTrade& t, int sign) {
    const Decimal v = *t.net;
    trades = sign > 0 ? trades + 1 : trades - 1;
    net = sign > 0 ? net + v : net - v;
    switch (outcome_class(t)) {
      case core::Outcome::Win:
        wins = sign > 0 ? wins + 1 : wins - 1;
        sum_w = sign > 0 ? sum_w + v : sum_w - v;
        break;
      case core::Outcome::Loss: sum_l = sign > 0 ? sum_l + v : sum_l - v; break;
      case core::Outcome::Breakeven: break;
    }
  }
};

void fill_ratios(RollingPoint& p, const WindowSums& s) {
  p.trades = cap_u32(s.trades);
  p.net = s.net.normalize();
  // With no trades the ratios have no divisor and are left unset, while the net of zero is still
  // reported.
  if (s.trades == 0) return;
  const Decimal n = Decimal::from_u64(s.trades);
  p.win_rate = percent_of(Decimal::from_u64(s.wins), n);
  // sum_l is negative, hence the abs. Trades of 6, -4 and 0 give a profit factor of 1.5 and a win
  // rate of one third.
  if (!s.sum_l.is_zero()) p.profit_factor = guarded_div(s.sum_w, s.sum_l.abs());
  // The normalised net: a running sum keeps the scale of trades that have
  // left the window, and a day's sum the scale of its widest trade.
  p.expectancy = guarded_div(p.net, n);
}

// Mean over sample standard deviation; absent below 2 values or without spread.
std::optional<double> sharpe_of(std::span<const double> x) {
  if (x.size() < 2) return std::nullopt;
  // Equality is checked on the values themselves: rounding in the mean could give identical values
  // a tiny spread, and dividing by it a huge ratio.
  bool equal = true;
  double sum = 0;
  for (double v : x) {
    sum += v;
    if (v != x[0]) equal = false;
  }
  if (equal) return std::nullopt;
  const double n = static_cast<double>(x.size());
  const double m = sum / n;
  double ss = 0;
  for (double v : x) ss += (v - m) * (v - m);
  const double sd = std::sqrt(ss / (n - 1.0));
  if (!(sd > 0.0)) return std::nullopt;
  return m / sd;
}

// Largest fall from a running peak that starts at 0.
template <class It, class Get>
Decimal max_drawdown_of(It begin, It end, Get get) {
  // Starting the peak at 0 makes an opening loss count: nets of -3, 5, -4 run -3, 2, -2, with
  // falls of 3, 0 and 4, so the result is 4.
  Decimal equity, peak, dd;
  for (It it = begin; it != end; ++it) {
    equity += get(*it);
    if (equity > peak) peak = equity;
    const Decimal fall = peak - equity;
    if (fall > dd) dd = fall;
  }
  return dd;
}

// The nets as exact integers at one common scale, when every one fits with
// room for sums of any window: the windows' drawdowns then run on integers.
__extension__ typedef __int128 Int128;
// Each value is the net times 10^scale: 12.5 and -3.25 become 1250 and -325 at scale 2.
struct ScaledNets {
  std::vector<Int128> values;
  std::uint32_t scale = 0;
};

std::optional<ScaledNets> scale_nets(std::span<const AnalysisTrade* const> c) {
  std::uint32_t scale = 0;
  for (const AnalysisTrade* t : c) scale = std::max(scale, t->net->scale());
  ScaledNets out;
  out.scale = scale;
  out.values.reserve(c.size());
  // 2^100 leaves a factor of 2^27 below the signed limit, so sums of over a hundred million nets
  // still fit.
  constexpr core::Uint128 kLimit = core::Uint128{1} << 100;
  for (const AnalysisTrade* t : c) {
    core::Uint128 m = t->net->mantissa();
    for (std::uint32_t k = t->net->scale(); k < scale; ++k) {
      // Tested before multiplying, so the product cannot pass the limit. Any net that does not fit
      // drops the whole list back to Decimal.
      if (m > kLimit / 10) return std::nullopt;
      m *= 10;
    }
    if (m > kLimit) return std::nullopt;
    const Int128 v = static_cast<Int128>(m);
    out.values.push_back(t->net->is_negative() ? -v : v);
  }
  return out;
}

std::optional<Decimal> scaled_max_drawdown(std::span<const Int128> v, std::uint32_t scale) {
  Int128 equity = 0, peak = 0, dd = 0;
  for (const Int128 x : v) {
    equity += x;
    if (equity > peak) peak = equity;
    if (peak - equity > dd) dd = peak - equity;
  }
  // dd starts at 0 and only grows, so the cast to unsigned loses no sign.
  return Decimal::from_parts(static_cast<core::Uint128>(dd), scale, false);
}

}  // namespace

std::vector<RollingPoint> rolling_window_stats(std::span<const AnalysisTrade> trades, std::size_t window) {
  std::vector<RollingPoint> out;
  const std::vector<const AnalysisTrade*> c = counted_in_curve_order(trades);
  // Also keeps the unsigned c.size() - window below from wrapping. Ten trades and a window of 3
  // give 8 points.
  if (window == 0 || c.size() < window) return out;
  std::vector<double> nets(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) nets[i] = c[i]->net->to_double();
  out.reserve(c.size() - window + 1);
  const std::optional<ScaledNets> scaled = scale_nets(c);
  WindowSums s;
  for (std::size_t i = 0; i < window; ++i) s.add(*c[i], +1);
  for (std::size_t e = window; e <= c.size(); ++e) {
    // The first window is filled above. Later ones take in the newest trade and let go of the
    // oldest: with a window of 3, e = 4 adds c[3] and removes c[0].
    if (e > window) {
      s.add(*c[e - 1], +1);
      s.add(*c[e - 1 - window], -1);
    }
    RollingPoint p;
    fill_ratios(p, s);
    // Recomputed over the whole window, as is the drawdown: a peak cannot be undone when its trade
    // leaves. Unlike the day windows, this ratio is not scaled to a year.
    p.sharpe = sharpe_of(std::span<const double>(nets).subspan(e - window, window));
    std::optional<Decimal> dd;
    if (scaled) dd = scaled_max_drawdown(std::span<const Int128>(scaled->values).subspan(e - window, window), scaled->scale);
    if (!dd) {
      dd = max_drawdown_of(c.begin() + static_cast<std::ptrdiff_t>(e - window),
                           c.begin() + static_cast<std::ptrdiff_t>(e),
                           [](const AnalysisTrade* t) -> const Decimal& { return *t->net; });
    }
    p.max_drawdown = dd->normalize();
    p.time = *c[e - 1]->close_time;
    p.trade_id = c[e - 1]->trade_id;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<RollingPoint> rolling_day_windows(std::span<const AnalysisTrade> trades, std::size_t days,
                                              const core::TimeZone& zone) {
  std::vector<RollingPoint> out;
  std::map<std::int64_t, std::vector<const AnalysisTrade*>> by_day;
  for (const AnalysisTrade* t : counted_in_curve_order(trades)) {
    // Grouped by closing date in the zone, so the same trades can fall on different days in
    // another one.
    by_day[core::days_from_civil(core::local_date_of_ms(*t->close_time, zone))].push_back(t);
  }
  if (days == 0 || by_day.empty()) return out;
  const std::int64_t first = by_day.begin()->first;
  const std::int64_t last = by_day.rbegin()->first;
  // Counts calendar days from first to last, idle ones included: closes on days 10 and 14 span
  // five.
  const auto span_days = static_cast<std::size_t>(last - first + 1);
  std::vector<const std::vector<const AnalysisTrade*>*> day_trades(span_days, nullptr);
  std::vector<Decimal> day_net(span_days);
  for (const auto& [d, ts] : by_day) {
    const auto i = static_cast<std::size_t>(d - first);
    // Points into by_day, which must not change from here on.
    day_trades[i] = &ts;
    for (const AnalysisTrade* t : ts) day_net[i] += *t->net;
  }
  std::vector<double> window_net;
  // A window longer than the span gives no points; five days and a window of 3 give three.
  for (std::size_t e = days; e <= span_days; ++e) {
    WindowSums s;
    window_net.clear();
    for (std::size_t i = e - days; i < e; ++i) {
      if (day_trades[i]) {
        for (const AnalysisTrade* t : *day_trades[i]) s.add(*t, +1);
      }
      // An idle day enters as 0, so it weighs on both the mean and the spread of the ratio.
      window_net.push_back(day_net[i].to_double());
    }
    RollingPoint p;
    fill_ratios(p, s);
    // The factor fits a series with one value for every calendar day, idle days included.
    if (const std::optional<double> sh = sharpe_of(window_net)) p.sharpe = *sh * kSqrt365;
    // Runs on day totals, so a fall recovered within the day does not show: -50 and then 60 count
    // as 10.
    p.max_drawdown = max_drawdown_of(day_net.begin() + static_cast<std::ptrdiff_t>(e - days),
                                     day_net.begin() + static_cast<std::ptrdiff_t>(e),
                                     [](const Decimal& d) -> const Decimal& { return d; })
                         .normalize();
    const core::NaiveDate date = core::civil_from_days(first + static_cast<std::int64_t>(e - 1));
    p.date = core::format_day_key(date);
    // Taken from the date and not from a trade, since the window's last day may have none.
    p.time = core::local_to_utc_ms(date, zone);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kavro::engine
