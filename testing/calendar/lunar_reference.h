// Test and benchmark aid: a slow, literal Gregorian -> lunar conversion that
// walks the month-length tables from lunar New Year 1901 for every date. The
// fast conversion must agree with it on every day it covers.
//
// Thread contract: any thread (pure). Valid for day numbers below the start of
// lunar 2051 (2051-02-11); it has no guard of its own beyond the 1900 tail.
#pragma once

#include <cstdint>

#include "modules/calendar/calendar_tables.h"

namespace QVCalendar::reference {

struct Lunar {
    int year, month, day;
    bool leap;
};

inline int LeapMonthOf(int y) {
    const int i = y - 1901;
    const uint8_t b = kLeapMonthBytes[i / 2];
    return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

// (ordinary length, leap length or 0)
inline void MonthLengths(int y, int m, int& ordinary, int& leapLength) {
    if (y < 1901) {
        ordinary = 30;
        leapLength = 0;
        return;
    }
    const int leap = LeapMonthOf(y);
    int bit = 16 - m;
    if (leap != 0 && m > leap) bit = bit - 1;
    const unsigned word = kLunarMonthWords[y - 1901];
    ordinary = (word & (1u << bit)) ? 30 : 29;
    leapLength = 0;
    if (m == leap) leapLength = (word & (1u << (bit - 1))) ? 30 : 29;
}

inline int YearLength(int y) {
    int total = 0;
    for (int m = 1; m <= 12; ++m) {
        int ordinary, leapLength;
        MonthLengths(y, m, ordinary, leapLength);
        total += ordinary + leapLength;
    }
    return total;
}

inline Lunar GregorianToLunar(int n) {
    if (n < 49) {
        if (n <= 18) return {1900, 11, n + 11, false};
        return {1900, 12, n - 18, false};
    }
    n = n - 49;
    int year = 1901, month = 1;
    while (n >= YearLength(year)) {
        n -= YearLength(year);
        ++year;
    }
    bool inLeap = false;
    for (;;) {
        int ordinary, leapLength;
        MonthLengths(year, month, ordinary, leapLength);
        if (n < ordinary) break;
        n -= ordinary;
        if (month == LeapMonthOf(year)) {
            if (n < leapLength) {
                inLeap = true;
                break;
            }
            n -= leapLength;
        }
        ++month;
    }
    return {year, month, 1 + n, inLeap};
}

}  // namespace QVCalendar::reference
