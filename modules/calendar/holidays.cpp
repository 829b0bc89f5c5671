/*
 * Turns the holiday XML, from a file or from text, into a HolidayTables value and answers
 * questions about single days from it. BuildTables first clears the tables and checks the root
 * element. It then routes each section by its case-insensitive name: OfficialDays goes to
 * ReadDatedSection, which keys entries by full date, and the other known sections go to
 * ReadSection, which keys them by month and day. KindOfDay checks the full-date table first and
 * falls back to the rest table only when that table's stored year matches. IsRestDay reduces the
 * answer to 1 or 0. No state is kept outside the tables the caller passes in.
 */
#include "modules/calendar/holidays.h"

#include "QVLib/Xml.h"
#include "modules/calendar/calendar_math.h"

namespace QVCalendar {
namespace {

using QVLib::Xml::XmlNode;

// Folds only ASCII A to Z, so any other byte, including GB18030 text, must match exactly.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // Both strings must end together, so a prefix does not match: "holiday" against "holidays"
    // fails.
    return i == a.size() && b[i] == '\0';
}

// Leading decimal digits as a 16-bit number; anything else ends it.
uint16_t LeadingNumber(const std::string& text, size_t from = 0, size_t count = std::string::npos) {
    // Uses a 32-bit accumulator masked after every digit, so value * 10 cannot overflow. For
    // example "99999" gives 99999 & 0xFFFF = 34463.
    uint32_t value = 0;
    // An npos count reads to the end of the text, and an oversized count is clamped to it. When
    // from is already at or past the end, the loop never runs and the result is 0.
    const size_t end = count == std::string::npos ? text.size() : std::min(text.size(), from + count);
    for (size_t i = from; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<uint32_t>(text[i] - '0')) & 0xFFFF;
    return static_cast<uint16_t>(value);
}

// kDated and kUnknown are never handed to ReadSection by BuildTables.
enum class Section { kSpecial, kWest, kChina, kRest, kDated, kUnknown };

Section SectionOf(const std::string& name) {
    if (EqualsNoCase(name, "SpecialDay")) return Section::kSpecial;
    if (EqualsNoCase(name, "WestHoliday")) return Section::kWest;
    if (EqualsNoCase(name, "ChinaHoliday")) return Section::kChina;
    if (EqualsNoCase(name, "RestHoliday")) return Section::kRest;
    if (EqualsNoCase(name, "OfficialDays")) return Section::kDated;
    return Section::kUnknown;
}

// One OfficialDays entry: date="YYYYMMDD" kind="off|work" name="...".
void ReadDatedSection(HolidayTables& tables, const XmlNode& node) {
    // Every child counts as an entry whatever its element name. Missing attributes stay empty
    // strings.
    for (auto it = node.ChildBegin(); it != node.ChildEnd(); ++it) {
        std::string date, kind, name;
        it->GetAttr("date", date);
        it->GetAttr("kind", kind);
        it->GetAttr("name", name);
        // Requires exactly eight digits, which also keeps std::stoi from throwing. "2026021" and
        // "2026-3-1" are skipped here.
        if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos) continue;
        const int year = std::stoi(date.substr(0, 4));
        const int month = std::stoi(date.substr(4, 2));
        const int day = std::stoi(date.substr(6, 2));
        // Skips impossible days, such as 20260230, and year 0, such as 00000101, before they reach
        // the table.
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) continue;
        OfficialDay entry;
        // Compares kind with exact case, so "OFF" or a missing kind drops the entry through the
        // continue below.
        if (kind == "off") entry.kind = DayKind::kOff;
        else if (kind == "work") entry.kind = DayKind::kWork;
        else continue;
        entry.name = std::move(name);
        // Assigns rather than inserts, so a later entry with the same date replaces the earlier
        // one.
        tables.dated[DateKey(year, month, day)] = std::move(entry);
    }
}

