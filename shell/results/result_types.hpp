// Result records that the commands assemble from several services: the
// trade detail, the candles and excursion of a trade, the breakeven review,
// the filter options, the journal list and statistics, the breakdowns, the
// update offer and the program's own figures. Record structs that one
// service produces live with it (kavro/engine, kavro/app/records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/capital/trade_detail.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/settings.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/reconstruct/excursions.hpp"

namespace kavro::results {

// The release offered by the update check.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
};

// A value of a free vocabulary and how often it is used.
struct ValueCount {
  std::string value;
  std::int64_t count = 0;
};

// The groups of one dimension, in the breakdown service's order.
struct Breakdown {
  engine::Dimension dimension = engine::Dimension::HourOfDay;
  std::vector<engine::BreakdownGroup> groups;
};

// A trade's detail is the view the analyses assemble: one leg with the
// execution it was built from, and the whole record.
using TradeFill = capital::TradeFill;
using TradeDetail = capital::TradeDetailView;

struct TradeCandles {
  std::vector<db::Candle> candles;
  core::Timeframe timeframe = core::Timeframe::M1;
  std::vector<core::Timeframe> available_timeframes;
  std::optional<std::string> source;
  std::string attribution;
  std::int64_t from = 0;
  std::int64_t to = 0;
  core::DataQuality quality = core::DataQuality::Unavailable;
  std::optional<std::string> unavailable_reason;
};

struct TradeExcursionResult {
  engine::ExcursionEstimate excursion;
  std::string currency;
  std::optional<core::Timeframe> timeframe;
  std::optional<std::string> source;
  std::string attribution;
};

// One trade of the breakeven review.
struct TradeRef {
  std::string key;
  std::string symbol;
  std::string account_name;
  core::Direction direction = core::Direction::Long;
  std::optional<std::int64_t> close_time;
  std::optional<core::Decimal> net_pnl;
  std::string currency;
  engine::AfterExitEstimate what_if;
};

struct BreakevenReview {
  std::uint32_t be_stop_trades = 0;
  std::uint32_t analysed = 0;
  std::uint32_t target_after = 0;
  std::uint32_t stop_after = 0;
  std::uint32_t neither = 0;
  std::uint32_t ambiguous = 0;
  std::uint32_t not_analysable = 0;
  core::Decimal missed_r;
  core::Decimal avoided_r;
  core::Decimal net_r;
  std::vector<TradeRef> items;
  core::DataQuality quality = core::DataQuality::Unavailable;
  std::vector<std::string> notes_it;
};

struct FilterOptions {
  std::vector<ValueCount> symbols;
  std::vector<ValueCount> strategies;
  std::vector<ValueCount> tags;
  std::vector<db::AccountGroup> groups;
  std::vector<core::ProviderId> providers;
  std::vector<core::MarketType> markets;
  std::vector<core::AssetClass> asset_classes;
  std::vector<db::FilterPreset> presets;
  std::optional<std::int64_t> first_trade_at;
  std::optional<std::int64_t> last_trade_at;
};

struct JournalListItem {
  db::JournalEntry entry;
  bool orphan = false;
  std::optional<db::Trade> trade;  // absent for orphans and unmatched keys
};

struct JournalStats {
  Breakdown by_strategy;
  Breakdown by_tag;
  std::vector<ValueCount> strategies;
  std::vector<ValueCount> tags;
  std::vector<ValueCount> mistakes;
  std::vector<ValueCount> emotions;
  std::uint32_t excluded_trades = 0;  // closed trades of the view left out for want of a rate
  std::vector<engine::MissingRate> missing_rates;
};

// What the program is, where its data lives and how much it holds.
struct AppInfo {
  std::string name;
  std::string full_name;
  std::string version;
  std::string data_dir;
  std::string database_path;
  std::int64_t schema_version = 0;
  bool database_encrypted = true;  // every database is encrypted
  bool onboarding_completed = false;
  bool demo_mode = false;
  std::int64_t accounts = 0;
  std::int64_t trades = 0;
  std::int64_t executions = 0;
};

}  // namespace kavro::results
