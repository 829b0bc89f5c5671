/*
 * Tests of NamedMutex: exclusion between forked processes, recursion for the owner, the kAbandoned
 * report after the owner is killed, one lock shared by several handles in a thread, the byte
 * layout of the mapped file, its file modes and how names become file names. Each test takes a
 * fresh name from UniqueName, so no two tests meet the same mapped file.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/runtime_dir.h"
#include "testing/platform/child_sync.h"
#include "testing/test_util.h"
#include "testing/thread_state.h"

namespace qv::platform {
namespace {

using qv::testing::ReadByte;
using qv::testing::UniqueName;

// Two forked children each add kRounds to a counter in anonymous shared memory, so a finished run
// must show exactly 2 * 10000 = 20000; any overlap of the read and write of two children loses an
// increment and makes the total short.
TEST(NamedMutex, ExcludesOtherProcessesAndIsRecursiveForItsOwner) {
  const std::string name = UniqueName("count");
  auto* counter = static_cast<volatile long*>(
      ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counter, MAP_FAILED);
  *counter = 0;
  constexpr int kRounds = 10000;
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      NamedMutex m;
      if (m.Open(name) != 0) ::_exit(2);
      for (int i = 0; i < kRounds; ++i) {
        // The second Lock on the owning thread must succeed rather than deadlock; that is the
        // recursion check, and the two Unlock calls below must both succeed to match it.
        if (m.Lock() == LockResult::kFailed || m.Lock() == LockResult::kFailed) ::_exit(3);
        long v = *counter;  // a lost update shows up as a short total
        // Yielding between the read and the write widens the window in which a second holder could
        // slip in, so a missing exclusion shows up reliably.
        if (i % 64 == 0) ::sched_yield();
        *counter = v + 1;
        if (!m.Unlock() || !m.Unlock()) ::_exit(4);
      }
      ::_exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(*counter, 2 * kRounds);
  ::munmap(const_cast<long*>(counter), sizeof(long));
}

TEST(NamedMutex, OwnerKilledWhileHoldingCountsAsAbandoned) {
  const std::string name = UniqueName("killed");
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    NamedMutex m;
    if (m.Open(name) != 0 || m.Lock() != LockResult::kAcquired) ::_exit(2);
    (void)!::write(pipefd[1], "x", 1);
    for (;;) ::pause();
  }
  // The kill is sent only after the child has reported holding the lock, so the parent's first
  // Lock meets a dead owner.
  ASSERT_TRUE(ReadByte(pipefd[0], 10000));
  ::kill(kid, SIGKILL);
  ASSERT_EQ(::waitpid(kid, nullptr, 0), kid);

  NamedMutex m;
  ASSERT_EQ(m.Open(name), 0);
  EXPECT_EQ(m.Lock(), LockResult::kAbandoned);
  EXPECT_TRUE(m.Unlock());
  // Lock made the mutex consistent after the owner died, so the next Lock is an ordinary
  // acquisition.
  EXPECT_EQ(m.Lock(), LockResult::kAcquired);  // consistent again
  EXPECT_TRUE(m.Unlock());
  ::close(pipefd[0]);
  ::close(pipefd[1]);
}

TEST(NamedMutex, HandlesOfOneNameShareOwnershipAndExcludeOtherThreads) {
  const std::string name = UniqueName("threads");
  NamedMutex first, second;
  ASSERT_EQ(first.Open(name), 0);
  ASSERT_EQ(second.Open(name), 0);
  ASSERT_EQ(first.Lock(), LockResult::kAcquired);
  // Both handles of one name in one process share one mapping, hence one pthread mutex, so this
  // second Lock recurses instead of blocking.
  ASSERT_EQ(second.Lock(), LockResult::kAcquired);  // same thread, same mutex: recursion

  std::atomic<bool> got{false};
  std::atomic<pid_t> other_tid{0};
  bool foreign_unlock = true;
  std::thread other([&] {
    NamedMutex mine;
    if (mine.Open(name) != 0) return;
    // An Unlock by a thread that does not own the mutex must fail; the result is only checked
    // after join.
    foreign_unlock = mine.Unlock();  // not the owner
    // Publishing the thread id after the foreign Unlock lets the main thread know the next step is
    // the blocking Lock.
    other_tid = qvtest::ThisThreadId();
    mine.Lock();
    got = true;
    mine.Unlock();
  });
  while (other_tid == 0) std::this_thread::yield();
  EXPECT_TRUE(qvtest::ThreadBlocks(other_tid)) << "the other thread waits for the lock";
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(second.Unlock());
  // Still held once: a release would have made the waiter runnable by now,
  // and it would set `got` or end instead of waiting again.
  EXPECT_TRUE(qvtest::ThreadBlocks(other_tid));
  EXPECT_FALSE(got.load());
  // This release ends the last recursive hold, so the waiting thread can take the lock and finish.
  EXPECT_TRUE(first.Unlock());
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(foreign_unlock);
}

// Every process of every build maps the same file: its byte layout is a
// contract. magic "QVMUTEX1" (little-endian 0x31584554554d5651) at 0, the
// boot id (NUL-padded, 48 bytes) at 8, the process-shared pthread mutex at 56
// (glibc: lock word at +0, owner thread id at +8), 4096 bytes in all.
TEST(NamedMutex, FileLayoutIsPinned) {
  const std::string name = UniqueName("layout");
  NamedMutex m;
  ASSERT_EQ(m.Open(name), 0);
  const std::string path = RuntimeDir() + ObjectFileName("mutex", name);
  // Each call reads the file anew, so it shows the current state of the shared mapping.
  auto bytes = [&] { return qvtest::Slurp(path); };
  ASSERT_EQ(bytes().size(), 4096u);
  EXPECT_EQ(bytes().substr(0, 8), "QVMUTEX1");
  std::string boot = qvtest::Slurp("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  // Open pads the boot id with NUL bytes, so a NUL must follow it.
  EXPECT_EQ(bytes().substr(8, boot.size() + 1), boot + std::string(1, '\0'));
  auto owner = [&] {
    int32_t tid = 0;
    std::memcpy(&tid, bytes().data() + 56 + 8, sizeof tid);
    return tid;
  };
  // The owner field is 0 while unlocked and holds the owner's thread id while locked.
  EXPECT_EQ(owner(), 0);
  ASSERT_EQ(m.Lock(), LockResult::kAcquired);
  EXPECT_EQ(owner(), qvtest::ThisThreadId());
  EXPECT_TRUE(m.Unlock());
  EXPECT_EQ(owner(), 0);
}

TEST(NamedMutex, ObjectsArePrivateToTheUser) {
  const std::string name = UniqueName("private");
  NamedMutex m;
  ASSERT_EQ(m.Open(name), 0);
  std::string dir = RuntimeDir();
  ASSERT_FALSE(dir.empty());
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The runtime folder must be 0700 and the mutex file 0600, so another user can open neither.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + ObjectFileName("mutex", name)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedMutex, ObjectFileNamesKeepNamesApart) {
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"Qelvan_Third_Lyric_2010-10-22", "mutex.Qelvan_Third_Lyric_2010-10-22"},
      {"{B00E8E5D-47EB-40ae-9820-1AF0D36D1809}", "mutex.{B00E8E5D-47EB-40ae-9820-1AF0D36D1809}"},
      {"Global\\a/b c", "mutex.Global%5Ca%2Fb%20c"},
      {"%41", "mutex.%2541"},  // an escaped-looking name does not meet "A"
  };
  for (const Case& c : cases) EXPECT_EQ(ObjectFileName("mutex", c.name), c.file) << c.name;

  // Two 300-byte names that differ only in their last byte must still get distinct file names of
  // at most 200 bytes.
  std::string a(300, 'x'), b(300, 'x');
  b.back() = 'y';
  std::string fa = ObjectFileName("mutex", a), fb = ObjectFileName("mutex", b);
  EXPECT_NE(fa, fb);
  EXPECT_LE(fa.size(), 200u);
}

}  // namespace
}  // namespace qv::platform
