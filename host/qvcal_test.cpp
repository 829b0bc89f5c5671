// qvcal end to end: the built program run as a user or a script runs it,
// with its output piped (so plain text). The clock is fixed at
// 2026-01-15 08:00 in Shanghai. Literals here are GB18030, like every
// literal of the project, while qvcal talks UTF-8: Qvcal() converts both ways.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Charset.h"
#include "QVLib/Dir.h"
#include "QVLib/SQLite3.h"
#include "platform/profile.h"
#include "testing/fake_service/fake_service.h"
#include "testing/test_util.h"
#include "testing/uiproxy/session_bus.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;  // converted to GB18030
  std::string err;
};

using qvtest::Slurp;

// Runs qvcal with `args` (a shell word list) and collects what it said;
// standard output goes to `outTo` instead when given.
Result Qvcal(const std::string& args, const std::string& outTo = "") {
  const fs::path dir = std::getenv("QV_TEST_TMP");
  const fs::path out = dir / "out", err = dir / "err", code = dir / "code";
  fs::remove(out);
  const std::string cmd = "unset NO_COLOR; '" + std::string(std::getenv("QV_QVCAL")) + "' " +
                          QVLib::Charset::GB18030ToUTF8(args) + " >'" + (outTo.empty() ? out.string() : outTo) +
                          "' 2>'" + err.string() + "' </dev/null; echo $? >'" + code.string() + "'";
  Result r;
  if (std::system(cmd.c_str()) != 0) return r;
  r.status = std::stoi(Slurp(code));
  r.out = QVLib::Charset::UTF8ToGB18030(Slurp(out));
  r.err = QVLib::Charset::UTF8ToGB18030(Slurp(err));
  return r;
}

fs::path NoteDb() { return fs::path(std::getenv("QV_COMMON_APPDATA")) / "qelvanday/QVRili/Res/note.db"; }

std::string ConfFile(const char* name) {
  QVLib::Dir::MakeDir(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF));
  return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF) + name;
}

