// Per-trade decisions of trade building: the initial stop-loss and
// take-profit, the breakeven-stop flag, and the risk, R multiple, return and
// outcome figures. Pure functions of the values passed in.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::engine {

// What copy_initial_sl_tp and level_event_matches_trade look at.
struct TradeLevelContext {
  const Execution* first_entry = nullptr;           // the execution of the first entry leg
  std::vector<std::string_view> entry_order_ids;    // of all entry legs, in leg order, repeats kept
  std::string_view symbol;
  core::MarketType market{};
  std::optional<std::string_view> position_key;
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;
  bool net_mode = false;  // the method is net_flat_to_flat
  std::span<const OrderLevel> order_levels;
  std::span<const LevelEvent> level_events;
  // Optional look-ups that build_trades prepares once per instrument: the
  // earliest order level of each order id, and whether level_events is
  // sorted by time. Without them the lists are scanned.
  const std::unordered_map<std::string_view, const OrderLevel*>* earliest_order_level = nullptr;
  std::optional<bool> events_time_ordered;
};

// Whether the events are sorted by time.
[[nodiscard]] bool events_sorted(std::span<const LevelEvent> events);

// Whether a level event may supply the level `kind` of the trade.
[[nodiscard]] bool level_event_matches_trade(core::LevelKind kind, const TradeLevelContext& ctx,
                                             const LevelEvent& event);

// (initial_sl, initial_tp): positive prices only, from the first entry fill,
// then the earliest order level of its order, then the earliest matching
// broker level event of each kind.
[[nodiscard]] std::pair<std::optional<Decimal>, std::optional<Decimal>> copy_initial_sl_tp(
    const TradeLevelContext& ctx);

// |initial_sl - entry| x 0.1 when the stop differs from the entry, else
// |entry| x 0.0005.
[[nodiscard]] Decimal be_stop_tolerance(const Decimal& avg_entry, const std::optional<Decimal>& initial_sl);

// Whether a closed trade was closed by a stop sitting at its entry price.
[[nodiscard]] bool detect_be_stop(const Decimal& avg_entry, const std::optional<Decimal>& avg_exit,
                                  const std::optional<Decimal>& initial_sl, const std::optional<Decimal>& stop,
                                  std::optional<bool> closed_by_stop);

// The trade values the risk, R and return rules read.
struct TradeFigures {
  Decimal avg_entry;
  std::optional<Decimal> avg_exit;
  Decimal entry_qty;
  Decimal exit_qty;
  Decimal contract_size;
  // False when the instrument's contract size is a stand-in (a statement
  // without specifications gives 1): a broker P&L then carries the real
  // size, and only the P&L over the price move can tell it.
  bool contract_size_known = true;
  core::Direction direction{};
  std::optional<Decimal> initial_sl;
  std::optional<Decimal> gross_pnl;
  std::optional<Decimal> net_pnl;
  std::string_view pnl_currency;
  PnlSource pnl_source = PnlSource::FromPrices;
  bool opened_before_history = false;
  std::optional<std::string_view> quote;
  bool inverse = false;
  // (quantity, execution price) of every entry leg.
  std::vector<std::pair<Decimal, Decimal>> entry_legs;
};

// The description importers give instruments of statements that carry no
// contract specifications (contract size stored as 1).
inline constexpr std::string_view kUnknownContractSizeText = "dimensione contratto sconosciuta";
// Whether an instrument's description marks its contract size as a
// stand-in (stored as 1 for want of specifications).
[[nodiscard]] bool contract_size_stand_in(const std::optional<std::string>& description);
// Whether the instrument's contract size is its real one: positive, and not
// marked by its description as unknown.
[[nodiscard]] bool contract_size_known(const Instrument& instrument);
// The description of an instrument whose contract size was taken from the
// statement's own P&L (contract_size_from_reported).
inline constexpr std::string_view kReportedContractSizeText =
    "Dimensione del contratto ricavata dal P&L del report";
// The contract size a statement's own figures show for one instrument: for
// every closed trade whose entry the fills hold whole, with a broker P&L of
// at least 1 and a price move, the
// P&L over (price move × closed quantity). It is given, rounded to three
// significant digits, only when these agree within 1 % of their median and
// every P&L is in the instrument's quote currency (when one is known: a
// P&L in another currency carries an exchange rate that moves).
[[nodiscard]] std::optional<Decimal> contract_size_from_reported(std::span<const Trade> trades,
                                                                 const std::optional<std::string>& quote);

// Quote currency to P&L currency. With an unknown contract size and a broker
// P&L, only the factor of the reported P&L over the price move gives one (it
// holds the real contract size); without it (an open trade, a gross below
// 1) there is none, so no risk or R is built on the stand-in size.
[[nodiscard]] std::optional<Decimal> pnl_rate(const TradeFigures& t);
[[nodiscard]] std::optional<Decimal> risk_amount(const TradeFigures& t, const std::optional<Decimal>& rate);
[[nodiscard]] std::optional<Decimal> r_multiple(const std::optional<Decimal>& net_pnl,
                                                const std::optional<Decimal>& risk);
// None for a trade whose contract size is a stand-in (not inverse), as its
// notional is none.
[[nodiscard]] std::optional<Decimal> return_pct(const TradeFigures& t, const std::optional<Decimal>& rate);

// Win, loss or breakeven under the rule; none without a net P&L.
[[nodiscard]] std::optional<core::Outcome> classify_outcome(const BreakevenRule& rule,
                                                            const std::optional<Decimal>& gross,
                                                            const std::optional<Decimal>& net,
                                                            const std::optional<Decimal>& r);

}  // namespace kavro::engine
