// The analyses that read a warm view dataset of 100,000 closed trades over
// 10 accounts and three symbols (one trade every 5 minutes, with journal
// strategies and tags on a third of them where the name says so):
//   stats_report (defaults: 2,000 resamples)              <= 400 ms
//   journal_stats with no journal entries                 <= 5 ms
//   eight time breakdowns                                 <= 60 ms
//   a day note saved, then a month's calendar (1M trades)  <= 500 ms
// Each runs through its app entry point as the command calls it.
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/stats_report.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/security/secrets.hpp"
#include "bench/common/trade_dataset.hpp"

namespace {

using kavro::core::Decimal;
namespace app = kavro::app;
namespace core = kavro::core;
namespace db = kavro::db;
namespace engine = kavro::engine;

using kavro::bench::account_id;
using kavro::bench::Context;
using kavro::bench::warm;

// Currency, timezone and day basis repeat what dataset() sets, so the view asked for and the
// dataset handed to warm() agree. Change them in both places.
core::ViewContext view_of() {
  core::ViewContext v;
  v.currency = "USD";
  v.timezone = "Europe/Rome";
  v.day_basis = core::DayBasis::CloseTime;
  return v;
}

// Builds the stored rows and their converted counterparts side by side: index i is the same trade
// in both vectors, with the same id, key, account and symbol. The fixed seed keeps the amounts
// repeatable, and the journal flag only adds strategies and tags.
std::shared_ptr<const kavro::capital::ViewDataset> dataset(std::size_t trades, bool journal) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> cents(-50000, 60000);
  std::uniform_int_distribution<std::int64_t> hold(30'000, 3 * 86'400'000);
  kavro::capital::ViewDataset d;
  d.currency = "USD";
  d.timezone = "Europe/Rome";
  d.day_basis = core::DayBasis::CloseTime;
  // Ids run from 1 to 10 to match the i % 10 + 1 used for the trades below, so every trade belongs
  // to a listed account.
  for (std::uint64_t a = 1; a <= 10; ++a) {
    db::Account acc;
    acc.id = account_id(a);
    acc.name = "Conto " + std::to_string(a);
    acc.provider = core::ProviderId::Binance;
    acc.base_currency = "USD";
    acc.settings = core::json::Value::object();
    d.accounts.push_back(acc);
  }
  // Both vectors get their full size before the loop, so the references taken in it stay valid.
  d.trades.resize(trades);
  d.converted.resize(trades);
  std::int64_t t = core::days_from_civil({2020, 1, 6}) * 86'400'000;
  const char* symbols[] = {"BTCUSDT", "ETHUSDT", "EURUSD"};
  for (std::size_t i = 0; i < trades; ++i) {
    // Five minutes in milliseconds, or 288 closes a day. From 6 January 2020, 100,000 trades reach
    // December 2020 and 1,000,000 reach July 2029.
    t += 300'000;
    db::Trade& row = d.trades[i];
    engine::AnalysisTrade& x = d.converted[i];
    row.id = x.trade_id = static_cast<std::int64_t>(i + 1);
    row.key = x.key = "k" + std::to_string(i);
    row.account_id = x.account_id = account_id(i % 10 + 1);
    row.symbol = x.symbol = symbols[i % 3];
    // The same remainder picks symbol and direction, so the journaled trades are all BTCUSDT
    // shorts. Trade 0 gets "range" with tags a and c, trade 3 gets "trend" with a and b.
    if (journal && i % 3 == 0) {
      row.strategy = i % 2 ? "trend" : "range";
      row.tags = {"a", i % 5 ? "b" : "c"};
    }
    x.provider = core::ProviderId::Binance;
    x.status = core::TradeStatus::Closed;
    x.direction = i % 3 ? core::Direction::Long : core::Direction::Short;
    x.close_time = t;
    // Counted back from the close by 30 seconds to 3 days, so rows are ordered by close time but
    // not by open time.
    x.open_time = t - hold(rng);
    x.currency = "USD";
    x.net = Decimal::from_scaled(cents(rng), 2);
    x.gross = *x.net + Decimal::from_scaled(120, 2);
    x.fees = Decimal::from_scaled(120, 2);
    x.commission = x.fees;
    // Cycles from 1000 to 1899: trade 899 has 1899 and trade 900 starts again at 1000.
    x.notional = Decimal::from_i64(1000 + static_cast<std::int64_t>(i % 900));
    x.return_pct = Decimal::from_scaled(cents(rng), 4);
    // The integer division drops the last digit before scaling: 12345 becomes 1234, then 1.234.
    // Values lie between -5.000 and 6.000.
    x.r_multiple = Decimal::from_scaled(cents(rng) / 10, 3);
  }
  // Moved instead of copied, which matters with a million rows, and const so that holders of the
  // pointer can only read it.
  return std::make_shared<const kavro::capital::ViewDataset>(std::move(d));
}

void BM_StatsReportWarm(benchmark::State& state) {
  Context c("stats");
  const core::ViewContext v = view_of();
  // Done before the loop, so building the dataset stays out of the measured time. The argument 1
  // selects the journaled trades.
  warm(*c.ctx, dataset(100'000, state.range(0) != 0), v);
  for (auto _ : state) {
    auto r = app::build_stats_report(*c.ctx, v, app::kDefaultStatsOptions);
    if (!r) state.SkipWithError("stats_report failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StatsReportWarm)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JournalStatsWarm(benchmark::State& state) {
  Context c("journal");
  const core::ViewContext v = view_of();
  warm(*c.ctx, dataset(100'000, false), v);
  for (auto _ : state) {
    auto r = app::compute_journal_stats(*c.ctx, v);
    if (!r) state.SkipWithError("journal_stats failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_JournalStatsWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BreakdownsWarm(benchmark::State& state) {
  Context c("breakdowns");
  const core::ViewContext v = view_of();
  warm(*c.ctx, dataset(100'000, true), v);
  std::vector<engine::Dimension> dims;
  // Takes the first enumerators by number, so which dimensions are measured depends on their order
  // in the enum. Reordering it, or inserting one early, changes what the argument 8 covers.
  for (int d = 0; d < state.range(0); ++d) dims.push_back(static_cast<engine::Dimension>(d));
  for (auto _ : state) {
    auto r = app::compute_breakdowns(*c.ctx, v, dims);
    if (!r) state.SkipWithError("breakdowns failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BreakdownsWarm)->ArgName("dimensions")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// A day note saved, then the month's calendar over a warm dataset of a
// million trades (<= 0.5 s): the note leaves the trades, and so the
// cached dataset, as they were.
void BM_DayNoteThenCalendar(benchmark::State& state) {
  Context c("note-calendar");
  const core::ViewContext v = view_of();
  warm(*c.ctx, dataset(static_cast<std::size_t>(state.range(0)), false), v);
  db::DayNote note;
  // The day lies inside the month loaded below, so the calendar range includes the note just
  // saved.
  note.day = "2024-06-12";
  int k = 0;
  for (auto _ : state) {
    // The counter makes the text differ on each pass, so no save repeats the previous content.
    note.review = "revisione " + std::to_string(++k);
    auto saved = app::save_day_note(*c.ctx, note);
    // Loaded after the save in the same iteration, so the time covers both steps and the calendar
    // is read with the new note already stored.
    auto r = app::load_calendar_view(*c.ctx, v, "2024-06-01", "2024-06-30", 1'720'000'000'000);
    if (!saved || !r) state.SkipWithError("note or calendar failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DayNoteThenCalendar)->ArgName("trades")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
