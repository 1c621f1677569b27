/*
 * Makes one pass over the accounts and one over the trades, with keys taken from `trades` or, when
 * that is empty, from `converted`.
 */
#include "kavro/intel/lookup.hpp"

namespace kavro::intel {

AnswerLookupTables answer_lookup_tables(const capital::ViewDataset& dataset) {
  AnswerLookupTables out;
  out.account_labels.reserve(dataset.accounts.size());
  for (const db::Account& a : dataset.accounts) out.account_labels.insert_or_assign(a.id, a.name);
  const bool rows = !dataset.trades.empty();
  const std::size_t n = rows ? dataset.trades.size() : dataset.converted.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Tests that a strategy is present, not its text, so an empty one is stored too.
    if (const auto& strategy = capital::trade_strategy(dataset, i)) {
      out.journal_strategies.insert_or_assign(rows ? dataset.trades[i].key : dataset.converted[i].key, *strategy);
    }
  }
  return out;
}

}  // namespace kavro::intel
