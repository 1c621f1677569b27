// The report as tables: golden dumps of a full report in both languages,
// the parity of the two, and the edge cases of each table as tables of cases.
#include "kavro/reports/report_tables.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kavro/reports/table_json.hpp"
#include "kavro/reports/testing/report_fixture.hpp"
#include "kavro/reports/vocabulary.hpp"

namespace kavro::reports {
namespace {

using core::ReportLang;
using testing::dec;
using testing::full_report;

// Writes one JSON line per table, each ended by a newline, so a golden diff points at the table
// that changed. The last line ends with a newline too, and the golden files must match that byte
// for byte.
std::string dump(const std::vector<ReportTable>& tables) {
  std::string out;
  for (const auto& t : tables) {
    write_report_table_json(out, t);
    out.push_back('\n');
  }
  return out;
}

// The reference points into `tables`, so the caller must keep the vector in a variable for as long
// as it uses the result; a temporary passed here would be gone by the next statement.
const ReportTable& named(const std::vector<ReportTable>& tables, std::string_view sheet) {
  for (const auto& t : tables) {
    if (t.sheet_name == sheet) return t;
  }
  ADD_FAILURE() << "no table " << sheet;
  // The function must return a reference even after a failed lookup. A static outlives the call,
  // and ADD_FAILURE only records the failure, so the test goes on with an empty table.
  static const ReportTable none;
  return none;
}

// The value of a KeyValue table's first row with the label.
const ReportCell& kv(const ReportTable& t, std::string_view label) {
  for (const auto& row : t.rows) {
    // The first match wins. A label that occurs twice, such as the two "Conto" rows of the header
    // table, gives only its first row here, which is why the header test reads those by index.
    if (row[0].text_value() == label) return row[1];
  }
  ADD_FAILURE() << "no row " << label << " in " << t.sheet_name;
  static const ReportCell none;
  return none;
}

// Keeps the first column's row order and its repeated labels, so one comparison checks order,
// count and duplicates together.
std::vector<std::string> labels(const ReportTable& t) {
  std::vector<std::string> out;
  for (const auto& row : t.rows) out.push_back(row[0].text_value());
  return out;
}

// KAVRO_UPDATE_GOLDEN=1 rewrites the files (review the diff before committing).
TEST(ReportTables, GoldenDumpsInBothLanguages) {
  for (auto [lang, file] : {std::pair{ReportLang::It, "tables_it.jsonl"}, std::pair{ReportLang::En, "tables_en.jsonl"}}) {
    // The whole path is covered at once: the fixture in the wanted language, the table builder,
    // then the JSON dump.
    const auto got = dump(build_report_tables(full_report(lang)));
    const std::string path = std::string(KAVRO_SOURCE_DIR) + "/testdata/reports/" + file;
    // Only the presence of the variable counts, so even the value 0 turns on rewriting. In that
    // mode nothing is compared: both files are written and the test passes.
    if (std::getenv("KAVRO_UPDATE_GOLDEN") != nullptr) {
      // Binary mode on writing and on reading keeps newlines untranslated, as the comparison is on
      // exact bytes.
      std::ofstream(path, std::ios::binary) << got;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    // A missing file ends the test here, so if the Italian file cannot be opened the English one
    // is not compared in that run.
    ASSERT_TRUE(in.good()) << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << file;
  }
}

// The language may change words and nothing else. The test walks both reports in step and compares
// layout, widths, cell kinds, totals and number of notes, so a row or column added in one language
// alone fails here even if both golden files were rewritten.
TEST(ReportTables, ItalianAndEnglishHaveTheSameShape) {
  const auto it = build_report_tables(full_report(ReportLang::It));
  const auto en = build_report_tables(full_report(ReportLang::En));
  // This has to be fatal, because the loop below indexes `en` with positions taken from `it`. The
  // row checks inside the loop are fatal for the same reason.
  ASSERT_EQ(it.size(), en.size());
  // The number belongs to the full fixture. Adding a table to the report, or a section to the
  // fixture, means changing it.
  ASSERT_EQ(it.size(), 19u);
  for (std::size_t i = 0; i < it.size(); ++i) {
    SCOPED_TRACE(it[i].sheet_name + " / " + en[i].sheet_name);
    EXPECT_EQ(it[i].layout, en[i].layout);
    EXPECT_EQ(it[i].columns.size(), en[i].columns.size());
    for (std::size_t c = 0; c < it[i].columns.size(); ++c) EXPECT_EQ(it[i].columns[c].width, en[i].columns[c].width);
    ASSERT_EQ(it[i].rows.size(), en[i].rows.size());
    for (std::size_t r = 0; r < it[i].rows.size(); ++r) {
      // Every row has exactly one cell per column; an absent value must still take its place as an
      // Empty cell, or the cells after it would shift left under the wrong headers.
      ASSERT_EQ(it[i].rows[r].size(), it[i].columns.size());
      ASSERT_EQ(it[i].rows[r].size(), en[i].rows[r].size());
      for (std::size_t c = 0; c < it[i].rows[r].size(); ++c) {
        // Kinds are compared and not values, since texts differ by language while a number, a date
        // or an empty cell must be the same sort of cell in both.
        EXPECT_EQ(it[i].rows[r][c].kind(), en[i].rows[r][c].kind()) << "row " << r << " column " << c;
      }
    }
    EXPECT_EQ(it[i].total.has_value(), en[i].total.has_value());
    EXPECT_EQ(it[i].notes.size(), en[i].notes.size());
  }
  // Sheet names are valid and unique.
  for (const auto* set : {&it, &en}) {
    for (std::size_t i = 0; i < set->size(); ++i) {
      // Excel allows 31 characters in a sheet name. The count is in code points because accented
      // letters take more than one byte in UTF-8.
      EXPECT_LE(code_point_count((*set)[i].sheet_name), 31u);
      // Excel treats sheet names that differ only in case as the same name, so both sides are
      // lowered first. Running j below i compares each pair once.
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(lower_text((*set)[i].sheet_name), lower_text((*set)[j].sheet_name));
    }
  }
}

TEST(ReportTables, EmptyReportHasHeaderAndNotes) {
  // The language is left at its default, and the Italian sheet names expected below pin that
  // default. Currency and time zone are set because the tables print them.
  ReportData r;
  r.meta.currency = "EUR";
  r.meta.timezone = "UTC";
  const auto tables = build_report_tables(r);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].sheet_name, "Intestazione");
  EXPECT_EQ(tables[1].sheet_name, "Note e formule");
  // No accounts, no bounds, no trades.
  EXPECT_EQ(kv(tables[0], "Conti"), ReportCell::text("Nessun conto nella selezione"));
  for (const auto* l : {"Inizio periodo (incluso)", "Fine periodo (escluso)", "Prima operazione nei dati",
                        "Ultima operazione nei dati"}) {
    // Unknown bounds keep their labelled row and leave the value Empty, so the header has these
    // rows whether or not the dates are known.
    EXPECT_EQ(kv(tables[0], l).kind(), CellKind::Empty) << l;
  }
  EXPECT_EQ(kv(tables[0], "Orari"), ReportCell::text("Tutti gli orari sono nel fuso orario UTC"));
  // With no accounts the single "Conti" line stands in for the per-account "Conto" rows, so the
  // two labels must not appear together here.
  for (const auto& row : tables[0].rows) EXPECT_NE(row[0].text_value(), "Conto");
  // The notes table is present even with no criteria and no metrics; it just has no rows.
  EXPECT_TRUE(tables[1].rows.empty());
}

TEST(HeaderTable, RowsInOrder) {
  const auto it = header_table(new_table_context("EUR", ReportLang::It), full_report(ReportLang::It).meta);
  EXPECT_EQ(labels(it), (std::vector<std::string>{
                            "Report", "Tipo di report", "Periodo", "Inizio periodo (incluso)", "Fine periodo (escluso)",
                            "Prima operazione nei dati", "Ultima operazione nei dati", "Fuso orario",
                            "Attribuzione del P&L ai giorni", "Valuta di riferimento", "Conto", "Conto", "Filtro",
                            "Filtro", "Qualità dei dati", "Nota sulla qualità", "Cambio mancante", "Modalità demo",
                            "Generato il", "Versione", "Celle vuote", "Orari"}));
  // Rows 10 and 11 share the label "Conto", so they are read by position. The first account has an
  // ID and is archived; the second shows that those parts, with their separators, vanish when they
  // do not apply.
  EXPECT_EQ(it.rows[10][1], ReportCell::text("Main \u2014 Binance, Personale, USDT, ID ab12 (archiviato)"));
  EXPECT_EQ(it.rows[11][1], ReportCell::text("Sfida \u2014 cTrader, Prop — challenge, EUR"));
  EXPECT_EQ(it.rows[16][1], ReportCell::text("USDT \u2192 EUR (2025-03-02)"));
  EXPECT_EQ(it.rows[19][1], ReportCell::text("Kavro 1.4.0"));
  EXPECT_EQ(it.rows[8][1], ReportCell::text("data di realizzo (ogni uscita parziale nel suo giorno)"));
  EXPECT_EQ(it.rows[4][1].kind(), CellKind::Empty);
  // This instant is 2025-02-28 23:00 UTC, which is midnight of 1 March in Europe/Rome. The cell
  // keeps the instant itself and not a shifted local time.
  EXPECT_EQ(it.rows[3][1], ReportCell::date_time(1'740'783'600'000));
  const auto en = header_table(new_table_context("EUR", ReportLang::En), full_report(ReportLang::En).meta);
  EXPECT_EQ(en.rows[10][1], ReportCell::text("Main \u2014 Binance, Personal, USDT, ID ab12 (archived)"));
  EXPECT_EQ(en.rows.back()[1], ReportCell::text("All times are in the timezone Europe/Rome"));
}

TEST(SummaryTable, ValueConversionsAndNotes) {
  struct Case {
    const char* value;  // nullptr: absent
    engine::MetricUnit unit;
    ReportCell want;
  };
  const auto it = ReportLang::It;
  // The unit picks the cell kind. Counts drop the fraction toward zero, so 7.9 gives 7 and -7.9
  // gives -7, not -8. A count of 99999999999999999999 is beyond 64 bits and falls back to a
  // decimal number instead of wrapping. A duration of 5400000.6 ms becomes a whole 5400000. An
  // absent value is written out in words.
  const std::vector<Case> cases = {
      {"7.9", engine::MetricUnit::Count, ReportCell::integer(7)},
      {"-7.9", engine::MetricUnit::Count, ReportCell::integer(-7)},
      {"99999999999999999999", engine::MetricUnit::Count, ReportCell::number(dec("99999999999999999999"))},
      {"5400000.6", engine::MetricUnit::DurationMs, ReportCell::duration(5'400'000)},
      {"1E+30", engine::MetricUnit::DurationMs, ReportCell::empty()},  // not a decimal text: skipped below
      {"12.50", engine::MetricUnit::Money, ReportCell::money(dec("12.50"))},
      {"58.3", engine::MetricUnit::Percent, ReportCell::percent(dec("58.3"))},
      {"1.8", engine::MetricUnit::Ratio, ReportCell::number(dec("1.8"))},
      {"-0.5", engine::MetricUnit::RMultiple, ReportCell::number(dec("-0.5"))},
      {nullptr, engine::MetricUnit::Money, ReportCell::text("Dato non disponibile")},
  };
  for (const auto& c : cases) {
    if (c.value && !core::Decimal::parse(c.value)) continue;
    ReportSummary s;
    engine::MetricValue m;
    // The same id goes with every unit, so the cases show that the conversion follows the unit and
    // not the metric's name.
    m.id = "net_pnl";
    if (c.value) m.value = dec(c.value);
    m.unit = c.unit;
    s.metrics.push_back(m);
    const auto t = summary_table(new_table_context("EUR", it), s);
    // Row 0 is read next, so a metric that gave no row has to stop the test here.
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0][1], c.want) << (c.value ? c.value : "absent");
  }
  const auto full = summary_table(new_table_context("EUR", it), *full_report(it).summary);
  EXPECT_EQ(full.rows[1][2], ReportCell::text("EUR"));  // the unit of money is the currency
  EXPECT_EQ(full.rows[3][5], ReportCell::text("Nessuna perdita"));
  EXPECT_EQ(full.rows[0][5].kind(), CellKind::Empty);
  EXPECT_EQ(full.rows.back()[0], ReportCell::text("not_in_catalogue"));  // no label: the key itself
  // The order is part of the contract: the summary's own notes come first, then the generated line
  // with the count of excluded trades, then the fixed line about closed trades.
  EXPECT_EQ(full.notes, (std::vector<std::string>{
                            "Cambi mancanti",
                            "3 operazioni chiuse escluse perché il P&L non è noto nella valuta di riferimento.",
                            "Solo operazioni chiuse: le operazioni aperte non entrano nelle statistiche."}));
  // Statistics that already name the exclusion are not told it again.
  auto stated = *full_report(it).summary;
  // The summary's own note now opens with the same count and words as the generated exclusion
  // line. That line must then be left out, or the reader would see the three trades excluded
  // twice.
  stated.notes = {"3 operazioni chiuse escluse: tasso di cambio USD/EUR non disponibile"};
  EXPECT_EQ(summary_table(new_table_context("EUR", it), stated).notes,
            (std::vector<std::string>{"3 operazioni chiuse escluse: tasso di cambio USD/EUR non disponibile",
                                      "Solo operazioni chiuse: le operazioni aperte non entrano nelle statistiche."}));
  // A default summary excludes no trades and carries no notes, so only the fixed line remains.
  ReportSummary none;
  EXPECT_EQ(summary_table(new_table_context("EUR", ReportLang::En), none).notes,
            (std::vector<std::string>{"Closed trades only: open trades never enter the statistics."}));
}

