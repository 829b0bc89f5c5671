#include "platform/desktop.h"

#include <cstdlib>
#include <vector>

#include "platform/process.h"

namespace qv::platform {
namespace {

// Long enough for xdg-open to find and start a handler, short enough not to
// hang a caller on an opener that waits for the program it started.
constexpr int64_t kOpenerWaitMs = 5000;

int64_t SpawnArgs(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  return Spawn(options);
}

}  // namespace

bool OpenWithDesktop(const std::string& target) {
  if (target.empty()) return false;
  int64_t pid = SpawnArgs({"xdg-open", target});
  if (pid <= 0) return false;
  int code = -1;
  int waited = WaitChild(pid, kOpenerWaitMs, &code);
  if (waited == 0) {
    ReleaseChild(pid);
    return true;
  }
  return waited == 1 && code == 0;
}

bool OpenInBrowser(const std::string& url) {
  if (url.empty()) return false;
  std::vector<std::string> candidates;
  if (const char* list = std::getenv("BROWSER"); list && *list) {
    std::string s = list;
    size_t start = 0;
    for (;;) {
      size_t colon = s.find(':', start);
      std::string entry = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!entry.empty()) candidates.push_back(entry);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  candidates.push_back("x-www-browser");
  candidates.push_back("sensible-browser");
  for (const auto& browser : candidates) {
    int64_t pid = SpawnArgs({browser, url});
    if (pid > 0) {
      ReleaseChild(pid);
      return true;
    }
  }
  return false;
}

}  // namespace qv::platform
