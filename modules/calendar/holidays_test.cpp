/*
 * Tests holiday loading and day lookups, first on inline XML documents and then on the holiday.xml
 * installed beside the test binary. The inline cases fix the parsing rules: section and attribute
 * case, leading-digit time fields, later entries replacing earlier ones, and bad documents
 * emptying every table. The ShippedHolidays fixture loads the installed file once per test from
 * QV_TEST_BIN_DIR. Its tests then check the 2026 rest days, every year on record, month-grid
 * cells, festival cell text, and that the installed copy matches the source copy.
 */
#include "modules/calendar/holidays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

#include "calendar/CalendarCell.h"
#include "modules/calendar/calendar_math.h"
#include "modules/calendar/month_grid.h"
#include "testing/test_util.h"

namespace QVCalendar {
namespace {

// An unset variable gives an empty string, so paths built from it become relative to the working
// directory.
std::string EnvDir(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value) + "/";
}

// Looks names up through the same key function the loader uses, so tests never spell out raw keys.
const std::string* Name(const FestivalTable& table, int month, int day) {
    return FindFestival(table, HolidayKey(month, day));
}

// Covers several loader rules at once: section names in any case, attribute names in exact case,
// any attribute order, and later entries replacing earlier ones.
TEST(Holidays, SectionsAnyCaseAttributesExactCaseLaterEntryWins) {
    HolidayTables t;
    ASSERT_TRUE(LoadHolidaysFromText(t, R"(<?xml version="1.0" encoding="GB18030"?>
<Holiday>
  <specialday>
    <day time="0101" name="元旦" desc="新年第一天"/>
    <x desc="d" name="妇女节" time="0308"/>
    <day Time="0501" name="大写属性"/>
    <day time="0601" NAME="儿童节"/>
    <day name="无日期"/>
  </specialday>
  <CHINAHOLIDAY><a time="0101" name="春节"/><a time="1208" name="腊八节"/><a time="1208" name="腊八"/></CHINAHOLIDAY>
  <RestHoliday>
    <d time="1001" desc="2014" name="国庆节"/>
    <d time="1001" desc="2015年" name="国庆节"/>
    <d time="0101" desc="2015"/>
  </RestHoliday>
  <WestHoliday><w time="0520" name="母亲节"/></WestHoliday>
  <Other><d time="0202" name="unknown section"/></Other>
</Holiday>)"));

    ASSERT_NE(Name(t.special, 1, 1), nullptr);
    EXPECT_EQ(*Name(t.special, 1, 1), "元旦");
    EXPECT_EQ(t.special.at(HolidayKey(1, 1)).desc, "新年第一天");
    EXPECT_EQ(*Name(t.special, 3, 8), "妇女节");      // attribute order does not matter
    EXPECT_EQ(Name(t.special, 5, 1), nullptr);         // "Time" is not "time"
    ASSERT_NE(Name(t.special, 6, 1), nullptr);         // "NAME" is not "name"
    EXPECT_EQ(*Name(t.special, 6, 1), "");
    // An entry without a time lands at key 0, so the test reaches it through FindFestival
    // directly.
    EXPECT_EQ(*FindFestival(t.special, 0), "无日期");  // no time: key 0, which no day has
    EXPECT_EQ(*Name(t.china, 1, 1), "春节");
    EXPECT_EQ(*Name(t.china, 12, 8), "腊八");          // later wins
    EXPECT_EQ(t.china.size(), 2u);
    EXPECT_EQ(t.west.size(), 1u);
    EXPECT_EQ(Name(t.special, 2, 2), nullptr);

    // The second 10-01 entry, with year 2015 from "2015年", replaces the 2014 one, so 2014-10-01 is
    // no longer a rest day.
    EXPECT_EQ(IsRestDay(t, 2014, 10, 1), 0);  // replaced by the 2015 entry
    EXPECT_EQ(IsRestDay(t, 2015, 10, 1), 1);
    EXPECT_EQ(IsRestDay(t, 2015, 1, 1), 1);
    EXPECT_EQ(IsRestDay(t, 2015, 1, 2), 0);
    EXPECT_EQ(t.rest.at(HolidayKey(10, 1)).desc, "国庆节");
}

TEST(Holidays, TimeFieldsAreLeadingDigits) {
    HolidayTables t;
    ASSERT_TRUE(LoadHolidaysFromText(t, R"(<holiday>
  <SpecialDay>
    <d time="1" name="short"/>
    <d time="ab12" name="letters"/>
    <d time="1225xyz" name="trailing"/>
    <d time="" name="empty"/>
  </SpecialDay>
  <ChinaHoliday><d time="1215" name="rest of text"/><d time="0099999" name="big"/></ChinaHoliday>
  <RestHoliday><d time="0503" desc="next year" name="no year"/></RestHoliday>
</holiday>)"));
    // A time of "1" is too short for a day, giving month 1, day 0. "ab12" has no leading digits
    // for the month, giving 0, while its day digits "12" still read as 12.
    EXPECT_EQ(t.special.at(HolidayKey(1, 0)).name, "short");
    EXPECT_EQ(t.special.at(HolidayKey(0, 12)).name, "letters");
    EXPECT_EQ(t.special.at(HolidayKey(12, 25)).name, "trailing");
    EXPECT_EQ(t.special.at(0).name, "empty");
    EXPECT_EQ(t.china.at(HolidayKey(12, 15)).name, "rest of text");
    // Seven characters in a lunar section leave "099999" for the day, and 99999 wraps to 34463.
    EXPECT_EQ(t.china.at(HolidayKey(0, 99999 & 0xFFFF)).day, 99999 & 0xFFFF);
    EXPECT_EQ(t.rest.at(HolidayKey(5, 3)).year, 0);
    // "next year" has no digits, giving year 0, so the entry exists but no real year ever matches
    // it.
    EXPECT_EQ(IsRestDay(t, 2015, 5, 3), 0);
}

// Each document must fail: empty text, non-XML text, an unclosed element, the wrong root name, a
// comment-only file, or a duplicated attribute that the XML parser rejects.
TEST(Holidays, BadDocumentsLeaveEveryTableEmpty) {
    const char* documents[] = {
        "",
        "not xml at all",
        "<holiday><SpecialDay><d time=\"0101\" name=\"x\"></SpecialDay></holiday>",  // unclosed
        "<calendar><SpecialDay><d time=\"0101\" name=\"x\"/></SpecialDay></calendar>",
        "<holidays><SpecialDay><d time=\"0101\" name=\"x\"/></SpecialDay></holidays>",
        "<?xml version=\"1.0\"?><!-- only a comment -->",
        "<holiday><SpecialDay><d time=\"0101\" time=\"0202\" name=\"x\"/></SpecialDay></holiday>",
    };
    for (const char* doc : documents) {
        HolidayTables t;
        // Seeds stale entries so the test can show that a failed load still clears old contents.
        t.special[HolidayKey(1, 1)] = FestivalEntry{1, 1, "old", ""};
        t.rest[HolidayKey(1, 1)] = RestEntry{2015, 1, 1, "old"};
        EXPECT_FALSE(LoadHolidaysFromText(t, doc)) << doc;
        EXPECT_TRUE(t.special.empty() && t.china.empty() && t.rest.empty() && t.west.empty()) << doc;
    }
    HolidayTables t;
    // A missing folder takes the file-load path and must also return false with empty tables.
    EXPECT_FALSE(LoadHolidays(t, EnvDir("QV_TEST_TMP") + "no-such-folder/"));
    EXPECT_TRUE(t.special.empty());
}

// Checks that the full-date table overrides the one-year rest table, and that malformed dated
// entries are skipped.
TEST(Holidays, OfficialDaysByFullDateWinOverTheOneYearRestTable) {
    HolidayTables t;
    ASSERT_TRUE(LoadHolidaysFromText(t, R"(<holiday>
  <RestHoliday><d time="1001" desc="2015" name="国庆节"/><d time="0214" desc="2026" name="春节"/></RestHoliday>
  <officialdays>
    <d date="20141001" kind="off" name="国庆节"/>
    <d date="20150101" kind="off" name="元旦"/>
    <d date="20260214" kind="work" name="春节"/>
    <d date="20260230" kind="off" name="no such day"/>
    <d date="2026021" kind="off" name="short"/>
    <d date="2026-3-1" kind="off" name="dashes"/>
    <d date="20260301" kind="OFF" name="kind is exact"/>
    <d date="20260302" name="no kind"/>
    <d Date="20260303" kind="off" name="attribute case"/>
  </officialdays>
</holiday>)"));
    struct Case { int y, m, d; DayKind kind; const char* name; };
    // The dated table's 2014 entry and the rest table's 2015 entry cover 10-01 together. Each
    // 2026-03 day is dropped for one reason: dashes, an exact-case kind, a missing kind, or "Date"
    // spelled in the wrong case.
    const Case cases[] = {
        {2014, 10, 1, DayKind::kOff, "国庆节"},   // both years: the dated table knows 2014
        {2015, 10, 1, DayKind::kOff, nullptr},    // the rest table still answers for 2015
        {2015, 1, 1, DayKind::kOff, "元旦"},
        {2026, 2, 14, DayKind::kWork, "春节"},    // a working day, though the rest table says off
        {2016, 10, 1, DayKind::kNone, nullptr},   // no data for the year: an ordinary day
        {2026, 3, 1, DayKind::kNone, nullptr},
        {2026, 3, 2, DayKind::kNone, nullptr},
        {2026, 3, 3, DayKind::kNone, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOfDay(t, c.y, c.m, c.d), c.kind) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(IsRestDay(t, c.y, c.m, c.d), c.kind == DayKind::kOff ? 1 : 0) << c.y << "-" << c.m << "-" << c.d;
        const OfficialDay* dated = FindOfficialDay(t, c.y, c.m, c.d);
        if (c.name == nullptr) {
            EXPECT_EQ(dated, nullptr) << c.y << "-" << c.m << "-" << c.d;
        } else {
            ASSERT_NE(dated, nullptr) << c.y << "-" << c.m << "-" << c.d;
            EXPECT_EQ(dated->name, c.name);
        }
    }
    // Only 20141001, 20150101 and 20260214 survive parsing, which makes three entries.
    EXPECT_EQ(t.dated.size(), 3u);
    // Month 0 must be rejected by the range check and not looked up.
    EXPECT_EQ(FindOfficialDay(t, 2026, 0, 0), nullptr);
}

// The shipped file, as the module finds it beside the program.
class ShippedHolidays : public ::testing::Test {
 protected:
    // Each test fails at SetUp when the installed file is missing or has the wrong root.
    void SetUp() override {
        const std::string res = EnvDir("QV_TEST_BIN_DIR") + "res/";
        ASSERT_TRUE(LoadHolidays(tables, res)) << res;
    }
    HolidayTables tables;
};

TEST_F(ShippedHolidays, RestDaysOf2026) {
    struct Range { int month, from, to; };
    // Lists inclusive ranges of 2026 days off. Day 31 of short months is also probed and must give
    // 0.
    const Range rest[] = {{1, 1, 3}, {2, 15, 23}, {4, 4, 6}, {5, 1, 5}, {6, 19, 21}, {9, 25, 27}, {10, 1, 7}};
    int count = 0;
    for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= 31; ++d) {
            bool expected = false;
            for (const Range& r : rest) expected = expected || (r.month == m && d >= r.from && d <= r.to);
            EXPECT_EQ(IsRestDay(tables, 2026, m, d), expected ? 1 : 0) << "2026-" << m << "-" << d;
            EXPECT_EQ(IsRestDay(tables, 2027, m, d), 0) << "2027-" << m << "-" << d;  // no arrangement yet
            count += expected;
        }
    }
    // The ranges add up to 3 + 9 + 3 + 5 + 3 + 3 + 7 = 33 days.
    EXPECT_EQ(count, 33);
    // Make-up working days are not days off.
    for (auto [m, d] : {std::pair{1, 4}, std::pair{2, 14}, std::pair{2, 28}, std::pair{5, 9}, std::pair{9, 20}, std::pair{10, 10}})
        EXPECT_EQ(IsRestDay(tables, 2026, m, d), 0) << m << "-" << d;
}

// Each year from 2004 to 2026 must have at least 20 days off and 3 working days. Every day of 2027
// must be kNone, so no other year's data leaks in through the rest table.
TEST_F(ShippedHolidays, EveryYearOnRecordHasDaysOffAndWorkingDays) {
    // The arrangements on record run from 2004; the next year is not
    // published yet and must show no days off rather than another year's.
    for (int year = 2004; year <= 2026; ++year) {
        int off = 0, work = 0;
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(year, m); ++d) {
                off += KindOfDay(tables, year, m, d) == DayKind::kOff;
                work += KindOfDay(tables, year, m, d) == DayKind::kWork;
            }
        EXPECT_GE(off, 20) << year;
        EXPECT_GE(work, 3) << year;
    }
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= DaysInMonth(2027, m); ++d)
            EXPECT_EQ(KindOfDay(tables, 2027, m, d), DayKind::kNone) << "2027-" << m << "-" << d;
    struct Case { int y, m, d; DayKind kind; };
    const Case cases[] = {
        {2014, 10, 1, DayKind::kOff},  {2008, 8, 8, DayKind::kNone}, {2015, 9, 3, DayKind::kOff},
        {2015, 9, 6, DayKind::kWork},  {2026, 2, 14, DayKind::kWork}, {2026, 1, 4, DayKind::kWork},
        {2020, 1, 31, DayKind::kOff},  {2026, 2, 15, DayKind::kOff},
    };
    for (const Case& c : cases) EXPECT_EQ(KindOfDay(tables, c.y, c.m, c.d), c.kind) << c.y << "-" << c.m << "-" << c.d;

