/*
 * Checks the codec against exact bytes, size limits and error texts, so that moving one of its
 * checks tends to show up as a different message. The tests share one way of making subkeys and
 * one context. The blob tests seal something, describe it with entry_for and then spoil one field
 * at a time; the manifest test seals altered manifests by hand to reach mismatches that
 * seal_manifest would not produce.
 */
#include "kavro/sync_model/codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "kavro/e2e/envelope.hpp"

namespace kavro::sync_model {
namespace {

using e2e::text_bytes;

// Fixed input gives the same keys, and so the same blob ids, in every run.
DataKeySubkeys subkeys() {
  auto s = e2e::derive_data_subkeys(std::vector<std::uint8_t>(32, 7), "acct-1");
  if (!s) std::abort();
  return std::move(*s);
}

const std::string kCtx = "acct-1";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The text is 17 bytes long, so 17 is the exact fit and 16 the first limit that refuses it. Empty
// input under limit 0 must succeed too, with nothing written into the one spare byte.
TEST(SyncCodec, GzipHeaderRoundTripAndOrder) {
  auto gz = gzip_compress(text_bytes("hello hello hello"));
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(e2e::hex_lower(Bytes(gz).first(10)), "1f8b08000000000000ff");
  auto back = gunzip_limited(gz, 17);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "hello hello hello");
  auto empty = gunzip_limited(gzip_compress({}), 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    std::size_t limit;
    const char* want;  // nullptr: success
  };
  auto corrupt_crc = gz;
  // The trailer is the last 8 bytes, CRC first and then length. A flipped CRC byte leaves the hint
  // of 17 usable, so the first inflation itself meets the error.
  corrupt_crc[gz.size() - 5] ^= 1;
  auto corrupt_len = gz;
  // This is the length's top byte: 17 turns into 16,777,233, above the limit of 100, so the
  // counting pass runs and zlib refuses the length.
  corrupt_len[gz.size() - 1] ^= 1;
  auto two_members = gz;
  two_members.insert(two_members.end(), gz.begin(), gz.end());
  auto trailing = gz;
  // The added zero shifts the last four bytes from 11 00 00 00 to 00 00 00 00. The hint of 0
  // proves too small, and the counting pass then finds the byte left over.
  trailing.push_back(0);
  auto understated = gz;  // the trailer's size says 3 bytes
  // A hint of 3 gives a 4-byte buffer, which fills up, so the member is counted. Under limit 100
  // the count gets to the false length and fails; under 16 the 17th byte already decides, hence
  // the two different errors below.
  understated[gz.size() - 4] = 3;
  std::vector<Case> cases = {
      {"exact limit", gz, 17, nullptr},
      {"limit + 1", gz, 16, "compression: over the decompression limit"},
      {"not gzip", bytes_of("plain text"), 100, "compression: not gzip"},
      {"empty", {}, 100, "compression: not gzip"},
      {"truncated", std::vector<std::uint8_t>(gz.begin(), gz.end() - 3), 100, "compression: not gzip"},
      {"crc", corrupt_crc, 100, "compression: not gzip"},
      {"length", corrupt_len, 100, "compression: not gzip"},
      {"second member", two_members, 100, "compression: not gzip"},
      {"trailing byte", trailing, 100, "compression: not gzip"},
      {"size understated", understated, 100, "compression: not gzip"},
      {"size understated, over", understated, 16, "compression: over the decompression limit"},
  };
  for (const auto& c : cases) {
    auto r = gunzip_limited(c.input, c.limit);
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), c.want) << c.name;
    }
  }
}

TEST(SyncCodec, GzipBombStopsPastTheLimit) {
  // 300 MiB of zeros compress to about 300 KiB; the limit stops at 256 MiB + 1.
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> out(1 << 20);
  std::vector<std::uint8_t> bomb;
  for (int i = 0; i < 300; ++i) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    // One input piece may give more than a buffer of output; a call that leaves room has nothing
    // more to write for now.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      bomb.insert(bomb.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // The true trailer says 314,572,800, above the limit of 268,435,456, so only the counting pass
  // runs and no full-size buffer is made.
  auto r = gunzip_limited(bomb, kDataInflateLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "compression: over the decompression limit");
  // A trailer that understates the size does not get it past the limit either.
  bomb[bomb.size() - 4] = 1;
  // The length now reads 1, so a 2-byte buffer is tried, fills up and sends the input to the
  // counting pass.
  for (std::size_t i = bomb.size() - 3; i < bomb.size(); ++i) bomb[i] = 0;
  r = gunzip_limited(bomb, kDataInflateLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "compression: over the decompression limit");
}

