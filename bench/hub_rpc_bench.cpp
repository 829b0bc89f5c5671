// Message costs of the call hub beside their bare floors, in one run:
//  - a cross-process send-with-reply of 64 bytes beside a bare AF_UNIX
//    request/reply of 64 bytes on a kept connection between the same two
//    processes (also alternated call by call), and beside a D-Bus method
//    call of 64 bytes to another process over a private session bus;
//  - an in-process send to a client of the same process beside a virtual
//    call;
//  - fan-out to 8 clients in 4 processes (messages per second).
// Run pinned to one core so the hand-offs are what is measured:
//   taskset -c 0 build/bench/hub_rpc_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hubwire/hubwire.h"
#include "testing/hub/bare_round_trip.h"
#include "testing/hub/dbus_echo.h"
#include "testing/hub/hub_test_support.h"
#include "testing/uiproxy/session_bus.h"

namespace {

using qv::testing::FnCallback;

std::string g_dir;
uint32_t g_echo_stamp = 0;
int g_bare_fd = -1;
IHubwire* g_hub = nullptr;
IClientObject* g_me = nullptr;
std::vector<pid_t> g_children;
std::vector<int> g_holds;  // closing one ends its child
std::unique_ptr<qv::testing::PrivateSessionBus> g_bus;
std::string g_bus_problem;  // why there is no D-Bus figure

// A child: opens the call centre with `clients` clients of `mask` (echoing
// replies), reports the first stamp on `report`, serves until `hold` closes.
void Child(int clients, int32_t mask, int report, int hold, int bare_fd) {
  IHubwire* hub = PX_InitializeCallCenter("BNCH", g_dir.c_str(), 3);
  if (hub == nullptr) ::_exit(2);
  uint32_t first = 0;
  for (int i = 0; i < clients; ++i) {
    auto* cb = new FnCallback([](IMessage* m) {
      const st_Message_Header* h = m->GetHeader();
      if (h->reply != nullptr) {
        void* out = PX_AllocateCallCenter(h->length);
        std::memcpy(out, h->payload, h->length);
        m->SetReply(out, h->length);
      }
      return 0;
    });
    IClientObject* c = hub->CreateClient(1, mask, cb, 2);
    cb->Release();
    if (c == nullptr) ::_exit(3);
    st_Client_Info r{};
    c->GetRecord(&r);
    if (i == 0) first = r.stamp;
  }
  std::thread bare;
  if (bare_fd >= 0) bare = std::thread([bare_fd] { qv::testing::BareEchoLoop(bare_fd, 64); });
  if (::write(report, &first, sizeof first) != sizeof first) ::_exit(4);
  char c;
  while (::read(hold, &c, 1) > 0) {
  }
  ::_exit(0);  // the process ends with its endpoint; nothing to tidy
}

// Forks a child that runs `body(report_fd, hold_fd)` and never returns; the
// child reports `size` bytes into *report once it serves, and ends when its
// hold closes. False when it did not come up.
template <typename Body>
bool StartChild(Body body, void* report, size_t size) {
  int rep[2], hold[2];
  if (::pipe(rep) != 0 || ::pipe(hold) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(rep[0]);
    ::close(hold[1]);
    body(rep[1], hold[0]);
    ::_exit(0);
  }
  ::close(rep[1]);
  ::close(hold[0]);
  g_children.push_back(pid);
  g_holds.push_back(hold[1]);
  bool ok = ::read(rep[0], report, size) == static_cast<ssize_t>(size);
  ::close(rep[0]);
  return ok;
}

bool StartHubChild(int clients, int32_t mask, int bare_fd, uint32_t* stamp) {
  return StartChild([&](int report, int hold) { Child(clients, mask, report, hold, bare_fd); }, stamp, sizeof *stamp);
}

// The D-Bus echo service; it reports one byte.
bool StartDBusEchoChild(const std::string& address) {
  char ready = 0;
  return StartChild([&](int report, int hold) { ::_exit(qv::testing::ServeDBusEcho(address, report, hold) ? 0 : 5); },
                    &ready, 1);
}

void BM_CrossProcessSendWithReply64(benchmark::State& state) {
  char payload[64] = {};
  for (auto _ : state) {
    void* reply = nullptr;
    int32_t length = 0;
    if (g_me->SendToInstanceWithReply(g_echo_stamp, 0, payload, sizeof payload, &reply, &length, 0) != 0 ||
        length != 64) {
      state.SkipWithError("send failed");
      break;
    }
    PX_FreeCallCenter(reply);
  }
}
BENCHMARK(BM_CrossProcessSendWithReply64);

void BM_BareUnixRoundTrip64(benchmark::State& state) {
  uint8_t buf[64] = {};
  for (auto _ : state) {
    if (!qv::testing::BareRoundTrip(g_bare_fd, buf, sizeof buf)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}
BENCHMARK(BM_BareUnixRoundTrip64);

// The two above, alternated call by call and timed each, so that the ratio
// holds even while the machine's speed drifts (other load, frequency) during
// the run: the counters give the mean of each and hub/bare.
void BM_PairedSendWithReplyOverBare64(benchmark::State& state) {
  char payload[64] = {};
  uint8_t buf[64] = {};
  double hub_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    void* reply = nullptr;
    int32_t length = 0;
    const bool sent = g_me->SendToInstanceWithReply(g_echo_stamp, 0, payload, sizeof payload, &reply, &length, 0) == 0;
    const auto t1 = std::chrono::steady_clock::now();
    const bool echoed = qv::testing::BareRoundTrip(g_bare_fd, buf, sizeof buf);
    const auto t2 = std::chrono::steady_clock::now();
    PX_FreeCallCenter(reply);
    if (!sent || length != 64 || !echoed) {
      state.SkipWithError("round trip failed");
      break;
    }
    hub_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    bare_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["hub_ns"] = hub_ns / n;
  state.counters["bare_ns"] = bare_ns / n;
  state.counters["hub_over_bare"] = bare_ns > 0 ? hub_ns / bare_ns : 0;
}
BENCHMARK(BM_PairedSendWithReplyOverBare64);

// A D-Bus method call of the same size to the echo child, over the bus.
void BM_DBusMethodCall64(benchmark::State& state) {
  std::unique_ptr<qv::testing::DBusEchoClient> client;
  if (g_bus != nullptr) client = qv::testing::DBusEchoClient::Connect(g_bus->address());
  if (client == nullptr) {
    state.SkipWithError(g_bus != nullptr ? "cannot connect to the private bus" : g_bus_problem.c_str());
    return;
  }
  uint8_t payload[64] = {};
  for (auto _ : state) {
    if (!client->Call(payload, sizeof payload)) {
      state.SkipWithError("method call failed");
      break;
    }
  }
}
BENCHMARK(BM_DBusMethodCall64);

struct Target {
  virtual ~Target() = default;
  virtual int OnMessage(const void* p) = 0;
};
struct Counting : Target {
  int n = 0;
  int OnMessage(const void* p) override {
    benchmark::DoNotOptimize(p);
    return ++n & 0;
  }
};

void BM_InProcessSend(benchmark::State& state) {
  std::atomic<int> got{0};
  auto* cb = new FnCallback([&got](IMessage*) {
    got.fetch_add(1, std::memory_order_relaxed);
    return 0;
  });
  IClientObject* local = g_hub->CreateClient(7, 0x100, cb, 2);
  cb->Release();
  st_Client_Info r{};
  local->GetRecord(&r);
  char payload[64] = {};
  for (auto _ : state) {
    if (g_me->SendToInstance(r.stamp, 0, payload, sizeof payload, 0) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  g_hub->RemoveClient(local);
}
BENCHMARK(BM_InProcessSend);

void BM_VirtualCall(benchmark::State& state) {
  Counting c;
  Target* t = &c;
  benchmark::DoNotOptimize(t);
  char payload[64] = {};
  for (auto _ : state) benchmark::DoNotOptimize(t->OnMessage(payload));
}
BENCHMARK(BM_VirtualCall);

void BM_FanOut8ClientsIn4Processes(benchmark::State& state) {
  char payload[64] = {};
  for (auto _ : state) {
    if (g_me->SendToGroup(0x20, 0, payload, sizeof payload, 0) != 0) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());  // messages (each reaches 8 clients)
}
BENCHMARK(BM_FanOut8ClientsIn4Processes);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  g_dir = "/hubbench/" + std::to_string(::getpid()) + "/";
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  // Children first, before this process has any thread or hub state.
  if (!StartHubChild(1, 0x10, sv[1], &g_echo_stamp)) return 1;
  ::close(sv[1]);
  g_bare_fd = sv[0];
  for (int i = 0; i < 4; ++i) {
    uint32_t s = 0;
    if (!StartHubChild(2, 0x20, -1, &s)) return 1;
  }
  g_bus = qv::testing::PrivateSessionBus::Start(&g_bus_problem);
  if (g_bus != nullptr && !StartDBusEchoChild(g_bus->address())) {
    g_bus_problem = "the D-Bus echo service did not start";
    g_bus.reset();
  }
  g_hub = PX_InitializeCallCenter("BNCH", g_dir.c_str(), 3);
  auto* cb = new FnCallback([](IMessage*) { return 0; });
  g_me = g_hub != nullptr ? g_hub->CreateClient(99, 0x40000000, cb, 2) : nullptr;
  cb->Release();
  int rc = 1;
  if (g_me != nullptr) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
    g_hub->RemoveClient(g_me);
  }
  for (int fd : g_holds) ::close(fd);
  ::close(g_bare_fd);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
  g_bus.reset();
  PX_ShutDown();
  if (g_hub != nullptr) g_hub->Release();
  return rc;
}
