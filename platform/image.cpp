/*
 * Decodes PNG, JPEG or BMP bytes, chosen by their leading signature, into a 24-bit B,G,R bitmap
 * whose rows are stored bottom-up and padded to a multiple of 4 bytes. Each decoder sizes its
 * output through AllocateBitmap, which enforces the side and pixel-count limits and zero-fills the
 * bits. PNG and JPEG go through libpng and libjpeg, whose errors longjmp back into small
 * setjmp-armed helpers. BMP is parsed by hand. DecodeImage decodes into a local image and moves it
 * into the caller's only on success, so a failed decode leaves `out` as it was.
 */
#include "platform/image.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace qv::platform {
namespace {

// The arithmetic is 64-bit, and the product is formed only after both sides pass their limits. The
// stride rounds 3 bytes per pixel up to a multiple of 4: width 5 gives 15, then (15+3)&~3 = 16.
// Pixels no decoder writes stay zero, that is black.
bool AllocateBitmap(uint64_t width, uint64_t height, DecodedImage* out) {
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
    return false;
  out->width = static_cast<uint32_t>(width);
  out->height = static_cast<uint32_t>(height);
  out->stride = static_cast<uint32_t>((width * 3 + 3) & ~uint64_t{3});
  out->bits.assign(static_cast<size_t>(out->stride) * out->height, 0);
  return true;
}

// Row `top_row` counted from the top, in the bottom-up bitmap.
uint8_t* RowFromTop(DecodedImage* img, uint32_t top_row) {
  // Requires top_row < height. For a height of 4, top row 0 maps to offset 3*stride, the last row
  // in memory.
  return img->bits.data() + static_cast<size_t>(img->height - 1 - top_row) * img->stride;
}

// ---- PNG -------------------------------------------------------------------
// libpng reports errors by longjmp. The functions that arm setjmp keep only
// trivially destructible locals, so no destructor is skipped by a jump.

struct PngSource {
  const uint8_t* data;
  size_t size;
  // Number of bytes already handed to libpng; it never exceeds size.
  size_t pos;
};

// Compares n with the remaining bytes rather than adding to pos, so the check cannot overflow.
// Short data raises png_error, whose handler jumps back to the armed setjmp.
void PngRead(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->size - src->pos) png_error(png, "truncated");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

// Never returns: it jumps to the setjmp in PngReadHeader or PngReadRows, which then return false.
// PngWarning ignores warnings.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// After these transforms, each output pixel should be 3 bytes in B,G,R order. The row-byte check
// rejects any input the transforms do not reduce to exactly that.
bool PngReadHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);  // palette, low-bit grey and tRNS to 8-bit channels
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return png_get_rowbytes(png, info) == static_cast<size_t>(*width) * 3;
}

// `rows` lists pointers from the top image row down into the bottom-up bitmap, so libpng writes
// rows in its natural order.
bool PngReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, DecodedImage* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (info) {
    PngSource src{data, size, 0};
    png_set_read_fn(png, &src, PngRead);
    // libpng rejects headers over the side limit itself, before AllocateBitmap is reached.
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_uint_32 width = 0, height = 0;
    if (PngReadHeader(png, info, &width, &height) && AllocateBitmap(width, height, out)) {
      std::vector<png_bytep> rows(height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = RowFromTop(out, y);
      ok = PngReadRows(png, info, rows.data());
    }
  }
  // Runs on every path; info is passed only when it was created.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegErrors {
  // Must be the first member: the libjpeg callbacks cast cinfo->err back to JpegErrors.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool warned;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump to the armed setjmp.
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

// Warnings mean damaged data (a truncated file ends in a warning and grey
// rows); they make the decode fail.
void JpegEmit(j_common_ptr cinfo, int level) {
  // In libjpeg a negative message level is a warning; higher levels are trace output, which is
  // ignored.
  if (level < 0) reinterpret_cast<JpegErrors*>(cinfo->err)->warned = true;
}

void JpegOutput(j_common_ptr) {}

// Checks the image size before any allocation, then asks for B,G,R output (a libjpeg-turbo colour
// space) so scanlines match the bitmap layout.
bool JpegReadHeader(jpeg_decompress_struct* cinfo, JpegErrors* err, const uint8_t* data, size_t size) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo->image_width > kMaxImageSide || cinfo->image_height > kMaxImageSide ||
      uint64_t{cinfo->image_width} * cinfo->image_height > kMaxImagePixels)
    return false;
  cinfo->out_color_space = JCS_EXT_BGR;
  jpeg_calc_output_dimensions(cinfo);
  return cinfo->output_components == 3;
}

