// The journal's request bodies: trade entries and day notes read, saved,
// deleted and listed, and the journal statistics.
//
// Every read takes one reader connection; every write holds the pool's
// writer only for the repository call. A successful write announces
// kavro://data-changed with the reason "journal" exactly once, before the
// read-back on a reader; a refused or failed write announces nothing.
// Field validation lives in the repositories; their errors reach the caller
// through AppError::from_db.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {

// A value of a free vocabulary (strategy, tag, mistake, emotion, symbol) and
// how often it is used.
struct JournalValueCount {
  std::string value;
  std::int64_t count = 0;
  friend bool operator==(const JournalValueCount&, const JournalValueCount&) = default;
};

struct JournalListEntry {
  db::JournalEntry entry;
  bool orphan = false;             // no trade has the entry's key
  std::optional<db::Trade> trade;  // none for orphans and when the trade read failed
};

struct JournalStatsResult {
  DimensionBreakdown by_strategy;
  DimensionBreakdown by_tag;
  std::vector<JournalValueCount> strategies;
  std::vector<JournalValueCount> tags;
  std::vector<JournalValueCount> mistakes;
  std::vector<JournalValueCount> emotions;
};

[[nodiscard]] std::expected<std::optional<db::JournalEntry>, AppError> get_journal_entry(AppContext& ctx,
                                                                                       std::string_view trade_key);
// The entry as stored (normalised, with attachments and times).
[[nodiscard]] std::expected<db::JournalEntry, AppError> save_journal_entry(AppContext& ctx,
                                                                         const db::JournalEntry& entry);
// Succeeds whether or not an entry existed (the tombstones are written).
[[nodiscard]] std::expected<void, AppError> delete_journal_entry(AppContext& ctx, std::string_view trade_key);
// Newest update first.
[[nodiscard]] std::expected<std::vector<JournalListEntry>, AppError> list_journal_entries(AppContext& ctx);
[[nodiscard]] std::expected<JournalStatsResult, AppError> compute_journal_stats(AppContext& ctx,
                                                                               const core::ViewContext& view);

// The day is passed unchanged: an unknown or malformed day gives none.
[[nodiscard]] std::expected<std::optional<db::DayNote>, AppError> get_day_note(AppContext& ctx, std::string_view day);
[[nodiscard]] std::expected<db::DayNote, AppError> save_day_note(AppContext& ctx, const db::DayNote& note);
[[nodiscard]] std::expected<void, AppError> delete_day_note(AppContext& ctx, std::string_view day);

namespace detail {
// The list's reads on one connection (the body and its benchmark).
[[nodiscard]] db::DbResult<std::vector<JournalListEntry>> list_journal_on(db::Connection& c);
[[nodiscard]] std::vector<JournalValueCount> to_value_counts(
    const std::vector<std::pair<std::string, std::int64_t>>& rows);
}  // namespace detail

}  // namespace kavro::app
