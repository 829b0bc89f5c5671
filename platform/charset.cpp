#include "platform/charset.h"

#include <errno.h>
#include <iconv.h>

#include <bit>
#include <cstring>

namespace qv::platform {
namespace {

constexpr int kCharsets = 4;
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

const char* IconvName(Charset c) {
  switch (c) {
    case Charset::kUtf8: return "UTF-8";
    case Charset::kUtf16: return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    case Charset::kGB18030: return "GB18030";
    case Charset::kGBK: return "GBK";
  }
  return "";
}

// What stands for an undecodable input sequence, in the target's bytes.
std::string_view Replacement(Charset to) {
  static const char16_t kUtf16Replacement = 0xFFFD;
  switch (to) {
    case Charset::kUtf8: return "\xEF\xBF\xBD";
    case Charset::kUtf16: return {reinterpret_cast<const char*>(&kUtf16Replacement), 2};
    case Charset::kGB18030: return "\x84\x31\xA4\x37";
    case Charset::kGBK: return "?";
  }
  return "?";
}

// Per-thread converters. The slots are trivially destructible so that a
// conversion made while the thread is being torn down (a destructor that logs)
// still finds them; the closer runs once and marks them dead, after which
// conversions use a one-shot converter.
enum class SlotState : unsigned char { kFresh, kLive, kDead };
struct Slots {
  iconv_t cd[kCharsets][kCharsets];  // nullptr = not opened yet
  SlotState state;
};
thread_local Slots t_slots;

struct Closer {
  ~Closer() {
    for (auto& row : t_slots.cd) {
      for (iconv_t& cd : row) {
        if (cd != nullptr && cd != kNoDescriptor) iconv_close(cd);
        cd = nullptr;
      }
    }
    t_slots.state = SlotState::kDead;
  }
};
thread_local Closer t_closer;

// A converter for one conversion; shared per thread unless the thread is ending.
class Converter {
 public:
  Converter(Charset from, Charset to) {
    if (t_slots.state == SlotState::kFresh) {
      (void)&t_closer;  // registers the closer for this thread
      t_slots.state = SlotState::kLive;
    }
    if (t_slots.state == SlotState::kDead) {
      cd_ = iconv_open(IconvName(to), IconvName(from));
      owned_ = true;
      return;
    }
    iconv_t& slot = t_slots.cd[static_cast<int>(from)][static_cast<int>(to)];
    if (slot == nullptr || slot == kNoDescriptor) slot = iconv_open(IconvName(to), IconvName(from));
    cd_ = slot;
    if (cd_ != kNoDescriptor) iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  }
  ~Converter() {
    if (owned_ && cd_ != kNoDescriptor) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != kNoDescriptor; }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_ = kNoDescriptor;
  bool owned_ = false;
};

bool InRange(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// Length of the bad input at `p` that one replacement stands for: a whole
// well-formed sequence (the target cannot represent it), else its longest
// well-formed start, at least one byte. Never more than `n`.
size_t Utf8BadLength(const unsigned char* p, size_t n) {
  unsigned char b = p[0];
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (b < 0x80) return 1;
  if (InRange(b, 0xC2, 0xDF)) {
    len = 2;
  } else if (InRange(b, 0xE0, 0xEF)) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (InRange(b, 0xF0, 0xF4)) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  for (; i < len && i < n; ++i) {
    bool fits = i == 1 ? InRange(p[i], lo, hi) : InRange(p[i], 0x80, 0xBF);
    if (!fits) break;
  }
  return i;
}

size_t GbBadLength(const unsigned char* p, size_t n, bool four_byte_form) {
  if (!InRange(p[0], 0x81, 0xFE) || n < 2) return 1;
  if (InRange(p[1], 0x40, 0x7E) || InRange(p[1], 0x80, 0xFE)) return 2;
  if (!four_byte_form || !InRange(p[1], 0x30, 0x39)) return 1;
  if (n < 3 || !InRange(p[2], 0x81, 0xFE)) return 2;
  if (n < 4 || !InRange(p[3], 0x30, 0x39)) return 3;
  return 4;
}

size_t Utf16BadLength(const unsigned char* p, size_t n) {
  if (n < 2) return n;
  char16_t unit;
  std::memcpy(&unit, p, 2);
  if (unit >= 0xD800 && unit <= 0xDBFF && n >= 4) {
    char16_t next;
    std::memcpy(&next, p + 2, 2);
    if (next >= 0xDC00 && next <= 0xDFFF) return 4;
  }
  return 2;
}

size_t BadLength(Charset from, const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  switch (from) {
    case Charset::kUtf8: return Utf8BadLength(u, n);
    case Charset::kUtf16: return Utf16BadLength(u, n);
    case Charset::kGB18030: return GbBadLength(u, n, true);
    case Charset::kGBK: return GbBadLength(u, n, false);
  }
  return 1;
}

// First output size, in units of Out, for `n` input bytes: enough for any
// well-formed Chinese text so that the usual call converts in one go.
size_t FirstCapacity(Charset from, Charset to, size_t n) {
  if (to == Charset::kUtf16) return n;  // never more units than input bytes
  if (from == Charset::kUtf16) return to == Charset::kUtf8 ? n / 2 * 3 + 4 : n * 2 + 4;
  if (from == Charset::kUtf8) return n + 16;  // ideographs shrink from three bytes to two
  return n + n / 2 + 16;                      // and grow back by half

}

template <class Out>
bool Run(Charset from, Charset to, const char* in, size_t n, Out& out) {
  constexpr size_t kUnit = sizeof(typename Out::value_type);
  out.clear();
  Converter converter(from, to);
  if (!converter.ok()) return false;
  if (n == 0) return true;

  const std::string_view replacement = Replacement(to);
  out.resize(FirstCapacity(from, to, n));
  char* in_ptr = const_cast<char*>(in);  // iconv's signature; the input is not written
  size_t in_left = n;
  size_t used = 0;  // bytes written
  auto grow = [&](size_t at_least_bytes) {
    size_t units = out.size() + out.size() / 2 + (at_least_bytes + kUnit - 1) / kUnit + 16;
    out.resize(units);
  };
  for (;;) {
    char* base = reinterpret_cast<char*>(out.data());
    char* out_ptr = base + used;
    size_t out_left = out.size() * kUnit - used;
    size_t rc = iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    int err = errno;
    used = static_cast<size_t>(out_ptr - base);
    if (rc != static_cast<size_t>(-1)) break;
    if (err == E2BIG) {
      grow(in_left);
      continue;
    }
    if (err != EILSEQ && err != EINVAL) {
      out.clear();
      return false;
    }
    // EINVAL: the input ends inside a sequence. EILSEQ: bad input, or a
    // character the target cannot hold.
    size_t skip = err == EINVAL ? in_left : BadLength(from, in_ptr, in_left);
    if (out.size() * kUnit - used < replacement.size()) grow(replacement.size());
    std::memcpy(reinterpret_cast<char*>(out.data()) + used, replacement.data(), replacement.size());
    used += replacement.size();
    in_ptr += skip;
    in_left -= skip;
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    if (in_left == 0) break;
  }
  out.resize(used / kUnit);
  return true;
}

}  // namespace

bool IsCharsetAvailable(Charset charset) {
  if (charset == Charset::kUtf16) return true;
  Converter converter(charset, Charset::kUtf16);
  return converter.ok();
}

bool DecodeToUtf16(Charset from, std::string_view in, std::u16string& out) {
  if (from == Charset::kUtf16) {
    out.clear();
    return false;
  }
  return Run(from, Charset::kUtf16, in.data(), in.size(), out);
}

bool EncodeFromUtf16(Charset to, std::u16string_view in, std::string& out) {
  if (to == Charset::kUtf16) {
    out.clear();
    return false;
  }
  return Run(Charset::kUtf16, to, reinterpret_cast<const char*>(in.data()), in.size() * 2, out);
}

bool Transcode(Charset from, Charset to, std::string_view in, std::string& out) {
  if (from == Charset::kUtf16 || to == Charset::kUtf16) {
    out.clear();
    return false;
  }
  return Run(from, to, in.data(), in.size(), out);
}

}  // namespace qv::platform
