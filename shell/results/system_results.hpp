// Field tables of the results of the short commands: audit entries and sync
// runs as the account pages show them, reconstruction
// warnings with their symbol, stored conversations and the FX rate status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kavro/app/fx/fx_rates.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/db/repo/audit.hpp"
#include "kavro/db/repo/records.hpp"
#include "shell/results/record.hpp"

namespace kavro::results {

// One warning of an account's last reconstruction, with the symbol of its
// instrument (none when the instrument cannot be read).
struct WarningRow {
  std::optional<std::string> symbol;
  std::string code;
  std::string message;
  std::optional<std::int64_t> execution_id;
};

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

template <>
struct Record<WarningRow> {
  using T = WarningRow;
  static constexpr std::string_view name = "ReconstructionWarning";
  static constexpr auto fields = std::tuple{field("symbol", &T::symbol), field("code", &T::code),
                                            field("message", &T::message), field("executionId", &T::execution_id)};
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
