// The host side of the tray proxy: what a host program does to show the
// calendar's tray icon through QVUIProxy.
//
// Start owns the window "QvMainDlg" on the calling thread's event loop,
// starts "QVUIProxy /start" from the program folder, waits for its window
// "QVUIProxyDlg" and sends it 3025 (install the hook). The proxy then sends
// each click on the icon to "QvMainDlg" as 2026 (left) or 2027 (right); the
// handlers run on this thread while it runs its loop. The destructor sends
// 3026 (remove the hook) and 3027 (quit) and waits for the proxy to end.
//
// Thread contract: UI thread only (the thread whose loop serves "QvMainDlg").
// Ownership: the helper owns the window and the proxy process it started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::host {

class TrayProxy {
 public:
  struct Events {
    std::function<void()> on_activate;      // 2026: left click on the icon
    std::function<void()> on_context_menu;  // 2027: right click on the icon
  };
  // Null, with *why set, when "QvMainDlg" is taken, the proxy cannot be
  // started, or its window does not appear within `timeout_ms`; a proxy
  // started then is ended again.
  static std::unique_ptr<TrayProxy> Start(Events events, std::string* why, int timeout_ms = 10000);
  ~TrayProxy();
  TrayProxy(const TrayProxy&) = delete;
  TrayProxy& operator=(const TrayProxy&) = delete;

  int64_t proxy_pid() const;

  struct State;

 private:
  explicit TrayProxy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::host
