/*
 * Checks that the table reader turns CSV, TSV and workbook bytes into the same text grid,
 * whichever format they arrive in. The first tests cover the small rules, cell text and the vote
 * on the decimal sign, then whole files go through read_table_file and read_spreadsheet. Workbooks
 * are either fixture files or small archives built in memory from XML fragments, so an expected
 * grid can be traced back to the markup beside it. The last test reads one text whole and again in
 * stretches and demands equal rows.
 */
#include "kavro/connectors/importers/table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "kavro/connectors/importers/testing/zip_writer.hpp"

namespace kavro::connectors::importers {
namespace {

using testing::make_xlsx;
using testing::make_zip;

// Opens in binary mode so that line ends and workbook bytes arrive unchanged. The check is an
// EXPECT because ASSERT macros need a function returning void; a missing fixture therefore records
// a failure with its name, returns an empty string and lets the caller carry on.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/readers/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets just the kind and the member that this kind reads; the other members keep their defaults.
CellValue number(double v) {
  CellValue c;
  c.kind = CellValue::Kind::Float;
  c.number = v;
  return c;
}

// Dates and elapsed times share the numeric member with plain floats, so the kind alone decides
// whether 0.5 prints as a number or as a clock time.
CellValue serial(double v, CellValue::Kind kind = CellValue::Kind::DateTime) {
  CellValue c;
  c.kind = kind;
  c.number = v;
  return c;
}

// Each kind takes its value from a different member, so every sample fills in the one that belongs
// to its kind.
TEST(CellText, EveryKind) {
  CellValue integer;
  integer.kind = CellValue::Kind::Int;
  integer.integer = -42;
  CellValue text;
  text.kind = CellValue::Kind::Text;
  // The blanks around the word are a space, a no-break space (C2 A0) and a tab; trimming has to
  // know Unicode blanks, not just ASCII ones.
  text.text = " \xC2\xA0 value\t";
  CellValue boolean;
  boolean.kind = CellValue::Kind::Bool;
  boolean.boolean = true;
  CellValue iso;
  iso.kind = CellValue::Kind::IsoDuration;
  iso.text = "PT12H30M";
  CellValue error;
  // No text is set: an error cell must come out as an empty string, which later lets rows made of
  // error cells count as blank.
  error.kind = CellValue::Kind::Error;
  struct Case {
    const char* what;
    CellValue value;
    std::string expected;
  };
  // The 1900 date system counts a 29 February 1900 that did not exist. Serial 60 therefore shares
  // 28 February with serial 59, and 61 is 1 March. The fraction .5868055555 of a day is
  // 50699.9999952 seconds, so cutting it off would give 14:04:59 where rounding gives 14:05:00. A
  // serial too large for a date, and NaN, fall back to number text.
  const Case cases[] = {
      {"integer", integer, "-42"},
      {"whole float", number(3.0), "3"},
      {"shortest float", number(0.1), "0.1"},
      {"no exponent form", number(1e21), "1000000000000000000000"},
      {"small float", number(1.5e-7), "0.00000015"},
      {"text trimmed", text, "value"},
      {"boolean", boolean, "true"},
      {"iso unchanged", iso, "PT12H30M"},
      {"error is empty", error, ""},
      {"empty", CellValue{}, ""},
      {"serial 1", serial(1), "1900.01.01 00:00:00"},
      {"serial 59", serial(59), "1900.02.28 00:00:00"},
      {"serial 60", serial(60), "1900.02.28 00:00:00"},
      {"serial 61", serial(61), "1900.03.01 00:00:00"},
      {"serial 45000.5", serial(45000.5), "2023.03.15 12:00:00"},
      {"duration 0.5", serial(0.5, CellValue::Kind::Duration), "1899.12.31 12:00:00"},
      {"rounding half away", serial(45322.5868055555), "2024.01.31 14:05:00"},
      {"huge serial is a text, not a crash", serial(1e12), "1000000000000"},
      {"not a number", serial(std::nan("")), "NaN"},
  };
  // EXPECT with the case's label keeps going after a mismatch, so one run shows every broken case
  // by name.
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.value), c.expected) << c.what;
}

