#include "platform/event_loop.h"

#include <algorithm>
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

// What a sender waits on: one per sending thread, reused by its sends (a
// thread waits for one send at a time). The loop holds a reference while it
// signals, so the waiter outlives a sender thread that ends right after its
// send returned, and the notification can follow the unlock: a sender woken
// at once does not run into a held mutex.
struct SendWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;

  static std::shared_ptr<SendWaiter> ForThisThread() {
    thread_local std::shared_ptr<SendWaiter> waiter = std::make_shared<SendWaiter>();
    return waiter;
  }
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex);
    done = false;
    ran = false;
  }
  void Signal(bool task_ran) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ran = task_ran;
    }
    cv.notify_one();
  }
  // A late notification of an earlier send only makes the wait check again.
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
  std::shared_ptr<SendWaiter> waiter;
  bool quit = false;
  int code = 0;

  Item() = default;
  Item(Task t, uint64_t tgt, std::shared_ptr<SendWaiter> w, bool q, int c)
      : task(std::move(t)), target(tgt), waiter(std::move(w)), quit(q), code(c) {}
  Item(Item&& o) noexcept
      : task(std::move(o.task)), target(o.target), waiter(std::move(o.waiter)), quit(o.quit), code(o.code) {}
  Item& operator=(Item&& o) noexcept {
    if (this != &o) {
      Release(false);
      task = std::move(o.task);
      target = o.target;
      waiter = std::move(o.waiter);
      quit = o.quit;
      code = o.code;
    }
    return *this;
  }
  ~Item() { Release(false); }

  void Release(bool ran) {
    task = Task();
    if (std::shared_ptr<SendWaiter> w = std::move(waiter)) w->Signal(ran);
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

  std::mutex mutex;
  std::condition_variable wake;  // the owner sleeps on it, with `mutex`
  std::deque<Item> queue;
  std::map<TimerKey, Timer> timers;
  std::set<std::pair<Clock::time_point, TimerKey>> by_due;
  std::set<uint64_t> targets;
  uint64_t next_target = 1;
  std::shared_ptr<const IdleWaiter> idle;  // set and cleared on the owner thread
  bool sleeping = false;   // the owner waits on `wake`
  bool wake_sent = false;  // `wake` was notified since it went to sleep
  bool closed = false;

  // Called with the mutex held; true when the caller must notify `wake`
  // after unlocking. One notification per sleep is enough.
  bool NeedsWake() {
    if (!sleeping || wake_sent) return false;
    wake_sent = true;
    return true;
  }
  // How to wake the owner, taken under the mutex: its condition variable, or
  // the idle waiter it sleeps in. Called after unlocking.
  struct Waker {
    State* state = nullptr;
    std::shared_ptr<const IdleWaiter> idle;
    void operator()() const {
      if (idle) {
        idle->wake();
      } else if (state != nullptr) {
        state->wake.notify_one();
      }
    }
  };
  Waker TakeWaker() {
    Waker w;
    if (NeedsWake()) {
      w.state = this;
      w.idle = idle;
    }
    return w;
  }

  // Queues an item; false when refused. A refused item is a by-value
  // parameter, so it is dropped (releasing its sender) after the lock.
  bool Enqueue(Item item) {
    Waker waker;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed || (item.target != 0 && targets.count(item.target) == 0)) return false;
      queue.push_back(std::move(item));
      waker = TakeWaker();
    }
    waker();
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
    std::shared_ptr<SendWaiter> waiter = SendWaiter::ForThisThread();
    waiter->Arm();
    if (!Enqueue(Item(std::move(task), target, waiter, false, 0))) return false;
    return waiter->Wait();
  }

  void EraseTimerLocked(std::map<TimerKey, Timer>::iterator it, std::vector<TimerFn>* dead) {
    by_due.erase({it->second.due, it->first});
    dead->push_back(std::move(it->second.fn));
    timers.erase(it);
  }

  // Fires every timer due now once; a periodic timer's next turn counts from
  // now. Called and returns with `lock` held; fires with it released.
  size_t FireDueTimers(std::unique_lock<std::mutex>& lock) {
    if (by_due.empty()) return 0;
    const Clock::time_point now = Clock::now();
    size_t fired = 0;
    while (!by_due.empty() && by_due.begin()->first <= now) {
      const TimerKey key = by_due.begin()->second;
      by_due.erase(by_due.begin());
      auto it = timers.find(key);
      TimerFn fn = it->second.fn;
      if (it->second.one_shot) {
        timers.erase(it);
      } else {
        it->second.due = now + it->second.period;
        by_due.insert({it->second.due, key});
      }
      ++fired;
      lock.unlock();
      (*fn)(key.second);
      fn.reset();
      lock.lock();
    }
    return fired;
  }

  // Runs at most the items queued when it starts. Stops at a Quit item and
  // returns true with its code (the item is left queued when `keep_quit`).
  // Called and returns with `lock` held; runs each item with it released.
  bool RunQueued(std::unique_lock<std::mutex>& lock, bool keep_quit, int* quit_code, size_t* ran) {
    for (size_t n = queue.size(); n > 0 && !queue.empty(); --n) {
      if (queue.front().quit) {
        *quit_code = queue.front().code;
        if (!keep_quit) queue.pop_front();
        return true;
      }
      {
        Item item = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        ++*ran;
        item.Run();
      }
      lock.lock();
    }
    return false;
  }

  // Sleeps until something is queued or the next timer is due. Whoever
  // queues checks `sleeping` under the same mutex, so no wake-up is lost.
  void Sleep(std::unique_lock<std::mutex>& lock) {
    if (!queue.empty() || closed) return;
    sleeping = true;
    if (std::shared_ptr<const IdleWaiter> waiter = idle) {
      int timeout_ms = -1;
      if (!by_due.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(by_due.begin()->first - Clock::now());
        timeout_ms = left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
      }
      lock.unlock();
      waiter->wait(timeout_ms);
      lock.lock();
      sleeping = false;
      wake_sent = false;
      // What the wait found is served with the lock released and the loop
      // awake, so nested loops inside handlers behave as anywhere else.
      lock.unlock();
      waiter->dispatch();
      lock.lock();
      return;
    }
    if (by_due.empty()) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, by_due.begin()->first);
    }
    sleeping = false;
    wake_sent = false;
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
}

