// Rebuilding an account's trades from its stored history.
//
// Trades, their legs, realisations and ledger links, and the reconstruction
// warnings are derived rows: a rebuild reads the account's ledger and
// set-aside fills once, then goes through its instruments (every one, or
// only those a write touched), each in a writer transaction of its own that
// loads the instrument's executions, level events and orders, reconstructs
// it and replaces its derived rows; a last short transaction refreshes the
// account's figures and clears its rebuild-due mark. Short writes pass
// between two instruments. Journal entries and marks are keyed by the
// stable trade key and survive; trades of instruments not rebuilt keep
// their ids.
//
// One lock per account is held from the first load to the commit, so a
// rebuild that loaded before a sync committed new executions cannot
// overwrite a later rebuild that saw them: rebuilds of one account run one
// after another, and each loads what the previous one left.
//
// The multi-account rebuilds stop at the first failing account; when any
// account was already committed they still send data-changed "rebuild"
// before returning the error, so cached views never keep trade ids that are
// gone.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/app_records.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::app {

class AppContext;

// The current revision of the reconstruction rules, stored under
// "reconstruct_rev" once every account was rebuilt under it.
inline constexpr std::int64_t kReconstructRevision = 2;
inline constexpr std::string_view kReconstructRevKey = "reconstruct_rev";

// Trades stored for the account; clears its rebuild-due mark unless a write
// marked it again while the rebuild ran. Sends no event.
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_account_trades(AppContext& ctx,
                                                                            const core::Uuid& account_id,
                                                                            const engine::FxConverter& fx);
// Rebuilds only the trades of `instrument_ids` (those a write touched),
// one instrument per writer transaction; the other instruments' trades and
// their ids stay. When the account was marked due more than once (a rebuild
// that did not end, another write meanwhile) it rebuilds every instrument.
// Returns the account's number of trades. Sends no event.
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_account_instruments(
    AppContext& ctx, const core::Uuid& account_id, const engine::FxConverter& fx,
    const std::vector<std::int64_t>& instrument_ids);
// After a rebuild that failed while its rows stay stored (a full disk), tries
// it again every few seconds on the blocking executor until it succeeds, the
// account is no longer due, or the program stops; sends data-changed
// "rebuild" when it succeeds. One such retry per account; false when no run
// time can take it (the mark still rebuilds it at the next analysis or start).
bool retry_rebuild_later(AppContext& ctx, const core::Uuid& account_id);
// Marks the account's trades due for a rebuild, inside the caller's writer
// transaction that stores the rows they are built from.
[[nodiscard]] db::DbResult<void> mark_rebuild_due(AppContext& ctx, db::Connection& conn,
                                                  const core::Uuid& account_id);
// Rebuilds every account still marked due (the program stopped before its
// rebuild ended), except those a sync is running on, each with the sync
// progress of a rebuild; data-changed "rebuild" when any was rebuilt. Costs
// one read of a small table when none is due. Returns the number of accounts
// rebuilt; the first error after trying all of them.
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_due_accounts(AppContext& ctx);
// Every account, archived ones included; data-changed "rebuild".
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_all_accounts(AppContext& ctx);
// load_fx_converter, then rebuild_account_trades. No event.
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_account_with_fx(AppContext& ctx,
                                                                             const core::Uuid& account_id);
// The job a finished sync runs (same as rebuild_account_with_fx).
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_after_sync(AppContext& ctx,
                                                                        const core::Uuid& account_id);
// The accounts whose fee assets or P&L currencies are among `currencies`
// (any letter case), but those in `already_rebuilt` (rebuilt with the same
// rates a moment before); 0 without touching anything when none.
[[nodiscard]] std::expected<std::uint64_t, AppError> rebuild_accounts_with_currencies(
    AppContext& ctx, std::span<const std::string> currencies, std::span<const core::Uuid> already_rebuilt = {});
// After new rates were stored (ECB days or crypto closes): the accounts with
// a stored trade whose cost in X stayed out of its total for want of a rate
// ("Costo in X non convertibile in Y") that the stored rates now convert on
// that cost's day, through any stored rate or chain, new or not. Data-changed
// "rebuild" when any was rebuilt; returns the accounts rebuilt.
[[nodiscard]] std::expected<std::vector<core::Uuid>, AppError> rebuild_accounts_lacking_rates(AppContext& ctx);
// Rebuilds everything once when the stored revision is absent or below the
// current one, then stores it; nothing (nullopt) when not due.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, AppError> rebuild_after_upgrade(AppContext& ctx);

[[nodiscard]] db::DbResult<std::optional<std::int64_t>> read_reconstruct_rev(db::Connection& conn);
// The account's own rule under settings.breakeven, when it reads and is valid.
[[nodiscard]] std::optional<core::BreakevenRule> load_breakeven_rule(const db::Account& account);
// Every stored rate, with stablecoin parity from the settings.
[[nodiscard]] std::expected<engine::FxConverter, AppError> load_fx_converter(AppContext& ctx);

struct InstrumentBundle {
  db::StoredInstrument instrument;
  std::vector<db::StoredExecution> executions;
  std::vector<db::LevelEvent> level_events;
  std::vector<db::Order> orders;
};
[[nodiscard]] db::DbResult<InstrumentBundle> load_instrument_bundle(db::Connection& conn, std::int64_t instrument_id,
                                                                    const core::Uuid& account_id);
// Account ids (text) with executions whose fee asset, or trades whose P&L
// currency, upper-cased, is in `upper_currencies` (already upper case).
[[nodiscard]] db::DbResult<std::vector<std::string>> accounts_with_currencies(
    db::Connection& conn, std::span<const std::string> upper_currencies);

namespace testing {
// Called by rebuild_account_trades after everything was loaded and
// reconstructed and before the writer is taken (tests of races).
void set_before_write_hook(std::function<void(const core::Uuid&)> hook);
// Called after each rebuild's commit with the seconds the writer lock was
// held and the seconds from BEGIN to COMMIT inside it (benchmarks).
void set_write_timer(std::function<void(double held_s, double write_s)> timer);
}  // namespace testing

}  // namespace kavro::app
