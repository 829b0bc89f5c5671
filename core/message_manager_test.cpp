/*
 * Exercises the message manager through the bus_ fixture. The cases cover priority order,
 * detaching, snapshot behaviour during a delivery, null observers, UI-run requests, blocking sends
 * from any thread, posted copies, the destroyed-UI drop, and ordering under eight concurrent
 * workers. Recorder observers append Delivery entries that Who reduces to names, and ReadLog with
 * CountOf checks the exact lines the manager logs. Cross-thread cases run the UI loop on the test
 * thread, and a worker calls Quit when it has finished its calls.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "testing/core/core_test_util.h"

namespace qv::core::testing {
namespace {

using QVLib::MessageArgs;
using QVLib::Variant;
using Strings = std::vector<std::string>;

class MessageManagerTest : public LoggedTest {};

TEST_F(MessageManagerTest, PriorityOrderDuplicatesAndDetach) {
  std::vector<Delivery> calls;
  Recorder a("A", &calls), b("B", &calls), c("C", &calls);
  const std::string name = "order.msg";
  bus_->AttachMessage(name, &a, 5);
  bus_->AttachMessage(name, &b, 1);
  bus_->AttachMessage(name, &c, 5);  // equal priority: the later one goes first
  bus_->AttachMessage(name, &b, -2);
  bus_->Notify(name, 3, nullptr);
  // B appears twice because the same observer holds two registrations, at -2 and at 1, and each is
  // a separate call.
  EXPECT_EQ(Who(calls), (Strings{"B", "B", "C", "A"}));

  std::vector<IMessageObserver*> out{&a};  // appended to, not replaced
  bus_->GetObservers(name, out);
  // GetObservers appended the registry order after the &a that was already in the vector.
  EXPECT_EQ(out, (std::vector<IMessageObserver*>{&a, &b, &b, &c, &a}));

  // One detach removes only the first registration of that observer.
  calls.clear();
  bus_->DetachMessage(name, &b);
  // The first detach removed B at -2, the front of the list; this one removes B at 1.
  bus_->DetachMessage(name, &b);
  bus_->DetachMessage(name, &b);  // none left: ignored
  bus_->DetachMessage("never.attached", &a);
  bus_->Notify(name, 4, nullptr);
  EXPECT_EQ(Who(calls), (Strings{"C", "A"}));

  bus_->DetachMessage(name, &c);
  bus_->DetachMessage(name, &a);
  calls.clear();
  bus_->Notify(name, 5, nullptr);
  // A name with no observers still produces the Before and After lines counted below.
  bus_->Notify("never.attached", 6, nullptr);
  EXPECT_TRUE(calls.empty());

  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "AttachMessage : order.msg,observer addr: "), 4u);
  // Four detaches took effect: two of B, one of C and one of A. The third B detach and the unknown
  // name log nothing.
  EXPECT_EQ(CountOf(log, "Detache Message :order.msg, Observer Addr : "), 4u);
  EXPECT_EQ(CountOf(log, "Before Notified Msg: never.attached, Method: 6"), 1u);
  EXPECT_EQ(CountOf(log, "After Notified Msg: never.attached, Method: 6"), 1u);
  EXPECT_NE(log.find("[MessageManager]"), std::string::npos);
}

TEST_F(MessageManagerTest, AttachAndDetachDuringADeliveryDoNotChangeIt) {
  // A short list and one too long for the on-stack snapshot.
  for (size_t padding : {size_t{0}, size_t{40}}) {
    std::vector<Delivery> calls, pad_calls;
    const std::string name = "snapshot.msg";
    std::vector<std::unique_ptr<Recorder>> pad;
    for (size_t i = 0; i < padding; ++i) {
      pad.push_back(std::make_unique<Recorder>("pad", &pad_calls));
      bus_->AttachMessage(name, pad.back().get(), 100);
    }
    Recorder late("late", &calls), second("second", &calls);
    bool changed = false;
    Recorder first("first", &calls, [&] {
      if (std::exchange(changed, true)) return;  // only during the first delivery
      bus_->AttachMessage(name, &late, 0);
      bus_->DetachMessage(name, &second);
    });
    bus_->AttachMessage(name, &first, 1);
    bus_->AttachMessage(name, &second, 2);

    bus_->Notify(name, 0, nullptr);
    // The first delivery used the snapshot taken before first ran, so second is still called and
    // late is not. This holds with 0 pad observers and with 40, which is more than the 16 inline
    // slots.
    EXPECT_EQ(Who(calls), (Strings{"first", "second"})) << padding;
    EXPECT_EQ(pad_calls.size(), padding);
    calls.clear();
    bus_->Notify(name, 0, nullptr);
    // The next delivery sees the changes: late at priority 0 comes before first at 1, and second
    // is gone.
    EXPECT_EQ(Who(calls), (Strings{"late", "first"})) << padding;

    bus_->DetachMessage(name, &late);
    bus_->DetachMessage(name, &first);
    for (auto& p : pad) bus_->DetachMessage(name, p.get());
  }
}

TEST_F(MessageManagerTest, NullObserverIsReportedAtEveryDelivery) {
  std::vector<Delivery> calls;
  Recorder a("A", &calls);
  // AttachMessage accepts a null observer and sorts it like any other registration.
  bus_->AttachMessage("nullob.msg", nullptr, 0);
  bus_->AttachMessage("nullob.msg", &a, 1);
  bus_->Notify("nullob.msg", 8, nullptr);
  bus_->Notify("nullob.msg", 9, nullptr);
  EXPECT_EQ(Who(calls), (Strings{"A", "A"}));
  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "Invalid Observer: nullob.msg, Method: 8"), 1u);
  EXPECT_EQ(CountOf(log, "Invalid Observer: nullob.msg, Method: 9"), 1u);
  // Detaching null removes the null registration by pointer equality.
  bus_->DetachMessage("nullob.msg", nullptr);
  bus_->DetachMessage("nullob.msg", &a);
}

// Journals the calls of a UI-run request and the record's release.
struct UiRunProbe {
  Strings* journal;
  void First(int arg) { journal->push_back("first" + std::to_string(arg)); }
  void Second(int arg) { journal->push_back("second" + std::to_string(arg)); }
};

// The destructor journals "released", so the manager's deletion of the handed-over record shows up
// after any First or Second entries.
class JournaledRun : public UIRunCall<UiRunProbe> {
 public:
  JournaledRun(UiRunProbe* probe) : UIRunCall(probe, &UiRunProbe::First, &UiRunProbe::Second), journal_(probe->journal) {}
  ~JournaledRun() override { journal_->push_back("released"); }

 private:
  Strings* journal_;
};

TEST_F(MessageManagerTest, UiRunRequestRunsFirstThenSecondByFlag) {
  std::vector<Delivery> calls;
  Recorder bystander("bystander", &calls);
  bus_->AttachMessage(kUIRunMessage, &bystander, 0);

  struct Case {
    int flag;
    bool posted;
    bool ui_destroyed;
    Strings expected;
  } cases[] = {
      {0, false, false, {"first0", "released"}},
      {1, false, false, {"first0", "second0", "released"}},
      {7, true, false, {"first0", "second0", "released"}},
      {1, false, true, {"released"}},  // dropped, yet the handed-over record is freed
  };
  // Each case hands a new record to the bus. The expected journal shows it deleted exactly once,
  // whether it ran or was dropped.
  for (const Case& c : cases) {
    Strings journal;
    UiRunProbe probe{&journal};
    MessageArgs args = MakeUIRunArgs(new JournaledRun(&probe), c.flag);
    bus_->SetUIDestroyed(c.ui_destroyed);
    if (c.posted) {
      // Quit is requested before the loop runs, yet the expected journal needs the posted request
      // to have been handled within that run.
      ASSERT_NE(bus_->PostNotify(kUIRunMessage, kUIRunMethod, 0, &args), 0);
      UiLoop().Quit(0);
      ASSERT_EQ(RunUiLoop(), 0);
    } else {
      bus_->Notify(kUIRunMessage, kUIRunMethod, &args);
    }
    // The flag is reset so the next case delivers normally.
    bus_->SetUIDestroyed(false);
    EXPECT_EQ(journal, c.expected) << "flag " << c.flag;
  }
  // Missing values are tolerated: no record means nothing to run.
  MessageArgs none;
  bus_->Notify(kUIRunMessage, kUIRunMethod, &none);
  bus_->Notify(kUIRunMessage, kUIRunMethod, nullptr);
  // Another method of the reserved name is an ordinary delivery.
  bus_->Notify(kUIRunMessage, 1, nullptr);
  // Only the ordinary method 1 reached the bystander. The reserved method never goes to observers,
  // with or without a record.
  EXPECT_EQ(Who(calls), (Strings{"bystander"}));
  bus_->DetachMessage(kUIRunMessage, &bystander);
}

TEST_F(MessageManagerTest, SendNotifyDeliversBeforeReturningOnAnyThread) {
  std::vector<Delivery> calls;
  std::atomic<bool> delivered{false};
  Recorder slow("slow", &calls, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    delivered = true;
  });
  bus_->AttachMessage("send.msg", &slow, 0);

  MessageArgs args{Variant("direct")};
  bus_->SendNotify("send.msg", 1, &args);
  ASSERT_EQ(calls.size(), 1u);  // on the UI thread: delivered inside the call

  delivered = false;
  std::atomic<bool> seen_on_return{false};
  std::thread worker([&] {
    MessageArgs worker_args{Variant("relayed")};
    bus_->SendNotify("send.msg", 2, &worker_args);
    // Read right after SendNotify returns; it is true only if the 30 ms observer had already
    // finished on the UI thread.
    seen_on_return = delivered.load();
    UiLoop().Quit(0);
  });
  EXPECT_EQ(RunUiLoop(), 0);
  worker.join();
  EXPECT_TRUE(seen_on_return);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Text(0), "relayed");
  // The relayed delivery ran on the test thread, which is the one running the UI loop.
  EXPECT_EQ(calls[1].thread, std::this_thread::get_id());

  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "Before Send Notified Directly: send.msg, Method: 1"), 1u);
  EXPECT_EQ(CountOf(log, "Before Send Notified Msg: send.msg, Method: 2"), 1u);
  EXPECT_EQ(CountOf(log, "After Send Notified Msg: send.msg, Method: 1"), 1u);
  EXPECT_EQ(CountOf(log, "After Send Notified Msg: send.msg, Method: 2"), 1u);
  bus_->DetachMessage("send.msg", &slow);
}

TEST_F(MessageManagerTest, PostNotifyDeliversACopyTakenAtPostingTime) {
  std::vector<Delivery> calls;
  MessageArgs received;
  struct Keeper : IMessageObserver {
    MessageArgs* into;
    std::vector<Delivery>* calls;
    int OnNotify(int method, MessageArgs* args) override {
      calls->push_back({"keeper", method, {}, std::this_thread::get_id()});
      // The arguments are copied out because the pointer refers to the manager's own copy, which
      // is destroyed once the delivery returns.
      if (args != nullptr) *into = *args;
      return 0;
    }
  } keeper;
  keeper.into = &received;
  keeper.calls = &calls;
  bus_->AttachMessage("post.msg", &keeper, 0);

  std::thread worker([&] {
    auto args = std::make_unique<MessageArgs>();
    args->emplace_back(std::string("posted text"));
    args->emplace_back(1234);
    args->emplace_back(QVLib::IntStringMap{{1, "one"}});
    EXPECT_NE(bus_->PostNotify("post.msg", 11, 0, args.get()), 0);
    (*args)[0] = Variant("changed after posting");
    args.reset();  // destroyed right after the call
    EXPECT_NE(bus_->PostNotify("post.msg", 12, 0, nullptr), 0);  // null is delivered as null
    UiLoop().Quit(0);
  });
  EXPECT_EQ(RunUiLoop(), 0);
  worker.join();

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, 11);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].Get<std::string>(), "posted text");
  EXPECT_EQ(received[1].Get<int>(), 1234);
  EXPECT_EQ(received[2].Get<QVLib::IntStringMap>().at(1), "one");
  EXPECT_EQ(CountOf(ReadLog(), "Post Notified Msg: post.msg, Method: 11"), 1u);
  bus_->DetachMessage("post.msg", &keeper);
}

TEST_F(MessageManagerTest, SetUIDestroyedDropsEveryKindOfDelivery) {
  std::vector<Delivery> calls;
  Recorder a("A", &calls);
  bus_->AttachMessage("gone.msg", &a, 0);
  bus_->SetUIDestroyed(true);
  bus_->Notify("gone.msg", 1, nullptr);
  bus_->SendNotify("gone.msg", 2, nullptr);
  // PostNotify still returns non-zero, because the flag is checked only when the queued record is
  // delivered.
  EXPECT_NE(bus_->PostNotify("gone.msg", 3, 0, nullptr), 0);  // queued; dropped at delivery
  std::thread worker([&] {
    bus_->SendNotify("gone.msg", 4, nullptr);
    UiLoop().Quit(0);
  });
  EXPECT_EQ(RunUiLoop(), 0);
  worker.join();
  EXPECT_TRUE(calls.empty());
  const std::string log = ReadLog();
  for (int method = 1; method <= 4; ++method) {
    // Each of the four deliveries (direct, sent on the UI thread, posted, sent from a worker) logs
    // exactly one drop line.
    EXPECT_EQ(CountOf(log, "界面已经销毁，取消Msg: gone.msg, Method: " + std::to_string(method)), 1u) << method;
  }

  bus_->SetUIDestroyed(false);
  bus_->Notify("gone.msg", 5, nullptr);
  EXPECT_EQ(calls.size(), 1u);
  bus_->DetachMessage("gone.msg", &a);
}

TEST_F(MessageManagerTest, EightWorkersMixingSendAndPostReachObserversOnceInOrder) {
  ResetLogLevel(4);  // the delivery itself is under test, not 400,000 log lines
  constexpr int kWorkers = 8, kEach = 10000;
  const std::thread::id ui = std::this_thread::get_id();
  struct Tally : IMessageObserver {
    std::thread::id ui;
    std::vector<int> next = std::vector<int>(kWorkers, 0);
    int off_thread = 0, out_of_order = 0, total = 0;
    int OnNotify(int method, MessageArgs* args) override {
      if (std::this_thread::get_id() != ui) ++off_thread;
      // The method encodes worker and sequence. Worker 3 at iteration 42 posts method 30042, which
      // decodes as 30042 / 10000 = 3 and 30042 % 10000 = 42.
      int worker = method / kEach, seq = method % kEach;
      if (args == nullptr || args->size() != 1 || (*args)[0].Get<int>(-1) != worker) ++out_of_order;
      // Any gap or reordering within one worker's own sequence counts as out of order, whether the
      // call was a send or a post.
      if (next[worker] != seq) ++out_of_order;
      next[worker] = seq + 1;
      ++total;
      return 0;
    }
  } tally;
  tally.ui = ui;
  bus_->AttachMessage("stress.msg", &tally, 0);

  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      MessageArgs args{Variant(w)};
      for (int i = 0; i < kEach; ++i) {
        // Every third call, offset by the worker number, is a blocking send; worker 1, for
        // example, sends at i = 2, 5, 8 and posts the rest.
        if ((i + w) % 3 == 0) {
          bus_->SendNotify("stress.msg", w * kEach + i, &args);
        } else {
          bus_->PostNotify("stress.msg", w * kEach + i, 0, &args);
        }
      }
      // The last worker to finish ends the UI loop. RunUiLoop's 120000 bounds the wait.
      if (++done == kWorkers) UiLoop().Quit(0);
    });
  }
  EXPECT_EQ(RunUiLoop(120000), 0);
  for (auto& t : workers) t.join();
  // 8 × 10000 = 80,000 deliveries, all on the UI thread and each worker's in its own order.
  EXPECT_EQ(tally.total, kWorkers * kEach);
  EXPECT_EQ(tally.off_thread, 0);
  EXPECT_EQ(tally.out_of_order, 0);
  bus_->DetachMessage("stress.msg", &tally);
}

}  // namespace
}  // namespace qv::core::testing
