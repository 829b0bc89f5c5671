#include "platform/shared_region.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime_dir.h"
#include "testing/platform/child_sync.h"

namespace qv::platform {
namespace {

using qv::testing::ReadByte;
using qv::testing::UniqueName;

std::string RegionPath(const std::string& name) { return RuntimeDir() + ObjectFileName("region", name); }

// Removes a test's region files when the test ends.
struct RemoveAtEnd {
  std::string name;
  ~RemoveAtEnd() {
    ::unlink(RegionPath(name).c_str());
    ::unlink(RegionPath(name + "-b").c_str());
  }
};

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(SharedRegion, SecondOpenerSharesTheBytesAndLastCloseResets) {
  const std::string name = UniqueName("share");
  RemoveAtEnd cleanup{name};
  SharedRegion a;
  ASSERT_EQ(a.Open(name, 8192), 0);
  EXPECT_TRUE(a.created());
  ASSERT_TRUE(AllZero(a.data(), 8192));
  std::memcpy(static_cast<char*>(a.data()) + 8000, "hello", 5);

  {
    SharedRegion b;
    ASSERT_EQ(b.Open(name, 8192), 0);
    EXPECT_FALSE(b.created());
    EXPECT_EQ(std::memcmp(static_cast<char*>(b.data()) + 8000, "hello", 5), 0);
    SharedRegion smaller;  // a smaller view of a region in use is fine
    ASSERT_EQ(smaller.Open(name, 100), 0);
    EXPECT_FALSE(smaller.created());
    SharedRegion larger;  // a larger one is not
    EXPECT_EQ(larger.Open(name, 16384), EINVAL);
    EXPECT_FALSE(larger.IsOpen());
  }
  a.Close();
  EXPECT_FALSE(a.IsOpen());

  SharedRegion again;  // nobody holds it: a new life, zeros again
  ASSERT_EQ(again.Open(name, 8192), 0);
  EXPECT_TRUE(again.created());
  EXPECT_TRUE(AllZero(again.data(), 8192));

  SharedRegion other;  // another name is another region
  ASSERT_EQ(other.Open(name + "-b", 8192), 0);
  EXPECT_TRUE(other.created());
  EXPECT_NE(static_cast<char*>(other.data()), static_cast<char*>(again.data()));
  EXPECT_EQ(again.Open(name, 0), EINVAL);
}

// Many processes open a fresh name at the same moment: exactly one creates
// it, and none sees a reset after another has started writing.
TEST(SharedRegion, ConcurrentFirstOpenersElectOneCreator) {
  const std::string name = UniqueName("race");
  RemoveAtEnd cleanup{name};
  constexpr int kKids = 8;
  int go[2], done[2], release[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < kKids; ++i) {
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      char c;
      if (!ReadByte(go[0], 10000, &c)) ::_exit(10);
      SharedRegion r;
      if (r.Open(name, 4096) != 0) ::_exit(11);
      // Count the openers in the region itself: a second reset would lose counts.
      __atomic_add_fetch(static_cast<int*>(r.data()), 1, __ATOMIC_SEQ_CST);
      (void)!::write(done[1], r.created() ? "c" : "o", 1);
      if (!ReadByte(release[0], 10000, &c)) ::_exit(12);
      ::_exit(0);
    }
    kids.push_back(kid);
  }
  ASSERT_EQ(::write(go[1], std::string(kKids, 'g').data(), kKids), kKids);
  int creators = 0;
  for (int i = 0; i < kKids; ++i) {
    char c = 0;
    ASSERT_TRUE(ReadByte(done[0], 10000, &c));
    creators += c == 'c';
  }
  EXPECT_EQ(creators, 1);
  SharedRegion probe;
  ASSERT_EQ(probe.Open(name, 4096), 0);
  EXPECT_FALSE(probe.created());
  EXPECT_EQ(*static_cast<int*>(probe.data()), kKids);
  ASSERT_EQ(::write(release[1], std::string(kKids, 'r').data(), kKids), kKids);
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int fd : {go[0], go[1], done[0], done[1], release[0], release[1]}) ::close(fd);
}

TEST(SharedRegion, KilledHolderLetsTheNextOpenerStartAfresh) {
  const std::string name = UniqueName("killed");
  RemoveAtEnd cleanup{name};
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    SharedRegion r;
    if (r.Open(name, 4096) != 0) ::_exit(2);
    std::memset(r.data(), 0x5a, 4096);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char c;
  ASSERT_TRUE(ReadByte(ready[0], 10000, &c));
  {
    SharedRegion alive;  // the holder lives: its bytes are there
    ASSERT_EQ(alive.Open(name, 4096), 0);
    EXPECT_FALSE(alive.created());
    EXPECT_EQ(static_cast<unsigned char*>(alive.data())[4095], 0x5a);
  }
  ::kill(kid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  SharedRegion fresh;
  ASSERT_EQ(fresh.Open(name, 4096), 0);
  EXPECT_TRUE(fresh.created());
  EXPECT_TRUE(AllZero(fresh.data(), 4096));
  ::close(ready[0]);
  ::close(ready[1]);
}

// Files left at the region's path: a short one is grown before it is mapped
// (touching the last byte must not raise SIGBUS); anything that is not a
// private regular file of ours is never mapped.
TEST(SharedRegion, FilesAtThePathAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    int expect;  // errno from Open
  };
  const Case cases[] = {
      {"short-file", 0}, {"long-file", 0},     {"group-readable", EACCES}, {"world-writable", EACCES},
      {"symlink", ELOOP}, {"directory", EISDIR}, {"hard-link", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = UniqueName(c.what);
    const std::string path = RegionPath(name);
    const std::string aside = RuntimeDir() + "aside-" + c.what;
    std::string what = c.what;
    if (what == "symlink") {
      int fd = ::open(aside.c_str(), O_CREAT | O_RDWR, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
      ASSERT_EQ(::symlink(aside.c_str(), path.c_str()), 0);
    } else if (what == "directory") {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else {
      int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "0123456789", 10), 10);
      int rc = 0;
      if (what == "long-file") rc = ::ftruncate(fd, 100000);
      if (what == "group-readable") rc = ::fchmod(fd, 0640);
      if (what == "world-writable") rc = ::fchmod(fd, 0606);
      ::close(fd);
      if (what == "hard-link") rc = ::link(path.c_str(), aside.c_str());
      ASSERT_EQ(rc, 0);
    }
    SharedRegion r;
    EXPECT_EQ(r.Open(name, 64 * 1024), c.expect);
    if (c.expect == 0) {
      ASSERT_TRUE(r.IsOpen());
      EXPECT_TRUE(r.created());
      EXPECT_TRUE(AllZero(r.data(), r.size()));  // the old bytes are gone too
      struct stat st{};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 64 * 1024);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_FALSE(r.IsOpen());
      EXPECT_EQ(r.data(), nullptr);
    }
    r.Close();
    if (what == "directory") {
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
    ::unlink(aside.c_str());
  }
}

TEST(SharedRegion, NewFileIsPrivate) {
  const std::string name = UniqueName("mode");
  RemoveAtEnd cleanup{name};
  mode_t old = ::umask(0);  // even a permissive umask leaves it 0600
  SharedRegion r;
  int rc = r.Open(name, 100);
  ::umask(old);
  ASSERT_EQ(rc, 0);
  struct stat st{};
  ASSERT_EQ(::stat(RegionPath(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace qv::platform
