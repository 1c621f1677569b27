// TradeFilter: the one description of a selection of trades shared by the
// trade explorer, the analyses, the reports and the saved filter presets;
// ViewContext: a filter with the reference currency, time zone and day basis
// of an analysis.
//
// Their compact JSON text is a cache identity and a stored preset, so equal
// records always give byte-identical text: all 33 keys in the fixed order
// below, an absent value as null, a list as an array, no white space.
//
// Reading (text and parsed documents alike): an object with keys matched
// exactly, in any order, unknown keys ignored (their values must still be
// well-formed), a known key given twice failing with "duplicate field `k`";
// or the positional array of up to 33 values in field order. Absent fields
// keep their defaults. null is refused for the lists and the two booleans
// and means absent for the optional fields. Values are not checked for
// range or consistency (hourFrom 30 reads).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/error.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::core {

class TimeZone;

struct TradeFilter {
  std::vector<Uuid> account_ids;            // accountIds
  std::vector<std::int64_t> group_ids;      // groupIds
  std::vector<ProviderId> providers;        // providers
  std::vector<AccountKind> account_kinds;   // accountKinds
  std::vector<MarketType> markets;          // markets
  std::vector<AssetClass> asset_classes;    // assetClasses
  std::vector<std::string> symbols;         // symbols
  std::vector<std::string> strategies;      // strategies
  std::vector<std::string> tags;            // tags
  std::vector<std::string> mistakes;        // mistakes
  std::optional<bool> has_journal;          // hasJournal
  std::optional<std::uint8_t> min_rating;   // minRating
  std::optional<Direction> direction;       // direction
  std::optional<Outcome> outcome;           // outcome
  std::optional<bool> outcome_manual;       // outcomeManual
  std::optional<bool> be_stop;              // beStop
  std::optional<TradeStatus> status;        // status
  std::optional<std::int64_t> from;         // from (UTC ms, inclusive)
  std::optional<std::int64_t> to;           // to (UTC ms, exclusive)
  std::optional<DayBasis> time_basis;       // timeBasis
  std::optional<std::int64_t> min_duration_ms;  // minDurationMs
  std::optional<std::int64_t> max_duration_ms;  // maxDurationMs
  std::optional<Decimal> min_pnl;           // minPnl
  std::optional<Decimal> max_pnl;           // maxPnl
  std::optional<Decimal> min_fees;          // minFees
  std::optional<Decimal> max_fees;          // maxFees
  std::optional<std::uint8_t> hour_from;    // hourFrom
  std::optional<std::uint8_t> hour_to;      // hourTo
  std::vector<std::uint8_t> weekdays;       // weekdays (1 = Monday .. 7 = Sunday)
  std::vector<TradingSession> sessions;     // sessions
  std::optional<std::string> text;          // text
  bool include_archived = false;            // includeArchived
  bool include_demo = false;                // includeDemo

  // True when the hour window, the weekday list and the session list all
  // accept a trade opened at `open_ms` (UTC ms): hour and weekday in `zone`,
  // the session from the instant itself. A window with hourTo below hourFrom
  // runs past midnight; a trade of the London/New York overlap also matches
  // "london" or "new_york".
  [[nodiscard]] bool matches_time(const TimeZone& zone, std::int64_t open_ms) const;

  // Decimals compare by value, so a filter read back from its text equals the
  // one written.
  friend bool operator==(const TradeFilter&, const TradeFilter&) = default;
};

struct ViewContext {
  TradeFilter filter;
  std::string currency;   // reference currency of the analyses
  std::string timezone;   // IANA zone name (not checked here)
  DayBasis day_basis = DayBasis::CloseTime;
  friend bool operator==(const ViewContext&, const ViewContext&) = default;
};

namespace codec {

// The 33 keys in writing order.
[[nodiscard]] std::span<const std::string_view> trade_filter_keys();

}  // namespace codec

// Appends the filter's compact text to `out`.
void trade_filter_to_json(const TradeFilter& filter, std::string& out);
[[nodiscard]] std::string trade_filter_to_json(const TradeFilter& filter);

// One filter from `text`; only white space may follow it. Errors end with
// " at line L column C".
[[nodiscard]] std::expected<TradeFilter, json::Error> trade_filter_from_json(std::string_view text);
// The filter of an already parsed document (a command argument).
[[nodiscard]] std::expected<TradeFilter, json::Error> read_trade_filter(const json::Value& doc);

// {"filter":<filter text>,"currency":…,"timezone":…,"dayBasis":…}
void serialize_view_context(const ViewContext& view, std::string& out);
[[nodiscard]] std::string serialize_view_context(const ViewContext& view);
// All four keys required ("missing field `dayBasis`"); the array form needs
// exactly four values.
[[nodiscard]] std::expected<ViewContext, json::Error> read_view_context(const json::Value& doc);

}  // namespace kavro::core
