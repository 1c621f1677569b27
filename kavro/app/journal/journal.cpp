#include "kavro/app/journal/journal.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/figure_cache.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/app/events.hpp"
#include "kavro/engine/breakdown.hpp"

namespace kavro::app {

namespace detail {
std::vector<JournalValueCount> to_value_counts(const std::vector<std::pair<std::string, std::int64_t>>& rows) {
  std::vector<JournalValueCount> out;
  out.reserve(rows.size());
  for (const auto& [value, count] : rows) out.push_back({value, count});
  return out;
}
}  // namespace detail

namespace {
constexpr std::string_view kJournalReason = "journal";
}  // namespace

std::expected<std::optional<db::JournalEntry>, AppError> get_journal_entry(AppContext& ctx,
                                                                         std::string_view trade_key) {
  auto r = ctx.with_reader([&](db::Connection& c) { return db::journal_entry_get(c, trade_key); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return std::move(*r);
}

std::expected<db::JournalEntry, AppError> save_journal_entry(AppContext& ctx, const db::JournalEntry& entry) {
  auto saved = ctx.with_writer([&](db::Connection& c) { return db::journal_save_tracked(c, entry); });
  if (!saved) return std::unexpected(AppError::from_db(saved.error()));
  // A trade's journal entry is part of its view rows (strategy, filters on
  // tags, rating and journal presence), unlike day notes.
  ctx.trade_data_version.fetch_add(1);
  (void)notify_data_changed(ctx, kJournalReason);
  auto back = get_journal_entry(ctx, entry.trade_key);
  if (!back) return std::unexpected(back.error());
  if (!*back) return std::unexpected(AppError::internal("voce di diario non salvata"));
  return std::move(**back);
}

std::expected<void, AppError> delete_journal_entry(AppContext& ctx, std::string_view trade_key) {
  auto r = ctx.with_writer([&](db::Connection& c) { return db::journal_entry_delete(c, trade_key); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  // A trade's journal entry is part of its view rows (strategy, filters on
  // tags, rating and journal presence), unlike day notes.
  ctx.trade_data_version.fetch_add(1);
  (void)notify_data_changed(ctx, kJournalReason);
  return {};
}

namespace detail {
db::DbResult<std::vector<JournalListEntry>> list_journal_on(db::Connection& c) {
  // One read transaction for the whole list: every entry and trade comes
  // from the same snapshot, and the database's shared lock is taken once
  // rather than by each of the statements run per entry.
  std::optional<db::Transaction> snapshot;
  if (!c.in_transaction()) {
    auto tx = db::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    snapshot.emplace(std::move(*tx));
  }
  auto entries = db::journal_entries_list(c);
  if (!entries) return std::unexpected(entries.error());
  // The trades of all entries in one pass over the entries that have one;
  // a row that cannot be read only leaves its item without a trade. Should
  // the pass itself fail, each trade is read by its key instead.
  std::unordered_map<std::string, db::Trade> trades;
  bool by_key = false;
  {
    std::string sql = "SELECT ";
    sql.append(db::trade_row_select()).append(" WHERE j.trade_key IS NOT NULL");
    auto st = c.prepare(sql);
    if (st) {
      const db::ColumnIndex index = db::column_index_map(*st);
      trades.reserve(entries->size());
      for (;;) {
        auto row = st->step();
        if (!row) {
          by_key = true;
          trades.clear();
          break;
        }
        if (!*row) break;
        if (auto t = db::trade_from_row(*st, index)) {
          std::string key = t->key;
          trades.emplace(std::move(key), std::move(*t));
        }
      }
    } else {
      by_key = true;
    }
  }
  const auto read_trade = [&](const std::string& key) -> std::optional<db::Trade> {
    if (by_key) {
      auto t = db::trade_by_key(c, key);
      return t ? std::optional<db::Trade>(std::move(*t)) : std::nullopt;
    }
    auto it = trades.find(key);
    if (it == trades.end()) return std::nullopt;
    return std::move(it->second);
  };
  std::vector<JournalListEntry> out;
  out.reserve(entries->size());
  for (auto& [entry, orphan] : *entries) {
    JournalListEntry item{std::move(entry), orphan, std::nullopt};
    if (!orphan) item.trade = read_trade(item.entry.trade_key);
    out.push_back(std::move(item));
  }
  // Nothing was written: ending the snapshot with a rollback is enough.
  if (snapshot) {
    if (auto done = snapshot->rollback(); !done) return std::unexpected(done.error());
  }
  return out;
}
}  // namespace detail

std::expected<std::vector<JournalListEntry>, AppError> list_journal_entries(AppContext& ctx) {
  auto r = ctx.with_reader([&](db::Connection& c) { return detail::list_journal_on(c); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return std::move(*r);
}

std::expected<JournalStatsResult, AppError> compute_journal_stats(AppContext& ctx, const core::ViewContext& view) {
  const engine::Dimension dims[] = {engine::Dimension::Strategy, engine::Dimension::Tag};
  // A pure function of the view's trades: kept once per data version.
  auto kept = cached_figure<BreakdownsResult>(ctx, "journal-breakdowns:" + core::serialize_view_context(view),
                                              [&] { return compute_breakdowns(ctx, view, dims); });
  if (!kept) return std::unexpected(kept.error());
  const std::shared_ptr<const BreakdownsResult>& breakdowns = *kept;
  if (breakdowns->size() < 2) return std::unexpected(AppError::internal("breakdown mancante"));
  JournalStatsResult out;
  out.by_strategy = (*breakdowns)[0];
  out.by_tag = (*breakdowns)[1];
  auto r = ctx.with_reader([&](db::Connection& c) -> db::DbResult<void> {
    auto strategies = db::strategies_with_counts(c);
    if (!strategies) return std::unexpected(strategies.error());
    auto tags = db::tag_counts(c);
    if (!tags) return std::unexpected(tags.error());
    auto mistakes = db::mistake_or_emotion_counts(c, "mistakes");
    if (!mistakes) return std::unexpected(mistakes.error());
    auto emotions = db::mistake_or_emotion_counts(c, "emotions");
    if (!emotions) return std::unexpected(emotions.error());
    out.strategies = detail::to_value_counts(*strategies);
    out.tags = detail::to_value_counts(*tags);
    out.mistakes = detail::to_value_counts(*mistakes);
    out.emotions = detail::to_value_counts(*emotions);
    return {};
  });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return out;
}

std::expected<std::optional<db::DayNote>, AppError> get_day_note(AppContext& ctx, std::string_view day) {
  auto r = ctx.with_reader([&](db::Connection& c) { return db::day_note_load(c, day); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return std::move(*r);
}

std::expected<db::DayNote, AppError> save_day_note(AppContext& ctx, const db::DayNote& note) {
  auto saved = ctx.with_writer([&](db::Connection& c) { return db::day_note_save_tracked(c, note); });
  if (!saved) return std::unexpected(AppError::from_db(saved.error()));
  (void)notify_data_changed(ctx, kJournalReason);
  auto back = get_day_note(ctx, note.day);
  if (!back) return std::unexpected(back.error());
  if (!*back) return std::unexpected(AppError::internal("nota del giorno non salvata"));
  return std::move(**back);
}

std::expected<void, AppError> delete_day_note(AppContext& ctx, std::string_view day) {
  auto r = ctx.with_writer([&](db::Connection& c) { return db::day_note_remove(c, day); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  (void)notify_data_changed(ctx, kJournalReason);
  return {};
}

}  // namespace kavro::app
