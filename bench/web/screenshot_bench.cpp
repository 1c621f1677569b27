// Reducing a full-HD PNG screenshot for the web copy, against its floor in
// the same run: libpng's decode of the same file plus libjpeg's encode of
// the 1600 x 900 image at the first quality tried.
// Target: BM_ReduceScreenshot at most 1.5 x BM_DecodePlusEncode.
// Target: BM_ReduceAnimatedWebpCanvas peak_MB at most 1.1 x canvas_MB (the
// canvas decoded into one buffer, nothing else of its size beside it).
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kavro/app/testing/animated_webp.hpp"
#include "kavro/app/web_sync/images.hpp"

namespace {

using kavro::app::web_sync::Bitmap;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A chart-like screenshot: flat panels, gradients, thin lines and some noise,
// so that the file compresses as real screenshots do.
Bitmap screenshot() {
  Bitmap b{kWidth, kHeight, 3, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 3)};
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525U + 1013904223U;
      std::uint8_t* p = &b.pixels[(std::size_t{y} * kWidth + x) * 3];
      const bool panel = x < 300 || y < 60;
      const bool line = (x % 120 == 0) || (y % 90 == 0) || ((x + 3 * y / 2) % 400 < 2);
      const auto noise = static_cast<std::uint8_t>((seed >> 24) & 0x07);
      p[0] = panel ? 30 : static_cast<std::uint8_t>(line ? 200 : 20 + (x * 40 / kWidth) + noise);
      p[1] = panel ? 34 : static_cast<std::uint8_t>(line ? 180 : 24 + (y * 60 / kHeight) + noise);
      p[2] = panel ? 40 : static_cast<std::uint8_t>(line ? 60 : 36 + noise);
    }
  }
  return b;
}

// The same with an alpha channel that is 255 throughout, as many capture
// tools write screenshots.
Bitmap opaque_rgba(const Bitmap& rgb) {
  Bitmap b{rgb.width, rgb.height, 4, std::vector<std::uint8_t>(std::size_t{rgb.width} * rgb.height * 4, 255)};
  for (std::size_t i = 0, n = std::size_t{rgb.width} * rgb.height; i < n; ++i) {
    for (int c = 0; c < 3; ++c) b.pixels[i * 4 + c] = rgb.pixels[i * 3 + c];
  }
  return b;
}

std::vector<std::uint8_t> png_file(const Bitmap& b) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = b.width;
  image.height = b.height;
  image.format = b.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, b.pixels.data(), 0, nullptr) == 0) std::abort();
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, b.pixels.data(), 0, nullptr) == 0) std::abort();
  out.resize(size);
  return out;
}

const std::vector<std::uint8_t>& file() {
  static const std::vector<std::uint8_t> f = png_file(screenshot());
  return f;
}

void BM_ReduceScreenshot(benchmark::State& state) {
  const auto& f = file();
  for (auto _ : state) {
    auto r = kavro::app::web_sync::reduce_screenshot(f);
    if (!r || r->width != 1600) state.SkipWithError("not reduced");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReduceScreenshot)->Unit(benchmark::kMillisecond);

// Not a target: the RGBA form of the same screenshot, to see that an
// opaque alpha channel adds little beyond its decode.
void BM_ReduceScreenshotOpaqueRgba(benchmark::State& state) {
  const auto f = png_file(opaque_rgba(screenshot()));
  for (auto _ : state) {
    auto r = kavro::app::web_sync::reduce_screenshot(f);
    if (!r || r->width != 1600) state.SkipWithError("not reduced");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReduceScreenshotOpaqueRgba)->Unit(benchmark::kMillisecond);

// A file of under a kilobyte whose canvas claims 11000 x 11000 (484 MB of
// RGBA, within the decoder's 512 MiB): reduced in a child process, whose
// peak resident memory is then that of the reduction alone.
void BM_ReduceAnimatedWebpCanvas(benchmark::State& state) {
  constexpr std::uint32_t kSide = 11'000;
  const auto f = kavro::app::testing::animated_webp(kSide, kSide, 0, 0, 16, 16, 255);
  long peak_kb = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) state.SkipWithError("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      const auto r = kavro::app::web_sync::reduce_screenshot(f);
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      const long kb = r ? usage.ru_maxrss : -1;
      (void)!::write(out[1], &kb, sizeof kb);
      ::_exit(0);
    }
    ::close(out[1]);
    long kb = -1;
    if (::read(out[0], &kb, sizeof kb) != static_cast<ssize_t>(sizeof kb) || kb < 0) state.SkipWithError("not reduced");
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    peak_kb = std::max(peak_kb, kb);
  }
  state.counters["file_bytes"] = static_cast<double>(f.size());
  state.counters["canvas_MB"] = static_cast<double>(std::uint64_t{kSide} * kSide * 4) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_kb) * 1024 / 1e6;
}
BENCHMARK(BM_ReduceAnimatedWebpCanvas)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodePlusEncode(benchmark::State& state) {
  const auto& f = file();
  const Bitmap small = kavro::app::web_sync::fit_within(screenshot(), 1600);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, f.data(), f.size()) == 0) state.SkipWithError("png");
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) state.SkipWithError("png");
    benchmark::DoNotOptimize(pixels.data());
    auto jpeg = kavro::app::web_sync::encode_jpeg(small, 80);
    if (!jpeg) state.SkipWithError("jpeg");
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_DecodePlusEncode)->Unit(benchmark::kMillisecond);

// The parts, to see where the time goes.
void BM_PartDecode(benchmark::State& state) {
  const auto& f = file();
  for (auto _ : state) benchmark::DoNotOptimize(kavro::app::web_sync::decode_screenshot(f));
}
BENCHMARK(BM_PartDecode)->Unit(benchmark::kMillisecond);

void BM_PartResample(benchmark::State& state) {
  const Bitmap big = screenshot();
  for (auto _ : state) benchmark::DoNotOptimize(kavro::app::web_sync::fit_within(big, 1600));
}
BENCHMARK(BM_PartResample)->Unit(benchmark::kMillisecond);

void BM_PartResampleStb(benchmark::State& state) {
  const Bitmap big = screenshot();
  for (auto _ : state) benchmark::DoNotOptimize(kavro::app::web_sync::fit_within_reference(big, 1600));
}
BENCHMARK(BM_PartResampleStb)->Unit(benchmark::kMillisecond);

void BM_PartEncode(benchmark::State& state) {
  const Bitmap small = kavro::app::web_sync::fit_within(screenshot(), 1600);
  for (auto _ : state) benchmark::DoNotOptimize(kavro::app::web_sync::encode_jpeg(small, 80));
}
BENCHMARK(BM_PartEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
