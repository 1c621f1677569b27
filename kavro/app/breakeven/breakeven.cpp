/*
 * Estimates what the market did after a trade's exit and sums the outcomes in R.
 * review_breakeven_stops picks the closed breakeven-stop trades of a view, keeps the newest and
 * runs breakeven_candles on each. That call reads the trade, chooses its stop and target, loads
 * candles for the window after the exit and leaves the verdict to engine::stop_target_after_exit.
 * summarise_breakeven then turns the estimates into counts, R sums and notes; it reads no database
 * or candles, so it also works on hand-made items.
 */
#include "kavro/app/breakeven/breakeven.hpp"

#include <algorithm>
#include <utility>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"

namespace kavro::app {

namespace {

constexpr std::string_view kReviewNote =
    "Stima dalle candele dopo l'uscita (orizzonte: tre volte la durata del trade, tra 1 e 7 giorni). Risultati in R "
    "rispetto allo stop iniziale.";

}  // namespace

std::int64_t breakeven_horizon_end(std::int64_t open, std::int64_t close, std::int64_t now) {
  const std::int64_t duration = close - open;
  // Three times the duration, computed only where it cannot overflow.
  const std::int64_t tripled = duration > kHorizonMaxMs ? kHorizonMaxMs : 3 * duration;
  // A 10-hour trade gives 30 hours, a 4-day one would give 12 days and is cut to 7, and a zero
  // duration is raised to 1 day.
  const std::int64_t pad = std::clamp(tripled, kHorizonMinMs, kHorizonMaxMs);
  // A trade closed three hours ago ends its window at now, although its pad is at least a day.
  return std::min(now, close + pad);
}

std::expected<engine::AfterExitEstimate, AppError> breakeven_candles(AppContext& ctx, std::string_view key,
                                                                     const CandleEnv& env) {
  auto read = with_reader_closure_b(ctx, key);
  if (!read) return std::unexpected(AppError::from_db(read.error()));
  const engine::Trade trade = estimate_trade(read->trade);
  const std::int64_t now = env.now_ms();

  engine::AfterExitRequest request;
  // The request keeps a pointer, so trade must stay alive until the engine call returns.
  request.trade = &trade;
  request.inverse = read->instrument.inverse;
  // An open trade has no exit to look past. It goes to the engine without levels or candles, with
  // now as the horizon.
  if (!trade.close_time) {
    request.horizon_end = now;
    return engine::stop_target_after_exit(request);
  }
  const std::int64_t close = *trade.close_time;
  request.horizon_end = breakeven_horizon_end(trade.open_time, close, now);
  // The broker's levels first, else the journal's, each on its own.
  const auto& journal = read->journal;
  // With a broker stop of 95, no broker target, and 90 and 120 in the journal, the request gets 95
  // and 120.
  request.stop = read->trade.initial_sl ? read->trade.initial_sl : (journal ? journal->manual_sl : std::nullopt);
  request.target = read->trade.initial_tp ? read->trade.initial_tp : (journal ? journal->manual_tp : std::nullopt);

  // Declared outside the branch because request.candles refers to its storage during the engine
  // call below.
  TradeCandles loaded;
  // Without both levels, or with no time after the exit, loading candles could decide nothing. The
  // engine is still called, and its notes tell why there is no outcome.
  if (request.stop && request.target && request.horizon_end > close) {
    auto candles = load_trade_candles(ctx, key, std::nullopt, std::pair{close, request.horizon_end}, env);
    if (!candles) return std::unexpected(std::move(candles.error()));
    loaded = std::move(*candles);
    request.candles = loaded.candles;
  }
  auto estimate = engine::stop_target_after_exit(request);
  // The loader's reason matters only when no outcome was reached, so it follows the engine's own
  // notes in that case.
  if (!estimate.after && loaded.unavailable_reason) estimate.notes_it.push_back(*loaded.unavailable_reason);
  return estimate;
}

std::expected<BreakevenReview, AppError> summarise_breakeven(std::vector<BreakevenReviewItem> items,
                                                             std::uint32_t be_stop_trades) {
  BreakevenReview r;
  r.be_stop_trades = be_stop_trades;
  r.analysed = static_cast<std::uint32_t>(items.size());
  core::Decimal missed = core::Decimal::from_i64(0);
  for (const auto& item : items) {
    const auto& w = item.what_if;
    // An item without an outcome goes to this one counter and stays out of the R sums and of the
    // quality.
    if (!w.after) {
      ++r.not_analysable;
      continue;
    }
    r.quality = core::DataQuality::Estimated;
    switch (*w.after) {
      case engine::AfterExit::Target: {
        ++r.target_after;
        // A target reached without a planned R still counts in target_after but adds nothing to
        // the sum.
        if (w.planned_r) {
          auto sum = core::Decimal::checked_add(missed, *w.planned_r);
          if (!sum) return std::unexpected(AppError::internal("somma delle R fuori intervallo"));
          missed = *sum;
        }
        break;
      }
      case engine::AfterExit::Stop: ++r.stop_after; break;
      case engine::AfterExit::Neither: ++r.neither; break;
      case engine::AfterExit::Ambiguous: ++r.ambiguous; break;
    }
  }
  r.missed_r = missed.normalize();
  // R is the distance from the entry to the initial stop, so each stop reached later stands for
  // exactly 1 R and the count is already the sum.
  r.avoided_r = core::Decimal::from_u64(r.stop_after);
  // Targets of 2 and 1.5 R missed against one stop avoided give 1 - 3.5 = -2.5: a negative net
  // means the breakeven stops cost more than they saved.
  auto net = core::Decimal::checked_sub(r.avoided_r, missed);
  if (!net) return std::unexpected(AppError::internal("somma delle R fuori intervallo"));
  r.net_r = net->normalize();
  r.notes_it.emplace_back(kReviewNote);
  if (r.be_stop_trades > r.analysed) {
    r.notes_it.push_back("Analizzate le " + std::to_string(r.analysed) + " operazioni più recenti su " +
                         std::to_string(r.be_stop_trades) + ".");
  }
  if (r.not_analysable != 0) {
    r.notes_it.push_back(std::to_string(r.not_analysable) +
                         " operazioni non analizzabili: mancano stop/target originali o le candele dopo l'uscita.");
  }
  r.items = std::move(items);
  return r;
}

std::expected<BreakevenReview, AppError> review_breakeven_stops(AppContext& ctx, const core::ViewContext& view,
                                                                const CandleEnv& env) {
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(std::move(dataset.error()));
  const capital::ViewDataset& ds = **dataset;
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < ds.converted.size(); ++i) {
    if (ds.converted[i].status == core::TradeStatus::Closed && capital::trade_be_stop(ds, i)) picked.push_back(i);
  }
  // Counted before the cut below, so the summary can report 200 analysed out of 205.
  const auto be_stop_trades = static_cast<std::uint32_t>(picked.size());
  const auto end_of = [&](std::size_t i) {
    const engine::AnalysisTrade& t = ds.converted[i];
    return t.close_time.value_or(t.open_time);
  };
  // Stable, so trades with the same close keep the view's order and the cut falls on the same ones
  // each time.
  std::stable_sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) { return end_of(a) > end_of(b); });
  if (picked.size() > kBreakevenReviewMax) picked.resize(kBreakevenReviewMax);
  auto rows = capital::trade_rows(ds, picked);
  if (!rows) return std::unexpected(AppError::from_db(rows.error()));

  std::vector<BreakevenReviewItem> items;
  items.reserve(rows->size());
  for (const db::Trade& t : *rows) {
    auto estimate = breakeven_candles(ctx, t.key, env);
    if (!estimate) return std::unexpected(std::move(estimate.error()));
    items.push_back(BreakevenReviewItem{t.key, t.symbol, t.account_name, t.direction, t.close_time, t.net_pnl,
                                        t.pnl_currency, std::move(*estimate)});
  }
  return summarise_breakeven(std::move(items), be_stop_trades);
}

}  // namespace kavro::app
