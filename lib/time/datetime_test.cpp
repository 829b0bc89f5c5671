// Runs once per time zone (see CMakeLists.txt): Asia/Shanghai (no daylight
// saving) and America/New_York (daylight saving).
#include "QVLib/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clock.h"

using QVLib::Time::DateTime;

namespace {

constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr int64_t kJan2015 = 1421280000;  // 2015-01-15 00:00:00 UTC (winter)
constexpr int64_t kJul2014 = 1404216000;  // 2014-07-01 12:00:00 UTC (summer)

bool NewYork() {
  const char* tz = std::getenv("TZ");
  return tz != nullptr && std::string(tz) == "America/New_York";
}

// Fixes "now" (and with it the UTC offset in force) for one test.
class FixedClock {
 public:
  explicit FixedClock(int64_t unix_seconds) {
    qv::platform::SetWallClockForTesting([unix_seconds] { return unix_seconds * 1000000; });
  }
  ~FixedClock() { qv::platform::SetWallClockForTesting(nullptr); }
};

struct Local {
  uint16_t y, mo, d, h, mi, s, ms;
};

}  // namespace

TEST(DateTime, LocalComponentsRoundTripAndTextForms) {
  FixedClock clock(kJan2015);
  struct Case {
    Local t;
    const char* shortF;
    const char* fullShort;
    const char* longF;
    const char* fullLong;
    const char* noYear;
    const char* common;
  } cases[] = {
      {{2014, 5, 3, 7, 5, 9, 45}, "07:05:09", "07:05:09.045", "2014-5-3 07:05:09", "2014-5-3 07:05:09.045",
       "5-3 07:05:09", "201453"},
      {{2014, 11, 13, 23, 59, 59, 999}, "23:59:59", "23:59:59.999", "2014-11-13 23:59:59", "2014-11-13 23:59:59.999",
       "11-13 23:59:59", "20141113"},
      {{2015, 1, 1, 0, 0, 0, 0}, "00:00:00", "00:00:00.000", "2015-1-1 00:00:00", "2015-1-1 00:00:00.000",
       "1-1 00:00:00", "201511"},
      {{2016, 2, 29, 12, 30, 0, 7}, "12:30:00", "12:30:00.007", "2016-2-29 12:30:00", "2016-2-29 12:30:00.007",
       "2-29 12:30:00", "2016229"},
      // Inside the hour that New York skips in spring: with one offset for
      // both directions the components still come back unchanged.
      {{2015, 3, 8, 2, 30, 0, 0}, "02:30:00", "02:30:00.000", "2015-3-8 02:30:00", "2015-3-8 02:30:00.000",
       "3-8 02:30:00", "201538"},
      {{1601, 1, 2, 0, 0, 0, 0}, "00:00:00", "00:00:00.000", "1601-1-2 00:00:00", "1601-1-2 00:00:00.000",
       "1-2 00:00:00", "160112"},
      {{30827, 12, 31, 23, 59, 59, 999}, "23:59:59", "23:59:59.999", "30827-12-31 23:59:59",
       "30827-12-31 23:59:59.999", "12-31 23:59:59", "308271231"},
  };
  for (const Case& c : cases) {
    DateTime dt(c.t.y, c.t.mo, c.t.d, c.t.h, c.t.mi, c.t.s, c.t.ms);
    EXPECT_EQ(dt.GetYear(), c.t.y);
    EXPECT_EQ(dt.GetMonth(), c.t.mo);
    EXPECT_EQ(dt.GetDay(), c.t.d);
    EXPECT_EQ(dt.GetHour(), c.t.h);
    EXPECT_EQ(dt.GetMinute(), c.t.mi);
    EXPECT_EQ(dt.GetSecond(), c.t.s);
    EXPECT_EQ(dt.GetMillisecond(), c.t.ms);
    EXPECT_EQ(dt.GetShortFormat(), c.shortF);
    EXPECT_EQ(dt.GetFullShortFormat(), c.fullShort);
    EXPECT_EQ(dt.GetLongFormat(), c.longF);
    EXPECT_EQ(dt.GetFullLongFormat(), c.fullLong);
    EXPECT_EQ(dt.GetFormatWithoutYear(), c.noYear);
    EXPECT_EQ(dt.GetCommonFormat(), c.common);
  }
  // The stored count is UTC: the local midnight lies offset hours away from
  // UTC midnight (Shanghai +8, New York in January -5).
  DateTime midnight(2015, 1, 1, 0, 0, 0, 0);
  const int64_t utcMidnight = 1420070400;  // 2015-01-01 00:00:00 UTC
  const int64_t offsetHours = NewYork() ? -5 : 8;
  EXPECT_EQ(midnight.ToFileTime(),
            kUnixEpochTicks + static_cast<uint64_t>((utcMidnight - offsetHours * 3600) * 10000000));
}

