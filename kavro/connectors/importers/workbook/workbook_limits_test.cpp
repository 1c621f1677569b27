// Hostile workbooks: archive bombs, repeat bombs, oversized and truncated
// records. Each must end in an error (or a skipped sheet) within a bounded
// amount of memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kavro/connectors/importers/table.hpp"
#include "kavro/connectors/importers/testing/zip_writer.hpp"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kavro::connectors::importers {
namespace {

using testing::make_xlsx;
using testing::make_zip;

// The address sanitizer replaces the allocator, so under it the count must come from its own
// runtime instead of glibc's statistics.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Runs `f` while sampling the heap; returns the peak growth over the start.
template <typename F>
std::size_t peak_heap_growth(F&& f) {
  // Whatever the caller built beforehand is part of the base, so only growth during `f` is
  // measured.
  const std::size_t base = heap_in_use();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      const std::size_t now = heap_in_use();
      // The first test keeps the unsigned difference from wrapping when the heap shrinks below the
      // base. Only this thread writes `peak`, so a separate load and store are enough.
      if (now > base && now - base > peak.load()) peak.store(now - base);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  f();
  // Must come before join(), since the sampler loops until it sees the flag.
  done.store(true);
  sampler.join();
  return peak.load();
}

constexpr std::size_t kMiB = 1 << 20;

TEST(WorkbookLimits, CompressionRatioBombIsRefusedEarly) {
  // 48 MiB of blanks inside the sheet deflate to less than 100 KiB.
  const std::string sheet(48 * kMiB, ' ');
  // 48 MiB lies above the 16 MiB floor of the ratio check and far below the 1 GiB entry limit, so
  // the ratio is the limit that this sheet hits.
  const std::string bomb = make_xlsx({{"S", sheet}});
  // Makes sure the archive really is compressed, as the test would otherwise prove nothing about
  // ratios.
  ASSERT_LT(bomb.size(), 2 * kMiB);
  std::expected<SpreadsheetGrid, ReadError> result;
  const std::size_t growth = peak_heap_growth([&] { result = read_spreadsheet(bomb); });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("rapporto di compressione sospetto"), std::string::npos)
      << result.error().message;
  // The input strings existed before sampling began, so this bounds what the reader itself
  // allocates.
  EXPECT_LT(growth, 64 * kMiB);
}

TEST(WorkbookLimits, EntryAndTotalSizesAreCountedWhileReading) {
  // About 1 MB of sheet XML, well above the 64 KiB limits set below and well under the floor of
  // the ratio check.
  std::string rows;
  for (int r = 1; r <= 20000; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7919) +
            "</v></c></row>";
  }
  const std::string book = make_xlsx({{"S", rows}});
  WorkbookLimits small;
  small.max_entry_bytes = 64 * 1024;
  const auto entry = read_spreadsheet(book, small);
  ASSERT_FALSE(entry.has_value());
  EXPECT_NE(entry.error().message.find("voce troppo grande"), std::string::npos) << entry.error().message;
  // The entry limit keeps its default here, so the refusal must come from the running total.
  WorkbookLimits total;
  total.max_total_bytes = 64 * 1024;
  const auto all = read_spreadsheet(book, total);
  ASSERT_FALSE(all.has_value());
  EXPECT_NE(all.error().message.find("archivio troppo grande"), std::string::npos) << all.error().message;
  // The same book passes with default limits, which shows that the earlier refusals came from the
  // limits and not from the data.
  const auto fine = read_spreadsheet(book);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->rows.size(), 20000u);
}

