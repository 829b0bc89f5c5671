// QVUIProxy as a real process, bound to the stand-in hook library that
// records its calls. The test plays the host: it owns "QvMainDlg" on its own
// thread and drives "QVUIProxyDlg".
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "QVUIProxy/ProxyMessages.h"
#include "platform/event_loop.h"
#include "platform/local_endpoint.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "platform/window_endpoint.h"
#include "testing/uiproxy/session_bus.h"

namespace qv::uiproxy {
namespace {

namespace fs = std::filesystem;
using platform::EventLoop;
using platform::RemoteWindow;
using platform::WindowEndpoint;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// Every test gets its own runtime folder (so the fixed class names meet no
// other run) and its own record of hook calls.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvuiproxy_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("QV_TRAY_STUB_LOG", (dir_ / "hook.log").c_str(), 1);
    ::setenv("LD_LIBRARY_PATH", (BuildDir() / "tests" / "traystub").c_str(), 1);
  }
  void TearDown() override {
    for (int64_t pid : pids_) {
      if (platform::ProcessAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
      int code;
      platform::WaitChild(pid, 10000, &code);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  int64_t Start(std::vector<std::string> args, fs::path program = BuildDir() / "bin" / kProxyProgram,
                int std_err = -1) {
    platform::SpawnOptions o;
    o.std_err = std_err;
    o.argv = {program.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    int64_t pid = platform::Spawn(o);
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  // Exit code of a proxy, -1 when it does not end within 10 s.
  int Wait(int64_t pid) {
    int code = -1;
    if (platform::WaitChild(pid, 10000, &code) != 1) return -1;
    std::erase(pids_, pid);
    return code;
  }
  // The proxy window once it exists; null when the proxy ends or 10 s pass.
  std::unique_ptr<RemoteWindow> FindProxy(int64_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto w = RemoteWindow::Find(kProxyClass)) return w;
      if (!platform::ProcessAlive(pid)) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
  }
  int64_t SendTo(RemoteWindow& w, uint32_t msg, uint64_t wparam = 0, int64_t lparam = 0) {
    int64_t result = -1;
    EXPECT_EQ(w.Send(msg, wparam, lparam, 10000, &result), 0) << "message " << msg;
    return result;
  }
  std::vector<std::string> HookCalls() {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "hook.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool SocketExists() {
    return fs::exists(platform::RuntimeDir() + platform::ObjectFileName("sock", std::string("wnd.") + kProxyClass));
  }

  fs::path dir_;
  std::vector<int64_t> pids_;
};

TEST_F(ProxyTest, RunsOnlyWithStartAmongItsArguments) {
  // A program path that contains "/start" is not the switch.
  const fs::path startup = dir_ / "startup";
  fs::create_directories(startup);
  fs::create_symlink(BuildDir() / "bin" / kProxyProgram, startup / kProxyProgram);
  struct Case {
    std::vector<std::string> args;
    fs::path program;
    bool runs;
  } cases[] = {
      {{}, {}, false},
      {{"/START"}, {}, false},
      {{"start", "-start"}, {}, false},
      {{}, startup / kProxyProgram, false},
      {{"--x", "/start"}, {}, true},
      {{"a/startb"}, {}, true},
      {{"/start"}, startup / kProxyProgram, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.program.string() : c.args.back());
    int64_t pid = c.program.empty() ? Start(c.args) : Start(c.args, c.program);
    ASSERT_GT(pid, 0);
    if (!c.runs) {
      EXPECT_EQ(Wait(pid), 0);
      EXPECT_FALSE(SocketExists());
      continue;
    }
    auto proxy = FindProxy(pid);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
    EXPECT_EQ(Wait(pid), 1);
  }
  EXPECT_TRUE(HookCalls().empty());
}

TEST_F(ProxyTest, CommandsCallTheHookAndQuitLeavesItInstalled) {
  int64_t pid = Start({"/start"});
  auto proxy = FindProxy(pid);
  ASSERT_NE(proxy, nullptr);
  struct Step {
    uint32_t msg;
    int64_t result;
  } steps[] = {
      {kMsgInitDialog, 1}, {kMsgHookStart, 1}, {kMsgHookStart, 1}, {kMsgHookEnd, 1},
      {kMsgQueryEndSession, 1},  // the session may end; the proxy runs on
      {kMsgDestroy, 0},          // does not end the loop
      {1234, 0},                 // not handled
      {kMsgHookStart, 1},
  };
  for (const Step& s : steps) EXPECT_EQ(SendTo(*proxy, s.msg, 7, -7), s.result) << s.msg;
  EXPECT_EQ(HookCalls(), (std::vector<std::string>{"HookStart QVUIProxyDlg", "HookStart QVUIProxyDlg", "HookEnd",
                                                   "HookEnd", "HookStart QVUIProxyDlg"}));
  // 3027 ends the proxy with 1 and does not remove the hook.
  EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_EQ(HookCalls().back(), "HookStart QVUIProxyDlg");
  EXPECT_EQ(RemoteWindow::Find(kProxyClass), nullptr);
}

TEST_F(ProxyTest, HookEventsReachTheHostSynchronouslyWithZeroParameters) {
  auto loop = EventLoop::ForCurrentThread();
  struct Got {
    uint32_t msg;
    uint64_t wparam;
    int64_t lparam;
  };
  std::vector<Got> got;
  size_t done_at = 0;  // the loop ends when this many have arrived
  std::unique_ptr<RemoteWindow> back;  // the host's own handle to the proxy
  auto host = WindowEndpoint::Create(kHostClass, [&](uint32_t msg, uint64_t w, int64_t l) -> int64_t {
    got.push_back({msg, w, l});
    if (got.size() == done_at) loop->Quit(0);
    // A host that removes the hook from inside its handler: the proxy is
    // waiting for this very handler and must still answer.
    if (msg == kMsgTrayContextMenu && back != nullptr) {
      int64_t r = -1;
      if (back->Send(kMsgHookEnd, 0, 0, 1000, &r) != 0 || r != 1) return -1;
    }
    return 5;
  });
  ASSERT_NE(host, nullptr);
  int64_t pid = Start({"/start"});
  auto proxy = FindProxy(pid);
  ASSERT_NE(proxy, nullptr);
  back = RemoteWindow::Find(kProxyClass);
  ASSERT_NE(back, nullptr);

  // The hook's reports, as it posts or sends them to the proxy window.
  EXPECT_EQ(SendTo(*proxy, kMsgTrayActivate, 11, 12), 1);
  ASSERT_EQ(got.size(), 1u);  // handled before the proxy answered
  EXPECT_EQ(got[0].msg, kMsgTrayActivate);
  EXPECT_EQ(got[0].wparam, 0u);
  EXPECT_EQ(got[0].lparam, 0);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendTo(*proxy, kMsgTrayContextMenu, 13, 14), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].msg, kMsgTrayContextMenu);
  EXPECT_EQ(got[1].wparam, 0u);
  EXPECT_EQ(got[1].lparam, 0);
  EXPECT_EQ(HookCalls(), (std::vector<std::string>{"HookEnd"}));

  // Posted reports are forwarded in order too.
  ASSERT_EQ(proxy->Post(kMsgTrayActivate, 1, 2), 0);
  ASSERT_EQ(proxy->Post(kMsgTrayContextMenu, 3, 4), 0);
  back.reset();
  auto bound = platform::EventTarget::Create();
  bound->SetTimer(1, 10000, true, [&](uint32_t) { loop->Quit(1); });
  done_at = 4;
  EXPECT_EQ(loop->Run(), 0);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].msg, kMsgTrayActivate);
  EXPECT_EQ(got[3].msg, kMsgTrayContextMenu);

  EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
  EXPECT_EQ(Wait(pid), 1);
}

// Endings that take the hook away first: a hook event when no host window
// exists (the host has ended) ends with 1; SIGTERM at logout and SIGINT,
// when Ctrl+C reaches the host's job that the proxy is part of, end with 0.
TEST_F(ProxyTest, EndingsThatRemoveTheHookFirst) {
  struct Case {
    uint32_t event;  // sent to the proxy, or 0
    int signal;      // sent to the proxy, or 0
    int exit_code;
  } cases[] = {{kMsgTrayActivate, 0, 1}, {kMsgTrayContextMenu, 0, 1}, {0, SIGTERM, 0}, {0, SIGINT, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.event << " " << c.signal);
    std::error_code ec;
    fs::remove(dir_ / "hook.log", ec);
    int64_t pid = Start({"/start"});
    auto proxy = FindProxy(pid);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(SendTo(*proxy, kMsgHookStart), 1);
    if (c.event != 0) {
      EXPECT_EQ(SendTo(*proxy, c.event), 1);
    }
    if (c.signal != 0) {
      ASSERT_EQ(::kill(static_cast<pid_t>(pid), c.signal), 0);
    }
    EXPECT_EQ(Wait(pid), c.exit_code);
    EXPECT_EQ(HookCalls(), (std::vector<std::string>{"HookStart QVUIProxyDlg", "HookEnd"}));
  }
}