// A value votes for a style only when it can be read in one way; whatever could be grouping as
// well as decimals has to abstain.
TEST(DecimalStyle, OnlyDecidingValuesVote) {
  using enum DecimalStyle;
  // A lone separator decides when grouping is impossible: 1,2345 has four digits after it,
  // 1234,567 has four before it, and 0,125 starts with a zero. 1,234 passes as one thousand or as
  // a fraction, so it stays undecided. Some literals are split after a hex escape because \x
  // swallows all hex digits that follow; joined up, \x92 and the 0 of 0.12 would form a single
  // escape.
  const std::pair<std::string_view, DecimalStyle> cases[] = {
      // Both separators: the later is the decimal one.
      {"1.234,56", Comma}, {"1,234.56", Point}, {"1.234.567,8", Comma}, {"1234,567.8", Point},
      {"1.234,5.6", Undecided}, {"1,2.3,4", Undecided},
      // One separator, once: three digits after one to three read either way.
      {"12,5", Comma}, {"-3,25", Comma}, {"1,2345", Comma}, {"12.5", Point}, {"1.23456", Point},
      {"1,234", Undecided}, {"1.000", Undecided}, {"33.120", Undecided}, {"14,852", Undecided},
      {"0,125", Comma}, {"0.125", Point}, {"1234,567", Comma}, {",125", Comma},
      // The same separator twice groups without showing the decimal one.
      {"1.234.567", Undecided}, {"1,2,3", Undecided},
      // Currency signs and codes, signs, parentheses and blanks set aside first.
      {"\xE2\x82\xAC 14,85", Comma}, {"\xE2\x82\xAC 14,852", Undecided}, {"14,85 EUR", Comma},
      {"$(135.00)", Point}, {"USD 1,250.00", Point}, {"\xE2\x88\x92" "0.12", Point}, {"(12,50)", Comma},
      {"1\xC2\xA0" "234,5", Comma}, {"1'234.5", Point},
      // Not numbers: dates, times, exponents, words.
      {"05.03.2024", Undecided}, {"2024.03.05 14:30:00", Undecided}, {"14:30:15.5", Undecided},
      {"2.5E-05", Undecided}, {"ES 03-24", Undecided}, {"abc", Undecided}, {"", Undecided},
      {"\xD9\xA1,\xD9\xA2", Comma},  // Arabic-Indic digits are digits
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decimal_style_of(text), want) << text;
}

// Covers the step from single votes to one guess for the file: the majority of deciding values
// wins, and the delimiter settles a tie or a file without votes.
TEST(ReadTableFile, DecimalCommaGuess) {
  struct Case {
    const char* what;
    std::string text;
    bool expected;
  };
  // The pair 1,5 and 2.5 gives one vote to each side: with semicolons the result is comma, with
  // tabs point. In the share price rows 1.000, 14,852 and -2,950 all abstain, so the semicolon
  // again brings the comma. In the tab file with 14,85 the three quantities abstain and the three
  // prices vote, which beats the tab's default of point.
  const Case cases[] = {
      {"comma style wins", "a;b\n1.234,56;12,5\n", true},
      {"point style wins", "a,b\n\"1,234.56\",x\n", false},
      {"1,234 counts for neither", "a\tb\n1,234\tx\n", false},
      {"tie goes to comma for semicolon text", "a;b\n1,5;2.5\n", true},
      {"tie is point for tab text", "a\tb\n1,5\t2.5\n", false},
      {"semicolon text without a deciding value takes the comma", "a;b\n1;2\n", true},
      {"Italian share prices read either way", "q;p;f\n1.000;14,852;-2,950\n2.500;14,910;-2,950\n", true},
      {"ambiguous values do not outvote a deciding one", "q\tp\n1.000\t14,85\n2.000\t15,12\n3.000\t15,5\n", true},
      {"currency signs set aside", "q\tp\n1.000\t\xE2\x82\xAC 14,85\n2.000\t\xE2\x82\xAC 1.015,5\n", true},
      {"US statement", "q,p\n\"1,000\",$170.12\n100,$(168.77)\n", false},
      {"no-break spaces stripped", "a;b\n1\xC2\xA0" "234,5;x\n", true},
  };
  // The result is dereferenced right after the check, hence ASSERT for having a value and EXPECT
  // for the guess itself.
  for (const auto& c : cases) {
    const auto t = read_table_file("t.csv", c.text);
    ASSERT_TRUE(t.has_value()) << c.what;
    EXPECT_EQ(t->decimal_comma, c.expected) << c.what;
  }
}

