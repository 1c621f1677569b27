// The cost report over a real context and its group arithmetic: the empty
// view, ratios and coverage, the maker/taker split, other charges with
// unconvertible assets and demo accounts, and the fee-leg chunking.
#include <gtest/gtest.h>

#include <vector>

#include "kavro/app/analysis/cost_report.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"

namespace kavro::app {
namespace {

using testing::account_id;
// Common base of the seeded times: the second trade starts 3,600,000 after it and the charges lie
// 10,000,000 after it.
constexpr std::int64_t kT0 = 1'709'280'000'000;

// Dereferences without a check, so the text must be a valid decimal.
core::Decimal dec(const char* s) { return *core::Decimal::parse(s); }

// GoogleTest makes a new fixture object for each test and runs SetUp on it, so each test opens a
// context of its own. The statement counter is the exception: it belongs to the process, so tests
// compare differences and never its absolute value.
class CostReportTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  void SetUp() override {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
  }
  // Trade "a" goes from 100 to 110 and "b" from 50 to 45. The entry fill of "a" is marked maker
  // and its exit taker, while the fills of "b" are left unmarked, so all three roles occur. The
  // rebuild comes last, since it makes the trades from the stored executions.
  void seed_trades() {
    add_account(*ctx, account_id(1));
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", kT0, "100", "110");
    add_round_trip(*ctx, account_id(1), "ETHUSDT", "b", kT0 + 3'600'000, "50", "45");
    exec(*ctx, "UPDATE executions SET is_maker = 1 WHERE external_id = 'a-in'");
    exec(*ctx, "UPDATE executions SET is_maker = 0 WHERE external_id = 'a-out'");
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(1)));
  }
  // Writes straight into the ledger without linking the entry to a trade, so a kind the report
  // knows ends up among the other charges. Each call needs its own id to stand for a separate
  // entry.
  void add_charge(const core::Uuid& account, const char* id, core::LedgerKind kind, const char* asset,
                  const char* amount) {
    db::InstrumentResolver resolver(core::ProviderId::Binance, account);
    db::LedgerEntry e;
    e.external_id = id;
    e.stream = "spot";
    e.kind = kind;
    e.asset = asset;
    e.amount = dec(amount);
    e.time = kT0 + 10'000'000;
    e.source = core::SourceKind::Api;
    std::vector<db::LedgerEntry> rows{e};
    ASSERT_TRUE(ctx->with_writer(
        [&](db::Connection& c) { return db::ledger_insert(c, account, resolver, rows, std::nullopt); }));
  }
  static core::ViewContext view() {
    core::ViewContext v;
    // The blanks and lower case are there to be cleaned: the report has to say "USDT".
    v.currency = " usdt ";
    v.timezone = "UTC";
    return v;
  }
};

// No account is added here. Sums must come out as 0, but ratios must be absent, since there is
// nothing to divide by.
TEST_F(CostReportTest, EmptyViewHasZeroSumsAndNoRatios) {
  auto r = build_cost_report(*ctx, view());
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(r->currency, "USDT");
  EXPECT_EQ(r->total.key, "total");
  EXPECT_EQ(r->total.label, "Totale");
  EXPECT_EQ(r->total.trades, 0U);
  for (const auto* d : {&r->total.gross, &r->total.fees, &r->total.net, &r->total.funding}) {
    EXPECT_EQ(d->to_string(), "0");
  }
  EXPECT_FALSE(r->total.cost_drag_pct || r->total.volume || r->total.volume_coverage_pct || r->total.fees_bps);
  EXPECT_TRUE(r->by_account.empty() && r->by_symbol.empty() && r->by_market.empty() && r->other_charges.empty());
  EXPECT_EQ(r->quality, core::DataQuality::Complete);
  EXPECT_TRUE(r->notes_it.empty());
}

