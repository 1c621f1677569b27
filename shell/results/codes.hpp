// The code tables of the enumerations that command results carry besides
// those of kavro/core (enums.hpp, codec/codes.hpp): the engine's and the
// connectors' own enumerations, written and read through the same EnumTable
// form, so that the generic writer and reader treat every code set alike.
//
// The engine and the connectors name these values in their own functions
// (metric_unit_name, dimension_name, connectors::as_str); codes_test.cpp
// holds them to these tables, and every table once against the lists in
// testdata/result_keys/codes.txt.
#pragma once

#include <array>
#include <string_view>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/reconstruct/excursions.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::core {

// The specialisations stand in kavro::core because the primary template lives there. Each must be
// visible before code uses the table of its enumeration, so a unit that reads or writes these
// codes needs this header.
template <>
struct EnumTable<engine::MetricUnit> {
  // The name is spelled by hand and need not equal the C++ type's: the tables for AfterExit,
  // Availability and ConnectorStatus below carry a different one.
  static constexpr std::string_view kind_name = "MetricUnit";
  // The size is written out: a seventh row without raising the 6 fails to compile, while a size
  // above the row count would leave a value-initialised row at the end. The outer braces open
  // std::array, the inner ones its built-in array.
  static constexpr std::array<EnumEntry<engine::MetricUnit>, 6> entries{{
      {engine::MetricUnit::Money, "money"},
      {engine::MetricUnit::Percent, "percent"},
      {engine::MetricUnit::Ratio, "ratio"},
      {engine::MetricUnit::Count, "count"},
      {engine::MetricUnit::DurationMs, "duration_ms"},
      {engine::MetricUnit::RMultiple, "r_multiple"},
  }};
};

// The texts month, quarter and year are also codes of Dimension below; the enumeration's type
// picks the table, so they do not clash.
template <>
struct EnumTable<engine::PeriodKind> {
  static constexpr std::string_view kind_name = "PeriodKind";
  // Renaming a text changes writing and reading alike, so JSON that already holds the old code
  // would no longer match a row.
  static constexpr std::array<EnumEntry<engine::PeriodKind>, 5> entries{{
      {engine::PeriodKind::Day, "day"},
      {engine::PeriodKind::Week, "week"},
      {engine::PeriodKind::Month, "month"},
      {engine::PeriodKind::Quarter, "quarter"},
      {engine::PeriodKind::Year, "year"},
  }};
};

template <>
struct EnumTable<engine::BootstrapStatistic> {
  static constexpr std::string_view kind_name = "BootstrapStatistic";
  static constexpr std::array<EnumEntry<engine::BootstrapStatistic>, 2> entries{{
      {engine::BootstrapStatistic::Mean, "mean"},
      {engine::BootstrapStatistic::ProfitFactor, "profit_factor"},
  }};
};

template <>
struct EnumTable<engine::Dimension> {
  static constexpr std::string_view kind_name = "Dimension";
  // These codes name the dimension, not one of its groups: HourOfDay is hour_of_day whichever hour
  // a group holds. The week of the year is iso_week here, not the week of PeriodKind.
  static constexpr std::array<EnumEntry<engine::Dimension>, 16> entries{{
      {engine::Dimension::HourOfDay, "hour_of_day"},
      {engine::Dimension::Weekday, "weekday"},
      {engine::Dimension::IsoWeek, "iso_week"},
      {engine::Dimension::Month, "month"},
      {engine::Dimension::Quarter, "quarter"},
      {engine::Dimension::Year, "year"},
      {engine::Dimension::Session, "session"},
      {engine::Dimension::DurationBucket, "duration_bucket"},
      {engine::Dimension::Symbol, "symbol"},
      {engine::Dimension::AssetClass, "asset_class"},
      {engine::Dimension::Market, "market"},
      {engine::Dimension::Direction, "direction"},
      {engine::Dimension::Account, "account"},
      {engine::Dimension::Provider, "provider"},
      {engine::Dimension::Strategy, "strategy"},
      {engine::Dimension::Tag, "tag"},
  }};
};

