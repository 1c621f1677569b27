#include "kavro/app/analysis/view_dataset.hpp"

#include <algorithm>

#include "kavro/app/cancel.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/core/error.hpp"
#include "kavro/core/tz_names.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace kavro::app {

namespace detail {
std::atomic<std::uint64_t> g_analysis_reader_uses{0};
}

std::uint64_t analysis_reader_uses() { return detail::g_analysis_reader_uses.load(std::memory_order_relaxed); }

std::expected<core::TimeZone, AppError> parse_timezone_among(std::span<const std::string_view> names,
                                                             std::string_view name) {
  if (!std::binary_search(names.begin(), names.end(), name)) {
    return std::unexpected(AppError::invalid_input(core::CoreError::invalid_timezone(std::string(name)).display()));
  }
  auto zone = core::TimeZone::from_name(name);
  if (!zone) return std::unexpected(AppError::invalid_input(zone.error().display()));
  return *zone;
}

std::expected<core::TimeZone, AppError> parse_timezone(std::string_view name) {
  return parse_timezone_among(core::timezone_names(), name);
}

db::DbResult<LoadedRealizations> load_trade_realizations(db::Connection& conn, std::span<const std::int64_t> trade_ids,
                                                         std::span<const db::Trade> rows) {
  LoadedRealizations out;
  // Ascending ids, so that the rows come grouped by ascending trade id
  // whichever way the repository reads them.
  std::vector<std::int64_t> ids(trade_ids.begin(), trade_ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto parts = db::trade_realizations(conn, ids);
  if (!parts) return std::unexpected(parts.error());
  out.rows = std::move(*parts);
  for (const db::Trade& t : rows) {
    if (out.instruments.contains(t.instrument_id)) continue;
    auto inst = db::instrument_by_id(conn, t.instrument_id);
    if (!inst) return std::unexpected(inst.error());
    out.instruments.emplace(t.instrument_id, std::move(*inst));
  }
  auto accounts = db::accounts_list(conn, true);
  if (!accounts) return std::unexpected(accounts.error());
  out.accounts = std::move(*accounts);
  return out;
}

void cache_view_dataset(AppContext& ctx, std::string key, std::uint64_t version, SharedViewDataset dataset) {
  std::lock_guard lock(ctx.view_cache_mutex);
  auto& entries = ctx.view_cache;
  std::erase_if(entries, [&](const ViewDatasetEntry& e) { return e.version != version; });
  if (entries.size() >= kViewCacheEntries) entries.erase(entries.begin());
  entries.push_back(ViewDatasetEntry{std::move(key), version, std::move(dataset)});
}

std::size_t view_cache_size(AppContext& ctx) {
  std::lock_guard lock(ctx.view_cache_mutex);
  return ctx.view_cache.size();
}

std::expected<SharedViewDataset, AppError> load_view_dataset(AppContext& ctx, const core::ViewContext& view) {
  std::string key = core::serialize_view_context(view);
  const std::uint64_t version = ctx.data_version.load();
  {
    std::lock_guard lock(ctx.view_cache_mutex);
    for (const ViewDatasetEntry& e : ctx.view_cache) {
      if (e.version == version && e.view_key == key) {
        return std::static_pointer_cast<const capital::ViewDataset>(e.dataset);
      }
    }
  }
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  // Cancellation points: before each read and before the conversion. A
  // dataset nobody waits for is not loaded (nor cached).
  const auto cancelled = [] { return AppError(code::kCancelled, kRequestCancelled); };
  if (request_cancelled()) return std::unexpected(cancelled());

  core::ViewContext effective = view;
  effective.filter.include_demo = app_settings_snapshot(ctx).demo_mode;

  auto rows = analysis_read(ctx, [&](db::Connection& c) { return db::trades_matching(c, effective.filter, *zone); });
  if (!rows) return std::unexpected(AppError::from_db(rows.error()));
  if (request_cancelled()) return std::unexpected(cancelled());
  std::vector<std::int64_t> ids;
  ids.reserve(rows->size());
  for (const db::Trade& t : *rows) ids.push_back(t.id);
  auto loaded = analysis_read(ctx, [&](db::Connection& c) { return load_trade_realizations(c, ids, *rows); });
  if (!loaded) return std::unexpected(AppError::from_db(loaded.error()));
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  if (request_cancelled()) return std::unexpected(cancelled());

  auto dataset = std::make_shared<const capital::ViewDataset>(capital::assemble_view_dataset(
      effective, std::move(*rows), loaded->instruments, loaded->rows, std::move(loaded->accounts), *fx));
  cache_view_dataset(ctx, std::move(key), version, dataset);
  return dataset;
}

}  // namespace kavro::app
