// The trade explorer, a trade's detail and the journal pages' asynchronous
// commands: a page of a view's trades, one trade with everything it was
// built from, the journal list and statistics, and the screenshots attached
// to a trade's entry or to a day note. Thin wrappers on the command frame;
// the bodies are the explorer and journal services.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/explorer_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

std::string id_json(const std::int64_t& id) { return std::to_string(id); }

void query_trades(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context), arg(1, args::read_page_request)}, no_checks,
      [](AppContext& ctx, core::ViewContext view, core::PageRequest page) {
        return app::query_trades_page(ctx, view, page);
      },
      [](const app::ExplorerPage& r) { return results::query_trades_result_json(r); });
}

void trade_detail(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string key) { return app::load_trade_detail(ctx, key); },
      [](const results::TradeDetail& r) { return results::trade_detail_json(r); });
}

void journal_list(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks, [](AppContext& ctx) { return app::list_journal_entries(ctx); },
      [](const std::vector<app::JournalListEntry>& r) { return results::journal_list_result_json(r); });
}

void journal_stats(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) -> std::expected<results::JournalStats, app::AppError> {
        auto stats = app::compute_journal_stats(ctx, view);
        if (!stats) return std::unexpected(std::move(stats.error()));
        return results::journal_stats_record(std::move(*stats));
      },
      [](const results::JournalStats& r) { return results::journal_stats_json(r); });
}

void journal_add_attachment(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string key, std::string path) {
        return app::add_journal_attachment(ctx, key, std::filesystem::path(path));
      },
      id_json);
}

void day_note_add_attachment(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string day, std::string path) {
        return app::add_day_note_attachment(ctx, day, std::filesystem::path(path));
      },
      id_json);
}

}  // namespace

KAVRO_SHELL_ASYNC(query_trades, query_trades);
KAVRO_SHELL_ASYNC(trade_detail, trade_detail);
KAVRO_SHELL_ASYNC(journal_list, journal_list);
KAVRO_SHELL_ASYNC(journal_stats, journal_stats);
KAVRO_SHELL_ASYNC(journal_add_attachment, journal_add_attachment);
KAVRO_SHELL_ASYNC(day_note_add_attachment, day_note_add_attachment);

}  // namespace kavro::shell::commands
