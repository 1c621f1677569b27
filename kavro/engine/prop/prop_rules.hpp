// Prop-firm challenge evaluation: one version of an account's rule set
// judged against the account's trades, ledger rows and equity snapshots at
// an instant `now`.
//
// Pure: no clock, no storage, the inputs are borrowed and left unchanged.
// Every figure carries a Certainty (verified < estimated < unknown; combining
// keeps the worse) so that a limit is never called breached or respected on
// data the engine knows to be incomplete without saying so.
//
// The only failure is an exact-decimal overflow in a sum, product or
// quotient: the evaluation then ends with PropError and no result.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::engine {

// Ordered: a larger code is a worse certainty.
enum class Certainty : std::uint8_t { Verified, Estimated, Unknown };
[[nodiscard]] constexpr Certainty worse(Certainty a, Certainty b) { return a < b ? b : a; }

enum class VerdictStatus : std::uint8_t { Passed, Failed, TargetReached, AtRisk, InProgress, Unknown };

struct PropRuleResult {
  std::string id;
  std::string label_it;
  bool configured = false;
  std::optional<core::Decimal> limit;
  std::optional<core::Decimal> value;
  std::optional<bool> ok;
  Certainty certainty = Certainty::Verified;
  std::optional<std::string> note_it;
  friend bool operator==(const PropRuleResult&, const PropRuleResult&) = default;
};

// A configured rule's result.
[[nodiscard]] PropRuleResult prop_rule_result_new(std::string_view key, std::string_view label,
                                                  std::optional<core::Decimal> limit,
                                                  std::optional<core::Decimal> value, std::optional<bool> ok,
                                                  Certainty certainty, std::optional<std::string> note);
// A rule the rule set does not set: no limit, value or judgement, verified,
// "Regola non configurata".
[[nodiscard]] PropRuleResult prop_rule_not_configured(std::string_view key, std::string_view label);

struct DailyLossDay {
  std::string day;  // "%Y-%m-%d"
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  core::Decimal start_balance;
  std::optional<core::Decimal> start_equity;
  core::Decimal reference;
  Certainty reference_certainty = Certainty::Verified;
  core::Decimal limit;
  core::Decimal floor;
  core::Decimal min_balance;
  std::optional<core::Decimal> min_equity;
  core::Decimal max_loss;
  std::optional<core::Decimal> usage_pct;
  std::optional<bool> breached;
  Certainty certainty = Certainty::Verified;
  bool had_open_positions = false;
  std::optional<std::string> note_it;
  friend bool operator==(const DailyLossDay&, const DailyLossDay&) = default;
};

struct PropVerdict {
  VerdictStatus status = VerdictStatus::InProgress;
  Certainty certainty = Certainty::Verified;
  std::string summary_it;
  std::vector<std::string> missing_it;
  core::ChallengeStatus declared_status = core::ChallengeStatus::Active;
  friend bool operator==(const PropVerdict&, const PropVerdict&) = default;
};

struct PropEvaluation {
  core::Uuid account_id;
  std::uint32_t rules_version = 0;
  std::string currency;
  core::Decimal nominal_capital;
  std::int64_t evaluated_at = 0;
  core::Decimal balance;
  Certainty balance_certainty = Certainty::Verified;
  std::optional<core::Decimal> equity;
  std::optional<std::int64_t> equity_time;
  core::Decimal current_value;
  Certainty current_value_certainty = Certainty::Verified;
  core::Decimal profit;
  std::uint32_t open_trades = 0;
  PropRuleResult profit_target;
  std::optional<core::Decimal> profit_target_progress_pct;
  PropRuleResult daily_loss;
  std::vector<DailyLossDay> daily_loss_days;
  std::optional<core::Decimal> daily_loss_distance;
  PropRuleResult max_loss;
  std::optional<core::Decimal> max_loss_floor;
  std::optional<core::Decimal> max_loss_distance;
  bool max_loss_locked = false;
  PropRuleResult trading_days;
  std::uint32_t trading_days_completed = 0;
  PropRuleResult consistency;
  std::optional<std::string> best_day;
  PropRuleResult position_size;
  core::Decimal payouts;
  core::Decimal challenge_fees;
  core::Decimal challenge_refunds;
  core::Decimal net_cash;
  std::optional<core::Decimal> trader_share;
  std::vector<std::string> custom_rules;
  PropVerdict verdict;
  std::vector<std::string> notes_it;
  friend bool operator==(const PropEvaluation&, const PropEvaluation&) = default;
};

// The evaluation stopped on a decimal result outside the exact range.
struct PropError {
  std::string what;  // the step that overflowed, for the log
  friend bool operator==(const PropError&, const PropError&) = default;
};

// ---- reset clock

// A zone and a local time of day at which a new trading day begins.
struct ResetClock {
  core::TimeZone zone = core::TimeZone::utc();
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t nanosecond = 0;
};

// The rule set's clock: the zone from the zone table and the time read as
// the store reads it on saving ("HH:MM", 00-23 and 00-59). Nothing when
// either fails (the caller falls back to UTC 00:00).
[[nodiscard]] std::optional<ResetClock> reset_clock_of(std::string_view zone, std::string_view time);

struct ResetDay {
  core::NaiveDate day;
  bool at_or_after_reset = false;  // the local time of day is not before the reset time
};
// The reset day an instant belongs to: its local date, or the date before
// when the local time is earlier than the reset time.
[[nodiscard]] ResetDay reset_day_of_ms(const ResetClock& clock, std::int64_t ms);
// The instant at which reset day `day` begins. Of two instants (clocks set
// back) the earlier; a local time that does not exist moves forward a minute
// at a time, 181 attempts in all, and failing that is read as UTC.
[[nodiscard]] std::int64_t local_reset_to_utc_ms(const ResetClock& clock, const core::NaiveDate& day);

// ---- evaluation

[[nodiscard]] std::expected<PropEvaluation, PropError> evaluate_prop_rules(
    const core::PropRuleSet& rules, std::span<const db::Trade> trades,
    std::span<const db::StoredLedgerEntry> ledger, std::span<const db::EquitySnapshot> snapshots,
    const std::set<std::int64_t>& attributed_ledger_ids, std::int64_t now);

}  // namespace kavro::engine

namespace kavro::core {
template <>
struct EnumTable<engine::Certainty> {
  static constexpr std::string_view kind_name = "Certainty";
  static constexpr std::array<EnumEntry<engine::Certainty>, 3> entries{{
      {engine::Certainty::Verified, "verified"},
      {engine::Certainty::Estimated, "estimated"},
      {engine::Certainty::Unknown, "unknown"},
  }};
};
template <>
struct EnumTable<engine::VerdictStatus> {
  static constexpr std::string_view kind_name = "VerdictStatus";
  static constexpr std::array<EnumEntry<engine::VerdictStatus>, 6> entries{{
      {engine::VerdictStatus::Passed, "passed"},
      {engine::VerdictStatus::Failed, "failed"},
      {engine::VerdictStatus::TargetReached, "target_reached"},
      {engine::VerdictStatus::AtRisk, "at_risk"},
      {engine::VerdictStatus::InProgress, "in_progress"},
      {engine::VerdictStatus::Unknown, "unknown"},
  }};
};
}  // namespace kavro::core
