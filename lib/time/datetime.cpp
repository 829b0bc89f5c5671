/*
 * Converts between local calendar components, Unix seconds and a stored count of 100-nanosecond
 * ticks since 1601-01-01 UTC. Calendar conversions go through a day count from 1970-01-01 in the
 * proleptic Gregorian calendar. Local and UTC are bridged with the platform offset in force at the
 * moment of the call. The Unix-seconds constructor first builds its local count with the offset of
 * its own date. Every getter and text form splits the stored count again, so readings follow the
 * offset in force when they are made.
 */
#include "QVLib/Time.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/local_time.h"

namespace QVLib::Time {
namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
// A tick is 100 ns, so a day is 864000000000 ticks.
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// 1601-01-01 counted in days from 1970-01-01.
constexpr int64_t kEpochDays1601 = -134774;
constexpr int64_t kUnixEpochTicks = -kEpochDays1601 * kTicksPerDay;  // 116444736000000000
// The last instant a system-time record can hold: 30827-12-31 23:59:59.999.
constexpr int64_t kMaxYear = 30827;

struct Civil {
  int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Proleptic Gregorian calendar, days counted from 1970-01-01.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year; for 1970-01-01 the year
  // becomes 1969 and the day of year 306.
  y -= m <= 2;
  // Floors the division for negative years so each era spans 400 whole years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 from 0000-03-01, so 1970-01-01 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, Civil* c) {
  z += 719468;
  // Inverse of DaysFromCivil, using the same floored eras of 146097 days.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  c->day = doy - (153 * mp + 2) / 5 + 1;
  c->month = mp < 10 ? mp + 3 : mp - 9;
  // Month positions 10 and 11 are January and February, which belong to the next civil year.
  c->year = static_cast<int64_t>(yoe) + era * 400 + (c->month <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int64_t OffsetTicksNow() { return static_cast<int64_t>(qv::platform::CurrentLocalUtcOffset()) * kTicksPerSecond; }

// Local components to a local count on the file-time scale; false when they
// are out of range.
bool LocalTicks(const Civil& c, int64_t* ticks) {
  // The month is checked before DaysInMonth indexes its table with it, because || stops at the
  // first failing test.
  if (c.year < 1601 || c.year > kMaxYear || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour > 23 || c.minute > 59 || c.second > 59 || c.millisecond > 999)
    return false;
  // For 1601-01-02 this gives 1 day, so the ticks are 864000000000 plus the time of day.
  int64_t days = DaysFromCivil(c.year, c.month, c.day) - kEpochDays1601;
  *ticks = days * kTicksPerDay + ((c.hour * 60 + c.minute) * 60 + c.second) * kTicksPerSecond +
           c.millisecond * kTicksPerMs;
  return true;
}

// Local count to stored UTC count with the offset in force now; 0 (the 1601
// epoch) when the result leaves the scale.
uint64_t LocalToStored(int64_t localTicks) {
  // With Shanghai at +8 hours, local midnight is stored as 16:00 UTC of the day before.
  int64_t utc = localTicks - OffsetTicksNow();
  return utc < 0 ? 0 : static_cast<uint64_t>(utc);
}

// Stored count to local components with the offset in force now. A count too
// large for any calendar reading gives all-zero components.
Civil Split(uint64_t stored) {
  Civil c;
  int64_t offset = OffsetTicksNow();
  // Keeps a day of headroom so adding any offset cannot overflow int64_t; larger counts return the
  // zeroed components.
  if (stored > static_cast<uint64_t>(INT64_MAX - 86400 * kTicksPerSecond)) return c;
  int64_t local = static_cast<int64_t>(stored) + offset;
  int64_t days = local / kTicksPerDay;
  int64_t rest = local % kTicksPerDay;
  // A stored count near 0 with a negative offset gives a negative local count; this moves it to
  // the previous day with a positive remainder.
  if (rest < 0) rest += kTicksPerDay, --days;
  CivilFromDays(days + kEpochDays1601, &c);
  c.hour = static_cast<unsigned>(rest / (3600 * kTicksPerSecond));
  c.minute = static_cast<unsigned>(rest / (60 * kTicksPerSecond) % 60);
  c.second = static_cast<unsigned>(rest / kTicksPerSecond % 60);
  c.millisecond = static_cast<unsigned>(rest / kTicksPerMs % 1000);
  return c;
}

uint64_t NowTicks() {
  int64_t micros = qv::platform::WallClockMicros();
  // Floors to whole milliseconds, also before 1970: 123456 microseconds give 123 ms, that is
  // 1230000 ticks.
  int64_t ms = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
  // Local time has millisecond resolution; local to UTC gives back the same
  // instant at that resolution.
  int64_t ticks = ms * kTicksPerMs + kUnixEpochTicks;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

DateTime::DateTime() { Set(NowTicks()); }

DateTime::DateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                   uint16_t millisecond) {
  Civil c{year, month, day, hour, minute, second, millisecond};
  int64_t local = 0;
  // Components that fail validation store 0, the 1601 epoch.
  Set(LocalTicks(c, &local) ? LocalToStored(local) : 0);
}

DateTime::DateTime(int64_t unixTime) {
  int32_t offset = 0;
  // Seconds past the scale's end are rejected before any arithmetic can wrap.
  constexpr int64_t kLimit = (INT64_MAX - kUnixEpochTicks) / kTicksPerSecond - 86400;
  // The offset comes from the platform for this Unix time, not for now.
  if (unixTime < -kLimit || unixTime > kLimit || !qv::platform::LocalUtcOffsetAt(unixTime, &offset)) return;
  int64_t local = (unixTime + offset) * kTicksPerSecond + kUnixEpochTicks;
  Civil c = {};
  if (local < 0) return;
  CivilFromDays(local / kTicksPerDay + kEpochDays1601, &c);
  if (c.year > kMaxYear) return;
  // The local count uses the date's own offset but is stored with today's, which the getters add
  // back. So readings show that date's wall time: 2014-07-01 12:00 UTC reads 08:00 in New York in
  // any season.
  Set(LocalToStored(local));
}

DateTime::DateTime(uint64_t fileTime) { Set(fileTime); }

DateTime& DateTime::operator=(uint64_t fileTime) {
  Set(fileTime);
  return *this;
}

DateTime DateTime::Now() { return DateTime(); }

DateTime DateTime::FromFileTime(uint64_t fileTime) { return DateTime(fileTime); }

// Each getter splits the stored count again with the offset in force at the call.
uint16_t DateTime::GetYear() const { return static_cast<uint16_t>(Split(ToFileTime()).year); }
uint16_t DateTime::GetMonth() const { return static_cast<uint16_t>(Split(ToFileTime()).month); }
uint16_t DateTime::GetDay() const { return static_cast<uint16_t>(Split(ToFileTime()).day); }
uint16_t DateTime::GetHour() const { return static_cast<uint16_t>(Split(ToFileTime()).hour); }
uint16_t DateTime::GetMinute() const { return static_cast<uint16_t>(Split(ToFileTime()).minute); }
uint16_t DateTime::GetSecond() const { return static_cast<uint16_t>(Split(ToFileTime()).second); }
uint16_t DateTime::GetMillisecond() const { return static_cast<uint16_t>(Split(ToFileTime()).millisecond); }

// Compares local calendar days, so two instants a minute apart differ when local midnight lies
// between them.
int DateTime::IsSameDate(const DateTime& other) const {
  Civil a = Split(ToFileTime()), b = Split(other.ToFileTime());
  return a.year == b.year && a.month == b.month && a.day == b.day ? 1 : 0;
}

std::string DateTime::GetShortFormat() const {
  Civil c = Split(ToFileTime());
  return Format("%02u:%02u:%02u", c.hour, c.minute, c.second);
}

std::string DateTime::GetFullShortFormat() const {
  Civil c = Split(ToFileTime());
  return Format("%02u:%02u:%02u.%03u", c.hour, c.minute, c.second, c.millisecond);
}

std::string DateTime::GetLongFormat() const {
  Civil c = Split(ToFileTime());
  return Format("%lld-%u-%u %02u:%02u:%02u", static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                c.second);
}

std::string DateTime::GetFullLongFormat() const {
  Civil c = Split(ToFileTime());
  return Format("%lld-%u-%u %02u:%02u:%02u.%03u", static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                c.second, c.millisecond);
}

std::string DateTime::GetFormatWithoutYear() const {
  Civil c = Split(ToFileTime());
  return Format("%u-%u %02u:%02u:%02u", c.month, c.day, c.hour, c.minute, c.second);
}

std::string DateTime::GetCommonFormat() const {
  Civil c = Split(ToFileTime());
  // Month and day are not padded: 2014-5-3 gives "201453".
  return Format("%lld%u%u", static_cast<long long>(c.year), c.month, c.day);
}

}  // namespace QVLib::Time
