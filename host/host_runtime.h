// The start and stop sequence of a host program: the calls every host makes
// into the system, in their order. The reference host and the integration
// tests use it; a host adds its own user interface between Start and Stop.
//
// Thread contract: Start, Run and Stop on the UI thread, the thread that
// loaded libQVCore.so. Quit from any thread.
//
// Ownership: the runtime owns nothing of the system; it holds the UI
// thread's event loop so that other threads can end Run.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qv::platform {
class EventLoop;
}

namespace qv::host {

class HostRuntime {
 public:
  HostRuntime();
  // Stops the system if Start succeeded and Stop was not called.
  ~HostRuntime();
  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  // LogInit(source); then ResetLogLevel(logLevel) when given, so that the
  // start-up lines are logged at that level too; the first
  // AfxGetMessageManager, which ties relayed deliveries to this thread;
  // LoadModules(0), which also learns which modules serve which data
  // objects on demand. False, with nothing loaded, when the message manager
  // cannot be had.
  bool Start(const std::string& source, std::optional<int> logLevel = std::nullopt);
  // Runs this thread's event loop (every observer call happens in it) until
  // Quit; returns the Quit code, or -1 before a successful Start.
  int Run();
  // Ends Run with `code` once what is queued before it has run.
  void Quit(int code);
  // SetUIDestroyed(true) (later deliveries are dropped), AppExit of the data
  // manager (exit hooks while the modules are still loaded), one pass of the
  // event loop (what is queued is dropped while the modules that made it are
  // still loaded), UnloadModules.
  // Only the first call after a successful Start acts.
  void Stop();

 private:
  std::shared_ptr<platform::EventLoop> loop_;
  bool started_ = false;
};

}  // namespace qv::host
