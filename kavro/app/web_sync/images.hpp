// Screenshots for the web copy: any attachment (PNG, JPEG, WEBP or GIF as
// stored) becomes a baseline JPEG below the image blob's plaintext limit.
// The image is decoded once under fixed limits (20,000 pixels a side,
// 512 MiB for the decoder), then for each longest side 1600, 1280, 960 it is
// fitted (triangle filter, from the decoded image every time), flattened
// onto white and encoded at qualities 80, 65, 50 until a file fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kavro/app/error.hpp"

namespace kavro::app::web_sync {

inline constexpr std::size_t kMaxScreenshotJpeg = 0xFFFD1;  // 1,048,529 bytes
inline constexpr std::uint32_t kMaxScreenshotSide = 20'000;
inline constexpr std::size_t kScreenshotDecodeMemory = 536'870'912;

inline constexpr std::string_view kScreenshotUnreadable = "Screenshot non leggibile: non viene pubblicato sul web.";
inline constexpr std::string_view kScreenshotTooComplex =
    "Screenshot troppo complesso per la copia web (oltre 1 MB anche ridotto).";
inline constexpr std::string_view kJpegEncodeFailed = "codifica JPEG non riuscita: ";

// 8-bit pixels in row order; channels 3 (RGB) or 4 (RGBA).
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
  std::vector<std::uint8_t> pixels;
};

struct ReducedScreenshot {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Encodes an RGB bitmap as a baseline JPEG at a quality 1-100, or gives the
// encoder's message.
using JpegEncoder = std::function<std::expected<std::vector<std::uint8_t>, std::string>(const Bitmap&, int)>;

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Bitmap& rgb, int quality);
// The still image (first frame of an animation) as RGB, or RGBA when the
// file has transparency; an error text when the format is not one of the
// four, the file is damaged or over the limits.
[[nodiscard]] std::expected<Bitmap, std::string> decode_screenshot(std::span<const std::uint8_t> bytes);
// RGBA onto white: c·a + (255 − a)·255, divided by 255 dropping the
// remainder; RGB is returned as it is.
[[nodiscard]] Bitmap flatten_onto_white(const Bitmap& image);
// Fits inside side × side keeping the aspect ratio (sides rounded, at least
// 1); an image already within it is returned unchanged.
// The triangle filter in integers, within ±1 of stb's.
[[nodiscard]] Bitmap fit_within(const Bitmap& image, std::uint32_t side);
// The same bytes without vector instructions (what a machine without SSE2
// runs); the tests hold the two together.
[[nodiscard]] Bitmap fit_within_portable(const Bitmap& image, std::uint32_t side);
// The same through stb's resampler (the reference of the tests).
[[nodiscard]] Bitmap fit_within_reference(const Bitmap& image, std::uint32_t side);

[[nodiscard]] std::expected<ReducedScreenshot, AppError> reduce_screenshot(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<ReducedScreenshot, AppError> reduce_screenshot(std::span<const std::uint8_t> bytes,
                                                                           const JpegEncoder& encoder);

}  // namespace kavro::app::web_sync
