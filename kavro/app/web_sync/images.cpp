#include "kavro/app/web_sync/images.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <stb_image_resize.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavro::app::web_sync {

namespace {
constexpr std::uint32_t kSides[] = {1600, 1280, 960};
constexpr int kQualities[] = {80, 65, 50};

std::uint8_t on_white(unsigned c, unsigned a) { return static_cast<std::uint8_t>((c * a + (255 - a) * 255) / 255); }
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
    for (int c = 0; c < 3; ++c) dst[c] = on_white(src[c], src[3]);
  }
  return out;
}

namespace {

Bitmap fitted_shape(const Bitmap& image, std::uint32_t side, std::uint32_t channels) {
  const double ratio = std::min(static_cast<double>(side) / image.width, static_cast<double>(side) / image.height);
  const auto scaled = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<long>(1, std::lround(static_cast<double>(v) * ratio)));
  };
  Bitmap out;
  out.width = scaled(image.width);
  out.height = scaled(image.height);
  out.channels = channels;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
  return out;
}

// The triangle weights of one axis (stb's: the kernel widened by the
// reduction, sampled at input pixel centres, clamped at the edges,
// normalised), in 14-bit fixed point. Every output reads the same number of
// consecutive input pixels from first[o]: the edge pixel repeated by the
// clamp gets one merged weight and zero weights pad the shorter spans, so
// the loops below run without bounds checks or branches per pixel.
struct Axis {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::int16_t> weight;  // taps per output
};
constexpr int kWeightBits = 14;
// The first pass keeps 6 bits below the 8-bit value.
constexpr int kMid = 6;

Axis triangle_axis(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(out) / in;
  const double support = scale < 1.0 ? 1.0 / scale : 1.0;
  std::vector<std::uint32_t> lo(out);
  std::vector<std::vector<std::int32_t>> spans(out);
  std::vector<double> w;
  std::vector<std::uint32_t> idx;
  std::uint32_t taps = 1;
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) / scale;
    const auto first = static_cast<long>(std::floor(centre - support));
    const auto last = static_cast<long>(std::ceil(centre + support));
    w.clear();
    idx.clear();
    double sum = 0;
    for (long i = first; i <= last; ++i) {
      const double d = std::abs((static_cast<double>(i) + 0.5 - centre) / support);
      if (d >= 1.0) continue;
      const double v = 1.0 - d;
      w.push_back(v);
      idx.push_back(static_cast<std::uint32_t>(std::clamp<long>(i, 0, static_cast<long>(in) - 1)));
      sum += v;
    }
    // The pixel nearest the centre is always within the kernel.
    lo[o] = idx.front();
    std::vector<std::int32_t>& span = spans[o];
    span.assign(idx.back() - idx.front() + 1, 0);
    std::int32_t given = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
      if (k + 1 == w.size()) q = (1 << kWeightBits) - given;  // the sum stays exact
      given += q;
      span[idx[k] - lo[o]] += q;
    }
    taps = std::max(taps, static_cast<std::uint32_t>(span.size()));
  }
  Axis a;
  a.taps = taps;
  a.first.resize(out);
  a.weight.assign(static_cast<std::size_t>(out) * taps, 0);
  for (std::uint32_t o = 0; o < out; ++o) {
    // A span never holds more pixels than the axis, so it fits once moved left.
    const std::uint32_t start = std::min(lo[o], in - taps);
    a.first[o] = start;
    std::int16_t* dst = &a.weight[static_cast<std::size_t>(o) * taps + (lo[o] - start)];
    for (std::size_t k = 0; k < spans[o].size(); ++k) dst[k] = static_cast<std::int16_t>(spans[o][k]);
  }
  return a;
}

constexpr int kDown = kWeightBits - kMid;
constexpr std::int32_t kDownHalf = 1 << (kDown - 1);
constexpr int kShift = kWeightBits + kMid;
constexpr std::int32_t kShiftHalf = 1 << (kShift - 1);

// The vertical pass of samples [from, n): the input rows of one output row,
// weighted, into one row of values carrying kMid extra bits.

void combine_rows(const std::uint8_t* const* rows, const std::int16_t* weight, std::uint32_t taps, std::size_t from,
                  std::size_t n, std::int16_t* mid) {
  for (std::size_t i = from; i < n; ++i) {
    std::int32_t acc = kDownHalf;
    for (std::uint32_t k = 0; k < taps; ++k) acc += weight[k] * rows[k][i];
    mid[i] = static_cast<std::int16_t>(acc >> kDown);
  }
}

std::uint8_t to_byte(std::int32_t acc) { return static_cast<std::uint8_t>(std::clamp(acc >> kShift, 0, 255)); }

