/*
 * Turns a query plan and a list of trades into an Italian answer with its evidence.
 * answer_question selects the closed trades in scope, fills in default evidence and passes both on
 * in an AnswerState to one function per intent, which writes the text and may replace parts of the
 * evidence. The selection holds pointers into the caller's trades, so these must stay in place
 * during the call. Trades without a net result are kept apart and reported in a note, except when
 * the question is just a count.
 */
#include "kavro/intel/answer/answer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include <fmt/core.h>

#include "kavro/core/enums.hpp"
#include "kavro/core/unicode_props.hpp"
#include "kavro/intel/answer/answer_detail.hpp"
#include "kavro/intel/answer/formatting.hpp"
#include "kavro/intel/format.hpp"
#include "kavro/intel/insights/insights.hpp"

namespace kavro::intel {

namespace {

// Complete gives an empty text; answer_metric asks for a word just when the quality is something
// else.
std::string_view quality_word(core::DataQuality q) {
  switch (q) {
    case core::DataQuality::Partial: return "parziale";
    case core::DataQuality::Estimated: return "stimata (conversioni valutarie stimate o stablecoin alla pari)";
    case core::DataQuality::Unavailable: return "non disponibile";
    case core::DataQuality::Complete: break;
  }
  return "";
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The match works one way: a trade in the overlap is selected by London or New York, but asking
// for the overlap alone does not bring in trades of London or New York.
bool session_selected(core::TradingSession s, std::span<const core::TradingSession> wanted) {
  for (const core::TradingSession w : wanted) {
    if (s == w) return true;
    // The overlap counts for both of its sessions.
    if (s == core::TradingSession::LondonNewYork &&
        (w == core::TradingSession::London || w == core::TradingSession::NewYork)) {
      return true;
    }
  }
  return false;
}

// Describes the scope for the reader: the period first, then just the conditions the plan sets, as
// in "<period> · strumenti: BTCUSDT, ETHUSDT". Every answer text puts it in brackets.
std::string scope_text(const QueryPlan& plan, const AnswerContext& context) {
  std::vector<std::string> parts;
  parts.push_back(context.period_label);
  if (!plan.accounts.empty()) parts.push_back("conti: " + join(plan.accounts, ", "));
  if (!plan.symbols.empty()) parts.push_back("strumenti: " + join(plan.symbols, ", "));
  if (!plan.sessions.empty()) {
    std::vector<std::string> labels;
    for (const core::TradingSession s : plan.sessions) labels.emplace_back(session_label(s));
    parts.push_back("sessione: " + join(labels, ", "));
  }
  if (!plan.weekdays.empty()) {
    std::vector<std::string> days;
    for (const std::uint8_t d : plan.weekdays) days.emplace_back(weekday_name(d));
    parts.push_back("giorni: " + join(days, ", "));
  }
  if (plan.direction) parts.push_back(fmt::format("solo {}", core::as_str(*plan.direction)));
  return join(parts, " \u00b7 ");
}

// The summary's reason without its own "non calcolabile", which the
// sentence already says.
std::string_view reason_alone(std::string_view note) {
  // "Non calcolabile: nessuna perdita" becomes "nessuna perdita". The result is a view into the
  // note, so the note must outlive it.
  for (const std::string_view lead : {"Non calcolabile: ", "non calcolabile: "}) {
    if (note.starts_with(lead)) return note.substr(lead.size());
  }
  return note;
}

void answer_metric(const AnswerState& s, QuestionAnswer& answer) {
  // A plan that names no metric is answered with the net P&L.
  const PlanMetric metric = s.plan.metric.value_or(PlanMetric::NetPnl);
  answer.evidence.method_it = "Calcolato dal motore analitico di Kavro sulle operazioni chiuse del perimetro.";
  if (metric == PlanMetric::TradeCount) {
    // The count is the answer: said once, and of every closed trade of the
    // scope whatever its currency (the selection holds them all).
    const std::size_t n = s.selection.size();
    answer.text_it = n == 1 ? fmt::format("Hai chiuso 1 operazione ({}).", s.scope)
                            : fmt::format("Hai chiuso {} operazioni ({}).", count_it(n), s.scope);
    // Returns before any summary is made: a count's selection may hold trades without a net, which
    // the figures below are not meant to see.
    return;
  }
  const engine::StatsSummary summary = summary_of_trades(s.selection, s.context.timezone);
  const std::string label = core::capitalize_first(metric_label(metric));
  if (const auto value = metric_value_text(summary, metric, s.context.currency)) {
    answer.text_it = fmt::format("{}: {} su {} ({}).", label, value->text, trades_it(s.selection.size(), true), s.scope);
  } else {
    std::string suffix;
    if (metric == PlanMetric::ProfitFactor || metric == PlanMetric::MaxDrawdown || metric == PlanMetric::AvgWin ||
        metric == PlanMetric::AvgLoss) {
      // For these four metrics the summary's own reason is added. With winning trades alone, the
      // profit factor ends in ": nessuna perdita"; other metrics just say that they can't be
      // computed.
      if (const auto& reason = summary.metric(summary_key(metric)).note_it) suffix = fmt::format(": {}", reason_alone(*reason));
    }
    answer.text_it = fmt::format("{} non calcolabile su questi dati ({}){}.", label, s.scope, suffix);
  }
  if (summary.quality != core::DataQuality::Complete) {
    std::string suffix;
    // The selection holds only trades with a result: the ones left out are
    // the scope's, counted beside it.
    if (s.excluded.count > 0) {
      suffix = fmt::format("; {} operazioni escluse per P&L non convertibile", count_it(s.excluded.count));
    }
    answer.notes_it.push_back(fmt::format("Qualità dei dati: {}{}.", quality_word(summary.quality), suffix));
  }
}

// Lists the best or worst trades by net result. Each selected trade must have a net, as the
// comparison reads it unchecked; answer_question ensures this, since it admits trades without one
// just for counts under the Metric and Ranking intents.
void answer_top_trades(const AnswerState& s, QuestionAnswer& answer) {
  const std::size_t n = s.selection.size();
  // Capped at the number of trades, since the partial sort must not be given a middle point past
  // the end of the list.
  const std::size_t k = std::min<std::size_t>(s.plan.limit.value_or(10), n);
  const bool desc = s.plan.order == SortOrder::Desc;
  // A stable ascending sort reversed for desc is the order (net, position)
  // ascending, or both descending: a partial sort on that total order gives
  // the same first k.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  const auto before = [&](std::size_t a, std::size_t b) {
    const int c = core::Decimal::compare(*s.selection[a]->net, *s.selection[b]->net);
    if (c != 0) return desc ? c > 0 : c < 0;
    // Equal nets fall back on position, so the order never depends on the sort. For nets 5, 9, 9
    // at positions 0, 1, 2, descending gives 2, 1, 0 and ascending 0, 1, 2.
    return desc ? a > b : a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), before);
  TradeRefs listed;
  listed.reserve(k);
  for (std::size_t i = 0; i < k; ++i) listed.push_back(s.selection[order[i]]);

