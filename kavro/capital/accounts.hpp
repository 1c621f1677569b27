// The accounts a view shows, their capital and balances: owned and prop
// capital in the view's reference currency, the period's money movements,
// and the prop nominal total that percentage figures are measured against.
// Pure computations over loaded records; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/capital/view_dataset.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::capital {

// Copies of the dataset's accounts that the view shows, in the dataset's
// order: demo-provider accounts only in demo mode; then the filter's
// accounts and groups (either names the account), providers and kinds.
[[nodiscard]] std::vector<db::Account> select_view_accounts(const ViewDataset& dataset,
                                                            std::span<const db::AccountGroup> groups, bool demo_mode);

struct CapitalLine {
  core::Uuid account_id;
  std::string name;
  core::AccountKind kind = core::AccountKind::Personal;
  std::string currency;
  std::optional<core::Decimal> balance;
  std::optional<core::Decimal> equity;
  std::optional<core::Decimal> unrealized_pnl;
  std::optional<core::Decimal> balance_view;
  std::optional<core::Decimal> equity_view;
  std::optional<core::Decimal> nominal_capital;
  std::optional<std::int64_t> as_of;
  core::DataQuality quality = core::DataQuality::Complete;
  std::optional<std::string> note;
};

struct CapitalOverview {
  std::string currency;
  std::optional<core::Decimal> owned_balance;
  std::optional<core::Decimal> owned_equity;
  std::optional<core::Decimal> prop_nominal;
  std::optional<core::Decimal> prop_equity;
  std::optional<core::Decimal> unrealized_pnl;
  core::Decimal deposits;
  core::Decimal withdrawals;
  core::Decimal payouts;
  core::Decimal challenge_fees;
  std::vector<CapitalLine> lines;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
};

struct CapitalInputs {
  std::vector<db::StoredOpenPosition> positions;
  std::vector<db::StoredLedgerEntry> ledger;  // by time
  std::unordered_map<core::Uuid, db::EquitySnapshot> snapshots;  // latest per account
};

inline constexpr std::string_view kNoBalanceNote = "Saldo non fornito dal provider per questo conto";
inline constexpr std::string_view kOwnedNotComputableNote =
    "Il capitale posseduto non è calcolabile: almeno un conto personale non fornisce il saldo.";

// Sums that leave the decimal range become absent (the money movements stop
// counting the rows that would overflow).
[[nodiscard]] CapitalOverview account_balances_overview(const ViewDataset& dataset,
                                                        std::span<const db::Account> accounts,
                                                        const CapitalInputs& inputs, const engine::FxConverter& fx,
                                                        std::int64_t now_ms);

// The accounts' nominal capitals in `currency` on the UTC day of now_ms;
// absent with no accounts, a non-prop account, a missing nominal capital or
// a missing rate.
[[nodiscard]] std::optional<core::Decimal> prop_nominal_total(std::span<const db::Account> accounts,
                                                              const engine::FxConverter& fx, std::string_view currency,
                                                              std::int64_t now_ms);

[[nodiscard]] inline bool is_prop(core::AccountKind kind) {
  return kind == core::AccountKind::PropChallenge || kind == core::AccountKind::PropFunded;
}

}  // namespace kavro::capital
