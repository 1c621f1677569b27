/*
 * Checks the demo generator first as plain data and then through a real database. The synthesis
 * tests build everything in memory from a fixed instant and compare fills, ledger rows and price
 * bars with rules restated here, so a changed rate, id format or time window in the generator has
 * to be changed here too. The flow tests open an app context on a temporary folder, load or remove
 * the demo and count rows with SQL. One of them leaves a half-finished load behind and reopens the
 * folder, because the clean-up is expected to happen during opening.
 */
#include "kavro/app/demo/demo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "kavro/app/settings.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/time.hpp"

namespace kavro::app::demo {
namespace {

using core::Decimal;
using testing::AppTest;

// 2025-12-16T12:00:00Z.
constexpr std::int64_t kNow = 1765886400000;

TEST(DemoSynthesis, SameNowGivesTheSameData) {
  const DemoData a = build_demo_data(kNow);
  const DemoData b = build_demo_data(kNow);
  EXPECT_EQ(a.crypto.activity.executions.size(), b.crypto.activity.executions.size());
  for (std::size_t i = 0; i < a.crypto.paths.size(); ++i) EXPECT_EQ(a.crypto.paths[i].closes, b.crypto.paths[i].closes);
  // An ASSERT inside this lambda ends only the lambda, not the test. The sizes are asserted before
  // the loops because both sides are read with the same index.
  auto same = [](const DemoActivity& x, const DemoActivity& y) {
    ASSERT_EQ(x.executions.size(), y.executions.size());
    for (std::size_t i = 0; i < x.executions.size(); ++i) {
      EXPECT_EQ(x.executions[i].external_id, y.executions[i].external_id);
      EXPECT_EQ(x.executions[i].qty, y.executions[i].qty);
      EXPECT_EQ(x.executions[i].price, y.executions[i].price);
      EXPECT_EQ(x.executions[i].fee, y.executions[i].fee);
      EXPECT_EQ(x.executions[i].time, y.executions[i].time);
    }
    ASSERT_EQ(x.ledger.size(), y.ledger.size());
    for (std::size_t i = 0; i < x.ledger.size(); ++i) EXPECT_EQ(x.ledger[i].amount, y.ledger[i].amount);
    ASSERT_EQ(x.levels.size(), y.levels.size());
  };
  same(a.crypto.activity, b.crypto.activity);
  same(a.prop.activity, b.prop.activity);
}

TEST(DemoSynthesis, PricePathsStartAtTheRoundedStartPrice) {
  const DemoData d = build_demo_data(kNow);
  EXPECT_EQ(d.crypto_start % kDayMs, 0);
  // 36'288'000'000 ms is 420 days. From noon on 2025-12-16 that reaches noon on 2024-10-22, and
  // the division followed by the multiplication cuts it back to midnight UTC.
  EXPECT_EQ(d.crypto_start, ((kNow - 36'288'000'000) / kDayMs) * kDayMs);
  const std::vector<std::pair<const PricePath*, double>> starts{{&d.crypto.paths[0], 64000}, {&d.crypto.paths[1], 3100},
                                                                {&d.crypto.paths[2], 140},   {&d.prop.paths[0], 1.085},
                                                                {&d.prop.paths[1], 2350}};
  // Decimal places by position, in the same order as the starts above; a path added to one list
  // needs its entry in the other.
  const std::vector<std::uint32_t> decimals{1, 2, 3, 5, 2};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto& path = *starts[i].first;
    ASSERT_EQ(path.bars.size(), kPathBars);
    EXPECT_EQ(path.bars[0].time, d.crypto_start);
    EXPECT_EQ(path.bars.back().time, d.crypto_start + static_cast<std::int64_t>(kPathBars - 1) * kBarMs);
    EXPECT_EQ(path.bars[0].open, starts[i].second);
    // Looks at every 997th bar, a sample spread over the whole path.
    for (std::size_t j = 0; j < path.bars.size(); j += 997) {
      const auto& bar = path.bars[j];
      EXPECT_LE(bar.low, std::min(bar.open, bar.close));
      EXPECT_GE(bar.high, std::max(bar.open, bar.close));
      // Asking for 28 places leaves the close effectively unrounded, so the scale shows how many
      // decimals the path itself kept: 64000.1 has scale 1 and passes for the first path, 64000.12
      // would fail.
      EXPECT_LE(demo_decimal(bar.close, 28).scale(), decimals[i]) << bar.close;
    }
  }
}

TEST(DemoSynthesis, CryptoTradesKeepTheirShape) {
  const DemoData d = build_demo_data(kNow);
  const auto& a = d.crypto.activity;
  ASSERT_GT(a.executions.size(), 500u);
  std::map<std::string, Decimal> open_qty;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> span;
  std::map<std::string, std::string> symbol_of;
  int partials = 0;
  for (const auto& e : a.executions) {
    // The trade id contains a dash itself, so the cut is at the last one: d1-12-in gives trade
    // d1-12 and leg in.
    symbol_of[e.external_id.substr(0, e.external_id.rfind('-'))] = e.instrument.symbol;
    EXPECT_LE(e.time, kNow - 3'600'000);
    const auto dash = e.external_id.rfind('-');
    const std::string id = e.external_id.substr(0, dash);
    const std::string leg = e.external_id.substr(dash + 1);
    if (leg == "in") {
      // Assigns rather than adds, so the entry has to come before the trade's exits in the list;
      // an exit seen earlier would be overwritten and the final quantity would not reach zero.
      open_qty[id] = e.qty;
      span[id].first = e.time;
      EXPECT_EQ(e.time % 60'000, 0);
    } else {
      open_qty[id] = open_qty[id] - e.qty;
      if (leg == "out") span[id].second = e.time;
      if (leg == "p") ++partials;
    }
    // The fee is 0.0005 of the traded value on entries and exits alike: 0.1 at 64000 is worth 6400
    // and costs 3.2.
    EXPECT_EQ(e.fee, (e.qty * e.price * *Decimal::parse("0.0005")).round_dp(6).normalize());
  }
  // Without a partial exit in the data, the zero check below would say nothing about trades closed
  // in two steps.
  EXPECT_GT(partials, 0);
  // Whatever partial exits took, the last exit must take exactly the rest: 0.5 in, 0.2 partly out
  // and 0.3 out leaves 0.
  for (const auto& [id, q] : open_qty) EXPECT_TRUE(q.is_zero()) << id;
  // Consecutive ids from d1-1.
  for (std::size_t n = 1; n <= open_qty.size(); ++n) EXPECT_TRUE(open_qty.contains(fmt::format("d1-{}", n))) << n;
  int funding = 0;
  for (const auto& l : a.ledger) {
    if (l.kind != core::LedgerKind::Funding) continue;
    ++funding;
    const std::string id = l.external_id.substr(0, l.external_id.rfind("-f"));
    // Stops here for an unknown trade, since reading the map with a missing key would insert a
    // span of zeros and hide the real cause.
    ASSERT_TRUE(span.contains(id));
    EXPECT_GT(l.time, span[id].first);
    EXPECT_LT(l.time, span[id].second);
    // 28'800'000 ms is eight hours, so funding falls at 00:00, 08:00 or 16:00 UTC, and only
    // strictly between a trade's entry and its final exit.
    EXPECT_EQ(l.time % 28'800'000, 0);
  }
  EXPECT_GT(funding, 0);
  // The account nets per symbol: no two trades of one symbol are open at the
  // same instant, so reconstruction never merges their fills.
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> by_symbol;
  for (const auto& [id, s] : span) by_symbol[symbol_of[id]].push_back(s);
  for (auto& [symbol, spans] : by_symbol) {
    // Pairs sort by entry time first. Once each trade ends before the next one starts, no two in
    // the list can overlap, so comparing neighbours is enough.
    std::ranges::sort(spans);
    for (std::size_t i = 1; i < spans.size(); ++i) {
      // Strictly less: an exit in the same millisecond as the next entry also fails.
      EXPECT_LT(spans[i - 1].second, spans[i].first) << symbol << " trade " << i;
    }
  }
  EXPECT_EQ(a.ledger[0].external_id, "dep-1");
  EXPECT_EQ(a.ledger[1].external_id, "wd-1");
}

TEST(DemoSynthesis, PropDealsKeepTheirShape) {
  // Overnight holds are rare (a few per run), so several runs are looked at.
  int breakevens = 0, overnight = 0;
  for (const std::int64_t now : {kNow, kNow + 17 * kDayMs, kNow + 101 * kDayMs, kNow + 230 * kDayMs}) {
  const DemoData d = build_demo_data(now);
  const auto& a = d.prop.activity;
  const auto prague = *core::TimeZone::from_name("Europe/Prague");
  ASSERT_GT(a.executions.size(), 100u);
  std::uint64_t expected_ticket = 50'000'001;
  // Each deal is an adjacent pair of entry and exit, and tickets rise by one per pair without
  // gaps: indexes 0 and 1 are 50000001, indexes 2 and 3 are 50000002.
  for (std::size_t i = 0; i + 1 < a.executions.size(); i += 2) {
    const auto& in = a.executions[i];
    const auto& out = a.executions[i + 1];
    const std::string ticket = std::to_string(expected_ticket++);
    ASSERT_EQ(in.external_id, ticket + "-in");
    ASSERT_EQ(out.external_id, ticket + "-out");
    EXPECT_EQ(in.position_external_id, ticket);
    // The weekday is taken in Prague time while the hours below are UTC. From 07:00 to 16:59 UTC
    // both clocks show the same date, in summer and winter time.
    EXPECT_LT(core::local_weekday_of_ms(in.time, prague), 5);
    const std::int64_t minute_of_day = (in.time % kDayMs) / 60'000;
    EXPECT_GE(minute_of_day, 7 * 60);
    EXPECT_LE(minute_of_day, 16 * 60 + 59);
    EXPECT_EQ(in.time % 60'000, 0);
    EXPECT_LE(out.time, now - 3'600'000);
    EXPECT_EQ(in.qty, out.qty);
    EXPECT_EQ(in.fee, (in.qty * *Decimal::parse("3.5")).round_dp(2).normalize());
    // Counts UTC midnights crossed, not hours held: in at 16:30 and out at 02:00 is one night,
    // though only nine and a half hours.
    const std::int64_t nights = out.time / kDayMs - in.time / kDayMs;
    if (nights == 0) {
      // A deal closed on its entry day carries no swap value at all, which differs from a swap of
      // zero.
      EXPECT_FALSE(out.swap.has_value());
    } else {
      ++overnight;
      // -1.8 per lot and night: two midnights cost -3.6 x lots.
      const Decimal per_night = nights == 2 ? *Decimal::parse("-3.6") : Decimal::from_i64(nights) * *Decimal::parse("-1.8");
      EXPECT_EQ(*out.swap, (per_night * in.qty).round_dp(2).normalize());
    }
    if (out.sl) {  // closed at breakeven
      ++breakevens;
      EXPECT_EQ(*out.sl, in.price);
      EXPECT_EQ(out.price, in.price);
      EXPECT_TRUE(out.realized_pnl->is_zero());
      // The exit lies 7.5 minutes after the start of a bar, measured from the start of the path.
      EXPECT_EQ((out.time - d.prop.paths[0].start) % kBarMs, 450'000);
      EXPECT_NE(core::trading_session_of_ms(in.time), core::TradingSession::LondonNewYork);
    }
  }
  EXPECT_EQ(a.ledger.back().external_id, "fee-1");
  EXPECT_EQ(a.ledger.back().time, d.prop_start - kDayMs);
  }
  // These totals prove that both conditional branches above ran at least once; otherwise their
  // checks could pass by never being reached.
  EXPECT_GT(breakevens, 0);
  EXPECT_GT(overnight, 0);
}

TEST(DemoConversions, Table) {
  EXPECT_EQ(demo_decimal(0.1 + 0.2, 2).to_string(), "0.3");
  // The double nearest 2.675 lies slightly below it, so rounding the binary value would give 2.67.
  EXPECT_EQ(demo_decimal(2.675, 2).to_string(), "2.68");  // shortest digits 2.675, then half-even
  EXPECT_EQ(demo_decimal(0.125, 2).to_string(), "0.12");
  EXPECT_EQ(demo_decimal(1.5, 0).to_string(), "2");
  EXPECT_EQ(demo_decimal(std::nan(""), 2).to_string(), "0");
  // Ties go away from zero here, unlike demo_decimal, where 0.125 goes to the even 0.12.
  EXPECT_EQ(demo_round(2.5, 0), 3.0);
  EXPECT_EQ(demo_round(-2.5, 0), -3.0);
  EXPECT_EQ(demo_round(1.23456, 3), 1.235);
  EXPECT_EQ(demo_hold_ms(std::nan("")), 0);
  // The fraction is dropped before scaling by 1000: 130.9 becomes 130, then 130'000.
  EXPECT_EQ(demo_hold_ms(130.9), 130'000);
  // Converting a double beyond the int64 range is undefined in C++, so huge input has to be
  // bounded before the cast.
  EXPECT_GT(demo_hold_ms(1e300), 0);
}

class DemoFlow : public AppTest {};

TEST_F(DemoFlow, EnableTwiceThenDisableLeavesRealDataAlone) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  const auto real = testing::account_id(7);
  add_account(*ctx, real);
  // A note the user wrote, which must outlive two loads and a removal.
  exec(*ctx, "INSERT INTO day_notes(day, plan, tags, created_at, updated_at) VALUES ('2025-12-10','mio','[]',1,1)");
  auto first = generate_demo_data(*ctx, kNow);
  ASSERT_TRUE(first) << first.error().to_json();
  auto n = generate_demo_data(*ctx, kNow);
  ASSERT_TRUE(n) << n.error().to_json();
  EXPECT_EQ(*first, *n);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts WHERE provider='demo'"), 2);
  // The real account has no fills, so the whole table equals one load; leftovers of the first load
  // would double it.
  EXPECT_EQ(static_cast<std::uint64_t>(count(*ctx, "SELECT count(*) FROM executions")), *n);
  EXPECT_GT(count(*ctx, "SELECT count(*) FROM trades"), 300);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM candles WHERE source='demo'"), 5 * 40320);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_entries"), 30);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM prop_rule_sets"), 1);
  EXPECT_TRUE(app_settings_snapshot(*ctx).demo_mode);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM settings WHERE key='demo_change_running'"), 0);
  EXPECT_EQ(text(*ctx, "SELECT plan FROM day_notes WHERE day='2025-12-10'"), "mio");
  // The crypto account's first day ends at the deposit.
  EXPECT_EQ(text(*ctx,
                 "SELECT e.balance FROM equity_snapshots e JOIN accounts a ON a.id=e.account_id "
                 "WHERE a.name LIKE '%Crypto%' ORDER BY e.time LIMIT 1"),
            "25000");

  ASSERT_TRUE(disable_demo(*ctx));
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts WHERE provider='demo'"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM candles WHERE source='demo'"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM candle_coverage WHERE source='demo'"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_entries"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM day_notes"), 1);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM settings WHERE key='demo_day_notes'"), 0);
  EXPECT_FALSE(app_settings_snapshot(*ctx).demo_mode);
  // Three calls were made, two loads and one removal, and the log holds as many rows.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log WHERE category='demo'"), 3);
}

TEST_F(DemoFlow, AStartAfterALoadStoppedPartWayFindsNoDemo) {
  const auto real = testing::account_id(7);
  {
    auto ctx = open_ok();
    ASSERT_TRUE(ctx);
    add_account(*ctx, real);
    auto settings = app_settings_snapshot(*ctx);
    settings.demo_mode = true;  // left on by an earlier demo
    ASSERT_TRUE(save_app_settings(*ctx, settings));
    // What a load had stored when the program stopped: its mark and the
    // first account with its fills, no trades yet.
    const DemoData demo = build_demo_data(kNow);
    auto crypto = new_demo_account("DEMO — Crypto Futures", core::AccountKind::Personal, "USDT",
                                   {core::MarketType::Perpetual}, core::PositionMode::Netting, std::nullopt, "crypto");
    ASSERT_TRUE(crypto);
    auto stored = ctx->with_writer([&](db::Connection& c) -> db::DbResult<void> {
      KAVRO_TRY_VOID(settings_put_json(c, kDemoChangeKey, std::string_view(R"({"change":"load","startedAt":1})")));
      // The batch only points at the generated data, so demo has to stay alive until the write
      // returns.
      return write_demo_account_txn(c, DemoAccountBatch{*crypto, &demo.crypto});
    });
    ASSERT_TRUE(stored) << stored.error().display();
    ASSERT_GT(count(*ctx, "SELECT count(*) FROM executions"), 0);
  }
  // The first context closed with the block above. Nothing but this opening runs before the
  // checks, so the opening itself must have settled the mark.
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts WHERE provider='demo'"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM executions"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM candles WHERE source='demo'"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM accounts"), 1);
  EXPECT_FALSE(app_settings_snapshot(*ctx).demo_mode);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM settings WHERE key='demo_change_running'"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log WHERE category='demo'"), 1);
  // A start with nothing left to settle changes nothing.
  ctx.reset();
  ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log WHERE category='demo'"), 1);
}