TEST(CurveTable, PairsByPositionAndTradeId) {
  const auto report = full_report(ReportLang::It);
  const auto t = curve_table(new_table_context("EUR", ReportLang::It), *report.curve);
  // The cumulative points decide the number of rows: three here, although the drawdown list is
  // shorter. Columns 4 to 6 come from the paired drawdown point.
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][4], ReportCell::money(dec("10010")));
  EXPECT_EQ(t.rows[0][6], ReportCell::percent(dec("0")));
  EXPECT_EQ(t.rows[1][5], ReportCell::money(dec("-6")));
  EXPECT_EQ(t.rows[1][6].kind(), CellKind::Empty);  // paired, no percentage
  for (int c = 4; c <= 6; ++c) EXPECT_EQ(t.rows[2][c].kind(), CellKind::Empty);  // beyond the drawdown list
  EXPECT_EQ(t.rows[2][1].kind(), CellKind::Empty);
  EXPECT_EQ(t.notes.back(), "Capitale di riferimento: 10000 EUR");
  EXPECT_EQ(t.columns[2].header, "P&L netto (EUR)");

  // Another trade at the same position has no pair; both absent ids pair.
  ReportCurve c;
  // Both lists have two points with equal leading values. At position 0 the trade ids are 5 and 6,
  // so columns 4 to 6 stay Empty. At position 1 neither point has an id, which counts as equal, so
  // the amount 2 appears.
  c.cumulative = {{1, dec("1"), dec("1"), 5}, {2, dec("2"), dec("1"), std::nullopt}};
  c.drawdown = {{1, 6, dec("1"), dec("1"), dec("0"), dec("0")}, {2, std::nullopt, dec("2"), dec("2"), dec("0"), dec("0")}};
  const auto u = curve_table(new_table_context("EUR", ReportLang::En), c);
  EXPECT_EQ(u.rows[0][4].kind(), CellKind::Empty);
  EXPECT_EQ(u.rows[1][4], ReportCell::money(dec("2")));
  // No reference capital is set on this curve, so its note is absent and one note remains.
  EXPECT_EQ(u.notes.size(), 1u);
}