// Content decides how a file is read and the name matters only where the content is not a
// workbook, so several names here contradict their bytes on purpose.
TEST(ReadTableFile, KindAndErrors) {
  // A .XLS name holding an HTML page is a workbook by its name only.
  const auto html = read_table_file("report.XLS", "<html><table><tr><td>1</td></tr></table></html>");
  // The page is neither a compound file nor a ZIP archive, yet the .XLS ending, in capitals, is
  // enough to get the spreadsheet message instead of being split as text.
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error(), ReadError::unexpected_response("il file non è un foglio di calcolo leggibile"));
  // Workbook bytes that no reader opens, whatever the name: a compound file
  // (how an .xls begins) and a ZIP archive that is no workbook.
  for (std::string_view bytes : {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 not really", 18),
                                 std::string_view("PK\x03\x04 not really", 15)}) {
    // The .csv name must not send these bytes to the text splitter: their opening signature marks
    // them as a workbook, so the failure is reported as one.
    const auto broken = read_table_file("export.csv", bytes);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, ReadError::Kind::UnexpectedResponse);
    // Only the fixed start of the message is compared, leaving the detail behind it free to differ
    // between the two inputs.
    EXPECT_TRUE(broken.error().message.starts_with("file Excel non leggibile: ")) << broken.error().message;
  }
  // Bytes that are no text.
  std::string noise(2048, '\0');
  // Fills the buffer with bits 13 to 20 of a product, a fixed sequence without randomness, so a
  // failure here repeats on the next run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto binary = read_table_file("export.csv", noise);
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), ReadError::unexpected_response("il file non sembra un estratto conto testuale"));
  // ZIP content is a workbook whatever the name.
  const auto zipped = read_table_file("data.csv", fixture("statement.xlsx"));
  // A workbook names the sheet it was read from and has no delimiter, so these two members tell
  // which path the bytes took.
  ASSERT_TRUE(zipped.has_value());
  EXPECT_EQ(zipped->sheet, "statement");
  EXPECT_FALSE(zipped->delimiter.has_value());
  // Blank text.
  const auto empty = read_table_file("t.txt", "\xEF\xBB\xBF \n,,\n\t\n");
  // The byte-order mark is set aside and the remaining lines hold just blanks, commas and a tab.
  // With no cell holding content the file counts as empty instead of giving blank rows.
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ReadError::unexpected_response("il file è vuoto"));
  // UTF-16 text with a mark is decoded before splitting.
  const char raw[] = "\xFF\xFE" "a\0;\0b\0\n\0" "1\0;\0" "2\0";
  // The length is passed because the array is full of NUL bytes and a plain conversion would stop
  // at the first one; the minus one drops the literal's own terminator. The literal is cut before
  // 1 and 2 since \0 followed by a digit would be read as a longer octal escape.
  const std::string utf16(raw, sizeof raw - 1);
  const auto wide = read_table_file("t.csv", utf16);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->headers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(wide->delimiter, ';');
}

// The same statement was saved in six formats. First the raw grids are compared with a literal,
// then the finished tables with the one read from CSV, so a difference can be placed in the grid
// reader or in the steps after it.
TEST(Fixtures, OneStatementReadsToIdenticalGridsInEveryFormat) {
  // Short rows are padded to the width of six, and stored dates and numbers appear in the same
  // spelling that the text files use.
  const CellGrid expected = {
      {"Statement", "", "", "", "", ""},
      {"Account", "12345678", "", "", "", ""},
      {"Time", "Symbol", "Side", "Qty", "Price", "Comment"},
      {"2024.01.31 14:05:00", "EURUSD", "buy", "1.5", "1.08345", "first, trade"},
      {"2024.02.01 09:00:10", "XAUUSD", "sell", "0.25", "2034.1", "caf\xC3\xA9"},
      {"2024.02.02 16:30:00", "US30", "buy", "3", "-12.75", ""},
      {"2024.02.05 08:00:00", "GBPJPY", "sell", "100000", "187.456", "quote \"x\""},
  };
  for (const char* name : {"statement.csv", "statement.tsv"}) {
    const std::string text = fixture(name);
    EXPECT_EQ(read_csv_rows(text, choose_csv_delimiter(text), false), expected) << name;
  }
  // read_spreadsheet gets no file name, so it has to tell the four formats apart from the bytes.
  for (const char* name : {"statement.xlsx", "statement.xls", "statement.ods", "statement.xlsb"}) {
    const auto grid = read_spreadsheet(fixture(name));
    ASSERT_TRUE(grid.has_value()) << name << ": " << grid.error().message;
    EXPECT_EQ(grid->rows, expected) << name;
    EXPECT_FALSE(grid->sheet.empty()) << name;
  }
  // The header is the third grid row: the title and the account line above it must be passed over,
  // and the data rows start below it.
  const auto reference = read_table_file("statement.csv", fixture("statement.csv"));
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(reference->headers, expected[2]);
  for (const char* name : {"statement.tsv", "statement.xlsx", "statement.xls", "statement.ods", "statement.xlsb"}) {
    const auto table = read_table_file(name, fixture(name));
    ASSERT_TRUE(table.has_value()) << name;
    EXPECT_EQ(table->headers, reference->headers) << name;
    EXPECT_EQ(table->rows, reference->rows) << name;
    EXPECT_EQ(table->decimal_comma, reference->decimal_comma) << name;
  }
}