TEST_F(ProxyTest, StaleWindowOfAKilledProxyIsTakenOverAndASecondProxyEnds) {
  int64_t first = Start({"/start"});
  ASSERT_NE(FindProxy(first), nullptr);
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  EXPECT_EQ(Wait(first), 128 + SIGKILL);
  EXPECT_TRUE(SocketExists());  // left behind

  int64_t second = Start({"/start"});
  auto proxy = FindProxy(second);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(SendTo(*proxy, kMsgInitDialog), 1);

  // The window is taken while the second proxy lives: a third one ends with 0.
  int64_t third = Start({"/start"});
  EXPECT_EQ(Wait(third), 0);
  EXPECT_EQ(SendTo(*proxy, kMsgInitDialog), 1);
  EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
  EXPECT_EQ(Wait(second), 1);
}

TEST_F(ProxyTest, MalformedFramesLeaveTheProxyServing) {
  int64_t pid = Start({"/start"});
  auto proxy = FindProxy(pid);
  ASSERT_NE(proxy, nullptr);
  std::mt19937 rng(19);
  std::vector<std::vector<uint8_t>> frames = {{}, {1, 0, 0}, std::vector<uint8_t>(23, 2), std::vector<uint8_t>(25, 2),
                                              std::vector<uint8_t>(24, 0xff)};
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> f(rng() % 40);
    for (auto& b : f) b = static_cast<uint8_t>(rng());
    if (f.size() >= 4 && i % 2 == 0) f[0] = 2, f[1] = f[2] = f[3] = 0;  // a send of a random message
    frames.push_back(f);
  }
  for (const auto& f : frames) {
    platform::LocalConnection c;
    ASSERT_EQ(c.Connect(std::string("wnd.") + kProxyClass, 10000), 0);
    c.WriteFrame(f.data(), f.size(), 10000);
    std::vector<uint8_t> reply;
    c.ReadFrame(&reply, 64, 10000);  // an answer, or the end of the connection
  }
  EXPECT_EQ(SendTo(*proxy, kMsgInitDialog), 1);
  EXPECT_TRUE(platform::ProcessAlive(pid));
  EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
  EXPECT_EQ(Wait(pid), 1);
}

// The real hook library: the tray icon on a private session bus, with a
// tray watcher played by the test.
class RealTrayTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    ::unsetenv("LD_LIBRARY_PATH");  // the proxy binds bin/libQVUiTray64.so
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Starts the bus and points the proxies started later at it.
  bool StartBus() {
    std::string why;
    bus_ = qv::testing::PrivateSessionBus::Start(&why);
    if (bus_ == nullptr) {
      skip_reason_ = why;
      return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    return true;
  }
  std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<qv::testing::PrivateSessionBus> bus_;
  std::string skip_reason_;
};