TEST(CapitalTables, MissingAmountsAndLines) {
  const auto report = full_report(ReportLang::It);
  const auto ctx = new_table_context("EUR", ReportLang::It);
  const auto t = capital_table(ctx, *report.capital);
  EXPECT_EQ(kv(t, "Capitale posseduto — saldo (EUR)"), ReportCell::money(dec("10000.00")));
  // In this label-and-value table a missing amount is spelled out, so the reader does not take a
  // blank for zero. The per-account table below leaves such cells Empty instead.
  EXPECT_EQ(kv(t, "Capitale posseduto — equity (EUR)"), ReportCell::text("Dato non disponibile"));
  EXPECT_EQ(kv(t, "Qualità"), ReportCell::text("Parziale"));
  EXPECT_EQ(t.notes.back(),
            "Il capitale nominale dei conti prop è virtuale e non viene mai sommato al capitale posseduto.");
  const auto lines = capital_by_account_table(ctx, *report.capital);
  ASSERT_EQ(lines.rows.size(), 2u);
  // Column 3 is a plain number, while column 5, whose header names EUR, is money. Amounts carry
  // the money kind only where they are in the report's currency.
  EXPECT_EQ(lines.rows[0][3], ReportCell::number(dec("10800")));
  EXPECT_EQ(lines.rows[0][5], ReportCell::money(dec("10000")));
  for (int c : {3, 4, 5, 6, 8}) EXPECT_EQ(lines.rows[1][c].kind(), CellKind::Empty) << c;
  EXPECT_EQ(lines.columns[5].header, "Saldo (EUR)");
  ReportCapital empty;
  empty.currency = "EUR";
  const auto no_lines = capital_by_account_table(ctx, empty);
  // With no accounts the table still has its full set of headers, so its shape does not depend on
  // the data.
  EXPECT_EQ(no_lines.columns.size(), 11u);
  EXPECT_TRUE(no_lines.rows.empty());
}

