// The shared memory manager on the real per-user region: across processes
// (sharedmem_helper), across threads, and after processes die holding the
// lock or inside an allocation.
#include "QVLib/SharedMem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/sharedmem/shared_mem_testing.h"
#include "platform/process.h"
#include "platform/shared_region.h"
#include "testing/test_util.h"

namespace {

namespace fs = std::filesystem;
using QVLib::CSharedMemMgr;
using QVLib::CSharedMemPointer;
namespace T = QVLib::SharedMemTesting;

// Every test gets its own runtime folder, so its region and mutex are new,
// and this process starts detached from any earlier one.
class SharedMem : public ::testing::Test {
 protected:
  // Each test gets a folder named after the test, this process's pid and a serial, and
  // XDG_RUNTIME_DIR points at it. Detach runs last, after the variable is set, so the next manager
  // call attaches afresh in the new folder and not to a region left by an earlier test.
  void SetUp() override {
    // The serial keeps folder names distinct when the same test runs more than once in one
    // process.
    static int serial = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(std::getenv("QV_TEST_TMP")) /
           (std::string(info->name()) + "-" + std::to_string(qv::platform::CurrentProcessId()) + "-" +
            std::to_string(++serial));
    // Clears anything left from an earlier run that used the same name, so the region and mutex
    // start new.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    // The last argument 1 overwrites any value already set, so this process and the helpers it
    // starts meet in this test's folder.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    T::Detach();
  }
  // Children still listed are signalled and reaped with a 10 s bound before detaching and deleting
  // the folder, so no helper outlives the test holding the region.
  void TearDown() override {
    for (int64_t pid : children_) {
      qv::platform::TerminateProcess(pid);
      int code = 0;
      qv::platform::WaitChild(pid, 10000, &code);
    }
    T::Detach();
    fs::remove_all(dir_);
  }

  std::string Out(const std::string& name) { return (dir_ / (name + ".out")).string(); }

  // The helper's argv is its path, the report file, then the mode and its arguments. A spawned pid
  // is recorded so TearDown can end it if the test stops before waiting.
  int64_t Start(const std::string& out, std::vector<std::string> args) {
    qv::platform::SpawnOptions options;
    options.argv = {std::string(std::getenv("QV_TEST_HELPER_DIR")) + "/sharedmem_helper", out};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    int64_t pid = qv::platform::Spawn(options);
    EXPECT_GT(pid, 0);
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  // WaitChild must return 1, meaning the child ended within the timeout. The pid is dropped from
  // children_ either way, and the code stays -1 if it was never filled in.
  int Wait(int64_t pid, int64_t timeout_ms = 60000) {
    int code = -1;
    EXPECT_EQ(qv::platform::WaitChild(pid, timeout_ms, &code), 1) << "helper did not end";
    std::erase(children_, pid);
    return code;
  }
  // Runs a helper to its end and returns its report.
  std::string Run(const std::string& name, std::vector<std::string> args) {
    std::string out = Out(name);
    EXPECT_EQ(Wait(Start(out, std::move(args))), 0) << name;
    return qvtest::Slurp(out);
  }
  // The report of a helper that stays alive (the file appears whole).
  std::string AwaitReport(const std::string& out) {
    // Polls at most 5000 times, 2 ms apart, which is about 10 s. Reading as soon as the file
    // exists is enough because it appears whole.
    for (int i = 0; i < 5000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return qvtest::Slurp(out);
  }
  // 137 is 128 + 9, the exit code expected of a process ended by the kill.
  void Kill(int64_t pid) {
    EXPECT_EQ(qv::platform::TerminateProcess(pid), qv::platform::kTerminated);
    EXPECT_EQ(Wait(pid), 137);
  }
  void ExpectRegionSound() {
    std::string why;
    EXPECT_TRUE(T::CheckRegion(&why)) << why;
  }

  fs::path dir_;
  std::vector<int64_t> children_;
};

// Reads whitespace-separated unsigned numbers and stops at the first token that is not one, so a
// report such as "5 7 1" gives {5, 7, 1}.
std::vector<uint32_t> Numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<uint32_t> out;
  for (uint32_t n; in >> n;) out.push_back(n);
  return out;
}

TEST_F(SharedMem, BlocksAreSharedByHandleAndById) {
  // A child allocates and stays; this process finds the block both ways.
  std::string out = Out("alloc");
  // The child fills its block with the id byte, writes a report and keeps running, so the region
  // stays alive. The report holds the handle, the data offset, and 1 if that child created the
  // region.
  int64_t child = Start(out, {"alloc", "3000", "0x4D", "1"});
  std::vector<uint32_t> got = Numbers(AwaitReport(out));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], 1u);  // the child created the region
  CSharedMemPointer p(got[0]);
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.GetOffset(), got[1]);
  EXPECT_EQ(p.GetId(), 0x4Du);
  EXPECT_EQ(CSharedMemMgr::GetMemById(0x4D), p);
  auto* bytes = static_cast<const uint8_t*>(p.GetPtr());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0x4D);
  EXPECT_EQ(bytes[2999], 0x4D);
  // The mapping's base plus the reported offset must be the same address GetPtr gives, so offsets
  // mean the same in both processes.
  EXPECT_EQ(static_cast<const uint8_t*>(CSharedMemMgr::GetFileMapping()->data()) + got[1], bytes);
  // This process only joined a region the child had already created.
  EXPECT_FALSE(T::AttachCreated());

  // And the other way round: this process allocates, a new child finds it.
  CSharedMemPointer mine = CSharedMemMgr::Alloc(1024, 0x3C);
  std::memset(mine.GetPtr(), 0x3C, 1024);
  // A fresh child looks the id up and must report exactly this handle and the two flags of a
  // region it found live.
  EXPECT_EQ(Run("find", {"find", "0x3C"}), std::to_string(mine.GetHandle()) + " 0 1\n");
  Kill(child);
}

