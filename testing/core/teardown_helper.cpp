// A process that leaves the message manager busy when it ends: observers
// still attached, a delayed post waiting for its timer, a post never
// delivered. Unloading the core library must log each registration's
// release and end cleanly.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "QVLog/QVLog.h"
#include "platform/event_loop.h"

namespace {

struct Silent : IMessageObserver {
  int OnNotify(int, QVLib::MessageArgs*) override { return 0; }
};

}  // namespace

// With the argument "modules": loads the start-mode-0 modules of the program
// directory's Module.xml, stops as a host does (SetUIDestroyed, AppExit, one
// pass of the loop, UnloadModules), prints "unmapped" for each module file
// named after that which is no longer in the process, and ends.
int StopWithModules(int argc, char** argv) {
  IMessageManager* bus = AfxGetMessageManager();
  if (bus == nullptr) return 2;
  AfxGetModuleMgr()->LoadModules(0);
  auto loop = qv::platform::EventLoop::ForCurrentThread();
  loop->RunPending();  // the modules' delayed posts now wait on their timers
  bus->SetUIDestroyed(true);
  AfxGetDataMgr()->AppExit();
  loop->RunPending();
  AfxGetModuleMgr()->UnloadModules();
  for (int i = 2; i < argc; ++i) {
    std::printf("%s\n", ::dlopen(argv[i], RTLD_NOW | RTLD_NOLOAD) == nullptr ? "unmapped" : "still mapped");
  }
  std::fflush(stdout);
  return 0;  // the core library's unload follows
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "modules") return StopWithModules(argc, argv);
  ResetLogLevel(0);
  IMessageManager* bus = AfxGetMessageManager();
  if (bus == nullptr) return 2;
  static Silent a, b;
  bus->AttachMessage("teardown.one", &a, 0);
  bus->AttachMessage("teardown.one", &b, 1);
  bus->AttachMessage("teardown.two", &a, 0);
  QVLib::MessageArgs args{QVLib::Variant(std::string("still waiting")), QVLib::Variant(7)};
  bus->PostNotify("teardown.one", 1, 60000, &args);
  qv::platform::EventLoop::ForCurrentThread()->RunPending();  // the delayed post now waits on its timer
  bus->PostNotify("teardown.one", 2, 0, &args);                // queued, never run
  return 0;
}
