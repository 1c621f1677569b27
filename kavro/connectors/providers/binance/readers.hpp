// The Binance reply readers: pure functions of one reply page that turn
// Binance rows into the shared records. Readers that keep rows as raw take
// the reply by value, so that a caller done with it moves it in and no row
// is copied. The first malformed required field
// fails the whole page (UnexpectedResponse); rows that do not count are
// skipped without a word.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/run_context.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::binance {

using core::Decimal;
using core::MarketType;
using core::json::Value;

// ---- exchange information ---------------------------------------------------

struct FuturesSymbolInfo {
  std::string pair;
  bool coinm = false;
  // A default-built entry is a perpetual with `coinm` false and an empty pair.
  MarketType market = MarketType::Perpetual;
};
using FuturesSymbolMap = std::map<std::string, FuturesSymbolInfo, std::less<>>;

// The first filter of that type, its field as a positive decimal.
[[nodiscard]] std::expected<std::optional<Decimal>, ConnectorError> binance_filter_value(const Value& symbol,
                                                                                        std::string_view filter_type,
                                                                                        std::string_view field);
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> binance_spot_instruments(const Value& reply);
// `map` is taken by non-const reference and is the same type the futures readers below take as
// const, so exchange information has to be read before orders, trades, income or positions.
[[nodiscard]] std::expected<std::vector<core::Instrument>, ConnectorError> binance_futures_instruments(
    const Value& reply, bool coinm, FuturesSymbolMap& map);

// ---- helpers shared by the futures readers ------------------------------------

struct FuturesKind {
  // A view, so it must point at text that outlives this struct; the position reader copies it into
  // a string of its own before returning.
  std::string_view stream;  // "usdm" or "coinm"
  MarketType market;
};
// `coinm_reply` tells which of the two futures services sent the row. The position reader calls
// this once per open row, puts the market on the instrument and hands the stream back beside the
// position.
[[nodiscard]] FuturesKind futures_symbol_kind(const FuturesSymbolMap& map, std::string_view symbol, bool coinm_reply);
[[nodiscard]] std::string coinm_pair(const FuturesSymbolMap& map, std::string_view symbol);
// Three bools in a row: swapping two at a call still compiles, so keep the order spot, margin,
// futures.
[[nodiscard]] std::vector<core::MarketType> markets_from_flags(bool spot, bool margin, bool futures);
// The base currency when USDT, USDC, BTC, ETH or BNB (trimmed, upper case); USDT otherwise.
[[nodiscard]] std::string wallet_quote_asset(std::string_view base_currency);
// Candidate pairs for discovery: wanted first, then pairs of two held assets,
// then pairs of a held base and a common quote.
[[nodiscard]] std::vector<std::string> discovery_candidates(const KnownInstruments& instruments, MarketType market,
                                                            const std::set<std::string>& held,
                                                            const std::set<std::string>& wanted);
// Met and named symbols stamped with `now`; entries unseen for 100 days dropped.
[[nodiscard]] std::map<std::string, std::int64_t> refresh_seen_symbols(std::map<std::string, std::int64_t> items,
                                                                       const std::set<std::string>& met,
                                                                       const std::vector<std::string>& named,
                                                                       std::int64_t now);

// ---- orders and fills ----------------------------------------------------------

[[nodiscard]] core::OrderType binance_order_type(std::string_view text);
[[nodiscard]] core::OrderStatus binance_order_status(std::string_view text);
// Unlike the order type and status, which come back as plain values, a side can fail, and with it
// the page.
[[nodiscard]] std::expected<core::Side, ConnectorError> binance_order_side(std::string_view text);
// Takes the optional as it comes from a text field read, so an absent field needs no check at the
// call.
[[nodiscard]] core::PositionSide binance_position_side(std::optional<std::string> text);
// The futures services' type rule (11-character texts have their own table).
[[nodiscard]] core::OrderType binance_futures_order_type(std::string_view text);
// Nothing here means that the text has no level kind; it is not an error.
[[nodiscard]] std::optional<core::LevelKind> binance_level_kind(std::string_view text);

