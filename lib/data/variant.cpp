#include "QVLib/Variant.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace QVLib {

Variant::Variant(const Variant& other) : content_(other.content_ != nullptr ? other.content_->clone() : nullptr) {}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) Variant(other).swap(*this);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    delete content_;
    content_ = other.content_;
    other.content_ = nullptr;
  }
  return *this;
}

Variant::~Variant() { delete content_; }

std::string Variant::ToString() const { return content_ != nullptr ? content_->ToString() : std::string(); }

double Variant::ToNumber() const { return content_ != nullptr ? content_->ToNumber() : 0; }

std::string Variant::TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Read the way a stream reads a double: blanks skipped, then the longest
// decimal number; the rest of the text is ignored. from_chars does not depend
// on the process locale.
double Variant::ParseNumber(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
  const char* digits = p;
  if (p != end && *p == '+') digits = ++p;
  else if (p != end && *p == '-') digits = p + 1;
  // Only digits may follow the sign: "inf", "nan" and "+-1" are not numbers.
  if (digits != end && *digits == '.') ++digits;
  if (digits == end || *digits < '0' || *digits > '9') return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
  if (ec != std::errc() || ptr == p) return 0;
  return v;
}

}  // namespace QVLib
