// Event loop service: what window messages, hidden windows, thread message
// queues and window timers do on the desktop.
//
// Every thread may own one EventLoop. Work reaches a loop as tasks:
//   - Post queues a task and returns at once; tasks run on the owning thread
//     in the order they were posted (from one thread or from many: one queue).
//   - Send runs a task on the owning thread and returns after it ran. Called
//     on the owning thread it runs the task at once; elsewhere the task joins
//     the same queue and the caller waits.
//   - Quit(code) ends the innermost Run once the tasks queued before it ran.
// An EventTarget is a receiver on one loop, in the role a window plays:
// tasks and timers addressed to it run on the loop's thread, and destroying
// it drops what is still queued for it (senders waiting on it return false).
// Timers belong to a target and are named by identifiers the caller picks;
// starting a running identifier again restarts it.
//
// Thread contract: Post, Send, Quit, SetTimer and KillTimer from any thread;
// Run and RunPending on the owning thread only. A task runs on the owning
// thread only. A loop is closed when its thread ends: queued tasks and timers
// are dropped unrun, waiting senders are released, later posts are refused.
//
// Ownership: a loop owns its queued tasks until they run or are dropped. A
// task must not outlive the code it came from (a library that queued a task
// stays loaded until the task ran or was dropped).
//
// The loop sleeps on a condition variable, or, on a thread that owns windows
// reachable from other processes (platform/window_endpoint.h), in a poll of
// their sockets, which it serves itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "qv/export.h"

namespace qv::platform {

// A callable run at most once; move-only, so it may own what it carries.
// Small callables are stored inline, so queuing one does not allocate.
class Task {
 public:
  Task() noexcept = default;
  template <typename F, typename D = std::decay_t<F>, typename = std::enable_if_t<!std::is_same_v<D, Task>>>
  Task(F&& f) {
    if constexpr (kFitsInline<D>) {
      new (buffer_) D(std::forward<F>(f));
      ops_ = &kInlineOps<D>;
    } else {
      *reinterpret_cast<D**>(buffer_) = new D(std::forward<F>(f));
      ops_ = &kHeapOps<D>;
    }
  }
  Task(Task&& other) noexcept { Take(other); }
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      Take(other);
    }
    return *this;
  }
  ~Task() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->run(buffer_); }

 private:
  struct Ops {
    void (*run)(void*);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(void*) noexcept;
  };
  static constexpr size_t kInline = 96;
  template <typename D>
  static constexpr bool kFitsInline = sizeof(D) <= kInline && alignof(D) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible_v<D>;
  template <typename D>
  static constexpr Ops kInlineOps = {
      [](void* p) { (*static_cast<D*>(p))(); },
      [](void* from, void* to) noexcept {
        new (to) D(std::move(*static_cast<D*>(from)));
        static_cast<D*>(from)->~D();
      },
      [](void* p) noexcept { static_cast<D*>(p)->~D(); }};
  template <typename D>
  static constexpr Ops kHeapOps = {
      [](void* p) { (**static_cast<D**>(p))(); },
      [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
      [](void* p) noexcept { delete *static_cast<D**>(p); }};

  void Take(Task& other) noexcept {
    if (other.ops_ != nullptr) {
      other.ops_->move(other.buffer_, buffer_);
      ops_ = std::exchange(other.ops_, nullptr);
    }
  }
  void Reset() noexcept {
    if (ops_ != nullptr) std::exchange(ops_, nullptr)->destroy(buffer_);
  }

  alignas(std::max_align_t) unsigned char buffer_[kInline];
  const Ops* ops_ = nullptr;
};

class EventTarget;

class QV_EXPORT EventLoop {
 public:
  // The calling thread's loop, made on first use.
  static std::shared_ptr<EventLoop> ForCurrentThread();

  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool IsOwnerThread() const;

  // False (and the task destroyed unrun) once the loop is closed.
  bool Post(Task task);
  // True when the task ran; false when the loop was closed before it could.
  bool Send(Task task);
  // Ends the innermost Run after the tasks queued before this call.
  void Quit(int code);

  // Runs tasks and timers, sleeping while there is nothing to do, until a
  // Quit reaches it; returns the Quit code. May be nested inside a task.
  // -1 at once when called on another thread or on a closed loop.
  int Run();
  // Runs the due timers and the tasks queued now without sleeping, stopping
  // before a Quit; returns how many ran. 0 on another thread.
  size_t RunPending();

  // For services of this layer that wait on descriptors (cross-process
  // windows read their sockets on the owning thread). While an idle waiter
  // is set, the loop sleeps in `wait(timeout_ms)` (-1: no limit) instead of
  // on its condition variable, then calls `dispatch()` with no lock held;
  // whoever queues work or closes the loop calls `wake()`, which must make a
  // running or the next `wait` return at once. RunPending calls `wait(0)`
  // and `dispatch()` too. Owner thread only; null functions remove it.
  struct IdleWaiter {
    std::function<void(int timeout_ms)> wait;
    std::function<void()> dispatch;
    std::function<void()> wake;
  };
  void SetIdleWaiter(std::shared_ptr<const IdleWaiter> waiter);

 private:
  friend class EventTarget;
  struct State;
  struct ThreadHolder;
  EventLoop();
  void Close();
  std::unique_ptr<State> state_;
};

class QV_EXPORT EventTarget {
 public:
  // Bound to the calling thread's loop.
  static std::unique_ptr<EventTarget> Create();

  // Drops this target's queued tasks and stops its timers. Destroy it on the
  // loop's thread, or once that thread no longer runs the loop.
  ~EventTarget();
  EventTarget(const EventTarget&) = delete;
  EventTarget& operator=(const EventTarget&) = delete;

  EventLoop& Loop() const { return *loop_; }

  // As EventLoop::Post / Send, addressed to this target.
  bool Post(Task task);
  bool Send(Task task);

  // Starts or restarts timer `id`: `on_fire(id)` runs on the loop's thread
  // after `period_ms` (at least 1) and then every `period_ms`, or only once
  // when `one_shot`. False when the loop is closed.
  bool SetTimer(uint32_t id, uint32_t period_ms, bool one_shot, std::function<void(uint32_t)> on_fire);
  // Stops timer `id`; false when it was not running.
  bool KillTimer(uint32_t id);

 private:
  EventTarget(std::shared_ptr<EventLoop> loop, uint64_t id);
  std::shared_ptr<EventLoop> loop_;
  uint64_t id_;
};

}  // namespace qv::platform
