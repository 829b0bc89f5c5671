// The GB18030 conversions on any bytes. Once converted, text is well formed,
// so converting it there and back again must give it unchanged; the buffer
// forms must never write past the capacity they are given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLib/Charset.h"

namespace {

void CheckBufferForms(const std::string& text, int capacity) {
  using namespace QVLib::Charset;
  std::vector<wchar_t> wide(static_cast<size_t>(capacity) + 1, L'#');
  const int length = static_cast<int>(text.size());
  int n = MultiByteToWideCharOfGB18030(text.data(), length, wide.data(), capacity);
  if (n < 0 || n > capacity || wide[static_cast<size_t>(capacity)] != L'#') __builtin_trap();
  int needed = MultiByteToWideCharOfGB18030(text.data(), length, nullptr, 0);
  if (length > 0 && needed <= capacity && n != needed) __builtin_trap();

  const std::wstring source = MultiByteToWideCharOfGB18030(text);
  std::vector<char> narrow(static_cast<size_t>(capacity) + 1, '#');
  n = WideCharToMultiByteOfGB18030(source.c_str(), -1, narrow.data(), capacity);
  if (n < 0 || n > capacity || narrow[static_cast<size_t>(capacity)] != '#') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace QVLib::Charset;
  if (size == 0) return 0;
  const int capacity = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string utf8 = GB18030ToUTF8(text);
  if (GB18030ToUTF8(UTF8ToGB18030(utf8)) != utf8) __builtin_trap();

  const std::string gb = UTF8ToGB18030(text);
  if (UTF8ToGB18030(GB18030ToUTF8(gb)) != gb) __builtin_trap();

  const std::wstring wide = String2WString(text);
  if (String2WString(WString2String(wide)) != wide) __builtin_trap();

  CheckBufferForms(text, capacity);
  return 0;
}
