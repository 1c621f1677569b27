/*
 * Covers the importer list, the scoring of files by content and name, the JSON column mapping and
 * the rejection of files that are no statement. The candidate tests run the real detect functions
 * through import_candidates, so a changed score in one importer shows up here. The file cases
 * check file_problem and import_candidates together, since the second depends on the first.
 */
#include "kavro/connectors/importers/importer.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::importers {
namespace {

// Flattens candidates to "id:score", so one comparison covers the order, the ids and the scores.
std::vector<std::string> ids(const std::vector<ImportCandidate>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.importer_id + ":" + std::to_string(x.confidence));
  return out;
}

TEST(Importers, ListAndLookup) {
  std::vector<std::string> list;
  for (const auto& i : all_importers()) list.emplace_back(i->descriptor().connector_id);
  EXPECT_EQ(list, (std::vector<std::string>{"ibkr-flex-xml", "mt5-report", "mt4-statement", "generic-table"}));
  ASSERT_NE(importer_by_id("mt4-statement"), nullptr);
  // Ids are matched with case, unlike file name suffixes.
  EXPECT_EQ(importer_by_id("MT4-statement"), nullptr);
}

TEST(Importers, Candidates) {
  const std::string flex = "<?xml version=\"1.0\"?><FlexQueryResponse queryName=\"q\">";
  // The same bytes under three names: the content alone brings the flex score, while the generic
  // importer joins in for .txt but not for .xml or a name without extension.
  EXPECT_EQ(ids(import_candidates({"s.txt", flex})),
            (std::vector<std::string>{"ibkr-flex-xml:95", "generic-table:10"}));
  EXPECT_EQ(ids(import_candidates({"s.xml", flex})), (std::vector<std::string>{"ibkr-flex-xml:95"}));
  EXPECT_EQ(ids(import_candidates({"abc", flex})), (std::vector<std::string>{"ibkr-flex-xml:95"}));
  EXPECT_TRUE(import_candidates({"photo.png", "x"}).empty());
  EXPECT_EQ(ids(import_candidates({"T.CSV", "a,b"})), (std::vector<std::string>{"generic-table:10"}));
  // A root placed after the first 4,096 characters is not seen.
  EXPECT_TRUE(import_candidates({"s.xml", std::string(5000, ' ') + flex}).empty());
}

TEST(ColumnMappingJson, KeysAndTypes) {
  auto v = core::json::parse(
      R"({"time":"Date","closePrice":"Exit","buyValues":["long"],"feesNegative":true,"other":1,"sl":null})");
  ASSERT_TRUE(v.has_value());
  auto m = column_mapping_from_json(*v);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->get("time"), "Date");
  // Written as "closePrice" and read back as "close_price", the last entry of both arrays, which
  // would show a shift between them.
  EXPECT_EQ(m->get("close_price"), "Exit");
  EXPECT_FALSE(m->has("sl"));
  EXPECT_EQ(m->buy_values, std::vector<std::string>{"long"});
  EXPECT_TRUE(m->fees_negative);
  EXPECT_FALSE(m->get("no_such_field").has_value());
  // A number is not converted to text; it fails the mapping.
  auto bad = core::json::parse(R"({"qty":3})");
  EXPECT_FALSE(column_mapping_from_json(*bad).has_value());
}

TEST(FileProblem, EmptyAndBinaryFilesAreNoStatement) {
  std::string noise(4096, '\0');
  // Computed rather than random, so the bytes are the same on each run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string_view("Time,Symbol\r\n2024-01-02 10:00:00,EURUSD\r\n")) {
    // Puts a NUL after each character, as UTF-16 little-endian does for ASCII. Half the bytes are
    // then control codes, so the case passes only if the text is decoded before it is judged.
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  const std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + noise;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string_view> problem;
  };
  // The workbook cases carry the same noise as the rejected ones, so only the signature saves
  // them, even under a .csv name. The explicit length of the UTF-16 blank keeps its NUL bytes, at
  // which the literal would otherwise end.
  const std::vector<Case> cases = {
      {"empty.csv", "", file_text::kEmpty},
      {"blank.csv", "\xEF\xBB\xBF\r\n \t\r\n", file_text::kEmpty},
      {"blank16.csv", std::string("\xFF\xFE\r\0\n\0", 6), file_text::kEmpty},
      {"noise.csv", noise, file_text::kNotAStatement},
      {"scan.pdf", pdf, file_text::kNotAStatement},
      {"utf16.csv", utf16, std::nullopt},
      {"latin1.csv", "Data;Simbolo;Quantit\xE0\r\n2024-01-02;EURUSD;1\r\n", std::nullopt},
      {"book.csv", std::string("PK\x03\x04", 4) + noise, std::nullopt},
      {"book.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + noise, std::nullopt},
  };
  for (const auto& c : cases) {
    const ImportFile file{c.name, c.bytes};
    EXPECT_EQ(file_problem(file), c.problem) << c.name;
    // Nothing is offered for a file that is no statement.
    if (c.problem) {
      EXPECT_TRUE(import_candidates(file).empty()) << c.name;
    }
  }
  EXPECT_TRUE(has_workbook_name("Report.XLSX") && has_workbook_name("a.xlsb") && has_workbook_name("b.ods"));
  EXPECT_FALSE(has_workbook_name("xlsx.csv"));
}

}  // namespace
}  // namespace kavro::connectors::importers
