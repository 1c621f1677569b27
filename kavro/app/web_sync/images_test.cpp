/*
 * Exercises the path from stored image bytes to an accepted JPEG: decoding, fitting, flattening
 * onto white and the search over sides and qualities. Inputs come from fixture files, from WebP
 * files encoded on the spot, or from bytes built or damaged by hand. Where the choice of attempt
 * or the bitmap handed over matters, a fake encoder passed to reduce_screenshot records its
 * arguments and returns a file of a chosen size. The resampler is held to two standards: byte
 * equality between its vector and portable loops, and a difference of at most one from stb. Tests
 * share no mutable state, so they can run in any order.
 */
#include "kavro/app/web_sync/images.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kavro/app/testing/animated_webp.hpp"

namespace kavro::app::web_sync {
namespace {

using testing::animated_webp;

// A file that cannot be opened gives an empty vector, not an error, so a missing fixture first
// shows up in the test that uses it.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/web/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Most significant byte first, as PNG stores its integers: 20,001 is 0x4E21 and becomes 00 00 4E
// 21.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A PNG signature and IHDR of the given size, nothing after: enough for the
// size check, which must come before any pixel.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out = bytes_of("\x89PNG\r\n\x1a\n");
  // The length counts the chunk's data alone, 4 + 4 + 5 = 13 bytes, without the type or the CRC.
  put_be32(out, 13);
  std::vector<std::uint8_t> chunk = bytes_of("IHDR");
  put_be32(chunk, w);
  put_be32(chunk, h);
  // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods, all 0.
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
  out.insert(out.end(), chunk.begin(), chunk.end());
  // A PNG CRC covers the type and the data but not the length, which is why the chunk is gathered
  // in its own vector before being appended.
  put_be32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  return out;
}

// libwebp allocates the output, so it is copied into the vector and then released with WebPFree.
// The stride is in bytes, hence w * 4. A failed encode returns size 0 and so gives an empty file.
std::vector<std::uint8_t> webp_lossless(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h),
                                               static_cast<int>(w * 4), &out);
  std::vector<std::uint8_t> file(out, out + n);
  WebPFree(out);
  return file;
}

std::vector<std::uint8_t> webp_lossless(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  return webp_lossless(w, h, testing::solid_rgba(w, h, alpha));
}

// Steps by the bitmap's own channel count, so it reads RGB and RGBA alike and leaves alpha out. In
// a 4-channel image 4 wide, pixel (1, 0) starts at byte 4. Nothing checks the range: x and y must
// lie inside, and channels must be at least 3.
std::array<int, 3> pixel(const Bitmap& b, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = b.pixels.data() + (static_cast<std::size_t>(y) * b.width + x) * b.channels;
  return {p[0], p[1], p[2]};
}

// How many bytes differ (a size mismatch counts every byte), so that a
// failure prints a count rather than two megabytes.
std::size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST(ScreenshotDecode, FormatsAsStored) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width, height, channels;
    std::uint32_t x, y;
    std::array<int, 3> colour;
    // Largest difference accepted per channel. 0 demands the exact colour; 255 accepts any, so the
    // large JPEG is checked for its shape alone.
    int tolerance;
  } cases[] = {
      {"rgb png", fixture("wide-1000x500.png"), 1000, 500, 3, 0, 0, {0, 0, 128}, 2},
      {"rgba png", fixture("alpha-4x2.png"), 4, 2, 4, 1, 0, {10, 20, 30}, 0},
      {"16-bit grey png", fixture("grey16-64x32.png"), 64, 32, 3, 0, 31, {255, 255, 255}, 1},
      {"palette png with transparency", fixture("palette-8x8.png"), 8, 8, 4, 0, 0, {0, 0, 255}, 0},
      {"adobe cmyk jpeg", fixture("cmyk-40x20.jpg"), 40, 20, 3, 20, 10, {255, 0, 0}, 12},
      {"animated gif: first frame", fixture("anim-30x20.gif"), 30, 20, 3, 5, 5, {0, 255, 0}, 0},
      {"interlaced gif", fixture("interlaced-30x20.gif"), 30, 20, 3, 29, 19, {0, 255, 0}, 0},
      {"webp with alpha", webp_lossless(6, 3, 128), 6, 3, 4, 2, 2, {200, 100, 0}, 0},
      {"large jpeg", fixture("large-3200x1800.jpg"), 3200, 1800, 3, 0, 0, {0, 0, 0}, 255},
  };
  for (const auto& c : cases) {
    // Separates a fixture that could not be read from a decoder that refused it.
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    auto b = decode_screenshot(c.bytes);
    // The streamed message is evaluated only when the assertion fails, so error() is never called
    // on a result that holds a value.
    ASSERT_TRUE(b.has_value()) << c.name << ": " << b.error();
    EXPECT_EQ(b->width, c.width) << c.name;
    EXPECT_EQ(b->height, c.height) << c.name;
    EXPECT_EQ(b->channels, c.channels) << c.name;
    expect_near(pixel(*b, c.x, c.y), c.colour, c.tolerance, c.name);
  }
}