// Points the weather and constellation settings at `service` while it lives.
class ServiceSettings {
 public:
  explicit ServiceSettings(const qv::fake::FakeService& service) : path_(ConfFile("customized.ini")) {
    ok_ = qv::platform::WriteProfileStrings(
        path_, {{"WebService", "WeatherHost", service.HostPort().c_str()},
                {"WebService", "WeatherCdnHost", service.HostPort().c_str()},
                {"WebService", "ConstellationUrl", service.StarBaseUrl().c_str()}});
  }
  ~ServiceSettings() {
    std::remove(path_.c_str());
    std::remove(ConfFile("configinfo.ini").c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Qvcal, ShowsAMonthGrid) {
  const Result r = Qvcal("2026 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour into a pipe";
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "                                 2026年02月");
  EXPECT_EQ(lines[1], " 日         一         二         三         四         五         六");
  // Days off carry 休, make-up working days 班 (Saturday the 14th).
  // 1 February 2026 is a Sunday; Spring Festival is the 17th, with the
  // official days off from the 15th to the 23rd.
  EXPECT_EQ(lines[2], "  1  十四    2  十五    3  十六    4  立春    5  十八    6  十九    7  二十");
  EXPECT_EQ(lines[3], "  8  廿一    9  廿二   10  小年   11  廿四   12  廿五   13  廿六   14班情人节");
  EXPECT_EQ(lines[4], " 15休廿八   16休除夕   17休春节   18休雨水   19休初三   20休初四   21休初五");
  EXPECT_EQ(lines[6], "  1  十三    2  十四    3  元宵节  4  十六    5  惊蛰    6  十八    7  十九");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Qvcal, ShowsThisMonthWithTodayAndDescribesToday) {
  const Result r = Qvcal("--today");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "                                 2026年01月");
  EXPECT_EQ(lines[2], " 28  初九   29  初十   30  十一   31  十二    1休元旦    2休十四    3休十五");
  EXPECT_EQ(lines[4], " 11  廿三   12  廿四   13  廿五   14  廿六  [15  廿七  ]16  廿八   17  廿九");
  // No weather service is configured: no weather line.
  EXPECT_NE(r.out.find("\n\n2026-01-15  1月15日   星期四\n蛇年 十一月廿七  【蛇年】十一月  第3周\n"), std::string::npos)
      << r.out;
}

TEST(Qvcal, ShowsWeatherAndHoroscopeFromTheConfiguredService) {
  qv::fake::FakeService service;
  ASSERT_TRUE(service.Start());
  service.SetWeather(qv::fake::WeatherReplyPlan(), true);
  Result r;
  {
    ServiceSettings settings(service);
    ASSERT_TRUE(settings.ok());
    r = Qvcal("--star");
  }
  ASSERT_EQ(r.status, 0) << r.err;
  // 15 January 2026 is a Capricorn day; the fake service's day code 0 is sunny.
  EXPECT_NE(r.out.find("\n朝阳区  晴  -2~10℃  空气良好\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n摩羯座 (12.22-01.20)\n幸运颜色 : 红色 \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n今日运势 :\n今天适合出门走走。今天适合出门走走。今天\n适合出门走走。今天适合出门走走。今天适合\n出门走走。\n"), std::string::npos) << r.out;
  EXPECT_EQ(service.Requests().back(), "/xingzuo/capricorn/2026-1-15");
}

TEST(Qvcal, WaitsForALateHoroscopeAndSaysWhenTheStoredSignIsUnknown) {
  qv::fake::FakeService service;
  ASSERT_TRUE(service.Start());
  // The weather comes at once, the horoscope only after 6 s: longer than
  // the panel itself may take, well within the horoscope's own wait.
  service.SetResponder([](const std::string& target) {
    qv::fake::FakeService::Reply reply;
    if (target.rfind("/sed_api_weather_info.php?", 0) == 0) {
      qv::fake::WeatherReplyPlan plan;
      plan.day = 15;
      reply.parts = {qv::fake::WeatherReplyJson(plan)};
    } else {
      reply.content_type = "text/javascript; charset=utf-8";
      reply.parts = {qv::fake::StarReply("capricorn", "2026-1-15", qv::fake::StarSummary())};
      reply.delay_ms = 6000;
    }
    return reply;
  });
  ServiceSettings settings(service);
  ASSERT_TRUE(settings.ok());
  Result r = Qvcal("--star");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n摩羯座 (12.22-01.20)\n幸运颜色 : 红色 \n"), std::string::npos) << r.out;

  // A stored sign that is no sign of the zodiac: said, and the run failed.
  ASSERT_TRUE(qv::platform::WriteProfileString(ConfFile("configinfo.ini"), "starinfo", "xingzuo", "蛇夫座"));
  r = Qvcal("--star");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("2026年01月"), std::string::npos) << "the panel is still shown";
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("sign"), std::string::npos) << r.err;
}

TEST(Qvcal, LogLevelCoversTheStartUpLines) {
  const std::string log = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG) + "QVCore.txt";
  std::remove(log.c_str());
  ASSERT_EQ(Qvcal("--log-level 0 2026 1").status, 0);
  // Module loading logs at level 0 while the host starts.
  EXPECT_NE(Slurp(log).find("加载startmode为 0 的模块"), std::string::npos) << Slurp(log);
}

