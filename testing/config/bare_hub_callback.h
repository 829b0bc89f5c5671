// A bare call-hub callback for the configuration tests and benchmarks: it
// answers every message at once, or, when `on_arrival` is set, calls it and
// keeps the message unanswered until Unhold(): a peer that never answers.
// Counts are fixed (the object outlives its client).
//
// Thread contract: OnMessage on the hub's delivery threads; Unhold from any
// thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "hubwire/IHubwire.h"

namespace qv::config::testing {

struct BareHubCallback final : IMessageCallBack {
  std::function<void()> on_arrival;

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!(iid == IID_IUnknown) && !(iid == IID_IMessageCallBack)) return E_NOINTERFACE;
    *out = static_cast<IMessageCallBack*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT OnMessage(IMessage*) override {
    if (!on_arrival) return 0;
    on_arrival();
    std::unique_lock<std::mutex> lock(mutex_);
    unheld_.wait(lock, [&] { return !held_; });
    return 0;
  }
  void Unhold() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    unheld_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable unheld_;
  bool held_ = true;
};

}  // namespace qv::config::testing
