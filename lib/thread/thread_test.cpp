/*
 * Tests the event, critical section and thread wrappers and the platform thread beneath them.
 * Cross-thread tests first confirm through ThreadBlocks that a waiter is asleep before another
 * thread acts. That way each wake-up comes from the call under test, and elapsed-time limits can
 * stay loose.
 */
#include "QVLib/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/thread_state.h"

#include "platform/thread.h"

namespace QVLib::Thread {
namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(CBaseEvent, AutoResetIsClearedByTheWaitThatSawItManualStaysSignalled) {
  struct Case {
    int auto_reset;
    int second_wait;  // result of a second Wait(0) after one successful wait
  };
  // An auto-reset event is cleared by the wait that saw it, so its second Wait(0) fails; a
  // manual-reset one stays signalled until Reset.
  for (Case c : {Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(c.auto_reset);
    CBaseEvent event(c.auto_reset);
    EXPECT_EQ(event.Wait(0), 0) << "not signalled at creation";
    event.Set();
    EXPECT_EQ(event.Wait(0), 1);
    EXPECT_EQ(event.Wait(0), c.second_wait);
    event.Reset();
    EXPECT_EQ(event.Wait(0), 0);
  }
  CBaseEvent defaulted;
  defaulted.Set();
  EXPECT_EQ(defaulted.Wait(0), 1);
  EXPECT_EQ(defaulted.Wait(0), 0) << "the default is auto-reset";
}

TEST(CBaseEvent, TimedWaitEndsNearItsLimitAndSetWakesAWaiterEarly) {
  CBaseEvent event;
  auto start = Clock::now();
  EXPECT_EQ(event.Wait(50), 0);
  long waited = ElapsedMs(start);
  // The timed wait must last at least its full limit; the upper bound only catches a wait that
  // ignores it.
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, 2000);

  // The setter sets only once this thread sleeps in its wait.
  const pid_t self = qvtest::ThisThreadId();
  std::thread setter([&] {
    EXPECT_TRUE(qvtest::ThreadBlocks(self));
    event.Set();
  });
  start = Clock::now();
  // Because the event is set only after this thread is blocked, a result of 1 proves Set woke a
  // sleeping waiter.
  EXPECT_EQ(event.Wait(CBaseEvent::kInfinite), 1);
  EXPECT_LT(ElapsedMs(start), 5000);
  setter.join();
}

TEST(CBaseEvent, ManualResetReleasesEveryWaiterAutoResetOnePerSet) {
  // Every waiter sleeps in its wait before the Set, and each wait is long: a
  // waiter the Set did not wake stays asleep where the test can see it.
  constexpr uint32_t kLimitMs = 20000;
  // Polls for at most half the waiters' own limit, so every waiter counted here was woken by a
  // Set, since a timed-out wait returns 0.
  auto woken_within = [](std::atomic<int>& woken, int n) {
    const auto end = Clock::now() + std::chrono::milliseconds(kLimitMs / 2);
    while (woken < n && Clock::now() < end) std::this_thread::yield();
    return woken.load();
  };
  for (int auto_reset : {0, 1}) {
    SCOPED_TRACE(auto_reset);
    CBaseEvent event(auto_reset);
    std::atomic<int> woken{0};
    std::vector<pid_t> tids;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      // The main thread spins until the waiter publishes its id and checks it is blocked before
      // starting the next, so all three sleep when Set runs.
      std::atomic<pid_t> tid{0};
      waiters.emplace_back([&] {
        tid = qvtest::ThisThreadId();
        if (event.Wait(kLimitMs) == 1) ++woken;
      });
      while (tid == 0) std::this_thread::yield();
      EXPECT_TRUE(qvtest::ThreadBlocks(tid));
      tids.push_back(tid);
    }
    event.Set();
    if (auto_reset == 0) {
      EXPECT_EQ(woken_within(woken, 3), 3);
    } else {
      EXPECT_EQ(woken_within(woken, 1), 1);
      int asleep = 0;
      // Sums the waiters still asleep after 200 ms, that is, how many the single Set left waiting.
      for (pid_t tid : tids) asleep += qvtest::ThreadBlocks(tid, 200);
      EXPECT_EQ(asleep, 2) << "one Set, one waiter";
      EXPECT_EQ(woken.load(), 1);
      // Each further Set releases one more waiter, bringing the count to 2 and then 3 so every
      // thread can be joined.
      for (int n = 2; n <= 3; ++n) {
        event.Set();
        EXPECT_EQ(woken_within(woken, n), n);
      }
    }
    for (auto& t : waiters) t.join();
  }
}