// The market comes from the caller, not from a symbol map as in the futures readers.
[[nodiscard]] std::expected<std::vector<db::Execution>, ConnectorError> binance_spot_trade_rows(Value reply,
                                                                                              MarketType market);
[[nodiscard]] std::expected<std::vector<db::Order>, ConnectorError> binance_spot_order_rows(Value reply,
                                                                                          MarketType market);

// Shared by the regular and the algo order readers, so pages of both can be merged into one
// result.
struct OrdersAndLevels {
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  // Appends another page's records (rows read one at a time).
  void merge(OrdersAndLevels&& more) {
    // The records are moved, so `more` must not be read afterwards. Page order is kept and
    // duplicates are not removed.
    orders.insert(orders.end(), std::make_move_iterator(more.orders.begin()), std::make_move_iterator(more.orders.end()));
    levels.insert(levels.end(), std::make_move_iterator(more.levels.begin()), std::make_move_iterator(more.levels.end()));
  }
};
[[nodiscard]] std::expected<OrdersAndLevels, ConnectorError> binance_futures_order_rows(Value reply,
                                                                                       const FuturesSymbolMap& map,
                                                                                       bool coinm);
[[nodiscard]] std::expected<std::vector<db::Execution>, ConnectorError> binance_futures_trade_rows(
    Value reply, const FuturesSymbolMap& map, bool coinm);
[[nodiscard]] std::expected<OrdersAndLevels, ConnectorError> binance_algo_order_rows(Value reply,
                                                                                    const FuturesSymbolMap& map,
                                                                                    bool coinm);

// The two triggers are independent and either may be empty. The position reader fills each one
// separately, so a pair holding only a stop does not hide a target found under another side.
struct TriggerPair {
  std::optional<Decimal> sl;
  std::optional<Decimal> tp;
};
struct TriggerKeyHash {
  // The standard library has no hash for std::pair, so the map needs this one. Equal pairs must
  // hash equally, or lookups by symbol and side would miss.
  std::size_t operator()(const std::pair<std::string, std::string>& k) const;
};
// (symbol, upper-case position side) → the first usable stop and target triggers.
using TriggerLevels = std::unordered_map<std::pair<std::string, std::string>, TriggerPair, TriggerKeyHash>;
// Takes the bare list, not the reply, so the caller picks where the rows lie. The result goes into
// `binance_position_rows`, which looks up the position's own side and then "BOTH"; a key in
// another letter case would not be found.
[[nodiscard]] std::expected<TriggerLevels, ConnectorError> binance_trigger_levels(const core::json::Array& rows);

// ---- ledger -----------------------------------------------------------------------

[[nodiscard]] db::LedgerEntry binance_ledger_entry(std::string external_id, std::string_view stream,
                                                   core::LedgerKind kind, std::string_view asset, Decimal amount,
                                                   std::int64_t time, std::optional<core::InstrumentKey> instrument,
                                                   std::optional<std::string> description, Value row);
[[nodiscard]] std::optional<core::LedgerKind> binance_income_kind(std::string_view type, const Decimal& income);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> binance_income_rows(
    Value reply, const FuturesSymbolMap& map, bool coinm);

struct WalletRows {
  std::vector<db::LedgerEntry> entries;
  std::set<std::string> assets;
  void merge(WalletRows&& more) {
    // Entries are appended in page order, and two pages holding the same entry leave it in twice.
    entries.insert(entries.end(), std::make_move_iterator(more.entries.begin()),
                   std::make_move_iterator(more.entries.end()));
    // Moves the set's nodes across without copying text. Merging {BNB, ETH} into {BTC, ETH} gives
    // {BNB, BTC, ETH}, and the second ETH stays behind in `more`.
    assets.merge(more.assets);
  }
};
[[nodiscard]] std::expected<std::pair<WalletRows, bool>, ConnectorError> binance_convert_rows(Value reply);
[[nodiscard]] std::expected<WalletRows, ConnectorError> binance_deposit_rows(Value reply);
[[nodiscard]] std::expected<WalletRows, ConnectorError> binance_withdrawal_rows(Value reply);
[[nodiscard]] std::expected<WalletRows, ConnectorError> binance_dust_rows(Value reply);
[[nodiscard]] std::expected<WalletRows, ConnectorError> binance_dividend_rows(Value reply);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> binance_transfer_rows(
    Value reply, std::string_view requested_type);