TEST_F(SharedMem, RegionEndsWithItsLastUser) {
  // Nobody keeps it: the next process gets a fresh region.
  Run("first", {"alloc", "2048", "21", "0"});
  // The first helper has ended, and nothing else keeps the region mapped. The next helper
  // therefore finds no block under id 21, and its report reads the way it does for a fresh region.
  EXPECT_EQ(Run("after-first", {"find", "21"}), "0 1 0\n");

  // A live holder keeps it, until it is gone.
  std::string out = Out("holder");
  // The trailing 1 keeps this helper alive after it allocates, so the region and block 22 stay
  // while other processes look them up.
  int64_t holder = Start(out, {"alloc", "2048", "22", "1"});
  uint32_t handle = Numbers(AwaitReport(out)).at(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Run("while-held", {"find", "22"}), std::to_string(handle) + " 0 1\n");
  Kill(holder);
  // Once the holder is killed, no process maps the region, so the lookup again sees a fresh one
  // without the block.
  EXPECT_EQ(Run("after-holder", {"find", "22"}), "0 1 0\n");
}

// Twenty rounds of a start race: both helpers wait for the go file and then attach. Each prints 1
// if its attach created the region, and exactly one of the two must print 1.
TEST_F(SharedMem, OfTwoFirstAttachesExactlyOneInitialises) {
  for (int round = 0; round < 20; ++round) {
    std::string go = (dir_ / ("go" + std::to_string(round))).string();
    std::string a = Out("a" + std::to_string(round)), b = Out("b" + std::to_string(round));
    int64_t pa = Start(a, {"attach", go, b});
    int64_t pb = Start(b, {"attach", go, a});
    // Writing the go file releases both helpers at about the same moment.
    std::ofstream(go).put('1');
    EXPECT_EQ(Wait(pa), 0);
    EXPECT_EQ(Wait(pb), 0);
    std::string both = qvtest::Slurp(a) + qvtest::Slurp(b);
    EXPECT_TRUE(both == "1\n0\n" || both == "0\n1\n") << "round " << round << ": " << both;
  }
}

