/*
 * Estimates the chance of ruin by drawing past results at random, with replacement, and walking
 * equity forward from the starting capital. The options are checked first, then the sample is
 * collected: net amounts for the fixed-amount model, R multiples for the fractional one. Each path
 * stops at the first step at or below the ruin level, and the share of stopped paths is the
 * probability. One generator seeded from the options serves the paths in turn, so equal input
 * gives equal figures. The result also carries the Italian texts that explain it, and the JSON
 * writer prints it field by field.
 */
#include "kavro/engine/risk/risk_of_ruin.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/core.h>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/risk/monte_carlo.hpp"
#include "kavro/engine/random.hpp"

namespace kavro::engine {

// The buffer holds the 309 integer digits of the largest double plus the usual few decimals; a
// request that does not fit falls back to fmt's default form. Exact ties go to the even digit, so
// 0.125 with two decimals gives 0.12.
std::string fixed_decimals(double v, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return {buf, r.ptr};
}

std::string shortest_plain(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return {buf, r.ptr};
}

namespace {

std::uint32_t saturate_u32(std::size_t n) {
  return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n);
}

// The exact mean of the amounts, then the nearest double; nothing on
// decimal overflow.
std::optional<double> decimal_mean(std::span<const core::Decimal> xs) {
  core::Decimal sum;
  for (const core::Decimal& x : xs) {
    auto s = core::Decimal::checked_add(sum, x);
    if (!s) return std::nullopt;
    sum = *s;
  }
  const core::Decimal count = core::Decimal::from_u64(xs.size());
  auto mean = core::Decimal::checked_div(sum, count);
  if (!mean) return std::nullopt;
  return mean->to_double();
}

}  // namespace

