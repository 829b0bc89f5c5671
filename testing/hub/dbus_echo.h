// A D-Bus method call for scale beside the call hub: an echo service on a
// private bus and a client that calls it, as a desktop program would call
// another over the session bus (client -> dbus-daemon -> service and back).
//
// Thread contract: each object on one thread. ServeDBusEcho runs on the
// calling thread until `stop_fd` turns readable (or closes) or the bus goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::testing {

// Owns the name "qv.test.Echo" on the bus at `address` and answers method
// "Echo" (bytes in, the same bytes out) of interface "qv.test.Echo" at
// "/qv/echo". Writes one byte to `ready_fd` once it serves. False when it
// could not connect or own the name.
bool ServeDBusEcho(const std::string& address, int ready_fd, int stop_fd);

class DBusEchoClient {
 public:
  static std::unique_ptr<DBusEchoClient> Connect(const std::string& address);
  ~DBusEchoClient();
  // One method call with `size` bytes; true when the same bytes came back.
  bool Call(const void* data, size_t size);

  struct State;

 private:
  DBusEchoClient() = default;
  std::unique_ptr<State> state_;
};

}  // namespace qv::testing
