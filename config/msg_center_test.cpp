// The message centre: the announcement decoder, and the manager's
// announcements through an in-process fake call hub (deliveries to the UI
// thread, order, release while sends and deliveries are in flight).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "QVConfig/IConfigDataObserver.h"
#include "config/announcement.h"
#include "config/hub_link.h"
#include "testing/config/config_test_support.h"
#include "testing/config/fake_config_hub.h"

namespace {

using namespace qv::config;
using namespace qv::config::testing;

// Keeps the low byte of each int, so literals such as 0xFF can spell raw payloads like the
// four-byte negative type.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

_tagDSPPARAM RecordWithPath(const char* path) {
  _tagDSPPARAM r{};
  // strcpy needs the path plus its terminating zero to fit in r.path; every path used here is
  // short.
  std::strcpy(r.path, path);
  return r;
}

// Only user value 7 is decoded, and a 4-byte type leads. Type 0 carries zero-terminated section
// and key; a string missing its zero byte comes out empty, as do those after it. Fewer than 4
// bytes are read as a section from byte 0. Types 1 and 2 are posted. Types 4-6 are sent with a
// record copy, zeroed when cut short, and a missing or cut type-6 value becomes 0. Other types
// decode to nothing.
TEST(AnnouncementDecoder, EveryTypeAndTruncation) {
  const _tagDSPPARAM rec = RecordWithPath("folder");
  std::vector<uint8_t> record_only = RecordPayload(6, rec);
  std::vector<uint8_t> value_cut = ValuePayload(rec, 9);
  // Drops the last byte of the value, so the record is whole but the value is not.
  value_cut.pop_back();
  std::vector<uint8_t> record_cut = RecordPayload(4, rec);
  record_cut.pop_back();
  std::vector<uint8_t> value_after_cut_record = RecordPayload(6, rec);
  // Keeps the 4 type bytes and 100 record bytes. The table expects this to count as a cut record,
  // zeroed, with no value.
  value_after_cut_record.resize(4 + 100);
  struct Case {
    const char* what;
    uint32_t user_value;
    std::vector<uint8_t> payload;
    Delivery delivery;
    int method;
    std::string section, key, path;
    int value;
  } cases[] = {
      {"change", 7, ChangePayload("Sec", "Key"), Delivery::kPost, 0, "Sec", "Key", "", 0},
      {"other user value", 8, ChangePayload("Sec", "Key"), Delivery::kNone, 0, "", "", "", 0},
      {"key without its zero byte", 7, Bytes({0, 0, 0, 0, 'S', 0, 'K', 'e'}), Delivery::kPost, 0, "S", "", "", 0},
      {"section without its zero byte", 7, Bytes({0, 0, 0, 0, 'S', 'e'}), Delivery::kPost, 0, "", "", "", 0},
      {"type only", 7, Bytes({0, 0, 0, 0}), Delivery::kPost, 0, "", "", "", 0},
      {"shorter than a type: a section from byte 0", 7, Bytes({'a', 0, 'b'}), Delivery::kPost, 0, "a", "", "", 0},
      {"short, both strings", 7, Bytes({'a', 0, 0}), Delivery::kPost, 0, "a", "", "", 0},
      {"empty", 7, {}, Delivery::kPost, 0, "", "", "", 0},
      {"signal", 7, SignalPayload(), Delivery::kPost, 1, "", "", "", 0},
      {"reload drops its record", 7, RecordPayload(2, rec), Delivery::kPost, 2, "", "", "", 0},
      {"type 3", 7, Bytes({3, 0, 0, 0}), Delivery::kNone, 0, "", "", "", 0},
      {"type 9", 7, Bytes({9, 0, 0, 0}), Delivery::kNone, 0, "", "", "", 0},
      {"negative type", 7, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Delivery::kNone, 0, "", "", "", 0},
      {"saved", 7, RecordPayload(4, rec), Delivery::kSend, 4, "", "", "folder", 0},
      {"record cut short is zeroed", 7, record_cut, Delivery::kSend, 4, "", "", "", 0},
      {"changed", 7, RecordPayload(5, rec), Delivery::kSend, 5, "", "", "folder", 0},
      {"value", 7, ValuePayload(rec, -3), Delivery::kSend, 6, "", "", "folder", -3},
      {"value missing", 7, record_only, Delivery::kSend, 6, "", "", "folder", 0},
      {"value cut short", 7, value_cut, Delivery::kSend, 6, "", "", "folder", 0},
      {"record cut short, no value", 7, value_after_cut_record, Delivery::kSend, 6, "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Announcement a = DecodeAnnouncement(c.user_value, c.payload.data(), c.payload.size());
    EXPECT_EQ(a.delivery, c.delivery);
    if (a.delivery == Delivery::kNone) continue;
    EXPECT_EQ(a.method, c.method);
    EXPECT_EQ(a.section, c.section);
    EXPECT_EQ(a.key, c.key);
    EXPECT_EQ(a.value, c.value);
    // A record copy exists exactly for kSend deliveries; type 2 drops the one it carried.
    EXPECT_EQ(a.record != nullptr, c.delivery == Delivery::kSend);
    if (a.record) {
      EXPECT_STREQ(a.record->path, c.path.c_str());
    }
  }
  EXPECT_EQ(DecodeAnnouncement(7, nullptr, 100).delivery, Delivery::kPost);  // no bytes: an empty change
}

// Records "ConfigOb" on the UI thread, after the manager (priority 1).
struct Recorder : IConfigDataObserver {
  std::vector<std::string> calls;
  // Captured when the fixture builds the recorder on the test thread, the UI thread the
  // notifications must arrive on. Any call on another thread sets off_ui_thread.
  std::thread::id ui = std::this_thread::get_id();
  bool off_ui_thread = false;
  // Lets a test act from inside a change notification, on the UI thread.
  std::function<void(const std::string&, const std::string&)> on_change;
  void Note(std::string call) {
    if (std::this_thread::get_id() != ui) off_ui_thread = true;
    calls.push_back(std::move(call));
  }
  void OnConfigChanged(const std::string& s, const std::string& k) override {
    Note("0:" + s + "/" + k);
    if (on_change) on_change(s, k);
  }
  void OnConfigSignal() override { Note("1"); }
  void OnConfigReload() override { Note("2"); }
  void OnDspParamSaved(const _tagDSPPARAM* p) override { Note("4:" + std::string(p->path)); }
  void OnDspParamChanged(const _tagDSPPARAM* p) override { Note("5:" + std::string(p->path)); }
  void OnDspParamValue(const _tagDSPPARAM* p, int v) override {
    Note("6:" + std::string(p->path) + "/" + std::to_string(v));
  }
};

class MsgCenterTest : public ConfigTest {
 protected:
  // Resets the fake hub and installs its factory before any manager connects, because a replaced
  // factory reaches only centres connected afterwards.
  void SetUp() override {
    ConfigTest::SetUp();
    hub().Reset();
    SetHubLinkFactory(&FakeConfigHub::Factory);
    AfxGetMessageManager()->AttachMessage(kConfigMessage, &recorder_, 1);
  }
  void TearDown() override {
    AfxGetMessageManager()->DetachMessage(kConfigMessage, &recorder_);
    ConfigTest::TearDown();
    SetHubLinkFactory(nullptr);
    // Unblocks any send a test left hanging, so an abandoned sender thread can end, then runs what
    // is still queued on this thread's loop.
    hub().Unblock();
    qv::platform::EventLoop::ForCurrentThread()->RunPending();
  }
  static FakeConfigHub& hub() { return FakeConfigHub::Instance(); }
  // Runs the UI loop until at least n calls have arrived. Synchronous deliveries need that loop
  // turning, so tests wait here rather than sleep.
  bool WaitForCalls(size_t n) {
    return RunLoopUntil([&] { return recorder_.calls.size() >= n; });
  }
  Recorder recorder_;
};

TEST_F(MsgCenterTest, SetterAnnouncesEachChangeOnceInOrder) {
  IConfigManager* config = AfxGetConfigManager();
  EXPECT_EQ(hub().Names(), std::vector<std::string>{"QVmu"});
  EXPECT_EQ(hub().OpenLinks(), 1);
  int seen = -1;
  recorder_.on_change = [&](const std::string& s, const std::string& k) { config->GetInt(s.c_str(), k.c_str(), seen); };

  ASSERT_TRUE(config->SetInt("Sec", "k", 5));
  ASSERT_TRUE(config->SetInt("Sec", "k", 5));                // in place: no announcement
  ASSERT_TRUE(config->SetString("Sec", "quiet", "x", false));  // not announced
  ASSERT_TRUE(config->SetBool("Sec", "b", true));
  ASSERT_TRUE(config->NotifySignal(0));
  ASSERT_TRUE(WaitForCalls(3));
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"0:Sec/k", "0:Sec/b", "1"}));
  EXPECT_EQ(seen, 1);  // the value read on the UI thread when b was announced
  // Three sends for three notifications: the repeated value and the unannounced string sent
  // nothing.
  EXPECT_EQ(hub().Sends(), 3);
  EXPECT_FALSE(recorder_.off_ui_thread);
}

