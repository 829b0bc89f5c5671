// Call hub object model: result codes, 16-byte interface identifiers and the
// reference-counting base every hub interface starts with.
//
// Thread contract: any thread; reference counts are atomic.
// Ownership: an object is created with a count of 1 for its creator; each
// AddRef needs its Release, and the last Release destroys the object.
//
// HRESULT is 32-bit here (as on the desktop), and slot order is declaration
// order: these interfaces are a binary contract with separately built code.
#pragma once

#include <cstdint>
#include <cstring>

typedef int32_t HRESULT;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  // 0: the object itself for IID_IUnknown and its own identifier (one
  // reference added); E_NOINTERFACE otherwise, `out` untouched.
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  // 1, 2: the new count; Release destroys the object at 0.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};