    // The grid carries the kind in its cells: February 2026.
    std::array<CalendarCell, kGridCells> grid;
    // The grid cells must carry the same rest and work flags that KindOfDay gives for their own
    // dates, including the days shown from neighbouring months.
    FillMonthGrid(grid, &tables, 2026, 2);
    for (const CalendarCell& cell : grid) {
        const DayKind kind = KindOfDay(tables, cell.year, cell.month, cell.day);
        EXPECT_EQ(cell.rest, kind == DayKind::kOff ? 1 : 0) << cell.month << "-" << cell.day;
        EXPECT_EQ(cell.work, kind == DayKind::kWork ? 1 : 0) << cell.month << "-" << cell.day;
    }
    // Cell 13 holding the 14th means the grid starts with 1 February in cell 0, and that day is a
    // make-up working day.
    EXPECT_EQ(grid[13].day, 14);
    EXPECT_EQ(grid[13].work, 1);

    // A reader that knows only RestHoliday still finds the latest year's days off.
    HolidayTables old = tables;
    // With the dated table cleared, the lookups fall back to RestHoliday alone, which must still
    // give the same 2026 days off.
    old.dated.clear();
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= DaysInMonth(2026, m); ++d)
            EXPECT_EQ(IsRestDay(old, 2026, m, d), IsRestDay(tables, 2026, m, d)) << "2026-" << m << "-" << d;
}

