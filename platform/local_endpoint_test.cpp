#include "platform/local_endpoint.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime_dir.h"
#include "testing/platform/child_sync.h"

namespace qv::platform {
namespace {

using qv::testing::ReadByte;
using qv::testing::UniqueName;

// A forked process that listens on `name`, tells the parent through `ready`,
// and echoes every frame of every connection until killed.
pid_t StartEchoProcess(const std::string& name, int ready) {
  pid_t kid = ::fork();
  if (kid != 0) return kid;
  LocalListener l;
  if (l.Listen(name) != 0) ::_exit(2);
  (void)!::write(ready, "x", 1);
  for (;;) {
    LocalConnection c;
    if (l.Accept(&c, -1) != 0) ::_exit(3);
    std::vector<uint8_t> frame;
    while (c.ReadFrame(&frame, 8 << 20, -1) == 0) {
      if (c.WriteFrame(frame.data(), frame.size(), 10000) != 0) break;
    }
  }
}

TEST(LocalEndpoint, FramesCrossProcessesWithTheirPeerKnown) {
  const std::string name = UniqueName("echo");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t kid = StartEchoProcess(name, ready[1]);
  ASSERT_GT(kid, 0);
  ASSERT_TRUE(ReadByte(ready[0], 10000));

  struct stat st{};
  ASSERT_EQ(::lstat((RuntimeDir() + ObjectFileName("sock", name, 64)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  LocalConnection c;
  ASSERT_EQ(c.Connect(name, 10000), 0);
  EXPECT_EQ(c.peer_pid(), kid);
  EXPECT_EQ(c.peer_uid(), ::geteuid());
  for (size_t size : {size_t{0}, size_t{1}, size_t{60}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> out(size), back;
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(c.WriteFrame(out.data(), out.size(), 10000), 0);
    ASSERT_EQ(c.ReadFrame(&back, 8 << 20, 10000), 0);
    EXPECT_EQ(back, out);
  }
  // A frame over the reader's limit is refused, not allocated.
  std::vector<uint8_t> big(1000), back;
  ASSERT_EQ(c.WriteFrame(big.data(), big.size(), 10000), 0);
  EXPECT_EQ(c.ReadFrame(&back, 999, 10000), EMSGSIZE);

  // Its name is taken while it lives; after kill -9 the left socket file is
  // replaced by the next listener.
  LocalListener second;
  EXPECT_EQ(second.Listen(name), EADDRINUSE);
  EXPECT_EQ(RemoveStaleEndpoint(name), EADDRINUSE);  // alive: kept
  ::kill(kid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_EQ(c.Connect(name, 1000), ECONNREFUSED);
  ASSERT_EQ(second.Listen(name), 0);
  LocalConnection again;
  EXPECT_EQ(again.Connect(name, 10000), 0);
  second.Close();
  EXPECT_EQ(::lstat((RuntimeDir() + ObjectFileName("sock", name, 64)).c_str(), &st), -1);
  EXPECT_EQ(again.Connect(name, 1000), ENOENT);
  EXPECT_EQ(RemoveStaleEndpoint(name), ENOENT);
  ::close(ready[0]);
  ::close(ready[1]);
}

// Results at the ends of a connection, as a table: what the peer does, what
// the reader gets.
TEST(LocalEndpoint, ReaderLearnsHowThePeerStopped) {
  struct Case {
    const char* what;
    int (*peer)(LocalConnection& c);
    int expect;
  };
  const Case cases[] = {
      {"silent", [](LocalConnection&) { return 0; }, ETIMEDOUT},
      {"closed between frames", [](LocalConnection& c) { c.Close(); return 0; }, EPIPE},
      {"closed inside a frame",
       [](LocalConnection& c) {
         uint8_t part[6] = {10, 0, 0, 0, 'a', 'b'};  // announces 10 bytes, sends 2
         int rc = c.Write(part, sizeof part, 1000);
         c.Close();
         return rc;
       },
       ECONNRESET},
      {"shut down", [](LocalConnection& c) { c.Shutdown(); return 0; }, EPIPE},
  };
  const std::string name = UniqueName("ends");
  LocalListener l;
  ASSERT_EQ(l.Listen(name), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LocalConnection client, server;
    ASSERT_EQ(client.Connect(name, 10000), 0);
    ASSERT_EQ(l.Accept(&server, 10000), 0);
    EXPECT_EQ(server.peer_pid(), ::getpid());
    ASSERT_EQ(k.peer(client), 0);
    std::vector<uint8_t> frame;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.ReadFrame(&frame, 100, 200), k.expect);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(frame.empty());
  }
  LocalConnection none;
  EXPECT_EQ(l.Accept(&none, 50), ETIMEDOUT);
  EXPECT_FALSE(none.IsOpen());
}

TEST(LocalEndpoint, ShutdownCancelsBlockedCallsFromAnotherThread) {
  const std::string name = UniqueName("cancel");
  LocalListener l;
  ASSERT_EQ(l.Listen(name), 0);
  int accept_rc = -1;
  LocalConnection client, server, never;
  std::thread acceptor([&] { accept_rc = l.Accept(&server, -1); });
  ASSERT_EQ(client.Connect(name, 10000), 0);
  acceptor.join();
  ASSERT_EQ(accept_rc, 0);

  std::thread waiter([&] { accept_rc = l.Accept(&never, -1); });
  std::thread reader([&] {
    std::vector<uint8_t> frame;
    int rc = client.ReadFrame(&frame, 100, -1);
    EXPECT_EQ(rc, ECANCELED);
  });
  // No sleep can prove the threads are blocked already; cancelling before or
  // during the wait must give the same result, which is what is checked.
  l.Shutdown();
  client.Shutdown();
  waiter.join();
  reader.join();
  EXPECT_EQ(accept_rc, ECANCELED);
  EXPECT_EQ(client.Write("x", 1, 1000), ECANCELED);
}

// Socket paths are limited to 108 bytes; neither a deep runtime folder nor a
// long object name may break an endpoint, and distinct long names stay apart.
TEST(LocalEndpoint, DeepFoldersAndLongNamesStillWork) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  std::string deep = saved.empty() ? "/tmp" : saved;
  for (int i = 0; i < 6; ++i) deep += "/a-rather-long-folder-name-" + std::to_string(i);
  ASSERT_EQ(std::system(("mkdir -p -m 0700 '" + deep + "'").c_str()), 0);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  ASSERT_GT(RuntimeDir().size(), 108u);

  const std::string base = UniqueName("deep") + std::string(300, 'n');
  LocalListener a, b;
  ASSERT_EQ(a.Listen(base + "a"), 0);
  ASSERT_EQ(b.Listen(base + "b"), 0);
  for (const char* which : {"a", "b"}) {
    SCOPED_TRACE(which);
    LocalConnection client, server;
    ASSERT_EQ(client.Connect(base + which, 10000), 0);
    ASSERT_EQ((which[0] == 'a' ? a : b).Accept(&server, 10000), 0);
    ASSERT_EQ(client.WriteFrame(which, 1, 1000), 0);
    std::vector<uint8_t> got;
    ASSERT_EQ(server.ReadFrame(&got, 10, 1000), 0);
    EXPECT_EQ(got, std::vector<uint8_t>{static_cast<uint8_t>(which[0])});
  }
  a.Close();
  b.Close();
  if (saved.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace qv::platform
