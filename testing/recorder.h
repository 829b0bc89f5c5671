// An observer for tests of the message manager and of modules: it records
// every call it gets (who was called, the method, a copy of the arguments and
// the calling thread) and can run the calling thread's event loop until
// enough calls of a method arrived.
//
// Thread contract: the thread that delivers to it (the UI thread) and the
// test reading what it recorded are the same thread; `also` runs inside the
// call, after the call was recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QVCore/IMessageManager.h"
#include "QVLib/Variant.h"
#include "platform/event_loop.h"

namespace qvtest {

struct Delivery {
  std::string who;
  int method = 0;
  QVLib::MessageArgs args;  // a copy, taken during the call
  std::thread::id thread;

  // Argument `i` as text; empty when there is no such argument.
  std::string Text(size_t i) const { return i < args.size() ? args[i].ToString() : std::string(); }
  // Every argument as text.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const QVLib::Variant& v : args) texts.push_back(v.ToString());
    return texts;
  }
};

class Recorder : public IMessageObserver {
 public:
  // Records into its own list.
  Recorder() : journal_(&own_) {}
  // Records into `journal`, which several recorders may share to show the
  // order in which they were called.
  Recorder(std::string who, std::vector<Delivery>* journal, std::function<void()> also = nullptr)
      : who_(std::move(who)), journal_(journal), also_(std::move(also)) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  int OnNotify(int method, QVLib::MessageArgs* args) override {
    journal_->push_back({who_, method, args != nullptr ? *args : QVLib::MessageArgs(), std::this_thread::get_id()});
    if (also_) also_();
    if (waiting_) waiting_();
    return 0;
  }

  const std::vector<Delivery>& Seen() const { return *journal_; }
  void Clear() { journal_->clear(); }

  size_t Count(int method) const {
    size_t n = 0;
    for (const Delivery& d : *journal_) n += d.method == method;
    return n;
  }
  // The `n`-th call (from 0) of `method`; throws when there is none, which
  // fails the test that asked.
  const Delivery& Nth(int method, size_t n) const {
    for (const Delivery& d : *journal_)
      if (d.method == method && n-- == 0) return d;
    throw std::out_of_range("no such delivery");
  }

  // Runs the calling thread's loop until this recorder was called `count`
  // times with `method` (it stops the loop from inside the call that makes
  // the count), for at most `ms` milliseconds.
  bool WaitFor(int method, size_t count, uint32_t ms = 20000) {
    if (Count(method) >= count) return true;
    auto guard = qv::platform::EventTarget::Create();
    qv::platform::EventLoop& loop = guard->Loop();
    bool quit_sent = false;  // one Quit per wait: a second one would end a later Run
    auto quit = [&] {
      if (!quit_sent) {
        quit_sent = true;
        loop.Quit(0);
      }
    };
    waiting_ = [&] {
      if (Count(method) >= count) quit();
    };
    guard->SetTimer(1, ms, true, [&](uint32_t) { quit(); });
    loop.Run();
    waiting_ = nullptr;
    return Count(method) >= count;
  }

 private:
  std::string who_;
  std::vector<Delivery> own_;
  std::vector<Delivery>* journal_;
  std::function<void()> also_;
  std::function<void()> waiting_;
};

// The names of the recorders in the order they were called.
inline std::vector<std::string> Who(const std::vector<Delivery>& journal) {
  std::vector<std::string> names;
  for (const Delivery& d : journal) names.push_back(d.who);
  return names;
}

}  // namespace qvtest
