/*
 * Serves the trade explorer: pages of trades, the detail of one trade, manual marks, raw execution
 * data and the choices offered by the filters. Reads run inside with_reader, and database errors
 * become AppError once that call has returned. Totals and trade-based filter options are kept
 * through cached_figure for one data version. Setting a mark writes first and then calls
 * notify_data_changed, which raises that version, so later requests compute their figures again.
 */
#include "kavro/app/explorer/explorer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/figure_cache.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trade_figures.hpp"
#include "kavro/security/redact.hpp"

namespace kavro::app {

namespace {

// This reason is on neither exclusion list of notify_data_changed, so a mark raises the trade data
// and web history versions and makes the web copy due for publishing.
constexpr std::string_view kOutcomeReason = "outcome";

std::expected<core::TimeZone, AppError> view_zone(std::string_view name) { return parse_timezone(name); }

// The distinct market and asset class codes of the trades, each list in the
// order of its stored texts, unknown texts skipped.
struct TradeCodes {
  std::vector<core::MarketType> markets;
  std::vector<core::AssetClass> asset_classes;
};

db::DbResult<TradeCodes> distinct_codes(db::Connection& c) {
  KAVRO_TRY(auto texts, db::figure_codes(c));
  // E is deduced from the output vector, so the same loop looks up market codes and asset class
  // codes in their own tables.
  const auto codes = []<class E>(const std::vector<std::string>& stored, std::vector<E>& out) {
    for (const std::string& t : stored) {
      if (auto v = core::find_code<E>(t)) out.push_back(*v);
    }
  };
  TradeCodes out;
  codes(texts.markets, out.markets);
  codes(texts.asset_classes, out.asset_classes);
  return out;
}

}  // namespace

// A limit of 0 becomes 1, and one above kMaxExplorerPageRows becomes that maximum, so a request
// can neither ask for no rows nor for an unbounded page.
std::uint64_t clamp_page_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, kMaxExplorerPageRows); }

std::expected<ExplorerPage, AppError> query_trades_page(AppContext& ctx, const core::ViewContext& view,
                                                        const core::PageRequest& page) {
  // The time zone and the sort key are checked before any reader is taken, so a malformed request
  // ends without touching the database.
  auto zone = view_zone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  core::TradeFilter filter = view.filter;
  // Demo mode in the settings decides this, whatever value the caller's filter carried; the filter
  // is copied because the view is const.
  filter.include_demo = ctx.settings.read([](const core::AppSettings& s) { return s.demo_mode; });
  auto key = db::sort_key_from_str(page.sort);
  if (!key) return std::unexpected(AppError::from_db(key.error()));
  const std::uint64_t limit = clamp_page_limit(page.limit);
  // The repository binds an offset past the signed range as its largest
  // value: an empty page, never a wrapped one.
  // Scrolling asks for page after page of one filter: its total is counted
  // once per data version (under the text of its count statements), not
  // again for every page.
  auto r = ctx.with_reader([&](db::Connection& c) -> db::DbResult<db::TradePage> {
    KAVRO_TRY(auto total_key, db::trades_page_total_key(c, filter));
    std::optional<std::int64_t> total;
    if (total_key) {
      // The key includes the text of the count statements, so two filters share a total only when
      // they count the same thing.
      KAVRO_TRY(auto counted, cached_figure<std::int64_t>(ctx, "explorer-total:" + *total_key,
                                                          [&]() -> db::DbResult<std::int64_t> {
                                                            KAVRO_TRY(auto kept, db::figure_filter_count(c, filter));
                                                            // A count already available from the kept figures is
                                                            // used first; the trades themselves are counted only
                                                            // when there is none.
                                                            if (kept) return *kept;
                                                            return db::trades_page_total(c, filter);
                                                          }));
      total = *counted;
    }
    // Without a total key, total is still empty here, and the total returned to the caller is the
    // one in the page result.
    return db::trades_page(c, filter, *zone, *key, page.desc, page.offset, limit, total);
  });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return ExplorerPage{std::move(r->trades), r->total, page.offset};
}

