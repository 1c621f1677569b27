#include "kavro/app/analysis/portfolio.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/monte_carlo_request.hpp"
#include "kavro/app/analysis/risk_report.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"

namespace kavro::app {

std::expected<engine::PortfolioResult, AppError> build_portfolio_report(AppContext& ctx,
                                                                       const core::ViewContext& view,
                                                                       std::int64_t now_ms) {
  auto loaded = load_view_dataset(ctx, view);
  if (!loaded) return std::unexpected(loaded.error());
  const capital::ViewDataset& ds = **loaded;
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  const bool demo_mode = app_settings_snapshot(ctx).demo_mode;

  // The accounts that traded in the view or that the filter names, and every
  // personal account the view selects (the one the Overview's owned capital
  // counts), so an account without trades in the period is valued or named
  // as missing rather than left out; in the dataset's order, demo-provider
  // accounts only in demo mode.
  std::unordered_set<core::Uuid> wanted(view.filter.account_ids.begin(), view.filter.account_ids.end());
  const std::vector<core::Uuid>& traded = capital::traded_account_ids(ds);
  wanted.insert(traded.begin(), traded.end());
  for (const db::Account& a : load_view_accounts(ctx, ds)) {
    if (a.kind == core::AccountKind::Personal) wanted.insert(a.id);
  }
  std::vector<engine::PortfolioAccount> accounts;
  std::vector<core::Uuid> ids;
  for (const db::Account& a : ds.accounts) {
    if (!demo_mode && a.provider == core::ProviderId::Demo) continue;
    if (!wanted.contains(a.id)) continue;
    engine::PortfolioAccount pa{a, std::nullopt, std::nullopt};
    auto snapshot = read_latest_equity(ctx, a.id);
    if (!snapshot) return std::unexpected(AppError::from_db(snapshot.error()));
    if (*snapshot) {
      pa.value = (*snapshot)->equity ? (*snapshot)->equity : (*snapshot)->balance;
      pa.value_currency = (*snapshot)->currency;
    }
    ids.push_back(a.id);
    accounts.push_back(std::move(pa));
  }

  auto ledger = read_ledger_ranges(ctx, ids, view.filter.from, view.filter.to);
  if (!ledger) return std::unexpected(AppError::from_db(ledger.error()));
  auto positions = read_open_positions(ctx, ids);
  if (!positions) return std::unexpected(AppError::from_db(positions.error()));
  auto instruments = load_instrument_map(ctx, *positions);
  if (!instruments) return std::unexpected(AppError::from_db(instruments.error()));
  std::vector<engine::PositionValuationInput> paired;
  for (const db::StoredOpenPosition& p : *positions) {
    const auto it = instruments->find(p.instrument_id);
    paired.push_back({&p, it == instruments->end() ? nullptr : &it->second});
  }

  // Percentage drawdowns only against the base the view has without a
  // user capital (the prop nominal capital); its note is not shown here.
  auto base = resolve_capital_base(ctx, view, std::nullopt, now_ms);
  if (!base) return std::unexpected(base.error());

  engine::PortfolioInput input;
  input.currency = view.currency;
  input.accounts = std::move(accounts);
  input.trades = ds.converted;
  input.ledger = *ledger;
  input.positions = paired;
  input.fx = &*fx;
  input.as_of_ms = now_ms;
  input.capital = base->amount;
  input.zone = &*zone;
  auto r = engine::evaluate_portfolio(input);
  if (!r) return std::unexpected(overflow_to_app(r.error()));
  return std::move(*r);
}

}  // namespace kavro::app
