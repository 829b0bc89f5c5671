/*
 * Tests stdout for kOutput and stderr for any other value.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace qv::platform {

bool IsTerminal(StdStream stream) {
  return isatty(stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace qv::platform
