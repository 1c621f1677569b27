/*
 * Tests how rows are cut into document parts, from exact header text to the failure of an
 * oversized row. The cases pass sizes chosen around one boundary at a time and then compare row
 * ranges, part numbers and the presence of gzip data. Where a case needs an exact payload limit,
 * it adds kSealOverhead to the blob budget, because the partitioner subtracts it again. Limits for
 * compressed data are measured with the same gzip_compress that the partitioner calls.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/partition.hpp"

namespace kavro::sync_model {
namespace {

const core::Uuid kAccount = *core::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// Makes rows that are JSON strings of exactly the given length, quotes included, for lengths from
// 2 up. Random letters compress poorly, at about 4.7 bits each, so the gzip size still grows with
// the row count. The fixed seed repeats the same rows on each run.
std::vector<std::string> noisy_rows(std::size_t count, std::size_t length, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> ch('a', 'z');
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < count; ++i) {
    std::string r = "\"";
    while (r.size() + 1 < length) r.push_back(static_cast<char>(ch(gen)));
    r.push_back('"');
    rows.push_back(r);
  }
  return rows;
}

std::size_t gz_size(const std::string& text) {
  return gzip_compress(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).size();
}

TEST(Partition, HeadersAndEmptyDocument) {
  std::string h;
  write_account_partition_key(h, {1, kAccount, "2024-05", 3});
  EXPECT_EQ(h, R"({"schema":1,"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","month":"2024-05","part":3})");
  // The month argument is not checked, so a journal key such as "orphans" goes into the header as
  // it is.
  auto parts = partition_rows({}, kPartitionJsonBudget, kPartitionBlobBudget, "orphans");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].text, R"({"schema":1,"month":"orphans","part":0,"rows":[]})");
  EXPECT_EQ((*parts)[0].first, 0u);
  EXPECT_EQ((*parts)[0].end, 0u);
  EXPECT_FALSE((*parts)[0].gzip.has_value());
  auto trades = partition_trade_rows({}, kPartitionJsonBudget, kPartitionBlobBudget, kAccount, "open");
  ASSERT_TRUE(trades.has_value());
  EXPECT_EQ((*trades)[0].text,
            R"({"schema":1,"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","month":"open","part":0,"rows":[]})");
  const std::vector<std::string> rows = {"{\"a\":1}", "[2]"};
  auto one = assemble_partition_text({1, "open", 0}, rows);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, R"({"schema":1,"month":"open","part":0,"rows":[{"a":1},[2]]})");
}

// A text of exactly (limit - 1024) bytes is kept plain; one byte more is
// compressed first.
TEST(Partition, PlainUpToTheSlackThenCompressed) {
  const std::vector<std::string> probe = {"\"x\""};
  // Everything but the row itself, here 49 bytes. It holds for the real call too, since that also
  // writes month 2024-05 and the one-digit part 0.
  const std::size_t overhead = assemble_partition_text({1, "2024-05", 0}, probe)->size() - probe[0].size();
  for (int extra : {0, 1}) {
    const std::size_t limit = 4000;
    // The row is 2927 or 2928 bytes, so the text is 2976 or 2977. Adding the slack of 1024 gives
    // 4000, which still fits, or 4001, which does not.
    const std::size_t row_len = limit - 1024 - overhead + static_cast<std::size_t>(extra);
    // A run of one letter shrinks to far below the limit, so the larger case ends as one
    // compressed part and is not halved.
    const std::vector<std::string> rows = {"\"" + std::string(row_len - 2, 'q') + "\""};
    auto parts = partition_rows(rows, kPartitionJsonBudget, limit + kSealOverhead, "2024-05");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].text.size(), limit - 1024 + static_cast<std::size_t>(extra));
    EXPECT_EQ((*parts)[0].gzip.has_value(), extra == 1) << extra;
    if (extra == 1) {
      auto back = gunzip_limited(*(*parts)[0].gzip, 1 << 20);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(std::string(back->begin(), back->end()), (*parts)[0].text);
    }
  }
}

// Five rows that do not fit are retried as rows 0-1, then rows 2-4.
TEST(Partition, HalvesFrontFirstWithoutGaps) {
  const auto rows = noisy_rows(5, 400, 7);
  auto text_of = [&](std::size_t a, std::size_t b) {
    return *assemble_partition_text({1, "2024-05", 0}, std::span(rows).subspan(a, b - a));
  };
  // The ten extra bytes allow for the real header saying part 1 where this measured text says part
  // 0, which can change the gzip size slightly.
  const std::size_t limit = gz_size(text_of(2, 5)) + 10;
  // These two checks guard the set-up: the whole must be too large and the first half must fit, or
  // the expected split at row 2 would not happen.
  ASSERT_GT(gz_size(text_of(0, 5)), limit);
  ASSERT_LE(gz_size(text_of(0, 2)), limit);
  auto parts = partition_rows(rows, kPartitionJsonBudget, limit + kSealOverhead, "2024-05");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].first, 0u);
  EXPECT_EQ((*parts)[0].end, 2u);
  EXPECT_EQ((*parts)[1].first, 2u);
  EXPECT_EQ((*parts)[1].end, 5u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto& p = (*parts)[i];
    EXPECT_EQ(p.part, i);
    EXPECT_TRUE(p.gzip.has_value());
    const std::string head = R"({"schema":1,"month":"2024-05","part":)" + std::to_string(i) + R"(,"rows":[)";
    EXPECT_EQ(p.text.substr(0, head.size()), head);
  }
}

// The JSON budget groups before any text is built: each group's rows with
// their commas stay within it unless one row alone passes it.
TEST(Partition, GroupsByJsonBudget) {
  // Lengths include the quotes, and the partitioner adds 1 per row for the comma. Three rows of 9
  // count as 10 each, so budget 20 holds two of them and budget 19 only one.
  struct Case {
    std::vector<std::size_t> lengths;
    std::size_t budget;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
  } cases[] = {
      {{9, 9, 9}, 20, {{0, 2}, {2, 3}}},
      {{9, 9, 9}, 19, {{0, 1}, {1, 2}, {2, 3}}},
      {{50, 5}, 20, {{0, 1}, {1, 2}}},
      {{5, 50, 5}, 20, {{0, 1}, {1, 2}, {2, 3}}},
      {{4, 4, 4, 4}, 30, {{0, 4}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    for (std::size_t n : c.lengths) rows.push_back("\"" + std::string(n - 2, 'r') + "\"");
    auto parts = partition_rows(rows, c.budget, kPartitionBlobBudget, "2024-05");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), c.ranges.size()) << c.budget;
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ((*parts)[i].first, c.ranges[i].first);
      EXPECT_EQ((*parts)[i].end, c.ranges[i].second);
      EXPECT_EQ((*parts)[i].part, i);
    }
  }
}

TEST(Partition, SingleRowTooLargeFailsTheDocument) {
  auto rows = noisy_rows(3, 50, 3);
  // The long row lands at index 1 of four. Rows 0-3 are halved to 0-1, then to row 0, which is
  // accepted, and row 1, whose gzip passes 1000 bytes. The whole call fails although part 0 was
  // ready.
  rows.insert(rows.begin() + 1, noisy_rows(1, 3000, 9)[0]);
  auto parts = partition_rows(rows, kPartitionJsonBudget, 1000 + kSealOverhead, "2024-05");
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(parts.error().display(), "too large: a single row does not fit a blob");
  // A budget of 20 is below the 47 bytes of overhead, so the limit becomes 0 and even a short row
  // cannot fit.
  auto none = partition_rows(noisy_rows(1, 10, 1), kPartitionJsonBudget, 20, "2024-05");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, CodecErrorKind::TooLarge);
}

}  // namespace
}  // namespace kavro::sync_model
