// The constellation side of the calendar module, without threads or
// messages: the sign date table and sign list, the detail request URL, the
// parser of the constellation service's reply and the cutting of the detail
// into the lines the panel shows.
//
// Thread contract: any thread; no state.
// Texts are narrow GB18030.
#pragma once

#include <string>

#include "QVLib/Variant.h"

namespace QVCalendar {

// One row of the date table: start and end as month * 100 + day.
struct SignDates {
  int start;
  int end;
  const char* sign;
  const char* image;
};

// One entry of the sign list shown by the panel (index 0..11).
struct SignInfo {
  const char* sign;
  const char* icon;
  const char* range;
  int index;
};

// The first date-table row holding (month, day); null when none does.
const SignDates* SignOfDate(int month, int day);
// The first date-table row of a sign name (compared case-insensitively,
// character by character); null for an unknown sign.
const SignDates* FindSign(const std::string& sign);
// "(MM.DD-MM.DD)" of a row; 摩羯座 ends on 01.20.
std::string SignRange(const SignDates& row);
// The service key of a sign ("aries" ...); empty for an unknown sign.
std::string SignKeyOf(const std::string& sign);
// The sign-list entry; null outside 0..11.
const SignInfo* SignInfoAt(int index);

// "<base>/<key>/<year>-<month>-<day>", no zero padding.
std::string StarDetailUrl(const std::string& base, const std::string& key, int year, int month, int day);

// The six texts of a day's horoscope.
struct StarDetail {
  std::string luckyColour;
  std::string luckyNumber;
  std::string compatibleSign;
  std::string luckyItem;
  std::string aspect;  // empty when the summary has none
  std::string fortune;
};

// Reads the summary between "summary:'" and the next "'" of a reply and cuts
// it at its labels. `spaced` chooses "label : value" over "label:value".
// False, with `detail` untouched, when the summary or a required label is
// missing or the labels are out of order.
bool ParseStarDetail(const std::string& reply, StarDetail& detail, bool spaced);

// The lines of method 6: 0 lucky colour, 1 lucky number, 2 compatible sign,
// 3 lucky item; with an aspect 4 the aspect, 5 empty and the fortune from 6,
// without one the fortune from 5. The fortune is its label (up to and with
// the first ":" or "："), then its text in lines of at most 20 characters
// (UTF-16 units; a surrogate pair is never split).
QVLib::IntStringMap StarDetailLines(const StarDetail& detail);

}  // namespace QVCalendar
