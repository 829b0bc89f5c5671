// Call hub messages: the header handed to applications and the message
// objects (IMessage, with ISendMessage for outgoing and IReceMessage for
// incoming messages).
//
// Thread contract: a message belongs to one send or one arrival at a time;
// it is not locked. OnMessage callbacks may run on several threads at once
// (the sender's thread in process, a transport thread for arrivals).
// Ownership: GetTargetClient returns the held client without a reference.
// A reply given to SetReply must come from PX_AllocateCallCenter; the sender
// frees the reply it receives with PX_FreeCallCenter.
//
// Layout: offsets 0..43 are 32-bit fields as on the desktop; the payload and
// the two reply variables are pointer-sized here, so the header is 80 bytes
// on 64-bit Linux (size field = sizeof). Only the nine 32-bit values cross
// processes. A test pins every offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hubwire/IHubwireNames.h"
#include "hubwire/Unknown.h"

struct st_Message_Header {
  int32_t size;             // 0: sizeof(st_Message_Header)
  int32_t flags;            // 4: kMessage* bits; only the low 16 cross processes
  int32_t u1;               // 8: user value U1 (last argument of every send)
  int32_t sender_id;        // 12
  int32_t sender_mask;      // 16
  uint32_t sender_stamp;    // 20
  int32_t target_id;        // 24
  int32_t target_mask;      // 28
  uint32_t target_stamp;    // 32: 0 = any
  int32_t key;              // 36: call-centre key
  int32_t u2;               // 40: user value U2
  int32_t reserved;         // 44: zero (alignment)
  const void* payload;      // 48
  int32_t length;           // 56: payload bytes
  int32_t reserved2;        // 60: zero (alignment)
  void** reply;             // 64: the sender's reply-pointer variable, or null
  int32_t* reply_length;    // 72: the sender's reply-length variable, or null
};
static_assert(sizeof(st_Message_Header) == 80);
static_assert(offsetof(st_Message_Header, u2) == 40);
static_assert(offsetof(st_Message_Header, payload) == 48);
static_assert(offsetof(st_Message_Header, reply_length) == 72);

enum : int32_t {
  kMessageInProcess = 0x1,   // delivered in process
  kMessageThroughRpc = 0x2,  // delivered to another process
  kMessageByReference = 0x10 // payload not copied (every IClientObject send)
};

struct IClientObject;

// Slots 3..16, shared by both message classes.
struct IMessage : IUnknown {
  virtual int32_t GetFlags() = 0;                                  // 3
  virtual HRESULT SetFlags(int32_t flags) = 0;                     // 4
  virtual HRESULT GetSender(st_Client_Info* out) = 0;              // 5
  // 6: also sets header +12, +16, +20 from the record's id, mask, stamp.
  virtual HRESULT SetSender(const st_Client_Info* record) = 0;
  virtual HRESULT GetTarget(st_Client_Info* out) = 0;              // 7
  // 8: also sets header +24, +28, +32 from the record's id, mask, stamp.
  virtual HRESULT SetTarget(const st_Client_Info* record) = 0;
  virtual uint32_t GetTargetStamp() = 0;                           // 9
  virtual HRESULT SetTargetStamp(uint32_t stamp) = 0;              // 10: also header +32
  virtual IClientObject* GetTargetClient() = 0;                    // 11: no reference added
  virtual HRESULT SetTargetClient(IClientObject* client) = 0;      // 12: held with a reference
  virtual int32_t GetTargetFlags() = 0;                            // 13: target record's match flags
  virtual HRESULT SetTargetFlags(int32_t flags) = 0;               // 14
  virtual st_Message_Header* GetHeader() = 0;                      // 15: inside the object
  // 16: stores into the variables header->reply and header->reply_length
  // point to, each when non-null.
  virtual HRESULT SetReply(void* reply, int32_t length) = 0;
};

// Outgoing message.
struct ISendMessage : IMessage {
  // 17: sender record from `client`, then as IReceMessage::Init.
  virtual HRESULT Init(IClientObject* client, const st_Message_Header* header) = 0;
  virtual HRESULT Clear() = 0;  // 18: frees an owned payload, zeroes the header
};

// Incoming message.
struct IReceMessage : IMessage {
  // 17: copies the header; the target record's id, mask, stamp and key come
  // from it. Without kMessageByReference the payload is copied into an owned
  // buffer of length + 1 bytes ending in zero and the reply variables are
  // cleared.
  virtual HRESULT Init(const st_Message_Header* header) = 0;
  virtual HRESULT Clear() = 0;  // 18
};