enum class Emit {
  kKeep,       // every channel as resampled
  kOpaque,     // RGBA whose alpha is 255 throughout: its RGB, alpha left out
  kOntoWhite,  // RGBA flattened onto white as flatten_onto_white does
};

// The horizontal pass of output pixels [from, to) of one row, the channels
// in named accumulators so that they stay in registers; kTaps 0 reads the
// count from the axis, any other value unrolls the taps.
template <std::uint32_t kIn, Emit kEmit, std::uint32_t kTaps>
void emit_row(const std::int16_t* __restrict mid, const Axis& hx, std::uint32_t from, std::uint32_t to,
              std::uint8_t* __restrict row) {
  constexpr std::uint32_t kCompute = kEmit == Emit::kOpaque ? 3 : kIn;
  constexpr std::uint32_t kOut = kEmit == Emit::kKeep ? kIn : 3;
  const std::uint32_t taps = kTaps != 0 ? kTaps : hx.taps;
  const std::uint32_t* first = hx.first.data();
  const std::int16_t* weight = hx.weight.data();
  std::uint8_t* dst = row + static_cast<std::size_t>(from) * kOut;
  for (std::uint32_t x = from; x < to; ++x, dst += kOut) {
    const std::int16_t* p = mid + static_cast<std::size_t>(first[x]) * kIn;
    const std::int16_t* w = weight + static_cast<std::size_t>(x) * taps;
    std::int32_t a0 = kShiftHalf, a1 = kShiftHalf, a2 = kShiftHalf, a3 = kShiftHalf;
    const auto tap = [&](std::uint32_t k) {
      const std::int32_t wk = w[k];
      const std::int16_t* q = p + k * kIn;
      a0 += wk * q[0];
      if constexpr (kCompute > 1) a1 += wk * q[1];
      if constexpr (kCompute > 2) a2 += wk * q[2];
      if constexpr (kCompute > 3) a3 += wk * q[3];
    };
    if constexpr (kTaps != 0) {
      [&]<std::uint32_t... K>(std::integer_sequence<std::uint32_t, K...>) {
        (tap(K), ...);
      }(std::make_integer_sequence<std::uint32_t, kTaps>{});
    } else {
      for (std::uint32_t k = 0; k < taps; ++k) tap(k);
    }
    if constexpr (kEmit == Emit::kOntoWhite) {
      const unsigned alpha = to_byte(a3);
      dst[0] = on_white(to_byte(a0), alpha);
      dst[1] = on_white(to_byte(a1), alpha);
      dst[2] = on_white(to_byte(a2), alpha);
    } else {
      dst[0] = to_byte(a0);
      if constexpr (kOut > 1) dst[1] = to_byte(a1);
      if constexpr (kOut > 2) dst[2] = to_byte(a2);
      if constexpr (kOut > 3) dst[3] = to_byte(a3);
    }
  }
}

template <std::uint32_t kIn, Emit kEmit>
void emit_row(const std::int16_t* mid, const Axis& hx, std::uint32_t from, std::uint32_t to, std::uint8_t* row) {
  switch (hx.taps) {
    case 2: return emit_row<kIn, kEmit, 2>(mid, hx, from, to, row);
    case 3: return emit_row<kIn, kEmit, 3>(mid, hx, from, to, row);
    case 4: return emit_row<kIn, kEmit, 4>(mid, hx, from, to, row);
    default: return emit_row<kIn, kEmit, 0>(mid, hx, from, to, row);
  }
}

#if defined(__SSE2__)
// The same arithmetic four 32-bit lanes at a time: pmaddwd multiplies
// 16-bit pairs (two taps) and adds them exactly, and the saturating packs
// are the clamp to 0..255, so the bytes are those of the loops above.

// Two 16-bit weights as one 32-bit lane, the operand of pmaddwd.
std::int32_t pair_bits(std::int16_t lo, std::int16_t hi) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(lo)) |
                                   (static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16));
}

// Blocks of 16 samples; returns where the scalar loop takes over.
std::size_t combine_rows_sse2(const std::uint8_t* const* rows, const std::int32_t* pairs, std::uint32_t npairs,
                              std::size_t n, std::int16_t* mid) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kDownHalf);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i a0 = half, a1 = half, a2 = half, a3 = half;
    for (std::uint32_t j = 0; j < npairs; ++j) {
      const __m128i w = _mm_set1_epi32(pairs[j]);
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * j] + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * j + 1] + i));
      const __m128i lo = _mm_unpacklo_epi8(r0, r1);
      const __m128i hi = _mm_unpackhi_epi8(r0, r1);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    const __m128i v0 = _mm_packs_epi32(_mm_srai_epi32(a0, kDown), _mm_srai_epi32(a1, kDown));
    const __m128i v1 = _mm_packs_epi32(_mm_srai_epi32(a2, kDown), _mm_srai_epi32(a3, kDown));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mid + i), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mid + i + 8), v1);
  }
  return i;
}