// Compares the full list of marked cells, so a cell marked wrongly fails the test just as a
// missing one does.
TEST(ReadTableFile, EveryWorkbookFormatMarksItsStoredNumbers) {
  // Quantities and prices of the statement are numbers in every workbook
  // format; times, symbols and words are not.
  const std::vector<workbook::NumberCell> numbers = {{0, 3}, {0, 4}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 3}, {3, 4}};
  // Positions are zero-based pairs of row and column, with rows counted below the header: {0, 3}
  // is the quantity 1.5 and {0, 4} the price 1.08345. The list runs row by row and vector equality
  // depends on that order. Cell (3, 4) is 187.456, while (3, 0) is a time and so not marked
  // although a workbook may store it as a serial.
  for (const char* name : {"statement.xlsx", "statement.xls", "statement.ods", "statement.xlsb"}) {
    const auto table = read_table_file(name, fixture(name));
    ASSERT_TRUE(table.has_value()) << name;
    EXPECT_EQ(table->number_cells, numbers) << name;
    EXPECT_TRUE(table->is_number_cell(3, 4)) << name;
    EXPECT_FALSE(table->is_number_cell(3, 0)) << name;
  }
  // In a text file 1.5 is just characters whose decimal sign had to be guessed, so nothing there
  // counts as a stored number.
  const auto text = read_table_file("statement.csv", fixture("statement.csv"));
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->number_cells.empty());
}

// A cell's s attribute is a zero-based index into cellXfs, not a format id: s=1 is a date with
// time, s=2 an elapsed time, s=3 the built-in date format 14. s=4 is a number format with a quoted
// letter d, which must not be mistaken for a day.
const std::string kDateStyles =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/><numFmt numFmtId=\"166\" formatCode=\"0.00&quot;d&quot;\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/><xf numFmtId=\"166\"/></cellXfs>";

// Packs the cell types of a worksheet into one sheet, placed after an empty one that has to be
// skipped.
TEST(Xlsx, CellKindsStylesAndSheets) {
  // Columns start at B, so column A stays empty until the last row, which has no references and is
  // filled from A. The inline string joins its runs to give inline, and a formula cell yields its
  // cached value calc, not the formula A1.
  const std::string sheet =
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
      "<c r=\"D2\" t=\"b\"><v>1</v></c><c r=\"E2\" t=\"e\"><v>#N/A</v></c><c r=\"F2\" t=\"str\"><f>A1</f><v>calc</v></c></row>"
      "<row r=\"3\"><c r=\"B3\" s=\"1\"><v>45322.5</v></c><c r=\"C3\" s=\"2\"><v>1.5</v></c><c r=\"D3\" s=\"3\"><v>1</v></c>"
      "<c r=\"E3\" s=\"4\"><v>2.25</v></c><c r=\"F3\" t=\"d\"><v>2024-01-31T10:00:00</v></c></row>"
      "<row r=\"4\"><c r=\"B4\" t=\"e\"><v>#DIV/0!</v></c></row>"
      "<row><c><v>7</v></c><c><v>8</v></c></row>";
  // Index 1 is the second entry: its runs join to a text with outer blanks that trim to shared.
  // The rPh element holds a phonetic hint, so its x must not end up in the cell.
  const std::string strings = "<si><t>zero</t></si><si><r><t> sh</t></r><r><t>ared </t></r><rPh><t>x</t></rPh></si>";
  const auto grid = read_spreadsheet(make_xlsx({{"Empty", ""}, {"Data", sheet}}, strings, kDateStyles));
  ASSERT_TRUE(grid.has_value()) << grid.error().message;
  EXPECT_EQ(grid->sheet, "Data");
  // Serial 45322.5 is noon on 31 January 2024. The elapsed 1.5 days count on from 1899.12.31 00:00
  // and give 1900.01.01 12:00, and 2.25 stays a number because its d is quoted. Column A survives
  // as empty cells in the upper rows because the last row uses it.
  const CellGrid expected = {
      {"", "shared", "inline", "true", "", "calc"},
      {"", "2024.01.31 12:00:00", "1900.01.01 12:00:00", "1900.01.01 00:00:00", "2.25", "2024-01-31T10:00:00"},
      {"7", "8", "", "", "", ""},
  };
  // The row of error cells is dropped; cells without a reference follow the
  // previous one, from column A in a new row.
  EXPECT_EQ(grid->rows, expected);
}

