// The stored raw payload checked with independent tools: the zstd command
// decompresses the BLOB and Python's json module re-serialises the text in
// the canonical compact, key-sorted form; both must give back exactly what
// was stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/testing/repo_fixture.hpp"

namespace kavro::db {
namespace {

// Runs a shell command and returns its standard output byte for byte. If the command cannot be
// started the result is empty, which the caller's comparison then catches. A nonzero exit status
// fails the test, but the output read so far is still returned.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command to end; the status is 0 only for a normal exit with code 0.
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

class RawPayloadTools : public testing::RepoTest {};

TEST_F(RawPayloadTools, ZstdToolAndPythonAgreeWithTheStoredText) {
  // Keys out of order at several depths, empty containers, non-ASCII text, escapes and a surrogate
  // pair test the canonical form. 18446744073709551615 is the largest unsigned 64-bit integer. The
  // fractions, such as 123.25, are exact in binary, so both printers can write them identically.
  const char* payloads[] = {
      R"({"symbol":"BTCUSDT","id":28457,"price":"4.00000100","qty":"12.00000000","isBuyer":true,"commission":null,"time":1499865549590})",
      R"({"z":[3,2,1],"a":{"nested":{"b":1,"a":[{"y":"x","x":"y"}]}},"empty":{},"list":[]})",
      R"({"città":"perché","ü":"\u00fc","quote\"d":"back\\slash","ctl":"\u0001\t\n","emoji":"\ud83d\ude00","slash":"a/b"})",
      R"({"neg":-42,"big":18446744073709551615,"frac":123.25,"half":0.5,"minus":-3.75,"bool":false})",
  };
  const auto acc = add_account(1);
  InstrumentResolver resolver(core::ProviderId::Binance, acc);
  std::vector<Execution> fills;
  std::vector<std::string> expected;
  int n = 0;
  for (const char* text : payloads) {
    Execution e;
    // The fills share the same time and instrument, so this id, "raw-0" onwards, is what tells
    // them apart and what the query below looks up.
    e.external_id = "raw-" + std::to_string(n++);
    e.stream = "spot";
    e.instrument = {"BTCUSDT", core::MarketType::Spot};
    e.side = core::Side::Buy;
    e.position_side = core::PositionSide::Both;
    e.qty = core::Decimal::from_i64(1);
    e.price = core::Decimal::from_i64(2);
    e.source = core::SourceKind::Api;
    e.quality = core::DataQuality::Complete;
    auto v = core::json::parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    e.raw = *v;
    // The expected text is printed from the parsed value, not copied from the literal, whose key
    // order and escapes may differ: the second payload starts with "z" but is stored starting with
    // "a".
    expected.push_back(core::json::to_text(*v));
    fills.push_back(std::move(e));
  }
  ASSERT_TRUE(executions_insert(conn(), acc, resolver, fills, std::nullopt).has_value());

  for (std::size_t i = 0; i < fills.size(); ++i) {
    auto blob = conn().query_row("SELECT raw FROM executions WHERE external_id = ?1",
                                 [](const Statement& s) { return s.col_blob(0); }, fills[i].external_id);
    ASSERT_TRUE(blob.has_value()) << blob.error().display();
    const auto frame_path = dir_ / ("raw-" + std::to_string(i) + ".zst");
    const auto text_path = dir_ / ("raw-" + std::to_string(i) + ".json");
    {
      // The inner block closes the stream, so the whole frame is on disk before zstd opens it.
      std::ofstream out(frame_path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
    }
    const std::string stored = run_capture("/usr/bin/zstd -q -d -c '" + frame_path.string() + "'");
    EXPECT_EQ(stored, expected[i]);
    {
      std::ofstream out(text_path, std::ios::binary);
      out << stored;
    }
    // Python must print the same form: sorted keys, no spaces after separators, and non-ASCII
    // characters kept as they are. Writing encoded bytes to the buffer avoids the locale's
    // encoding and a trailing newline.
    const std::string python = run_capture(
        "/usr/bin/python3 -c 'import json,sys; v=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "sys.stdout.buffer.write(json.dumps(v,sort_keys=True,separators=(\",\",\":\"),ensure_ascii=False)"
        ".encode(\"utf-8\"))' '" +
        text_path.string() + "'");
    // Compared with the decompressed text, so this tests the canonical form separately from the
    // compression.
    EXPECT_EQ(python, stored) << "payload " << i;
  }
}

}  // namespace
}  // namespace kavro::db