// One output pixel: its kIn channels (RGB leaves a fourth lane of no use)
// as bytes in the low 32 bits. The taps run in pairs; a padding tap has
// weight 0 and reads the zeros after the row.
template <std::uint32_t kIn, std::uint32_t kPairs>
std::uint32_t pixel_sse2(const std::int16_t* p, const std::int32_t* pairs, std::uint32_t npairs) {
  __m128i acc = _mm_set1_epi32(kShiftHalf);
  const auto pair = [&](std::uint32_t j) {
    const __m128i t0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * j * kIn));
    const __m128i t1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (2 * j + 1) * kIn));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(t0, t1), _mm_set1_epi32(pairs[j])));
  };
  if constexpr (kPairs != 0) {
    [&]<std::uint32_t... J>(std::integer_sequence<std::uint32_t, J...>) {
      (pair(J), ...);
    }(std::make_integer_sequence<std::uint32_t, kPairs>{});
  } else {
    for (std::uint32_t j = 0; j < npairs; ++j) pair(j);
  }
  const __m128i shifted = _mm_srai_epi32(acc, kShift);
  const __m128i v = _mm_packs_epi32(shifted, shifted);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}

// Output pixels [0, to) of one row; a 3-byte pixel is stored as 4 bytes,
// the fourth overwritten by the next pixel, so `to` stops one short of the
// row's end there.
template <std::uint32_t kIn, Emit kEmit, std::uint32_t kPairs>
void emit_row_sse2(const std::int16_t* mid, const Axis& hx, const std::int32_t* pairs, std::uint32_t to,
                   std::uint8_t* dst) {
  constexpr std::uint32_t kOut = kEmit == Emit::kKeep ? kIn : 3;
  const std::uint32_t npairs = kPairs != 0 ? kPairs : (hx.taps + 1) / 2;
  const std::uint32_t* first = hx.first.data();
  for (std::uint32_t x = 0; x < to; ++x, dst += kOut, pairs += npairs) {
    const std::uint32_t v = pixel_sse2<kIn, kPairs>(mid + static_cast<std::size_t>(first[x]) * kIn, pairs, npairs);
    if constexpr (kEmit == Emit::kOntoWhite) {
      const unsigned alpha = v >> 24;
      dst[0] = on_white(v & 0xFF, alpha);
      dst[1] = on_white((v >> 8) & 0xFF, alpha);
      dst[2] = on_white((v >> 16) & 0xFF, alpha);
    } else {
      std::memcpy(dst, &v, 4);
    }
  }
}

template <std::uint32_t kIn, Emit kEmit>
void emit_row_sse2(const std::int16_t* mid, const Axis& hx, const std::int32_t* pairs, std::uint32_t to,
                   std::uint8_t* dst) {
  switch ((hx.taps + 1) / 2) {
    case 1: return emit_row_sse2<kIn, kEmit, 1>(mid, hx, pairs, to, dst);
    case 2: return emit_row_sse2<kIn, kEmit, 2>(mid, hx, pairs, to, dst);
    default: return emit_row_sse2<kIn, kEmit, 0>(mid, hx, pairs, to, dst);
  }
}
#endif

// A row whose alpha values are all 255 resamples to alpha 255 exactly
// (the weights sum to one in fixed point), and flattening then keeps the
// colour as it is.
bool row_opaque(const std::int16_t* mid, std::uint32_t width) {
  bool all = true;
  for (std::uint32_t x = 0; x < width; ++x) all &= mid[static_cast<std::size_t>(x) * 4 + 3] == (255 << kMid);
  return all;
}

template <Emit kEmit, std::uint32_t kIn>
void emit(const std::int16_t* mid, const Axis& hx, [[maybe_unused]] const std::int32_t* pairs, std::uint32_t width,
          std::uint8_t* dst, [[maybe_unused]] bool vector) {
  std::uint32_t done = 0;
#if defined(__SSE2__)
  if constexpr (kIn == 3 || kIn == 4) {
    constexpr bool kWhole = kEmit == Emit::kOntoWhite || (kEmit == Emit::kKeep && kIn == 4);
    if (vector) {
      done = kWhole ? width : width - 1;
      emit_row_sse2<kIn, kEmit>(mid, hx, pairs, done, dst);
    }
  }
#endif
  emit_row<kIn, kEmit>(mid, hx, done, width, dst);
}

