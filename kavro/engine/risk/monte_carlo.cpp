/*
 * Resamples a list of trade results into many equity paths and sums them up as percentiles, a
 * histogram, loss shares and JSON. run_monte_carlo picks and orders the closed trades, takes one
 * number from each and hands them to simulate_equity_paths, which checks the limits, has walk_all
 * fill one end record per path and one equity per path and checkpoint, then reduces both. walk_all
 * uses either a single scalar walk or rounds of four-lane groups. Both forms must take the same
 * draws and do the same floating-point steps in the same order. The order of the samples matters
 * too, because a draw is an index into them.
 */
#include "kavro/engine/risk/monte_carlo.hpp"

#include <algorithm>
#include <array>
#include <fmt/core.h>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/cancel.hpp"
#include "kavro/engine/random.hpp"
#include "kavro/engine/stream_starts.hpp"

namespace kavro::engine {
namespace {

constexpr std::uint32_t kMaxCheckpoints = 250;

// The five percentiles of values by linear interpolation between the order
// statistics at q × (n − 1); nth_element picks the same values a full sort
// would, without sorting.
MonteCarloBand band_of(std::uint32_t step, std::vector<double>& v) {
  MonteCarloBand b;
  b.step = step;
  // v must hold at least one value, or n - 1 below would wrap. It is reordered in place, so the
  // caller passes a scratch copy.
  const std::size_t n = v.size();
  const auto at = [&](double q) {
    // With n = 10 and q = 0.25, pos is 2.25: lo is 2, hi is 3, and the result lies a quarter of
    // the way from the third smallest value to the fourth.
    const double pos = q * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(pos);
    // hi stays at lo when pos is whole or lo is the last index, so a single value (n = 1) is never
    // read past its end.
    const std::size_t hi = lo + 1 < n && pos > static_cast<double>(lo) ? lo + 1 : lo;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double vlo = v[lo];
    double vhi = vlo;
    // After nth_element nothing from hi onwards is smaller than vlo, so the least of that tail is
    // the next order statistic and no second selection is needed.
    if (hi != lo) vhi = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(hi), v.end());
    return vlo + (vhi - vlo) * (pos - static_cast<double>(lo));
  };
  // Each call shuffles v again, but order statistics depend on the values and not on their order,
  // so the five calls do not disturb one another.
  b.p5 = at(0.05);
  b.p25 = at(0.25);
  b.p50 = at(0.5);
  b.p75 = at(0.75);
  b.p95 = at(0.95);
  return b;
}

// Clamps instead of wrapping: a plain cast would turn 4,294,967,296 into 0.
std::uint32_t saturate_u32(std::size_t n) {
  return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n);
}

// The pattern arrives at run time, so the compiler can't check it. Its placeholders are filled
// with the needed count first, then the available one.
std::string count_text(std::uint32_t need, std::size_t have, std::string_view pattern) {
  return fmt::format(fmt::runtime(pattern), need, have);
}

}  // namespace

std::vector<std::string> monte_carlo_assumptions() {
  return {
      "Le operazioni sono considerate indipendenti e identicamente distribuite (nessuna dipendenza tra risultati "
      "consecutivi).",
      "Nessun cambio di regime di mercato, di strategia o di dimensione delle posizioni.",
      "Lo storico è assunto rappresentativo: risultati mai osservati non possono comparire.",
      "Non è una previsione: descrive la variabilità dei risultati passati riordinati a caso.",
  };
}