// CellText returns 1 when it shows a festival name, and the rest column checks IsRestDay for the
// same date.
TEST_F(ShippedHolidays, FestivalsAppearOnTheirDays) {
    struct Case { int y, m, d; const char* text; int festival, rest; };
    const Case cases[] = {
        {2026, 1, 1, "元旦", 1, 1},     {2026, 2, 17, "春节", 1, 1},   {2026, 3, 3, "元宵节", 1, 0},
        {2026, 3, 8, "妇女节", 1, 0},   {2026, 4, 5, "清明", 1, 1},    {2026, 6, 19, "端午节", 1, 1},
        {2026, 8, 19, "七夕节", 1, 0},  {2026, 9, 25, "中秋节", 1, 1}, {2026, 10, 1, "国庆节", 1, 1},
        {2026, 10, 18, "重阳节", 1, 0}, {2026, 12, 25, "圣诞节", 1, 0}, {2027, 2, 5, "除夕", 1, 0},
        {2026, 3, 15, "廿七", 0, 0},  // 消费者权益日 is too long for a cell
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(CellText(&tables, c.y, c.m, c.d, text), c.festival) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(text, c.text) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(IsRestDay(tables, c.y, c.m, c.d), c.rest) << c.y << "-" << c.m << "-" << c.d;
    }
    ASSERT_NE(Name(tables.special, 3, 15), nullptr);
    // The 3-15 festival is stored and is longer than six bytes, yet the case above expects the
    // cell to show the lunar day instead.
    EXPECT_GT(Name(tables.special, 3, 15)->size(), 6u);
}

