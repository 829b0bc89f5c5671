// qvcal's horoscope view (option --star): the user's sign with its date range
// and today's horoscope lines, as the panel's constellation area shows them.
//
// Thread contract: the UI thread (the thread that runs the event loop).
#pragma once

#include <string>

#include "QVLib/Variant.h"

namespace qvcal {

// "摩羯座 (12.22-01.20)\n", then each horoscope line in key order when `ok`;
// "" for an unknown sign. GB18030 in and out.
std::string RenderStar(const std::string& sign, const std::string& range, int ok, const QVLib::IntStringMap& lines);

enum class StarResult {
  kShown,        // the sign is known: `text` holds what to print
  kUnknownSign,  // the stored sign is no sign of the zodiac
  kUnavailable,  // the module or the message manager is not there
};

// Asks "modconstellation" for the user's sign and the horoscope of
// (year, month, day) and runs the calling thread's event loop until the
// lines arrive (at most `timeoutMs`). When the sign is known, `text` is the
// sign line and the lines, or only the sign line when the horoscope could
// not be had.
StarResult FetchStar(int year, int month, int day, unsigned timeoutMs, std::string& text);

}  // namespace qvcal
