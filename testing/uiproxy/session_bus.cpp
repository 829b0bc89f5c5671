/*
 * Starts a private dbus-daemon and plays the tray watcher on it. PrivateSessionBus::Start spawns
 * the daemon with its stdout on a pipe and takes the first printed line as the bus address; the
 * destructor stops the daemon with SIGTERM, then SIGKILL. TestTrayWatcher::Connect opens two
 * connections: one owns the watcher name and is served on its own thread, where OnRegister queues
 * service names under a mutex for WaitRegistered; the other carries the test's calls and is only
 * served while WaitGone waits. An eventfd stops the serving thread before the connections are
 * closed.
 */
#include "testing/uiproxy/session_bus.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace qv::testing {

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::Start(std::string* why) {
  // Checked first so a missing daemon yields a readable reason instead of a spawn failure.
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
    *why = "dbus-daemon is not installed (scripts/deps.sh installs it)";
    return nullptr;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  platform::SpawnOptions o;
  o.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
  // --print-address=1 makes the daemon write its address to this pipe end.
  o.std_out = fds[1];
  std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus());
  bus->pid_ = platform::Spawn(o);
  ::close(fds[1]);
  // The daemon prints its address once it listens.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop ends on a failed spawn (pid_ not positive), a complete line, or after 10 s; closing
  // our write end above lets a read return 0 once the daemon exits, and the 1 s poll keeps the
  // deadline checked.
  while (bus->pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // On failure `bus` is destroyed here, and its destructor stops a daemon that did start.
  if (line.find('\n') == std::string::npos) {
    *why = "dbus-daemon did not start";
    return nullptr;
  }
  bus->address_ = line.substr(0, line.find('\n'));
  return bus;
}

PrivateSessionBus::~PrivateSessionBus() {
  // SIGTERM gets up to 10 s; any WaitChild result other than 1 is taken as still running, so
  // SIGKILL follows.
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    int code;
    if (platform::WaitChild(pid_, 10000, &code) != 1) {
      ::kill(static_cast<pid_t>(pid_), SIGKILL);
      platform::WaitChild(pid_, 10000, &code);
    }
  }
}

struct TestTrayWatcher::State {
  sd_bus* bus = nullptr;     // the watcher's connection, served on `thread`
  sd_bus* client = nullptr;  // the panel's calls, made on the test's thread
  sd_bus_slot* slot = nullptr;
  int stop_fd = -1;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> registered;  // guarded by mu

  // Writing to the eventfd wakes Serve's poll, so the thread has ended before the connection it
  // serves is closed.
  ~State() {
    if (thread.joinable()) {
      uint64_t one = 1;
      (void)!::write(stop_fd, &one, sizeof one);
      thread.join();
    }
    sd_bus_slot_unref(slot);
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    if (client != nullptr) sd_bus_flush_close_unref(client);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Runs on the serving thread; the name is copied into the queue under `mu` before waiters are
  // woken, and the method replies with no values.
  static int OnRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    State* s = static_cast<State*>(userdata);
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->registered.emplace_back(service);
    }
    s->cv.notify_all();
    return sd_bus_reply_method_return(m, "");
  }

  // A positive sd_bus_process result means a message was handled and more may wait, so it loops
  // without polling; only when idle does it poll the bus and the stop fd for at most 1 s. A bus
  // error or a stop request ends the thread.
  void Serve() {
    for (;;) {
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) return;
      if (r > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  // Serves the client connection until `done` or `ms` pass.
  template <typename Done>
  bool ServeClientUntil(int ms, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      // Same pattern as Serve, but `done` is rechecked after each handled message; false on a bus
      // error or when the deadline passes.
      int r = sd_bus_process(client, nullptr);
      if (r < 0) return false;
      if (r > 0) continue;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      sd_bus_wait(client, static_cast<uint64_t>(left.count()));
    }
    return true;
  }
};

