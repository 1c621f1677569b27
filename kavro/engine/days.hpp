// Day buckets and the detail of one calendar day: the realised amounts of
// the trades assigned to local calendar days by the view's day basis, and
// for one day its totals, cost shares, long and short sides, accounts,
// symbols, intraday curve and trade list. Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::engine {

struct TradeDay {
  const AnalysisTrade* trade = nullptr;
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  core::Decimal share;  // part of the trade's costs falling on the day
  std::int64_t first_time = 0;
};

struct DayEvent {
  std::int64_t time = 0;
  std::int64_t trade_id = 0;
  core::Decimal net;
};

struct DayBucket {
  std::vector<DayEvent> events;  // arrival order
  core::Decimal net;
  core::Decimal gross;
  core::Decimal fees;
  std::map<std::int64_t, TradeDay> trades;  // by trade id
};

struct DayGroup {
  std::string key;
  std::string label;
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  core::Decimal net;
  core::Decimal fees;
};

struct IntradayPoint {
  std::int64_t time = 0;
  core::Decimal value;
  core::Decimal delta;
  std::int64_t trade_id = 0;
};

struct CalendarDayDetail {
  std::string date;
  // Absent when every closed trade of the day lacks a result in the
  // reference currency.
  std::optional<core::Decimal> net = core::Decimal();
  std::optional<core::Decimal> gross = core::Decimal();
  std::optional<core::Decimal> fees = core::Decimal();
  std::optional<core::Decimal> commission;
  std::optional<core::Decimal> funding;
  std::optional<core::Decimal> swap;
  std::optional<core::Decimal> other_fees;
  std::uint32_t trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  DayGroup long_side;
  DayGroup short_side;
  std::vector<DayGroup> by_account;
  std::vector<DayGroup> by_symbol;
  std::vector<IntradayPoint> intraday;
  std::vector<std::int64_t> trade_ids;
  core::DataQuality quality = core::DataQuality::Complete;
};

using AccountNames = std::unordered_map<core::Uuid, std::string>;
// (key, label) of a day entry.
using DayGroupKey = std::function<std::pair<std::string, std::string>(const TradeDay&)>;

// Days are local dates in the zone, as days since 1970-01-01.
[[nodiscard]] std::map<std::int64_t, DayBucket> day_buckets(std::span<const AnalysisTrade> trades,
                                                            const core::TimeZone& zone, core::DayBasis basis);
[[nodiscard]] CalendarDayDetail long_short_split(std::span<const AnalysisTrade> trades, const core::NaiveDate& date,
                                                 const core::TimeZone& zone, core::DayBasis basis,
                                                 const AccountNames& account_names);
[[nodiscard]] std::vector<DayGroup> group_day_trades(std::span<const TradeDay* const> entries,
                                                     const DayGroupKey& key_of);
[[nodiscard]] DayGroupKey account_group_key(const AccountNames& names);
[[nodiscard]] DayGroupKey symbol_group_key();

[[nodiscard]] std::string calendar_day_detail_json(const CalendarDayDetail& d);

}  // namespace kavro::engine