// Wraps table markup in the smallest document the ODS reader accepts. The namespace URIs must
// match the ones the reader compares, and the mimetype has to name a spreadsheet.
std::string ods_content(const std::string& tables) {
  return make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                   {"content.xml",
                    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>" +
                        tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

TEST(WorkbookLimits, RepeatedOdsCellsAreCapped) {
  const std::string bomb = ods_content(
      "<table:table table:name=\"B\"><table:table-row table:number-rows-repeated=\"1048576\">"
      "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"string\"><text:p>x</text:p>"
      "</table:table-cell></table:table-row></table:table>");
  std::expected<SpreadsheetGrid, ReadError> result;
  // The block covers the whole sheet, 1048576 x 16384 or about 17 billion cells against a limit of
  // 5 million. The small bound on growth holds because add_block() refuses it before storing a
  // single cell.
  const std::size_t growth = peak_heap_growth([&] { result = read_spreadsheet(bomb); });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("limite di"), std::string::npos) << result.error().message;
  EXPECT_LT(growth, 16 * kMiB);
  // Repeats past the sheet's edge are cut, not wrapped.
  const std::string edge = ods_content(
      "<table:table table:name=\"E\"><table:table-row><table:table-cell table:number-columns-repeated=\"16383\"/>"
      "<table:table-cell table:number-columns-repeated=\"4000000000\" office:value-type=\"float\" office:value=\"1\"/>"
      "</table:table-row></table:table>");
  // The 16383 blank columns put the number in the last column, index 16383, where its repeat is
  // cut to one.
  const auto cut = read_spreadsheet(edge);
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  // The leading blanks do not widen the used range, so the grid is one cell and not 16384.
  EXPECT_EQ(cut->rows, (CellGrid{{"1"}}));
}

TEST(WorkbookLimits, CountedSpacesInOdsTextAreCapped) {
  std::string spaces;
  // Together these ask for 80 trillion blanks. The cell's text stops at 1 MiB, so the "b" after
  // them is dropped.
  for (int i = 0; i < 20000; ++i) spaces += "<text:s text:c=\"4000000000\"/>";
  const std::string bomb = ods_content("<table:table table:name=\"S\"><table:table-row><table:table-cell "
                                       "office:value-type=\"string\"><text:p>a" + spaces + "b</text:p>"
                                       "</table:table-cell></table:table-row></table:table>");
  std::expected<SpreadsheetGrid, ReadError> result;
  const std::size_t growth = peak_heap_growth([&] { result = read_spreadsheet(bomb); });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->rows.at(0).at(0), "a");  // the blanks are trimmed; the text stops at the cap
  EXPECT_LT(growth, 32 * kMiB);
}

