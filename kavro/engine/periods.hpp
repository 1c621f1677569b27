// Period results by day basis: which part of which trade's result belongs to
// which local day, ISO week, month, quarter or year of the view. The day
// basis picks the time that decides: the opening, the closing, or each
// realisation of a trade closed in parts. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::engine {

enum class PeriodKind : std::uint8_t { Day = 0, Week = 1, Month = 2, Quarter = 3, Year = 4 };
[[nodiscard]] std::string_view period_kind_name(PeriodKind kind);

// One dated piece of a trade's result.
struct PnlEvent {
  const AnalysisTrade* trade = nullptr;
  std::int64_t time = 0;
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  bool last = true;
};

struct PeriodRow {
  std::string key;
  std::string start;  // "%Y-%m-%d"
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  core::DataQuality quality = core::DataQuality::Complete;
  friend bool operator==(const PeriodRow&, const PeriodRow&) = default;
};

// The events of the closed trades with a net amount, by time then trade id
// (stable). The trades must outlive the events.
[[nodiscard]] std::vector<PnlEvent> pnl_events(std::span<const AnalysisTrade> trades, core::DayBasis basis);
// The same over trades that stay where they are (a subset, in its order).
[[nodiscard]] std::vector<PnlEvent> pnl_events(std::span<const AnalysisTrade* const> trades, core::DayBasis basis);
[[nodiscard]] std::vector<PeriodRow> period_results(std::span<const AnalysisTrade> trades, const core::TimeZone& zone,
                                                    core::DayBasis basis, PeriodKind kind);
[[nodiscard]] std::vector<PeriodRow> period_results(std::span<const AnalysisTrade* const> trades,
                                                    const core::TimeZone& zone, core::DayBasis basis, PeriodKind kind);
// The same rows from events pnl_events gave, for callers that total them by
// more than one kind of period.
[[nodiscard]] std::vector<PeriodRow> period_results_of_events(std::span<const PnlEvent> events,
                                                              const core::TimeZone& zone, PeriodKind kind);
// The rows of the close-time basis from counted_in_curve_order(trades): that
// order is the order of their events, so no list of events is formed.
[[nodiscard]] std::vector<PeriodRow> period_results_by_close(std::span<const AnalysisTrade* const> ordered,
                                                             const core::TimeZone& zone, PeriodKind kind);
// The first date of the period holding the date (the date itself where that
// cannot be formed).
[[nodiscard]] core::NaiveDate period_start(PeriodKind kind, const core::NaiveDate& date);

void write_period_row_json(std::string& out, const PeriodRow& row);

}  // namespace kavro::engine