// The pointers refer into the caller's span and are valid only as long as those trades stay in
// place.
std::vector<const AnalysisTrade*> closed_with_result(std::span<const AnalysisTrade> trades) {
  std::vector<const AnalysisTrade*> out;
  for (const AnalysisTrade& t : trades) {
    // Testing close_time and net here is what lets the comparison below and later users of the
    // list dereference net and close_time without a check.
    if (t.status == core::TradeStatus::Closed && t.close_time && t.net) out.push_back(&t);
  }
  const auto by_close = [](const AnalysisTrade* a, const AnalysisTrade* b) {
    // The trade id settles equal close times. Without it the order, and so the value each drawn
    // index picks, could change with the order of the input for the same seed.
    if (*a->close_time != *b->close_time) return *a->close_time < *b->close_time;
    return a->trade_id < b->trade_id;
  };
  // Views usually hold their trades in close order already; the check is one
  // pass where the sort is several, and a sorted list stays as it is.
  if (!std::is_sorted(out.begin(), out.end(), by_close)) std::stable_sort(out.begin(), out.end(), by_close);
  return out;
}

// Returns an empty list for m = 0. The walks read the first checkpoint unconditionally, so
// simulate_equity_paths refuses that case beforehand.
std::vector<std::uint32_t> monte_carlo_checkpoints(std::uint32_t m) {
  std::vector<std::uint32_t> steps;
  if (m <= kMaxCheckpoints) {
    for (std::uint32_t j = 1; j <= m; ++j) steps.push_back(j);
    return steps;
  }
  for (std::uint32_t k = 1; k <= kMaxCheckpoints; ++k) {
    // Rounds down from a 128-bit product. For m = 1000 the steps are 4, 8 and so on to 1000; for m
    // = 251 they run 1 to 249 and then 251. The last k gives exactly m.
    const auto s = static_cast<std::uint32_t>(static_cast<core::Uint128>(k) * m / kMaxCheckpoints);
    // Steps must strictly ascend: a walk moves one checkpoint on per match, so a repeated step
    // would leave it waiting for a draw already behind it.
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  }
  return steps;
}

namespace {

constexpr std::size_t kChunk = 1024;  // indices drawn at a time: a few kilobytes, in cache
constexpr std::size_t kLanes = 4;
// Four 8-byte doubles fill the 32 bytes, so this size and kLanes must change together. Arithmetic
// and comparisons on the type work lane by lane.
__extension__ typedef double Lanes4 __attribute__((vector_size(32)));

// What a walk leaves of each path.
struct PathEnd {
  // drawdown is an amount and drawdown_pct a percentage of the peak at that moment. The percentage
  // stays 0 when it is not tracked.
  double equity = 0, drawdown = 0, drawdown_pct = 0;
};

// The walk's figures for one path (double) or four side by side (Lanes4,
// each lane an ordinary double computed in the same order): equity e, peak
// h, largest fall d and its percentage dp, with std::max spelt as its own
// comparison so both forms agree bit for bit.
template <class V>
struct Walk {
  V e, h, d, dp;
  // The peak starts at the starting equity, so a loss on the first draw already counts as a fall.
  // Adding a double to V{} spreads it over all lanes.
  explicit Walk(double s) : e(V{} + s), h(V{} + s), d(V{}), dp(V{}) {}
  // From 100 with draws +50, -30, +10, equity goes 150, 120, 130, the peak stays at 150, d ends at
  // 30 and dp at 30 / 150 × 100 = 20.
  template <bool TrackPct>
  [[gnu::always_inline]] void step(V x) {
    e = e + x;
    h = h < e ? e : h;
    const V fall = h - e;
    if constexpr (TrackPct) {
      // TrackPct requires a positive start; h never drops below it, so the divisor is positive. dp
      // has its own maximum because the largest percentage may come from another fall: 20 off a
      // peak of 100 beats 30 off 200.
      const V q = fall / h * 100.0;
      dp = dp < q ? q : dp;
    }
    d = d < fall ? fall : d;
  }
};

// Borrows the samples and checkpoints, which must outlive the walk. checkpoints must be non-empty
// and ascending and end at m, or some marks would never be written.
struct WalkShape {
  const double* values = nullptr;
  std::uint64_t n = 0;  // samples
  std::uint32_t m = 0;  // draws per path
  std::span<const std::uint32_t> checkpoints;
  double start = 0;
};

// One path: the next M draws of rng. marks[c] is the equity at checkpoint c.
template <bool TrackPct>
PathEnd walk_one(ChaCha8& rng, const WalkShape& w, std::uint64_t* idx, double* marks, std::size_t mark_stride) {
  Walk<double> k(w.start);
  std::size_t c = 0;
  // The draw limit keeps m at two billion or less, so i + kChunk stays within 32 bits.
  for (std::uint32_t i = 0; i < w.m; i += kChunk) {
    // The last chunk is cut to what the path still needs: m = 2500 asks for 1024, 1024 and 452
    // indices. Drawing more would shift the start of the next path in the shared stream.
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, w.m - i));
    rng.indices_below(w.n, std::span<std::uint64_t>(idx, len));
    for (std::uint32_t j = 0; j < len; ++j) {
      k.template step<TrackPct>(w.values[idx[j]]);
      // i + j + 1 is the number of draws taken so far. As checkpoints ascend, comparing with the
      // next one alone is enough.
      if (i + j + 1 == w.checkpoints[c]) {
        marks[c * mark_stride] = k.e;
        // The cursor rests on the last checkpoint instead of passing it, which keeps the
        // comparison above in bounds.
        if (c + 1 < w.checkpoints.size()) ++c;
      }
    }
  }
  return PathEnd{k.e, k.d, k.dp};
}

