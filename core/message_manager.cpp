/*
 * Implements the message bus. Observers registered by name and priority are called in list order
 * by Notify, on the UI thread. SendNotify blocks a non-UI caller through relay->Send. PostNotify
 * copies its arguments into a RelayRecord and queues OnPosted, which either notifies at once or
 * parks the record in timers_ under a fresh id until OnTimer extracts it. A reserved name and
 * method carry a heap UIRunRecord that RunUIRequest owns, then runs or deletes. The ui_destroyed_
 * flag turns every delivery into a logged drop.
 */
#include "core/message_manager.h"

#include <utility>

#include "QVLog/QVLog.h"
#include "core/core_log.h"
#include "platform/event_loop.h"

namespace qv::core {
namespace {

template <typename... A>
void Log(int level, const char* format, A... args) {
  if (!YL_LogEnabled(level)) return;  // deliveries log twice each; keep that off the hot path
  YL_Log(kCoreLog, level, kTagMessageManager, format, args...);
}

bool IsUIRunRequest(const std::string& name, int method) {
  return method == kUIRunMethod && name == kUIRunMessage;
}

// Value 0 of a UI-run request: the record, or null when missing or empty.
UIRunRecord* TakeUIRunRecord(QVLib::MessageArgs* args) {
  if (args == nullptr || args->empty()) return nullptr;
  return (*args)[0].Get<UIRunRecord*>(nullptr);
}

}  // namespace

CMessageManager::CMessageManager() : ui_thread_(std::this_thread::get_id()) {}

CMessageManager::~CMessageManager() {
  DestroyRelay();
  for (auto& [name, list] : registry_) {
    for (auto& record : list) Log(0, "Delete Message_Observer : %08llx", LogAddr(record.get()));
  }
}

bool CMessageManager::EnsureRelay() {
  // The acquire load lets callers skip the mutex once the relay exists. The second check under the
  // lock stops two first callers from creating two targets. The release store publishes the
  // finished target to the lock-free readers.
  if (relay_.load(std::memory_order_acquire) != nullptr) return true;
  std::lock_guard<std::mutex> lock(relay_lock_);
  if (relay_.load(std::memory_order_relaxed) != nullptr) return true;
  std::unique_ptr<platform::EventTarget> relay = platform::EventTarget::Create();
  if (!relay) return false;
  relay_.store(relay.release(), std::memory_order_release);
  return true;
}

void CMessageManager::DestroyRelay() {
  std::unique_ptr<platform::EventTarget> relay;
  {
    std::lock_guard<std::mutex> lock(relay_lock_);
    // The pointer is taken out under the lock but deleted after the lock is released, so the
    // target's destruction never runs while relay_lock_ is held.
    relay.reset(relay_.exchange(nullptr, std::memory_order_acq_rel));
  }
  relay.reset();
  timers_.clear();  // delayed posts that will never fire
}

void CMessageManager::DropDelayedPosts() {
  std::map<uint32_t, RelayRecord> pending;
  // Swapping into a local empties timers_ before any record is killed or destroyed. A timer that
  // still fires then finds nothing in OnTimer.
  pending.swap(timers_);
  platform::EventTarget* relay = relay_.load(std::memory_order_acquire);
  for (auto& [id, record] : pending) {
    if (relay != nullptr) relay->KillTimer(id);
    // A dropped UI-run request still owns its record.
    if (IsUIRunRequest(record.name, record.method)) RunUIRequest(record.Args(), false);
  }
}

void CMessageManager::AttachMessage(const std::string& name, IMessageObserver* observer, int priority) {
  auto record = std::make_unique<Message_Observer>(Message_Observer{observer, priority});
  Log(0, "AttachMessage : %s,observer addr: %08llx", name.c_str(), LogAddr(record.get()));
  auto& list = registry_[name];
  // Before the first record of equal or greater priority: among equal
  // priorities the latest registration is notified first.
  auto it = list.begin();
  while (it != list.end() && (*it)->priority < priority) ++it;
  list.insert(it, std::move(record));
}

void CMessageManager::DetachMessage(const std::string& name, IMessageObserver* observer) {
  auto entry = registry_.find(name);
  if (entry == registry_.end()) return;
  auto& list = entry->second;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Only the first matching registration is removed, so an observer attached twice needs two
    // detaches.
    if ((*it)->observer == observer) {
      Log(0, "Detache Message :%s, Observer Addr : %08llx", name.c_str(), LogAddr(it->get()));
      list.erase(it);  // the entry itself stays, possibly empty
      return;
    }
  }
}

void CMessageManager::GetObservers(const std::string& name, std::vector<IMessageObserver*>& out) {
  auto entry = registry_.find(name);
  if (entry == registry_.end()) return;
  for (const auto& record : entry->second) out.push_back(record->observer);
}

