// Symbol export for the shared libraries.
//
// Every library is built with hidden visibility; only what is marked
// QV_EXPORT is part of a library's export table. Undecorated C entry points
// (AfxGet..., QVModInit, YL_Log, PX_...) are additionally extern "C".
#pragma once

#define QV_EXPORT __attribute__((visibility("default")))
#define QV_EXTERN_C extern "C" QV_EXPORT
