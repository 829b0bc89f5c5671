#include "config/hub_link.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "QVLib/Dir.h"
#include "config/announcement.h"
#include "config/hub_callback.h"
#include "hubwire/IHubwire.h"
#include "hubwire/IMessage.h"
#include "platform/dynlib.h"

namespace qv::config {
namespace {

using InitializeCallCenter = IHubwire* (*)(const char* name, const char* dir, int flags);

// The state word of this process's server record: 1, and 2 to open the
// process's endpoint so that other processes reach its clients.
constexpr int kCallCenterFlags = 3;

// What the link keeps while the library is loaded: idle callbacks (see
// HubCallback) and the call centres it opened. Made on first need, given back
// by ReleaseHubLinks when the library unloads.
struct Kept {
  std::vector<HubCallback*> idle_callbacks;
  std::map<std::pair<std::string, std::string>, IHubwire*> centers;
};
std::mutex g_hub_lock;
Kept* g_kept = nullptr;  // under g_hub_lock

Kept& KeptLocked() {
  if (g_kept == nullptr) g_kept = new Kept;
  return *g_kept;
}

HubCallback* TakeHubCallback(std::shared_ptr<HubReceiver> receiver) {
  HubCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_hub_lock);
    std::vector<HubCallback*>& idle = KeptLocked().idle_callbacks;
    if (!idle.empty()) {
      callback = idle.back();
      idle.pop_back();
    }
  }
  if (callback == nullptr) callback = new HubCallback;
  callback->Attach(std::move(receiver));
  return callback;
}

void GiveBack(HubCallback* callback) {
  callback->Attach(nullptr);
  std::lock_guard<std::mutex> lock(g_hub_lock);
  KeptLocked().idle_callbacks.push_back(callback);
}

// The call centre of `name` under `dir`, opened once and kept (a manager
// created again finds it).
IHubwire* CallCenter(InitializeCallCenter initialize, const std::string& name, const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_hub_lock);
  IHubwire*& center = KeptLocked().centers[{name, dir}];
  if (center == nullptr) center = initialize(name.c_str(), dir.c_str(), kCallCenterFlags);
  return center;
}

// One client 4101 of a call centre.
class HubwireLink final : public HubLink {
 public:
  HubwireLink(IHubwire* center, IClientObject* client, HubCallback* callback)
      : center_(center), client_(client), callback_(callback) {
    // The call centre keeps the client until RemoveClient; this reference
    // keeps it for a send still running when the link is closed.
    client_->AddRef();
  }
  ~HubwireLink() override {
    Close();
    client_->Release();
  }

  void Send(const void* payload, size_t length) override {
    if (closed_.load()) return;
    client_->SendWithReply(kConfigClientId, 0, static_cast<int32_t>(kAnnouncementUserValue), payload,
                           static_cast<int32_t>(length), nullptr, nullptr, 0);
  }

  // The hub ends the sends of a removed client: a call waiting for a peer
  // is cut off and the rest of its fan-out fails at once, so removing the
  // client is the cancel.
  void CancelSend() override { Close(); }

  void Close() override {
    std::lock_guard<std::mutex> lock(close_lock_);
    closed_.store(true);
    if (callback_ == nullptr) return;
    center_->RemoveClient(client_);
    GiveBack(callback_);
    callback_ = nullptr;
  }

 private:
  IHubwire* center_;
  IClientObject* client_;
  std::mutex close_lock_;
  HubCallback* callback_;  // null once closed
  std::atomic<bool> closed_{false};
};

std::shared_ptr<HubLink> OpenWith(InitializeCallCenter initialize, const std::string& name, const std::string& dir,
                                  std::shared_ptr<HubReceiver> receiver) {
  if (initialize == nullptr) return nullptr;
  IHubwire* center = CallCenter(initialize, name, dir);
  if (center == nullptr) return nullptr;
  HubCallback* callback = TakeHubCallback(std::move(receiver));
  IClientObject* client = center->CreateClient(kConfigClientId, 0, callback, 0);
  if (client == nullptr) {
    GiveBack(callback);
    return nullptr;
  }
  return std::make_shared<HubwireLink>(center, client, callback);
}

// The hub library from the program directory, loaded on first need and kept
// loaded: its threads and objects may outlive any one manager. Without it the
// manager works locally.
InitializeCallCenter HubLibrary() {
  static const InitializeCallCenter initialize = []() -> InitializeCallCenter {
    void* library = platform::OpenLibrary(QVLib::Dir::GetCurrentPath() + kHubLibraryName);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<InitializeCallCenter>(platform::FindSymbol(library, "PX_InitializeCallCenter"));
  }();
  return initialize;
}

std::shared_ptr<HubLink> RealHub(const std::string& name, const std::string& dir,
                                 std::shared_ptr<HubReceiver> receiver) {
  return OpenWith(HubLibrary(), name, dir, std::move(receiver));
}

std::atomic<HubLinkFactory> g_factory{&RealHub};

}  // namespace

HRESULT HubCallback::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return E_FAIL;
  if (iid == IID_IUnknown || iid == IID_IMessageCallBack) {
    *out = static_cast<IMessageCallBack*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_FAIL;
}

HRESULT HubCallback::OnMessage(IMessage* message) {
  if (message == nullptr) return E_FAIL;
  const st_Message_Header* header = message->GetHeader();
  if (header == nullptr) return E_FAIL;
  if (static_cast<uint32_t>(header->u2) != kAnnouncementUserValue) return 0;
  std::shared_ptr<HubReceiver> receiver;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver = receiver_;
  }
  if (!receiver) return 0;
  const size_t length = header->payload != nullptr && header->length > 0 ? static_cast<size_t>(header->length) : 0;
  return receiver->OnHubMessage(kAnnouncementUserValue, header->payload, length);
}

void HubCallback::Attach(std::shared_ptr<HubReceiver> receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiver_ = std::move(receiver);
}

void ReleaseHubLinks() {
  std::lock_guard<std::mutex> lock(g_hub_lock);
  if (g_kept == nullptr) return;
  // Every link is closed by now: its client left the call centre, which lets
  // no delivery reach a callback after that.
  for (HubCallback* callback : g_kept->idle_callbacks) delete callback;
  for (auto& [key, center] : g_kept->centers) {
    if (center != nullptr) center->Release();
  }
  delete g_kept;
  g_kept = nullptr;
}

void SetHubLinkFactory(HubLinkFactory factory) { g_factory.store(factory != nullptr ? factory : &RealHub); }

std::shared_ptr<HubLink> OpenHubLink(const std::string& name, const std::string& dir,
                                     std::shared_ptr<HubReceiver> receiver) {
  return g_factory.load()(name, dir, std::move(receiver));
}

}  // namespace qv::config