TEST(ScreenshotDecode, AnimatedWebpIsItsFirstFrameOnAClearCanvas) {
  const auto file = animated_webp(10, 8, 2, 4, 4, 2, 255);
  auto b = decode_screenshot(file);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->width, 10u);
  EXPECT_EQ(b->height, 8u);
  ASSERT_EQ(b->channels, 4u);
  ASSERT_EQ(b->pixels.size(), 10u * 8 * 4);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      // The 4 by 2 frame sits at (2, 4) on the 10 by 8 canvas, so x 2 to 5 and y 4 to 5 are opaque
      // and the other 72 pixels must be clear black.
      const bool inside = x >= 2 && x < 6 && y >= 4 && y < 6;
      const std::uint8_t* p = b->pixels.data() + (static_cast<std::size_t>(y) * 10 + x) * 4;
      const std::array<int, 4> want = inside ? std::array<int, 4>{200, 100, 0, 255} : std::array<int, 4>{0, 0, 0, 0};
      EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
    }
  }
  // Transparent around the frame: white once flattened for the JPEG.
  auto reduced = reduce_screenshot(file);
  ASSERT_TRUE(reduced.has_value()) << reduced.error().message();
  EXPECT_EQ(reduced->width, 10u);
}

// reduce_screenshot replaces the decoder's own text with one fixed message, so every case expects
// the same code and wording whatever the cause.
TEST(ScreenshotDecode, RefusedBeforeAnyPixel) {
  auto gif = fixture("anim-30x20.gif");
  // The GIF screen width follows the six-byte signature, low byte first.
  gif[6] = 0x21;  // logical screen width 0x4E21 = 20,001
  gif[7] = 0x4E;
  auto truncated = fixture("wide-1000x500.png");
  truncated.resize(truncated.size() / 2);
  auto jpeg = fixture("cmyk-40x20.jpg");
  jpeg.resize(200);
  // Whole headers, then the picture data cut short: libjpeg would fill it with grey.
  auto cut_scan = fixture("large-3200x1800.jpg");
  cut_scan.resize(2000);
  // The 12,000 square canvas passes the side limit, but at four bytes a pixel it needs 576,000,000
  // bytes, more than the 536,870,912 allowed. The last case has a frame ending at column 6 + 4 =
  // 10 on a canvas 8 wide.
  const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
      {"bmp", fixture("bitmap-8x8.bmp")},
      {"svg", fixture("drawing.svg")},
      {"text", bytes_of("date,symbol,qty\n2024-01-02,EURUSD,1\n")},
      {"empty", {}},
      {"png 20,001 wide", png_header_only(20'001, 1)},
      {"png 20,001 high", png_header_only(1, 20'001)},
      {"gif screen 20,001 wide", gif},
      {"truncated png", truncated},
      {"truncated jpeg", jpeg},
      {"jpeg cut inside its picture data", cut_scan},
      {"riff that is not webp", bytes_of("RIFF\x10\0\0\0WAVEfmt ")},
      // A few hundred bytes claiming a canvas over the decoder's memory.
      {"animated webp canvas 12,000 square", animated_webp(12'000, 12'000, 0, 0, 1, 1, 255)},
      {"animated webp canvas 20,000 square", animated_webp(20'000, 20'000, 0, 0, 1, 1, 255)},
      {"animated webp canvas 20,001 wide", animated_webp(20'001, 2, 0, 0, 1, 1, 255)},
      {"animated webp frame past the canvas", animated_webp(8, 8, 6, 0, 4, 2, 255)},
  };
  for (const auto& [name, bytes] : cases) {
    auto r = reduce_screenshot(bytes);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().code(), "invalid_input") << name;
    EXPECT_EQ(r.error().message(), kScreenshotUnreadable) << name;
  }
}

// Against stb, and the vector loops against the portable ones byte for
// byte. The shapes give 1 to 9 taps, odd and even counts, one-pixel sides
// and rows whose length is no multiple of the vector block.
TEST(ScreenshotReduce, IntegerResamplerWithinOneOfStb) {
  struct Case {
    // The longer dimension must exceed side in every case; otherwise all three functions return
    // the input and the comparison proves nothing.
    std::uint32_t width, height, channels, side;
  };
  // Going from 4000 to 960 widens the kernel to 2 × 4000 / 960 = 8.33 pixels, which can cover 9
  // pixel centres. 37x1201 at side 1200 keeps its width of 37, so that axis has a single tap.
  // 3x5000 at side 1600 gives lround(0.96) = 1, the one-pixel side.
  const std::vector<Case> cases = {
      {1920, 1080, 3, 1600}, {1000, 500, 3, 960}, {37, 1201, 4, 1200}, {2000, 3, 3, 1280},
      {1601, 1601, 3, 1600}, {4000, 2250, 3, 960}, {3, 5000, 4, 1600}, {2000, 1125, 4, 1600},
      {2560, 1441, 3, 1280}, {1283, 7, 4, 1280},
  };
  // A fixed start makes the pictures the same on every run. The value carries on from case to
  // case, so reordering the cases changes their noise.
  std::uint32_t seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Bitmap b{c.width, c.height, c.channels, std::vector<std::uint8_t>(std::size_t{c.width} * c.height * c.channels)};
    for (std::size_t i = 0; i < b.pixels.size(); ++i) {
      seed = seed * 1664525U + 1013904223U;
      // Smooth areas, edges and noise.
      b.pixels[i] = (i / 997) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>(i / 1013);
    }
    const Bitmap mine = fit_within(b, c.side);
    // No tolerance here: both paths do the same integer arithmetic, so a single differing byte
    // means the vector code has drifted from the scalar code.
    EXPECT_EQ(differing(fit_within_portable(b, c.side).pixels, mine.pixels), 0u);
    const Bitmap ref = fit_within_reference(b, c.side);
    ASSERT_EQ(mine.width, ref.width);
    ASSERT_EQ(mine.height, ref.height);
    // Must hold before the loop below, which indexes both vectors by one size.
    ASSERT_EQ(mine.pixels.size(), ref.pixels.size());
    int worst = 0;
    // The bytes are promoted to int before subtracting, so a negative difference does not wrap.
    for (std::size_t i = 0; i < ref.pixels.size(); ++i) worst = std::max(worst, std::abs(mine.pixels[i] - ref.pixels[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(ScreenshotReduce, FlattenOntoWhite) {
  // At alpha 128 the first value is (200 × 128 + 127 × 255) / 255 = 57985 / 255 = 227, remainder
  // dropped. Alpha 0 gives white whatever the colour, and alpha 255 keeps 1, 2, 3 as they are.
  Bitmap rgba{3, 1, 4, {200, 100, 0, 128, 9, 9, 9, 0, 1, 2, 3, 255}};
  const Bitmap rgb = flatten_onto_white(rgba);
  ASSERT_EQ(rgb.channels, 3u);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{227, 177, 127, 255, 255, 255, 1, 2, 3}));
}

// What the encoder gets from an RGBA file is the fitted image flattened
// onto white, whether rows are opaque (alpha left out of the work) or not.
TEST(ScreenshotReduce, TransparentFileFittedThenFlattened) {
  // The width has to exceed 1600, or the image would be flattened without going through the
  // resampler. The height becomes lround(120 × 1600 / 1700) = 113.
  const std::uint32_t w = 1700, h = 120;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  std::uint32_t seed = 11;
  // Rows 0 to 49 and 100 to 119 are opaque, so output rows drawn only from them take the
  // Emit::kOpaque path, and those touching rows 50 to 99 take Emit::kOntoWhite. One picture covers
  // both.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525U + 1013904223U;
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      // Keeps the low eight bits, so the ramp restarts every 256 columns and leaves a sharp edge
      // there.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(seed >> 24);
      p[2] = static_cast<std::uint8_t>(y * 2);
      // Opaque bands, then translucent and fully transparent pixels.
      p[3] = y < 50 || y >= 100 ? 255 : static_cast<std::uint8_t>((x % 3 == 0) ? 0 : seed >> 16);
    }
  }
  const auto file = webp_lossless(w, h, rgba);
  // The expected image starts from the decoded file, not from rgba, because libwebp's default
  // lossless settings may change the colour under fully transparent pixels.
  const auto decoded = decode_screenshot(file);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->channels, 4u);
  std::optional<Bitmap> given;
  JpegEncoder enc = [&](const Bitmap& b, int) -> std::expected<std::vector<std::uint8_t>, std::string> {
    // Copied because the bitmap belongs to reduce_screenshot and is gone once it returns. The
    // ten-byte answer is under the limit, so the first attempt is accepted and this is the image
    // for side 1600.
    given = b;
    return std::vector<std::uint8_t>(10, 0);
  };
  ASSERT_TRUE(reduce_screenshot(file, enc).has_value());
  ASSERT_TRUE(given.has_value());
  // Fitting comes first and flattening second. The reverse order would blend before filtering and
  // give different bytes where alpha varies.
  const Bitmap want = flatten_onto_white(fit_within(*decoded, 1600));
  EXPECT_EQ(given->width, 1600u);
  EXPECT_EQ(given->height, want.height);
  EXPECT_EQ(given->channels, 3u);
  EXPECT_EQ(differing(given->pixels, want.pixels), 0u);
}

// The nine attempts, their sizes and qualities, with an encoder that
// records what it is given and answers with files of chosen sizes.
TEST(ScreenshotReduce, AttemptOrderAndSizeLimit) {
  struct Attempt {
    std::uint32_t w, h;
    int q;
    bool operator==(const Attempt&) const = default;
  };
  // The first case pins the limit as inclusive: 1,048,530 bytes are refused and 1,048,529
  // accepted. A 1000-pixel image already fits 1600 and 1280, so its three qualities are tried
  // twice at full size before 960x480. The last case stops at the eighth attempt, so the ninth
  // must not happen.
  struct Case {
    std::string image;
    std::vector<std::size_t> sizes;  // one per attempt; the last repeats
    std::vector<Attempt> attempts;
    std::optional<std::size_t> accepted;
  } cases[] = {
      {"wide-1000x500.png", {1'048'530, 1'048'529}, {{1000, 500, 80}, {1000, 500, 65}}, 1'048'529},
      {"wide-1000x500.png",
       {2'000'000},
       {{1000, 500, 80}, {1000, 500, 65}, {1000, 500, 50}, {1000, 500, 80}, {1000, 500, 65}, {1000, 500, 50},
        {960, 480, 80}, {960, 480, 65}, {960, 480, 50}},
       std::nullopt},
      {"large-3200x1800.jpg",
       {2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 10},
       {{1600, 900, 80}, {1600, 900, 65}, {1600, 900, 50}, {1280, 720, 80}, {1280, 720, 65}, {1280, 720, 50},
        {960, 540, 80}, {960, 540, 65}},
       10},
  };
  for (const auto& c : cases) {
    std::vector<Attempt> seen;
    JpegEncoder enc = [&](const Bitmap& b, int q) -> std::expected<std::vector<std::uint8_t>, std::string> {
      EXPECT_EQ(b.channels, 3u);
      seen.push_back({b.width, b.height, q});
      // The attempt is recorded first, so seen.size() is at least 1 and the index starts at 0.
      // With two sizes, the fifth attempt reads index min(5, 2) - 1 = 1. sizes must not be empty.
      return std::vector<std::uint8_t>(c.sizes[std::min(seen.size(), c.sizes.size()) - 1], 0);
    };
    auto r = reduce_screenshot(fixture(c.image), enc);
    EXPECT_EQ(seen, c.attempts) << c.image;
    if (c.accepted) {
      ASSERT_TRUE(r.has_value()) << c.image;
      EXPECT_EQ(r->jpeg.size(), *c.accepted);
      // The reported size must be that of the attempt that was accepted, not of the decoded image.
      EXPECT_EQ(r->width, c.attempts.back().w);
      EXPECT_EQ(r->height, c.attempts.back().h);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), "invalid_input");
      EXPECT_EQ(r.error().message(), kScreenshotTooComplex);
    }
  }
  // An encoder error ends the search at once: one call, not nine, and the code is internal because
  // the input is not to blame.
  int calls = 0;
  JpegEncoder failing = [&](const Bitmap&, int) -> std::expected<std::vector<std::uint8_t>, std::string> {
    ++calls;
    return std::unexpected("disco pieno");
  };
  auto r = reduce_screenshot(fixture("alpha-4x2.png"), failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "internal");
  EXPECT_EQ(r.error().message(), "codifica JPEG non riuscita: disco pieno");
  EXPECT_EQ(calls, 1);
}

TEST(ScreenshotReduce, RealJpegRoundTrip) {
  struct Case {
    std::string name;
    std::uint32_t w, h;
  } cases[] = {{"wide-1000x500.png", 1000, 500}, {"large-3200x1800.jpg", 1600, 900}, {"alpha-4x2.png", 4, 2}};
  for (const auto& c : cases) {
    auto r = reduce_screenshot(fixture(c.name));
    ASSERT_TRUE(r.has_value()) << c.name;
    // 1600x900 for the large fixture also shows that one of the three qualities at the first side
    // was small enough.
    EXPECT_EQ(r->width, c.w);
    EXPECT_EQ(r->height, c.h);
    EXPECT_LE(r->jpeg.size(), kMaxScreenshotJpeg);
    auto back = decode_screenshot(r->jpeg);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(back->width, c.w);
    EXPECT_EQ(back->channels, 3u);
  }
  // Transparent pixels come back white, opaque ones keep their colour.
  for (auto [alpha, colour] : {std::pair{std::uint8_t{0}, std::array<int, 3>{255, 255, 255}},
                               std::pair{std::uint8_t{255}, std::array<int, 3>{200, 100, 0}}}) {
    auto r = reduce_screenshot(webp_lossless(64, 32, alpha));
    ASSERT_TRUE(r.has_value());
    auto back = decode_screenshot(r->jpeg);
    ASSERT_TRUE(back.has_value());
    // The whole picture has one colour, so JPEG loss stays small and a tolerance of 4 is enough.
    expect_near(pixel(*back, 30, 15), colour, 4, "alpha " + std::to_string(alpha));
  }
}

// Random and damaged inputs: each one is either refused as unreadable or
// reduced within the limit; the sanitizers watch the decoders.
TEST(ScreenshotReduce, RandomAndDamagedInputs) {
  // The fixed seed repeats the same inputs on each run of a build, so the round number printed on
  // failure identifies the input.
  std::mt19937 gen(20261218);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::vector<std::vector<std::uint8_t>> seeds = {
      fixture("wide-1000x500.png"), fixture("alpha-4x2.png"), fixture("palette-8x8.png"),
      fixture("cmyk-40x20.jpg"),    fixture("anim-30x20.gif"), fixture("interlaced-30x20.gif"),
      webp_lossless(6, 3, 128),     bytes_of("RIFF\x20\0\0\0WEBPVP8L"), bytes_of("GIF89a"),
      bytes_of("\xFF\xD8\xFF\xE0"),
  };
  for (int round = 0; round < 300; ++round) {
    // Ten seeds over 300 rounds give each one 30 turns.
    std::vector<std::uint8_t> input = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int flips = 1 + byte(gen) % 8;
    for (int i = 0; i < flips && !input.empty(); ++i) {
      // Three draws form a 24-bit position; a single byte could reach only the first 256 bytes of
      // a file. The loop condition keeps the modulo from dividing by zero.
      input[static_cast<std::size_t>(byte(gen) * 65536 + byte(gen) * 256 + byte(gen)) % input.size()] =
          static_cast<std::uint8_t>(byte(gen));
    }
    if (round % 3 == 0) {
      for (int i = 0; i < 64; ++i) input.push_back(static_cast<std::uint8_t>(byte(gen)));
    }
    // Drops 0 to 19 bytes, and the size check leaves at least 2. In rounds divisible by 15 the cut
    // falls within the 64 bytes just appended, so the picture data keeps its end.
    if (round % 5 == 0 && input.size() > 20) input.resize(input.size() - static_cast<std::size_t>(byte(gen)) % 20);
    auto r = reduce_screenshot(input);
    if (r) {
      EXPECT_LE(r->jpeg.size(), kMaxScreenshotJpeg);
    } else {
      // Too complex or a failed encode would also be an error, but neither is accepted here:
      // whatever decodes must also reduce.
      EXPECT_EQ(r.error().message(), kScreenshotUnreadable) << round;
    }
  }
}

}  // namespace
}  // namespace kavro::app::web_sync
