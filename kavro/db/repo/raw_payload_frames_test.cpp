// The writer's payload frames against frames made the plain way, one
// one-shot ZSTD_compress call at level 3 per payload with a context of its
// own: a delivery of payloads of very different sizes, in an order that makes
// a kept context change its parameters often, must store byte-equal BLOBs,
// and the zstd command must give back the printed JSON of every one.
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

std::vector<std::uint8_t> one_shot_frame(const std::string& text) {
  std::vector<std::uint8_t> frame(ZSTD_compressBound(text.size()));
  const std::size_t n = ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  frame.resize(ZSTD_isError(n) ? 0 : n);
  return frame;
}

// A payload of about `size` bytes of JSON text: an exchange's fill record,
// with a note long enough to reach the size, part of it repetitive.
core::json::Value payload(std::mt19937_64& rng, std::size_t size) {
  std::string note;
  while (note.size() < size) {
    note += rng() % 3 == 0 ? "fill " + std::to_string(rng() % 100000) + " " : "abcdefgh";
  }
  const std::string text = "{\"symbol\":\"BTCUSDT\",\"id\":" + std::to_string(rng() % 1'000'000'000) +
                           ",\"price\":\"" + std::to_string(20000 + rng() % 5000) + ".12\",\"qty\":\"0." +
                           std::to_string(rng() % 1000) + "\",\"isBuyer\":" + (rng() % 2 ? "true" : "false") +
                           ",\"note\":\"" + note.substr(0, size) + "\"}";
  return core::json::parse(text).value();
}

class RawPayloadFrames : public testing::RepoTest {};

TEST_F(RawPayloadFrames, WriterFramesEqualOneShotFrames) {
  const auto acc = add_account(1);
  InstrumentResolver resolver(core::ProviderId::Binance, acc);
  std::mt19937_64 rng(1312);
  // Small payloads mostly, with empty objects, a few kilobytes and frames of
  // several blocks (over 128 KiB) in between.
  const std::vector<std::size_t> sizes = {0, 1, 40, 150, 200, 250, 600, 4'000, 70'000, 300'000};
  std::vector<Execution> fills;
  std::vector<std::string> texts;
  for (int i = 0; i < 1500; ++i) {
    Execution e;
    e.external_id = "f" + std::to_string(i);
    e.stream = "spot";
    e.instrument = {"BTCUSDT", core::MarketType::Spot};
    e.side = core::Side::Buy;
    e.position_side = core::PositionSide::Both;
    e.qty = core::Decimal::from_i64(1);
    e.price = core::Decimal::from_i64(2);
    e.time = i;
    e.source = core::SourceKind::Api;
    e.quality = core::DataQuality::Complete;
    const std::size_t r = rng() % 100;
    const std::size_t size = r < 80 ? sizes[2 + rng() % 4] : r < 97 ? sizes[rng() % 8] : sizes[8 + rng() % 2];
    e.raw = i % 7 == 3 ? core::json::Value::object() : payload(rng, size);
    texts.push_back(core::json::to_text(*e.raw));
    fills.push_back(std::move(e));
  }
  // Two calls, as two batches of one flush arrive; the second with its
  // payloads compressed before, as a file's reader hands them on.
  const std::span<const Execution> all(fills);
  ASSERT_TRUE(executions_insert(conn(), acc, resolver, all.first(700), std::nullopt).has_value());
  std::vector<std::optional<std::vector<std::uint8_t>>> ahead;
  for (const Execution& e : all.subspan(700)) ahead.push_back(raw_compress(e.raw));
  ASSERT_TRUE(executions_insert_known(conn(), acc, resolver, all.subspan(700), std::nullopt,
                                      KnownFills{nullptr, nullptr, nullptr, ahead})
                  .has_value());

  auto blobs = conn().query_map("SELECT raw FROM executions ORDER BY time",
                                [](const Statement& s) { return s.col_blob(0); });
  ASSERT_TRUE(blobs.has_value()) << blobs.error().display();
  ASSERT_EQ(blobs->size(), fills.size());
  std::size_t multi_block = 0;
  const auto frames_path = dir_ / "frames.zst";
  {
    std::ofstream out(frames_path, std::ios::binary);
    for (std::size_t i = 0; i < fills.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<std::uint8_t>& stored = (*blobs)[i];
      ASSERT_EQ(stored, one_shot_frame(texts[i]));
      if (texts[i].size() > 128 * 1024) ++multi_block;
      // raw_compress gives the same bytes as the writer.
      EXPECT_EQ(raw_compress(fills[i].raw), std::optional(stored));
      out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    }
  }
  EXPECT_GT(multi_block, 5u);

  // The frames one after the other decompress, with the zstd command, to
  // the texts one after the other.
  std::string expected;
  for (const std::string& t : texts) expected += t;
  std::string decoded;
  FILE* p = popen(("/usr/bin/zstd -q -d -c '" + frames_path.string() + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[65536];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) decoded.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(decoded.size(), expected.size());
  EXPECT_TRUE(decoded == expected);
}

}  // namespace
}  // namespace kavro::db