TEST(DateTime, IsSameDateComparesLocalDays) {
  FixedClock clock(kJan2015);
  struct Case {
    Local a, b;
    int same;
  } cases[] = {
      {{2015, 1, 1, 23, 59, 59, 999}, {2015, 1, 2, 0, 0, 0, 0}, 0},
      {{2015, 1, 1, 0, 0, 0, 0}, {2015, 1, 1, 23, 59, 59, 999}, 1},
      {{2014, 12, 31, 12, 0, 0, 0}, {2015, 12, 31, 12, 0, 0, 0}, 0},
      {{2015, 1, 1, 8, 0, 0, 0}, {2015, 2, 1, 8, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    DateTime a(c.a.y, c.a.mo, c.a.d, c.a.h, c.a.mi, c.a.s, c.a.ms);
    DateTime b(c.b.y, c.b.mo, c.b.d, c.b.h, c.b.mi, c.b.s, c.b.ms);
    EXPECT_EQ(a.IsSameDate(b), c.same);
    EXPECT_EQ(b.IsSameDate(a), c.same);
  }
}

TEST(DateTime, FileTimeRoundTripAndAssignment) {
  for (uint64_t count : {uint64_t{0}, uint64_t{1}, kUnixEpochTicks, uint64_t{130436784090450000},
                         uint64_t{0x7FFFFFFFFFFFFFFF}, ~uint64_t{0}}) {
    EXPECT_EQ(DateTime::FromFileTime(count).ToFileTime(), count);
    DateTime dt;
    dt = count;
    EXPECT_EQ(dt.ToFileTime(), count);
    DateTime copy(dt);
    EXPECT_EQ(copy.ToFileTime(), count);
  }
  // Too large for any calendar reading: defined zero components.
  DateTime huge(~0ull);
  EXPECT_EQ(huge.GetYear(), 0);
  EXPECT_EQ(huge.GetLongFormat(), "0-0-0 00:00:00");
}

TEST(DateTime, NowComesFromTheWallClock) {
  qv::platform::SetWallClockForTesting([] { return kJan2015 * 1000000 + 123456; });
  const uint64_t expected = kUnixEpochTicks + static_cast<uint64_t>(kJan2015) * 10000000 + 1230000;
  EXPECT_EQ(DateTime().ToFileTime(), expected);  // milliseconds kept, finer parts dropped
  EXPECT_EQ(DateTime::Now().ToFileTime(), expected);
  EXPECT_EQ(DateTime::Now().GetMillisecond(), 123);
  qv::platform::SetWallClockForTesting(nullptr);
}

// Readings use the offset in force at the call, not the one of the stored
// date: in New York a summer instant read in winter is one hour earlier.
TEST(DateTime, OffsetInForceAtTheCall) {
  const uint64_t july = kUnixEpochTicks + static_cast<uint64_t>(kJul2014) * 10000000;
  struct Case {
    int64_t now;
    uint16_t shanghaiHour, newYorkHour;
  } cases[] = {{kJan2015, 20, 7}, {kJul2014, 20, 8}};
  for (const Case& c : cases) {
    FixedClock clock(c.now);
    EXPECT_EQ(DateTime(july).GetHour(), NewYork() ? c.newYorkHour : c.shanghaiHour);
  }

  // A Unix time is split with the rules of its own date, so it shows the
  // local wall time of that date whatever the season now.
  for (int64_t now : {kJan2015, kJul2014}) {
    FixedClock clock(now);
    DateTime dt(kJul2014);
    EXPECT_EQ(dt.GetLongFormat(), NewYork() ? "2014-7-1 08:00:00" : "2014-7-1 20:00:00");
    EXPECT_EQ(dt.GetMillisecond(), 0);
  }
}

TEST(DateTime, UnrepresentableInputGivesThe1601Epoch) {
  FixedClock clock(kJan2015);
  EXPECT_EQ(DateTime(static_cast<int64_t>(0)).ToFileTime(), kUnixEpochTicks);
  EXPECT_EQ(DateTime(static_cast<int64_t>(-86400)).GetLongFormat(),
            NewYork() ? "1969-12-30 19:00:00" : "1969-12-31 08:00:00");
  for (int64_t t : {INT64_MIN, INT64_MAX, static_cast<int64_t>(-12000000000), static_cast<int64_t>(1000000000000)}) {
    EXPECT_EQ(DateTime(t).ToFileTime(), 0u) << t;
  }
  Local bad[] = {
      {2014, 13, 1, 0, 0, 0, 0}, {2014, 1, 32, 0, 0, 0, 0}, {2015, 2, 29, 0, 0, 0, 0}, {2014, 0, 1, 0, 0, 0, 0},
      {2014, 1, 0, 0, 0, 0, 0},  {2014, 1, 1, 24, 0, 0, 0}, {2014, 1, 1, 0, 60, 0, 0}, {2014, 1, 1, 0, 0, 60, 0},
      {2014, 1, 1, 0, 0, 0, 1000}, {1600, 12, 31, 0, 0, 0, 0}, {30828, 1, 1, 0, 0, 0, 0},
  };
  for (const Local& t : bad) {
    EXPECT_EQ(DateTime(t.y, t.mo, t.d, t.h, t.mi, t.s, t.ms).ToFileTime(), 0u) << t.y << "-" << t.mo << "-" << t.d;
  }
}