// Calls the group arithmetic on hand-made trades, without the database. Only a has a positive
// notional: b has zero and c has none, so one row of three is covered.
TEST_F(CostReportTest, GroupRatiosAndCoverage) {
  engine::AnalysisTrade a, b, c;
  a.gross = dec("10");
  a.fees = dec("0.5");
  a.net = dec("9.5");
  a.notional = dec("1000");
  b.gross = dec("-4");
  b.fees = dec("0.25");
  b.net = dec("-4.25");
  b.notional = dec("0");  // not positive: outside the volume
  c.gross = dec("2");
  c.net = dec("2");  // no fees at all: counts as zero
  const std::vector<const engine::AnalysisTrade*> rows{&a, &b, &c};
  const CostGroup g = build_cost_group("k", "l", rows);
  EXPECT_EQ(g.trades, 3U);
  EXPECT_EQ(g.gross.to_string(), "8");
  EXPECT_EQ(g.fees.to_string(), "0.75");
  EXPECT_EQ(g.net.to_string(), "7.25");
  EXPECT_EQ(g.cost_drag_pct->to_string(), "9.375");  // 0.75 x 100 / 8
  EXPECT_EQ(g.volume->to_string(), "1000");
  EXPECT_EQ(g.volume_coverage_pct->to_string(), "33.33");
  EXPECT_EQ(g.fees_bps->to_string(), "5");  // 0.5 x 10,000 / 1000, the covered fees only
  // The loss alone: a gross of -4 gives no cost drag, and no positive notional means no volume or
  // basis points. Coverage is 0, not absent, because there is a row to measure.
  const std::vector<const engine::AnalysisTrade*> losing{&b};
  const CostGroup l = build_cost_group("k", "l", losing);
  EXPECT_FALSE(l.cost_drag_pct.has_value());
  EXPECT_FALSE(l.volume.has_value());
  EXPECT_FALSE(l.fees_bps.has_value());
  EXPECT_EQ(l.volume_coverage_pct->to_string(), "0");
}

// Builds the same view twice, with demo mode off and then on, so the demo account's charge is the
// only difference expected in the funding figures.
TEST_F(CostReportTest, SplitGroupsAndOtherCharges) {
  seed_trades();
  add_account(*ctx, account_id(2));
  // Changed directly in the table before the first report, so the dataset already loads it as a
  // demo account.
  exec(*ctx, "UPDATE accounts SET provider = 'demo', is_demo = 1 WHERE id = '" + account_id(2).to_string() + "'");
  add_charge(account_id(1), "f1", core::LedgerKind::Funding, "USDT", "-1.5");
  add_charge(account_id(1), "f2", core::LedgerKind::Funding, "USDT", "-0.25");
  // An asset with no rate: both entries must be counted, yet add no amount.
  add_charge(account_id(1), "x1", core::LedgerKind::Interest, "ZZZCOIN", "3");
  add_charge(account_id(1), "x2", core::LedgerKind::Interest, "ZZZCOIN", "4");
  // A deposit is not a cost, so it must not open a third entry in other_charges.
  add_charge(account_id(1), "d1", core::LedgerKind::Deposit, "USDT", "1000");
  add_charge(account_id(2), "demo", core::LedgerKind::Funding, "USDT", "-7");

  auto v = view();
  // Account 2 has no trades and can enter only by being named here, which is the path the demo
  // rule guards.
  v.filter.account_ids = {account_id(1), account_id(2)};
  auto r = build_cost_report(*ctx, v);
  ASSERT_TRUE(r.has_value()) << r.error().to_json();
  EXPECT_EQ(r->total.trades, 2U);
  const MakerTakerSplit& mt = r->maker_taker;
  EXPECT_EQ(mt.maker_fills, 1U);
  EXPECT_EQ(mt.taker_fills, 1U);
  // The two unmarked fills of "b"; at 0.1 each they make the 0.2 of unknown fees below.
  EXPECT_EQ(mt.unknown_fills, 2U);
  EXPECT_EQ(mt.maker_fees.to_string(), "0.1");
  EXPECT_EQ(mt.taker_fees.to_string(), "0.1");
  EXPECT_EQ(mt.unknown_fees.to_string(), "0.2");
  EXPECT_EQ(mt.unconverted_fills, 0U);
  ASSERT_EQ(r->other_charges.size(), 2U);
  EXPECT_EQ(r->other_charges[0].kind, core::LedgerKind::Funding);
  EXPECT_EQ(r->other_charges[0].count, 2U);  // the demo account's row stays out
  // -1.5 and -0.25; the demo account's -7 would have made it -8.75.
  EXPECT_EQ(r->other_charges[0].amount.to_string(), "-1.75");
  EXPECT_EQ(r->other_charges[1].kind, core::LedgerKind::Interest);
  EXPECT_EQ(r->other_charges[1].unconverted, 2U);
  // Comparing the whole list also proves that no trade was excluded or estimated, as either would
  // add a note.
  EXPECT_EQ(r->notes_it, (std::vector<std::string>{
                             "Alcuni addebiti del conto non sono convertibili in USDT: esclusi dai totali."}));
  EXPECT_EQ(r->quality, core::DataQuality::Partial);
  ASSERT_EQ(r->by_symbol.size(), 2U);
  EXPECT_EQ(r->by_symbol[0].fees, r->by_symbol[1].fees);
  EXPECT_EQ(r->by_symbol[0].key, "BTCUSDT");  // equal fees: by key
  ASSERT_EQ(r->by_account.size(), 1U);
  // The label is the account's name, which here ends with the id text from position 30: the last 6
  // of a UUID's 36 characters.
  EXPECT_EQ(r->by_account[0].label, "Conto " + account_id(1).to_string().substr(30));
  EXPECT_EQ(r->by_market.size(), 1U);

  auto demo_on = ctx->settings.update([](core::AppSettings& s) { s.demo_mode = true; },
                                      [](const core::AppSettings&) -> std::expected<void, AppError> { return {}; });
  ASSERT_TRUE(demo_on.has_value());
  (void)notify_data_changed(*ctx, "settings");
  auto with_demo = build_cost_report(*ctx, v);
  ASSERT_TRUE(with_demo.has_value());
  // The demo entry joins the two others: -1.75 - 7 = -8.75.
  EXPECT_EQ(with_demo->other_charges[0].count, 3U);
  EXPECT_EQ(with_demo->other_charges[0].amount.to_string(), "-8.75");
}

