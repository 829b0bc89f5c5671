// Activity reports against a log server on 127.0.0.1, with the real
// configuration library (the counters land in customized.ini).
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QVConfig/IConfigManager.h"
#include "QVLib/Base64.h"
#include "QVLib/Dir.h"
#include "QVLib/Entrypt.h"
#include "QVLib/UserId.h"
#include "QVLog/QVLog.h"
#include "log/activity.h"
#include "log/log_state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "testing/platform/loopback_http_server.h"
#include "testing/test_util.h"

namespace {

using qv::platform::LoopbackHttpServer;
using qvtest::Slurp;

// 2014-01-02 12:00:00 UTC.
constexpr int64_t kNoon = 1388664000;

std::string Tmp() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }
std::string ConfFolder() { return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF); }
std::string Customized() { return ConfFolder() + "customized.ini"; }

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
    std::filesystem::remove_all(ConfFolder() + "config.ini");
    std::filesystem::remove_all(Customized());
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
    ASSERT_TRUE(server_.Start([this](const std::string& target) {
      LoopbackHttpServer::Reply r;
      r.delay_ms = stall_ms_;
      if (target == "/fail") r.status = 500;
      return r;
    }));
  }
  void TearDown() override {
    server_.Stop();
    EXPECT_TRUE(qvlog::WaitForSenderIdleForTesting(30000));
    qv::platform::SetWallClockForTesting({});
    AfxReleaseConfigManager();
    qvlog::State().config = nullptr;
  }

  // Writes the version to config.ini, the log server and the [LogMsg] lines
  // to customized.ini, then starts afresh: a new configuration manager reads
  // the files, and LogInit reads its settings from it.
  void Init(const std::string& log_msg, bool with_server = true) {
    std::ofstream(ConfFolder() + "config.ini", std::ios::trunc) << "[config]\nversion=music_2.1\n";
    std::ofstream customized(Customized(), std::ios::trunc);
    if (with_server) customized << "[WebService]\nLogServer=" << server_.HostPort() << "\n";
    // The first entry of a key counts: the test's lines before the defaults.
    customized << "[LogMsg]\n" << log_msg << "userlog=1\nrealloglevel=debug\n";
    customized.close();
    AfxReleaseConfigManager();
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
    return qv::platform::ReadProfileValue(Customized(), "LogMsg", key).value_or("");
  }
  std::string Tail() const {
    return "|PROD:MUSIC|VER:2.1|PLAT:WIN32|FROM:inst9|UI:uid7|{inst9}|K:" + qvlog::State().install_key +
           "|U:" + QVLib::UserId::GetUserID();
  }
  static size_t Count(const std::string& text, const std::string& what) { return qvtest::CountOf(text, what); }
  // The whole line holding `part`, empty when there is none.
  static std::string LineWith(const std::string& text, const std::string& part) {
    size_t at = text.find(part);
    if (at == std::string::npos) return {};
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, text.find('\n', at) - begin);
  }

  // Command line of a helper process that runs LogInit, reports `action`
  // (count appended) and one versioned report, and exits at once.
  static std::string HelperReport(const std::string& action) {
    const std::string helper = std::string(std::getenv("QV_TEST_HELPER_DIR")) + "/log_test_helper";
    return "QV_NOW=" + std::to_string(kNoon) + " timeout 60 " + helper + " report " + action + " ";
  }
  // Waits (bounded) until the file is old enough for what is read from it
  // to be kept.
  static bool WaitSettled(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!qv::platform::GetFileStamp(path).settled) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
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

  // "reallogserver" of the configuration files overrides the address; a
  // server error is a line, not a retry.
  std::ofstream(ConfFolder() + "config.ini", std::ios::app) << "[LogMsg]\nreallogserver=http://"
                                                            << server_.HostPort() << "/fail\n";
  LogUserActMsg("x", "", "v");
  EXPECT_EQ(Posts().size(), 3u);
  EXPECT_EQ(server_.Requests().back(), "/fail");
  const std::string log2 = Slurp(qvlog::LogDirectory() + "log.log");
  EXPECT_EQ(Count(log2, "[LogSvr]: Send Msg to Server In\r\n"), 3u) << log2;
  EXPECT_EQ(Count(log2, "[LogSvr]: Send Msg to Server Out\r\n"), 3u);
  EXPECT_EQ(Count(log2, "[LogSvr]: Send Msg to Server Request Error!\r\n"), 1u);
  EXPECT_NE(LineWith(log2, "Request Error!").find(" WARNING ["), std::string::npos) << log2;

  // With the activity-log switch off a report is still sent but not written.
  const std::string act_before = Slurp(qvlog::LogDirectory() + "act.log");
  Init("userlog=0\n");
  LogUserActMsg("y", "", "v");
  EXPECT_EQ(Posts().size(), 4u);
  EXPECT_EQ(Slurp(qvlog::LogDirectory() + "act.log"), act_before);
}

