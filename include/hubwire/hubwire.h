// libhubwire.so exports: open and close named call centres, stop them all,
// and the heap that replies travel in.
//
// Thread contract: any thread; the exports serialise on one process lock,
// which is never held while waiting for a call centre to stop.
// Ownership: PX_InitializeCallCenter returns one reference for the caller,
// given back with PX_UninitializeCallCenter (or Release). Blocks from
// PX_AllocateCallCenter are freed with PX_FreeCallCenter.
#pragma once

#include "hubwire/IHubwire.h"
#include "qv/export.h"

// Opens (or finds, by its key) the call centre `name` (null or empty: "QVmu";
// upper-cased, at most 7 characters) with table prefix `dir` (null or empty:
// the current directory). `flags` becomes this process's server state word;
// its 2 bit opens the process's endpoint. Null on failure.
QV_EXTERN_C IHubwire* PX_InitializeCallCenter(const char* name, const char* dir, int flags);
// Gives back the caller's reference; closes the call centre when the map and
// exactly two outside holders (the caller included) remain. Returns 1.
QV_EXTERN_C int PX_UninitializeCallCenter(IHubwire* center);
// Stops every call centre of the process and empties the map. Returns 1.
QV_EXTERN_C int PX_ShutDown();
// A block of `size` bytes; never null for size >= 0 (the process ends with a
// message on exhaustion, as the desktop heap raises); null for size < 0.
QV_EXTERN_C void* PX_AllocateCallCenter(int size);
// Frees such a block (null is fine). Returns 1.
QV_EXTERN_C int PX_FreeCallCenter(void* p);
