/*
 * Helpers that take narrow or wide strings and return new ones, or fill a caller's vector.
 * Trimming removes tab, space, CR and LF. Case change touches only ASCII letters and relies on
 * IsUnicodeChar to spot a lead and trail pair, so a trail byte in the letter range is left alone.
 * The splitters differ in whether they clear the vector and whether the delimiter is a set of
 * characters or a whole string.
 */
#include "QVLib/StringUtility.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace QVLib::StringUtility {
namespace {

// Only these four count as space; vertical tab and form feed are kept.
constexpr std::string_view kSpaces = "\t \r\n";
constexpr std::wstring_view kSpacesW = L"\t \r\n";
// The characters that IsValidPath refuses and EraseInvalidChar removes.
constexpr std::string_view kRefused = "\\/\"*<>:?&|";

template <class S, class V>
S TrimEndOf(const S& text, V spaces) {
  // Empty text, or text made only of spaces, gives an empty string.
  auto last = text.find_last_not_of(spaces.data(), S::npos, spaces.size());
  return last == S::npos ? S() : text.substr(0, last + 1);
}

template <class S, class V>
S TrimStartOf(const S& text, V spaces) {
  auto first = text.find_first_not_of(spaces.data(), 0, spaces.size());
  return first == S::npos ? S() : text.substr(first);
}

template <bool kUpper>
std::string ChangeCase(const std::string& text) {
  std::string out(text);
  const size_t n = out.size();
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    // A pair is a lead byte of 0x80 to 0xFE followed by a trail byte of 0x40 to 0xFE; a lead byte
    // that is the last byte counts as a single byte.
    if (i + 1 < n && IsUnicodeChar(b, static_cast<unsigned char>(out[i + 1]))) {
      ++i;  // the trail byte may look like a letter; it is not one
      continue;
    }
    if (kUpper && b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 'a' + 'A');
    if (!kUpper && b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string Trim(const std::string& text) { return TrimStart(TrimEnd(text)); }
std::string TrimStart(const std::string& text) { return TrimStartOf(text, kSpaces); }
std::string TrimEnd(const std::string& text) { return TrimEndOf(text, kSpaces); }
std::wstring TrimW(const std::wstring& text) { return TrimStartW(TrimEndW(text)); }
std::wstring TrimStartW(const std::wstring& text) { return TrimStartOf(text, kSpacesW); }
std::wstring TrimEndW(const std::wstring& text) { return TrimEndOf(text, kSpacesW); }

std::string Str2Upper(const std::string& text) { return ChangeCase<true>(text); }
std::string Str2Lower(const std::string& text) { return ChangeCase<false>(text); }

// True when the first match is at 0; an empty prefix matches any text, including empty text.
bool StartWith(const std::string& text, const std::string& prefix) { return text.find(prefix) == 0; }

bool EndWith(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  // A search starting at the last possible position can only match exactly there, since only
  // suffix.size() characters remain; an empty suffix matches at text.size().
  return text.find(suffix, text.size() - suffix.size()) != std::string::npos;
}

std::string Replace(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // The search resumes after each match in the source, so text from `to` is never searched again:
  // replacing "a" with "aa" in "aa" gives "aaaa".
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Clears out, then splits on any single character of delimiters and drops empty tokens, so
// delimiter runs and delimiters at either end leave nothing. Always returns 1.
int Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(delimiters, pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.emplace_back(text, pos, end - pos);
    pos = end + 1;
  }
  return 1;
}

// Splits on the whole separator string and appends to out without clearing it, dropping empty
// pieces. Example: "a::b:::c::" with "::" gives "a", "b" and then ":c", because the search from 6
// finds "::" first at 8.
int TokenizeEx(const std::string& text, const std::string& separator, std::vector<std::string>& out) {
  if (separator.empty()) {
    if (!text.empty()) out.push_back(text);
    return 1;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.emplace_back(text, pos, end - pos);
    pos = end + separator.size();
  }
  return 1;
}

// Formats twice: a first vsnprintf with no buffer measures the length, and the argument copy made
// before it feeds the second call. A length of zero or less gives an empty string, as does a
// second result of a different length.
std::string Format(const char* format, ...) {
  if (format == nullptr) return {};
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed));
    // size() + 1 lets vsnprintf put its NUL into the string's terminator slot.
    if (std::vsnprintf(out.data(), out.size() + 1, format, again) != needed) out.clear();
  }
  va_end(again);
  return out;
}

bool IsValidPath(const std::string& name) { return name.find_first_of(kRefused.data(), 0, kRefused.size()) == std::string::npos; }

void EraseInvalidChar(std::string& name) {
  std::erase_if(name, [](char c) { return kRefused.find(c) != std::string_view::npos; });
}

// Lead bytes lie in 0x80 to 0xFE and trail bytes in 0x40 to 0xFE, so 0xFF and bytes below 0x80
// never lead a pair.
bool IsUnicodeChar(unsigned char first, unsigned char second) {
  return first >= 0x80 && first <= 0xFE && second >= 0x40 && second <= 0xFE;
}

}  // namespace QVLib::StringUtility