// Four paths side by side, lane l drawing from rng[l]; marks[c * stride + l].
template <bool TrackPct>
[[gnu::always_inline]] inline void walk_lanes_body(ChaCha8* rng, const WalkShape& w, std::uint64_t* idx,
                                                   double* marks, std::size_t mark_stride, PathEnd* out) {
  Walk<Lanes4> k(w.start);
  // idx is one scratch block of kLanes × kChunk indices, kChunk for each lane.
  const std::uint64_t* const i0 = idx;
  const std::uint64_t* const i1 = idx + kChunk;
  const std::uint64_t* const i2 = idx + 2 * kChunk;
  const std::uint64_t* const i3 = idx + 3 * kChunk;
  const double* v = w.values;
  std::size_t c = 0;
  for (std::uint32_t i = 0; i < w.m; i += kChunk) {
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, w.m - i));
    // Each lane refills its own block from its own generator, so lane l sees the same draws as a
    // scalar walk from the same place.
    for (std::size_t l = 0; l < kLanes; ++l) rng[l].indices_below(w.n, std::span<std::uint64_t>(idx + l * kChunk, len));
    for (std::uint32_t j = 0; j < len; ++j) {
      k.template step<TrackPct>(Lanes4{v[i0[j]], v[i1[j]], v[i2[j]], v[i3[j]]});
      if (i + j + 1 == w.checkpoints[c]) {
        for (std::size_t l = 0; l < kLanes; ++l) marks[c * mark_stride + l] = k.e[l];
        if (c + 1 < w.checkpoints.size()) ++c;
      }
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) out[l] = PathEnd{k.e[l], k.d[l], k.dp[l]};
}

// The body is forced inline into this wrapper and the AVX2 one, so that each compiles it for its
// own instruction set.
template <bool TrackPct>
void walk_lanes(ChaCha8* rng, const WalkShape& w, std::uint64_t* idx, double* marks, std::size_t stride,
                PathEnd* out) {
  walk_lanes_body<TrackPct>(rng, w, idx, marks, stride, out);
}

#if defined(__x86_64__)
// The same lanes compiled for AVX2 (chosen at run time): the same IEEE
// operations in the same order, so the same figures bit for bit.
template <bool TrackPct>
__attribute__((target("avx2"))) void walk_lanes_avx2(ChaCha8* rng, const WalkShape& w, std::uint64_t* idx,
                                                      double* marks, std::size_t stride, PathEnd* out) {
  walk_lanes_body<TrackPct>(rng, w, idx, marks, stride, out);
}
#endif

