// Configuration changes between real processes through the call hub: this
// test process and config_hub_peer programs, all joined to "QVmu" under the
// test's data root.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QVConfig/IConfigDataObserver.h"
#include "QVConfig/IConfigManager.h"
#include "testing/config/config_test_support.h"
#include "testing/config/peer_process.h"

namespace {

using namespace qv::config::testing;

std::vector<std::string> Peer(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(getenv("QV_TEST_HELPER_DIR")) + "/config_hub_peer");
  return args;
}

// A "changed SECTION KEY VALUE UI TIME" line without its time.
std::string Change(const std::string& line) { return line.substr(0, line.rfind(' ')); }

struct Seen : IConfigDataObserver {
  std::vector<std::string> changes;  // "section key value ui"
  void OnConfigChanged(const std::string& section, const std::string& key) override {
    int value = -1;
    AfxGetConfigManager()->GetInt(section.c_str(), key.c_str(), value);
    changes.push_back(section + " " + key + " " + std::to_string(value) + " " +
                      (std::this_thread::get_id() == ui ? "1" : "0"));
  }
  std::thread::id ui = std::this_thread::get_id();
};

using ConfigHubTest = ConfigTest;

TEST_F(ConfigHubTest, SetIntReachesTheOtherProcessOnceOnItsUIThreadInOrder) {
  PeerProcess peer(Peer({"peer"}));
  ASSERT_TRUE(peer.WaitFor("ready"));
  IConfigManager* config = Fresh();
  Seen seen;
  AfxGetMessageManager()->AttachMessage(kConfigMessage, &seen, 10);

  // Here -> there: one change each, in order, the new value readable there.
  ASSERT_TRUE(config->SetInt("Sec", "First", 41));
  ASSERT_TRUE(config->SetInt("Sec", "First", 42));
  ASSERT_TRUE(config->SetInt("Sec", "Second", 7));
  ASSERT_TRUE(config->SetInt("Fence", "End", 1));
  std::vector<std::string> before;
  std::string fence;
  ASSERT_TRUE(peer.WaitFor("changed Fence End", &fence, &before));
  std::vector<std::string> changes;
  for (const std::string& line : before) changes.push_back(Change(line));
  // Each announcement is read when it arrives, so the first one may already
  // see the second value; both arrive, once each.
  ASSERT_EQ(changes.size(), 3u) << ::testing::PrintToString(before);
  EXPECT_TRUE(changes[0] == "changed Sec First 41 1" || changes[0] == "changed Sec First 42 1") << changes[0];
  EXPECT_EQ(changes[1], "changed Sec First 42 1");
  EXPECT_EQ(changes[2], "changed Sec Second 7 1");
  EXPECT_EQ(Change(fence), "changed Fence End 1 1");

  // There -> here.
  ASSERT_TRUE(peer.Send("set Back Key 5"));
  ASSERT_TRUE(peer.WaitFor("set"));
  EXPECT_TRUE(RunLoopUntil([&] {
    for (const std::string& c : seen.changes) {
      if (c.rfind("Back ", 0) == 0) return true;
    }
    return false;
  }));
  int count = 0;
  for (const std::string& c : seen.changes) {
    if (c.rfind("Back ", 0) == 0) {
      ++count;
      EXPECT_EQ(c, "Back Key 5 1");
    }
  }
  EXPECT_EQ(count, 1);
  AfxGetMessageManager()->DetachMessage(kConfigMessage, &seen);
  EXPECT_EQ(peer.Finish(20000), 0);
}

TEST_F(ConfigHubTest, FourProcessesSettingAHundredKeysEachEndWithEveryCacheEqualToTheFiles) {
  constexpr int kPeers = 4;
  std::vector<std::unique_ptr<PeerProcess>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<PeerProcess>(Peer({"writer", std::to_string(i), "100", std::to_string(kPeers)})));
  }
  for (auto& p : peers) ASSERT_TRUE(p->WaitFor("ready"));
  for (auto& p : peers) ASSERT_TRUE(p->Send("go"));
  for (int i = 0; i < kPeers; ++i) {
    SCOPED_TRACE(i);
    std::string result;
    ASSERT_TRUE(peers[i]->WaitFor("result", &result, nullptr, 120000));
    EXPECT_EQ(result, "result ok");
  }
  for (auto& p : peers) EXPECT_EQ(p->Finish(20000), 0);
  // Every key holds a value one of the writers set.
  IConfigManager* config = Fresh();
  for (int k = 0; k < 100; ++k) {
    int value = -1;
    ASSERT_TRUE(config->GetInt("Bulk", ("k" + std::to_string(k)).c_str(), value));
    EXPECT_EQ(value % 100000, k);
    EXPECT_LT(value / 100000, kPeers);
  }
}

TEST_F(ConfigHubTest, CreateAndReleaseFiftyTimesUnderAFloodFromAnotherProcess) {
  PeerProcess flood(Peer({"flood"}));
  ASSERT_TRUE(flood.WaitFor("ready"));
  Seen seen;
  AfxGetMessageManager()->AttachMessage(kConfigMessage, &seen, 10);
  Fresh();
  ASSERT_TRUE(RunLoopUntil([&] { return !seen.changes.empty(); }));  // the flood reaches this process
  AfxGetMessageManager()->DetachMessage(kConfigMessage, &seen);
  _tagDSPPARAM record{};
  for (int round = 0; round < 50; ++round) {
    IConfigManager* config = Fresh();
    config->BroadcastDspValue(record, round);  // also waits for this UI thread
    qv::platform::EventLoop::ForCurrentThread()->RunPending();
    const auto start = std::chrono::steady_clock::now();
    AfxReleaseConfigManager();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000)) << round;
  }
  EXPECT_EQ(flood.Finish(20000), 0);
}

TEST_F(ConfigHubTest, ReleaseWhileASendWaitsForAPeerThatNeverAnswersCancelsTheSend) {
  PeerProcess mute(Peer({"mute"}));
  ASSERT_TRUE(mute.WaitFor("ready"));
  IConfigManager* config = Fresh();
  ASSERT_TRUE(config->SetInt("Stuck", "Key", 1));
  ASSERT_TRUE(mute.WaitFor("arrived"));  // the send is in flight, unanswered
  const auto start = std::chrono::steady_clock::now();
  AfxReleaseConfigManager();
  const auto took = std::chrono::steady_clock::now() - start;
  // Release gives a sender that is still stuck the whole 3 s and then leaves
  // it; ending well before that means the send was cut off, the sender thread
  // ended and was joined.
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  // The manager works again at once, and the peer ends when told to.
  ASSERT_TRUE(Fresh()->SetInt("Stuck", "Key", 2));
  EXPECT_EQ(mute.Finish(20000), 0);
}

}  // namespace
