#include "host/host_runtime.h"

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "QVLog/QVLog.h"
#include "platform/event_loop.h"

namespace qv::host {

HostRuntime::HostRuntime() = default;

HostRuntime::~HostRuntime() { Stop(); }

bool HostRuntime::Start(const std::string& source, std::optional<int> logLevel) {
  if (started_) return true;
  LogInit(source);
  // After LogInit, which sets the level from the settings.
  if (logLevel) ResetLogLevel(*logLevel);
  if (AfxGetMessageManager() == nullptr) return false;
  loop_ = platform::EventLoop::ForCurrentThread();
  if (!loop_) return false;
  AfxGetModuleMgr()->LoadModules(0);
  started_ = true;
  return true;
}

int HostRuntime::Run() { return loop_ ? loop_->Run() : -1; }

void HostRuntime::Quit(int code) {
  if (loop_) loop_->Quit(code);
}

void HostRuntime::Stop() {
  if (!started_) return;
  started_ = false;
  AfxGetMessageManager()->SetUIDestroyed(true);
  AfxGetDataMgr()->AppExit();
  // Notifications still queued hold values made by the modules (their
  // destructors are the modules' code): drop them while the modules are loaded.
  if (loop_) loop_->RunPending();
  AfxGetModuleMgr()->UnloadModules();
}

}  // namespace qv::host