// Turns track_pct into a template argument once per group, which keeps the test out of the inner
// loop. The processor check must come first, since AVX2 instructions fault on a machine that lacks
// them.
void walk_lanes(bool track_pct, ChaCha8* rng, const WalkShape& w, std::uint64_t* idx, double* marks,
                std::size_t stride, PathEnd* out) {
#if defined(__x86_64__)
  if (cpu_has_avx2()) {
    if (track_pct) return walk_lanes_avx2<true>(rng, w, idx, marks, stride, out);
    return walk_lanes_avx2<false>(rng, w, idx, marks, stride, out);
  }
#endif
  if (track_pct) return walk_lanes<true>(rng, w, idx, marks, stride, out);
  walk_lanes<false>(rng, w, idx, marks, stride, out);
}

// Every path's end and checkpoint equities (equities[c * paths + p]). Small
// jobs walk the paths one after the other along the one stream. Large ones
// run in rounds: the round's path starts are placed in the stream first
// (place_stretches), then groups of four paths walk side by side on the
// pool, each group's lanes from their own places, stopping between groups
// once the caller has gone.
void walk_all(const WalkShape& w, std::size_t paths, std::uint64_t seed, bool track_pct, const SimulationRun& run,
              std::vector<PathEnd>& ends, std::vector<double>& equities) {
  // Stays unadvanced as the common origin: each walk copies it and then moves its own copy.
  const ChaCha8 base = seeded_chacha8(seed);
  // The product is taken in 64 bits. With the default limit of 4,194,304 draws, 10,000 paths of
  // 400 run on the caller and 10,000 paths of 500 go to the pool.
  if (std::uint64_t{paths} * w.m < run.parallel_from_draws) {
    ChaCha8 rng = base;
    std::vector<std::uint64_t> idx(kChunk);
    // One generator runs on from path to path, which gives path p its draws from p × m onwards.
    // Offset p with stride paths puts its marks in the matrix layout.
    for (std::size_t p = 0; p < paths; ++p) {
      ends[p] = track_pct ? walk_one<true>(rng, w, idx.data(), equities.data() + p, paths)
                          : walk_one<false>(rng, w, idx.data(), equities.data() + p, paths);
    }
    return;
  }
  const unsigned helpers = run.helpers ? *run.helpers : helper_threads(11);
  // Whole groups of lanes per round.
  const std::uint64_t per_round = std::max<std::uint64_t>(1, run.round_draws / (std::uint64_t{w.m} * kLanes)) * kLanes;
  const std::size_t marks = w.checkpoints.size();
  StreamStart at;  // the first draw of path p0
  for (std::size_t p0 = 0; p0 < paths;) {
    // With m = 1000 and the default 268,435,456 draws, a round has 67,108 groups, or 268,432
    // paths. The minimum of one group per round keeps the loop moving even when four paths exceed
    // the round's draws.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(paths - p0, per_round));
    const std::vector<StreamStart> starts = place_stretches(base, w.n, w.m, k, at, run.spawn, helpers);
    // Rounded up: k = 10 gives three groups, the last with two real lanes.
    const std::size_t groups = (k + kLanes - 1) / kLanes;
    run_pieces(
        groups,
        [&](std::size_t g) {
          if (core::should_abandon()) return;
          // Generators, indices and marks are local to the group, and groups write to different
          // paths in ends and equities, so the pool threads need no lock.
          std::array<ChaCha8, kLanes> rng{base, base, base, base};
          std::vector<std::uint64_t> idx(kLanes * kChunk);
          std::vector<double> lane_marks(marks * kLanes);
          std::array<PathEnd, kLanes> got;
          const std::size_t first = g * kLanes;
          // A short last group fills its spare lanes with its first path.
          const std::size_t lanes = std::min(kLanes, k - first);
          for (std::size_t l = 0; l < kLanes; ++l) {
            seek_stretch(rng[l], w.n, starts[first + (l < lanes ? l : 0)], std::span<std::uint64_t>(idx.data(), kChunk));
          }
          walk_lanes(track_pct, rng.data(), w, idx.data(), lane_marks.data(), kLanes, got.data());
          // Spare lanes are walked but not copied out, so they can't write past the round's paths.
          for (std::size_t l = 0; l < lanes; ++l) {
            const std::size_t p = p0 + first + l;
            ends[p] = got[l];
            for (std::size_t c = 0; c < marks; ++c) equities[c * paths + p] = lane_marks[c * kLanes + l];
          }
        },
        run.spawn, helpers);
    // The entry after the round's last path is where the next round begins, so the size of a round
    // does not change which draws a path gets.
    at = starts[k];
    p0 += k;
    if (core::should_abandon()) return;
  }
}

}  // namespace

