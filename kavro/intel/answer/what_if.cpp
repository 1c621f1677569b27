// The fee-savings what-if and the per-strategy trend of recent results.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/core.h>

#include "kavro/intel/answer/answer_detail.hpp"
#include "kavro/intel/answer/formatting.hpp"
#include "kavro/intel/format.hpp"

namespace kavro::intel {
namespace {

// Exact sums; a sum that would leave the decimal range keeps its last value.
void add_to(core::Decimal& sum, const core::Decimal& x) {
  if (auto r = core::Decimal::checked_add(sum, x)) sum = *r;
}

// The exact binary value of a double as money; zero when it is not finite
// or too large for a decimal.
std::string mean_text(double mean, std::string_view currency) {
  return money_text(core::Decimal::from_double_exact(mean).value_or(core::Decimal{}), currency);
}

}  // namespace

// Sorts the trades by the size of their gross result, takes the p percent closest to zero and sums
// their costs, gross and net. The sentence then tells what leaving those trades out would have
// changed.
void answer_fee_savings(const AnswerState& s, QuestionAnswer& answer) {
  // Without a percentage the question means 20. Others are held between 1 and 90, so 0 counts as 1
  // and 100 as 90.
  std::uint32_t p = s.plan.reduction_pct.value_or(20);
  p = std::clamp<std::uint32_t>(p, 1, 90);
  TradeRefs candidates;
  for (const TradeRef t : s.selection) {
    // The sort and the sums below dereference both figures, so a trade that lacks one can't be a
    // candidate. The percentage is taken of the candidates, not of the whole selection.
    if (t->gross && t->fees) candidates.push_back(t);
  }
  // Trades of equal size keep their selection order, so the same selection picks the same trades
  // each time.
  std::ranges::stable_sort(candidates, [](TradeRef a, TradeRef b) {
    return core::Decimal::compare(a->gross->abs(), b->gross->abs()) < 0;
  });
  const std::size_t m = candidates.size();
  // (p * m) / 100 in that order: p / 100 * m makes 7 % of 100 come out above 7.
  const double share = std::ceil(static_cast<double>(p) * static_cast<double>(m) / 100.0);
  const std::size_t k = std::min(m, static_cast<std::size_t>(share));
  core::Decimal costs, gross, net;
  for (std::size_t i = 0; i < k; ++i) {
    add_to(costs, *candidates[i]->fees);
    add_to(gross, *candidates[i]->gross);
    add_to(net, *candidates[i]->net);
  }
  // The net is negated because leaving trades out removes their result: if they made -3 together,
  // the net P&L changes by +3.
  answer.text_it = fmt::format(
      "Ipotesi: evitando il {}% delle operazioni con il risultato lordo più vicino a zero ({} su {}), avresti pagato {} "
      "{} in meno di costi. Quelle operazioni avevano però un P&L lordo complessivo di {}, quindi il P&L netto sarebbe "
      "cambiato di {} ({}).",
      p, count_it(k), count_it(m), format_decimal_it(costs, 2), s.context.currency, money_text(gross, s.context.currency),
      money_text(-net, s.context.currency), s.scope);
  answer.notes_it.push_back(
      "Simulazione semplificata: assume che tutte le altre operazioni restino identiche. Non è una previsione né un "
      "consiglio operativo.");
  // The sample is the set of all candidates, while the keys below cover just the excluded trades.
  answer.evidence.sample_size = static_cast<std::uint32_t>(std::min<std::size_t>(m, UINT32_MAX));
  answer.evidence.trade_keys.clear();
  // Starts from the excluded trade with the largest gross size and goes towards zero, for at most
  // 200 keys.
  for (std::size_t i = 0; i < k && i < 200; ++i) answer.evidence.trade_keys.push_back(candidates[k - 1 - i]->key);
  answer.evidence.method_it =
      "Esclusione ipotetica delle operazioni con |P&L lordo| più basso; costi = commissioni + funding + swap "
      "attribuiti.";
  answer.hypothetical = true;
}

// Makes one row per result, in the order of results. The caller's column titles rely on the cell
// order: recent mean, earlier mean, q, number of trades.
std::vector<AnswerRow> strategy_trend_rows(std::span<const StrategyTrendResult> results,
                                           std::span<const engine::BhAdjusted> q_values, std::string_view currency,
                                           const core::TradeFilter& base) {
  std::vector<AnswerRow> rows;
  rows.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const StrategyTrendResult& r = results[i];
    // A result with no matching entry keeps q = 1, which reads as no evidence of a change.
    double q = 1;
    for (const engine::BhAdjusted& e : q_values) {
      // The index names the position of the result the q-value belongs to, so this lookup doesn't
      // depend on the order of q_values.
      if (e.index == i) {
        q = e.q_value;
        break;
      }
    }
    AnswerRow row;
    row.cells = {r.name, mean_text(r.test.mean_1, currency), mean_text(r.test.mean_2, currency),
                 format_decimal_it(core::Decimal::from_double_exact(q).value_or(core::Decimal::from_i64(1)), 3),
                 fmt::format("{}", r.trade_count)};
    core::TradeFilter group;
    group.strategies = {r.name};
    row.filter = row_filter(base, group);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Groups the selected trades by their journal strategy, leaves the test to strategy_trends and
// names the strategies that deteriorated() accepts. Trades without a journal strategy are left
// out.
void answer_strategy_trend(const AnswerState& s, QuestionAnswer& answer) {
  std::map<std::string, TradeRefs> by_strategy;
  for (const TradeRef t : s.selection) {
    const auto it = s.context.journal_strategies.find(t->key);
    if (it != s.context.journal_strategies.end()) by_strategy[it->second].push_back(t);
  }
  // The map is moved from here; the rest of the method works from trends alone.
  const StrategyTrends trends = strategy_trends(std::move(by_strategy));
  const std::vector<StrategyTrendResult>& results = trends.results;
  // Also empty when strategies were long enough but the Welch test gave no result for them.
  if (results.empty()) {
    answer.text_it = fmt::format(
        "Nessuna strategia annotata con almeno 20 operazioni ({}): annota la strategia nel Trading Journal per "
        "abilitare questa analisi.",
        s.scope);
    return;
  }
  const std::vector<engine::BhAdjusted>& q = trends.q_values;
  std::vector<std::string> worse;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The same rule that check_strategies uses for its decline sentence, so answers and insight
    // cards judge a strategy alike.
    if (deteriorated(results[i], trend_q(trends, i))) worse.push_back(results[i].name);
  }
  if (!worse.empty()) {
    std::string names;
    // The separator goes in front of each name but the first, so a single name stands without a
    // comma.
    for (std::size_t i = 0; i < worse.size(); ++i) names += (i > 0 ? ", " : "") + worse[i];
    answer.text_it =
        worse.size() == 1
            ? fmt::format("1 strategia mostra un peggioramento statisticamente significativo: {} ({}).", names, s.scope)
            : fmt::format("{} strategie mostrano un peggioramento statisticamente significativo: {} ({}).",
                          worse.size(), names, s.scope);
  } else {
    answer.text_it = fmt::format(
        "Nessuna strategia mostra un peggioramento statisticamente significativo tra le operazioni recenti e quelle "
        "precedenti ({} {}; {}).",
        results.size(), results.size() == 1 ? "strategia analizzata" : "strategie analizzate", s.scope);
  }
  AnswerTable table;
  table.columns = {"Strategia", "Media recente", "Media precedente", "q (BH)", "Operazioni"};
  table.rows = strategy_trend_rows(results, q, s.context.currency, answer.evidence.filter);
  answer.table = std::move(table);
  answer.notes_it.push_back(
      "Confronto tra l'ultimo terzo delle operazioni di ogni strategia e le precedenti (Welch t-test, correzione "
      "Benjamini\u2013Hochberg). È un'associazione temporale, non una causa.");
  answer.evidence.method_it = "Welch t-test per strategia, q-value < 0,10.";
}

}  // namespace kavro::intel
