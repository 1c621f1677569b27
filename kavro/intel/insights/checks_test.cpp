// Each check on both sides of its thresholds, on small hand-built histories.
#include <gtest/gtest.h>

#include <algorithm>

#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/testing/fixture.hpp"

namespace kavro::intel {
namespace {

using namespace testing;

// Copies: the lists they come from are often temporaries.
std::vector<Insight> of_kind(const std::vector<Insight>& cards, InsightKind kind) {
  // Matches keep the order in which the cards were generated, so an index into the result still
  // follows that ranking.
  std::vector<Insight> out;
  for (const Insight& c : cards) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

// Shortcut for tests that need nothing beyond the trades. A test that sets account labels, a
// timezone or journal strategies builds the InsightsInput itself and calls generate_insights
// directly.
std::vector<Insight> run(const Trades& t) { return generate_insights(input_of(t)); }

// ---- small sample

TEST(SampleTooSmall, TwentyNineAgainstThirty) {
  Trades t;
  // These 29 trades take the keys k1 to k29. The two added next become k30 and k31 and must stay
  // out of the count, the period and the related keys.
  t.add_series(29, {10, -5, 3});
  t.add(5, t.next_open()).status = core::TradeStatus::Open;  // never counts
  t.add(5, t.next_open()).net.reset();                       // never counts
  InsightsInput in = input_of(t);
  in.account_labels = {{account_a(), "Binance"}};
  const auto cards = generate_insights(in);
  ASSERT_EQ(cards.size(), 1U);
  const Insight& c = cards[0];
  // A literal pins the id value itself. Where a test computes the expected id with insight_id, a
  // change in that function would move both sides together and go unnoticed.
  EXPECT_EQ(c.id, "ins-2db6db82bae5c6da");
  EXPECT_EQ(c.kind, InsightKind::SampleTooSmall);
  EXPECT_EQ(c.title_it, "Campione insufficiente per analisi statistiche");
  EXPECT_EQ(c.description_it,
            "Nella selezione ci sono 29 operazioni chiuse valutabili: ne servono almeno 30 per individuare pattern con "
            "un minimo di affidabilità. Amplia il periodo o la selezione dei conti.");
  EXPECT_EQ(c.evidence.value, 29.0);
  EXPECT_EQ(c.evidence.baseline, 30.0);
  EXPECT_EQ(c.evidence.unit, "trade");
  EXPECT_EQ(c.reliability, Reliability::Insufficient);
  EXPECT_EQ(c.accounts, std::vector<std::string>{"Binance"});
  EXPECT_EQ(c.related_trade_keys.size(), 29U);
  // Related keys run from newest to oldest, so k29, the last trade that counts, comes first.
  EXPECT_EQ(c.related_trade_keys.front(), "k29");
  EXPECT_EQ(c.period_from, t.list.front().open_time);
  // Index 28 is the 29th trade. The period ends there although two later trades are in the list.
  EXPECT_EQ(c.period_to, *t.list[28].close_time);
  // The card speaks about the whole selection, so its filter stays at the default and narrows
  // nothing.
  EXPECT_EQ(c.filter, core::TradeFilter{});
  // The closed trade without a result is told, not counted.
  ASSERT_FALSE(c.limitations_it.empty());
  EXPECT_EQ(c.limitations_it.back(), "1 operazione chiusa esclusa: P&L non disponibile nella valuta di riferimento");

  // One more trade reaches the minimum, which is inclusive: 30 is enough. Nothing is left out of
  // this history, so no card may carry the note about excluded trades.
  Trades thirty;
  thirty.add_series(30, {10, -5, 3});
  const auto all_in = run(thirty);
  EXPECT_TRUE(of_kind(all_in, InsightKind::SampleTooSmall).empty());
  for (const Insight& card : all_in) {
    for (const std::string& l : card.limitations_it) {
      EXPECT_EQ(l.find("operazioni chiuse escluse"), std::string::npos) << card.id << ": " << l;
    }
  }
}

TEST(SampleTooSmall, EmptyListHasNoPeriodAndNoAccounts) {
  // With no trades there is no first open or last close, so both ends of the period have to stay
  // unset instead of falling back to some zero time. The card itself still appears, with a count
  // of 0 in its id.
  const auto cards = generate_insights(InsightsInput{});
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].id, insight_id({"sample", "0"}));
  EXPECT_TRUE(cards[0].accounts.empty());
  EXPECT_TRUE(cards[0].related_trade_keys.empty());
  EXPECT_FALSE(cards[0].period_from.has_value());
  EXPECT_FALSE(cards[0].period_to.has_value());
}

// ---- group comparisons (instruments: the symbol decides the group)

// `group` trades of symbol AAA earning ~100 against `rest` trades of BBB
// earning ~0, interleaved so that hours and weekdays stay mixed.
Trades group_history(std::size_t group, std::size_t rest) {
  // g and r count what has been placed so far and also drive the values, so they may only advance
  // after the trade is built.
  Trades t;
  std::size_t g = 0, r = 0;
  for (std::size_t i = 0; g < group || r < rest; ++i) {
    // While both symbols have trades left, even steps take AAA and odd steps BBB; once one runs
    // out, the other fills the remainder. For 20 and 40, steps 0 to 39 alternate and steps 40 to
    // 59 are all BBB.
    const bool take_group = g < group && (r >= rest || i % 2 == 0);
    // AAA cycles through 100 to 104 and BBB through -3 to 3, which gives both samples a variance
    // above zero. Twenty AAA trades are four full cycles with a mean of exactly 102, the figure
    // expected in the card's text.
    auto& tr = t.add(take_group ? 100.0 + static_cast<double>(g % 5) : static_cast<double>(r % 7) - 3.0,
                     t.next_open() + static_cast<std::int64_t>(i % 3) * kMinute * 7);
    tr.symbol = take_group ? "AAA" : "BBB";
    take_group ? ++g : ++r;
  }
  return t;
}

TEST(GroupComparison, GroupOfTwentyIsTestedNineteenIsNot) {
  // AAA has exactly the 20 trades a group needs, and its rest of 40 is well above the minimum.
  const auto with20 = of_kind(run(group_history(20, 40)), InsightKind::BestAssets);
  ASSERT_EQ(with20.size(), 1U);
  const Insight& c = with20[0];
  EXPECT_EQ(c.id, insight_id({"BestAssets", "AAA"}));
  EXPECT_EQ(c.title_it, "Risultati migliori per strumento: su AAA");
  EXPECT_TRUE(c.description_it.starts_with("Nelle operazioni su AAA il P&L medio per trade è +102,00 EUR contro "));
  EXPECT_TRUE(c.description_it.ends_with("(20 vs 40 trade). La differenza è statisticamente significativa."));
  EXPECT_EQ(c.filter.symbols, std::vector<std::string>{"AAA"});
  EXPECT_EQ(c.sample_size, 20U);
  EXPECT_EQ(c.evidence.sample_size, 20U);
  EXPECT_EQ(c.evidence.baseline_size, 40U);
  EXPECT_EQ(c.evidence.test, "Welch t-test, correzione Benjamini–Hochberg");
  EXPECT_EQ(c.limitations_it.size(), 3U);
  // With two tested groups the worse one (BBB) is the worst card.
  EXPECT_EQ(of_kind(run(group_history(20, 40)), InsightKind::WorstAssets).size(), 1U);

  // At 19 AAA is too small to be tested. BBB cannot step in, because its own rest would be those
  // same 19 trades.
  EXPECT_TRUE(of_kind(run(group_history(19, 40)), InsightKind::BestAssets).empty());
}

TEST(GroupComparison, RestOfNineteenIsNotTestedTwentyIs) {
  // 39 closed trades: AAA 20 against a rest of 19; 40: a rest of 20.
  EXPECT_TRUE(of_kind(run(group_history(20, 19)), InsightKind::BestAssets).empty());
  // Both sides hold exactly 20 here, the smallest history in which a comparison is possible.
  EXPECT_EQ(of_kind(run(group_history(20, 20)), InsightKind::BestAssets).size(), 1U);
}

TEST(GroupComparison, OneInstrumentOnlyHasNoRest) {
  Trades t;
  // Sixty trades clear the minimum sample and group size, so it is the empty rest that withholds
  // both cards.
  t.add_series(60, {100, -3, 40, 7});
  const auto cards = run(t);
  EXPECT_TRUE(of_kind(cards, InsightKind::BestAssets).empty());
  EXPECT_TRUE(of_kind(cards, InsightKind::WorstAssets).empty());
}

TEST(GroupComparison, ReliabilityFromQAndSize) {
  // 60 strongly better trades: q far below 0.01 with 60 trades is high.
  const auto big = of_kind(run(group_history(60, 60)), InsightKind::BestAssets);
  ASSERT_EQ(big.size(), 1U);
  EXPECT_EQ(big[0].reliability, Reliability::High);
  // A high rating needs a small q as well as enough trades. The q value is optional, so reading it
  // here relies on the comparison having been tested.
  EXPECT_LT(*big[0].evidence.q_value, 0.01);
  // The same effect on 45 trades stays medium.
  const auto mid = of_kind(run(group_history(45, 60)), InsightKind::BestAssets);
  ASSERT_EQ(mid.size(), 1U);
  // Together with the case above, this places the size needed for a high rating above 45 and at
  // most at 60.
  EXPECT_EQ(mid[0].reliability, Reliability::Medium);
  EXPECT_EQ(mid[0].related_trade_keys.size(), 45U);
}

TEST(GroupComparison, HourGroupKeyLabelAndFilter) {
  // Trades opened at 14:xx Rome time earn more than the others.
  Trades t;
  const auto rome = *core::TimeZone::from_name("Europe/Rome");
  std::int64_t open = 1'704'067'200'000;  // 2024-01-01 00:00 UTC, 01:00 in Rome
  for (int i = 0; i < 120; ++i) {
    // The step is 313 minutes, which shares no factor with the 1440 minutes of a day, so the
    // openings drift through all hours. 120 trades spread over 24 hours leave about five per hour,
    // too few for any hour to form a testable group.
    open += 5 * kHour + 13 * kMinute;
    const bool fourteen = local_hour_weekday(open, rome).hour == 14;
    t.add(fourteen ? 80.0 + i % 3 : static_cast<double>(i % 9) - 4.0, open);
  }
  // The first loop ends in late January, so these trades follow it in time. They lift the 14:xx
  // group to at least 20 while every other hour stays below that, which is why exactly one
  // best-hours card is expected.
  for (int i = 0; i < 20; ++i) {  // enough 14:xx trades for a group
    std::int64_t at = 1'706'745'600'000 + i * 86'400'000LL + 13 * kHour + 10 * kMinute;  // 14:10 Rome in February
    t.add(85.0 + i % 4, at);
  }
  InsightsInput in = input_of(t);
  // The planted trades open at 13:10 UTC. They belong to hour 14 only when grouped in Rome time,
  // so the zone has to be set before the cards are generated.
  in.timezone = rome;
  const auto cards = generate_insights(in);
  const auto best = of_kind(cards, InsightKind::BestHours);
  ASSERT_EQ(best.size(), 1U);
  EXPECT_EQ(best[0].id, "ins-f84fa57fc23edeb9");
  EXPECT_EQ(best[0].title_it, "Risultati migliori per orario: aperte tra le 14:00 e le 14:59");
  EXPECT_EQ(best[0].filter.hour_from, 14);
  // The upper hour is inclusive: 14 to 14 covers 14:00 up to 14:59.
  EXPECT_EQ(best[0].filter.hour_to, 14);
  EXPECT_TRUE(best[0].description_it.ends_with("La differenza è statisticamente significativa."));
}

TEST(ComparisonGroups, KeysLabelsAndFilters) {
  auto hours = hour_groups({{9, {}}, {14, {}}});
  // The key holds the plain number while the label pads it to two digits, h9 against 09:00. Card
  // ids are built from keys, so padding the key would change them.
  EXPECT_EQ(hours[0].key, "h9");
  EXPECT_EQ(hours[0].label, "aperte tra le 09:00 e le 09:59");
  EXPECT_EQ(hours[1].key, "h14");
  // Weekdays run from 1 for Monday to 7 for Sunday, in the filter as well as in the key.
  auto days = weekday_groups({{1, {}}, {7, {}}});
  EXPECT_EQ(days[0].key, "d1");
  EXPECT_EQ(days[0].label, "aperte di lunedì");
  EXPECT_EQ(days[1].label, "aperte di domenica");
  EXPECT_EQ(days[1].filter.weekdays, std::vector<std::uint8_t>{7});
  // The unknown code is written last but comes back fourth, because groups follow the order of
  // their codes and not the order given here. A code that is a prefix of another, such as london,
  // sorts first.
  auto sessions = session_groups({{"asia", {}}, {"london", {}}, {"london_new_york", {}}, {"new_york", {}},
                                  {"off_hours", {}}, {"mars", {}}});
  // Byte order of the codes: asia, london, london_new_york, mars, new_york, off_hours.
  const char* labels[] = {"aperte nella sessione di Asia", "aperte nella sessione di Londra",
                          "aperte durante la sovrapposizione Londra/New York", "aperte fuori sessione",
                          "aperte nella sessione di New York", "aperte fuori sessione"};
  ASSERT_EQ(sessions.size(), 6U);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sessions[i].label, labels[i]) << i;
  EXPECT_EQ(sessions[2].key, "london_new_york");
  // An unknown code keeps its key and is labelled and filtered as off hours.
  EXPECT_EQ(sessions[3].key, "mars");
  EXPECT_EQ(sessions[3].filter.sessions, std::vector<core::TradingSession>{core::TradingSession::OffHours});
  EXPECT_EQ(sessions[4].filter.sessions, std::vector<core::TradingSession>{core::TradingSession::NewYork});
  auto symbols = symbol_groups({{"BTCUSDT", {}}, {"btcusdt", {}}});
  // Symbols are compared exactly, so a different case makes a separate group. Upper case sorts
  // before lower case in byte order, which puts BTCUSDT at index 0.
  EXPECT_EQ(symbols.size(), 2U);
  EXPECT_EQ(symbols[0].label, "su BTCUSDT");
  EXPECT_EQ(symbols[0].filter.symbols, std::vector<std::string>{"BTCUSDT"});
}

