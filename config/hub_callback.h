// The object the call hub calls back for the configuration client: it turns
// every message with user value 7 into HubReceiver::OnHubMessage.
//
// Its reference counting is fixed (AddRef answers 2, Release 1): the hub
// must not decide its lifetime, because a client object may be released by
// the hub, and a delivery may still run on a transport thread, after the
// manager that owned the link is gone. The link therefore frees none while
// the library is loaded: a closed callback only forgets its receiver
// (Attach(nullptr)) and is reused by the next link; ReleaseHubLinks frees
// them at unload. A delivery racing with the close finds no receiver, or
// one that is shared with it and closing.
//
// Thread contract: OnMessage on any thread, several at once; Attach from any
// thread.
#pragma once

#include <memory>
#include <mutex>

#include "config/hub_link.h"
#include "hubwire/IHubwire.h"

namespace qv::config {

class HubCallback final : public IMessageCallBack {
 public:
  // The object itself for IUnknown and IMessageCallBack (all 16 bytes
  // compared); otherwise no object and E_FAIL.
  HRESULT QueryInterface(const GUID& iid, void** out) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // E_FAIL for a missing message; 0 for any other user value than 7;
  // otherwise the receiver's result (0 without a receiver).
  HRESULT OnMessage(IMessage* message) override;

  void Attach(std::shared_ptr<HubReceiver> receiver);

 private:
  std::mutex mutex_;
  std::shared_ptr<HubReceiver> receiver_;
};

}  // namespace qv::config
