// Termination requests: what the end of a session is to a desktop program.
//
// At logout the session manager sends SIGTERM to the user's programs, where
// Windows sends a query-end-session message to their windows; Ctrl+C in a
// terminal sends SIGINT to every program of the foreground job. A watch turns
// each of the two into a call of `on_request` on a thread of its own, so the
// program can hand it to its event loop and end in order instead of dying
// inside whatever it was doing.
//
// Thread contract: Start and the destructor on one thread; one watch per
// process at a time (Start fails with null while another is active).
// `on_request` runs on the watch's thread, one call at a time.
//
// Ownership: the watch owns its thread and the two signals' dispositions;
// the destructor stops the thread and restores the default dispositions.
#pragma once

#include <functional>
#include <memory>

#include "qv/export.h"

namespace qv::platform {

class QV_EXPORT TerminationWatch {
 public:
  static std::unique_ptr<TerminationWatch> Start(std::function<void()> on_request);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  struct State;

 private:
  explicit TerminationWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::platform