std::expected<capital::TradeDetailView, AppError> load_trade_detail(AppContext& ctx, std::string_view trade_key) {
  // The reads share one connection and stop at the first failure, so a view is never built from
  // partly loaded inputs.
  auto in = ctx.with_reader([&](db::Connection& c) -> db::DbResult<capital::TradeDetailInputs> {
    capital::TradeDetailInputs d;
    auto trade = db::trade_by_key(c, trade_key);
    if (!trade) return std::unexpected(trade.error());
    d.trade = std::move(*trade);
    auto instrument = db::instrument_by_id(c, d.trade.instrument_id);
    if (!instrument) return std::unexpected(instrument.error());
    d.instrument = std::move(*instrument);
    auto account = db::account_by_id(c, d.trade.account_id);
    if (!account) return std::unexpected(account.error());
    d.account = std::move(*account);
    auto legs = db::trade_legs(c, d.trade.id);
    if (!legs) return std::unexpected(legs.error());
    d.legs = std::move(*legs);
    std::vector<std::int64_t> ids;
    ids.reserve(d.legs.size());
    // The ids follow the order of the legs and are not made unique here: two legs of one execution
    // give its id twice.
    for (const db::TradeLeg& leg : d.legs) ids.push_back(leg.execution_id);
    auto executions = db::execution_by_id(c, ids);
    if (!executions) return std::unexpected(executions.error());
    d.executions = std::move(*executions);
    auto ledger_ids = db::trade_ledger_ids(c, d.trade.id);
    if (!ledger_ids) return std::unexpected(ledger_ids.error());
    d.ledger_ids = std::move(*ledger_ids);
    // A trade with no linked ledger rows skips this query and leaves d.ledger empty.
    if (!d.ledger_ids.empty()) {
      // Only the trade's own span, one millisecond either side.
      std::optional<std::int64_t> to;
      // A trade still open has no close time, so no upper bound is passed. For one open from 2000
      // to 5000 the bounds are 1999 and 5001.
      if (d.trade.close_time) to = *d.trade.close_time + 1;
      auto ledger = db::ledger_range(c, d.trade.account_id, d.trade.open_time - 1, to);
      if (!ledger) return std::unexpected(ledger.error());
      d.ledger = std::move(*ledger);
    }
    // Level events and orders are asked for by account and instrument, not by trade, so they can
    // include those of other trades on the same instrument. The warnings below cover the whole
    // account.
    auto levels = db::level_events_for_instrument(c, d.trade.account_id, d.trade.instrument_id);
    if (!levels) return std::unexpected(levels.error());
    d.level_events = std::move(*levels);
    auto orders = db::orders_for_instrument(c, d.trade.account_id, d.trade.instrument_id);
    if (!orders) return std::unexpected(orders.error());
    d.orders = std::move(*orders);
    auto journal = db::journal_entry_get(c, trade_key);
    if (!journal) return std::unexpected(journal.error());
    d.journal = std::move(*journal);
    auto warnings = db::reconstruction_warnings_list(c, d.trade.account_id);
    if (!warnings) return std::unexpected(warnings.error());
    d.warnings = std::move(*warnings);
    return d;
  });
  if (!in) return std::unexpected(AppError::from_db(in.error()));
  // The view is built after with_reader has returned, so its computation does not run inside the
  // read.
  return capital::build_trade_detail_view(std::move(*in));
}

namespace {
// Runs the write, announces the change and reads the trade back, in that order. Announcing first
// would let another request fill the cache for the new version from rows without the mark. A
// failed write returns before the announcement, leaving the versions as they were.
template <class Write>
std::expected<db::Trade, AppError> mark_then_read(AppContext& ctx, std::string_view trade_key, Write&& write) {
  auto w = ctx.with_writer([&](db::Connection& c) { return write(c); });
  if (!w) return std::unexpected(AppError::from_db(w.error()));
  (void)notify_data_changed(ctx, kOutcomeReason);
  auto t = ctx.with_reader([&](db::Connection& c) { return db::trade_by_key(c, trade_key); });
  // An error here does not undo the mark: the write has already succeeded and been announced.
  if (!t) return std::unexpected(AppError::from_db(t.error()));
  return std::move(*t);
}
}  // namespace

std::expected<db::Trade, AppError> set_trade_outcome_mark(AppContext& ctx, std::string_view trade_key,
                                                          std::optional<core::Outcome> outcome) {
  // The lambda holds references to this function's parameters, which is valid because
  // mark_then_read runs it before returning and does not keep it.
  return mark_then_read(ctx, trade_key,
                        [&](db::Connection& c) { return db::trade_mark_outcome(c, trade_key, outcome); });
}

