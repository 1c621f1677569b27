// An animated WebP as encoders lay it out (RIFF, VP8X with the animation
// flag, ANIM, one ANMF frame holding a lossless VP8L image), written by hand
// so that its canvas can claim any size, as a crafted file does.
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace kavro::app::testing {

namespace animated_webp_detail {

inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_chunk(std::vector<std::uint8_t>& out, std::string_view tag, const std::vector<std::uint8_t>& payload) {
  out.insert(out.end(), tag.begin(), tag.end());
  put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 != 0) out.push_back(0);
}

}  // namespace animated_webp_detail

// w × h RGBA pixels of the colour 200, 100, 0 with the given alpha.
inline std::vector<std::uint8_t> solid_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 100;
    rgba[i + 2] = 0;
    rgba[i + 3] = alpha;
  }
  return rgba;
}

// A canvas of canvas_w × canvas_h whose one frame is a w × h image of the
// colour 200, 100, 0 with the given alpha at (x, y); x and y even.
inline std::vector<std::uint8_t> animated_webp(std::uint32_t canvas_w, std::uint32_t canvas_h, std::uint32_t x,
                                               std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                               std::uint8_t alpha) {
  using animated_webp_detail::put_chunk;
  using animated_webp_detail::put_le;
  const std::vector<std::uint8_t> rgba = solid_rgba(w, h, alpha);
  std::uint8_t* encoded = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h),
                                               static_cast<int>(w * 4), &encoded);
  if (n <= 12) std::abort();
  std::vector<std::uint8_t> vp8x{static_cast<std::uint8_t>(0x02 | 0x10), 0, 0, 0};
  put_le(vp8x, canvas_w - 1, 3);
  put_le(vp8x, canvas_h - 1, 3);
  const std::vector<std::uint8_t> anim{255, 255, 255, 255, 0, 0};
  std::vector<std::uint8_t> anmf;
  put_le(anmf, x / 2, 3);
  put_le(anmf, y / 2, 3);
  put_le(anmf, w - 1, 3);
  put_le(anmf, h - 1, 3);
  put_le(anmf, 100, 3);
  anmf.push_back(0x02);                             // no blending, no disposal
  anmf.insert(anmf.end(), encoded + 12, encoded + n);  // the still file's VP8L chunk
  WebPFree(encoded);
  std::vector<std::uint8_t> body{'W', 'E', 'B', 'P'};
  put_chunk(body, "VP8X", vp8x);
  put_chunk(body, "ANIM", anim);
  put_chunk(body, "ANMF", anmf);
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace kavro::app::testing
