// The analysis bodies over a real context: the view dataset cache (hits
// touch no connection, a trade-data change reloads and a note does not, six
// entries at most, demo mode decides, bad zones cache nothing, a load under
// way shared), the capital base and
// the request errors that come before any load.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavro/app/analysis/calendar.hpp"
#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/app/analysis/curves.hpp"
#include "kavro/app/analysis/dashboard.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/cancel.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/testing/app_fixture.hpp"

namespace kavro::app {
namespace {

using testing::account_id;

class AnalysisTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  void SetUp() override {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
    add_account(*ctx, account_id(1));
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", 1'709'280'000'000, "100", "110");
    add_round_trip(*ctx, account_id(1), "ETHUSDT", "b", 1'709'380'000'000, "50", "45");
    auto n = rebuild_account_with_fx(*ctx, account_id(1));
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 2U);
  }
  static core::ViewContext view(const std::string& currency = "USDT", const std::string& zone = "Europe/Rome") {
    core::ViewContext v;
    v.currency = currency;
    v.timezone = zone;
    v.day_basis = core::DayBasis::CloseTime;
    return v;
  }
};

TEST_F(AnalysisTest, CacheHitsReloadsAndBounds) {
  const core::ViewContext v = view();
  auto first = load_view_dataset(*ctx, v);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->converted.size(), 2U);
  const std::uint64_t reads = analysis_reader_uses();
  auto second = load_view_dataset(*ctx, v);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(analysis_reader_uses(), reads);  // no connection touched
  EXPECT_EQ(first->get(), second->get());

  // Day notes, settings and prop rules leave the trades as they were (a
  // journal entry raises the trade data itself): the dataset stays.
  for (const char* reason : {"journal", "settings", "prop_rules"}) {
    (void)notify_data_changed(*ctx, reason);
    auto kept = load_view_dataset(*ctx, v);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->get(), first->get()) << reason;
  }
  EXPECT_EQ(analysis_reader_uses(), reads);

  (void)notify_data_changed(*ctx, "outcome");
  auto third = load_view_dataset(*ctx, v);
  ASSERT_TRUE(third.has_value());
  EXPECT_GT(analysis_reader_uses(), reads);
  EXPECT_NE(third->get(), first->get());
  EXPECT_EQ(view_cache_size(*ctx), 1U);  // the old version's entry is gone

  // Seven views: the last six stay.
  const char* zones[] = {"UTC", "Europe/London", "America/New_York", "Asia/Tokyo", "Europe/Paris", "Europe/Berlin", "Africa/Cairo"};
  for (const char* z : zones) ASSERT_TRUE(load_view_dataset(*ctx, view("USDT", z)).has_value());
  EXPECT_EQ(view_cache_size(*ctx), kViewCacheEntries);
  const std::uint64_t before = analysis_reader_uses();
  ASSERT_TRUE(load_view_dataset(*ctx, view("USDT", "Africa/Cairo")).has_value());
  EXPECT_EQ(analysis_reader_uses(), before);
  ASSERT_TRUE(load_view_dataset(*ctx, view("USDT", "Europe/Rome")).has_value());  // evicted: a load
  EXPECT_GT(analysis_reader_uses(), before);
}

TEST_F(AnalysisTest, IncludeDemoIsTwoEntriesOfEqualContent) {
  core::ViewContext with = view();
  with.filter.include_demo = true;
  auto a = load_view_dataset(*ctx, view());
  auto b = load_view_dataset(*ctx, with);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(view_cache_size(*ctx), 2U);
  EXPECT_NE(a->get(), b->get());
  const std::vector<std::size_t> both{0, 1};
  EXPECT_EQ(capital::trade_rows(**a, both), capital::trade_rows(**b, both));
  EXPECT_EQ((*a)->converted, (*b)->converted);
  EXPECT_FALSE((*b)->filter.include_demo);  // demo mode is off
}

// A loaded dataset lets its rows go and reads them again on request: the
// same rows, in the order asked, as the repository's own read; the journal
// columns answer as the rows would.
TEST_F(AnalysisTest, RowsReadAgainAreTheStoredRows) {
  auto ds = load_view_dataset(*ctx, view());
  ASSERT_TRUE(ds.has_value());
  const capital::ViewDataset& d = **ds;
  EXPECT_TRUE(d.trades.empty());
  auto stored = ctx->with_reader([&](db::Connection& c) { return db::trades_matching(c, d.filter, core::TimeZone::utc()); });
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), d.converted.size());
  const std::vector<std::size_t> places{1, 0, 1};
  auto rows = capital::trade_rows(d, places);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2U);  // an id asked twice comes once
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t i = places[k];
    EXPECT_EQ((*rows)[k], (*stored)[i]) << k;
    EXPECT_EQ(capital::trade_strategy(d, i), (*stored)[i].strategy);
    EXPECT_EQ(capital::trade_tags(d, i), (*stored)[i].tags);
    EXPECT_EQ(capital::trade_be_stop(d, i), (*stored)[i].be_stop);
  }
}