// Watches the statement counter to tell a kept result from a new one, since equal figures alone
// would not show whether the legs were read again.
TEST_F(CostReportTest, FeeLegsAreReadOncePerDataset) {
  seed_trades();
  auto first = build_cost_report(*ctx, view());
  ASSERT_TRUE(first.has_value()) << first.error().to_json();
  // The same dataset: the figures come from it, no fill leg is read again.
  const std::uint64_t read = fee_leg_statements();
  auto again = build_cost_report(*ctx, view());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fee_leg_statements(), read);
  EXPECT_EQ(again->maker_taker.maker_fees.to_string(), first->maker_taker.maker_fees.to_string());
  EXPECT_EQ(again->maker_taker.unknown_fills, first->maker_taker.unknown_fills);
  EXPECT_EQ(again->total.fees.to_string(), first->total.fees.to_string());
  ASSERT_EQ(again->by_symbol.size(), first->by_symbol.size());

  // A taker fill marked as maker changes the split once the data changed.
  exec(*ctx, "UPDATE executions SET is_maker = 1 WHERE external_id = 'a-out'");
  (void)notify_data_changed(*ctx, "test");
  // No rebuild is needed after the update: the role is read from executions through the join. The
  // notification is what makes this call work from a new dataset.
  auto changed = build_cost_report(*ctx, view());
  ASSERT_TRUE(changed.has_value());
  EXPECT_GT(fee_leg_statements(), read);
  EXPECT_EQ(changed->maker_taker.maker_fills, 2U);
  EXPECT_EQ(changed->maker_taker.taker_fills, 0U);
  // Both fills of "a" now count as maker, 0.1 each.
  EXPECT_EQ(changed->maker_taker.maker_fees.to_string(), "0.2");
}

// 1,234 ids need three statements, of 500, 500 and 234. Most of them match no trade, which is not
// an error and simply gives no rows.
TEST_F(CostReportTest, FeeLegsAreReadInChunksOf500) {
  seed_trades();
  std::vector<std::int64_t> ids(1'234);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i + 1);
  const std::uint64_t before = fee_leg_statements();
  auto legs = ctx->with_reader([&](db::Connection& c) { return read_trade_fee_legs(c, ids); });
  ASSERT_TRUE(legs.has_value()) << legs.error().display();
  EXPECT_EQ(fee_leg_statements() - before, 3U);
  EXPECT_EQ(legs->size(), 4U);  // the two trades' four legs
  const std::uint64_t again = fee_leg_statements();
  // An empty list must succeed without running a statement, as "IN ()" would have nothing to bind.
  auto none = ctx->with_reader([&](db::Connection& c) { return read_trade_fee_legs(c, {}); });
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(fee_leg_statements(), again);
}

}  // namespace
}  // namespace kavro::app
