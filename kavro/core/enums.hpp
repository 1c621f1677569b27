// Enumeration codes: every closed set of values of the system.
//
// Each value has exactly one text code (lower snake_case; the timeframe codes
// start with a digit). The code is the value's only external form: the
// database stores it, JSON documents and commands carry it, filters compare
// it. Declaration order is the order of the codes below; nothing stores the
// position.
//
// Naming scheme, the same for every enumeration E:
//   as_str(E)               -> std::string_view   the code (static text)
//   from_str<E>(text)       -> std::expected<E, CoreError>
//                              exact byte comparison: no trimming, no case
//                              folding, no alias, no position number; a miss is
//                              CoreError::UnknownValue with kind_name<E>() and
//                              the text unchanged. Timeframe has no kind name
//                              and so no from_str.
//   find_code<E>(text)      -> std::optional<E>   the same exact match, without
//                              an error; for readers that report misses in
//                              their own words (JSON codecs, command
//                              arguments, Timeframe).
//   kind_name<E>()          -> std::string_view   the name parse errors carry.
//   all_values<E>()         -> std::array<E, N>   every value in declaration
//                              order.
// A code means a value only together with its enumeration: `other`, `demo`,
// `manual`, `partial`, `long`, ... belong to several.
//
// fmt formats ProviderId, MarketType, ConnectionMethod and Timeframe as their
// codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "kavro/core/error.hpp"

