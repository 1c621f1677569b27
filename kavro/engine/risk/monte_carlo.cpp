#include "kavro/engine/risk/monte_carlo.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "kavro/core/decimal.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/engine/random.hpp"

namespace kavro::engine {
namespace {

constexpr std::uint32_t kMaxCheckpoints = 250;

// The five percentiles of values by linear interpolation between the order
// statistics at q × (n − 1); nth_element picks the same values a full sort
// would, without sorting.
MonteCarloBand band_of(std::uint32_t step, std::vector<double>& v) {
  MonteCarloBand b;
  b.step = step;
  const std::size_t n = v.size();
  const auto at = [&](double q) {
    const double pos = q * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = lo + 1 < n && pos > static_cast<double>(lo) ? lo + 1 : lo;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double vlo = v[lo];
    double vhi = vlo;
    if (hi != lo) vhi = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(hi), v.end());
    return vlo + (vhi - vlo) * (pos - static_cast<double>(lo));
  };
  b.p5 = at(0.05);
  b.p25 = at(0.25);
  b.p50 = at(0.5);
  b.p75 = at(0.75);
  b.p95 = at(0.95);
  return b;
}

std::uint32_t saturate_u32(std::size_t n) {
  return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n);
}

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

std::vector<const AnalysisTrade*> closed_with_result(std::span<const AnalysisTrade> trades) {
  std::vector<const AnalysisTrade*> out;
  for (const AnalysisTrade& t : trades) {
    if (t.status == core::TradeStatus::Closed && t.close_time && t.net) out.push_back(&t);
  }
  const auto by_close = [](const AnalysisTrade* a, const AnalysisTrade* b) {
    if (*a->close_time != *b->close_time) return *a->close_time < *b->close_time;
    return a->trade_id < b->trade_id;
  };
  // Views usually hold their trades in close order already; the check is one
  // pass where the sort is several, and a sorted list stays as it is.
  if (!std::is_sorted(out.begin(), out.end(), by_close)) std::stable_sort(out.begin(), out.end(), by_close);
  return out;
}

std::vector<std::uint32_t> monte_carlo_checkpoints(std::uint32_t m) {
  std::vector<std::uint32_t> steps;
  if (m <= kMaxCheckpoints) {
    for (std::uint32_t j = 1; j <= m; ++j) steps.push_back(j);
    return steps;
  }
  for (std::uint32_t k = 1; k <= kMaxCheckpoints; ++k) {
    const auto s = static_cast<std::uint32_t>(static_cast<core::Uint128>(k) * m / kMaxCheckpoints);
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  }
  return steps;
}

