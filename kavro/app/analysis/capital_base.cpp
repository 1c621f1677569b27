/*
 * Finds the capital that percentages can be measured against. A capital given by the caller wins
 * and needs no load; otherwise the nominal capitals of the traded prop accounts are converted to
 * the view's currency and added up. When no base can be told, the result is still a success, with
 * an empty amount and a note saying why.
 */
#include "kavro/app/analysis/capital_base.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/capital/accounts.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::app {

std::expected<CapitalBase, AppError> resolve_capital_base(AppContext& ctx, const core::ViewContext& view,
                                                          const std::optional<core::Decimal>& capital,
                                                          std::int64_t now_ms) {
  if (capital) {
    if (!capital->is_positive()) return std::unexpected(AppError::invalid_input(kCapitalNotPositive));
    return CapitalBase{*capital, std::string(kCapitalByUser)};
  }
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  const capital::ViewDataset& d = **dataset;

  const std::vector<core::Uuid>& traded = capital::traded_account_ids(d);
  std::vector<const db::Account*> accounts;
  for (const db::Account& a : d.accounts) {
    // Binary search relies on the traded ids being sorted.
    if (std::ranges::binary_search(traded, a.id)) accounts.push_back(&a);
  }
  const CapitalBase unknown{std::nullopt, std::string(kCapitalUnknown)};
  if (accounts.empty()) return unknown;
  for (const db::Account* a : accounts) {
    // One account that is not prop, or has no nominal capital, makes the whole base unknown, since
    // a partial sum would understate it.
    if (!capital::is_prop(a->kind) || !a->nominal_capital) return unknown;
  }
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  // Rates are asked for the UTC day of now_ms, whatever the view's timezone.
  const core::NaiveDate today = engine::utc_day_of_ms(now_ms);
  core::Decimal sum;
  for (const db::Account* a : accounts) {
    auto c = engine::fx_convert_amount(*fx, *a->nominal_capital, a->base_currency, d.currency, today,
                                       engine::fx_own_rates(*fx, a->id));
    if (!c) {
      // The note names the pair after fetchable_currency has mapped both sides under the parity
      // setting, so it may differ from the account's own currency.
      const std::string pair = engine::rate_pair_text(engine::fetchable_currency(a->base_currency, fx->stablecoin_parity),
                                                      engine::fetchable_currency(d.currency, fx->stablecoin_parity));
      return CapitalBase{std::nullopt, fmt::format("Tasso {} non disponibile", pair)};
    }
    auto s = core::Decimal::checked_add(sum, c->amount);
    if (!s) return std::unexpected(AppError::internal(capital::kOverflowMessage));
    sum = *s;
  }
  return CapitalBase{sum.normalize(), std::string(kCapitalPropNominal)};
}

}  // namespace kavro::app
