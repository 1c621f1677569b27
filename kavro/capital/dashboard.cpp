/*
 * Builds the complete set of dashboard figures for one view from its converted trades.
 * build_dashboard_capital settles the zone and the risk-free rate before any task is created,
 * since either can end the call with an error. It then orders the counted trades once and shares
 * that order between the summary, the curves and the period tables by close time. Four groups of
 * figures become futures that borrow the function's locals, while the account rows are worked out
 * on the calling thread. The futures are collected at the end, and only the calling thread writes
 * to the answer.
 */
#include "kavro/capital/dashboard.hpp"

#include <algorithm>
#include <future>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "kavro/core/tz_names.hpp"
#include "kavro/engine/common.hpp"

namespace kavro::capital {

using core::Decimal;

// For example, part 1 of whole 3 gives 33.33. An absent percentage is passed on as absent, so a
// caller can tell "no share" from a share of 0.
std::optional<Decimal> contribution_pct(const Decimal& part, const Decimal& whole) {
  const std::optional<Decimal> pct = engine::percent_of(part, whole);
  if (!pct) return std::nullopt;
  return pct->round_dp(2).normalize();
}

std::expected<core::TimeZone, CapitalError> view_zone(std::string_view name) {
  // The listed-name test comes before the lookup, so a name outside the list is refused whatever
  // from_name would make of it. Both failures carry the invalid_input code.
  if (!core::is_listed_timezone_name(name)) {
    return std::unexpected(invalid_input(core::CoreError::invalid_timezone(std::string(name)).display()));
  }
  auto zone = core::TimeZone::from_name(name);
  if (!zone) return std::unexpected(invalid_input(zone.error().display()));
  return *zone;
}

std::uint32_t open_trade_count(std::span<const engine::AnalysisTrade> trades) {
  std::size_t n = 0;
  for (const engine::AnalysisTrade& t : trades) {
    // The two conditions are joined, so a trade meeting both counts once, and one marked closed
    // but without a close time still counts as open.
    if (t.status == core::TradeStatus::Open || !t.close_time) ++n;
  }
  return engine::cap_u32(n);
}

std::expected<DashboardFigures, CapitalError> build_dashboard_capital(const ViewDataset& dataset,
                                                                      std::span<const db::Account> view_accounts,
                                                                      const CapitalInputs& inputs,
                                                                      const engine::FxConverter& fx,
                                                                      const Decimal& risk_free_rate,
                                                                      std::int64_t now_ms) {
  auto zone = view_zone(dataset.timezone);
  if (!zone) return std::unexpected(zone.error());
  const std::span<const engine::AnalysisTrade> trades = dataset.converted;

  // May be absent. The same value goes to the summary options and to the drawdown series, so both
  // work from one base.
  const std::optional<Decimal> capital = prop_nominal_total(view_accounts, fx, dataset.currency, now_ms);
  // The rate comes in as a fraction and the summary takes a percentage: 0.03 becomes 3. Exact
  // multiplication can leave the decimal range, hence the check.
  const std::optional<Decimal> rf = Decimal::checked_mul(risk_free_rate, Decimal::from_i64(100));
  if (!rf) return std::unexpected(overflow_error());

  DashboardFigures out;
  engine::SummaryOptions options;
  options.risk_free_rate_pct = rf->to_double();
  options.capital = capital;
  options.zone = *zone;
  // One ordering serves the summary and every curve.
  const std::vector<const engine::AnalysisTrade*> ordered = engine::counted_in_curve_order(trades);

  // The figures below read the same trades and nothing of each other: on a
  // long list the larger ones run beside the account rows (each a pass over
  // every trade); a short one is not worth the threads.
  const std::launch policy = trades.size() >= 4096 ? std::launch::async : std::launch::deferred;
  // From 4,096 trades a task starts at once on another thread; below that it is deferred and runs
  // inside get() on the calling thread. On an early return the destructor of an async future waits
  // for its task, and the futures are destroyed before the locals they borrow, which are declared
  // earlier. A deferred task that is never collected does not run.
  const auto side = [policy](auto&& f) { return std::async(policy, std::forward<decltype(f)>(f)); };
  auto metrics = side([&] { return engine::trade_stats_summary_in_order(trades, ordered, options); });
  auto periods = side([&] {
    std::pair<std::vector<engine::PeriodRow>, std::vector<engine::PeriodRow>> p;
    // Only the close-time basis can reuse the shared order; another basis dates results
    // differently and needs its own event list.
    if (dataset.day_basis == core::DayBasis::CloseTime) {
      p.first = engine::period_results_by_close(ordered, *zone, engine::PeriodKind::Day);
      p.second = engine::period_results_by_close(ordered, *zone, engine::PeriodKind::Month);
    } else {
      // One list of dated results serves both periods.
      const std::vector<engine::PnlEvent> events = engine::pnl_events(trades, dataset.day_basis);
      p.first = engine::period_results_of_events(events, *zone, engine::PeriodKind::Day);
      p.second = engine::period_results_of_events(events, *zone, engine::PeriodKind::Month);
    }
    return p;
  });
  auto shapes = side([&] {
    // A scratch object carries four fields back, so the task never touches out while the calling
    // thread is filling it.
    DashboardFigures f;
    f.win_loss = engine::outcome_totals(trades);
    f.durations = engine::duration_buckets(trades);
    f.heatmap = engine::weekday_hour_grid(trades, *zone);
    f.open_trades = open_trade_count(trades);
    return f;
  });
  auto curves = side([&] {
    std::pair<std::vector<engine::EquityPoint>, std::vector<engine::DrawdownPoint>> c;
    c.first = engine::equity_points_in_order(ordered);
    c.second = engine::equity_drawdown_series_in_order(ordered, capital);
    return c;
  });
  // Account rows.
  std::unordered_map<core::Uuid, std::uint32_t> slot;
  slot.reserve(dataset.accounts.size());
  for (std::size_t i = 0; i < dataset.accounts.size(); ++i) {
    // The place in dataset.accounts becomes the colour slot. try_emplace keeps the first place if
    // an id occurs twice.
    slot.try_emplace(dataset.accounts[i].id, static_cast<std::uint32_t>(i));
  }
  std::unordered_map<core::Uuid, std::vector<const engine::AnalysisTrade*>> by_account;
  Decimal total;
  std::vector<double> nets;
  nets.reserve(trades.size());
  // A view's trades come in runs of one account: its list is kept between them
  // (elements of an unordered_map stay put).
  const core::Uuid* run_account = nullptr;
  std::vector<const engine::AnalysisTrade*>* run_list = nullptr;
  // Accounts with closed trades left out (no rate to the reference currency).
  const std::unordered_map<core::Uuid, std::size_t>& excluded = view_exclusions(dataset).by_account;
  for (const engine::AnalysisTrade& t : trades) {
    // This test must stay ahead of the lines below, which dereference t.net without checking it.
    if (!closed_with_result(t)) continue;
    // For accounts A, A, B, A the map is consulted at the first, third and fourth trade; the
    // fourth finds A's existing list again and extends it.
    if (run_account == nullptr || !(*run_account == t.account_id)) {
      run_list = &by_account[t.account_id];
      run_account = &t.account_id;
    }
    run_list->push_back(&t);
    // The total covers every closed trade with a result, including one whose account has no row in
    // view_accounts.
    const std::optional<Decimal> s = Decimal::checked_add(total, *t.net);
    if (!s) return std::unexpected(overflow_error());
    total = *s;
    nets.push_back(t.net->to_double());
  }
  out.accounts.reserve(view_accounts.size());
  for (const db::Account& a : view_accounts) {
    DashboardAccountRow row;
    row.account_id = a.id;
    row.name = a.name;
    row.kind = a.kind;
    row.provider = a.provider;
    row.color = a.color;
    const auto s = slot.find(a.id);
    // The largest 32-bit value marks an account without a slot, because 0 is a real slot.
    row.color_slot = s == slot.end() ? 4'294'967'295U : s->second;
    const auto g = by_account.find(a.id);
    // An account without counted trades gets an empty span and still has its row.
    const std::span<const engine::AnalysisTrade* const> mine =
        g == by_account.end() ? std::span<const engine::AnalysisTrade* const>{} : g->second;
    row.stats = engine::aggregate_group(a.id.to_string(), a.name, mine);
    row.contribution_pct = contribution_pct(row.stats.net, total);
    if (const auto x = excluded.find(a.id); x != excluded.end()) {
      row.excluded_trades = engine::cap_u32(x->second);
      if (mine.empty()) {
        // Every closed trade was left out: the figures are missing, not 0.
        row.stats.money_unavailable = true;
        row.stats.quality = core::DataQuality::Unavailable;
        row.contribution_pct.reset();
      } else {
        // Some trades counted and some did not: quality drops to Partial unless it is already
        // worse.
        row.stats.quality = engine::worst_of(row.stats.quality, core::DataQuality::Partial);
      }
    }
    out.accounts.push_back(std::move(row));
  }
  std::stable_sort(out.accounts.begin(), out.accounts.end(),
                   [](const DashboardAccountRow& x, const DashboardAccountRow& y) {
                     // Rows without money figures go last; the others run from highest to lowest
                     // net, and equal nets keep the order of view_accounts. Nets 5, unavailable, 9
                     // come out as 9, 5, unavailable.
                     if (x.stats.money_unavailable != y.stats.money_unavailable) return y.stats.money_unavailable;
                     return x.stats.net > y.stats.net;
                   });

  out.capital = account_balances_overview(dataset, view_accounts, inputs, fx, now_ms);
  out.currency = dataset.currency;
  out.distribution = engine::histogram_bins(nets);
  // The rates the closed trades left out lack, as every page that counts
  // them names them; an open trade's missing rate takes no trade out.
  out.missing_rates = view_exclusions(dataset).whole.missing_rates;
  // Each future can be read once. For a short list this is where the work happens, one task after
  // another.
  out.metrics = metrics.get();
  std::tie(out.daily, out.monthly) = periods.get();
  {
    DashboardFigures f = shapes.get();
    out.win_loss = f.win_loss;
    out.durations = std::move(f.durations);
    out.heatmap = std::move(f.heatmap);
    out.open_trades = f.open_trades;
  }
  std::tie(out.cumulative, out.drawdown) = curves.get();
  return out;
}

}  // namespace kavro::capital