std::expected<MonteCarloResult, EngineError> simulate_equity_paths(std::span<const double> values,
                                                                   const core::MonteCarloOptions& o) {
  const std::size_t n = values.size();
  if (n < kMinSimulationSamples) {
    return std::unexpected(
        EngineError::insufficient(count_text(kMinSimulationSamples, n, "servono almeno {} operazioni (disponibili: {})")));
  }
  if (o.paths == 0) return std::unexpected(EngineError::invalid("il numero di percorsi deve essere positivo"));
  const std::uint32_t m = o.trades_per_path.value_or(saturate_u32(n));
  if (m == 0) {
    return std::unexpected(EngineError::invalid("il numero di operazioni per percorso deve essere positivo"));
  }
  if (static_cast<std::uint64_t>(o.paths) * m > kMaxSimulationDraws) {
    return std::unexpected(
        EngineError::invalid("simulazione troppo grande: ridurre percorsi o operazioni per percorso"));
  }
  const bool net = o.source == core::McSource::NetPnl;
  const double s = net && o.initial_capital ? o.initial_capital->to_double() : 0.0;
  const bool track_pct = s > 0.0;
  std::optional<double> threshold;
  if (o.drawdown_threshold) threshold = o.drawdown_threshold->abs().to_double();
  const std::optional<double> threshold_pct = o.drawdown_threshold_pct;

  const std::vector<std::uint32_t> checkpoints = monte_carlo_checkpoints(m);
  const std::size_t paths = o.paths;
  // equities[c * paths + p]: path p's equity at checkpoint c.
  std::vector<double> equities(checkpoints.size() * paths);
  std::vector<double> finals(paths), drawdowns(paths), drawdowns_pct;
  if (track_pct) drawdowns_pct.resize(paths);
  std::uint32_t losses = 0, over_threshold = 0, over_threshold_pct = 0;

  ChaCha8 rng = seeded_chacha8(o.seed);
  std::vector<std::uint64_t> idx(m);
  const double* v = values.data();
  for (std::size_t p = 0; p < paths; ++p) {
    // A path's indices are the next M draws of the one stream, in order.
    rng.indices_below(n, idx);
    double e = s, h = s, d = 0.0, dp = 0.0;
    std::size_t c = 0;
    for (std::uint32_t j = 0; j < m; ++j) {
      e = e + v[idx[j]];
      h = std::max(h, e);
      if (track_pct) dp = std::max(dp, (h - e) / h * 100.0);
      d = std::max(d, h - e);
      if (j + 1 == checkpoints[c]) {
        equities[c * paths + p] = e;
        if (c + 1 < checkpoints.size()) ++c;
      }
    }
    finals[p] = e;
    drawdowns[p] = d;
    if (track_pct) drawdowns_pct[p] = dp;
    if (e < s) ++losses;
    if (threshold && d >= *threshold) ++over_threshold;
    if (threshold_pct && track_pct && dp >= *threshold_pct) ++over_threshold_pct;
  }

  MonteCarloResult r;
  r.source = o.source;
  r.paths = o.paths;
  r.trades_per_path = m;
  r.sample_size = saturate_u32(n);
  r.seed = o.seed;
  r.start_equity = s;
  r.bands.reserve(checkpoints.size() + 1);
  r.bands.push_back({0, s, s, s, s, s});
  std::vector<double> column(paths);
  for (std::size_t c = 0; c < checkpoints.size(); ++c) {
    std::copy_n(equities.begin() + static_cast<std::ptrdiff_t>(c * paths), paths, column.begin());
    r.bands.push_back(band_of(checkpoints[c], column));
  }
  r.max_drawdown_histogram = histogram_bins(drawdowns);
  r.final_equity = *percentile_bands(finals);
  r.max_drawdown = *percentile_bands(drawdowns);
  if (track_pct) r.max_drawdown_pct = percentile_bands(drawdowns_pct);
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
                                                             const core::MonteCarloOptions& o) {
  const std::vector<const AnalysisTrade*> closed = closed_with_result(trades);
  std::vector<double> values;
  values.reserve(closed.size());
  auto quality = core::DataQuality::Complete;
  const bool r_multiple = o.source == core::McSource::RMultiple;
  for (const AnalysisTrade* t : closed) {
    const std::optional<core::Decimal>& x = r_multiple ? t->r_multiple : t->net;
    if (!x) continue;
    values.push_back(x->to_double());
    quality = std::max(quality, t->quality);
  }
  if (r_multiple && values.size() < kMinSimulationSamples) {
    return std::unexpected(EngineError::insufficient(
        count_text(kMinSimulationSamples, values.size(),
                   "servono almeno {} operazioni con stop loss iniziale registrato (disponibili: {})")));
  }
  if (values.size() < kMinSimulationSamples) {
    // Fewer trades than needed because closed ones were left out: say so.
    const ExcludedTrades excluded = excluded_closed_trades(trades);
    if (excluded.count > 0) {
      return std::unexpected(EngineError::insufficient(
          count_text(kMinSimulationSamples, values.size(), "servono almeno {} operazioni (disponibili: {})") + "; " +
          excluded_trades_reason(excluded)));
    }
  }
  auto r = simulate_equity_paths(values, o);
  if (r) r->quality = quality;
  return r;
}

namespace {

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
  w.close();
}

}  // namespace kavro::engine