// ---- strategies

TEST(StrategyCheck, TwentyTradesAndReliabilityByCount) {
  auto history = [](std::size_t journaled, double mean) {
    Trades t;
    t.add_series(40, {3, -2, 1});
    // The values run from mean - 2 to mean + 2 in cycles of five, so 20 or 50 trades average
    // exactly `mean`. They are added last, and cards_with relies on that to find them.
    for (std::size_t i = 0; i < journaled; ++i) t.add(mean + static_cast<double>(i % 5) - 2.0, t.next_open());
    return t;
  };
  auto cards_with = [](const Trades& t, std::size_t journaled) {
    InsightsInput in = input_of(t);
    // Tags the last `journaled` trades. The count must not exceed the list size, since the
    // subtraction is unsigned and would wrap.
    for (std::size_t i = t.list.size() - journaled; i < t.list.size(); ++i) {
      in.journal_strategies[t.list[i].key] = "breakout";
    }
    return generate_insights(in);
  };
  const Trades t19 = history(19, 50), t20 = history(20, 50), t50 = history(50, 50), neg = history(20, -50);
  EXPECT_TRUE(of_kind(cards_with(t19, 19), InsightKind::PositiveStrategy).empty());
  const auto c20 = cards_with(t20, 20);
  const auto p20 = of_kind(c20, InsightKind::PositiveStrategy);
  ASSERT_EQ(p20.size(), 1U);
  // Reliability follows the number of trades here: 20 earn a card but only a low rating, while 50
  // with the same mean reach medium.
  EXPECT_EQ(p20[0].reliability, Reliability::Low);
  EXPECT_EQ(p20[0].id, insight_id({"strategy", "breakout"}));
  EXPECT_EQ(p20[0].title_it, "Strategia \"breakout\": expectancy positiva");
  EXPECT_TRUE(p20[0].description_it.starts_with("Su 20 operazioni la strategia \"breakout\" ha un P&L medio di "
                                                 "+50,00 EUR per trade; l'intervallo di confidenza al 95% (+"));
  EXPECT_TRUE(p20[0].description_it.ends_with(") è interamente sopra lo zero."));
  EXPECT_EQ(p20[0].filter.strategies, std::vector<std::string>{"breakout"});
  // The interval has to lie around the mean of 50 and still stay above zero, since that is what
  // the card's last sentence claims.
  EXPECT_LT(*p20[0].evidence.ci_low, 50.0);
  EXPECT_GT(*p20[0].evidence.ci_low, 0.0);
  const auto p50 = of_kind(cards_with(t50, 50), InsightKind::PositiveStrategy);
  ASSERT_EQ(p50.size(), 1U);
  EXPECT_EQ(p50[0].reliability, Reliability::Medium);
  // Mirror case: a mean of -50 puts the whole interval below zero, which yields the negative card
  // instead.
  const auto n20 = of_kind(cards_with(neg, 20), InsightKind::NegativeStrategy);
  ASSERT_EQ(n20.size(), 1U);
  EXPECT_TRUE(n20[0].description_it.ends_with(") è interamente sotto lo zero."));
  // Without journal strategies there is no strategy card at all.
  EXPECT_TRUE(of_kind(run(t20), InsightKind::PositiveStrategy).empty());
}