bool JpegReadRows(jpeg_decompress_struct* cinfo, JpegErrors* err, DecodedImage* out) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  // The allocation used the dimensions from jpeg_calc_output_dimensions; any difference now would
  // overrun the rows.
  if (cinfo->output_width != out->width || cinfo->output_height != out->height) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = RowFromTop(out, cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    // Checked after each scanline, so damaged data stops the decode at the first warning.
    if (err->warned) return false;
  }
  jpeg_finish_decompress(cinfo);
  return !err->warned;
}

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out) {
  jpeg_decompress_struct cinfo;
  JpegErrors err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegEmit;
  err.mgr.output_message = JpegOutput;
  err.warned = false;
  jpeg_create_decompress(&cinfo);
  // Caps the memory libjpeg's allocator may use at 256 MiB.
  cinfo.mem->max_memory_to_use = 256L << 20;
  // Short-circuit order: no allocation without a valid header, and no rows without an allocation.
  bool ok = JpegReadHeader(&cinfo, &err, data, size) &&
            AllocateBitmap(cinfo.output_width, cinfo.output_height, out) && JpegReadRows(&cinfo, &err, out);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// ---- BMP -------------------------------------------------------------------

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened first, so shifting it by 24 cannot reach the sign bit of int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Turns a BMP bit-field mask into its position and width. For mask 0x03E0, shift is 5 and bits is
// 5. Get then scales the field to 8 bits: 31 becomes 255 and 16 becomes 16*255/31 = 131. A zero
// mask always yields 0.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t Get(uint32_t pixel) const {
    if (!bits) return 0;
    uint32_t v = (pixel & mask) >> shift;
    // Fields of 8 or more bits keep their top 8; for example, 0xFF0000 gives shift 16 and returns
    // the byte unchanged.
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
  }
};

