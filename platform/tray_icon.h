// Tray icon service: an icon in the desktop panel's tray and its clicks.
//
// Linux panels show tray icons through the StatusNotifierItem protocol on the
// user's D-Bus session bus (KDE Plasma, the GNOME AppIndicator extension,
// Xfce, LXQt, waybar...). A TrayIcon owns the bus name
// "org.kde.StatusNotifierItem-<pid>-<n>", serves the item at
// "/StatusNotifierItem" and registers it with "org.kde.StatusNotifierWatcher";
// a watcher that appears later (a restarted panel) gets it again. The item's
// Activate (left click) and ContextMenu (right click) call the handlers; it
// disappears from the panel when the TrayIcon is destroyed (the bus name is
// released, which is how watchers learn that an item went away).
//
// D-Bus client: sd-bus of libsystemd (maintained, in every Debian system,
// small, no main loop of its own to adopt). This file is built into the tray
// hook library only, so no other library depends on libsystemd.
//
// Thread contract: Create and the destructor on one thread; the handlers run
// on the icon's own thread, one at a time, and must not destroy the icon.
//
// Ownership: the icon owns its bus connection and its thread; the destructor
// stops and joins the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::platform {

struct TrayIconOptions {
  std::string id;         // stable application id ("qelvan-calendar")
  std::string title;      // the name shown with the icon (UTF-8)
  std::string icon_name;  // a freedesktop icon theme name ("x-office-calendar")
  // The picture for panels without that theme icon: ARGB32 pixels, row by
  // row, each pixel in network byte order (as the protocol carries them).
  int pixmap_width = 0;
  int pixmap_height = 0;
  std::vector<uint8_t> pixmap_argb;
  std::function<void()> on_activate;
  std::function<void()> on_context_menu;
};

class TrayIcon {
 public:
  // Null when there is no session bus or no tray watcher on it (*why, when
  // given, says which); nothing is left behind then.
  static std::unique_ptr<TrayIcon> Create(TrayIconOptions options, std::string* why = nullptr);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The bus name the item is known by.
  const std::string& service_name() const;

  struct State;

 private:
  explicit TrayIcon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::platform
