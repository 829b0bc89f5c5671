// Any byte stream a peer writes to a cross-process window (length-prefixed
// frames, whole or cut, of any size and kind) is either served or ends that
// connection: every reply is one 8-byte result, the window never crashes,
// and it keeps answering a well-formed send afterwards.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/local_endpoint.h"
#include "platform/window_endpoint.h"

namespace {

using namespace qv::platform;

const std::string& WindowClass() {
  static const std::string name = "fuzz-window-" + std::to_string(::getpid());
  return name;
}

// The window's owner: a thread running its loop for the whole run. Returns
// once the window exists.
void StartOwner() {
  static bool started = [] {
    std::promise<bool> ready;
    std::future<bool> made = ready.get_future();
    std::thread([&ready] {
      auto loop = EventLoop::ForCurrentThread();
      auto window = WindowEndpoint::Create(WindowClass(), [](uint32_t m, uint64_t w, int64_t l) -> int64_t {
        return static_cast<int64_t>(m ^ w) + l;
      });
      ready.set_value(window != nullptr);
      if (window != nullptr) loop->Run();
    }).detach();
    return made.get();
  }();
  if (!started) std::abort();
}

}  // namespace

// Each input's connection is let go by the window's thread just after the
// input's last reply, so the per-input leak check would count what that
// thread still holds. Leaks of the endpoint are
// checked by its tests under ASan; this target looks for crashes, overruns
// and hangs.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOwner();
  LocalConnection conn;
  if (conn.Connect("wnd." + WindowClass(), 10000) != 0) std::abort();
  conn.Write(data, size, 10000);
  ::shutdown(conn.NativeHandle(), SHUT_WR);  // the window sees the end of the stream
  std::vector<uint8_t> reply;
  int rc;
  while ((rc = conn.ReadFrame(&reply, 64, 10000)) == 0) {
    if (reply.size() != 8) std::abort();
  }
  if (rc == ETIMEDOUT) std::abort();  // the window hung on a cut frame

  auto w = RemoteWindow::Find(WindowClass());
  int64_t r = 0;
  if (w == nullptr || w->Send(7, 5, 1, 10000, &r) != 0 || r != (7 ^ 5) + 1) std::abort();
  return 0;
}