// ---- high fees

// FEE: 20 trades with |gross| 100 each and costs 40 each (40 %); OTHER: 40
// trades whose costs make FEE's share of all costs `share`.
Trades fee_history(double share) {
  Trades t;
  const double fee_costs = 20 * 40.0;
  // Solves for the cost per OTHER trade. With share 0.06 all costs come to 800 / 0.06 = 13333.33,
  // leaving 12533.33 for 40 trades, or about 313.33 each. The share must be above zero.
  const double other_each = (fee_costs / share - fee_costs) / 40.0;
  for (int i = 0; i < 60; ++i) {
    // Multiples of 3 alternate between even and odd, so FEE gets ten trades of +100 gross and ten
    // of -100. Its gross sum is 0 while its absolute movement is 2000.
    const bool fee = i % 3 == 0;
    auto& tr = t.add(i % 2 == 0 ? 60.0 : -140.0, t.next_open());
    tr.symbol = fee ? "FEE" : "OTHER";
    tr.gross = dec(i % 2 == 0 ? 100.0 : -100.0);
    tr.fees = dec(fee ? 40.0 : other_each);
  }
  return t;
}

// The pointer refers into `cards`, so the caller has to keep that vector in a named variable for
// as long as it uses the result; a temporary would leave it dangling.
const Insight* fee_card(const std::vector<Insight>& cards, const std::string& symbol) {
  for (const Insight& c : cards) {
    if (c.kind == InsightKind::HighFees && c.filter.symbols == std::vector<std::string>{symbol}) return &c;
  }
  return nullptr;
}