TEST(Qvcal, OutputThatCannotBeWrittenFailsTheRun) {
  ASSERT_EQ(Qvcal("note add 20260115 kept").status, 0);
  for (const char* args : {"--days 2026-01-01 2026-12-31", "--days 2026-01-01 2026-01-01", "2026 2", "2026", "-3",
                           "--ics 2026-01-01 2026-01-31", "--help", "--version", "note list 20260115"}) {
    const Result r = Qvcal(args, "/dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(Lines(r.err).size(), 1u) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("qvcal: ", 0), 0u) << args << ": " << r.err;
  }
  fs::remove(NoteDb());
}

TEST(Qvcal, ListsDaysForScripts) {
  Result r = Qvcal("--days 2026-02-15 2026-02-18");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2026-02-15\t2025\t12\t28\t-\t廿八\t0\t0\t1\n"
            "2026-02-16\t2025\t12\t29\t-\t除夕\t1\t0\t1\n"
            "2026-02-17\t2026\t1\t1\t-\t春节\t1\t0\t1\n"
            "2026-02-18\t2026\t1\t2\t雨水\t雨水\t1\t0\t1\n");
  // A make-up working day, a day off of an earlier year, and 2027, whose
  // arrangement is not on record: no day off on New Year's Day.
  r = Qvcal("--days 2026-02-14 2026-02-14");
  EXPECT_EQ(r.out, "2026-02-14\t2025\t12\t27\t-\t情人节\t1\t1\t0\n");
  r = Qvcal("--days 2014-10-01 2014-10-01");
  EXPECT_EQ(r.out, "2014-10-01\t2014\t9\t8\t-\t国庆节\t1\t0\t1\n");
  r = Qvcal("--days 2027-01-01 2027-01-01");
  EXPECT_EQ(r.out, "2027-01-01\t2026\t11\t24\t-\t元旦\t1\t0\t0\n");
  r = Qvcal("--days 2025-12-31 2026-01-01");
  EXPECT_EQ(r.out,
            "2025-12-31\t2025\t11\t12\t-\t十二\t0\t0\t0\n"
            "2026-01-01\t2025\t11\t13\t-\t元旦\t1\t0\t1\n");
  r = Qvcal("--days 2024-01-01 2024-12-31");
  const std::vector<std::string> year = Lines(r.out);
  ASSERT_EQ(year.size(), 366u);
  EXPECT_EQ(year[59].substr(0, 10), "2024-02-29");
  EXPECT_EQ(year.back().substr(0, 10), "2024-12-31");
}

TEST(Qvcal, ShowsAYearThreeMonthsABandWithTodayAndMarks) {
  const Result r = Qvcal("2026");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 40u) << r.out;
  EXPECT_EQ(lines[0], "                                2026年");
  EXPECT_EQ(lines[2], "         1月                     2月                     3月");
  EXPECT_EQ(lines[3], " 日 一 二 三 四 五 六    日 一 二 三 四 五 六    日 一 二 三 四 五 六");
  // 1-3 January off, Sunday the 4th a working day, today the 15th; the
  // Spring Festival week off and Saturday 14 February a working day.
  EXPECT_EQ(lines[4], "              1  2  3     1  2  3  4  5  6  7     1  2  3  4  5  6  7");
  EXPECT_EQ(lines[5], "             休 休 休");
  EXPECT_EQ(lines[6], "  4  5  6  7  8  9 10     8  9 10 11 12 13 14     8  9 10 11 12 13 14");
  EXPECT_EQ(lines[7], " 班                                        班");
  EXPECT_EQ(lines[8], " 11 12 13 14[15]16 17    15 16 17 18 19 20 21    15 16 17 18 19 20 21");
  EXPECT_EQ(lines[9], "                         休 休 休 休 休 休 休");
  for (const char* title : {"4月", "10月", "12月"}) EXPECT_NE(r.out.find(title), std::string::npos) << title;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;

  // 2027's arrangement is not on record: no marks at all, as plain as cal -y.
  const Result next = Qvcal("2027");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out.find("休"), std::string::npos);
  EXPECT_EQ(next.out.find("["), std::string::npos);
  EXPECT_EQ(Lines(next.out).size(), 4u * 9u + 1u);
}

TEST(Qvcal, ShowsTheMonthsAroundTodayAndItsVersion) {
  const Result r = Qvcal("-3");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "     2025年12月               2026年1月               2026年2月");
  EXPECT_EQ(lines[6], " 14 15 16 17 18 19 20    11 12 13 14[15]16 17    15 16 17 18 19 20 21");
  const Result version = Qvcal("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("qvcal ", 0), 0u) << version.out;
}

// Runs qvcal with `args` and keeps its output, as bytes, in `file`.
int QvcalToFile(const std::string& args, const fs::path& file) {
  const std::string cmd = "'" + std::string(std::getenv("QV_QVCAL")) + "' " + QVLib::Charset::GB18030ToUTF8(args) +
                          " >'" + file.string() + "' 2>/dev/null </dev/null";
  return std::system(cmd.c_str());
}

