// Test-only entry points of the shared memory manager, exported from
// libQVLib.so for the tests and their helper programs. Nothing else calls them.
//
// Thread contract: Detach only while no other thread uses the manager; the
// rest from any thread.
#pragma once

#include <string>

#include "lib/sharedmem/shared_heap.h"
#include "qv/export.h"

namespace QVLib::SharedMemTesting {

// Closes this process's mapping and mutex; the next operation attaches again
// (to the runtime folder then in force).
QV_EXPORT void Detach();
// Attaches; true when this process's attach created the region (or reset it
// because no process had it mapped any more).
QV_EXPORT bool AttachCreated();
// The full check of the region, under the mutex.
QV_EXPORT bool CheckRegion(std::string* why);
// Runs `hook` at the heap's hook points (null: none); see qv::shm::HookPoint.
QV_EXPORT void SetHook(qv::shm::HookFn hook);
// Takes and gives back the manager's named mutex (a holder to kill).
QV_EXPORT bool LockMutex();
QV_EXPORT void UnlockMutex();
// Recoveries this process ran that found and repaired a fault.
QV_EXPORT int Repairs();

}  // namespace QVLib::SharedMemTesting
