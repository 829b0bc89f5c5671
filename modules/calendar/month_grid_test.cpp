#include "modules/calendar/month_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "modules/calendar/calendar_math.h"

namespace QVCalendar {
namespace {

using Grid = std::array<CalendarCell, kGridCells>;

void AddFestival(FestivalTable& table, int month, int day, const std::string& name) {
    table[HolidayKey(month, day)] = FestivalEntry{static_cast<uint16_t>(month), static_cast<uint16_t>(day), name, ""};
}

TEST(MonthGrid, February2015FillsFourRowsThenMarch) {
    Grid grid;
    FillMonthGrid(grid, nullptr, 2015, 2);
    for (int k = 0; k < kGridCells; ++k) {
        const CalendarCell& cell = grid[k];
        if (k < 28) {
            EXPECT_EQ(cell.month, 2) << k;
            EXPECT_EQ(cell.day, k + 1) << k;
        } else {
            EXPECT_EQ(cell.month, 3) << k;
            EXPECT_EQ(cell.day, k - 27) << k;
        }
        EXPECT_EQ(cell.year, 2015);
        EXPECT_EQ(cell.rest, 0);
    }
    // Lunar New Year 2015 falls on the term 雨水, which the cell shows.
    EXPECT_EQ(grid[18].text, "雨水");
    EXPECT_EQ(grid[18].festival, 1);
    EXPECT_EQ(grid[19].text, "初二");
    EXPECT_EQ(grid[19].festival, 0);
    EXPECT_EQ(grid[3].text, "立春");
    EXPECT_EQ(grid[3].festival, 1);
    EXPECT_EQ(grid[0].text, "十三");  // 2015-02-01 = lunar 2014-12-13
}

TEST(MonthGrid, AdjacentMonthsAcrossYearEnds) {
    Grid grid;
    FillMonthGrid(grid, nullptr, 2015, 1);  // 1 January 2015 is a Thursday
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(grid[k].year, 2014);
        EXPECT_EQ(grid[k].month, 12);
        EXPECT_EQ(grid[k].day, 28 + k);
    }
    EXPECT_EQ(grid[4].year, 2015);
    EXPECT_EQ(grid[4].day, 1);

