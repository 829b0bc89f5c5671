// QVUIProxy: hosts the tray hook library on behalf of the host program.
//
// The host starts it with "/start", finds its window "QVUIProxyDlg" and sends
// it 3025 (install the hook), 3026 (remove it) and 3027 (quit). The hook
// reports its events to that window as 2026 and 2027; each is forwarded to
// the host's window "QvMainDlg" with both parameters 0, and the proxy waits
// until the host has handled it (while waiting it still answers the host's
// own sends, so a host that sends 3026 from inside its handler goes on).
//
// Exit codes: 0 without "/start" or when the window cannot be made (another
// proxy has it); 1 after 3027 or after a forward that found no host window;
// 0 after a session end (SIGTERM), which removes the hook first.
//
// One thread runs the window; the hook library and the window's socket
// readers have threads of their own that only queue work for it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "QVUIProxy/ProxyMessages.h"
#include "QVUiTray64/QVUiTray64.h"
#include "platform/event_loop.h"
#include "platform/termination_watch.h"
#include "platform/window_endpoint.h"

namespace {

using namespace qv::uiproxy;
using qv::platform::EventLoop;
using qv::platform::RemoteWindow;
using qv::platform::TerminationWatch;
using qv::platform::WindowEndpoint;

// Only the arguments are searched: the program's own path may well contain
// "/start" (a proxy installed under /opt/qv/startup/ must not run by itself).
bool HasStartSwitch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], kStartSwitch) != nullptr) return true;
  }
  return false;
}

class Proxy {
 public:
  int Run() {
    loop_ = EventLoop::ForCurrentThread();
    // A session end asks as query-end-session does: the hook goes first.
    auto watch = TerminationWatch::Start([loop = loop_, this] {
      loop->Post([this] {
        if (destroyed_) return;
        OnMessage(kMsgQueryEndSession);
        loop_->Quit(0);
      });
    });
    window_ = WindowEndpoint::Create(kProxyClass,
                                     [this](uint32_t msg, uint64_t, int64_t) { return OnMessage(msg); });
    if (window_ == nullptr) return 0;
    const int code = loop_->Run();
    // The window goes after the loop, so a command that ended the loop still
    // gets its answer; later messages find no window.
    window_.reset();
    return code;
  }

 private:
  int64_t OnMessage(uint32_t msg) {
    if (destroyed_) return 0;
    switch (msg) {
      case kMsgInitDialog:
        return 1;
      case kMsgHookStart:
        HookStart(kProxyClass);
        return 1;
      case kMsgHookEnd:
      case kMsgQueryEndSession:
        HookEnd();
        return 1;
      case kMsgTrayActivate:
      case kMsgTrayContextMenu:
        Forward(msg);
        return 1;
      case kMsgQuit:
        Destroy(1);
        return 1;
      case kMsgDestroy:
      default:
        return 0;
    }
  }

  void Forward(uint32_t msg) {
    std::shared_ptr<RemoteWindow> host = RemoteWindow::Find(kHostClass);
    if (host == nullptr) {
      // The host has ended: take the hook away and end too.
      HookEnd();
      Destroy(1);
      return;
    }
    host_ = host;  // a nested forward may replace it; this one keeps its own
    int64_t ignored = 0;
    host->Send(msg, 0, 0, -1, &ignored);
  }

  // The window stops handling messages now and goes when the loop has ended.
  void Destroy(int exit_code) {
    destroyed_ = true;
    loop_->Quit(exit_code);
  }

  std::shared_ptr<EventLoop> loop_;
  std::unique_ptr<WindowEndpoint> window_;
  std::shared_ptr<RemoteWindow> host_;  // the host window of the last forward
  bool destroyed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (!HasStartSwitch(argc, argv)) return 0;
  Proxy proxy;
  return proxy.Run();
}
