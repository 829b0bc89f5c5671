// The thread handle's end: a wait that succeeds means the thread is gone,
// its thread-local data released, as a Windows thread handle is signalled.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using qv::platform::Thread;

// Released at the thread's exit, after its function has returned, slowly.
struct SlowThreadLocal {
  std::atomic<bool>* released = nullptr;
  ~SlowThreadLocal() {
    if (released == nullptr) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released->store(true);
  }
};
thread_local SlowThreadLocal t_slow;

TEST(PlatformThread, WaitAndCloseReturnOnlyAfterThreadLocalDataIsReleased) {
  for (const bool byWait : {true, false}) {
    std::atomic<bool> released{false};
    auto thread = Thread::Create(
        [&released]() -> uint32_t {
          t_slow.released = &released;
          return 7;
        },
        false);
    ASSERT_NE(thread, nullptr);
    if (byWait) {
      ASSERT_TRUE(thread->Wait(10000));
      uint32_t code = 0;
      EXPECT_TRUE(thread->ExitCode(&code));
      EXPECT_EQ(code, 7u);
    } else {
      // Closing the handle of a finished thread waits for its end too.
      while (!thread->ExitCode(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      thread.reset();
    }
    EXPECT_TRUE(released.load()) << (byWait ? "Wait" : "close");
  }
}

TEST(PlatformThread, ThreadMayReleaseItsOwnHandle) {
  // The function holds the only handle: the thread lets go of it itself.
  struct Holder {
    std::unique_ptr<Thread> thread;
    std::atomic<bool>* gone;
    ~Holder() { gone->store(true); }
  };
  std::atomic<bool> gone{false};
  std::atomic<bool> go{false};
  auto holder = std::make_shared<Holder>();
  holder->gone = &gone;
  holder->thread = Thread::Create(
      [holder, &go]() -> uint32_t {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
      },
      false);
  ASSERT_NE(holder->thread, nullptr);
  holder.reset();
  go.store(true);
  for (int i = 0; i < 10000 && !gone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone.load());
}

}  // namespace
