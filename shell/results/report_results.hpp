// The JSON of a printable report (ReportData) and of an export. A section
// the report model did not compute is null (breakdowns: []); the
// methodology is always an object. The sections that other results share
// (statistics rows, series, drawdown figures, prop evaluations) are written
// by those results' own tables.
#pragma once

#include <string>
#include <tuple>

#include "kavro/reports/report_records.hpp"
#include "shell/results/intel_results.hpp"
#include "shell/results/prop_results.hpp"
#include "shell/results/risk_results.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// The primary Record template is only declared. A member type that has no other JSON form and no
// specialisation visible when write_value is instantiated ends in a static_assert, so these tables
// must stand ahead of the first write or read that reaches them.
template <>
struct Record<reports::ReportAccount> {
  using T = reports::ReportAccount;
  static constexpr std::string_view name = "ReportAccount";
  // Tuple order is output order, here id first and colorSlot last. The writer copies keys without
  // escaping, so field, which is consteval, stops the build on an empty key, a quote, a backslash,
  // a control character or a non-ASCII byte.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("provider", &T::provider),
      field("kind", &T::kind),
      field("baseCurrency", &T::base_currency),
      field("maskedRef", &T::masked_ref),
      field("archived", &T::archived),
      field("color", &T::color),
      field("colorSlot", &T::color_slot),
  };
};

template <>
struct Record<reports::ReportMeta> {
  using T = reports::ReportMeta;
  static constexpr std::string_view name = "ReportMeta";
  // The same 21 entries serve writing and reading. Renaming a key changes both at once, and a text
  // that still holds the old key is then rejected as having an unknown key.
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("kind", &T::kind),
      field("lang", &T::lang),
      field("sections", &T::sections),
      field("generatedAt", &T::generated_at),
      field("appName", &T::app_name),
      field("appVersion", &T::app_version),
      field("periodFrom", &T::period_from),
      field("periodTo", &T::period_to),
      field("periodLabel", &T::period_label),
      field("dataFrom", &T::data_from),
      field("dataTo", &T::data_to),
      field("timezone", &T::timezone),
      field("dayBasis", &T::day_basis),
      field("currency", &T::currency),
      field("accounts", &T::accounts),
      field("filters", &T::filters),
      field("quality", &T::quality),
      field("notes", &T::notes),
      field("missingRates", &T::missing_rates),
      field("demo", &T::demo),
  };
};

template <>
struct Record<reports::ReportSummary> {
  using T = reports::ReportSummary;
  static constexpr std::string_view name = "ReportSummary";
  // Using field keeps metrics nested under its own key. With flatten its members would stand
  // beside quality and notes in the same object, where equal keys could collide.
  static constexpr auto fields = std::tuple{field("metrics", &T::metrics), field("quality", &T::quality),
                                            field("excludedTrades", &T::excluded_trades), field("notes", &T::notes)};
};

template <>
struct Record<reports::ReportCapitalLine> {
  using T = reports::ReportCapitalLine;
  static constexpr std::string_view name = "ReportCapitalLine";
  // An empty optional still writes its key, with null as the value, so each line object carries
  // the same 11 keys.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("kind", &T::kind),
      field("currency", &T::currency),
      field("balance", &T::balance),
      field("equity", &T::equity),
      field("balanceView", &T::balance_view),
      field("equityView", &T::equity_view),
      field("nominalCapital", &T::nominal_capital),
      field("asOf", &T::as_of),
      field("quality", &T::quality),
      field("note", &T::note),
  };
};

template <>
struct Record<reports::ReportCapital> {
  using T = reports::ReportCapital;
  static constexpr std::string_view name = "ReportCapital";
  // The table writes the figures as they are stored. Nothing here adds up the lines or compares
  // them with the totals, so whoever fills the record has to keep them consistent.
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("ownedBalance", &T::owned_balance),
      field("ownedEquity", &T::owned_equity),
      field("propNominal", &T::prop_nominal),
      field("propEquity", &T::prop_equity),
      field("unrealizedPnl", &T::unrealized_pnl),
      field("deposits", &T::deposits),
      field("withdrawals", &T::withdrawals),
      field("payouts", &T::payouts),
      field("challengeFees", &T::challenge_fees),
      field("lines", &T::lines),
      field("quality", &T::quality),
      field("notes", &T::notes),
  };
};