TEST_F(ActivityTest, RateControlCountsPerUtcDayAndKeepsTheInterval) {
  Init("MsgNum=2\nMsgName0=open\nMsgInterval0=0\nMsgDailyTimes0=2\nMsgName1=daily\n");
  for (int i = 0; i < 3; ++i) LogUserActMsg("open", "", nullptr);
  EXPECT_EQ(Posts().size(), 2u);
  const std::string refused = LineWith(Slurp(qvlog::LogDirectory() + "log.log"), "RealTimeMsgControl Out3.");
  EXPECT_NE(refused.find(" NOTICE  ["), std::string::npos) << refused;
  EXPECT_NE(refused.find("[LogSvr]: RealTimeMsgControl Out3.\r"), std::string::npos) << refused;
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
  EXPECT_EQ(Count(log, " WARNING ["), 2u) << log;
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
  // The URL as a level-0 line (what a debugger would have shown).
  const std::string line = LineWith(Slurp(qvlog::LogDirectory() + "log.log"), "/log?src=srcX");
  EXPECT_NE(line.find(" DEBUG   ["), std::string::npos) << line;
  EXPECT_NE(line.find("[LogSvr]: http://" + server_.HostPort() + expect + "\r"), std::string::npos) << line;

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
  const std::string run = HelperReport("again");
  ASSERT_EQ(std::system((run + "1").c_str()), 0);
  EXPECT_EQ(Counter("again_TIMES"), "1");
  ASSERT_EQ(std::system((run + "2").c_str()), 0);
  EXPECT_EQ(Counter("again_TIMES"), "2");  // the second of this run was refused
  EXPECT_EQ(Count(Slurp(qvlog::LogDirectory() + "log.log"), "RealTimeMsgControl Out3."), 1u);
}

TEST_F(ActivityTest, ChangedConfiguredVersionIsSeenAtTheNextReport) {
  Init("");
  const std::string config = ConfFolder() + "config.ini";
  auto version = [] {
    const std::string param = MakeHttpParam("r", 0);
    const size_t at = param.find("&version:") + 9;
    return param.substr(at, param.find('&', at) - at);
  };
  // Kept only once the files are older than their time stamps' precision.
  ASSERT_TRUE(WaitSettled(config));
  ASSERT_TRUE(WaitSettled(Customized()));
  EXPECT_EQ(version(), "music_2.1");
  EXPECT_EQ(version(), "music_2.1");

  // Rewritten in place with the same length, replaced by a longer file,
  // emptied (customized.ini then counts), removed, and back.
  std::ofstream(config, std::ios::trunc) << "[config]\nversion=music_2.2\n";
  EXPECT_EQ(version(), "music_2.2");
  ASSERT_TRUE(qv::platform::WriteFileAtomically(config, "[config]\nversion=music_2.10\n"));
  EXPECT_EQ(version(), "music_2.10");
  ASSERT_TRUE(qv::platform::WriteProfileString(Customized(), "config", "version", "c_1"));
  std::ofstream(config, std::ios::trunc) << "[config]\nversion=\n";
  EXPECT_EQ(version(), "c_1");
  std::remove(config.c_str());
  EXPECT_EQ(version(), "c_1");
  std::ofstream(config, std::ios::trunc) << "[config]\nversion=music_3\n";
  LogUserActMsg("seen", "", nullptr);
  EXPECT_NE(Slurp(qvlog::LogDirectory() + "act.log").find("[KNF]: SRC:music_3|ACT:seen|"), std::string::npos);
}

TEST_F(ActivityTest, ACounterThatCannotBeStoredRefusesTheSend) {
  // Counters go to customized.ini; as a folder it takes no store.
  std::ofstream(ConfFolder() + "config.ini", std::ios::trunc)
      << "[config]\nversion=music_2.1\n[WebService]\nLogServer=" << server_.HostPort()
      << "\n[LogMsg]\nuserlog=1\nMsgNum=1\nMsgName0=open\nMsgInterval0=0\nMsgDailyTimes0=5\n";
  ASSERT_TRUE(std::filesystem::create_directory(Customized()));
  AfxReleaseConfigManager();
  LogInit("src");
  LogSetUID("uid7");
  ASSERT_NE(qvlog::State().config, nullptr);
  LogUserActMsg("open", "", nullptr);
  EXPECT_TRUE(Posts().empty());
  const std::string act = Slurp(qvlog::LogDirectory() + "act.log");
  EXPECT_NE(act.find("[KNF]: SRC:music_2.1|ACT:open|S:src" + Tail() + "\r\n"), std::string::npos) << act;
}

TEST_F(ActivityTest, ReportersInSeveralProcessesLeaveTheCountersWhole) {
  Init("MsgNum=1\nMsgName0=multi\nMsgInterval0=0\nMsgDailyTimes0=1000\n");
  // Each process counts on its own view of the counter (the managers'
  // caches), but every store is a whole-file replace under one lock: no
  // store tears the file or loses another key.
  constexpr int kProcesses = 4, kReports = 30;
  const std::string run = HelperReport("multi") + std::to_string(kReports);
  std::vector<int> status(kProcesses, -1);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p) threads.emplace_back([&, p] { status[p] = std::system(run.c_str()); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(status, std::vector<int>(kProcesses, 0));

  const std::string text = Slurp(Customized());
  EXPECT_EQ(Count(text, "[LogMsg]"), 1u) << text;
  EXPECT_EQ(Count(text, "multi_TIMES="), 1u) << text;
  EXPECT_EQ(qv::platform::ReadProfileValue(Customized(), "WebService", "LogServer"), server_.HostPort());
  EXPECT_EQ(qv::platform::ReadProfileValue(Customized(), "LogMsg", "MsgName0"), "multi");
  EXPECT_EQ(Counter("multi_LAST_DATE"), std::to_string(kNoon / 86400));
  const int times = std::atoi(Counter("multi_TIMES").c_str());
  EXPECT_GE(times, kReports);  // the last store is some process's last count
  EXPECT_LE(times, kProcesses * kReports);
}

}  // namespace
