// Image service: decodes PNG, JPEG and BMP files into the 24-bit bitmap the
// skin code works on.
//
// Thread contract: any thread; no shared state.
//
// The input is outside data (skins, downloaded pictures): every header field
// is checked before use, truncated or damaged data fails instead of giving a
// partly grey picture, and images above kMaxImagePixels are refused before
// any pixel memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 24;  // 16 Mi pixels (4096 x 4096), 48 MB as 24-bit
inline constexpr uint32_t kMaxImageSide = 32768;

// A device-independent bitmap: three bytes per pixel in the order blue,
// green, red; rows padded to a multiple of 4 bytes; the bottom row first.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes per row, padding included
  std::vector<uint8_t> bits;
};

// Decodes by content (the file name plays no part). Alpha is dropped (the
// colour channels are kept as stored); palettes, grey levels and 16-bit
// channels are expanded to 8-bit blue, green, red. False on any failure.
QV_EXPORT bool DecodeImage(const void* data, size_t size, DecodedImage* out);

}  // namespace qv::platform
