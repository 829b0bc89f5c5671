#include "platform/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What a sender waits on. It lives on the sender's stack; the loop signals it
// under its mutex, so the sender cannot return (and free it) while the loop
// still touches it.
struct SendWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;

  void Signal(bool task_ran) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ran = task_ran;
    cv.notify_one();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return done; });
    return ran;
  }
};

// A queued task. An item dropped unrun releases its sender with false.
struct Item {
  Task task;
  uint64_t target = 0;
  SendWaiter* waiter = nullptr;
  bool quit = false;
  int code = 0;

  Item() = default;
  Item(Task t, uint64_t tgt, SendWaiter* w, bool q, int c)
      : task(std::move(t)), target(tgt), waiter(w), quit(q), code(c) {}
  Item(Item&& o) noexcept
      : task(std::move(o.task)), target(o.target), waiter(std::exchange(o.waiter, nullptr)), quit(o.quit),
        code(o.code) {}
  Item& operator=(Item&& o) noexcept {
    if (this != &o) {
      Release(false);
      task = std::move(o.task);
      target = o.target;
      waiter = std::exchange(o.waiter, nullptr);
      quit = o.quit;
      code = o.code;
    }
    return *this;
  }
  ~Item() { Release(false); }

  void Release(bool ran) {
    task = Task();
    if (SendWaiter* w = std::exchange(waiter, nullptr)) w->Signal(ran);
  }

  // The task's captures are gone before the sender is released, also when
  // the task throws.
  void Run() {
    struct Done {
      Item* item;
      ~Done() { item->Release(true); }
    } done{this};
    task();
  }
};

using TimerKey = std::pair<uint64_t, uint32_t>;  // target, identifier
using TimerFn = std::shared_ptr<const std::function<void(uint32_t)>>;

struct Timer {
  Clock::time_point due;
  Clock::duration period;
  bool one_shot = false;
  TimerFn fn;
};

}  // namespace

struct EventLoop::State {
  std::thread::id owner;
  int wake_fd = -1;

  std::mutex mutex;
  std::deque<Item> queue;
  std::map<TimerKey, Timer> timers;
  std::set<std::pair<Clock::time_point, TimerKey>> by_due;
  std::set<uint64_t> targets;
  uint64_t next_target = 1;
  bool sleeping = false;   // the owner waits (or is about to) on wake_fd
  bool wake_sent = false;  // wake_fd was written since it went to sleep
  bool closed = false;

  // Called with the mutex held; true when the caller must write wake_fd
  // after unlocking. One write per sleep is enough.
  bool NeedsWake() {
    if (!sleeping || wake_sent) return false;
    wake_sent = true;
    return true;
  }
  void Wake() const {
    uint64_t one = 1;
    ssize_t r = write(wake_fd, &one, sizeof one);
    (void)r;  // a full counter still wakes the loop
  }

  // Queues an item; false when refused. A refused item is a by-value
  // parameter, so it is dropped (releasing its sender) after the lock.
  bool Enqueue(Item item) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed || (item.target != 0 && targets.count(item.target) == 0)) return false;
      queue.push_back(std::move(item));
      wake = NeedsWake();
    }
    if (wake) Wake();
    return true;
  }

  bool Send(uint64_t target, Task task) {
    if (std::this_thread::get_id() == owner) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || (target != 0 && targets.count(target) == 0)) return false;
      }
      task();
      return true;
    }
    SendWaiter waiter;
    if (!Enqueue(Item(std::move(task), target, &waiter, false, 0))) return false;
    return waiter.Wait();
  }

  void EraseTimerLocked(std::map<TimerKey, Timer>::iterator it, std::vector<TimerFn>* dead) {
    by_due.erase({it->second.due, it->first});
    dead->push_back(std::move(it->second.fn));
    timers.erase(it);
  }

  // Fires every timer due now once; a periodic timer's next turn counts from
  // now. Returns how many fired.
  size_t FireDueTimers() {
    size_t fired = 0;
    const Clock::time_point now = Clock::now();
    for (;;) {
      TimerKey key;
      TimerFn fn;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (by_due.empty() || by_due.begin()->first > now) break;
        key = by_due.begin()->second;
        by_due.erase(by_due.begin());
        auto it = timers.find(key);
        fn = it->second.fn;
        if (it->second.one_shot) {
          timers.erase(it);
        } else {
          it->second.due = now + it->second.period;
          by_due.insert({it->second.due, key});
        }
      }
      ++fired;
      (*fn)(key.second);
    }
    return fired;
  }

  // Runs at most the items queued now; stops before a Quit item and reports
  // it through `quit_code` (left in the queue when `keep_quit`).
  size_t RunQueued(bool keep_quit, bool* quit, int* quit_code) {
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mutex);
      n = queue.size();
    }
    size_t ran = 0;
    for (size_t i = 0; i < n; ++i) {
      Item item;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) break;
        if (queue.front().quit) {
          *quit = true;
          *quit_code = queue.front().code;
          if (!keep_quit) queue.pop_front();
          break;
        }
        item = std::move(queue.front());
        queue.pop_front();
      }
      ++ran;
      item.Run();
    }
    return ran;
  }

  // Sleeps until something is queued or the next timer is due.
  void Sleep() {
    timespec ts{};
    timespec* timeout = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!queue.empty() || closed) return;
      if (!by_due.empty()) {
        auto left = by_due.begin()->first - Clock::now();
        if (left <= Clock::duration::zero()) return;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        timeout = &ts;
      }
      sleeping = true;
    }
    pollfd pfd{wake_fd, POLLIN, 0};
    ppoll(&pfd, 1, timeout, nullptr);  // EINTR just means another turn
    bool drain;
    {
      std::lock_guard<std::mutex> lock(mutex);
      sleeping = false;
      drain = std::exchange(wake_sent, false);
    }
    if (drain) {
      uint64_t value;
      ssize_t r = read(wake_fd, &value, sizeof value);
      (void)r;
    }
  }
};

