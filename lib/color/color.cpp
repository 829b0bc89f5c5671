// Colour arithmetic for skins. The constants (1/255 in both precisions,
// 0.6666667 for two thirds) are the ones stored skins were tuned against.
#include "QVLib/Color.h"

#include <algorithm>
#include <cstddef>

namespace QVLib {
namespace {

// Used twice: as the hue offset for red and blue in ToRgb and as the start of HuetoRGB's last
// segment, so both must stay the same value.
constexpr float kTwoThirds = 0.6666667f;

// A fraction into [0, 1]; NaN becomes 0.
template <typename T>
T Clamp01(T v) {
  // Written as !(v > 0) so that NaN fails the test and returns 0, along with zero and negatives.
  if (!(v > 0)) return 0;
  return v > 1 ? 1 : v;
}

// A channel value (fraction times 255) truncated toward zero into a byte;
// out-of-range and NaN values are clamped before the conversion.
uint8_t ToByte(double v) {
  // The two checks keep the cast away from values outside 0..255, where a float-to-integer
  // conversion is undefined; inside the range it truncates, so 127.5 gives 127.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

// Red sits in the low byte, then green, then blue. Rgb leaves the top byte zero.
uint8_t Red(COLORREF c) { return static_cast<uint8_t>(c); }
uint8_t Green(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
uint8_t Blue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }
COLORREF Rgb(uint8_t r, uint8_t g, uint8_t b) { return r | g << 8 | static_cast<COLORREF>(b) << 16; }

template <typename T>
void ToHsl(T r, T g, T b, T& h, T& s, T& l) {
  // For (255, 0, 128) as fractions: max 1, min 0, l 0.5, d 1, s = 1 / (2 - 1) = 1; red is max, so
  // h = (0 - 0.502) / 6 = -0.0837, which wraps to 0.916.
  T max = std::max({r, g, b});
  T min = std::min({r, g, b});
  l = (max + min) / 2;
  if (max == min) {
    s = 0;
    h = 0;
    return;
  }
  T d = max - min;
  // The denominator switches at half lightness so that s stays within [0, 1] on both sides.
  s = l < T(0.5) ? d / (max + min) : d / (2 - max - min);
  if (r == max) {
    h = (g - b) / d;
  } else if (g != max) {
    h = (r - g) / d + 4;
  } else {
    h = (b - r) / d + 2;
  }
  h /= 6;
  if (h < 0) h += 1;
}

// The three channels of (h, l, s) as fractions.
template <typename T>
void ToRgb(T h, T l, T s, double* r, double* g, double* b) {
  // Only lightness and saturation are clamped. The hue goes through unchanged, and HuetoRGB wraps
  // it by at most one.
  l = Clamp01(l);
  s = Clamp01(s);
  if (s == 0) {
    *r = *g = *b = l;
    return;
  }
  // For l 0.5 and s 1: m2 = 1 and m1 = 0. With h 0, red's hue -0.667 wraps to 0.333 and gives m2,
  // green gives m1, and blue's 0.667 gives m1, which yields pure red.
  T m2 = l <= T(0.5) ? l * (1 + s) : l + s - l * s;
  T m1 = 2 * l - m2;
  *r = CColorOperate::HuetoRGB(static_cast<float>(m1), static_cast<float>(m2), static_cast<float>(h) - kTwoThirds);
  *g = CColorOperate::HuetoRGB(static_cast<float>(m1), static_cast<float>(m2), static_cast<float>(h));
  *b = CColorOperate::HuetoRGB(static_cast<float>(m1), static_cast<float>(m2), static_cast<float>(h) + kTwoThirds);
}

// The skin's hue replaces the colour's; lightness and saturation shift by
// the skin's distance from the middle. `floor` is what a result of 0 or
// below becomes (0 for single colours, 0.1 for bitmaps).
template <typename T>
void Recolour(double skin_h, double skin_s, double skin_l, T& h, T& s, T& l, bool bitmap) {
  h = static_cast<T>(skin_h > 1 ? skin_h - 1 : skin_h);
  // A skin lightness of 0.75 adds 0.0625, while a skin saturation of 0.75 adds 0.5. The saturation
  // shift is eight times stronger.
  l = static_cast<T>(l + (skin_l - 0.5) * 0.25);
  s = static_cast<T>(s + (skin_s - 0.5) * 2);
  for (T* v : {&l, &s}) {
    // A bitmap pixel whose value falls to 0 or below, or to NaN, becomes 0.1. A single colour
    // becomes 0 only when the value is negative or NaN.
    if (*v > 1) {
      *v = 1;
    } else if (bitmap ? !(*v > 0) : !(*v >= 0)) {
      *v = bitmap ? T(0.1) : T(0);
    }
  }
}

}  // namespace

DIBINFO::~DIBINFO() {
  m_pBits = nullptr;
  m_nWidth = 0;
  m_nHeight = 0;
  m_nBitCount = 0;
  m_pExtra = nullptr;
}

void CColorOperate::RGBtoHSL(COLORREF rgb, double& h, double& s, double& l) {
  constexpr double kScale = 0.00392156862745098;
  ToHsl(Red(rgb) * kScale, Green(rgb) * kScale, Blue(rgb) * kScale, h, s, l);
}

void CColorOperate::RGBtoHSL(float r, float g, float b, float& h, float& s, float& l) {
  constexpr float kScale = 0.003921569f;
  ToHsl(r * kScale, g * kScale, b * kScale, h, s, l);
}

// h, l and s are passed by reference but are not written; ToRgb works on copies.
COLORREF CColorOperate::HLStoRGB(double& h, double& l, double& s) {
  double r, g, b;
  ToRgb(h, l, s, &r, &g, &b);
  return Rgb(ToByte(r * 255), ToByte(g * 255), ToByte(b * 255));
}

void CColorOperate::HLStoRGB(float& h, float& l, float& s, uint8_t& r, uint8_t& g, uint8_t& b) {
  double fr, fg, fb;
  ToRgb(h, l, s, &fr, &fg, &fb);
  r = ToByte(static_cast<float>(fr) * 255.0f);
  g = ToByte(static_cast<float>(fg) * 255.0f);
  b = ToByte(static_cast<float>(fb) * 255.0f);
}

// The hue is wrapped once, so only inputs in [-1, 2] land inside [0, 1]. For example, -0.9 becomes
// 0.1, in the rising segment.
float CColorOperate::HuetoRGB(float m1, float m2, float hue) {
  if (hue < 0) {
    hue += 1;
  } else if (hue > 1) {
    hue -= 1;
  }
  if (hue < 1.0f / 6) return m1 + (m2 - m1) * 6 * hue;
  if (hue < 0.5f) return m2;
  if (hue < kTwoThirds) return m1 + (m2 - m1) * (kTwoThirds - hue) * 6;
  return m1;
}

void CColorOperate::ChangeColor(COLORREF& color, COLORREF skin, uint32_t) {
  // A black colour or a black skin leaves the colour unchanged. The last argument is not read.
  if (color == 0 || skin == 0) return;
  double sh, ss, sl, h, s, l;
  RGBtoHSL(skin, sh, ss, sl);
  RGBtoHSL(color, h, s, l);
  Recolour(sh, ss, sl, h, s, l, false);
  color = HLStoRGB(h, l, s);
}

DIBINFO& CColorOperate::ChangeBmpSkin(DIBINFO& dib, uint32_t&, COLORREF& skin, COLORREF& key, uint32_t&) {
  // Only 24-bit bitmaps are changed. Every other depth, an empty size, missing bits or a black
  // skin returns the bitmap untouched.
  if (dib.m_nWidth == 0 || dib.m_nHeight == 0 || dib.m_pBits == nullptr || skin == 0 || dib.m_nBitCount != 24) {
    return dib;
  }
  double sh, ss, sl;
  RGBtoHSL(skin, sh, ss, sl);
  // Rows are padded to a multiple of 4 bytes; width 5 gives 15 bytes and a stride of 16. The x
  // loop stops at the width, so padding bytes are never written.
  const size_t stride = (size_t{dib.m_nWidth} * 3 + 3) & ~size_t{3};
  const uint8_t kr = Red(key), kg = Green(key), kb = Blue(key);
  for (size_t y = 0; y < dib.m_nHeight; ++y) {
    uint8_t* p = dib.m_pBits + y * stride;
    for (size_t x = 0; x < dib.m_nWidth; ++x, p += 3) {
      // Pixels are stored blue, green, red.
      const uint8_t b = p[0], g = p[1], r = p[2];
      // Pixels equal to the key colour and pure black pixels are skipped.
      if ((r == kr && g == kg && b == kb) || (r == 0 && g == 0 && b == 0)) continue;
      float h, s, l;
      RGBtoHSL(r, g, b, h, s, l);
      Recolour(sh, ss, sl, h, s, l, true);
      // The result is written back into the same pixel in blue, green, red order.
      HLStoRGB(h, l, s, p[2], p[1], p[0]);
    }
  }
  return dib;
}

}  // namespace QVLib
