// Activity reports against a log server on 127.0.0.1 and the stand-in
// configuration library (counters written to a file of this test).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Base64.h"
#include "QVLib/Dir.h"
#include "QVLib/Entrypt.h"
#include "QVLib/UserId.h"
#include "QVLog/QVLog.h"
#include "log/activity.h"
#include "log/log_state.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "testing/platform/loopback_http_server.h"
#include "testing/test_util.h"

namespace {

using qv::platform::LoopbackHttpServer;
using qvtest::Slurp;

// 2014-01-02 12:00:00 UTC.
constexpr int64_t kNoon = 1388664000;

std::string Tmp() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }
std::string IniPath() { return std::getenv("QV_FAKE_CONFIG_INI"); }
std::string ConfFolder() { return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF); }

std::string Decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = QVLib::Base64::Base64Decode(out.data(), text.c_str());
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class ActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now_ = kNoon;
    qv::platform::SetWallClockForTesting([this] { return now_.load() * 1000000; });
    QVLib::Dir::MakeDir(ConfFolder());
    QVLib::Dir::MakeDir(Tmp());
    std::remove(IniPath().c_str());
    std::remove((ConfFolder() + "config.ini").c_str());
    std::remove((ConfFolder() + "customized.ini").c_str());
    std::remove((qvlog::LogDirectory() + "act.log").c_str());
    std::remove((qvlog::LogDirectory() + "log.log").c_str());
    // The library reads the identity once per process: every test writes the
    // same one and expects what the library reads.
    ASSERT_TRUE(QVLib::UserId::SetUserID("7000013"));
    ASSERT_TRUE(QVLib::UserId::SetInstallSRC("inst9"));
    qvlog::ResetSamplingForTesting();
    qvlog::State().last_send.clear();
    qvlog::State().mode_base = 20;  // LogInit keeps these when unset
    qvlog::State().send_value = 12;
    ASSERT_TRUE(server_.Start([this](const std::string&) {
      LoopbackHttpServer::Reply r;
      r.delay_ms = stall_ms_;
      return r;
    }));
  }
  void TearDown() override {
    server_.Stop();
    EXPECT_TRUE(qvlog::WaitForSenderIdleForTesting(30000));
    qv::platform::SetWallClockForTesting({});
  }

  // Writes the [LogMsg] lines, the log server and the version, then LogInit.
  void Init(const std::string& log_msg, bool with_server = true) {
    std::ofstream(IniPath(), std::ios::trunc) << "[LogMsg]\nuserlog=1\nrealloglevel=debug\n" << log_msg;
    std::ofstream(ConfFolder() + "config.ini", std::ios::trunc) << "[config]\nversion=music_2.1\n";
    if (with_server) {
      std::ofstream(ConfFolder() + "customized.ini", std::ios::trunc)
          << "[WebService]\nLogServer=" << server_.HostPort() << "\n";
    }
    LogInit("src");
    LogSetUID("uid7");
    ASSERT_NE(qvlog::State().config, nullptr);
  }
  std::vector<std::string> Posts() {
    EXPECT_TRUE(qvlog::WaitForSenderIdleForTesting(30000));
    std::vector<std::string> bodies;
    for (const std::string& b : server_.RequestBodies()) bodies.push_back(Decode(b));
    return bodies;
  }
  std::string Counter(const std::string& key) {
    return qv::platform::ReadProfileValue(IniPath(), "LogMsg", key).value_or("");
  }
  std::string Tail() const {
    return "|PROD:MUSIC|VER:2.1|PLAT:WIN32|FROM:inst9|UI:uid7|{inst9}|K:" + qvlog::State().install_key +
           "|U:" + QVLib::UserId::GetUserID();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::atomic<int64_t> now_{kNoon};
  std::atomic<uint32_t> stall_ms_{0};
  LoopbackHttpServer server_;
};

