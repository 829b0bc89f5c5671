// Shared memory manager against the bare floor of a shared allocator.
//
//  - 1 KiB Alloc + Free: CSharedMemMgr beside BumpArena (mapped file, robust
//    process-shared mutex, bump pointer). Target: within 3x.
//  - GetMemById of the last of 4999 blocks (the most the pool holds) beside
//    a linear scan of an array of as many ids.
//  - 20000 Alloc + Free in each of two processes at once, both allocators.
//
// The benchmark runs in a runtime folder of its own, never on the user's
// region.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "QVLib/SharedMem.h"
#include "testing/platform/bump_arena_baseline.h"
#include "testing/platform/flock_append_baseline.h"

namespace {

using QVLib::CSharedMemMgr;
using QVLib::CSharedMemPointer;
using qv::platform::bench::BumpArena;

constexpr uint32_t kRegion = 5365844;
constexpr int kBlocks = 4999;
constexpr int kOpsPerProcess = 20000;

std::filesystem::path g_dir;

BumpArena& Arena() {
  static BumpArena arena((g_dir / "bump").string(), kRegion);
  return arena;
}

void SharedMemAllocFree(benchmark::State& state) {
  for (auto _ : state) {
    CSharedMemPointer p = CSharedMemMgr::Alloc(1024, 7);
    benchmark::DoNotOptimize(p);
    CSharedMemMgr::Free(p);
  }
}
BENCHMARK(SharedMemAllocFree);

void BumpAllocFree(benchmark::State& state) {
  BumpArena& arena = Arena();
  for (auto _ : state) {
    uint32_t offset = arena.Alloc(1024);
    benchmark::DoNotOptimize(offset);
    arena.Free(offset, 1024);
  }
}
BENCHMARK(BumpAllocFree);

void SharedMemGetMemById(benchmark::State& state) {
  std::vector<CSharedMemPointer> blocks;
  for (int i = 0; i < kBlocks; ++i) blocks.push_back(CSharedMemMgr::Alloc(1, 100 + i));
  if (blocks.back().GetHandle() == 0) state.SkipWithError("heap not empty");
  for (auto _ : state) benchmark::DoNotOptimize(CSharedMemMgr::GetMemById(100 + kBlocks - 1));
  for (CSharedMemPointer& p : blocks) CSharedMemMgr::Free(p);
}
BENCHMARK(SharedMemGetMemById);

void ArrayScan(benchmark::State& state) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < kBlocks; ++i) ids.push_back(100 + i);
  uint32_t wanted = 100 + kBlocks - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ids.data());
    size_t i = 0;
    while (i < ids.size() && ids[i] != wanted) ++i;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(ArrayScan);

template <typename Body>
void TwoProcesses(benchmark::State& state, Body body) {
  for (auto _ : state) {
    double secs = qv::platform::bench::RunInTwoProcesses(body);
    if (secs < 0) {
      state.SkipWithError("second process failed");
      break;
    }
    state.SetIterationTime(secs);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kOpsPerProcess);
}

void SharedMemTwoProcesses(benchmark::State& state) {
  CSharedMemMgr::GetFileMapping();  // attached before the fork
  TwoProcesses(state, [] {
    for (int i = 0; i < kOpsPerProcess; ++i) {
      CSharedMemPointer p = CSharedMemMgr::Alloc(1024, 9);
      CSharedMemMgr::Free(p);
    }
  });
}
BENCHMARK(SharedMemTwoProcesses)->UseManualTime()->Unit(benchmark::kMillisecond);

void BumpTwoProcesses(benchmark::State& state) {
  BumpArena& arena = Arena();
  TwoProcesses(state, [&arena] {
    for (int i = 0; i < kOpsPerProcess; ++i) arena.Free(arena.Alloc(1024), 1024);
  });
}
BENCHMARK(BumpTwoProcesses)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_dir = std::filesystem::temp_directory_path() / ("qv-shm-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(g_dir);
  std::filesystem::permissions(g_dir, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