TEST_F(DemoFlow, TwoFreshFoldersHoldTheSameRows) {
  auto dump = [&](const std::filesystem::path& dir) {
    auto ctx = open_app_context(options(dir));
    EXPECT_TRUE(ctx);
    EXPECT_TRUE(generate_demo_data(**ctx, kNow));
    auto rows = (*ctx)->with_reader([](db::Connection& c) -> db::DbResult<std::vector<std::string>> {
      std::vector<std::string> out;
      // Each query sorts by content and leaves out row ids, since account ids are random and
      // differ between folders. ifnull is needed because joining text with NULL gives NULL in
      // SQLite and would lose the whole row.
      for (const char* sql :
           {"SELECT external_id||'|'||qty||'|'||price||'|'||ifnull(fee,'')||'|'||time FROM executions ORDER BY stream, external_id",
            "SELECT external_id||'|'||amount||'|'||time FROM ledger ORDER BY external_id",
            "SELECT time||'|'||balance FROM equity_snapshots ORDER BY time, balance",
            "SELECT open_time||'|'||ifnull(close_time,'')||'|'||ifnull(net_pnl,'') FROM trades ORDER BY open_time, net_pnl",
            "SELECT substr(symbol, 38)||'|'||time||'|'||close FROM candles ORDER BY substr(symbol, 38), time"}) {
        KAVRO_TRY(auto st, c.prepare(sql));
        for (;;) {
          KAVRO_TRY(bool row, st.step());
          if (!row) break;
          // Copies the text into an owned string, as SQLite may reuse the column's memory at the
          // next step.
          out.emplace_back(st.text_view(0));
        }
      }
      return out;
    });
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<std::string>{});
  };
  const auto a = dump(tmp / "one");
  const auto b = dump(tmp / "two");
  // The candles alone are 5 x 40320 = 201'600 rows. This also keeps two failed dumps, both empty,
  // from passing as equal.
  EXPECT_GT(a.size(), 200'000u);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kavro::app::demo
