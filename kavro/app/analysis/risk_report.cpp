/*
 * Gathers a view's trades, its capital base and the open positions of its accounts, then runs the
 * engine's risk figures over them one after another into a single report. All loading comes first,
 * so the engine steps work on data that no longer changes. A failed load or a decimal overflow
 * discards the report, while a risk of ruin that cannot be computed is only noted inside it. The
 * instrument loader also serves callers that value positions elsewhere.
 */
#include "kavro/app/analysis/risk_report.hpp"

#include <algorithm>

#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/analysis/monte_carlo_request.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/engine/common.hpp"

namespace kavro::app {

db::DbResult<std::unordered_map<std::int64_t, core::Instrument>> load_instrument_map(
    AppContext& ctx, const std::vector<db::StoredOpenPosition>& positions) {
  // All lookups share the one connection of this read, rather than taking one from the pool for
  // each position.
  return pool_read(ctx, [&](db::Connection& c) -> db::DbResult<std::unordered_map<std::int64_t, core::Instrument>> {
    std::unordered_map<std::int64_t, core::Instrument> map;
    for (const db::StoredOpenPosition& p : positions) {
      // Positions often share an instrument; three positions in the same one cost a single query.
      if (map.contains(p.instrument_id)) continue;
      auto stored = db::instrument_by_id(c, p.instrument_id);
      if (!stored) return std::unexpected(stored.error());
      auto ins = core::Instrument::make(stored->symbol, stored->market, stored->asset_class);
      ins.base = stored->base;
      // make() is given only symbol, market and asset class, so the fields that valuation depends
      // on, such as contract size and inverse, have to be carried over by hand.
      ins.quote = stored->quote;
      ins.contract_size = stored->contract_size;
      ins.inverse = stored->inverse;
      ins.description = stored->description;  // it tells a stand-in contract size
      map.emplace(p.instrument_id, std::move(ins));
    }
    return map;
  });
}

std::expected<RiskReport, AppError> build_risk_report(AppContext& ctx, const core::ViewContext& view,
                                                      const std::optional<core::Decimal>& capital,
                                                      const std::optional<core::RiskOfRuinOptions>& ruin,
                                                      std::int64_t now_ms) {
  auto loaded = load_view_dataset(ctx, view);
  if (!loaded) return std::unexpected(loaded.error());
  const capital::ViewDataset& ds = **loaded;
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  auto base = resolve_capital_base(ctx, view, capital, now_ms);
  if (!base) return std::unexpected(base.error());

  // The exposure covers every open position of the view's accounts and of
  // the accounts the filter names; demo-provider accounts only in demo mode.
  const bool demo_mode = app_settings_snapshot(ctx).demo_mode;
  std::vector<core::Uuid> accounts = capital::traded_account_ids(ds);
  for (const core::Uuid& id : view.filter.account_ids) accounts.push_back(id);
  // Sorting comes before unique, which removes only neighbouring duplicates. Traded accounts {B,
  // A} and a filter naming {A} become A, A, B and then A, B; without this, account A would be
  // asked for twice.
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  if (!demo_mode) {
    // An id is dropped only when the dataset knows it as a demo-provider account; an id that the
    // dataset does not list stays in.
    std::erase_if(accounts, [&](const core::Uuid& id) {
      return std::any_of(ds.accounts.begin(), ds.accounts.end(), [&](const db::Account& a) {
        return a.id == id && a.provider == core::ProviderId::Demo;
      });
    });
  }
  // No date is passed: exposure describes what is open now, whatever period the view covers.
  auto positions = read_open_positions(ctx, accounts);
  if (!positions) return std::unexpected(AppError::from_db(positions.error()));
  auto instruments = load_instrument_map(ctx, *positions);
  if (!instruments) return std::unexpected(AppError::from_db(instruments.error()));
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());

  // Every engine step either gives its figure or ends the report with the
  // overflow of its decimal arithmetic.
  RiskReport r;
  r.currency = view.currency;
  r.capital_base = base->amount;
  if (!base->note.empty()) r.capital_base_note = base->note;
  const auto& trades = ds.converted;
  // Wraps the engine's overflow as this function's error, so that each step below can return it in
  // one expression.
  const auto overflow = [](const engine::DecimalOverflowError& e) { return std::unexpected(overflow_to_app(e)); };
  auto episodes = engine::drawdown_episodes(trades, base->amount);
  if (!episodes) return overflow(episodes.error());
  r.episodes = std::move(*episodes);
  // Reads the episodes from the report, so it must come after they have been moved there.
  auto durations = engine::drawdown_duration_stats(r.episodes);
  if (!durations) return overflow(durations.error());
  r.duration_stats = *durations;
  std::vector<engine::PositionValuationInput> inputs;
  for (const db::StoredOpenPosition& p : *positions) {
    const auto it = instruments->find(p.instrument_id);
    // The pairs hold plain pointers into the positions list and the instrument map. Neither may be
    // changed until the valuation below has returned. A position whose instrument is not in the
    // map is passed with null.
    inputs.push_back({&p, it == instruments->end() ? nullptr : &it->second});
  }
  auto exposure = engine::value_open_positions(inputs, *fx, view.currency, now_ms);
  if (!exposure) return overflow(exposure.error());
  r.exposure = std::move(*exposure);
  if (ruin) {
    core::RiskOfRuinOptions effective = *ruin;
    // A capital given with the ruin options wins over the view's base. With 10,000 in the options
    // and a base of 50,000, the calculation uses 10,000; with none in the options, it uses the
    // base.
    if (!effective.capital) effective.capital = base->amount;
    auto result = engine::risk_of_ruin(trades, effective);
    if (result) {
      r.risk_of_ruin = std::move(*result);
    } else {
      // Kept as text in the report instead of ending it, so the other figures still reach the user
      // when this one lacks data or has a bad parameter.
      r.risk_of_ruin_error = result.error().text();
    }
  }
  r.streaks = engine::loss_streak_stats(trades);
  auto tail = engine::tail_risk_metrics(trades, *zone, base->amount);
  if (!tail) return overflow(tail.error());
  r.tail = std::move(*tail);
  // The flag picks the grouping: false concentrates by symbol, true by account.
  auto by_symbol = engine::concentration_stats(trades, false);
  if (!by_symbol) return overflow(by_symbol.error());
  r.concentration_symbol = std::move(*by_symbol);
  auto by_account = engine::concentration_stats(trades, true);
  if (!by_account) return overflow(by_account.error());
  r.concentration_account = std::move(*by_account);
  auto r_dist = engine::r_distribution(trades);
  if (!r_dist) return overflow(r_dist.error());
  r.r_distribution = std::move(*r_dist);
  const engine::ExcludedTrades& excluded = capital::view_exclusions(ds).whole;
  r.excluded_trades = engine::cap_u32(excluded.count);
  r.missing_rates = excluded.missing_rates;
  return r;
}

}  // namespace kavro::app
