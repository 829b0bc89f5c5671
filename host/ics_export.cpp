/*
 * Builds iCalendar text for whole-day events. IcsEscape makes TEXT values safe, and IcsFold turns
 * each content line into CR LF-ended physical lines. The helpers Date, NextDate and UtcStamp
 * format the DATE and UTC date-time values. RenderIcs calls them in a fixed order: the calendar
 * header lines first, then one VEVENT block per event, then the closing line.
 */
#include "host/ics_export.h"

#include <cstdio>

#include "modules/calendar/calendar_math.h"

namespace qvcal {
namespace {

// The limit counts octets without the CR LF.
constexpr size_t kMaxLineOctets = 75;

// UTF-8 bytes of the form 10xxxxxx never start a character.
bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// 64-bit FNV-1a: a stable digest of a summary for the UID.
uint64_t Digest(const std::string& text) {
  // The FNV-1a offset basis; the multiplier below is the 64-bit FNV prime.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Date(int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  return text;
}

// Rolls over month and year, e.g. 2024-02-29 gives 20240301 and 2023-12-31 gives 20240101.
std::string NextDate(int year, int month, int day) {
  if (++day > QVCalendar::DaysInMonth(year, month)) {
    day = 1;
    if (++month > 12) month = 1, ++year;
  }
  return Date(year, month, day);
}

// Unix seconds as a UTC date-time "YYYYMMDDTHHMMSSZ".
std::string UtcStamp(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  // Floors negative times, e.g. -1 gives days -1 and rest 86399, one second before midnight.
  if (rest < 0) rest += 86400, --days;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // For seconds 0: doe 135080, yoe 369, doy 306, mp 10, giving day 1, month 1 and year 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February of the next year, hence the
  // +1 below.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char time[32];
  std::snprintf(time, sizeof time, "T%02lld%02lld%02lldZ", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return Date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)) + time;
}

}  // namespace

std::string IcsEscape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      // The CR is dropped, so the LF that follows writes the single \n.
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one line break
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      // Other control characters are not allowed in a TEXT value.
    } else {
      out += c;
    }
  }
  return out;
}

std::string IcsFold(const std::string& line) {
  std::string out;
  size_t start = 0;
  // 100 ASCII bytes fold into 75 bytes, then CR LF, a blank and the other 25.
  size_t limit = kMaxLineOctets;  // the first line; continuations lose one to the blank
  while (line.size() - start > limit) {
    size_t cut = start + limit;
    while (cut > start && IsContinuationByte(static_cast<unsigned char>(line[cut]))) --cut;
    // When every byte back to start is a continuation byte, stepping back would give an empty
    // piece.
    if (cut == start) cut = start + limit;  // not UTF-8: cut anyway rather than loop
    out.append(line, start, cut - start);
    out += "\r\n ";
    start = cut;
    limit = kMaxLineOctets - 1;
  }
  out.append(line, start, std::string::npos);
  out += "\r\n";
  return out;
}

std::string RenderIcs(const std::vector<IcsEvent>& events, const std::string& name, int64_t stampUnixSeconds) {
  const std::string stamp = UtcStamp(stampUnixSeconds);
  std::string out;
  for (const char* line : {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Qelvan//qvcal//ZH", "CALSCALE:GREGORIAN",
                           "METHOD:PUBLISH"})
    out += IcsFold(line);
  out += IcsFold("X-WR-CALNAME:" + IcsEscape(name));
  out += IcsFold("X-WR-TIMEZONE:Asia/Shanghai");
  for (const IcsEvent& e : events) {
    const std::string date = Date(e.year, e.month, e.day);
    char uid[96];
    // The UID depends only on the date, the kind and the summary digest, so exporting again
    // repeats it.
    std::snprintf(uid, sizeof uid, "%s-%s-%016llx@qvcal.qelvan", date.c_str(), e.kind.c_str(),
                  static_cast<unsigned long long>(Digest(e.summary)));
    out += IcsFold("BEGIN:VEVENT");
    out += IcsFold(std::string("UID:") + uid);
    out += IcsFold("DTSTAMP:" + stamp);
    out += IcsFold("DTSTART;VALUE=DATE:" + date);
    // DTEND is exclusive, so a one-day event ends on the next day.
    out += IcsFold("DTEND;VALUE=DATE:" + NextDate(e.year, e.month, e.day));
    out += IcsFold("SUMMARY:" + IcsEscape(e.summary));
    if (!e.description.empty()) out += IcsFold("DESCRIPTION:" + IcsEscape(e.description));
    if (!e.category.empty()) out += IcsFold("CATEGORIES:" + IcsEscape(e.category));
    out += IcsFold(e.busy ? "TRANSP:OPAQUE" : "TRANSP:TRANSPARENT");
    out += IcsFold("END:VEVENT");
  }
  out += IcsFold("END:VCALENDAR");
  return out;
}

}  // namespace qvcal