// The order of the checks decides which message a request with several faults gets: capital,
// threshold, zero paths, risk per trade, sample size, then the upper limits.
std::expected<RiskOfRuinResult, EngineError> risk_of_ruin(std::span<const AnalysisTrade> trades,
                                                          const core::RiskOfRuinOptions& o) {
  if (!o.capital || !o.capital->is_positive()) {
    return std::unexpected(EngineError::insufficient("capitale iniziale non disponibile"));
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. 100 is
  // allowed and puts the ruin level at zero.
  if (!(o.ruin_threshold_pct > 0.0 && o.ruin_threshold_pct <= 100.0)) {
    return std::unexpected(EngineError::invalid("la soglia di rovina deve essere compresa tra 0 e 100%"));
  }
  // The number of paths is the divisor of the probability.
  if (o.paths == 0) return std::unexpected(EngineError::invalid("il numero di percorsi deve essere positivo"));

  const std::vector<const AnalysisTrade*> closed = closed_with_result(trades);
  const double capital = o.capital->to_double();
  const bool fractional = o.model == core::RuinModel::FixedFractional;
  std::vector<double> sample;
  sample.reserve(closed.size());
  auto quality = core::DataQuality::Complete;
  std::vector<core::Decimal> risks;
  for (const AnalysisTrade* t : closed) {
    // A trade without the value its model needs is skipped entirely, so it adds neither to the
    // quality nor to the mean risk.
    const std::optional<core::Decimal>& x = fractional ? t->r_multiple : t->net;
    if (!x) continue;
    sample.push_back(x->to_double());
    quality = std::max(quality, t->quality);
    if (t->risk) risks.push_back(*t->risk);
  }

  RiskOfRuinResult r;
  double p = 0.0;
  if (fractional) {
    if (o.risk_per_trade_pct) {
      p = *o.risk_per_trade_pct;
      r.risk_source_it = "Rischio per operazione impostato dall'utente";
    } else {
      if (risks.empty()) return std::unexpected(EngineError::insufficient("nessuna operazione con rischio iniziale noto"));
      // A sum beyond the decimal range is far above any capital's 100 %.
      const std::optional<double> mean = decimal_mean(risks);
      // Mean risk 25 on capital 1000 gives 2.5. The infinite value stands for an overflowed sum
      // and fails the range check below, so the caller gets the message about the risk's range.
      p = mean ? *mean / capital * 100.0 : HUGE_VAL;
      r.risk_source_it = fmt::format(
          "Rischio medio storico per operazione ({} operazioni) rispetto al capitale", risks.size());
    }
    // Both ends are excluded: at 100 % a single result of -1R would already bring the equity to
    // zero.
    if (!(p > 0.0 && p < 100.0)) {
      return std::unexpected(EngineError::invalid("il rischio per operazione deve essere compreso tra 0 e 100%"));
    }
    r.risk_per_trade_pct = p;
  }
  const std::size_t n = sample.size();
  if (n < kMinSimulationSamples) {
    std::string text = fmt::format("servono almeno {} operazioni (disponibili: {})", kMinSimulationSamples, n);
    // Fewer trades than needed because closed ones were left out: say so.
    if (const ExcludedTrades excluded = excluded_closed_trades(trades); excluded.count > 0) {
      text += "; " + excluded_trades_reason(excluded);
    }
    return std::unexpected(EngineError::insufficient(std::move(text)));
  }
  // A horizon of 0 is raised to one trade; without one, a path is as long as the sample.
  const std::uint32_t horizon = o.horizon_trades ? std::max<std::uint32_t>(*o.horizon_trades, 1) : saturate_u32(n);
  // Unbounded runs would hold the request's thread for hours.
  if (o.paths > kMaxRuinPaths) return std::unexpected(EngineError::invalid("numero di simulazioni: 1–50.000"));
  // Widened before multiplying: 50,000 paths of 100,000 trades are 5,000,000,000 draws, more than
  // 32 bits hold.
  if (static_cast<std::uint64_t>(o.paths) * horizon > kMaxSimulationDraws) {
    return std::unexpected(
        EngineError::invalid("simulazione troppo grande: ridurre percorsi o operazioni per percorso"));
  }

  // A threshold of 12.5 % on capital 1000 gives 875.
  const double level = (1.0 - o.ruin_threshold_pct / 100.0) * capital;
  ChaCha8 rng = seeded_chacha8(o.seed);
  std::vector<double> ruined_at;
  const double* v = sample.data();
  for (std::uint32_t path = 0; path < o.paths; ++path) {
    double e = capital;
    for (std::uint32_t step = 1; step <= horizon; ++step) {
      // A ruined path breaks off and the next one goes on from the following draw, so changing the
      // order or number of draws changes the figures for a given seed.
      const double x = v[rng.index_below(n)];
      if (fractional) {
        // With p = 2.5 a result of -2R multiplies the current equity by 0.95.
        e = e * (x * p / 100.0 + 1.0);
      } else {
        e = e + x;
      }
      if (e <= level) {
        ruined_at.push_back(static_cast<double>(step));
        break;
      }
    }
  }

  r.probability = static_cast<double>(ruined_at.size()) / static_cast<double>(o.paths);
  r.paths = o.paths;
  r.horizon_trades = horizon;
  r.sample_size = saturate_u32(n);
  r.model = o.model;
  r.ruin_threshold_pct = o.ruin_threshold_pct;
  r.ruin_level = level;
  // Median over ruined paths only, empty when there are none. Four ruins give q = 1.5, halfway
  // between the second and third sorted values.
  if (!ruined_at.empty()) {
    std::sort(ruined_at.begin(), ruined_at.end());
    const double q = static_cast<double>(ruined_at.size() - 1) * 0.5;
    const auto lo = static_cast<std::size_t>(std::floor(q));
    const auto hi = static_cast<std::size_t>(std::ceil(q));
    r.median_trades_to_ruin = ruined_at[lo] + (ruined_at[hi] - ruined_at[lo]) * (q - static_cast<double>(lo));
  }
  // The shared Monte Carlo assumptions come first, and the two lines specific to ruin follow them.
  r.assumptions_it = monte_carlo_assumptions();
  r.assumptions_it.push_back(fmt::format("Rovina: equity ≤ {} ({}% di perdita sul capitale iniziale).",
                                         fixed_decimals(level, 2), shortest_plain(o.ruin_threshold_pct)));
  if (fractional) {
    r.assumptions_it.push_back(fmt::format(
        "Rischio fisso del {}% dell'equity corrente per operazione, risultati in multipli di R.", fixed_decimals(p, 4)));
  } else {
    r.assumptions_it.push_back(
        "Dimensione delle posizioni costante: i risultati storici in denaro si sommano al capitale.");
  }
  r.quality = quality;
  return r;
}

void write_risk_of_ruin_json(std::string& out, const RiskOfRuinResult& r) {
  using namespace core::json;
  // Writes null for an empty value, so the key is present either way.
  const auto opt = [&](const std::optional<double>& x) {
    if (x) {
      write_double(out, *x);
    } else {
      out += "null";
    }
  };
  // Values written straight to out must directly follow their w.key call, since both append to the
  // same string.
  ObjectWriter w(out);
  w.key("probability");
  write_double(out, r.probability);
  write_u32_field(w, "paths", r.paths);
  write_u32_field(w, "horizonTrades", r.horizon_trades);
  write_u32_field(w, "sampleSize", r.sample_size);
  write_code_field(w, "model", r.model);
  w.key("ruinThresholdPct");
  write_double(out, r.ruin_threshold_pct);
  w.key("ruinLevel");
  write_double(out, r.ruin_level);
  w.key("riskPerTradePct");
  opt(r.risk_per_trade_pct);
  write_opt_string_field(w, "riskSourceIt", r.risk_source_it);
  w.key("medianTradesToRuin");
  opt(r.median_trades_to_ruin);
  write_string_list_field(w, "assumptionsIt", r.assumptions_it);
  write_code_field(w, "quality", r.quality);
  w.close();
}

}  // namespace kavro::engine