TEST(PeriodTables, TitlesTotalsAndNotes) {
  const auto ctx = new_table_context("EUR", ReportLang::It);
  const auto report = full_report(ReportLang::It);
  const auto tables = build_report_tables(report);
  const auto& years = named(tables, "Anni");
  EXPECT_EQ(years.title, "P&L per periodo \u2014 anni");
  ASSERT_TRUE(years.total.has_value());
  EXPECT_EQ((*years.total)[2], ReportCell::integer(7));
  // The yearly nets 0.1 and 0.2 must add up to exactly 0.3. Sums in binary floating point would
  // give 0.30000000000000004, so this fails if the total ever stops using decimals.
  EXPECT_EQ((*years.total)[7], ReportCell::money(dec("0.3")));  // 0.1 + 0.2, exact
  // Column 8 has nothing to add up, so the total row leaves it Empty but still fills the position.
  EXPECT_EQ((*years.total)[8].kind(), CellKind::Empty);
  EXPECT_EQ(named(tables, "Mesi").rows.size(), 1u);

  std::vector<ReportPeriodRow> rows(3);
  // The trade counts are 3, 4 and 5, which gives the total of 12 checked below. The other fields
  // stay at their defaults.
  for (std::uint32_t i = 0; i < 3; ++i) rows[i].trades = 3 + i;
  const auto week = period_table(ctx, engine::PeriodKind::Week, rows, "Settimane");
  EXPECT_EQ((*week.total)[2], ReportCell::integer(12));
  // Weeks carry one note more than months, the one saying that they are ISO weeks and start on
  // Monday.
  EXPECT_EQ(week.notes.size(), 2u);
  EXPECT_EQ(week.notes[1], "Settimane ISO 8601 (da lunedì).");
  const auto month = period_table(ctx, engine::PeriodKind::Month, {}, "Mesi");
  EXPECT_EQ(month.title, "P&L per periodo \u2014 mesi");
  EXPECT_EQ(month.notes.size(), 1u);
  // A sum over no rows is a real zero and not an absent value, so the total shows 0 as money.
  EXPECT_EQ((*month.total)[5], ReportCell::money(dec("0")));

  // A month granularity never adds the second table; a week one with months does.
  ReportData r;
  r.meta.currency = "EUR";
  // Both lists are filled, yet the report has three tables: header, one period table and notes. A
  // second table would only repeat the months.
  r.periods = ReportPeriods{engine::PeriodKind::Month, rows, rows};
  EXPECT_EQ(build_report_tables(r).size(), 3u);
  r.periods->period = engine::PeriodKind::Week;
  const auto two = build_report_tables(r);
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[1].sheet_name, "Settimane");
  EXPECT_EQ(two[2].sheet_name, "Mesi");
  // Without month rows the second table is dropped altogether instead of being written empty.
  r.periods->months.clear();
  EXPECT_EQ(build_report_tables(r).size(), 3u);
}

