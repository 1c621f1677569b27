/*
 * Evaluates prop-firm accounts against their stored rules and saves new versions of those rules.
 * An evaluation looks up the newest rule set first and, only if there is one, loads the account's
 * rows over a single reader connection and passes them to the engine. The overview runs that same
 * path for each listed account, with one shared time. Saving goes from the checks to the insert
 * under the writer, then to the audit line and the event. Database errors are turned into AppError
 * before they leave the request functions.
 */
#include "kavro/app/prop/prop.hpp"

#include <string>
#include <utility>

#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/capital/error.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/prop.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {

namespace {

// The refusal texts of save_account_prop_rules; prop_test.cpp compares them word for word, so a
// change here needs one there.
constexpr std::string_view kNotPropAccount = "le regole prop si applicano solo ai conti prop firm";
constexpr std::string_view kBlankFirm = "indica il nome della prop firm";
constexpr std::string_view kBadLimits = "limiti non validi: importi positivi, percentuali tra 0 e 100";

// Shared by the overview and the save, so an account kind that may store rules is also one that
// gets listed.
bool is_prop_kind(core::AccountKind kind) {
  return kind == core::AccountKind::PropChallenge || kind == core::AccountKind::PropFunded;
}

// An absent limit is valid. Amount and percentage are checked separately, so a good one does not
// excuse a bad one: amount -5 with 5 percent fails. Exactly 100 percent passes and 100.01 does
// not.
bool limit_valid(const std::optional<core::LimitValue>& limit) {
  if (!limit) return true;
  if (limit->amount && !limit->amount->is_positive()) return false;
  if (limit->percent && (!limit->percent->is_positive() || *limit->percent > core::Decimal::from_i64(100))) {
    return false;
  }
  return true;
}

}  // namespace

db::DbResult<PropInputs> load_prop_inputs(db::Connection& conn, const core::Uuid& account) {
  PropInputs in;
  KAVRO_TRY(in.trades, db::trades_for_rule_evaluation(conn, account));
  KAVRO_TRY(in.ledger, db::ledger_range(conn, account, std::nullopt, std::nullopt));
  KAVRO_TRY(in.snapshots, db::equity_snapshots_range(conn, account, std::nullopt, std::nullopt));
  KAVRO_TRY(in.attributed_ledger_ids, db::ledger_ids_of_account_trades(conn, account));
  return in;
}

db::DbResult<PropInputs> read_prop_inputs(AppContext& ctx, const core::Uuid& account) {
  return pool_read(ctx, [&](db::Connection& c) { return load_prop_inputs(c, account); });
}

// The outer layer of the result carries failures and the inner one tells whether there was
// anything to evaluate, so callers must check both.
std::expected<std::optional<engine::PropEvaluation>, AppError> evaluate_account_prop(AppContext& ctx,
                                                                                     const core::Uuid& account,
                                                                                     std::int64_t now) {
  auto rules = read_latest_prop_rules(ctx, account);
  if (!rules) return std::unexpected(AppError::from_db(rules.error()));
  // Returns before the four input reads, which would be wasted without rules. An unknown account
  // id ends here too, as a success without an evaluation.
  if (!*rules) return std::optional<engine::PropEvaluation>{};
  auto inputs = read_prop_inputs(ctx, account);
  if (!inputs) return std::unexpected(AppError::from_db(inputs.error()));
  auto evaluation = engine::evaluate_prop_rules(**rules, inputs->trades, inputs->ledger, inputs->snapshots,
                                                inputs->attributed_ledger_ids, now);
  if (!evaluation) return std::unexpected(AppError::internal(capital::kOverflowMessage));
  return std::optional<engine::PropEvaluation>(std::move(*evaluation));
}

std::expected<std::optional<engine::PropEvaluation>, AppError> evaluate_account_prop(AppContext& ctx,
                                                                                     const core::Uuid& account) {
  return evaluate_account_prop(ctx, account, core::now_ms());
}

// The caller's time is used for every account, so all entries of one list are evaluated at the
// same instant.
std::expected<std::vector<PropOverviewEntry>, AppError> build_prop_overview(AppContext& ctx, std::int64_t now) {
  const bool demo_mode = app_settings_snapshot(ctx).demo_mode;
  auto accounts = read_all_accounts(ctx);
  if (!accounts) return std::unexpected(AppError::from_db(accounts.error()));
  std::vector<PropOverviewEntry> out;
  for (db::Account& account : *accounts) {
    // Both filters come before any read for the account, so a skipped account cannot fail the
    // list.
    if (!is_prop_kind(account.kind)) continue;
    if (account.provider == core::ProviderId::Demo && !demo_mode) continue;
    auto versions = read_prop_rule_sets(ctx, account.id);
    if (!versions) return std::unexpected(AppError::from_db(versions.error()));
    PropOverviewEntry& entry = out.emplace_back();
    entry.versions = static_cast<std::uint32_t>(versions->size());
    if (!versions->empty()) {
      auto evaluation = evaluate_account_prop(ctx, account.id, now);
      if (!evaluation) return std::unexpected(std::move(evaluation.error()));
      entry.evaluation = std::move(*evaluation);
      // The versions are ordered oldest first, so the last one is the newest. It is moved out only
      // after the count has been taken from the same vector.
      entry.rules.emplace(std::move(versions->back()));
    }
    // Has to come last, because the reads above still use account.id.
    entry.account = std::move(account);
  }
  return out;
}

std::expected<std::vector<PropOverviewEntry>, AppError> build_prop_overview(AppContext& ctx) {
  return build_prop_overview(ctx, core::now_ms());
}

std::expected<core::PropRuleSet, AppError> save_account_prop_rules(AppContext& ctx, const core::PropRuleSet& rules) {
  // This read supplies the kind for the next check and is also what answers not_found for an
  // unknown account.
  auto account = read_account(ctx, rules.account_id);
  if (!account) return std::unexpected(AppError::from_db(account.error()));
  if (!is_prop_kind(account->kind)) return std::unexpected(AppError::invalid_input(kNotPropAccount));
  if (core::trim_white_space(rules.firm_name).empty()) return std::unexpected(AppError::invalid_input(kBlankFirm));
  if (!limit_valid(rules.profit_target) || !limit_valid(rules.daily_loss_limit) || !limit_valid(rules.max_loss_limit)) {
    return std::unexpected(AppError::invalid_input(kBadLimits));
  }
  // The store refuses here what the checks above let through, such as an unknown time zone, and
  // otherwise returns the rules with their id and version filled in.
  auto stored = pool_write(ctx, [&](db::Connection& c) { return db::prop_rule_set_insert(c, rules); });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  // The text needs the version number that the insert assigned, so the audit line can only follow
  // a successful write.
  write_audit_entry(ctx, "prop", "regole prop aggiornate (versione " + std::to_string(stored->version) + ")",
                    rules.account_id.to_string());
  (void)notify_data_changed(ctx, "prop_rules");
  return std::move(*stored);
}

std::expected<std::vector<core::PropRuleSet>, AppError> list_prop_rule_versions(AppContext& ctx,
                                                                               const core::Uuid& account) {
  auto versions = read_prop_rule_sets(ctx, account);
  if (!versions) return std::unexpected(AppError::from_db(versions.error()));
  return std::move(*versions);
}

}  // namespace kavro::app
