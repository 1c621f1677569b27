// The order of the checks, the small-sample card and the final ordering.
#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "kavro/core/enums.hpp"
#include "kavro/intel/format.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/texts.hpp"

namespace kavro::intel {
namespace {

// Turns a trade history into an ordered list of insight cards. With fewer evaluable trades than
// kMinEvaluableTrades the list is one card that says so. Otherwise the trades are split by local
// hour, weekday, session and symbol, each split goes through compare_groups, and the check
// functions then receive the same card vector. The final stable sort keeps append order for ties,
// so the order of these calls shows in the result. generate_insights wraps this and adds the
// excluded-trades note last.
Insight sample_too_small_card(std::span<const TradeRef> trades, const InsightsInput& input) {
  const std::size_t n = trades.size();
  Insight card;
  card.kind = InsightKind::SampleTooSmall;
  card.id = insight_id({"sample", std::to_string(n)});
  card.title_it = std::string(texts::kSampleTitle);
  card.description_it = fmt::format(fmt::runtime(texts::kSampleDescription), count_it(n), kMinEvaluableTrades);
  card.evidence.evidence_type = EvidenceType::Observation;
  card.evidence.metric_it = std::string(texts::kSampleMetric);
  card.evidence.value = static_cast<double>(n);
  card.evidence.baseline = static_cast<double>(kMinEvaluableTrades);
  card.evidence.unit = std::string(texts::kUnitTrade);
  card.evidence.sample_size = static_cast<std::uint32_t>(n);
  card.reliability = Reliability::Insufficient;
  card.sample_size = static_cast<std::uint32_t>(n);
  // This card is returned alone, before the sort, so its score ranks it against nothing.
  card.score = 0;
  set_card_scope(card, trades, input);
  set_related_keys(card, trades);
  return card;
}

// Grades sort by enum value, so the declaration order of Reliability decides which grade is listed
// first.
int rank(Reliability r) { return static_cast<int>(r); }

std::vector<Insight> generate_insight_cards(const InsightsInput& input);

}  // namespace

void note_excluded_trades(std::vector<Insight>& cards, const engine::ExcludedTrades& excluded) {
  if (excluded.count == 0) return;
  const std::string reason = engine::excluded_trades_reason(excluded);
  for (Insight& card : cards) card.limitations_it.push_back(reason);
}

std::vector<Insight> generate_insights(const InsightsInput& input) {
  std::vector<Insight> cards = generate_insight_cards(input);
  // Counts over the whole input rather than the evaluable list, and runs after both return paths,
  // so the small-sample card carries the note as well.
  note_excluded_trades(cards, engine::excluded_closed_trades(input.trades));
  return cards;
}

namespace {

std::vector<Insight> generate_insight_cards(const InsightsInput& input) {
  const TradeRefs trades = evaluable_trades(input.trades);
  if (trades.size() < kMinEvaluableTrades) return {sample_too_small_card(trades, input)};

  std::vector<Insight> cards;
  {
    // Collected in flat tables first (hours, weekdays and sessions are small
    // numbers; symbols hashed), then moved into maps ordered by the value.
    std::array<TradeRefs, 24> hours;
    // Weekdays run from 1 to 7 and index this table directly; slot 0 is left out when the lists
    // are moved on.
    std::array<TradeRefs, 8> weekdays;
    std::array<TradeRefs, 5> sessions;
    // The keys are views into the trades' own symbol text, so the input must stay alive until they
    // are copied into by_symbol.
    std::unordered_map<std::string_view, TradeRefs> symbols;
    for (TradeRef t : trades) {
      const LocalHourWeekday local = local_hour_weekday(t->open_time, input.timezone);
      hours[local.hour % 24].push_back(t);
      weekdays[local.weekday % 8].push_back(t);
      // The explorer's "london" and "new_york" take the overlap too: so do
      // their groups, so that a card's filter reopens the trades it counted.
      const core::TradingSession session = core::trading_session_of_ms(t->open_time);
      sessions[static_cast<std::size_t>(session) % 5].push_back(t);
      // One overlap trade lands in three lists, so the session group sizes can add up to more than
      // trades.size().
      if (session == core::TradingSession::LondonNewYork) {
        sessions[static_cast<std::size_t>(core::TradingSession::London)].push_back(t);
        sessions[static_cast<std::size_t>(core::TradingSession::NewYork)].push_back(t);
      }
      symbols[t->symbol].push_back(t);
    }
    std::map<std::uint32_t, TradeRefs> by_hour, by_weekday;
    std::map<std::string, TradeRefs> by_session, by_symbol;
    for (std::uint32_t h = 0; h < 24; ++h) {
      if (!hours[h].empty()) by_hour.emplace(h, std::move(hours[h]));
    }
    for (std::uint32_t d = 1; d <= 7; ++d) {
      if (!weekdays[d].empty()) by_weekday.emplace(d, std::move(weekdays[d]));
    }
    for (std::size_t s = 0; s < sessions.size(); ++s) {
      if (!sessions[s].empty()) {
        by_session.emplace(std::string(core::as_str(static_cast<core::TradingSession>(s))), std::move(sessions[s]));
      }
    }
    // Hash order is not fixed by the standard. Going through the ordered map gives the groups, and
    // so cards with equal means, the same order on each run.
    for (auto& [symbol, refs] : symbols) by_symbol.emplace(std::string(symbol), std::move(refs));
    // Built once over the full input and shared by the four comparisons, since numbering the keys
    // is the costly part.
    const TradeIndex index(input.trades);
    compare_groups(index, trades, hour_groups(std::move(by_hour)), input, InsightKind::BestHours, InsightKind::WorstHours,
                   texts::kPhraseHours, cards);
    compare_groups(index, trades, weekday_groups(std::move(by_weekday)), input, InsightKind::BestWeekdays,
                   InsightKind::WorstWeekdays, texts::kPhraseWeekdays, cards);
    compare_groups(index, trades, session_groups(std::move(by_session)), input, InsightKind::BestSession,
                   InsightKind::WorstSession, texts::kPhraseSessions, cards);
    compare_groups(index, trades, symbol_groups(std::move(by_symbol)), input, InsightKind::BestAssets,
                   InsightKind::WorstAssets, texts::kPhraseAssets, cards);
  }
  check_strategies(trades, input, cards);
  check_high_fees(trades, input, cards);
  check_risk_reward(trades, input, cards);
  check_win_rate_change(trades, input, cards);
  check_drawdown(trades, input, cards);
  check_holding_times(trades, input, cards);
  check_long_short(trades, input, cards);
  check_losing_streaks(trades, input, cards);
  check_performance_change(trades, input, cards);

  // Stable, with a total order: grade first, then score descending, NaN last.
  std::stable_sort(cards.begin(), cards.end(), [](const Insight& a, const Insight& b) {
    if (rank(a.reliability) != rank(b.reliability)) return rank(a.reliability) < rank(b.reliability);
    // Negating both sides turns ascending into descending: scores 5 and 2 compare as -5 and -2, so
    // 5 comes first. A negated NaN is still NaN and stays last.
    return less_nan_last(-a.score, -b.score);
  });
  return cards;
}

}  // namespace

}  // namespace kavro::intel
