// QVLib::UrlEncode: percent-encoding of URL parts.
//
// Thread contract: any thread; no state. Each function clears `out`, writes
// the result into it and returns 1.
//
// Byte classes: unreserved A-Z a-z 0-9 ! ' ( ) * - . _ ~; sub-delimiters
// $ & + , / ; = ?; delimiters # : @ [ ]; unsafe 0x00-0x20, 0x7F-0xFF and
// " % < > \ ^ ` { | }. A "%" followed by two hexadecimal digits is an
// existing escape and is kept by both encoders; escapes are written as "%"
// and two upper-case hexadecimal digits.
#pragma once

#include <string>

#include "qv/export.h"

namespace QVLib::UrlEncode {

// Encodes the unsafe class only (for whole URLs).
QV_EXPORT int Encode(const std::string& text, std::string& out);
// Encodes everything but the unreserved class (for query values).
QV_EXPORT int EncodeQuery(const std::string& text, std::string& out);
// "%" and two hexadecimal digits (either case) become that byte, except that
// an escape of 0 stays as written; "+" becomes a space; everything else, a
// lone or cut-off "%" included, is copied. The input ends at its first NUL.
QV_EXPORT int Decode(const std::string& text, std::string& out);

}  // namespace QVLib::UrlEncode
