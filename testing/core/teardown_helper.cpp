// A process that leaves the message manager busy when it ends: observers
// still attached, a delayed post waiting for its timer, a post never
// delivered. Unloading the core library must log each registration's
// release and end cleanly.
#include "QVCore/IMessageManager.h"
#include "QVLog/QVLog.h"
#include "platform/event_loop.h"

namespace {

struct Silent : IMessageObserver {
  int OnNotify(int, QVLib::MessageArgs*) override { return 0; }
};

}  // namespace

int main() {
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
