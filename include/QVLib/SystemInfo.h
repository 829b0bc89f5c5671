// QVLib::utility system queries: the OS version, the desktop (full-screen
// test, bringing a window forward, opening URLs), starting a command in a
// directory, loading pictures, and the browser facts kept in the registry
// store. The string helpers of QVLib::utility are in QVLib/Utility.h.
//
// Thread contract: any thread. The only state is the cached OS version,
// computed on first use (threads racing there compute the same value).
// Nothing throws or logs. Results are owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv/export.h"

namespace QVLib::utility {

// True on every Linux: the features callers test for with this (Vista-era
// shell and security) are all present. `major` and `minor` (each optional)
// receive the kernel release numbers ("6.1.0-13" gives 6 and 1).
QV_EXPORT bool IsVistaOrHigher(uint32_t* major = nullptr, uint32_t* minor = nullptr);

// 1 when a full-screen program covers the primary screen. The back end owns
// no screen here and answers 0 (no full-screen program known).
QV_EXPORT int IsFullScreen();

// A window of the host program; opaque here.
using WindowHandle = void*;

// Bringing a window forward belongs to the host's window system; nothing to
// do in the back end.
QV_EXPORT void ForceBringToTop(WindowHandle window);

// Opens the URL. With `use_default`, first through the desktop's opener
// (xdg-open), then in a web browser; without it, the other order. True only
// when the first attempt succeeded; the fallback's result is not reported.
QV_EXPORT bool OpenUrl(const std::string& url, bool use_default = true);

// A started process: its pid; -1 when none.
using ProcessHandle = intptr_t;

// Runs directory + "/" + command (no separator added when the directory
// already ends in "/" or "\"; the command alone when the directory is empty)
// with that directory as current directory. The joined command line may be at
// most 1023 bytes; a longer one is refused rather than cut. With `wait`,
// returns once the process has ended. Returns the process (its pid), or -1
// when it cannot be started. Without `wait` the process is reaped in the
// background; the handle needs no closing.
QV_EXPORT ProcessHandle win32exec(const std::string& command, const std::string& directory, bool wait);

// A 24-bit device-independent bitmap: blue, green, red per pixel, rows padded
// to 4 bytes, the bottom row first (what QVLib::DIBINFO describes).
struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits_per_pixel = 24;
  uint32_t stride = 0;  // bytes per row
  std::vector<uint8_t> bits;
};

// Reads a PNG, JPEG or BMP file (recognised by content) into a bitmap. Null
// on any failure: missing, unreadable, truncated or damaged file, not a
// picture, or larger than 16 Mi pixels.
QV_EXPORT std::unique_ptr<Bitmap> LoadAnImage(const std::string& path);

// "Version" under HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Internet Explorer"
// in the registry store; empty when absent.
QV_EXPORT std::string GetIEVersion();

// 1 when GetIEVersion() compares, as text, at least "9".
QV_EXPORT int IsIE9OrHigher();

// The default value under HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\IEXPLORE.EXE"; when it
// holds "~" (a short name), the "Path" value of that key without its last
// character, followed by "/IEXPLORE.EXE". Empty when no such file exists.
QV_EXPORT std::string GetIECurrentPath();

}  // namespace QVLib::utility