TEST_F(MsgCenterTest, AnnouncementFromAnotherProcessRefreshesTheCache) {
  IConfigManager* config = AfxGetConfigManager();
  WriteFile(CustomizedPath(), CrLf({"[s]", "k=42"}));
  // A change is posted, so Deliver returns without the UI loop, and the join can follow the wait.
  std::thread remote([] { hub().Deliver(7, ChangePayload("s", "k")); });
  ASSERT_TRUE(WaitForCalls(1));
  remote.join();
  int n = 0;
  // The manager now reads the file written before the announcement, giving 42.
  EXPECT_TRUE(config->GetInt("s", "k", n));
  EXPECT_EQ(n, 42);
}

TEST_F(MsgCenterTest, RecordsAreSentToTheUIThreadAndOthersPosted) {
  AfxGetConfigManager();
  const _tagDSPPARAM rec = RecordWithPath("p");
  std::atomic<bool> returned_before_observer{false};
  // Type 3, user value 8 and type 9 produce nothing. Of the rest, types 1 and 2 are posted and
  // types 4-6 are sent, blocking this thread until the UI thread has run the observer.
  std::thread remote([&] {
    hub().Deliver(7, SignalPayload());
    hub().Deliver(7, Bytes({3, 0, 0, 0}));
    hub().Deliver(8, SignalPayload());
    hub().Deliver(7, RecordPayload(2, rec));
    hub().Deliver(7, RecordPayload(4, rec));
    // Synchronous: the observer ran before Deliver returned.
    if (recorder_.calls.size() < 3) returned_before_observer = true;
    hub().Deliver(7, RecordPayload(5, rec));
    hub().Deliver(7, ValuePayload(rec, 9));
    hub().Deliver(7, RecordPayload(9, rec));
  });
  // Waits while running the UI loop, which the blocked remote thread needs; only then can that
  // thread be joined.
  ASSERT_TRUE(WaitForCalls(5));
  remote.join();
  // Drains the loop so that any call from the type-9 delivery would show in the list.
  qv::platform::EventLoop::ForCurrentThread()->RunPending();
  EXPECT_FALSE(returned_before_observer);
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"1", "2", "4:p", "5:p", "6:p/9"}));
  EXPECT_FALSE(recorder_.off_ui_thread);
}

