// Thread service: thread ids, the recursive lock, events and threads that can
// be created suspended.
//
// Thread contract: any thread. Every object here may be used from several
// threads at once, except that an object must outlive the calls made on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "qv/export.h"

namespace qv::platform {

// A wait of this many milliseconds never times out.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// What Suspend and Resume return when they cannot act.
inline constexpr uint32_t kSuspendFailed = 0xFFFFFFFFu;

// Kernel id of the calling thread (gettid); unique among live threads of the
// machine, the same number tools like top and /proc show.
QV_EXPORT int CurrentThreadId();

// A lock that its owning thread may take again; each Lock needs its Unlock.
class QV_EXPORT RecursiveMutex {
 public:
  void Lock() { mutex_.lock(); }
  bool TryLock() { return mutex_.try_lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// An unnamed event. An auto-reset event is cleared by the one wait that sees
// it signalled (one waiter is released per Set); a manual-reset event stays
// signalled, releasing every waiter, until Reset.
class QV_EXPORT Event {
 public:
  explicit Event(bool manual_reset, bool initially_signalled = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was signalled within `timeout_ms` (kWaitForever:
  // no limit). Timed on the monotonic clock, so wall-clock jumps do not
  // stretch or cut a wait.
  bool Wait(uint32_t timeout_ms);
  bool IsManualReset() const { return manual_reset_; }

 private:
  struct State;
  const bool manual_reset_;
  std::unique_ptr<State> state_;
};

// A native thread running one function. The handle does not own the thread:
// destroying it neither waits for nor stops a running thread, which runs to
// its end. A thread counts as finished once its function has returned and
// what the function held is destroyed; Wait and the destructor then also wait
// for the thread's own end (its thread-local data released), as a Windows
// thread handle is signalled only when the thread is gone.
//
// A thread created suspended does not enter its function until its suspend
// count drops to 0. Once the function runs, the thread cannot be suspended:
// this platform has no safe way to stop a thread at an arbitrary point, so
// Suspend then reports kSuspendFailed.
class QV_EXPORT Thread {
 public:
  // Starts a thread (suspended once when `suspended`); null when the system
  // refuses to create it.
  static std::unique_ptr<Thread> Create(std::function<uint32_t()> body, bool suspended);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Previous suspend count, or kSuspendFailed once the function runs.
  uint32_t Suspend();
  // Previous suspend count (0 when not suspended); reaching 0 lets a thread
  // created suspended enter its function.
  uint32_t Resume();
  // A Windows-style priority (-15 idle, -2 lowest .. 2 highest, 15 time
  // critical) mapped onto the thread's nice value; it applies to a
  // suspended thread too. Raising it above normal needs privileges; without
  // them the call returns false and nothing changes.
  bool SetPriority(int priority);
  int Priority() const;
  // True when the thread has finished within `timeout_ms`.
  bool Wait(uint32_t timeout_ms);
  // The function's result; false while the thread still runs.
  bool ExitCode(uint32_t* code) const;
  // Kernel thread id; 0 until the thread has started.
  int Id() const;

 private:
  struct State;
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace qv::platform
