/*
 * Checks the delimited-text reader against small tables of texts and the exact cells each must
 * give. The first table settles quoting, trimming and line ends for a whole-text reading. Two
 * later tests move the same kinds of text across block edges and through bounded stretches, where
 * the rows must not change. The remaining tests cover the sample limit, the delimiter guess,
 * header-line records and reading from disk, where a missing file, a refused file and a parsed
 * file are three different results.
 */
#include "kavro/connectors/importers/delimited.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace kavro::connectors::importers {
namespace {

// Ends every copy with LF, the last one too, so lines(2, "a;b") is "a;b\na;b\n". A test that needs
// an unfinished last row appends it itself.
std::string lines(std::size_t n, const std::string& line) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += line + "\n";
  return s;
}

TEST(ReadCsvRows, QuotingTrimmingAndLineEnds) {
  struct Case {
    const char* what;
    std::string text;
    CellGrid expected;
  };
  // In the white-space case the literal is split before the "a" because a hex escape takes every
  // hex digit that follows it; written as one literal, the "a" would become part of the escape.
  const Case cases[] = {
      {"doubled quotes and trailing blank trimmed", "\"a \"\"b\"\" \"\n", {{"a \"b\""}}},
      {"CR, LF and CR LF end records; empty lines give nothing", "a,b\r\rc\r\n\r\nd\n\ne", {{"a", "b"}, {"c"}, {"d"}, {"e"}}},
      {"line of blanks is one empty cell", "  \nx", {{""}, {"x"}}},
      {"quoted delimiter and line end", "\"a,b\nc\",d", {{"a,b\nc", "d"}}},
      {"text after the closing quote is literal", "\"ab\"c,d", {{"abc", "d"}}},
      {"quote inside an unquoted field is literal", "ab\"c,d", {{"ab\"c", "d"}}},
      {"a quote never closed is plain text to its line", "\"abc,d\ne", {{"\"abc", "d"}, {"e"}}},
      {"a quote never closed on the last line", "x,1\ny,\"fine, ok \n", {{"x", "1"}, {"y", "\"fine", "ok"}}},
      {"a lone quote does not take the lines up to the next quote",
       "a,\"Breakout sopra,1\nb,x,2\nc,\"Nota\" ok,3\n",
       {{"a", "\"Breakout sopra", "1"}, {"b", "x", "2"}, {"c", "Nota ok", "3"}}},
      {"a lone quote before doubled quotes", "a,\"lone\nb,\"\"\"x\"\"y\",2\n",
       {{"a", "\"lone"}, {"b", "\"x\"y", "2"}}},
      {"a quoted line end with blanks after the closing quote",
       "\"a\nb\" \t,c\n", {{"a\nb", "c"}}},
      {"a lone quote on every line", "1,\"a\n2,\"b\n3,\"c\n", {{"1", "\"a"}, {"2", "\"b"}, {"3", "\"c"}}},
      {"a quote as the last byte", "a,\"", {{"a", "\""}}},
      {"trailing delimiter gives an empty cell", "a,\n", {{"a", ""}}},
      {"flexible widths", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
      {"unicode white space trimmed", "\xC2\xA0" "a\xE2\x80\x83,b", {{"a", "b"}}},
      {"leading blank before a quote keeps the quote", " \"a\",b", {{"\"a\"", "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_csv_rows(c.text, ',', false), c.expected) << c.what;
}

TEST(ReadCsvRows, SameRowsWhereverBlockEdgesFall) {
  // Delimiters and line ends are found 64 bytes at a time, and cells are
  // copied 16 bytes at a time: each text is read after lead-ins of every
  // length so that its bytes meet every position in a block, and its end
  // every distance from the end of the text.
  struct Case {
    std::string text;
    std::vector<std::vector<std::string>> expected;
  };
  // Forty bytes are two 16-byte copies and a rest of 8, so both the full copies and the tail are
  // exercised.
  const std::string long_cell(40, 'L');
  const Case cases[] = {
      {"a,b\r\nc,\"d\"\"e\"\n", {{"a", "b"}, {"c", "d\"e"}}},
      {" \"q,\r\n\"x\" ,\"" + long_cell + "\"\"\" tail\t\r\r", {{"\"q", ""}, {"x", long_cell + "\" tail"}}},
      {long_cell + "," + long_cell + long_cell + "\xC2\xA0,", {{long_cell, long_cell + long_cell, ""}}},
      {"\"  " + long_cell + "\xE2\x80\x83\"", {{long_cell}}},
      {"\"open, to the\nend", {{"\"open", "to the"}, {"end"}}},
      {"n,\"lone " + long_cell + "\nm,\"" + long_cell + "\" tail,z", {{"n", "\"lone " + long_cell}, {"m", long_cell + " tail", "z"}}},
      {"x", {{"x"}}},
  };
  for (const auto& c : cases) {
    // The case text begins at offset lead + 1, so it runs from 1 to 131 and meets each of the 64
    // positions in a block at least twice.
    for (std::size_t lead = 0; lead <= 130; ++lead) {
      CellGrid expected;
      // With no lead-in the text starts with a bare LF, and a line with no characters gives no
      // record.
      if (lead > 0) expected.push_back({std::string(lead, 'p')});
      for (const auto& row : c.expected) expected.push_back(row);
      const std::string text = std::string(lead, 'p') + "\n" + c.text;
      EXPECT_EQ(read_csv_rows(text, ',', false), expected) << "lead-in " << lead << ": " << c.text;
    }
  }
}

TEST(ReadCsvStretch, StretchesJoinToTheWholeReading) {
  // Read a few rows at a time, each stretch starting where the one before
  // stopped, a text gives the rows a single reading gives: also where a
  // stretch ends right before a quoted cell that spans lines, before blank
  // lines, before a lone CR, or at a last row without its line end.
  const std::string texts[] = {
      "a,\"b\nc\"\n\n\nd,e\r\rf\r\n\"g\r\nh\",i\nj",
      "\"x\"\"\n\",1\n \ny,2\n\"open to the\nend",
      lines(40, "p,\"q\r\nr\",s") + "t",
      lines(30, "p,\"nota sola,1") + "q,\"chiusa\" dopo,2\n" + lines(10, "r,\"a\r\nb\",3") + "s,\"ultima",
      "\n\r\n\n",
  };
  for (const std::string& text : texts) {
    const CellGrid whole = read_csv_rows(text, ',', false);
    for (std::size_t max_rows = 1; max_rows <= 5; ++max_rows) {
      CellGrid joined;
      CellGrid part;
      std::size_t pos = 0;
      std::size_t calls = 0;
      while (pos < text.size()) {
        const std::size_t next = read_csv_stretch(text, ',', pos, max_rows, part);
        // Each call has to advance even when it yields no row, as on the text made of line ends
        // alone; otherwise this loop would not end.
        ASSERT_GT(next, pos);
        EXPECT_LE(part.size(), max_rows);
        // `part` is emptied by the next call, so its rows are copied out before the position moves
        // on.
        for (const CellGrid::Row row : part) joined.push_back(row);
        pos = next;
        ASSERT_LT(++calls, 1000U);
      }
      EXPECT_EQ(pos, text.size());
      EXPECT_EQ(joined, whole) << "max " << max_rows << ": " << text;
    }
  }
}

TEST(ReadCsvRows, SamplingStopsAtThirtyRows) {
  const std::string text = lines(40, "a,b");
  EXPECT_EQ(read_csv_rows(text, ',', true).size(), 30u);
  EXPECT_EQ(read_csv_rows(text, ',', false).size(), 40u);
  // Rows of several kilobytes: the sample's text outgrows its first block.
  std::string wide;
  // Each row is a little over 3,000 bytes, so the thirty sampled rows come to about 90,000.
  for (int i = 0; i < 40; ++i) wide += std::to_string(i) + "," + std::string(3000, 'w') + "\n";
  const CellGrid sample = read_csv_rows(wide, ',', true);
  const CellGrid all = read_csv_rows(wide, ',', false);
  ASSERT_EQ(sample.size(), 30u);
  ASSERT_EQ(all.size(), 40u);
  for (std::size_t i = 0; i < sample.size(); ++i) EXPECT_EQ(sample[i], all[i]) << i;
  EXPECT_EQ(all[39], (std::vector<std::string>{"39", std::string(3000, 'w')}));
}

TEST(ChooseCsvDelimiter, Guesses) {
  struct Case {
    const char* what;
    std::string text;
    char expected;
  };
  // In the first case a semicolon gives 3 cells in all 30 rows, while a comma gives 1 in the
  // header and 2 in the other 29. On an equal number of rows the wider split wins:
  // "a,b;c;d,e;f;g;h" has 6 cells by semicolon and 3 by comma.
  const Case cases[] = {
      {"semicolon with decimal commas", "Time;Price;Qty\n" + lines(29, "1;2,5;3"), ';'},
      {"one column", "x\ny\n", ','},
      {"empty", "", ','},
      {"equal rows and widths: comma is earlier", lines(30, "a,b,c,d;e;f;g"), ','},
      {"equal rows, semicolon wider", lines(30, "a,b;c;d,e;f;g;h"), ';'},
      {"only the first 30 rows count", lines(30, "a\tb\tc") + lines(50, "a,b,c,d"), '\t'},
      {"vertical bar", lines(5, "a|b|c"), '|'},
      {"blank rows are set aside", lines(20, " ") + lines(3, "a;b"), ';'},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_csv_delimiter(c.text), c.expected) << c.what;
}

TEST(ParseCsvRecords, HeadersColumnsAndRows) {
  // Both byte order marks and the blank after them must go before the first header is stored.
  const auto records = parse_csv_records("\xEF\xBB\xBF\xEF\xBB\xBF Time ,TIME,Price\n a ,b\n1,2,3,4\n");
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->headers, (std::vector<std::string>{"Time", "TIME", "Price"}));
  // "Time" and "TIME" share one lower-case key, and the later column keeps it.
  EXPECT_EQ(records->columns.at("time"), 1u);
  EXPECT_EQ(records->columns.at("price"), 2u);
  // Cells keep their blanks here, unlike the headers, and rows are neither padded nor cut to the
  // three headers.
  EXPECT_EQ(records->rows, (std::vector<std::vector<std::string>>{{" a ", "b"}, {"1", "2", "3", "4"}}));
  const auto empty = parse_csv_records("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->headers.empty());
  EXPECT_TRUE(empty->rows.empty());
}

TEST(ParseCsvRecords, ALoneQuoteKeepsTheRowsAfterIt) {
  // Only the quotes in rows 2 and 3 are closed. Those of rows 1 and 4 open plain text that ends at
  // its line, so row 4 has two cells.
  const auto records =
      parse_csv_records("Ticket,Comment,Price\n1,\"lone,5\n2,\"ok, fine\",6\n3,\"a\nb\",7\n4,\"end\n");
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->rows, (std::vector<std::vector<std::string>>{
                               {"1", "\"lone", "5"}, {"2", "ok, fine", "6"}, {"3", "a\nb", "7"}, {"4", "\"end"}}));
}

TEST(ReadCsvRecords, AbsentFolderAndUnreadableFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-readers-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  {
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before it is read. The byte FF is not valid UTF-8 and must come back as U+FFFD.
    std::ofstream(dir / "deals.csv", std::ios::binary) << "Ticket,Price\n1,\xFF\n";
  }
  // An empty outer optional means there is no regular file to read; a file that cannot be read is
  // an error inside it.
  EXPECT_FALSE(read_csv_records(dir, "missing.csv").has_value());
  EXPECT_FALSE(read_csv_records(dir, "sub").has_value());
  const auto read = read_csv_records(dir, "deals.csv");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->rows.at(0).at(1), "\xEF\xBF\xBD");
  std::filesystem::create_symlink(dir / "deals.csv", dir / "link.csv");
  EXPECT_TRUE(read_csv_records(dir, "link.csv").has_value());
  // Root can read a file whatever its permission bits say, so the refusal is testable only as
  // another user.
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir / "deals.csv", std::filesystem::perms::none);
    const auto denied = read_csv_records(dir, "deals.csv");
    ASSERT_TRUE(denied.has_value());
    ASSERT_FALSE(denied->has_value());
    EXPECT_EQ(denied->error().kind, ReadError::Kind::Config);
    EXPECT_TRUE(denied->error().message.starts_with("impossibile leggere " + (dir / "deals.csv").string() + ": "));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavro::connectors::importers
