/*
 * Pins the behaviour of the table model, the label vocabularies and the JSON writer by exact
 * values. Sheet-name tests go through a helper that builds bare tables, renames them and reads the
 * names back. The vocabulary tests walk enumerations and only require that a label exists, while
 * the spot checks fix chosen wordings. The JSON test compares one whole string, so a change in key
 * order or number form fails it. No test shares state with another, so they can run in any order.
 */
#include "kavro/reports/table_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/reports/table_json.hpp"
#include "kavro/reports/vocabulary.hpp"

namespace kavro::reports {
namespace {

using core::ReportLang;

// Carries the names through real ReportTable objects, because unique_sheet_names rewrites tables
// in place. The result at position i belongs to input i, which lets the tests state expected names
// as a plain list.
std::vector<std::string> unique_names(const std::vector<std::string>& names) {
  std::vector<ReportTable> tables;
  for (const auto& n : names) {
    ReportTable t;
    t.sheet_name = n;
    tables.push_back(std::move(t));
  }
  unique_sheet_names(tables);
  std::vector<std::string> out;
  for (const auto& t : tables) out.push_back(t.sheet_name);
  return out;
}

TEST(SheetNames, SanitizeCases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string thirty_five(35, 'x');
  // Forbidden characters are dropped, not replaced: "P&L: 2024/01?" loses ":", "/" and "?" but
  // keeps its inner space. The third row needs a Unicode trim, since U+00A0 and U+3000 are not
  // ASCII blanks. In the last row replace(0, 0, ...) inserts without removing, giving 44 code
  // points, of which 4 + 27 = 31 remain.
  const std::vector<Case> cases = {
      {"P&L: 2024/01?", "P&L 202401"},
      {"[a]*b\\c", "abc"},
      {"  \u00A0Sintesi\u3000 ", "Sintesi"},
      {"", "Foglio"},
      {"[]:*?/\\", "Foglio"},
      {" \t ", "Foglio"},
      {thirty_five, std::string(31, 'x')},
      // 31 code points, not bytes: each "à" is two bytes.
      {std::string(40, 'a').replace(0, 0, "àààà"), "àààà" + std::string(27, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_sheet_name(c.in), c.out) << c.in;
}

TEST(SheetNames, UniqueByAsciiCaseAndCut) {
  // The first table keeps its name and numbering starts at 2, so no sheet is ever called "Mesi
  // (1)".
  EXPECT_EQ(unique_names({"Mesi", "Mesi", "Mesi"}), (std::vector<std::string>{"Mesi", "Mesi (2)", "Mesi (3)"}));
  // Case is ignored only for the comparison; the later name keeps its own spelling and gains the
  // suffix.
  EXPECT_EQ(unique_names({"Mesi", "mesi"}), (std::vector<std::string>{"Mesi", "mesi (2)"}));
  // Only ASCII letters fold: "À" and "à" are different names.
  EXPECT_EQ(unique_names({"À", "à"}), (std::vector<std::string>{"À", "à"}));
  const std::string long_name(31, 'n');
  // The suffix " (2)" takes 4 code points, so the name is cut to 27 to stay at 31. Appending
  // without the cut would give 35.
  EXPECT_EQ(unique_names({long_name, long_name}), (std::vector<std::string>{long_name, std::string(27, 'n') + " (2)"}));
  // A suffixed candidate that is itself taken moves on to the next number.
  EXPECT_EQ(unique_names({"A (2)", "A", "a"}), (std::vector<std::string>{"A (2)", "A", "a (3)"}));
  // Sanitising happens before the comparison.
  EXPECT_EQ(unique_names({"x?", "X"}), (std::vector<std::string>{"x", "X (2)"}));
  // Both inputs sanitise to the fallback name, so the fallback has to pass through the uniqueness
  // step too.
  EXPECT_EQ(unique_names({"", "?"}), (std::vector<std::string>{"Foglio", "Foglio (2)"}));
}

TEST(KeyValueTable, HeadersByLanguage) {
  const auto it = new_key_value_table(ReportLang::It, "S", "T");
  const auto en = new_key_value_table(ReportLang::En, "S", "T");
  ASSERT_EQ(it.columns.size(), 2u);
  EXPECT_EQ(it.columns[0].header, "Voce");
  EXPECT_EQ(it.columns[1].header, "Valore");
  EXPECT_EQ(en.columns[0].header, "Field");
  EXPECT_EQ(en.columns[1].header, "Value");
  for (const auto* t : {&it, &en}) {
    EXPECT_EQ(t->columns[0].width, 34);
    EXPECT_EQ(t->columns[1].width, 90);
    EXPECT_EQ(t->layout, TableLayout::KeyValue);
    EXPECT_TRUE(t->rows.empty());
    EXPECT_FALSE(t->total.has_value());
  }
  // Works on a copy because `it` is const and push_key_value_row appends to the table it is given.
  auto t = it;
  push_key_value_row(t, "Periodo", ReportCell::empty());
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0][0], ReportCell::text("Periodo"));
  EXPECT_EQ(t.rows[0][1].kind(), CellKind::Empty);
}

TEST(TextHelpers, CodePointsLowerCaseAndDecimals) {
  // "Città" is 5 code points but 6 bytes, so a cut by bytes would split the last letter.
  EXPECT_EQ(first_code_points("Città di €uro", 5), "Città");
  // Seven code points stand for 10 bytes here: "à" takes two and "€" takes three.
  EXPECT_EQ(code_point_count("Città €"), 7u);
  EXPECT_EQ(lower_text("Classe di attività"), "classe di attività");
  EXPECT_EQ(lower_text("CITTÀ ÉTÉ"), "città été");
  EXPECT_EQ(with_currency("P&L netto", "EUR"), "P&L netto (EUR)");
  struct Case {
    const char* in;
    const char* out;
  };
  // Only fractional zeros go: "-1.250" becomes "-1.25", while "120" keeps its last zero. "-0"
  // loses its sign.
  for (const auto& c : std::vector<Case>{{"10000.00", "10000"}, {"-1.250", "-1.25"}, {"0.000", "0"}, {"-0", "0"},
                                         {"0.0062", "0.0062"}, {"120", "120"}}) {
    EXPECT_EQ(plain_decimal(*core::Decimal::parse(c.in)), c.out) << c.in;
  }
}

TEST(TableContext, CarriesEveryCatalogueLabel) {
  const auto ctx = new_table_context("EUR", ReportLang::En);
  EXPECT_EQ(ctx.currency, "EUR");
  EXPECT_EQ(ctx.lang, ReportLang::En);
  // Pins the size of the whole catalogue, so adding or removing a metric means changing this
  // number as well.
  EXPECT_EQ(ctx.metric_labels.size(), 89u);
  ASSERT_TRUE(ctx.metric_labels.contains("net_pnl"));
  EXPECT_FALSE(ctx.metric_labels.at("net_pnl").it.empty());
  EXPECT_FALSE(ctx.metric_labels.at("net_pnl").en.empty());
  EXPECT_FALSE(ctx.metric_labels.contains("no_such_metric"));
}

// Every value of every enumeration the report shows has a label in both
// languages.
TEST(Vocabulary, EveryValueHasBothLabels) {
  auto check = [](Bilingual b, const std::string& what) {
    EXPECT_FALSE(b.it.empty()) << what;
    EXPECT_FALSE(b.en.empty()) << what;
  };
  // These loops take their values from EnumTable, so a value added there is checked without
  // editing the test.
  for (const auto& e : core::EnumTable<core::ReportKind>::entries) check(report_kind_label(e.value), "kind");
  for (const auto& e : core::EnumTable<core::DayBasis>::entries) check(day_basis_label(e.value), "basis");
  for (const auto& e : core::EnumTable<core::AccountKind>::entries) check(account_kind_label(e.value), "account");
  for (const auto& e : core::EnumTable<core::DataQuality>::entries) check(quality_label(e.value), "quality");
  for (const auto& e : core::EnumTable<core::PropPhase>::entries) check(prop_phase_label(e.value), "phase");
  for (const auto& e : core::EnumTable<core::MarketType>::entries) check(market_label(e.value), "market");
  for (const auto& e : core::EnumTable<core::Direction>::entries) check(direction_label(e.value), "direction");
  for (const auto& e : core::EnumTable<core::Outcome>::entries) check(outcome_vocabulary(e.value), "outcome");
  for (const auto& e : core::EnumTable<core::TradingSession>::entries) check(session_label(e.value), "session");
  // The bounds here are the last ordinals, written by hand: five period kinds give 0 to 4. They
  // must grow with the enumerations. An ordinal past a vocabulary's end aborts the whole test run
  // inside the lookup instead of failing one expectation.
  for (int p = 0; p <= 4; ++p) check(period_kind_label(static_cast<engine::PeriodKind>(p)), "period");
  for (int s = 0; s <= 5; ++s) check(verdict_status_label(static_cast<engine::VerdictStatus>(s)), "status");
  for (int c = 0; c <= 2; ++c) check(certainty_label(static_cast<engine::Certainty>(c)), "certainty");
  for (int d = 0; d <= 15; ++d) {
    for (auto lang : {ReportLang::It, ReportLang::En}) {
      EXPECT_FALSE(dimension_label(static_cast<engine::Dimension>(d), lang).empty()) << d;
    }
  }
  // Money is covered by the "EUR" argument, which comes back as its label; its row in the
  // vocabulary is blank.
  for (int u = 0; u <= 5; ++u) {
    for (auto lang : {ReportLang::It, ReportLang::En}) {
      EXPECT_FALSE(metric_unit_label(static_cast<engine::MetricUnit>(u), "EUR", lang).empty()) << u;
    }
  }
  for (int d = 1; d <= 7; ++d) check(*weekday_short_label(d), "weekday");
  EXPECT_FALSE(weekday_short_label(0).has_value());
  EXPECT_FALSE(weekday_short_label(8).has_value());
  std::vector<std::string_view> providers;
  for (const auto& e : core::EnumTable<core::ProviderId>::entries) providers.push_back(provider_display_name(e.value));
  // Stops the test on a wrong size before front(), [6] and back() read the list.
  ASSERT_EQ(providers.size(), 18u);
  EXPECT_EQ(providers.front(), "Binance");
  EXPECT_EQ(providers[6], "KuCoin");
  EXPECT_EQ(providers.back(), "Dati di riferimento");
}

TEST(Vocabulary, SpotChecks) {
  EXPECT_EQ(metric_unit_label(engine::MetricUnit::Money, "USDT", ReportLang::It), "USDT");
  EXPECT_EQ(metric_unit_label(engine::MetricUnit::Ratio, "USDT", ReportLang::It), "rapporto");
  EXPECT_EQ(yes_no_label(true, ReportLang::It), "Sì");
  EXPECT_EQ(yes_no_label(false, ReportLang::En), "No");
  EXPECT_EQ(trade_status_label(true, ReportLang::It), "Chiusa");
  EXPECT_EQ(trade_status_label(false, ReportLang::En), "Open");
  // An absent outcome gives an empty text, not a word for "none".
  EXPECT_EQ(outcome_label(std::nullopt, ReportLang::It), "");
  EXPECT_EQ(outcome_label(core::Outcome::Breakeven, ReportLang::It), "Pareggio");
  EXPECT_EQ(dimension_label(engine::Dimension::DurationBucket, ReportLang::En), "Holding time");
  EXPECT_EQ(session_label(core::TradingSession::London).en, "Londra");
}

TEST(TableJson, CellsAndTotal) {
  ReportTable t;
  t.sheet_name = "S";
  t.title = "T";
  t.columns = {{"A", 12}, {"B", 9.5}};
  // The trailing zero of "1.50" must survive into the JSON, where decimals are written as strings
  // so that no reader rounds them.
  t.rows.push_back({ReportCell::money(*core::Decimal::parse("1.50")), ReportCell::empty()});
  t.rows.push_back({ReportCell::date("2025-03-01"), ReportCell::duration(std::optional<std::int64_t>(61000))});
  t.total = ReportRow{ReportCell::text("Totale"), ReportCell::integer(3)};
  t.notes = {"n\"1"};
  std::string out;
  write_report_table_json(out, t);
  // Widths print as floating-point numbers (12 becomes 12.0), an Empty cell becomes null, and
  // integers and durations stay unquoted.
  EXPECT_EQ(out,
            R"({"sheet":"S","title":"T","layout":"grid","columns":[{"header":"A","width":12.0},{"header":"B","width":9.5}],)"
            R"("rows":[[{"kind":"money","value":"1.50"},{"kind":"empty","value":null}],)"
            R"([{"kind":"date","value":"2025-03-01"},{"kind":"duration","value":61000}]],)"
            R"("total":[{"kind":"text","value":"Totale"},{"kind":"integer","value":3}],"notes":["n\"1"]})");
  std::string cut;
  // With 0 as the last argument the same table is written with an empty rows array, though it
  // holds two rows.
  write_report_table_json(cut, t, 0);
  EXPECT_NE(cut.find(R"("rows":[],)"), std::string::npos);
}

}  // namespace
}  // namespace kavro::reports