bool DecodeBmp(const uint8_t* data, size_t size, DecodedImage* out) {
  // 26 bytes cover the file header plus every OS/2 header field read here. The longer headers are
  // checked against size in the branch below.
  if (size < 26) return false;
  const uint64_t pixels_at = Le32(data + 10);
  const uint32_t header_size = Le32(data + 14);
  int64_t width, height;
  uint32_t bpp, compression = 0, colors_used = 0;
  uint64_t palette_at = 14 + uint64_t{header_size};
  int palette_entry = 4;
  uint32_t masks[3] = {0, 0, 0};
  // The OS/2 core header has unsigned 16-bit sizes and 3-byte palette entries.
  if (header_size == 12) {  // OS/2 core header
    width = Le16(data + 18);
    height = Le16(data + 20);
    bpp = Le16(data + 24);
    palette_entry = 3;
  } else if (header_size >= 40 && 14 + uint64_t{header_size} <= size) {
    width = static_cast<int32_t>(Le32(data + 18));
    height = static_cast<int32_t>(Le32(data + 22));
    bpp = Le16(data + 28);
    compression = Le32(data + 30);
    colors_used = Le32(data + 46);
    if (compression == 3) {  // bit fields: inside a V4/V5 header, else after it
      // Offset 54 is 14 + 40, where the masks sit inside V4/V5 headers. Smaller headers are
      // followed by the masks, which push the palette 12 bytes further.
      uint64_t masks_at = header_size >= 52 ? 54 : palette_at;
      if (masks_at + 12 > size) return false;
      for (int i = 0; i < 3; ++i) masks[i] = Le32(data + masks_at + 4 * i);
      if (header_size < 52) palette_at += 12;
    }
  } else {
    return false;
  }
  // A negative height marks rows stored top-down.
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return false;
  if (compression == 3 && bpp != 16 && bpp != 32) return false;
  if (compression != 0 && compression != 3) return false;  // run-length and embedded formats
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Uncompressed 16 and 32 bpp use fixed 5-5-5 and 8-8-8 masks.
  if (compression == 0 && bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (compression == 0 && bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }

  // Rows are padded to 32-bit boundaries: width 3 at 24 bpp is 72 bits, so (72+31)/32 = 3 words,
  // or 12 bytes.
  const uint64_t row_bytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  if (static_cast<uint64_t>(width) > kMaxImageSide || static_cast<uint64_t>(height) > kMaxImageSide) return false;
  // pixels_at is checked first, so size - pixels_at cannot wrap.
  if (pixels_at > size || row_bytes * static_cast<uint64_t>(height) > size - pixels_at) return false;

  uint8_t palette[256][3] = {};
  uint32_t palette_count = 0;
  if (bpp <= 8) {
    // A zero or oversized colors_used means a full table. For example, 8 bpp with colors_used 16
    // reads 16 entries, limited to as many as the file holds.
    palette_count = colors_used && colors_used < (1u << bpp) ? colors_used : (1u << bpp);
    uint64_t available = palette_at < size ? (size - palette_at) / palette_entry : 0;
    if (palette_count > available) palette_count = static_cast<uint32_t>(available);
    for (uint32_t i = 0; i < palette_count; ++i) {
      const uint8_t* e = data + palette_at + uint64_t{i} * palette_entry;
      palette[i][0] = e[0], palette[i][1] = e[1], palette[i][2] = e[2];
    }
  }
  if (!AllocateBitmap(static_cast<uint64_t>(width), static_cast<uint64_t>(height), out)) return false;

  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* src = data + pixels_at + static_cast<uint64_t>(y) * row_bytes;
    // Stored rows run bottom-up unless the height was negative.
    uint8_t* dst = out->bits.data() + static_cast<size_t>(top_down ? height - 1 - y : y) * out->stride;
    for (int64_t x = 0; x < width; ++x, dst += 3) {
      if (bpp <= 8) {
        uint64_t bit = static_cast<uint64_t>(x) * bpp;
        // Pixels are packed from the most significant bit. At 4 bpp, x = 3 is bit 12, so byte 1
        // shifted by 8-4-4 = 0, giving its low nibble. An index past the palette leaves the pixel
        // black.
        uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (index < palette_count) std::memcpy(dst, palette[index], 3);
      } else if (bpp == 24) {
        // 24-bit BMP pixels are already stored as B,G,R.
        std::memcpy(dst, src + x * 3, 3);
      } else {
        uint32_t pixel = bpp == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
        dst[0] = blue.Get(pixel), dst[1] = green.Get(pixel), dst[2] = red.Get(pixel);
      }
    }
  }
  return true;
}

}  // namespace

// Null data or out gives false. Any signature other than PNG, JPEG or BMP also gives false.
bool DecodeImage(const void* data, size_t size, DecodedImage* out) {
  if (!data || !out) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  DecodedImage img;
  bool ok = false;
  if (size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0) {
    ok = DecodePng(bytes, size, &img);
  } else if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    ok = DecodeJpeg(bytes, size, &img);
  } else if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    ok = DecodeBmp(bytes, size, &img);
  }
  // The move happens only on success, so the caller's image is never left half-decoded.
  if (ok) *out = std::move(img);
  return ok;
}

}  // namespace qv::platform