TEST(CBaseCrititalSection, IsReentrantAndExcludesOtherThreads) {
  CBaseCrititalSection section;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CAutoCrititalSection outer(&section);
      // The total of 40000 is two threads times 20000 increments, which holds only if re-entry
      // never deadlocks and no increment is lost.
      CAutoCrititalSection inner(&section);  // the owner may enter again
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);

  CBaseCrititalSection other;
  other = section;  // accepted; each keeps its own lock
  section.Lock();
  // The probe is joined while `section` is still held, so it can only finish if assignment left
  // `other` with a lock of its own.
  std::thread probe([&] {
    other.Lock();  // must not be blocked by `section`
    other.Unlock();
  });
  probe.join();
  section.Unlock();
  CAutoCrititalSection ignored(nullptr);
}

struct Worker : QVRunnable {
  std::atomic<int> runs{0};
  std::atomic<int> tid{0};
  uint32_t result = 7;
  uint32_t Run() override {
    tid = qv::platform::CurrentThreadId();
    ++runs;
    return result;
  }
};

TEST(QVThread, StartRunsTheObjectOnItsOwnThreadAndExitsWithItsResult) {
  Worker worker;
  worker.result = 42;
  QVThread thread(&worker, THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(thread.ThreadHandle(), nullptr);
  EXPECT_EQ(thread.Suspend(), qv::platform::kSuspendFailed);
  ASSERT_EQ(thread.Start(), 1);
  ASSERT_NE(thread.ThreadHandle(), nullptr);
  ASSERT_TRUE(thread.ThreadHandle()->Wait(5000));
  uint32_t code = 0;
  // The exit code is the value Run returned.
  ASSERT_TRUE(thread.ThreadHandle()->ExitCode(&code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(worker.runs.load(), 1);
  // The differing thread id shows Run executed on the new thread.
  EXPECT_NE(worker.tid.load(), qv::platform::CurrentThreadId());
  EXPECT_EQ(thread.ThreadHandle()->Priority(), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(thread.Suspend(), qv::platform::kSuspendFailed) << "a finished thread cannot be suspended";
}

TEST(QVThread, NothingToRunFailsAndDestructorDoesNotWait) {
  QVThread empty(nullptr);
  EXPECT_EQ(empty.Start(), 0);
  EXPECT_EQ(empty.Resume(), qv::platform::kSuspendFailed);

  struct Slow : QVRunnable {
    CBaseEvent go{0};
    CBaseEvent done{0};
    uint32_t Run() override {
      go.Wait(5000);
      done.Set();
      return 0;
    }
  } slow;
  auto start = Clock::now();
  {
    QVThread thread(&slow);
    ASSERT_EQ(thread.Start(), 1);
  }
  EXPECT_LT(ElapsedMs(start), 2000) << "the handle is released without waiting";
  slow.go.Set();
  EXPECT_EQ(slow.done.Wait(5000), 1) << "the thread ran on after its handle went";
}

TEST(PlatformThread, CreatedSuspendedWaitsForTheLastResume) {
  std::atomic<bool> ran{false};
  auto thread = qv::platform::Thread::Create([&] {
    ran = true;
    return 3u;
  }, /*suspended=*/true);
  ASSERT_TRUE(thread);
  EXPECT_NE(thread->Id(), 0);
  // The numbers are suspend counts before each call: created at 1, Suspend raises it to 2 and the
  // first Resume lowers it to 1, so the thread still does not run.
  EXPECT_EQ(thread->Suspend(), 1u);
  EXPECT_EQ(thread->Resume(), 2u);
  EXPECT_FALSE(thread->Wait(50));
  EXPECT_FALSE(ran.load());
  uint32_t code = 0;
  EXPECT_FALSE(thread->ExitCode(&code));
  EXPECT_EQ(thread->Resume(), 1u);
  ASSERT_TRUE(thread->Wait(5000));
  EXPECT_TRUE(thread->ExitCode(&code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(thread->Resume(), 0u);
}

}  // namespace
}  // namespace QVLib::Thread