// Closes the thread's loop when the thread ends, so nobody waits on it.
struct EventLoop::ThreadHolder {
  std::shared_ptr<EventLoop> loop;
  ~ThreadHolder() {
    if (loop) loop->Close();
  }
  static ThreadHolder& Current() {
    thread_local ThreadHolder holder;
    return holder;
  }
};

EventLoop::EventLoop() : state_(std::make_unique<State>()) {
  state_->owner = std::this_thread::get_id();
  state_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventLoop::~EventLoop() {
  Close();
  if (state_->wake_fd >= 0) close(state_->wake_fd);
}

std::shared_ptr<EventLoop> EventLoop::ForCurrentThread() {
  ThreadHolder& holder = ThreadHolder::Current();
  if (!holder.loop) {
    std::shared_ptr<EventLoop> loop(new EventLoop());
    if (loop->state_->wake_fd < 0) return nullptr;
    holder.loop = std::move(loop);
  }
  return holder.loop;
}

void EventLoop::Close() {
  std::deque<Item> dropped;
  std::map<TimerKey, Timer> timers;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
    timers.swap(state_->timers);
    state_->by_due.clear();
  }
  // `dropped` and `timers` die here, outside the lock.
}

bool EventLoop::IsOwnerThread() const { return std::this_thread::get_id() == state_->owner; }

bool EventLoop::Post(Task task) { return state_->Enqueue(Item(std::move(task), 0, nullptr, false, 0)); }

bool EventLoop::Send(Task task) { return state_->Send(0, std::move(task)); }

void EventLoop::Quit(int code) { state_->Enqueue(Item(Task(), 0, nullptr, true, code)); }

int EventLoop::Run() {
  if (!IsOwnerThread()) return -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->closed) return -1;
    }
    state_->FireDueTimers();
    bool quit = false;
    int code = 0;
    state_->RunQueued(false, &quit, &code);
    if (quit) return code;
    state_->Sleep();
  }
}

size_t EventLoop::RunPending() {
  if (!IsOwnerThread()) return 0;
  size_t ran = state_->FireDueTimers();
  bool quit = false;
  int code = 0;
  return ran + state_->RunQueued(true, &quit, &code);
}

// ---- EventTarget ----

EventTarget::EventTarget(std::shared_ptr<EventLoop> loop, uint64_t id) : loop_(std::move(loop)), id_(id) {}

std::unique_ptr<EventTarget> EventTarget::Create() {
  std::shared_ptr<EventLoop> loop = EventLoop::ForCurrentThread();
  if (!loop) return nullptr;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(loop->state_->mutex);
    id = loop->state_->next_target++;
    loop->state_->targets.insert(id);
  }
  return std::unique_ptr<EventTarget>(new EventTarget(std::move(loop), id));
}

EventTarget::~EventTarget() {
  EventLoop::State& s = *loop_->state_;
  std::vector<Item> dropped;
  std::vector<TimerFn> dead_timers;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.targets.erase(id_);
    std::deque<Item> kept;
    for (Item& item : s.queue) {
      if (item.target == id_) {
        dropped.push_back(std::move(item));
      } else {
        kept.push_back(std::move(item));
      }
    }
    s.queue.swap(kept);
    auto it = s.timers.lower_bound({id_, 0});
    while (it != s.timers.end() && it->first.first == id_) {
      auto next = std::next(it);
      s.EraseTimerLocked(it, &dead_timers);
      it = next;
    }
  }
}

bool EventTarget::Post(Task task) { return loop_->state_->Enqueue(Item(std::move(task), id_, nullptr, false, 0)); }

bool EventTarget::Send(Task task) { return loop_->state_->Send(id_, std::move(task)); }

bool EventTarget::SetTimer(uint32_t id, uint32_t period_ms, bool one_shot, std::function<void(uint32_t)> on_fire) {
  EventLoop::State& s = *loop_->state_;
  auto fn = std::make_shared<const std::function<void(uint32_t)>>(std::move(on_fire));
  std::vector<TimerFn> dead;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed) return false;
    TimerKey key{id_, id};
    if (auto it = s.timers.find(key); it != s.timers.end()) s.EraseTimerLocked(it, &dead);
    Timer timer;
    timer.period = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
    timer.due = Clock::now() + timer.period;
    timer.one_shot = one_shot;
    timer.fn = std::move(fn);
    s.by_due.insert({timer.due, key});
    s.timers.emplace(key, std::move(timer));
    wake = s.NeedsWake();
  }
  if (wake) s.Wake();
  return true;
}

bool EventTarget::KillTimer(uint32_t id) {
  EventLoop::State& s = *loop_->state_;
  std::vector<TimerFn> dead;
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.timers.find({id_, id});
  if (it == s.timers.end()) return false;
  s.EraseTimerLocked(it, &dead);
  return true;
}

}  // namespace qv::platform