// A helper takes the named mutex, reports "held" and is killed while still holding it. This
// process's next Alloc must get the abandoned lock within a second. Recovery then runs, but it
// must find the region consistent, so Repairs stays at its earlier value.
TEST_F(SharedMem, LockHolderKilledDoesNotStopOthers) {
  CSharedMemPointer kept = CSharedMemMgr::Alloc(5000, 31);
  std::memset(kept.GetPtr(), 0x31, 5000);
  int repairs = T::Repairs();
  std::string out = Out("holder");
  int64_t holder = Start(out, {"hold-lock"});
  ASSERT_EQ(AwaitReport(out), "held\n");
  Kill(holder);

  auto start = std::chrono::steady_clock::now();
  CSharedMemPointer p = CSharedMemMgr::Alloc(1024, 32);
  // A wait of a second or more would mean the abandoned lock was waited on instead of taken over.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(p.IsValid(), 1);
  ExpectRegionSound();
  EXPECT_EQ(T::Repairs(), repairs);  // nothing was half-done
  EXPECT_EQ(static_cast<const uint8_t*>(kept.GetPtr())[4999], 0x31);
}

// The helper reports "armed" and is then killed part-way through an allocation, leaving the region
// changed half-way. The next Alloc must take over the lock and repair the damage, which adds
// exactly one to Repairs. It must do so without losing block 41 or its bytes.
TEST_F(SharedMem, ProcessKilledInsideAllocIsRecoveredFrom) {
  CSharedMemPointer kept = CSharedMemMgr::Alloc(5000, 41);
  std::memset(kept.GetPtr(), 0x41, 5000);
  int repairs = T::Repairs();
  std::string out = Out("victim");
  EXPECT_EQ(Wait(Start(out, {"die-in-alloc"})), 137);
  EXPECT_EQ(qvtest::Slurp(out), "armed\n");

  auto start = std::chrono::steady_clock::now();
  CSharedMemPointer p = CSharedMemMgr::Alloc(4096, 42);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(T::Repairs(), repairs + 1);
  ExpectRegionSound();
  // After the repair, no block can be found under id 12.
  EXPECT_EQ(CSharedMemMgr::GetMemById(12).GetHandle(), 0u);
  EXPECT_EQ(CSharedMemMgr::GetMemById(41), kept);
  EXPECT_EQ(static_cast<const uint8_t*>(kept.GetPtr())[4999], 0x41);
}

TEST_F(SharedMem, InvalidHandlesAndRequestsAreRefused) {
  CSharedMemPointer live = CSharedMemMgr::Alloc(100, 51);
  CSharedMemPointer freed = CSharedMemMgr::Alloc(100, 52);
  CSharedMemMgr::Alloc(100, 53);
  // The copy keeps the old handle value, while Free resets only the pointer it was given.
  CSharedMemPointer stale = freed;
  CSharedMemMgr::Free(freed);
  EXPECT_EQ(freed.GetHandle(), 0u);
  // Every value here, including the stale handle of a freed block, must be refused by each
  // accessor. Free on it must only zero the pointer, leaving the live block and the region's
  // soundness untouched.
  for (uint32_t value : {0u, 20484u, 20504u, 20524u, 20544u, 20485u, 122884u, 122964u, 0xFFFFFFFFu,
                         stale.GetHandle()}) {
    SCOPED_TRACE(value);
    CSharedMemPointer p(value);
    EXPECT_EQ(p.IsValid(), 0);
    EXPECT_EQ(p.GetPtr(), nullptr);
    EXPECT_EQ(p.GetOffset(), 0u);
    EXPECT_EQ(p.GetId(), 0u);
    CSharedMemMgr::Free(p);
    EXPECT_EQ(p.GetHandle(), 0u);
    EXPECT_EQ(live.GetId(), 51u);
    ExpectRegionSound();
  }
  // The manager itself refuses only size 0 and id 0xFFFFFFFF, so the huge size must be turned down
  // by the heap. GetMemById refuses ids that are zero or negative as int32, and 0xFFFFFFFF reads
  // as -1.
  EXPECT_EQ(CSharedMemMgr::Alloc(0xFFFFFFFFu, 54).GetHandle(), 0u);
  EXPECT_EQ(CSharedMemMgr::Alloc(0, 54).GetHandle(), 0u);
  EXPECT_EQ(CSharedMemMgr::Alloc(1, 0xFFFFFFFFu).GetHandle(), 0u);
  EXPECT_EQ(CSharedMemMgr::GetMemById(0).GetHandle(), 0u);
  EXPECT_EQ(CSharedMemMgr::GetMemById(0xFFFFFFFFu).GetHandle(), 0u);
}

