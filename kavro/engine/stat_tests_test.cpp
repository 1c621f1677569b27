/*
 * Checks the seeded random streams, confidence intervals, hypothesis tests and rolling windows
 * against four kinds of reference: published keystreams, a Python script run on the same input,
 * direct loops written out here, and small cases worked by hand. Random samples come from fixed
 * seeds, and results meant to be deterministic are compared exactly, while results computed by
 * different formulas get a tolerance. The keystream tests support the bootstrap tests, because
 * resampled indices are read from that stream in order. Bootstrap runs with different thread
 * settings must therefore agree to the last bit.
 */
#include "kavro/engine/stat_tests.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "kavro/engine/common.hpp"
#include "kavro/engine/series.hpp"
#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;

// Prints each word's lowest byte first, the byte order in which keystreams are published:
// 0x04030201 becomes "01020304".
std::string keystream_hex(const std::array<std::uint32_t, 16>& words) {
  std::string s;
  for (std::uint32_t w : words) {
    for (int b = 0; b < 4; ++b) s += fmt::format("{:02x}", (w >> (8 * b)) & 0xFF);
  }
  return s;
}

TEST(ChaCha, PublishedKeystreamsForTheZeroKey) {
  const std::array<std::uint32_t, 8> zero{};
  // RFC 8439 appendix A.1, test vectors 1 and 2.
  EXPECT_EQ(keystream_hex(ChaCha20(zero).block_at(0)),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
  EXPECT_EQ(keystream_hex(ChaCha20(zero).block_at(1)),
            "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
            "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f");
  // ChaCha8 with zero key and IV.
  EXPECT_EQ(keystream_hex(ChaCha8(zero).block_at(0)),
            "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
            "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
  // The stream reads the blocks in order, word by word.
  ChaCha8 s(zero);
  // Computing a block by its counter does not move the stream, so the next_u32 calls below still
  // start at the first word of block 0.
  const auto b0 = s.block_at(0);
  const auto b1 = s.block_at(1);
  for (std::uint32_t w : b0) EXPECT_EQ(s.next_u32(), w);
  // Block 0 is used up by now, so this read takes the first two words of block 1, with the earlier
  // word as the low half.
  EXPECT_EQ(s.next_u64(), b1[0] | (std::uint64_t{b1[1]} << 32));
}

// Reference values by name. A missing name fails the test and yields NaN, which compares unequal
// to everything; the plain operator[] of a map would insert a zero that could pass for a real
// value.
struct Checked {
  std::map<std::string, double> v;
  double operator[](const std::string& k) const {
    const auto it = v.find(k);
    if (it == v.end()) {
      ADD_FAILURE() << "missing " << k;
      return std::nan("");
    }
    return it->second;
  }
};

// Default formatting writes the shortest text that reads back as the same double, so the script
// works on exactly the numbers used here.
std::string line(const char* name, const std::vector<double>& xs) {
  std::string s = name;
  for (double x : xs) s += fmt::format(" {}", x);
  return s + "\n";
}

// The expected values are computed at run time from the generated samples, not stored, because
// std::normal_distribution may give different numbers with another standard library. Input goes
// out as named lines, and the answers come back as pairs of name and value.
TEST(StatTests, AgreeWithScipyStatsmodelsAndAPythonChaCha8) {
  std::mt19937_64 rng(99);
  std::normal_distribution<double> na(1.0, 3.0), nb(0.2, 1.5);
  std::vector<double> a, b, boot;
  for (int i = 0; i < 37; ++i) a.push_back(std::round(na(rng) * 100) / 100);
  for (int i = 0; i < 23; ++i) b.push_back(std::round(nb(rng) * 100) / 100);
  b[3] = a[5];  // a tie across the samples
  for (int i = 0; i < 40; ++i) boot.push_back(std::round(na(rng) * 100) / 100);
  const std::vector<double> p{0.01, 0.04, 0.03, 0.2, 0.0001, 0.5, 0.049};
  const std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const std::uint32_t B = 300;
  const double conf = 0.9;
  const std::string path = temp_path("tests_input.txt");
  {
    // The inner scope closes the file, so everything is on disk before the script opens it.
    std::ofstream f(path);
    f << line("a", a) << line("b", b) << line("p", p) << line("boot", boot)
      << fmt::format("params {} {} {} {} {} {}\n", seed, B, conf, 0.05, 6, 10);
  }
  const std::optional<std::string> out = run_python("stat_check.py", path);
  ASSERT_TRUE(out);
  Checked want;
  {
    std::istringstream in(*out);
    std::string k, v;
    while (in >> k >> v) want.v[k] = std::strtod(v.c_str(), nullptr);
  }

  const std::optional<WelchTest> w = welch_t_test(a, b);
  ASSERT_TRUE(w);
  // The tolerance scales with t, whose size depends on the samples; p lies between 0 and 1 and
  // gets a fixed one.
  EXPECT_NEAR(w->t, want["welch_t"], 1e-12 * std::fabs(want["welch_t"]));
  EXPECT_NEAR(w->p, want["welch_p"], 1e-12);
  EXPECT_NEAR(w->df, want["welch_df"], 1e-9);
  const std::optional<MannWhitneyTest> m = mann_whitney_u(a, b);
  ASSERT_TRUE(m);
  // U is a multiple of one half even with tied ranks, so doubles hold it exactly and no tolerance
  // is needed.
  EXPECT_EQ(m->u, want["mwu_u"]);
  EXPECT_NEAR(m->p, want["mwu_p"], 1e-12);

  std::vector<AnalysisTrade> ts;
  // Six wins in ten trades, matching the 6 and 10 on the params line.
  for (int i = 0; i < 10; ++i) ts.push_back(closed(i, i < 6 ? "1" : "-1", utc_ms(2024, 1, 1) + i));
  const std::optional<WilsonInterval> wi = wilson_win_rate_ci(ts, conf);
  ASSERT_TRUE(wi);
  EXPECT_NEAR(wi->lo, want["wilson_lo"], 1e-12);
  EXPECT_NEAR(wi->hi, want["wilson_hi"], 1e-12);

  const std::vector<BhAdjusted> bh = benjamini_hochberg(p, 0.05);
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(bh[i].q_value, want[fmt::format("bh_q_{}", i)], 1e-15) << i;
    EXPECT_EQ(bh[i].significant, want[fmt::format("bh_sig_{}", i)] == 1.0) << i;
  }

  // The bands get a copy, so the histogram below still sees the sample in its drawn order.
  std::vector<double> sorted = a;
  const std::optional<PercentileBands> bands = percentile_bands(sorted);
  ASSERT_TRUE(bands);
  const double got[] = {bands->p5, bands->p25, bands->p50, bands->p75, bands->p95};
  const int qs[] = {5, 25, 50, 75, 95};
  for (int i = 0; i < 5; ++i) {
    const double x = want[fmt::format("pct_{}", qs[i])];
    // Relative for values beyond 1 in size, absolute below that, so a percentile near zero does
    // not demand an impossibly small error.
    EXPECT_NEAR(got[i], x, 1e-15 * std::max(1.0, std::fabs(x))) << qs[i];
  }

  const Histogram h = histogram_bins(a);
  EXPECT_EQ(h.method == "freedman_diaconis", want["hist_fd"] == 1.0);
  // Stops here when the counts differ, since the loop below looks up one reference count per bin.
  ASSERT_EQ(static_cast<double>(h.bins.size()), want["hist_k"]);
  EXPECT_NEAR(h.bin_width, want["hist_w"], 1e-12 * want["hist_w"]);
  for (std::size_t i = 0; i < h.bins.size(); ++i) EXPECT_EQ(h.bins[i].count, want[fmt::format("hist_count_{}", i)]) << i;

  const std::array<std::uint32_t, 8> key = seed_key_words(seed);
  // The references are doubles, which hold every 32-bit word exactly, so equality is a fair check.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(key[static_cast<std::size_t>(i)], want[fmt::format("key_{}", i)]) << i;
  ChaCha8 g = seeded_chacha8(seed);
  const auto block0 = g.block_at(0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block0[static_cast<std::size_t>(i)], want[fmt::format("block0_{}", i)]);
  // The three draws share one generator and must stay in this order: each starts where the one
  // before left the stream.
  EXPECT_EQ(static_cast<double>(g.index_below(10)), want["index_0"]);
  EXPECT_EQ(static_cast<double>(g.index_below(3)), want["index_1"]);
  // An index this large can exceed the 53 bits of a double. Both sides are rounded to double, so
  // this compares the leading bits only.
  EXPECT_EQ(static_cast<double>(g.index_below((std::uint64_t{1} << 63) + 5)), want["index_2"]);

  // Bootstrap bounds bit for bit.
  for (const auto& [stat, name] : {std::pair{BootstrapStatistic::Mean, "mean"},
                                   std::pair{BootstrapStatistic::ProfitFactor, "pf"}}) {
    const BootstrapInterval bi = bootstrap_interval(boot, stat, B, conf, seed);
    ASSERT_TRUE(bi.lo && bi.hi) << name;
    EXPECT_EQ(bi.valid_resamples, want[fmt::format("boot_{}_valid", name)]) << name;
    EXPECT_EQ(*bi.lo, want[fmt::format("boot_{}_lo", name)]) << name;
    EXPECT_EQ(*bi.hi, want[fmt::format("boot_{}_hi", name)]) << name;
  }
}

TEST(ChaCha, BulkIndicesMatchSingleDraws) {
  // Sizes where rejection is near certain, about half, or never; a start
  // at an odd word; batch lengths that cross buffer refills unevenly.
  const std::uint64_t sizes[] = {10'000, (std::uint64_t{1} << 63) + 5, 3, ~std::uint64_t{0}, 1};
  for (const std::uint64_t n : sizes) {
    // One word read up front moves later two-word reads to odd positions, so some of them take the
    // last word of a 16-word block and the first of the next.
    for (const bool odd_start : {false, true}) {
      ChaCha8 one = seeded_chacha8(99);
      ChaCha8 bulk = seeded_chacha8(99);
      if (odd_start) {
        EXPECT_EQ(one.next_u32(), bulk.next_u32());
      }
      std::vector<std::uint64_t> got;
      // The lengths add up to 1529 draws from each generator. The empty request must leave the
      // stream where it was, or every later chunk would be shifted.
      for (const std::size_t len : {std::size_t{1}, std::size_t{127}, std::size_t{300}, std::size_t{0},
                                    std::size_t{1024}, std::size_t{77}}) {
        std::vector<std::uint64_t> chunk(len);
        bulk.indices_below(n, chunk);
        got.insert(got.end(), chunk.begin(), chunk.end());
      }
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], one.index_below(n)) << "n " << n << " odd " << odd_start << " draw " << i;
      }
      // Equal indices are not enough: the bulk call must also leave the stream at the same
      // position, with no words read ahead and lost.
      EXPECT_EQ(one.next_u64(), bulk.next_u64());
    }
  }
}

