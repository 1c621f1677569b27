#include "kavro/app/web_sync/images.hpp"

#include <algorithm>
#include <cmath>

#include <stb_image_resize.h>

namespace kavro::app::web_sync {

namespace {
constexpr std::uint32_t kSides[] = {1600, 1280, 960};
constexpr int kQualities[] = {80, 65, 50};
}  // namespace

Bitmap flatten_onto_white(const Bitmap& image) {
  if (image.channels != 4) return image;
  Bitmap out;
  out.width = image.width;
  out.height = image.height;
  out.channels = 3;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(n * 3);
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, src += 4, dst += 3) {
    const unsigned a = src[3];
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * a + (255 - a) * 255) / 255);
  }
  return out;
}

namespace {

Bitmap fitted_shape(const Bitmap& image, std::uint32_t side) {
  const double ratio = std::min(static_cast<double>(side) / image.width, static_cast<double>(side) / image.height);
  const auto scaled = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<long>(1, std::lround(static_cast<double>(v) * ratio)));
  };
  Bitmap out;
  out.width = scaled(image.width);
  out.height = scaled(image.height);
  out.channels = image.channels;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  return out;
}

// The triangle weights of one axis (stb's: the kernel widened by the
// reduction, sampled at input pixel centres, clamped at the edges,
// normalised), in 14-bit fixed point.
struct Taps {
  std::vector<std::uint32_t> first;  // per output: index into index/weight
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> index;  // clamped input pixel
  std::vector<std::int32_t> weight;
};
constexpr int kWeightBits = 14;

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double scale = static_cast<double>(out) / in;
  const double support = scale < 1.0 ? 1.0 / scale : 1.0;
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) / scale;
    const auto lo = static_cast<long>(std::floor(centre - support));
    const auto hi = static_cast<long>(std::ceil(centre + support));
    std::vector<double> w;
    std::vector<std::uint32_t> idx;
    double sum = 0;
    for (long i = lo; i <= hi; ++i) {
      const double d = std::abs((static_cast<double>(i) + 0.5 - centre) / support);
      if (d >= 1.0) continue;
      const double v = 1.0 - d;
      w.push_back(v);
      idx.push_back(static_cast<std::uint32_t>(std::clamp<long>(i, 0, static_cast<long>(in) - 1)));
      sum += v;
    }
    t.first.push_back(static_cast<std::uint32_t>(t.index.size()));
    t.count.push_back(static_cast<std::uint32_t>(w.size()));
    std::int32_t given = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
      if (k + 1 == w.size()) q = (1 << kWeightBits) - given;  // the sum stays exact
      given += q;
      t.index.push_back(idx[k]);
      t.weight.push_back(q);
    }
  }
  return t;
}

}  // namespace

Bitmap fit_within(const Bitmap& image, std::uint32_t side) {
  if (std::max(image.width, image.height) <= side) return image;
  Bitmap out = fitted_shape(image, side);
  const std::uint32_t ch = image.channels;
  const Taps hx = triangle_taps(image.width, out.width);
  const Taps vy = triangle_taps(image.height, out.height);
  // Horizontal pass into 16-bit values carrying 6 extra bits.
  constexpr int kMid = 6;
  std::vector<std::uint16_t> mid(static_cast<std::size_t>(out.width) * image.height * ch);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = &image.pixels[static_cast<std::size_t>(y) * image.width * ch];
    std::uint16_t* dst = &mid[static_cast<std::size_t>(y) * out.width * ch];
    constexpr int kDown = kWeightBits - kMid;
    constexpr std::int32_t kHalf = 1 << (kDown - 1);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t f = hx.first[x];
      const std::uint32_t n = hx.count[x];
      const std::uint32_t* idx = &hx.index[f];
      const std::int32_t* wt = &hx.weight[f];
      std::int32_t a[4] = {0, 0, 0, 0};
      if (ch == 3) {
        for (std::uint32_t k = 0; k < n; ++k) {
          const std::uint8_t* p = row + static_cast<std::size_t>(idx[k]) * 3;
          a[0] += wt[k] * p[0];
          a[1] += wt[k] * p[1];
          a[2] += wt[k] * p[2];
        }
      } else {
        for (std::uint32_t k = 0; k < n; ++k) {
          const std::uint8_t* p = row + static_cast<std::size_t>(idx[k]) * ch;
          for (std::uint32_t c = 0; c < ch; ++c) a[c] += wt[k] * p[c];
        }
      }
      for (std::uint32_t c = 0; c < ch; ++c) dst[x * ch + c] = static_cast<std::uint16_t>((a[c] + kHalf) >> kDown);
    }
  }
  // Vertical pass, row by row.
  const std::size_t stride = static_cast<std::size_t>(out.width) * ch;
  std::vector<std::int32_t> acc(stride);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::uint32_t f = vy.first[y];
    for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
      const std::int32_t w = vy.weight[f + k];
      const std::uint16_t* src = &mid[vy.index[f + k] * stride];
      for (std::size_t i = 0; i < stride; ++i) acc[i] += w * src[i];
    }
    std::uint8_t* dst = &out.pixels[y * stride];
    constexpr int kShift = kWeightBits + kMid;
    for (std::size_t i = 0; i < stride; ++i) {
      const std::int32_t v = (acc[i] + (1 << (kShift - 1))) >> kShift;
      dst[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return out;
}

Bitmap fit_within_reference(const Bitmap& image, std::uint32_t side) {
  if (std::max(image.width, image.height) <= side) return image;
  Bitmap out = fitted_shape(image, side);
  // Every channel on its own (alpha included), in the stored values.
  stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                             out.pixels.data(), static_cast<int>(out.width), static_cast<int>(out.height), 0,
                             static_cast<int>(out.channels), STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

std::expected<ReducedScreenshot, AppError> reduce_screenshot(std::span<const std::uint8_t> bytes,
                                                             const JpegEncoder& encoder) {
  auto decoded = decode_screenshot(bytes);
  if (!decoded) return std::unexpected(AppError::invalid_input(kScreenshotUnreadable));
  for (std::uint32_t side : kSides) {
    const Bitmap rgb = flatten_onto_white(fit_within(*decoded, side));
    for (int quality : kQualities) {
      auto file = encoder(rgb, quality);
      if (!file) return std::unexpected(AppError::internal(std::string(kJpegEncodeFailed) + file.error()));
      if (file->size() <= kMaxScreenshotJpeg) return ReducedScreenshot{std::move(*file), rgb.width, rgb.height};
    }
  }
  return std::unexpected(AppError::invalid_input(kScreenshotTooComplex));
}

std::expected<ReducedScreenshot, AppError> reduce_screenshot(std::span<const std::uint8_t> bytes) {
  return reduce_screenshot(bytes, encode_jpeg);
}

}  // namespace kavro::app::web_sync
