// Several accounts as one book: each account's contribution, the capital the
// trader owns kept apart from prop-firm nominal capital and prop cash, the
// drawdown of the summed daily result, the correlation of daily results
// between accounts and the exposure of the open positions. Nothing is
// refused: what cannot be computed is null, zero or a note. The one failure
// is a sum beyond the decimal range, returned as an error value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/risk/engine_error.hpp"
#include "kavro/engine/risk/exposure.hpp"
#include "kavro/engine/risk_records.hpp"

namespace kavro::engine {

struct PortfolioAccount {
  db::Account account;
  std::optional<core::Decimal> value;        // latest reported value
  std::optional<std::string> value_currency;  // absent: the account's base currency
};

struct PortfolioInput {
  std::string currency;  // trimmed and upper-cased before use
  std::vector<PortfolioAccount> accounts;
  std::span<const AnalysisTrade> trades;
  std::span<const db::StoredLedgerEntry> ledger;
  std::span<const PositionValuationInput> positions;
  const FxConverter* fx = nullptr;  // must not be null
  std::int64_t as_of_ms = 0;
  std::optional<core::Decimal> capital;
  const core::TimeZone* zone = nullptr;  // must not be null
};

struct AccountContribution {
  core::Uuid account_id;
  std::string name;
  core::AccountKind kind = core::AccountKind::Personal;
  // The closed trades with a result in the reference currency; those without
  // one are counted in excluded_trades.
  std::uint32_t trades = 0;
  std::uint32_t excluded_trades = 0;
  // Absent when every closed trade of the account lacks a result in the
  // reference currency.
  std::optional<core::Decimal> net = core::Decimal();
  std::optional<core::Decimal> fees = core::Decimal();
  std::optional<core::Decimal> share_pct;
  core::DataQuality quality = core::DataQuality::Complete;
};

struct PortfolioCapital {
  std::string currency;
  std::optional<core::Decimal> owned_capital;
  std::uint32_t owned_accounts = 0;
  std::vector<std::string> owned_missing;
  // Absent when no prop account's nominal capital could be converted.
  std::optional<core::Decimal> prop_nominal_capital = core::Decimal();
  std::uint32_t prop_accounts = 0;
  core::Decimal prop_payouts, prop_challenge_fees, prop_refunds, prop_net_cash;
  std::uint32_t demo_accounts = 0;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
};

struct PortfolioDrawdown {
  // Absent when closed trades exist but none has a result in the reference
  // currency.
  std::optional<core::Decimal> max_drawdown = core::Decimal();
  std::optional<core::Decimal> max_drawdown_pct;
  std::optional<core::Decimal> current_drawdown = core::Decimal();
  std::vector<DailyDrawdownPoint> curve;
};

struct PortfolioResult {
  std::string currency;
  std::vector<AccountContribution> contributions;
  // Absent when closed trades exist but none has a result in the reference
  // currency.
  std::optional<core::Decimal> total_net = core::Decimal();
  std::optional<core::Decimal> total_fees = core::Decimal();
  PortfolioCapital capital;
  PortfolioDrawdown drawdown;
  CorrelationMatrix correlation;
  Exposure exposure;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
};

// Days two accounts must share before their correlation is given.
inline constexpr std::uint32_t kCorrelationMinOverlap = 20;

[[nodiscard]] std::expected<PortfolioResult, DecimalOverflowError> evaluate_portfolio(const PortfolioInput& input);

}  // namespace kavro::engine