TEST(HighFeesCheck, ShareOfAllCosts) {
  const auto at3 = run(fee_history(0.03));
  // FEE's costs are 40% of its own movement in both histories. What withholds the card here is its
  // 3% share of all costs; at 6% the card appears.
  EXPECT_EQ(fee_card(at3, "FEE"), nullptr);
  EXPECT_NE(fee_card(at3, "OTHER"), nullptr);  // the other instrument carries the costs
  const auto at6 = run(fee_history(0.06));
  const Insight* c = fee_card(at6, "FEE");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, insight_id({"fees", "FEE"}));
  EXPECT_EQ(c->title_it, "Commissioni elevate su FEE");
  EXPECT_EQ(c->description_it,
            "Su FEE i costi (800,00 EUR) valgono il 40% del movimento lordo assoluto e il 6% di tutti i costi della "
            "selezione; il P&L lordo dello strumento è +0,00 EUR.");
  // 800 of costs over 20 trades of 100 absolute gross: 800 / 2000 = 0.4.
  EXPECT_DOUBLE_EQ(*c->evidence.value, 0.4);
  EXPECT_EQ(c->evidence.unit, "rapporto");
  EXPECT_EQ(c->sample_size, 20U);
  // Zero or negative total costs: no card, whatever the instruments.
  Trades refunds = fee_history(0.06);
  // Sixty trades at -1 bring the total to -60. A share of such a total has no meaning, so the
  // check has to stop before it compares instruments.
  for (auto& tr : refunds.list) tr.fees = dec(-1);
  EXPECT_TRUE(of_kind(run(refunds), InsightKind::HighFees).empty());
}