TEST(Qvcal, ExportsAnICalendarThatAParserReadsAndThatAgreesWithDays) {
  fs::remove(fs::path(std::getenv("QV_COMMON_APPDATA")) / "qelvanday/QVRili/Res/note.db");
  // A long note folds across lines (never inside a character); commas,
  // semicolons and backslashes are escaped.
  std::string longNote;
  for (int i = 0; i < 12; ++i) longNote += "春节回家看望父母";
  ASSERT_EQ(Qvcal("note add 20260214 \"" + longNote + "\"").status, 0);
  ASSERT_EQ(Qvcal("note add 20260301 \"a, b; c\\\\d\"").status, 0);

  const fs::path dir = std::getenv("QV_TEST_TMP");
  const fs::path ics = dir / "range.ics", again = dir / "again.ics", days = dir / "range.days";
  ASSERT_EQ(QvcalToFile("--ics 2025-12-20 2026-03-10 --notes", ics), 0);
  ASSERT_EQ(QvcalToFile("--days 2025-12-20 2026-03-10", days), 0);
  const std::string check = std::string(std::getenv("QV_PYTHON")) + " '" + std::getenv("QV_TEST_SOURCE_DIR") +
                            "/testing/ics_check.py' '" + ics.string() + "' '" + days.string() + "' '20260214=" +
                            QVLib::Charset::GB18030ToUTF8(longNote) + "' '20260301=a, b; c\\d'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;

  // The same export again is the same file: stable UIDs (the clock is fixed).
  ASSERT_EQ(QvcalToFile("--ics 2025-12-20 2026-03-10 --notes", again), 0);
  EXPECT_EQ(Slurp(ics), Slurp(again));
  const std::string text = Slurp(ics);
  EXPECT_NE(text.find("X-WR-CALNAME:"), std::string::npos);
  EXPECT_NE(text.find("DTSTART;VALUE=DATE:20260214\r\nDTEND;VALUE=DATE:20260215\r\n"), std::string::npos);

  // Without --notes, no notes; a whole year agrees with --days too.
  ASSERT_EQ(QvcalToFile("--ics 2015-01-01 2015-12-31", ics), 0);
  ASSERT_EQ(QvcalToFile("--days 2015-01-01 2015-12-31", days), 0);
  const std::string yearCheck = std::string(std::getenv("QV_PYTHON")) + " '" + std::getenv("QV_TEST_SOURCE_DIR") +
                                "/testing/ics_check.py' '" + ics.string() + "' '" + days.string() + "'";
  EXPECT_EQ(std::system(yearCheck.c_str()), 0) << yearCheck;
  fs::remove(fs::path(std::getenv("QV_COMMON_APPDATA")) / "qelvanday/QVRili/Res/note.db");
}

TEST(Qvcal, BadArgumentsGiveOneLineAndStatus2) {
  for (const char* args : {"2026 13", "1800 1", "--bogus", "1900", "2051", "-3 2026", "2026 --today", "2026 1 5", "--notes", "--ics 2026-01-01", "--ics 2026-02-01 2026-01-01",
                           "--days 2026-01-01 2026-01-02 --ics 2026-01-01 2026-01-02", "--days 2026-02-30 2026-03-01",
                           "--days 2026-03-01 2026-02-01", "--days 1900-12-31 1901-01-01", "--log-level 9",
                           "note add bad-key text", "note add 20260115", "note purge 20260115"}) {
    const Result r = Qvcal(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(r.out.empty()) << args;
    EXPECT_EQ(Lines(r.err).size(), 1u) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("qvcal: ", 0), 0u) << args << ": " << r.err;
  }
  const Result help = Qvcal("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--days FROM TO"), std::string::npos);
}

TEST(Qvcal, KeepsListsAndDeletesNotes) {
  fs::remove(NoteDb());
  EXPECT_EQ(Qvcal("note list 20260115").out, "");
  EXPECT_EQ(Qvcal("note add 20260115 \"Bob's 生日, 100%\"").status, 0);
  EXPECT_EQ(Qvcal("note add 20260115 second").status, 0);
  Result again = Qvcal("note add 20260115 second");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("already"), std::string::npos);
  EXPECT_EQ(Qvcal("note list 20260115").out, "1\tBob's 生日, 100%\n2\tsecond\n");
  EXPECT_EQ(Qvcal("note delete 20260115 \"Bob's 生日, 100%\"").status, 0);
  EXPECT_EQ(Qvcal("note delete 20260115 nothing").status, 1);
  EXPECT_EQ(Qvcal("note list 20260115").out, "2\tsecond\n");
  EXPECT_EQ(Qvcal("note delete 20260115 second").status, 0);
  EXPECT_EQ(Qvcal("note list 20260115").out, "");
}

