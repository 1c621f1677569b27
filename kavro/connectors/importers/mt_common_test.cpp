/*
 * Checks each helper on small grids and strings written out in the tests, with the expected
 * results as literals, so a change in wording, order or numbering shows up as a failure. The tests
 * share no fixture or state and can run in any order. Most loop over a table of inputs and name
 * the failing one in the message. Only the test of reading by content needs a file, a workbook
 * found under the source directory.
 */
#include "kavro/connectors/importers/mt_common.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kavro/core/json/print.hpp"

namespace kavro::connectors::importers {
namespace {

// Beyond plain blanks and colons, the cases cover a doubled colon, a no-break space inside a run
// of blanks, and an accented capital that ASCII lower-casing would leave unchanged.
TEST(NormalizeMtLabel, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Close Time:  ", "close time"}, {"S / L", "s/l"},       {"Floating P/L:", "floating p/l"},
      {"T /P", "t/p"},                   {"a/ b", "a/b"},        {"Profit::", "profit"},
      {"ORA\xC2\xA0  APERTURA", "ora apertura"}, {"\xC3\x89TAT", "\xC3\xA9tat"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_mt_label(in), out) << in;
}

TEST(Mt4StatementScore, TitleAndHeader) {
  const std::vector<std::string> header = {"Ticket", "Open Time", "Type", "Size", "Item"};
  // A single-cell row that is not a known title adds nothing, so the header alone gives 80.
  EXPECT_EQ(mt4_statement_score({{"Account: 1"}, header}), 80);
  // Empty cells around the title do not count, so the row still has a single filled cell.
  EXPECT_EQ(mt4_statement_score({{"", "Closed Transactions:", ""}, header}), 95);
  EXPECT_EQ(mt4_statement_score({{"Operazioni chiuse"}, {"Ticket", "Ora apertura", "Item"}}), 95);
  EXPECT_EQ(mt4_statement_score({{"Closed Transactions", "x"}, header}), 80);  // not a title: two cells
  // The title is there, but "Simbolo" is not accepted for "item", so there is no header and the
  // title cannot score alone.
  EXPECT_EQ(mt4_statement_score({{"Closed Transactions"}, {"Ticket", "Ora apertura", "Simbolo"}}), 0);
}

TEST(SplitMtSections, TitlesHeadersAndRows) {
  const CellGrid grid = {
      {"Account: 1", ""},                                     // 1 preamble
      {"Closed Transactions:"},                               // 2 title
      {""},                                                   // 3 data row before the header
      {"Ticket", "Open Time", "Type", "Size", "Item"},        // 4 header
      {"1", "2024.01.02 10:00", "buy", "1", "eurusd"},        // 5
      {"Operazioni aperte"},                                  // 6 title, Italian
      {"Ticket", "Open Time", "Type", "Size", "Item", "x"},   // 7 header
      {"Summary", "x"},                                       // 8 not a title: two cells
  };
  // The minimum of 5 is exactly the number of filled cells in row 4, which tests the limit itself.
  const MtSections s = split_mt_sections(grid, mt4_section_defs(), 5);
  EXPECT_EQ(s.preamble, (CellGrid{{"Account: 1", ""}}));
  ASSERT_EQ(s.sections.size(), 2u);
  EXPECT_EQ(s.sections[0].key, "closed");
  EXPECT_EQ(s.sections[0].header, grid[3]);
  // The numbers jump from 3 to 5 because the header in row 4 is counted but not stored as data.
  // Row 3 comes before the header and is kept all the same.
  EXPECT_EQ(s.sections[0].rows, (std::vector<MtSectionRow>{{3, {""}}, {5, grid[4].to_strings()}}));
  EXPECT_EQ(s.sections[1].key, "open");
  // Row 8 opens no "summary" section and so falls to the section that is still open, as data.
  EXPECT_EQ(s.sections[1].rows, (std::vector<MtSectionRow>{{8, grid[7].to_strings()}}));
}

// The two long labels sit on either side of the 40-byte limit: the one of 40 is read as a field,
// the one of 41 is not. The longer cell still serves as the value of "Empty:", since the search
// for a value takes any filled cell. ":value" has no label and gives nothing.
TEST(MtReportFields, LabelsAndValues) {
  const CellGrid rows = {
      {"Account: 12345678", "Name:", "John Smith", "Currency:", "USD"},
      {"Leverage: 1:100", "Empty:", " ", std::string(41, 'k') + ": long", std::string(40, 'k') + ": ok"},
      {"no colon", ":value"},
  };
  const auto fields = mt_report_fields(rows);
  const std::vector<ReportField> expected = {
      {"account", "12345678"}, {"name", "John Smith"},       {"currency", "USD"},
      {"leverage", "1:100"},   {"empty", std::string(41, 'k') + ": long"},  // the next non-empty cell
      {std::string(40, 'k'), "ok"},
  };
  // Compares whole lists, so the order of rows and cells is checked too.
  EXPECT_EQ(fields, expected);
  // No field is called "conto", so the lookup succeeds through the second name.
  EXPECT_EQ(mt_report_field(fields, {"conto", "currency"}), "USD");
  EXPECT_FALSE(mt_report_field(fields, {"valuta"}).has_value());
}

TEST(MtColumnsAndCells, Lookups) {
  const std::vector<std::string> header = {"Ticket", " S / L ", "Price", "Price"};
  EXPECT_EQ(find_mt_column(header, {"s/l"}), 1u);
  // Both columns 2 and 3 are called "Price", and the left one is expected.
  EXPECT_EQ(find_mt_column(header, {"prezzo", "price"}), 2u);
  EXPECT_FALSE(find_mt_column(header, {"item"}).has_value());
  const std::vector<std::string> row = {" 7 ", " "};
  EXPECT_EQ(mt_cell_at(row, 0), "7");
  // The three ways to get nothing: a blank cell, an index past the end of the row, and a column
  // that was not found.
  EXPECT_FALSE(mt_cell_at(row, 1).has_value());
  EXPECT_FALSE(mt_cell_at(row, 5).has_value());
  EXPECT_FALSE(mt_cell_at(row, std::nullopt).has_value());
  EXPECT_EQ(text_before_slash(std::string(" 1.5 / 2 ")), "1.5");
  EXPECT_EQ(text_before_slash(std::string("3")), "3");
  // Text that starts with the slash has nothing before it, which counts as absent and not as an
  // empty string.
  EXPECT_FALSE(text_before_slash(std::string(" / 2")).has_value());
  EXPECT_FALSE(text_before_slash(std::nullopt).has_value());
}

TEST(MtDateFormats, EightFormats) {
  // The six numbers are year, month, day, hour, minute and second; no value means that the text
  // must be refused.
  struct Case {
    const char* text;
    std::optional<std::array<int, 6>> expected;
  };
  // The refused texts each break one rule: a "T" where the hour is due, a day that February lacks,
  // hour 24, a two-digit year, a missing time, or a word that only begins like a month.
  const Case cases[] = {
      {"2024.03.05 14:30", std::array{2024, 3, 5, 14, 30, 0}},
      {" 2024.3.5 4:05:09 ", std::array{2024, 3, 5, 4, 5, 9}},
      {"2024-03-05 14:30:15", std::array{2024, 3, 5, 14, 30, 15}},
      {"2024-03-05 14:30", std::array{2024, 3, 5, 14, 30, 0}},
      {"05.03.2024 14:30:15", std::array{2024, 3, 5, 14, 30, 15}},
      {"05.03.2024 14:30", std::array{2024, 3, 5, 14, 30, 0}},
      {"2024 March 05, 14:30", std::array{2024, 3, 5, 14, 30, 0}},
      {"2024 mar 05, 14:30", std::array{2024, 3, 5, 14, 30, 0}},
      {"2024 SEPTEMBER 5, 9:00", std::array{2024, 9, 5, 9, 0, 0}},
      {"2024-03-05T14:30:00", std::nullopt},
      {"2024.02.30 10:00", std::nullopt},
      {"2024.03.05 24:00", std::nullopt},
      {"24.03.05 10:00", std::nullopt},
      {"2024.03.05", std::nullopt},
      {"2024 marzo 05, 14:30", std::array{2024, 3, 5, 14, 30, 0}},
      {"2024 dic 5, 9:00", std::array{2024, 12, 5, 9, 0, 0}},
      {"5 settembre 2024, 09:15", std::array{2024, 9, 5, 9, 15, 0}},
      {"5 giu 2024 9:15", std::array{2024, 6, 5, 9, 15, 0}},
      {"2024 marzolino 05, 14:30", std::nullopt},
      // A day without its hour is no row's time.
      {"12 marzo 2024", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = mt_date_formats(c.text);
    // ASSERT ends the test on a mismatch, so after the `continue` below both optionals are known
    // to hold a value.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (!parsed) continue;
    const auto& e = *c.expected;
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((std::array{parsed->date.year, parsed->date.month, parsed->date.day, parsed->hour, parsed->minute,
                          parsed->second}),
              e)
        << c.text;
  }
}

TEST(MtReportDate, DayWithoutItsHourStandsForItsEnd) {
  // Both word orders, both languages, a short month name and outer blanks all have to give the
  // same last second of the day.
  for (const char* text : {"12 marzo 2024", "2024 marzo 12", "12 March 2024", " 2024 mar 12 "}) {
    SCOPED_TRACE(text);
    const auto parsed = mt_report_date(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((std::array{parsed->date.year, parsed->date.month, parsed->date.day, parsed->hour, parsed->minute,
                          parsed->second}),
              (std::array{2024, 3, 12, 23, 59, 59}));
  }
  ASSERT_TRUE(mt_report_date("2024.03.12 16:00").has_value());
  // A time that is stated must survive and not be replaced by the end of the day.
  EXPECT_EQ(mt_report_date("2024.03.12 16:00")->hour, 16);
  // An all-digit date, a month without a day, a day without a year and an unrelated field whose
  // value looks like a time are all refused.
  for (const char* text : {"2024.03.12", "marzo 2024", "12 marzo", "Leverage: 1:100"}) {
    EXPECT_FALSE(mt_report_date(text).has_value()) << text;
  }
}

TEST(MtReportInstrument, Guesses) {
  struct Case {
    const char* symbol;
    core::MarketType market;
    core::AssetClass asset;
    std::optional<std::string> base;
    std::optional<std::string> quote;
  };
  // "EURUSD.m" and "eurusd" show that suffix and case do not matter. "US30" and "EUR" have fewer
  // than six letters, and "BTCUSD" has six but begins with no listed currency.
  const Case cases[] = {
      {"EURUSD.m", core::MarketType::Forex, core::AssetClass::Forex, "EUR", "USD"},
      {"eurusd", core::MarketType::Forex, core::AssetClass::Forex, "EUR", "USD"},
      {"XAUUSD", core::MarketType::Cfd, core::AssetClass::Metals, std::nullopt, std::nullopt},
      {"US30", core::MarketType::Cfd, core::AssetClass::Other, std::nullopt, std::nullopt},
      {"BTCUSD", core::MarketType::Cfd, core::AssetClass::Other, std::nullopt, std::nullopt},
      {"EUR", core::MarketType::Cfd, core::AssetClass::Other, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const core::Instrument i = mt_report_instrument(c.symbol);
    // The symbol must come back as given, with its suffix and its case, although the guess works
    // on cleaned letters.
    EXPECT_EQ(i.symbol, c.symbol);
    EXPECT_EQ(i.display, c.symbol);
    EXPECT_EQ(i.market, c.market) << c.symbol;
    EXPECT_EQ(i.asset_class, c.asset) << c.symbol;
    EXPECT_EQ(i.base, c.base) << c.symbol;
    EXPECT_EQ(i.quote, c.quote) << c.symbol;
    // Compared with the text itself and not with the constant, so a change of the constant fails
    // here.
    EXPECT_EQ(i.description, "Specifiche non presenti nel report (dimensione contratto sconosciuta)");
  }
}

TEST(MtRowRawJson, KeysAndValues) {
  // Column 2 has no header and becomes "col2", column 4 has a blank cell and is left out, and the
  // second "Price" stands in column 9. The row is one cell longer than the header, so "extra" is
  // dropped.
  std::vector<std::string> header = {"Ticket", "Price", "", " Item ", "x", "", "", "", "", "Price"};
  std::vector<std::string> row = {"1", " 1.1 ", "a", "eurusd", " ", "", "", "", "", "1.2", "extra"};
  EXPECT_EQ(core::json::to_text(mt_row_raw_json(header, row)),
            "{\"Item\":\"eurusd\",\"Price\":\"1.1\",\"Price (9)\":\"1.2\",\"Ticket\":\"1\",\"col2\":\"a\"}");
}

TEST(MtServerTimeNote, ZonesAndNote) {
  // Pairs of typed text and the spelling shown to the user. Plain "UTC" stays as it is, while a
  // written zero offset, even "-00:00", is shown as "UTC+00:00".
  const std::pair<const char*, const char*> cases[] = {
      {" ny+7 ", "NY+7"},          {"NY_CLOSE", "NY+7"},           {"UTC+2", "UTC+02:00"},
      {"gmt -3:30", "UTC-03:30"}, {"+05:45", "UTC+05:45"},        {"UTC", "UTC"},
      {"UTC+0", "UTC+00:00"},      {"Europe/Rome", "Europe/Rome"}, {"-00:00", "UTC+00:00"},
  };
  for (const auto& [text, shown] : cases) {
    const auto note = mt_server_time_note(text);
    ASSERT_TRUE(note.has_value()) << text;
    EXPECT_EQ(format_server_timezone(note->zone), shown) << text;
  }
  EXPECT_EQ(mt_server_time_note("UTC+2")->note,
            "Gli orari del report sono nell'ora del server del broker e sono stati interpretati come UTC+02:00: "
            "verifica che corrisponda al server (molti broker usano NY+7, cioè UTC+2 in inverno e UTC+3 in estate).");
  // Offsets out of range or cut short are refused, and so is a zone name in the wrong case.
  for (const char* bad : {"UTC+15", "UTC+2:60", "europe/rome", "NY+8", "UTC+", "Mars/Base", "+2:"}) {
    const auto note = mt_server_time_note(bad);
    ASSERT_FALSE(note.has_value()) << bad;
    // The message must quote the text exactly as it was typed.
    EXPECT_EQ(note.error(), ReadError::config(std::string("fuso orario non valido: '") + bad + "'"));
  }
}

TEST(SniffMtReport, ByContent) {
  // The tag is in upper case and the cells are never closed, so both the search for the table and
  // the reading of its cells have to cope with that.
  const std::string html = "<html><TABLE><tr><td>Ticket<td>Item</table>";
  const auto from_html = sniff_mt_report(html);
  ASSERT_TRUE(from_html.has_value());
  EXPECT_EQ(*from_html, (CellGrid{{"Ticket", "Item"}}));
  // A UTF-16 page with a mark, as terminals save them.
  std::string wide = "\xFF\xFE";
  // Each ASCII character is followed by a zero byte, which is its little-endian UTF-16 form and
  // fits the mark in front.
  for (const char c : html) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  EXPECT_EQ(sniff_mt_report(wide), from_html);
  // Binary mode keeps the bytes of the ZIP file unchanged on platforms that translate line ends.
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/readers/statement.xlsx", std::ios::binary);
  // The parentheses around the first iterator make this a variable; without them the line would
  // declare a function.
  const std::string xlsx((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto from_xlsx = sniff_mt_report(xlsx);
  ASSERT_TRUE(from_xlsx.has_value());
  // `at` is zero-based, so this is the first cell of the third row.
  EXPECT_EQ(from_xlsx->at(2).at(0), "Time");
  // Text that decodes well but holds no table is refused, even though its columns carry the
  // expected names.
  const auto neither = sniff_mt_report("Ticket,Item\n1,eurusd\n");
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(), ReadError::unexpected_response("il file non è un report HTML/XLSX di MetaTrader"));
}

}  // namespace
}  // namespace kavro::connectors::importers