// Closed trades without a result in the reference currency still traded on
// their day: a day of only those keeps its row with its count and no figures,
// a day with both keeps its figures at partial quality, and the sums skip the
// missing figures. A win or a loss needs no rate: every such trade's outcome
// is counted.
TEST(PeriodTables, DaysOfTradesWithoutAResultKeepTheirRows) {
  // UTC has no clock changes, so adding kDay moves exactly one calendar day and the expected keys
  // can be worked out by hand.
  const auto zone = core::TimeZone::utc();
  constexpr std::int64_t kDay = 86'400'000;
  constexpr std::int64_t k0302 = 1'740'873'600'000;  // 2025-03-02 00:00 UTC
  using O = core::Outcome;
  auto trade = [](std::int64_t id, std::int64_t open, std::int64_t close, std::optional<core::Decimal> net,
                  std::optional<O> outcome) {
    engine::AnalysisTrade t;
    t.trade_id = id;
    t.open_time = open;
    t.close_time = close;
    t.net = net;
    t.outcome = outcome;
    return t;
  };
  // Only trade 1 has a net. By closing time trades 1 and 2 fall on 03-02 and trades 3 to 5 on
  // 03-03. By opening time trade 1 moves to 03-01 and the rest stay where they are.
  const std::vector<engine::AnalysisTrade> trades = {
      trade(1, k0302 - kDay, k0302 + 3'600'000, dec("5"), O::Win),  // 03-01 -> 03-02, has a result
      trade(2, k0302 + 7'200'000, k0302 + 7'300'000, std::nullopt, O::Win),
      trade(3, k0302 + kDay, k0302 + kDay + 60'000, std::nullopt, O::Loss),
      trade(4, k0302 + kDay, k0302 + kDay + 90'000, std::nullopt, O::Breakeven),
      trade(5, k0302 + kDay, k0302 + kDay + 95'000, std::nullopt, O::Win),
  };
  // The engine's row counts one trade, because only trade 1 has a result. The function under test
  // must add the other trades from `trades` without counting trade 1 twice.
  const std::vector<engine::PeriodRow> close_rows = {
      {"2025-03-02", "2025-03-02", dec("5"), dec("6"), dec("1"), 1, 1, 0, core::DataQuality::Complete}};
  const auto close = report_period_rows(close_rows, trades, zone, core::DayBasis::CloseTime, engine::PeriodKind::Day);
  // On 03-02 trade 2 raises both trades and wins from 1 to 2 and lowers the quality to Partial,
  // while the figures stay. On 03-03 there is no engine row, so a new one is made: three trades,
  // one win, one loss, and the breakeven in neither count.
  const std::vector<ReportPeriodRow> want = {
      {"2025-03-02", "2025-03-02", dec("5"), dec("6"), dec("1"), 2, 2, 0, core::DataQuality::Partial},
      {"2025-03-03", "2025-03-03", std::nullopt, std::nullopt, std::nullopt, 3, 1, 1, core::DataQuality::Unavailable},
  };
  EXPECT_EQ(close, want);

  // By opening time the one with a result counts on 03-01: the left-out day
  // of 03-02 comes after it, and a month holds them all.
  const std::vector<engine::PeriodRow> open_rows = {
      {"2025-03-01", "2025-03-01", dec("5"), dec("6"), dec("1"), 1, 1, 0, core::DataQuality::Complete}};
  const auto open = report_period_rows(open_rows, trades, zone, core::DayBasis::OpenTime, engine::PeriodKind::Day);
  ASSERT_EQ(open.size(), 3u);
  // Nothing was left out on 03-01, so this row keeps the quality it came with. Only a day that
  // gains a trade without a result loses it.
  EXPECT_EQ(open[0].quality, core::DataQuality::Complete);
  EXPECT_EQ(open[1].key, "2025-03-02");
  EXPECT_EQ(open[1].trades, 1u);
  EXPECT_FALSE(open[1].net.has_value());
  EXPECT_EQ(open[2].key, "2025-03-03");
  const std::vector<engine::PeriodRow> month_rows = {
      {"2025-03", "2025-03-01", dec("5"), dec("6"), dec("1"), 1, 1, 0, core::DataQuality::Complete}};
  const auto month = report_period_rows(month_rows, trades, zone, core::DayBasis::CloseTime, engine::PeriodKind::Month);
  ASSERT_EQ(month.size(), 1u);
  EXPECT_EQ(month[0].quality, core::DataQuality::Partial);
  EXPECT_EQ(month[0].net, dec("5"));
  // One trade from the engine's row plus four left out gives 5. Wins are trades 1, 2 and 5, the
  // loss is trade 3, and the net stays at the 5 of trade 1.
  EXPECT_EQ(month[0].trades, 5u);
  EXPECT_EQ(month[0].wins, 3u);
  EXPECT_EQ(month[0].losses, 1u);

  const auto t = period_table(new_table_context("EUR", ReportLang::It), engine::PeriodKind::Day, close, "Giorni");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1][2], ReportCell::integer(3));
  EXPECT_EQ(t.rows[1][7].kind(), CellKind::Empty);
  // The total counts 2 + 3 trades, while the net adds only the one known figure. A missing net is
  // skipped and does not make the total absent.
  EXPECT_EQ((*t.total)[2], ReportCell::integer(5));
  EXPECT_EQ((*t.total)[7], ReportCell::money(dec("5")));
}

TEST(StatisticsTables, AccountsAndBreakdowns) {
  const auto report = full_report(ReportLang::It);
  const auto ctx = new_table_context("EUR", ReportLang::It);
  const auto accounts = accounts_table(ctx, *report.accounts);
  // Three columns more than the 15 of a breakdown table. Tipo and Provider come right after the
  // account, so the indexes of the shared statistics differ between the two tables.
  ASSERT_EQ(accounts.columns.size(), 18u);
  EXPECT_EQ(accounts.columns[1].header, "Tipo");
  EXPECT_EQ(accounts.columns[2].header, "Provider");
  EXPECT_EQ(accounts.columns[10].header, "P&L netto (EUR)");
  EXPECT_EQ(accounts.columns[11].header, "Contributo %");
  // A contribution can go past 100 percent when another account lost money, as the second one did
  // here with -25.5. It must not be capped.
  EXPECT_EQ(accounts.rows[0][11], ReportCell::percent(dec("120.4")));
  EXPECT_EQ(accounts.rows[1][11].kind(), CellKind::Empty);
  EXPECT_EQ(accounts.notes.size(), 1u);
  // A group without win rate, profit factor, expectancy and holding time.
  const auto& partial = accounts.rows[1];
  for (int c : {7, 12, 13, 14}) EXPECT_EQ(partial[c].kind(), CellKind::Empty) << c;
  EXPECT_EQ(partial[10], ReportCell::money(dec("-25.5")));

  struct Case {
    engine::Dimension dimension;
    ReportLang lang;
    const char* sheet;
    const char* title;
  };
  for (const auto& c : std::vector<Case>{
           {engine::Dimension::AssetClass, ReportLang::It, "Per classe di attività", "Classe di attività"},
           {engine::Dimension::HourOfDay, ReportLang::En, "By hour of day", "Hour of day"},
           {engine::Dimension::Symbol, ReportLang::It, "Per simbolo", "Simbolo"},
           {engine::Dimension::Symbol, ReportLang::En, "By symbol", "Symbol"},
       }) {
    // Sheet name, title and first header come from the dimension alone, so a breakdown without
    // groups is enough to check them. The one note is there even without rows.
    const auto t = breakdown_table(new_table_context("EUR", c.lang), ReportBreakdown{c.dimension, {}});
    EXPECT_EQ(t.sheet_name, c.sheet);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.columns.size(), 15u);
    EXPECT_EQ(t.columns[0].header, c.title);
    EXPECT_TRUE(t.rows.empty());
    EXPECT_EQ(t.notes.size(), 1u);
  }
}

