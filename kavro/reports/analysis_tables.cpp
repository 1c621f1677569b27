// The tables of analyses already in the report data: results by account,
// breakdowns, drawdowns, prop evaluations, and the notes and formulas.
#include <string>
#include <utility>

#include "kavro/reports/report_tables.hpp"
#include "kavro/reports/vocabulary.hpp"

namespace kavro::reports {
namespace {

using B = Bilingual;
using C = ReportCell;

// Widening to a signed 64-bit value keeps every std::uint32_t count exact, up to 4,294,967,295,
// which a signed 32-bit cast would not.
C count(std::uint32_t v) { return C::integer(static_cast<std::int64_t>(v)); }

// An absent amount of a label/value row is the missing-value text.
C money_or_missing(const std::optional<core::Decimal>& d, ReportLang lang) {
  return d ? C::money(*d) : C::text(kMissingValue.str(lang));
}

}  // namespace

// Takes the shared statistics columns and splices three more into them, then does the same to each
// row from statistics_row. Headings and cells are matched by position alone, so both sides must be
// changed at the same indexes and in the same order.
ReportTable accounts_table(const TableContext& ctx, std::span<const ReportAccountRow> accounts) {
  const auto lang = ctx.lang;
  ReportTable t;
  t.sheet_name = B{"Conti", "Accounts"}.str(lang);
  t.title = B{"Risultati per conto", "Results by account"}.str(lang);
  t.layout = TableLayout::Grid;
  t.columns = statistics_columns(ctx, B{"Conto", "Account"}.str(lang));
  // Type and provider after the name; the contribution right after net P&L
  // (the 9th base column), which makes it the 12th.
  t.columns.insert(t.columns.begin() + 1, ReportColumn{B{"Tipo", "Type"}.str(lang), 18});
  // Each index counts the columns already inserted: with the type at 1, the provider goes to 2,
  // and a base column that stood at index k (k of 1 or more) now stands at k + 2.
  t.columns.insert(t.columns.begin() + 2, ReportColumn{"Provider", 14});
  // Net P&L is base index 8, pushed to 10 by the two inserts above, so index 11 is the place right
  // after it. Inserting this column before the other two would need a different index.
  t.columns.insert(t.columns.begin() + 11, ReportColumn{B{"Contributo %", "Contribution %"}.str(lang), 13});
  for (const auto& a : accounts) {
    auto row = statistics_row(lang, a.name, a.stats);
    // The three inserts repeat the order used for the headings. Swapping two of them, or leaving
    // one out for an account that lacks the value, would shift the cells after it under the wrong
    // headings.
    row.insert(row.begin() + 1, C::text(account_kind_label(a.kind).str(lang)));
    row.insert(row.begin() + 2, C::text(a.provider));
    row.insert(row.begin() + 11, C::percent(shown(a.contribution_pct)));
    t.rows.push_back(std::move(row));
  }
  // With two accounts at +300 and −100 the total is 200, so the contributions are 150% and −50%: a
  // share above 100% is a correct figure, which is why the note goes under the table.
  t.notes.push_back(B{"Contributo = P&L netto del conto / P&L netto complessivo × 100; con risultati di segno opposto "
                      "può superare il 100%.",
                      "Contribution = account net P&L / total net P&L × 100; with results of opposite sign it can "
                      "exceed 100%."}
                        .str(lang));
  return t;
}

// One table for each breakdown, with the same statistics columns as the accounts table but none of
// its three extra ones, so rows from statistics_row go in unchanged.
ReportTable breakdown_table(const TableContext& ctx, const ReportBreakdown& breakdown) {
  const auto lang = ctx.lang;
  // The label is built once as a string because it serves as the title, as the heading of the
  // first column and, in lower case, as part of the sheet name.
  const std::string label(dimension_label(breakdown.dimension, lang));
  ReportTable t;
  t.sheet_name = B{"Per", "By"}.str(lang) + " " + lower_text(label);
  t.title = label;
  t.layout = TableLayout::Grid;
  t.columns = statistics_columns(ctx, label);
  // The group itself is passed where accounts_table passes a.stats, so a group must stay usable as
  // the statistics that statistics_row reads.
  for (const auto& g : breakdown.groups) t.rows.push_back(statistics_row(lang, g.label, g));
  t.notes.push_back(
      B{"Profit factor vuoto: nessuna perdita nel gruppo.", "Empty profit factor: no losses in the group."}.str(lang));
  return t;
}

// Returns two tables in a fixed order, the summary and then the episodes. Without episodes the
// second table is still returned, with its headings and its note but no rows.
std::vector<ReportTable> drawdown_tables(const TableContext& ctx, const ReportDrawdowns& d) {
  const auto lang = ctx.lang;
  // Headings of money columns name the report currency. The parameter is a B by value so that the
  // calls can pass a plain braced pair of Italian and English texts.
  auto m = [&](B b) { return with_currency(b.in(lang), ctx.currency); };
  const auto& s = d.stats;
  // The sheet name and the title are the same text here, so it is passed twice.
  auto summary = new_key_value_table(lang, B{"Drawdown — sintesi", "Drawdown — summary"}.str(lang),
                                     B{"Drawdown — sintesi", "Drawdown — summary"}.str(lang));
  push_key_value_row(summary, B{"Episodi", "Episodes"}.str(lang), count(s.episodes));
  push_key_value_row(summary, B{"Episodi recuperati", "Recovered episodes"}.str(lang), count(s.recovered));
  push_key_value_row(summary, m({"Profondità massima", "Max depth"}), money_or_missing(s.max_depth, lang));
  push_key_value_row(summary, m({"Profondità media", "Average depth"}), money_or_missing(shown(s.avg_depth), lang));
  push_key_value_row(summary, B{"Durata massima", "Max duration"}.str(lang), C::duration(s.max_duration_ms));
  push_key_value_row(summary, B{"Durata media", "Average duration"}.str(lang), C::duration(s.avg_duration_ms));
  push_key_value_row(summary, B{"Durata mediana", "Median duration"}.str(lang), C::duration(s.median_duration_ms));
  push_key_value_row(summary, B{"Tempo medio di recupero", "Average recovery time"}.str(lang),
                     C::duration(s.avg_recovery_ms));
  push_key_value_row(summary, B{"In drawdown ora", "Currently in drawdown"}.str(lang),
                     C::text(std::string(yes_no_label(s.in_drawdown, lang))));
  // The capital base may be absent. The row then shows the missing-value text, and the note added
  // below, when there is one, goes under the table.
  push_key_value_row(summary, m({"Capitale di riferimento", "Capital base"}), money_or_missing(d.capital_base, lang));
  if (d.capital_base_note) summary.notes.push_back(*d.capital_base_note);

  ReportTable episodes;
  episodes.sheet_name = B{"Episodi di drawdown", "Drawdown episodes"}.str(lang);
  episodes.title = episodes.sheet_name;
  episodes.layout = TableLayout::Grid;
  // These thirteen headings stand in the same order as the thirteen cells pushed for each episode
  // below. A column added here needs its cell at the same place there.
  episodes.columns = {
      {"#", 6},
      {B{"Picco (inizio)", "Peak (start)"}.str(lang), 19},
      {B{"Minimo", "Trough"}.str(lang), 19},
      {B{"Recupero", "Recovery"}.str(lang), 19},
      {m({"Equity al picco", "Peak equity"}), 16},
      {m({"Equity al minimo", "Trough equity"}), 16},
      {m({"Profondità", "Depth"}), 15},
      {B{"Profondità %", "Depth %"}.str(lang), 12},
      {B{"Durata", "Duration"}.str(lang), 13},
      {B{"Tempo al minimo", "Time to trough"}.str(lang), 14},
      {B{"Tempo di recupero", "Recovery time"}.str(lang), 14},
      {B{"Operazioni", "Trades"}.str(lang), 11},
      {B{"Recuperato", "Recovered"}.str(lang), 11},
  };
  // Episodes are numbered from 1 in the order they come in d.episodes, as nothing is sorted here.
  // The counter is raised before use, so the first row shows 1.
  std::int64_t n = 0;
  for (const auto& e : d.episodes) {
    episodes.rows.push_back({C::integer(++n), C::date_time(e.start_time), C::date_time(e.trough_time),
                             C::date_time(e.recovery_time), C::money(e.peak_equity), C::money(e.trough_equity),
                             C::money(e.depth), C::percent(shown(e.depth_pct)), C::duration(e.duration_ms),
                             C::duration(e.time_to_trough_ms), C::duration(e.recovery_ms), count(e.trades),
                             C::text(std::string(yes_no_label(e.recovered, lang)))});
  }
  episodes.notes.push_back(B{"Curva del P&L realizzato in ordine di chiusura: le oscillazioni delle posizioni aperte "
                             "non sono incluse. Un episodio non recuperato dura fino all'ultima chiusura.",
                             "Realised P&L curve in close order: open-position swings are not included. An "
                             "unrecovered episode lasts until the last close."}
                               .str(lang));
  // The tables are moved in one by one: a braced initialiser list would copy both, with all their
  // rows.
  std::vector<ReportTable> out;
  out.push_back(std::move(summary));
  out.push_back(std::move(episodes));
  return out;
}

// Builds two tables in one pass over the entries: one evaluation row for each entry, and six rule
// rows for each entry that has an evaluation. An entry without one appears in the first table
// alone.
std::vector<ReportTable> prop_tables(const TableContext& ctx, std::span<const ReportPropEntry> prop) {
  const auto lang = ctx.lang;
  ReportTable eval;
  eval.sheet_name = "Prop";
  eval.title = B{"Valutazione prop firm", "Prop firm evaluation"}.str(lang);
  eval.layout = TableLayout::Grid;
  // Sixteen columns, filled in three steps: five cells known for any entry, eight figures from
  // Currency to Prop net cash, and three for status, certainty and summary. Both paths in the loop
  // must end with sixteen cells.
  eval.columns = {
      {B{"Conto", "Account"}.str(lang), 28},
      {"Prop firm", 18},
      {B{"Programma", "Program"}.str(lang), 16},
      {B{"Fase", "Phase"}.str(lang), 18},
      {B{"Versione regole", "Rules version"}.str(lang), 10},
      {B{"Valuta", "Currency"}.str(lang), 9},
      {B{"Capitale nominale", "Notional capital"}.str(lang), 16},
      {B{"Saldo (operazioni chiuse)", "Balance (closed trades)"}.str(lang), 16},
      {B{"Profitto della fase", "Phase profit"}.str(lang), 15},
      {B{"Avanzamento obiettivo %", "Target progress %"}.str(lang), 14},
      {B{"Distanza dal limite di perdita max", "Distance to max loss"}.str(lang), 16},
      {B{"Giorni di trading", "Trading days"}.str(lang), 11},
      {B{"Cassa netta prop", "Prop net cash"}.str(lang), 15},
      {B{"Esito", "Status"}.str(lang), 26},
      {B{"Certezza", "Certainty"}.str(lang), 14},
      {B{"Sintesi", "Summary"}.str(lang), 60},
  };
  ReportTable rules;
  rules.sheet_name = B{"Prop — regole", "Prop — rules"}.str(lang);
  rules.title = B{"Controllo delle regole prop", "Prop rule checks"}.str(lang);
  rules.layout = TableLayout::Grid;
  rules.columns = {
      {B{"Conto", "Account"}.str(lang), 28},
      {B{"Regola", "Rule"}.str(lang), 30},
      {B{"Limite", "Limit"}.str(lang), 14},
      {B{"Valore", "Value"}.str(lang), 14},
      {B{"Esito", "Outcome"}.str(lang), 22},
      {B{"Certezza", "Certainty"}.str(lang), 16},
      {B{"Nota", "Note"}.str(lang), 60},
  };
  // The order of the tests matters. A rule that is not configured is answered first, then an r.ok
  // that holds no value, and only then is the value inside it read. One text covers "violated" and
  // "not reached" because the same function serves limits and targets.
  auto outcome = [&](const engine::PropRuleResult& r) {
    if (!r.configured) return B{"Non configurata", "Not configured"}.str(lang);
    if (!r.ok) return B{"Non determinabile", "Not determinable"}.str(lang);
    return *r.ok ? B{"Rispettata", "Respected"}.str(lang) : B{"Violata / non raggiunta", "Violated / not reached"}.str(lang);
  };
  for (const auto& p : prop) {
    ReportRow row{C::text(p.account_name), C::text(p.firm_name), C::text_or_empty(p.program),
                  C::text(prop_phase_label(p.phase).str(lang)), count(p.rules_version)};
    // Without an evaluation there are no figures to read, so the row is padded to full width: 5
    // cells already there, 8 empty, the status text and 2 more empty make 16.
    if (!p.evaluation) {
      for (int i = 0; i < 8; ++i) row.push_back(C::empty());  // Currency .. Prop net cash
      row.push_back(C::text(B{"Regole non configurate", "Rules not configured"}.str(lang)));
      row.push_back(C::empty());
      row.push_back(C::empty());
      eval.rows.push_back(std::move(row));
      continue;
    }
    const auto& e = *p.evaluation;
    row.push_back(C::text(e.currency));
    // Amounts go in as plain numbers because the currency belongs to the entry and stands in its
    // own column: two rows of this table can be in different currencies.
    row.push_back(C::number(e.nominal_capital));
    row.push_back(C::number(e.balance));
    row.push_back(C::number(e.profit));
    row.push_back(C::percent(shown(e.profit_target_progress_pct)));
    row.push_back(C::number(e.max_loss_distance));
    row.push_back(count(e.trading_days_completed));
    row.push_back(C::number(e.net_cash));
    row.push_back(C::text(verdict_status_label(e.verdict.status).str(lang)));
    row.push_back(C::text(certainty_label(e.verdict.certainty).str(lang)));
    // The field keeps its Italian name in both languages. It holds English here once
    // english_report_texts has run over the report, as do the label, note and missing-data texts
    // below.
    row.push_back(C::text(e.verdict.summary_it));
    eval.rows.push_back(std::move(row));
    // The list holds pointers so that the six rules share one loop without being copied. Their
    // order is the order of the rows, and a rule that is not configured still gets its row.
    for (const auto* r : {&e.profit_target, &e.daily_loss, &e.max_loss, &e.trading_days, &e.consistency,
                          &e.position_size}) {
      rules.rows.push_back({C::text(p.account_name), C::text(r->label_it), C::number(r->limit), C::number(r->value),
                            C::text(outcome(*r)), C::text(certainty_label(r->certainty).str(lang)),
                            C::text_or_empty(r->note_it)});
    }
    // The notes of all the accounts gather under one table, so each is given the account's name to
    // tell them apart.
    for (const auto& missing : e.verdict.missing_it) eval.notes.push_back(p.account_name + ": " + missing);
  }
  // Added after the loop, so it stands below the notes on single accounts, and it is there even
  // when no entry was given.
  eval.notes.push_back(B{"Importi nella valuta delle regole prop. Il capitale nominale non è denaro posseduto. "
                         "Nessun esito è dichiarato superato o fallito su dati stimati.",
                         "Amounts in the prop rules currency. Notional capital is not owned money. No pass/fail is "
                         "declared on estimated data."}
                           .str(lang));
  std::vector<ReportTable> out;
  out.push_back(std::move(eval));
  out.push_back(std::move(rules));
  return out;
}

// Puts the methodology's criteria first and its metrics after them, in one five-column layout.
// Criteria have no id, formula or limits, so those cells are left empty to keep the text under the
// Description heading.
ReportTable notes_and_formulas_table(const TableContext& ctx, const ReportMethodology& methodology) {
  const auto lang = ctx.lang;
  ReportTable t;
  t.sheet_name = B{"Note e formule", "Notes and formulas"}.str(lang);
  t.title = t.sheet_name;
  t.layout = TableLayout::Notes;
  t.columns = {
      {"Id", 22},
      {B{"Voce", "Item"}.str(lang), 32},
      {"Formula", 60},
      {B{"Descrizione", "Description"}.str(lang), 60},
      {B{"Limiti", "Limits"}.str(lang), 60},
  };
  const auto criterion = B{"Criterio", "Criterion"}.str(lang);
  std::size_t n = 0;
  for (const auto& c : methodology.criteria) {
    // Criteria carry no name of their own and are numbered from 1 in their given order: "Criterion
    // 1", "Criterion 2".
    t.rows.push_back({C::empty(), C::text(criterion + " " + std::to_string(++n)), C::empty(), C::text(c), C::empty()});
  }
  for (const auto& m : methodology.metrics) {
    // A metric has a name in each language, chosen here, but one field each for formula,
    // description and limits. Those three are replaced in place by english_report_texts, which
    // must have run before this for an English table.
    t.rows.push_back({C::text(m.id), C::text(lang == ReportLang::En ? m.name_en : m.name_it), C::text(m.formula),
                      C::text(m.description_it), C::text(m.limits_it)});
  }
  return t;
}

}  // namespace kavro::reports
