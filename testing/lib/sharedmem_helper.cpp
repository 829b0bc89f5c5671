// Second process of the shared memory tests. Usage: sharedmem_helper OUT MODE ...
// Writes what it did to the file OUT (one line, then "\n"), which the test
// waits for. Modes:
//   alloc SIZE ID HOLD   allocate, fill the block with the id's low byte and
//                        report "HANDLE OFFSET CREATED"; HOLD=1 then stays
//                        attached until killed (at most 60 s)
//   find ID              report "HANDLE CREATED VALID" (VALID: the block's
//                        bytes are all the id's low byte)
//   attach GO PEER       wait for the file GO, attach, report CREATED, stay
//                        attached until the file PEER (the other's report)
//                        exists
//   hold-lock            take the manager's mutex, report "held", stay
//   die-in-alloc         allocate and free a block, then die inside the next
//                        allocation between unlinking it from the free list
//                        and listing it as used (reports "armed" first)
//   stress OPS SEED TAG  OPS random operations on blocks of its own, each
//                        filled with a pattern checked before every free and
//                        at the end; reports "ok HANDLES..." (blocks it leaves
//                        allocated) or "fault: ..."
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/SharedMem.h"
#include "lib/sharedmem/shared_mem_testing.h"

namespace {

using QVLib::CSharedMemMgr;
using QVLib::CSharedMemPointer;

std::string g_out;

void Report(const std::string& line) {
  std::ofstream(g_out + ".tmp") << line << "\n";
  std::filesystem::rename(g_out + ".tmp", g_out);
}

[[noreturn]] void StayAttached() {
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::exit(3);
}

void DieAtTake(qv::shm::HookPoint point) {
  if (point == qv::shm::HookPoint::kTakeUnlinked) std::raise(SIGKILL);
}

// Fills a block with bytes derived from its handle and the stress tag.
void Fill(const CSharedMemPointer& p, uint32_t size, uint32_t tag) {
  auto* bytes = static_cast<uint8_t*>(p.GetPtr());
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(p.GetHandle() * 7 + tag + i);
}
bool Intact(const CSharedMemPointer& p, uint32_t size, uint32_t tag) {
  auto* bytes = static_cast<const uint8_t*>(p.GetPtr());
  if (bytes == nullptr) return false;
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<uint8_t>(p.GetHandle() * 7 + tag + i)) return false;
  }
  return true;
}

int Stress(int ops, uint32_t seed, uint32_t tag) {
  struct Block {
    CSharedMemPointer p;
    uint32_t size, id;
  };
  std::vector<Block> mine;
  std::mt19937 rng(seed);
  for (int op = 0; op < ops; ++op) {
    uint32_t r = rng() % 10;
    if (r < 5 || mine.empty()) {
      uint32_t size = 1 + rng() % (r == 0 ? 64 * 1024 : 4096);
      uint32_t id = tag << 20 | static_cast<uint32_t>(op);
      CSharedMemPointer p = CSharedMemMgr::Alloc(size, id);
      if (p.GetHandle() == 0) continue;  // full for now
      if (p.GetId() != id) {
        Report("fault: new block has id " + std::to_string(p.GetId()));
        return 1;
      }
      Fill(p, size, tag);
      mine.push_back({p, size, id});
    } else if (r < 9) {
      size_t i = rng() % mine.size();
      if (!Intact(mine[i].p, mine[i].size, tag)) {
        Report("fault: block " + std::to_string(mine[i].p.GetHandle()) + " overwritten before free");
        return 1;
      }
      CSharedMemMgr::Free(mine[i].p);
      mine.erase(mine.begin() + static_cast<long>(i));
    } else {
      const Block& b = mine[rng() % mine.size()];
      if (CSharedMemMgr::GetMemById(b.id) != b.p) {
        Report("fault: id " + std::to_string(b.id) + " not found");
        return 1;
      }
    }
  }
  std::string line = "ok";
  for (const Block& b : mine) {
    if (!Intact(b.p, b.size, tag)) {
      Report("fault: block " + std::to_string(b.p.GetHandle()) + " overwritten");
      return 1;
    }
    line += " " + std::to_string(b.p.GetHandle()) + ":" + std::to_string(b.size);
  }
  Report(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_out = argv[1];
  std::string mode = argv[2];
  auto arg = [&](int i) -> uint32_t { return i < argc ? static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)) : 0; };

  if (mode == "alloc") {
    uint32_t size = arg(3), id = arg(4);
    CSharedMemPointer p = CSharedMemMgr::Alloc(size, id);
    if (void* bytes = p.GetPtr()) std::memset(bytes, static_cast<int>(id & 0xFF), size);
    Report(std::to_string(p.GetHandle()) + " " + std::to_string(p.GetOffset()) + " " +
           std::to_string(QVLib::SharedMemTesting::AttachCreated() ? 1 : 0));
    if (arg(5) == 1) StayAttached();
    return 0;
  }
  if (mode == "find") {
    uint32_t id = arg(3);
    CSharedMemPointer p = CSharedMemMgr::GetMemById(id);
    bool valid = p.IsValid() == 1;
    if (valid) {
      auto* bytes = static_cast<const uint8_t*>(p.GetPtr());
      for (int i = 0; i < 1024 && valid; ++i) valid = bytes[i] == (id & 0xFF);
    }
    Report(std::to_string(p.GetHandle()) + " " + std::to_string(QVLib::SharedMemTesting::AttachCreated() ? 1 : 0) +
           " " + (valid ? "1" : "0"));
    return 0;
  }
  if (mode == "attach") {
    std::string go = argc > 3 ? argv[3] : "";
    for (int i = 0; i < 20000 && !std::filesystem::exists(go); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Report(QVLib::SharedMemTesting::AttachCreated() ? "1" : "0");
    // Stay attached until the peer has attached too, so the two overlap.
    std::string peer = argc > 4 ? argv[4] : "";
    for (int i = 0; i < 20000 && !std::filesystem::exists(peer); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
  }
  if (mode == "hold-lock") {
    if (!QVLib::SharedMemTesting::LockMutex()) return 1;
    Report("held");
    StayAttached();
  }
  if (mode == "die-in-alloc") {
    CSharedMemPointer p = CSharedMemMgr::Alloc(4096, 11);
    CSharedMemMgr::Free(p);
    QVLib::SharedMemTesting::SetHook(&DieAtTake);
    Report("armed");
    CSharedMemMgr::Alloc(4096, 12);
    return 4;  // not reached
  }
  if (mode == "stress") return Stress(static_cast<int>(arg(3)), arg(4), arg(5));
  return 2;
}