std::expected<db::Trade, AppError> set_trade_be_stop_mark(AppContext& ctx, std::string_view trade_key,
                                                          std::optional<bool> be_stop) {
  return mark_then_read(ctx, trade_key,
                        [&](db::Connection& c) { return db::trade_mark_be_stop(c, trade_key, be_stop); });
}

std::expected<std::optional<core::json::Value>, AppError> load_execution_raw(AppContext& ctx,
                                                                            std::int64_t execution_id) {
  auto raw = ctx.with_reader([&](db::Connection& c) { return db::execution_raw_json(c, execution_id); });
  if (!raw) return std::unexpected(AppError::from_db(raw.error()));
  // An execution without raw data is a success with an empty optional, so callers must test both
  // levels.
  if (!*raw) return std::optional<core::json::Value>{};
  // Redaction works on text, so the stored value is printed, redacted and parsed again.
  const std::string redacted = security::redact_secrets(core::json::to_text(**raw));
  auto parsed = core::json::parse(redacted);
  // If redaction leaves text that is no longer valid JSON, the result is empty; the unredacted
  // value is never used in its place.
  if (!parsed) return std::optional<core::json::Value>{};
  return std::optional<core::json::Value>(std::move(*parsed));
}

std::expected<ExplorerFilterOptions, AppError> load_filter_options(AppContext& ctx) {
  // What the trades give is read from their kept figures once per data
  // version; the journal's lists, the groups and the presets each time.
  struct TradeOptions {
    std::vector<std::pair<std::string, std::int64_t>> symbols;
    std::vector<core::MarketType> markets;
    std::vector<core::AssetClass> asset_classes;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
  };
  // A fixed key is enough because these options cover the trades without a filter. This read and
  // the one below are separate, so a change between them can show in only one.
  auto from_trades = cached_figure<TradeOptions>(ctx, "filter-options", [&]() {
    return ctx.with_reader([&](db::Connection& c) -> db::DbResult<TradeOptions> {
      TradeOptions t;
      KAVRO_TRY(t.symbols, db::figure_symbol_counts(c));
      KAVRO_TRY(auto codes, distinct_codes(c));
      t.markets = std::move(codes.markets);
      t.asset_classes = std::move(codes.asset_classes);
      KAVRO_TRY(auto span, db::figure_time_span(c));
      t.first = span.first;
      t.last = span.second;
      return t;
    });
  });
  if (!from_trades) return std::unexpected(AppError::from_db(from_trades.error()));
  // The value belongs to the cache entry and may serve other requests, so it is read through a
  // const reference and its lists are copied into the result, not moved.
  const TradeOptions& traded = **from_trades;
  auto r = ctx.with_reader([&](db::Connection& c) -> db::DbResult<ExplorerFilterOptions> {
    ExplorerFilterOptions o;
    o.symbols = detail::to_value_counts(traded.symbols);
    auto strategies = db::strategies_with_counts(c);
    if (!strategies) return std::unexpected(strategies.error());
    o.strategies = detail::to_value_counts(*strategies);
    auto tags = db::tag_counts(c);
    if (!tags) return std::unexpected(tags.error());
    o.tags = detail::to_value_counts(*tags);
    auto groups = db::account_groups_list(c);
    if (!groups) return std::unexpected(groups.error());
    o.groups = std::move(*groups);
    auto presets = db::filter_presets_list(c);
    if (!presets) return std::unexpected(presets.error());
    o.presets = std::move(*presets);
    auto accounts = db::accounts_list(c, true);
    if (!accounts) return std::unexpected(accounts.error());
    for (const db::Account& a : *accounts) o.providers.push_back(a.provider);
    // Sorting must come first because std::unique drops only equal neighbours: b, a, b becomes a,
    // b, b and then a, b.
    std::ranges::sort(o.providers);
    o.providers.erase(std::unique(o.providers.begin(), o.providers.end()), o.providers.end());
    o.markets = traded.markets;
    o.asset_classes = traded.asset_classes;
    o.first_trade_at = traded.first;
    o.last_trade_at = traded.last;
    return o;
  });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return std::move(*r);
}

}  // namespace kavro::app
