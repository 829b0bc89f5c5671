/*
 * Turns SIGTERM and SIGINT into callback calls on a dedicated thread. Start claims the
 * process-wide flag, creates a signal pipe and a stop pipe, publishes the signal pipe's write end,
 * installs the handler and starts the thread. The handler writes one byte per signal, and the
 * thread polls both pipes and calls back once per byte. The destructor restores default handling,
 * then writes to the stop pipe and joins the thread.
 */
#include "platform/termination_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace qv::platform {
namespace {

// The handler may only write(2): it wakes the watch thread through a pipe.
std::atomic<int> g_signal_fd{-1};
// Start's exchange on this flag makes a second concurrent watch fail.
std::atomic<bool> g_active{false};

void OnSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    const char byte = 'T';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationWatch::State {
  int signal_pipe[2] = {-1, -1};  // handler -> thread
  int stop_pipe[2] = {-1, -1};    // destructor -> thread
  std::function<void()> on_request;
  std::thread thread;

  ~State() {
    for (int fd : {signal_pipe[0], signal_pipe[1], stop_pipe[0], stop_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Run() {
    for (;;) {
      pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A stop request ends the thread even while signal bytes are still pending.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        char buf[64];
        ssize_t n = ::read(signal_pipe[0], buf, sizeof buf);
        // Each byte stands for one signal: two Ctrl+C before the thread wakes give n == 2 and two
        // calls.
        for (ssize_t i = 0; i < n; ++i) on_request();
      }
    }
  }
};

TerminationWatch::TerminationWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<TerminationWatch> TerminationWatch::Start(std::function<void()> on_request) {
  if (!on_request || g_active.exchange(true)) return nullptr;
  auto state = std::make_unique<State>();
  state->on_request = std::move(on_request);
  // The signal pipe is non-blocking, so the handler never blocks on a full pipe.
  if (::pipe2(state->signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(state->stop_pipe, O_CLOEXEC) != 0) {
    g_active.store(false);
    return nullptr;
  }
  // Published before the handler is installed, so the first signal already reaches the pipe.
  g_signal_fd.store(state->signal_pipe[1]);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0) {
    g_signal_fd.store(-1);
    g_active.store(false);
    return nullptr;
  }
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<TerminationWatch>(new TerminationWatch(std::move(state)));
}

TerminationWatch::~TerminationWatch() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // Cleared once the default dispositions are back, so later signals no longer write to the pipe
  // that resetting state_ closes.
  g_signal_fd.store(-1);
  const char byte = 'S';
  (void)!::write(state_->stop_pipe[1], &byte, 1);
  state_->thread.join();
  state_.reset();
  g_active.store(false);
}

}  // namespace qv::platform
