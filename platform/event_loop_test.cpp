#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "testing/thread_state.h"

namespace qv::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kTimedOut = -99;

// Runs the calling thread's loop with a safety stop, so a broken loop fails
// the test instead of hanging it.
int RunBounded(EventTarget& guard, uint32_t limit_ms = 10000) {
  EventLoop& loop = guard.Loop();
  guard.SetTimer(0xFFFF, limit_ms, true, [&loop](uint32_t) { loop.Quit(kTimedOut); });
  int code = loop.Run();
  guard.KillTimer(0xFFFF);
  return code;
}

// Counts its own destruction, to tell a dropped task from a leaked one.
struct Tracked {
  explicit Tracked(std::atomic<int>* d) : destroyed(d) {}
  Tracked(Tracked&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Tracked() {
    if (destroyed != nullptr) ++*destroyed;
  }
  std::atomic<int>* destroyed;
};

// The loop of a thread that has ended: it refuses every send at once.
std::shared_ptr<EventLoop> ClosedLoop() {
  std::shared_ptr<EventLoop> loop;
  std::thread([&] { loop = EventLoop::ForCurrentThread(); }).join();
  return loop;
}

// A refused send sets up what the calling thread's sends keep (its waiter,
// its allocator arena), so a later send of that thread blocks nowhere but in
// the wait for its answer, and qvtest::ThreadBlocks means that wait.
void WarmUpSends(EventLoop& closed) { EXPECT_FALSE(closed.Send([] {})); }

TEST(EventLoop, PostsFromManyThreadsRunOnOwnerInPostingOrderThenQuit) {
  auto guard = EventTarget::Create();
  ASSERT_NE(guard, nullptr);
  std::shared_ptr<EventLoop> loop = EventLoop::ForCurrentThread();
  const auto owner = std::this_thread::get_id();

  constexpr int kThreads = 4, kEach = 2000;
  std::vector<int> last(kThreads, -1);
  int out_of_order = 0, off_thread = 0, total = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(loop->Post([&, t, i] {
          if (std::this_thread::get_id() != owner) ++off_thread;
          if (i != last[t] + 1) ++out_of_order;
          last[t] = i;
          ++total;
        }));
      }
    });
  }
  for (auto& w : workers) w.join();
  loop->Quit(7);
  bool ran_after_quit = false;
  loop->Post([&] { ran_after_quit = true; });

  EXPECT_EQ(RunBounded(*guard), 7);
  EXPECT_EQ(total, kThreads * kEach);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(off_thread, 0);
  EXPECT_FALSE(ran_after_quit);  // stays queued for the next Run
  EXPECT_EQ(loop->RunPending(), 1u);
  EXPECT_TRUE(ran_after_quit);
}

TEST(EventLoop, SendReturnsOnlyAfterTheOwnerRanIt) {
  auto guard = EventTarget::Create();
  std::shared_ptr<EventLoop> loop = EventLoop::ForCurrentThread();
  const auto owner = std::this_thread::get_id();

  // On the owner thread it runs at once, inside the call.
  bool inline_ran = false;
  EXPECT_TRUE(loop->Send([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);

  std::atomic<int> seen_after_return{0};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      int value = 0;
      bool on_owner = false;
      EXPECT_TRUE(guard->Send([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 200 : 0));
        on_owner = std::this_thread::get_id() == owner;
        value = i + 1;
      }));
      if (value == i + 1 && on_owner) ++seen_after_return;
    }
    loop->Quit(0);
  });
  EXPECT_EQ(RunBounded(*guard), 0);
  worker.join();
  EXPECT_EQ(seen_after_return, 200);
}

