// Name-table costs beside their bare floors, in one run:
//  - a client record's Insert then Remove (two locked table operations)
//    beside two rounds of a bare named-mutex lock, a copy of the 180 bytes
//    into shared memory and the unlock;
//  - a NextSlot walk over 512 live records beside 512 bare liveness checks
//    (pid and start time, the check every walked record needs), and beside
//    512 kill(pid, 0) calls for scale.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hub/map_table.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/shared_region.h"

namespace {

using namespace hubwire;

std::string TableName(const char* what) {
  return "/qvbench/" + std::to_string(::getpid()) + "/" + what + "_c1.dat";
}

st_Client_Info Record() {
  st_Client_Info r{};
  r.size = sizeof r;
  r.match_flags = 0x1C08;
  r.id = 4101;
  r.pid = ::getpid();
  SetClientStartTime(&r, qv::platform::ProcessStartTime(::getpid()));
  return r;
}

void BM_ClientInsertRemove(benchmark::State& state) {
  auto* t = new CClientObjectNames();
  if (t->Open(TableName("insert").c_str()) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  const st_Client_Info model = Record();
  for (auto _ : state) {
    st_Client_Info r = model;
    if (t->Insert(&r, 0) != 0) state.SkipWithError("insert failed");
    t->Remove(&r);  // matched by its stamp (0x1C08)
  }
  t->Release();
}
BENCHMARK(BM_ClientInsertRemove);

void BM_BareLockAndCopy(benchmark::State& state) {
  qv::platform::NamedMutex m;
  qv::platform::SharedRegion region;
  if (m.Open(TableName("bare-lock")) != 0 || region.Open(TableName("bare-region"), 64 + 512 * 180) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  auto* bytes = static_cast<char*>(region.data());
  const st_Client_Info model = Record();
  for (auto _ : state) {
    st_Client_Info r = model;
    for (int op = 0; op < 2; ++op) {  // one round per table operation
      m.Lock();
      std::memcpy(bytes + 64, &r, sizeof r);
      benchmark::ClobberMemory();
      m.Unlock();
    }
  }
}
BENCHMARK(BM_BareLockAndCopy);

void BM_NextSlotWalk512(benchmark::State& state) {
  auto* t = new CClientObjectNames();
  if (t->Open(TableName("walk").c_str()) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (int i = 0; i < 512; ++i) {
    st_Client_Info r = Record();
    r.id = i;
    t->Insert(&r, 0);
  }
  for (auto _ : state) {
    int n = 0;
    for (int32_t i = -1; t->NextSlot(&i) == 0;) ++n;
    if (n != 512) state.SkipWithError("records were lost");
  }
  t->Release();
}
BENCHMARK(BM_NextSlotWalk512)->Unit(benchmark::kMicrosecond);

void BM_BareLiveness512(benchmark::State& state) {
  const int64_t pid = ::getpid();
  const uint64_t start = qv::platform::ProcessStartTime(pid);
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < 512; ++i) n += qv::platform::ProcessAliveSince(pid, start);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareLiveness512)->Unit(benchmark::kMicrosecond);

void BM_BareKill0_512(benchmark::State& state) {
  for (auto _ : state) {
    int n = 0;
    for (int i = 0; i < 512; ++i) n += ::kill(::getpid(), 0) == 0;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareKill0_512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
