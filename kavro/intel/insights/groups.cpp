// The comparison groups by hour, weekday, session and instrument, and the
// Welch comparison of each group with the rest of the trades.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>

#include "kavro/core/enums.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/intel/format.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/insights/texts.hpp"

namespace kavro::intel {

// Builds labelled comparison groups from trades already split by hour, weekday, session or symbol,
// and turns the clearest differences into cards. The four builders move the lists over in map
// order and attach a matching filter. compare_groups then tests each large enough group against
// the trades outside it, adjusts the p-values as one family, and passes at most one best and one
// worst group to best_worst_group_card. TradeIndex supplies numbered keys and ready net results,
// so that finding the trades outside a group needs no text hashing.
std::vector<ComparisonGroup> hour_groups(std::map<std::uint32_t, TradeRefs> by_hour) {
  std::vector<ComparisonGroup> out;
  out.reserve(by_hour.size());
  for (auto& [hour, trades] : by_hour) {
    ComparisonGroup g;
    g.key = fmt::format("h{}", hour);
    g.label = fmt::format(fmt::runtime(texts::kHourLabel), hour, hour);
    g.filter.hour_from = static_cast<std::uint8_t>(hour);
    g.filter.hour_to = static_cast<std::uint8_t>(hour);
    // The map was taken by value, so its lists can be moved out instead of copied.
    g.trades = std::move(trades);
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<ComparisonGroup> weekday_groups(std::map<std::uint32_t, TradeRefs> by_weekday) {
  std::vector<ComparisonGroup> out;
  out.reserve(by_weekday.size());
  for (auto& [day, trades] : by_weekday) {
    ComparisonGroup g;
    g.key = fmt::format("d{}", day);
    g.label = std::string(texts::kWeekdayLabelPrefix);
    // The name table starts at 0 and days at 1, so day 1 reads entry 0. A day outside 1 to 7 keeps
    // the bare prefix instead of reading past the table.
    if (day >= 1 && day <= 7) g.label += texts::kWeekdayNames[day - 1];
    g.filter.weekdays = {static_cast<std::uint8_t>(day)};
    g.trades = std::move(trades);
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<ComparisonGroup> session_groups(std::map<std::string, TradeRefs> by_session) {
  std::vector<ComparisonGroup> out;
  out.reserve(by_session.size());
  for (auto& [code, trades] : by_session) {
    ComparisonGroup g;
    g.key = code;
    // A text that is no session code is labelled and filtered as off hours.
    const core::TradingSession s = core::find_code<core::TradingSession>(code).value_or(core::TradingSession::OffHours);
    // There is no default case: a session added to the enum needs its own case here, or its group
    // goes out without a label being set.
    switch (s) {
      case core::TradingSession::Asia:
        g.label = fmt::format(fmt::runtime(texts::kSessionLabel), texts::kSessionAsia);
        break;
      case core::TradingSession::London:
        g.label = fmt::format(fmt::runtime(texts::kSessionLabel), texts::kSessionLondon);
        break;
      case core::TradingSession::NewYork:
        g.label = fmt::format(fmt::runtime(texts::kSessionLabel), texts::kSessionNewYork);
        break;
      case core::TradingSession::LondonNewYork:
        g.label = std::string(texts::kSessionOverlapLabel);
        break;
      case core::TradingSession::OffHours:
        g.label = std::string(texts::kSessionOffLabel);
        break;
    }
    // The filter uses the resolved session while g.key keeps the incoming code, so two unknown
    // codes would still have different keys.
    g.filter.sessions = {s};
    g.trades = std::move(trades);
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<ComparisonGroup> symbol_groups(std::map<std::string, TradeRefs> by_symbol) {
  std::vector<ComparisonGroup> out;
  out.reserve(by_symbol.size());
  for (auto& [symbol, trades] : by_symbol) {
    ComparisonGroup g;
    g.key = symbol;
    g.label = std::string(texts::kSymbolLabelPrefix) + symbol;
    g.filter.symbols = {symbol};
    g.trades = std::move(trades);
    out.push_back(std::move(g));
  }
  return out;
}

namespace {

// Group size is counted in trades, while the minimum for the rest is counted in net values, so
// trades without a result do not help the rest reach it.
constexpr std::size_t kMinGroupTrades = 20;
constexpr std::size_t kMinRestValues = 20;
// Serves both as the rate given to the adjustment and as the cut on the q-values, so the two have
// to change together.
constexpr double kFdrRate = 0.10;

// Keeps a group beside its test. In the test, mean_1 and n_1 belong to the group, mean_2 and n_2
// to the rest, following the argument order of the welch_t_test call.
struct TestedGroup {
  ComparisonGroup group;
  engine::WelchTest welch;
};

// These names are hashed into the card id, so changing one changes the ids of the cards of that
// kind.
std::string_view variant_name(InsightKind kind) {
  switch (kind) {
    case InsightKind::BestHours: return "BestHours";
    case InsightKind::WorstHours: return "WorstHours";
    case InsightKind::BestWeekdays: return "BestWeekdays";
    case InsightKind::WorstWeekdays: return "WorstWeekdays";
    case InsightKind::BestSession: return "BestSession";
    case InsightKind::WorstSession: return "WorstSession";
    case InsightKind::BestAssets: return "BestAssets";
    case InsightKind::WorstAssets: return "WorstAssets";
    default: return core::as_str(kind);
  }
}

// Appends one card for tested[position]. The wording follows the two means and not the kind, so
// the caller must pass a kind that agrees with the direction; compare_groups checks this before
// each call.
void best_worst_group_card(const std::vector<TestedGroup>& tested, const InsightsInput& input, std::string_view phrase,
                           std::size_t position, double q, InsightKind kind, std::vector<Insight>& cards) {
  const TestedGroup& tg = tested[position];
  const ComparisonGroup& g = tg.group;
  // Clamped before narrowing, so a huge count would saturate rather than wrap to a small one.
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(g.trades.size(), UINT32_MAX));
  const double mg = tg.welch.mean_1, mr = tg.welch.mean_2;
  const bool better = mg > mr;

  Insight card;
  card.id = insight_id({variant_name(kind), g.key});
  card.kind = kind;
  card.title_it = fmt::format(fmt::runtime(texts::kGroupTitle), better ? texts::kGroupBetter : texts::kGroupWorse,
                              phrase, g.label);
  card.description_it = fmt::format(fmt::runtime(texts::kGroupDescription), g.label,
                                    signed_money_text(mg, input.currency), signed_money_text(mr, input.currency),
                                    count_it(tg.welch.n_1), count_it(tg.welch.n_2),
                                    better ? texts::kGroupSignificant : texts::kGroupSignificantNegative);
  card.evidence.evidence_type = EvidenceType::StatisticalTest;
  card.evidence.metric_it = std::string(texts::kGroupMetric);
  card.evidence.value = mg;
  card.evidence.baseline = mr;
  card.evidence.unit = input.currency;
  card.evidence.test = std::string(texts::kGroupTest);
  card.evidence.p_value = tg.welch.p;
  card.evidence.q_value = q;
  card.evidence.sample_size = tg.welch.n_1;
  card.evidence.baseline_size = tg.welch.n_2;
  // Size and q-value both limit the grade. With q = 0.004, 60 trades give High but 30 only Medium;
  // with q = 0.07 even 60 trades give Low.
  if (n < 20) {
    card.reliability = Reliability::Insufficient;
  } else if (q < 0.01 && n >= 50) {
    card.reliability = Reliability::High;
  } else if (q < 0.05) {
    card.reliability = Reliability::Medium;
  } else {
    card.reliability = Reliability::Low;
  }
  card.limitations_it = {std::string(texts::kAssociation), std::string(texts::kMarketsChange),
                         std::string(texts::kGroupFewLargeTrades)};
  // Keys and scope come from the group's own trades, so the accounts and period on the card
  // describe the group and not the whole list.
  set_related_keys(card, g.trades);
  set_card_scope(card, g.trades, input);
  card.filter = g.filter;
  card.sample_size = n;
  const double d = std::fabs(mg - mr);
  // Grows with group size, confidence and the logarithm of the difference in means. For n = 100, q
  // = 0.02 and d = 50 it is 4.605 * 0.98 * 3.912, about 17.66. The inner floor keeps zero out of
  // the logarithm; the outer one keeps the factor positive for differences up to about 1.1, so a
  // small difference still ranks by size and q.
  card.score = std::log(static_cast<double>(n)) * (1 - q) * std::max(std::log(std::max(d, 1e-9)), 0.1);
  cards.push_back(std::move(card));
}

}  // namespace

// Numbers the keys in order of first appearance: A, B, A gives 0, 1, 0. Only the base pointer is
// kept, so the input must outlive the index and must not be reallocated.
TradeIndex::TradeIndex(std::span<const engine::AnalysisTrade> input) : base(input.data()), size(input.size()) {
  key_number.resize(size);
  net.resize(size);
  has_net.resize(size);
  // Keys numbered through an open-addressing table of input positions (a
  // node per key would be a million allocations for a million trades): the
  // first trade with a key gives its number to every later one.
  std::size_t slots = 16;
  while (slots < size * 2) slots *= 2;
  constexpr std::uint32_t kFree = UINT32_MAX;
  // The table has at least twice as many slots as trades, so probing always meets a free slot and
  // ends. The slot count is a power of two, which lets a mask stand in for a modulo: 100 trades
  // get 256 slots.
  std::vector<std::uint32_t> table(slots, kFree);
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < size; ++i) {
    const std::string_view key = input[i].key;
    // Starts at the hashed slot and walks on, wrapping at the end, until it meets a free slot or
    // the same key text. Comparing the text keeps different keys apart when their hashes share a
    // slot.
    std::size_t at = hash(key) & (slots - 1);
    while (table[at] != kFree && input[table[at]].key != key) at = (at + 1) & (slots - 1);
    if (table[at] == kFree) {
      // Positions are stored in 32 bits with the largest value reserved for a free slot, so the
      // input must stay below that many trades.
      table[at] = static_cast<std::uint32_t>(i);
      key_number[i] = numbers++;
    } else {
      key_number[i] = key_number[table[at]];
    }
    has_net[i] = input[i].net.has_value() ? 1 : 0;
    // The 0.0 for a missing result is only a filler. Readers must test has_net first, or the trade
    // would count as a break-even one.
    net[i] = input[i].net ? input[i].net->to_double() : 0.0;
  }
}

std::optional<std::size_t> TradeIndex::position(TradeRef t) const {
  // Pointers into the input span compare by address; anything else is not indexed.
  const auto b = reinterpret_cast<std::uintptr_t>(base), p = reinterpret_cast<std::uintptr_t>(t);
  // The range is half open, so the address just past the last trade is rejected. A copy of an
  // indexed trade is not found either, as it lives at another address.
  if (size == 0 || p < b || p >= b + size * sizeof(engine::AnalysisTrade)) return std::nullopt;
  return static_cast<std::size_t>(t - base);
}

void compare_groups(std::span<const TradeRef> trades, std::vector<ComparisonGroup> groups, const InsightsInput& input,
                    InsightKind best, InsightKind worst, std::string_view phrase, std::vector<Insight>& cards) {
  // Builds an index for this one call. Code that compares several groupings of the same input
  // should build it once and use the other overload.
  compare_groups(TradeIndex(input.trades), trades, std::move(groups), input, best, worst, phrase, cards);
}

void compare_groups(const TradeIndex& index, std::span<const TradeRef> trades, std::vector<ComparisonGroup> groups,
                    const InsightsInput& input, InsightKind best, InsightKind worst, std::string_view phrase,
                    std::vector<Insight>& cards) {
  // The rest of a group is every trade whose key is none of the group's
  // keys. Keys are numbered once (equal keys, equal numbers), so each group
  // marks its numbers and the scan of the rest tests a flag instead of
  // hashing a text per trade and group. Trades outside the indexed input
  // (none, as the generator calls it) fall back to their key texts.
  std::vector<std::uint32_t> marked(index.numbers, 0);
  // Each tested group takes a new stamp, so marks left by earlier groups go stale without clearing
  // the array. Stamps in use start at 1, which leaves 0 to mean never marked.
  std::uint32_t stamp = 0;
  // The list's key numbers and results in list order, so that the scan of
  // each group's rest is a tight loop over two arrays.
  constexpr std::uint32_t kNotIndexed = UINT32_MAX;
  std::vector<std::uint32_t> list_key(trades.size(), kNotIndexed);
  std::vector<double> list_net(trades.size(), 0.0);
  std::vector<unsigned char> list_has_net(trades.size(), 0);
  bool all_indexed = true;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (const auto p = index.position(trades[i])) {
      list_key[i] = index.key_number[*p];
      list_net[i] = index.net[*p];
      list_has_net[i] = index.has_net[*p];
    } else {
      all_indexed = false;
    }
  }

  std::vector<TestedGroup> tested;
  std::vector<double> group_sample, rest_sample;
  for (ComparisonGroup& g : groups) {
    // Groups dropped here or further down never enter the p-value family, so they do not make the
    // adjustment stricter for the others.
    if (g.trades.size() < kMinGroupTrades) continue;
    ++stamp;
    group_sample.clear();
    rest_sample.clear();
    std::unordered_set<std::string_view> outside_keys;
    for (TradeRef t : g.trades) {
      if (t->net) group_sample.push_back(t->net->to_double());
      // Runs for trades without a result too: their key still belongs to the group and must keep
      // other trades with that key out of the rest.
      if (const auto p = index.position(t)) {
        marked[index.key_number[*p]] = stamp;
      } else {
        outside_keys.insert(t->key);
      }
    }
    rest_sample.reserve(trades.size());
    // The usual path, where one flag test per trade decides. If the group holds key numbers 3 and
    // 5, a listed trade numbered 3 is skipped and one numbered 4 joins the rest.
    if (all_indexed && outside_keys.empty()) {
      for (std::size_t i = 0; i < trades.size(); ++i) {
        if (list_has_net[i] != 0 && marked[list_key[i]] != stamp) rest_sample.push_back(list_net[i]);
      }
    } else {
      for (std::size_t i = 0; i < trades.size(); ++i) {
        if (list_key[i] != kNotIndexed) {
          if (list_has_net[i] == 0 || marked[list_key[i]] == stamp) continue;
          // A group member outside the index has no number to mark, yet may share its key text
          // with an indexed trade, so the text is checked as well.
          if (!outside_keys.empty() && outside_keys.contains(trades[i]->key)) continue;
          rest_sample.push_back(list_net[i]);
          continue;
        }
        const TradeRef t = trades[i];
        if (!t->net || outside_keys.contains(t->key)) continue;
        bool in_group = false;
        // The listed trade has no number, so its key is compared with each member's text. This
        // also catches indexed members, which outside_keys does not hold.
        for (TradeRef m : g.trades) in_group = in_group || m->key == t->key;
        if (!in_group) rest_sample.push_back(t->net->to_double());
      }
    }
    if (rest_sample.size() < kMinRestValues) continue;
    // The group goes first and the rest second; the card and the direction checks below rely on
    // that order.
    const auto welch = engine::welch_t_test(group_sample, rest_sample);
    if (!welch) continue;
    // Moves the group out, so this entry of groups must not be read afterwards.
    tested.push_back({std::move(g), *welch});
  }
  if (tested.empty()) return;

  std::vector<double> p_values;
  p_values.reserve(tested.size());
  for (const TestedGroup& t : tested) p_values.push_back(t.welch.p);
  // Testing many groups at once makes chance hits likely, so the p-values are adjusted together.
  // For example 0.01, 0.04 and 0.30 become q-values 0.03, 0.06 and 0.30, and the first two pass.
  // Results are read back by position, so adjusted[i] has to belong to tested[i].
  const std::vector<engine::BhAdjusted> adjusted = engine::benjamini_hochberg(p_values, kFdrRate);

  struct Significant {
    std::size_t position;
    double q;
  };
  std::vector<Significant> significant;
  for (std::size_t i = 0; i < tested.size(); ++i) {
    // Strictly below the rate: never the engine's "at most" flag.
    if (adjusted[i].q_value < kFdrRate) significant.push_back({i, adjusted[i].q_value});
  }
  if (significant.empty()) return;
  // Orders by the group's own mean, not by q or by distance from the rest, so the ends of the list
  // are the lowest and highest averages.
  std::stable_sort(significant.begin(), significant.end(), [&](const Significant& a, const Significant& b) {
    return less_nan_last(tested[a.position].welch.mean_1, tested[b.position].welch.mean_1);
  });

  const Significant& top = significant.back();
  // The highest mean may still lie below its rest, when only losing groups are significant; then
  // there is no best card.
  if (tested[top.position].welch.mean_1 > tested[top.position].welch.mean_2) {
    best_worst_group_card(tested, input, phrase, top.position, top.q, best, cards);
  }
  const Significant& bottom = significant.front();
  // With one significant group, top and bottom are the same entry. The two strict conditions
  // exclude each other, so it gives one card and not two.
  if (tested[bottom.position].welch.mean_2 > tested[bottom.position].welch.mean_1) {
    best_worst_group_card(tested, input, phrase, bottom.position, bottom.q, worst, cards);
  }
}

}  // namespace kavro::intel
