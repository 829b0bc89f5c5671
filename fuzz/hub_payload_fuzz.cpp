// An arrived request becomes a message: the header rebuilt from the nine
// values and the payload, taken by reference (as senders mark it) or copied
// (a sender that did not), must come out unchanged and bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hub/hubwire_objects.h"
#include "hub/rpc_transport.h"

using namespace hubwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Request r;
  if (DecodeRequest(data, size, &r) != 0) return 0;
  st_Message_Header h = HeaderFromValues(r.values);
  h.payload = r.payload;
  h.length = r.length;
  for (int32_t by_reference : {int32_t{0}, int32_t{kMessageByReference}}) {
    h.flags = (h.flags & ~kMessageByReference) | by_reference;
    void* p = nullptr;
    if (CreateObject(IID_IReceMessage, &p) != 0) __builtin_trap();
    auto& m = *static_cast<IReceMessage*>(p);
    if (m.Init(&h) != 0) __builtin_trap();
    const st_Message_Header* got = m.GetHeader();
    if (got->length != r.length) __builtin_trap();
    if (by_reference != 0 && got->payload != r.payload) __builtin_trap();
    if (r.length > 0 && std::memcmp(got->payload, r.payload, r.length) != 0) __builtin_trap();
    if (by_reference == 0 && static_cast<const uint8_t*>(got->payload)[r.length] != 0) __builtin_trap();
    st_Client_Info t{};
    m.GetTarget(&t);
    if (t.id != h.target_id || t.stamp != h.target_stamp || t.key != h.key) __builtin_trap();
    m.Release();
  }
  return 0;
}