TEST(WorkbookLimits, SparseSheetGridIsBounded) {
  std::string rows;
  for (int r = 1; r <= 100; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
  rows += "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>";
  WorkbookLimits limits;
  limits.max_cells = 100000;
  // Only 101 cells are stored, but the last one, in column XFD, makes the grid 16384 wide. 101 x
  // 16384 is 1654784, so the limit is met by the grid and not by the stored cells.
  const auto wide = read_spreadsheet(make_xlsx({{"S", rows}}), limits);
  ASSERT_FALSE(wide.has_value());
  EXPECT_NE(wide.error().message.find("limite di 100000 celle"), std::string::npos) << wide.error().message;
  // XFE is one column past the last allowed one, so a single cell is enough to fail even with
  // default limits.
  const auto outside = read_spreadsheet(make_xlsx({{"S", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"}}));
  ASSERT_FALSE(outside.has_value());
  EXPECT_NE(outside.error().message.find("fuori dai limiti"), std::string::npos) << outside.error().message;
}

// XLSB written record by record.
std::string record(std::uint32_t type, const std::string& payload) {
  std::string out;
  // Types from 0x80 up take two bytes, the low seven bits first with the top bit set: 0x269 is
  // written as E9 04.
  if (type < 0x80) {
    out.push_back(static_cast<char>(type));
  } else {
    out.push_back(static_cast<char>((type & 0x7F) | 0x80));
    out.push_back(static_cast<char>(type >> 7));
  }
  std::size_t size = payload.size();
  // The size goes out in groups of seven bits, lowest first, with the top bit marking that more
  // follow: 300 becomes AC 02. The do-while still writes one zero byte for an empty payload.
  do {
    unsigned char b = size & 0x7F;
    size >>= 7;
    if (size != 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (size != 0);
  return out + payload;
}

// Writes the lowest byte first whatever the host's byte order, and u16() relies on this when it
// keeps the first two bytes.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string u16(std::uint16_t v) { return u32(v).substr(0, 2); }

// A character count followed by two bytes per character: "Hi" becomes 02 00 00 00 48 00 69 00. The
// fixed zero high byte makes this right for ASCII only.
std::string wide(const std::string& ascii) {
  std::string s = u32(static_cast<std::uint32_t>(ascii.size()));
  for (const char c : ascii) {
    s.push_back(c);
    s.push_back('\0');
  }
  return s;
}

std::string f64(double v) {
  std::uint64_t bits;
  // Copies the bit pattern, since a plain conversion would turn the value into an integer and lose
  // the fraction.
  std::memcpy(&bits, &v, 8);
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return s;
}

// Builds a package with one sheet. The id rId1 in the workbook part has to equal the one in the
// relationships, which point to the sheet's file. The relationships entry is added last because
// its text depends on whether styles are given.
std::string xlsb(const std::string& sheet, bool date1904, const std::string& styles = "") {
  const std::string workbook = record(0x99, u32(date1904 ? 1 : 0) + u32(0)) +
                               record(0x9C, u32(0) + u32(1) + wide("rId1") + wide("Foglio1"));
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.bin\"/>";
  testing::ZipEntries entries = {{"xl/workbook.bin", workbook}, {"xl/worksheets/sheet1.bin", sheet}};
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
            "Target=\"styles.bin\"/>";
    entries.emplace_back("xl/styles.bin", styles);
  }
  entries.emplace_back("xl/_rels/workbook.bin.rels", rels + "</Relationships>");
  return make_zip(entries);
}

std::string cell(std::uint32_t col, std::uint32_t style) { return u32(col) + u32(style); }

TEST(Xlsb, RecordsRkNumbersDatesAndBounds) {
  // The two 0x2F records form the list that a cell's style number indexes. Style 0 has format 0,
  // and style 1 has format 164 with the date code registered just before.
  const std::string styles = record(0x2C, u16(164) + wide("dd/mm/yyyy hh:mm")) + record(0x269, u32(2)) +
                             record(0x2F, u16(0xFFFF) + u16(0) + std::string(12, '\0')) +
                             record(0x2F, u16(0xFFFF) + u16(164) + std::string(12, '\0')) + record(0x26A, "");
  // The low two bits of an RK value are flags: 2 marks an integer and 1 a division by 100, so
  // 12345 with both set reads as 123.45. The 1904 system starts 1462 days later, so 43860.5 equals
  // serial 45322.5.
  const std::string sheet =
      record(0x00, u32(0) + std::string(21, '\0')) +
      record(0x02, cell(0, 0) + u32((123u << 2) | 0x2)) +          // RK integer 123
      record(0x02, cell(1, 0) + u32((12345u << 2) | 0x3)) +        // RK integer / 100
      record(0x05, cell(2, 1) + f64(43860.5)) +                   // date in the 1904 system
      record(0x06, cell(3, 0) + u32(1000000000) + "x") +           // string longer than its record: skipped
      record(0x04, cell(4, 0) + "\x01") +                          // boolean
      record(0x11, u32(0) + wide(" next ")) +                      // short string: follows column 4
      record(0x00, u32(1) + std::string(21, '\0')) +
      record(0x12, u32(0) + u32(99)) +                             // shared string out of range: skipped
      record(0x03, cell(1, 0) + "\x2A") +                          // error cell
      record(0x05, cell(0, 0) + "\x01\x02");                       // truncated double: skipped
  const auto grid = read_spreadsheet(xlsb(sheet, true, styles));
  ASSERT_TRUE(grid.has_value()) << grid.error().message;
  EXPECT_EQ(grid->sheet, "Foglio1");
  // The skipped string in column 3 leaves an empty cell, since later columns hold text. Nothing in
  // the second row yields any text, so that row is missing altogether.
  EXPECT_EQ(grid->rows, (CellGrid{{"123", "123.45", "2024.01.31 12:00:00", "", "true", "next"}}));

  // A record whose size runs past the end of the part breaks the sheet, which is skipped.
  const std::string broken = record(0x00, u32(0) + std::string(21, '\0')) + record(0x05, cell(0, 0) + f64(1)) + "\x05\xFF\xFF\x7F";
  const auto skipped = read_spreadsheet(xlsb(broken, false));
  // The last record claims 2097151 bytes and none follow. The valid number before it does not save
  // the sheet, and as there is no other sheet, the workbook counts as having no data.
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error(), ReadError::unexpected_response("il file Excel non contiene dati"));
}

}  // namespace
}  // namespace kavro::connectors::importers
