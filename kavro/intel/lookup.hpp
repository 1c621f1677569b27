// The two lookup tables that answers and insights read beside a view's
// trades: the display name of every account, and the journal strategy of
// every trade that has one. Built from the view's dataset by one function,
// used by the question flow and the insights request alike.
#pragma once

#include <string>
#include <unordered_map>

#include "kavro/capital/view_dataset.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::intel {

// Account id to display name.
using AccountLabels = std::unordered_map<core::Uuid, std::string>;
// Trade key to the strategy written in its journal entry; trades without one are absent.
using JournalStrategies = std::unordered_map<std::string, std::string>;

struct AnswerLookupTables {
  AccountLabels account_labels;
  JournalStrategies journal_strategies;
};

// For every account of the dataset, in order, id -> name; for every trade
// row with a journal strategy, key -> strategy. A later entry for the same
// id or key replaces an earlier one. Their order carries no meaning.
[[nodiscard]] AnswerLookupTables answer_lookup_tables(const capital::ViewDataset& dataset);

}  // namespace kavro::intel