// The stream read over several refills is the blocks at counters 0, 1, 2...
// in order, whichever block routine the processor gets.
TEST(ChaCha, StreamIsTheBlocksInCounterOrder) {
  // Takes the stream by value and copies it before the first read, so the reference blocks come
  // from an untouched generator. Forty blocks are 640 words.
  const auto check = [](auto stream) {
    const auto reference = stream;
    for (std::uint64_t block = 0; block < 40; ++block) {
      const auto words = reference.block_at(block);
      for (std::size_t i = 0; i < 16; ++i) ASSERT_EQ(stream.next_u32(), words[i]) << "block " << block << " word " << i;
    }
  };
  check(seeded_chacha8(20260301));
  check(ChaCha12(seed_key_words(7)));
  check(ChaCha20(seed_key_words(~std::uint64_t{0})));
}

// Bootstrap resamples are drawn one after the other whatever the sample size;
// the sums, however they are scheduled, run in draw order. A direct reading
// of that rule (one index at a time, one resample at a time) gives the same
// bounds bit for bit, for a resample count that does not fill the last group
// and for a sample too large to group.
TEST(Bootstrap, MatchesResamplesDrawnOneAtATime) {
  std::mt19937_64 gen(17);
  std::uniform_int_distribution<int> cents(-40000, 50000);
  for (const std::size_t n : {std::size_t{5}, std::size_t{1000}, std::size_t{70'000}, (std::size_t{1} << 18) + 3}) {
    std::vector<double> values(n);
    // Whole cents from -400.00 to 500.00. Most are not exact in binary, so adding them in another
    // order could change the last bits of a sum and show up in the bounds.
    for (double& x : values) x = cents(gen) / 100.0;
    // Fewer resamples keep the largest sample affordable: 6 times 262,147 is about 1.57 million
    // draws, close to the 1.61 million of 23 times 70,000. Both lie under the default parallel
    // threshold of 4,194,304.
    const std::uint32_t resamples = n > 100'000 ? 6 : 23;
    for (const BootstrapStatistic stat : {BootstrapStatistic::Mean, BootstrapStatistic::ProfitFactor}) {
      ChaCha8 rng = seeded_chacha8(5);
      std::vector<double> want;
      for (std::uint32_t b = 0; b < resamples; ++b) {
        double sum = 0, pos = 0, neg = 0;
        // A resample without losses has no profit factor and is left out of the reference, though
        // its draws are still consumed. This happens with the sample of 5, so the number of valid
        // values can fall below the number of resamples.
        bool has_neg = false;
        for (std::size_t i = 0; i < n; ++i) {
          const double x = values[rng.index_below(n)];
          sum += x;
          if (x > 0) pos += x;
          if (x < 0) {
            neg += x;
            has_neg = true;
          }
        }
        if (stat == BootstrapStatistic::Mean) {
          want.push_back(sum / static_cast<double>(n));
        } else if (has_neg) {
          want.push_back(pos / std::fabs(neg));
        }
      }
      // interpolate_sorted reads the bounds by position, so the reference values have to be in
      // order first.
      sort_total_order(want);
      // On the caller alone; spread over threads of its own in rounds of a
      // few resamples (so resamples start inside units and rounds end
      // anywhere); through a spawner; and with a spawner that takes nothing.
      std::vector<std::pair<std::string, BootstrapRun>> runs(5);
      runs[0].first = "default";
      runs[1].first = "caller alone";
      runs[1].second.helpers = 0;
      runs[2].first = "own threads";
      runs[2].second.helpers = 3;
      // A threshold of zero sends even the job of 5 values down the parallel path.
      runs[2].second.parallel_from_draws = 0;
      // One draw more than three resamples, so the round's end falls inside a resample: with n = 5
      // a round is 16 draws and stops one draw into the fourth.
      runs[2].second.round_draws = 3 * n + 1;
      runs[3].first = "spawner";
      runs[3].second = runs[2].second;
      // Returning true tells the caller that the task was taken. The thread is detached because
      // nothing in this test joins it.
      runs[3].second.spawn = [](std::function<void()> task) {
        std::thread(std::move(task)).detach();
        return true;
      };
      runs[4].first = "spawner refusing";
      runs[4].second = runs[2].second;
      runs[4].second.spawn = [](std::function<void()>) { return false; };
      for (const auto& [name, run] : runs) {
        const BootstrapInterval got = bootstrap_interval(values, stat, resamples, 0.9, 5, run);
        // Both statistics from one pass must match the separate calls, since they read the same
        // draws from the same seed.
        const BootstrapPair pair = bootstrap_mean_and_profit_factor(values, resamples, 0.9, 5, run);
        const BootstrapInterval& paired = stat == BootstrapStatistic::Mean ? pair.mean : pair.profit_factor;
        for (const BootstrapInterval* g : {&got, &paired}) {
          EXPECT_EQ(g->valid_resamples, want.size()) << n << " " << name;
          // Bounds need at least half of the resamples to be valid, rounded up: 12 of 23, or 3 of
          // 6.
          ASSERT_EQ(g->lo.has_value(), want.size() >= resamples - resamples / 2) << n << " " << name;
          EXPECT_EQ(g->note_it, got.note_it) << n << " " << name;
          if (!g->lo) continue;
          // Written as a subtraction on purpose: in doubles 1.0 - 0.9 is slightly less than 0.1,
          // and a literal 0.1 could move the interpolated bound in its last bits.
          const double alpha = 1.0 - 0.9;  // the bounds sit at alpha / 2 and 1 - alpha / 2
          EXPECT_EQ(*g->lo, interpolate_sorted(want, alpha / 2.0)) << n << " " << name;
          EXPECT_EQ(*g->hi, interpolate_sorted(want, 1.0 - alpha / 2.0)) << n << " " << name;
        }
      }
    }
  }
}

// Enough draws to take the parallel road by default: the bounds equal those
// of the caller alone, for both statistics of one pass.
TEST(Bootstrap, LargeJobSpreadMatchesCallerAlone) {
  std::mt19937_64 gen(23);
  std::uniform_int_distribution<int> cents(-40000, 50000);
  // 20,011 values times 300 resamples make about 6.0 million draws, above the default threshold of
  // 4,194,304 that the spread run keeps.
  std::vector<double> values(20'011);
  for (double& x : values) x = cents(gen) / 100.0;
  BootstrapRun alone;
  alone.helpers = 0;
  const BootstrapPair want = bootstrap_mean_and_profit_factor(values, 300, 0.95, 42, alone);
  BootstrapRun spread;
  spread.helpers = 4;
  // Rounds of 2,097,152 draws split the job into at least three, so results also have to carry
  // over from one round to the next.
  spread.round_draws = std::uint64_t{1} << 21;
  const BootstrapPair got = bootstrap_mean_and_profit_factor(values, 300, 0.95, 42, spread);
  ASSERT_TRUE(want.mean.lo && want.profit_factor.lo);
  EXPECT_EQ(*got.mean.lo, *want.mean.lo);
  EXPECT_EQ(*got.mean.hi, *want.mean.hi);
  EXPECT_EQ(*got.profit_factor.lo, *want.profit_factor.lo);
  EXPECT_EQ(*got.profit_factor.hi, *want.profit_factor.hi);
  EXPECT_EQ(got.profit_factor.valid_resamples, want.profit_factor.valid_resamples);
}

// A unit's accepted count is what indices_below takes from it.
TEST(ChaCha, AcceptedInUnitMatchesDraws) {
  for (const std::uint64_t n : {std::uint64_t{5}, std::uint64_t{100'000}, (std::uint64_t{1} << 31) + 1,
                                (std::uint64_t{1} << 40) + 7}) {
    ChaCha8 counter = seeded_chacha8(99);
    ChaCha8 drawer = seeded_chacha8(99);
    for (std::uint64_t unit = 0; unit < 20; ++unit) {
      // Only the count is asked of this generator; the indices themselves come from the second
      // one, so the two ways of reading a unit are compared.
      const std::uint32_t accepted = counter.accepted_in_unit(n, unit);
      // Drawing the unit's accepted count leaves the stream at the next unit's start.
      std::vector<std::uint64_t> got(accepted + 1);
      // Needed on every pass, because the extra draw of the pass before has already read into this
      // unit.
      drawer.seek_unit(unit);
      drawer.indices_below(n, got);
      ChaCha8 next = seeded_chacha8(99);
      next.seek_unit(unit + 1);
      std::vector<std::uint64_t> first(1);
      next.indices_below(n, first);
      // The one index beyond the accepted count must be the first one of the following unit. A
      // count too low or too high would put a different draw in the last place.
      EXPECT_EQ(got.back(), first[0]) << n << " " << unit;
    }
  }
}

TEST(Wilson, EdgesAndBreakevens) {
  struct Case {
    int wins, losses, breakevens;
    double c;
    bool present;
    double lo, hi, estimate;
  };
  // Marks a bound that is not checked; no real bound can be negative.
  const double kAny = -1;
  // With no wins the lower bound must be exactly 0, and with no losses the upper exactly 1, with
  // no rounding residue. Breakevens count in the denominator: 3 wins, 2 losses and 5 breakevens
  // give 3/10, not 3/5. No trades, or a confidence of 1, whose normal quantile is infinite, give
  // no interval.
  for (const Case& c : {Case{0, 10, 0, 0.95, true, 0.0, kAny, 0.0}, Case{10, 0, 0, 0.95, true, kAny, 1.0, 1.0},
                        Case{3, 2, 5, 0.95, true, kAny, kAny, 0.3}, Case{0, 0, 0, 0.95, false, 0, 0, 0},
                        Case{1, 1, 0, 1.0, false, 0, 0, 0}}) {
    std::vector<AnalysisTrade> ts;
    int id = 0;
    for (int i = 0; i < c.wins; ++i) {
      ++id;
      ts.push_back(closed(id, "1", 1000 + id));
    }
    for (int i = 0; i < c.losses; ++i) {
      ++id;
      ts.push_back(closed(id, "-1", 1000 + id));
    }
    for (int i = 0; i < c.breakevens; ++i) {
      ++id;
      ts.push_back(closed(id, "0", 1000 + id));
    }
    const auto w = wilson_win_rate_ci(ts, c.c);
    ASSERT_EQ(w.has_value(), c.present) << c.wins << "/" << c.losses;
    if (!w) continue;
    EXPECT_DOUBLE_EQ(w->estimate, c.estimate);
    if (c.lo != kAny) {
      EXPECT_EQ(w->lo, c.lo);
    }
    if (c.hi != kAny) {
      EXPECT_EQ(w->hi, c.hi);
    }
  }
  std::vector<AnalysisTrade> ts;
  for (int i = 0; i < 10; ++i) ts.push_back(closed(i, i < 6 ? "1" : "-1", 1000 + i));
  const auto w = wilson_win_rate_ci(ts, 0.95);
  // With z about 1.96 and 6 wins in 10, the centre is (0.6 + 0.192) / 1.384 = 0.572 and the half
  // width 0.260, hence 0.313 to 0.832.
  EXPECT_NEAR(w->lo, 0.313, 5e-4);
  EXPECT_NEAR(w->hi, 0.832, 5e-4);
}

TEST(Bootstrap, Reasons) {
  const std::vector<double> four{1, 2, 3, 4};
  BootstrapInterval b = bootstrap_interval(four, BootstrapStatistic::Mean, 100, 0.95, 1);
  EXPECT_EQ(b.note_it, "Non calcolabile: servono almeno 5 osservazioni (disponibili: 4)");
  EXPECT_FALSE(b.lo);
  // The estimate is still given when the interval is not: (1 + 2 + 3 + 4) / 4.
  EXPECT_EQ(b.estimate, 2.5);
  const std::vector<double> gains{1, 2, 3, 4, 5, 6};
  b = bootstrap_interval(gains, BootstrapStatistic::ProfitFactor, 100, 0.95, 1);
  EXPECT_FALSE(b.estimate);
  EXPECT_EQ(b.note_it, "Non calcolabile: statistica non definita in troppi ricampionamenti (es. nessuna perdita)");
  b = bootstrap_interval(gains, BootstrapStatistic::Mean, 0, 0.95, 1);
  EXPECT_EQ(b.note_it, "Non calcolabile: livello di confidenza o numero di ricampionamenti non valido");
  // One loss among 30 values: a resample misses it with probability (29/30)^30, about 0.36. Some
  // resamples are then excluded, but fewer than half, so the bounds exist along with a note that
  // counts the exclusions.
  std::vector<double> one_loss(29, 2.0);
  one_loss.push_back(-5.0);
  b = bootstrap_interval(one_loss, BootstrapStatistic::ProfitFactor, 1000, 0.95, 7);
  ASSERT_TRUE(b.lo);
  ASSERT_LT(b.valid_resamples, 1000u);
  EXPECT_EQ(b.note_it, fmt::format("{} ricampionamenti senza perdite esclusi", 1000 - b.valid_resamples));
  const BootstrapInterval again = bootstrap_interval(one_loss, BootstrapStatistic::ProfitFactor, 1000, 0.95, 7);
  EXPECT_EQ(again.lo, b.lo);
  EXPECT_EQ(again.hi, b.hi);
  std::vector<double> varied;
  for (int i = 0; i < 50; ++i) varied.push_back(i * 0.37 - 3.1);
  const BootstrapInterval s7 = bootstrap_interval(varied, BootstrapStatistic::Mean, 500, 0.95, 7);
  const BootstrapInterval s8 = bootstrap_interval(varied, BootstrapStatistic::Mean, 500, 0.95, 8);
  // Another seed has to move at least one bound; otherwise the seed would not be reaching the
  // draws.
  EXPECT_TRUE(s7.lo != s8.lo || s7.hi != s8.hi);
}

TEST(TwoSampleTests, NoResultCasesAndSmallExample) {
  const std::vector<double> one{1}, two{1, 2}, same{3, 3}, x{1, 2}, y{3, 4}, ones{1, 1};
  // A single value has no sample variance, and two constant samples have zero standard error, so t
  // is undefined in both cases.
  EXPECT_FALSE(welch_t_test(one, two));
  EXPECT_FALSE(welch_t_test(same, same));
  const auto m = mann_whitney_u(x, y);
  ASSERT_TRUE(m);
  // No value of the first sample exceeds any of the second, so U is 0 against an expected 2. With
  // the continuity correction z = (0 - 2 + 0.5) / 1.291 = -1.16, which gives a two-sided p of
  // 0.245.
  EXPECT_EQ(m->u, 0.0);
  EXPECT_LT(m->z, 0.0);
  EXPECT_NEAR(m->p, 0.245, 1e-3);
  // When all values are tied the variance of U is zero, so there is no z to compute.
  EXPECT_FALSE(mann_whitney_u(ones, ones));
  EXPECT_FALSE(mann_whitney_u({}, y));
}

TEST(BenjaminiHochberg, InvalidValuesSortLast) {
  const std::vector<double> p{0.01, 0.04, 0.03};
  const auto q = benjamini_hochberg(p, 0.05);
  // With three values, 0.01 * 3 / 1 = 0.03 and 0.04 * 3 / 3 = 0.04. The middle one, 0.03 * 3 / 2 =
  // 0.045, is lowered to 0.04 so that q never falls as p grows.
  EXPECT_DOUBLE_EQ(q[0].q_value, 0.03);
  EXPECT_DOUBLE_EQ(q[1].q_value, 0.04);
  EXPECT_DOUBLE_EQ(q[2].q_value, 0.04);
  for (const auto& a : q) EXPECT_TRUE(a.significant);
  // A value above 1 and a NaN take the ranks after the valid one, and the value above 1 ends with
  // q = 1 and is not significant.
  const std::vector<double> bad{0.01, 1.2, std::nan("")};
  const auto r = benjamini_hochberg(bad, 0.05);
  EXPECT_EQ(r[1].q_value, 1.0);
  EXPECT_FALSE(r[1].significant);
  EXPECT_EQ(r[0].rank, 1u);
  EXPECT_EQ(r[1].rank, 2u);
  EXPECT_EQ(r[2].rank, 3u);
}

TEST(Rolling, TradeWindows) {
  std::vector<AnalysisTrade> ts;
  for (int i = 0; i < 19; ++i) ts.push_back(closed(i + 1, i % 3 == 0 ? "-2" : "3", utc_ms(2024, 1, 1) + i));
  // A window gives a point only once it is full: 19 trades give none, the twentieth gives one,
  // labelled with the id of its last trade.
  EXPECT_TRUE(rolling_window_stats(ts, 20).empty());
  ts.push_back(closed(20, "-4", utc_ms(2024, 1, 1) + 19));
  auto pts = rolling_window_stats(ts, 20);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].trade_id, 20);
  // Three windows of 3 over 5 trades: drawdown from a zero start, sums slide.
  std::vector<AnalysisTrade> small{closed(1, "-1", 10), closed(2, "2", 20), closed(3, "-3", 30),
                                   closed(4, "1", 40), closed(5, "1", 50)};
  pts = rolling_window_stats(small, 3);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].net.to_string(), "-2");
  EXPECT_EQ(pts[0].max_drawdown.to_string(), "3");  // 0 -> -1 -> 1 -> -2
  // The second window holds 2, -3 and 1: gains of 3 over losses of 3.
  EXPECT_EQ(pts[1].profit_factor->to_string(), "1");
  // Win rates are percentages: two wins out of three.
  EXPECT_EQ(pts[2].win_rate->to_string(), "66.666666666666666666666666667");
  EXPECT_EQ(pts[2].max_drawdown.to_string(), "3");
  EXPECT_TRUE(pts[2].sharpe);
  EXPECT_FALSE(pts[0].date);
  // Mixed scales, and nets too wide for a common integer scale.
  std::vector<AnalysisTrade> mixed{closed(1, "-1.5", 10), closed(2, "2", 20), closed(3, "-0.25", 30)};
  EXPECT_EQ(rolling_window_stats(mixed, 3)[0].max_drawdown.to_string(), "1.5");
  std::vector<AnalysisTrade> wide{closed(1, "-7922816251426433759354395", 10),
                                  closed(2, "0.0000000000000000000000000001", 20)};
  // The loss comes first, so the drawdown is its full size, and the tiny gain after it must not
  // change a digit.
  EXPECT_EQ(rolling_window_stats(wide, 2)[0].max_drawdown.to_string(), "7922816251426433759354395");
}