void CMessageManager::Notify(const std::string& name, int method, QVLib::MessageArgs* args) {
  if (ui_destroyed_.load(std::memory_order_relaxed)) {
    Log(0, "界面已经销毁，取消Msg: %s, Method: %d", name.c_str(), method);
    // The dropped request still owns its record.
    if (IsUIRunRequest(name, method)) RunUIRequest(args, false);
    return;
  }
  if (IsUIRunRequest(name, method)) {
    RunUIRequest(args, true);
    return;
  }
  // Who is called is fixed before the first call, so observers may attach
  // and detach during the delivery. Small lists stay on the stack.
  constexpr size_t kInline = 16;
  IMessageObserver* inline_snapshot[kInline];
  std::vector<IMessageObserver*> heap_snapshot;
  IMessageObserver** snapshot = inline_snapshot;
  size_t count = 0;
  // A name that was never attached gives a count of 0, yet both the Before and After lines are
  // still logged.
  if (auto entry = registry_.find(name); entry != registry_.end()) {
    const auto& list = entry->second;
    if (list.size() > kInline) {
      // The vector holds the copy for the whole loop, in the same order as the registry list.
      GetObservers(name, heap_snapshot);
      snapshot = heap_snapshot.data();
      count = heap_snapshot.size();
    } else {
      for (const auto& record : list) inline_snapshot[count++] = record->observer;
    }
  }
  Log(0, "Before Notified Msg: %s, Method: %d", name.c_str(), method);
  for (size_t i = 0; i < count; ++i) {
    IMessageObserver* observer = snapshot[i];
    // A null registration stays in the list and is logged at level 3 on every delivery.
    if (observer == nullptr) {
      Log(3, "Invalid Observer: %s, Method: %d", name.c_str(), method);
    } else {
      observer->OnNotify(method, args);
    }
  }
  Log(0, "After Notified Msg: %s, Method: %d", name.c_str(), method);
}

void CMessageManager::RunUIRequest(QVLib::MessageArgs* args, bool run) {
  // Taking ownership first deletes the record on every path, including a drop (run false) and a
  // request with no second value.
  std::unique_ptr<UIRunRecord> record(TakeUIRunRecord(args));
  if (!record || !run) return;
  // The second value is read as a number. Any non-zero value, such as 7, also runs Second; with no
  // second value only First runs.
  int flag = (args->size() > 1) ? static_cast<int>((*args)[1].ToNumber()) : 0;
  record->First(0);
  if (flag != 0) record->Second(0);
}

void CMessageManager::SendNotify(const std::string& name, int method, QVLib::MessageArgs* args) {
  // With no relay nothing is delivered, not even on the UI thread, but the After line is still
  // logged.
  if (platform::EventTarget* relay = relay_.load(std::memory_order_acquire)) {
    if (std::this_thread::get_id() == ui_thread_) {
      Log(0, "Before Send Notified Directly: %s, Method: %d", name.c_str(), method);
      Notify(name, method, args);
    } else {
      Log(0, "Before Send Notified Msg: %s, Method: %d", name.c_str(), method);
      // The caller waits, so its name and arguments stay valid throughout.
      relay->Send([this, &name, method, args] { Notify(name, method, args); });
    }
  }
  Log(0, "After Send Notified Msg: %s, Method: %d", name.c_str(), method);
}

int CMessageManager::PostNotify(const std::string& name, int method, unsigned int delay_ms,
                                const QVLib::MessageArgs* args) {
  RelayRecord record;
  record.name = name;
  record.method = method;
  record.delay = delay_ms;
  if (args != nullptr) {
    record.has_args = true;
    // The copy lets the caller change or destroy its arguments right after the call; the delivery
    // sees the values as they were at posting.
    record.args = *args;
  }
  Log(0, "Post Notified Msg: %s, Method: %d", name.c_str(), method);
  platform::EventTarget* relay = relay_.load(std::memory_order_acquire);
  // A return of 0 means nothing was queued, either because there is no relay or because Post
  // failed.
  if (relay == nullptr) return 0;
  return relay->Post([this, r = std::move(record)]() mutable { OnPosted(std::move(r)); }) ? 1 : 0;
}

void CMessageManager::OnPosted(RelayRecord record) {
  if (record.delay == 0) {
    Notify(record.name, record.method, record.Args());
    return;
  }
  platform::EventTarget* relay = relay_.load(std::memory_order_acquire);
  // If the relay is gone by now, the record and its argument copy are destroyed here undelivered.
  if (relay == nullptr) return;
  // Identifiers are never reused, so a stale timer can never pick up
  // another post's record.
  const uint32_t id = next_timer_id_++;
  const uint32_t delay = record.delay;
  timers_.emplace(id, std::move(record));
  // A one-shot timer: each delayed post fires exactly once.
  relay->SetTimer(id, delay, true, [this](uint32_t fired) { OnTimer(fired); });
}

void CMessageManager::OnTimer(uint32_t id) {
  auto node = timers_.extract(id);
  // An id that was already extracted, for example after DropDelayedPosts emptied the table, is
  // ignored.
  if (node.empty()) return;
  Notify(node.mapped().name, node.mapped().method, node.mapped().Args());
}

// The flag is checked in Notify when a delivery happens. Posts and timers queued before it was set
// are therefore dropped when they come due, and clearing it lets later deliveries through.
void CMessageManager::SetUIDestroyed(bool destroyed) { ui_destroyed_.store(destroyed, std::memory_order_relaxed); }

}  // namespace qv::core
