// Seeded mutation runs of every reader over the statement fixtures. Under the
// sanitizers this finds crashes, overflows and undefined behaviour; the checks
// here hold for any input.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/html_table.hpp"
#include "kavro/connectors/importers/mt_common.hpp"
#include "kavro/connectors/importers/table.hpp"
#include "kavro/connectors/importers/testing/zip_writer.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/workbook/zip_archive.hpp"

namespace kavro::connectors::importers {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/readers/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  std::string mutate(std::string s) {
    const int rounds = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < rounds; ++i) {
      const std::size_t pos = s.empty() ? 0 : pick(s.size());
      switch (pick(7)) {
        case 0:  // flip a bit
          if (!s.empty()) s[pos] = static_cast<char>(s[pos] ^ (1 << pick(8)));
          break;
        case 1:  // random byte
          if (!s.empty()) s[pos] = static_cast<char>(pick(256));
          break;
        case 2:  // insert an interesting byte
          s.insert(pos, 1, "\0\xFF\x80\"<>&;,\n\r\t:"[pick(14)]);
          break;
        case 3:  // erase a run
          if (!s.empty()) s.erase(pos, 1 + pick(std::min<std::size_t>(16, s.size() - pos)));
          break;
        case 4:  // duplicate a run
          if (!s.empty()) s.insert(pos, s.substr(pos, 1 + pick(64)));
          break;
        case 5:  // truncate
          s.resize(pos);
          break;
        default:  // large value in little-endian order
          if (s.size() >= pos + 4) {
            const std::uint32_t v = pick(2) == 0 ? 0xFFFFFFFFu : 0x7FFFFFFFu;
            for (int k = 0; k < 4; ++k) s[pos + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
          }
          break;
      }
    }
    return s;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

void check_text_readers(const std::string& bytes) {
  const std::string text = decode_text_bytes(bytes);
  ASSERT_TRUE(is_valid_utf8(text));
  const char delimiter = choose_csv_delimiter(text);
  ASSERT_TRUE(delimiter == ',' || delimiter == ';' || delimiter == '\t' || delimiter == '|');
  const CellGrid sample = read_csv_rows(text, delimiter, true);
  ASSERT_LE(sample.size(), 30u);
  for (const auto& row : read_html_tables(text)) {
    ASSERT_TRUE(std::any_of(row.begin(), row.end(), [](std::string_view c) { return !c.empty(); }));
    for (const auto& c : row) ASSERT_TRUE(is_valid_utf8(c));
  }
  (void)parse_csv_records(text);
  const auto table = read_table_file("statement.csv", bytes);
  if (table) {
    ASSERT_FALSE(table->headers.empty());
    for (const auto& h : table->headers) ASSERT_FALSE(h.empty());
  }
  const MtSections sections = split_mt_sections(read_html_tables(text), mt4_section_defs(), 5);
  (void)mt_report_fields(sections.preamble);
}

void check_workbook(const std::string& bytes) {
  const auto grid = read_spreadsheet(bytes);
  if (grid) {
    ASSERT_FALSE(grid->rows.empty());
    for (const auto& row : grid->rows) {
      ASSERT_TRUE(std::any_of(row.begin(), row.end(), [](std::string_view c) { return !c.empty(); }));
      ASSERT_EQ(row.size(), grid->rows.front().size());
      for (const auto& c : row) ASSERT_TRUE(is_valid_utf8(c));
    }
  } else {
    ASSERT_EQ(grid.error().kind, ReadError::Kind::UnexpectedResponse);
    ASSERT_TRUE(grid.error().message.starts_with("file Excel non leggibile: ") ||
                grid.error().message == "il file Excel non contiene dati")
        << grid.error().message;
  }
  (void)sniff_mt_report(bytes);
}

TEST(ReadersFuzz, TextReadersSurviveMutatedInput) {
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("<table><tr><td colspan=2>Ticket&amp;<td>Item</table>")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  const std::vector<std::string> seeds = {
      fixture("statement.csv"),
      fixture("statement.tsv"),
      "<html><meta charset=windows-1251><table><tr><th>Ticket<th colspan='3'>Open Time</tr>"
      "<tr><td>1&nbsp;<td>&#x41;&lt;<script>x</script><td>\xC0\xE9</table>",
      utf16,
      "a;\"b\"\"c\";d\r\n1,5;2;3\n",
  };
  Mutator m(20240131);
  for (int i = 0; i < 4000; ++i) {
    const std::string input = m.mutate(seeds[static_cast<std::size_t>(i) % seeds.size()]);
    ASSERT_NO_FATAL_FAILURE(check_text_readers(input)) << "iteration " << i;
  }
}

TEST(ReadersFuzz, WorkbookReadersSurviveMutatedArchivesAndParts) {
  const char* names[] = {"statement.xlsx", "statement.ods", "statement.xlsb"};
  Mutator m(19041904);
  for (const char* name : names) {
    const std::string bytes = fixture(name);
    // The parts themselves, mutated and packed again, reach the XML and
    // record parsers behind the archive checks.
    static const workbook::Limits kLimits;
    auto zip = workbook::ZipArchive::open(bytes, kLimits);
    ASSERT_TRUE(zip.has_value()) << name;
    std::vector<std::string> part_names;
    {
      zip_error_t err;
      zip_error_init(&err);
      zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
      zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
      ASSERT_NE(z, nullptr);
      for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        part_names.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
      }
      zip_discard(z);
      zip_error_fini(&err);
    }
    testing::ZipEntries parts;
    for (const auto& p : part_names) {
      auto content = zip->read(p);
      ASSERT_TRUE(content && *content) << p;
      parts.emplace_back(p, **content);
    }
    for (int i = 0; i < 300; ++i) {
      testing::ZipEntries mutated = parts;
      auto& target = mutated[m.pick(mutated.size())].second;
      target = m.mutate(target);
      ASSERT_NO_FATAL_FAILURE(check_workbook(testing::make_zip(mutated, true))) << name << " part " << i;
    }
    for (int i = 0; i < 300; ++i) {
      ASSERT_NO_FATAL_FAILURE(check_workbook(m.mutate(bytes))) << name << " archive " << i;
    }
  }
}

TEST(ReadersFuzz, XlsReaderSurvivesMutatedCompoundFiles) {
  const std::string bytes = fixture("statement.xls");
  Mutator m(1997);
  // Each input runs in a child process (and many end in a fault report
  // there), so this run is kept short.
  for (int i = 0; i < 80; ++i) {
    std::string input = m.mutate(bytes);
    // Keep the signature most of the time so that FreeXL parses past it.
    if (i % 4 != 0 && input.size() >= 8) input.replace(0, 8, bytes.substr(0, 8));
    ASSERT_NO_FATAL_FAILURE(check_workbook(input)) << "iteration " << i;
  }
}

}  // namespace
}  // namespace kavro::connectors::importers
