// libQVUiTray64.so: the calendar's tray icon (platform/tray_icon.h), whose
// left and right clicks are posted as 2026 and 2027 to the window that
// HookStart named.
#include "QVUiTray64/QVUiTray64.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray_icon.h"
#include "platform/window_endpoint.h"

namespace {

using qv::platform::RemoteWindow;
using qv::platform::TrayIcon;
using qv::platform::TrayIconOptions;

constexpr uint32_t kActivate = 2026;
constexpr uint32_t kContextMenu = 2027;

std::mutex g_mu;
std::string g_window;  // where clicks go; guarded by g_mu
// Made and destroyed on the caller's thread of HookStart/HookEnd; declared
// after what its thread uses, so unloading stops that thread first.
std::unique_ptr<TrayIcon> g_icon;

void Report(uint32_t message) {
  std::string window;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    window = g_window;
  }
  // Posted, not sent: the window's owner may be removing this very icon.
  if (auto w = RemoteWindow::Find(window)) w->Post(message, 0, 0);
}

// A small desk calendar: a white sheet with a red band and two rings, and a
// grid of day marks. ARGB32, each pixel in network byte order.
std::vector<uint8_t> CalendarPixels(int n) {
  std::vector<uint8_t> px(static_cast<size_t>(n) * n * 4, 0);
  auto put = [&](int x, int y, uint32_t argb) {
    uint8_t* p = &px[(static_cast<size_t>(y) * n + x) * 4];
    p[0] = argb >> 24, p[1] = argb >> 16, p[2] = argb >> 8, p[3] = argb;
  };
  const int left = n / 8, right = n - n / 8 - 1, top = n / 8, bottom = n - n / 16 - 1, band = top + n / 4;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const bool edge = x == left || x == right || y == top || y == bottom;
      put(x, y, edge ? 0xff5a5a5a : y < band ? 0xffd23c32 : 0xffffffff);
    }
  }
  for (int ring : {left + (right - left) / 3, left + 2 * (right - left) / 3}) {
    for (int y = top - n / 16; y < top + n / 16 + 1; ++y) put(ring, y, 0xff5a5a5a);
  }
  const int cell = (right - left) / 5;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      const int x = left + cell / 2 + col * cell + cell / 2, y = band + cell / 2 + row * cell + cell / 3;
      if (x < right && y < bottom) put(x, y, row == 1 && col == 2 ? 0xffd23c32 : 0xff5a5a5a);
    }
  }
  return px;
}

}  // namespace

int HookStart(const char* window_class) {
  if (window_class == nullptr || window_class[0] == '\0') return 0;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_window = window_class;
  }
  if (g_icon != nullptr) return 1;  // already shown: the clicks go to the new window
  TrayIconOptions options;
  options.id = "qelvan-calendar";
  options.title = reinterpret_cast<const char*>(u8"日历");
  options.icon_name = "x-office-calendar";
  options.pixmap_width = options.pixmap_height = 32;
  options.pixmap_argb = CalendarPixels(32);
  options.on_activate = [] { Report(kActivate); };
  options.on_context_menu = [] { Report(kContextMenu); };
  std::string why;
  g_icon = TrayIcon::Create(std::move(options), &why);
  if (g_icon == nullptr) {
    std::fprintf(stderr, "QVUiTray64: no tray icon: %s\n", why.c_str());
    return 0;
  }
  return 1;
}

int HookEnd() {
  if (g_icon == nullptr) return 0;
  g_icon.reset();
  return 1;
}