// Derives id and hash as open_blob does, so an untouched entry opens. schema keeps its default,
// which has to equal the 1 bound when sealing.
ManifestBlob entry_for(const DataKeySubkeys& k, const std::string& label, std::string_view kind,
                       std::uint64_t gen, Bytes plain) {
  ManifestBlob b;
  b.label = label;
  b.kind = std::string(kind);
  b.gen = gen;
  b.id = blob_id(k.id.span(), label_kind(label), label);
  b.sha256 = blob_sha256_hex(plain);
  return b;
}

TEST(SyncCodec, DataBlobsBindLabelIdAndHash) {
  auto k = subkeys();
  std::string doc = R"({"rows":[1,2,3]})";
  auto gz = gzip_compress(text_bytes(doc));
  auto sealed = seal_data_blob(k, 3, text_bytes(kCtx), "days/2024-05", 9, gz);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->id[0], 'd');
  auto entry = entry_for(k, "days/2024-05", "days", 9, text_bytes(doc));
  EXPECT_EQ(entry.id, sealed->id);
  auto opened = open_blob(k, text_bytes(kCtx), entry, sealed->envelope);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), doc);

  // Takes the entry by value, so a case cannot alter the caller's copy. ASSERT_FALSE needs a
  // function returning void and leaves only this lambda.
  auto expect = [&](ManifestBlob e, Bytes env, const std::string& ctx, const char* want) {
    auto r = open_blob(k, text_bytes(ctx), e, env);
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error().display(), want);
  };
  auto e = entry;
  e.kind = "Days";
  expect(e, sealed->envelope, kCtx, "unsupported kind Days");
  e = entry;
  e.kind = "journal";
  expect(e, sealed->envelope, kCtx, "invalid label");
  e = entry;
  e.id[5] = e.id[5] == 'a' ? 'b' : 'a';
  expect(e, std::vector<std::uint8_t>{}, kCtx, "invalid label");  // before any decryption
  e = entry;
  // The same digest in another spelling: decryption and inflation succeed, and only the final text
  // comparison fails.
  for (auto& c : e.sha256) c = static_cast<char>(std::toupper(c));
  expect(e, sealed->envelope, kCtx, "plaintext hash mismatch");
  e = entry;
  e.gen = 10;
  expect(e, sealed->envelope, kCtx, "crypto: decryption failed");
  e = entry;
  e.schema = 2;
  expect(e, sealed->envelope, kCtx, "crypto: decryption failed");
  expect(entry, sealed->envelope, "acct-2", "crypto: decryption failed");

  EXPECT_EQ(seal_data_blob(k, 3, text_bytes(kCtx), "attach/" + std::string(64, 'a'), 1, gz).error().display(),
            "invalid label");
  EXPECT_EQ(seal_image_blob(k, 3, text_bytes(kCtx), "days/2024-05", 1, gz).error().display(), "invalid label");
  EXPECT_EQ(seal_data_blob(k, 0, text_bytes(kCtx), "days/2024-05", 1, gz).error().display(),
            "crypto: invalid argument");
}

TEST(SyncCodec, SizeLimits) {
  auto k = subkeys();
  const std::string attach = "attach/" + std::string(64, 'b');
  std::vector<std::uint8_t> image(kMaxImagePlain, 0x5A);
  auto img = seal_image_blob(k, 1, text_bytes(kCtx), attach, 1, image);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->envelope.size(), 1'048'576u);
  EXPECT_EQ(img->id[0], 'i');
  auto entry = entry_for(k, attach, "attach", 1, image);
  auto back = open_blob(k, text_bytes(kCtx), entry, img->envelope);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);
  image.push_back(0);
  EXPECT_EQ(seal_image_blob(k, 1, text_bytes(kCtx), attach, 1, image).error().display(),
            "too large: image blob over 1 MiB");

  // Payloads are sealed as given: an EB1 of exactly 8 MiB passes, one byte more fails.
  std::vector<std::uint8_t> payload(kMaxDataBlob - 47, 1);
  // 8,388,561 bytes of payload plus the 47 the envelope adds. The bytes are not gzip, which
  // sealing does not look into.
  EXPECT_TRUE(seal_data_blob(k, 1, text_bytes(kCtx), "days/2024-05", 1, payload));
  payload.push_back(1);
  EXPECT_EQ(seal_data_blob(k, 1, text_bytes(kCtx), "days/2024-05", 1, payload).error().display(),
            "too large: data blob over 8 MiB");

  // An 8 MiB EB1 of a real (incompressible) document opens and matches its hash.
  std::mt19937 rng(5);
  std::string doc;
  doc.reserve(8'000'000);
  while (doc.size() < 8'000'000) doc.push_back(static_cast<char>('a' + rng() % 26));
  auto gz = gzip_compress(text_bytes(doc));
  auto sealed = seal_data_blob(k, 1, text_bytes(kCtx), "journal/2024-05", 4, gz);
  ASSERT_TRUE(sealed);
  auto opened = open_blob(k, text_bytes(kCtx), entry_for(k, "journal/2024-05", "journal", 4, text_bytes(doc)),
                          sealed->envelope);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), doc.size());
}

