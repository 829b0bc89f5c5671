// QVLib::Variant: a type-erased, copyable value carried in message and
// configuration payloads; MessageArgs: the ordered argument list of a
// notification.
//
// A Variant owns one heap holder of its value (or nothing). Copying a Variant
// clones the holder, so a copied MessageArgs is a deep copy. The values used
// across the system are int, std::string, std::map<int, std::string> and a
// pointer to a record owned by someone else (the pointer is carried, never
// freed).
//
// Thread contract: a plain value; one Variant is used by one thread at a
// time, distinct Variants freely.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qv/export.h"

namespace QVLib {

class QV_EXPORT Variant {
 public:
  // The holder interface; the slot order is part of the contract between
  // separately built libraries that pass Variants to each other.
  class placeholder {
   public:
    virtual ~placeholder() {}
    virtual const std::type_info& type() const = 0;
    virtual placeholder* clone() const = 0;
    virtual std::string ToString() const = 0;
    virtual double ToNumber() const = 0;
    // int / string / map: the address of the held value; pointer: the pointer.
    virtual void* value() = 0;
  };

  template <typename T>
  class holder : public placeholder {
   public:
    explicit holder(const T& v) : held(v) {}
    const std::type_info& type() const override { return typeid(T); }
    placeholder* clone() const override { return new holder(held); }
    std::string ToString() const override {
      if constexpr (std::is_same_v<T, std::string>) {
        return held;
      } else if constexpr (std::is_same_v<T, bool>) {
        return held ? "1" : "0";
      } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(held);
      } else {
        return Variant::TypeName(typeid(T));
      }
    }
    double ToNumber() const override {
      if constexpr (std::is_same_v<T, std::string>) {
        return Variant::ParseNumber(held);
      } else if constexpr (std::is_arithmetic_v<T>) {
        return static_cast<double>(held);
      } else {
        return 0;
      }
    }
    void* value() override {
      if constexpr (std::is_pointer_v<T>) {
        return const_cast<void*>(static_cast<const void*>(held));
      } else {
        return &held;
      }
    }
    T held;
  };

  Variant() = default;
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Variant> && !std::is_same_v<D, const char*> &&
                                        !std::is_same_v<D, char*>>>
  Variant(const T& v) : content_(new holder<std::decay_t<T>>(v)) {}
  // Text literals are held as std::string.
  Variant(const char* text) : content_(new holder<std::string>(text != nullptr ? text : "")) {}
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : content_(other.content_) { other.content_ = nullptr; }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  bool IsEmpty() const { return content_ == nullptr; }
  // typeid(void) when empty.
  const std::type_info& Type() const { return content_ != nullptr ? content_->type() : typeid(void); }
  template <typename T>
  bool Is() const {
    return content_ != nullptr && content_->type() == typeid(T);
  }

  // Empty string when empty; see the holder for each held type.
  std::string ToString() const;
  // 0 when empty; a string is read as a leading decimal number, 0 when it has none.
  double ToNumber() const;

  // The held value as T. A Variant that does not hold a T gives fallback.
  template <typename T>
  T Get(const T& fallback = T()) const {
    if (!Is<T>()) return fallback;
    return static_cast<holder<T>*>(content_)->held;
  }
  // Pointer to the held T inside this Variant; null when it does not hold a T.
  template <typename T>
  T* GetPtr() {
    return Is<T>() ? &static_cast<holder<T>*>(content_)->held : nullptr;
  }
  template <typename T>
  const T* GetPtr() const {
    return Is<T>() ? &static_cast<holder<T>*>(content_)->held : nullptr;
  }
  // The holder's value slot (null when empty).
  void* Value() const { return content_ != nullptr ? content_->value() : nullptr; }

  void swap(Variant& other) noexcept { std::swap(content_, other.content_); }

  // Readable name of a type ("int", "_tagDSPPARAM*").
  static std::string TypeName(const std::type_info& type);
  // Leading decimal number of text (blanks skipped), 0 when there is none.
  static double ParseNumber(const std::string& text);

 private:
  placeholder* content_ = nullptr;
};

using IntStringMap = std::map<int, std::string>;

// The argument list of a notification, in order.
using MessageArgs = std::vector<Variant>;

// Value `index` of a notification's arguments as T; T() when the list is
// null, too short, or holds another type there (for observers decoding
// payloads).
template <typename T>
T ArgAs(const MessageArgs* args, size_t index) {
  return args != nullptr && index < args->size() ? (*args)[index].Get<T>() : T();
}

}  // namespace QVLib
