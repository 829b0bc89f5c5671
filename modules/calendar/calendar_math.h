// Calendar arithmetic of the calendar module: Gregorian day numbers, weekdays,
// month lengths and week numbers; Gregorian -> Chinese lunar dates; the 24
// solar terms; the Chinese names of lunar years, months and days; and the date
// texts the panel shows.
//
// Thread contract: any thread; every function is pure (constant tables only).
// Texts are narrow GB18030 strings (two bytes per Chinese character).
//
// Range. The tables cover lunar years 1901..2050 and the solar terms of the
// Gregorian years 1901..2050. Lunar dates are defined from 1900-12-22 (lunar
// 1900-11-01) to 2051-02-10 (the last day of lunar 2050); outside that span a
// conversion gives the empty LunarDate {0, 0, 0}, whose names are empty texts.
// Solar terms outside 1901..2050 are never found. Gregorian arithmetic works on
// years 1..65535 (years, months and days are 16-bit quantities); a month
// outside 1..12 has 0 days. Nothing here reads outside its tables, whatever the
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QVCalendar {

// Day number of lunar New Year 1901 (1901-02-19).
inline constexpr int kLunarNewYear1901 = 49;

bool IsLeapYear(int year);

// Days since 1901-01-01 (that day is 0; earlier days are negative).
int DayNumber(int year, int month, int day);

// 0..6, 0 = Sunday.
int DayOfWeek(int year, int month, int day);

// 28..31, or 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Week 1 is the Sunday-to-Saturday week that holds 1 January.
int WeekOfYear(int year, int month, int day);

// 0 (none) or the month (1..12) that a leap month follows; 0 outside 1901..2050.
int LeapMonthOf(int lunarYear);

// Low 16 bits: length of the ordinary month (29 or 30); high 16 bits: length
// of the leap month that follows it, or 0. Years before 1901 and after 2050
// give 30-day months without a leap month; a month outside 1..12 gives 0.
uint32_t LunarMonthLengths(int lunarYear, int lunarMonth);

// Days of a lunar year (353..355 or 383..385 inside the tables).
int LunarYearLength(int lunarYear);

// A lunar date. A day in a leap month carries the number of the ordinary month
// it follows, and leap says so (names and texts do not show it; it keeps the
// festivals of a month from appearing twice). month == 0 means "no lunar date"
// (outside the supported span).
struct LunarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    bool leap = false;
    bool IsValid() const { return month != 0; }
    friend bool operator==(const LunarDate&, const LunarDate&) = default;
};

// First and one-past-last day numbers that have a lunar date.
inline constexpr int kFirstLunarDay = -10;       // 1900-12-22, lunar 1900-11-01
inline constexpr int kEndLunarDay = 54828;      // 2051-02-11, lunar New Year 2051

// Lunar date of a day number (see DayNumber). O(1): a few table look-ups.
LunarDate GregorianToLunar(int dayNumber);

// 1..24 (1 = 小寒 ... 24 = 冬至) when the Gregorian date is a solar-term day,
// else 0. On a term day the term's name is stored in *name when name is not
// null (it points at static text).
int SolarTermOn(int year, int month, int day, std::string_view* name = nullptr);

// Name of solar term 1..24, empty otherwise.
std::string_view SolarTermName(int term);

// Zodiac animal of a lunar year: 鼠 for 1900+12k+4 ... 猪.
std::string ZodiacName(int lunarYear);

// " 正月" (leading blank) ... " 十月", "十一月", "十二月"; empty outside 1..12.
std::string LunarMonthName(int lunarMonth);

// 初一 ... 初十, 十一 ... 十九, 二十, 廿一 ... 廿九, 三十; empty outside 1..30.
std::string LunarDayName(int lunarDay);

// "星期日" ... "星期六" for 0..6, empty otherwise.
std::string_view WeekdayName(int dayOfWeek);

// Lunar line of a Gregorian date, "马年  正月初一" (zodiac, month, day names);
// empty when the date has no lunar date.
std::string LunarLine(int year, int month, int day);

// "2月19日   星期四": Gregorian month and day, three blanks, weekday.
std::string DayLine(int year, int month, int day);

// "【马年】 正月": zodiac and lunar month name of a Gregorian date; empty when
// the date has no lunar date.
std::string ZodiacLine(int year, int month, int day);

// "2015年01月" for months 1..9, "2015年12月" otherwise.
std::string MonthTitle(int year, int month);

}  // namespace QVCalendar