// Which level the price reached first after a breakeven exit.
template <>
struct EnumTable<engine::AfterExit> {
  static constexpr std::string_view kind_name = "BreakevenWhatIfAfter";
  // Neither and ambiguous are values of their own, so a consumer must not take everything but
  // target for stop.
  static constexpr std::array<EnumEntry<engine::AfterExit>, 4> entries{{
      {engine::AfterExit::Target, "target"},
      {engine::AfterExit::Stop, "stop"},
      {engine::AfterExit::Neither, "neither"},
      {engine::AfterExit::Ambiguous, "ambiguous"},
  }};
};

template <>
struct EnumTable<connectors::DataKind> {
  static constexpr std::string_view kind_name = "DataKind";
  // A new DataKind value needs its row here and the size raised with it; nothing in this table
  // makes the compiler notice an enumerator without a row.
  static constexpr std::array<EnumEntry<connectors::DataKind>, 15> entries{{
      {connectors::DataKind::Balances, "balances"},
      {connectors::DataKind::Equity, "equity"},
      {connectors::DataKind::OpenPositions, "open_positions"},
      {connectors::DataKind::Fills, "fills"},
      {connectors::DataKind::Orders, "orders"},
      {connectors::DataKind::StopLossTakeProfit, "stop_loss_take_profit"},
      {connectors::DataKind::ClosedPnl, "closed_pnl"},
      {connectors::DataKind::Commissions, "commissions"},
      {connectors::DataKind::Funding, "funding"},
      {connectors::DataKind::Swap, "swap"},
      {connectors::DataKind::Deposits, "deposits"},
      {connectors::DataKind::Withdrawals, "withdrawals"},
      {connectors::DataKind::Transfers, "transfers"},
      {connectors::DataKind::Payouts, "payouts"},
      {connectors::DataKind::Candles, "candles"},
  }};
};

// CapabilityAvailability of the command interface.
template <>
struct EnumTable<connectors::Availability> {
  static constexpr std::string_view kind_name = "CapabilityAvailability";
  // The texts partial, not_implemented and not_supported_by_provider also occur in the
  // ConnectorStatus table, so a bare code does not tell which of the two enumerations it came
  // from.
  static constexpr std::array<EnumEntry<connectors::Availability>, 4> entries{{
      {connectors::Availability::Available, "available"},
      {connectors::Availability::Partial, "partial"},
      {connectors::Availability::NotImplemented, "not_implemented"},
      {connectors::Availability::NotSupportedByProvider, "not_supported_by_provider"},
  }};
};

// ImplementationStatus of the provider catalogue.
template <>
struct EnumTable<connectors::ConnectorStatus> {
  static constexpr std::string_view kind_name = "ImplementationStatus";
  // Implemented connectors have two codes, verified and unverified; a plain "implemented" matches
  // no row.
  static constexpr std::array<EnumEntry<connectors::ConnectorStatus>, 5> entries{{
      {connectors::ConnectorStatus::ImplementedVerified, "implemented_verified"},
      {connectors::ConnectorStatus::ImplementedUnverified, "implemented_unverified"},
      {connectors::ConnectorStatus::Partial, "partial"},
      {connectors::ConnectorStatus::NotImplemented, "not_implemented"},
      {connectors::ConnectorStatus::NotSupportedByProvider, "not_supported_by_provider"},
  }};
};

template <>
struct EnumTable<connectors::PermissionCheck> {
  static constexpr std::string_view kind_name = "PermissionCheck";
  // Three codes rather than a yes or no: a consumer that tests only for verified_by_endpoint would
  // lump read_only_by_design together with not_verifiable.
  static constexpr std::array<EnumEntry<connectors::PermissionCheck>, 3> entries{{
      {connectors::PermissionCheck::VerifiedByEndpoint, "verified_by_endpoint"},
      {connectors::PermissionCheck::ReadOnlyByDesign, "read_only_by_design"},
      {connectors::PermissionCheck::NotVerifiable, "not_verifiable"},
  }};
};

}  // namespace kavro::core
