// Message manager throughput beside bare baselines in the same run. Run it
// pinned to one core (taskset -c 0): a hand-off between threads then costs
// two context switches instead of waking a sleeping core.
//
//   BM_Notify10             deliveries to 10 observers, log threshold 4
//   BM_DisabledLogLine      one log line below the threshold as the managers
//                           write it (inline threshold test first); compare
//                           with the time of one BM_Notify10 delivery
//   BM_DisabledLogCall      the same line as a bare YL_Log call
//   BM_SendNotifyRoundTrip  SendNotify from a worker to the UI thread
//   BM_BareHandoff          mutex + condition variable round trip between
//                           the same two threads
//   BM_PostNotify3Args      PostNotify with 3 arguments, worker to UI thread
//   BM_BareQueue3Args       the same 3-argument lists through a mutex +
//                           condition-variable queue
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "QVCore/IMessageManager.h"
#include "QVLog/QVLog.h"
#include "platform/event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
using QVLib::MessageArgs;
using QVLib::Variant;

struct Sink : IMessageObserver {
  int64_t calls = 0;
  int OnNotify(int method, MessageArgs* args) override {
    calls += method;
    benchmark::DoNotOptimize(args);
    return 0;
  }
};

// A bare observer call through the same kind of pointer, for the baselines.
IMessageObserver* volatile g_bare_sink = nullptr;

MessageArgs ThreeArgs() {
  return MessageArgs{Variant(42), Variant(std::string("weather text of some length")),
                     Variant(QVLib::IntStringMap{{1, "a"}, {2, "b"}})};
}

IMessageManager* Bus() {
  static IMessageManager* bus = [] {
    ResetLogLevel(4);
    return AfxGetMessageManager();
  }();
  return bus;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Notify10(benchmark::State& state) {
  IMessageManager* bus = Bus();
  Sink sinks[10];
  const std::string name = "bench.notify";
  for (int i = 0; i < 10; ++i) bus->AttachMessage(name, &sinks[i], i);
  MessageArgs args = ThreeArgs();
  for (auto _ : state) bus->Notify(name, 1, &args);
  for (int i = 0; i < 10; ++i) bus->DetachMessage(name, &sinks[i]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Notify10);

template <bool kGuarded>
void DisabledLogLine(benchmark::State& state) {
  Bus();
  static const std::string file = "QVCore.txt", tag = "MessageManager";
  const std::string name = "bench.notify";
  int method = 0;
  for (auto _ : state) {
    if (!kGuarded || YL_LogEnabled(0)) {
      YL_Log(file, 0, tag, "Before Notified Msg: %s, Method: %d", name.c_str(), method);
    }
    ++method;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_DisabledLogLine(benchmark::State& state) { DisabledLogLine<true>(state); }
void BM_DisabledLogCall(benchmark::State& state) { DisabledLogLine<false>(state); }
BENCHMARK(BM_DisabledLogLine);
BENCHMARK(BM_DisabledLogCall);

constexpr int kRoundTrips = 20000;

// Each iteration: a worker makes kRoundTrips round trips while this (UI)
// thread serves them; the time is taken by the worker around its calls.
void BM_SendNotifyRoundTrip(benchmark::State& state) {
  IMessageManager* bus = Bus();
  Sink sink;
  const std::string name = "bench.send";
  bus->AttachMessage(name, &sink, 0);
  auto loop = qv::platform::EventLoop::ForCurrentThread();
  double total_seconds = 0;
  for (auto _ : state) {
    Clock::duration elapsed{};
    std::thread worker([&] {
      MessageArgs args{Variant(1)};
      const auto start = Clock::now();
      for (int i = 0; i < kRoundTrips; ++i) bus->SendNotify(name, 1, &args);
      elapsed = Clock::now() - start;
      loop->Quit(0);
    });
    loop->Run();
    worker.join();
    state.SetIterationTime(Seconds(elapsed));
    total_seconds += Seconds(elapsed);
  }
  bus->DetachMessage(name, &sink);
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  state.counters["us_per_round_trip"] = total_seconds * 1e6 / (static_cast<double>(state.iterations()) * kRoundTrips);
}
BENCHMARK(BM_SendNotifyRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareHandoff(benchmark::State& state) {
  Sink sink;
  g_bare_sink = &sink;
  double total_seconds = 0;
  for (auto _ : state) {
    // One condition variable per direction, notified after unlocking: the
    // leanest form of the hand-off.
    std::mutex mutex;
    std::condition_variable to_ui, to_worker;
    MessageArgs* request = nullptr;
    bool done = false, stop = false;
    Clock::duration elapsed{};
    std::thread worker([&] {
      MessageArgs args{Variant(1)};
      const auto start = Clock::now();
      for (int i = 0; i < kRoundTrips; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        request = &args;
        done = false;
        lock.unlock();
        to_ui.notify_one();
        lock.lock();
        to_worker.wait(lock, [&] { return done; });
      }
      elapsed = Clock::now() - start;
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      to_ui.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      to_ui.wait(lock, [&] { return request != nullptr || stop; });
      if (request == nullptr) break;
      MessageArgs* args = std::exchange(request, nullptr);
      lock.unlock();
      g_bare_sink->OnNotify(1, args);
      lock.lock();
      done = true;
      lock.unlock();
      to_worker.notify_one();
      lock.lock();
    }
    lock.unlock();
    worker.join();
    state.SetIterationTime(Seconds(elapsed));
    total_seconds += Seconds(elapsed);
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  state.counters["us_per_round_trip"] = total_seconds * 1e6 / (static_cast<double>(state.iterations()) * kRoundTrips);
}
BENCHMARK(BM_BareHandoff)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kPosts = 50000;

// Each iteration: a worker posts kPosts deliveries and then the quit; the
// time runs from the first post to the return of the UI loop.
void BM_PostNotify3Args(benchmark::State& state) {
  IMessageManager* bus = Bus();
  Sink sink;
  const std::string name = "bench.post";
  bus->AttachMessage(name, &sink, 0);
  auto loop = qv::platform::EventLoop::ForCurrentThread();
  for (auto _ : state) {
    const auto start = Clock::now();
    std::thread worker([&] {
      MessageArgs args = ThreeArgs();
      for (int i = 0; i < kPosts; ++i) bus->PostNotify(name, 1, 0, &args);
      loop->Quit(0);
    });
    loop->Run();
    const auto elapsed = Clock::now() - start;
    worker.join();
    state.SetIterationTime(Seconds(elapsed));
  }
  bus->DetachMessage(name, &sink);
  if (sink.calls != state.iterations() * kPosts) state.SkipWithError("lost deliveries");
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_PostNotify3Args)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareQueue3Args(benchmark::State& state) {
  Sink sink;
  g_bare_sink = &sink;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MessageArgs> queue;
    bool finished = false;
    const auto start = Clock::now();
    std::thread worker([&] {
      MessageArgs args = ThreeArgs();
      for (int i = 0; i < kPosts; ++i) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(args);
        cv.notify_one();
      }
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      cv.notify_one();
    });
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return !queue.empty() || finished; });
      if (queue.empty()) break;
      MessageArgs args = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      g_bare_sink->OnNotify(1, &args);
    }
    const auto elapsed = Clock::now() - start;
    worker.join();
    state.SetIterationTime(Seconds(elapsed));
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_BareQueue3Args)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
