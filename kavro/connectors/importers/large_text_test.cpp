// Large inputs: the UTF-8 check runs block by block, so sequences cut by a
// block edge and faults right after one must be judged as in a short text.
#include <gtest/gtest.h>

#include <string>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/text_decode.hpp"

namespace kavro::connectors::importers {
namespace {

constexpr std::size_t kEdge = 64 * 1024;

TEST(LargeText, SequencesAcrossBlockEdges) {
  const std::string sequences[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const std::string& seq : sequences) {
    for (std::size_t back = 1; back < seq.size() + 2; ++back) {
      const std::string text = std::string(kEdge - back, 'a') + seq + "z";
      EXPECT_EQ(decode_text_bytes(text), text) << seq.size() << "-byte sequence, " << back << " before the edge";
      EXPECT_EQ(decode_utf8_lossy(text), text);
      EXPECT_TRUE(is_valid_utf8(text));
      // The same sequence cut short at the edge is malformed: one U+FFFD.
      const std::string cut = std::string(kEdge - back, 'a') + seq.substr(0, seq.size() - 1) + "z";
      EXPECT_EQ(decode_utf8_lossy(cut), std::string(kEdge - back, 'a') + "\xEF\xBF\xBDz");
      EXPECT_FALSE(is_valid_utf8(cut));
    }
  }
  // A bad byte after the first block sends the file to windows-1252.
  std::string late = std::string(3 * kEdge, 'a') + "\xE9";
  EXPECT_EQ(decode_text_bytes(late), std::string(3 * kEdge, 'a') + "\xC3\xA9");
  // A sequence cut by the end of the text, with the edge right before it.
  EXPECT_EQ(decode_utf8_lossy(std::string(kEdge, 'a') + "\xE2\x82"), std::string(kEdge, 'a') + "\xEF\xBF\xBD");
}

TEST(LargeText, ManyMegabytesDecodeAndSplitUnchanged) {
  std::string text;
  for (int k = 0; text.size() < (9u << 20); ++k) {
    text += std::to_string(k) + ",caf\xC3\xA9 " + std::to_string(k % 7) + ",\"a \"\"q\"\", b\"\r\n";
  }
  text += "\n\nlast,row";  // blank lines give no record; no final line feed
  const std::string decoded = decode_text_bytes(text);
  ASSERT_EQ(decoded, text);
  const CellGrid rows = read_csv_rows(decoded, ',', false);
  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"0", "caf\xC3\xA9 0", "a \"q\", b"}));
  EXPECT_EQ(rows[rows.size() - 2][0], std::to_string(rows.size() - 2));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"last", "row"}));
  EXPECT_EQ(read_csv_rows(decoded, ',', true).size(), 30u);
}

}  // namespace
}  // namespace kavro::connectors::importers
