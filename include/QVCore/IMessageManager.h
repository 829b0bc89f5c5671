// Core framework: the process-wide named-message bus.
//
// Observers register under a message name with a priority; a notification of
// a name reaches every observer registered under it, lowest priority value
// first (among equal priorities the latest registration first). Every call
// of OnNotify happens on the UI thread, the thread that loaded libQVCore.so
// and runs the host's event loop. Work started on other threads reaches the
// observers through SendNotify (the caller waits for the delivery) or
// PostNotify (queued, optionally delayed).
//
// Thread contract: AttachMessage, DetachMessage, GetObservers, Notify and
// SetUIDestroyed on the UI thread only; SendNotify and PostNotify from any
// thread. The first AfxGetMessageManager call has to be made on the UI
// thread: deliveries relayed from other threads run on the thread that made
// it.
//
// Ownership: the manager never owns observers. Whoever attaches an observer
// keeps it alive and detaches it before destroying it. Arguments of Notify
// and SendNotify stay the caller's; PostNotify copies them. A UI-run record
// handed over in a "__UIRUNFUNCOB" request belongs to the manager.
//
// The virtual slot order of both interfaces is a binary contract with
// separately built modules: never reorder, insert or remove a slot.
#pragma once

#include <string>
#include <vector>

#include "QVLib/Variant.h"
#include "qv/export.h"

class QV_EXPORT IMessageObserver {
 public:
  virtual ~IMessageObserver() {}
  // On the UI thread. `args` may be null and is valid only during the call;
  // copy what is needed later. The result is not used by the manager.
  virtual int OnNotify(int method, QVLib::MessageArgs* args) = 0;
};

class QV_EXPORT IMessageManager {
 public:
  virtual ~IMessageManager() {}
  // Registers `observer` under `name`; attaching it twice registers it twice.
  virtual void AttachMessage(const std::string& name, IMessageObserver* observer, int priority) = 0;
  // Removes the first registration of `observer` under `name`, if any.
  virtual void DetachMessage(const std::string& name, IMessageObserver* observer) = 0;
  // Appends the observers of `name` in notification order.
  virtual void GetObservers(const std::string& name, std::vector<IMessageObserver*>& out) = 0;
  // Delivers before returning: directly on the UI thread, elsewhere through
  // the UI thread's loop while the caller waits. `args` is used in place.
  virtual void SendNotify(const std::string& name, int method, QVLib::MessageArgs* args) = 0;
  // Queues a delivery on the UI thread, after `delay_ms` when non-zero. The
  // arguments are copied at once (null delivers null). Non-zero when queued.
  virtual int PostNotify(const std::string& name, int method, unsigned int delay_ms,
                         const QVLib::MessageArgs* args) = 0;
  // While set, every delivery is dropped (the host's windows are gone).
  virtual void SetUIDestroyed(bool destroyed) = 0;
  // Delivers on the calling (UI) thread to the observers registered when the
  // call starts; attaching or detaching during the delivery does not change it.
  virtual void Notify(const std::string& name, int method, QVLib::MessageArgs* args) = 0;
};

// The request that runs code on the UI thread: Notify / SendNotify / PostNotify
// of kUIRunMessage with kUIRunMethod and the arguments of MakeUIRunArgs.
inline constexpr char kUIRunMessage[] = "__UIRUNFUNCOB";
inline constexpr int kUIRunMethod = 7753;

// What a UI-run request runs: First(0), then Second(0) when the request's
// flag is non-zero. The manager deletes the record afterwards (also when the
// request is dropped because the UI is gone).
class QV_EXPORT UIRunRecord {
 public:
  virtual ~UIRunRecord() {}
  virtual void First(int arg) = 0;
  virtual void Second(int arg) = 0;
};

// A UI-run record calling two member functions of `target`, each taking one
// int; either may be null.
template <typename T>
class UIRunCall : public UIRunRecord {
 public:
  using Member = void (T::*)(int);
  UIRunCall(T* target, Member first, Member second) : target_(target), first_(first), second_(second) {}
  void First(int arg) override {
    if (target_ != nullptr && first_ != nullptr) (target_->*first_)(arg);
  }
  void Second(int arg) override {
    if (target_ != nullptr && second_ != nullptr) (target_->*second_)(arg);
  }

 private:
  T* target_;
  Member first_;
  Member second_;
};

// Arguments of a UI-run request: value 0 the record (ownership passes to the
// manager with the request), value 1 the flag.
inline QVLib::MessageArgs MakeUIRunArgs(UIRunRecord* record, int run_second) {
  QVLib::MessageArgs args;
  args.emplace_back(record);
  args.emplace_back(run_second);
  return args;
}

// The process's message manager; null when the relay to the calling thread's
// loop cannot be set up (the next call tries again).
QV_EXTERN_C IMessageManager* AfxGetMessageManager();
