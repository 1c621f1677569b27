// The view dataset of the analysis bodies: loaded once per view and data
// version and shared, through the context's cache of at most six entries,
// by every request that names the same view.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/capital/view_dataset.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app {

using SharedViewDataset = std::shared_ptr<const capital::ViewDataset>;

inline constexpr std::size_t kViewCacheEntries = 6;

// The zone of a name of the program's time-zone table (core/tz_names.hpp),
// matched byte for byte, else invalid_input with the core's "invalid
// timezone '<name>'". A name the system's database holds beyond the table
// is refused too, so a view's zone means the same on every machine.
[[nodiscard]] std::expected<core::TimeZone, AppError> parse_timezone(std::string_view name);
// The same against another list of accepted names (sorted by bytes): the
// seam through which tests refuse a name the system has.
[[nodiscard]] std::expected<core::TimeZone, AppError> parse_timezone_among(std::span<const std::string_view> names,
                                                                           std::string_view name);

// The cached dataset of the view at the current trade-data version (the
// demo-mode and stablecoin-parity settings part of its key), else a fresh
// load that is then cached. A request that finds the same view already
// loading waits for that load and shares its dataset; it stops waiting when
// its own caller has gone, and loads for itself when the leader's has.
[[nodiscard]] std::expected<SharedViewDataset, AppError> load_view_dataset(AppContext& ctx,
                                                                           const core::ViewContext& view);

struct LoadedRealizations {
  std::vector<db::TradeRealization> rows;  // grouped by ascending trade id, each trade's by time
  std::unordered_map<std::int64_t, db::StoredInstrument> instruments;
  std::vector<db::Account> accounts;  // archived ones included
};
// The realisations of exactly the given trades, the instrument of every
// distinct instrument the rows name and all accounts; a missing instrument
// is NotFound.
[[nodiscard]] db::DbResult<LoadedRealizations> load_trade_realizations(db::Connection& conn,
                                                                       std::span<const std::int64_t> trade_ids,
                                                                       std::span<const db::Trade> rows);

// Places a dataset as the cached one of the view now (its key under the
// current settings, the current trade-data version): drops every entry of
// another version, then the oldest when six remain, then appends.
void cache_view_dataset(AppContext& ctx, const core::ViewContext& view, SharedViewDataset dataset);

// The number of entries the cache holds now.
[[nodiscard]] std::size_t view_cache_size(AppContext& ctx);

// Every reader connection the analysis bodies take goes through here; the
// counter lets checks see whether a request touched the database.
[[nodiscard]] std::uint64_t analysis_reader_uses();
namespace detail {
extern std::atomic<std::uint64_t> g_analysis_reader_uses;
}
template <class F>
auto analysis_read(AppContext& ctx, F&& op) {
  detail::g_analysis_reader_uses.fetch_add(1, std::memory_order_relaxed);
  return ctx.with_reader(std::forward<F>(op));
}

}  // namespace kavro::app
