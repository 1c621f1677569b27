#include "kavro/intel/lookup.hpp"

namespace kavro::intel {

AnswerLookupTables answer_lookup_tables(const capital::ViewDataset& dataset) {
  AnswerLookupTables out;
  out.account_labels.reserve(dataset.accounts.size());
  for (const db::Account& a : dataset.accounts) out.account_labels.insert_or_assign(a.id, a.name);
  for (const db::Trade& t : dataset.trades) {
    if (t.strategy) out.journal_strategies.insert_or_assign(t.key, *t.strategy);
  }
  return out;
}

}  // namespace kavro::intel