// The two epochs lie 1462 days apart: 43860.5 + 1462 = 45322.5, the serial that gives the same
// noon in the 1900 system. Adding the shift to the elapsed 0.5 as well would turn half a day into
// a date in 1904.
TEST(Xlsx, Date1904SystemIsHonoured) {
  const std::string sheet = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43860.5</v></c><c r=\"B1\" s=\"2\"><v>0.5</v></c></row>";
  const auto grid = read_spreadsheet(make_xlsx({{"S", sheet}}, "", kDateStyles, true));
  ASSERT_TRUE(grid.has_value()) << grid.error().message;
  // 1904-based serial 43860.5 is 2024-01-31 12:00; elapsed times do not move.
  EXPECT_EQ(grid->rows, (CellGrid{{"2024.01.31 12:00:00", "1899.12.31 12:00:00"}}));
}

// Separates two failures: a workbook that opens but holds nothing usable, and an archive that is
// not a workbook.
TEST(Spreadsheet, Errors) {
  // The second sheet does have a cell, but an error cell reads as empty, so both sheets count as
  // blank.
  const auto no_data = read_spreadsheet(make_xlsx({{"A", ""}, {"B", "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#N/A</v></c></row>"}}));
  ASSERT_FALSE(no_data.has_value());
  EXPECT_EQ(no_data.error(), ReadError::unexpected_response("il file Excel non contiene dati"));

  // The archive itself is valid ZIP data; what makes it unreadable as a workbook is that it
  // contains no workbook parts.
  const auto other_zip = read_spreadsheet(make_zip({{"readme.txt", "hello"}}));
  ASSERT_FALSE(other_zip.has_value());
  EXPECT_TRUE(other_zip.error().message.starts_with("file Excel non leggibile: ")) << other_zip.error().message;

  // The entity b refers eight times to a text of ten letters, so expanding it would put 80 letters
  // into A1. The expected outcome is that the cell never appears, which shows that the document
  // type declaration makes the whole sheet unusable.
  const std::string doctype_sheet =
      "<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
  // Written out by hand because make_xlsx wraps every sheet body in its own worksheet element,
  // which leaves no place for a DOCTYPE before the root. The id rId1 links the sheet entry to its
  // relationship, whose target is relative to the xl folder.
  auto entries = testing::ZipEntries{
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", doctype_sheet}};
  const auto doctype = read_spreadsheet(make_zip(entries));
  ASSERT_FALSE(doctype.has_value());  // the sheet is refused, so no sheet has data
  EXPECT_EQ(doctype.error(), ReadError::unexpected_response("il file Excel non contiene dati"));
}

// Wraps table fragments in the smallest OpenDocument spreadsheet. The namespace prefixes are
// declared on the root here, which is why the fragments can use table:, office: and text: without
// declaring them.
std::string ods(const std::string& tables) {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>" +
      tables + "</office:spreadsheet></office:body></office:document-content>";
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// Spreadsheet programs fill a sheet up with huge repeat counts on empty cells, so repeats must be
// expanded for content and dropped for blanks.
TEST(Ods, ValuesRepeatsAndText) {
  // The empty first sheet claims 1048576 rows of 16384 cells, about 17 billion, which could not be
  // built in memory. The number cell shows 1,50 but stores 1.5, and the stored value is the one
  // expected. In the string cell text:s stands for two blanks, the two paragraphs are joined by a
  // line end, and the note in the annotation is left out.
  const std::string tables =
      "<table:table table:name=\"Vuoto\"><table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>"
      "<table:table table:name=\"Dati\">"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1.5\"><text:p>1,50</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-31T14:05:00\"/>"
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT01H30M00S\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"2\"><text:p>a<text:s "
      "text:c=\"2\"/>b</text:p><text:p>c</text:p><office:annotation><text:p>note</text:p></office:annotation>"
      "</table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell table:number-columns-repeated=\"1024\"/>"
      "</table:table-row></table:table>";
  const auto grid = read_spreadsheet(ods(tables));
  ASSERT_TRUE(grid.has_value()) << grid.error().message;
  EXPECT_EQ(grid->sheet, "Dati");
  // The two leading columns are empty in all rows and vanish, so 1.5 moves to the first place. The
  // repeated row appears twice, each with its cell doubled, and is padded to four columns; the
  // long blank tail leaves nothing.
  const CellGrid expected = {
      {"1.5", "true", "2024-01-31T14:05:00", "PT01H30M00S"},
      {"a  b\nc", "a  b\nc", "", ""},
      {"a  b\nc", "a  b\nc", "", ""},
  };
  EXPECT_EQ(grid->rows, expected);
}

// A table read in stretches gives, whatever the stretch size, the rows, row
// numbers, headers and decimal guess of the same table read whole: rows whose
// quoted cells hold line ends, blank and all-empty lines (which take no
// number), byte-order marks, a text decoded from UTF-16, a last line without
// its line end. Each text is long enough that most rows come from the text
// left unread at first.
TEST(TableStretches, SameRowsAsAWholeReading) {
  // Joins n generated lines; the index passed to the generator makes rows differ, so a row lost or
  // given twice shows up in the comparison.
  auto repeat = [](int n, auto line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line(i);
    return out;
  };
  // Puts a zero byte behind each character, low byte first, after the mark FF FE. This is correct
  // UTF-16 for ASCII input alone, which is what the case passes in.
  auto utf16le = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  struct Case {
    std::string label;
    std::string bytes;
  };
  // Every text gives more than 400 rows, from 651 up to 1501, and puts its difficult lines all
  // along its length, so that they also fall into the part read later.
  const std::vector<Case> cases = {
      {"quoted line ends", "Time,Symbol,Note,Qty\n" + repeat(700, [](int i) {
         // One quoted cell spans three physical lines, ended by LF and by CRLF, and the doubled
         // quote in it stands for one quote character. A stretch that stopped at any line end
         // would cut such a row in two.
         return "2024-01-02 10:00:" + std::to_string(i % 60) + ",S" + std::to_string(i % 5) + ",\"line one\nline " +
                std::to_string(i) + "\r\nend\"\"s\",1.5\n";
       })},
      {"bom, crlf, blank and empty lines", "\xEF\xBB\xBF" "Symbol;Qty;Price\r\n" + repeat(900, [](int i) {
         // Comma decimals between semicolons. Every seventh index adds a blank line and every
         // eleventh a line of empty cells; indexes such as 0 and 77 add both in a row. These lines
         // must not shift the numbering of the rows after them.
         std::string line = "X" + std::to_string(i) + ";" + std::to_string(i) + ",5;1.234,50\r\n";
         if (i % 7 == 0) line += "\r\n";
         if (i % 11 == 0) line += ";;\r\n";
         return line;
       })},
      {"title above the header, last line cut", "Statement of account\n\nDate,Symbol,Qty,Price\n" +
                                                     repeat(650, [](int i) {
                                                       // 1 + i % 9 stays between 1 and 9, so the day keeps
                                                       // two digits behind the fixed zero. The closing line
                                                       // of this text opens a quote and ends without
                                                       // closing it or ending the line.
                                                       return "2024-02-0" + std::to_string(1 + i % 9) + ",ABC," +
                                                              std::to_string(i) + ",\"1,0" + std::to_string(i % 10) +
                                                              "\"\n";
                                                     }) +
                                                     "2024-03-01,ABC,9,\"open quote"},
      {"lone quotes in free-text notes, mid-file and on the last row",
       "Time,Symbol,Qty,Note\n" + repeat(1500, [](int i) {
         // Index 5 and every 97th after it open a quote that is not closed in the row, while
         // multiples of 13 have text behind a closed quote. Where both fit, as at 975, the lone
         // quote wins. If a lone quote were taken as the start of a long cell, it would swallow
         // the rows up to the next quote.
         const std::string note = i % 97 == 5 ? "\"Breakout sopra il massimo" : i % 13 == 0 ? "\"chiusa\" a mano" : "";
         return "2024-01-02 10:" + std::to_string(i % 60) + ",S" + std::to_string(i % 5) + "," + std::to_string(i) +
                "," + note + "\n";
       }) + "2024-01-03 11:00,S1,7,\"ultima nota\n"},
      {"utf-16 with a mark", utf16le("Symbol\tQty\r\n" + repeat(1500, [](int i) {
         return "S" + std::to_string(i) + "\t" + std::to_string(i * 3) + "\r\n";
       }))},
  };
  for (const Case& c : cases) {
    auto whole = read_table_file("t.csv", c.bytes, {}, TableRead::Whole);
    ASSERT_TRUE(whole.has_value()) << c.label;
    // Guards the test itself: with too few rows the first read could take in the whole text and
    // leave nothing for the stretches.
    ASSERT_GT(whole->rows.size(), 400U) << c.label;
    // Comparing two readings cannot notice a mistake that both make, so this case also pins actual
    // cells. The 1500 generated rows plus the last one make 1501.
    if (c.label.starts_with("lone quotes")) {
      ASSERT_EQ(whole->rows.size(), 1501U);
      // A quote that is not closed within its row stays in the cell as an ordinary character.
      EXPECT_EQ(whole->rows[5].cells[3], "\"Breakout sopra il massimo");
      // Here the quotes do close, so they are removed and the text after them is joined on.
      EXPECT_EQ(whole->rows[13].cells[3], "chiusa a mano");
      EXPECT_EQ(whole->rows[1500].cells[3], "\"ultima nota");
    }
    // A limit of 1 forces a stop after every row, the small odd sizes shift where stretches end,
    // and 4096 is more than the longest table holds. The file is read again for each size because
    // the table is moved out of its result.
    for (const std::size_t max_rows : {1, 2, 3, 7, 64, 4096}) {
      auto read = read_table_file("t.csv", c.bytes, {}, TableRead::Stretches);
      ASSERT_TRUE(read.has_value()) << c.label;
      // Moved, as the importers move it: its unread text must stay readable.
      const ImportTable table = std::move(*read);
      // Confirms that part of the text is really left over, as otherwise the loop below would
      // prove nothing about reading it.
      EXPECT_TRUE(table.has_unread()) << c.label;
      EXPECT_LT(table.rows.size(), whole->rows.size()) << c.label;
      // Header, delimiter and decimal guess are compared before any stretch is requested, so they
      // must already be final after the first read.
      EXPECT_EQ(table.headers, whole->headers) << c.label;
      EXPECT_EQ(table.delimiter, whole->delimiter) << c.label;
      EXPECT_EQ(table.decimal_comma, whole->decimal_comma) << c.label;
      TableStretches stretches(table);
      TableStretch stretch;
      std::size_t at = 0;
      // The same stretch object is handed in on every round, and next ends the loop by returning
      // false.
      while (stretches.next(max_rows, stretch)) {
        // A call that returns true has to bring at least one row; with empty stretches the loop
        // could go on without end.
        ASSERT_FALSE(stretch.rows.empty()) << c.label;
        // The first member is the index of the stretch's opening row in the whole table, so it
        // must equal the rows counted so far.
        EXPECT_EQ(stretch.first, at) << c.label;
        for (const TableRow& row : stretch.rows) {
          // Fatal because the next line indexes with at, and a surplus row would read past the end
          // of the whole table.
          ASSERT_LT(at, whole->rows.size()) << c.label << " max " << max_rows;
          EXPECT_EQ(row, whole->rows[at]) << c.label << " max " << max_rows << " row " << at;
          ++at;
        }
      }
      // The loop only shows that the rows given are right; equal counts show that none is missing
      // at the end.
      EXPECT_EQ(at, whole->rows.size()) << c.label << " max " << max_rows;
      EXPECT_EQ(stretches.given(), whole->rows.size()) << c.label;
    }
  }
}

}  // namespace
}  // namespace kavro::connectors::importers