  // One trade is the best or the worst one, not "le 1 operazioni".
  answer.text_it = k == 1 ? fmt::format("L'operazione {} per P&L netto ({}).", desc ? "migliore" : "peggiore", s.scope)
                          : fmt::format("Le {} operazioni {} per P&L netto ({}).", count_it(k),
                                        desc ? "migliori" : "peggiori", s.scope);
  AnswerTable table;
  table.columns = {"Chiusura", "Conto", "Strumento", "Direzione", "P&L netto"};
  table.rows = trade_table_rows(listed, s.context);
  answer.table = std::move(table);
  // Drops the default keys, taken from the end of the selection, so that the evidence names the
  // trades of the table in the same order. The sample size stays that of the whole selection.
  answer.evidence.trade_keys.clear();
  for (const TradeRef t : listed) answer.evidence.trade_keys.push_back(t->key);
  answer.evidence.method_it = "Ordinamento delle operazioni chiuse per P&L netto nella valuta di riferimento.";
}

void answer_insights(const AnswerState& s, QuestionAnswer& answer) {
  // The generator takes trades and not pointers, so the selection is copied into one run, which
  // stays alive until the call returns. The list may be empty: this is the one intent that runs
  // without trades.
  std::vector<engine::AnalysisTrade> copies;
  copies.reserve(s.selection.size());
  for (const TradeRef t : s.selection) copies.push_back(*t);
  InsightsInput input;
  input.trades = copies;
  input.currency = s.context.currency;
  input.account_labels = s.context.account_labels;
  input.journal_strategies = s.context.journal_strategies;
  input.timezone = s.context.timezone;
  answer.insights = generate_insights(input);
  // The trades left out are not in the input, so the generator can't know of them; they are noted
  // on its insights afterwards.
  note_excluded_trades(answer.insights, s.excluded);
  answer.text_it = fmt::format("Ho trovato {} insight ({}), ordinati per affidabilità e rilevanza.",
                               answer.insights.size(), s.scope);
  answer.evidence.method_it = "Test statistici con soglie minime di campione e correzione per confronti multipli.";
}

}  // namespace

std::string_view session_label(core::TradingSession s) {
  switch (s) {
    case core::TradingSession::Asia: return "Asia";
    case core::TradingSession::London: return "Londra";
    case core::TradingSession::NewYork: return "New York";
    case core::TradingSession::LondonNewYork: return "sovrapposizione Londra/New York";
    case core::TradingSession::OffHours: return "fuori sessione";
  }
  return "";
}

