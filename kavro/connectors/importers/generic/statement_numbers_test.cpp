// Statements written the way Italian and German banks, US brokers and
// spreadsheet programs write them, imported with the guessed mapping and
// compared record by record with testdata/importers/numbers/expected.tsv,
// which expected.py reads from the same files without the importer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "kavro/connectors/importers/generic/generic_table.hpp"
#include "kavro/connectors/importers/table.hpp"

namespace kavro::connectors::importers::generic {
namespace {

const std::string kDir = std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/numbers/";

std::string read_file(const std::string& name) {
  std::ifstream in(kDir + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Expected {
  std::vector<std::string> records;  // "time symbol side qty price fee pnl"
  std::vector<std::uint32_t> rejected;
};

std::map<std::string, Expected> expected_by_file() {
  std::map<std::string, Expected> out;
  std::istringstream in(read_file("expected.tsv"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() == 3 && f[2] == "rejected") {
      out[f[0]].rejected.push_back(static_cast<std::uint32_t>(std::stoul(f[1])));
      continue;
    }
    EXPECT_EQ(f.size(), 9u) << line;
    if (f.size() != 9) continue;
    std::string r = f[2];
    for (std::size_t i = 3; i < 9; ++i) r += " " + f[i];
    out[f[0]].records.push_back(r);
  }
  return out;
}

std::string plain(const std::optional<core::Decimal>& d) { return d ? d->normalize().to_string() : "-"; }

std::string record_of(const db::Execution& e) {
  return std::to_string(e.time) + " " + e.instrument.symbol + " " + (e.side == core::Side::Buy ? "buy" : "sell") +
         " " + plain(e.qty) + " " + plain(e.price) + " " + plain(e.fee) + " " + plain(e.realized_pnl);
}

struct Case {
  const char* file;
  const char* zone;
  bool day_first;
  bool decimal_comma;  // the note the import must carry
};

TEST(StatementNumbers, EveryRecordAsReadIndependently) {
  const Case cases[] = {
      {"it_banca_punti.csv", "Europe/Rome", true, true},      // 1.000;14,852 with A/V sides
      {"it_banca_euro.txt", "Europe/Rome", true, true},       // € signs, € (12,50)
      {"it_data_breve.csv", "Europe/Rome", true, true},       // 05/03/24 14:30
      {"us_broker.csv", "America/New_York", false, false},    // $(135.00), −0.65
      {"cripto_esponenti.csv", "UTC", false, false},          // 2.5E-05, 1e30
      {"commissioni_miste.csv", "America/Chicago", false, false},  // one rebate among costs
      {"xlsx_prezzo_testo.xlsx", "Europe/Rome", true, true},  // text '14,852, numeric fee 2.95
      {"xlsx_data_ora.xlsx", "Europe/Rome", true, false},     // Data and Ora cells
      {"ods_data_ora.ods", "Europe/Rome", true, false},       // date and PT14H30M15S cells
      {"xlsx_1904.xlsx", "America/New_York", false, false},   // 1904 date system
  };
  const auto expected = expected_by_file();
  ASSERT_EQ(expected.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImportOptions o;
    o.timezone = c.zone;
    o.day_first = c.day_first;
    if (std::string_view(c.file) == "cripto_esponenti.csv") {
      // "Executed" is no quantity synonym: the user maps the columns.
      ColumnMapping m;
      m.set("time", "Date(UTC)");
      m.set("symbol", "Pair");
      m.set("side", "Side");
      m.set("qty", "Executed");
      m.set("price", "Price");
      m.set("fee", "Fee");
      o.mapping = m;
    }
    const auto r = import_generic_table(ImportFile{c.file, read_file(c.file)}, o);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const auto it = expected.find(c.file);
    ASSERT_NE(it, expected.end());
    std::vector<std::string> got;
    for (const auto& e : r->executions) got.push_back(record_of(e));
    EXPECT_EQ(got, it->second.records);
    std::vector<std::uint32_t> rejected;
    for (const auto& rej : r->rejected) rejected.push_back(rej.row);
    EXPECT_EQ(rejected, it->second.rejected);
    const bool comma_note = std::find(r->notes.begin(), r->notes.end(),
                                      "Numeri interpretati con la virgola come separatore decimale.") != r->notes.end();
    EXPECT_EQ(comma_note, c.decimal_comma);
  }
}

TEST(StatementNumbers, OutOfRangeExponentIsRejectedWithItsText) {
  ImportOptions o;
  o.timezone = "UTC";
  ColumnMapping m;
  m.set("time", "Date(UTC)");
  m.set("symbol", "Pair");
  m.set("side", "Side");
  m.set("qty", "Executed");
  m.set("price", "Price");
  o.mapping = m;
  const auto r = import_generic_table(ImportFile{"c.csv", read_file("cripto_esponenti.csv")}, o);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->rejected.size(), 1u);
  EXPECT_EQ(r->rejected[0].reason, "Prezzo non valido: '1e30'");
}

TEST(StatementNumbers, WorkbookNumbersAreExactAndDoNotVote) {
  const auto t = read_table_file("x.xlsx", read_file("xlsx_prezzo_testo.xlsx"));
  ASSERT_TRUE(t.has_value());
  // Quantities and fees are stored numbers; dates and text prices are not.
  for (std::size_t row = 0; row < t->rows.size(); ++row) {
    EXPECT_FALSE(t->is_number_cell(row, 0));
    EXPECT_TRUE(t->is_number_cell(row, 3));
    EXPECT_FALSE(t->is_number_cell(row, 4));
    EXPECT_TRUE(t->is_number_cell(row, 5));
  }
  EXPECT_EQ(t->rows[0].cells[5], "2.95");
  EXPECT_TRUE(t->decimal_comma);
  // Rows above the header move the numbers' rows with them.
  const auto ods = read_table_file("x.ods", read_file("ods_data_ora.ods"));
  ASSERT_TRUE(ods.has_value());
  EXPECT_TRUE(ods->is_number_cell(0, 4));
  EXPECT_TRUE(ods->is_number_cell(2, 5));
  EXPECT_FALSE(ods->is_number_cell(3, 5));
}

// The reference reading itself: expected.tsv is what expected.py reads today.
TEST(StatementNumbers, ReferenceReadingIsCurrent) {
  const std::string cmd = "/usr/bin/python3 '" + kDir + "expected.py' --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
}  // namespace kavro::connectors::importers::generic
