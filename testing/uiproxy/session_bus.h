// Test support for the tray icon: a private D-Bus session bus and a tray
// watcher on it, so tests never touch the user's desktop.
//
// PrivateSessionBus starts `dbus-daemon --session` on a fresh address and
// stops it when destroyed. TestTrayWatcher owns "org.kde.StatusNotifierWatcher"
// on that bus, records the items that register, and calls and reads them as a
// panel would. Everything runs on the calling thread (the watcher's bus is
// served while its calls wait).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct sd_bus sd_bus;

namespace qv::testing {

// A client connection to the bus at `address`, or null; the caller owns it
// (sd_bus_flush_close_unref).
sd_bus* ConnectToBus(const std::string& address);

class PrivateSessionBus {
 public:
  // Null with *why set when dbus-daemon is missing or does not start.
  static std::unique_ptr<PrivateSessionBus> Start(std::string* why);
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus() = default;
  int64_t pid_ = -1;
  std::string address_;
};

class TestTrayWatcher {
 public:
  // Connects to `address`; with `own_name` it becomes the tray watcher.
  static std::unique_ptr<TestTrayWatcher> Connect(const std::string& address, bool own_name = true);
  ~TestTrayWatcher();

  // Waits up to `ms` for the next item registration; its service name.
  bool WaitRegistered(int ms, std::string* service);
  // Calls a method of the item ("Activate", "ContextMenu": two ints 0, 0).
  bool CallItem(const std::string& service, const char* method);
  // A string property of the item; empty when it cannot be read.
  std::string StringProperty(const std::string& service, const char* name);
  // Width, height and byte count of the item's first icon pixmap.
  bool FirstPixmap(const std::string& service, int* width, int* height, size_t* bytes);
  // Waits up to `ms` until nobody owns `service` any more.
  bool WaitGone(const std::string& service, int ms);

  struct State;

 private:
  TestTrayWatcher() = default;
  std::unique_ptr<State> state_;
};

}  // namespace qv::testing
