// The JSON of the analysis pages beyond the dashboard: breakdowns, the P&L
// calendar, the calendar range and its day, the day detail, the drawdown
// and account curves, and the cost report. One field table per record, keys
// in the order the interface reads them; the writers below are what the
// commands answer with.
#pragma once

#include <string>
#include <tuple>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/cost_report.hpp"
#include "kavro/app/analysis/curves.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/capital/calendar.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/days.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// ------------------------------------------------------------ breakdowns

template <>
struct Record<app::DimensionBreakdown> {
  using T = app::DimensionBreakdown;
  // The table below is made of member pointers: renaming or removing a C++ member stops the build,
  // while a changed key string still compiles and gives the interface a different JSON key.
  static constexpr std::string_view name = "DimensionBreakdown";
  // excludedTrades and missingRates are keys of the dimension itself, next to its groups.
  static constexpr auto fields = std::tuple{field("dimension", &T::dimension), field("groups", &T::groups),
                                            field("excludedTrades", &T::excluded_trades),
                                            field("missingRates", &T::missing_rates)};
};

// ------------------------------------------------ calendar and day detail

template <>
struct Record<engine::AnalysisRealization> {
  using T = engine::AnalysisRealization;
  // The record's name differs from the C++ type, AnalysisRealization, so search for both when
  // changing either.
  static constexpr std::string_view name = "RealizationPoint";
  // A static constexpr member is implicitly inline, so the table can be defined in a header that
  // several sources include. It is a tuple because the members' types, and so their pointer types,
  // may differ.
  static constexpr auto fields =
      std::tuple{field("time", &T::time), field("qty", &T::qty), field("gross", &T::gross), field("net", &T::net)};
};

// A trade with its figures in the reference currency.
template <>
struct Record<engine::AnalysisTrade> {
  using T = engine::AnalysisTrade;
  // The C++ type is AnalysisTrade; the interface's side goes by ConvertedTrade.
  static constexpr std::string_view name = "ConvertedTrade";
  // Nothing derives a key from a member's name: otherFees is spelled out beside other_fees. A
  // member added to the struct therefore stays out of this table until it gets a line here.
  static constexpr auto fields = std::tuple{
      field("tradeId", &T::trade_id),
      field("key", &T::key),
      field("accountId", &T::account_id),
      field("provider", &T::provider),
      field("accountKind", &T::account_kind),
      field("symbol", &T::symbol),
      field("market", &T::market),
      field("assetClass", &T::asset_class),
      field("direction", &T::direction),
      field("status", &T::status),
      field("openTime", &T::open_time),
      field("closeTime", &T::close_time),
      field("currency", &T::currency),
      field("net", &T::net),
      field("gross", &T::gross),
      field("commission", &T::commission),
      field("funding", &T::funding),
      field("swap", &T::swap),
      field("otherFees", &T::other_fees),
      field("fees", &T::fees),
      field("risk", &T::risk),
      field("rMultiple", &T::r_multiple),
      field("returnPct", &T::return_pct),
      field("notional", &T::notional),
      field("outcome", &T::outcome),
      field("fxRate", &T::fx_rate),
      field("rateDate", &T::rate_date),
      field("quality", &T::quality),
      field("notesIt", &T::notes_it),
      field("realizations", &T::realizations),
  };
};

// The short form for a group within a day: one fees figure, with no split into commission,
// funding, swap and other fees. It has no currency key either; both day answers below carry the
// currency at their top level.
template <>
struct Record<engine::DayGroup> {
  using T = engine::DayGroup;
  static constexpr std::string_view name = "GroupRow";
  static constexpr auto fields = std::tuple{
      field("key", &T::key),       field("label", &T::label), field("trades", &T::trades), field("wins", &T::wins),
      field("losses", &T::losses), field("net", &T::net),     field("fees", &T::fees),
  };
};

// A point of a day's intraday curve: the SeriesPoint form.
template <>
struct Record<engine::IntradayPoint> {
  using T = engine::IntradayPoint;
  static constexpr std::string_view name = "IntradayPoint";
  static constexpr auto fields = std::tuple{field("time", &T::time), field("value", &T::value),
                                            field("delta", &T::delta), field("tradeId", &T::trade_id)};
};