TEST_F(SharedMem, TwoProcessesStressTheHeap) {
  // Attaching here keeps the region mapped between the two helpers' ends. Without it, the region
  // would vanish with its last user and the handles they report would be gone.
  ASSERT_NE(CSharedMemMgr::GetFileMapping(), nullptr);  // keeps the region between the helpers
  std::string a = Out("a"), b = Out("b");
  int64_t pa = Start(a, {"stress", "10000", "7", "1"});
  int64_t pb = Start(b, {"stress", "10000", "8", "2"});
  EXPECT_EQ(Wait(pa, 300000), 0);
  EXPECT_EQ(Wait(pb, 300000), 0);
  for (const std::string& out : {a, b}) {
    std::string report = qvtest::Slurp(out);
    // The report must begin with "ok", followed by the handles that helper left allocated.
    ASSERT_EQ(report.rfind("ok", 0), 0u) << report;
    // What each left allocated is still there, as it was.
    std::istringstream in(report.substr(2));
    for (std::string item; in >> item;) {
      CSharedMemPointer p(static_cast<uint32_t>(std::stoul(item)));
      EXPECT_EQ(p.IsValid(), 1) << item;
      // The id bits from 20 up carry the helper's last argument, 1 or 2, so each block traces back
      // to the process that made it.
      EXPECT_EQ(p.GetId() >> 20, out == a ? 1u : 2u) << item;
      CSharedMemMgr::Free(p);
    }
  }
  ExpectRegionSound();
}

// Six threads spin until all have started, then attach at once and share the heap. Each makes 400
// allocations under id 1000 + t, with sizes 1 + (i * 37) % 3000; for example, i = 100 gives 702.
// Every third allocation frees the thread's oldest block after checking its first byte. That
// leaves 267 blocks per thread at the end.
TEST_F(SharedMem, ThreadsAttachAtOnceAndShareTheHeap) {
  constexpr int kThreads = 6;
  std::atomic<int> ready{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      std::vector<std::pair<CSharedMemPointer, uint8_t>> mine;
      for (int i = 0; i < 400; ++i) {
        // The mark wraps into a byte, for example t = 5 and i = 300 gives 500 % 256 = 244, so
        // neighbouring blocks still differ.
        uint8_t mark = static_cast<uint8_t>(t * 40 + i);
        CSharedMemPointer p = CSharedMemMgr::Alloc(1 + (i * 37) % 3000, 1000 + t);
        if (p.GetPtr() == nullptr) {
          ++faults;
          continue;
        }
        std::memset(p.GetPtr(), mark, 1);
        mine.emplace_back(p, mark);
        if (i % 3 == 2) {
          auto& [q, m] = mine.front();
          if (*static_cast<uint8_t*>(q.GetPtr()) != m) ++faults;
          CSharedMemMgr::Free(q);
          mine.erase(mine.begin());
        }
      }
      // The test expects a lookup by id to return the oldest block this thread still holds under
      // it.
      if (CSharedMemMgr::GetMemById(1000 + t) != mine.front().first) ++faults;
      for (auto& [q, m] : mine) {
        if (*static_cast<uint8_t*>(q.GetPtr()) != m) ++faults;
        CSharedMemMgr::Free(q);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  // No helper ran, so this process's attach must have created the region.
  EXPECT_TRUE(T::AttachCreated());
  ExpectRegionSound();
}

}  // namespace
