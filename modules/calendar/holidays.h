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

using FestivalTable = std::unordered_map<uint16_t, FestivalEntry>;
using RestTable = std::unordered_map<uint16_t, RestEntry>;

struct HolidayTables {
    FestivalTable special;  // Gregorian fixed-date festivals
    FestivalTable china;    // lunar festivals
    RestTable rest;         // official rest days
    FestivalTable west;     // floating Western festivals
};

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

// 1 when the rest table holds an entry for (month, day) of exactly that year.
int IsRestDay(const HolidayTables& tables, int year, int month, int day);

}  // namespace QVCalendar
