/*
 * Computes Gregorian day numbers and weekdays with closed formulas. It converts day numbers to
 * lunar dates through an index built at compile time from the packed tables: each lunar month from
 * 1900-11 to 2050-12 gets its first day number, year and month (kLeapBit marks a leap month). A
 * table of 16-day blocks then finds any day's month with one look-up and one comparison. Solar
 * terms are read from one byte per Gregorian year and month, and the name and line functions
 * assemble texts from these results.
 */
#include "modules/calendar/calendar_math.h"

#include <cstdio>

#include "modules/calendar/calendar_tables.h"

namespace QVCalendar {
namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kWeekdayOffset[12] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};

constexpr bool ValidMonth(int month) { return month >= 1 && month <= 12; }
constexpr bool InTables(int year) { return year >= kFirstTableYear && year <= kLastTableYear; }

// Years, months and days are 16-bit quantities; keeping them so makes every
// product below fit an int whatever the caller passes.
constexpr int U16(int v) { return v & 0xFFFF; }

constexpr bool LeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int LeapMonthFromTable(int lunarYear) {
    if (!InTables(lunarYear)) return 0;
    const int i = lunarYear - kFirstTableYear;
    // Two years share a byte: an even offset from kFirstTableYear reads the high nibble, an odd
    // one the low nibble.
    const uint8_t b = kLeapMonthBytes[i / 2];
    return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

constexpr uint32_t MonthLengthsFromTable(int y, int m) {
    if (!ValidMonth(m)) return 0;
    if (!InTables(y)) return 30;
    const int leap = LeapMonthFromTable(y);
    // Month m uses bit 16 - m of the year's word. A leap month takes the bit right after its
    // ordinary month, so later months move down by one. For 2014 (leap after 9), month 9 is bit 7,
    // its leap month bit 6 and month 10 bit 5; a set bit means 30 days.
    int bit = 16 - m;
    if (leap != 0 && m > leap) --bit;
    const unsigned word = kLunarMonthWords[y - kFirstTableYear];
    const uint32_t ordinary = ((word >> bit) & 1u) ? 30 : 29;
    uint32_t leapLength = 0;
    if (m == leap) leapLength = ((word >> (bit - 1)) & 1u) ? 30 : 29;
    return ordinary | (leapLength << 16);
}

constexpr int YearLengthFromTable(int y) {
    int total = 0;
    for (int m = 1; m <= 12; ++m) {
        const uint32_t both = MonthLengthsFromTable(y, m);
        total += static_cast<int>((both & 0xFFFF) + (both >> 16));
    }
    return total;
}

// Every lunar month from 1900-11 to 2050-12 (leap months included, in order)
// with the day number of its first day, plus a coarse index from day number to
// month, so a conversion never walks the years.
constexpr int CountLunarMonths() {
    int n = 2;  // months 11 and 12 of lunar 1900
    for (int y = kFirstTableYear; y <= kLastTableYear; ++y) n += LeapMonthFromTable(y) ? 13 : 12;
    return n;
}
constexpr int kLunarMonthCount = CountLunarMonths();

// 16 days are fewer than the shortest month, so one block holds at most one
// month start: the block's entry plus one comparison finds the month.
constexpr int kBlockShift = 4;
constexpr int kBlockCount = ((kEndLunarDay - kFirstLunarDay) >> kBlockShift) + 1;
constexpr uint8_t kLeapBit = 0x80;

struct LunarIndex {
    int32_t first[kLunarMonthCount + 1];  // last entry: kEndLunarDay
    uint16_t year[kLunarMonthCount];
    uint8_t month[kLunarMonthCount];  // kLeapBit marks a leap month
    uint16_t block[kBlockCount];  // month holding day kFirstLunarDay + (i << kBlockShift)
};

constexpr LunarIndex BuildLunarIndex() {
    LunarIndex index{};
    int k = 0;
    auto add = [&](int first, int year, int month) {
        index.first[k] = first;
        index.year[k] = static_cast<uint16_t>(year);
        index.month[k] = static_cast<uint8_t>(month);
        ++k;
    };
    // Lunar 1900-11 has 29 days and 1900-12 has 30; lunar 1901 starts on day 49.
    add(kFirstLunarDay, 1900, 11);
    // -10 + 29 = 19, and 19 + 30 = 49 = kLunarNewYear1901, where the loop below continues.
    add(19, 1900, 12);
    int day = kLunarNewYear1901;
    for (int y = kFirstTableYear; y <= kLastTableYear; ++y) {
        const int leap = LeapMonthFromTable(y);
        for (int m = 1; m <= 12; ++m) {
            const uint32_t both = MonthLengthsFromTable(y, m);
            add(day, y, m);
            day += static_cast<int>(both & 0xFFFF);
            if (m == leap) {
                add(day, y, m | kLeapBit);
                day += static_cast<int>(both >> 16);
            }
        }
    }
    index.first[k] = day;
    // kLunarIndex is constexpr, so a month count or end day that disagrees with the header
    // constants stops the build instead of yielding wrong dates.
    if (k != kLunarMonthCount || day != kEndLunarDay) throw "lunar tables do not add up";

    int month = 0;
    for (int b = 0; b < kBlockCount; ++b) {
        // Each block records the last month starting on or before its first day. A 16-day block
        // can contain at most one further month start.
        const int blockDay = kFirstLunarDay + (b << kBlockShift);
        while (month + 1 < kLunarMonthCount && index.first[month + 1] <= blockDay) ++month;
        index.block[b] = static_cast<uint16_t>(month);
    }
    return index;
}

constexpr LunarIndex kLunarIndex = BuildLunarIndex();

constexpr std::string_view kTermNames[24] = {
    "小寒", "大寒", "立春", "雨水", "惊蛰", "春分", "清明", "谷雨", "立夏", "小满", "芒种", "夏至",
    "小暑", "大暑", "立秋", "处暑", "白露", "秋分", "寒露", "霜降", "立冬", "小雪", "大雪", "冬至"};
constexpr const char* kAnimals[12] = {"鼠", "牛", "虎", "兔", "龙", "蛇",
                                      "马", "羊", "猴", "鸡", "狗", "猪"};
constexpr const char* kMonthNames[10] = {"正", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
constexpr const char* kDayPrefixes[4] = {"初", "十", "廿", "三"};
constexpr const char* kDigits[10] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
constexpr std::string_view kWeekdays[7] = {"星期日", "星期一", "星期二", "星期三",
                                           "星期四", "星期五", "星期六"};

}  // namespace

bool IsLeapYear(int year) { return LeapYear(U16(year)); }

int DayNumber(int year, int month, int day) {
    year = U16(year);
    month = U16(month);
    day = U16(day);
    const int y1 = year - 1;
    // The constant makes 1901-01-01 day 0: 1901 * 365 + 475 - 19 + 4 + 1 = 694326. For 1901-02-19
    // the base gives 18, and February adds 31, giving 49 = kLunarNewYear1901.
    int n = year * 365 + y1 / 4 - y1 / 100 + y1 / 400 + day - 694326;
    if (ValidMonth(month)) {
        n += kDaysBefore[month - 1];
        if (LeapYear(year) && month > 2) ++n;
    }
    return n;
}

int DayOfWeek(int year, int month, int day) {
    year = U16(year);
    month = U16(month);
    day = U16(day);
    const int y1 = year - 1;
    // y1 % 7 stands in for y1 * 365 because 365 leaves 1 modulo 7. For 2015-02-19: 5 + 503 - 20 +
    // 5 + 19 + 3 = 515, and 515 % 7 = 4, a Thursday.
    int sum = y1 % 7 + y1 / 4 - y1 / 100 + y1 / 400 + day;
    if (ValidMonth(month)) {
        sum += kWeekdayOffset[month - 1];
        if (LeapYear(year) && month > 2) ++sum;
    }
    return ((sum % 7) + 7) % 7;  // year 0 makes y1 negative
}

int DaysInMonth(int year, int month) {
    if (!ValidMonth(month)) return 0;
    if (month == 2 && LeapYear(U16(year))) return 29;
    return kMonthDays[month - 1];
}

int WeekOfYear(int year, int month, int day) {
    int before = 0;
    // A month above 12 still sums only twelve months, and a month below 1 sums none.
    for (int m = 1; m < month && m <= 12; ++m) before += DaysInMonth(year, m);
    // Offsets the day of the year by the weekday of 1 January: 2015-12-31 gives (334 + 4 + 31 - 1)
    // / 7 + 1 = 53.
    return (before + DayOfWeek(year, 1, 1) + U16(day) - 1) / 7 + 1;
}

int LeapMonthOf(int lunarYear) { return LeapMonthFromTable(lunarYear); }

uint32_t LunarMonthLengths(int lunarYear, int lunarMonth) {
    return MonthLengthsFromTable(lunarYear, lunarMonth);
}

int LunarYearLength(int lunarYear) { return YearLengthFromTable(lunarYear); }

LunarDate GregorianToLunar(int dayNumber) {
    if (dayNumber < kFirstLunarDay || dayNumber >= kEndLunarDay) return {};
    // The block's month is either the answer or, once the day has reached the next month's first
    // day, the one after it. Day 49 falls in block 3 (first day 38, month 1900-12), and first[2] =
    // 49 moves k to lunar 1901-01, day 1.
    int k = kLunarIndex.block[(dayNumber - kFirstLunarDay) >> kBlockShift];
    if (dayNumber >= kLunarIndex.first[k + 1]) ++k;
    const uint8_t month = kLunarIndex.month[k];
    // Strips kLeapBit, so a leap month reports the number of the month it follows.
    return {kLunarIndex.year[k], month & ~kLeapBit, dayNumber - kLunarIndex.first[k] + 1, (month & kLeapBit) != 0};
}

int SolarTermOn(int year, int month, int day, std::string_view* name) {
    if (!InTables(year) || !ValidMonth(month)) return 0;
    const uint8_t b = kSolarTermBytes[(year - kFirstTableYear) * 12 + month - 1];
    // From day 15 on, only the month's second term can match, and earlier only the first. The high
    // nibble counts days before the 15th, the low nibble days after it.
    const bool second = day >= 15;
    const int candidate = second ? 15 + (b & 0x0F) : 15 - (b >> 4);
    if (day != candidate) return 0;
    if (name != nullptr) *name = kTermNames[(month - 1) * 2 + (second ? 1 : 0)];
    return 2 * month - 1 + (day > 15 ? 1 : 0);
}

std::string_view SolarTermName(int term) {
    return (term >= 1 && term <= 24) ? kTermNames[term - 1] : std::string_view();
}

std::string ZodiacName(int lunarYear) {
    // 2015 % 12 = 11 and (11 + 20) % 12 = 7, the sheep; -1 gives (-1 + 20) % 12 = 7 as well.
    const int i = (lunarYear % 12 + 20) % 12;  // (year - 4) mod 12 without overflow
    return kAnimals[i];
}

std::string LunarMonthName(int lunarMonth) {
    if (lunarMonth >= 1 && lunarMonth <= 10) return std::string(" ") + kMonthNames[lunarMonth - 1] + "月";
    if (lunarMonth == 11) return "十一月";
    if (lunarMonth == 12) return "十二月";
    return {};
}

std::string LunarDayName(int lunarDay) {
    if (lunarDay < 1 || lunarDay > 30) return {};
    // Days 20 and 30 are handled apart because the general rule below would give 十十 and 廿十.
    if (lunarDay == 20) return std::string(kDigits[1]) + "十";
    if (lunarDay == 30) return std::string(kDayPrefixes[3]) + "十";
    // Day 10 gives 初 + 十, day 11 gives 十 + 一, and day 21 gives 廿 + 一.
    return std::string(kDayPrefixes[(lunarDay - 1) / 10]) + kDigits[(lunarDay - 1) % 10];
}

std::string_view WeekdayName(int dayOfWeek) {
    return (dayOfWeek >= 0 && dayOfWeek <= 6) ? kWeekdays[dayOfWeek] : std::string_view();
}

std::string LunarLine(int year, int month, int day) {
    const LunarDate lunar = GregorianToLunar(DayNumber(year, month, day));
    if (!lunar.IsValid()) return {};
    return ZodiacName(lunar.year) + "年 " + LunarMonthName(lunar.month) + LunarDayName(lunar.day);
}

std::string DayLine(int year, int month, int day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d月%d日   ", month, day);
    return std::string(buf) + std::string(WeekdayName(DayOfWeek(year, month, day)));
}

std::string ZodiacLine(int year, int month, int day) {
    const LunarDate lunar = GregorianToLunar(DayNumber(year, month, day));
    if (!lunar.IsValid()) return {};
    return "【" + ZodiacName(lunar.year) + "年】" + LunarMonthName(lunar.month);
}

std::string MonthTitle(int year, int month) {
    char buf[64];
    // %4d pads years below 1000 with blanks, and the literal 0 gives months 1..9 two digits, so
    // 2015, 1 becomes 2015年01月.
    if (month >= 1 && month <= 9)
        std::snprintf(buf, sizeof buf, "%4d年0%d月", year, month);
    else
        std::snprintf(buf, sizeof buf, "%4d年%2d月", year, month);
    return buf;
}

}  // namespace QVCalendar