// The vertical pass first, into one row, then the horizontal pass from it:
// only the output rows are filtered horizontally, and the intermediate is a
// single row that stays in cache.
Bitmap resample(const Bitmap& image, std::uint32_t side, bool onto_white, bool vector) {
  const std::uint32_t ch = image.channels;
  onto_white = onto_white && ch == 4;
  Bitmap out = fitted_shape(image, side, onto_white ? 3 : ch);
  const Axis hx = triangle_axis(image.width, out.width);
  const Axis vy = triangle_axis(image.height, out.height);
  const std::size_t in_stride = static_cast<std::size_t>(image.width) * ch;
  const std::size_t out_stride = static_cast<std::size_t>(out.width) * out.channels;
  // Zeros after the row for the padding taps of the vector loop.
  std::vector<std::int16_t> mid(in_stride + 16, 0);
  // Tap rows in pairs, an odd last one paired with itself at weight 0.
  const std::uint32_t vpairs = (vy.taps + 1) / 2;
  std::vector<const std::uint8_t*> rows(2 * vpairs);
  std::vector<std::int32_t> hpairs;
#if defined(__SSE2__)
  std::vector<std::int32_t> vweights(vpairs);
  if (vector) {
    const std::uint32_t np = (hx.taps + 1) / 2;
    hpairs.resize(static_cast<std::size_t>(out.width) * np);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::int16_t* w = &hx.weight[static_cast<std::size_t>(x) * hx.taps];
      for (std::uint32_t j = 0; j < np; ++j) {
        const std::int16_t hi = 2 * j + 1 < hx.taps ? w[2 * j + 1] : std::int16_t{0};
        hpairs[static_cast<std::size_t>(x) * np + j] = pair_bits(w[2 * j], hi);
      }
    }
  }
#endif
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::int16_t* vw = &vy.weight[static_cast<std::size_t>(y) * vy.taps];
    for (std::uint32_t k = 0; k < vy.taps; ++k) rows[k] = image.pixels.data() + (vy.first[y] + k) * in_stride;
    std::size_t done = 0;
#if defined(__SSE2__)
    if (vector) {
      if (vy.taps % 2 != 0) rows[vy.taps] = rows[vy.taps - 1];
      for (std::uint32_t j = 0; j < vpairs; ++j) {
        vweights[j] = pair_bits(vw[2 * j], 2 * j + 1 < vy.taps ? vw[2 * j + 1] : std::int16_t{0});
      }
      done = combine_rows_sse2(rows.data(), vweights.data(), vpairs, in_stride, mid.data());
    }
#endif
    combine_rows(rows.data(), vw, vy.taps, done, in_stride, mid.data());
    std::uint8_t* dst = out.pixels.data() + y * out_stride;
    const std::int32_t* hp = hpairs.data();
    switch (ch) {
      case 1: emit<Emit::kKeep, 1>(mid.data(), hx, hp, out.width, dst, vector); break;
      case 2: emit<Emit::kKeep, 2>(mid.data(), hx, hp, out.width, dst, vector); break;
      case 3: emit<Emit::kKeep, 3>(mid.data(), hx, hp, out.width, dst, vector); break;
      default:
        if (!onto_white) {
          emit<Emit::kKeep, 4>(mid.data(), hx, hp, out.width, dst, vector);
        } else if (row_opaque(mid.data(), image.width)) {
          emit<Emit::kOpaque, 4>(mid.data(), hx, hp, out.width, dst, vector);
        } else {
          emit<Emit::kOntoWhite, 4>(mid.data(), hx, hp, out.width, dst, vector);
        }
    }
  }
  return out;
}

// What the encoder is given for one side: the decoded image itself when it
// is RGB and already fits, else a fitted RGB copy.
const Bitmap& rgb_within(const Bitmap& image, std::uint32_t side, Bitmap& storage) {
  if (std::max(image.width, image.height) <= side) {
    if (image.channels == 3) return image;
    storage = flatten_onto_white(image);
  } else {
    storage = resample(image, side, true, true);
  }
  return storage;
}

}  // namespace

Bitmap fit_within(const Bitmap& image, std::uint32_t side) {
  if (std::max(image.width, image.height) <= side) return image;
  return resample(image, side, false, true);
}

Bitmap fit_within_portable(const Bitmap& image, std::uint32_t side) {
  if (std::max(image.width, image.height) <= side) return image;
  return resample(image, side, false, false);
}

Bitmap fit_within_reference(const Bitmap& image, std::uint32_t side) {
  if (std::max(image.width, image.height) <= side) return image;
  Bitmap out = fitted_shape(image, side, image.channels);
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
  Bitmap storage;
  for (std::uint32_t side : kSides) {
    const Bitmap& rgb = rgb_within(*decoded, side, storage);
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