// Days run from 1 for Monday to 7 for Sunday, as in the plan. The remainder keeps the index inside
// the table: 8 comes round to "lunedì".
std::string_view weekday_name(int day) {
  static constexpr std::array<std::string_view, 7> kWeekdays = {"lunedì",  "martedì", "mercoledì", "giovedì",
                                                                "venerdì", "sabato",  "domenica"};
  return kWeekdays[static_cast<std::size_t>(day - 1) % kWeekdays.size()];
}

// The labels start in lower case where the word allows it, to fit inside a sentence; answer_metric
// capitalizes the first letter when the label opens one.
std::string_view metric_label(PlanMetric metric) {
  switch (metric) {
    case PlanMetric::NetPnl: return "P&L netto";
    case PlanMetric::GrossPnl: return "P&L lordo";
    case PlanMetric::Fees: return "costi totali (commissioni, funding, swap)";
    case PlanMetric::WinRate: return "win rate";
    case PlanMetric::ProfitFactor: return "profit factor";
    case PlanMetric::Expectancy: return "risultato medio per trade (expectancy)";
    case PlanMetric::TradeCount: return "numero di operazioni chiuse";
    case PlanMetric::AvgDuration: return "durata media";
    case PlanMetric::MaxDrawdown: return "massimo drawdown";
    case PlanMetric::AvgWin: return "vincita media";
    case PlanMetric::AvgLoss: return "perdita media";
  }
  return "";
}

std::string_view metric_catalogue_key(PlanMetric metric) { return summary_key(metric); }

// Folds just A to Z. Bytes of accented letters must match exactly, so "È" and "è" differ. The size
// check comes first because the loop indexes both texts with one counter.
bool equals_ascii_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Ids come in the order of account_labels, not of the labels asked for, and each appears once even
// if two labels match it. Accounts that share a name are all returned, and a label that matches
// none is dropped silently.
std::vector<core::Uuid> resolve_account_labels(std::span<const std::string> labels,
                                               const AccountLabels& account_labels) {
  std::vector<core::Uuid> out;
  for (const auto& [id, name] : account_labels) {
    if (std::ranges::any_of(labels, [&](const std::string& l) { return equals_ascii_fold(l, name); })) {
      out.push_back(id);
    }
  }
  return out;
}

// Narrows a base filter to one group of a breakdown. A condition set by the group replaces the
// base's and is not intersected with it; whatever the group leaves empty, and the fields not named
// here, stay as in the base.
core::TradeFilter row_filter(const core::TradeFilter& base, const core::TradeFilter& group) {
  core::TradeFilter out = base;
  if (!group.account_ids.empty()) out.account_ids = group.account_ids;
  if (!group.symbols.empty()) out.symbols = group.symbols;
  if (!group.strategies.empty()) out.strategies = group.strategies;
  if (!group.sessions.empty()) out.sessions = group.sessions;
  if (!group.weekdays.empty()) out.weekdays = group.weekdays;
  if (!group.markets.empty()) out.markets = group.markets;
  if (group.direction) out.direction = group.direction;
  // The two hours move as a pair. With a base of 8 to 12 and a group that sets just a start of 14,
  // copying them one by one would leave 14 to 12; this way the old end is cleared.
  if (group.hour_from || group.hour_to) {
    out.hour_from = group.hour_from;
    out.hour_to = group.hour_to;
  }
  return out;
}

// Cells follow the column order set in answer_top_trades: closing time, account, symbol,
// direction, net. A value that isn't there leaves an empty cell, so that the later ones don't
// shift to the left.
std::vector<AnswerRow> trade_table_rows(std::span<const engine::AnalysisTrade* const> trades,
                                        const AnswerContext& context) {
  std::vector<AnswerRow> rows;
  rows.reserve(trades.size());
  for (const engine::AnalysisTrade* t : trades) {
    AnswerRow row;
    std::string closed;
    if (t->close_time) {
      // The closing time is shown in the time zone of the context, so the date may differ from the
      // UTC one.
      const core::NaiveDateTime d = core::local_date_time_of_ms(*t->close_time, context.timezone);
      closed = fmt::format("{:02}/{:02}/{:04} {:02}:{:02}", d.date.day, d.date.month, d.date.year, d.hour, d.minute);
    }
    std::string account;
    if (const auto it = context.account_labels.find(t->account_id); it != context.account_labels.end()) {
      account = it->second;
    }
    row.cells = {std::move(closed), std::move(account), t->symbol, std::string(core::as_str(t->direction)),
                 t->net ? money_text(*t->net, context.currency) : std::string()};
    row.trade_key = t->key;
    rows.push_back(std::move(row));
  }
  return rows;
}