// The figures of one calendar day.
template <>
struct Record<engine::CalendarDayDetail> {
  using T = engine::CalendarDayDetail;
  // This name belongs to engine::CalendarDayDetail. The type that is called DayDetail in C++,
  // app::DayDetail, has the record name DayDetailResult further down, so the two are easily mixed
  // up.
  static constexpr std::string_view name = "DayDetail";
  // The keys long and short are C++ keywords and cannot name members, hence long_side and
  // short_side. The cost parts beside fees are the same four as in ConvertedTrade and CostRow; a
  // new part needs a key in each of the three tables.
  static constexpr auto fields = std::tuple{
      field("date", &T::date),
      field("net", &T::net),
      field("gross", &T::gross),
      field("fees", &T::fees),
      field("commission", &T::commission),
      field("funding", &T::funding),
      field("swap", &T::swap),
      field("otherFees", &T::other_fees),
      field("trades", &T::trades),
      field("wins", &T::wins),
      field("losses", &T::losses),
      field("long", &T::long_side),
      field("short", &T::short_side),
      field("byAccount", &T::by_account),
      field("bySymbol", &T::by_symbol),
      field("intraday", &T::intraday),
      field("tradeIds", &T::trade_ids),
      field("quality", &T::quality),
  };
};

// One day as a cell of the calendar, lighter than the day's detail: fees come as one figure, and
// there are no lists by account or symbol.
template <>
struct Record<capital::DayCell> {
  using T = capital::DayCell;
  static constexpr std::string_view name = "DayCell";
  // best goes with bestTradeId and worst with worstTradeId. Keep each pair pointing at matching
  // members, since swapped pointers of the same type would still compile.
  static constexpr auto fields = std::tuple{
      field("date", &T::date),
      field("weekday", &T::weekday),
      field("net", &T::net),
      field("gross", &T::gross),
      field("fees", &T::fees),
      field("trades", &T::trades),
      field("wins", &T::wins),
      field("losses", &T::losses),
      field("breakevens", &T::breakevens),
      field("winRate", &T::win_rate),
      field("best", &T::best),
      field("bestTradeId", &T::best_trade_id),
      field("worst", &T::worst),
      field("worstTradeId", &T::worst_trade_id),
      field("returnPct", &T::return_pct),
      field("quality", &T::quality),
      field("excludedTrades", &T::excluded_trades),
  };
};

// One table for a span of days, which is why it has start and end where DayCell has a single date.
// The record name is PeriodCell.
template <>
struct Record<capital::PeriodTotal> {
  using T = capital::PeriodTotal;
  static constexpr std::string_view name = "PeriodCell";
  // Much of DayCell's table returns here, but the two are separate: breakevens exists for a day
  // and not for a period, while tradingDays, greenDays and redDays exist just for a period. A
  // figure wanted in both must be added twice.
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("start", &T::start),
      field("end", &T::end),
      field("net", &T::net),
      field("gross", &T::gross),
      field("fees", &T::fees),
      field("trades", &T::trades),
      field("wins", &T::wins),
      field("losses", &T::losses),
      field("winRate", &T::win_rate),
      field("tradingDays", &T::trading_days),
      field("greenDays", &T::green_days),
      field("redDays", &T::red_days),
      field("bestDay", &T::best_day),
      field("bestDayNet", &T::best_day_net),
      field("worstDay", &T::worst_day),
      field("worstDayNet", &T::worst_day_net),
      field("returnPct", &T::return_pct),
      field("quality", &T::quality),
      field("excludedTrades", &T::excluded_trades),
  };
};

// The answer for one day of the calendar range. It repeats currency, timezone and dayBasis, so it
// can be read without the range answer it was opened from.
template <>
struct Record<capital::CalendarDayResult> {
  using T = capital::CalendarDayResult;
  static constexpr std::string_view name = "CalendarDayResult";
  // The day appears in two forms, the short cell and the full detail. Trades, too, are sent under
  // two keys, trades and converted.
  static constexpr auto fields = std::tuple{
      field("date", &T::date),
      field("currency", &T::currency),
      field("timezone", &T::timezone),
      field("dayBasis", &T::day_basis),
      field("cell", &T::cell),
      field("detail", &T::detail),
      field("metrics", &T::metrics),
      field("trades", &T::trades),
      field("converted", &T::converted),
      field("note", &T::note),
  };
};