EventLoop::~EventLoop() { Close(); }

std::shared_ptr<EventLoop> EventLoop::ForCurrentThread() {
  ThreadHolder& holder = ThreadHolder::Current();
  if (!holder.loop) {
    holder.loop.reset(new EventLoop());
  }
  return holder.loop;
}

void EventLoop::Close() {
  std::deque<Item> dropped;
  std::map<TimerKey, Timer> timers;
  std::shared_ptr<const IdleWaiter> idle;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    state_->wake.notify_all();
    dropped.swap(state_->queue);
    timers.swap(state_->timers);
    state_->by_due.clear();
    idle.swap(state_->idle);
  }
  if (idle) idle->wake();
  // `dropped`, `timers` and the idle waiter die here, outside the lock.
}

void EventLoop::SetIdleWaiter(std::shared_ptr<const IdleWaiter> waiter) {
  if (!IsOwnerThread()) return;
  if (waiter && (!waiter->wait || !waiter->dispatch || !waiter->wake)) waiter.reset();
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->closed) state_->idle = std::move(waiter);
}

bool EventLoop::IsOwnerThread() const { return std::this_thread::get_id() == state_->owner; }

bool EventLoop::Post(Task task) { return state_->Enqueue(Item(std::move(task), 0, nullptr, false, 0)); }

bool EventLoop::Send(Task task) { return state_->Send(0, std::move(task)); }

void EventLoop::Quit(int code) { state_->Enqueue(Item(Task(), 0, nullptr, true, code)); }

int EventLoop::Run() {
  if (!IsOwnerThread()) return -1;
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.closed) return -1;
    s.FireDueTimers(lock);
    int code = 0;
    size_t ran = 0;
    if (s.RunQueued(lock, false, &code, &ran)) return code;
    s.Sleep(lock);
  }
}

size_t EventLoop::RunPending() {
  if (!IsOwnerThread()) return 0;
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (std::shared_ptr<const IdleWaiter> waiter = s.idle) {
    lock.unlock();
    waiter->wait(0);
    waiter->dispatch();
    lock.lock();
  }
  size_t ran = s.FireDueTimers(lock);
  int code = 0;
  s.RunQueued(lock, true, &code, &ran);
  return ran;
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
  EventLoop::State::Waker waker;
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
    waker = s.TakeWaker();
  }
  waker();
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
