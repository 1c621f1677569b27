/*
 * Builds two chart series from a view's dataset: a running net result per account, day by day, and
 * the drawdown of the whole view. Both start from load_view_dataset and return the first error
 * met. The account curves walk the dataset's index by account, while the drawdown is measured
 * against the base found by resolve_capital_base.
 */
#include "kavro/app/analysis/curves.hpp"

#include <algorithm>
#include <unordered_map>

#include "kavro/engine/common.hpp"
#include "kavro/engine/periods.hpp"

namespace kavro::app {

// Accounts without a closed result in the view get no curve, so the list can be shorter than the
// dataset's accounts.
std::expected<AccountCurves, AppError> build_account_curves(AppContext& ctx, const core::ViewContext& view) {
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  const bool demo_mode = app_settings_snapshot(ctx).demo_mode;
  const capital::ViewDataset& d = **dataset;

  std::unordered_map<core::Uuid, std::uint32_t> slot;
  // The slot is the position among all accounts, taken before any is skipped, so hiding demo
  // accounts doesn't shift the colours of the others.
  for (std::size_t i = 0; i < d.accounts.size(); ++i) slot.try_emplace(d.accounts[i].id, static_cast<std::uint32_t>(i));
  // Each account's trades stay in the dataset: its curve reads them through
  // the dataset's index by account.
  const std::vector<capital::AccountTrades>& by_account = capital::trades_by_account(d);
  std::vector<const engine::AnalysisTrade*> rows;
  AccountCurves out;
  out.currency = d.currency;
  for (const db::Account& a : d.accounts) {
    if (a.provider == core::ProviderId::Demo && !demo_mode) continue;
    // The binary search relies on by_account being sorted by account id. It yields the first id
    // not below a.id, hence the equality check.
    const auto g = std::ranges::lower_bound(by_account, a.id, {}, &capital::AccountTrades::account_id);
    if (g == by_account.end() || g->account_id != a.id) continue;
    rows.clear();
    for (const std::uint32_t i : g->rows) {
      if (capital::closed_with_result(d.converted[i])) rows.push_back(&d.converted[i]);
    }
    if (rows.empty()) continue;
    AccountCurve c;
    c.account_id = a.id;
    c.name = a.name;
    c.kind = a.kind;
    c.color = a.color;
    c.color_slot = slot[a.id];
    c.trades = engine::cap_u32(rows.size());
    core::Decimal running;
    for (const engine::PeriodRow& b : engine::period_results(rows, *zone, d.day_basis, engine::PeriodKind::Day)) {
      // Net results of 10, -4 and 2 give running values of 10, 6 and 8. An overflow fails the
      // whole build instead of cutting the curve short.
      auto s = core::Decimal::checked_add(running, b.net);
      if (!s) return std::unexpected(AppError::internal(capital::kOverflowMessage));
      running = *s;
      c.points.push_back(CurvePoint{b.key, b.net.normalize(), running.normalize()});
    }
    out.accounts.push_back(std::move(c));
  }
  return out;
}

std::expected<DrawdownCurve, AppError> build_drawdown_curve(AppContext& ctx, const core::ViewContext& view,
                                                            const std::optional<core::Decimal>& capital,
                                                            std::int64_t now_ms) {
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  auto base = resolve_capital_base(ctx, view, capital, now_ms);
  if (!base) return std::unexpected(base.error());
  DrawdownCurve out;
  out.currency = (*dataset)->currency;
  out.capital_base = base->amount;
  out.capital_base_note = std::move(base->note);
  // The base may be absent; it is passed on as it is, and the note taken above tells which base
  // applies.
  out.points = engine::equity_drawdown_series((*dataset)->converted, base->amount);
  const engine::ExcludedTrades& excluded = capital::view_exclusions(**dataset).whole;
  out.excluded_trades = engine::cap_u32(excluded.count);
  out.missing_rates = excluded.missing_rates;
  return out;
}

}  // namespace kavro::app
