// Second process of the cross-process window tests: owns the window of class
// argv[1] on its main thread's loop and answers
//   100  -> wparam + lparam
//   101  -> sends 200 (wparam, lparam) back to class argv[2] from inside the
//           handler and returns that result + 1
//   102  -> posts 201 (wparam, 0) to class argv[2], returns 7
//   199  -> ends the program with exit code wparam
// It writes "R" to standard output once the window exists ("E" when the
// class is taken).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/event_loop.h"
#include "platform/window_endpoint.h"

using qv::platform::EventLoop;
using qv::platform::RemoteWindow;
using qv::platform::WindowEndpoint;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string back_class = argv[2];
  auto loop = EventLoop::ForCurrentThread();
  auto window = WindowEndpoint::Create(argv[1], [&](uint32_t msg, uint64_t w, int64_t l) -> int64_t {
    switch (msg) {
      case 100:
        return static_cast<int64_t>(w) + l;
      case 101: {
        auto host = RemoteWindow::Find(back_class);
        int64_t r = -1;
        if (host == nullptr || host->Send(200, w, l, 10000, &r) != 0) return -1;
        return r + 1;
      }
      case 102: {
        auto host = RemoteWindow::Find(back_class);
        return host != nullptr && host->Post(201, w, 0) == 0 ? 7 : -1;
      }
      case 199:
        loop->Quit(static_cast<int>(w));
        return 0;
      default:
        return -2;
    }
  });
  (void)!::write(1, window ? "R" : "E", 1);
  if (window == nullptr) return 3;
  return loop->Run();
}