TEST(DrawdownTables, SummaryAndEpisodes) {
  const auto report = full_report(ReportLang::It);
  const auto tables = drawdown_tables(new_table_context("EUR", ReportLang::It), *report.drawdowns);
  ASSERT_EQ(tables.size(), 2u);
  const auto& s = tables[0];
  EXPECT_EQ(s.layout, TableLayout::KeyValue);
  // A missing amount is written in words, but a missing duration two lines down is an Empty cell.
  // The two are treated differently on purpose within the same table.
  EXPECT_EQ(kv(s, "Profondità massima (EUR)"), ReportCell::text("Dato non disponibile"));
  EXPECT_EQ(kv(s, "Durata massima").kind(), CellKind::Empty);
  EXPECT_EQ(kv(s, "Durata media"), ReportCell::duration(7'200'000));
  EXPECT_EQ(kv(s, "In drawdown ora"), ReportCell::text("Sì"));
  EXPECT_EQ(kv(s, "Capitale di riferimento (EUR)"), ReportCell::text("Dato non disponibile"));
  EXPECT_EQ(s.notes, (std::vector<std::string>{"Capitale non noto"}));
  const auto& e = tables[1];
  ASSERT_EQ(e.rows.size(), 2u);
  // Episodes are numbered from 1, so the row at index 1 shows 2.
  EXPECT_EQ(e.rows[1][0], ReportCell::integer(2));
  EXPECT_EQ(e.rows[1][3].kind(), CellKind::Empty);
  EXPECT_EQ(e.rows[1][10].kind(), CellKind::Empty);
  EXPECT_EQ(e.rows[1][12], ReportCell::text("No"));
  EXPECT_EQ(e.rows[0][12], ReportCell::text("Sì"));
}

TEST(PropTables, EvaluationsRulesAndNotes) {
  const auto report = full_report(ReportLang::En);
  auto prop = *report.prop;
  // Appending an element of the vector to itself is allowed for push_back, even when it
  // reallocates. Entry 0 has no evaluation; entries 1 and 2 are now the same evaluated account.
  prop.push_back(prop[1]);  // two evaluated entries
  const auto tables = prop_tables(new_table_context("EUR", ReportLang::En), prop);
  const auto& eval = tables[0];
  const auto& rules = tables[1];
  ASSERT_EQ(eval.rows.size(), 3u);
  const auto& bare = eval.rows[0];
  // An account without rules keeps its row: the evaluation columns are Empty and the status column
  // gives the reason in words.
  for (int c = 5; c <= 12; ++c) EXPECT_EQ(bare[c].kind(), CellKind::Empty) << c;
  EXPECT_EQ(bare[13], ReportCell::text("Rules not configured"));
  EXPECT_EQ(bare[14].kind(), CellKind::Empty);
  EXPECT_EQ(bare[15].kind(), CellKind::Empty);
  EXPECT_EQ(eval.rows[1][2].kind(), CellKind::Empty);  // an empty program
  // Rounding half up would give 12.51, so this value tells the two rounding modes apart.
  EXPECT_EQ(eval.rows[1][9], ReportCell::percent(dec("12.50")));  // 12.505 at the two places shown, ties to even
  EXPECT_EQ(eval.rows[1][10].kind(), CellKind::Empty);
  EXPECT_EQ(eval.rows[1][15], ReportCell::text("Sfida in corso"));  // Italian in both languages
  // Six rules for each of the two evaluated entries; the entry without rules adds none. The loop
  // below reads the first six, which belong to one account.
  ASSERT_EQ(rules.rows.size(), 12u);
  std::vector<std::string> outcomes;
  for (std::size_t i = 0; i < 6; ++i) outcomes.push_back(rules.rows[i][4].text_value());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Violated / not reached", "Respected", "Not determinable", "Respected",
                                                "Not configured", "Not configured"}));
  EXPECT_EQ(rules.rows[0][1], ReportCell::text("Obiettivo di profitto"));
  EXPECT_EQ(rules.rows[4][2].kind(), CellKind::Empty);
  EXPECT_TRUE(rules.notes.empty());
  // Each note is prefixed with its account's name and repeats are kept, as the doubled entry
  // shows. The fixed explanation comes last, and the rules table has no notes.
  EXPECT_EQ(eval.notes, (std::vector<std::string>{"Sfida: saldo iniziale", "Sfida: equity intraday",
                                                  "Sfida: saldo iniziale", "Sfida: equity intraday",
                                                  "Amounts in the prop rules currency. Notional capital is not owned "
                                                  "money. No pass/fail is declared on estimated data."}));
}

