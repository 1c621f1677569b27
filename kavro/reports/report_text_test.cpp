// The report's own blocks and header texts: the fee section, criteria,
// metric definitions, period labels, durations, plain decimals and the filter
// lines, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kavro/engine/stats.hpp"
#include "kavro/reports/english_texts.hpp"
#include "kavro/reports/report_notes.hpp"
#include "kavro/reports/report_tables.hpp"
#include "kavro/reports/report_text.hpp"
#include "kavro/reports/testing/report_fixture.hpp"

namespace kavro::reports {
namespace {

using core::ReportLang;
using testing::dec;

// Builds a closed trade whose only cost is the commission: funding, swap and other fees are zero,
// so fees equals commission and net is gross minus commission. With "100" and "10" the trade has
// fees 10 and net 90. The id is the open time, so trades with the same open time share one id; the
// fee tests rely on their being counted separately all the same. The account number becomes the
// second half of the Uuid, after a fixed 9, which lets a test rebuild the same key for its map of
// names.
engine::AnalysisTrade closed(std::uint64_t account, std::string symbol, std::int64_t open, std::int64_t close,
                             const char* gross, const char* commission) {
  engine::AnalysisTrade t;
  t.trade_id = open;
  t.account_id = core::Uuid::from_u64_pair(9, account);
  t.symbol = std::move(symbol);
  t.status = core::TradeStatus::Closed;
  t.open_time = open;
  t.close_time = close;
  t.gross = dec(gross);
  t.commission = dec(commission);
  t.funding = dec("0");
  t.swap = dec("0");
  t.other_fees = dec("0");
  t.fees = dec(commission);
  t.net = dec(gross) - dec(commission);
  return t;
}

// The zone is looked up once, on the first call, and then kept for the life of the program.
// Callers may therefore hold its address, as the period label cases do with &rome().
const core::TimeZone& rome() {
  static const auto z = *core::TimeZone::from_name("Europe/Rome");
  return z;
}

// 2025-01-31 23:30 and 2025-02-01 00:30 in Rome (UTC+1).
constexpr std::int64_t kJan31 = 1'738'362'600'000;
// One hour after kJan31, but across midnight and the end of the month only in Rome. In UTC the two
// instants are 22:30 and 23:30 of 31 January, so a month taken in UTC would be January for both,
// and the month checks below would fail.
constexpr std::int64_t kFeb01 = 1'738'366'200'000;

// No trades at all is a known result and not a missing one: the total is present and zero, and the
// quality is Complete. The breakdowns and notes are empty, but the totals row still has its key
// and label. Compare the test further down where trades exist and each lacks its rate: there the
// same amounts are absent.
TEST(FeeReport, EmptyAndTotals) {
  const auto none = build_fee_report({}, rome(), core::DayBasis::CloseTime, {}, ReportLang::En);
  EXPECT_EQ(none.totals.key, "total");
  EXPECT_EQ(none.totals.label, "Total");
  EXPECT_EQ(none.totals.trades, 0u);
  // ASSERT ends the test here when the value is absent, so the next line can use it without a
  // check of its own.
  ASSERT_TRUE(none.totals.total.has_value());
  EXPECT_TRUE(none.totals.total->is_zero());
  EXPECT_EQ(none.totals.quality, core::DataQuality::Complete);
  // The gross is zero, and a percentage of zero gross is not defined, so the field stays absent
  // although the total itself is known.
  EXPECT_FALSE(none.totals.pct_of_gross.has_value());
  EXPECT_TRUE(none.by_account.empty() && none.by_symbol.empty() && none.by_month.empty() && none.notes.empty());
}

// Seven trades go in and five are counted. The three plain ones give fees 10, 25 and 25; an open
// trade and one without a net are left out; two without fees are counted, with their costs as
// zero. The one list covers the order of rows, the choice of label, the quality of a row and the
// notes.
TEST(FeeReport, SortingGroupingAndNotes) {
  std::vector<engine::AnalysisTrade> trades = {
      closed(1, "BTC", kJan31, kFeb01, "100", "10"),
      closed(2, "ETH", kJan31, kFeb01, "100", "25"),
      closed(3, "SOL", kJan31, kFeb01, "100", "25"),
  };
  // Outside the statistics: open, and closed without a converted net.
  auto open = closed(1, "BTC", kJan31, kFeb01, "5", "5");
  // Status and close time change together, so that the trade looks like a real open one. It keeps
  // its amounts of 5, which must not reach the sums, and it must not raise excluded_trades either:
  // that counter is for closed trades.
  open.status = core::TradeStatus::Open;
  open.close_time.reset();
  // Only the net is removed; gross and commission stay at 5. The missing net alone must keep the
  // trade out of the sums, otherwise the gross below would be 311 instead of 306.
  auto no_net = closed(1, "BTC", kJan31, kFeb01, "5", "5");
  no_net.net.reset();
  trades.push_back(open);
  trades.push_back(no_net);
  // Two trades whose fee total could not be converted: counted in the note,
  // their other amounts kept.
  for (int i = 0; i < 2; ++i) {
    // The net is worked out before the fees are removed, so it stays at 2 and the trade remains
    // among the counted ones. It adds 3 to the gross and nothing to the fee total.
    auto t = closed(1, "BTC", kJan31, kFeb01, "3", "1");
    t.fees.reset();
    t.commission.reset();
    trades.push_back(t);
  }
  // Account 3 is left out on purpose: its row has to fall back to the text of its id as the label.
  const std::unordered_map<core::Uuid, std::string> names = {{core::Uuid::from_u64_pair(9, 1), "A"},
                                                             {core::Uuid::from_u64_pair(9, 2), "B"}};
  const auto f = build_fee_report(trades, rome(), core::DayBasis::CloseTime, names, ReportLang::It);
  // The five are the three plain trades and the two without fees. Their total is 10 + 25 + 25 =
  // 60, and their gross is 3 × 100 + 2 × 3 = 306.
  EXPECT_EQ(f.totals.trades, 5u);
  EXPECT_EQ(f.totals.total, dec("60"));
  EXPECT_EQ(f.totals.gross, dec("306"));
  std::vector<std::string> accounts;
  for (const auto& r : f.by_account) accounts.push_back(r.label + "=" + r.total->to_string());
  // Totals 10, 25, 25: descending, equal totals by label in byte order; an
  // unknown id by its text (digits sort before letters).
  const auto unknown = core::Uuid::from_u64_pair(9, 3).to_string();
  EXPECT_EQ(accounts, (std::vector<std::string>{unknown + "=25", "B=25", "A=10"}));
  // The first row is the unnamed account, with a single trade: fees 25 over gross 100 give 25
  // percent.
  EXPECT_EQ(f.by_account[0].pct_of_gross, dec("25"));
  // The trade without a converted net is in no sum, but its account, symbol
  // and month, and the totals, say that they lack it.
  EXPECT_EQ(f.totals.excluded_trades, 1u);
  EXPECT_EQ(f.totals.quality, core::DataQuality::Partial);
  EXPECT_EQ(f.by_account[2].label, "A");
  // Account A holds the excluded trade next to included ones, hence Partial. B has one complete
  // trade and must stay Complete: a gap in one account does not lower the quality of the others.
  EXPECT_EQ(f.by_account[2].quality, core::DataQuality::Partial);
  EXPECT_EQ(f.by_account[1].quality, core::DataQuality::Complete);
  // The size is asserted first because the next two checks index into the list. The order is
  // fixed: first the excluded closed trades, then the trades whose costs could not be converted.
  ASSERT_EQ(f.notes.size(), 2u);
  // The note has the plural words even after a count of 1. Agreement and grouping of the digits
  // are a separate step, that of counted_text, which has its own table below.
  EXPECT_EQ(f.notes[0], "1 operazioni chiuse escluse dai costi: P&L non disponibile nella valuta di riferimento.");
  EXPECT_EQ(f.notes[1], "2 operazioni con costi non convertibili nella valuta di riferimento (contati come zero nei "
                        "totali dei costi).");
  // All counted trades close at 00:30 on 1 February in Rome, so one month row is expected, with a
  // year-month key.
  ASSERT_EQ(f.by_month.size(), 1u);
  EXPECT_EQ(f.by_month[0].key, "2025-02");

  // The open-time basis puts the same trades in January.
  const auto by_open = build_fee_report(trades, rome(), core::DayBasis::OpenTime, names, ReportLang::It);
  EXPECT_EQ(by_open.by_month[0].key, "2025-01");
  // For trades made by closed() the realisation basis gives the month of the close, February, and
  // not that of the open.
  const auto by_realisation = build_fee_report(trades, rome(), core::DayBasis::Realization, names, ReportLang::It);
  EXPECT_EQ(by_realisation.by_month[0].key, "2025-02");
}

// A view whose every closed trade lacks its rate (a reference currency
// without rates): its costs are unknown, not zero, in every row.
TEST(FeeReport, EveryTradeWithoutARateLeavesTheCostsUnknown) {
  // The amounts that depend on a rate are removed, while funding, swap and other fees keep the
  // zero set by closed(). The checks below still want those three absent: when no trade of a row
  // is included, even amounts that are known to be zero are not shown.
  std::vector<engine::AnalysisTrade> trades;
  for (std::uint64_t a : {1, 2}) {
    auto t = closed(a, a == 1 ? "BTC" : "ETH", kJan31, kFeb01, "100", "10");
    t.net.reset();
    t.gross.reset();
    t.commission.reset();
    t.fees.reset();
    trades.push_back(t);
  }
  // The second account has no name, so its row is also labelled with its id; the expectations hold
  // for named and unnamed rows alike.
  const std::unordered_map<core::Uuid, std::string> names = {{core::Uuid::from_u64_pair(9, 1), "A"}};
  for (auto lang : {ReportLang::It, ReportLang::En}) {
    const auto f = build_fee_report(trades, rome(), core::DayBasis::CloseTime, names, lang);
    // The rows are gathered as pointers into f, which lives until the end of the same loop pass,
    // so they stay valid for the checks below.
    std::vector<const FeeRow*> rows = {&f.totals};
    for (const auto* list : {&f.by_account, &f.by_symbol, &f.by_month}) {
      for (const auto& r : *list) rows.push_back(&r);
    }
    // One totals row, two accounts, two symbols and one month make six. An account or symbol whose
    // trades are all excluded still gets its row; dropping it would hide that costs are unknown
    // there.
    ASSERT_EQ(rows.size(), 1u + 2 + 2 + 1);
    for (const auto* r : rows) {
      SCOPED_TRACE(r->label);
      // The trades field counts included trades only, so it is 0 while excluded_trades is 2 in the
      // totals and in the month, and 1 in each account and symbol row.
      EXPECT_EQ(r->trades, 0u);
      EXPECT_GT(r->excluded_trades, 0u);
      // Unavailable and not Partial, because no trade of the row is included. The earlier test has
      // the Partial case, where some are.
      EXPECT_EQ(r->quality, core::DataQuality::Unavailable);
      for (const auto* v : {&r->commission, &r->funding, &r->swap, &r->other, &r->total, &r->gross, &r->net,
                            &r->pct_of_gross}) {
        EXPECT_FALSE(v->has_value());
      }
    }
    EXPECT_EQ(f.totals.excluded_trades, 2u);
    ASSERT_FALSE(f.notes.empty());
    EXPECT_EQ(f.notes[0], lang == ReportLang::It
                              ? "2 operazioni chiuse escluse dai costi: P&L non disponibile nella valuta di riferimento."
                              : "2 closed trades excluded from fees: P&L not available in the reference currency.");
  }
  // In the tables the unknown amounts are empty cells (not available),
  // never 0.
  const auto f = build_fee_report(trades, rome(), core::DayBasis::CloseTime, names, ReportLang::It);
  // The loop starts at index 2, where the amounts begin. The index is added to the failure message
  // to tell which cell was filled.
  const auto cells = fee_row_cells(f.totals);
  for (std::size_t i = 2; i < cells.size(); ++i) EXPECT_EQ(cells[i].kind(), CellKind::Empty) << i;
}

// When a rate leaves out every closed trade, the summary's counts of the
// included trades are unknown like its sums; the counts of all trades stay.
TEST(ReportSummaryBlock, CountsOfIncludedTradesUnknownWhenEveryTradeLacksItsRate) {
  // Sets just the fields this test depends on: id, value, unit and the Italian note. The quality
  // keeps its default, so the Unavailable checked further down has to come from
  // report_summary_block.
  auto metric = [](std::string id, std::optional<core::Decimal> v, engine::MetricUnit u, std::optional<std::string> note) {
    engine::MetricValue m;
    m.id = std::move(id);
    m.value = std::move(v);
    m.unit = u;
    m.note_it = std::move(note);
    return m;
  };
  using U = engine::MetricUnit;
  const std::string reason = "3 operazioni chiuse escluse: tasso di cambio USD/EUR non disponibile";
  engine::StatsSummary s;
  // Equal to the closed_trades figure below, which means that no closed trade is left in the
  // statistics. This equality is what the block has to recognise.
  s.excluded_trades = 3;
  s.metrics = {metric("total_trades", dec("4"), U::Count, {}), metric("closed_trades", dec("3"), U::Count, {}),
               metric("open_trades", dec("1"), U::Count, {}),  metric("wins", dec("0"), U::Count, {}),
               metric("short_trades", dec("0"), U::Count, {}), metric("net_pnl", std::nullopt, U::Money, reason)};
  // The counts of all trades (total, closed, open) must keep their values, while wins and
  // short_trades, which count included trades only, must lose theirs. Their zeros in the input
  // mean that nothing was looked at, not that there were no wins.
  const auto all_out = report_summary_block(s);
  std::vector<std::string> got;
  // An absent value is written as "n.d.", so that it cannot be mistaken for a zero in the
  // comparison.
  for (const auto& m : all_out.metrics) got.push_back(m.id + "=" + (m.value ? m.value->to_string() : "n.d."));
  EXPECT_EQ(got, (std::vector<std::string>{"total_trades=4", "closed_trades=3", "open_trades=1", "wins=n.d.",
                                           "short_trades=n.d.", "net_pnl=n.d."}));
  // Index 3 is wins, which came in without a note. The reason expected here is the one that
  // net_pnl carries in the input, so the reader of the emptied count learns why it is missing.
  EXPECT_EQ(all_out.metrics[3].note_it, reason);
  EXPECT_EQ(all_out.metrics[3].quality, core::DataQuality::Unavailable);
  // One trade kept its rate: its counts are known, zero included.
  s.excluded_trades = 2;
  // Two of three closed trades are now excluded, so one is included and "no wins" is a fact about
  // it. The same s is used again, still with its zero for wins.
  const auto some_out = report_summary_block(s);
  EXPECT_EQ(some_out.metrics[3].value, dec("0"));
}

// The percentage is total / gross × 100, rounded to four decimals and written without trailing
// zeros: 2 over 8 is "25", 1 over 6 is "16.6667". The two small cases tell ties to even from half
// up: 0.00005 goes down to 0, 0.00015 goes up to 0.0002. It exists for a positive gross only, so
// -1 over -3 is absent although the quotient would be positive. The last case has a positive gross
// and is absent too: its exact percentage would be about 1.58e31.
TEST(FeeReport, PercentOfGross) {
  struct Case {
    const char* total;
    const char* gross;
    // nullopt means that no percentage is expected, which is a different thing from the text "0".
    std::optional<const char*> want;
  };
  for (const auto& c : std::vector<Case>{{"1", "3", "33.3333"},
                                         {"1", "0", std::nullopt},
                                         {"1", "-3", std::nullopt},  // over a loss: not defined
                                         {"-1", "-3", std::nullopt},
                                         {"2", "8", "25"},
                                         {"1", "6", "16.6667"},
                                         {"0.00005", "100", "0"},     // ties to even: 0.00005 -> 0.0000
                                         {"0.00015", "100", "0.0002"},
                                         {"79228162514264337593543950335", "0.5", std::nullopt}}) {
    const auto got = pct_of_gross(dec(c.total), dec(c.gross));
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.total << "/" << c.gross;
    } else {
      // A missing value ends the whole test here and not just this case, because the next line
      // reads it.
      ASSERT_TRUE(got.has_value()) << c.total << "/" << c.gross;
      EXPECT_EQ(got->to_string(), *c.want) << c.total << "/" << c.gross;
    }
  }
}

// Eight lines are fixed, and a ninth about the overall quality is added when it is not Complete.
// The same meta is changed step by step, so each call differs from the one before only in the
// fields set in between.
TEST(Criteria, EightOrNineInTheReportLanguage) {
  ReportMeta m;
  m.currency = "EUR";
  m.timezone = "Europe/Rome";
  m.day_basis = core::DayBasis::OpenTime;
  m.quality = core::DataQuality::Complete;
  m.lang = ReportLang::It;
  auto it = report_criteria(m);
  ASSERT_EQ(it.size(), 8u);
  // substr counts bytes, not characters. The first 29 bytes are plain ASCII up to the "O" of the
  // next sentence, so the cut cannot fall inside an accented letter.
  EXPECT_EQ(it[0].substr(0, 29), "Valuta di riferimento: EUR. O");
  // The closing words follow day_basis: OpenTime, set above, gives the opening date.
  EXPECT_EQ(it[1], "Fuso orario: Europe/Rome. I giorni, le settimane (ISO, da lunedì), i mesi e gli anni sono "
                   "attribuiti secondo la data di apertura.");
  // The formula uses the real minus sign U+2212; an ASCII hyphen in its place would not be found.
  EXPECT_NE(it[3].find("\u2212 commissioni"), std::string::npos);
  m.quality = core::DataQuality::Partial;
  it = report_criteria(m);
  ASSERT_EQ(it.size(), 9u);
  // The quality line comes last, so the indexes of the other eight do not depend on whether it is
  // there.
  EXPECT_EQ(it[8], "Qualità complessiva di questo report: Parziale.");
  m.lang = ReportLang::En;
  m.quality = core::DataQuality::Unavailable;
  const auto en = report_criteria(m);
  EXPECT_EQ(en[8], "Overall quality of this report: Unavailable.");
  EXPECT_EQ(en[1].substr(0, 24), "Timezone: Europe/Rome. D");
}

// The definitions are those of the metrics that the chosen sections print, each one once and in
// the order of the engine's catalogue, whatever the order of the sections. No sections give no
// definitions.
TEST(MetricDefinitions, UnionInCatalogueOrder) {
  using enum core::ReportSection;
  EXPECT_TRUE(report_metric_definitions({}).empty());
  // Fees comes before Summary here, against the order of the declaration, so a result that
  // followed the request or repeated shared keys would differ from the one for Summary alone.
  const std::vector<core::ReportSection> fees_summary = {Fees, Summary};
  const auto defs = report_metric_definitions(fees_summary);
  const std::vector<core::ReportSection> summary_only = {Summary};
  const auto summary = report_metric_definitions(summary_only);
  ASSERT_FALSE(defs.empty());
  EXPECT_EQ(defs, summary);  // the fee keys are all summary keys
  const auto catalogue = engine::metric_catalogue();
  std::size_t last = 0;
  for (const auto& d : defs) {
    std::size_t pos = 0;
    while (pos < catalogue.size() && catalogue[pos].id != d.id) ++pos;
    // The search stops at the end of the catalogue when the id is unknown, so this check also
    // states that a definition must come from the catalogue.
    ASSERT_LT(pos, catalogue.size()) << d.id;
    EXPECT_GE(pos, last) << d.id;
    // One past the position found, so the next definition must come strictly later: after position
    // 4 the next must be at 5 or beyond. A repeated definition would fail here as well as one out
    // of order.
    last = pos + 1;
  }
  // The page labels the summary's figures from these definitions: every
  // figure of the statistics summary has one.
  for (auto key : engine::summary_metric_keys()) {
    EXPECT_TRUE(std::any_of(summary.begin(), summary.end(), [&](const auto& d) { return d.id == key; })) << key;
  }
  const std::vector<core::ReportSection> symbols_strategies = {Symbols, Strategies};
  // The size for both sections together, so a metric that both use counts once.
  EXPECT_EQ(report_metric_definitions(symbols_strategies).size(), 4u);
}

// Rounding to the second comes before the split into units: 59'499 ms is 59 s, but 59'500 ms
// becomes 60 s and so "1m 0s". From one hour up the seconds are dropped and not rounded:
// 86'399'499 ms is 23 h 59 min 59 s and gives "23h 59m". For -1 the text is empty and not "0s", so
// the sign has to be looked at before the rounding. The function takes no language, and the "g"
// for days is the same in both.
TEST(ReportText, DurationsAndDecimals) {
  struct Case {
    std::int64_t ms;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{59'499, "59s"},
                                         {59'500, "1m 0s"},
                                         {90'061'000, "1g 1h 1m"},
                                         {0, "0s"},
                                         {499, "0s"},
                                         {500, "1s"},
                                         {3'599'500, "1h 0m"},
                                         {86'399'499, "23h 59m"},
                                         {-1, ""}}) {
    EXPECT_EQ(duration_text(c.ms), c.want) << c.ms;
  }
  EXPECT_EQ(format_decimal_plain(std::nullopt), "…");
  EXPECT_EQ(format_decimal_plain(dec("10.50")), "10.5");
  // With all of its decimals zero the number loses the separator too.
  EXPECT_EQ(format_decimal_plain(dec("-3.000")), "-3");
}

TEST(ReportText, PeriodLabels) {
  // A local variable declared before the table, because the cases keep its address.
  const auto utc = core::TimeZone::utc();
  // Local midnight of 1 March and of 1 April 2025 in Rome.
  const std::int64_t mar = 1'740'783'600'000, apr = 1'743'458'400'000;
  // In UTC the March bound is 28 February 23:00 and the April bound is 31 March 22:00, since Rome
  // has changed to summer time by then. One millisecond before the second is still 31 March in
  // both zones, which is why the UTC case differs only in its first date. The INT64_MIN case is
  // there because taking 1 ms from that bound would overflow.
  struct Case {
    std::optional<std::int64_t> from, to;
    const core::TimeZone* zone;
    ReportLang lang;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {mar, apr, &rome(), ReportLang::It, "01/03/2025 \u2013 31/03/2025"},
           {mar, apr, &rome(), ReportLang::En, "01/03/2025 \u2013 31/03/2025"},
           {mar, std::nullopt, &rome(), ReportLang::It, "dal 01/03/2025"},
           {mar, std::nullopt, &rome(), ReportLang::En, "from 01/03/2025"},
           {std::nullopt, apr, &rome(), ReportLang::It, "fino al 31/03/2025"},
           {std::nullopt, apr, &rome(), ReportLang::En, "until 31/03/2025"},
           {std::nullopt, std::nullopt, &rome(), ReportLang::It, "Tutto lo storico"},
           {std::nullopt, std::nullopt, &utc, ReportLang::En, "Full history"},
           // In UTC the same instants fall on the evening before.
           {mar, apr, &utc, ReportLang::It, "28/02/2025 \u2013 31/03/2025"},
           // Bounds outside the calendar give its first day, never a failure.
           {std::nullopt, INT64_MIN, &utc, ReportLang::It, "fino al 01/01/1970"},
       }) {
    EXPECT_EQ(report_period_label(c.from, c.to, *c.zone, c.lang), c.want);
  }
}

TEST(ReportText, DefaultsOfEachKind) {
  using enum core::ReportSection;
  EXPECT_EQ(default_report_sections(core::ReportKind::DailySummary),
            (std::vector<core::ReportSection>{Summary, Periods, Accounts, Symbols, Trades}));
  EXPECT_EQ(default_report_sections(core::ReportKind::Prop), (std::vector<core::ReportSection>{Prop}));
  EXPECT_EQ(default_report_title(core::ReportKind::MultiAccount, ReportLang::It), "Report aggregato multi-conto");
  EXPECT_EQ(default_report_title(core::ReportKind::TradeHistory, ReportLang::En), "Full trade history");
  // Out of order and with repeats: the expected result has Summary, Fees and Trades once each, in
  // the order of the enum.
  const std::vector<core::ReportSection> mixed = {Trades, Summary, Trades, Fees, Summary};
  EXPECT_EQ(effective_sections(mixed), (std::vector<core::ReportSection>{Summary, Fees, Trades}));
  // An empty choice stays empty; the defaults of the kind are not put in by this function.
  EXPECT_TRUE(effective_sections({}).empty());
}

TEST(ReportText, FilterLines) {
  core::ViewContext v;
  // With archived accounts included and nothing else set, the filter has no active criterion, as
  // the first case confirms. Each case then shows only the lines of what it changes; left at
  // false, this field would add its own line to every one of them.
  v.filter.include_archived = true;
  // Only group 5 has a name. A filter on 5 and 6 must then read "Crypto, #6": an id without a name
  // is shown and not dropped.
  const std::vector<GroupName> groups = {{5, "Crypto"}};
  struct Case {
    // Changes the filter of a fresh copy of the view, so a case holds only what makes it special.
    std::function<void(core::TradeFilter&)> set;
    ReportLang lang;
    std::vector<std::string> want;
  };
  using core::TradeFilter;
  // A range with one bound shows "…" on the open side, and its values use the plain texts of this
  // module: 59'500 ms reads "1m 0s" and 10.50 reads "10.5". Weekdays run from 1 for Monday to 7
  // for Sunday; in {1, 0, 7, 8} the 0 and the 8 are skipped. The search text is trimmed first, so
  // one made of spaces counts as no criterion and gives no line.
  const std::vector<Case> cases = {
      {[](TradeFilter&) {}, ReportLang::It, {}},
      {[](TradeFilter& f) { f.include_archived = false; }, ReportLang::En, {"Archived accounts excluded"}},
      {[](TradeFilter& f) { f.group_ids = {5, 6}; }, ReportLang::It, {"Gruppi di conti: Crypto, #6"}},
      {[](TradeFilter& f) { f.providers = {core::ProviderId::Okx, core::ProviderId::ReferenceData}; }, ReportLang::En,
       {"Provider: OKX, Dati di riferimento"}},
      {[](TradeFilter& f) { f.account_kinds = {core::AccountKind::PropFunded, core::AccountKind::Demo}; },
       ReportLang::It, {"Tipo di conto: Prop — finanziato, Demo del broker"}},
      {[](TradeFilter& f) { f.markets = {core::MarketType::Stocks, core::MarketType::Cfd}; }, ReportLang::It,
       {"Mercati: Azioni, CFD"}},
      {[](TradeFilter& f) { f.asset_classes = {core::AssetClass::Metals}; }, ReportLang::En, {"Asset classes: metals"}},
      {[](TradeFilter& f) {
         // Three criteria in one case give three separate lines; the values inside a line are
         // joined by commas in the order of the filter.
         f.symbols = {"BTCUSDT", "ETHUSDT"};
         f.strategies = {"breakout"};
         f.tags = {"x"};
       },
       ReportLang::It, {"Simboli: BTCUSDT, ETHUSDT", "Strategie: breakout", "Tag: x"}},
      {[](TradeFilter& f) {
         f.direction = core::Direction::Short;
         f.outcome = core::Outcome::Breakeven;
         f.status = core::TradeStatus::Open;
       },
       ReportLang::It, {"Direzione: Short", "Esito: Pareggio", "Stato: Aperta"}},
      {[](TradeFilter& f) { f.min_duration_ms = 59'500; }, ReportLang::En, {"Holding time: 1m 0s \u2013 …"}},
      {[](TradeFilter& f) { f.min_pnl = dec("10.50"); }, ReportLang::It,
       {"P&L netto (valuta dell'operazione): 10.5 \u2013 …"}},
      {[](TradeFilter& f) { f.max_fees = dec("2.00"); }, ReportLang::En, {"Fees (trade currency): … \u2013 2"}},
      {[](TradeFilter& f) {
         // Hours are padded to two digits, so 7 reads "07".
         f.hour_from = 7;
         f.hour_to = 18;
       },
       ReportLang::It, {"Ora di ingresso: 07 \u2013 18"}},
      {[](TradeFilter& f) { f.hour_to = 9; }, ReportLang::En, {"Entry hour: … \u2013 09"}},
      {[](TradeFilter& f) { f.weekdays = {1, 0, 7, 8}; }, ReportLang::It, {"Giorni della settimana: lun, dom"}},
      {[](TradeFilter& f) { f.sessions = {core::TradingSession::LondonNewYork, core::TradingSession::OffHours}; },
       ReportLang::En, {"Sessions: Londra + New York, Fuori sessione"}},
      {[](TradeFilter& f) { f.text = "  scalp  "; }, ReportLang::It, {"Testo: \"scalp\""}},
      {[](TradeFilter& f) { f.text = "   "; }, ReportLang::It, {}},
      // The accounts, the period and the other keys have no line.
      {[](TradeFilter& f) {
         f.account_ids = {core::Uuid::from_u64_pair(1, 1)};
         f.from = 1;
         f.to = 2;
         f.mistakes = {"fomo"};
         f.min_rating = 3;
         f.include_demo = true;
       },
       ReportLang::En, {}},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so that criteria do not add up from one case to the next.
    auto view = v;
    c.set(view.filter);
    // The first expected line names the failing case. The cases that expect none have no first
    // element, hence the test for empty before it is read.
    EXPECT_EQ(describe_report_filters(view, groups, c.lang), c.want) << (c.want.empty() ? "" : c.want[0]);
  }
  // Every line at once comes in the fixed order.
  auto all = v;
  // The fields are set in another order than the lines expected below, so the order must come from
  // the function: groups, tags, text and, last, the archived accounts.
  all.filter.include_archived = false;
  all.filter.text = "t";
  all.filter.group_ids = {5};
  all.filter.tags = {"x"};
  const auto lines = describe_report_filters(all, groups, ReportLang::It);
  EXPECT_EQ(lines, (std::vector<std::string>{"Gruppi di conti: Crypto", "Tag: x", "Testo: \"t\"",
                                             "Conti archiviati esclusi"}));
}

}  // namespace
}  // namespace kavro::reports

namespace kavro::reports {
namespace {

// Most inputs match a fixed text or a template with open places. What fills a place is translated
// if it is one of the program's terms ("mercoledì" becomes "Wednesday") and kept if it is data,
// such as a symbol or a strategy name. Text that matches nothing comes back unchanged, as does the
// empty text; the last test of this file builds on that to find definitions without a translation.
TEST(EnglishTexts, NotesAndTemplates) {
  struct Case {
    const char* it;
    const char* en;
  };
  // Figures change their separators along with the words: "88,9%" becomes "88.9%" and "1.234"
  // becomes "1,234". What only looks like such a figure must stay: the date 2025-03-04, the list
  // "1,2,3", and "0.40000000" and "19.12", which already have a decimal point. Singular and plural
  // follow the count, even where the Italian word does not change: "1 trade" stays, "11 trade"
  // becomes "11 trades".
  for (const auto& c : std::vector<Case>{
           {"Nessuna operazione chiusa", "No closed trades"},
           {"7 operazioni chiuse escluse: tasso di cambio JPY/EUR, USD/EUR non disponibile",
            "7 closed trades excluded: exchange rate JPY/EUR, USD/EUR not available"},
           {"726 operazioni chiuse escluse: P&L non disponibile nella valuta di riferimento",
            "726 closed trades excluded: P&L not available in the reference currency"},
           {"Copertura: 3 di 10 operazioni con stop loss iniziale (30%)",
            "Coverage: 3 of 10 trades with an initial stop loss (30%)"},
           {"Copertura: 8 di 9 operazioni con stop loss iniziale (88,9%)",
            "Coverage: 8 of 9 trades with an initial stop loss (88.9%)"},
           {"Obiettivo raggiunto ma regole non soddisfatte: Regola di consistenza, Giorni di trading minimi",
            "Target reached but rules not met: Consistency rule, Minimum trading days"},
           {"Limite superato (verificato): Perdita massima", "Limit exceeded (verified): Maximum loss"},
           {"Equity intraday non disponibile: impossibile verificare che i limiti non siano stati superati durante "
            "le posizioni aperte; il massimo intraday dell'equity può essere più alto di quello osservato",
            "Intraday equity not available: it cannot be verified that the limits were not exceeded while positions "
            "were open; the intraday equity peak may be higher than the one observed"},
           {"Tasso USD → EUR non disponibile", "Rate USD → EUR not available"},
           // The page's texts, one for a single trade.
           {"1 operazione chiusa esclusa: tasso di cambio USD→GBP non disponibile",
            "1 closed trade excluded: exchange rate USD→GBP not available"},
           {"74 operazioni chiuse senza P&L nella valuta di riferimento escluse",
            "74 closed trades without a P&L in the reference currency excluded"},
           {"Alcuni addebiti del conto non sono convertibili in GBP: esclusi dai totali.",
            "Some account charges cannot be converted to GBP: excluded from the totals."},
           {"Tasso di cambio EUR→GBP non disponibile al 2025-03-04", "Exchange rate EUR→GBP not available on 2025-03-04"},
           {"Il periodo scelto nella Flex Query (massimo 365 giorni per file)",
            "The period chosen in the Flex Query (at most 365 days per file)"},
           {"scegli un altro nome: esiste già un file con questo nome",
            "choose another name: a file with this name already exists"},
           // An answer whole: its label (with commas of its own), its scope
           // joined by middle dots and its quality note.
           {"Costi totali (commissioni, funding, swap): 12,50 GBP su 642 operazioni chiuse (mese scorso \u00b7 "
            "strumenti: BTCUSDT, ETHUSDT \u00b7 sessione: Londra).",
            "Total costs (commissions, funding, swap): 12.50 GBP over 642 closed trades (last month \u00b7 "
            "instruments: BTCUSDT, ETHUSDT \u00b7 session: London)."},
           {"Qualità dei dati: parziale; 74 operazioni escluse per P&L non convertibile.",
            "Data quality: partial; 74 trades excluded for a P&L that cannot be converted."},
           // A template's plural after a count of 1, not after 11 or 2.1.
           {"P&L medio per trade: long 5,00 (1 trade), short 2,00 (11 trade).",
            "Average P&L per trade: long 5.00 (1 trade), short 2.00 (11 trades)."},
           {"1 posizione non valutata (vedi elenco)", "1 position not valued (see the list)"},
           // Answers that rank, simulate a fee saving or test the strategies'
           // trend: a label with spaces and commas of its own before the
           // order's words, a count of one, the scope joined by middle dots.
           {"Giorno della settimana con P&L netto più alto: mercoledì (+285,15 EUR — 6 operazioni; periodo "
            "selezionato).",
            "Weekday with the highest Net P&L: Wednesday (+285.15 EUR — 6 trades; the selected period)."},
           {"Strumento con costi totali (commissioni, funding, swap) più alti: BTCUSDT (19,20 EUR — 9 operazioni; "
            "periodo selezionato).",
            "Instrument with the highest total costs (commissions, funding, swap): BTCUSDT (19.20 EUR — 9 trades; the "
            "selected period)."},
           {"Fascia oraria con win rate più basso: 19:00–19:59 (0,0 % — 1 operazione; tutto lo storico).",
            "Hour band with the lowest win rate: 19:00–19:59 (0.0 % — 1 trade; the whole history)."},
           // A count said once, of one or of many, on a named day or by group;
           // a figure's reason; a market as the pages name it.
           {"Di venerdì hai chiuso 5 operazioni (periodo selezionato).",
            "On Friday you closed 5 trades (the selected period)."},
           {"Di domenica hai chiuso 1 operazione (mese scorso \u00b7 solo short).",
            "On Sunday you closed 1 trade (last month \u00b7 shorts only)."},
           {"Hai chiuso 1.234 operazioni (mese scorso \u00b7 conti: Kraken).",
            "You closed 1,234 trades (last month \u00b7 accounts: Kraken)."},
           {"Hai chiuso 1 operazione (oggi).", "You closed 1 trade (today)."},
           {"Giorno della settimana con più operazioni chiuse: venerdì (1.024; tutto lo storico).",
            "Weekday with the most closed trades: Friday (1,024; the whole history)."},
           {"Mercato con meno operazioni chiuse: Perpetui (3; mese scorso \u00b7 strumenti: BTCUSDT, ETHUSDT).",
            "Market with the fewest closed trades: Perpetuals (3; last month \u00b7 instruments: BTCUSDT, ETHUSDT)."},
           {"Profit factor non calcolabile su questi dati (periodo selezionato \u00b7 strumenti: aapl \u00b7 solo "
            "long): nessuna perdita.",
            "Profit factor not computable on these data (the selected period \u00b7 instruments: aapl \u00b7 longs "
            "only): no losses."},
           {"Mercato con P&L netto più alto: Obbligazioni (+12,00 EUR — 4 operazioni; mese scorso).",
            "Market with the highest Net P&L: Bonds (+12.00 EUR — 4 trades; last month)."},
           {"Campione ridotto (1 operazione): il confronto ha bassa affidabilità statistica.",
            "Small sample (1 trade): the comparison has a low statistical reliability."},
           {"Metrica calcolata separatamente per ogni giorno della settimana dal motore analitico.",
            "Metric computed separately for each weekday by the analytics engine."},
           {"Ipotesi: evitando il 20% delle operazioni con il risultato lordo più vicino a zero (2 su 7), avresti "
            "pagato 0,60 EUR in meno di costi. Quelle operazioni avevano però un P&L lordo complessivo di −1,40 EUR, "
            "quindi il P&L netto sarebbe cambiato di +2,00 EUR (periodo selezionato · strumenti: SOLUSDT).",
            "Hypothesis: by avoiding the 20% of trades with the gross result closest to zero (2 of 7), you would have "
            "paid 0.60 EUR less in costs. Those trades, however, had a total gross P&L of −1.40 EUR, so the net P&L "
            "would have changed by +2.00 EUR (the selected period · instruments: SOLUSDT)."},
           {"1 strategia mostra un peggioramento statisticamente significativo: breakout (periodo selezionato).",
            "A statistically significant deterioration in 1 strategy: breakout (the selected period)."},
           {"Nessuna strategia mostra un peggioramento statisticamente significativo tra le operazioni recenti e "
            "quelle precedenti (1 strategia analizzata; periodo selezionato · strumenti: BTCUSDT).",
            "No strategy shows a statistically significant deterioration between the recent trades and the earlier "
            "ones (1 strategy analysed; the selected period · instruments: BTCUSDT)."},
           {"Welch t-test per strategia, q-value < 0,10.", "Welch t-test per strategy, q-value < 0.10."},
           // Figures inside a template's values in the English form; a date, a
           // list and a machine decimal stay as written.
           {"Ipotesi: evitando il 20% delle operazioni con il risultato lordo più vicino a zero (120 su 1.200), "
            "avresti pagato 1.234,50 EUR in meno di costi. Quelle operazioni avevano però un P&L lordo complessivo di "
            "−2.356,34 GBP, quindi il P&L netto sarebbe cambiato di 0.40000000 (19.12 · 1,2,3).",
            "Hypothesis: by avoiding the 20% of trades with the gross result closest to zero (120 of 1,200), you would "
            "have paid 1,234.50 EUR less in costs. Those trades, however, had a total gross P&L of −2,356.34 GBP, so "
            "the net P&L would have changed by 0.40000000 (19.12 · 1,2,3)."},
           // A connector's limitation, setup step and data note.
           {"Eseguiti spot solo degli ultimi 7 giorni: sincronizza almeno ogni settimana.",
            "Spot fills of the last 7 days only: sync at least every week."},
           {"Crea una chiave V5 con il solo permesso Read; non abilitare mai Trade o Withdraw.",
            "Create a V5 key with the Read permission only; never enable Trade or Withdraw."},
           {"Non applicabile alle cripto", "Not applicable to crypto"},
           // A trader's or a provider's own text has no English here.
           {"Scalping su apertura", "Scalping su apertura"},
           {"", ""},
       }) {
    EXPECT_EQ(english_text(c.it), c.en) << c.it;
  }
}

// The group of trades without a strategy and a trade's quality note are the
// program's texts; a strategy the trader named is left as it is.
// Counts in notes as the language writes them: the singular after 1,
// thousands grouped; other numbers and texts untouched.
TEST(ReportTexts, CountsWithPluralAndGrouping) {
  // The input has the plural after any count, and the words that agree with a count of 1 change
  // together: "1 operazioni chiuse escluse" becomes "1 operazione chiusa esclusa". Words that
  // belong to something else keep their plural, such as "costi non convertibili" or the later "le
  // operazioni interessate". In "1.5 operazioni" neither the 1 nor the 5 is a count by itself, so
  // nothing changes; the year and day of a date are left alone too.
  struct Case {
    ReportLang lang;
    const char* in;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {ReportLang::It, "1 operazioni chiuse escluse: P&L non disponibile nella valuta di riferimento",
            "1 operazione chiusa esclusa: P&L non disponibile nella valuta di riferimento"},
           {ReportLang::It, "100000 operazioni chiuse escluse: tasso di cambio USD/EUR non disponibile",
            "100.000 operazioni chiuse escluse: tasso di cambio USD/EUR non disponibile"},
           {ReportLang::En, "1 closed trades excluded: exchange rate USD/EUR not available",
            "1 closed trade excluded: exchange rate USD/EUR not available"},
           {ReportLang::En, "100000 closed trades excluded: P&L not available in the reference currency",
            "100,000 closed trades excluded: P&L not available in the reference currency"},
           {ReportLang::En, "1234567 closed trades excluded", "1,234,567 closed trades excluded"},
           {ReportLang::It, "1 operazioni aperte: conteggiate a parte, escluse dalle statistiche del P&L.",
            "1 operazione aperta: conteggiata a parte, esclusa dalle statistiche del P&L."},
           {ReportLang::En, "1 open trades: counted separately, excluded from P&L statistics.",
            "1 open trade: counted separately, excluded from P&L statistics."},
           {ReportLang::It, "1 cambi giornalieri mancanti: le operazioni interessate sono escluse dai totali.",
            "1 cambio giornaliero mancante: le operazioni interessate sono escluse dai totali."},
           {ReportLang::It, "1 operazioni con costi non convertibili nella valuta di riferimento",
            "1 operazione con costi non convertibili nella valuta di riferimento"},
           // Inside a longer text, after other numbers.
           {ReportLang::It,
            "Dati insufficienti: servono almeno 10 operazioni (disponibili: 9); 1 operazioni chiuse escluse: x",
            "Dati insufficienti: servono almeno 10 operazioni (disponibili: 9); 1 operazione chiusa esclusa: x"},
           {ReportLang::It, "12 operazioni chiuse escluse", "12 operazioni chiuse escluse"},
           {ReportLang::It, "Tasso di cambio USD/EUR non disponibile al 2025-01-02",
            "Tasso di cambio USD/EUR non disponibile al 2025-01-02"},
           {ReportLang::It, "1.5 operazioni chiuse escluse", "1.5 operazioni chiuse escluse"},
       }) {
    EXPECT_EQ(counted_text(c.in, c.lang), c.want) << c.in;
  }
  // Grouping starts at four digits: 999 has no separator and 1000 has one, a point in Italian and
  // a comma in English.
  EXPECT_EQ(grouped_count(999, ReportLang::It), "999");
  EXPECT_EQ(grouped_count(1000, ReportLang::It), "1.000");
  EXPECT_EQ(grouped_count(0, ReportLang::En), "0");
}

// The two groups have the same label and differ only in their key, so the test shows that the key
// decides: "__none__" marks the program's own group, while any trader may name a strategy "Senza
// strategia" and must find that name again in an English report.
TEST(EnglishTexts, NoStrategyGroupAndTradeNotes) {
  ReportData r;
  ReportBreakdown b;
  b.dimension = engine::Dimension::Strategy;
  b.groups.resize(2);
  b.groups[0].key = "__none__";
  b.groups[0].label = "Senza strategia";
  b.groups[1].key = "Senza strategia";
  b.groups[1].label = "Senza strategia";
  // The breakdown is copied into the report, so the checks must read r and not b, which keeps its
  // Italian label.
  r.breakdowns.push_back(b);
  ReportTrades trades;
  trades.rows.resize(1);
  // One note of the program and one of the trader in the same list: the first is translated, the
  // second stays, and their order is kept.
  trades.rows[0].notes = {"P&L calcolato dai prezzi: specifiche del contratto non verificate", "nota mia"};
  r.trades = trades;
  // Works on the report in place, on the labels of the groups as well as on the notes of the
  // trades.
  english_report_texts(r);
  EXPECT_EQ(r.breakdowns[0].groups[0].label, "No strategy");
  EXPECT_EQ(r.breakdowns[0].groups[1].label, "Senza strategia");
  EXPECT_EQ(r.trades->rows[0].notes,
            (std::vector<std::string>{"P&L computed from prices: contract specifications not verified", "nota mia"}));
}

// Every definition a report can print has its English: no Italian word of the
// catalogue's texts is left in it.
TEST(EnglishTexts, EveryReportMetricDefinition) {
  using enum core::ReportSection;
  // A section added to the enum has to be added here by hand, otherwise the definitions that only
  // it prints are not covered.
  const std::vector<core::ReportSection> all = {Summary, Capital,   EquityCurve, Periods, Accounts, Symbols,
                                                Strategies, Fees, Drawdowns,  Prop,    Trades};
  const auto defs = report_metric_definitions(all);
  // Without this check an empty list would pass, since the loop would have nothing to test.
  ASSERT_GT(defs.size(), 50u);
  for (const auto& d : defs) {
    for (const std::string* text : {&d.description_it, &d.limits_it}) {
      // english_text returns a text it does not know unchanged, so an equal result means a missing
      // translation. An empty description or limit would fail as well, because its translation is
      // also empty; every metric printed must have both texts.
      EXPECT_NE(english_text(*text), *text) << d.id << ": " << *text;
    }
    // A formula can be the same in both languages when it has no words to translate, so equality
    // would prove nothing here. Instead it is searched for Italian words that must be gone.
    const auto formula = english_text(d.formula);
    for (const char* word : {"operazioni", "netto", "vincenti", "perdenti", "conteggio", "media", "picco", "lordo",
                             "costi", "saldo", "limite", "profitto"}) {
      // find looks for the letters anywhere, not for whole words, and minds upper and lower case.
      // An English formula with "median" or "limited" would be reported too, because they contain
      // "media" and "limite"; keep this in mind when wording a formula or adding to the list.
      EXPECT_EQ(formula.find(word), std::string::npos) << d.id << ": " << formula;
    }
  }
}

}  // namespace
}  // namespace kavro::reports
