// Festivals and official rest days of the calendar grid, read from
// "holiday.xml" (shipped in the res/ folder of the program directory).
//
// File: root element "holiday" whose children are sections; the section name
// (any case) picks the table, each child of a section is one entry whose
// element name does not matter. Entries carry the attributes "time", "desc"
// and "name" (exact case; others are skipped):
//   SpecialDay    Gregorian fixed-date festival; time MMDD (day = two chars)
//   ChinaHoliday  lunar festival; time MMDD in the lunar calendar (day = rest)
//   RestHoliday   official day off; time MMDD (day = rest); desc = the year;
//                 name = description
//   WestHoliday   floating Western festival; time = month, week, weekday
//                 digits; kept but never consulted by the grid
//   OfficialDays  days off and make-up working days of every year on record:
//                 date = YYYYMMDD, kind = "off" or "work", name = the
//                 holiday; entries with another kind or a date that is not a
//                 real day are skipped
// Readers that know only the first four sections skip OfficialDays; a file
// without it answers rest days from RestHoliday alone, as before.
// Numbers are leading digits (no digits: 0), taken modulo 65536. Keys are
// day * 256 + month (16 bits); a later entry with the same key replaces the
// earlier one, so the rest table holds one year per calendar day. The texts
// are kept as the bytes of the file, which is GB18030 like every text here;
// its XML declaration names that encoding (a file declared UTF-8, or with a
// declaration but no encoding, is parsed as UTF-8 and rejected or garbled).
//
// Thread contract: a HolidayTables value is owned by the calendar data object
// and used on the UI thread; the functions keep no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace QVCalendar {

struct FestivalEntry {
    uint16_t month = 0;
    uint16_t day = 0;
    std::string name;
    std::string desc;
};

struct RestEntry {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    std::string desc;  // from the "name" attribute
};

// What the State Council's arrangement makes of a day.
enum class DayKind : int {
    kNone = 0,  // an ordinary day (or a year without an arrangement on record)
    kOff = 1,   // official day off
    kWork = 2,  // make-up working day (调休上班), often a weekend
};

struct OfficialDay {
    DayKind kind = DayKind::kNone;
    std::string name;  // the holiday it belongs to
};

using FestivalTable = std::unordered_map<uint16_t, FestivalEntry>;
using RestTable = std::unordered_map<uint16_t, RestEntry>;
// Keyed by DateKey (full date).
using OfficialDayTable = std::unordered_map<uint32_t, OfficialDay>;

struct HolidayTables {
    FestivalTable special;    // Gregorian fixed-date festivals
    FestivalTable china;      // lunar festivals
    RestTable rest;           // official rest days, one year per calendar day
    FestivalTable west;       // floating Western festivals
    OfficialDayTable dated;   // days off and working days by full date
};

// Key of a full date in the dated table.
constexpr uint32_t DateKey(int year, int month, int day) {
    return static_cast<uint32_t>(year) * 10000u + static_cast<uint32_t>(month) * 100u + static_cast<uint32_t>(day);
}

// Key of a (month, day) pair in every table.
constexpr uint16_t HolidayKey(int month, int day) {
    return static_cast<uint16_t>(((day & 0xFFFF) << 8) + (month & 0xFFFF));
}

// The file name inside the folder given to LoadHolidays.
inline constexpr const char* kHolidayFileName = "holiday.xml";

// Rebuilds all four tables from folder + "holiday.xml" (folder ends in '/').
// A missing, unreadable or malformed file, or a root other than "holiday",
// leaves every table empty and returns false.
bool LoadHolidays(HolidayTables& tables, const std::string& folder);

// The same from the text of the file.
bool LoadHolidaysFromText(HolidayTables& tables, const std::string& xml);

// Name stored under key, or nullptr.
const std::string* FindFestival(const FestivalTable& table, uint16_t key);

// The kind of the day: the dated table's entry when it has one; otherwise a
// day off when the rest table holds (month, day) of exactly that year.
DayKind KindOfDay(const HolidayTables& tables, int year, int month, int day);

// The dated entry of the day, or nullptr.
const OfficialDay* FindOfficialDay(const HolidayTables& tables, int year, int month, int day);

// 1 when the day is an official day off (KindOfDay is kOff), else 0.
int IsRestDay(const HolidayTables& tables, int year, int month, int day);

}  // namespace QVCalendar
