// CMessageManager: the named-message bus behind IMessageManager.
//
// Deliveries from other threads travel through the relay, an event target on
// the loop of the thread that first asked for the manager (the UI thread).
// The registry, the timer table and the timer counter are touched on the UI
// thread only, as the interface's thread contract demands, and are not
// locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVCore/IMessageManager.h"

namespace qv::platform {
class EventTarget;
}

namespace qv::core {

// One registration; owned by the manager.
struct Message_Observer {
  IMessageObserver* observer;
  int priority;
};

class CMessageManager final : public IMessageManager {
 public:
  CMessageManager();
  ~CMessageManager() override;

  // Creates the relay on the calling thread's loop on first use; false when
  // that is not possible (the next call tries again).
  bool EnsureRelay();
  // Destroys the relay: queued and delayed deliveries are dropped.
  void DestroyRelay();
  // UI thread: drops the delayed posts still waiting for their timers, with
  // their arguments, whose values may be of a module's own types (their
  // copy and destruction code is the module's). Called before the modules
  // are unloaded; the relay stays.
  void DropDelayedPosts();

  void AttachMessage(const std::string& name, IMessageObserver* observer, int priority) override;
  void DetachMessage(const std::string& name, IMessageObserver* observer) override;
  void GetObservers(const std::string& name, std::vector<IMessageObserver*>& out) override;
  void SendNotify(const std::string& name, int method, QVLib::MessageArgs* args) override;
  int PostNotify(const std::string& name, int method, unsigned int delay_ms, const QVLib::MessageArgs* args) override;
  void SetUIDestroyed(bool destroyed) override;
  void Notify(const std::string& name, int method, QVLib::MessageArgs* args) override;

  // For tests, on the UI thread: the identifier the next delayed post takes,
  // and the identifiers of delayed posts still waiting.
  uint32_t NextTimerId() const { return next_timer_id_; }
  std::vector<uint32_t> PendingTimerIds() const {
    std::vector<uint32_t> ids;
    for (const auto& entry : timers_) ids.push_back(entry.first);
    return ids;
  }

 private:
  // A posted delivery on its way to the UI thread, owning a copy of the
  // arguments (none when the poster passed none).
  struct RelayRecord {
    std::string name;
    int method = 0;
    uint32_t delay = 0;
    bool has_args = false;
    QVLib::MessageArgs args;
    QVLib::MessageArgs* Args() { return has_args ? &args : nullptr; }
  };
  void OnPosted(RelayRecord record);
  void OnTimer(uint32_t id);
  void RunUIRequest(QVLib::MessageArgs* args, bool run);

  const std::thread::id ui_thread_;
  std::atomic<bool> ui_destroyed_{false};
  std::map<std::string, std::list<std::unique_ptr<Message_Observer>>, std::less<>> registry_;

  std::mutex relay_lock_;  // serialises relay creation and destruction
  std::atomic<platform::EventTarget*> relay_{nullptr};
  std::map<uint32_t, RelayRecord> timers_;
  uint32_t next_timer_id_ = 100;
};

// The process's message manager (the core library's static instance).
CMessageManager& MessageManager();

}  // namespace qv::core