// ---- risk/reward

Trades r_history(std::size_t with_r, std::size_t beyond, double r_beyond) {
  Trades t;
  t.add_series(40, {5, -3});
  // Of the first `with_r` trades, the first `beyond` get r_beyond and the others a harmless 0.8.
  // The rest of the 40 carry no R at all. with_r must not exceed 40, as it indexes the list.
  for (std::size_t i = 0; i < with_r; ++i) {
    t.list[i].r_multiple = dec(i < beyond ? r_beyond : 0.8);
  }
  return t;
}

TEST(RiskRewardCheck, StrictlyBeyondOneAndAHalfR) {
  EXPECT_TRUE(of_kind(run(r_history(20, 2, -2.0)), InsightKind::UnfavourableRiskReward).empty());  // k < 3
  EXPECT_TRUE(of_kind(run(r_history(20, 3, -1.5)), InsightKind::UnfavourableRiskReward).empty());  // not below
  EXPECT_TRUE(of_kind(run(r_history(40, 3, -2.0)), InsightKind::UnfavourableRiskReward).empty());  // 7.5 %
  EXPECT_TRUE(of_kind(run(r_history(19, 5, -2.0)), InsightKind::UnfavourableRiskReward).empty());  // m < 20
  // Just past the limit on every condition: 20 trades with R, 3 of them beyond, and -1.51 strictly
  // below -1.5.
  const auto cards = of_kind(run(r_history(20, 3, -1.51)), InsightKind::UnfavourableRiskReward);
  ASSERT_EQ(cards.size(), 1U);
  const Insight& c = cards[0];
  EXPECT_EQ(c.id, insight_id({"rr", "3"}));
  EXPECT_EQ(c.description_it,
            "3 operazioni su 20 con stop loss registrato (15%) hanno perso più di 1,5 volte il rischio iniziale (R < "
            "−1,5): possibili uscite oltre lo stop, slippage o stop spostati.");
  EXPECT_DOUBLE_EQ(*c.evidence.value, 0.15);
  // The base is the 20 trades that have an R value, not the 40 in the history, hence 3 / 20 =
  // 0.15.
  EXPECT_EQ(c.evidence.sample_size, 20U);
  EXPECT_GT(*c.evidence.ci_low, 0.0);
  // Only the trades beyond the limit are related, newest first.
  EXPECT_EQ(c.related_trade_keys, (std::vector<std::string>{"k3", "k2", "k1"}));
  EXPECT_EQ(c.reliability, Reliability::Low);
}

