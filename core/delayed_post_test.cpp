// Delayed posts, in a process of their own: the timer identifiers count
// from the first delayed post of the process.
#include <chrono>

#include "testing/core/core_test_util.h"
#include "core/message_manager.h"

namespace qv::core::testing {
namespace {

using QVLib::MessageArgs;
using QVLib::Variant;
using Clock = std::chrono::steady_clock;

class DelayedPostTest : public LoggedTest {
 protected:
  CMessageManager* manager() { return static_cast<CMessageManager*>(bus_); }
};

TEST_F(DelayedPostTest, EachDelayedPostFiresOnceAboutOnTimeWithItsOwnTimer) {
  struct Stamp {
    int method;
    std::string value;
    long ms;
  };
  std::vector<Stamp> fired;
  const auto start = Clock::now();
  struct Timing : IMessageObserver {
    std::vector<Stamp>* fired;
    Clock::time_point start;
    int OnNotify(int method, MessageArgs* args) override {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      fired->push_back({method, (*args)[0].ToString(), static_cast<long>(ms)});
      return 0;
    }
  } timing;
  timing.fired = &fired;
  timing.start = start;
  bus_->AttachMessage("later.msg", &timing, 0);

  ASSERT_EQ(manager()->NextTimerId(), 100u);
  MessageArgs args{Variant("at posting time")};
  ASSERT_NE(bus_->PostNotify("later.msg", 1, 200, &args), 0);
  ASSERT_NE(bus_->PostNotify("later.msg", 2, 100, &args), 0);
  args[0] = Variant("changed");
  // The records reach the UI thread, which starts their timers.
  UiLoop().RunPending();
  EXPECT_EQ(manager()->PendingTimerIds(), (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(manager()->NextTimerId(), 102u);

  auto target = platform::EventTarget::Create();
  target->SetTimer(1, 600, true, [](uint32_t) { UiLoop().Quit(0); });
  EXPECT_EQ(RunUiLoop(), 0);

  ASSERT_EQ(fired.size(), 2u);  // once each, even after three times their delay
  EXPECT_EQ(fired[0].method, 2);
  EXPECT_EQ(fired[1].method, 1);
  EXPECT_EQ(fired[0].value, "at posting time");
  EXPECT_GE(fired[0].ms, 100);
  EXPECT_LT(fired[0].ms, 300);
  EXPECT_GE(fired[1].ms, 200);
  EXPECT_LT(fired[1].ms, 400);
  EXPECT_TRUE(manager()->PendingTimerIds().empty());
  bus_->DetachMessage("later.msg", &timing);
}

TEST_F(DelayedPostTest, ADelayedPostFiringAfterSetUIDestroyedIsDropped) {
  std::vector<Delivery> calls;
  Recorder a("A", &calls);
  bus_->AttachMessage("late.msg", &a, 0);
  MessageArgs args{Variant(1)};
  ASSERT_NE(bus_->PostNotify("late.msg", 21, 50, &args), 0);
  UiLoop().RunPending();
  bus_->SetUIDestroyed(true);

  auto target = platform::EventTarget::Create();
  target->SetTimer(1, 200, true, [](uint32_t) { UiLoop().Quit(0); });
  EXPECT_EQ(RunUiLoop(), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(manager()->PendingTimerIds().empty());
  EXPECT_EQ(CountOf(ReadLog(), "界面已经销毁，取消Msg: late.msg, Method: 21"), 1u);
  bus_->DetachMessage("late.msg", &a);
}

}  // namespace
}  // namespace qv::core::testing
