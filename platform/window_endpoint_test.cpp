/*
 * Tests WindowEndpoint and RemoteWindow across processes using the qv_window_peer program, which
 * owns a window of its own class and may call a class of this process back. Peer spawns it, reads
 * its first status byte from its standard output, and kills and reaps it on destruction. The cases
 * cover send and post round trips with sends served during a wait, class ownership and takeover
 * from a killed owner, sends to a window whose owning thread ended, and malformed frames that end
 * only their own connection.
 */
#include "platform/window_endpoint.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/local_endpoint.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "testing/platform/child_sync.h"

namespace qv::platform {
namespace {

using qv::testing::ReadByte;
using qv::testing::UniqueName;

// The peer program in its own process, owning the window of `own_class`.
struct Peer {
  int64_t pid = -1;
  int out = -1;
  // The peer's first output byte: 'R' when its window is up, 'E' when it could not create it, 0
  // when nothing came.
  char first = 0;

  Peer(const std::string& own_class, const std::string& back_class) {
    int fds[2];
    // On a failed pipe pid stays -1 and first stays 0, so Ready is false.
    if (::pipe(fds) != 0) return;
    SpawnOptions o;
    // The peer binary is looked up beside the running test executable.
    o.argv = {std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qv_window_peer", own_class, back_class};
    o.std_out = fds[1];
    pid = Spawn(o);
    ::close(fds[1]);
    // The parent's copy of the write end is closed first, so only the child holds it.
    out = fds[0];
    if (pid > 0) ReadByte(out, 10000, &first);
  }
  bool Ready() const { return first == 'R'; }
  int Wait() {
    int code = -1;
    // -1 unless the child exits within 10 s; a reaped child's pid is cleared so the destructor
    // does not kill it again.
    if (WaitChild(pid, 10000, &code) != 1) return -1;
    pid = -1;
    return code;
  }
  ~Peer() {
    if (pid > 0) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      Wait();
    }
    if (out >= 0) ::close(out);
  }
};

TEST(WindowEndpoint, SendAndPostCrossProcessesAndSendsBackAreServedWhileWaiting) {
  const std::string host_class = UniqueName("host"), peer_class = UniqueName("peer");
  auto loop = EventLoop::ForCurrentThread();
  std::vector<std::pair<uint64_t, int64_t>> posted;
  auto host = WindowEndpoint::Create(host_class, [&](uint32_t msg, uint64_t w, int64_t l) -> int64_t {
    // Message 200 is what the peer sends back during the 101 case; 201 is the post it makes during
    // the 102 case, which also ends the loop run below.
    if (msg == 200) return static_cast<int64_t>(w) * 2 + l;
    if (msg == 201) {
      posted.emplace_back(w, l);
      loop->Quit(0);
    }
    return 0;
  });
  ASSERT_NE(host, nullptr);
  Peer peer(peer_class, host_class);
  ASSERT_TRUE(peer.Ready());

  auto w = RemoteWindow::Find(peer_class);
  ASSERT_NE(w, nullptr);
  struct Case {
    uint64_t wparam;
    int64_t lparam;
    int64_t sum;
  };
  for (const Case& c : {Case{1, 2, 3}, Case{0, -5, -5}, Case{uint64_t{1} << 40, 7, (int64_t{1} << 40) + 7},
                        Case{~uint64_t{0}, 1, 0}}) {
    int64_t r = 99;
    ASSERT_EQ(w->Send(100, c.wparam, c.lparam, 10000, &r), 0);
    EXPECT_EQ(r, c.sum) << c.wparam << " " << c.lparam;
  }
  // The peer sends 200 back to this thread while it waits here: answered,
  // no deadlock.
  int64_t r = 0;
  ASSERT_EQ(w->Send(101, 20, 3, 10000, &r), 0);
  // 44: the host's answer to 200 with 20 and 3 is 20 * 2 + 3 = 43, one more than that comes back.
  EXPECT_EQ(r, 20 * 2 + 3 + 1);

  // A post from the peer arrives through this thread's loop.
  ASSERT_EQ(w->Send(102, 55, 0, 10000, &r), 0);
  EXPECT_EQ(r, 7);
  auto guard = EventTarget::Create();
  // If the post never arrives, this timer quits the loop with 1 after 10 s, so Run returning 0
  // means the 201 handler ended it.
  guard->SetTimer(1, 10000, true, [&](uint32_t) { loop->Quit(1); });
  EXPECT_EQ(loop->Run(), 0);
  EXPECT_EQ(posted, (std::vector<std::pair<uint64_t, int64_t>>{{55, 0}}));

  ASSERT_EQ(w->Post(199, 4, 0), 0);
  // The peer exits with the wparam of post 199 as its code.
  EXPECT_EQ(peer.Wait(), 4);
  // Its window is gone with it.
  EXPECT_NE(w->Send(100, 1, 1, 10000, &r), 0);
  EXPECT_EQ(RemoteWindow::Find(peer_class), nullptr);
}

TEST(WindowEndpoint, ClassIsTakenWhileItsOwnerLivesAndTakenOverAfterKill) {
  const std::string cls = UniqueName("owned");
  Peer peer(cls, "none");
  ASSERT_TRUE(peer.Ready());
  struct stat st{};
  // The socket file must exist under the runtime folder with owner-only permissions (0600).
  ASSERT_EQ(::lstat((RuntimeDir() + ObjectFileName("sock", "wnd." + cls, 64)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int err = 0;
  EXPECT_EQ(WindowEndpoint::Create(cls, [](uint32_t, uint64_t, int64_t) { return int64_t{0}; }, &err), nullptr);
  EXPECT_EQ(err, EADDRINUSE);
  Peer second(cls, "none");
  EXPECT_EQ(second.first, 'E');
  // A second peer for a class already held reports 'E' and exits with 3.
  EXPECT_EQ(second.Wait(), 3);

  ::kill(static_cast<pid_t>(peer.pid), SIGKILL);
  peer.Wait();
  // With the owner killed, its leftover socket is replaced and this thread takes the class.
  auto mine = WindowEndpoint::Create(cls, [](uint32_t, uint64_t w, int64_t) { return static_cast<int64_t>(w); }, &err);
  ASSERT_NE(mine, nullptr) << err;
  auto w = RemoteWindow::Find(cls);
  ASSERT_NE(w, nullptr);
  int64_t r = 0;
  // The window lives on this thread, so the Send's own poll serves the request it is waiting on.
  ASSERT_EQ(w->Send(5, 42, 0, 10000, &r), 0);  // served while this thread waits
  EXPECT_EQ(r, 42);
}

TEST(WindowEndpoint, SendsToAWindowWhoseThreadEndedFailAtOnce) {
  const std::string cls = UniqueName("orphan");
  std::unique_ptr<WindowEndpoint> window;
  std::unique_ptr<RemoteWindow> early;
  std::thread([&] {
    window = WindowEndpoint::Create(cls, [](uint32_t, uint64_t, int64_t) { return int64_t{1}; });
    // This connection is handed to the thread before it ends; the thread's end closes it along
    // with its window's connections.
    early = RemoteWindow::Find(cls);  // connected while the thread lives
  }).join();
  ASSERT_NE(window, nullptr);
  ASSERT_NE(early, nullptr);
  // The acceptor still runs after the thread ended, but a connection handed to an ended thread is
  // closed at once.
  auto late = RemoteWindow::Find(cls);  // connected after it ended
  ASSERT_NE(late, nullptr);
  for (RemoteWindow* w : {early.get(), late.get()}) {
    const auto t0 = std::chrono::steady_clock::now();
    int64_t r = 0;
    EXPECT_NE(w->Send(1, 0, 0, 10000, &r), 0);
    // Both must fail well within the 10 s timeout, not wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  window.reset();  // its thread no longer runs the loop
}

TEST(WindowEndpoint, MalformedFramesEndTheirConnectionOnly) {
  const std::string cls = UniqueName("frames");
  Peer peer(cls, "none");
  ASSERT_TRUE(peer.Ready());
  // Frames of 0, 3, 23 and 25 bytes fail the 24-byte length check; the last has the right size but
  // kind 9, which is neither post nor send.
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {1, 0, 0}, std::vector<uint8_t>(23, 2), std::vector<uint8_t>(25, 2),
      [] {  // right size, unknown kind
        std::vector<uint8_t> f(24, 0);
        f[0] = 9;
        return f;
      }()};
  for (const auto& frame : bad) {
    SCOPED_TRACE(frame.size());
    LocalConnection c;
    ASSERT_EQ(c.Connect("wnd." + cls, 10000), 0);
    // Closed without a reply (a reset when the refused bytes were unread).
    // The window may refuse a frame from its length alone and close before
    // the rest of it is written: then the write sees the close.
    int rc = c.WriteFrame(frame.data(), frame.size(), 10000);
    if (rc == 0) {
      std::vector<uint8_t> reply;
      rc = c.ReadFrame(&reply, 64, 10000);
    }
    EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
  }
  auto w = RemoteWindow::Find(cls);
  ASSERT_NE(w, nullptr);
  int64_t r = 0;
  ASSERT_EQ(w->Send(100, 2, 3, 10000, &r), 0);
  // A fresh connection is still served after the bad ones: 2 + 3 = 5.
  EXPECT_EQ(r, 5);
  EXPECT_EQ(RemoteWindow::Find(UniqueName("nobody")), nullptr);
}

}  // namespace
}  // namespace qv::platform
