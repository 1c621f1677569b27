// The prop-firm request bodies: evaluating one account's challenge, the
// overview of every prop-firm account, and storing and listing the
// versions of an account's rule set.
//
// The reads take one pooled reader connection per repository call (the
// inputs of one evaluation: one connection for its four reads). Nothing is
// cached: every call reads the database afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/prop/prop_records.hpp"
#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::app {

// Everything the evaluation reads of one account, in this order: its trades
// (archived and demo ones included, UTC), its ledger rows and equity
// snapshots without time bounds, the ledger ids attributed to its trades.
// The first failing read ends it.
[[nodiscard]] db::DbResult<PropInputs> load_prop_inputs(db::Connection& conn, const core::Uuid& account);
// load_prop_inputs on one reader connection of the pool.
[[nodiscard]] db::DbResult<PropInputs> read_prop_inputs(AppContext& ctx, const core::Uuid& account);

// The evaluation of the account's newest rule-set version at `now`, or
// none when the account has no rule set. A decimal overflow in the engine
// is internal "attività interrotta: overflow nel calcolo decimale".
[[nodiscard]] std::expected<std::optional<engine::PropEvaluation>, AppError> evaluate_account_prop(
    AppContext& ctx, const core::Uuid& account, std::int64_t now);
// The same at the wall clock.
[[nodiscard]] std::expected<std::optional<engine::PropEvaluation>, AppError> evaluate_account_prop(
    AppContext& ctx, const core::Uuid& account);

// Every prop-challenge and prop-funded account (archived ones included,
// demo-provider ones only in demo mode) in the accounts list's order, each
// with its newest rule set, its number of versions and its evaluation. The
// first error fails the whole list.
[[nodiscard]] std::expected<std::vector<PropOverviewEntry>, AppError> build_prop_overview(AppContext& ctx,
                                                                                         std::int64_t now);
[[nodiscard]] std::expected<std::vector<PropOverviewEntry>, AppError> build_prop_overview(AppContext& ctx);

// Checks, in order: the account exists ("not_found"), it is a prop-firm
// account, the firm name is not blank, every given limit amount is above
// zero and every given percentage in (0, 100]; then the store's own checks
// and the next version under the writer. A stored version writes the audit
// line "regole prop aggiornate (versione N)" and sends one "prop_rules"
// event; a refused one writes and sends nothing.
[[nodiscard]] std::expected<core::PropRuleSet, AppError> save_account_prop_rules(AppContext& ctx,
                                                                               const core::PropRuleSet& rules);

// Every stored version, oldest first; empty for an account without rules.
[[nodiscard]] std::expected<std::vector<core::PropRuleSet>, AppError> list_prop_rule_versions(
    AppContext& ctx, const core::Uuid& account);

}  // namespace kavro::app