TEST(NotesAndFormulas, CriteriaThenMetrics) {
  const auto report = full_report(ReportLang::It);
  const auto t = notes_and_formulas_table(new_table_context("EUR", ReportLang::It), report.methodology);
  // Three criteria, then one metric. Criteria are numbered from 1 and leave column 0 Empty.
  ASSERT_EQ(t.rows.size(), 4u);
  EXPECT_EQ(t.rows[0][1], ReportCell::text("Criterio 1"));
  EXPECT_EQ(t.rows[2][1], ReportCell::text("Criterio 3"));
  EXPECT_EQ(t.rows[2][3], ReportCell::text("Terzo criterio"));
  EXPECT_EQ(t.rows[0][0].kind(), CellKind::Empty);
  EXPECT_EQ(t.rows[3][1], ReportCell::text("P&L netto"));
  const auto en = notes_and_formulas_table(new_table_context("EUR", ReportLang::En), report.methodology);
  EXPECT_EQ(en.rows[0][1], ReportCell::text("Criterion 1"));
  EXPECT_EQ(en.rows[3][1], ReportCell::text("Net P&L"));
  // The formula text comes from the report data and is printed as it stands. Only the labels, such
  // as "Criterion 1" and "Net P&L", follow the language.
  EXPECT_EQ(en.rows[3][3], ReportCell::text("Somma dei netti"));
  EXPECT_EQ(t.layout, TableLayout::Notes);
}

TEST(TradeList, ColumnsCellsAndNote) {
  const auto report = full_report(ReportLang::En);
  auto utc = report;
  // The time zone is changed on a copy to show that the header names the zone of the report it was
  // given; the last lines of the test see Europe/Rome from an unchanged fixture.
  utc.meta.timezone = "UTC";
  const auto t = trade_list_table(utc, utc.trades->rows);
  ASSERT_EQ(t.columns.size(), 30u);
  EXPECT_EQ(t.columns[6].header, "Open time (UTC)");
  EXPECT_EQ(t.columns[19].header, "Net P&L (EUR)");
  EXPECT_EQ(t.columns[20].header, "Realised, open (not in net)");
  EXPECT_EQ(t.columns[21].header, "Realised, open (not in net) (EUR)");
  const auto& closed = t.rows[0];
  // Column 18 holds the net in the trade's own currency as a number, and column 19 in the report's
  // as money. At the rate in column 22, 10.24 × 0.9238 is 9.459712, or 9.46 to two places.
  EXPECT_EQ(closed[18], ReportCell::number(dec("10.24")));
  EXPECT_EQ(closed[19], ReportCell::money(dec("9.46")));   // in the report currency
  EXPECT_EQ(closed[20].kind(), CellKind::Empty);
  EXPECT_EQ(closed[21].kind(), CellKind::Empty);
  EXPECT_EQ(closed[22], ReportCell::number(dec("0.9238")));  // a rate
  EXPECT_EQ(closed[26], ReportCell::text("breakout"));
  EXPECT_EQ(closed[27], ReportCell::text("a, b"));
  EXPECT_EQ(closed[29], ReportCell::text("x \u00B7 y"));
  EXPECT_EQ(closed[25], ReportCell::text("Win"));
  const auto& open = t.rows[1];
  for (int c : {7, 8, 11, 13, 18, 19, 20, 21, 22, 26, 27, 29}) EXPECT_EQ(open[c].kind(), CellKind::Empty) << c;
  // An open trade's outcome is a text cell with no characters, not an Empty cell, so it is checked
  // by value apart from the loop above.
  EXPECT_EQ(open[25], ReportCell::text(""));
  EXPECT_EQ(open[5], ReportCell::text("Open"));
  EXPECT_EQ(t.notes.size(), 2u);
  EXPECT_FALSE(t.total.has_value());
  const auto it = trade_list_table(full_report(ReportLang::It), {});
  EXPECT_EQ(it.columns[6].header, "Apertura (Europe/Rome)");
  EXPECT_TRUE(it.rows.empty());
  EXPECT_EQ(it.notes.size(), 2u);
}