template <>
struct Record<reports::ReportCurve> {
  using T = reports::ReportCurve;
  static constexpr std::string_view name = "ReportCurve";
  // Separators are not the table's concern: write_record puts the braces, and Members leaves out
  // the comma before the first key it writes. An entry can therefore be inserted at any position.
  static constexpr auto fields = std::tuple{field("cumulative", &T::cumulative), field("drawdown", &T::drawdown),
                                            field("capitalBase", &T::capital_base)};
};

// The report's period row: the engine's keys, the figures null when missing.
template <>
struct Record<reports::ReportPeriodRow> {
  using T = reports::ReportPeriodRow;
  static constexpr std::string_view name = "ReportPeriodRow";
  // The row's own member called key does not disturb the writer: write_entry looks for key, write,
  // read and fill on the table entry, not on the record.
  static constexpr auto fields = std::tuple{
      field("key", &T::key),       field("start", &T::start), field("net", &T::net),
      field("gross", &T::gross),   field("fees", &T::fees),   field("trades", &T::trades),
      field("wins", &T::wins),     field("losses", &T::losses), field("quality", &T::quality),
  };
};

template <>
struct Record<reports::ReportPeriods> {
  using T = reports::ReportPeriods;
  static constexpr std::string_view name = "ReportPeriods";
  static constexpr auto fields =
      std::tuple{field("period", &T::period), field("rows", &T::rows), field("months", &T::months)};
};

// The report's account row: the dashboard's keys, the provider as text.
template <>
struct Record<reports::ReportAccountRow> {
  using T = reports::ReportAccountRow;
  // The text differs from the C++ type on purpose of the table alone: write_record and read_record
  // fold over fields and do not consult name, so changing it leaves the members written here as
  // they are.
  static constexpr std::string_view name = "AccountStatsRow";
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id),
      field("name", &T::name),
      field("kind", &T::kind),
      field("provider", &T::provider),
      field("color", &T::color),
      field("colorSlot", &T::color_slot),
      field("stats", &T::stats),
      field("contributionPct", &T::contribution_pct),
      field("excludedTrades", &T::excluded_trades),
  };
};

template <>
struct Record<reports::ReportBreakdown> {
  using T = reports::ReportBreakdown;
  static constexpr std::string_view name = "Breakdown";
  // A list member with no elements is written as [], while the reader takes null as well as [] for
  // an empty list.
  static constexpr auto fields = std::tuple{field("dimension", &T::dimension), field("groups", &T::groups)};
};

template <>
struct Record<reports::FeeRow> {
  using T = reports::FeeRow;
  static constexpr std::string_view name = "FeeRow";
  // A core::Decimal member is written as a quoted text at its own scale. An amount of -12.50
  // becomes "-12.50", and reading that text back keeps the trailing zero.
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("label", &T::label),
      field("trades", &T::trades),
      field("commission", &T::commission),
      field("funding", &T::funding),
      field("swap", &T::swap),
      field("other", &T::other),
      field("total", &T::total),
      field("gross", &T::gross),
      field("net", &T::net),
      field("pctOfGross", &T::pct_of_gross),
      field("quality", &T::quality),
      field("excludedTrades", &T::excluded_trades),
  };
};

template <>
struct Record<reports::FeesSection> {
  using T = reports::FeesSection;
  static constexpr std::string_view name = "FeesSection";
  // Keys are spelled out, not derived from the member names: by_account appears as byAccount only
  // because the text says so. Renaming the C++ member leaves the JSON unchanged.
  static constexpr auto fields = std::tuple{
      field("totals", &T::totals),     field("byAccount", &T::by_account), field("bySymbol", &T::by_symbol),
      field("byMonth", &T::by_month),  field("notes", &T::notes),
  };
};

template <>
struct Record<reports::ReportDrawdowns> {
  using T = reports::ReportDrawdowns;
  static constexpr std::string_view name = "ReportDrawdowns";
  // When reading fails, each level puts its key in front of the message. A bad value inside stats
  // comes out of this table as "stats: " and the reason, and an enclosing table adds its own key
  // before that.
  static constexpr auto fields = std::tuple{
      field("capitalBase", &T::capital_base),
      field("capitalBaseNote", &T::capital_base_note),
      field("stats", &T::stats),
      field("episodes", &T::episodes),
  };
};

template <>
struct Record<reports::ReportPropEntry> {
  using T = reports::ReportPropEntry;
  static constexpr std::string_view name = "ReportPropEntry";
  // The form of evaluation is chosen by its type, whose table has to come from the headers
  // included above. A key changed in that table changes this object's output too.
  static constexpr auto fields = std::tuple{
      field("accountName", &T::account_name),
      field("firmName", &T::firm_name),
      field("program", &T::program),
      field("phase", &T::phase),
      field("rulesVersion", &T::rules_version),
      field("rulesValidFrom", &T::rules_valid_from),
      field("evaluation", &T::evaluation),
  };
};

