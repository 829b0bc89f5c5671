#include "config/msg_center.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "QVConfig/IConfigDataObserver.h"
#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "config/announcement.h"
#include "config/hub_link.h"
#include "platform/event_loop.h"

namespace qv::config {
namespace {

// One synchronous delivery: its own copy of the record, alive until the
// observers returned, also when the waiting thread gave up.
struct SyncJob {
  int method = 0;
  std::unique_ptr<_tagDSPPARAM> record;
  int value = 0;
  bool done = false;
};

}  // namespace

struct CMsgCenter::Core : HubReceiver, std::enable_shared_from_this<Core> {
  std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
  int active = 0;  // deliveries inside OnHubMessage
  bool sender_ended = false;
  std::shared_ptr<HubLink> link;
  std::shared_ptr<platform::EventLoop> sender_loop;
  std::shared_ptr<platform::EventLoop> ui_loop;  // the loop of the thread that connected

  bool Closing() {
    std::lock_guard<std::mutex> lock(mutex);
    return closing;
  }

  int OnHubMessage(uint32_t user_value, const void* payload, size_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closing) return 0;
      ++active;
    }
    Announcement a = DecodeAnnouncement(user_value, payload, length);
    if (a.delivery == Delivery::kPost) {
      if (IMessageManager* bus = AfxGetMessageManager()) {
        QVLib::MessageArgs args;
        if (a.method == 0) {
          args.emplace_back(std::move(a.section));
          args.emplace_back(std::move(a.key));
        }
        bus->PostNotify(kConfigMessage, a.method, 0, &args);
      }
    } else if (a.delivery == Delivery::kSend) {
      auto job = std::make_shared<SyncJob>();
      job->method = a.method;
      job->record = std::move(a.record);
      job->value = a.value;
      Deliver(std::move(job));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      --active;
    }
    changed.notify_all();
    return 0;
  }

  // Hands the job to the UI thread and waits until its observers returned,
  // or until the centre closes (the UI thread may be the one closing, waiting
  // for this very thread: the delivery is then dropped instead).
  void Deliver(std::shared_ptr<SyncJob> job) {
    if (!ui_loop) return;
    if (ui_loop->IsOwnerThread()) {
      Run(*job);
      return;
    }
    if (!ui_loop->Post([core = shared_from_this(), job] { core->Run(*job); })) return;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return job->done || closing; });
  }

  // On the UI thread.
  void Run(SyncJob& job) {
    if (!Closing()) {
      if (IMessageManager* bus = AfxGetMessageManager()) {
        QVLib::MessageArgs args;
        args.emplace_back(job.record.get());
        if (job.method == 6) args.emplace_back(job.value);
        bus->SendNotify(kConfigMessage, job.method, &args);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      job.done = true;
    }
    changed.notify_all();
  }
};

CMsgCenter::CMsgCenter() = default;

CMsgCenter::~CMsgCenter() { Disconnect(); }

bool CMsgCenter::Connect(const std::string& name) {
  if (core_) return core_->link != nullptr;
  auto core = std::make_shared<Core>();
  core->ui_loop = platform::EventLoop::ForCurrentThread();
  core->link = OpenHubLink(name, QVLib::Dir::GetQVPath(QVLib::Dir::PATH_DATA), core);
  core_ = core;

  sender_ = std::thread([core] {
    std::shared_ptr<platform::EventLoop> loop = platform::EventLoop::ForCurrentThread();
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      core->sender_loop = loop;
    }
    core->changed.notify_all();
    loop->Run();
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      core->sender_ended = true;
    }
    core->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(core->mutex);
  core->changed.wait(lock, [&] { return core->sender_loop != nullptr; });
  return core->link != nullptr;
}

int CMsgCenter::Broadcast(int length, const void* payload) {
  std::shared_ptr<Core> core = core_;
  if (!core) return 0;
  std::shared_ptr<platform::EventLoop> loop;
  std::shared_ptr<HubLink> link;
  {
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->closing) return 0;
    loop = core->sender_loop;
    link = core->link;
  }
  if (!loop || !link) return 0;  // no hub: the announcement reaches nobody
  std::vector<uint8_t> bytes;
  if (length > 0 && payload != nullptr) {
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    bytes.assign(p, p + length);
  }
  loop->Post([core, link = std::move(link), bytes = std::move(bytes)] {
    if (!core->Closing()) link->Send(bytes.data(), bytes.size());
  });
  return 0;
}

void CMsgCenter::Disconnect() {
  std::shared_ptr<Core> core = std::move(core_);
  if (!core) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
  std::shared_ptr<HubLink> link;
  std::shared_ptr<platform::EventLoop> loop;
  {
    std::lock_guard<std::mutex> lock(core->mutex);
    core->closing = true;
    link = core->link;
    loop = core->sender_loop;
  }
  core->changed.notify_all();  // deliveries waiting for the UI thread give up
  if (loop) loop->Quit(0);
  if (link) link->CancelSend();
  if (sender_.joinable()) {
    std::unique_lock<std::mutex> lock(core->mutex);
    bool ended = core->changed.wait_until(lock, deadline, [&] { return core->sender_ended; });
    lock.unlock();
    if (ended) {
      sender_.join();
    } else {
      sender_.detach();  // it owns shares of everything it still touches
    }
  }
  if (link) link->Close();
  std::unique_lock<std::mutex> lock(core->mutex);
  core->changed.wait_until(lock, deadline, [&] { return core->active == 0; });
  core->link.reset();  // the link shares the core as its receiver
}

}  // namespace qv::config
