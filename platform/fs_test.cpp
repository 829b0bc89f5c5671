// Replacing files through temporaries: names nobody can take in advance, and
// temporaries of killed writers cleaned up without touching live ones. File
// stamps for caches of file contents.
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

std::string TestDir() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeOld(const std::string& path) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A child process that makes a temporary for `prefix` and reports its name
// through a pipe. With `die` it is killed at once (SIGKILL, as by a user or
// the OOM killer), else it keeps the file until `release` is closed.
struct Writer {
  pid_t pid = -1;
  std::string tmp;
  int release = -1;
};

Writer StartWriter(const std::string& prefix, bool die) {
  int report[2], hold[2];
  if (::pipe(report) != 0 || ::pipe(hold) != 0) return {};
  Writer w;
  w.pid = ::fork();
  if (w.pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    std::string name;
    int fd = CreateTempFile(prefix, 0600, &name);
    if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(2);
    name += '\n';
    if (::write(report[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(3);
    if (die) ::raise(SIGKILL);
    char c;
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);
  char buf[4096];
  size_t got = 0;
  ssize_t n;
  while (got < sizeof buf && (n = ::read(report[0], buf + got, sizeof buf - got)) > 0) {
    got += static_cast<size_t>(n);
    if (buf[got - 1] == '\n') break;
  }
  ::close(report[0]);
  if (got > 0) w.tmp.assign(buf, got - 1);
  w.release = hold[1];
  return w;
}

int Reap(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

TEST(AtomicWrite, TemporariesOfKilledWritersGoWhileLiveOnesStay) {
  const std::string path = TestDir() + "replaced.ini";
  const std::string prefix = path + ".tmp.";
  ASSERT_TRUE(WriteFileAtomically(path, "one"));

  Writer killed = StartWriter(prefix, true);
  ASSERT_FALSE(killed.tmp.empty());
  ::close(killed.release);
  EXPECT_TRUE(WIFSIGNALED(Reap(killed.pid)));
  Writer live = StartWriter(prefix, false);
  ASSERT_FALSE(live.tmp.empty());

  // Names nobody could take in advance: not built from the pid.
  EXPECT_EQ(killed.tmp.size(), prefix.size() + 16);
  EXPECT_EQ(killed.tmp.find(std::to_string(killed.pid)), std::string::npos);
  EXPECT_NE(killed.tmp, live.tmp);

  // A temporary an earlier version left ("<pid>.<n>"; pids repeat, pid 1 in
  // every container), one just made, and a file that only looks similar.
  const std::string old_style = prefix + "1.0", fresh = prefix + "0123456789abcdef", other = prefix + "notes";
  for (const std::string& f : {old_style, fresh, other}) ASSERT_TRUE(WriteFileAtomically(f, "x"));
  for (const std::string& f : {killed.tmp, live.tmp, old_style, other}) MakeOld(f);

  ASSERT_TRUE(WriteFileAtomically(path, "two"));
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("two"));
  EXPECT_FALSE(Exists(killed.tmp));
  EXPECT_FALSE(Exists(old_style));
  EXPECT_TRUE(Exists(live.tmp));  // its writer still holds it
  EXPECT_TRUE(Exists(fresh));     // too young to judge
  EXPECT_TRUE(Exists(other));

  ::close(live.release);
  EXPECT_EQ(Reap(live.pid), 0);
  MakeOld(live.tmp);
  RemoveStaleTempFiles(prefix);
  EXPECT_FALSE(Exists(live.tmp));
  for (const std::string& f : {fresh, other, path}) ::unlink(f.c_str());
}

TEST(FileStamp, AFreshFileProvesNothingAndAReplacedOneDiffers) {
  const std::string path = TestDir() + "stamped.ini";
  ::unlink(path.c_str());
  const FileStamp missing = GetFileStamp(path);
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.settled);

  ASSERT_TRUE(WriteFileAtomically(path, "abc"));
  const FileStamp written = GetFileStamp(path);
  EXPECT_TRUE(written.exists);
  EXPECT_EQ(written.size, 3u);
  EXPECT_FALSE(written.SameAs(missing));
  // Just written: a same-sized rewrite within the time stamps' precision
  // could keep every field, so the stamp must not be trusted yet.
  EXPECT_FALSE(written.settled);
  MakeOld(path);  // an old modification time does not hide the fresh change
  EXPECT_FALSE(GetFileStamp(path).settled);

  const FileStamp before = GetFileStamp(path);
  ASSERT_TRUE(WriteFileAtomically(path, "abd"));
  EXPECT_FALSE(GetFileStamp(path).SameAs(before));
  ::unlink(path.c_str());
}

TEST(AtomicWrite, NewFilesArePrivateAndExistingOnesKeepTheirMode) {
  const std::string path = TestDir() + "mode.ini";
  ::unlink(path.c_str());
  ::umask(022);
  ASSERT_TRUE(WriteFileAtomically(path, "a"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileAtomically(path, "b"));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace qv::platform
