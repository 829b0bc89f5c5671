/*
 * These gtest cases check CColorOperate from the outside. They pin its field offsets and copying,
 * check RGB/HSL conversion in both precisions against known values and a round trip of all 16.7
 * million colours, and confirm that out-of-range or NaN inputs are clamped. They also check
 * recolouring of single colours and of 24-bit bitmaps, both synthetic and decoded from a PNG file
 * located through QV_TEST_SOURCE_DIR. Expected results are derived by converting outputs back to
 * HSL and comparing hue, lightness and saturation with tolerances.
 */
#include "QVLib/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image.h"

using QVLib::CColorOperate;
using QVLib::COLORREF;
using QVLib::DIBINFO;

namespace {

// This builds a COLORREF with red in the low byte, matching the library's layout, so expected
// values compare directly.
COLORREF Rgb(int r, int g, int b) { return static_cast<COLORREF>(r | g << 8 | b << 16); }

// Offsets inside an object, measured on an instance (the classes are not
// standard-layout because of the virtual destructor).
template <typename T, typename F>
size_t OffsetOf(const T& object, const F& field) {
  return static_cast<size_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&object));
}

// m_pBits starts at 8, after the vtable pointer. DIBINFO ends at 40, and CColorOperate adds
// m_nReserved at 40 for a total of 48. The copy checks that all six fields, including the derived
// one, travel with a copy.
TEST(ColorLayout, FieldsKeepTheirOffsets) {
  CColorOperate c;
  EXPECT_EQ(OffsetOf(c, c.m_pBits), 8u);
  EXPECT_EQ(OffsetOf(c, c.m_nWidth), 16u);
  EXPECT_EQ(OffsetOf(c, c.m_nHeight), 20u);
  EXPECT_EQ(OffsetOf(c, c.m_nBitCount), 24u);
  EXPECT_EQ(OffsetOf(c, c.m_pExtra), 32u);
  EXPECT_EQ(sizeof(DIBINFO), 40u);
  EXPECT_EQ(OffsetOf(c, c.m_nReserved), 40u);
  EXPECT_EQ(sizeof(CColorOperate), 48u);

  uint8_t pixels[4], extra;
  CColorOperate full(pixels, 7, 9, 24, &extra);
  full.m_nReserved = 5;
  CColorOperate copy = full;
  EXPECT_EQ(copy.m_pBits, pixels);
  EXPECT_EQ(copy.m_nWidth, 7u);
  EXPECT_EQ(copy.m_nHeight, 9u);
  EXPECT_EQ(copy.m_nBitCount, 24u);
  EXPECT_EQ(copy.m_pExtra, &extra);
  EXPECT_EQ(copy.m_nReserved, 5u);
}

// The float overload takes 0..255 channel values, not fractions, so each case is unpacked from the
// COLORREF before the call.
TEST(ColorConvert, KnownValuesInBothPrecisions) {
  struct Case {
    COLORREF rgb;
    double h, s, l;
  } cases[] = {
      {Rgb(255, 0, 0), 0, 1, 0.5},          {Rgb(0, 0, 255), 2.0 / 3, 1, 0.5},
      {Rgb(0, 255, 0), 1.0 / 3, 1, 0.5},    {Rgb(255, 255, 255), 0, 0, 1},
      {Rgb(0, 0, 0), 0, 0, 0},              {Rgb(255, 0, 128), 0.916340, 1, 0.5},
      {Rgb(64, 128, 64), 1.0 / 3, 1.0 / 3, 0.376471},
  };
  for (const auto& c : cases) {
    double h, s, l;
    CColorOperate::RGBtoHSL(c.rgb, h, s, l);
    EXPECT_NEAR(h, c.h, 1e-6) << std::hex << c.rgb;
    EXPECT_NEAR(s, c.s, 1e-6) << std::hex << c.rgb;
    EXPECT_NEAR(l, c.l, 1e-6) << std::hex << c.rgb;
    float fh, fs, fl;
    CColorOperate::RGBtoHSL(static_cast<float>(c.rgb & 0xFF), static_cast<float>(c.rgb >> 8 & 0xFF),
                            static_cast<float>(c.rgb >> 16 & 0xFF), fh, fs, fl);
    EXPECT_NEAR(fh, c.h, 1e-6) << std::hex << c.rgb;
    EXPECT_NEAR(fs, c.s, 1e-6) << std::hex << c.rgb;
    EXPECT_NEAR(fl, c.l, 1e-6) << std::hex << c.rgb;
  }
  // Grey truncates: 0.5 * 255 = 127.5 gives 127.
  double h = 0.3, l = 0.5, s = 0;
  EXPECT_EQ(CColorOperate::HLStoRGB(h, l, s), Rgb(127, 127, 127));
  float fh = 0.3f, fl = 0.5f, fs = 0;
  uint8_t r, g, b;
  CColorOperate::HLStoRGB(fh, fl, fs, r, g, b);
  EXPECT_EQ(r, 127);
  EXPECT_EQ(g, 127);
  EXPECT_EQ(b, 127);
  // Each case exercises one branch. 0.25 lies in the flat segment and gives m2. -0.9 wraps to 0.1,
  // giving 0.2 + 0.6 × 6 × 0.1. 1.4 wraps to 0.4 and gives m2. 0.9 lies past two thirds and gives
  // m1.
  EXPECT_FLOAT_EQ(CColorOperate::HuetoRGB(0.2f, 0.8f, 0.25f), 0.8f);
  EXPECT_FLOAT_EQ(CColorOperate::HuetoRGB(0.2f, 0.8f, -0.9f), 0.2f + 0.6f * 6 * 0.1f);
  EXPECT_FLOAT_EQ(CColorOperate::HuetoRGB(0.2f, 0.8f, 1.4f), 0.8f);
  EXPECT_FLOAT_EQ(CColorOperate::HuetoRGB(0.2f, 0.8f, 0.9f), 0.2f);
}

