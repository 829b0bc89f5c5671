/*
 * Implements the echo service and its client over sd-bus. ServeDBusEcho connects through
 * ConnectToBus and registers a vtable whose one method, Echo, returns its byte array unchanged. It
 * then takes the well-known name, writes a byte to ready_fd, and alternates sd_bus_process with a
 * poll on the bus and stop_fd. DBusEchoClient holds one connection in State, sends each Call
 * synchronously to that name, path and interface, and compares the bytes that come back.
 */
#include "testing/hub/dbus_echo.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "testing/uiproxy/session_bus.h"

namespace qv::testing {
namespace {

constexpr const char* kName = "qv.test.Echo";
constexpr const char* kPath = "/qv/echo";
constexpr const char* kInterface = "qv.test.Echo";

int Echo(sd_bus_message* m, void*, sd_bus_error*) {
  const void* data = nullptr;
  size_t size = 0;
  int r = sd_bus_message_read_array(m, 'y', &data, &size);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', data, size);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  // A return of 1 tells sd-bus the call was handled; a negative errno becomes an error reply.
  // Sending with a null bus uses the message's own bus.
  return r < 0 ? r : 1;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "ay", Echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

bool ServeDBusEcho(const std::string& address, int ready_fd, int stop_fd) {
  sd_bus* bus = ConnectToBus(address);
  if (bus == nullptr) return false;
  sd_bus_slot* slot = nullptr;
  bool ok = sd_bus_add_object_vtable(bus, &slot, kPath, kInterface, kVtable, nullptr) >= 0 &&
            sd_bus_request_name(bus, kName, 0) >= 0;
  const char one = 1;
  // The ready byte is written only after both registration and the name succeed, so the waiter can
  // call at once.
  if (ok && ::write(ready_fd, &one, 1) != 1) ok = false;
  while (ok) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    // A positive result means more work may be queued, so processing repeats before any wait.
    if (r > 0) continue;
    pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stop_fd, POLLIN, 0}};
    // A failed poll, such as EINTR, retries. Any event on stop_fd, including POLLHUP when it
    // closes, ends the loop.
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) break;
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return ok;
}

struct DBusEchoClient::State {
  sd_bus* bus = nullptr;
};

std::unique_ptr<DBusEchoClient> DBusEchoClient::Connect(const std::string& address) {
  sd_bus* bus = ConnectToBus(address);
  if (bus == nullptr) return nullptr;
  std::unique_ptr<DBusEchoClient> c(new DBusEchoClient());
  c->state_ = std::make_unique<State>();
  c->state_->bus = bus;
  return c;
}

DBusEchoClient::~DBusEchoClient() {
  if (state_ != nullptr && state_->bus != nullptr) sd_bus_flush_close_unref(state_->bus);
}

bool DBusEchoClient::Call(const void* data, size_t size) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool ok = sd_bus_message_new_method_call(state_->bus, &call, kName, kPath, kInterface, "Echo") >= 0 &&
            sd_bus_message_append_array(call, 'y', data, size) >= 0 &&
            sd_bus_call(state_->bus, call, 5 * 1000 * 1000, &error, &reply) >= 0;
  if (ok) {
    const void* back = nullptr;
    size_t n = 0;
    // The reply must match the request byte for byte, including its length.
    ok = sd_bus_message_read_array(reply, 'y', &back, &n) >= 0 && n == size && std::memcmp(back, data, size) == 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return ok;
}

}  // namespace qv::testing