std::expected<MonteCarloResult, EngineError> simulate_equity_paths(std::span<const double> values,
                                                                   const core::MonteCarloOptions& o,
                                                                   const SimulationRun& run) {
  const std::size_t n = values.size();
  if (n < kMinSimulationSamples) {
    return std::unexpected(
        EngineError::insufficient(count_text(kMinSimulationSamples, n, "servono almeno {} operazioni (disponibili: {})")));
  }
  if (o.paths == 0) return std::unexpected(EngineError::invalid("il numero di percorsi deve essere positivo"));
  // Without a given length, each path draws as many trades as there are samples.
  const std::uint32_t m = o.trades_per_path.value_or(saturate_u32(n));
  if (m == 0) {
    return std::unexpected(EngineError::invalid("il numero di operazioni per percorso deve essere positivo"));
  }
  // Exactly 2,000,000,000 draws are accepted: 100,000 paths of 20,000 pass, of 20,001 they do not.
  // The check comes before the large allocations below.
  if (static_cast<std::uint64_t>(o.paths) * m > kMaxSimulationDraws) {
    return std::unexpected(
        EngineError::invalid("simulazione troppo grande: ridurre percorsi o operazioni per percorso"));
  }
  const bool net = o.source == core::McSource::NetPnl;
  // With another source, or with no capital given, the curve starts at 0 and no percentage is
  // worked out.
  const double s = net && o.initial_capital ? o.initial_capital->to_double() : 0.0;
  const bool track_pct = s > 0.0;
  std::optional<double> threshold;
  // The sign of the amount is dropped, because drawdowns are kept as positive falls: -500 and 500
  // mean the same threshold.
  if (o.drawdown_threshold) threshold = o.drawdown_threshold->abs().to_double();
  const std::optional<double> threshold_pct = o.drawdown_threshold_pct;

  const std::vector<std::uint32_t> checkpoints = monte_carlo_checkpoints(m);
  const std::size_t paths = o.paths;
  // equities[c * paths + p]: path p's equity at checkpoint c.
  std::vector<double> equities(checkpoints.size() * paths);
  std::vector<PathEnd> ends(paths);
  walk_all(WalkShape{values.data(), n, m, checkpoints, s}, paths, o.seed, track_pct, run, ends, equities);

  std::vector<double> finals(paths), drawdowns(paths), drawdowns_pct;
  if (track_pct) drawdowns_pct.resize(paths);
  std::uint32_t losses = 0, over_threshold = 0, over_threshold_pct = 0;
  for (std::size_t p = 0; p < paths; ++p) {
    const PathEnd& end = ends[p];
    finals[p] = end.equity;
    drawdowns[p] = end.drawdown;
    if (track_pct) drawdowns_pct[p] = end.drawdown_pct;
    // A path ending exactly at the start is not a loss, while a drawdown exactly at a threshold
    // counts as reaching it.
    if (end.equity < s) ++losses;
    if (threshold && end.drawdown >= *threshold) ++over_threshold;
    if (threshold_pct && track_pct && end.drawdown_pct >= *threshold_pct) ++over_threshold_pct;
  }

  MonteCarloResult r;
  r.source = o.source;
  r.paths = o.paths;
  r.trades_per_path = m;
  r.sample_size = saturate_u32(n);
  r.seed = o.seed;
  r.start_equity = s;
  r.bands.reserve(checkpoints.size() + 1);
  // Step 0 is added by hand, since the checkpoints begin at the first draw and all paths share
  // this starting point.
  r.bands.push_back({0, s, s, s, s, s});
  std::vector<double> column(paths);
  for (std::size_t c = 0; c < checkpoints.size(); ++c) {
    // A checkpoint's equities lie side by side in the matrix, so one copy collects them. band_of
    // then reorders the copy and leaves the matrix alone.
    std::copy_n(equities.begin() + static_cast<std::ptrdiff_t>(c * paths), paths, column.begin());
    r.bands.push_back(band_of(checkpoints[c], column));
  }
  r.max_drawdown_histogram = histogram_bins(drawdowns);
  r.final_equity = *percentile_bands(finals);
  r.max_drawdown = *percentile_bands(drawdowns);
  if (track_pct) r.max_drawdown_pct = percentile_bands(drawdowns_pct);
  // A fraction, not a percentage: 37 of 1000 paths gives 0.037.
  const auto share = [&](std::uint32_t k) { return static_cast<double>(k) / static_cast<double>(o.paths); };
  r.prob_loss = share(losses);
  if (threshold) r.prob_drawdown_threshold = share(over_threshold);
  if (threshold_pct && track_pct) r.prob_drawdown_threshold_pct = share(over_threshold_pct);
  r.methodology_it =
      "Ricampionamento bootstrap con reinserimento dei risultati delle operazioni chiuse: ogni percorso estrae "
      "casualmente M operazioni dallo storico e ne somma i risultati. Seme fisso: stessi dati e stesso seme danno "
      "sempre lo stesso risultato.";
  r.limits_it = monte_carlo_assumptions();
  return r;
}

