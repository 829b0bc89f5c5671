/*
 * Shows the tray icon by running a separate proxy process and talking to it through named windows.
 * Start creates the host window first, which binds the click messages to the callbacks, and only
 * then spawns the proxy. It polls until the proxy's window appears and asks it to install the
 * hook. The State holds the window and the proxy pid, which Start and the destructor share. The
 * destructor asks the proxy to remove the hook, then to quit, and reaps it.
 */
#include "host/tray_proxy.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "QVUIProxy/ProxyMessages.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/window_endpoint.h"

namespace qv::host {

using namespace qv::uiproxy;

namespace {
// How long the proxy may take to answer a command or to end after 3027.
constexpr int kCommandMs = 5000;
}  // namespace

struct TrayProxy::State {
  std::unique_ptr<platform::WindowEndpoint> window;
  int64_t pid = -1;

  // Finds the proxy window anew on every call. It returns the reply truncated to int, or -1 when
  // the window is missing or the send fails.
  int Command(uint32_t message) {
    auto proxy = platform::RemoteWindow::Find(kProxyClass);
    int64_t result = 0;
    return proxy != nullptr && proxy->Send(message, 0, 0, kCommandMs, &result) == 0 ? static_cast<int>(result) : -1;
  }

  // Quits the proxy and reaps it; kills it when it does not end in time.
  void EndProxy() {
    // A pid of -1 means no proxy is owned, so a second call does nothing.
    if (pid <= 0) return;
    Command(kMsgQuit);
    int code = 0;
    // A result of 0 means the proxy had not ended in time, so it is terminated and reaped. Ending
    // can therefore take up to two waits of kCommandMs after the command itself.
    if (platform::WaitChild(pid, kCommandMs, &code) == 0) {
      platform::TerminateProcess(pid);
      platform::WaitChild(pid, kCommandMs, &code);
    }
    pid = -1;
  }
};

TrayProxy::TrayProxy(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<TrayProxy> TrayProxy::Start(Events events, std::string* why, int timeout_ms) {
  auto s = std::make_unique<State>();
  int err = 0;
  s->window = platform::WindowEndpoint::Create(
      kHostClass,
      [events = std::move(events)](uint32_t message, uint64_t, int64_t) -> int64_t {
        if (message == kMsgTrayActivate && events.on_activate) events.on_activate();
        if (message == kMsgTrayContextMenu && events.on_context_menu) events.on_context_menu();
        return 1;
      },
      &err);
  // Failing here returns before any proxy is spawned, so a second host never starts a proxy of its
  // own.
  if (s->window == nullptr) {
    *why = err == EADDRINUSE ? "another host has the window QvMainDlg" : "cannot make the window QvMainDlg";
    return nullptr;
  }
  platform::SpawnOptions o;
  o.argv = {platform::ProgramDirectory() + kProxyProgram, kStartSwitch};
  s->pid = platform::Spawn(o);
  if (s->pid <= 0) {
    *why = "cannot start " + o.argv[0];
    return nullptr;
  }
  // The proxy says nothing when its window is up: look for it until then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (platform::RemoteWindow::Find(kProxyClass) != nullptr) break;
    int code = 0;
    // A timeout of 0 only polls. A result of 1 means the proxy has already ended and been reaped,
    // so the pid is cleared and nothing is left to end.
    if (platform::WaitChild(s->pid, 0, &code) == 1) {
      s->pid = -1;
      *why = "QVUIProxy ended at once (exit code " + std::to_string(code) + ")";
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The proxy window never appeared, so the quit command will likely go unanswered. EndProxy
      // then falls back to terminating the process.
      s->EndProxy();
      *why = "QVUIProxy did not make its window";
      return nullptr;
    }
    // With the default 10000 ms this makes at most about 2000 checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Any reply other than 1, including -1 when the send failed, counts as a refusal.
  if (s->Command(kMsgHookStart) != 1) {
    s->EndProxy();
    *why = "QVUIProxy did not take the command to show the icon";
    return nullptr;
  }
  // The constructor is private, which is why `new` is used here rather than make_unique.
  return std::unique_ptr<TrayProxy>(new TrayProxy(std::move(s)));
}

TrayProxy::~TrayProxy() {
  // The result is ignored: the proxy is ended either way.
  state_->Command(kMsgHookEnd);
  state_->EndProxy();
}

int64_t TrayProxy::proxy_pid() const { return state_->pid; }

}  // namespace qv::host
