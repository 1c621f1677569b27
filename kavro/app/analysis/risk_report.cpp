#include "kavro/app/analysis/risk_report.hpp"

#include <algorithm>

#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/db/repo/ingest.hpp"

namespace kavro::app {

db::DbResult<std::unordered_map<std::int64_t, core::Instrument>> load_instrument_map(
    AppContext& ctx, const std::vector<db::StoredOpenPosition>& positions) {
  return pool_read(ctx, [&](db::Connection& c) -> db::DbResult<std::unordered_map<std::int64_t, core::Instrument>> {
    std::unordered_map<std::int64_t, core::Instrument> map;
    for (const db::StoredOpenPosition& p : positions) {
      if (map.contains(p.instrument_id)) continue;
      auto stored = db::instrument_by_id(c, p.instrument_id);
      if (!stored) return std::unexpected(stored.error());
      auto ins = core::Instrument::make(stored->symbol, stored->market, stored->asset_class);
      ins.base = stored->base;
      ins.quote = stored->quote;
      ins.contract_size = stored->contract_size;
      ins.inverse = stored->inverse;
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
  std::vector<core::Uuid> accounts;
  for (const db::Trade& t : ds.trades) accounts.push_back(t.account_id);
  for (const core::Uuid& id : view.filter.account_ids) accounts.push_back(id);
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  if (!demo_mode) {
    std::erase_if(accounts, [&](const core::Uuid& id) {
      return std::any_of(ds.accounts.begin(), ds.accounts.end(), [&](const db::Account& a) {
        return a.id == id && a.provider == core::ProviderId::Demo;
      });
    });
  }
  auto positions = read_open_positions(ctx, accounts);
  if (!positions) return std::unexpected(AppError::from_db(positions.error()));
  auto instruments = load_instrument_map(ctx, *positions);
  if (!instruments) return std::unexpected(AppError::from_db(instruments.error()));
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());

  try {
    RiskReport r;
    r.currency = view.currency;
    r.capital_base = base->amount;
    if (!base->note.empty()) r.capital_base_note = base->note;
    const auto& trades = ds.converted;
    r.episodes = engine::drawdown_episodes(trades, base->amount);
    r.duration_stats = engine::drawdown_duration_stats(r.episodes);
    std::vector<engine::PositionValuationInput> inputs;
    for (const db::StoredOpenPosition& p : *positions) {
      const auto it = instruments->find(p.instrument_id);
      inputs.push_back({&p, it == instruments->end() ? nullptr : &it->second});
    }
    r.exposure = engine::value_open_positions(inputs, *fx, view.currency, now_ms);
    if (ruin) {
      core::RiskOfRuinOptions effective = *ruin;
      if (!effective.capital) effective.capital = base->amount;
      auto result = engine::risk_of_ruin(trades, effective);
      if (result) {
        r.risk_of_ruin = std::move(*result);
      } else {
        r.risk_of_ruin_error = result.error().text();
      }
    }
    r.streaks = engine::loss_streak_stats(trades);
    r.tail = engine::tail_risk_metrics(trades, *zone, base->amount);
    r.concentration_symbol = engine::concentration_stats(trades, false);
    r.concentration_account = engine::concentration_stats(trades, true);
    r.r_distribution = engine::r_distribution(trades);
    return r;
  } catch (const engine::DecimalOverflow&) {
    return std::unexpected(AppError::internal("decimal overflow"));
  }
}

}  // namespace kavro::app