std::expected<MonteCarloResult, EngineError> run_monte_carlo(std::span<const AnalysisTrade> trades,
                                                             const core::MonteCarloOptions& o,
                                                             const SimulationRun& run) {
  const std::vector<const AnalysisTrade*> closed = closed_with_result(trades);
  std::vector<double> values;
  values.reserve(closed.size());
  auto quality = core::DataQuality::Complete;
  const bool r_multiple = o.source == core::McSource::RMultiple;
  for (const AnalysisTrade* t : closed) {
    const std::optional<core::Decimal>& x = r_multiple ? t->r_multiple : t->net;
    // Selection already required net, so what this skips is trades without r_multiple when that is
    // the source.
    if (!x) continue;
    values.push_back(x->to_double());
    // Takes the higher enumerator as the worse grade, and counts the trades that entered the
    // sample, not those skipped above.
    quality = std::max(quality, t->quality);
  }
  // Comes before the general check so that a shortage of r_multiple values gets the message that
  // names its cause.
  if (r_multiple && values.size() < kMinSimulationSamples) {
    return std::unexpected(EngineError::insufficient(
        count_text(kMinSimulationSamples, values.size(),
                   "servono almeno {} operazioni con stop loss iniziale registrato (disponibili: {})")));
  }
  if (values.size() < kMinSimulationSamples) {
    // Fewer trades than needed because closed ones were left out: say so.
    const ExcludedTrades excluded = excluded_closed_trades(trades);
    // With nothing excluded, control goes on to simulate_equity_paths, which refuses the short
    // sample with the plain message.
    if (excluded.count > 0) {
      return std::unexpected(EngineError::insufficient(
          count_text(kMinSimulationSamples, values.size(), "servono almeno {} operazioni (disponibili: {})") + "; " +
          excluded_trades_reason(excluded)));
    }
  }
  auto r = simulate_equity_paths(values, o, run);
  if (!r) return r;
  r->quality = quality;
  ExcludedTrades excluded = excluded_closed_trades(trades);
  if (excluded.count > 0) {
    r->limits_it.push_back(excluded_trades_reason(excluded));
    r->excluded_trades = saturate_u32(excluded.count);
    // Moved out last, because the reason text and the count above still read excluded.
    r->missing_rates = std::move(excluded.missing_rates);
  }
  return r;
}

