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

Bitmap fit_within(const Bitmap& image, std::uint32_t side) {
  if (std::max(image.width, image.height) <= side) return image;
  const double ratio = std::min(static_cast<double>(side) / image.width, static_cast<double>(side) / image.height);
  const auto scaled = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<long>(1, std::lround(static_cast<double>(v) * ratio)));
  };
  Bitmap out;
  out.width = scaled(image.width);
  out.height = scaled(image.height);
  out.channels = image.channels;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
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