TEST(Qvcal, NoteListingEscapesLineBreaksTabsAndBackslashes) {
  fs::remove(NoteDb());
  // The shell's printf makes the line feed, tab and backslash.
  ASSERT_EQ(Qvcal("note add 20260115 \"$(printf 'a\\n99\\tforged\\\\n\\r')\"").status, 0);
  EXPECT_EQ(Qvcal("note list 20260115").out, "1\ta\\n99\\tforged\\\\n\\r\n");
  EXPECT_NE(Qvcal("--help").out.find("\\n"), std::string::npos) << "--help says how texts are written";
  fs::remove(NoteDb());
}

TEST(Qvcal, UnusableNoteDatabaseIsReportedNotTakenForNoNotes) {
  fs::remove(NoteDb());
  ASSERT_EQ(Qvcal("note add 20260115 kept").status, 0);
  // A file that is not a database, then a folder in its place.
  std::ofstream(NoteDb(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      fs::remove(NoteDb());
      fs::create_directory(NoteDb());
    }
    for (const char* args : {"note list 20260115", "note delete 20260115 kept", "note add 20260115 more"}) {
      const Result r = Qvcal(args);
      EXPECT_EQ(r.status, 1) << round << " " << args;
      EXPECT_TRUE(r.out.empty()) << round << " " << args;
      EXPECT_EQ(Lines(r.err).size(), 1u) << round << " " << args << ": " << r.err;
      EXPECT_EQ(r.err.find("no such note"), std::string::npos) << round << " " << args << ": " << r.err;
    }
  }
  fs::remove_all(NoteDb());
}

TEST(Qvcal, LockedNoteDatabaseDoesNotStallTheCalendar) {
  fs::remove(NoteDb());
  ASSERT_EQ(Qvcal("note add 20260115 kept").status, 0);
  // Another program holds the notes database for itself.
  QVLib::SQLITE3::CppSQLite3DB holder;
  holder.open(NoteDb().string().c_str());
  holder.execDML("BEGIN EXCLUSIVE;");
  const auto start = std::chrono::steady_clock::now();
  const Result r = Qvcal("2026 1");
  const auto took = std::chrono::steady_clock::now() - start;
  holder.execDML("COMMIT;");
  holder.close();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, std::chrono::seconds(20));
  fs::remove(NoteDb());
}

// Reads one line of `fd` (without its line feed), waiting at most `ms`.
bool ReadLine(int fd, int ms, std::string* line) {
  line->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char c;
    if (::read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

TEST(Qvcal, TrayShowsTheIconPrintsClicksAndTakesTheIconAwayAtTheEnd) {
  std::string why;
  auto bus = qv::testing::PrivateSessionBus::Start(&why);
  if (bus == nullptr) GTEST_SKIP() << why;
  auto panel = qv::testing::TestTrayWatcher::Connect(bus->address());
  ASSERT_NE(panel, nullptr);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  qv::platform::SpawnOptions o;
  o.argv = {std::getenv("QV_QVCAL"), "--tray"};
  o.std_out = fds[1];
  const int64_t pid = qv::platform::Spawn(o);
  ::close(fds[1]);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_GT(pid, 0);

  std::string line;
  ASSERT_TRUE(ReadLine(fds[0], 10000, &line));
  EXPECT_NE(line.find("shows the icon"), std::string::npos) << line;
  std::string item;
  ASSERT_TRUE(panel->WaitRegistered(10000, &item));
  ASSERT_TRUE(panel->CallItem(item, "Activate"));
  ASSERT_TRUE(ReadLine(fds[0], 10000, &line));
  EXPECT_EQ(line, "tray: left click");
  ASSERT_TRUE(panel->CallItem(item, "ContextMenu"));
  ASSERT_TRUE(ReadLine(fds[0], 10000, &line));
  EXPECT_EQ(line, "tray: right click");

  // The end of the session: qvcal removes the icon and ends the proxy.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  int code = -1;
  EXPECT_EQ(qv::platform::WaitChild(pid, 10000, &code), 1);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(ReadLine(fds[0], 10000, &line));
  EXPECT_EQ(line, "tray: icon removed");
  EXPECT_TRUE(panel->WaitGone(item, 10000));
  ::close(fds[0]);
}

}  // namespace
