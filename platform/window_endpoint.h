// Cross-process windows: a window that other processes find by its class
// name, and the handle they send and post messages through.
//
// A WindowEndpoint is a named receiver on its owning thread's event loop: it
// listens on the local endpoint "wnd.<class>" (a 0600 socket in the user's
// runtime folder; peers of another user are refused by the local endpoint).
// Messages {message, wparam, lparam} reach its procedure on the owning thread,
// which reads its windows' sockets itself (its loop sleeps in a poll of them):
// posted and sent ones in the order of their connection while the thread runs
// its loop, sent ones also while it waits in a Send of its own (posts that
// arrive then are queued on the loop). Serving sends while waiting is what
// lets two processes send to each other from inside their handlers without
// deadlocking.
//
// A second window of a class that a live process holds cannot be created
// (EADDRINUSE); the socket left by a dead process is replaced.
//
// Wire format (little-endian, one local-endpoint frame each): a request is
// 24 bytes {u32 kind (1 post, 2 send), u32 message, u64 wparam, i64 lparam};
// the reply to a send is 8 bytes {i64 result}. A request of another size or
// kind ends that connection.
//
// Thread contract: Create and the destructor of a WindowEndpoint on the
// owning thread (the procedure runs there); a RemoteWindow is used by one
// thread at a time (Send waits on the calling thread and serves sends to that
// thread's windows meanwhile).
//
// Ownership: the endpoint owns its socket, its accepting thread (which hands
// new connections to the owning thread) and its connections; destroying it
// joins the thread and closes them, so senders still waiting see the window
// gone (EPIPE); so does the end of the owning thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/local_endpoint.h"
#include "qv/export.h"

namespace qv::platform {

using WindowProc = std::function<int64_t(uint32_t message, uint64_t wparam, int64_t lparam)>;

class QV_EXPORT WindowEndpoint {
 public:
  // Creates the window of `class_name` on the calling thread's event loop.
  // Null on failure, with *err (optional) set to an errno value: EADDRINUSE
  // when a live process has the class, EINVAL for an empty class name.
  static std::unique_ptr<WindowEndpoint> Create(std::string_view class_name, WindowProc proc, int* err = nullptr);

  ~WindowEndpoint();
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  const std::string& class_name() const;

  struct Core;

 private:
  explicit WindowEndpoint(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

class QV_EXPORT RemoteWindow {
 public:
  // The window of `class_name`, or null when no live process has one.
  static std::unique_ptr<RemoteWindow> Find(std::string_view class_name);

  // Queues the message and returns; 0 or an errno value of the local
  // endpoint (EPIPE when the window is gone).
  int Post(uint32_t message, uint64_t wparam, int64_t lparam);
  // Delivers the message and waits for the procedure's result, serving sends
  // to this thread's own windows meanwhile. timeout_ms < 0 waits without
  // limit. 0 with *result set, or an errno value (ETIMEDOUT, EPIPE when the
  // window went away, EPROTO for a malformed reply). After a failed Send the
  // handle is closed (ENOTCONN later): a late reply would be out of step.
  int Send(uint32_t message, uint64_t wparam, int64_t lparam, int timeout_ms, int64_t* result);

 private:
  RemoteWindow() = default;
  LocalConnection conn_;
};

}  // namespace qv::platform
