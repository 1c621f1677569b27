/*
 * Answers the dashboard, breakdown and day-detail requests from one loaded view dataset each. The
 * dashboard adds what the dataset lacks (latest equity, open positions, ledger movements, rates)
 * and passes it all to the capital library. Breakdowns and day detail share one options builder,
 * so account names and the day basis are treated alike in both. A failed step returns its error at
 * once, with no partial result; the exception is the read of the account groups, which falls back
 * to none.
 */
#include "kavro/app/analysis/dashboard.hpp"

#include <algorithm>
#include <unordered_set>

#include "kavro/app/analysis/pool_spawner.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/capital/calendar.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace kavro::app {

std::vector<db::Account> load_view_accounts(AppContext& ctx, const capital::ViewDataset& dataset) {
  const bool demo_mode = app_settings_snapshot(ctx).demo_mode;
  auto groups = analysis_read(ctx, [](db::Connection& c) { return db::account_groups_list(c); });
  // A named local, because the span in the fallback branch points at it and must stay good until
  // the selection returns.
  const std::vector<db::AccountGroup> none;
  return capital::select_view_accounts(dataset, groups ? std::span<const db::AccountGroup>(*groups) : none,
                                       demo_mode);
}

std::expected<capital::DashboardFigures, AppError> build_dashboard(AppContext& ctx, const core::ViewContext& view,
                                                                   std::int64_t now_ms) {
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  const core::Decimal risk_free = app_settings_snapshot(ctx).risk_free_rate;
  const std::vector<db::Account> accounts = load_view_accounts(ctx, **dataset);
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());

  capital::CapitalInputs inputs;
  for (const db::Account& a : accounts) {
    auto snap = analysis_read(ctx, [&](db::Connection& c) { return db::equity_snapshot_latest(c, a.id); });
    if (!snap) return std::unexpected(AppError::from_db(snap.error()));
    // An account that has no snapshot gets no entry in the map, so the figures can tell "unknown"
    // from an equity of zero.
    if (*snap) inputs.snapshots.insert_or_assign(a.id, std::move(**snap));
  }
  // Positions and ledger are read for exactly the accounts the view shows, so the figures never
  // mix in rows of an account that was filtered out above.
  std::vector<core::Uuid> ids;
  ids.reserve(accounts.size());
  for (const db::Account& a : accounts) ids.push_back(a.id);
  auto positions = analysis_read(ctx, [&](db::Connection& c) { return db::open_positions_list(c, ids); });
  if (!positions) return std::unexpected(AppError::from_db(positions.error()));
  inputs.positions = std::move(*positions);
  const core::TradeFilter& f = (*dataset)->filter;
  // The filter's dates bound the ledger movements; the open positions above are read without any
  // date bound.
  auto ledger = analysis_read(ctx, [&](db::Connection& c) { return db::ledger_range_multi(c, ids, f.from, f.to); });
  if (!ledger) return std::unexpected(AppError::from_db(ledger.error()));
  inputs.ledger = std::move(*ledger);

  auto figures = capital::build_dashboard_capital(**dataset, accounts, inputs, *fx, risk_free, now_ms);
  if (!figures) return std::unexpected(from_capital(figures.error()));
  return std::move(*figures);
}

namespace {

// Builds the options that the breakdowns and the day detail hand to the engine. The journal part
// costs a walk over all trades, so the caller asks for it only when a dimension reads it.
engine::BreakdownOptions breakdown_options(const capital::ViewDataset& d, const core::TimeZone& zone, bool journal) {
  engine::BreakdownOptions o;
  if (journal) {
    // A trade without strategy and tags is grouped as one without an entry:
    // only the trades that have either are looked up.
    std::unordered_map<std::string, engine::TradeJournalInfo> info;
    for (std::size_t i = 0; i < d.converted.size(); ++i) {
      const std::string& key = d.converted[i].key;
      const auto& strategy = capital::trade_strategy(d, i);
      const auto& tags = capital::trade_tags(d, i);
      if (!strategy && tags.empty()) {
        // Several rows can carry the same key, and the last one decides. If row 0 has strategy "A"
        // and row 3 has the same key with neither strategy nor tags, the entry of row 0 must go;
        // otherwise the key would keep a strategy its last row does not have.
        if (!info.empty()) info.erase(key);
        continue;
      }
      info.insert_or_assign(key, engine::TradeJournalInfo{strategy, tags});
    }
    o.journal = std::move(info);
  }
  for (const db::Account& a : d.accounts) o.account_names.insert_or_assign(a.id, a.name);
  o.zone = zone;
  o.day_basis = d.day_basis;
  return o;
}

}  // namespace