TEST_F(ActivityTest, SentBodyIsTheMessageWithItsZeroByteAndActLogKeepsEachForm) {
  Init("MsgNum=1\nMsgName0=open\nMsgInterval0=0\nMsgDailyTimes0=5\n");
  LogUserActMsg("open", "d1", nullptr);
  LogUserActMsg("other", "", nullptr);        // not rate-controlled: local only
  LogABActMsg("ab", "MUSIC_3.0");             // a version always sends
  const std::string sent1 = "2%09<SRC:music_2.1|ACT:open|S:src|d1" + Tail() + ">";
  std::string tail3 = Tail();
  tail3.replace(tail3.find("VER:2.1"), 7, "VER:3.0");
  const std::string sent3 = "2%09<SRC:MUSIC_3.0|ACT:ABLOG|S:src|ab|RVER:music_2.1" + tail3 + ">";
  const std::vector<std::string> posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0], sent1 + std::string(1, '\0'));
  EXPECT_EQ(posts[1], sent3 + std::string(1, '\0'));
  EXPECT_EQ(server_.Requests(), (std::vector<std::string>{"/log", "/log"}));

  const std::string act = Slurp(qvlog::LogDirectory() + "act.log");
  EXPECT_NE(act.find("[KNF]: " + sent1 + "\r\n"), std::string::npos) << act;
  EXPECT_NE(act.find("[KNF]: SRC:music_2.1|ACT:other|S:src" + Tail() + "\r\n"), std::string::npos) << act;
  EXPECT_NE(act.find("[KNF]: " + sent3 + "\r\n"), std::string::npos) << act;
  const std::string log = Slurp(qvlog::LogDirectory() + "log.log");
  EXPECT_NE(log.find("Begin send log to server: http://" + server_.HostPort() + "/log"), std::string::npos) << log;

  // "reallogserver" of the configuration files overrides the address.
  std::ofstream(ConfFolder() + "config.ini", std::ios::app) << "[LogMsg]\nreallogserver=http://"
                                                            << server_.HostPort() << "/other\n";
  LogUserActMsg("x", "", "v");
  Posts();
  EXPECT_EQ(server_.Requests().back(), "/other");
}

TEST_F(ActivityTest, RateControlCountsPerUtcDayAndKeepsTheInterval) {
  Init("MsgNum=2\nMsgName0=open\nMsgInterval0=0\nMsgDailyTimes0=2\nMsgName1=daily\n");
  for (int i = 0; i < 3; ++i) LogUserActMsg("open", "", nullptr);
  EXPECT_EQ(Posts().size(), 2u);
  EXPECT_EQ(Count(Slurp(qvlog::LogDirectory() + "log.log"), "RealTimeMsgControl Out3."), 1u);
  EXPECT_EQ(Counter("open_TIMES"), "2");
  EXPECT_EQ(Counter("open_LAST_DATE"), std::to_string(kNoon / 86400));

  now_ = (kNoon / 86400 + 1) * 86400;  // midnight UTC: a new day
  LogUserActMsg("open", "", nullptr);
  EXPECT_EQ(Posts().size(), 3u);
  EXPECT_EQ(Counter("open_TIMES"), "1");
  EXPECT_EQ(Counter("open_LAST_DATE"), std::to_string(kNoon / 86400 + 1));

  // Default interval of 86400 minutes: the second report of the run is
  // refused even days later, without a count line.
  LogUserActMsg("daily", "", nullptr);
  now_ = now_ + 59LL * 86400;
  LogUserActMsg("daily", "", nullptr);
  EXPECT_EQ(Posts().size(), 4u);
  EXPECT_EQ(Count(Slurp(qvlog::LogDirectory() + "log.log"), "RealTimeMsgControl Out3."), 1u);
}

TEST_F(ActivityTest, WithoutAServerNothingIsSentAndALineSaysSo) {
  Init("", false);
  LogUserActMsg("a", "", "v");
  Cloud_Log("s", "t", 1);
  EXPECT_TRUE(Posts().empty());
  EXPECT_TRUE(server_.Requests().empty());
  const std::string log = Slurp(qvlog::LogDirectory() + "log.log");
  EXPECT_EQ(Count(log, "No log server configured"), 2u) << log;
}

TEST_F(ActivityTest, SamplingMarksUsersAndAModulusOfZeroSamplesNobody) {
  struct Case {
    const char* user;
    int mode_base;
    int send_value;
    bool sampled;
  } cases[] = {
      {"7000012", 20, 12, true},  // 12 % 20 == 12
      {"7000032", 20, 12, true},
      {"7000013", 20, 12, false},
      {"7000000", 20, 0, false},  // 0: never sampled
      {"012", 20, 12, false},     // too short
      {"7000012", 0, 0, false},   // a modulus of 0 samples nobody, no division
      {"7000012", 0, 12, false},
      {"7000007", -5, 2, false},
      {"7000007", 5, 2, true},
  };
  for (const Case& c : cases) {
    qvlog::ResetSamplingForTesting();
    qvlog::State().mode_base = c.mode_base;
    qvlog::State().send_value = c.send_value;
    EXPECT_EQ(qvlog::IsSampled(c.user), c.sampled) << c.user << " " << c.mode_base << " " << c.send_value;
  }
  // Once sampled, the answer stays for the process.
  EXPECT_TRUE(qvlog::IsSampled("7000013"));

  // Through the settings: the identity's last three digits against ModeBase
  // and SendValue, marked at the end of the message.
  const std::string id = QVLib::UserId::GetUserID();
  ASSERT_GT(id.size(), 3u);
  const int last3 = std::atoi(id.c_str() + id.size() - 3);
  for (int modulus : {0, 1000}) {
    qvlog::ResetSamplingForTesting();
    Init("ModeBase=" + std::to_string(modulus) + "\nSendValue=" + std::to_string(last3) + "\n");
    LogUserActMsg("local", "", nullptr);
    const std::string act = Slurp(qvlog::LogDirectory() + "act.log");
    EXPECT_EQ(act.size() >= 8 && act.compare(act.size() - 8, 8, "|DEP:1\r\n") == 0, modulus != 0 && last3 != 0)
        << act;
  }
}

