/*
 * Turns stored trade rows into the dataset of a view and answers questions about it. A dataset
 * either holds full rows in trades, or leaves trades empty and relies on the journal columns plus
 * a source that reads rows again; the accessors choose by whether trades is empty. Place i means
 * the same trade in trades, converted and journal. assemble_view_dataset produces the second form
 * directly, and keep_journal_columns turns the first into the second. Groupings and exclusions are
 * computed from the converted trades through derived_figure and handed out by reference.
 */
#include "kavro/capital/view_dataset.hpp"

#include "kavro/engine/reconstruct/levels.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_set>
#include <variant>

namespace kavro::capital {

// Copies field by field, so a field added to both types keeps its default here until it gets a
// line. The row's strategy, tags and be_stop are not carried over.
engine::Trade engine_trade_from_row(const db::Trade& row) {
  engine::Trade t;
  t.id = row.id;
  t.key = row.key;
  t.account_id = row.account_id;
  t.instrument_id = row.instrument_id;
  t.symbol = row.symbol;
  t.market = row.market;
  t.asset_class = row.asset_class;
  t.direction = row.direction;
  t.status = row.status;
  t.open_time = row.open_time;
  t.close_time = row.close_time;
  t.entry_qty = row.entry_qty;
  t.exit_qty = row.exit_qty;
  t.max_qty = row.max_qty;
  t.avg_entry = row.avg_entry;
  t.avg_exit = row.avg_exit;
  t.contract_size = row.contract_size;
  t.gross_pnl = row.gross_pnl;
  t.commission = row.commission;
  t.funding = row.funding;
  t.swap = row.swap;
  t.other_fees = row.other_fees;
  t.net_pnl = row.net_pnl;
  t.pnl_currency = row.pnl_currency;
  t.reported_pnl = row.reported_pnl;
  t.return_pct = row.return_pct;
  t.risk_amount = row.risk_amount;
  t.r_multiple = row.r_multiple;
  t.outcome = row.outcome;
  t.quality = row.quality;
  t.quality_notes = row.quality_notes;
  t.initial_sl = row.initial_sl;
  t.initial_tp = row.initial_tp;
  return t;
}

// Sizes only the three per-row columns; the lists of distinct strategies and tag sets grow as new
// values appear.
void TradeJournalColumns::reserve(std::size_t n) {
  strategy_.reserve(n);
  tags_.reserve(n);
  be_stop_.reserve(n);
}

// Stores each distinct strategy and tag list once and gives the row a number for it. With k
// entries in strategies_, a new name gets number k and lands at place k; pushing it again finds k
// and adds nothing. Number 0 is what a row without a strategy, or without tags, receives.
void TradeJournalColumns::push(const std::optional<std::string>& strategy, const std::vector<std::string>& tags,
                               bool be_stop) {
  std::uint32_t strategy_at = 0;
  if (strategy) {
    auto [it, fresh] = strategy_ids_.try_emplace(*strategy, static_cast<std::uint32_t>(strategies_.size()));
    if (fresh) strategies_.push_back(strategy);
    strategy_at = it->second;
  }
  std::uint32_t tags_at = 0;
  if (!tags.empty()) {
    auto [it, fresh] = tag_ids_.try_emplace(tags, static_cast<std::uint32_t>(tag_lists_.size()));
    if (fresh) tag_lists_.push_back(tags);
    tags_at = it->second;
  }
  // All three columns grow by one on each call, even for a row with no journal data; that keeps
  // place i aligned with the trade.
  strategy_.push_back(strategy_at);
  tags_.push_back(tags_at);
  be_stop_.push_back(be_stop);
}

// The reference points into the dataset. One taken while trades holds rows does not survive
// keep_journal_columns, which frees them.
const std::optional<std::string>& trade_strategy(const ViewDataset& dataset, std::size_t i) {
  return dataset.trades.empty() ? dataset.journal.strategy(i) : dataset.trades[i].strategy;
}

const std::vector<std::string>& trade_tags(const ViewDataset& dataset, std::size_t i) {
  return dataset.trades.empty() ? dataset.journal.tags(i) : dataset.trades[i].tags;
}

bool trade_be_stop(const ViewDataset& dataset, std::size_t i) {
  return dataset.trades.empty() ? dataset.journal.be_stop(i) : dataset.trades[i].be_stop;
}

namespace {
// Ids per read of rows again: one short statement each.
constexpr std::size_t kRowsPerRead = 500;
}  // namespace

db::DbResult<std::vector<db::Trade>> trade_rows(const ViewDataset& dataset, std::span<const std::size_t> places) {
  std::vector<db::Trade> out;
  out.reserve(places.size());
  // With rows in memory they are copied and a place past the end is skipped. With neither rows nor
  // a source the result is empty, not an error.
  if (!dataset.trades.empty() || !dataset.stored_rows) {
    for (std::size_t i : places) {
      if (i < dataset.trades.size()) out.push_back(dataset.trades[i]);
    }
    return out;
  }
  std::vector<std::int64_t> ids;
  // 1,200 places make three reads, of 500, 500 and 200 ids.
  for (std::size_t from = 0; from < places.size(); from += kRowsPerRead) {
    ids.clear();
    for (std::size_t k = from; k < std::min(places.size(), from + kRowsPerRead); ++k) {
      // The place is used unchecked here, so it must be below converted.size().
      ids.push_back(dataset.converted[places[k]].trade_id);
    }
    auto rows = dataset.stored_rows(ids);
    // One failed read ends the call, and the rows gathered so far are dropped.
    if (!rows) return std::unexpected(rows.error());
    std::move(rows->begin(), rows->end(), std::back_inserter(out));
  }
  return out;
}

// Must run while trades still holds its rows: the columns are built from them, so a second call
// would replace the journal with an empty one.
void keep_journal_columns(ViewDataset& dataset, StoredTradeRows source) {
  TradeJournalColumns journal;
  journal.reserve(dataset.trades.size());
  for (const db::Trade& row : dataset.trades) journal.push(row.strategy, row.tags, row.be_stop);
  dataset.journal = std::move(journal);
  dataset.stored_rows = std::move(source);
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity.
  std::vector<db::Trade>().swap(dataset.trades);
}

// Accounts in the order B, A, B give B places 0 and 2 and A place 1, and the result lists A before
// B. The reference outlives the local handle, so it relies on the dataset keeping the figure under
// its key.
const std::vector<AccountTrades>& trades_by_account(const ViewDataset& dataset) {
  auto index = dataset.derived_figure<std::vector<AccountTrades>>("trades-by-account", [&] {
    std::unordered_map<core::Uuid, std::size_t> slot;
    std::vector<AccountTrades> out;
    for (std::size_t i = 0; i < dataset.converted.size(); ++i) {
      const core::Uuid& id = dataset.converted[i].account_id;
      auto [it, fresh] = slot.try_emplace(id, out.size());
      if (fresh) out.push_back(AccountTrades{id, {}});
      out[it->second].rows.push_back(static_cast<std::uint32_t>(i));
    }
    // Sorting has to wait until the loop is done, because slot holds positions in the unsorted
    // list.
    std::ranges::sort(out, {}, &AccountTrades::account_id);
    return std::expected<std::vector<AccountTrades>, std::monostate>(std::move(out));
  });
  // Dereferenced without a check because the lambda above has no failing path.
  return **index;
}

const std::vector<core::Uuid>& traded_account_ids(const ViewDataset& dataset) {
  auto ids = dataset.derived_figure<std::vector<core::Uuid>>("traded-accounts", [&] {
    std::unordered_set<core::Uuid> seen;
    std::vector<core::Uuid> out;
    const auto add = [&](const core::Uuid& id) {
      if (seen.insert(id).second) out.push_back(id);
    };
    // Reads the full rows when they are present and the converted trades otherwise.
    if (dataset.trades.empty()) {
      for (const engine::AnalysisTrade& t : dataset.converted) add(t.account_id);
    } else {
      for (const db::Trade& t : dataset.trades) add(t.account_id);
    }
    std::ranges::sort(out);
    return std::expected<std::vector<core::Uuid>, std::monostate>(std::move(out));
  });
  return **ids;
}

const ViewExclusions& view_exclusions(const ViewDataset& dataset) {
  auto found = dataset.derived_figure<ViewExclusions>("exclusions", [&] {
    ViewExclusions out;
    out.whole = engine::excluded_closed_trades(dataset.converted);
    // The second pass over the trades is made only when something was left out; otherwise
    // by_account stays empty.
    if (out.whole.count > 0) {
      for (const engine::AnalysisTrade& t : dataset.converted) {
        if (t.status == core::TradeStatus::Closed && t.close_time && !t.net) ++out.by_account[t.account_id];
      }
    }
    return std::expected<ViewExclusions, std::monostate>(std::move(out));
  });
  return **found;
}

// The rows, instruments and realisations are borrowed during the conversion, so they must stay in
// place until it returns.
ViewDataset assemble_view_dataset(const core::ViewContext& view, std::span<db::ViewTradeRow* const> trades,
                                  const std::unordered_map<std::int64_t, db::StoredInstrument>& instruments,
                                  std::span<const db::TradeRealization> realizations, std::vector<db::Account> accounts,
                                  const engine::FxConverter& fx, StoredTradeRows source) {
  ViewDataset d;
  d.journal.reserve(trades.size());
  for (const db::ViewTradeRow* row : trades) d.journal.push(row->strategy, row->tags, row->be_stop);
  d.stored_rows = std::move(source);

  // Each row is converted where it stands: no copy into the reconstruction's
  // shape, the realisations borrowed from the one list.
  std::vector<engine::StoredTradeSource> sources(trades.size());
  const auto by_trade = [](const db::TradeRealization& r, std::int64_t id) { return r.trade_id < id; };
  for (std::size_t i = 0; i < trades.size(); ++i) {
    db::ViewTradeRow& row = *trades[i];
    engine::StoredTradeSource& s = sources[i];
    s.trade = &row;
    // Binary search, so realizations must be sorted by trade id. With trade ids 3, 5, 5, 8, row 5
    // gets the two middle entries and row 6 an empty span.
    const auto first = std::lower_bound(realizations.begin(), realizations.end(), row.id, by_trade);
    auto last = first;
    while (last != realizations.end() && last->trade_id == row.id) ++last;
    s.realizations = std::span<const db::TradeRealization>(first, last);
    // A row whose instrument is not in the map keeps the source's default quote currency and
    // inverse flag.
    if (auto in = instruments.find(row.instrument_id); in != instruments.end()) {
      // A stand-in contract size (a statement without specifications)
      // would make the notional off by the real size: none is given.
      const bool stand_in = engine::contract_size_stand_in(in->second.description);
      s.quote_currency = in->second.quote && !stand_in ? &*in->second.quote : nullptr;
      s.inverse = in->second.inverse;
    }
  }
  engine::ConvertedTrades converted = engine::convert_stored_trades(sources, fx, view.currency);
  std::vector<engine::StoredTradeSource>().swap(sources);

  d.filter = view.filter;
  d.currency = view.currency;
  d.timezone = view.timezone;
  d.day_basis = view.day_basis;
  d.converted = std::move(converted.trades);
  d.missing_rates = std::move(converted.missing_rates);
  std::size_t excluded = 0;
  for (const engine::AnalysisTrade& t : d.converted) {
    // The same condition view_exclusions applies per account; change both together or their counts
    // part ways.
    if (t.status == core::TradeStatus::Closed && t.close_time && !t.net) ++excluded;
  }
  d.excluded_closed = excluded;
  d.accounts = std::move(accounts);
  // d.trades was never filled, so the accessors above read the journal columns and trade_rows goes
  // to the source.
  return d;
}

}  // namespace kavro::capital
