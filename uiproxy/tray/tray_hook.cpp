#include "QVUiTray64/QVUiTray64.h"

#include <cstdio>

// No tray protocol is spoken yet: the hook cannot be installed.
int HookStart(const char* /*window_class*/) {
  std::fprintf(stderr, "QVUiTray64: no tray icon: this build has no tray support\n");
  return 0;
}

int HookEnd() { return 0; }