// The result follows the request: entry i belongs to dims[i], and a dimension asked for twice is
// answered twice.
std::expected<BreakdownsResult, AppError> compute_breakdowns(AppContext& ctx, const core::ViewContext& view,
                                                             std::span<const engine::Dimension> dims) {
  auto loaded = load_view_dataset(ctx, view);
  if (!loaded) return std::unexpected(loaded.error());
  const capital::ViewDataset& dataset = **loaded;
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  // The journal lookup only for the dimensions that read it; the groups of
  // every dimension from one pass over the trades' common keys.
  const bool journal = std::any_of(dims.begin(), dims.end(), [](engine::Dimension d) {
    return d == engine::Dimension::Strategy || d == engine::Dimension::Tag;
  });
  const engine::BreakdownOptions options = breakdown_options(dataset, *zone, journal);
  // Dimensions spread over the blocking pool when the program has one.
  engine::BreakdownRun run;
  run.spawn = blocking_pool_spawner(ctx);
  auto groups = engine::breakdown_keys(dataset.converted, dims, options, run);
  const engine::ExcludedTrades& excluded = capital::view_exclusions(dataset).whole;
  BreakdownsResult out;
  out.reserve(dims.size());
  for (std::size_t i = 0; i < dims.size(); ++i) {
    // The exclusions belong to the view as a whole, not to a dimension, so each entry repeats the
    // same count and its own copy of the missing rates. The groups are moved, which is fine
    // because each index is visited once.
    out.push_back(DimensionBreakdown{dims[i], std::move(groups[i]), engine::cap_u32(excluded.count),
                                     excluded.missing_rates});
  }
  return out;
}

std::expected<DayDetail, AppError> load_day_detail(AppContext& ctx, const core::ViewContext& view,
                                                   std::string_view day) {
  // Date and time zone are parsed first, so a malformed request ends before the dataset is loaded.
  auto date = capital::parse_calendar_date(day);
  if (!date) return std::unexpected(from_capital(date.error()));
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  const capital::ViewDataset& d = **dataset;

  // The set holds views into the keys of d.converted, not copies, so the dataset must outlive it
  // and stay unchanged while it is in use.
  std::unordered_set<std::string_view> keys;
  for (const engine::AnalysisTrade& t : d.converted) {
    // A trade counts on its closing day unless the view goes by open time; one that has not closed
    // falls back to its opening. Opened on the 4th at 23:50 and closed on the 5th at 00:10 local
    // time, it belongs to the 5th, or to the 4th with the OpenTime basis.
    const std::int64_t at = (t.close_time && d.day_basis != core::DayBasis::OpenTime) ? *t.close_time : t.open_time;
    if (core::local_date_of_ms(at, *zone) == *date) keys.insert(t.key);
  }
  DayDetail out;
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < d.converted.size(); ++i) {
    // Selection is by key, not by date: a row that shares its key with a trade of the day comes
    // along even if its own date differs.
    if (!keys.contains(d.converted[i].key)) continue;
    out.converted.push_back(d.converted[i]);
    // The index is kept beside the copy so that trade_rows can fetch the stored rows of the same
    // trades in the same order.
    places.push_back(i);
  }
  auto rows = capital::trade_rows(d, places);
  if (!rows) return std::unexpected(AppError::from_db(rows.error()));
  out.trades = std::move(*rows);
  engine::SummaryOptions summary;
  summary.zone = *zone;
  out.metrics = engine::trade_stats_summary(out.converted, summary);
  // Account, symbol and direction do not read the journal, so that lookup is skipped.
  const engine::BreakdownOptions options = breakdown_options(d, *zone, false);
  out.by_account = engine::breakdown_key(out.converted, engine::Dimension::Account, options);
  out.by_symbol = engine::breakdown_key(out.converted, engine::Dimension::Symbol, options);
  out.by_direction = engine::breakdown_key(out.converted, engine::Dimension::Direction, options);
  out.intraday = engine::equity_points(out.converted);
  out.date = std::string(day);
  out.currency = d.currency;
  return out;
}

}  // namespace kavro::app
