// Stand-in for libQVUiTray64.so in the proxy tests: appends one line per call
// to the file named by QV_TRAY_STUB_LOG ("HookStart <window class>",
// "HookEnd"), written before the call returns, so a test that got the
// proxy's answer can read it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "QVUiTray64/QVUiTray64.h"

namespace {
void Record(const std::string& line) {
  const char* path = std::getenv("QV_TRAY_STUB_LOG");
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}
}  // namespace

int HookStart(const char* window_class) {
  Record(std::string("HookStart ") + (window_class != nullptr ? window_class : "(null)"));
  return 1;
}

int HookEnd() {
  Record("HookEnd");
  return 1;
}
