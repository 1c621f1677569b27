// Figures kept per account, symbol, market and asset class of the stored
// trades (the trade_figures table): the trade count and the span from the
// earliest opening to the latest closing time (the opening time of a trade
// still open), and how many trades are open (no close time). They answer the
// filter lists, the trade counts of the program and of each account, and the
// counts of filters that select only by account, market, asset class or
// symbol without reading the trades table.
//
// Every write of an account's trades ends with trade_figures_refresh for that
// account inside the same transaction; none of these operations begins or
// ends a transaction. An account's deletion removes its rows through the
// foreign key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// Rewrites the account's rows from its stored trades (none when it has none).
[[nodiscard]] DbResult<void> trade_figures_refresh(Connection& conn, const core::Uuid& account_id);

// One row's key: symbol, market and asset class as stored.
struct FigureKey {
  std::string symbol;
  std::string market;
  std::string asset_class;
  auto operator<=>(const FigureKey&) const = default;
};
// The keys of the account's stored trades of one instrument.
[[nodiscard]] DbResult<std::vector<FigureKey>> figure_keys_of_instrument(Connection& conn,
                                                                         const core::Uuid& account_id,
                                                                         std::int64_t instrument_id);
// Rewrites only the account's rows of these keys from its stored trades
// (a key without trades loses its row): what a write of some instruments'
// trades changes, without reading the account's other trades.
[[nodiscard]] DbResult<void> trade_figures_refresh_keys(Connection& conn, const core::Uuid& account_id,
                                                        std::span<const FigureKey> keys);

// The symbols with their trade counts, most frequent first, then by symbol.
[[nodiscard]] DbResult<std::vector<std::pair<std::string, std::int64_t>>> figure_symbol_counts(Connection& conn);
// The distinct stored market and asset class texts, each list in text order.
struct FigureCodes {
  std::vector<std::string> markets;
  std::vector<std::string> asset_classes;
};
[[nodiscard]] DbResult<FigureCodes> figure_codes(Connection& conn);
// The earliest opening time and the latest closing time (opening time for
// open trades) over all trades; both absent without trades.
[[nodiscard]] DbResult<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> figure_time_span(
    Connection& conn);
// One account's trade count, open trade count and first and last time (both
// absent without trades).
struct AccountTradeFigures {
  std::int64_t trades = 0;
  std::int64_t open_trades = 0;
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
};
[[nodiscard]] DbResult<AccountTradeFigures> figure_account(Connection& conn, const std::string& account_id);
// How many trades are stored.
[[nodiscard]] DbResult<std::int64_t> figure_trade_count(Connection& conn);
// The number of trades the filter selects, when it selects by nothing but
// accounts (their ids, groups, providers, kinds, archived and demo ones),
// markets, asset classes and symbols; nullopt for any other filter.
[[nodiscard]] DbResult<std::optional<std::int64_t>> figure_filter_count(Connection& conn,
                                                                       const core::TradeFilter& filter);

}  // namespace kavro::db
