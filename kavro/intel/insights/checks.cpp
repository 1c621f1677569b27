// The checks on the evaluable trades as a whole (strategies, costs, risk,
// drawdown, direction) and on the recent trades against the ones before
// them (win rate, holding times, losing streaks, performance).
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "kavro/engine/stat_tests.hpp"
#include "kavro/intel/format.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/texts.hpp"

namespace kavro::intel {
namespace {

// The fewest trades for a strategy, a symbol or a side to be judged, and the fewest with an R
// multiple for the risk check.
constexpr std::size_t kMinGroup = 20;
constexpr double kSignificance = 0.05;
constexpr std::uint32_t kBootstrapResamples = 2000;
constexpr double kBootstrapConfidence = 0.95;
// With a fixed seed the resampling repeats, so the same trades give the same interval and a card
// doesn't come and go between runs.
constexpr std::uint64_t kBootstrapSeed = 7;

// Stops at the largest 32-bit value instead of wrapping around.
std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

std::string count_text(std::size_t n) { return std::to_string(n); }

// Dereferences without a check, so callers test the figure first.
double dbl(const std::optional<core::Decimal>& d) { return d->to_double(); }

// Skips trades without a net result, so the list can be shorter than the trades and its positions
// don't match theirs.
std::vector<double> nets(std::span<const TradeRef> trades) {
  std::vector<double> out;
  out.reserve(trades.size());
  for (TradeRef t : trades) {
    if (t->net) out.push_back(t->net->to_double());
  }
  return out;
}

// One decimal, halves away from zero on the double's binary value.
std::string one_decimal_it(double x) {
  return format_decimal_it(core::Decimal::from_double_exact(x).value_or(core::Decimal()), 1);
}

// The trades of both windows, as the explorer selects them: closed from the
// first close of the earlier window on. The cards on recent trades count
// both windows.
core::TradeFilter windows_filter(const RecentWindows& windows) {
  core::TradeFilter f;
  // With no earlier window the start stays unset and the filter is open towards the past.
  if (!windows.previous.empty()) f.from = windows.previous.front()->close_time;
  f.time_basis = core::DayBasis::CloseTime;
  f.status = core::TradeStatus::Closed;
  return f;
}

Insight new_card(InsightKind kind, std::string id) {
  Insight c;
  c.kind = kind;
  c.id = std::move(id);
  return c;
}

}  // namespace

// Compares the latest trades of each strategy with its earlier ones, then corrects the p-values
// for the number of strategies tested. Takes the map by value because it sorts the lists in place.
// Each trade passed in needs a close time and a net result, since both are dereferenced.
StrategyTrends strategy_trends(std::map<std::string, TradeRefs> by_strategy) {
  StrategyTrends out;
  for (auto& [name, refs] : by_strategy) {
    const std::size_t t = refs.size();
    if (t < 20) continue;
    // The split below goes by position, so the trades must be in closing order first; equal close
    // times keep their given order.
    std::ranges::stable_sort(refs, [](TradeRef a, TradeRef b) { return *a->close_time < *b->close_time; });
    // The recent part is a third, but at least 10 trades: 20 trades split into 10 and 10, 60 into
    // 40 earlier and 20 recent.
    const std::size_t r = std::max<std::size_t>(t / 3, 10);
    std::vector<double> earlier, recent;
    for (std::size_t i = 0; i < t; ++i) (i < t - r ? earlier : recent).push_back(refs[i]->net->to_double());
    // The recent sample goes first, which makes mean_1 the recent mean. A strategy for which the
    // test gives nothing is left out of the results, and of the correction too.
    if (auto test = engine::welch_t_test(recent, earlier)) out.results.push_back({name, *test, t});
  }
  std::vector<double> p_values;
  p_values.reserve(out.results.size());
  // The p-values keep the order of the results, so an index in the corrected list points back to
  // its strategy.
  for (const StrategyTrendResult& r : out.results) p_values.push_back(r.test.p);
  out.q_values = engine::benjamini_hochberg(p_values, 0.10);
  return out;
}

// A low q alone is not enough: the comparison of the means keeps out a strategy that has improved.
bool deteriorated(const StrategyTrendResult& r, double q) {
  // mean_1 is the recent mean, mean_2 the earlier one.
  return q < 0.10 && r.test.mean_2 > r.test.mean_1;
}

// Reads by position, so it relies on q_values standing in the order of the results. A missing
// entry gives 1.0, which deteriorated() never accepts.
double trend_q(const StrategyTrends& trends, std::size_t i) {
  return i < trends.q_values.size() ? trends.q_values[i].q_value : 1.0;
}

// Makes a card for each strategy whose mean net result is clearly above or clearly below zero.
// Trades are grouped by journal strategy, the mean gets a bootstrap interval, and a positive
// strategy with a recent decline has that added to its text.
void check_strategies(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  if (input.journal_strategies.empty()) return;
  // The keys are views of the strategy texts held by input, so collecting the trades copies no
  // names.
  std::unordered_map<std::string_view, TradeRefs> found;
  for (TradeRef t : trades) {
    const auto it = input.journal_strategies.find(t->key);
    if (it != input.journal_strategies.end()) found[it->second].push_back(t);
  }
  std::map<std::string_view, TradeRefs> groups;  // byte order of the strategy text
  for (auto& [name, refs] : found) groups.emplace(name, std::move(refs));
  std::map<std::string, TradeRefs> for_trend;
  // The lists are copied here, not moved, because the loop below still needs the trades of each
  // group.
  for (const auto& [name, refs] : groups) for_trend.emplace(std::string(name), refs);
  const StrategyTrends trends = strategy_trends(std::move(for_trend));
  // Finds the strategy's trend if it counts as a decline, otherwise returns null. The pointer
  // leads into trends, which stays unchanged until the method ends.
  const auto declined = [&](std::string_view name) -> const StrategyTrendResult* {
    for (std::size_t i = 0; i < trends.results.size(); ++i) {
      if (trends.results[i].name == name && deteriorated(trends.results[i], trend_q(trends, i))) {
        return &trends.results[i];
      }
    }
    return nullptr;
  };
  for (const auto& [strategy, members] : groups) {
    if (members.size() < kMinGroup) continue;
    const std::vector<double> values = nets(members);
    const engine::BootstrapInterval ci = engine::bootstrap_interval(
        values, engine::BootstrapStatistic::Mean, kBootstrapResamples, kBootstrapConfidence, kBootstrapSeed);
    // A card needs the estimate and both bounds; without one of them the strategy is passed over.
    if (!ci.estimate || !ci.lo || !ci.hi) continue;
    const double m = *ci.estimate, lo = *ci.lo, hi = *ci.hi;
    bool positive;
    // The whole interval must lie on one side of zero: 2 to 9 is positive, -9 to -2 negative, and
    // -1 to 5 gives no card. A bound of exactly zero gives none either.
    if (lo > 0) {
      positive = true;
    } else if (hi < 0) {
      positive = false;
    } else {
      continue;
    }
    Insight card = new_card(positive ? InsightKind::PositiveStrategy : InsightKind::NegativeStrategy,
                            insight_id({"strategy", strategy}));
    card.title_it = fmt::format(fmt::runtime(texts::kStrategyTitle), strategy,
                                positive ? texts::kStrategyPositive : texts::kStrategyNegative);
    card.description_it = fmt::format(fmt::runtime(texts::kStrategyDescription), count_it(members.size()), strategy,
                                      signed_money_text(m, input.currency), signed_money_text(lo, input.currency),
                                      signed_money_text(hi, input.currency),
                                      positive ? texts::kStrategyAbove : texts::kStrategyBelow);
    card.evidence.evidence_type = EvidenceType::StatisticalTest;
    card.evidence.metric_it = std::string(texts::kStrategyMetric);
    card.evidence.value = m;
    card.evidence.baseline = 0.0;
    card.evidence.unit = input.currency;
    card.evidence.test = std::string(texts::kStrategyTest);
    card.evidence.ci_low = lo;
    card.evidence.ci_high = hi;
    card.evidence.sample_size = count32(members.size());
    // Even a clear interval rates no higher than Medium, and Low with fewer than 50 trades.
    card.reliability = members.size() < 50 ? Reliability::Low : Reliability::Medium;
    card.limitations_it = {std::string(texts::kStrategyJournalOnly), std::string(texts::kMarketsChange)};
    // The decline is looked up for positive strategies only, where it qualifies the good news.
    if (const StrategyTrendResult* decline = positive ? declined(strategy) : nullptr) {
      card.description_it += fmt::format(fmt::runtime(texts::kStrategyDecline),
                                         signed_money_text(decline->test.mean_1, input.currency),
                                         signed_money_text(decline->test.mean_2, input.currency));
      card.limitations_it.emplace_back(texts::kStrategyDeclineLimit);
    }
    set_card_scope(card, members, input);
    set_related_keys(card, members);
    card.filter.strategies = {std::string(strategy)};
    card.sample_size = count32(members.size());
    // The mean measured against the width of its interval, times the logarithm of the count: a
    // mean of 10 with 4 to 16 over 50 trades gives 10 / 12 * 3.91, about 3.26. The floor of 1e-9
    // avoids dividing by zero when both bounds coincide.
    card.score = std::fabs(m) / std::max(std::fabs(hi - lo), 1e-9) * std::log(static_cast<double>(members.size()));
    cards.push_back(std::move(card));
  }
}

// Makes a card for each symbol whose costs are a notable part of all costs and also large beside
// its own gross results. The first pass sums the costs of all trades, because each symbol's share
// is measured against that total.
void check_high_fees(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  double total = 0;
  for (TradeRef t : trades) {
    if (t->fees) total += dbl(t->fees);
  }
  // Written as a negation so that NaN stops here too. Past this line the total can be divided by.
  if (!(total > 0)) return;
  std::unordered_map<std::string_view, TradeRefs> found;
  for (TradeRef t : trades) found[t->symbol].push_back(t);
  std::map<std::string_view, TradeRefs> groups;  // byte order of the symbol
  for (auto& [name, refs] : found) groups.emplace(name, std::move(refs));
  for (const auto& [symbol, members] : groups) {
    if (members.size() < kMinGroup) continue;
    double c = 0, a = 0, g = 0;
    for (TradeRef t : members) {
      if (t->fees) c += dbl(t->fees);
      if (t->gross) {
        const double x = dbl(t->gross);
        // Sizes are summed so that gains and losses don't cancel: +100 and -90 give 190 here,
        // while the signed sum for the text is 10.
        a += std::fabs(x);
        g += x;
      }
    }
    // The costs must reach 5 percent of the total and 30 percent of the gross sizes: 60 out of
    // 1000, against gross sizes of 150, gives 0.06 and 0.4 and passes. The test of a comes first,
    // as it is the divisor of the last one.
    if (!(a > 0) || !(c / total >= 0.05) || !(c / a >= 0.3)) continue;
    Insight card = new_card(InsightKind::HighFees, insight_id({"fees", symbol}));
    card.title_it = fmt::format(fmt::runtime(texts::kFeesTitle), symbol);
    // The costs are above 0 here; their text carries no sign.
    std::string costs = signed_money_text(c, input.currency);
    // Removes a single byte, which fits a "+" but not U+2212, which takes three bytes in UTF-8.
    // This holds because c is positive after the share test above.
    costs.erase(0, 1);
    card.description_it = fmt::format(fmt::runtime(texts::kFeesDescription), symbol, costs,
                                      whole_number_text(100 * c / a), whole_number_text(100 * c / total),
                                      signed_money_text(g, input.currency));
    card.evidence.evidence_type = EvidenceType::Observation;
    card.evidence.metric_it = std::string(texts::kFeesMetric);
    card.evidence.value = c / a;
    card.evidence.unit = std::string(texts::kUnitRatio);
    card.evidence.sample_size = count32(members.size());
    card.reliability = Reliability::Low;
    card.limitations_it = {std::string(texts::kFeesDescriptive), std::string(texts::kFeesUnconvertible)};
    set_card_scope(card, members, input);
    set_related_keys(card, members);
    card.filter.symbols = {std::string(symbol)};
    card.sample_size = count32(members.size());
    // The two ratios multiplied, so a symbol ranks high when both are large: 0.06 and 0.4 give
    // 0.24.
    card.score = 10 * (c / total) * (c / a);
    cards.push_back(std::move(card));
  }
}

// Counts the trades that lost clearly more than the risk planned for them, as a share of the
// trades that have an R multiple; trades without one enter neither count.
void check_risk_reward(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  std::size_t m = 0;
  TradeRefs beyond;
  // This is -1.5 as an exact decimal. The comparison below is strict, so a trade at exactly -1.5
  // is not counted.
  const core::Decimal limit = core::Decimal::from_scaled(-15, 1);
  for (TradeRef t : trades) {
    if (!t->r_multiple) continue;
    ++m;
    if (*t->r_multiple < limit) beyond.push_back(t);
  }
  if (m < kMinGroup) return;
  const std::size_t k = beyond.size();
  const double s = static_cast<double>(k) / static_cast<double>(m);
  // Both a count and a share are needed: 2 of 20 is 10 percent but too few, 3 of 20 passes, and 3
  // of 40 falls short with 7.5 percent.
  if (k < 3 || !(s >= 0.1)) return;
  const WilsonBounds w = wilson_bounds_95(count32(k), count32(m));
  Insight card = new_card(InsightKind::UnfavourableRiskReward, insight_id({"rr", count_text(k)}));
  card.title_it = std::string(texts::kRiskTitle);
  card.description_it = fmt::format(fmt::runtime(texts::kRiskDescription), count_it(k), count_it(m), whole_number_text(100 * s));
  card.evidence.evidence_type = EvidenceType::Observation;
  card.evidence.metric_it = std::string(texts::kRiskMetric);
  card.evidence.value = s;
  card.evidence.unit = std::string(texts::kUnitShare);
  card.evidence.test = std::string(texts::kRiskTest);
  card.evidence.ci_low = w.low;
  card.evidence.ci_high = w.high;
  card.evidence.sample_size = count32(m);
  card.reliability = m < 50 ? Reliability::Low : Reliability::Medium;
  card.limitations_it = {std::string(texts::kRiskStopOnly)};
  // The scope and the related keys come from the trades beyond the limit, while the sample size is
  // the number of trades with an R multiple.
  set_card_scope(card, beyond, input);
  set_related_keys(card, beyond);
  card.sample_size = count32(m);
  card.score = 5 * s;
  cards.push_back(std::move(card));
}

// Makes a card when the current drawdown is at least 80 percent of the largest one. The net
// results go in as a series in the order of trades, and each trade must have one.
void check_drawdown(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  std::vector<core::Decimal> values;
  values.reserve(trades.size());
  for (TradeRef t : trades) values.push_back(*t->net);
  const auto dd = realised_drawdown(std::move(values), std::nullopt);
  // Without a positive largest drawdown there is nothing to compare with, and the ratio below
  // would divide by zero.
  if (!dd || !dd->largest.is_positive()) return;
  // d >= 0.8 D, decided exactly as 5d >= 4D: a double 0.8 D may land on
  // either side of a drawdown of exactly 80 %.
  const auto five_d = core::Decimal::checked_mul(dd->current, core::Decimal::from_i64(5));
  const auto four_big = core::Decimal::checked_mul(dd->largest, core::Decimal::from_i64(4));
  // At 80 against 100 both products are 400 and the card is made. A product beyond the decimal
  // range gives no card.
  if (!five_d || !four_big || *five_d < *four_big) return;
  const double big = dd->largest.to_double(), cur = dd->current.to_double();
  const double r = cur / big;
  // The id contains the largest drawdown as a whole number, so a deeper one gives the card a new
  // id.
  Insight card = new_card(InsightKind::DrawdownIncrease, insight_id({"dd", whole_number_text(big)}));
  card.title_it = std::string(texts::kDrawdownTitle);
  card.description_it =
      fmt::format(fmt::runtime(texts::kDrawdownDescription), signed_money_text(-cur, input.currency),
                  whole_number_text(100 * r), signed_money_text(-big, input.currency));
  card.evidence.evidence_type = EvidenceType::Observation;
  card.evidence.metric_it = std::string(texts::kDrawdownMetric);
  card.evidence.value = r;
  card.evidence.unit = std::string(texts::kUnitRatio);
  card.evidence.sample_size = count32(trades.size());
  card.reliability = Reliability::Low;
  card.limitations_it = {std::string(texts::kDrawdownRealised)};
  set_card_scope(card, trades, input);
  set_related_keys(card, trades, 50);
  card.sample_size = count32(trades.size());
  card.score = 3 * r;
  cards.push_back(std::move(card));
}

// Compares the mean net result of long and short trades with a Welch test and makes one card,
// named after the better side.
void check_long_short(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  TradeRefs longs, shorts;
  // A trade that is not long goes to the shorts.
  for (TradeRef t : trades) (t->direction == core::Direction::Long ? longs : shorts).push_back(t);
  const std::vector<double> lv = nets(longs), sv = nets(shorts);
  // The minimum is tested on the lists of net results, so trades without one don't help a side to
  // reach it.
  if (lv.size() < kMinGroup || sv.size() < kMinGroup) return;
  const auto welch = engine::welch_t_test(lv, sv);
  // The negated comparison also refuses a p-value that is NaN.
  if (!welch || !(welch->p < kSignificance)) return;
  const double ml = welch->mean_1, ms = welch->mean_2;
  const bool long_better = ml > ms;
  const std::string_view side = long_better ? "long" : "short";
  Insight card = new_card(InsightKind::LongShortDifference, insight_id({"ls", side}));
  card.title_it = fmt::format(fmt::runtime(texts::kLongShortTitle), side);
  card.description_it = fmt::format(fmt::runtime(texts::kLongShortDescription), signed_money_text(ml, input.currency),
                                    count_it(welch->n_1), signed_money_text(ms, input.currency), count_it(welch->n_2));
  card.evidence.evidence_type = EvidenceType::StatisticalTest;
  card.evidence.metric_it = std::string(texts::kLongShortMetric);
  card.evidence.value = ml;
  card.evidence.baseline = ms;
  card.evidence.unit = input.currency;
  card.evidence.test = std::string(texts::kLongShortTest);
  card.evidence.p_value = welch->p;
  card.evidence.sample_size = welch->n_1;
  card.evidence.baseline_size = welch->n_2;
  // The smaller side sets the reliability, since many trades on one side don't make up for few on
  // the other.
  card.reliability = test_reliability(std::min(welch->n_1, welch->n_2), welch->p);
  card.limitations_it = {std::string(texts::kAssociation), std::string(texts::kLongShortTrend)};
  set_card_scope(card, trades, input);
  set_related_keys(card, long_better ? longs : shorts);
  // The card counts both sides: no side filter, so that what it opens is
  // what it counted (the view's trades).
  card.sample_size = welch->n_1 + welch->n_2;
  // Grows with the logarithm of the difference, so large amounts don't swamp other cards: 20 gives
  // about 3.0, and 1 gives 0, raised to 0.1. The inner floor keeps the logarithm away from zero.
  card.score = std::max(std::log(std::max(std::fabs(ml - ms), 1e-9)), 0.1);
  cards.push_back(std::move(card));
}

// Compares the share of winning trades in the recent window with that in the window before it, by
// a test of two proportions. Without two windows there is no card.
void check_win_rate_change(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  const auto windows = split_recent_windows(trades);
  if (!windows) return;
  auto wins = [](const TradeRefs& w) {
    std::uint32_t x = 0;
    // Trades with any other outcome than a win still count in the window's size, so they lower its
    // rate.
    for (TradeRef t : w) x += t->outcome == core::Outcome::Win ? 1U : 0U;
    return x;
  };
  const std::uint32_t nr = count32(windows->recent.size()), np = count32(windows->previous.size());
  const std::uint32_t xr = wins(windows->recent), xp = wins(windows->previous);
  const auto p = two_proportion_p(xr, nr, xp, np);
  if (!p || !(*p < kSignificance)) return;
  const double pr = static_cast<double>(xr) / nr, pp = static_cast<double>(xp) / np;
  Insight card = new_card(InsightKind::WinRateChange, insight_id({"winrate", count_text(nr)}));
  card.title_it = fmt::format(fmt::runtime(texts::kWinRateTitle), pr > pp ? texts::kWinRateUp : texts::kWinRateDown,
                              count_it(nr));
  card.description_it = fmt::format(fmt::runtime(texts::kWinRateDescription), count_it(nr), one_decimal_it(100 * pr),
                                    one_decimal_it(100 * pp), count_it(np));
  card.evidence.evidence_type = EvidenceType::StatisticalTest;
  card.evidence.metric_it = std::string(texts::kWinRateMetric);
  card.evidence.value = pr;
  card.evidence.baseline = pp;
  card.evidence.unit = std::string(texts::kUnitShare);
  card.evidence.test = std::string(texts::kWinRateTest);
  card.evidence.p_value = *p;
  card.evidence.sample_size = nr;
  card.evidence.baseline_size = np;
  card.reliability = test_reliability(nr, *p);
  card.limitations_it = {std::string(texts::kWinRateAlone), std::string(texts::kAssociation)};
  set_card_scope(card, windows->recent, input);
  set_related_keys(card, windows->recent);
  // Assigns the whole filter, replacing what the card held, so a narrower condition would have to
  // be set after this line.
  card.filter = windows_filter(*windows);
  card.sample_size = nr + np;
  card.score = 10 * std::fabs(pr - pp);
  cards.push_back(std::move(card));
}

namespace {

// Milliseconds to minutes. The close time is dereferenced, so callers test it first.
double holding_minutes(TradeRef t) { return static_cast<double>(*t->close_time - t->open_time) / 60000.0; }

// Serves two mirrored checks: losing trades now held longer, and winning trades now closed sooner.
// The losers flag picks the card's kind, its texts and the direction that counts, and must agree
// with outcome.
void holding_check(const RecentWindows& windows, const InsightsInput& input, core::Outcome outcome, bool losers,
                   std::vector<Insight>& cards) {
  TradeRefs recent_trades;
  std::vector<double> r, p;
  for (TradeRef t : windows.recent) {
    if (t->outcome == outcome && t->close_time) {
      recent_trades.push_back(t);
      r.push_back(holding_minutes(t));
    }
  }
  for (TradeRef t : windows.previous) {
    if (t->outcome == outcome && t->close_time) p.push_back(holding_minutes(t));
  }
  // Counted after filtering by outcome, so a window can be long and still hold too few losses or
  // wins.
  if (r.size() < 15 || p.size() < 15) return;
  const auto mw = engine::mann_whitney_u(r, p);
  if (!mw || !(mw->p < kSignificance)) return;
  const double mr = median_value(r), mp = median_value(p);
  // A significant difference the other way is no finding: losers at a median of 45 minutes after
  // 30 pass, winners with the same medians don't.
  if (losers ? !(mr > mp) : !(mr < mp)) return;
  const InsightKind kind = losers ? InsightKind::LosersHeldLonger : InsightKind::WinnersCutShorter;
  Insight card = new_card(kind, insight_id({losers ? "LosersHeldLonger" : "WinnersCutShorter", count_text(r.size())}));
  card.title_it = std::string(losers ? texts::kLosersTitle : texts::kWinnersTitle);
  card.description_it = fmt::format(fmt::runtime(texts::kHoldingDescription),
                                    losers ? texts::kLosersWord : texts::kWinnersWord, whole_number_text(mr),
                                    whole_number_text(mp), count_it(r.size()), count_it(p.size()));
  card.evidence.evidence_type = EvidenceType::StatisticalTest;
  card.evidence.metric_it = std::string(texts::kHoldingMetric);
  card.evidence.value = mr;
  card.evidence.baseline = mp;
  card.evidence.unit = std::string(texts::kUnitMinutes);
  card.evidence.test = std::string(texts::kMannWhitneyTest);
  card.evidence.p_value = mw->p;
  card.evidence.sample_size = count32(r.size());
  card.evidence.baseline_size = count32(p.size());
  card.reliability = test_reliability(count32(r.size()), mw->p);
  card.limitations_it = {std::string(texts::kAssociation)};
  set_card_scope(card, recent_trades, input);
  set_related_keys(card, recent_trades);
  card.filter = windows_filter(windows);
  // Must follow the assignment above, which would wipe the outcome out again.
  card.filter.outcome = outcome;
  card.sample_size = count32(r.size() + p.size());
  // Twice the relative change of the median: 30 to 45 minutes gives 1. Dividing by at least one
  // minute keeps very short holding times from inflating the score.
  card.score = 2 * std::fabs(mr - mp) / std::max(mp, 1.0);
  cards.push_back(std::move(card));
}

}  // namespace

// Splits the windows once for both checks, which can add two cards, one or none.
void check_holding_times(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  const auto windows = split_recent_windows(trades);
  if (!windows) return;
  holding_check(*windows, input, core::Outcome::Loss, true, cards);
  holding_check(*windows, input, core::Outcome::Win, false, cards);
}

// Looks at whether trades follow each other faster just before a losing streak. It gathers the
// gaps between openings ahead of each streak and compares them with all gaps, so trades must come
// in the order the streaks are to be read in.
void check_losing_streaks(std::span<const TradeRef> trades, const InsightsInput& input, std::vector<Insight>& cards) {
  const std::size_t n = trades.size();
  if (n < 2) return;
  // Needs i of at least 1, as it reads the trade before. Two openings at the same time, or out of
  // order, count as a gap of zero.
  auto gap_before = [&](std::size_t i) {
    const std::int64_t diff = trades[i]->open_time - trades[i - 1]->open_time;
    return diff < 1 ? 0.0 : static_cast<double>(diff) / 60000.0;
  };
  std::vector<std::size_t> starts;  // first positions of the counted streaks
  // The header has no increment: the body moves one trade on, or jumps to the end of a streak so
  // that one streak is not counted again from its second loss.
  for (std::size_t i = 0; i < n;) {
    if (trades[i]->outcome != core::Outcome::Loss) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && trades[j]->outcome == core::Outcome::Loss) ++j;
    // A streak needs three losses and five trades ahead of it. Those five are what the loops below
    // read: a start at 5 uses the gaps of trades 1 to 4 and the trades 0 to 4.
    if (j - i >= 3 && i >= 5) starts.push_back(i);
    i = j;
  }
  const std::size_t k = starts.size();
  if (k < 5) return;
  std::vector<double> before, all;
  TradeRefs card_trades;
  before.reserve(4 * k);
  for (std::size_t s : starts) {
    // Starts lie at least four apart, three losses and one other trade, so no gap enters this list
    // twice.
    for (std::size_t i = s - 4; i <= s - 1; ++i) before.push_back(gap_before(i));
    for (std::size_t i = s - 5; i <= s - 1; ++i) card_trades.push_back(trades[i]);
  }
  all.reserve(n - 1);
  // Includes the gaps already collected ahead of the streaks, so the two samples overlap.
  for (std::size_t i = 1; i < n; ++i) all.push_back(gap_before(i));
  const auto mw = engine::mann_whitney_u(before, all);
  if (!mw || !(mw->p < kSignificance)) return;
  const double mb = median_value(before), ma = median_value(all);
  // Slower trading ahead of the streaks gives no card, however significant it is.
  if (!(mb < ma)) return;
  Insight card = new_card(InsightKind::BeforeLosingStreaks, insight_id({"streak", count_text(k)}));
  card.title_it = std::string(texts::kStreakTitle);
  card.description_it =
      fmt::format(fmt::runtime(texts::kStreakDescription), count_it(k), whole_number_text(mb), whole_number_text(ma));
  card.evidence.evidence_type = EvidenceType::StatisticalTest;
  card.evidence.metric_it = std::string(texts::kStreakMetric);
  card.evidence.value = mb;
  card.evidence.baseline = ma;
  card.evidence.unit = std::string(texts::kUnitMinutes);
  card.evidence.test = std::string(texts::kMannWhitneyTest);
  card.evidence.p_value = mw->p;
  card.evidence.sample_size = count32(4 * k);
  card.evidence.baseline_size = count32(n - 1);
  // Stays Low whatever the p-value, in keeping with the overlap of the samples.
  card.reliability = Reliability::Low;
  card.limitations_it = {std::string(texts::kAssociation), std::string(texts::kStreakNotIndependent)};
  set_card_scope(card, card_trades, input);
  set_related_keys(card, card_trades);
  card.sample_size = count32(4 * k);
  // The relative shortening of the median gap: 15 minutes against 60 gives 0.75. It can't exceed
  // 1, since mb is not negative.
  card.score = (ma - mb) / std::max(ma, 1.0);
  cards.push_back(std::move(card));
}

