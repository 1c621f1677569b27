// Ranking answers: the selection split into groups of one kind, each group's
// figure from its own statistics summary, the groups ordered by it.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <fmt/core.h>

#include "kavro/core/enums.hpp"
#include "kavro/core/unicode_props.hpp"
#include "kavro/intel/answer/answer_detail.hpp"
#include "kavro/intel/answer/formatting.hpp"
#include "kavro/intel/format.hpp"

namespace kavro::intel {
namespace {

// The noun for one group, in lower case because it also stands mid-sentence; answer_ranking
// capitalises it where it opens a sentence or heads a column.
std::string_view group_word(PlanGroupBy g) {
  switch (g) {
    case PlanGroupBy::Account: return "conto";
    case PlanGroupBy::Symbol: return "strumento";
    case PlanGroupBy::Strategy: return "strategia";
    case PlanGroupBy::Session: return "sessione";
    case PlanGroupBy::Hour: return "fascia oraria";
    case PlanGroupBy::Weekday: return "giorno della settimana";
    case PlanGroupBy::Direction: return "direzione";
    case PlanGroupBy::Market: return "mercato";
  }
  // Reached only by a value outside the enumerators listed above.
  return "";
}

// The names the pages give the markets, so that an answer names a market as
// the page beside it does.
std::string_view market_name(core::MarketType m) {
  switch (m) {
    case core::MarketType::Spot: return "Spot";
    case core::MarketType::Margin: return "Margine";
    case core::MarketType::Perpetual: return "Perpetui";
    case core::MarketType::Futures: return "Futures";
    case core::MarketType::Options: return "Opzioni";
    case core::MarketType::Forex: return "Forex";
    case core::MarketType::Cfd: return "CFD";
    case core::MarketType::Stocks: return "Azioni";
    case core::MarketType::Etf: return "ETF";
    case core::MarketType::Bonds: return "Obbligazioni";
    case core::MarketType::Other: return "Altro";
  }
  return "Altro";
}

// One row of the comparison before its figure is known: the filter that selects the same kind of
// trades, the text shown, and the trades in the order of the selection.
struct Group {
  core::TradeFilter filter;
  std::string label;
  TradeRefs trades;
};

// Puts each selected trade under a text key and, when the key is new, sets the label and filter
// from that first trade. The map's key order matters later: it is the order in which
// answer_ranking meets the groups, and so decides between equal figures.
void group_trades(PlanGroupBy by, const AnswerState& s, std::map<std::string, Group>& groups) {
  const AnswerContext& ctx = s.context;
  for (const TradeRef t : s.selection) {
    // Sessions named in the question are compared among themselves: each
    // holds its own trades and the London/New York overlap it shares, as its
    // filter does, and no other session gets a row.
    if (by == PlanGroupBy::Session && !s.plan.sessions.empty()) {
      // With London and New York both named, an overlap trade is added to both groups, so the
      // group counts can add up to more than the selection. A trade of the overlap session itself
      // matches directly when that session is named.
      const core::TradingSession own = core::trading_session_of_ms(t->open_time);
      for (const core::TradingSession named : s.plan.sessions) {
        const bool shared = own == core::TradingSession::LondonNewYork &&
                            (named == core::TradingSession::London || named == core::TradingSession::NewYork);
        if (own != named && !shared) continue;
        auto [it, fresh] = groups.try_emplace(std::string(core::as_str(named)));
        if (fresh) {
          it->second.label = session_label(named);
          it->second.filter.sessions = {named};
        }
        it->second.trades.push_back(t);
      }
      continue;
    }
    std::string key;
    switch (by) {
      case PlanGroupBy::Account: key = t->account_id.to_string(); break;
      case PlanGroupBy::Symbol: key = t->symbol; break;
      case PlanGroupBy::Strategy: {
        const auto it = ctx.journal_strategies.find(t->key);
        // This continue belongs to the loop over the trades, not to the switch: a trade with no
        // strategy in the journal joins no group.
        if (it == ctx.journal_strategies.end()) continue;
        key = it->second;
        break;
      }
      case PlanGroupBy::Session: key = core::as_str(core::trading_session_of_ms(t->open_time)); break;
      // Two digits make text order equal to hour order: "09" sorts before "10", where a bare "9"
      // would come after it.
      case PlanGroupBy::Hour: key = fmt::format("{:02}", core::local_hour_of_ms(t->open_time, ctx.timezone)); break;
      // Shifted by one so that the key has the numbering of the plan's named weekday, which
      // answer_named_weekday turns into text to find its group.
      case PlanGroupBy::Weekday: key = fmt::format("{}", core::local_weekday_of_ms(t->open_time, ctx.timezone) + 1); break;
      case PlanGroupBy::Direction: key = core::as_str(t->direction); break;
      case PlanGroupBy::Market: key = core::as_str(t->market); break;
    }
    auto [it, fresh] = groups.try_emplace(key);
    Group& g = it->second;
    // The label and filter are written once per group. The trades that follow share the key, so
    // the values taken from the first one hold for them too.
    if (fresh) {
      switch (by) {
        case PlanGroupBy::Account: {
          const auto label = ctx.account_labels.find(t->account_id);
          // An account without a label is shown by its id text, which is also its key.
          g.label = label != ctx.account_labels.end() ? label->second : key;
          g.filter.account_ids = {t->account_id};
          break;
        }
        case PlanGroupBy::Symbol:
          g.label = key;
          g.filter.symbols = {key};
          break;
        case PlanGroupBy::Strategy:
          g.label = key;
          g.filter.strategies = {key};
          break;
        case PlanGroupBy::Session: {
          const core::TradingSession session = core::trading_session_of_ms(t->open_time);
          g.label = session_label(session);
          g.filter.sessions = {session};
          break;
        }
        case PlanGroupBy::Hour: {
          const auto hour = static_cast<std::uint8_t>(core::local_hour_of_ms(t->open_time, ctx.timezone));
          // Hour 9 gives "09:00–09:59"; the filter names that same hour as both its start and its
          // end.
          g.label = fmt::format("{:02}:00\u2013{:02}:59", hour, hour);
          g.filter.hour_from = hour;
          g.filter.hour_to = hour;
          break;
        }
        case PlanGroupBy::Weekday: {
          const int day = core::local_weekday_of_ms(t->open_time, ctx.timezone);
          g.label = weekday_name(day + 1);
          g.filter.weekdays = {static_cast<std::uint8_t>(day + 1)};
          break;
        }
        case PlanGroupBy::Direction:
          g.label = key;
          g.filter.direction = t->direction;
          break;
        case PlanGroupBy::Market:
          g.label = market_name(t->market);
          g.filter.markets = {t->market};
          break;
      }
    }
    g.trades.push_back(t);
  }
}

// "più alto" or "più basso", agreeing with the figure's label ("durata
// media più alta", "costi totali più alti"); a loss, ranked by its size,
// is the largest or the smallest, which its negative figure leaves plain.
std::string_view highest_lowest(PlanMetric metric, bool desc) {
  switch (metric) {
    case PlanMetric::AvgLoss: return desc ? "più grande" : "più piccola";
    case PlanMetric::AvgDuration:
    case PlanMetric::AvgWin: return desc ? "più alta" : "più bassa";
    case PlanMetric::Fees: return desc ? "più alti" : "più bassi";
    default: return desc ? "più alto" : "più basso";
  }
}

// "Quanto guadagno il lunedì?": the sentence and the evidence are the named
// day's row; the table still compares every day.
void answer_named_weekday(const AnswerState& s, const std::map<std::string, Group>& groups,
                          std::span<const RankingGroup> ranked, QuestionAnswer& answer) {
  // Needs a plan with a named weekday, which answer_ranking checks before the call.
  const std::uint8_t day = *s.plan.named_weekday;
  const std::string_view name = weekday_name(day);
  const std::string label = core::capitalize_first(metric_label(s.plan.metric.value_or(PlanMetric::NetPnl)));
  // The key must be built as group_trades builds it, the bare day number, or the day would look as
  // if it had no trades.
  const auto it = groups.find(fmt::format("{}", day));
  // No group means no trade on that day, so the sample size and keys that answer held for the
  // wider selection are cleared.
  if (it == groups.end()) {
    answer.text_it = fmt::format("Nessuna operazione chiusa di {} ({}).", name, s.scope);
    answer.evidence.sample_size = 0;
    answer.evidence.trade_keys.clear();
  } else {
    const Group& g = it->second;
    // Ranked rows carry no map key, so the row is found by its label. It is missing when
    // rank_group had no figure for the day, and the sentence then says that the metric can't be
    // computed.
    const auto row = std::ranges::find(ranked, g.label, &RankingGroup::label);
    // A plan without a metric doesn't equal TradeCount, so it takes the general sentence with net
    // P&L, the default used for the label above.
    if (row != ranked.end() && s.plan.metric == PlanMetric::TradeCount) {
      // The count is the answer: said once.
      answer.text_it = row->trade_count == 1
                           ? fmt::format("Di {} hai chiuso 1 operazione ({}).", name, s.scope)
                           : fmt::format("Di {} hai chiuso {} operazioni ({}).", name, row->value_text, s.scope);
    } else if (row == ranked.end()) {
      answer.text_it = fmt::format("{} di {} non calcolabile su questi dati ({}; {}).", label, name,
                                   trades_it(g.trades.size()), s.scope);
    } else {
      answer.text_it = fmt::format("{} di {}: {} ({}; {}).", label, name, row->value_text,
                                   trades_it(row->trade_count), s.scope);
    }
    // The count is limited before the cast, because a larger one would wrap around in 32 bits.
    answer.evidence.sample_size = static_cast<std::uint32_t>(std::min<std::size_t>(g.trades.size(), UINT32_MAX));
    answer.evidence.trade_keys.clear();
    // Walks the group from its last trade backwards and stops at kMaxEvidenceKeys, so a long group
    // keeps the keys at the end of its selection order.
    for (std::size_t i = 0; i < g.trades.size() && i < kMaxEvidenceKeys; ++i) {
      answer.evidence.trade_keys.push_back(g.trades[g.trades.size() - 1 - i]->key);
    }
    answer.evidence.filter = row_filter(answer.evidence.filter, g.filter);
    // The same threshold as in answer_ranking, here applied to the named day instead of the first
    // group; answer_ranking leaves its own note out in that case.
    if (g.trades.size() <= 19) {
      answer.notes_it.push_back(fmt::format(
          "Campione ridotto ({}): il confronto ha bassa affidabilità statistica.", trades_it(g.trades.size())));
    }
  }
}

}  // namespace

// Builds a full statistics summary from the group's trades alone and reads one metric from it. The
// result is empty when that metric has no value for these trades, and the caller then leaves the
// group out of the ranking.
std::optional<RankingGroup> rank_group(const core::TradeFilter& filter, const std::string& label,
                                       std::span<const TradeRef> trades, const AnswerContext& context,
                                       PlanMetric metric) {
  const engine::StatsSummary summary = summary_of_trades(trades, context.timezone);
  auto value = metric_value_text(summary, metric, context.currency);
  if (!value) return std::nullopt;
  return RankingGroup{filter, label, std::move(value->text), value->value, trades.size()};
}

// Turns the first count groups, in the order given, into rows of label, figure and number of
// trades. Each row's filter is built from the base filter and the group's own, so it describes
// that group within the question's scope.
std::vector<AnswerRow> group_table_rows(std::span<const RankingGroup> groups, std::size_t count,
                                        const core::TradeFilter& base) {
  std::vector<AnswerRow> rows;
  for (std::size_t i = 0; i < groups.size() && i < count; ++i) {
    const RankingGroup& g = groups[i];
    AnswerRow row;
    row.cells = {g.label, g.value_text, fmt::format("{}", g.trade_count)};
    row.filter = row_filter(base, g.filter);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Groups the selection, computes a figure for each group, sorts, and then writes the sentence from
// the first group and the table from the leading ones. Without a metric or a grouping in the plan
// it compares net P&L by symbol.
void answer_ranking(const AnswerState& s, QuestionAnswer& answer) {
  const PlanMetric metric = s.plan.metric.value_or(PlanMetric::NetPnl);
  const PlanGroupBy by = s.plan.group_by.value_or(PlanGroupBy::Symbol);
  const std::string_view label = metric_label(metric);
  const std::string_view word = group_word(by);

  std::map<std::string, Group> groups;
  group_trades(by, s, groups);
  std::vector<RankingGroup> ranked;
  ranked.reserve(groups.size());
  for (const auto& [key, g] : groups) {
    // A group whose metric can't be computed is dropped here, so ranked can be shorter than
    // groups, or empty.
    if (auto r = rank_group(g.filter, g.label, g.trades, s.context, metric)) ranked.push_back(std::move(*r));
  }
  // Costs and losses rank by their size, as the drawdown (held as a size)
  // does: the highest average loss is the largest one, whatever its sign.
  const bool by_magnitude = metric == PlanMetric::Fees || metric == PlanMetric::AvgLoss;
  // With average losses of -10 and -30 the sizes 10 and 30 are compared, so descending order puts
  // -30 first. Other metrics compare signed values. The stable sort leaves equal figures in key
  // order.
  std::ranges::stable_sort(ranked, [&](const RankingGroup& a, const RankingGroup& b) {
    return by_magnitude ? std::fabs(a.value) < std::fabs(b.value) : a.value < b.value;
  });
  const bool desc = s.plan.order == SortOrder::Desc;
  // Reversing the whole list also reverses ties: A and B at 5 and C at 9 become C, B, A.
  if (desc) std::ranges::reverse(ranked);

  const bool named_day = by == PlanGroupBy::Weekday && s.plan.named_weekday;
  // Runs before the check for an empty ranking, since the named day needs its sentence even when
  // no group has a figure.
  if (named_day) answer_named_weekday(s, groups, ranked, answer);
  if (ranked.empty()) {
    // For a named day the sentence is already written and must not be replaced.
    if (!named_day) answer.text_it = fmt::format("Non ci sono dati sufficienti per confrontare {} ({}).", label, s.scope);
    return;
  }
  const RankingGroup& first = ranked.front();
  if (!named_day && metric == PlanMetric::TradeCount) {
    // The figure is the group's count: said once.
    answer.text_it = fmt::format("{} con {} operazioni chiuse: {} ({}; {}).", core::capitalize_first(word),
                                 desc ? "più" : "meno", first.label, first.value_text, s.scope);
  } else if (!named_day) {
    answer.text_it = fmt::format("{} con {} {}: {} ({} \u2014 {}; {}).", core::capitalize_first(word), label,
                                 highest_lowest(metric, desc), first.label, first.value_text,
                                 trades_it(first.trade_count), s.scope);
  }
  // From 20 trades on there is no note. It looks at the first group only, the one the sentence
  // names.
  if (first.trade_count <= 19 && !named_day) {
    answer.notes_it.push_back(fmt::format(
        "Campione ridotto ({}): il confronto ha bassa affidabilità statistica.", trades_it(first.trade_count)));
  }
  // A limit raises the table above five rows but never takes it below: 3 gives 5 rows and 8 gives
  // 8. Without a limit there are 10.
  const std::size_t rows = s.plan.limit ? std::max<std::size_t>(*s.plan.limit, 5) : 10;
  AnswerTable table;
  // The order of the columns must match the cells that group_table_rows writes.
  table.columns = {core::capitalize_first(word), core::capitalize_first(label), "Operazioni"};
  table.rows = group_table_rows(ranked, rows, answer.evidence.filter);
  answer.table = std::move(table);
  answer.evidence.method_it = fmt::format("Metrica calcolata separatamente per ogni {} dal motore analitico.", word);
}

}  // namespace kavro::intel