// The answer for a whole calendar range, with separate lists for days, weeks, months and years and
// one total beside them.
template <>
struct Record<capital::CalendarViewResult> {
  using T = capital::CalendarViewResult;
  static constexpr std::string_view name = "CalendarViewResult";
  // from and to are a different pair from firstDate and lastDate, and both pairs are sent.
  // missingRates is given once for the range, while excludedTrades is also a key of the day and
  // period cells.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("timezone", &T::timezone),
      field("dayBasis", &T::day_basis),
      field("from", &T::from),
      field("to", &T::to),
      field("capitalBase", &T::capital_base),
      field("days", &T::days),
      field("weeks", &T::weeks),
      field("months", &T::months),
      field("years", &T::years),
      field("total", &T::total),
      field("firstDate", &T::first_date),
      field("lastDate", &T::last_date),
      field("notedDays", &T::noted_days),
      field("missingRates", &T::missing_rates),
      field("excludedTrades", &T::excluded_trades),
      field("openTrades", &T::open_trades),
  };
};

// The older-shaped sibling of CalendarDayResult is a record of its own: it has no timezone,
// dayBasis, cell or note, and its groups sit at the top level, not under a detail key.
template <>
struct Record<app::DayDetail> {
  using T = app::DayDetail;
  static constexpr std::string_view name = "DayDetailResult";
  // Direction is given as byDirection here, where the detail of a calendar day has the two keys
  // long and short. Code that reads one answer cannot be pointed at the other unchanged.
  static constexpr auto fields = std::tuple{
      field("date", &T::date),
      field("currency", &T::currency),
      field("metrics", &T::metrics),
      field("trades", &T::trades),
      field("converted", &T::converted),
      field("byAccount", &T::by_account),
      field("bySymbol", &T::by_symbol),
      field("byDirection", &T::by_direction),
      field("intraday", &T::intraday),
  };
};

// One date with its best and worst. The record name is plural, DayExtremes, though the C++ type is
// singular.
template <>
struct Record<app::DayExtreme> {
  using T = app::DayExtreme;
  static constexpr std::string_view name = "DayExtremes";
  static constexpr auto fields = std::tuple{field("date", &T::date), field("best", &T::best), field("worst", &T::worst)};
};

// Another calendar answer than CalendarViewResult: no range, timezone or total, and the extremes
// come as a separate key next to the days.
template <>
struct Record<app::PnlCalendar> {
  using T = app::PnlCalendar;
  static constexpr std::string_view name = "CalendarResult";
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency), field("days", &T::days),   field("weeks", &T::weeks),
      field("months", &T::months),     field("years", &T::years), field("extremes", &T::extremes),
  };
};

// ---------------------------------------------------------------- curves

template <>
struct Record<app::CurvePoint> {
  using T = app::CurvePoint;
  static constexpr std::string_view name = "CurvePoint";
  // cumulative is a member like net. The table does no arithmetic, so the running figure must be
  // in place before the point is written.
  static constexpr auto fields =
      std::tuple{field("date", &T::date), field("net", &T::net), field("cumulative", &T::cumulative)};
};

// One account's line. It has no currency key; that stands once in AccountCurves, around the list
// of accounts.
template <>
struct Record<app::AccountCurve> {
  using T = app::AccountCurve;
  static constexpr std::string_view name = "AccountCurve";
  // color and colorSlot are two separate keys and both are sent.
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id), field("name", &T::name),   field("kind", &T::kind),
      field("color", &T::color),          field("colorSlot", &T::color_slot), field("trades", &T::trades),
      field("points", &T::points),
  };
};

template <>
struct Record<app::AccountCurves> {
  using T = app::AccountCurves;
  static constexpr std::string_view name = "AccountCurves";
  static constexpr auto fields = std::tuple{field("currency", &T::currency), field("accounts", &T::accounts)};
};

