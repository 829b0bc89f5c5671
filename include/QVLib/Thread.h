// QVLib thread primitives: the recursive lock with its scoped guard, the event
// and the worker thread that runs an object.
//
// Thread contract: any thread. A lock, event or thread object may be used from
// several threads at once; it must outlive every call made on it.
// Ownership: each object owns its underlying platform object; QVThread does
// not own the object it runs, which must outlive the thread.
#pragma once

#include <cstdint>
#include <memory>

#include "qv/export.h"

// The platform objects behind the handles; callers that use a handle include
// the platform header themselves. Only pointers appear here, so the public
// header stands on its own.
namespace qv::platform {
class RecursiveMutex;
class Event;
class Thread;
}  // namespace qv::platform

namespace QVLib {
namespace Thread {

// A lock that the owning thread may enter again (each Lock needs its Unlock).
// Not copyable: assignment is accepted and leaves both sections as they were.
class QV_EXPORT CBaseCrititalSection {
 public:
  CBaseCrititalSection();
  ~CBaseCrititalSection();
  CBaseCrititalSection(const CBaseCrititalSection&) = delete;
  CBaseCrititalSection& operator=(const CBaseCrititalSection& other);

  void Lock() const;
  void Unlock() const;

 private:
  qv::platform::RecursiveMutex* m_pSection;
};

// Enters the section for the lifetime of the guard. A null section is ignored.
class QV_EXPORT CAutoCrititalSection {
 public:
  explicit CAutoCrititalSection(const CBaseCrititalSection* section);
  ~CAutoCrititalSection();
  CAutoCrititalSection(const CAutoCrititalSection&) = delete;
  CAutoCrititalSection& operator=(const CAutoCrititalSection&) = delete;

 private:
  const CBaseCrititalSection* m_pSection;
};

// An unnamed event, not signalled at creation. Non-zero `bAutoReset` (the
// default): the Wait that sees the event signalled clears it and one waiter
// is released per Set. 0: the event stays signalled until Reset.
class QV_EXPORT CBaseEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  explicit CBaseEvent(int bAutoReset = 1);
  ~CBaseEvent();
  CBaseEvent(const CBaseEvent&) = delete;
  CBaseEvent& operator=(const CBaseEvent&) = delete;

  int Set();
  int Reset();
  // 1 when the event was signalled within `dwMilliseconds` (kInfinite: no
  // limit), 0 on time-out.
  int Wait(uint32_t dwMilliseconds = kInfinite);
  qv::platform::Event* EventHandle() const;

 private:
  qv::platform::Event* m_hEvent;
};

// What a QVThread runs. Run is the first virtual operation; its result is
// the thread's exit code.
class QVRunnable {
 public:
  virtual uint32_t Run() = 0;
  virtual ~QVRunnable() = default;
};

// Windows-style priorities accepted by QVThread.
enum ThreadPriority {
  THREAD_PRIORITY_IDLE = -15,
  THREAD_PRIORITY_LOWEST = -2,
  THREAD_PRIORITY_BELOW_NORMAL = -1,
  THREAD_PRIORITY_NORMAL = 0,
  THREAD_PRIORITY_ABOVE_NORMAL = 1,
  THREAD_PRIORITY_HIGHEST = 2,
  THREAD_PRIORITY_TIME_CRITICAL = 15,
};

// A worker thread running `pRun->Run()`. The destructor releases the handle
// without waiting: the thread runs on to its end. Wait for it through
// ThreadHandle()->Wait(ms); its exit code is ThreadHandle()->ExitCode(&code).
//
// This platform cannot stop a thread at an arbitrary point, so a thread can
// be suspended only before it has entered Run. Start lets it run at once;
// Suspend after Start therefore normally returns 0xFFFFFFFF.
class QVThread {
 public:
  explicit QVThread(QVRunnable* pRun, int nPriority = THREAD_PRIORITY_NORMAL)
      : m_pRun(pRun), m_hThread(nullptr), m_nPriority(nPriority) {}
  QV_EXPORT ~QVThread();
  QVThread(const QVThread&) = delete;
  QVThread& operator=(const QVThread&) = delete;

  // Creates the thread suspended, applies the priority, then lets it run.
  // 1 on success; 0 when there is nothing to run or no thread can be created.
  // A second Start releases the first thread's handle and starts another.
  QV_EXPORT int Start();
  // Previous suspend count, or 0xFFFFFFFF when the thread cannot be
  // suspended (no thread, or it already runs).
  QV_EXPORT uint32_t Suspend();
  // Previous suspend count (0 when it was not suspended), 0xFFFFFFFF
  // without a thread.
  QV_EXPORT uint32_t Resume();
  // The thread, or null before Start.
  QV_EXPORT qv::platform::Thread* ThreadHandle() const;

 private:
  QVRunnable* m_pRun;
  qv::platform::Thread* m_hThread;
  int m_nPriority;
};

}  // namespace Thread
}  // namespace QVLib