namespace kavro::core {

// Ties scoped enumerations to text codes at compile time: an enumeration's numbers start at 0 and
// double as row positions in its EnumTable specialization. Writing goes from value to code by
// indexing that table (as_str, and the fmt formatters through it). Reading goes from code to value
// by scanning it (find_code, with from_str adding the error). Two concepts look at which members a
// table has and so decide which functions accept the enumeration. There is no mutable state and no
// order of calls. A new value needs its enumerator, its row at the same position and a larger
// array size; a Timeframe also needs its length in timeframe_length_ms.
enum class MarketType { Spot, Margin, Perpetual, Futures, Options, Forex, Cfd, Stocks, Etf, Bonds, Other };
enum class AssetClass { Crypto, Forex, Metals, Indices, Energy, Commodities, Stocks, Rates, Other };
enum class Direction { Long, Short };
// The first two values share numbers and codes with Direction, but the types do not convert
// implicitly. Going through the code is explicit about the third value:
// find_code<Direction>("both") finds nothing.
enum class PositionSide { Long, Short, Both };
enum class PositionMode { Netting, Hedging };
enum class Side { Buy, Sell };
// Other is an ordinary value with its own code, not a fallback. Text that matches no row is a
// miss, so a caller that wants Other for unknown input has to choose it itself.
enum class OrderType { Market, Limit, Stop, StopLimit, TakeProfit, TakeProfitLimit, TrailingStop, Liquidation, Other };
enum class OrderStatus { New, PartiallyFilled, Filled, Canceled, Rejected, Expired, Other };
enum class DataQuality { Complete, Partial, Estimated, Unavailable };
enum class EntryKind { In, Out, InOut, OutBy };
enum class SourceKind { Api, Bridge, OfficialReport, FileImport, Manual, Derived, Demo };
enum class TradeStatus { Open, Closed };
enum class Outcome { Win, Loss, Breakeven };
enum class ReconstructionMethod { PositionId, NetFlatToFlat, HedgeSide, ImportedRoundTrip };
enum class LedgerKind { Commission, Funding, Swap, Interest, Rebate, Fee, RealizedPnl, Deposit, Withdrawal, TransferIn, TransferOut, Payout, ChallengeFee, ChallengeRefund, Dividend, Tax, Conversion, Adjustment, Other };
enum class LevelSource { Broker, Manual };
enum class LevelKind { StopLoss, TakeProfit };
// Declared from shortest to longest, M1 = 0 up to W1 = 11. The numbers index both the code table
// and the lengths in timeframe_length_ms, so a new value must be placed in all three lists at the
// same position.
enum class Timeframe { M1, M3, M5, M15, M30, H1, H2, H4, H6, H12, D1, W1 };
enum class SyncStatus { Idle, Running, Ok, Partial, Error, Disabled };
enum class LegRole { Entry, Exit };
enum class TradingSession { Asia, London, NewYork, LondonNewYork, OffHours };
enum class ProviderId { Binance, Bybit, Okx, Kraken, Coinbase, Bitget, Kucoin, InteractiveBrokers, Metatrader4, Metatrader5, Ctrader, Oanda, Tradovate, Ninjatrader, GenericImport, Manual, Demo, ReferenceData };
enum class AccountKind { Personal, PropChallenge, PropFunded, Demo };
enum class ConnectionMethod { ApiKey, Oauth, ReportToken, LocalBridge, FileImport, Manual, Demo };

// One row of an enumeration's code table.
template <typename E>
struct EnumEntry {
  // Must equal the row's own position, because as_str finds a row by number and never looks at
  // this field. find_code and all_values return it.
  E value;
  // Views a string literal, which lives as long as the program, so a view handed out by as_str
  // never dangles.
  std::string_view code;
};

// The code table of each enumeration, in declaration order (entries[i].value
// is the value numbered i; enums.cpp checks this and the uniqueness of the
// codes at compile time). kind_name is absent where an enumeration has none.
template <typename E>
struct EnumTable;

template <>
struct EnumTable<MarketType> {
  static constexpr std::string_view kind_name = "MarketType";
  // The size is written out and must match the rows. Too many rows do not compile; too few leave
  // trailing rows with number 0 and an empty code, which the compile-time check rejects. The outer
  // braces belong to std::array and the inner ones to the array it wraps.
  static constexpr std::array<EnumEntry<MarketType>, 11> entries{{
      {MarketType::Spot, "spot"},
      {MarketType::Margin, "margin"},
      {MarketType::Perpetual, "perpetual"},
      {MarketType::Futures, "futures"},
      {MarketType::Options, "options"},
      {MarketType::Forex, "forex"},
      {MarketType::Cfd, "cfd"},
      {MarketType::Stocks, "stocks"},
      {MarketType::Etf, "etf"},
      {MarketType::Bonds, "bonds"},
      {MarketType::Other, "other"},
  }};
};

template <>
struct EnumTable<AssetClass> {
  static constexpr std::string_view kind_name = "AssetClass";
  // Some codes also occur in MarketType, but at other positions: Forex is 1 here and 5 there.
  // Casting MarketType::Forex by number would give AssetClass::Commodities, so carry a value
  // across by its code.
  static constexpr std::array<EnumEntry<AssetClass>, 9> entries{{
      {AssetClass::Crypto, "crypto"},
      {AssetClass::Forex, "forex"},
      {AssetClass::Metals, "metals"},
      {AssetClass::Indices, "indices"},
      {AssetClass::Energy, "energy"},
      {AssetClass::Commodities, "commodities"},
      {AssetClass::Stocks, "stocks"},
      {AssetClass::Rates, "rates"},
      {AssetClass::Other, "other"},
  }};
};

template <>
struct EnumTable<Direction> {
  static constexpr std::string_view kind_name = "Direction";
  static constexpr std::array<EnumEntry<Direction>, 2> entries{{
      {Direction::Long, "long"},
      {Direction::Short, "short"},
  }};
};

template <>
struct EnumTable<PositionSide> {
  static constexpr std::string_view kind_name = "PositionSide";
  static constexpr std::array<EnumEntry<PositionSide>, 3> entries{{
      {PositionSide::Long, "long"},
      {PositionSide::Short, "short"},
      {PositionSide::Both, "both"},
  }};
};

template <>
struct EnumTable<PositionMode> {
  static constexpr std::string_view kind_name = "PositionMode";
  static constexpr std::array<EnumEntry<PositionMode>, 2> entries{{
      {PositionMode::Netting, "netting"},
      {PositionMode::Hedging, "hedging"},
  }};
};

template <>
struct EnumTable<Side> {
  static constexpr std::string_view kind_name = "Side";
  static constexpr std::array<EnumEntry<Side>, 2> entries{{
      {Side::Buy, "buy"},
      {Side::Sell, "sell"},
  }};
};

template <>
struct EnumTable<OrderType> {
  static constexpr std::string_view kind_name = "OrderType";
  // Some codes are the beginning of others, which is harmless because whole texts are compared:
  // "stop_limit" does not match the "stop" row and is found on the next one.
  static constexpr std::array<EnumEntry<OrderType>, 9> entries{{
      {OrderType::Market, "market"},
      {OrderType::Limit, "limit"},
      {OrderType::Stop, "stop"},
      {OrderType::StopLimit, "stop_limit"},
      {OrderType::TakeProfit, "take_profit"},
      {OrderType::TakeProfitLimit, "take_profit_limit"},
      {OrderType::TrailingStop, "trailing_stop"},
      {OrderType::Liquidation, "liquidation"},
      {OrderType::Other, "other"},
  }};
};

template <>
struct EnumTable<OrderStatus> {
  static constexpr std::string_view kind_name = "OrderStatus";
  // Spelling is part of the code: "canceled" has one l, and "cancelled" is a miss. Input that
  // spells it differently must be mapped before the lookup.
  static constexpr std::array<EnumEntry<OrderStatus>, 7> entries{{
      {OrderStatus::New, "new"},
      {OrderStatus::PartiallyFilled, "partially_filled"},
      {OrderStatus::Filled, "filled"},
      {OrderStatus::Canceled, "canceled"},
      {OrderStatus::Rejected, "rejected"},
      {OrderStatus::Expired, "expired"},
      {OrderStatus::Other, "other"},
  }};
};

template <>
struct EnumTable<DataQuality> {
  static constexpr std::string_view kind_name = "DataQuality";
  static constexpr std::array<EnumEntry<DataQuality>, 4> entries{{
      {DataQuality::Complete, "complete"},
      {DataQuality::Partial, "partial"},
      {DataQuality::Estimated, "estimated"},
      {DataQuality::Unavailable, "unavailable"},
  }};
};

template <>
struct EnumTable<EntryKind> {
  static constexpr std::string_view kind_name = "EntryKind";
  // The underscore counts too: "in_out" gives InOut, while "inout" matches no row.
  static constexpr std::array<EnumEntry<EntryKind>, 4> entries{{
      {EntryKind::In, "in"},
      {EntryKind::Out, "out"},
      {EntryKind::InOut, "in_out"},
      {EntryKind::OutBy, "out_by"},
  }};
};

template <>
struct EnumTable<SourceKind> {
  static constexpr std::string_view kind_name = "SourceKind";
  static constexpr std::array<EnumEntry<SourceKind>, 7> entries{{
      {SourceKind::Api, "api"},
      {SourceKind::Bridge, "bridge"},
      {SourceKind::OfficialReport, "official_report"},
      {SourceKind::FileImport, "file_import"},
      {SourceKind::Manual, "manual"},
      {SourceKind::Derived, "derived"},
      {SourceKind::Demo, "demo"},
  }};
};

template <>
struct EnumTable<TradeStatus> {
  static constexpr std::string_view kind_name = "TradeStatus";
  static constexpr std::array<EnumEntry<TradeStatus>, 2> entries{{
      {TradeStatus::Open, "open"},
      {TradeStatus::Closed, "closed"},
  }};
};

template <>
struct EnumTable<Outcome> {
  static constexpr std::string_view kind_name = "Outcome";
  static constexpr std::array<EnumEntry<Outcome>, 3> entries{{
      {Outcome::Win, "win"},
      {Outcome::Loss, "loss"},
      {Outcome::Breakeven, "breakeven"},
  }};
};

template <>
struct EnumTable<ReconstructionMethod> {
  static constexpr std::string_view kind_name = "ReconstructionMethod";
  static constexpr std::array<EnumEntry<ReconstructionMethod>, 4> entries{{
      {ReconstructionMethod::PositionId, "position_id"},
      {ReconstructionMethod::NetFlatToFlat, "net_flat_to_flat"},
      {ReconstructionMethod::HedgeSide, "hedge_side"},
      {ReconstructionMethod::ImportedRoundTrip, "imported_round_trip"},
  }};
};

template <>
struct EnumTable<LedgerKind> {
  static constexpr std::string_view kind_name = "LedgerKind";
  // The longest table, so a miss costs 19 comparisons. "fee" is found at row 5 and "challenge_fee"
  // at row 12, neither being mistaken for the other.
  static constexpr std::array<EnumEntry<LedgerKind>, 19> entries{{
      {LedgerKind::Commission, "commission"},
      {LedgerKind::Funding, "funding"},
      {LedgerKind::Swap, "swap"},
      {LedgerKind::Interest, "interest"},
      {LedgerKind::Rebate, "rebate"},
      {LedgerKind::Fee, "fee"},
      {LedgerKind::RealizedPnl, "realized_pnl"},
      {LedgerKind::Deposit, "deposit"},
      {LedgerKind::Withdrawal, "withdrawal"},
      {LedgerKind::TransferIn, "transfer_in"},
      {LedgerKind::TransferOut, "transfer_out"},
      {LedgerKind::Payout, "payout"},
      {LedgerKind::ChallengeFee, "challenge_fee"},
      {LedgerKind::ChallengeRefund, "challenge_refund"},
      {LedgerKind::Dividend, "dividend"},
      {LedgerKind::Tax, "tax"},
      {LedgerKind::Conversion, "conversion"},
      {LedgerKind::Adjustment, "adjustment"},
      {LedgerKind::Other, "other"},
  }};
};

template <>
struct EnumTable<LevelSource> {
  static constexpr std::string_view kind_name = "LevelSource";
  static constexpr std::array<EnumEntry<LevelSource>, 2> entries{{
      {LevelSource::Broker, "broker"},
      {LevelSource::Manual, "manual"},
  }};
};

template <>
struct EnumTable<LevelKind> {
  static constexpr std::string_view kind_name = "LevelKind";
  static constexpr std::array<EnumEntry<LevelKind>, 2> entries{{
      {LevelKind::StopLoss, "stop_loss"},
      {LevelKind::TakeProfit, "take_profit"},
  }};
};

template <>
struct EnumTable<Timeframe> {
  // With no kind_name beside it, this table satisfies CodedEnum but not KindNamedEnum, so
  // from_str<Timeframe> is rejected by the compiler instead of failing at run time. Case matters
  // in these codes: "1m" is M1, and "1M" is a miss.
  static constexpr std::array<EnumEntry<Timeframe>, 12> entries{{
      {Timeframe::M1, "1m"},
      {Timeframe::M3, "3m"},
      {Timeframe::M5, "5m"},
      {Timeframe::M15, "15m"},
      {Timeframe::M30, "30m"},
      {Timeframe::H1, "1h"},
      {Timeframe::H2, "2h"},
      {Timeframe::H4, "4h"},
      {Timeframe::H6, "6h"},
      {Timeframe::H12, "12h"},
      {Timeframe::D1, "1d"},
      {Timeframe::W1, "1w"},
  }};
};

template <>
struct EnumTable<SyncStatus> {
  static constexpr std::string_view kind_name = "SyncStatus";
  // "partial" is also a DataQuality code, with number 3 here and 1 there, so the template argument
  // given to find_code decides which value comes back.
  static constexpr std::array<EnumEntry<SyncStatus>, 6> entries{{
      {SyncStatus::Idle, "idle"},
      {SyncStatus::Running, "running"},
      {SyncStatus::Ok, "ok"},
      {SyncStatus::Partial, "partial"},
      {SyncStatus::Error, "error"},
      {SyncStatus::Disabled, "disabled"},
  }};
};

template <>
struct EnumTable<LegRole> {
  static constexpr std::string_view kind_name = "LegRole";
  static constexpr std::array<EnumEntry<LegRole>, 2> entries{{
      {LegRole::Entry, "entry"},
      {LegRole::Exit, "exit"},
  }};
};

template <>
struct EnumTable<TradingSession> {
  static constexpr std::string_view kind_name = "TradingSession";
  // LondonNewYork is a single value with its own code, not a combination of two flags; code that
  // tests for London does not match it.
  static constexpr std::array<EnumEntry<TradingSession>, 5> entries{{
      {TradingSession::Asia, "asia"},
      {TradingSession::London, "london"},
      {TradingSession::NewYork, "new_york"},
      {TradingSession::LondonNewYork, "london_new_york"},
      {TradingSession::OffHours, "off_hours"},
  }};
};

template <>
struct EnumTable<ProviderId> {
  static constexpr std::string_view kind_name = "ProviderId";
  // Inserting an enumerator in the middle without its row shifts the numbers after it, and the
  // compile-time check then fails at the first row whose value no longer equals its position. An
  // enumerator appended at the end needs its row just as much, since as_str aborts on a number
  // past the last row.
  static constexpr std::array<EnumEntry<ProviderId>, 18> entries{{
      {ProviderId::Binance, "binance"},
      {ProviderId::Bybit, "bybit"},
      {ProviderId::Okx, "okx"},
      {ProviderId::Kraken, "kraken"},
      {ProviderId::Coinbase, "coinbase"},
      {ProviderId::Bitget, "bitget"},
      {ProviderId::Kucoin, "kucoin"},
      {ProviderId::InteractiveBrokers, "interactive_brokers"},
      {ProviderId::Metatrader4, "metatrader4"},
      {ProviderId::Metatrader5, "metatrader5"},
      {ProviderId::Ctrader, "ctrader"},
      {ProviderId::Oanda, "oanda"},
      {ProviderId::Tradovate, "tradovate"},
      {ProviderId::Ninjatrader, "ninjatrader"},
      {ProviderId::GenericImport, "generic_import"},
      {ProviderId::Manual, "manual"},
      {ProviderId::Demo, "demo"},
      {ProviderId::ReferenceData, "reference_data"},
  }};
};

template <>
struct EnumTable<AccountKind> {
  static constexpr std::string_view kind_name = "AccountKind";
  static constexpr std::array<EnumEntry<AccountKind>, 4> entries{{
      {AccountKind::Personal, "personal"},
      {AccountKind::PropChallenge, "prop_challenge"},
      {AccountKind::PropFunded, "prop_funded"},
      {AccountKind::Demo, "demo"},
  }};
};

template <>
struct EnumTable<ConnectionMethod> {
  static constexpr std::string_view kind_name = "ConnectionMethod";
  static constexpr std::array<EnumEntry<ConnectionMethod>, 7> entries{{
      {ConnectionMethod::ApiKey, "api_key"},
      {ConnectionMethod::Oauth, "oauth"},
      {ConnectionMethod::ReportToken, "report_token"},
      {ConnectionMethod::LocalBridge, "local_bridge"},
      {ConnectionMethod::FileImport, "file_import"},
      {ConnectionMethod::Manual, "manual"},
      {ConnectionMethod::Demo, "demo"},
  }};
};

// EnumTable's primary template is declared but not defined, so for a type without a specialization
// the expression is invalid and the concept is false. A new specialization must come before the
// first use of this concept with its type.
template <typename E>
concept CodedEnum = requires { EnumTable<E>::entries; };

// Separates enumerations that can report a parse error from those that can only be looked up, by
// whether the table has a kind_name.
template <typename E>
concept KindNamedEnum = CodedEnum<E> && requires { EnumTable<E>::kind_name; };

// The value's code.
template <CodedEnum E>
[[nodiscard]] constexpr std::string_view as_str(E value) {
  // A negative number becomes a huge unsigned one here, so the single upper bound below catches
  // values on both sides of the range.
  const auto index = static_cast<std::size_t>(value);
  // Stops the program before a read past the table. In a constant expression, reaching abort is a
  // compile error instead.
  if (index >= EnumTable<E>::entries.size()) {
    std::abort();  // a value outside the enumeration: memory was corrupted
  }
  return EnumTable<E>::entries[index].code;
}

// The value whose code is exactly `text`, or nothing.
template <CodedEnum E>
[[nodiscard]] constexpr std::optional<E> find_code(std::string_view text) {
  // At most one row can match because the codes are distinct, and empty text matches none because
  // no code is empty. The text need not be null-terminated, since string_view compares by length.
  for (const auto& entry : EnumTable<E>::entries) {
    if (entry.code == text) {
      return entry.value;
    }
  }
  return std::nullopt;
}

// The constraint turns a call for an enumeration without a name into a compile error at the call.
template <KindNamedEnum E>
[[nodiscard]] constexpr std::string_view kind_name() {
  return EnumTable<E>::kind_name;
}

// Parses a code exactly; a miss gives "unknown {kind} value '{text}'".
template <KindNamedEnum E>
[[nodiscard]] std::expected<E, CoreError> from_str(std::string_view text) {
  // Tests whether a value was found, not the value itself, so the enumerator numbered 0 still
  // counts as a success: "spot" gives MarketType::Spot.
  if (auto value = find_code<E>(text)) {
    return *value;
  }
  // The text goes in as received, so from_str<MarketType>("Spot") reports 'Spot' with its capital
  // letter and the reader can see why it missed.
  return std::unexpected(CoreError::unknown_value(kind_name<E>(), text));
}

// Every value of E in declaration order.
template <CodedEnum E>
[[nodiscard]] constexpr auto all_values() {
  // Being constexpr lets entries.size() serve as the array size on the next line, so the result's
  // length follows the table.
  constexpr auto& entries = EnumTable<E>::entries;
  // Starts with number 0 in each element; the loop then overwrites them all. The caller gets its
  // own array, for example {Long, Short} for Direction.
  std::array<E, entries.size()> values{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    values[i] = entries[i].value;
  }
  return values;
}

// The fixed length of a candle of this timeframe, in milliseconds.
[[nodiscard]] constexpr std::int64_t timeframe_length_ms(Timeframe tf) {
  // Positions follow Timeframe's numbers: H4 is 7, and the entry at 7 is 4 * 3'600'000 =
  // 14'400'000. The check in enums.cpp covers the codes and not this list, so keep the order in
  // step by hand. D1 is always 24 hours, whatever a local clock change does. The 64-bit type
  // leaves room for multiples: four weeks, 2'419'200'000 ms, already exceed a signed 32-bit
  // integer.
  constexpr std::array<std::int64_t, 12> kLengths{
      60'000,     180'000,    300'000,    900'000,     1'800'000,   3'600'000,
      7'200'000,  14'400'000, 21'600'000, 43'200'000,  86'400'000,  604'800'000};
  const auto index = static_cast<std::size_t>(tf);
  // Same guard as in as_str; it also stops a Timeframe that was added without a length here.
  if (index >= kLengths.size()) {
    std::abort();
  }
  return kLengths[index];
}

}  // namespace kavro::core

