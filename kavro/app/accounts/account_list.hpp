// The account list of the accounts page and the reconstruction warnings of
// one account, read from the stored data one reader access at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app {

struct AccountSummary {
  std::int64_t trade_count = 0;
  std::int64_t open_trade_count = 0;
  std::optional<std::int64_t> first_trade_at;
  std::optional<std::int64_t> last_trade_at;  // the open time stands in for an open trade
  std::int64_t open_positions = 0;
  std::int64_t execution_count = 0;
  std::optional<db::EquitySnapshot> latest_equity;
  std::vector<db::BalanceSnapshot> balances;  // the newest snapshot time, by wallet then asset
};

struct AccountListItem {
  db::Account account;
  std::optional<std::string> connector_id;
  std::optional<std::string> connector_name;
  std::uint32_t color_slot = 0;  // position in the full list, archived accounts counted
  std::optional<db::EquitySnapshot> latest_equity;
  std::vector<db::BalanceSnapshot> balances;  // non-zero totals, at most 50
  std::int64_t trade_count = 0;
  std::int64_t open_trade_count = 0;
  std::int64_t execution_count = 0;
  std::int64_t open_positions = 0;
  std::optional<std::int64_t> first_trade_at;
  std::optional<std::int64_t> last_trade_at;
  bool sync_running = false;
};

struct ReconstructionWarningRow {
  std::optional<std::string> symbol;
  std::string code;
  std::string message;
  std::optional<std::int64_t> execution_id;
};

inline constexpr std::size_t kAccountListBalances = 50;
inline constexpr std::size_t kReconstructionWarningsLimit = 500;

// Five statements on one reader connection.
[[nodiscard]] db::DbResult<AccountSummary> account_summary(db::Connection& conn, std::string_view account_id,
                                                           const db::Account& account);
[[nodiscard]] db::DbResult<AccountSummary> read_account_summary(AppContext& ctx, const db::Account& account);

[[nodiscard]] std::expected<std::vector<AccountListItem>, AppError> list_account_views(AppContext& ctx,
                                                                                       bool include_archived);
// The first `limit` warnings in stored order; "not_found" for an unknown
// account. A symbol that cannot be read is left out.
[[nodiscard]] std::expected<std::vector<ReconstructionWarningRow>, AppError> list_reconstruction_warnings(
    AppContext& ctx, const core::Uuid& account, std::size_t limit);

}  // namespace kavro::app