// Both wallets or nothing: there is no half-known result to handle.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> binance_transfer_wallets(std::string_view type);
[[nodiscard]] std::expected<std::vector<db::LedgerEntry>, ConnectorError> binance_margin_interest_rows(
    Value reply);

// ---- positions and leverage --------------------------------------------------------

using LeverageMap = std::map<std::string, Decimal, std::less<>>;
// Each open position is paired with its stream, "usdm" or "coinm". `leverage` and `levels` are
// lookups to be built beforehand; with empty maps the reader still works, taking leverage from the
// row and leaving stop and target empty.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, db::OpenPosition>>, ConnectorError>
binance_position_rows(const Value& reply, const FuturesSymbolMap& map, bool coinm, const LeverageMap& leverage,
                      const TriggerLevels& levels);
// Keyed by symbol exactly as the row spells it, which is also how the position reader looks it up.
[[nodiscard]] std::expected<LeverageMap, ConnectorError> binance_leverage_rows(const Value& reply);

// ---- balances ----------------------------------------------------------------------

struct BalanceRows {
  std::vector<db::BalanceSnapshot> rows;
  // The upper-case codes of the assets that got a row, each once; assets skipped as empty are not
  // in it.
  std::set<std::string> assets;
};
// Fills a snapshot without checking or adding up anything, so `total` must already be right. An
// empty `available` or `locked` means not told, which differs from 0; the futures readers leave
// `locked` empty.
[[nodiscard]] db::BalanceSnapshot balance_row(std::int64_t time, std::string_view wallet, std::string_view asset,
                                              Decimal total, std::optional<Decimal> available,
                                              std::optional<Decimal> locked);
// `time` is stamped on each row as given, so one call yields one consistent moment.
[[nodiscard]] std::expected<BalanceRows, ConnectorError> binance_spot_balance_rows(const Value& reply,
                                                                                 std::int64_t time);
// Expects an object with an "assets" list and gives no rows when the list is absent, where the
// COIN-M reader fails on a reply that is no list.
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> binance_usdm_balance_rows(
    const Value& reply, std::int64_t time);
[[nodiscard]] std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> binance_coinm_balance_rows(
    const Value& reply, std::int64_t time);
// Totals are net of debt, so a row's total can be negative or lower than its free amount.
[[nodiscard]] std::expected<BalanceRows, ConnectorError> binance_cross_margin_rows(const Value& reply,
                                                                                 std::int64_t time);
struct IsolatedRows {
  std::vector<db::BalanceSnapshot> rows;
  // Also names pairs whose balances are all zero, so it can be longer than the set of pairs found
  // in `rows`.
  std::vector<std::string> symbols;
};
[[nodiscard]] std::expected<IsolatedRows, ConnectorError> binance_isolated_margin_rows(const Value& reply,
                                                                                     std::int64_t time);
struct WalletBalances {
  std::vector<db::BalanceSnapshot> rows;
  // Empty when no wallet in the reply states a balance; a sum of 0 is still a value.
  std::optional<db::EquitySnapshot> equity;
  std::set<std::string> assets;
};
// `quote_asset` only labels the equity. Nothing is converted, so it must be the currency in which
// the reply states its wallet balances.
[[nodiscard]] std::expected<WalletBalances, ConnectorError> binance_wallet_balance_rows(const Value& reply,
                                                                                      std::int64_t time,
                                                                                      std::string_view quote_asset);
// Lower-case letters and digits joined by single underscores: "Cross Margin" gives "cross_margin".
// A name without ASCII letters or digits gives an empty key.
[[nodiscard]] std::string binance_wallet_key(std::string_view wallet_name);

}  // namespace kavro::connectors::binance