template <>
struct Record<reports::ReportTradeRow> {
  using T = reports::ReportTradeRow;
  static constexpr std::string_view name = "ReportTradeRow";
  // All 28 keys are repeated for each trade, so an added entry costs space even when empty:
  // ,"rMultiple":null takes 17 bytes. report_data_json reserves 640 bytes per row; longer rows
  // still fit, since the string grows, but at the price of reallocation.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("account", &T::account),
      field("symbol", &T::symbol),
      field("market", &T::market),
      field("direction", &T::direction),
      field("status", &T::status),
      field("openTime", &T::open_time),
      field("closeTime", &T::close_time),
      field("durationMs", &T::duration_ms),
      field("qty", &T::qty),
      field("avgEntry", &T::avg_entry),
      field("avgExit", &T::avg_exit),
      field("pnlCurrency", &T::pnl_currency),
      field("gross", &T::gross),
      field("commission", &T::commission),
      field("funding", &T::funding),
      field("swap", &T::swap),
      field("otherFees", &T::other_fees),
      field("net", &T::net),
      field("netView", &T::net_view),
      field("fxRate", &T::fx_rate),
      field("rMultiple", &T::r_multiple),
      field("returnPct", &T::return_pct),
      field("outcome", &T::outcome),
      field("strategy", &T::strategy),
      field("tags", &T::tags),
      field("quality", &T::quality),
      field("notes", &T::notes),
  };
};

template <>
struct Record<reports::ReportTrades> {
  using T = reports::ReportTrades;
  static constexpr std::string_view name = "ReportTrades";
  // total is a stored member and is not taken from the number of rows. Neither writer nor reader
  // compares the two, so the code that fills the record must set it.
  static constexpr auto fields = std::tuple{field("rows", &T::rows), field("total", &T::total)};
};

template <>
struct Record<reports::ReportMethodology> {
  using T = reports::ReportMethodology;
  static constexpr std::string_view name = "ReportMethodology";
  // Order matters for writing only. The reader looks up each key with find, so metrics may come
  // before criteria in the input.
  static constexpr auto fields = std::tuple{field("criteria", &T::criteria), field("metrics", &T::metrics)};
};

template <>
struct Record<reports::ReportData> {
  using T = reports::ReportData;
  static constexpr std::string_view name = "ReportData";
  // An absent key and a null differ on reading: null resets an optional section, while an absent
  // key leaves the member untouched. Read into a fresh record, or a section from an earlier read
  // stays in place.
  static constexpr auto fields = std::tuple{
      field("meta", &T::meta),
      field("summary", &T::summary),
      field("capital", &T::capital),
      field("curve", &T::curve),
      field("periods", &T::periods),
      field("accounts", &T::accounts),
      field("breakdowns", &T::breakdowns),
      field("fees", &T::fees),
      field("drawdowns", &T::drawdowns),
      field("prop", &T::prop),
      field("trades", &T::trades),
      field("methodology", &T::methodology),
  };
};

template <>
struct Record<reports::ExportResult> {
  using T = reports::ExportResult;
  static constexpr std::string_view name = "ExportResult";
  // Reading counts the keys taken and compares that with the object's size. An object with only
  // path and bytes gives 2 of 2 and is accepted; these five plus a foreign key give 5 of 6 and
  // fail. The reader then tries the keys one at a time on an empty record to name the first that
  // no entry takes.
  static constexpr auto fields = std::tuple{
      field("path", &T::path),   field("format", &T::format),        field("bytes", &T::bytes),
      field("title", &T::title), field("createdAt", &T::created_at),
  };
};

// The starting capacity follows the trade list: 100 rows reserve 1024 + 100 * 640 = 65024 bytes,
// and a report without trades reserves 1024.
[[nodiscard]] std::string report_data_json(const reports::ReportData& v);
// Appended to `out`: one export, also the element of export_history.
void write_export_result(std::string& out, const reports::ExportResult& v);
// Gives the same text that write_export_result appends, in a string of its own. The appending form
// adds no comma or bracket, so a caller that builds an array has to write those itself.
[[nodiscard]] std::string export_result_json(const reports::ExportResult& v);

}  // namespace kavro::results
