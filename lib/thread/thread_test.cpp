#include "QVLib/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, 2000);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  start = Clock::now();
  EXPECT_EQ(event.Wait(CBaseEvent::kInfinite), 1);
  EXPECT_LT(ElapsedMs(start), 5000);
  setter.join();
}

TEST(CBaseEvent, ManualResetReleasesEveryWaiterAutoResetOnePerSet) {
  for (int auto_reset : {0, 1}) {
    SCOPED_TRACE(auto_reset);
    CBaseEvent event(auto_reset);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        if (event.Wait(1000) == 1) ++woken;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), auto_reset ? 1 : 3);
  }
}

TEST(CBaseCrititalSection, IsReentrantAndExcludesOtherThreads) {
  CBaseCrititalSection section;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CAutoCrititalSection outer(&section);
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
  ASSERT_TRUE(thread.ThreadHandle()->ExitCode(&code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(worker.runs.load(), 1);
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