namespace {

// The writer and write_double append to the same string, so each key must be followed at once by
// its value.
void write_bands(std::string& out, const PercentileBands& b) {
  using namespace core::json;
  ObjectWriter w(out);
  w.key("p5");
  write_double(out, b.p5);
  w.key("p25");
  write_double(out, b.p25);
  w.key("p50");
  write_double(out, b.p50);
  w.key("p75");
  write_double(out, b.p75);
  w.key("p95");
  write_double(out, b.p95);
  w.key("mean");
  write_double(out, b.mean);
  w.close();
}

// An unset value is written as null, so the key is present either way.
void write_opt_double(std::string& out, const std::optional<double>& v) {
  if (v) {
    core::json::write_double(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace

void write_monte_carlo_json(std::string& out, const MonteCarloResult& r) {
  using namespace core::json;
  ObjectWriter w(out);
  write_code_field(w, "source", r.source);
  write_u32_field(w, "paths", r.paths);
  write_u32_field(w, "tradesPerPath", r.trades_per_path);
  write_u32_field(w, "sampleSize", r.sample_size);
  write_u64_field(w, "seed", r.seed);
  w.key("startEquity");
  write_double(out, r.start_equity);
  w.key("bands");
  out.push_back('[');
  for (std::size_t i = 0; i < r.bands.size(); ++i) {
    if (i > 0) out.push_back(',');
    const MonteCarloBand& b = r.bands[i];
    // Appends to out inside the outer object and must be closed before the next comma or the
    // closing bracket is pushed.
    ObjectWriter bw(out);
    write_u32_field(bw, "step", b.step);
    bw.key("p5");
    write_double(out, b.p5);
    bw.key("p25");
    write_double(out, b.p25);
    bw.key("p50");
    write_double(out, b.p50);
    bw.key("p75");
    write_double(out, b.p75);
    bw.key("p95");
    write_double(out, b.p95);
    bw.close();
  }
  out.push_back(']');
  w.key("finalEquity");
  write_bands(out, r.final_equity);
  w.key("maxDrawdown");
  write_bands(out, r.max_drawdown);
  w.key("maxDrawdownPct");
  if (r.max_drawdown_pct) {
    write_bands(out, *r.max_drawdown_pct);
  } else {
    out += "null";
  }
  w.key("maxDrawdownHistogram");
  write_histogram_json(out, r.max_drawdown_histogram);
  w.key("probLoss");
  write_double(out, r.prob_loss);
  w.key("probDrawdownThreshold");
  write_opt_double(out, r.prob_drawdown_threshold);
  w.key("probDrawdownThresholdPct");
  write_opt_double(out, r.prob_drawdown_threshold_pct);
  write_code_field(w, "quality", r.quality);
  write_string_field(w, "methodologyIt", r.methodology_it);
  write_string_list_field(w, "limitsIt", r.limits_it);
  write_u32_field(w, "excludedTrades", r.excluded_trades);
  w.key("missingRates");
  out.push_back('[');
  for (std::size_t i = 0; i < r.missing_rates.size(); ++i) {
    if (i > 0) out.push_back(',');
    ObjectWriter m(out);
    write_string_field(m, "from", r.missing_rates[i].from);
    write_string_field(m, "to", r.missing_rates[i].to);
    write_string_field(m, "date", r.missing_rates[i].date);
    m.close();
  }
  out.push_back(']');
  w.close();
}

}  // namespace kavro::engine
