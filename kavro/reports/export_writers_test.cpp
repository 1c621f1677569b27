/*
 * Holds the export writers to exact output: CSV is compared byte for byte, while workbooks are
 * judged by their zip signature, by what they leave on disk and by a Python script that opens one
 * with openpyxl. Most tables are built by hand and passed straight to the writers; only the long
 * trade list starts from the shared report fixture. The tests share nothing but two option
 * constants. Those that write to disk take a folder of their own from scratch_dir and remove it at
 * the end.
 */
#include "kavro/reports/export_writers.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kavro/reports/report_tables.hpp"
#include "kavro/reports/testing/report_fixture.hpp"

namespace kavro::reports {
namespace {

using core::CsvDelimiter;
using core::CsvOptions;
using core::Decimal;

// A fresh folder of this test process.
std::filesystem::path scratch_dir(const std::string& name) {
  // The process id keeps parallel runs apart and the name keeps the tests of one run apart, so two
  // tests must not use the same name.
  auto dir = std::filesystem::temp_directory_path() / ("kavro-" + name + "-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left. The folder is not created
  // again: the path comes back missing, so the XLSX writer has to create it.
  std::filesystem::remove_all(dir);
  return dir;
}

// Takes only literals that parse, since the result is dereferenced without a check.
Decimal dec(const char* text) { return *Decimal::parse(text); }
const CsvOptions kComma{CsvDelimiter::Comma, false};
// The second option writes the decimal point as a comma: 1234.50 gives "1234,5" here and "1234.5"
// under kComma.
const CsvOptions kSemicolonComma{CsvDelimiter::Semicolon, true};

core::TimeZone zone(const char* name) { return *core::TimeZone::from_name(name); }

TEST(CsvCellText, KindsAndOptions) {
  const auto utc = core::TimeZone::utc();
  struct Case {
    ReportCell cell;
    CsvOptions options;
    std::string want;
  };
  // The apostrophe depends on the kind of cell, not on the characters alone: the text "-5" gets
  // one, while the number -5 and the date "-2024-01-01" do not. Trailing zeros and the sign of a
  // zero are dropped, and a percent keeps its percent units (12.5, not 0.125). Durations are
  // milliseconds cut to whole seconds: 90,061,000 ms is 25 h, 1 min and 1 s, hours run past 24,
  // and a negative one reads as zero.
  const std::vector<Case> cases = {
      {ReportCell::number(dec("1234.50")), kSemicolonComma, "1234,5"},
      {ReportCell::number(dec("1234.50")), kComma, "1234.5"},
      {ReportCell::money(dec("0.000")), kComma, "0"},
      {ReportCell::money(dec("-0.00")), kComma, "0"},
      {ReportCell::number(dec("-2.5000")), kComma, "-2.5"},
      {ReportCell::number(dec("-5")), kComma, "-5"},
      {ReportCell::percent(dec("12.50")), kComma, "12.5"},
      {ReportCell::integer(-42), kComma, "-42"},
      {ReportCell::text("=SUM(A1)"), kComma, "'=SUM(A1)"},
      {ReportCell::text("-5"), kComma, "'-5"},
      {ReportCell::text("@x"), kComma, "'@x"},
      {ReportCell::text("+1"), kComma, "'+1"},
      {ReportCell::text("\tx"), kComma, "'\tx"},
      {ReportCell::text("a=b"), kComma, "a=b"},
      {ReportCell::date("-2024-01-01"), kComma, "-2024-01-01"},
      {ReportCell::duration(90'061'000), kComma, "25:01:01"},
      {ReportCell::duration(-5), kComma, "0:00:00"},
      {ReportCell::duration(59'999), kComma, "0:00:59"},
      {ReportCell::empty(), kComma, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_cell_text(c.cell, utc, c.options), c.want) << c.want;
  // The epoch is midnight UTC, and Rome is one hour ahead in January.
  EXPECT_EQ(csv_cell_text(ReportCell::date_time(0), zone("Europe/Rome"), kComma), "1970-01-01 01:00:00");
  // Midnight UTC on 1 July 2024 plus 999 ms: summer time adds two hours, and the milliseconds are
  // cut, not rounded up.
  EXPECT_EQ(csv_cell_text(ReportCell::date_time(1'719'792'000'999), zone("Europe/Rome"), kComma),
            "2024-07-01 02:00:00");
  // Outside the calendar: the epoch in the zone.
  EXPECT_EQ(csv_cell_text(ReportCell::date_time(INT64_MAX), zone("Europe/Rome"), kComma), "1970-01-01 01:00:00");
}

// The CSV tests expect the title "Operazioni" and never the sheet name "Trades", so a mix-up of
// the two shows at once.
ReportTable grid(std::vector<ReportRow> rows) {
  ReportTable t;
  t.sheet_name = "Trades";
  t.title = "Operazioni";
  t.columns = {{"Simbolo", 10}, {"Netto", 10}};
  t.rows = std::move(rows);
  return t;
}

TEST(ReportCsv, OneTableWithoutNotes) {
  const auto t = grid({{ReportCell::text("a;b"), ReportCell::money(dec("1234.50"))},
                       {ReportCell::text("say \"hi\"\r\nnow"), ReportCell::empty()}});
  // With the semicolon as separator, "a;b" needs quotes but the decimal comma of 1234,5 does not.
  // The CR LF inside the second text stays as it is within its quotes, and inner quotes are
  // doubled.
  const auto bytes = write_report_csv("=Titolo", std::vector{t}, core::TimeZone::utc(), kSemicolonComma);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "\xEF\xBB\xBF'=Titolo\r\n\r\nOperazioni\r\nSimbolo;Netto\r\n\"a;b\";1234,5\r\n"
            "\"say \"\"hi\"\"\r\nnow\";\r\n\r\n");
  // The same two characters with the roles swapped: now the comma forces quotes and the semicolon
  // passes bare.
  const auto comma = write_report_csv("T", std::vector{grid({{ReportCell::text("a,b"), ReportCell::text("a;b")}})},
                                      core::TimeZone::utc(), kComma);
  ASSERT_TRUE(comma);
  EXPECT_EQ(*comma, "\xEF\xBB\xBFT\r\n\r\nOperazioni\r\nSimbolo,Netto\r\n\"a,b\",a;b\r\n\r\n");
}

// A key-value table is written without its column names, and notes are defused like any other
// text. An empty title becomes a quoted empty field, so the first line is never blank. The total
// follows the rows in the same number format, 1.00 as 1.
TEST(ReportCsv, KeyValueNotesTotalAndEmptyTitle) {
  ReportTable kv;
  kv.title = "Intestazione";
  kv.layout = TableLayout::KeyValue;
  kv.columns = {{"Voce", 34}, {"Valore", 90}};
  kv.rows = {{ReportCell::text("Valuta"), ReportCell::text("EUR")}};
  kv.notes = {"-nota", "seconda"};
  auto g = grid({{ReportCell::text("X"), ReportCell::money(dec("1"))}});
  g.total = ReportRow{ReportCell::text("Totale"), ReportCell::money(dec("1.00"))};
  const auto bytes = write_report_csv("", std::vector{kv, g}, core::TimeZone::utc(), kComma);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "\xEF\xBB\xBF\"\"\r\n\r\n"
            "Intestazione\r\nValuta,EUR\r\n'-nota\r\nseconda\r\n\r\n"
            "Operazioni\r\nSimbolo,Netto\r\nX,1\r\nTotale,1\r\n\r\n");
}

TEST(TableCsv, HeaderAndRowsOnly) {
  const auto empty = write_table_csv(grid({}), core::TimeZone::utc(), kComma);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "\xEF\xBB\xBFSimbolo,Netto\r\n");
  // A row of empty cells still gets its separator, so the record count matches the row count.
  auto t = grid({{ReportCell::text(""), ReportCell::empty()}});
  t.notes = {"not written"};
  const auto one = write_table_csv(t, core::TimeZone::utc(), kComma);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, "\xEF\xBB\xBFSimbolo,Netto\r\n,\r\n");
}

// The trade list is written a few thousand trades at a time: across those
// seams the bytes are those of the whole table written at once.
TEST(TradesCsv, LongListEqualsTheWholeTable) {
  // By the two seam rows below, a part holds 4096 trades. 9000 trades therefore make two full
  // parts and a rest of 808, which crosses two seams.
  auto report = testing::full_report(core::ReportLang::It);
  std::vector<ReportTradeRow> trades;
  for (std::int64_t id = 1; id <= 9000; ++id) trades.push_back(testing::trade(id, id % 5 == 0));
  trades[4095].symbol = "A,\"B\"";  // quoted, at the last row of the first part
  trades[4096].symbol = "=SUM(A1)";  // defused, at the first row of the next
  for (const auto& options : {kComma, kSemicolonComma}) {
    const auto whole = write_table_csv(trade_list_table(report, trades), report_time_zone(report.meta), options);
    const auto parts = trades_csv_bytes(report, trades, options);
    ASSERT_TRUE(whole && parts);
    EXPECT_EQ(*parts, *whole);
    // The symbol is quoted under both options: with the semicolon separator its comma would pass
    // bare, but its inner quotes still force quoting.
    EXPECT_NE(parts->find("\"A,\"\"B\"\"\""), std::string::npos);
    EXPECT_NE(parts->find("'=SUM(A1)"), std::string::npos);
  }
  // Without trades the header must still be written, once: one line feed in all.
  const auto none = trades_csv_bytes(report, {}, kComma);
  ASSERT_TRUE(none);
  EXPECT_EQ(std::count(none->begin(), none->end(), '\n'), 1);
}

TEST(ReportCsv, UnknownZoneIsUtc) {
  ReportMeta meta;
  meta.timezone = "Mars/Olympus";
  EXPECT_EQ(report_time_zone(meta).name(), "UTC");
  meta.timezone = "Europe/Rome";
  EXPECT_EQ(report_time_zone(meta).name(), "Europe/Rome");
}

// Every decimal is a number cell: the nearest double, which the library's
// "%.16G" text reads back to (a spreadsheet's SUM then adds what CSV holds,
// to the cent). Ordinary amounts whose shortest text needs 17 digits used to
// fall back to text and drop out of sums.
TEST(XlsxNumbers, EveryDecimalIsTheNearestDouble) {
  // The list mixes plain amounts with hard cases: 0.30000000000000004 needs 17 digits,
  // 1152921504606846977 is 2^60 + 1 and falls between two doubles, and the 28-digit integer is far
  // beyond exact range.
  for (const char* text : {"94.4", "8.54", "76.04", "0.1", "-2.5", "0.30000000000000004", "1152921504606846977",
                           "1234567890123456789012345678", "0", "1E-28", "-19975.28"}) {
    const auto d = Decimal::parse(text);
    ASSERT_TRUE(d) << text;
    const double x = xlsx_number(*d);
    // Compared for equality on purpose: strtod gives the nearest double, so a conversion one step
    // off fails.
    EXPECT_EQ(x, std::strtod(text, nullptr)) << text;
    // What the file holds reads back within the double's last digit.
    const double back = std::strtod(xlsx_number_text(x).c_str(), nullptr);
    // Sixteen digits can lose the last bit: 0.30000000000000004 is written as 0.3, about 5.6e-17
    // away, within the 6e-17 allowed here. The bound is inclusive so that zero passes.
    EXPECT_LE(std::fabs(back - x), std::fabs(x) * 2e-16) << text;
  }
  EXPECT_EQ(xlsx_number_text(static_cast<double>((1LL << 60) + 1)), "1.152921504606847E+18");
  EXPECT_EQ(xlsx_number_text(0.1), "0.1");
}

TEST(XlsxNumbers, PercentIsTheFraction) {
  struct Case {
    const char* percent;
    const char* fraction;
  };
  // The second case ends with its fraction at exactly 28 decimal places and must lose no digit;
  // the third would need 30 places and becomes zero. Comparing by value leaves trailing zeros out
  // of it.
  for (const auto& c : std::vector<Case>{{"12.5", "0.125"},
                                         {"51.32127955493741307371349096", "0.5132127955493741307371349096"},
                                         {"-0.0000000000000000000000000001", "0"},
                                         {"100", "1"}}) {
    EXPECT_EQ(Decimal::compare(hundredth(dec(c.percent)), dec(c.fraction)), 0) << c.percent;
  }
}

TEST(Xlsx, WorkbookIsAZipAndTheTempIsGone) {
  const auto dir = scratch_dir("xlsx");
  auto t = grid({{ReportCell::text("X"), ReportCell::money(dec("0.1"))}});
  const auto bytes = write_report_xlsx("T", "c", std::vector{t}, core::TimeZone::utc(), dir);
  ASSERT_TRUE(bytes) << bytes.error().message;
  // Every zip file with entries starts with these two letters, and an XLSX file is a zip.
  EXPECT_EQ(bytes->substr(0, 2), "PK");
  // The writer made the folder and leaves it in place; only its own file must be gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // A sheet name the library refuses ends the export with its error.
  auto bad = t;
  // Excel forbids square brackets in sheet names. The failure comes after the folder exists, so
  // the check below covers clean-up on the error path.
  bad.sheet_name = "a[b";
  const auto refused = write_report_xlsx("T", "c", std::vector{bad}, core::TimeZone::utc(), dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ExportError::Kind::Xlsx);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

// The workbook check_xlsx.py reads back with openpyxl.
std::vector<ReportTable> workbook_fixture() {
  // Each table covers one shape: key-value layout, all value kinds with total and note, plain
  // amounts, no rows, and more columns than the others. The values are what the script looks for,
  // so the two change together.
  ReportTable kv;
  kv.sheet_name = "Intestazione";
  kv.title = "Intestazione";
  kv.layout = TableLayout::KeyValue;
  kv.columns = {{"Voce", 34}, {"Valore", 90}};
  kv.rows = {{ReportCell::text("Valuta"), ReportCell::text("EUR")}};
  ReportTable v;
  v.sheet_name = "Valori";
  v.title = "Valori";
  for (const char* h : {"Pct", "Quando", "Giorno", "Durata", "Importo", "Somma", "Lungo", "Id"}) {
    v.columns.push_back({h, 12});
  }
  v.columns.back().width = 0;
  // The pairs are deliberate: 29 February 2024 exists and 30 February does not, and the id 45 fits
  // a double while 2^60 + 1 does not.
  v.rows = {{ReportCell::percent(dec("12.5")), ReportCell::date_time(0), ReportCell::date("2024-02-29"),
             ReportCell::duration(90'061'000), ReportCell::money(dec("0.1")),
             ReportCell::number(dec("0.30000000000000004")),
             ReportCell::number(dec("1234567890123456789012345678")), ReportCell::integer(45)},
            {ReportCell::empty(), ReportCell::empty(), ReportCell::date("2024-02-30"), ReportCell::empty(),
             ReportCell::empty(), ReportCell::empty(), ReportCell::empty(),
             ReportCell::integer((std::int64_t{1} << 60) + 1)}};
  v.total = ReportRow{ReportCell::text("Totale"), ReportCell::empty(), ReportCell::empty(), ReportCell::empty(),
                      ReportCell::money(dec("0.1")), ReportCell::empty(), ReportCell::empty(),
                      ReportCell::empty()};
  v.notes = {"una nota"};
  ReportTable amounts;
  amounts.sheet_name = "Importi";
  amounts.title = "Importi";
  amounts.columns = {{"P&L netto (USD)", 15}};
  // These add up to -19796.30, which holds only if each one is stored as a number.
  for (const char* x : {"94.4", "8.54", "76.04", "-19975.28"}) amounts.rows.push_back({ReportCell::money(dec(x))});
  ReportTable empty;
  empty.sheet_name = "Vuota";
  empty.title = "Vuota";
  empty.columns = {{"Simbolo", 10}};
  ReportTable wide;
  wide.sheet_name = "Larga";
  wide.title = "Larga";
  wide.columns.assign(9, ReportColumn{"C", 8});
  return {kv, v, amounts, empty, wide};
}

TEST(Xlsx, OpenpyxlReadsFormatsAndValues) {
  const auto dir = scratch_dir("xlsx-openpyxl");
  ReportMeta meta;
  meta.app_name = "Kavro";
  meta.app_version = "1.4.0";
  meta.period_label = "01/01/2024 \u2013 31/01/2024";
  meta.currency = "EUR";
  // Neither the folder nor its "tmp" exists yet. The writer creates both, which is why
  // fixture.xlsx can be saved beside "tmp" below.
  const auto bytes = write_report_xlsx("Riepilogo mensile", workbook_comment(meta), workbook_fixture(),
                                       zone("Europe/Rome"), dir / "tmp");
  ASSERT_TRUE(bytes) << bytes.error().message;
  const auto file = dir / "fixture.xlsx";
  {
    // The inner block closes the stream, and so flushes it, before the script opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  }
  const std::string command = "/usr/bin/python3 '" + std::string(KAVRO_SOURCE_DIR) + "/kavro/reports/testing/check_xlsx.py' '" +
                              file.string() + "'";
  // An EXPECT, not an ASSERT, so that the folder is removed even when the script reports a
  // failure.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavro::reports