// Every colour through HSL and back, in both precisions: a channel comes
// back as it was or one lower (truncation), never anything else.
TEST(ColorConvert, EveryColourRoundTrips) {
  int lowered_double = 0, lowered_float = 0;
  // The loop stops at the first failing colour so that a systematic error reports once rather than
  // millions of times. It also requires the top byte of the result to be zero.
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    const int r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16;
    double h, s, l;
    CColorOperate::RGBtoHSL(c, h, s, l);
    COLORREF back = CColorOperate::HLStoRGB(h, l, s);
    const int dr = r - static_cast<int>(back & 0xFF), dg = g - static_cast<int>(back >> 8 & 0xFF),
              db = b - static_cast<int>(back >> 16);
    if (dr < 0 || dr > 1 || dg < 0 || dg > 1 || db < 0 || db > 1 || (back >> 24) != 0) {
      ADD_FAILURE() << "double round trip of " << std::hex << c << " gave " << back;
      return;
    }
    // Each difference is 0 or 1 here, so OR-ing them counts the colours with at least one lowered
    // channel.
    lowered_double += dr | dg | db;
    float fh, fs, fl;
    CColorOperate::RGBtoHSL(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), fh, fs, fl);
    uint8_t br, bg, bb;
    CColorOperate::HLStoRGB(fh, fl, fs, br, bg, bb);
    const int fr = r - br, fg = g - bg, fb = b - bb;
    if (fr < 0 || fr > 1 || fg < 0 || fg > 1 || fb < 0 || fb > 1) {
      ADD_FAILURE() << "float round trip of " << std::hex << c << " gave " << +br << " " << +bg << " " << +bb;
      return;
    }
    lowered_float += fr | fg | fb;
  }
  // A truncation must show up somewhere. This confirms that the one-lower allowance above reflects
  // real behaviour and is not just slack.
  EXPECT_GT(lowered_double + lowered_float, 0) << "truncation never lowered a channel";
}