TEST_F(AnalysisTest, UnknownZoneCachesNothing) {
  auto r = load_view_dataset(*ctx, view("USDT", "Mars/Olympus"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "invalid_input");
  EXPECT_EQ(r.error().message(), "invalid timezone 'Mars/Olympus'");
  EXPECT_EQ(view_cache_size(*ctx), 0U);
}

// A load whose caller has gone stops at its first point and caches nothing;
// a cached dataset is still served, and outside a scope nothing is cancelled.
TEST_F(AnalysisTest, LoadStopsWhenItsCallerHasGone) {
  {
    const CancelScope gone([] { return true; });
    auto r = load_view_dataset(*ctx, view());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "cancelled");
    EXPECT_EQ(r.error().message(), kRequestCancelled);
    EXPECT_EQ(view_cache_size(*ctx), 0U);
  }
  int asked = 0;
  {
    const CancelScope there([&] { return ++asked, false; });
    ASSERT_TRUE(load_view_dataset(*ctx, view()).has_value());
  }
  EXPECT_GE(asked, 3);
  {
    const CancelScope gone([] { return true; });
    EXPECT_TRUE(load_view_dataset(*ctx, view()).has_value()) << "a cached dataset costs nothing";
  }
  EXPECT_FALSE(request_cancelled());
}

// The settings a dataset reads are part of its key: changing one loads again
// even though a settings save leaves the trade-data version alone.
TEST_F(AnalysisTest, DemoModeAndParityAreInTheKey) {
  auto a = load_view_dataset(*ctx, view());
  ASSERT_TRUE(a.has_value());
  for (int which = 0; which < 2; ++which) {
    core::AppSettings s = app_settings_snapshot(*ctx);
    if (which == 0) s.demo_mode = !s.demo_mode;
    if (which == 1) s.stablecoin_parity = !s.stablecoin_parity;
    ASSERT_TRUE(save_app_settings(*ctx, s).has_value());
    auto b = load_view_dataset(*ctx, view());
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(b->get(), a->get()) << which;
    a = b;
  }
  EXPECT_TRUE((*a)->filter.include_demo);
}

// Single flight: a request that finds its view loading waits for that load.
// The leader is held at its first cancellation point until the second
// request waits; then the leader either ends (both share one dataset, one
// load), or its page goes (the waiter loads for itself), or the waiter's
// page goes (it stops, the leader's load is cached).
TEST_F(AnalysisTest, ALoadUnderWayIsShared) {
  enum class Gone { Nobody, Leader, Waiter };
  for (Gone gone : {Gone::Nobody, Gone::Leader, Gone::Waiter}) {
    ctx->view_cache.clear();
    std::atomic<bool> waiting{false};
    std::atomic<int> leader_asked{0};
    std::expected<SharedViewDataset, AppError> r1 = std::unexpected(AppError::internal("not run"));
    std::expected<SharedViewDataset, AppError> r2 = r1;
    const std::uint64_t reads = analysis_reader_uses();
    std::thread t1([&] {
      const CancelScope scope([&] {
        if (leader_asked++ == 0) {
          while (!waiting.load()) std::this_thread::yield();
        }
        return gone == Gone::Leader;
      });
      r1 = load_view_dataset(*ctx, view());
    });
    while (leader_asked.load() == 0) std::this_thread::yield();
    std::thread t2([&] {
      const CancelScope scope([&] {
        waiting = true;
        // Asked only while waiting (or, once the leader gave up, at its own load's points).
        return gone == Gone::Waiter;
      });
      r2 = load_view_dataset(*ctx, view());
    });
    t1.join();
    t2.join();
    switch (gone) {
      case Gone::Nobody:
        ASSERT_TRUE(r1.has_value() && r2.has_value());
        EXPECT_EQ(r1->get(), r2->get());
        break;
      case Gone::Leader:
        ASSERT_FALSE(r1.has_value());
        EXPECT_EQ(r1.error().code(), "cancelled");
        ASSERT_TRUE(r2.has_value()) << r2.error().to_json();
        break;
      case Gone::Waiter:
        ASSERT_FALSE(r2.has_value());
        EXPECT_EQ(r2.error().code(), "cancelled");
        ASSERT_TRUE(r1.has_value()) << r1.error().to_json();
        break;
    }
    EXPECT_EQ(view_cache_size(*ctx), 1U);
    // One load's reads whoever made it.
    const std::uint64_t one_load = analysis_reader_uses() - reads;
    ctx->view_cache.clear();
    const std::uint64_t before = analysis_reader_uses();
    ASSERT_TRUE(load_view_dataset(*ctx, view()).has_value());
    EXPECT_EQ(analysis_reader_uses() - before, one_load);
  }
}

