// The hub's reference-counting base and the call-centre key.
//
// Thread contract: any thread; counts are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "hubwire/Unknown.h"

namespace hubwire {

// Every object of the library: answers IUnknown and its own identifier, is
// created with a count of 1 and destroys itself at the last Release through
// this base's virtual destructor.
template <typename Interface, const GUID& kIid>
class CUnknownImp : public Interface {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (!(iid == IID_IUnknown) && !(iid == kIid)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  virtual ~CUnknownImp() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// The name of a call centre as it is keyed: at most 8 characters in a zeroed
// 8-byte buffer, a-z upper-cased.
struct NormalizedName {
  char bytes[8];
};
NormalizedName NormalizeName(const char* name);

// (w0 + w1) << 16 in 32 bits, w0 and w1 the signed little-endian 16-bit words
// of bytes 0-1 and 2-3 of the normalised name: the low 16 bits are always
// zero and characters after the fourth do not count.
int32_t CallCenterKey(const char* name);

}  // namespace hubwire