// Lightness and saturation out of range or NaN, and wild hues, are clamped
// instead of reaching an undefined float-to-byte conversion (this file also
// runs in a build checking float casts).
TEST(ColorConvert, OutOfRangeInputsAreClamped) {
  // For example, s 7 clamps to 1 and gives pure red; s -3 or NaN clamps to 0 and gives grey 127; l
  // 1e30 clamps to 1, where m1 = m2 = 1, giving white.
  const double inf = INFINITY, nan = NAN;
  struct Case {
    double h, l, s;
    COLORREF expected;  // 0xFFFFFFFF: any colour
  } cases[] = {
      {0, 2, 0, Rgb(255, 255, 255)},   {0, -1, 0, 0},          {0, nan, 0, 0},
      {0, 1e30, 0.5, Rgb(255, 255, 255)}, {0, 0.5, 7, Rgb(255, 0, 0)}, {0, 0.5, -3, Rgb(127, 127, 127)},
      {0, 0.5, nan, Rgb(127, 127, 127)}, {nan, 0.5, 1, 0xFFFFFFFF}, {-5, 0.5, 1, 0xFFFFFFFF},
      {7.5, 0.5, 1, 0xFFFFFFFF},       {inf, 0.5, 1, 0xFFFFFFFF}, {-inf, -inf, inf, 0xFFFFFFFF},
      {1e300, 0.25, 0.5, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    double h = c.h, l = c.l, s = c.s;
    COLORREF got = CColorOperate::HLStoRGB(h, l, s);
    // Whatever the input, the top byte must stay zero.
    EXPECT_EQ(got >> 24, 0u);
    if (c.expected != 0xFFFFFFFF) {
      EXPECT_EQ(got, c.expected) << c.h << " " << c.l << " " << c.s;
    }
    float fh = static_cast<float>(c.h), fl = static_cast<float>(c.l), fs = static_cast<float>(c.s);
    // The outputs are preset to a non-zero value so that the check below observes the values the
    // call writes.
    uint8_t r = 1, g = 1, b = 1;
    CColorOperate::HLStoRGB(fh, fl, fs, r, g, b);
    if (c.expected != 0xFFFFFFFF) {
      EXPECT_EQ(Rgb(r, g, b), c.expected) << c.h << " " << c.l << " " << c.s;
    }
  }
}

TEST(ColorChange, SingleColourTakesTheSkinHue) {
  COLORREF black = 0;
  CColorOperate::ChangeColor(black, Rgb(0, 0, 255), 0);
  EXPECT_EQ(black, 0u);
  COLORREF red = Rgb(255, 0, 0);
  CColorOperate::ChangeColor(red, 0, 0);
  EXPECT_EQ(red, Rgb(255, 0, 0));

  // A skin of lightness and saturation one half changes only the hue.
  const COLORREF skin = Rgb(64, 64, 191);  // blue, l = 0.5, s = 0.498
  // This colour has hue 0. The skin's lightness of 0.5 leaves lightness unchanged, and its
  // saturation of 0.498 shifts saturation by only (0.498 - 0.5) × 2.
  COLORREF c = Rgb(200, 60, 60);
  double h0, s0, l0;
  CColorOperate::RGBtoHSL(c, h0, s0, l0);
  CColorOperate::ChangeColor(c, skin, 12345);
  double h, s, l;
  CColorOperate::RGBtoHSL(c, h, s, l);
  EXPECT_NEAR(h, 2.0 / 3, 0.005);
  EXPECT_NEAR(l, l0, 1.5 / 255);
  EXPECT_NEAR(s, s0, 0.02);

  // Saturation clamps at both ends: a grey skin takes all colour out, a
  // vivid one saturates fully.
  COLORREF greyed = Rgb(200, 60, 60);
  // The grey skin has saturation 0, which shifts saturation by -1 and clamps it to 0, so all three
  // channels come out equal.
  CColorOperate::ChangeColor(greyed, Rgb(128, 128, 128), 0);
  EXPECT_EQ(greyed & 0xFF, greyed >> 8 & 0xFF);
  EXPECT_EQ(greyed & 0xFF, greyed >> 16 & 0xFF);
  COLORREF vivid = Rgb(120, 100, 100);
  // The green skin has saturation 1, which adds 1 and clamps at 1, and hue 1/3, which replaces the
  // colour's hue.
  CColorOperate::ChangeColor(vivid, Rgb(0, 255, 0), 0);
  CColorOperate::RGBtoHSL(vivid, h, s, l);
  EXPECT_NEAR(s, 1, 0.01);
  EXPECT_NEAR(h, 1.0 / 3, 0.005);
}

// A bitmap of `width` x 2 pixels with every padding byte set to 0xEE.
struct Bitmap {
  uint32_t width, height = 2;
  size_t stride;
  std::vector<uint8_t> bytes;
  // The stride is rounded up to a multiple of 4, as in the library. The 0xEE filler shows any
  // write into the padding.
  explicit Bitmap(uint32_t w) : width(w), stride((w * 3 + 3) / 4 * 4), bytes(stride * 2, 0xEE) {}
  uint8_t* Pixel(uint32_t x, uint32_t y) { return bytes.data() + y * stride + x * 3; }
  void Set(uint32_t x, uint32_t y, COLORREF c) {
    // Bytes are stored blue, green, red, the order ChangeBmpSkin reads.
    Pixel(x, y)[0] = static_cast<uint8_t>(c >> 16);
    Pixel(x, y)[1] = static_cast<uint8_t>(c >> 8);
    Pixel(x, y)[2] = static_cast<uint8_t>(c);
  }
  COLORREF Get(uint32_t x, uint32_t y) { return Rgb(Pixel(x, y)[2], Pixel(x, y)[1], Pixel(x, y)[0]); }
};

TEST(ColorChange, BitmapKeepsKeyBlackAndPadding) {
  const COLORREF key = Rgb(255, 0, 255), skin = Rgb(40, 200, 40);
  // Rgb(255, 0, 254) differs from the key by one in blue, so it must be recoloured; this checks
  // that the key match is exact.
  const COLORREF palette[] = {key, 0, Rgb(200, 60, 60), Rgb(10, 20, 240), Rgb(128, 128, 128), Rgb(255, 0, 254)};
  // These widths give strides of 4, 8, 12 and 16, with 1, 2, 3 and 1 padding bytes per row.
  for (uint32_t width : {1u, 2u, 3u, 5u}) {
    Bitmap bmp(width);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < width; ++x) bmp.Set(x, y, palette[(y * width + x) % 6]);
    const Bitmap before = bmp;
    DIBINFO dib(bmp.bytes.data(), width, 2, 24, nullptr);
    uint32_t a = 0, b = 0;
    COLORREF s = skin, k = key;
    // The function returns the very DIBINFO it was given.
    EXPECT_EQ(&CColorOperate::ChangeBmpSkin(dib, a, s, k, b), &dib);
    for (uint32_t y = 0; y < 2; ++y) {
      for (size_t i = width * 3; i < bmp.stride; ++i) EXPECT_EQ(bmp.bytes[y * bmp.stride + i], 0xEE) << width;
      for (uint32_t x = 0; x < width; ++x) {
        COLORREF was = palette[(y * width + x) % 6], now = bmp.Get(x, y);
        if (was == key || was == 0) {
          EXPECT_EQ(now, was) << width;
        } else {
          EXPECT_NE(now, was) << width << " " << std::hex << was;
          double h, sat, l;
          CColorOperate::RGBtoHSL(now, h, sat, l);
          // The skin Rgb(40, 200, 40) has hue 1/3, which every recoloured pixel must take.
          EXPECT_NEAR(h, 1.0 / 3, 0.01) << std::hex << was;
        }
      }
    }
    // What cannot be recoloured is left alone: no skin, another depth, no bits.
    Bitmap copy = before;
    // The variants cover a black skin, 32-bit depth, null bits and zero height; each must leave
    // every byte as it was.
    for (int variant = 0; variant < 4; ++variant) {
      DIBINFO d(copy.bytes.data(), width, 2, variant == 1 ? 32 : 24, nullptr);
      COLORREF sk = variant == 0 ? 0 : skin;
      if (variant == 2) d.m_pBits = nullptr;
      if (variant == 3) d.m_nHeight = 0;
      CColorOperate::ChangeBmpSkin(d, a, sk, k, b);
      EXPECT_EQ(copy.bytes, before.bytes) << variant;
    }
  }
}

