// The message classes: CSendMessage and CReceMessage over one IMessageImpl.
//
// Thread contract: one thread at a time per message (a message belongs to one
// send or one arrival).
#pragma once

#include <atomic>
#include <cstdint>

#include "hubwire/IHubwire.h"

namespace hubwire {

// What both message classes share: the sender and target records, the header,
// an owned payload when it was copied, and the local target client.
template <typename Interface, const GUID& kIid>
class IMessageImpl : public Interface {
 public:
  IMessageImpl();
  virtual ~IMessageImpl();

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  int32_t GetFlags() override { return header_.flags; }
  HRESULT SetFlags(int32_t flags) override;
  HRESULT GetSender(st_Client_Info* out) override;
  HRESULT SetSender(const st_Client_Info* record) override;
  HRESULT GetTarget(st_Client_Info* out) override;
  HRESULT SetTarget(const st_Client_Info* record) override;
  uint32_t GetTargetStamp() override { return target_.stamp; }
  HRESULT SetTargetStamp(uint32_t stamp) override;
  IClientObject* GetTargetClient() override { return target_client_; }
  HRESULT SetTargetClient(IClientObject* client) override;
  int32_t GetTargetFlags() override { return target_.match_flags; }
  HRESULT SetTargetFlags(int32_t flags) override;
  st_Message_Header* GetHeader() override { return &header_; }
  HRESULT SetReply(void* reply, int32_t length) override;
  HRESULT Clear() override;

 protected:
  HRESULT InitFrom(const st_Message_Header* header);

  st_Client_Info sender_{};
  st_Client_Info target_{};
  st_Message_Header header_{};
  uint8_t* owned_ = nullptr;
  IClientObject* target_client_ = nullptr;

 private:
  std::atomic<uint32_t> refs_{1};
};

class CSendMessage : public IMessageImpl<ISendMessage, IID_ISendMessage> {
 public:
  HRESULT Init(IClientObject* client, const st_Message_Header* header) override;
};

class CReceMessage : public IMessageImpl<IReceMessage, IID_IReceMessage> {
 public:
  HRESULT Init(const st_Message_Header* header) override { return InitFrom(header); }
};

}  // namespace hubwire