// ---- drawdown

Trades drawdown_history(double last) {
  Trades t;
  // The 26 flat trades bring the total to 30, the minimum sample, without moving the equity curve.
  t.add_series(26, {0});
  // With last = -80 the running total goes 100, 0, 200, 120. The largest drawdown is 100, from the
  // first peak, and the current one is 200 - 120 = 80, so the ratio is exactly 80%.
  for (double v : {100.0, -100.0, 200.0, last}) t.add(v, t.next_open());
  return t;
}

TEST(DrawdownCheck, EightyPercentOfTheLargest) {
  const auto at80 = of_kind(run(drawdown_history(-80)), InsightKind::DrawdownIncrease);
  ASSERT_EQ(at80.size(), 1U);
  EXPECT_EQ(at80[0].id, insight_id({"dd", "100"}));
  EXPECT_EQ(at80[0].description_it,
            "Il drawdown attuale (−80,00 EUR) è pari al 80% del massimo drawdown registrato nella selezione "
            "(−100,00 EUR).");
  EXPECT_DOUBLE_EQ(*at80[0].evidence.value, 0.8);
  EXPECT_EQ(at80[0].related_trade_keys.size(), 30U);
  // 79.9 / 100 falls just short, which shows that the 80% limit itself is included.
  EXPECT_TRUE(of_kind(run(drawdown_history(-79.9)), InsightKind::DrawdownIncrease).empty());
  // Never below its running peak: no drawdown at all.
  Trades up;
  up.add_series(40, {1, 2});
  EXPECT_TRUE(of_kind(run(up), InsightKind::DrawdownIncrease).empty());
  // Only the 50 most recent trades are related.
  Trades many;
  many.add_series(100, {0});
  // The curve ends at its deepest point, so the current drawdown equals the largest. The 102
  // trades all count in the sample, but the related keys stop at 50, starting with the newest.
  for (double v : {100.0, -100.0}) many.add(v, many.next_open());
  const auto c = of_kind(run(many), InsightKind::DrawdownIncrease);
  ASSERT_EQ(c.size(), 1U);
  EXPECT_EQ(c[0].related_trade_keys.size(), 50U);
  EXPECT_EQ(c[0].related_trade_keys.front(), "k102");
  EXPECT_EQ(c[0].sample_size, 102U);
}

// ---- long / short

TEST(LongShortCheck, EqualMeansNeverGiveACard) {
  Trades equal;
  equal.add_series(40, {10, -4, 7, 1});
  for (std::size_t i = 0; i < 40; ++i) {
    equal.list[i].direction = i % 2 == 0 ? core::Direction::Long : core::Direction::Short;
  }
  // Each side holds 10, 7, 10, 7, ... or -4, 1, ...: give both the same values.
  for (std::size_t i = 0; i < 40; i += 4) {
    equal.list[i + 1].net = equal.list[i].net;
    equal.list[i + 3].net = equal.list[i + 2].net;
  }
  EXPECT_TRUE(of_kind(run(equal), InsightKind::LongShortDifference).empty());

  Trades better;
  for (int i = 0; i < 44; ++i) {
    // Longs earn 50 to 54 and shorts lose 18 to 20, with 22 trades on each side.
    auto& tr = better.add(i % 2 == 0 ? 50.0 + i % 5 : -20.0 + i % 3, better.next_open());
    tr.direction = i % 2 == 0 ? core::Direction::Long : core::Direction::Short;
  }
  const auto cards = of_kind(run(better), InsightKind::LongShortDifference);
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].title_it, "Le operazioni long rendono di più");
  // Both sides counted, so no side filter: the card opens what it counted.
  EXPECT_FALSE(cards[0].filter.direction.has_value());
  EXPECT_EQ(cards[0].id, insight_id({"ls", "long"}));
  EXPECT_EQ(cards[0].sample_size, 44U);
  // The sample counts both sides, but only the better side's trades are related. k44 is a short,
  // so the newest long is k43.
  EXPECT_EQ(cards[0].related_trade_keys.size(), 22U);
  EXPECT_EQ(cards[0].related_trade_keys.front(), "k43");
}

// ---- recent windows