TEST(ColorChange, RecoloursADecodedPng) {
  std::ifstream in(std::string(std::getenv("QV_TEST_SOURCE_DIR")) + "/lib/color/testdata/skin.png", std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  qv::platform::DecodedImage image;
  ASSERT_TRUE(qv::platform::DecodeImage(data.str().data(), data.str().size(), &image));
  ASSERT_EQ(image.width, 5u);
  ASSERT_EQ(image.height, 4u);
  const std::vector<uint8_t> before = image.bits;
  DIBINFO dib(image.bits.data(), image.width, image.height, 24, nullptr);
  uint32_t a = 0, b = 0;
  COLORREF skin = Rgb(230, 120, 20), key = Rgb(255, 0, 255);
  CColorOperate::ChangeBmpSkin(dib, a, skin, key, b);
  double skin_h, skin_s, skin_l;
  CColorOperate::RGBtoHSL(skin, skin_h, skin_s, skin_l);
  int kept = 0, changed = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      // Decoded bits are read as 3-byte blue, green, red pixels, with image.stride bytes per row.
      const uint8_t* p0 = before.data() + y * image.stride + x * 3;
      const uint8_t* p1 = image.bits.data() + y * image.stride + x * 3;
      COLORREF was = Rgb(p0[2], p0[1], p0[0]), now = Rgb(p1[2], p1[1], p1[0]);
      if (was == key || was == 0) {
        EXPECT_EQ(now, was);
        ++kept;
        continue;
      }
      ++changed;
      double h, s, l;
      CColorOperate::RGBtoHSL(now, h, s, l);
      // Hue is compared only for pixels away from grey and the lightness extremes; near those,
      // byte rounding can move hue a long way.
      if (s > 0.05 && l > 0.1 && l < 0.9) {
        EXPECT_NEAR(h, skin_h, 0.02) << std::hex << was;
      }
    }
  }
  EXPECT_EQ(kept, 5);  // three key pixels and two black ones
  EXPECT_EQ(changed, 15);
}

}  // namespace
