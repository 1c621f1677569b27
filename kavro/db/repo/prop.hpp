// Prop-firm rule sets: every save stores a new version (1, 2, … per
// account); versions are never edited in place. The rules column holds the
// record's compact JSON (prop_rule_set_to_json): 24 keys in field order,
// decimals at their own scale.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// True for a time of day "%H:%M": hour 0-23 and minute 0-59, each one or two
// digits, nothing after the minutes.
[[nodiscard]] bool is_reset_time(std::string_view text);

// Checks the rule set, in this order, the first failure ending it with
// nothing stored (all Constraint):
//   nominal capital not above zero   "il capitale nominale deve essere positivo"
//   reset zone not an IANA zone name (exact case)   "invalid timezone '<name>'"
//   reset time not HH:MM             "orario di reset non valido (HH:MM)"
// then stores it as the account's next version and returns the stored
// record: the input with that version and the new row id. The JSON keeps the
// id the caller gave. An account that does not exist is a foreign-key
// failure (Sqlite). Runs on the writer while the caller holds it.
[[nodiscard]] DbResult<core::PropRuleSet> prop_rule_set_insert(Connection& conn, const core::PropRuleSet& rules);
// Every version of the account, oldest first, each with its row id. A stored
// text that does not read back fails the whole list with Serialization.
[[nodiscard]] DbResult<std::vector<core::PropRuleSet>> prop_rule_sets_list(Connection& conn,
                                                                           const core::Uuid& account_id);
// The highest version, or none.
[[nodiscard]] DbResult<std::optional<core::PropRuleSet>> prop_rule_set_latest(Connection& conn,
                                                                              const core::Uuid& account_id);

}  // namespace kavro::db
