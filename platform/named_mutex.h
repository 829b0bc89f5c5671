// Named mutex shared by every process of the user.
//
// Thread contract: any thread. One NamedMutex object may be used by several
// threads; ownership belongs to the thread that locked it.
//
// Semantics:
//  - objects opened with the same name, in this or another process of the
//    same user, are one mutex;
//  - Lock() waits without time-out and is recursive for the owning thread
//    (every Lock() needs its Unlock());
//  - when the owning thread or its process dies, the mutex is released; the
//    next Lock() acquires it and reports kAbandoned;
//  - closing an object does not release a lock held through it (the lock
//    stays with the thread, as any other handle of the name can release it).
//
// The mutex lives in a small mapped file in RuntimeDir() (mode 0600), so
// another user cannot reach it.
#pragma once

#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

enum class LockResult {
  kAcquired,   // got it
  kAbandoned,  // got it, but the previous owner died while holding it
  kFailed,     // not open, or the mutex is damaged beyond recovery
};

class QV_EXPORT NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex or opens the existing one. Returns 0 on success, else
  // an errno value describing why the object could not be made.
  int Open(std::string_view name);
  bool IsOpen() const { return shared_ != nullptr; }
  void Close();

  LockResult Lock();
  // False when the calling thread does not own the mutex.
  bool Unlock();

  struct Mapping;  // opaque: the process's one mapping of the name

 private:
  Mapping* shared_ = nullptr;
};

}  // namespace qv::platform
