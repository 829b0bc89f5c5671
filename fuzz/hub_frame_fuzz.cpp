// Whatever a peer writes to an endpoint is read as a stream of frames: each
// length is checked against the cap before anything is allocated, each body
// is decoded or refused, and a decoded body encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hub/rpc_transport.h"

using namespace hubwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= 4) {
    uint32_t len = 0;
    std::memcpy(&len, data + at, 4);  // little-endian host
    at += 4;
    if (len > kMaxFrame) break;                // refused with 1783, connection ended
    if (len > size - at) break;                // the peer left inside the frame
    Request r;
    const uint32_t status = DecodeRequest(data + at, len, &r);
    if (status == 0) {
      if (len != kRequestFixed + static_cast<size_t>(r.length)) __builtin_trap();
      if (r.payload != data + at + kRequestFixed) __builtin_trap();
      std::vector<uint8_t> again = EncodeRequest(r.procedure, r.values, r.payload, r.length);
      if (again.size() != 4 + len || std::memcmp(again.data() + 4, data + at, len) != 0) __builtin_trap();
      st_Message_Header h = HeaderFromValues(r.values);
      if ((h.flags & ~0xFFFF) != 0 || (h.key & 0xFFFF) != 0) __builtin_trap();
    } else if (status != kRpcBadStubData) {
      __builtin_trap();
    }
    at += len;
  }
  if (size >= 8) {
    uint32_t status = 0;
    int32_t n = 0;
    if (DecodeReplyHead(data, &status, &n) && (n < 0 || static_cast<size_t>(n) > kMaxFrame)) __builtin_trap();
  }
  return 0;
}
