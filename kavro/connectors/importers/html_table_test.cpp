/*
 * Pins the grids that read_html_tables gives for small pages, and the effect of finish_html_cell
 * on the two optionals it is handed. Many pages leave cells, rows or tables unclosed, so the table
 * of cases also fixes what ends a cell when its closing tag is absent. A change in the scanner's
 * forgiving behaviour shows up here as a changed grid.
 */
#include "kavro/connectors/importers/html_table.hpp"

#include <gtest/gtest.h>

namespace kavro::connectors::importers {
namespace {

TEST(ReadHtmlTables, Grids) {
  struct Case {
    const char* what;
    std::string page;
    CellGrid expected;
  };
  // A colspan of 100 is cut to 64 cells: the text in the first, then 63 empty ones.
  const std::vector<std::string> sixty_four = [] {
    std::vector<std::string> v(64);
    v[0] = "a";
    return v;
  }();
  // Rows keep their own lengths. In the nested case the inner table's row ends the outer one, so
  // x, y and z become three rows of one cell.
  const Case cases[] = {
      {"colspan pads", "<table><tr><td>a<td colspan=3>b</table>", {{"a", "b", "", ""}}},
      {"colspan capped at 64", "<tr><td colspan=100>a", {sixty_four}},
      {"colspan 0, x and -2 give one cell", "<tr><td colspan=0>a<td colspan=x>b<td colspan=-2>c", {{"a", "b", "c"}}},
      {"upper case, blanks and single quotes", "<tr><TD COLSPAN = '2'>a<td>b", {{"a", "", "b"}}},
      {"data-colspan counts", "<tr><td data-colspan=4>a", {{"a", "", "", ""}}},
      {"xcolspan does not count", "<tr><td xcolspan=4>a<td>b", {{"a", "b"}}},
      {"plus sign and quoted blanks", "<tr><td colspan=\" +2 \">a<td>b", {{"a", "", "b"}}},
      {"references", "<tr><td>&lt;5&gt; &amp; &#65;&#x42;&nbsp;C", {{"<5> & AB C"}}},
      {"undecoded references stay", "<tr><td>&copy; &#xD800; &#;&#x;&#+;&#12a;", {{"&copy; &#xD800; &#;&#x;&#+;&#12a;"}}},
      {"no-break space at the end disappears", "<tr><td>x&#160;", {{"x"}}},
      {"decoded once", "<tr><td>&amp;lt;", {{"&lt;"}}},
      {"semicolon too far away", "<tr><td>R&D department;</td>", {{"R&D department;"}}},
      {"above U+10FFFF stays", "<tr><td>&#x110000;", {{"&#x110000;"}}},
      {"br and other tags", "<tr><td>a<br>b<td><b>1</b>,5<td> &nbsp; ", {{"a b", "1,5", ""}}},
      {"text between cells dropped", "<tr><td>a</td>junk<td>b</td>", {{"a", "b"}}},
      {"script inside a cell adds nothing", "<tr><td>a<script>var s='<td>';</SCRIPT>b", {{"ab"}}},
      {"style without closing tag ends reading", "<tr><td>x<tr><td>y<style>td{}", {{"x"}, {"y"}}},
      {"two tables in order", "<table><tr><td>1</table><table><tr><td>2</table>", {{"1"}, {"2"}}},
      {"nested table flattened", "<table><tr><td>x<table><tr><td>y</table><td>z</table>", {{"x"}, {"y"}, {"z"}}},
      {"stray less-than opens a tag", "<tr><td>2 < 3</td><td>b", {{"2", "b"}}},
      {"no cells", "<html><body><p>hello</p></body></html>", {}},
      {"unterminated tag ends reading", "<tr><td>a<td>b<td", {{"a", "b"}}},
      {"rows without text removed", "<tr><td> </td><tr><td>a<tr>", {{"a"}}},
      {"th like td; a tag without a name is ignored", "<tr><th>h<!-- <td>c --><td>v", {{"hc -->", "v"}}},
  };
  // A failed expectation does not stop the loop, so one run reports the other failing pages too,
  // named by `what`.
  for (const auto& c : cases) EXPECT_EQ(read_html_tables(c.page), c.expected) << c.what;
}

TEST(FinishHtmlCell, StartsARowAndFoldsWhiteSpace) {
  std::optional<std::vector<std::string>> row;
  // Span 2 gives the text cell and one empty padding cell. The trailing reference decodes to white
  // space and is folded away.
  std::optional<OpenHtmlCell> cell = OpenHtmlCell{"  a\n\t b&nbsp;", 2};
  finish_html_cell(row, cell);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (std::vector<std::string>{"a b", ""}));
  // The cell is reset once stored, which is what makes a second call harmless.
  EXPECT_FALSE(cell.has_value());
  finish_html_cell(row, cell);  // nothing open: nothing added
  EXPECT_EQ(row->size(), 2u);
}

}  // namespace
}  // namespace kavro::connectors::importers