// The last w = max(30, n / 4) trades lose; the ones before win.
Trades perf_history(std::size_t n) {
  Trades t;
  const std::size_t w = std::max<std::size_t>(30, n / 4);
  for (std::size_t i = 0; i < n; ++i) {
    // Written as a sum because n - w would wrap for an n smaller than the window.
    const bool recent = i + w >= n;
    t.add((recent ? -40.0 : 40.0) + static_cast<double>(i % 7), t.next_open());
  }
  return t;
}

TEST(PerformanceChange, WindowsNeedTwiceThirty) {
  // With 59 trades the recent window takes 30 and leaves 29 before it, one too few.
  EXPECT_TRUE(of_kind(run(perf_history(59)), InsightKind::PerformanceChange).empty());
  const auto c60 = of_kind(run(perf_history(60)), InsightKind::PerformanceChange);
  ASSERT_EQ(c60.size(), 1U);
  EXPECT_EQ(c60[0].id, insight_id({"perf", "30"}));
  EXPECT_EQ(c60[0].title_it, "Performance peggiorata negli ultimi 30 trade");
  // Both windows counted, both reopened: closed from the earlier window's first close.
  EXPECT_EQ(c60[0].filter.from, perf_history(60).list[0].close_time);
  EXPECT_EQ(c60[0].filter.time_basis, core::DayBasis::CloseTime);
  EXPECT_EQ(c60[0].filter.status, core::TradeStatus::Closed);
  EXPECT_EQ(c60[0].sample_size, 60U);
  const auto c123 = of_kind(run(perf_history(123)), InsightKind::PerformanceChange);
  ASSERT_EQ(c123.size(), 1U);
  // 123 / 4 rounds down to 30, so the window is still at its minimum. At 124 the quarter is 31 and
  // takes over.
  EXPECT_EQ(c123[0].evidence.sample_size, 30U);
  const auto c124 = of_kind(run(perf_history(124)), InsightKind::PerformanceChange);
  ASSERT_EQ(c124.size(), 1U);
  EXPECT_EQ(c124[0].id, insight_id({"perf", "31"}));
  EXPECT_EQ(c124[0].evidence.sample_size, 31U);
}

TEST(WinRateChange, TwentyFourOfThirtyAgainstTwelve) {
  Trades t;
  for (int i = 0; i < 60; ++i) {
    const bool recent = i >= 30;
    // k restarts at 0 in each window, so the wins are counted per window: 12 of the first 30 and
    // 24 of the last 30.
    const int k = recent ? i - 30 : i;
    const bool win = recent ? k < 24 : k < 12;
    t.add(win ? 10.0 : -10.0, t.next_open());
  }
  const auto cards = of_kind(run(t), InsightKind::WinRateChange);
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].title_it, "Win rate in aumento negli ultimi 30 trade");
  EXPECT_EQ(cards[0].description_it, "Win rate degli ultimi 30 trade: 80,0%, contro 40,0% nei 30 precedenti.");
  EXPECT_DOUBLE_EQ(*cards[0].evidence.value, 0.8);
  EXPECT_DOUBLE_EQ(*cards[0].evidence.baseline, 0.4);
  EXPECT_EQ(cards[0].reliability, Reliability::Medium);
  // All wins in both windows: the pooled variance is 0.
  Trades wins;
  wins.add_series(60, {10});
  // The win rate is 1 in both windows, so there is neither a difference nor a spread to divide by.
  // The check must give no card here instead of using an undefined statistic.
  EXPECT_TRUE(of_kind(run(wins), InsightKind::WinRateChange).empty());
}

// 60 trades; in each window `losers` losses, the rest wins; recent losers
// held 300 min, previous ones about 30.
Trades holding_history(std::size_t recent_losers, std::size_t previous_losers) {
  Trades t;
  for (std::size_t i = 0; i < 60; ++i) {
    const bool recent = i >= 30;
    const std::size_t k = recent ? i - 30 : i;
    const bool loss = k < (recent ? recent_losers : previous_losers);
    // Fifteen recent losers last 300 to 314 minutes, with a median of 307; fifteen earlier ones
    // last 30 to 44, with a median of 37. Winners are held for 45 minutes in both windows.
    const double minutes = loss ? (recent ? 300.0 + static_cast<double>(k) : 30.0 + static_cast<double>(k)) : 45.0;
    // The extra six hours are longer than the longest hold in these tests, 314 minutes.
    t.add(loss ? -10.0 : 10.0, t.next_open() + 6 * kHour, minutes);
  }
  return t;
}