// open_manifest does not compare an entry's id or hash with any blob, so a one-letter id and 64
// zeros will do; open_blob is where they would count.
Manifest sample_manifest(std::uint64_t generation, std::uint32_t version) {
  Manifest m;
  m.generation = generation;
  m.adk_version = version;
  m.publisher = "pc_0123456789abcdef";
  m.created_at = 1'700'000'000'000;
  m.schemas = current_schemas();
  ManifestBlob b;
  b.label = "days/2024-05";
  b.kind = "days";
  b.id = "d";
  b.sha256 = std::string(64, '0');
  m.blobs.push_back(b);
  return m;
}

TEST(SyncCodec, ManifestChecksInOrder) {
  auto k = subkeys();
  auto env = seal_manifest(k, text_bytes(kCtx), sample_manifest(7, 2));
  ASSERT_TRUE(env);
  auto m = open_manifest(k, text_bytes(kCtx), 7, 7, *env);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(*m, sample_manifest(7, 2));
  EXPECT_EQ(open_manifest(k, text_bytes(kCtx), 7, 8, *env).error().display(), "crypto: manifest rollback");
  // Generation 8 is asked of an envelope sealed for 7, so it fails at decryption, before any text
  // is read.
  EXPECT_EQ(open_manifest(k, text_bytes(kCtx), 8, 0, *env).error().display(), "crypto: decryption failed");
  EXPECT_TRUE(open_manifest(k, text_bytes(kCtx), 7, 6, *env));

  // A document whose generation or key version disagree with its envelope.
  auto reseal = [&](std::uint64_t env_gen, std::uint32_t env_version, const Manifest& doc) {
    auto gz = gzip_compress(text_bytes(manifest_to_json(doc)));
    auto e = e2e::seal_manifest_envelope(k.manifest.span(), env_version, text_bytes(kCtx), env_gen, gz);
    if (!e) std::abort();
    return *e;
  };
  EXPECT_EQ(open_manifest(k, text_bytes(kCtx), 7, 0, reseal(7, 2, sample_manifest(6, 2))).error().display(),
            "manifest generation mismatch");
  // The envelope carries version 3 and the text 2: it still decrypts, and the comparison
  // afterwards refuses it.
  EXPECT_EQ(open_manifest(k, text_bytes(kCtx), 7, 0, reseal(7, 3, sample_manifest(7, 2))).error().display(),
            "crypto: malformed or unsupported key wrap or envelope");
  auto bad_format = sample_manifest(7, 2);
  bad_format.v = 2;
  EXPECT_EQ(open_manifest(k, text_bytes(kCtx), 7, 0, reseal(7, 2, bad_format)).error().display(),
            "unsupported manifest format 2");
  // FF cannot occur in UTF-8. The check has to run before JSON parsing for this message to appear
  // instead of a parser error.
  auto not_utf8 = gzip_compress(bytes_of("{\"v\":\xff}"));
  auto e = e2e::seal_manifest_envelope(k.manifest.span(), 2, text_bytes(kCtx), 7, not_utf8);
  ASSERT_TRUE(e);
  EXPECT_EQ(open_manifest(k, text_bytes(kCtx), 7, 0, *e).error().display(), "json: payload is not UTF-8");
  // Generation 0 is refused on sealing, so no envelope is made.
  auto zero_gen = sample_manifest(0, 2);
  EXPECT_EQ(seal_manifest(k, text_bytes(kCtx), zero_gen).error().display(), "crypto: invalid argument");
}

}  // namespace
}  // namespace kavro::sync_model
