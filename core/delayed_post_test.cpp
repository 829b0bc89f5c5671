// Delayed posts: each gets the relay's next timer identifier (from 100,
// whatever ran before in the process) and fires once.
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
      if (fired->size() == 2) UiLoop().Quit(0);
      return 0;
    }
  } timing;
  timing.fired = &fired;
  timing.start = start;
  bus_->AttachMessage("later.msg", &timing, 0);

  // Earlier delayed posts of this process have used identifiers already.
  const uint32_t first = manager()->NextTimerId();
  ASSERT_GE(first, 100u);
  MessageArgs args{Variant("at posting time")};
  ASSERT_NE(bus_->PostNotify("later.msg", 1, 200, &args), 0);
  ASSERT_NE(bus_->PostNotify("later.msg", 2, 100, &args), 0);
  args[0] = Variant("changed");
  // The records reach the UI thread, which starts their timers.
  UiLoop().RunPending();
  EXPECT_EQ(manager()->PendingTimerIds(), (std::vector<uint32_t>{first, first + 1}));
  EXPECT_EQ(manager()->NextTimerId(), first + 2);

  EXPECT_EQ(RunUiLoop(10000), 0) << "the second delivery ends the loop";
  // Nothing fires again within three times the longer delay.
  auto target = platform::EventTarget::Create();
  target->SetTimer(1, 600, true, [](uint32_t) { UiLoop().Quit(0); });
  EXPECT_EQ(RunUiLoop(), 0);

  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].method, 2);
  EXPECT_EQ(fired[1].method, 1);
  EXPECT_EQ(fired[0].value, "at posting time");
  // Never early; late only by what a loaded machine adds.
  EXPECT_GE(fired[0].ms, 100);
  EXPECT_GE(fired[1].ms, 200);
  EXPECT_LT(fired[1].ms, 5000);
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
