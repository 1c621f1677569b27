// The JSON of the dashboard: the view's figures, its capital block with one
// line per account, and one statistics row per account.
#pragma once

#include <string>
#include <tuple>

#include "kavro/capital/accounts.hpp"
#include "kavro/capital/dashboard.hpp"
#include "shell/results/tables.hpp"

namespace kavro::results {

// One account's line in the capital block, found in the text under capital.lines. Key and member
// are spelled apart, so renaming a C++ member leaves the JSON key as it was, while changing the
// quoted key changes what the page reads.
template <>
struct Record<capital::CapitalLine> {
  using T = capital::CapitalLine;
  static constexpr std::string_view name = "CapitalLine";
  // A tuple and not an array, since the type of a member pointer depends on the member's own type.
  // The order of the entries is the order of the keys in the text, and import_results_test.cpp
  // compares it.
  static constexpr auto fields = std::tuple{
      field("accountId", &T::account_id),
      field("name", &T::name),
      field("kind", &T::kind),
      field("currency", &T::currency),
      field("balance", &T::balance),
      field("equity", &T::equity),
      field("unrealizedPnl", &T::unrealized_pnl),
      field("balanceView", &T::balance_view),
      field("equityView", &T::equity_view),
      field("nominalCapital", &T::nominal_capital),
      field("asOf", &T::as_of),
      field("quality", &T::quality),
      field("note", &T::note),
  };
};

// With nothing filled in, the owned and prop figures and unrealizedPnl are written as null, while
// deposits, withdrawals, payouts and challengeFees are the string "0". A reader can thus tell an
// unknown balance from a sum that is zero.
template <>
struct Record<capital::CapitalOverview> {
  using T = capital::CapitalOverview;
  static constexpr std::string_view name = "DashboardCapital";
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
      field("notesIt", &T::notes_it),
  };
};

// An unset color is written as null and colorSlot stays a number beside it: a row with slot 3 and
// no color gives "color":null,"colorSlot":3. The stats member is an object nested in the row.
template <>
struct Record<capital::DashboardAccountRow> {
  using T = capital::DashboardAccountRow;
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

// The outermost object, with the records above nested in it under capital and accounts. Its
// currency is a member apart from capital.currency, so whoever fills the figures must set both.
template <>
struct Record<capital::DashboardFigures> {
  using T = capital::DashboardFigures;
  static constexpr std::string_view name = "DashboardResult";
  static constexpr auto fields = std::tuple{
      field("currency", &T::currency),
      field("metrics", &T::metrics),
      field("capital", &T::capital),
      field("cumulative", &T::cumulative),
      field("daily", &T::daily),
      field("monthly", &T::monthly),
      field("drawdown", &T::drawdown),
      field("accounts", &T::accounts),
      field("distribution", &T::distribution),
      field("winLoss", &T::win_loss),
      field("durations", &T::durations),
      field("heatmap", &T::heatmap),
      field("missingRates", &T::missing_rates),
      field("openTrades", &T::open_trades),
  };
};

[[nodiscard]] std::string dashboard_json(const capital::DashboardFigures& v);

}  // namespace kavro::results