    FillMonthGrid(grid, nullptr, 2014, 12);  // 1 December 2014 is a Monday, 31 days
    EXPECT_EQ(grid[0].month, 11);
    EXPECT_EQ(grid[0].day, 30);
    EXPECT_EQ(grid[31].day, 31);
    EXPECT_EQ(grid[32].year, 2015);
    EXPECT_EQ(grid[32].month, 1);
    EXPECT_EQ(grid[41].day, 10);
}

// Every month of 1901..2050, including the table edges, gives real dates with
// a text on every cell that has a lunar date.
TEST(MonthGrid, EveryMonthOfTheRangeIsComplete) {
    Grid grid;
    for (int y = 1901; y <= 2050; ++y) {
        for (int m = 1; m <= 12; ++m) {
            FillMonthGrid(grid, nullptr, y, m);
            int previous = DayNumber(grid[0].year, grid[0].month, grid[0].day);
            ASSERT_EQ(grid[DayOfWeek(y, m, 1)].day, 1);
            for (int k = 0; k < kGridCells; ++k) {
                const CalendarCell& cell = grid[k];
                ASSERT_TRUE(cell.day >= 1 && cell.day <= DaysInMonth(cell.year, cell.month)) << y << "-" << m << " " << k;
                if (k > 0) {
                    ASSERT_EQ(DayNumber(cell.year, cell.month, cell.day), ++previous) << y << "-" << m << " " << k;
                }
                ASSERT_FALSE(cell.text.empty()) << y << "-" << m << " " << k;
            }
        }
    }
    FillMonthGrid(grid, nullptr, 1901, 1);  // starts in December 1900: lunar 1900-11
    EXPECT_EQ(grid[0].day, 30);
    EXPECT_EQ(grid[0].text, "初九");
    FillMonthGrid(grid, nullptr, 2050, 12);  // ends in January 2051, still lunar 2050
    EXPECT_EQ(grid[41].year, 2051);
}

TEST(MonthGrid, MonthsOutsideTheCalendarLeaveCellsCleared) {
    Grid grid;
    for (auto [y, m] : {std::pair{2015, 0}, std::pair{2015, 13}, std::pair{0, 5}, std::pair{70000, 5}, std::pair{-1, 1}}) {
        FillMonthGrid(grid, nullptr, 2015, 2);
        FillMonthGrid(grid, nullptr, y, m);
        for (const CalendarCell& cell : grid) {
            EXPECT_EQ(cell.day, 0);
            EXPECT_TRUE(cell.text.empty());
        }
    }
}

TEST(MonthGrid, RestFlagOnlyForTheEntryYearAndSpareUntouched) {
    HolidayTables tables;
    tables.rest[HolidayKey(10, 1)] = RestEntry{2015, 10, 1, "国庆节"};
    Grid grid;
    for (CalendarCell& cell : grid) cell.spare = "keep";
    FillMonthGrid(grid, &tables, 2015, 10);  // 1 October 2015 is a Thursday
    EXPECT_EQ(grid[4].day, 1);
    EXPECT_EQ(grid[4].rest, 1);
    EXPECT_EQ(grid[5].rest, 0);
    EXPECT_EQ(grid[0].spare, "keep");
    FillMonthGrid(grid, &tables, 2014, 10);
    for (const CalendarCell& cell : grid) EXPECT_EQ(cell.rest, 0);
}

TEST(CellText, PriorityAndNameLengths) {
    HolidayTables tables;
    AddFestival(tables.special, 10, 1, "国庆节");
    AddFestival(tables.special, 3, 15, "消费者权益日");  // 12 bytes: never in a cell
    AddFestival(tables.special, 2, 20, "二十日");        // beats the lunar day
    AddFestival(tables.china, 1, 1, "春节");
    AddFestival(tables.china, 1, 15, "元宵节");
    AddFestival(tables.china, 5, 5, "端午节");
    AddFestival(tables.china, 7, 7, "七夕情人节");    // 10 bytes
    AddFestival(tables.china, 2, 17, "二月十七节");   // 10 bytes, falls on 清明 2015
    AddFestival(tables.china, 12, 8, "");             // no name: names nothing

    struct Case { int y, m, d; const char* text; int festival; };
    const Case cases[] = {
        {2015, 10, 1, "国庆节", 1},
        {2015, 3, 15, "廿五", 0},         // long Gregorian name ignored
        {2015, 2, 20, "二十日", 1},       // Gregorian before lunar
        {2016, 2, 8, "春节", 1},
        {2015, 2, 19, "春节", 1},         // lunar festival before the term 雨水
        {2015, 3, 5, "元宵节", 1},
        {2013, 6, 12, "端午节", 1},
        {2015, 8, 20, "初七", 0},         // long lunar name on an ordinary day
        {2015, 4, 5, "二月十七节", 1},    // long lunar name replaces the term
        {2015, 12, 22, "冬至", 1},
        {2015, 1, 27, "初八", 0},         // nameless lunar entry
        {2015, 3, 20, " 二月", 0},        // first lunar day shows the month
        {2014, 12, 22, "冬至", 1},        // a term beats the month name
        {2014, 12, 23, "初二", 0},
    };
    for (const Case& c : cases) {
        std::string text = "stale";
        EXPECT_EQ(CellText(&tables, c.y, c.m, c.d, text), c.festival) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(text, c.text) << c.y << "-" << c.m << "-" << c.d;
    }
}

// A festival shows once a year: not again in a leap month, and New Year's Eve
// (keyed 12-30) on the last day of the year even when the 12th month is short.
TEST(CellText, LeapMonthsAndNewYearsEve) {
    HolidayTables tables;
    AddFestival(tables.china, 9, 9, "重阳节");
    AddFestival(tables.china, 12, 30, "除夕");
    struct Case { int y, m, d; const char* text; int festival; };
    const Case cases[] = {
        {2014, 10, 2, "重阳节", 1},   // lunar 9-9
        {2014, 11, 1, "初九", 0},     // leap 9-9
        {2015, 2, 18, "除夕", 1},     // lunar 2014-12-30
        {2027, 2, 5, "除夕", 1},      // lunar 2026-12-29, last day of the year
        {2011, 2, 1, "廿九", 0},      // lunar 2010-12-29, a 30-day month
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(CellText(&tables, c.y, c.m, c.d, text), c.festival) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(text, c.text) << c.y << "-" << c.m << "-" << c.d;
    }
}

// Term names need no set-up: a month shown before "today" still names them.
TEST(CellText, WithoutHolidayTables) {
    std::string text;
    EXPECT_EQ(CellText(nullptr, 2015, 1, 6, text), 1);
    EXPECT_EQ(text, "小寒");
    EXPECT_EQ(CellText(nullptr, 2015, 2, 19, text), 1);
    EXPECT_EQ(text, "雨水");
    EXPECT_EQ(CellText(nullptr, 2015, 2, 20, text), 0);
    EXPECT_EQ(text, "初二");
    // No lunar date outside the tables; a Gregorian festival still shows.
    EXPECT_EQ(CellText(nullptr, 2060, 1, 1, text), 0);
    EXPECT_EQ(text, "");
    HolidayTables tables;
    AddFestival(tables.special, 1, 1, "元旦");
    EXPECT_EQ(CellText(&tables, 2060, 1, 1, text), 1);
    EXPECT_EQ(text, "元旦");
}

}  // namespace
}  // namespace QVCalendar