TEST(Rolling, DayWindowsCoverEmptyDays) {
  const core::TimeZone rome = *core::TimeZone::from_name("Europe/Rome");
  std::vector<AnalysisTrade> ts{closed(1, "5", utc_ms(2024, 3, 1, 12)), closed(2, "-2", utc_ms(2024, 3, 10, 12))};
  const auto pts = rolling_day_windows(ts, 7, rome);
  // The first window covers 1 to 7 March and the last 4 to 10 March, one point per day, so four
  // points.
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts[0].date, "2024-03-07");
  EXPECT_EQ(pts[0].trades, 1u);
  EXPECT_EQ(pts[0].time, utc_ms(2024, 3, 6, 23));  // local midnight
  EXPECT_EQ(pts[2].date, "2024-03-09");
  // This window runs from 3 to 9 March and holds no trade. Sums are then zero, while ratios, which
  // would divide by zero, are absent.
  EXPECT_EQ(pts[2].trades, 0u);
  EXPECT_EQ(pts[2].net.to_string(), "0");
  EXPECT_EQ(pts[2].max_drawdown.to_string(), "0");
  EXPECT_FALSE(pts[2].win_rate || pts[2].profit_factor || pts[2].expectancy || pts[2].sharpe);
  // Only the loss of 10 March is left in the last window; the gain of 1 March is out and cannot
  // cushion the fall from zero.
  EXPECT_EQ(pts[3].max_drawdown.to_string(), "2");
  EXPECT_FALSE(pts[3].trade_id);
}

