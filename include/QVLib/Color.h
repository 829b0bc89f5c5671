// QVLib colour operations for skins: RGB <-> HSL conversions, recolouring
// one colour, and recolouring a whole 24-bit bitmap in place with the hue of
// a chosen skin colour, leaving a key (transparent) colour and pure black
// untouched.
//
// Thread contract: any thread; no shared state. A bitmap must not be
// recoloured from two threads at once.
// Ownership: DIBINFO points at pixel memory it does not own; nothing here
// allocates or frees pixels.
//
// Colours are COLORREF values: red in the lowest byte, then green, then blue;
// the top byte is ignored. A 24-bit bitmap stores each pixel as blue, green,
// red, rows bottom-up, each row padded to a multiple of 4 bytes (the layout
// qv::platform::DecodeImage produces). HSL components are fractions: hue in
// [0, 1) (one full turn), saturation and lightness in [0, 1]. Note the orders:
// RGBtoHSL yields (h, s, l) while HLStoRGB takes (h, l, s).
//
// The byte layout of DIBINFO and CColorOperate is shared with separately
// built skin code: never reorder or resize a field.
#pragma once

#include <cstdint>

#include "qv/export.h"

namespace QVLib {

using COLORREF = uint32_t;

class QV_EXPORT DIBINFO {
 public:
  DIBINFO() = default;
  DIBINFO(uint8_t* bits, uint32_t width, uint32_t height, uint16_t bits_per_pixel, uint8_t* extra)
      : m_pBits(bits), m_nWidth(width), m_nHeight(height), m_nBitCount(bits_per_pixel), m_pExtra(extra) {}
  DIBINFO(const DIBINFO&) = default;
  DIBINFO& operator=(const DIBINFO&) = default;
  virtual ~DIBINFO();  // clears the fields; frees nothing

  uint8_t* m_pBits = nullptr;  // bottom-up pixel rows (not owned)
  uint32_t m_nWidth = 0;       // pixels
  uint32_t m_nHeight = 0;      // rows
  uint32_t m_nBitCount = 0;    // bits per pixel; only 24 is recoloured
  uint8_t* m_pExtra = nullptr;  // the caller's own pointer (not owned, not used here)
};

class QV_EXPORT CColorOperate : public DIBINFO {
 public:
  using DIBINFO::DIBINFO;
  CColorOperate() = default;

  // Double precision (1/255 as 0.00392156862745098).
  static void RGBtoHSL(COLORREF rgb, double& h, double& s, double& l);
  // Single precision; channels 0-255 as floats.
  static void RGBtoHSL(float r, float g, float b, float& h, float& s, float& l);
  // Lightness and saturation outside [0, 1] are clamped (NaN counts as 0),
  // and every channel is clamped to 0-255 before it becomes a byte.
  static COLORREF HLStoRGB(double& h, double& l, double& s);
  static void HLStoRGB(float& h, float& l, float& s, uint8_t& r, uint8_t& g, uint8_t& b);
  // One channel of HSL -> RGB as a fraction.
  static float HuetoRGB(float m1, float m2, float hue);

  // Gives `color` the hue of `skin`, shifting its lightness by
  // (L - 0.5) / 4 and its saturation by (S - 0.5) * 2 (clamped to [0, 1]).
  // Nothing happens when `color` or `skin` is 0. `unused` is ignored.
  static void ChangeColor(COLORREF& color, COLORREF skin, uint32_t unused);
  // Recolours every pixel of a 24-bit bitmap as ChangeColor does (a result of
  // 0 or below becomes 0.1 instead of 0), except pixels equal to `key` and
  // pure black. Returns `dib` unchanged when it is empty, has no bits, is not
  // 24 bits per pixel, or `skin` is 0. The unsigned arguments are ignored.
  static DIBINFO& ChangeBmpSkin(DIBINFO& dib, uint32_t& unused1, COLORREF& skin, COLORREF& key, uint32_t& unused2);

  uint32_t m_nReserved = 0;  // copied with the rest; not used by the operations
};

}  // namespace QVLib