TEST(EventLoop, TimersFireOnTimeOncePeriodicallyAndPerTarget) {
  auto a = EventTarget::Create();
  auto b = EventTarget::Create();
  EventLoop& loop = a->Loop();
  const auto start = Clock::now();

  std::vector<std::pair<char, long>> fired;  // which target, ms after start
  auto record = [&](char who) {
    return [&, who](uint32_t id) {
      EXPECT_EQ(id, 5u);
      fired.push_back({who, std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()});
    };
  };
  a->SetTimer(5, 100, true, record('a'));       // one-shot
  b->SetTimer(5, 50, false, record('b'));       // same id on another target: periodic
  a->SetTimer(6, 30, true, [&](uint32_t) {      // restart of a running id replaces it
    a->SetTimer(5, 120, true, record('a'));
  });
  b->SetTimer(7, 500, true, [&](uint32_t) { loop.Quit(1); });
  EXPECT_EQ(RunBounded(*a), 1);

  int a_count = 0, b_count = 0;
  for (auto& [who, ms] : fired) {
    if (who == 'a') {
      ++a_count;
      EXPECT_GE(ms, 150);  // restarted at ~30 ms for 120 ms, not the first 100 ms
      EXPECT_LT(ms, 400);
    } else {
      ++b_count;
    }
  }
  EXPECT_EQ(a_count, 1);
  EXPECT_GE(b_count, 5);  // every ~50 ms during 500 ms, allowing a slow machine
  EXPECT_TRUE(b->KillTimer(5));
  EXPECT_FALSE(b->KillTimer(5));
  EXPECT_FALSE(a->KillTimer(5));  // one-shot is gone after firing
}

TEST(EventLoop, DestroyingATargetDropsItsWorkAndReleasesSenders) {
  auto keep = EventTarget::Create();
  auto doomed = EventTarget::Create();
  std::shared_ptr<EventLoop> loop = EventLoop::ForCurrentThread();

  std::atomic<int> destroyed{0};
  bool doomed_ran = false, kept_ran = false, timer_ran = false;
  doomed->Post([&, t = Tracked(&destroyed)] { doomed_ran = true; });
  keep->Post([&] { kept_ran = true; });
  doomed->SetTimer(1, 1, true, [&](uint32_t) { timer_ran = true; });

  std::shared_ptr<EventLoop> closed = ClosedLoop();
  std::atomic<pid_t> sender_tid{0};
  std::atomic<int> send_result{-1};
  std::thread sender([&, target = doomed.get()] {
    WarmUpSends(*closed);
    sender_tid = qvtest::ThisThreadId();
    send_result = target->Send([] {}) ? 1 : 0;
  });
  while (sender_tid == 0) std::this_thread::yield();
  // The target may go only once the sender's item is queued and it waits.
  EXPECT_TRUE(qvtest::ThreadBlocks(sender_tid));
  doomed.reset();
  sender.join();
  EXPECT_EQ(send_result, 0);
  EXPECT_EQ(destroyed, 1);

  std::this_thread::sleep_for(milliseconds(5));
  loop->RunPending();
  EXPECT_TRUE(kept_ran);
  EXPECT_FALSE(doomed_ran);
  EXPECT_FALSE(timer_ran);
}

TEST(EventLoop, LoopOfAnEndedThreadRefusesWorkAndReleasesSenders) {
  std::shared_ptr<EventLoop> other;
  std::shared_ptr<EventLoop> closed = ClosedLoop();
  std::atomic<int> destroyed{0};
  std::atomic<bool> queued{false};
  std::atomic<pid_t> sender_tid{0};
  std::atomic<int> send_result{-1};
  bool sender_waited = false;
  std::thread owner([&] {
    other = EventLoop::ForCurrentThread();
    other->Post([t = Tracked(&destroyed)] {});
    queued = true;
    // Ends without running its loop while a sender waits on it.
    while (sender_tid == 0) std::this_thread::yield();
    sender_waited = qvtest::ThreadBlocks(sender_tid);
  });
  while (!queued) std::this_thread::yield();
  std::thread sender([&] {
    WarmUpSends(*closed);
    sender_tid = qvtest::ThisThreadId();
    send_result = other->Send([] {}) ? 1 : 0;
  });
  owner.join();
  sender.join();
  EXPECT_TRUE(sender_waited);
  EXPECT_EQ(send_result, 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(other->Post([] {}));
  EXPECT_EQ(other->Run(), -1);  // not the owner, and closed
}

TEST(EventLoop, NestedRunEndsAtItsOwnQuit) {
  auto guard = EventTarget::Create();
  EventLoop& loop = guard->Loop();
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    loop.Post([&] { order.push_back(2); });
    loop.Quit(10);
    order.push_back(loop.Run());  // inner loop: runs 2, then ends with 10
    order.push_back(3);
  });
  loop.Post([&] {
    order.push_back(4);
    loop.Quit(20);
  });
  EXPECT_EQ(RunBounded(*guard), 20);
  EXPECT_EQ(order, (std::vector<int>{1, 4, 2, 10, 3}));
}

}  // namespace
}  // namespace qv::platform