// fmt writes these four enumerations as their codes.
namespace kavro::core::detail {
// Inherits parse from the string_view formatter, so the usual width and alignment options apply to
// the code: "{:>6}" with MarketType::Spot writes two spaces and then "spot".
template <CodedEnum E>
struct CodeFormatter : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(E value, FormatContext& ctx) const {
    // The base must be named, because this class's own format hides the inherited one and accepts
    // only E.
    return fmt::formatter<std::string_view>::format(as_str(value), ctx);
  }
};
}  // namespace kavro::core::detail

// Placed outside kavro::core because a specialization of an fmt template has to be declared in a
// namespace that encloses fmt. It must be visible before the first formatting of the type. To
// print an enumeration that has no such specialization, pass as_str(value).
template <>
struct fmt::formatter<kavro::core::ProviderId> : kavro::core::detail::CodeFormatter<kavro::core::ProviderId> {};
template <>
struct fmt::formatter<kavro::core::MarketType> : kavro::core::detail::CodeFormatter<kavro::core::MarketType> {};
template <>
struct fmt::formatter<kavro::core::ConnectionMethod>
    : kavro::core::detail::CodeFormatter<kavro::core::ConnectionMethod> {};
// Works although Timeframe has no kind name, since CodeFormatter asks only for a code table: H4 is
// written as "4h".
template <>
struct fmt::formatter<kavro::core::Timeframe> : kavro::core::detail::CodeFormatter<kavro::core::Timeframe> {};