QuestionAnswer answer_question(const QueryPlan& plan, std::span<const engine::AnalysisTrade> trades,
                               const AnswerContext& context) {
  // 1. Accounts; none matching means no account condition.
  const std::vector<core::Uuid> account_ids =
      plan.accounts.empty() ? std::vector<core::Uuid>{} : resolve_account_labels(plan.accounts, context.account_labels);

  // 2. Selection, by reference, in the dataset's order. A count of closed
  // trades needs no rate: it takes every closed trade of the scope, in any
  // currency, and leaves none out.
  const bool count_only = plan.metric == PlanMetric::TradeCount &&
                          (plan.intent == QueryIntent::Metric || plan.intent == QueryIntent::Ranking);
  TradeRefs selection;
  TradeRefs left_out;  // closed trades of the scope without a result in the reference currency
  selection.reserve(trades.size());
  for (const engine::AnalysisTrade& t : trades) {
    if (t.status != core::TradeStatus::Closed || !t.close_time) continue;
    // An empty id list means no condition on the account, so it has to be tested before the
    // search, which would otherwise reject every trade.
    if (!account_ids.empty() && std::ranges::find(account_ids, t.account_id) == account_ids.end()) continue;
    if (!plan.symbols.empty() &&
        std::ranges::none_of(plan.symbols, [&](const std::string& s) { return equals_ascii_fold(s, t.symbol); })) {
      continue;
    }
    if (plan.direction && t.direction != *plan.direction) continue;
    // Session and weekday go by the opening time, although the table shows the closing one: a
    // trade opened on Sunday evening and closed on Monday counts for Sunday.
    if (!plan.sessions.empty() && !session_selected(core::trading_session_of_ms(t.open_time), plan.sessions)) continue;
    // The weekday function counts from 0 and the plan from 1, hence the + 1. The day is the local
    // one in the context's time zone.
    if (!plan.weekdays.empty() &&
        std::ranges::find(plan.weekdays, core::local_weekday_of_ms(t.open_time, context.timezone) + 1) ==
            plan.weekdays.end()) {
      continue;
    }
    (t.net || count_only ? selection : left_out).push_back(&t);
  }
  const std::size_t n = selection.size();

  // 3.-4. Scope text and evidence defaults.
  const AnswerState state{plan, context, selection, scope_text(plan, context), engine::excluded_closed_trades(left_out)};
  QuestionAnswer answer;
  answer.plan = plan;
  // Clamped before the cast, so a huge count would stop at the maximum instead of wrapping round
  // to a small number.
  answer.evidence.sample_size = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
  // Walks back from the end of the selection and stops at the limit: with three trades it takes
  // positions 2, 1, 0. The sample size above still counts them all.
  for (std::size_t i = 0; i < n && i < kMaxEvidenceKeys; ++i) answer.evidence.trade_keys.push_back(selection[n - 1 - i]->key);
  core::TradeFilter& filter = answer.evidence.filter;
  // The filter restates the conditions of the selection loop, with account labels already resolved
  // to ids. A condition added to the loop belongs here too, or the evidence would describe other
  // trades than the ones counted.
  filter.from = context.window_start;
  filter.to = context.window_end;
  filter.account_ids = account_ids;
  filter.symbols = plan.symbols;
  filter.sessions = plan.sessions;
  filter.weekdays = plan.weekdays;
  filter.direction = plan.direction;
  filter.status = core::TradeStatus::Closed;
  if (plan.metric) answer.evidence.metric_id = std::string(metric_catalogue_key(*plan.metric));

  // 5. Nothing to answer on, except for insights whose generator still runs.
  if (n == 0 && plan.intent != QueryIntent::Insights) {
    // Also reached when closed trades exist but none has a net result; the note added at the end
    // then says how many were left out and why.
    answer.text_it = fmt::format("Nessuna operazione chiusa trovata ({}).", state.scope);
    answer.evidence.method_it = "Nessun dato nel perimetro richiesto.";
  } else {
    // Evidence and plan are already in place here, so each function overwrites just what differs
    // for its intent.
    switch (plan.intent) {
      case QueryIntent::Metric: answer_metric(state, answer); break;
      case QueryIntent::TopTrades: answer_top_trades(state, answer); break;
      case QueryIntent::Insights: answer_insights(state, answer); break;
      case QueryIntent::Ranking: answer_ranking(state, answer); break;
      case QueryIntent::FeeSavings: answer_fee_savings(state, answer); break;
      case QueryIntent::StrategyTrend: answer_strategy_trend(state, answer); break;
    }
  }
  // Whatever the intent, the answer says which closed trades of its scope it
  // could not count.
  if (state.excluded.count > 0) answer.notes_it.push_back(engine::excluded_trades_reason(state.excluded));
  return answer;
}

}  // namespace kavro::intel