TEST_F(MsgCenterTest, PluginAnnouncementsOfTheManager) {
  IConfigManager* config = AfxGetConfigManager();
  _tagDSPPARAM rec = RecordWithPath("/plugins");
  rec.count = 1;
  std::strcpy(rec.names[0], "dsp_a.so");
  ASSERT_TRUE(config->SaveDspParam(rec));
  ASSERT_TRUE(config->SaveDspParam(rec));  // nothing changed: only the record
  ASSERT_TRUE(config->BroadcastDspValue(rec, 3));
  ASSERT_TRUE(WaitForCalls(7));
  // The first save announces the four changed keys and then the record. The repeat announces only
  // the record, and the value comes last with 3.
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{
                                 "0:PemoPlayerDspParam/DspPluginPath", "0:PemoPlayerDspParam/DspCount",
                                 "0:PemoPlayerDspParam/Plugin00", "0:PemoPlayerDspParam/Plugin00Enabled",
                                 "4:/plugins", "4:/plugins", "6:/plugins/3"}));

  // A reload announcement makes every manager reload its files.
  WriteFile(DefaultsPath(), CrLf({"[fresh]", "k=1"}));
  ASSERT_TRUE(config->BroadcastReload(rec));
  ASSERT_TRUE(WaitForCalls(8));
  EXPECT_EQ(recorder_.calls.back(), "2");
  int n = 0;
  // Reading a key written to the defaults file only after the saves shows that the reload reread
  // the files.
  EXPECT_TRUE(config->GetInt("fresh", "k", n));
}