// A partly closed trade has realised a net, and an open one has paid fees:
// neither is in the columns whose sum is the report's net, but both are in
// their own columns.
TEST(TradeList, OpenTradesRealisedNetApartFromTheNetColumns) {
  auto report = full_report(ReportLang::It);
  // The second argument makes the trade open. Trade 1 is closed and keeps the fixture's amounts;
  // the two open ones get their own nets below.
  std::vector<ReportTradeRow> rows = {testing::trade(1, false), testing::trade(2, true), testing::trade(3, true)};
  rows[1].net = dec("-1.15");  // fees only
  rows[1].net_view = dec("-1.06");
  rows[2].net = dec("40.5");  // a partial exit
  rows[2].net_view = dec("37.4");
  const auto t = trade_list_table(report, rows);
  // The columns are added up as a reader would do in a spreadsheet. Empty cells are skipped,
  // because only a cell with a number has a decimal value to read.
  core::Decimal net_sum, open_sum;
  for (const auto& r : t.rows) {
    if (r[19].kind() != CellKind::Empty) net_sum = net_sum + r[19].decimal_value();
    if (r[21].kind() != CellKind::Empty) open_sum = open_sum + r[21].decimal_value();
  }
  EXPECT_EQ(net_sum, dec("9.46"));  // the closed trade's alone
  // The two open trades in the report's currency: -1.06 + 37.4 = 36.34. None of it may reach the
  // net column.
  EXPECT_EQ(open_sum, dec("36.34"));
  EXPECT_EQ(t.rows[2][20], ReportCell::number(dec("40.5")));
  EXPECT_EQ(t.rows[2][18].kind(), CellKind::Empty);
  EXPECT_NE(t.notes[1].find("non entra nel P&L netto del report"), std::string::npos);
}

// An average over several fills is a quotient with every digit (28 and
// more); it is written with the decimals of its instrument's written prices
// and two more. A written price stays as it is.
TEST(TradeList, AveragePricesAsTheWrittenPrices) {
  auto report = full_report(ReportLang::En);
  struct Price {
    const char* symbol;
    const char* entry;
    std::optional<const char*> exit;
  };
  struct Case {
    std::vector<Price> trades;  // the first trade's prices are looked at
    const char* entry;
    std::optional<const char*> exit;
  };
  // In the first case the longest written EURUSD price is 1.08422 with 5 decimals, so averages get
  // 7: 1.0842233, and 1.09014666... rounds up to 1.0901467. The BTCUSDT price has no say there. In
  // the second case 84250.5 has 1 decimal, so the average gets 3, while the written exit 85010
  // gains none.
  for (const auto& c : std::vector<Case>{
           {{{"EURUSD", "1.0842233333333333333333333333", "1.0901466666666666666666666667"},
             {"EURUSD", "1.08422", "1.1"},
             {"BTCUSDT", "84250.5", std::nullopt}},
            "1.0842233",
            "1.0901467"},
           {{{"BTCUSDT", "84250.333333333333333333333333", "85010"}, {"BTCUSDT", "84250.5", std::nullopt}},
            "84250.333",
            "85010"},
           // No written price of the instrument: 8 decimals.
           {{{"XYZ", "0.1234567891234567891234567891", std::nullopt}, {"BTCUSDT", "84250", std::nullopt}},
            "0.12345679",
            std::nullopt},
           {{{"ETHUSDT", "2.5", "1.25"}}, "2.5", "1.25"},
       }) {
    std::vector<ReportTradeRow> rows;
    for (const auto& p : c.trades) {
      auto r = testing::trade(static_cast<std::int64_t>(rows.size()) + 1, false);
      r.symbol = p.symbol;
      r.avg_entry = dec(p.entry);
      r.avg_exit = p.exit ? std::optional(dec(*p.exit)) : std::nullopt;
      rows.push_back(r);
    }
    const auto t = trade_list_table(report, rows);
    // Only the first row is checked. The other trades are there to supply written prices, of the
    // same instrument or of another one that must be ignored.
    EXPECT_EQ(t.rows[0][10], ReportCell::number(dec(c.entry))) << c.trades[0].entry;
    EXPECT_EQ(t.rows[0][11], c.exit ? ReportCell::number(dec(*c.exit)) : ReportCell::empty()) << c.trades[0].entry;
  }
}

TEST(FeeTables, TotalsAndFirstTableNotes) {
  const auto report = full_report(ReportLang::It);
  const auto tables = build_report_tables(report);
  const auto& by_account = named(tables, "Costi per conto");
  EXPECT_EQ(by_account.notes.back(), "Costi positivi = pagati, negativi = rebate ricevuti.");
  // The notes about fees appear once, on the first fee table of the report; the tables by symbol
  // and by month carry none.
  EXPECT_EQ(by_account.notes.size(), 2u);
  EXPECT_EQ(by_account.columns[0].header, "Conto");
  EXPECT_EQ(by_account.columns[6].header, "Costi totali (EUR)");
  EXPECT_TRUE(named(tables, "Costi per simbolo").notes.empty());
  EXPECT_EQ(named(tables, "Costi per mese").rows[0][9].kind(), CellKind::Empty);
  // With no rows and default totals the table still has its total row, built from the `totals`
  // argument and not by adding up rows.
  const auto empty = fee_table(new_table_context("EUR", ReportLang::En), FeeRow{}, "Fees by month", "Month", {});
  ASSERT_TRUE(empty.total.has_value());
  EXPECT_EQ((*empty.total)[0], ReportCell::text("Total"));
  EXPECT_EQ((*empty.total)[9].kind(), CellKind::Empty);
  EXPECT_TRUE(empty.rows.empty());
}

}  // namespace
}  // namespace kavro::reports
