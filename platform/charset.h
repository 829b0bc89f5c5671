// Character-set conversion service: GB18030 (or GBK), UTF-8 and UTF-16.
//
// Thread contract: any thread. Each thread keeps its own converter for every
// pair of character sets it has used, so repeated calls pay no set-up cost and
// threads never share converter state; the converters are released when the
// thread ends.
//
// Bad input never fails a conversion: every byte sequence (or UTF-16 unit)
// that cannot be decoded, including one cut off at the end of the input, is
// replaced by one U+FFFD in the output, and decoding resumes right after it.
// A character the target cannot represent (only possible with GBK, or for a
// lone surrogate) is replaced the same way; GBK, which has no U+FFFD, gets "?".
// This keeps the valid rest of a text (a log line, an HTTP reply) instead of
// losing all of it for one bad byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

enum class Charset {
  kUtf8,
  kUtf16,    // native byte order, no byte-order mark
  kGB18030,  // the Chinese national standard; a superset of GBK
  kGBK,      // fallback where GB18030 is not installed
};

// True when the system can convert between `charset` and UTF-16.
QV_EXPORT bool IsCharsetAvailable(Charset charset);

// Narrow (UTF-8, GB18030 or GBK) to UTF-16. `out` is replaced. False only when
// the conversion is not available at all or `from` is kUtf16; `out` is then
// empty.
QV_EXPORT bool DecodeToUtf16(Charset from, std::string_view in, std::u16string& out);

// UTF-16 to narrow. Same results as DecodeToUtf16.
QV_EXPORT bool EncodeFromUtf16(Charset to, std::u16string_view in, std::string& out);

// Narrow to narrow in one pass (same result as going through UTF-16).
QV_EXPORT bool Transcode(Charset from, Charset to, std::string_view in, std::string& out);

}  // namespace qv::platform
