// An in-process stand-in for the call hub behind the message centre's link:
// every open link is one client 4101; Send delivers the payload (user value
// 7) on the sending thread to every open client, the sender's own included,
// as the hub's in-process fan-out does. Deliver() plays a remote process
// whose calls arrive on the test's threads.
//
// Modes for the release tests: kBlockUntilCancelled makes Send wait until
// CancelSend (a call in flight that the hub can abort); kNeverAnswer makes
// Send wait for Unblock() whatever happens (a peer that never answers and
// cannot be cancelled).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/announcement.h"
#include "config/hub_link.h"

namespace qv::config::testing {

class FakeConfigHub {
 public:
  enum Mode { kLoopback, kBlockUntilCancelled, kNeverAnswer };

  static FakeConfigHub& Instance() {
    static FakeConfigHub hub;
    return hub;
  }

  static std::shared_ptr<HubLink> Factory(const std::string& name, const std::string&,
                                          std::shared_ptr<HubReceiver> receiver) {
    FakeConfigHub& hub = Instance();
    std::lock_guard<std::mutex> lock(hub.mutex_);
    hub.names_.push_back(name);
    if (hub.refuse_) return nullptr;
    auto link = std::make_shared<Link>(&hub, std::move(receiver));
    hub.links_.push_back(link);
    return link;
  }

  void Reset(Mode mode = kLoopback) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    refuse_ = false;
    unblocked_ = false;
    sends_ = 0;
    names_.clear();
  }
  void Refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = true;
  }
  void Unblock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unblocked_ = true;
    }
    changed_.notify_all();
  }
  // Waits until at least `n` sends reached the hub.
  bool WaitForSends(int n, int limit_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return sends_ >= n; });
  }
  int Sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_;
  }
  int OpenLinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(Receivers().size());
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

  // A message from another process, arriving on the calling thread.
  void Deliver(uint32_t user_value, const std::vector<uint8_t>& payload) {
    std::vector<std::shared_ptr<HubReceiver>> receivers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      receivers = Receivers();
    }
    for (auto& r : receivers) r->OnHubMessage(user_value, payload.data(), payload.size());
  }

 private:
  struct Link : HubLink {
    Link(FakeConfigHub* hub, std::shared_ptr<HubReceiver> receiver) : hub(hub), receiver(std::move(receiver)) {}
    void Send(const void* payload, size_t length) override {
      {
        std::unique_lock<std::mutex> lock(hub->mutex_);
        ++hub->sends_;
        hub->changed_.notify_all();
        if (hub->mode_ == kBlockUntilCancelled) {
          hub->changed_.wait(lock, [&] { return cancelled || hub->unblocked_; });
          return;
        }
        if (hub->mode_ == kNeverAnswer) {
          hub->changed_.wait(lock, [&] { return hub->unblocked_; });
          return;
        }
      }
      const uint8_t* p = static_cast<const uint8_t*>(payload);
      hub->Deliver(kAnnouncementUserValue, std::vector<uint8_t>(p, p + length));
    }
    void CancelSend() override {
      {
        std::lock_guard<std::mutex> lock(hub->mutex_);
        cancelled = true;
      }
      hub->changed_.notify_all();
    }
    void Close() override {
      std::lock_guard<std::mutex> lock(hub->mutex_);
      receiver.reset();
    }
    FakeConfigHub* hub;
    std::shared_ptr<HubReceiver> receiver;  // guarded by the hub's mutex
    bool cancelled = false;
  };

  // Receivers of the links still open; drops closed links. Under mutex_.
  std::vector<std::shared_ptr<HubReceiver>> Receivers() {
    std::vector<std::shared_ptr<HubReceiver>> out;
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [&](const std::weak_ptr<Link>& weak) {
                                  auto link = weak.lock();
                                  if (!link || !link->receiver) return true;
                                  out.push_back(link->receiver);
                                  return false;
                                }),
                 links_.end());
    return out;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_ = kLoopback;
  bool refuse_ = false;
  bool unblocked_ = false;
  int sends_ = 0;
  std::vector<std::string> names_;
  std::vector<std::weak_ptr<Link>> links_;
};

}  // namespace qv::config::testing
