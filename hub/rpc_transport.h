// The local RPC transport of the call hub: one endpoint per process (an
// AF_UNIX local endpoint named after the process's instance key) serving five
// procedures, and the client side that calls them.
//
// Request (little-endian): u32 frame length (what follows), u32 procedure,
// nine u32 values P1..P9, i32 payload length, payload bytes.
// Reply: u32 status, i32 reply length, reply bytes.
//
// Thread contract: any thread. StartEndpoint/StopEndpoint serialise on the
// process's start lock; calls arrive on the endpoint's connection threads.
// Ownership: reply buffers handed to callers come from PX_AllocateCallCenter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hubwire/IHubwire.h"

namespace qv::platform {
class LocalConnection;
}

namespace hubwire {

// Statuses on the wire; a failed send returns them with the top bit set.
enum : uint32_t {
  kRpcAccessDenied = 5,
  kRpcServerUnavailable = 1722,  // no listener at the endpoint, or refused
  kRpcCallFailed = 1726,         // the connection broke during the call
  kRpcProcNumOutOfRange = 1745,  // unknown procedure
  kRpcBadStubData = 1783,        // short, inconsistent or oversized frame
};
constexpr HRESULT WithTopBit(uint32_t status) { return static_cast<HRESULT>(status | 0x80000000u); }

enum : uint32_t { kProcPing = 0, kProcCheckAccess = 1, kProcPost = 2, kProcPostData = 3, kProcCall = 4 };

// Result codes of the transport besides wire statuses.
enum : HRESULT {
  kHubEndpointFailed = -6,  // the endpoint could not be opened
  kHubNoBinding = -7,       // the first ping of a new binding failed
  kHubNoEndpoint = -9,      // empty endpoint name, or Rebind without an entry
};

inline constexpr size_t kMaxFrame = size_t{16} << 20;  // longest request or reply body
inline constexpr size_t kRequestFixed = 44;            // procedure, nine values, length

// A request body (the bytes after the frame length) taken apart. `payload`
// points into the body.
struct Request {
  uint32_t procedure = 0;
  int32_t values[9] = {};
  const uint8_t* payload = nullptr;
  int32_t length = 0;
};
// 0, or kRpcBadStubData for a body that is short, whose payload length
// disagrees with its size, or that is longer than kMaxFrame.
uint32_t DecodeRequest(const uint8_t* body, size_t size, Request* out);
// The whole request, frame length included.
std::vector<uint8_t> EncodeRequest(uint32_t procedure, const int32_t values[9], const void* payload, int32_t length);
// What comes before the payload: frame length, procedure, the nine values and
// the payload length (`length` bytes of payload follow; below 0 counts as 0).
inline constexpr size_t kRequestHead = 4 + kRequestFixed;
void EncodeRequestHead(uint32_t procedure, const int32_t values[9], int32_t length, uint8_t out[kRequestHead]);

// The 8-byte head of a reply: false for a length below 0 or above kMaxFrame
// (nothing may be allocated for it).
bool DecodeReplyHead(const uint8_t head[8], uint32_t* status, int32_t* length);

// The nine values of a message: the sender's id, mask and stamp, then the
// header's target fields, key with the low 16 flag bits, U1 and U2.
void ValuesFromHeader(int32_t sender_id, int32_t sender_mask, uint32_t sender_stamp, const st_Message_Header& h,
                      int32_t values[9]);
// The header an arrival is delivered with (payload, reply variables unset).
st_Message_Header HeaderFromValues(const int32_t values[9]);

// Opens this process's endpoint named `instance_key` when `state` has the
// value 2 bit (once per process; later call centres share it) and counts the
// caller. 0, or kHubEndpointFailed.
HRESULT StartEndpoint(const char* instance_key, int32_t state);
// Uncounts a caller of StartEndpoint; the last one closes the endpoint,
// cancels idle and half-read connections and waits (bounded) for calls in
// progress.
void StopEndpoint();
// How long the rest of a frame may take once its first byte came (tests
// shorten it).
void SetFrameDeadlineForTesting(int ms);
// How long the last StopEndpoint waits for calls in progress (tests shorten
// it).
void SetStopWaitForTesting(int ms);

// A send that another thread may cancel. While one lives, the calls its
// thread makes through a BindingCache let it watch the connection they wait
// on; Cancel (any thread) marks it and shuts that connection down, so the
// call ends at once with kRpcCallFailed and later calls under it fail without
// reaching a peer. Scopes nest; the innermost is the thread's current one.
class CancellableSend {
 public:
  CancellableSend();
  ~CancellableSend();
  CancellableSend(const CancellableSend&) = delete;
  CancellableSend& operator=(const CancellableSend&) = delete;

  void Cancel();
  bool cancelled();

  // The transport's side: the calling thread's current scope (or null);
  // Watch registers the connection in use (false when already cancelled),
  // Unwatch forgets it and tells whether it is still sound to keep.
  static CancellableSend* Current();
  bool Watch(qv::platform::LocalConnection* c);
  bool Unwatch();

 private:
  std::mutex m_;
  bool cancelled_ = false;
  qv::platform::LocalConnection* watched_ = nullptr;
  CancellableSend* outer_;
};

// The client side of one in-host communication object: a binding per target
// server (by stamp), each a small pool of kept connections used one call at
// a time.
class BindingCache {
 public:
  BindingCache();
  ~BindingCache();
  BindingCache(const BindingCache&) = delete;
  BindingCache& operator=(const BindingCache&) = delete;

  // Sends `m` to the server `target` with the sender values; 0, a transport
  // code, or a wire status with the top bit set after two failed attempts.
  HRESULT SendToHost(const st_Server_Info& target, int32_t sender_id, int32_t sender_mask, uint32_t sender_stamp,
                     IMessage* m);
  // Replaces the binding of `target`'s stamp: 0, or kHubNoEndpoint.
  HRESULT Rebind(const st_Server_Info& target);
  size_t size();  // cached targets (tests)

 private:
  struct Binding;
  struct Impl;
  Impl* impl_;
};

// How many bytes of a reply may be sent: its claimed length cut to the size of
// its PX_AllocateCallCenter block (0 for anything else).
size_t ReplyBytesToSend(const void* reply, int32_t claimed);

}  // namespace hubwire
