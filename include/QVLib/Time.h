// QVLib::Time::DateTime: the system's date-time value.
//
// One unsigned 64-bit count of 100-nanosecond intervals since
// 1601-01-01 00:00 UTC (the Windows file-time scale), read and written in the
// user's local time. Every reading and every construction from local
// components uses the offset from UTC in force when the call is made
// (daylight saving included), not the one in force at the stored date.
//
// Values that cannot be represented (components out of range such as month
// 13, a Unix time the platform cannot convert or that falls outside years
// 1601 to 30827) give the 1601 epoch, count 0.
//
// Thread contract: a plain value; distinct values on distinct threads freely.
// "Now" is the wall clock of platform/clock.h (fixed in tests).
#pragma once

#include <cstdint>
#include <string>

#include "qv/export.h"

namespace QVLib::Time {

class QV_EXPORT DateTime {
 public:
  // The current time.
  DateTime();
  // A local time.
  DateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
           uint16_t second = 0, uint16_t millisecond = 0);
  // A Unix time (seconds since 1970-01-01 UTC), split into local components
  // with the zone rules of that date; milliseconds 0.
  DateTime(int64_t unixTime);
  // The stored count itself.
  DateTime(uint64_t fileTime);
  // int64_t and uint64_t are long here; these take the long long spellings
  // (SQLite's integers, literals with LL/ULL) without ambiguity.
  DateTime(long long unixTime) : DateTime(static_cast<int64_t>(unixTime)) {}
  DateTime(unsigned long long fileTime) : DateTime(static_cast<uint64_t>(fileTime)) {}
  DateTime(const DateTime& other) = default;
  DateTime& operator=(const DateTime& other) = default;
  DateTime& operator=(uint64_t fileTime);
  DateTime& operator=(unsigned long long fileTime) { return *this = static_cast<uint64_t>(fileTime); }

  static DateTime Now();
  static DateTime FromFileTime(uint64_t fileTime);
  uint64_t ToFileTime() const { return (static_cast<uint64_t>(high_) << 32) | low_; }

  // Local components.
  uint16_t GetYear() const;
  uint16_t GetMonth() const;
  uint16_t GetDay() const;
  uint16_t GetHour() const;
  uint16_t GetMinute() const;
  uint16_t GetSecond() const;
  uint16_t GetMillisecond() const;

  // 1 when both fall on the same local calendar day, 0 otherwise.
  int IsSameDate(const DateTime& other) const;

  // Text forms, for 3 May 2014 07:05:09.045 local:
  std::string GetShortFormat() const;        // 07:05:09
  std::string GetFullShortFormat() const;    // 07:05:09.045
  std::string GetLongFormat() const;         // 2014-5-3 07:05:09
  std::string GetFullLongFormat() const;     // 2014-5-3 07:05:09.045
  std::string GetFormatWithoutYear() const;  // 5-3 07:05:09
  std::string GetCommonFormat() const;       // 201453 (no separators, no padding)

 private:
  void Set(uint64_t count) {
    low_ = static_cast<uint32_t>(count);
    high_ = static_cast<uint32_t>(count >> 32);
  }

  uint32_t low_ = 0;
  uint32_t high_ = 0;
};

}  // namespace QVLib::Time
