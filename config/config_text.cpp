/*
 * Converts configuration values to and from text without the process locale, and splits INI text
 * into cache keys and values. Writers go through std::to_chars. Readers share one scanner,
 * ParseInt64, for the leading integer; ParseInt clamps its result and ParseUInt truncates it.
 * ParseDouble scans the number itself only to find where it ends and whether an out-of-range
 * result is large or small, then passes that span to std::from_chars. ParseIni walks the lines and
 * calls a visitor for each entry with the CacheKey of the current section and key; MergeIni and
 * LookupIni are built on it.
 */
#include "config/config_text.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "QVLib/StringUtility.h"

namespace qv::config {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// What Trim removes from the ends of a line.
bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <typename T>
std::string ToText(T value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // A 32-byte buffer is larger than the longest int or unsigned decimal, so the "0" fallback is
  // taken only if to_chars reports an error.
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The leading integer after blanks, saturated at the int64 range.
int64_t ParseInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  // A negative number may reach one more than INT64_MAX, so that "-9223372036854775808" reads
  // exactly as INT64_MIN.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    unsigned digit = unsigned(text[i] - '0');
    // The overflow test runs before multiplying. With limit 9223372036854775807, magnitude
    // 922337203685477580 and digit 8, (limit-8)/10 is 922337203685477579, which is below
    // magnitude, so the value is pinned at limit. Digit 7 still fits and gives exactly limit.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;  // keep consuming digits, the value stays clamped
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  // -int64_t(magnitude) is only valid up to INT64_MAX, so the single magnitude beyond it maps
  // directly to INT64_MIN.
  if (negative) return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
  return int64_t(magnitude);
}

}  // namespace

std::string IntText(int value) { return ToText(value); }
std::string UIntText(unsigned int value) { return ToText(value); }

std::string DoubleText(double value) {
  char buf[400];  // DBL_MAX has 309 integer digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.000000");
}

int ParseInt(std::string_view text) {
  int64_t v = ParseInt64(text);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// Going through uint64_t keeps the low 32 bits of the two's-complement value, so a clamped
// INT64_MAX ends as 4294967295.
unsigned int ParseUInt(std::string_view text) { return static_cast<unsigned int>(uint64_t(ParseInt64(text))); }

double ParseDouble(std::string_view text, NumberRange* range) {
  // The range is reset first, so the caller sees kInRange on every early return, including when
  // there are no digits.
  if (range != nullptr) *range = NumberRange::kInRange;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The span handed to from_chars starts after the sign, which is applied at the end, because
  // chars_format::general accepts a leading minus but not a plus.
  const size_t mantissa = i;
  // Decimal exponent of the first significant digit, for telling an overflow
  // from an underflow.
  long long magnitude = 0;
  bool significant = false;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    if (text[i] != '0') significant = true;
    // Each integer digit from the first non-zero one raises magnitude, so "00123" gives 3.
    if (significant) ++magnitude;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      // Fraction zeros before any significant digit lower magnitude, so "0.005" gives -2.
      if (!significant && text[i] == '0') --magnitude;
      if (text[i] != '0') significant = true;
    }
  }
  // With no digit in either the integer or the fraction part ("." or "-" or "abc"), 0 is returned
  // without calling from_chars.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    // The exponent counts only when a digit follows the optional sign; otherwise i stays on the
    // 'e', which leaves it out of the span, so "2e" reads as 2.
    if (e < text.size() && IsDigit(text[e])) {
      int64_t exponent = ParseInt64(text.substr(i + 1));
      // Adding the exponent saturates instead of overflowing long long; later only the sign of
      // magnitude is used.
      if (exponent > 0 && magnitude > LLONG_MAX - exponent) {
        magnitude = LLONG_MAX;
      } else if (exponent < 0 && magnitude < LLONG_MIN - exponent) {
        magnitude = LLONG_MIN;
      } else {
        magnitude += exponent;
      }
      i = e;
      while (i < text.size() && IsDigit(text[i])) ++i;
    }
  }
  double value = 0;
  // Only the range from mantissa to i is parsed, so any trailing text is ignored.
  auto [end, ec] = std::from_chars(text.data() + mantissa, text.data() + i, value, std::chars_format::general);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // from_chars does not say which way it went out of range, so the sign of magnitude decides.
    // "1e400" has 1+400 = 401 and overflows, while "1e-400" has 1-400 = -399 and underflows.
    bool overflow = magnitude > 0;
    if (range != nullptr) *range = overflow ? NumberRange::kOverflow : NumberRange::kUnderflow;
    value = overflow ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

std::string CacheKey(std::string_view section, std::string_view key) {
  std::string k;
  k.reserve(section.size() + 2 + key.size());
  k.append(section).append("--").append(key);
  return QVLib::StringUtility::Str2Lower(k);
}

void ParseIni(std::string_view text, const IniVisitor& visit) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // pos moves past the LF even on the last line, where it becomes size+1 and ends the loop.
    pos = end + 1;
    while (!line.empty() && IsLineBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsLineBlank(line.back())) line.remove_suffix(1);
    // A three-character line such as "a=b" is the shortest one that is kept.
    if (line.size() <= 2) continue;
    if (line.front() == '[' && line.back() == ']') {
      section.assign(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Blanks around '=' stay in place: "a = b" gives the key "a " (then lower-cased with its
    // section) and the value " b".
    visit(CacheKey(section, line.substr(0, eq)), line.substr(eq + 1));
  }
}

void MergeIni(std::string_view text, std::map<std::string, std::string>* cache) {
  std::map<std::string, std::string> file;
  // emplace never replaces an existing key, which is how the first entry of a key within one file
  // wins.
  ParseIni(text, [&file](const std::string& key, std::string_view value) { file.emplace(key, value); });
  // insert_or_assign lets this file override values that an earlier file put in the cache.
  for (auto& [key, value] : file) cache->insert_or_assign(key, std::move(value));
}

std::optional<std::string> LookupIni(std::string_view text, const std::string& cache_key) {
  std::optional<std::string> found;
  ParseIni(text, [&](const std::string& key, std::string_view value) {
    // The !found check keeps the first match; the scan still runs to the end of the text.
    if (!found && key == cache_key) found.emplace(value);
  });
  return found;
}

}  // namespace qv::config
