// Any bytes given to the image decoder either decode into a bitmap whose
// size matches its header fields or fail; never a crash or an overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::platform::DecodedImage img;
  if (qv::platform::DecodeImage(data, size, &img)) {
    if (img.width == 0 || img.height == 0 || img.stride < img.width * 3 || img.stride % 4 ||
        img.bits.size() != static_cast<size_t>(img.stride) * img.height)
      std::abort();
  }
  return 0;
}
