// Terminal service: whether a standard stream is a terminal, so that
// programs colour their output only for a person, never into a pipe or file.
//
// Thread contract: any thread.
#pragma once

#include "qv/export.h"

namespace qv::platform {

enum class StdStream { kOutput, kError };

QV_EXPORT bool IsTerminal(StdStream stream);

}  // namespace qv::platform
