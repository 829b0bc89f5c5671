/*
 * Checks the calendar arithmetic three ways. The Gregorian functions are compared with
 * std::chrono's civil calendar on every day of years 1..2400, and the lunar conversion with the
 * reference month-walking algorithm on every day it covers. Fixed cases cover leap months, solar
 * terms, names and date lines. Other tests pass arguments far outside the tables and check that
 * results stay in range or come back empty.
 */
#include "modules/calendar/calendar_math.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "testing/calendar/lunar_reference.h"

namespace QVCalendar {
namespace {

namespace chr = std::chrono;

// Subtracting the sys_days of 1901-01-01 gives the same origin as DayNumber, with negative values
// before 1901.
int ChronoDayNumber(int y, int m, int d) {
    const chr::sys_days day = chr::year{y} / chr::month(static_cast<unsigned>(m)) / chr::day(static_cast<unsigned>(d));
    const chr::sys_days origin = chr::year{1901} / chr::January / 1;
    return static_cast<int>((day - origin).count());
}

// Every Gregorian day of years 1..2400 against the standard library's civil calendar.
TEST(Gregorian, DayNumberWeekdayAndMonthLengthMatchCivilCalendar) {
    // Years 1..2400 cover negative day numbers and the century rules of 1900, 2000 and 2100.
    for (int y = 1; y <= 2400; ++y) {
        for (int m = 1; m <= 12; ++m) {
            const auto last = chr::year_month_day_last(chr::year{y}, chr::month_day_last(chr::month(static_cast<unsigned>(m))));
            ASSERT_EQ(DaysInMonth(y, m), static_cast<int>(static_cast<unsigned>(last.day()))) << y << "-" << m;
            for (int d = 1; d <= DaysInMonth(y, m); ++d) {
                const int expected = ChronoDayNumber(y, m, d);
                ASSERT_EQ(DayNumber(y, m, d), expected) << y << "-" << m << "-" << d;
                const chr::weekday wd{chr::sys_days{chr::year{y} / chr::month(static_cast<unsigned>(m)) / chr::day(static_cast<unsigned>(d))}};
                // c_encoding numbers Sunday 0, the same convention as DayOfWeek.
                ASSERT_EQ(DayOfWeek(y, m, d), static_cast<int>(wd.c_encoding())) << y << "-" << m << "-" << d;
            }
        }
    }
    EXPECT_EQ(DayNumber(1901, 1, 1), 0);
    // 2050-12-31 lies 42 days before kEndLunarDay (54828), which is 2051-02-11.
    EXPECT_EQ(DayNumber(2050, 12, 31), 54786);
}

TEST(Gregorian, WeekOfYearCountsSundayWeeksFromTheWeekOfFirstJanuary) {
    struct Case { int y, m, d, week; };
    const Case cases[] = {
        {2015, 1, 1, 1},   // Thursday
        {2015, 1, 3, 1},   // Saturday
        {2015, 1, 4, 2},   // Sunday starts week 2
        {2015, 12, 31, 53},
        {2017, 1, 1, 1},   // a Sunday
        {2017, 1, 7, 1},
        {2017, 1, 8, 2},
        {2016, 12, 31, 53},  // leap year, Saturday
        {2011, 12, 31, 53},
    };
    // For 2015-12-31 there are 334 days before December and 1 January is a Thursday (4), so (334 +
    // 4 + 30) / 7 + 1 = 53.
    for (const Case& c : cases) EXPECT_EQ(WeekOfYear(c.y, c.m, c.d), c.week) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Gregorian, ArgumentsOutsideTheCalendarStayDefined) {
    EXPECT_EQ(DaysInMonth(2015, 0), 0);
    EXPECT_EQ(DaysInMonth(2015, 13), 0);
    // Extreme years reach the code as their low 16 bits. Only DayOfWeek's result is checked; the
    // other calls just have to run.
    for (int y : {0, -1, -400, 65535, 70000, 2147483647, -2147483647 - 1})
        for (int m : {-1, 0, 1, 12, 13, 1000})
            for (int d : {-5, 0, 1, 40}) {
                const int wd = DayOfWeek(y, m, d);
                EXPECT_TRUE(wd >= 0 && wd <= 6) << y << " " << m << " " << d;
                (void)DayNumber(y, m, d);
                (void)WeekOfYear(y, m, d);
            }
}

TEST(LunarTables, LeapMonthsAndYearLengths) {
    struct Case { int year, leap; };
    const Case cases[] = {{1903, 5}, {1906, 4}, {2014, 9}, {2033, 11}, {2015, 0}, {2020, 4}, {2023, 2}, {2025, 6}, {2050, 3}};
    for (const Case& c : cases) EXPECT_EQ(LeapMonthOf(c.year), c.leap) << c.year;

    // Checks every table year against the header's ranges: 383..385 days with a leap month,
    // 353..355 without.
    for (int y = 1901; y <= 2050; ++y) {
        const int length = LunarYearLength(y);
        if (LeapMonthOf(y) != 0)
            EXPECT_TRUE(length >= 383 && length <= 385) << y << ": " << length;
        else
            EXPECT_TRUE(length >= 353 && length <= 355) << y << ": " << length;
    }
}

TEST(LunarTables, MonthLengthsPackOrdinaryAndLeapHalves) {
    // 2014: leap month after the 9th.
    EXPECT_EQ(LunarMonthLengths(2014, 9) & 0xFFFF, 30u);
    // The high half is the leap month that follows the ordinary 9th month of 2014.
    EXPECT_EQ(LunarMonthLengths(2014, 9) >> 16, 29u);
    EXPECT_EQ(LunarMonthLengths(2014, 8) >> 16, 0u);
    // Outside the tables: 30-day months and no leap month, never a table read.
    for (int y : {1900, 1, 0, -5, 2051, 65535}) {
        EXPECT_EQ(LunarMonthLengths(y, 1), 30u) << y;
        EXPECT_EQ(LeapMonthOf(y), 0) << y;
    }
    // Twelve months of 30 days outside the tables.
    EXPECT_EQ(LunarYearLength(1900), 360);
    EXPECT_EQ(LunarMonthLengths(2014, 0), 0u);
    EXPECT_EQ(LunarMonthLengths(2014, 13), 0u);
}

struct DateCase {
    int y, m, d;
    int ly, lm, ld;
    // Defaults to an ordinary month, so only the leap-month cases need to name it.
    bool leap = false;
};

TEST(GregorianToLunar, KnownDates) {
    // Cases sit on month and year boundaries: lunar New Year, the last day of a month, and the
    // first and last days of leap months.
    const DateCase cases[] = {
        {1901, 1, 1, 1900, 11, 11},
        {1901, 1, 19, 1900, 11, 29},
        {1901, 1, 20, 1900, 12, 1},
        {1901, 2, 18, 1900, 12, 30},
        {1901, 2, 19, 1901, 1, 1},
        {2014, 9, 24, 2014, 9, 1},
        {2014, 10, 23, 2014, 9, 30},
        {2014, 10, 24, 2014, 9, 1, true},   // first day of the leap 9th month
        {2014, 11, 21, 2014, 9, 29, true},
        {2014, 11, 22, 2014, 10, 1},
        {2015, 2, 18, 2014, 12, 30},
        {2015, 2, 19, 2015, 1, 1},
        {2050, 12, 31, 2050, 11, 18},
        // Dates that the corrected month words put right.
        {2013, 6, 8, 2013, 5, 1},
        {2013, 6, 12, 2013, 5, 5},    // Dragon Boat Festival 2013
        {2025, 4, 28, 2025, 4, 1},
        {2025, 7, 25, 2025, 6, 1, true},    // leap 6th month of 2025
        {1916, 2, 3, 1916, 1, 1},
        {1989, 2, 6, 1989, 1, 1},
        {2026, 2, 17, 2026, 1, 1},
        {2026, 9, 25, 2026, 8, 15},
    };
    for (const DateCase& c : cases) {
        const LunarDate lunar = GregorianToLunar(DayNumber(c.y, c.m, c.d));
        EXPECT_EQ(lunar, (LunarDate{c.ly, c.lm, c.ld, c.leap})) << c.y << "-" << c.m << "-" << c.d << " -> " << lunar.year
                                                         << "-" << lunar.month << "-" << lunar.day;
    }
}

// The fast conversion is exactly the month-walking algorithm, on every day.
TEST(GregorianToLunar, AgreesWithTheWalkingAlgorithmOnEveryDay) {
    int days = 0;
    // Runs from day 0 to 54786 inclusive, so 54787 days are visited.
    for (int n = DayNumber(1901, 1, 1); n <= DayNumber(2050, 12, 31); ++n, ++days) {
        const reference::Lunar ref = reference::GregorianToLunar(n);
        const LunarDate fast = GregorianToLunar(n);
        ASSERT_EQ(fast, (LunarDate{ref.year, ref.month, ref.day, ref.leap})) << "day " << n;
    }
    EXPECT_EQ(days, 54787);
    // The days of lunar 2050 after 2050-12-31 and the 1900 tail before 1901.
    for (const auto& [from, to] : {std::pair{kFirstLunarDay, -1}, std::pair{DayNumber(2051, 1, 1), kEndLunarDay - 1}}) {
        // Covers the lunar days outside Gregorian 1901..2050: days -10 to -1 (from 1900-12-22),
        // and 2051-01-01 up to the last lunar day.
        for (int n = from; n <= to; ++n) {
            const reference::Lunar ref = reference::GregorianToLunar(n);
            ASSERT_EQ(GregorianToLunar(n), (LunarDate{ref.year, ref.month, ref.day, ref.leap})) << "day " << n;
        }
    }
}

TEST(GregorianToLunar, OutsideTheTablesGivesNoLunarDate) {
    // These are the first and last days with a lunar date; one step beyond either gives the empty
    // date.
    EXPECT_EQ(GregorianToLunar(DayNumber(1900, 12, 22)), (LunarDate{1900, 11, 1}));
    EXPECT_EQ(GregorianToLunar(DayNumber(2051, 2, 10)), (LunarDate{2050, 12, 29}));
    EXPECT_EQ(DayNumber(2051, 2, 11), kEndLunarDay);
    // Includes INT_MIN and INT_MAX, whose offset from kFirstLunarDay would overflow if the range
    // test did not come first.
    for (int n : {kFirstLunarDay - 1, -100000, kEndLunarDay, kEndLunarDay + 1, 10000000, -2147483647 - 1, 2147483647}) {
        EXPECT_FALSE(GregorianToLunar(n).IsValid()) << n;
        EXPECT_EQ(GregorianToLunar(n), LunarDate{}) << n;
    }
    EXPECT_EQ(LunarLine(1850, 1, 1), "");
    EXPECT_EQ(ZodiacLine(2060, 1, 1), "");
}

TEST(SolarTerms, TermDaysAndNames) {
    struct Case { int y, m, d, term; const char* name; };
    const Case cases[] = {
        {2015, 1, 6, 1, "小寒"},  {2015, 1, 20, 2, "大寒"},  {2015, 2, 4, 3, "立春"},
        {2015, 12, 22, 24, "冬至"}, {1995, 8, 23, 16, "处暑"}, {2049, 4, 4, 7, "清明"},
        {2026, 4, 5, 7, "清明"},  {1901, 1, 6, 1, "小寒"},
    };
    for (const Case& c : cases) {
        std::string_view name;
        EXPECT_EQ(SolarTermOn(c.y, c.m, c.d, &name), c.term) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(SolarTermName(c.term), c.name);
    }
    std::string_view untouched = "x";
    // A non-term day returns 0 and leaves *name unchanged.
    EXPECT_EQ(SolarTermOn(2015, 1, 7, &untouched), 0);
    EXPECT_EQ(untouched, "x");
    EXPECT_EQ(SolarTermOn(1995, 8, 21, nullptr), 0);  // the uncorrected byte's day
    // The day after 清明 of 2049 (4 April) is not a term day.
    EXPECT_EQ(SolarTermOn(2049, 4, 5, nullptr), 0);
}

// Each year 1901..2050 has its 24 terms in order, two in every month.
TEST(SolarTerms, EveryYearHasAllTwentyFourInOrder) {
    for (int y = 1901; y <= 2050; ++y) {
        // Term numbers must appear as 1, 2, ... 24 in calendar order; expected ends at 25 once all
        // have been found.
        int expected = 1;
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(y, m); ++d)
                if (const int term = SolarTermOn(y, m, d); term != 0) {
                    ASSERT_EQ(term, expected++) << y << "-" << m << "-" << d;
                }
        ASSERT_EQ(expected, 25) << y;
    }
    // Years and months outside the tables never match, even on a usual term day.
    for (int y : {1900, 2051, 0, -1}) EXPECT_EQ(SolarTermOn(y, 1, 6), 0) << y;
    for (int m : {0, 13, -1}) EXPECT_EQ(SolarTermOn(2015, m, 6), 0) << m;
}

TEST(Names, CharactersAreGb18030) {
    // Compares literals with their expected bytes, so a build that stores the source's Chinese
    // text in another encoding fails here.
    EXPECT_EQ(std::string("年"), "\xC4\xEA");
    EXPECT_EQ(LunarMonthName(1), " \xD5\xFD\xD4\xC2");  // blank, 正, 月
}

TEST(Names, MonthDayAndZodiac) {
    struct Case { int value; const char* text; };
    const Case months[] = {{1, " 正月"}, {2, " 二月"}, {10, " 十月"}, {11, "十一月"}, {12, "十二月"}, {0, ""}, {13, ""}, {-1, ""}};
    for (const Case& c : months) EXPECT_EQ(LunarMonthName(c.value), c.text) << c.value;
    const Case days[] = {{1, "初一"}, {9, "初九"}, {10, "初十"}, {11, "十一"}, {19, "十九"}, {20, "二十"},
                         {21, "廿一"}, {29, "廿九"}, {30, "三十"}, {0, ""}, {31, ""}, {-3, ""}};
    for (const Case& c : days) EXPECT_EQ(LunarDayName(c.value), c.text) << c.value;
    // (year % 12 + 20) % 12 maps 2015 to 7 (羊), 0 to 8 (猴) and -1 to 7.
    const Case zodiac[] = {{1900, "鼠"}, {2015, "羊"}, {2026, "马"}, {2050, "马"}, {4, "鼠"}, {3, "猪"}, {0, "猴"}, {-1, "羊"}};
    for (const Case& c : zodiac) EXPECT_EQ(ZodiacName(c.value), c.text) << c.value;
    EXPECT_EQ(WeekdayName(0), "星期日");
    EXPECT_EQ(WeekdayName(6), "星期六");
    EXPECT_EQ(WeekdayName(7), "");
}

TEST(Names, DateLines) {
    // The two blanks come from the leading blank LunarMonthName gives months 1..10; 十一月 has none.
    EXPECT_EQ(LunarLine(2015, 2, 19), "羊年  正月初一");
    EXPECT_EQ(LunarLine(2014, 12, 22), "马年 十一月初一");
    EXPECT_EQ(LunarLine(2014, 10, 24), "马年  九月初一");
    EXPECT_EQ(DayLine(2015, 2, 19), "2月19日   星期四");
    EXPECT_EQ(ZodiacLine(2015, 2, 19), "【羊年】 正月");
    EXPECT_EQ(ZodiacLine(2015, 1, 20), "【马年】十二月");
    EXPECT_EQ(MonthTitle(2015, 1), "2015年01月");
    EXPECT_EQ(MonthTitle(2015, 9), "2015年09月");
    EXPECT_EQ(MonthTitle(2015, 12), "2015年12月");
    // %4d pads a three-digit year with one blank.
    EXPECT_EQ(MonthTitle(999, 10), " 999年10月");
}

}  // namespace
}  // namespace QVCalendar
