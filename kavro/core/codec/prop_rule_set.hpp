// PropRuleSet: one stored version of the rules of a prop-firm challenge or
// funded account, and its JSON text (the `rules` column of prop_rule_sets and
// the form the command interface uses).
//
// Written: the 24 members in field order, compact, absent optional values as
// null, decimals as texts at their own scale, the account id as 36
// lower-case hyphenated characters. Read: the object form (members in any
// order, unknown members skipped, a known key given twice failing with
// "duplicate field `k`", the first absent required key in field order
// failing with "missing field `k`") or the array form of exactly 24 values.
// The codec does not check what the values mean (a capital of 0 reads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/json/error.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::core {

// A limit as a money amount, a percentage, both or neither (not enforced).
struct LimitValue {
  std::optional<Decimal> amount;
  std::optional<Decimal> percent;
  friend bool operator==(const LimitValue&, const LimitValue&) = default;
};

struct PropRuleSet {
  std::int64_t id = 0;                                // id
  Uuid account_id;                                    // accountId
  std::uint32_t version = 0;                          // version
  std::int64_t valid_from = 0;                        // validFrom (UTC ms)
  std::string firm_name;                              // firmName
  std::optional<std::string> program;                 // program
  PropPhase phase = PropPhase::Evaluation1;           // phase
  Decimal nominal_capital;                            // nominalCapital
  std::string currency;                               // currency
  std::optional<LimitValue> profit_target;            // profitTarget
  std::optional<LimitValue> daily_loss_limit;         // dailyLossLimit
  DailyLossBasis daily_loss_basis = DailyLossBasis::StartOfDayBalance;  // dailyLossBasis
  std::string daily_reset_timezone;                   // dailyResetTimezone
  std::string daily_reset_time;                       // dailyResetTime ("HH:MM")
  std::optional<LimitValue> max_loss_limit;           // maxLossLimit
  MaxLossType max_loss_type = MaxLossType::Static;    // maxLossType
  bool trailing_locks_at_initial = false;             // trailingLocksAtInitial
  std::optional<std::uint32_t> min_trading_days;      // minTradingDays
  std::optional<Decimal> consistency_max_day_pct;     // consistencyMaxDayPct
  std::optional<Decimal> max_position_size;           // maxPositionSize
  std::optional<Decimal> profit_split_pct;            // profitSplitPct
  ChallengeStatus challenge_status = ChallengeStatus::Active;  // challengeStatus
  std::vector<std::string> custom_rules;              // customRules
  std::optional<std::string> notes;                   // notes
  friend bool operator==(const PropRuleSet&, const PropRuleSet&) = default;
};

namespace json {
// The prop enumerations' fields and the limit field.
void write_prop_phase_field(ObjectWriter& w, std::string_view key, PropPhase value);
void write_daily_loss_basis_field(ObjectWriter& w, std::string_view key, DailyLossBasis value);
void write_max_loss_type_field(ObjectWriter& w, std::string_view key, MaxLossType value);
void write_challenge_status_field(ObjectWriter& w, std::string_view key, ChallengeStatus value);
// {"amount":…,"percent":…} with both keys always written, or null.
void write_opt_limit_value_field(ObjectWriter& w, std::string_view key, const std::optional<LimitValue>& value);
}  // namespace json

void prop_rule_set_to_json(const PropRuleSet& rules, std::string& out);
[[nodiscard]] std::string prop_rule_set_to_json(const PropRuleSet& rules);

// Exactly one JSON value; anything but white space after it fails with
// "trailing characters". Errors end with " at line L column C".
[[nodiscard]] std::expected<PropRuleSet, json::Error> prop_rule_set_from_json(std::string_view text);
// The same rules over an already parsed document (a command argument).
[[nodiscard]] std::expected<PropRuleSet, json::Error> read_prop_rule_set(const json::Value& doc);

}  // namespace kavro::core