TEST_F(ActivityTest, CloudLogSignsTheLocalTimeAndRefusesLongUrls) {
  EXPECT_EQ(qvlog::CloudChecksum(2014, 1, 2, 3, 4, 5, 3000000), QVLib::Entrypt::GenerateMD5("907226944", 9));
  EXPECT_EQ(qvlog::CloudChecksum(2014, 1, 2, 3, 4, 5, 0xFFFFFFFFu),
            QVLib::Entrypt::GenerateMD5("-2593031", 8));  // wraps, printed signed
  Init("");
  ASSERT_EQ(setenv("TZ", "CST-8", 1), 0);
  now_ = 1388603045;  // 2014-01-02 03:04:05 at UTC+8
  Cloud_Log("srcX", "TyPe", 3000000);
  unsetenv("TZ");
  ASSERT_EQ(server_.Requests().size(), 1u);
  const qvlog::LogState& s = qvlog::State();
  const std::string expect = "/log?src=srcX&userid=" + s.machine_id +
                             "&version=3000000&type=type&time=20140102030405&os=" + std::to_string(s.os_number) +
                             "&checksum=" + QVLib::Entrypt::GenerateMD5("907226944", 9);
  EXPECT_EQ(server_.Requests()[0], expect);
  EXPECT_NE(Slurp(qvlog::LogDirectory() + "log.log").find("DEBUG"), std::string::npos);

  Cloud_Log(std::string(600, 'a'), "t", 1);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_NE(Slurp(qvlog::LogDirectory() + "log.log").find("longer than 511: not sent"), std::string::npos);
}

TEST_F(ActivityTest, MakeHttpParamDescribesTheClient) {
  Init("");
  const std::string head =
      "QVreqinfo=client:QVMUSIC&version:music_2.1&instsrc:inst9&id:" + QVLib::UserId::GetUserID();
  EXPECT_EQ(MakeHttpParam("weather", 0), head + "&reqsrc:weather");
  EXPECT_EQ(MakeHttpParam("w", 1), head + "&reqsrc:w&retry:1");
}

TEST_F(ActivityTest, EightThreadsCountEverySendOnce) {
  Init("MsgNum=1\nMsgName0=busy\nMsgInterval0=0\nMsgDailyTimes0=40\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        LogUserActMsg("busy", std::to_string(t), (i % 100 == 0) ? "v" : nullptr);
        if (i % 50 == 0) LogSetUID("u" + std::to_string(i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Counter("busy_TIMES"), "40");
  const std::string act = Slurp(qvlog::LogDirectory() + "act.log");
  EXPECT_EQ(Count(act, "[KNF]: "), 4000u);
  EXPECT_EQ(Count(act, "[KNF]: 2%09<"), 40u + 8u * 5u);
}

TEST_F(ActivityTest, StalledServerKeepsOneSenderAndABoundedQueue) {
  Init("");
  stall_ms_ = 60000;
  const int before = ThreadCount();
  int most = before;
  for (int i = 0; i < 5000; ++i) {
    LogUserActMsg("stall", "", "v");
    if (i % 500 == 0) most = std::max(most, ThreadCount());
  }
  most = std::max(most, ThreadCount());
  // The sender, the server's acceptor and the connection being served.
  EXPECT_LE(most, before + 3);
  const std::string log = Slurp(qvlog::LogDirectory() + "log.log");
  // One line for the run of drops: the queue never drained in between.
  EXPECT_EQ(Count(log, "Send queue full"), 1u) << log.substr(0, 2000);
  server_.Stop();  // cuts the stall short; the rest fail fast
}

TEST_F(ActivityTest, CountersSurviveARestartAndAnExitRightAfterReportingIsClean) {
  Init("MsgNum=1\nMsgName0=again\nMsgInterval0=0\nMsgDailyTimes0=2\n");
  const std::string helper = std::string(std::getenv("QV_TEST_HELPER_DIR")) + "/log_test_helper";
  const std::string run = "QV_NOW=" + std::to_string(kNoon) + " timeout 60 " + helper + " report again ";
  ASSERT_EQ(std::system((run + "1").c_str()), 0);
  EXPECT_EQ(Counter("again_TIMES"), "1");
  ASSERT_EQ(std::system((run + "2").c_str()), 0);
  EXPECT_EQ(Counter("again_TIMES"), "2");  // the second of this run was refused
  EXPECT_EQ(Count(Slurp(qvlog::LogDirectory() + "log.log"), "RealTimeMsgControl Out3."), 1u);
}

}  // namespace
