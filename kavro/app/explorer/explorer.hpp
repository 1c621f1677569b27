// The trade explorer's request bodies: a page of a view's trades, one trade
// in full detail, the user's corrections of a closed trade's outcome and
// breakeven exit, a fill's raw provider record with its secrets hidden, and
// the filter panel's values.
//
// The explorer's SQL (conditions, sort expressions, paging) is the trades
// repository's; these bodies pick the connection, apply the demo setting
// and the page bounds, and map the repository's errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/capital/trade_detail.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/settings.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {

// The most rows one page holds.
inline constexpr std::uint64_t kMaxExplorerPageRows = 2'000;

struct ExplorerPage {
  std::vector<db::Trade> rows;
  std::int64_t total = 0;   // every trade matching the filter
  std::uint64_t offset = 0;  // as requested
};

struct ExplorerFilterOptions {
  std::vector<JournalValueCount> symbols;
  std::vector<JournalValueCount> strategies;
  std::vector<JournalValueCount> tags;
  std::vector<db::AccountGroup> groups;
  std::vector<core::ProviderId> providers;  // the enumeration's order, each once
  std::vector<core::MarketType> markets;
  std::vector<core::AssetClass> asset_classes;
  std::vector<db::FilterPreset> presets;
  std::optional<std::int64_t> first_trade_at;
  std::optional<std::int64_t> last_trade_at;
};

// The limit a page request asks for, bounded to 1..2,000.
[[nodiscard]] std::uint64_t clamp_page_limit(std::uint64_t limit);

// The view's filter with includeDemo replaced by the demoMode setting; the
// sort name checked by the repository's parser.
[[nodiscard]] std::expected<ExplorerPage, AppError> query_trades_page(AppContext& ctx, const core::ViewContext& view,
                                                                      const core::PageRequest& page);
[[nodiscard]] std::expected<capital::TradeDetailView, AppError> load_trade_detail(AppContext& ctx,
                                                                                 std::string_view trade_key);
// Both announce "outcome" once on success and return the trade read again.
[[nodiscard]] std::expected<db::Trade, AppError> set_trade_outcome_mark(AppContext& ctx, std::string_view trade_key,
                                                                        std::optional<core::Outcome> outcome);
[[nodiscard]] std::expected<db::Trade, AppError> set_trade_be_stop_mark(AppContext& ctx, std::string_view trade_key,
                                                                        std::optional<bool> be_stop);
// None for an unknown fill, a fill without a stored record, or a record no
// longer JSON once its secrets are hidden.
[[nodiscard]] std::expected<std::optional<core::json::Value>, AppError> load_execution_raw(AppContext& ctx,
                                                                                          std::int64_t execution_id);
[[nodiscard]] std::expected<ExplorerFilterOptions, AppError> load_filter_options(AppContext& ctx);

}  // namespace kavro::app
