#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace qv::platform {
namespace {

// Waits on `cv` until `ready()` or the time-out; steady clock, so wall-clock
// changes do not affect it.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeout_ms,
             Ready ready) {
  if (timeout_ms == kWaitForever) {
    cv.wait(lock, ready);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return cv.wait_until(lock, deadline, ready);
}

// Windows priorities run from -15 (idle) to 15 (time critical) with the
// everyday values -2..2; nice runs from 19 (weakest) to -20.
int NiceFor(int priority) { return std::clamp(-priority * 5, -20, 19); }

bool ApplyNice(int tid, int priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority)) == 0;
}

}  // namespace

int CurrentThreadId() { return static_cast<int>(gettid()); }

// ---- Event ----

struct Event::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
};

Event::Event(bool manual_reset, bool initially_signalled)
    : manual_reset_(manual_reset), state_(std::make_unique<State>()) {
  state_->signalled = initially_signalled;
}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->signalled = true;
  if (manual_reset_) {
    state_->cv.notify_all();
  } else {
    state_->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->signalled = false;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!WaitFor(state_->cv, lock, timeout_ms, [this] { return state_->signalled; })) return false;
  if (!manual_reset_) state_->signalled = false;
  return true;
}

// ---- Thread ----

struct Thread::State {
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::function<uint32_t()> body;
  uint32_t suspend_count = 0;
  bool running = false;  // passed the start gate
  bool finished = false;
  uint32_t exit_code = 0;
  int tid = 0;
  int priority = 0;
  std::mutex join_mutex;
  std::thread thread;  // joined once the function has finished, else detached
};

namespace {

// Waits for the end of a thread whose function has finished: only its
// thread-local data is still being released (by the C library and by
// libraries such as OpenSSL), which must be over when a waiter learns that
// the thread ended, or a process that exits right then loses it half-freed.
// A thread never joins itself: it lets go of its own handle instead.
void JoinFinished(std::mutex& join_mutex, std::thread& thread) {
  std::lock_guard<std::mutex> lock(join_mutex);
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  else thread.join();
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
  bool finished;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    finished = state_->finished;
  }
  if (finished) {
    JoinFinished(state_->join_mutex, state_->thread);
  } else {
    std::lock_guard<std::mutex> lock(state_->join_mutex);
    if (state_->thread.joinable()) state_->thread.detach();
  }
}

std::unique_ptr<Thread> Thread::Create(std::function<uint32_t()> body, bool suspended) {
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  state->suspend_count = suspended ? 1 : 0;
  try {
    std::lock_guard<std::mutex> join_lock(state->join_mutex);
    state->thread = std::thread([state] {
      std::function<uint32_t()> body;
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->tid = CurrentThreadId();
        state->cv.notify_all();
        state->cv.wait(lock, [&] { return state->suspend_count == 0; });
        state->running = true;
        body = std::move(state->body);
      }
      uint32_t code = body ? body() : 0;
      body = nullptr;  // what the function holds goes before the thread counts as finished
      std::lock_guard<std::mutex> lock(state->mutex);
      state->exit_code = code;
      state->finished = true;
      state->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // The id is known before the handle is, so priorities can be applied to a
  // thread that still waits to start.
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cv.wait(lock, [&] { return state->tid != 0; });
  }
  return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

uint32_t Thread::Suspend() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->running) return kSuspendFailed;
  return state_->suspend_count++;
}

uint32_t Thread::Resume() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t previous = state_->suspend_count;
  if (previous > 0 && --state_->suspend_count == 0) state_->cv.notify_all();
  return previous;
}

bool Thread::SetPriority(int priority) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->finished || !ApplyNice(state_->tid, priority)) return false;
  state_->priority = priority;
  return true;
}

int Thread::Priority() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->priority;
}

bool Thread::Wait(uint32_t timeout_ms) {
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!WaitFor(state_->cv, lock, timeout_ms, [this] { return state_->finished; })) return false;
  }
  JoinFinished(state_->join_mutex, state_->thread);
  return true;
}

bool Thread::ExitCode(uint32_t* code) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->finished) return false;
  if (code != nullptr) *code = state_->exit_code;
  return true;
}

int Thread::Id() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->tid;
}

}  // namespace qv::platform
