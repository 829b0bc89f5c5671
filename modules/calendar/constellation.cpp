/*
 * Maps dates and sign names to rows of fixed tables, builds the horoscope request URL, and turns
 * the service's summary into labelled parts and then into panel lines. Date lookups use
 * kSignDates, where Capricorn has two rows because its range crosses the year end; a name lookup
 * returns its first row. The panel list comes from kSigns by position, and service keys from
 * kSignKeys. Text is walked by GB18030 character, so label searches never match across a character
 * boundary, while the fortune is cut into lines by UTF-16 units.
 */
#include "modules/calendar/constellation.h"

#include <cstdio>

#include "QVLib/Charset.h"

namespace QVCalendar {
namespace {

constexpr char kCapricorn[] = "摩羯座";

// Dates are encoded as month * 100 + day. Capricorn is split into 1222..1300 and 101..120 so that
// a plain range test works; 1300 lies above any December day. For example, 12-31 gives 1231, in
// the first Capricorn row, and 1-5 gives 105, in the last row.
constexpr SignDates kSignDates[] = {
    {121, 219, "水瓶座", "shuiping.png"}, {220, 320, "双鱼座", "shuangyu.png"},  {321, 420, "白羊座", "baiyang.png"},
    {421, 521, "金牛座", "jinniu.png"},   {522, 621, "双子座", "shuangzi.png"},  {622, 722, "巨蟹座", "juxie.png"},
    {723, 823, "狮子座", "shizi.png"},    {824, 923, "处女座", "chunv.png"},     {924, 1023, "天秤座", "tianping.png"},
    {1024, 1122, "天蝎座", "tianxie.png"}, {1123, 1221, "射手座", "sheshou.png"}, {1222, 1300, kCapricorn, "mojie.png"},
    {101, 120, kCapricorn, "mojie.png"},
};

// SignInfoAt indexes this array by position, and each entry's index field equals its position. The
// ranges here are unpadded.
constexpr SignInfo kSigns[] = {
    {"水瓶座", "icon_shuiping.png", "(1.21-2.19)", 0},    {"双鱼座", "icon_shuangyu.png", "(2.20-3.20)", 1},
    {"白羊座", "icon_baiyang.png", "(3.21-4.20)", 2},     {"金牛座", "icon_jinniu.png", "(4.21-5.21)", 3},
    {"双子座", "icon_shuangzi.png", "(5.22-6.21)", 4},    {"巨蟹座", "icon_juxie.png", "(6.22-7.22)", 5},
    {"狮子座", "icon_shizi.png", "(7.23-8.23)", 6},       {"处女座", "icon_chunv.png", "(8.24-9.23)", 7},
    {"天秤座", "icon_tianping.png", "(9.24-10.23)", 8},   {"天蝎座", "icon_tianxie.png", "(10.24-11.22)", 9},
    {"射手座", "icon_sheshou.png", "(11.23-12.21)", 10}, {kCapricorn, "icon_mojie.png", "(12.22-1.20)", 11},
};

struct SignKey {
  const char* sign;
  const char* key;
};
// The order differs from the other tables; lookups here go by name only.
constexpr SignKey kSignKeys[] = {
    {"白羊座", "aries"}, {"金牛座", "taurus"},      {"双子座", "gemini"},  {"巨蟹座", "cancer"},
    {"狮子座", "leo"},   {"处女座", "virgo"},       {"天秤座", "libra"},   {"射手座", "sagittarius"},
    {"天蝎座", "scorpio"}, {"摩羯座", "capricorn"}, {"水瓶座", "aquarius"}, {"双鱼座", "pisces"},
};

// The fortune text is cut into lines of this many UTF-16 units.
constexpr int kLineUnits = 20;

// Bytes of the GB18030 character starting at `i`.
size_t CharLength(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Bytes below 0x81, and 0xFF, are single characters. A lead byte in the last position also
  // counts as 1, so the walk never reads past the end.
  if (b < 0x81 || b == 0xFF || i + 1 >= s.size()) return 1;
  const auto b2 = static_cast<unsigned char>(s[i + 1]);
  // A second byte of 0x30..0x39 marks the four-byte form. If it is cut short at the end, the
  // remaining bytes are returned so the walk stops exactly at size().
  if (b2 >= 0x30 && b2 <= 0x39) return i + 3 < s.size() ? 4 : s.size() - i;
  return 2;
}

// Position of `needle` starting on a character boundary at or after `from`,
// so that the tail of one character and the head of the next never match.
size_t FindChars(const std::string& s, const std::string& needle, size_t from = 0) {
  // Only positions reached by stepping whole characters are tried. For example, the trail byte of
  // one two-byte character followed by the lead byte of the next can never match a needle.
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) {
    if (i >= from && s.compare(i, needle.size(), needle) == 0) return i;
  }
  return std::string::npos;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for single-byte letters only; bytes of double-byte
// characters are compared exactly.
bool SameName(const std::string& a, const std::string& b) {
  // Equal sizes are checked first, so indexing b at a's character positions stays in range.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size();) {
    const size_t n = CharLength(a, i);
    if (n == 1) {
      // Character lengths are taken from a alone. Single bytes compare after folding ASCII
      // capitals; longer characters compare byte for byte.
      if (Fold(a[i]) != Fold(b[i])) return false;
    } else if (a.compare(i, n, b, i, n) != 0) {
      return false;
    }
    i += n;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only the first ASCII ':' counts. Blanks are trimmed before and after it, and the parts are
// rejoined with " : " or ":", keeping the value's trailing blanks. For example, "幸运颜色: 红色 " with
// spacing gives "幸运颜色 : 红色 ".
std::string Normalise(const std::string& part, bool spaced) {
  const size_t colon = part.find(':');
  if (colon == std::string::npos) return part;
  std::string label = part.substr(0, colon);
  while (!label.empty() && IsBlank(label.back())) label.pop_back();
  size_t v = colon + 1;
  while (v < part.size() && IsBlank(part[v])) ++v;
  return label + (spaced ? " : " : ":") + part.substr(v);
}

}  // namespace

const SignDates* SignOfDate(int month, int day) {
  // For example, 2-29 gives 229, inside 220..320 (双鱼座). 0-0 gives 0, which matches no row, so null
  // is returned.
  const int today = month * 100 + day;
  for (const SignDates& row : kSignDates) {
    if (row.start <= today && today <= row.end) return &row;
  }
  return nullptr;
}

const SignDates* FindSign(const std::string& sign) {
  for (const SignDates& row : kSignDates) {
    // The first match wins, so Capricorn resolves to its 1222..1300 row.
    if (SameName(sign, row.sign)) return &row;
  }
  return nullptr;
}

std::string SignRange(const SignDates& row) {
  int endMonth = row.end / 100, endDay = row.end % 100;
  // The 1300 end of the first Capricorn row is no real date, so the range shows 01.20 instead.
  if (std::string(row.sign) == kCapricorn) endMonth = 1, endDay = 20;
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%02d.%02d-%02d.%02d)", row.start / 100, row.start % 100, endMonth, endDay);
  return buf;
}

std::string SignKeyOf(const std::string& sign) {
  for (const SignKey& k : kSignKeys) {
    if (SameName(sign, k.sign)) return k.key;
  }
  // An empty key means no URL can be built for the sign.
  return std::string();
}

const SignInfo* SignInfoAt(int index) {
  if (index < 0 || index > 11) return nullptr;
  return &kSigns[index];
}

std::string StarDetailUrl(const std::string& base, const std::string& key, int year, int month, int day) {
  // The numbers are not padded, so year 2026, month 1, day 5 gives "2026-1-5".
  return base + "/" + key + "/" + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

bool ParseStarDetail(const std::string& reply, StarDetail& detail, bool spaced) {
  static const std::string kOpen = "summary:'";
  const size_t open = reply.find(kOpen);
  if (open == std::string::npos) return false;
  const size_t begin = open + kOpen.size();
  // The summary ends at the first single quote after the opening. If none is found, the reply is
  // refused.
  const size_t close = reply.find('\'', begin);
  if (close == std::string::npos) return false;
  const std::string summary = reply.substr(begin, close - begin);

  const size_t colour = FindChars(summary, "幸运颜色");
  const size_t number = FindChars(summary, "幸运数字");
  const size_t compatible = FindChars(summary, "契合星座");
  const size_t item = FindChars(summary, "幸运物品");
  const size_t aspect = FindChars(summary, "今日星相");
  const size_t fortune = FindChars(summary, "今日运势");
  const size_t npos = std::string::npos;
  // Every label but the aspect is required.
  if (colour == npos || number == npos || compatible == npos || item == npos || fortune == npos) return false;
  // This order check keeps every substr length below from going negative.
  if (!(colour < number && number < compatible && compatible < item)) return false;
  // Every cut must run forwards: the aspect and the fortune follow the item.
  const size_t itemEnd = aspect != npos ? aspect : fortune;
  // The item ends at the aspect when there is one, and the aspect must sit between the item and
  // the fortune. An aspect before the item fails the first test; an aspect after the fortune fails
  // the second.
  if (!(item < itemEnd && itemEnd <= fortune)) return false;

  // The result is built in a local and moved in only on success, so a refused reply leaves the
  // caller's detail as it was.
  StarDetail d;
  d.luckyColour = Normalise(summary.substr(colour, number - colour), spaced);
  d.luckyNumber = Normalise(summary.substr(number, compatible - number), spaced);
  d.compatibleSign = Normalise(summary.substr(compatible, item - compatible), spaced);
  d.luckyItem = Normalise(summary.substr(item, itemEnd - item), spaced);
  if (aspect != npos) d.aspect = Normalise(summary.substr(aspect, fortune - aspect), spaced);
  // The fortune runs to the end of the summary.
  d.fortune = Normalise(summary.substr(fortune), spaced);
  detail = std::move(d);
  return true;
}

QVLib::IntStringMap StarDetailLines(const StarDetail& detail) {
  QVLib::IntStringMap lines;
  lines[0] = detail.luckyColour;
  lines[1] = detail.luckyNumber;
  lines[2] = detail.compatibleSign;
  lines[3] = detail.luckyItem;
  // Key 5 is blank in both layouts. Without an aspect, key stays 5 and the fortune label
  // overwrites it below.
  lines[5] = std::string();
  int key = 5;
  if (!detail.aspect.empty()) {
    lines[4] = detail.aspect;
    key = 6;
  }

  const std::string& text = detail.fortune;
  // An ASCII ':' is tried first, then a full-width "：" found on a character boundary. after then
  // points just past whichever colon matched.
  size_t colon = text.find(':');
  size_t after = colon == std::string::npos ? colon : colon + 1;
  if (colon == std::string::npos) {
    colon = FindChars(text, "：");
    after = colon == std::string::npos ? colon : colon + std::string("：").size();
  }
  std::string rest;
  // Without any colon the label line is empty and the whole fortune is reflowed.
  if (after == std::string::npos) {
    lines[key] = std::string();
    rest = text;
  } else {
    lines[key] = text.substr(0, after);
    rest = text.substr(after);
  }
  size_t first = 0;
  while (first < rest.size() && IsBlank(rest[first])) ++first;
  // The text is widened so the cut counts characters rather than bytes.
  const std::wstring wide = QVLib::Charset::String2WString(rest.substr(first));
  for (size_t i = 0; i < wide.size();) {
    // Each line takes 20 units, the last one what is left. For example, 45 units with an aspect
    // land at keys 7, 8 and 9 as 20, 20 and 5.
    size_t n = std::min<size_t>(kLineUnits, wide.size() - i);
    // Keep a surrogate pair on one line.
    if (n == kLineUnits && i + n < wide.size() && wide[i + n - 1] >= 0xD800 && wide[i + n - 1] <= 0xDBFF) --n;
    lines[++key] = QVLib::Charset::WString2String(wide.substr(i, n));
    i += n;
  }
  return lines;
}

}  // namespace QVCalendar
