// The records of the prop-firm request bodies: what the evaluation reads
// from the database and one entry of the prop overview.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/prop/prop_rules.hpp"

namespace kavro::app {

struct PropInputs {
  std::vector<db::Trade> trades;               // what the evaluation reads of them, by close then id
  std::vector<db::StoredLedgerEntry> ledger;   // by time, then id
  std::vector<db::EquitySnapshot> snapshots;   // by time
  std::set<std::int64_t> attributed_ledger_ids;
};

struct PropOverviewEntry {
  db::Account account;
  std::optional<core::PropRuleSet> rules;  // the newest version
  std::uint32_t versions = 0;
  std::optional<engine::PropEvaluation> evaluation;
};

}  // namespace kavro::app