// Carries a capitalBaseNote next to capitalBase, which the calendar range does not have although
// it sends a capitalBase as well.
template <>
struct Record<app::DrawdownCurve> {
  using T = app::DrawdownCurve;
  static constexpr std::string_view name = "DrawdownCurve";
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("capitalBase", &T::capital_base),
      field("capitalBaseNote", &T::capital_base_note),
      field("points", &T::points),
      field("excludedTrades", &T::excluded_trades),
      field("missingRates", &T::missing_rates),
  };
};

// ----------------------------------------------------------- cost report

template <>
struct Record<app::CostGroup> {
  using T = app::CostGroup;
  // The C++ type is CostGroup, while GroupRow is the record name of engine::DayGroup: similar
  // words for two different tables.
  static constexpr std::string_view name = "CostRow";
  // costDragPct, volumeCoveragePct and feesBps are taken from the struct as they are. Code that
  // fills a CostGroup has to work them out before it is written.
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("label", &T::label),
      field("trades", &T::trades),
      field("gross", &T::gross),
      field("commission", &T::commission),
      field("funding", &T::funding),
      field("swap", &T::swap),
      field("otherFees", &T::other_fees),
      field("fees", &T::fees),
      field("net", &T::net),
      field("costDragPct", &T::cost_drag_pct),
      field("volume", &T::volume),
      field("volumeCoveragePct", &T::volume_coverage_pct),
      field("feesBps", &T::fees_bps),
  };
};

// Maker, taker and unknown each have a count of fills and a fees figure. unconvertedFills is a
// count without a fees partner.
template <>
struct Record<app::MakerTakerSplit> {
  using T = app::MakerTakerSplit;
  static constexpr std::string_view name = "MakerTakerSplit";
  static constexpr auto fields = std::tuple{
      field("makerFills", &T::maker_fills), field("takerFills", &T::taker_fills),
      field("unknownFills", &T::unknown_fills), field("makerFees", &T::maker_fees),
      field("takerFees", &T::taker_fees),   field("unknownFees", &T::unknown_fees),
      field("unconvertedFills", &T::unconverted_fills),
  };
};

template <>
struct Record<app::OtherCharge> {
  using T = app::OtherCharge;
  static constexpr std::string_view name = "OtherCharge";
  // unconverted is a key of its own beside count and amount, as unconvertedFills is in the split
  // above.
  static constexpr auto fields = std::tuple{field("kind", &T::kind), field("count", &T::count),
                                            field("amount", &T::amount), field("unconverted", &T::unconverted)};
};

// The top of the cost answer. It names the currency once for the rows, the split and the other
// charges, whose own tables have no currency key.
template <>
struct Record<app::CostReport> {
  using T = app::CostReport;
  static constexpr std::string_view name = "CostReport";
  // Unlike the breakdown, drawdown and calendar range tables, this one has no excludedTrades or
  // missingRates; what it says about its figures is in quality and notesIt.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("total", &T::total),
      field("byAccount", &T::by_account),
      field("bySymbol", &T::by_symbol),
      field("byMarket", &T::by_market),
      field("makerTaker", &T::maker_taker),
      field("otherCharges", &T::other_charges),
      field("quality", &T::quality),
      field("notesIt", &T::notes_it),
  };
};

// ---------------------------------------------------------------- writers

[[nodiscard]] std::string breakdowns_json(const app::BreakdownsResult& v);
// Takes app::PnlCalendar, the calendar without a range. The one for a range is calendar_view_json,
// which takes a type from capital.
[[nodiscard]] std::string calendar_json(const app::PnlCalendar& v);
[[nodiscard]] std::string calendar_view_json(const capital::CalendarViewResult& v);
[[nodiscard]] std::string calendar_day_json(const capital::CalendarDayResult& v);
// Takes app::DayDetail, recorded as DayDetailResult, and not the engine type whose record name is
// DayDetail.
[[nodiscard]] std::string day_detail_json(const app::DayDetail& v);
[[nodiscard]] std::string drawdown_curve_json(const app::DrawdownCurve& v);
[[nodiscard]] std::string account_curves_json(const app::AccountCurves& v);
// Like the writers above, it reads its argument through a const reference and returns a new
// string. A new answer type needs its Record, a declaration here and a one-line definition in the
// source file.
[[nodiscard]] std::string cost_report_json(const app::CostReport& v);

}  // namespace kavro::results
