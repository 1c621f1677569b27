// Field tables of the results of the short commands: audit entries, sync
// runs, account rows and reconstruction warnings as the account pages show
// them, stored conversations and the FX rate status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/db/repo/audit.hpp"
#include "kavro/db/repo/records.hpp"
#include "shell/results/record.hpp"

namespace kavro::results {

template <>
struct Record<db::AuditEntry> {
  using T = db::AuditEntry;
  static constexpr std::string_view name = "AuditEntry";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("time", &T::time), field("category", &T::category),
                 field("message", &T::message), field("accountId", &T::account_id)};
};

// SyncRunView: the stored run without its account.
template <>
struct Record<db::SyncRun> {
  using T = db::SyncRun;
  static constexpr std::string_view name = "SyncRunView";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),         field("trigger", &T::trigger), field("startedAt", &T::started_at),
      field("finishedAt", &T::finished_at), field("status", &T::status), field("summary", &T::summary),
      field("error", &T::error),   field("warnings", &T::warnings)};
};

// One warning of an account's last reconstruction, with the symbol of its
// instrument (none when the instrument cannot be read).
template <>
struct Record<app::ReconstructionWarningRow> {
  using T = app::ReconstructionWarningRow;
  static constexpr std::string_view name = "ReconstructionWarning";
  static constexpr auto fields = std::tuple{field("symbol", &T::symbol), field("code", &T::code),
                                            field("message", &T::message), field("executionId", &T::execution_id)};
};

// AccountListItem: the account's own members, then its figures.
template <>
struct Record<app::AccountListItem> {
  using T = app::AccountListItem;
  static constexpr std::string_view name = "AccountListItem";
  static constexpr auto fields = std::tuple{
      flatten(&T::account),
      field("connectorId", &T::connector_id),
      field("connectorName", &T::connector_name),
      field("colorSlot", &T::color_slot),
      field("latestEquity", &T::latest_equity),
      field("balances", &T::balances),
      field("tradeCount", &T::trade_count),
      field("openTradeCount", &T::open_trade_count),
      field("executionCount", &T::execution_count),
      field("openPositions", &T::open_positions),
      field("firstTradeAt", &T::first_trade_at),
      field("lastTradeAt", &T::last_trade_at),
      field("syncRunning", &T::sync_running)};
};

template <>
struct Record<app::ConversationSummary> {
  using T = app::ConversationSummary;
  static constexpr std::string_view name = "ConversationListItem";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("title", &T::title), field("updatedAt", &T::updated_at)};
};

template <>
struct Record<app::ConversationMessage> {
  using T = app::ConversationMessage;
  static constexpr std::string_view name = "ConversationMessage";
  static constexpr auto fields =
      std::tuple{field("role", &T::role), field("content", &T::content), field("createdAt", &T::created_at)};
};

template <>
struct Record<app::FxStatus> {
  using T = app::FxStatus;
  static constexpr std::string_view name = "FxStatus";
  static constexpr auto fields = std::tuple{field("rates", &T::rates), field("ecbLatestDate", &T::ecb_latest_date),
                                            field("attribution", &T::attribution)};
};

}  // namespace kavro::results
