// Random and mutated inputs (fixed seeds, bounded counts) to every opener
// and reader that sees bytes from outside: nothing may crash, and what reads
// must survive a write-and-read round trip.
#include <gtest/gtest.h>

#include <random>

#include "kavro/e2e/envelope.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/edit_op.hpp"
#include "kavro/sync_model/inbox.hpp"
#include "kavro/sync_model/manifest.hpp"
#include "kavro/sync_model/partition.hpp"

namespace kavro::sync_model {
namespace {

using e2e::text_bytes;

// Returns a copy with one to four random edits that is guaranteed to differ from the original. The
// envelope test depends on that guarantee, since an unchanged envelope would open and fail its
// expectations.
std::vector<std::uint8_t> mutate(std::mt19937& rng, const std::vector<std::uint8_t>& original) {
  std::vector<std::uint8_t> in = original;
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    unsigned what = rng() % 4;
    // An empty buffer takes position 0, because a remainder by zero is undefined. On an empty
    // buffer only the insertion below has an effect.
    std::size_t at = in.empty() ? 0 : rng() % in.size();
    if (what == 0 && !in.empty()) {
      in[at] = static_cast<std::uint8_t>(in[at] ^ (1 + rng() % 255));  // always a change
    } else if (what == 1 && !in.empty()) {
      in.erase(in.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (what == 2) {
      in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
    } else if (!in.empty()) {
      // Cuts the buffer to its first at bytes, possibly to none, and later edits then work on what
      // is left.
      in.resize(at);
    }
  }
  // Appending makes the length differ, so this one step is enough.
  if (in == original) in.push_back(0);  // an insertion undone by a deletion
  return in;
}

TEST(SyncRandomInputs, Envelopes) {
  std::mt19937 rng(20240501);
  const std::vector<std::uint8_t> key(32, 4);
  const std::string ctx = "acct-1";
  const std::string op = "01hzy3d8v4k9qrstvwxyz01234";
  e2e::BlobAad aad{text_bytes(ctx), "dx802x8g79j333z37chmth77hva", 5, 1, 3};
  std::vector<std::uint8_t> payload(64, 1);
  // The four envelopes are sealed once and only copies are mutated. The same key and context are
  // used for opening, so a refusal can come only from the changed bytes.
  auto ew = *e2e::wrap_key(std::vector<std::uint8_t>(32, 2), key, text_bytes(ctx), 1, 1);
  auto em = *e2e::seal_manifest_envelope(key, 1, text_bytes(ctx), 5, payload);
  auto eb = *e2e::seal_blob_envelope(key, 1, aad, payload);
  auto ei = *e2e::with_nonce::seal_inbox_envelope(key, 1, text_bytes(ctx), op, payload, std::vector<std::uint8_t>(24, 0));
  for (int i = 0; i < 1500; ++i) {
    EXPECT_FALSE(e2e::unwrap_key(key, mutate(rng, ew), text_bytes(ctx), 1));
    EXPECT_FALSE(e2e::open_manifest_envelope(key, mutate(rng, em), text_bytes(ctx), 5));
    EXPECT_FALSE(e2e::open_blob_envelope(key, mutate(rng, eb), aad));
    EXPECT_FALSE(e2e::open_inbox_envelope(key, mutate(rng, ei), text_bytes(ctx), op));
    // Lengths run from 0 to 119, so empty and very short inputs occur as well.
    std::vector<std::uint8_t> noise(rng() % 120);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    EXPECT_FALSE(e2e::open_blob_envelope(key, noise, aad));
  }
}

TEST(SyncRandomInputs, Labels) {
  std::mt19937 rng(7);
  // Includes a space, which label_kind refuses, and the braces, colon and capitals that some UUID
  // spellings use.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-/ ADF{}:";
  const std::vector<std::string> seeds = {"days/2024-05/3", "trades/0f8fad5b-d9cb-469f-a165-70867728950e/open/12",
                                          "meta/fx/2024", "attach/" + std::string(64, 'c'), "journal/orphans/9"};
  for (int i = 0; i < 5000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    auto m = mutate(rng, std::vector<std::uint8_t>(s.begin(), s.end()));
    std::string label(m.begin(), m.end());
    // About half of the rounds replace the mutated label with random text of 0 to 39 characters.
    // The others stay close to a valid label and so reach deeper into the grammar.
    if (rng() % 2) {
      label.clear();
      for (std::size_t n = rng() % 40; n > 0; --n) label.push_back(alphabet[rng() % alphabet.size()]);
    }
    BlobKind k = label_kind(label);
    EXPECT_LE(k, 6);
    // A refused label has nothing more to check; an accepted one must keep the length and byte
    // rules whatever its kind.
    if (k != 0) {
      EXPECT_LE(label.size(), 200u);
      EXPECT_EQ(label.find(' '), std::string::npos);
    }
  }
}

TEST(SyncRandomInputs, ReadersRoundTrip) {
  std::mt19937 rng(99);
  // The sample holds a null, a negative number and nested objects, so mutations reach different
  // branches of the reader.
  const std::string manifest =
      R"({"v":1,"generation":7,"adkVersion":2,"publisher":"pc","createdAt":-5,"schemas":{"trades":1},"blobs":[{"id":"dx","gen":3,"label":"days/2024-05","kind":"days","schema":1,"rows":2,"sha256":"00","size":99}],"accounts":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","from":"2024-01","to":null,"trades":4}]})";
  const std::string edit =
      R"({"v":1,"op":"journal.set","key":"k","at":5,"fields":{"tags":{"value":["a",{"b":[1,2.5,null]}],"base":"x"},"rating":{"value":4,"base":true}},"from":"ph"})";
  int manifests = 0;
  int edits = 0;
  for (int i = 0; i < 4000; ++i) {
    auto mt = mutate(rng, std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    // The manifest reader is given text, so bytes that are not UTF-8 are skipped here. The edit
    // reader below gets the raw bytes, broken UTF-8 included.
    if (is_utf8(mt)) {
      auto m = manifest_from_json(std::string_view(reinterpret_cast<const char*>(mt.data()), mt.size()));
      if (m) {
        ++manifests;
        // Parsed values are compared, not texts, because spacing or key order may differ after
        // writing.
        auto again = manifest_from_json(manifest_to_json(*m));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *m);
      }
    }
    auto et = mutate(rng, std::vector<std::uint8_t>(edit.begin(), edit.end()));
    auto e = edit_op_from_json(et);
    if (e) {
      // Counting the accepted inputs keeps the test from passing when the readers refuse
      // everything.
      ++edits;
      auto again = edit_op_from_json(text_bytes(edit_op_to_json(*e)));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *e);
      (void)validate_edit_op(*e);
    }
  }
  // Some mutations keep the documents readable (a digit changed, ...).
  EXPECT_GT(manifests, 0);
  EXPECT_GT(edits, 0);
}

TEST(SyncRandomInputs, Gunzip) {
  std::mt19937 rng(3);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(rng() % 1000) + ",";
  auto gz = gzip_compress(text_bytes(text));
  for (int i = 0; i < 1500; ++i) {
    // Half of the limits equal the original size, the others run from 0 to just under twice that,
    // so both too small and ample limits occur.
    std::size_t limit = rng() % 2 ? text.size() : rng() % (text.size() * 2);
    auto r = gunzip_limited(mutate(rng, gz), limit);
    // Success is allowed because some gzip header bytes, such as the time stamp, are not covered
    // by the checksum. A result must then respect the limit.
    if (r) {
      EXPECT_LE(r->size(), limit);
    } else {
      EXPECT_EQ(r.error().kind, CodecErrorKind::Compression);
    }
  }
}

}  // namespace
}  // namespace kavro::sync_model
