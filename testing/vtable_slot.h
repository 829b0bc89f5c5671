// Pins the virtual slot order of an interface, the binary contract with
// separately built modules: each test lists every virtual function with its
// full type and the slot it must keep. Taking the member pointer with that
// type fails to compile when a signature changes; the slot number read from
// it fails the test when a function moves, appears before it or disappears
// before it.
//
// Itanium C++ ABI (GCC and Clang on Linux): a pointer to a virtual member
// function holds 1 + the byte offset of its slot in the vtable; slots 0 and 1
// of a class with a virtual destructor declared first are the destructor's.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace qvtest {

struct SlotCase {
  const char* function;
  size_t slot;      // what the member pointer says
  size_t expected;  // the frozen slot
};

// The vtable slot of a virtual member function; SIZE_MAX for a non-virtual one.
template <typename MemberFn>
size_t SlotOf(MemberFn fn) {
  static_assert(sizeof(MemberFn) == 2 * sizeof(void*), "Itanium member-function pointer");
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  std::memcpy(&rep, &fn, sizeof rep);
  if ((rep.ptr & 1) == 0) return SIZE_MAX;
  return (rep.ptr - 1) / sizeof(void*);
}

inline void ExpectSlots(const std::vector<SlotCase>& cases) {
  for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.expected) << c.function;
}

}  // namespace qvtest

// {name, slot of Class::Function taken as the member type Type, frozen slot}
#define QV_SLOT(Class, Function, Type, expected) \
  qvtest::SlotCase { #Class "::" #Function, qvtest::SlotOf(static_cast<std::type_identity_t<Type> Class::*>(&Class::Function)), expected }