void ReadSection(HolidayTables& tables, Section section, const XmlNode& node) {
    for (auto it = node.ChildBegin(); it != node.ChildEnd(); ++it) {
        std::string time, desc, name;
        // An XML element carries each attribute at most once, so reading them
        // by name gives what a walk in document order would.
        it->GetAttr("time", time);
        it->GetAttr("desc", desc);
        it->GetAttr("name", name);

        // Month: the first two characters. Day: the next two for Gregorian
        // festivals, the rest of the text otherwise.
        const uint16_t month = LeadingNumber(time, 0, 2);
        // A time of two characters or fewer gives day 0: "1" becomes month 1, day 0. SpecialDay
        // reads two day digits, so "1225xyz" becomes 12/25. Other sections read to the end, so
        // "0099999" becomes month 0, day 34463.
        const uint16_t day = time.size() > 2
                                 ? LeadingNumber(time, 2, section == Section::kSpecial ? 2 : std::string::npos)
                                 : 0;
        // Entries without a time get month 0 and day 0, which is key 0, and no real day maps to
        // that key.
        const uint16_t key = HolidayKey(month, day);
        switch (section) {
            case Section::kSpecial:
                // Plain assignment again, so a later entry with the same month and day wins. This
                // is why "腊八" replaces "腊八节".
                tables.special[key] = FestivalEntry{month, day, std::move(name), std::move(desc)};
                break;
            case Section::kChina:
                tables.china[key] = FestivalEntry{month, day, std::move(name), std::move(desc)};
                break;
            case Section::kWest:
                tables.west[key] = FestivalEntry{month, day, std::move(name), std::move(desc)};
                break;
            case Section::kRest:
                // The year is taken from the leading digits of desc, so "2015年" gives 2015. A desc
                // with no digits gives year 0, which KindOfDay never matches.
                tables.rest[key] = RestEntry{LeadingNumber(desc), month, day, std::move(name)};
                break;
            case Section::kDated:
            case Section::kUnknown:
                break;
        }
    }
}

bool BuildTables(HolidayTables& tables, const XmlNode& root, bool parsed) {
    // Resets before any check, so every failure path returns with all five tables empty and none
    // of the previous contents left.
    tables = HolidayTables{};
    // The root name is matched in any case, so "Holiday" passes but "holidays" and "calendar"
    // fail.
    if (!parsed || !root.IsValid() || !EqualsNoCase(root.TagName(), "holiday")) return false;
    for (auto it = root.ChildBegin(); it != root.ChildEnd(); ++it) {
        // Unknown sections are ignored. A section that appears twice adds to the same table, with
        // later keys replacing earlier ones.
        const Section section = SectionOf(it->TagName());
        if (section == Section::kDated) ReadDatedSection(tables, *it);
        else if (section != Section::kUnknown) ReadSection(tables, section, *it);
    }
    // Returns true even when the root has no sections and every table stays empty.
    return true;
}

}  // namespace

bool LoadHolidays(HolidayTables& tables, const std::string& folder) {
    XmlNode root;
    // Joins the folder and file name without inserting a separator, so the folder must already end
    // in one.
    const bool parsed = root.LoadFile(folder + kHolidayFileName) != 0;
    return BuildTables(tables, root, parsed);
}

bool LoadHolidaysFromText(HolidayTables& tables, const std::string& xml) {
    XmlNode root;
    const bool parsed = root.LoadStringA(xml) != 0;
    return BuildTables(tables, root, parsed);
}

// Returns a pointer into the table, which stays usable only until that table is rebuilt or
// cleared.
const std::string* FindFestival(const FestivalTable& table, uint16_t key) {
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second.name;
}

const OfficialDay* FindOfficialDay(const HolidayTables& tables, int year, int month, int day) {
    // Only a rough range check is needed here: a date such as 2026-02-30 is simply not found,
    // because ReadDatedSection stored real days only.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return nullptr;
    const auto it = tables.dated.find(DateKey(year, month, day));
    return it == tables.dated.end() ? nullptr : &it->second;
}

DayKind KindOfDay(const HolidayTables& tables, int year, int month, int day) {
    // A dated entry wins outright, so a make-up working day overrides a rest-table day off on the
    // same date.
    if (const OfficialDay* dated = FindOfficialDay(tables, year, month, day)) return dated->kind;
    const auto it = tables.rest.find(HolidayKey(month, day));
    // The rest table keeps one year per calendar day, so the same month and day in any other year
    // is kNone.
    return (it != tables.rest.end() && it->second.year == year) ? DayKind::kOff : DayKind::kNone;
}

int IsRestDay(const HolidayTables& tables, int year, int month, int day) {
    return KindOfDay(tables, year, month, day) == DayKind::kOff ? 1 : 0;
}

}  // namespace QVCalendar
