// Breakdowns: the closed trades of a view split into groups along one
// dimension, each group with counts, P&L, costs, win rate, profit factor,
// expectancy and average holding time; and the period keys that label a
// calendar date by day, ISO week, month, quarter or year. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/parallel.hpp"

namespace kavro::engine {

enum class Dimension : std::uint8_t {
  HourOfDay = 0, Weekday = 1, IsoWeek = 2, Month = 3, Quarter = 4, Year = 5, Session = 6, DurationBucket = 7,
  Symbol = 8, AssetClass = 9, Market = 10, Direction = 11, Account = 12, Provider = 13, Strategy = 14, Tag = 15
};
[[nodiscard]] std::string_view dimension_name(Dimension d);
[[nodiscard]] std::optional<Dimension> dimension_from_name(std::string_view name);

// Journal data of one trade.
struct TradeJournalInfo {
  std::optional<std::string> strategy;
  std::vector<std::string> tags;
};

struct BreakdownOptions {
  std::optional<std::unordered_map<std::string, TradeJournalInfo>> journal;  // by trade key
  std::unordered_map<core::Uuid, std::string> account_names;
  core::TimeZone zone = core::TimeZone::utc();
  core::DayBasis day_basis = core::DayBasis::CloseTime;
};

struct BreakdownGroup {
  std::string key;
  std::string label;
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  std::uint32_t breakevens = 0;
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  std::optional<core::Decimal> win_rate;
  std::optional<core::Decimal> profit_factor;
  std::optional<core::Decimal> expectancy;
  std::optional<std::int64_t> avg_duration_ms;
  std::uint32_t long_count = 0;
  std::uint32_t short_count = 0;
  core::DataQuality quality = core::DataQuality::Complete;
  // Every closed trade of the group lacks a result in the reference
  // currency: net, gross and fees are sent as null, not as 0.
  bool money_unavailable = false;
};

// Group map: stored key -> (label, trades).
using GroupMap = std::map<std::string, std::pair<std::string, std::vector<const AnalysisTrade*>>>;

[[nodiscard]] std::vector<BreakdownGroup> breakdown_key(std::span<const AnalysisTrade> trades, Dimension dimension,
                                                        const BreakdownOptions& options);
// How several dimensions may spread over threads (each dimension's groups
// are the same however they run).
struct BreakdownRun {
  TaskSpawner spawn;                // none: threads of its own
  std::optional<unsigned> helpers;  // other threads at most; none: the machine's, up to 7
  std::size_t parallel_from = 200'000;  // trades times dimensions below this run on the caller alone
};
// Several dimensions of one view at once, one list per dimension in the order asked.
[[nodiscard]] std::vector<std::vector<BreakdownGroup>> breakdown_keys(std::span<const AnalysisTrade> trades,
                                                                      std::span<const Dimension> dimensions,
                                                                      const BreakdownOptions& options,
                                                                      const BreakdownRun& run = {});
[[nodiscard]] BreakdownGroup aggregate_group(std::string key, std::string label,
                                             std::span<const AnalysisTrade* const> trades);
// Kinds: 0 day, 1 ISO week, 2 month, 3 quarter, 4 year.
[[nodiscard]] std::string period_bucket_key(int kind, const core::NaiveDate& date);
// Adds the trade under the key; the first label of a key stays.
void insert_into_group(GroupMap& groups, std::string key, std::string_view label, const AnalysisTrade& trade);
// Whether a dimension's stored keys carry an order prefix ("3:london_new_york"):
// only session and duration bucket do.
[[nodiscard]] bool has_order_prefix(Dimension dimension);
// The groups in key order. With `order_prefixed`, a stored key loses everything
// up to and including its first colon; other keys (symbols, strategies, tags,
// names) are kept whole, colons included.
[[nodiscard]] std::vector<BreakdownGroup> collect_breakdown_groups(const GroupMap& groups, bool order_prefixed);

// The ISO 8601 week-numbering year and week of a date.
[[nodiscard]] std::pair<std::int32_t, int> iso_year_week(const core::NaiveDate& date);

// Duration buckets of holding times: code, Italian label, lower bound in ms.
struct DurationBucketDef {
  std::string_view code;
  std::string_view label;
  std::int64_t lower_ms;
};
[[nodiscard]] std::span<const DurationBucketDef> duration_bucket_defs();
// Position 0-7 of a holding time (a negative one in the first).
[[nodiscard]] std::size_t duration_bucket_index(std::int64_t duration_ms);

void write_breakdown_group_json(std::string& out, const BreakdownGroup& g);

}  // namespace kavro::engine
