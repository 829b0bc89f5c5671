// libQVUiTray64.so: the tray hook that QVUIProxy hosts.
//
// HookStart(window) puts the calendar's icon into the desktop's tray and
// reports the icon's events to `window`: activation (a left click) as message
// 2026, the context-menu request (a right click) as 2027, both posted with
// free parameters. HookEnd() takes the icon away again. A window is named by
// its class: the cross-process windows of this platform are found by class
// name (platform/window_endpoint.h), so the class is the window's handle.
//
// Results: 1 when the call did what it says, 0 when it could not (no tray on
// this desktop, nothing to remove); QVUIProxy ignores both. A failing
// HookStart leaves nothing behind and says why in one line on stderr.
//
// Thread contract: HookStart and HookEnd from one thread at a time (QVUIProxy
// calls them on its main thread). HookStart while hooked moves the reports to
// the new window. Events are posted from a thread of the library.
//
// Ownership: the library owns its connection to the desktop and its thread;
// HookEnd (or unloading the library) releases them.
#pragma once

#include "qv/export.h"

QV_EXTERN_C int HookStart(const char* window_class);
QV_EXTERN_C int HookEnd();