TEST_F(MsgCenterTest, WithoutTheHubTheManagerWorksLocally) {
  // With the client refused, Broadcast finds no link and returns at once. Setters, signals and
  // reads still succeed, and nothing is sent.
  hub().Refuse();
  IConfigManager* config = AfxGetConfigManager();
  EXPECT_TRUE(config->SetInt("s", "k", 1));
  EXPECT_TRUE(config->NotifySignal(0));
  int n = 0;
  EXPECT_TRUE(config->GetInt("s", "k", n));
  EXPECT_EQ(hub().Sends(), 0);
}

TEST_F(MsgCenterTest, ReleaseCancelsTheSendInFlight) {
  // The first send blocks in the fake hub until CancelSend, and the second waits queued on the
  // sender loop.
  hub().Reset(FakeConfigHub::kBlockUntilCancelled);
  IConfigManager* config = AfxGetConfigManager();
  ASSERT_TRUE(config->SetInt("s", "k", 1));
  ASSERT_TRUE(config->SetInt("s", "k", 2));
  ASSERT_TRUE(hub().WaitForSends(1));
  auto start = std::chrono::steady_clock::now();
  // Release sets closing, then CancelSend frees the first send. The queued task sees Closing and
  // skips its Send, so the sender ends well within the 3 s wait.
  AfxReleaseConfigManager();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(hub().Sends(), 1);  // the queued second send was dropped
  EXPECT_EQ(hub().OpenLinks(), 0);
}

TEST_F(MsgCenterTest, ReleaseAgainstAPeerThatNeverAnswersTakesAtMostThreeSeconds) {
  // A send that ignores CancelSend: Disconnect waits out kCloseWaitMs for the sender and then
  // detaches it.
  hub().Reset(FakeConfigHub::kNeverAnswer);
  IConfigManager* config = AfxGetConfigManager();
  ASSERT_TRUE(config->SetInt("s", "k", 1));
  ASSERT_TRUE(hub().WaitForSends(1));
  auto start = std::chrono::steady_clock::now();
  AfxReleaseConfigManager();
  auto took = std::chrono::steady_clock::now() - start;
  // The sender wait and the delivery wait share one deadline, so the total stays near 3 s rather
  // than adding up.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  // The manager can be created again at once; the abandoned sender ends when
  // its call returns.
  EXPECT_NE(AfxGetConfigManager(), nullptr);
  // Lets the detached sender's Send return so that its thread ends.
  hub().Unblock();
}

// Two threads deliver every kind of announcement nonstop while the manager is created and released
// 50 times. A synchronous delivery caught by a release must give up instead of waiting on the UI
// thread, which is inside Disconnect.
TEST_F(MsgCenterTest, CreateAndReleaseUnderAFloodOfAnnouncements) {
  std::atomic<bool> stop{false};
  const _tagDSPPARAM rec = RecordWithPath("flood");
  std::vector<std::thread> flood;
  for (int t = 0; t < 2; ++t) {
    flood.emplace_back([&, t] {
      std::vector<uint8_t> payloads[] = {ChangePayload("s", "k"), RecordPayload(4, rec), ValuePayload(rec, t),
                                         RecordPayload(5, rec), SignalPayload()};
      for (size_t i = 0; !stop; ++i) hub().Deliver(7, payloads[i % std::size(payloads)]);
    });
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    IConfigManager* config = AfxGetConfigManager();
    config->SetInt("s", "k", i);
    // Runs posted notifications while this manager exists, so some reach the recorder between
    // cycles.
    qv::platform::EventLoop::ForCurrentThread()->RunPending();
    AfxReleaseConfigManager();
  }
  stop = true;
  for (auto& t : flood) t.join();
  qv::platform::EventLoop::ForCurrentThread()->RunPending();
  // Fifty cycles must not each stall for the 3 s close wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(recorder_.off_ui_thread);
}

}  // namespace