namespace {
const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", TestTrayWatcher::State::OnRegister, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

sd_bus* ConnectToBus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Bus-client mode makes sd_bus_start say Hello, so the connection gets a unique name and can own
  // names and make calls.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

std::unique_ptr<TestTrayWatcher> TestTrayWatcher::Connect(const std::string& address, bool own_name) {
  auto s = std::make_unique<State>();
  s->bus = ConnectToBus(address);
  s->client = ConnectToBus(address);
  s->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  // On failure `s` is destroyed with whatever was opened; no thread has started yet, so nothing is
  // joined.
  if (s->bus == nullptr || s->client == nullptr || s->stop_fd < 0) return nullptr;
  if (own_name) {
    if (sd_bus_add_object_vtable(s->bus, &s->slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                 kWatcherVtable, s.get()) < 0 ||
        sd_bus_request_name(s->bus, "org.kde.StatusNotifierWatcher", 0) < 0)
      return nullptr;
  }
  State* raw = s.get();
  // The raw pointer stays valid because State lives until the watcher is destroyed, and its
  // destructor joins this thread first.
  s->thread = std::thread([raw] { raw->Serve(); });
  std::unique_ptr<TestTrayWatcher> w(new TestTrayWatcher());
  w->state_ = std::move(s);
  return w;
}

TestTrayWatcher::~TestTrayWatcher() = default;

bool TestTrayWatcher::WaitRegistered(int ms, std::string* service) {
  // The predicate copes with spurious wakeups; registrations come out once each, in arrival order.
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !state_->registered.empty(); }))
    return false;
  *service = state_->registered.front();
  state_->registered.pop_front();
  return true;
}

bool TestTrayWatcher::CallItem(const std::string& service, const char* method) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Both int arguments are 0; the reply is ignored, only whether the call succeeded counts.
  int r = sd_bus_call_method(state_->client, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                             &error, nullptr, "ii", 0, 0);
  sd_bus_error_free(&error);
  return r >= 0;
}

std::string TestTrayWatcher::StringProperty(const std::string& service, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  int r = sd_bus_get_property_string(state_->client, service.c_str(), "/StatusNotifierItem",
                                     "org.kde.StatusNotifierItem", name, &error, &value);
  sd_bus_error_free(&error);
  std::string out = r >= 0 && value != nullptr ? value : "";
  // The string is allocated by sd-bus and released with free.
  free(value);
  return out;
}

bool TestTrayWatcher::FirstPixmap(const std::string& service, int* width, int* height, size_t* bytes) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_get_property(state_->client, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "IconPixmap", &error, &reply, "a(iiay)");
  sd_bus_error_free(&error);
  bool ok = false;
  const void* data = nullptr;
  // Only the first element of the pixmap array is read; `bytes` receives the length of its byte
  // array.
  if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0 &&
      sd_bus_message_enter_container(reply, 'r', "iiay") > 0 && sd_bus_message_read(reply, "ii", width, height) > 0 &&
      sd_bus_message_read_array(reply, 'y', &data, bytes) >= 0)
    ok = true;
  sd_bus_message_unref(reply);
  return ok;
}

bool TestTrayWatcher::WaitGone(const std::string& service, int ms) {
  // Listen for the name's owner change first, then ask whether it is owned,
  // so a release between the two is not missed.
  bool gone = false;
  sd_bus_slot* match = nullptr;
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      service + "'";
  auto on_change = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    const char *name, *old_owner, *new_owner;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner[0] == '\0')
      *static_cast<bool*>(userdata) = true;
    return 0;
  };
  if (sd_bus_add_match(state_->client, &match, rule.c_str(), on_change, &gone) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // `has` starts at 1 so a failed NameHasOwner call falls through to waiting for the signal.
  int has = 1;
  int r = sd_bus_call_method(state_->client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error, &reply, "s", service.c_str());
  if (r >= 0) sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  // An already unowned name returns at once; otherwise the client is served until the callback
  // sets `gone`, which lives on this stack, so the match slot is released before returning.
  const bool ok = (r >= 0 && !has) || state_->ServeClientUntil(ms, [&] { return gone; });
  sd_bus_slot_unref(match);
  return ok;
}

}  // namespace qv::testing
