/*
 * Pins the exact JSON text of both result writers, including key order, empty lists, nulls,
 * escapes and the largest integers.
 */
#include "kavro/args/results.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kavro::args {
namespace {

struct Row {
  int id;
  std::string symbol;
};

// Appends the symbol without escaping, so test symbols must not contain quotes or backslashes.
void write_row(std::string& out, const Row& row) {
  out += R"({"id":)" + std::to_string(row.id) + R"(,"symbol":")" + row.symbol + R"("})";
}

TEST(Results, QueryTradesPage) {
  const std::vector<Row> none;
  EXPECT_EQ(query_trades_result_json(std::span<const Row>(none), 0, 40, write_row), R"({"rows":[],"total":0,"offset":40})");
  const std::vector<Row> rows{{7, "BTCUSDT"}, {3, "EURUSD"}};
  // The total is 2^64 - 1, which a double cannot hold exactly, so any detour through floating
  // point would change the digits.
  EXPECT_EQ(query_trades_result_json(std::span<const Row>(rows), 18446744073709551615ULL, 0, write_row),
            R"({"rows":[{"id":7,"symbol":"BTCUSDT"},{"id":3,"symbol":"EURUSD"}],"total":18446744073709551615,"offset":0})");
}

TEST(Results, TablePreview) {
  EXPECT_EQ(table_preview_result_json(core::TablePreview{}),
            R"({"sheet":null,"delimiter":null,"headers":[],"rows":[],"totalRows":0})");
  core::TablePreview p;
  p.sheet = "Foglio 1";
  p.delimiter = ";";
  p.headers = {"Data", "Prezzo \"medio\""};
  // Covers an empty row, an empty cell and a real tab, which must come out as the two characters
  // \t.
  p.rows = {{"01/02/2026", "1.234,50"}, {}, {"", "x\ty"}};
  p.total_rows = 4294967295U;
  EXPECT_EQ(table_preview_result_json(p),
            R"({"sheet":"Foglio 1","delimiter":";","headers":["Data","Prezzo \"medio\""],)"
            R"("rows":[["01/02/2026","1.234,50"],[],["","x\ty"]],"totalRows":4294967295})");
}

}  // namespace
}  // namespace kavro::args
