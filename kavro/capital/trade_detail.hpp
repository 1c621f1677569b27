// The trade-detail view: the broad lists the loader fetched for one trade
// (the instrument's orders and level events, the account's ledger rows and
// warnings, the fills) narrowed to what belongs to the trade. Pure; cannot
// fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::capital {

struct TradeDetailInputs {
  db::Trade trade;
  db::StoredInstrument instrument;
  db::Account account;
  std::vector<db::TradeLeg> legs;  // leg order
  std::optional<db::JournalEntry> journal;
  std::vector<db::StoredExecution> executions;
  std::vector<std::int64_t> ledger_ids;  // the trade's ledger links
  std::vector<db::StoredLedgerEntry> ledger;
  std::vector<db::LevelEvent> level_events;
  std::vector<db::Order> orders;
  // (instrument id, warning) of the account.
  std::vector<std::pair<std::int64_t, db::ReconstructionWarning>> warnings;
};

struct TradeFill {
  db::TradeLeg leg;
  db::StoredExecution execution;
};

struct TradeDetailView {
  db::Trade row;
  db::StoredInstrument instrument;
  db::Account account;
  std::vector<TradeFill> fills;
  std::vector<db::StoredLedgerEntry> costs;
  std::vector<db::LevelEvent> level_events;
  std::vector<db::Order> orders;
  std::optional<db::JournalEntry> journal;
  std::vector<std::string> warnings;
};

// Costs: linked ledger rows from one millisecond before the open to the
// close; level events up to the close, those without a position id from a
// minute before the open; orders by the fills' order ids, else by position
// id; warnings of the instrument naming one of the legs' fills.
[[nodiscard]] TradeDetailView build_trade_detail_view(TradeDetailInputs in);

}  // namespace kavro::capital
