/*
 * Implements the message object shared by send and receive messages: reference counting, interface
 * lookup, and sender and target records whose id, mask and stamp are mirrored into the header on
 * every set. InitFrom loads a caller's header in one of two ways. By default it copies the payload
 * into an owned, zero-terminated buffer and drops the reply pointers. When kMessageByReference is
 * set, it keeps the caller's payload and reply pointers as they are. CSendMessage::Init fills the
 * sender record from a client before calling InitFrom, and the two instantiations at the end emit
 * the template bodies for both interfaces.
 */
#include "hub/message.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace hubwire {

template <typename I, const GUID& kIid>
IMessageImpl<I, kIid>::IMessageImpl() {
  // The size fields report the struct sizes to readers of the records, which the tests pin at 80
  // for the header and 180 for a client record.
  sender_.size = sizeof sender_;
  target_.size = sizeof target_;
  header_.size = sizeof header_;
}

template <typename I, const GUID& kIid>
IMessageImpl<I, kIid>::~IMessageImpl() {
  // Freeing a null owned_ does nothing, so a message that never copied a payload is destroyed
  // without trouble.
  std::free(owned_);
  if (target_client_ != nullptr) target_client_->Release();
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  // All three accepted IIDs return the same pointer, and each success adds a reference that the
  // caller must Release.
  if (!(iid == IID_IUnknown) && !(iid == IID_IMessage) && !(iid == kIid)) return E_NOINTERFACE;
  *out = static_cast<I*>(this);
  AddRef();
  return S_OK;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetFlags(int32_t flags) {
  header_.flags = flags;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::GetSender(st_Client_Info* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = sender_;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetSender(const st_Client_Info* record) {
  if (record == nullptr) return E_INVALIDARG;
  sender_ = *record;
  // Only id, mask and stamp are mirrored into the header; the record's key and match flags stay in
  // sender_ alone.
  header_.sender_id = record->id;
  header_.sender_mask = record->mask;
  header_.sender_stamp = record->stamp;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::GetTarget(st_Client_Info* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = target_;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetTarget(const st_Client_Info* record) {
  if (record == nullptr) return E_INVALIDARG;
  target_ = *record;
  header_.target_id = record->id;
  header_.target_mask = record->mask;
  header_.target_stamp = record->stamp;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetTargetStamp(uint32_t stamp) {
  target_.stamp = stamp;
  header_.target_stamp = stamp;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetTargetClient(IClientObject* client) {
  IClientObject* queried = nullptr;
  if (client != nullptr) {
    void* p = nullptr;
    // The stored pointer is the one QueryInterface returned, carrying its own reference; a null
    // client or a failed query stores null.
    if (client->QueryInterface(IID_IClientObject, &p) == 0) queried = static_cast<IClientObject*>(p);
  }
  // The old client is released only after the new one is queried, so passing the current client
  // again keeps it alive.
  if (target_client_ != nullptr) target_client_->Release();
  target_client_ = queried;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetTargetFlags(int32_t flags) {
  target_.match_flags = flags;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::SetReply(void* reply, int32_t length) {
  // The reply slots point at the sender's variables only for by-reference messages; after a
  // copying init they are null and nothing is written.
  if (header_.reply != nullptr) *header_.reply = reply;
  if (header_.reply_length != nullptr) *header_.reply_length = length;
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::Clear() {
  std::free(owned_);
  owned_ = nullptr;
  // This zeroes size and payload as well; sender_ and target_ are left as they were.
  std::memset(&header_, 0, sizeof header_);
  return 0;
}

template <typename I, const GUID& kIid>
HRESULT IMessageImpl<I, kIid>::InitFrom(const st_Message_Header* header) {
  if (header == nullptr) return E_INVALIDARG;
  const bool copy = (header->flags & kMessageByReference) == 0;
  // Only copies are checked, e.g. length 3 with a null payload is rejected, while a by-reference
  // header passes as is.
  if (copy && (header->length < 0 || (header->length > 0 && header->payload == nullptr))) return E_INVALIDARG;
  // Clearing happens after validation, so a rejected header leaves the previous contents in place,
  // and before loading, so a re-init frees the old buffer.
  Clear();
  header_ = *header;
  header_.size = sizeof header_;
  target_.id = header->target_id;
  target_.mask = header->target_mask;
  target_.stamp = header->target_stamp;
  target_.key = header->key;
  if (copy) {
    const size_t n = static_cast<size_t>(header->length);
    // One extra byte is allocated for the terminator: payload "abc" with length 3 gives malloc(4),
    // three copied bytes, then owned_[3] = 0.
    owned_ = static_cast<uint8_t*>(std::malloc(n + 1));
    if (owned_ == nullptr) return E_UNEXPECTED;
    if (n > 0) std::memcpy(owned_, header->payload, n);
    owned_[n] = 0;
    header_.payload = owned_;
    // A copied message carries no reply slots, so a later SetReply cannot write into the memory
    // the source header pointed at.
    header_.reply = nullptr;
    header_.reply_length = nullptr;
  }
  return 0;
}

HRESULT CSendMessage::Init(IClientObject* client, const st_Message_Header* header) {
  // The header's sender fields still come from the header argument, because InitFrom overwrites
  // header_ with it.
  if (client != nullptr) client->GetRecord(&sender_);
  return InitFrom(header);
}

template class IMessageImpl<ISendMessage, IID_ISendMessage>;
template class IMessageImpl<IReceMessage, IID_IReceMessage>;

}  // namespace hubwire
