// A window send between two processes (RemoteWindow::Send to a window owned
// by the main thread of a forked child that runs its event loop) beside the
// bare floor: the same request and reply frames over a socketpair to a
// forked child that answers inline. Run pinned to one core:
//   taskset -c 0 build/bench/window_bench
// Both children are forked before the benchmarks start, while this process
// has a single thread.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/window_endpoint.h"
#include "testing/platform/socketpair_echo_baseline.h"

namespace {

using qv::platform::EventLoop;
using qv::platform::RemoteWindow;
using qv::platform::WindowEndpoint;

std::string g_class;
pid_t g_window_peer = -1;
qv::platform::bench::SocketPairEcho* g_bare = nullptr;

// The child: owns the window on its main thread's loop until killed.
[[noreturn]] void RunWindowPeer(int ready_fd) {
  auto loop = EventLoop::ForCurrentThread();
  auto window = WindowEndpoint::Create(g_class, [](uint32_t message, uint64_t wparam, int64_t lparam) -> int64_t {
    return static_cast<int64_t>(message + wparam) + lparam;
  });
  (void)!::write(ready_fd, window ? "R" : "E", 1);
  ::close(ready_fd);
  if (window == nullptr) ::_exit(1);
  loop->Run();
  ::_exit(0);
}

bool StartWindowPeer() {
  g_class = "bench-window-" + std::to_string(::getpid());
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    RunWindowPeer(fds[1]);
  }
  ::close(fds[1]);
  char c = 0;
  const bool ok = pid > 0 && ::read(fds[0], &c, 1) == 1 && c == 'R';
  ::close(fds[0]);
  g_window_peer = pid;
  return ok;
}

void BM_WindowSendRoundTrip(benchmark::State& state) {
  auto w = RemoteWindow::Find(g_class);
  if (w == nullptr) {
    state.SkipWithError("no window");
    return;
  }
  uint64_t i = 0;
  for (auto _ : state) {
    int64_t r = 0;
    if (w->Send(100, ++i, 1, 10000, &r) != 0 || r != static_cast<int64_t>(101 + i)) {
      state.SkipWithError("send failed");
      break;
    }
  }
}
BENCHMARK(BM_WindowSendRoundTrip);

void BM_BareSocketPairRoundTrip(benchmark::State& state) {
  uint64_t i = 0;
  for (auto _ : state) {
    int64_t r = 0;
    if (!g_bare->RoundTrip(100, ++i, 1, &r) || r != static_cast<int64_t>(101 + i)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}
BENCHMARK(BM_BareSocketPairRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  if (!StartWindowPeer()) return 1;
  auto bare = std::make_unique<qv::platform::bench::SocketPairEcho>();
  if (!bare->ok()) return 1;
  g_bare = bare.get();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bare.reset();
  ::kill(g_window_peer, SIGKILL);
  ::waitpid(g_window_peer, nullptr, 0);
  return 0;
}