// Every entry of a table as one sorted line, so two tables compare by content.
std::vector<std::string> Lines(const FestivalTable& t) {
    // Renders every field, including the key, so a mismatch in any one of them shows up.
    std::vector<std::string> out;
    for (const auto& [key, e] : t)
        out.push_back(std::to_string(key) + " " + std::to_string(e.month) + "-" + std::to_string(e.day) + " " + e.name + "|" + e.desc);
    // Sorting is needed because unordered_map iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::string> Lines(const RestTable& t) {
    std::vector<std::string> out;
    for (const auto& [key, e] : t)
        out.push_back(std::to_string(key) + " " + std::to_string(e.year) + "-" + std::to_string(e.month) + "-" +
                      std::to_string(e.day) + " " + e.desc);
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::string> Lines(const OfficialDayTable& t) {
    std::vector<std::string> out;
    for (const auto& [key, e] : t) out.push_back(std::to_string(key) + " " + std::to_string(static_cast<int>(e.kind)) + " " + e.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Compares the raw bytes first and then the parsed tables, so both an install-step copy error and
// a loader difference are caught.
TEST_F(ShippedHolidays, InstalledCopyMatchesTheSource) {
    const std::string source_dir = EnvDir("QV_TEST_SOURCE_DIR") + "data/res/";
    EXPECT_EQ(qvtest::Slurp(EnvDir("QV_TEST_BIN_DIR") + "res/holiday.xml"), qvtest::Slurp(source_dir + "holiday.xml"));
    HolidayTables source;
    ASSERT_TRUE(LoadHolidays(source, source_dir));
    EXPECT_FALSE(source.special.empty());
    EXPECT_EQ(Lines(source.special), Lines(tables.special));
    EXPECT_EQ(Lines(source.china), Lines(tables.china));
    EXPECT_EQ(Lines(source.rest), Lines(tables.rest));
    EXPECT_EQ(Lines(source.west), Lines(tables.west));
    EXPECT_EQ(Lines(source.dated), Lines(tables.dated));
}

}  // namespace
}  // namespace QVCalendar
