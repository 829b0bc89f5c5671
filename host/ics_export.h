// iCalendar (RFC 5545) text of whole-day events: what `qvcal --ics` writes.
//
// Every event is an all-day VEVENT (DTSTART and DTEND as DATE values, DTEND
// the day after) with a UID that depends only on the date, the kind and the
// summary, so exporting the same range twice gives the same UIDs and calendar
// programs update events instead of duplicating them. Lines end in CR LF and
// are folded so that no line exceeds 75 octets, never inside a UTF-8
// character.
//
// Thread contract: pure functions. Texts in and out are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvcal {

struct IcsEvent {
  int year = 0;
  int month = 0;
  int day = 0;
  std::string kind;      // UID part and category key: festival, term, off, work, note
  std::string summary;
  std::string description;  // may be empty
  std::string category;     // CATEGORIES value, may be empty
  bool busy = false;        // TRANSP: OPAQUE when busy (working days), TRANSPARENT otherwise
};

// Escapes a TEXT value: backslash, semicolon, comma and newlines.
std::string IcsEscape(const std::string& text);

// One content line, folded at 75 octets (continuation lines start with a
// blank), each physical line ending in CR LF.
std::string IcsFold(const std::string& line);

// The whole VCALENDAR with X-WR-CALNAME = name; `stampUnixSeconds` is the
// DTSTAMP of every event (UTC).
std::string RenderIcs(const std::vector<IcsEvent>& events, const std::string& name, int64_t stampUnixSeconds);

}  // namespace qvcal