TEST_F(RealTrayTest, IconClicksReachTheHostAndHookEndTakesTheIconAway) {
  if (!StartBus()) GTEST_SKIP() << skip_reason_;
  auto watcher = qv::testing::TestTrayWatcher::Connect(bus_->address());
  ASSERT_NE(watcher, nullptr);
  auto loop = EventLoop::ForCurrentThread();
  std::vector<std::tuple<uint32_t, uint64_t, int64_t>> got;
  auto host = WindowEndpoint::Create(kHostClass, [&](uint32_t msg, uint64_t w, int64_t l) -> int64_t {
    got.emplace_back(msg, w, l);
    loop->Quit(0);
    return 1;
  });
  ASSERT_NE(host, nullptr);
  auto bound = platform::EventTarget::Create();
  auto run_until_event = [&] {
    bound->SetTimer(1, 10000, true, [&](uint32_t) { loop->Quit(1); });
    return loop->Run() == 0;
  };

  int64_t pid = Start({"/start"});
  auto proxy = FindProxy(pid);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(SendTo(*proxy, kMsgHookStart), 1);
  std::string item;
  ASSERT_TRUE(watcher->WaitRegistered(10000, &item));
  EXPECT_EQ(watcher->StringProperty(item, "Title"), reinterpret_cast<const char*>(u8"日历"));
  EXPECT_EQ(watcher->StringProperty(item, "IconName"), "x-office-calendar");
  int w = 0, h = 0;
  size_t bytes = 0;
  ASSERT_TRUE(watcher->FirstPixmap(item, &w, &h, &bytes));
  EXPECT_EQ(bytes, static_cast<size_t>(w) * h * 4);

  ASSERT_TRUE(watcher->CallItem(item, "Activate"));
  ASSERT_TRUE(run_until_event());
  ASSERT_TRUE(watcher->CallItem(item, "ContextMenu"));
  ASSERT_TRUE(run_until_event());
  EXPECT_EQ(got, (std::vector<std::tuple<uint32_t, uint64_t, int64_t>>{{kMsgTrayActivate, 0, 0},
                                                                       {kMsgTrayContextMenu, 0, 0}}));

  EXPECT_EQ(SendTo(*proxy, kMsgHookEnd), 1);
  EXPECT_TRUE(watcher->WaitGone(item, 10000));
  // Installed again, it comes back; quitting leaves it until the proxy ends.
  EXPECT_EQ(SendTo(*proxy, kMsgHookStart), 1);
  ASSERT_TRUE(watcher->WaitRegistered(10000, &item));
  EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_TRUE(watcher->WaitGone(item, 10000));
}

TEST_F(RealTrayTest, WithoutBusOrWatcherHookStartSaysSoOnceAndTheProxyRunsOn) {
  for (bool with_bus : {false, true}) {
    SCOPED_TRACE(with_bus ? "bus without watcher" : "no session bus");
    if (with_bus && !StartBus()) GTEST_SKIP() << skip_reason_;
    const fs::path err_path = dir_ / (with_bus ? "err.bus" : "err.nobus");
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    int64_t pid = Start({"/start"}, BuildDir() / "bin" / kProxyProgram, err);
    ::close(err);
    auto proxy = FindProxy(pid);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(SendTo(*proxy, kMsgHookStart), 1);
    EXPECT_EQ(SendTo(*proxy, kMsgInitDialog), 1);
    EXPECT_EQ(SendTo(*proxy, kMsgHookEnd), 1);
    EXPECT_EQ(SendTo(*proxy, kMsgQuit), 1);
    EXPECT_EQ(Wait(pid), 1);
    const std::string text = Slurp(err_path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find(with_bus ? "QVUiTray64: no tray icon: no tray watcher" : "QVUiTray64: no tray icon: no session bus"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace qv::uiproxy
