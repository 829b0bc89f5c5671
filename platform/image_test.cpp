/*
 * Builds small encoded pictures in memory and checks DecodeImage against them: PNG through
 * libpng's simplified writer, JPEG through libjpeg, and BMP by hand in several depths and layouts.
 * Every picture comes from the same 5 x 3 colour function. The first test decodes each picture and
 * compares every pixel, read back from the bottom-up blue-green-red layout, within a per-case
 * tolerance. The second test feeds empty, foreign, truncated or damaged data, and requires failure
 * with the output left untouched.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace qv::platform {
namespace {

// A 5 x 3 picture with a colour per position, as red, green, blue.
constexpr uint32_t kW = 5, kH = 3;
// Each channel is linear in one coordinate, so every pixel differs from its neighbours; (2, 1)
// gives red 90, green 120, blue 140, and all values stay within 8 bits.
void Colour(uint32_t x, uint32_t y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(40 * x + 10);
  rgb[1] = static_cast<uint8_t>(100 * y + 20);
  rgb[2] = static_cast<uint8_t>(200 - 30 * x);
}

std::string Png(uint32_t format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = format;
  // RGB gives 3 channels, RGBA 4 and grey 1; the grey picture stores each pixel's green level,
  // which the first test expects in all three decoded channels.
  const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
  std::string pixels(kW * kH * channels, '\0');
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t rgb[3];
      Colour(x, y, rgb);
      char* p = &pixels[(y * kW + x) * channels];
      if (channels >= 3) {
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
        if (channels == 4) p[3] = static_cast<char>(x * 50);  // alpha is dropped
      } else {
        p[0] = rgb[1];
      }
    }
  // A first call with no buffer only asks libpng for the encoded size; the second call writes the
  // file and stores the exact size, which the resize then applies.
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::string Jpeg() {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;  // keep every pixel's colour
  jpeg_start_compress(&c, TRUE);
  for (uint32_t y = 0; y < kH; ++y) {
    uint8_t row[kW * 3];
    for (uint32_t x = 0; x < kW; ++x) Colour(x, y, row + 3 * x);
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocated the output with malloc, so it is copied into the string and freed
  // here.
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

// BMP header fields are little-endian, lowest byte first.
void Put16(std::string& s, size_t at, uint32_t v) { s[at] = char(v), s[at + 1] = char(v >> 8); }
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// A BMP with a 40-byte header in the given depth; 8-bit and below use a
// palette of the picture's colours (index = y * kW + x).
std::string Bmp(int bpp, bool top_down, uint32_t compression = 0) {
  // Depths of 8 bits and below get 2, 16 or 256 palette entries; the wider depths store colours
  // directly.
  const uint32_t palette = bpp <= 8 ? (1u << bpp) : 0;
  const uint32_t masks = compression == 3 ? 12 : 0;
  // Rows are padded to whole 32-bit words; at 24 bits, 5 pixels take 15 bytes, so (120 + 31) / 32
  // * 4 = 16.
  const uint32_t row = ((kW * bpp + 31) / 32) * 4;
  // The pixels start after the 14-byte file header, the 40-byte info header, the 12 bytes of masks
  // and 4 bytes per palette entry; at 8 bits that is 14 + 40 + 1024 = 1078.
  const uint32_t offset = 14 + 40 + masks + palette * 4;
  std::string s(offset + row * kH, '\0');
  s[0] = 'B', s[1] = 'M';
  Put32(s, 2, static_cast<uint32_t>(s.size()));
  Put32(s, 10, offset);
  Put32(s, 14, 40);
  Put32(s, 18, kW);
  // A negative height marks the rows as stored top row first.
  Put32(s, 22, top_down ? static_cast<uint32_t>(-static_cast<int32_t>(kH)) : kH);
  Put16(s, 26, 1);
  Put16(s, 28, bpp);
  Put32(s, 30, compression);
  if (compression == 3) {  // 5-6-5 for 16 bits, byte lanes for 32
    Put32(s, 54, bpp == 16 ? 0xF800 : 0xFF0000);
    Put32(s, 58, bpp == 16 ? 0x07E0 : 0xFF00);
    Put32(s, 62, bpp == 16 ? 0x001F : 0xFF);
  }
  // Palette entries are stored blue, green, red and a zero byte; only the first 15 entries get
  // picture colours, and a 1-bit palette holds just those of pixels 0 and 1.
  for (uint32_t i = 0; i < palette && i < kW * kH; ++i) {
    uint8_t rgb[3];
    Colour(i % kW, i / kW, rgb);
    s[54 + 4 * i] = rgb[2], s[55 + 4 * i] = rgb[1], s[56 + 4 * i] = rgb[0];
  }
  for (uint32_t y = 0; y < kH; ++y) {
    // Bottom-up files store picture row y at row kH - 1 - y.
    size_t at = offset + row * (top_down ? y : kH - 1 - y);
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t rgb[3];
      Colour(x, y, rgb);
      uint32_t i = y * kW + x;
      switch (bpp) {
        // One-bit pixels fill each byte from its top bit, so the file can only show palette entry
        // i & 1; 4-bit pixels put the left pixel in the high nibble.
        case 1: s[at + x / 8] |= char((i & 1) << (7 - x % 8)); break;
        case 4: s[at + x / 2] |= char((i & 15) << (x % 2 ? 0 : 4)); break;
        case 8: s[at + x] = char(i); break;
        // Cutting a channel to 5 bits loses up to 7 levels, which is why these cases allow a
        // tolerance of 8.
        case 16:
          Put16(s, at + 2 * x,
                compression == 3 ? ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3)
                                 : ((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
          break;
        case 24: s[at + 3 * x] = rgb[2], s[at + 3 * x + 1] = rgb[1], s[at + 3 * x + 2] = rgb[0]; break;
        // The top byte is set to 0xAA, not zero, so a decoder that kept it as a colour would fail.
        case 32: Put32(s, at + 4 * x, (0xAAu << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]); break;
      }
    }
  }
  return s;
}

// Pixel (x, y) counted from the top-left, as red, green, blue.
void Pixel(const DecodedImage& img, uint32_t x, uint32_t y, int out[3]) {
  // The bitmap is bottom-up, so row y from the top sits at row height - 1 - y.
  const uint8_t* p = img.bits.data() + (img.height - 1 - y) * img.stride + 3 * x;
  out[0] = p[2], out[1] = p[1], out[2] = p[0];
}

TEST(DecodeImage, EveryFormatGivesABottomUpBgrBitmap) {
  struct Case {
    const char* name;
    std::string file;
    int tolerance;   // lossy or reduced-depth formats
    bool grey;       // only the green level is kept
    uint32_t colours;  // palette formats hold the first N pixels exactly
  } cases[] = {
      {"png rgb", Png(PNG_FORMAT_RGB), 0, false, kW * kH},
      {"png rgba", Png(PNG_FORMAT_RGBA), 0, false, kW * kH},
      {"png grey", Png(PNG_FORMAT_GRAY), 0, true, kW * kH},
      {"jpeg", Jpeg(), 12, false, kW * kH},
      {"bmp 24", Bmp(24, false), 0, false, kW * kH},
      {"bmp 24 top-down", Bmp(24, true), 0, false, kW * kH},
      {"bmp 32", Bmp(32, true), 0, false, kW * kH},
      {"bmp 32 bit fields", Bmp(32, false, 3), 0, false, kW * kH},
      {"bmp 16", Bmp(16, false), 8, false, kW * kH},
      {"bmp 16 bit fields", Bmp(16, false, 3), 8, false, kW * kH},
      {"bmp 8", Bmp(8, false), 0, false, kW * kH},
      {"bmp 4", Bmp(4, false), 0, false, kW * kH},
      {"bmp 1", Bmp(1, false), 0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage img;
    ASSERT_TRUE(DecodeImage(c.file.data(), c.file.size(), &img));
    EXPECT_EQ(img.width, kW);
    EXPECT_EQ(img.height, kH);
    EXPECT_EQ(img.stride, 16u);  // 15 bytes padded to 4
    ASSERT_EQ(img.bits.size(), 16u * kH);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t want[3];
        int got[3];
        Colour(x, y, want);
        Pixel(img, x, y, got);
        uint32_t index = y * kW + x;
        if (c.colours < kW * kH) {  // 1-bit: pixel i shows palette entry i & 1
          Colour((index & 1) % kW, 0, want);
        }
        for (int ch = 0; ch < 3; ++ch) {
          int expect = c.grey ? want[1] : want[ch];
          EXPECT_NEAR(got[ch], expect, c.tolerance) << "x=" << x << " y=" << y << " channel " << ch;
        }
      }
  }
}

TEST(DecodeImage, DamagedOrForeignDataFails) {
  const std::string png = Png(PNG_FORMAT_RGB), jpeg = Jpeg(), bmp = Bmp(24, false);
  std::string huge = bmp;
  // 30000 x 30000 is far above kMaxImagePixels, as well as larger than the file.
  Put32(huge, 18, 30000), Put32(huge, 22, 30000);  // header claims more than the file holds
  std::string too_many = bmp;
  // A width of 40000 exceeds kMaxImageSide.
  Put32(too_many, 18, 40000);
  std::string rle = bmp;
  // Compression 1 is run-length coding, which the decoder is expected to refuse.
  Put32(rle, 30, 1);
  std::string zero_width = bmp;
  Put32(zero_width, 18, 0);
  std::string bad_offset = bmp;
  Put32(bad_offset, 10, 0xFFFFFFF0);
  std::string bad_png_crc = png;
  // Flipping a byte of the header means the chunk's CRC no longer matches.
  bad_png_crc[20] ^= 0x55;  // inside IHDR
  std::string bad_jpeg_body = jpeg;
  // Zeros the second half of the file but keeps the last two bytes, the end-of-image marker, so
  // only the body is damaged.
  for (size_t i = jpeg.size() / 2; i < jpeg.size() - 2; ++i) bad_jpeg_body[i] = '\0';
  const std::string cases[] = {
      "",
      "not a picture at all",
      "BM",
      std::string("\x89PNG\r\n\x1a\n", 8),
      png.substr(0, png.size() / 2),
      png.substr(0, png.size() - 12),  // IEND missing
      jpeg.substr(0, jpeg.size() / 2),
      jpeg.substr(0, 3),
      bmp.substr(0, bmp.size() - 1),
      bmp.substr(0, 40),
      huge,
      too_many,
      rle,
      zero_width,
      bad_offset,
      bad_png_crc,
      bad_jpeg_body,
  };
  int n = 0;
  for (const auto& c : cases) {
    DecodedImage img;
    // A width of 7 detects any write to the output on failure.
    img.width = 7;
    EXPECT_FALSE(DecodeImage(c.data(), c.size(), &img)) << "case " << n++;
    EXPECT_EQ(img.width, 7u);  // untouched on failure
  }
  DecodedImage img;
  EXPECT_FALSE(DecodeImage(nullptr, 10, &img));
}

}  // namespace
}  // namespace qv::platform
