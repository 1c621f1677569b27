// Demo mode: two synthetic accounts (crypto futures, prop challenge) with
// price history, fills, levels, ledger rows, rebuilt trades, daily equity
// snapshots and a journal, all recognised by their provider `demo`, and
// their removal. Bodies of the demo_enable and demo_disable commands; both
// run on a blocking thread and one at a time (a second call waits).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/demo/synthesis.hpp"
#include "kavro/app/error.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::app::demo {

inline constexpr std::string_view kDemoDayNotesKey = "demo_day_notes";
// Present while demo data is being written or removed: a start that finds it
// takes the demo away whole, so a closed window never leaves half a demo.
inline constexpr std::string_view kDemoChangeKey = "demo_change_running";

// demo_enable: removes earlier demo data, generates and stores both accounts
// and answers the number of executions written.
[[nodiscard]] std::expected<std::uint64_t, AppError> generate_demo_data(AppContext& ctx, std::int64_t now_ms);
// demo_disable.
[[nodiscard]] std::expected<void, AppError> disable_demo(AppContext& ctx);
// At start: a demo load or removal the previous run did not finish is taken
// back to no demo (data removed, demo mode off). Answers whether one was
// found.
[[nodiscard]] std::expected<bool, AppError> settle_interrupted_demo_change(AppContext& ctx);

// ---- parts, for tests and the tools

// The account record of a demo account; "internal" when the secure random
// source gives no identifier.
[[nodiscard]] std::expected<db::Account, AppError> new_demo_account(std::string name, core::AccountKind kind,
                                                                    std::string base_currency,
                                                                    std::vector<core::MarketType> markets,
                                                                    core::PositionMode mode,
                                                                    std::optional<core::Decimal> nominal_capital,
                                                                    std::string market_tag);

struct DemoAccountBatch {
  db::Account account;
  const DemoAccountData* data = nullptr;
};
[[nodiscard]] db::DbResult<void> write_demo_account_txn(db::Connection& conn, const DemoAccountBatch& batch);

// The demo journal entry of ordinal k for a trade.
[[nodiscard]] db::JournalEntry demo_journal_entry(std::string trade_key, bool won, std::size_t k);
[[nodiscard]] db::DayNote demo_day_note(std::string day, std::size_t position);

[[nodiscard]] std::expected<void, AppError> seed_demo_journal(AppContext& ctx, const core::Uuid& crypto,
                                                              const core::Uuid& prop);
[[nodiscard]] db::DbResult<std::vector<std::string>> write_demo_journal_txn(db::Connection& conn,
                                                                            const std::vector<db::JournalEntry>& entries,
                                                                            const std::vector<std::string>& days);
[[nodiscard]] db::DbResult<std::vector<std::string>> read_demo_day_notes(db::Connection& conn);
[[nodiscard]] std::expected<void, AppError> remove_demo_data(AppContext& ctx);
[[nodiscard]] db::DbResult<void> delete_demo_marks_and_notes(db::Connection& conn, const std::vector<core::Uuid>& ids);
[[nodiscard]] db::DbResult<void> delete_demo_candles(db::Connection& conn);

}  // namespace kavro::app::demo
