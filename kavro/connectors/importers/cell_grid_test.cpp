/*
 * Tests that CellGrid gives back the rows put into it, whichever way they came in: cell by cell,
 * as whole rows, or by copy and move. Grids are filled through append_cell(), end_row() and
 * push_back(), then read by index, iterator or as_vectors(). Row lengths are picked so that one-,
 * two- and four-byte cell ends are each written and read.
 */
#include "kavro/connectors/importers/cell_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kavro::connectors::importers {
namespace {

// Copies the cells out as strings, so a comparison of the result does not lean on the grid's own
// operator==.
std::vector<std::vector<std::string>> as_vectors(const CellGrid& grid) {
  std::vector<std::vector<std::string>> out;
  for (const CellGrid::Row row : grid) out.push_back(row.to_strings());
  return out;
}

TEST(CellGrid, BuildsRowsOfCells) {
  CellGrid grid;
  EXPECT_TRUE(grid.empty());
  grid.append_cell("a");
  grid.append_cell("");
  grid.append_cell("caf\xC3\xA9");
  grid.end_row();
  grid.end_row();  // a row without cells
  // Rows past 255 and 65,535 bytes of text keep their cell ends wider.
  grid.append_cell(std::string(300, 'm'));
  grid.append_cell("z");
  grid.end_row();
  // The last cell end is 1 + 70000 = 70001, past 65,535, so this row needs four-byte ends; the row
  // before ends at 301 and needs two.
  grid.append_cell("y");
  grid.append_cell(std::string(70000, 'x'));
  grid.end_row();
  grid.append_cell("pending");  // not part of the grid until its row ends
  ASSERT_EQ(grid.size(), 4u);
  const std::vector<std::vector<std::string>> expected = {
      {"a", "", "caf\xC3\xA9"}, {}, {std::string(300, 'm'), "z"}, {"y", std::string(70000, 'x')}};
  EXPECT_EQ(as_vectors(grid), expected);
  EXPECT_EQ(grid[0].size(), 3u);
  EXPECT_EQ(grid[0].back(), "caf\xC3\xA9");
  EXPECT_TRUE(grid[1].empty());
  EXPECT_EQ(grid.at(2).at(1), "z");
  // The last closed row stops at open_row_, not at the end of the data block, so the text of
  // "pending" must not leak into it.
  EXPECT_EQ(grid.at(3).at(1).size(), 70000u);
  EXPECT_THROW((void)grid.at(4), std::out_of_range);
  EXPECT_THROW((void)grid[0].at(3), std::out_of_range);
  const CellGrid::Row row = grid[0];
  EXPECT_EQ(row.end() - row.begin(), 3);
  EXPECT_EQ(row.begin()[2], "caf\xC3\xA9");
  EXPECT_EQ(std::count(row.begin(), row.end(), std::string_view()), 1);
}

TEST(CellGrid, CopiesMovesAndRowsFromOtherGrids) {
  const CellGrid source = {{"a", "bc"}, {}, {"", "d"}, {std::string(300, 'm'), "z"}, {"y", std::string(70000, 'x')}};
  CellGrid copy = source;
  EXPECT_EQ(copy, source);
  CellGrid moved = std::move(copy);
  EXPECT_EQ(moved, source);
  // What is left is an empty grid that takes new rows.
  copy.append_cell("n");
  copy.end_row();
  EXPECT_EQ(copy, (CellGrid{{"n"}}));
  copy = std::move(moved);
  EXPECT_EQ(copy, source);

  CellGrid built;
  for (const CellGrid::Row row : source) built.push_back(row);
  EXPECT_EQ(built, source);
  // A row of the grid itself, and a row added after cells of the open row.
  built.push_back(built[3]);
  // Left in the open row on purpose: push_back() adds to that row before closing it, giving one
  // row of three cells, not two rows.
  built.append_cell("x");
  built.push_back(source[2]);
  CellGrid expected = source;
  expected.push_back({std::string(300, 'm'), "z"});
  expected.push_back({"x", "", "d"});
  EXPECT_EQ(built, expected);
  EXPECT_EQ(as_vectors(built).back(), (std::vector<std::string>{"x", "", "d"}));
}

TEST(CellGrid, EqualityLooksAtCellsAndRows) {
  struct Case {
    const char* what;
    CellGrid a;
    CellGrid b;
    bool equal;
  };
  const Case cases[] = {
      {"same cells", {{"a", "b"}, {"c"}}, {{"a", "b"}, {"c"}}, true},
      {"same text, other cells", {{"ab"}}, {{"a", "b"}}, false},
      {"same cells, other rows", {{"a"}, {"b"}}, {{"a", "b"}}, false},
      {"an empty cell is not an empty row", {{""}}, {{}}, false},
      {"an empty row is a row", {{}}, {}, false},
      {"cell text differs", {{"a", "b"}}, {{"a", "c"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    // Checked both ways round, so the shorter grid stands on either side.
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
  const CellGrid grid = {{"a", "b"}};
  EXPECT_EQ(grid[0], (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(grid[0], (std::vector<std::string>{"a"}));
  EXPECT_NE(grid[0], (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace kavro::connectors::importers
