// The four decoders and the JPEG encoder. libpng and libjpeg report errors
// by longjmp, so the functions that set a jump point hold no C++ object
// with a destructor: they work on a C-layout result, and the pixels go
// straight into the caller's Bitmap through a plain allocation callback
// (no copy of the decoded image afterwards).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "kavro/app/web_sync/images.hpp"

namespace kavro::app::web_sync {

namespace {

constexpr std::size_t kLimitSide = kMaxScreenshotSide;

// Rejects zero as well as oversized sides, so later code can rely on at least one row and one
// pixel per row.
bool sides_ok(std::size_t w, std::size_t h) { return w > 0 && h > 0 && w <= kLimitSide && h <= kLimitSide; }
// Callers test the sides first. That bounds both factors before they are multiplied, so a huge
// claimed size is refused before it reaches this product.
bool buffer_ok(std::size_t w, std::size_t h, std::size_t ch) { return w * h * ch <= kScreenshotDecodeMemory; }

// What the C-style decoders fill in. It has only numbers and raw pointers, so a longjmp across a
// frame that uses it skips no destructor. It starts with null pointers, which the failure paths
// depend on.
struct RawImage {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t channels;
  // Points into the owner's vector, so setting it to null frees nothing. The memory goes away with
  // the Bitmap.
  unsigned char* pixels;  // owned by *owner
  // Allocated by hand because a vector in the jump frame would not be destroyed by a longjmp.
  // decode_png frees it on both the success and the failure path.
  unsigned char** rows;   // malloc, PNG only
  Bitmap* owner;
};

// Sizes the owner's pixels; null when out of memory. Called inside the
// jump frames, so it lets no exception out.
unsigned char* allocate_pixels(RawImage* raw, std::size_t size) noexcept {
  // Only an allocation failure becomes null. The function is noexcept, so any other exception
  // would end the program, which is why callers check the size against the limits first.
  try {
    raw->owner->pixels.resize(size);
    return raw->owner->pixels.data();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Turns the raw result into the finished Bitmap once no jump can happen any more. For a 2 by 2
// CMYK picture the vector shrinks from 16 to 12 bytes, while in the other cases the size already
// fits.
std::expected<Bitmap, std::string> take(const RawImage& raw, Bitmap b) {
  b.width = raw.width;
  b.height = raw.height;
  b.channels = raw.channels;
  // A CMYK JPEG was converted in place to fewer channels.
  b.pixels.resize(static_cast<std::size_t>(raw.width) * raw.height * raw.channels);
  return b;
}

// ---- PNG

struct PngSource {
  // A read cursor over memory owned by the caller. The position never passes the size, which keeps
  // the subtraction in png_read_bytes from wrapping around.
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // libpng expects exactly n bytes or an error. png_error does not return, so the copy below runs
  // only when enough input is left.
  if (src->size - src->pos < n) png_error(png, "truncated");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}
// libpng requires that an error handler never returns. The jump lands in decode_png, and the
// message is dropped because the caller reports just the format name.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are ignored, so a PNG with harmless oddities still decodes. The JPEG decoder is
// stricter and refuses a picture with warnings.
void png_quiet(png_structp, png_const_charp) {}

bool decode_png(PngSource* src, RawImage* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Every later libpng error, including the two raised below for limits and memory, comes back
  // here. Freeing the row table is harmless before it exists because the pointer is still null
  // then. The png and info pointers are not changed after this point, so their values remain valid
  // after the jump.
  if (setjmp(png_jmpbuf(png))) {
    std::free(out->rows);
    out->pixels = nullptr;
    out->rows = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Set before the header is read, so an oversized picture already fails inside png_read_info.
  png_set_user_limits(png, kLimitSide, kLimitSide);
  // 64 shifted left by 20 is 67108864 bytes, the most libpng may allocate for one chunk.
  png_set_chunk_malloc_max(png, 64u << 20);
  png_set_read_fn(png, src, png_read_bytes);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // From here to the update call the transformations bring every colour type to 8-bit RGB or RGBA.
  // A palette picture gives 3 channels, or 4 if it has transparency; a 1-bit grey one is widened
  // to 8 bits and then to 3 channels; 16-bit grey with alpha ends up with 4.
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  // Applies the requested transformations to the info struct. The channel count read next would
  // otherwise describe the file's own layout and the buffer would get the wrong size.
  png_read_update_info(png, info);
  const png_byte channels = png_get_channels(png, info);
  if (!sides_ok(w, h) || (channels != 3 && channels != 4) || !buffer_ok(w, h, channels)) png_error(png, "limits");
  out->width = w;
  out->height = h;
  out->channels = channels;
  out->pixels = allocate_pixels(out, static_cast<std::size_t>(w) * h * channels);
  out->rows = static_cast<unsigned char**>(std::malloc(sizeof(unsigned char*) * h));
  if (out->pixels == nullptr || out->rows == nullptr) png_error(png, "memory");
  // Rows lie back to back without padding. With a width of 10 and 4 channels, row 3 starts at byte
  // 120.
  for (png_uint_32 y = 0; y < h; ++y) out->rows[y] = out->pixels + static_cast<std::size_t>(y) * w * channels;
  // Runs all passes of an interlaced picture over the same rows, which is why the pointers for the
  // whole image must exist beforehand.
  png_read_image(png, out->rows);
  std::free(out->rows);
  out->rows = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG

struct JpegFailure {
  // Has to stay the first member: libjpeg hands back a pointer to it, and jpeg_fail casts that
  // pointer to the whole struct to reach the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which would end the process. The text is formatted before
// the jump; encoding passes it on, while decoding discards it.
void jpeg_fail(j_common_ptr c) {
  auto* f = reinterpret_cast<JpegFailure*>(c->err);
  (*c->err->format_message)(c, f->message);
  std::longjmp(f->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}
// libjpeg only warns about a cut or damaged file and fills the rest with
// grey; a warning makes the picture unreadable here.
void jpeg_note(j_common_ptr c, int level) {
  // Negative levels are warnings and the others are trace messages. Nothing is printed, and
  // decode_jpeg looks at the count once the last row is read.
  if (level < 0) ++c->err->num_warnings;
}

bool decode_jpeg(const unsigned char* data, std::size_t size, RawImage* out) {
  jpeg_decompress_struct cinfo;
  JpegFailure failure;
  cinfo.err = jpeg_std_error(&failure.mgr);
  // The handlers are replaced after jpeg_std_error, since that call fills the whole struct with
  // defaults and would overwrite them.
  failure.mgr.error_exit = jpeg_fail;
  failure.mgr.emit_message = jpeg_note;
  failure.message[0] = 0;
  if (setjmp(failure.jump)) {
    out->pixels = nullptr;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(kScreenshotDecodeMemory);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Checked on the header alone, before jpeg_start_decompress sets up its working memory.
  if (!sides_ok(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg can turn YCCK into CMYK but neither of them into RGB, so these files are decoded with
  // four components and converted by hand below.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width;
  const std::size_t h = cinfo.output_height;
  const std::size_t comps = static_cast<std::size_t>(cinfo.output_components);
  // The memory check uses the decoded component count. A CMYK picture is measured with 4 bytes per
  // pixel even though only 3 remain in the end.
  if (!sides_ok(w, h) || !buffer_ok(w, h, comps)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out->width = static_cast<std::uint32_t>(w);
  out->height = static_cast<std::uint32_t>(h);
  out->channels = 3;
  out->pixels = allocate_pixels(out, w * h * comps);
  if (out->pixels == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // The row pointer comes from output_scanline, which libjpeg advances itself after each row it
    // delivers.
    JSAMPROW row = out->pixels + static_cast<std::size_t>(cinfo.output_scanline) * w * comps;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (failure.mgr.num_warnings > 0) {
    out->pixels = nullptr;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cmyk) {
    // Adobe writes CMYK inverted (0 = full ink); others write it plainly.
    const bool inverted = cinfo.saw_Adobe_marker;
    unsigned char* p = out->pixels;
    // Converts in place from front to back. Pixel i is read from 4i and written to 3i, so a write
    // never reaches a pixel still to be read: pixel 1 fills bytes 3 to 5, and pixel 2 starts at
    // byte 8. The four values are copied to locals first because the source and target of one
    // pixel can overlap.
    for (std::size_t i = 0; i < w * h; ++i) {
      unsigned c = p[i * 4], m = p[i * 4 + 1], y = p[i * 4 + 2], k = p[i * 4 + 3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      // At this point 255 means no ink, so colour and black multiply as brightness. With both at
      // 255 the result is 255, with both at 128 it is 64, and a k of 0 gives black.
      p[i * 3] = static_cast<unsigned char>(c * k / 255);
      p[i * 3 + 1] = static_cast<unsigned char>(m * k / 255);
      p[i * 3 + 2] = static_cast<unsigned char>(y * k / 255);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct JpegOut {
  unsigned char* data;  // malloc'd by libjpeg
  unsigned long size;
  char message[JMSG_LENGTH_MAX];
};

// Expects tightly packed RGB with w times 3 bytes per row and does not check the length itself;
// encode_jpeg does that before calling.
bool encode_jpeg_raw(const unsigned char* rgb, std::uint32_t w, std::uint32_t h, int quality, JpegOut* out) {
  jpeg_compress_struct cinfo;
  JpegFailure failure;
  cinfo.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = jpeg_fail;
  failure.mgr.emit_message = jpeg_quiet;
  failure.message[0] = 0;
  if (setjmp(failure.jump)) {
    // The failure struct lives in this frame, so the text is copied out for the caller before
    // returning.
    std::memcpy(out->message, failure.message, sizeof(out->message));
    jpeg_destroy_compress(&cinfo);
    std::free(out->data);
    out->data = nullptr;
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With a null pointer and a size of 0 libjpeg allocates the output itself.
  jpeg_mem_dest(&cinfo, &out->data, &out->size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Derives its defaults from in_color_space, so the input format has to be set before this call,
  // and the quality after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast only satisfies libjpeg's non-const row type; the encoder reads the pixels.
    auto* row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * w * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// ---- WEBP

// The first frame of an animation on its canvas, as libwebp's animation
// decoder gives it (a key frame on a cleared canvas, not blended), decoded
// straight into the one canvas-sized buffer. The demuxer reads chunks only,
// so the canvas is held to the limits before any pixel memory exists; the
// animation decoder would set up two canvases of its own first, and a file
// of a few hundred bytes can claim a canvas of hundreds of megabytes.
std::expected<Bitmap, std::string> decode_webp_first_frame(std::span<const std::uint8_t> bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return std::unexpected("webp animation");
  const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  if (!sides_ok(cw, ch) || !buffer_ok(cw, ch, 4)) {
    WebPDemuxDelete(demux);
    return std::unexpected("webp limits");
  }
  WebPIterator it;
  if (!WebPDemuxGetFrame(demux, 1, &it)) {
    WebPDemuxDelete(demux);
    return std::unexpected("webp frame");
  }
  WebPBitstreamFeatures ff;
  // The frame must lie inside the canvas, and the sums are taken in 64 bits so that they cannot
  // wrap. On a canvas 100 wide, offset 90 with width 20 gives 110 and is refused. The frame's
  // bitstream must also state the same size as the container, because the decoder writes by the
  // bitstream's size.
  const bool fits = it.x_offset >= 0 && it.y_offset >= 0 && it.width > 0 && it.height > 0 &&
                    static_cast<std::uint64_t>(it.x_offset) + static_cast<std::uint64_t>(it.width) <= cw &&
                    static_cast<std::uint64_t>(it.y_offset) + static_cast<std::uint64_t>(it.height) <= ch &&
                    WebPGetFeatures(it.fragment.bytes, it.fragment.size, &ff) == VP8_STATUS_OK &&
                    ff.width == it.width && ff.height == it.height;
  std::expected<Bitmap, std::string> result = std::unexpected("webp frame");
  if (fits) {
    Bitmap b;
    b.width = cw;
    b.height = ch;
    b.channels = 4;
    // Zero bytes are transparent black, which is what remains wherever the frame does not cover
    // the canvas.
    b.pixels.assign(static_cast<std::size_t>(cw) * ch * 4, 0);
    // Byte offset of the frame's top left corner. On a canvas 100 wide, a frame at x 2 and y 1
    // starts at (100 + 2) * 4 = 408. The stride below is the canvas row and not the frame row, so
    // each line lands under the one before.
    const std::size_t at = (static_cast<std::size_t>(it.y_offset) * cw + static_cast<std::size_t>(it.x_offset)) * 4;
    if (WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, b.pixels.data() + at, b.pixels.size() - at,
                           static_cast<int>(cw * 4)) != nullptr) {
      result = std::move(b);
    } else {
      result = std::unexpected("webp data");
    }
  }
  // Success and failure of the decoding both pass through here, and the iterator is released
  // before the demuxer it came from.
  WebPDemuxReleaseIterator(&it);
  WebPDemuxDelete(demux);
  return result;
}

std::expected<Bitmap, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return std::unexpected("webp header");
  if (!sides_ok(static_cast<std::size_t>(f.width), static_cast<std::size_t>(f.height))) {
    return std::unexpected("webp limits");
  }
  // Handed over before the buffer check below, because the animation path always needs 4 channels
  // and makes that check itself.
  if (f.has_animation) return decode_webp_first_frame(bytes);
  Bitmap b;
  b.width = static_cast<std::uint32_t>(f.width);
  b.height = static_cast<std::uint32_t>(f.height);
  b.channels = f.has_alpha ? 4 : 3;
  if (!buffer_ok(b.width, b.height, b.channels)) return std::unexpected("webp limits");
  b.pixels.resize(static_cast<std::size_t>(b.width) * b.height * b.channels);
  const int stride = static_cast<int>(b.width * b.channels);
  const auto* ok = f.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), b.pixels.data(), b.pixels.size(), stride)
                               : WebPDecodeRGBInto(bytes.data(), bytes.size(), b.pixels.data(), b.pixels.size(), stride);
  if (ok == nullptr) return std::unexpected("webp data");
  return b;
}

// ---- GIF (the first frame on its logical screen)

struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// Returns fewer bytes than asked for at the end of the input, down to 0, and giflib treats a short
// read as an error. A negative request counts as 0.
int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t want = n < 0 ? 0 : static_cast<std::size_t>(n);
  const std::size_t take = std::min(want, src->size - src->pos);
  std::memcpy(out, src->data + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

// giflib reports errors by return value and not by a jump, so a destructor works here and closes
// the file on each of the many early returns.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

std::expected<Bitmap, std::string> decode_gif(std::span<const std::uint8_t> bytes) {
  GifSource src{bytes.data(), bytes.size(), 0};
  int err = 0;
  GifCloser closer{DGifOpen(&src, gif_read, &err)};
  GifFileType* gif = closer.gif;
  if (gif == nullptr) return std::unexpected("gif header");
  const auto sw = static_cast<std::size_t>(gif->SWidth);
  const auto sh = static_cast<std::size_t>(gif->SHeight);
  // Always counted with 4 channels, since it is not yet known whether the first frame fills the
  // screen or has a transparent colour.
  if (!sides_ok(sw, sh) || !buffer_ok(sw, sh, 4)) return std::unexpected("gif limits");
  int transparent = -1;
  // Walks the records up to the first image and returns with it, so later frames are never
  // decoded. Extensions on the way matter only for the transparent index.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected("gif record");
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected("gif without image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::unexpected("gif extension");
      // The first byte is the block length, bit 0 of the next says whether a transparent colour
      // exists, and byte 4 is its index. A block of 4, 1, 0, 0, 7 makes index 7 transparent.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1) != 0) {
        transparent = ext[4];
      }
      // All sub-blocks must be consumed, even of extensions that are not used, or the next record
      // type would be read from the middle of the data.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::unexpected("gif extension");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected("gif image");
    const GifImageDesc& d = gif->Image;
    // A frame's own palette takes precedence over the one shared by the whole file.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0 || !sides_ok(static_cast<std::size_t>(d.Width), 1) ||
        !sides_ok(static_cast<std::size_t>(d.Height), 1)) {
      return std::unexpected("gif frame");
    }
    const bool covers = d.Left == 0 && d.Top == 0 && static_cast<std::size_t>(d.Width) == sw &&
                        static_cast<std::size_t>(d.Height) == sh;
    Bitmap b;
    b.width = static_cast<std::uint32_t>(sw);
    b.height = static_cast<std::uint32_t>(sh);
    // Alpha is needed only if some pixel may stay unpainted by design: the frame leaves part of
    // the screen free, or a transparent index is set.
    b.channels = (covers && transparent < 0) ? 3 : 4;
    b.pixels.assign(sw * sh * b.channels, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Paints the decoded line onto the screen and clips what lies outside. On a screen 10 wide, a
    // frame at left 8 with width 4 paints columns 8 and 9 and drops the other two. Transparent
    // indices, and those beyond the palette, keep the zero bytes from the buffer's setup.
    auto put_row = [&](int y) {
      const long cy = static_cast<long>(d.Top) + y;
      if (cy < 0 || static_cast<std::size_t>(cy) >= sh) return;
      for (int x = 0; x < d.Width; ++x) {
        const long cx = static_cast<long>(d.Left) + x;
        if (cx < 0 || static_cast<std::size_t>(cx) >= sw) continue;
        const int idx = line[static_cast<std::size_t>(x)];
        if (idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* p = b.pixels.data() + (static_cast<std::size_t>(cy) * sw + static_cast<std::size_t>(cx)) * b.channels;
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        if (b.channels == 4) p[3] = 255;
      }
    };
    if (d.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      // Interlaced lines arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9, so each row is reached exactly once. Lines outside the screen
      // must still be read to keep the stream in step.
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::unexpected("gif data");
          put_row(y);
        }
      }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::unexpected("gif data");
        put_row(y);
      }
    }
    return b;
  }
}

// The length is tested first, so input shorter than the pattern gives false and nothing is read
// past its end.
bool starts_with(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

// Picks the decoder by the leading bytes, not by a file name or a stated type. Empty input matches
// no pattern and ends as an unknown format.
std::expected<Bitmap, std::string> decode_screenshot(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) {
    PngSource src{bytes.data(), bytes.size(), 0};
    Bitmap b;
    RawImage raw{0, 0, 0, nullptr, nullptr, &b};
    // On failure the Bitmap, perhaps partly filled, is dropped here together with its pixels.
    if (!decode_png(&src, &raw)) return std::unexpected("png");
    return take(raw, std::move(b));
  }
  if (starts_with(bytes, "\xFF\xD8\xFF")) {
    Bitmap b;
    RawImage raw{0, 0, 0, nullptr, nullptr, &b};
    if (!decode_jpeg(bytes.data(), bytes.size(), &raw)) return std::unexpected("jpeg");
    return take(raw, std::move(b));
  }
  // Bytes 4 to 7 of a RIFF file hold its length and are skipped. The second test needs at least 12
  // bytes.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return decode_webp(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes);
  return std::unexpected("unknown format");
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Bitmap& rgb, int quality) {
  // The encoder walks width times 3 bytes per row without a bounds check, so the buffer must match
  // exactly. Pictures with alpha are refused, and a caller has to reduce them to 3 channels first.
  if (rgb.channels != 3 || rgb.width == 0 || rgb.height == 0 ||
      rgb.pixels.size() != static_cast<std::size_t>(rgb.width) * rgb.height * 3) {
    return std::unexpected("immagine non RGB");
  }
  JpegOut out{nullptr, 0, {0}};
  if (!encode_jpeg_raw(rgb.pixels.data(), rgb.width, rgb.height, quality, &out)) {
    return std::unexpected(std::string(out.message));
  }
  std::vector<std::uint8_t> file(out.data, out.data + out.size);
  std::free(out.data);
  return file;
}

}  // namespace kavro::app::web_sync