TEST(HoldingTimes, FifteenOnEachSide) {
  // One loser short in either window is enough to withhold the card, so both directions are tried.
  EXPECT_TRUE(of_kind(run(holding_history(14, 15)), InsightKind::LosersHeldLonger).empty());
  EXPECT_TRUE(of_kind(run(holding_history(15, 14)), InsightKind::LosersHeldLonger).empty());
  const auto cards = of_kind(run(holding_history(15, 15)), InsightKind::LosersHeldLonger);
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].id, insight_id({"LosersHeldLonger", "15"}));
  EXPECT_EQ(cards[0].description_it,
            "Durata mediana delle operazioni perdenti recenti: 307 min, contro 37 min nel periodo precedente (15 vs 15 "
            "trade).");
  EXPECT_EQ(cards[0].filter.outcome, core::Outcome::Loss);
  // Only the recent losers are related; the earlier fifteen serve as the baseline.
  EXPECT_EQ(cards[0].related_trade_keys.size(), 15U);
  // Winners held as long as before give no winners card.
  EXPECT_TRUE(of_kind(run(holding_history(15, 15)), InsightKind::WinnersCutShorter).empty());
}

// Winning trades 90 min apart; before each planted streak five trades 1 min
// apart, then three losses. The first streak starts at `first_start`.
Trades streak_history(std::size_t streaks, std::size_t first_start) {
  Trades t;
  std::int64_t open = kStart;
  // The gap is added before the trade, so it is the distance from the previous open. The hold of
  // half a minute is shorter than the smallest gap, so no two trades overlap.
  auto add = [&](double net, std::int64_t gap) {
    open += gap;
    t.add(net, open, 0.5);
  };
  // With first_start = 5 this adds nothing and the first loss lands at index 5. Smaller values
  // cannot bring it forward, because five quick trades always come first.
  for (std::size_t i = 0; i + 5 < first_start; ++i) add(10, 90 * kMinute);
  for (std::size_t s = 0; s < streaks; ++s) {
    for (int i = 0; i < 5; ++i) add(10, kMinute);
    for (int i = 0; i < 3; ++i) add(-10, 90 * kMinute);
    // The wins end the losing streak, so each planted streak counts as its own.
    for (int i = 0; i < 6; ++i) add(10, 90 * kMinute);
  }
  return t;
}

TEST(LosingStreaks, FiveCountedStreaksFromPositionFive) {
  const auto five = of_kind(run(streak_history(5, 5)), InsightKind::BeforeLosingStreaks);
  ASSERT_EQ(five.size(), 1U);
  EXPECT_EQ(five[0].id, insight_id({"streak", "5"}));
  // Five trades before a streak have four intervals between them, so five streaks give 20
  // intervals but 25 related trades. The 90-minute gap from the fifth trade to the first loss is
  // not among them.
  EXPECT_EQ(five[0].evidence.sample_size, 20U);
  // The baseline is made of all the intervals in the history, one fewer than its trades.
  EXPECT_EQ(five[0].evidence.baseline_size, streak_history(5, 5).list.size() - 1);
  EXPECT_EQ(five[0].related_trade_keys.size(), 25U);
  EXPECT_TRUE(five[0].description_it.starts_with("Prima delle 5 serie di almeno 3 perdite consecutive, "
                                                  "l'intervallo mediano tra un trade e il successivo era 1 min contro "));
  EXPECT_TRUE(of_kind(run(streak_history(4, 5)), InsightKind::BeforeLosingStreaks).empty());
}

TEST(LosingStreaks, StreakAtPositionFourIsNotCounted) {
  Trades t = streak_history(5, 5);
  // Drop the first trade: the first streak now starts at position 4.
  t.list.erase(t.list.begin());
  // The first streak now has only four trades before it and drops out. Four counted streaks
  // remain, one below the five the check needs.
  EXPECT_TRUE(of_kind(run(t), InsightKind::BeforeLosingStreaks).empty());
}

// ---- ordering

TEST(CardOrder, ReliabilityThenScoreStable) {
  const auto cards = run(group_history(60, 60));
  // At least two cards are required, or the loop would compare nothing and the test would pass
  // without checking the order.
  ASSERT_GE(cards.size(), 2U);
  for (std::size_t i = 1; i < cards.size(); ++i) {
    const auto a = static_cast<int>(cards[i - 1].reliability), b = static_cast<int>(cards[i].reliability);
    // Cards with a smaller Reliability value come first, so the order of the enumerators matters.
    // Within one level the scores must not rise; equal scores are allowed.
    EXPECT_TRUE(a < b || (a == b && !(cards[i - 1].score < cards[i].score))) << i;
  }
}

}  // namespace
}  // namespace kavro::intel