// The expectancy is the window's normalised net over N: the same window gives
// the same text whatever trades lie outside it.
TEST(Rolling, ExpectancyTextFollowsTheWindowOnly) {
  std::vector<AnalysisTrade> ts{closed(1, "1.2345", 10), closed(2, "2", 20), closed(3, "-0.5", 30),
                                closed(4, "3.50", 40)};
  // With windows of one trade, net and expectancy must print alike, and 3.50 loses its trailing
  // zero. The four decimals of the first trade must not widen the text of the others.
  const auto pts = rolling_window_stats(ts, 1);
  ASSERT_EQ(pts.size(), 4u);
  struct Case {
    std::size_t point;
    const char* net;
    const char* expectancy;
  };
  for (const Case& c : {Case{0, "1.2345", "1.2345"}, Case{1, "2", "2"}, Case{2, "-0.5", "-0.5"},
                        Case{3, "3.5", "3.5"}}) {
    EXPECT_EQ(pts[c.point].net.to_string(), c.net) << c.point;
    ASSERT_TRUE(pts[c.point].expectancy) << c.point;
    EXPECT_EQ(pts[c.point].expectancy->to_string(), c.expectancy) << c.point;
  }
  // Wider windows: 2 + (-0.5) over 2 after the four-decimal trade has left.
  EXPECT_EQ(rolling_window_stats(ts, 2)[1].expectancy->to_string(), "0.75");

  const core::TimeZone utc = *core::TimeZone::from_name("UTC");
  std::vector<AnalysisTrade> days{closed(1, "1.5", utc_ms(2024, 3, 1, 10)), closed(2, "0.5", utc_ms(2024, 3, 1, 11)),
                                  closed(3, "0.25", utc_ms(2024, 3, 2, 11))};
  const auto dp = rolling_day_windows(days, 1, utc);
  ASSERT_EQ(dp.size(), 2u);
  EXPECT_EQ(dp[0].net.to_string(), "2");
  // Both trades of 1 March share the one-day window: (1.5 + 0.5) / 2.
  EXPECT_EQ(dp[0].expectancy->to_string(), "1");
  EXPECT_EQ(dp[1].expectancy->to_string(), "0.25");
}

}  // namespace
}  // namespace kavro::engine