// Compares the mean net result of the recent window with that of the window before it, and makes a
// card for a significant change in either direction.
void check_performance_change(std::span<const TradeRef> trades, const InsightsInput& input,
                              std::vector<Insight>& cards) {
  const auto windows = split_recent_windows(trades);
  if (!windows) return;
  // Trades without a net result drop out here, so the counts in the title and the id can be lower
  // than the window sizes.
  const std::vector<double> r = nets(windows->recent), p = nets(windows->previous);
  const auto welch = engine::welch_t_test(r, p);
  if (!welch || !(welch->p < kSignificance)) return;
  const double mr = welch->mean_1, mp = welch->mean_2;
  Insight card = new_card(InsightKind::PerformanceChange, insight_id({"perf", count_text(r.size())}));
  card.title_it = fmt::format(fmt::runtime(texts::kPerfTitle), mr > mp ? texts::kPerfBetter : texts::kPerfWorse,
                              count_it(r.size()));
  card.description_it = fmt::format(fmt::runtime(texts::kPerfDescription), signed_money_text(mr, input.currency),
                                    signed_money_text(mp, input.currency), count_it(p.size()));
  card.evidence.evidence_type = EvidenceType::StatisticalTest;
  card.evidence.metric_it = std::string(texts::kPerfMetric);
  card.evidence.value = mr;
  card.evidence.baseline = mp;
  card.evidence.unit = input.currency;
  card.evidence.test = std::string(texts::kPerfTest);
  card.evidence.p_value = welch->p;
  card.evidence.sample_size = welch->n_1;
  card.evidence.baseline_size = welch->n_2;
  card.reliability = test_reliability(welch->n_1, welch->p);
  card.limitations_it = {std::string(texts::kMarketsChange)};
  // The scope and keys describe the recent trades, while the filter and the sample size below take
  // in both windows.
  set_card_scope(card, windows->recent, input);
  set_related_keys(card, windows->recent);
  card.filter = windows_filter(*windows);
  card.sample_size = count32(r.size() + p.size());
  // The formula of check_long_short plus 1, so for the same difference this card scores higher: 20
  // gives about 4.0, and the least possible is 1.1.
  card.score = std::max(std::log(std::max(std::fabs(mr - mp), 1e-9)), 0.1) + 1;
  cards.push_back(std::move(card));
}

}  // namespace kavro::intel
