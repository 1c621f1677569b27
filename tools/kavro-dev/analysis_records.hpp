// Field tables of the analysis results not yet among the result writers
// (calendar, day detail, breakdowns, curves; the dashboard's are there) and
// of the seed file's position, rate and instrument rows, for kavro-dev's
// printing and reading; the keys are the results' own, in their order.
#pragma once

#include <string>
#include <tuple>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/analysis/curves.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/capital/calendar.hpp"
#include "kavro/capital/dashboard.hpp"
#include "kavro/core/instrument.hpp"
#include "shell/results/dashboard_results.hpp"
#include "shell/results/record.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

template <>
struct Record<engine::AnalysisTrade> {
  using T = engine::AnalysisTrade;
  static constexpr std::string_view name = "AnalysisTrade";
  static constexpr auto fields = std::tuple{};
  static void write(std::string& out, const T& v) { engine::write_analysis_trade_json(out, v); }
};

template <>
struct Record<engine::CalendarDayDetail> {
  using T = engine::CalendarDayDetail;
  static constexpr std::string_view name = "DayBreakdown";
  static constexpr auto fields = std::tuple{};
  static void write(std::string& out, const T& v) { out += engine::calendar_day_detail_json(v); }
};

template <>
struct Record<capital::DayCell> {
  using T = capital::DayCell;
  static constexpr std::string_view name = "DayCell";
  static constexpr auto fields = std::tuple{
      field("date", &T::date),         field("weekday", &T::weekday),
      field("net", &T::net),           field("gross", &T::gross),
      field("fees", &T::fees),         field("trades", &T::trades),
      field("wins", &T::wins),         field("losses", &T::losses),
      field("breakevens", &T::breakevens), field("winRate", &T::win_rate),
      field("best", &T::best),         field("bestTradeId", &T::best_trade_id),
      field("worst", &T::worst),       field("worstTradeId", &T::worst_trade_id),
      field("returnPct", &T::return_pct), field("quality", &T::quality),
  };
};

template <>
struct Record<capital::PeriodTotal> {
  using T = capital::PeriodTotal;
  static constexpr std::string_view name = "PeriodTotal";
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
  };
};

template <>
struct Record<capital::CalendarDayResult> {
  using T = capital::CalendarDayResult;
  static constexpr std::string_view name = "CalendarDayResult";
  static constexpr auto fields = std::tuple{
      field("date", &T::date),     field("currency", &T::currency), field("timezone", &T::timezone),
      field("dayBasis", &T::day_basis), field("cell", &T::cell),    field("detail", &T::detail),
      field("metrics", &T::metrics), field("trades", &T::trades),   field("converted", &T::converted),
      field("note", &T::note),
  };
};

template <>
struct Record<capital::CalendarViewResult> {
  using T = capital::CalendarViewResult;
  static constexpr std::string_view name = "CalendarViewResult";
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

template <>
struct Record<app::DimensionBreakdown> {
  using T = app::DimensionBreakdown;
  static constexpr std::string_view name = "DimensionBreakdown";
  static constexpr auto fields = std::tuple{field("dimension", &T::dimension), field("groups", &T::groups)};
};

template <>
struct Record<app::DayDetail> {
  using T = app::DayDetail;
  static constexpr std::string_view name = "DayDetail";
  static constexpr auto fields = std::tuple{
      field("date", &T::date),           field("currency", &T::currency),
      field("metrics", &T::metrics),     field("trades", &T::trades),
      field("converted", &T::converted), field("byAccount", &T::by_account),
      field("bySymbol", &T::by_symbol),  field("byDirection", &T::by_direction),
      field("intraday", &T::intraday),
  };
};

template <>
struct Record<app::DayExtreme> {
  using T = app::DayExtreme;
  static constexpr std::string_view name = "DayExtreme";
  static constexpr auto fields = std::tuple{field("date", &T::date), field("best", &T::best), field("worst", &T::worst)};
};

template <>
struct Record<app::PnlCalendar> {
  using T = app::PnlCalendar;
  static constexpr std::string_view name = "PnlCalendar";
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency), field("days", &T::days),     field("weeks", &T::weeks),
      field("months", &T::months),     field("years", &T::years),   field("extremes", &T::extremes),
  };
};

template <>
struct Record<app::CurvePoint> {
  using T = app::CurvePoint;
  static constexpr std::string_view name = "CurvePoint";
  static constexpr auto fields =
      std::tuple{field("date", &T::date), field("net", &T::net), field("cumulative", &T::cumulative)};
};

template <>
struct Record<app::AccountCurve> {
  using T = app::AccountCurve;
  static constexpr std::string_view name = "AccountCurve";
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id), field("name", &T::name),     field("kind", &T::kind),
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

template <>
struct Record<app::DrawdownCurve> {
  using T = app::DrawdownCurve;
  static constexpr std::string_view name = "DrawdownCurve";
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("capitalBase", &T::capital_base),
      field("capitalBaseNote", &T::capital_base_note),
      field("points", &T::points),
  };
};

// ---- seed rows

template <>
struct Record<core::Instrument> {
  using T = core::Instrument;
  static constexpr std::string_view name = "InstrumentMeta";
  static constexpr auto fields = std::tuple{
      field("symbol", &T::symbol),       field("market", &T::market),     field("assetClass", &T::asset_class),
      field("base", &T::base),           field("quote", &T::quote),       field("settle", &T::settle),
      field("contractSize", &T::contract_size), field("inverse", &T::inverse), field("tickSize", &T::tick_size),
      field("priceDecimals", &T::price_decimals), field("qtyStep", &T::qty_step), field("expiry", &T::expiry),
      field("display", &T::display),     field("description", &T::description),
  };
};

template <>
struct Record<db::OpenPosition> {
  using T = db::OpenPosition;
  static constexpr std::string_view name = "OpenPosition";
  static constexpr auto fields = std::tuple{
      field("instrument", &T::instrument),
      field("positionExternalId", &T::position_external_id),
      field("direction", &T::direction),
      field("qty", &T::qty),
      field("entryPrice", &T::entry_price),
      field("markPrice", &T::mark_price),
      field("unrealizedPnl", &T::unrealized_pnl),
      field("pnlAsset", &T::pnl_asset),
      field("leverage", &T::leverage),
      field("margin", &T::margin),
      field("liquidationPrice", &T::liquidation_price),
      field("sl", &T::sl),
      field("tp", &T::tp),
      field("openedAt", &T::opened_at),
      field("updatedAt", &T::updated_at),
      field("source", &T::source),
  };
};

template <>
struct Record<db::FxRate> {
  using T = db::FxRate;
  static constexpr std::string_view name = "FxRate";
  static constexpr auto fields = std::tuple{field("date", &T::date), field("base", &T::base), field("quote", &T::quote),
                                            field("rate", &T::rate), field("source", &T::source)};
};

}  // namespace kavro::results