TEST_F(AnalysisTest, TwoThreadsLoadOneView) {
  std::expected<SharedViewDataset, AppError> r1 = std::unexpected(AppError::internal("not run"));
  std::expected<SharedViewDataset, AppError> r2 = r1;
  std::thread t1([&] { r1 = load_view_dataset(*ctx, view()); });
  std::thread t2([&] { r2 = load_view_dataset(*ctx, view()); });
  t1.join();
  t2.join();
  ASSERT_TRUE(r1.has_value() && r2.has_value());
  EXPECT_EQ((*r1)->converted, (*r2)->converted);
  EXPECT_EQ(r1->get(), r2->get());
  EXPECT_EQ(view_cache_size(*ctx), 1U);
}

TEST_F(AnalysisTest, CapitalBaseCases) {
  const std::int64_t now = 1'709'400'000'000;
  for (const char* bad : {"0", "-100"}) {
    auto r = resolve_capital_base(*ctx, view(), core::Decimal::parse(bad), now);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "il capitale deve essere positivo");
  }
  auto given = resolve_capital_base(*ctx, view(), core::Decimal::parse("2500.50"), now);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->amount->to_string(), "2500.50");
  EXPECT_EQ(given->note, kCapitalByUser);
  EXPECT_EQ(view_cache_size(*ctx), 0U);  // nothing loaded for a given capital
  auto personal = resolve_capital_base(*ctx, view(), std::nullopt, now);
  ASSERT_TRUE(personal.has_value());
  EXPECT_FALSE(personal->amount.has_value());
  EXPECT_EQ(personal->note, kCapitalUnknown);

  auto curve = build_drawdown_curve(*ctx, view(), core::Decimal::parse("0"), now);
  ASSERT_FALSE(curve.has_value());
  EXPECT_EQ(curve.error().message(), "il capitale deve essere positivo");
  auto plain = build_drawdown_curve(*ctx, view(), std::nullopt, now);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->points.size(), 2U);
  EXPECT_EQ(plain->capital_base_note, kCapitalUnknown);
}

TEST_F(AnalysisTest, RequestErrorsAndDays) {
  auto feb30 = load_day_detail(*ctx, view(), "2024-02-30");
  ASSERT_FALSE(feb30.has_value());
  EXPECT_EQ(feb30.error().code(), "invalid_input");
  EXPECT_EQ(feb30.error().message(), "data non valida");
  auto range = load_calendar_view(*ctx, view(), "2024-01-01", "2027-01-04", 0);
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().message(), "intervallo del calendario non valido");
  EXPECT_EQ(view_cache_size(*ctx), 0U);  // refused before any load

  // The first round trip closes on 1 March (UTC and Rome alike).
  auto day = load_day_detail(*ctx, view(), "2024-03-01");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->trades.size(), 1U);
  EXPECT_EQ(day->by_symbol.size(), 1U);
  EXPECT_EQ(day->intraday.size(), 1U);

  // The calendar loads the view without its time window, under that key.
  core::ViewContext windowed = view();
  windowed.filter.from = 1'709'380'000'000;
  auto cal = load_calendar_view(*ctx, windowed, "2024-03-01", "2024-03-31", 0);
  ASSERT_TRUE(cal.has_value());
  std::uint32_t trades = 0;
  for (const capital::DayCell& c : cal->days) trades += c.trades;
  EXPECT_EQ(trades, 2U);
  ASSERT_TRUE(cal->total.has_value());
  EXPECT_EQ(cal->first_date, "2024-03-01");

  auto pnl = load_pnl_calendar(*ctx, view());
  ASSERT_TRUE(pnl.has_value());
  EXPECT_EQ(pnl->extremes.size(), 2U);
  auto curves = build_account_curves(*ctx, view());
  ASSERT_TRUE(curves.has_value());
  ASSERT_EQ(curves->accounts.size(), 1U);
  EXPECT_EQ(curves->accounts[0].trades, 2U);
  ASSERT_EQ(curves->accounts[0].points.size(), 2U);
  const engine::Dimension dims[] = {engine::Dimension::Tag, engine::Dimension::Tag, engine::Dimension::Symbol};
  auto br = compute_breakdowns(*ctx, view(), dims);
  ASSERT_TRUE(br.has_value());
  ASSERT_EQ(br->size(), 3U);
  EXPECT_EQ((*br)[0].groups.size(), (*br)[1].groups.size());
  EXPECT_EQ((*br)[2].groups.size(), 2U);
  auto dash = build_dashboard(*ctx, view(), 1'709'400'000'000);
  ASSERT_TRUE(dash.has_value());
  ASSERT_EQ(dash->accounts.size(), 1U);
  EXPECT_EQ(dash->capital.lines.size(), 1U);
}

}  // namespace
}  // namespace kavro::app
