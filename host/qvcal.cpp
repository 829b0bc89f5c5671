// qvcal: the reference host of the calendar back end. It brings the system
// up as a desktop host does (log facade, message manager on this thread,
// module list), asks the data manager for the calendar, notes and
// constellation objects, shows the calendar panel in the terminal when the
// panel's observer is told the grid is ready, and shuts the system down in
// order. See Usage below for what it does besides.
//
// Everything the system hands out is GB18030; everything printed is UTF-8.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "QVLib/Charset.h"
#include "QVLib/Dir.h"
#include "QVLib/SQLite3.h"
#include "QVLib/StringUtility.h"
#include "QVLib/Time.h"
#include "QVLog/QVLog.h"
#include "calendar/ICalendarData.h"
#include "calendar/ICalendarDataObserver.h"
#include "calendar/INoteData.h"
#include "QVLib/Dir.h"
#include "host/host_runtime.h"
#include "host/ics_export.h"
#include "host/panel_view.h"
#include "host/star_view.h"
#include "host/tray_proxy.h"
#include "host/year_view.h"
#include "modules/calendar/calendar_math.h"
#include "modules/calendar/holidays.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/terminal.h"
#include "platform/termination_watch.h"

namespace {

// These are the statuses the usage text promises; kExitUsage is returned only for complaints from
// ParseArguments.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The years the calendar tables cover.
constexpr int kFirstYear = 1901;
constexpr int kLastYear = 2050;
// ShowMonth answers after 200 ms; give up long before a person would.
constexpr uint32_t kPanelTimeoutMs = 5000;
// The horoscope comes from a web service: wait as long as a person would.
constexpr uint32_t kStarTimeoutMs = 20000;
// How long the diagnosis of an unusable notes database waits for a lock.
constexpr int kNoteProbeBusyMs = 1000;

// main prints this through Print, which converts from GB18030, so the literal is handled as
// GB18030 text like everything else printed.
constexpr char kUsage[] =
    "Usage: qvcal [YEAR MONTH] [--today] [--star] [--log-level N]\n"
    "       qvcal YEAR | -3\n"
    "       qvcal --days FROM TO\n"
    "       qvcal --ics FROM TO [--notes]\n"
    "       qvcal note add KEY TEXT | note list KEY | note delete KEY TEXT\n"
    "       qvcal --tray\n"
    "       qvcal --help | --version\n"
    "\n"
    "Shows the calendar panel of this month, or of MONTH (1-12) of YEAR\n"
    "(1901-2050), in the terminal: each day with its lunar day, lunar month,\n"
    "solar term or festival. Today is in [brackets], official days off carry\n"
    "休 (green) and make-up working days 班 (yellow), festivals and solar terms\n"
    "are red, and the weather follows when it is known. Colour only on a\n"
    "terminal; NO_COLOR or a pipe gives plain text.\n"
    "\n"
    "Days off and working days come from the State Council's arrangements on\n"
    "record (2004-2026 in this release); a year whose arrangement is not on\n"
    "record yet shows none rather than another year's.\n"
    "\n"
    "  YEAR                 the whole year, three months a band, like cal -y\n"
    "  -3                   the months before, of and after today's\n"
    "                       (day numbers only; 休 and 班 on a line below the\n"
    "                       week they fall in)\n"
    "  --today              also describe today: date, weekday, lunar date,\n"
    "                       zodiac and lunar month, week of the year\n"
    "  --star               also show the user's sign (today's sign when none is\n"
    "                       stored) and today's horoscope from the\n"
    "                       constellation service\n"
    "  --log-level N        write the system's log lines of level N and above\n"
    "                       (0 debug, 1 notice, 2 warning, 3 fatal, 4 activity)\n"
    "  --days FROM TO       list the days FROM to TO (YYYY-MM-DD) for scripts,\n"
    "                       one line per day, fields separated by a tab:\n"
    "                       date, lunar year, lunar month, lunar day, solar\n"
    "                       term or \"-\", cell text, festival flag (1/0),\n"
    "                       make-up working day flag (1/0), day off flag\n"
    "                       (1/0, always the last field)\n"
    "  --ics FROM TO        write an iCalendar file (RFC 5545, UTF-8) of the\n"
    "                       festivals, solar terms, days off and make-up\n"
    "                       working days from FROM to TO as all-day events\n"
    "                       with stable UIDs, for calendar programs to import\n"
    "  --notes              with --ics: the notes of each day too\n"
    "  note add KEY TEXT    keep a note under KEY (letters and digits, for\n"
    "                       example a date: 20260115)\n"
    "  note list KEY        print the notes of KEY, one \"ID<tab>TEXT\" line each;\n"
    "                       in TEXT a line feed is written \\n, a carriage\n"
    "                       return \\r, a tab \\t and a backslash \\\\\n"
    "  note delete KEY TEXT delete the notes of KEY with exactly this text\n"
    "  --tray               show the calendar's icon in the desktop's tray\n"
    "                       (through QVUIProxy) and print a line for each\n"
    "                       click on it until Ctrl+C or the end of the session\n"
    "  --help               this text\n"
    "  --version            the version of qvcal\n"
    "\n"
    "Exit status: 0 done, 1 the work failed, 2 bad arguments.\n";

// A calendar day; operator< orders by year, then month, then day, so 2026-01-31 < 2026-02-01
// because the months differ.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

bool operator<(const Date& a, const Date& b) {
  return a.year != b.year ? a.year < b.year : a.month != b.month ? a.month < b.month : a.day < b.day;
}

// kPanel stays the mode when no option or word chooses another.
enum class Mode { kPanel, kYear, kThree, kVersion, kDays, kIcs, kNoteAdd, kNoteList, kNoteDelete, kTray, kHelp };

struct Options {
  Mode mode = Mode::kPanel;
  int year = 0;  // 0: the month of today
  int month = 0;
  bool today = false;
  bool star = false;
  bool notes = false;  // --ics: the notes of each day too
  bool setLogLevel = false;
  // This level reaches HostRuntime::Start only when --log-level set setLogLevel; otherwise the
  // host gets no level at all.
  int logLevel = 4;
  // Set only by --days or --ics, and by then both are real days with from not after to.
  Date from;
  Date to;
  std::string key;   // ASCII
  std::string text;  // UTF-8, as typed
};

// The first error met while writing standard output (0: none so far).
int g_outputError = 0;

// Only the first error is kept; a failure that left errno at 0 is recorded as EIO, so a nonzero
// value always means an error happened.
void NoteOutputError() {
  if (g_outputError == 0) g_outputError = errno != 0 ? errno : EIO;
}

void WriteOutput(const std::string& utf8) {
  // errno is cleared so NoteOutputError sees only what this write set; a short write counts as a
  // failure.
  errno = 0;
  if (std::fwrite(utf8.data(), 1, utf8.size(), stdout) != utf8.size()) NoteOutputError();
}

// For text the system hands out, which is GB18030; text that is already UTF-8 goes through
// WriteOutput.
void Print(const std::string& gb18030) { WriteOutput(QVLib::Charset::GB18030ToUTF8(gb18030)); }

void FlushOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0) NoteOutputError();
}

// Whether everything printed reached standard output.
bool OutputOk() { return g_outputError == 0 && !std::ferror(stdout); }

// Returns status so callers can write return Fail(...); RunNote passes kExitOk for a message that
// is no failure.
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "qvcal: %s\n", message.c_str());
  return status;
}

// Digits only, at most 9 of them.
bool ParseNumber(const std::string& text, int& value) {
  // With at most 9 digits the value stays below 10^9, inside int, so the loop cannot overflow;
  // signs, spaces and empty text are refused. On failure `value` may hold a partial number.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// YYYY-MM-DD, a real day of the years the calendar covers.
bool ParseDate(const std::string& text, Date& date) {
  // 2024-02-30 has the right shape and fields but fails the DaysInMonth check; that check is
  // reached only for covered years, thanks to the && order.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!ParseNumber(text.substr(0, 4), date.year) || !ParseNumber(text.substr(5, 2), date.month) ||
      !ParseNumber(text.substr(8, 2), date.day))
    return false;
  return date.year >= kFirstYear && date.year <= kLastYear && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= QVCalendar::DaysInMonth(date.year, date.month);
}

// ASCII letters and digits only: the key is appended to kNoteTablePrefix to name a table in
// NotesUnreadable.
bool IsNoteKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Fills `options` from the command line; an empty result means success,
// otherwise it is the one-line complaint.
std::string ParseArguments(int argc, char** argv, Options& options) {
  // Words collect the non-option arguments; days, three and tray only record their options, and
  // whether the options go together is checked after the loop.
  std::vector<std::string> words;
  bool days = false;
  bool three = false;
  bool tray = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help and version return at once, so nothing after them is looked at, not even an unknown
    // option.
    if (arg == "--help" || arg == "-h") {
      options.mode = Mode::kHelp;
      return {};
    } else if (arg == "--version" || arg == "-V") {
      options.mode = Mode::kVersion;
      return {};
    } else if (arg == "-3") {
      three = true;
    } else if (arg == "--today") {
      options.today = true;
    } else if (arg == "--star") {
      options.star = true;
    } else if (arg == "--log-level") {
      if (i + 1 >= argc) return "--log-level needs a level (0-4)";
      // ParseNumber refuses a minus sign, so only the upper bound needs a check.
      if (!ParseNumber(argv[++i], options.logLevel) || options.logLevel > 4)
        return std::string("log level must be 0 to 4: ") + argv[i];
      options.setLogLevel = true;
    } else if (arg == "--days" || arg == "--ics") {
      // A single flag covers both --days and --ics, so neither may repeat nor be combined with the
      // other.
      if (days) return "give one of --days and --ics, once";
      // Both dates must follow the option: argv[i + 1] and argv[i + 2] exist only if i + 2 < argc.
      if (i + 2 >= argc) return arg + " needs two dates: FROM TO (YYYY-MM-DD)";
      if (!ParseDate(argv[i + 1], options.from))
        return std::string("not a date from 1901-01-01 to 2050-12-31: ") + argv[i + 1];
      if (!ParseDate(argv[i + 2], options.to))
        return std::string("not a date from 1901-01-01 to 2050-12-31: ") + argv[i + 2];
      if (options.to < options.from) return arg + ": FROM comes after TO";
      // Skips the two dates just consumed.
      i += 2;
      days = true;
      options.mode = arg == "--ics" ? Mode::kIcs : Mode::kDays;
    } else if (arg == "--notes") {
      options.notes = true;
    } else if (arg == "--tray") {
      tray = true;
    } else if (arg == "--") {
      // Everything after -- is a word, even text that starts with '-', so a note text such as "-x"
      // can be given.
      for (++i; i < argc; ++i) words.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option: " + arg;
    } else {
      words.push_back(arg);
    }
  }

  // The modes are settled in this order: tray, note, --days/--ics, -3, then YEAR or YEAR MONTH;
  // each branch returns once its own options are checked.
  if (tray) {
    if (!words.empty() || days || three || options.today || options.star || options.notes)
      return "--tray takes no other options than --log-level";
    options.mode = Mode::kTray;
    return {};
  }
  if (!words.empty() && words[0] == "note") {
    if (days || three || options.today || options.star) return "note commands take no other options";
    const std::string action = words.size() > 1 ? words[1] : "";
    // The count includes "note" and the action: "note add 20260115 hello" is 4 words, with the key
    // in words[2] and the text in words[3]; list has no text, so 3.
    const size_t wanted = action == "list" ? 3 : 4;
    if (action != "add" && action != "list" && action != "delete")
      return "note needs add, list or delete (see qvcal --help)";
    if (words.size() != wanted)
      return action == "list" ? "usage: qvcal note list KEY" : "usage: qvcal note " + action + " KEY TEXT";
    if (!IsNoteKey(words[2])) return "a note key is letters and digits only: '" + words[2] + "'";
    options.key = words[2];
    if (wanted == 4) options.text = words[3];
    options.mode = action == "add" ? Mode::kNoteAdd : action == "list" ? Mode::kNoteList : Mode::kNoteDelete;
    return {};
  }
  // options.mode is kIcs only if --ics was parsed in the loop.
  if (options.notes && options.mode != Mode::kIcs) return "--notes goes with --ics";
  if (days) {
    // The mode was already set to kDays or kIcs in the loop.
    if (!words.empty() || three || options.today || options.star)
      return std::string(options.mode == Mode::kIcs ? "--ics" : "--days") +
             " takes no YEAR MONTH, -3, --today or --star";
    return {};
  }
  if (three) {
    if (!words.empty() || options.today || options.star) return "-3 takes no YEAR MONTH, --today or --star";
    options.mode = Mode::kThree;
    return {};
  }
  // A single word is a whole year.
  if (words.size() == 1) {
    if (!ParseNumber(words[0], options.year) || options.year < kFirstYear || options.year > kLastYear)
      return "year must be 1901 to 2050: " + words[0];
    if (options.today || options.star) return "a year view takes no --today or --star";
    options.mode = Mode::kYear;
    return {};
  }
  if (words.size() > 2) return "too many arguments: " + words[2];
  if (words.size() == 2) {
    if (!ParseNumber(words[0], options.year) || options.year < kFirstYear || options.year > kLastYear)
      return "year must be 1901 to 2050: " + words[0];
    if (!ParseNumber(words[1], options.month) || options.month < 1 || options.month > 12)
      return "month must be 1 to 12: " + words[1];
  }
  // Without words, year and month stay 0, which ShowPanel takes as today's month.
  return {};
}

// Colour needs NO_COLOR unset or empty and standard output on a terminal, so pipes and
// redirections get plain text.
bool UseColour() {
  const char* noColour = std::getenv("NO_COLOR");
  return (noColour == nullptr || *noColour == '\0') && qv::platform::IsTerminal(qv::platform::StdStream::kOutput);
}

// The grid the calendar shows now, under `title`.
qvcal::Panel ReadGrid(ICalendarData& calendar, std::string title) {
  qvcal::Panel panel;
  panel.title = std::move(title);
  for (int row = 0; row < QVCalendar::kGridRows; ++row) {
    for (int column = 0; column < QVCalendar::kGridColumns; ++column) {
      qvcal::PanelCell& pc = panel.cells[static_cast<size_t>(row * QVCalendar::kGridColumns + column)];
      calendar.GetCell(row, column, pc.cell);
      pc.today = calendar.IsToday(row, column);
      pc.inMonth = calendar.IsShownMonth(pc.cell.year, pc.cell.month);
    }
  }
  return panel;
}

// The panel: prints the grid when it is ready and the weather when it comes.
// A month other than today's is printed as soon as ShowMonth returns (the
// grid is filled by then; its grid-ready message only tells a panel when to
// redraw), so the message that follows 200 ms later prints nothing again.
class PanelObserver : public ICalendarDataObserver {
 public:
  // Holds references to the calendar and the host, so both must outlive it; ShowPanel keeps it on
  // its stack and detaches it before returning.
  PanelObserver(ICalendarData& calendar, qv::host::HostRuntime& host, std::string title, bool colour)
      : calendar_(calendar), host_(host), title_(std::move(title)), colour_(colour) {}

  bool Shown() const { return shown_; }

  // The calendar's title replaces the one given at construction, which for today's month was built
  // from year 0 and month 0.
  void OnMonthTitle(const std::string& title) override { title_ = title; }

  // Only the first grid-ready message prints, then ends host.Run with success; for a chosen month
  // PrintGrid has already run, so the message does nothing.
  void OnGridReady() override {
    if (shown_) return;
    PrintGrid();
    host_.Quit(kExitOk);
  }

  // shown_ is set only after the grid is flushed; OnGridReady and OnWeather test it.
  void PrintGrid() {
    Print(qvcal::RenderPanel(ReadGrid(calendar_, title_), colour_));
    FlushOutput();
    shown_ = true;
  }

  // Weather that arrives before the grid is dropped, so the weather line can only follow the grid.
  void OnWeather(const std::string& city, const std::string& temperature, const std::string& weather,
                 const std::string& airQuality, const std::string&) override {
    if (shown_) Print(qvcal::RenderWeather(city, temperature, weather, airQuality));
  }

 private:
  ICalendarData& calendar_;
  qv::host::HostRuntime& host_;
  std::string title_;
  bool colour_;
  bool shown_ = false;
};

// 2026 and 1 give "2026年01月"; the year is padded to four columns.
std::string MonthTitle(int year, int month) { return QVLib::StringUtility::Format("%4d年%02d月", year, month); }

int ShowPanel(qv::host::HostRuntime& host, ICalendarData& calendar, const Options& options) {
  // The event target gives this thread's loop a timer; the timer can fire only while host.Run is
  // waiting.
  auto guard = qv::platform::EventTarget::Create();
  if (!guard) return Fail(kExitFailed, "no event loop on this thread");
  IMessageManager* messages = AfxGetMessageManager();
  PanelObserver panel(calendar, host, MonthTitle(options.year, options.month), UseColour());
  // Attached before ShowToday or ShowMonth is called, so no grid-ready message can be missed.
  messages->AttachMessage(QVCalendar::kCalendarObserverMessage, &panel, 0);
  // Timer 1 ends the wait with kExitFailed if no grid-ready message has come within
  // kPanelTimeoutMs.
  guard->SetTimer(1, kPanelTimeoutMs, true, [&host](uint32_t) { host.Quit(kExitFailed); });
  // Today's month comes with the weather; another month as on navigation.
  if (options.year == 0) {
    // host.Run returns once OnGridReady or the timer calls Quit.
    calendar.ShowToday();
    host.Run();
  } else {
    calendar.ShowMonth(options.year, options.month);
    // No loop runs on this path; the grid is printed at once, and the observer is detached below
    // before any later wait.
    panel.PrintGrid();
  }
  // Its time is up once the panel is shown: it must not end a later wait.
  guard->KillTimer(1);
  // The message manager holds the observer's address, so it must be detached before `panel` leaves
  // scope.
  messages->DetachMessage(QVCalendar::kCalendarObserverMessage, &panel);
  // After a timeout shown_ is still false.
  if (!panel.Shown()) return Fail(kExitFailed, "the calendar did not show its month");

  if (options.today) {
    // Today's date comes from the clock, whatever month was shown above.
    const QVLib::Time::DateTime now;
    const int y = now.GetYear(), m = now.GetMonth(), d = now.GetDay();
    std::string dayLine, zodiacLine, lunarLine;
    int week = 0;
    calendar.DescribeDay(y, m, d, dayLine, zodiacLine);
    calendar.GetLunarText(y, m, d, lunarLine);
    calendar.GetWeekOfYear(y, m, d, week);
    Print(QVLib::StringUtility::Format("\n%d-%02d-%02d  %s\n%s  %s  第%d周\n", y, m, d, dayLine.c_str(),
                                       lunarLine.c_str(), zodiacLine.c_str(), week));
  }
  if (options.star) {
    const QVLib::Time::DateTime now;
    std::string star;
    switch (qvcal::FetchStar(now.GetYear(), now.GetMonth(), now.GetDay(), kStarTimeoutMs, star)) {
      case qvcal::StarResult::kShown:
        Print("\n" + star);
        break;
      case qvcal::StarResult::kUnknownSign:
        // The panel is already printed when this failure is reported.
        return Fail(kExitFailed,
                    "the stored sign (\"xingzuo\" in section \"starinfo\" of configinfo.ini) is no sign of the zodiac");
      case qvcal::StarResult::kUnavailable:
        return Fail(kExitFailed, "the constellation object could not be had");
    }
  }
  return kExitOk;
}

// The year (four bands of three months) or the months before, of and after
// today's, like cal -y and cal -3.
int ShowMonths(ICalendarData& calendar, const Options& options) {
  std::vector<qvcal::Panel> months;
  std::string out;
  // ReadGrid reads the month the calendar last showed, so each ShowMonth must come before its
  // ReadGrid.
  if (options.mode == Mode::kYear) {
    out = qvcal::CentreLine(QVLib::StringUtility::Format("%d年", options.year), qvcal::kMonthBandColumns) + "\n\n";
    for (int month = 1; month <= 12; ++month) {
      calendar.ShowMonth(options.year, month);
      months.push_back(ReadGrid(calendar, QVLib::StringUtility::Format("%d月", month)));
    }
  } else {
    const QVLib::Time::DateTime now;
    // Starts one month before today: in January 2026 month becomes 0 and wraps to December 2025,
    // then 2026-01 and 2026-02 follow.
    int year = now.GetYear(), month = now.GetMonth() - 1;
    if (month < 1) month = 12, --year;
    for (int i = 0; i < 3; ++i) {
      // Around 1901-01 and 2050-12 the neighbour is outside the tables.
      if (year >= kFirstYear && year <= kLastYear) {
        calendar.ShowMonth(year, month);
        months.push_back(ReadGrid(calendar, QVLib::StringUtility::Format("%d年%d月", year, month)));
      }
      if (++month > 12) month = 1, ++year;
    }
  }
  const bool colour = UseColour();
  // Bold wraps only the title line: its two trailing line feeds are cut off before the reset
  // \x1b[22m and then put back.
  if (colour && !out.empty()) out = "\x1b[1m" + out.substr(0, out.size() - 2) + "\x1b[22m\n\n";
  Print(out + qvcal::RenderMonths(months, 3, colour));
  return kExitOk;
}

// Calls `visit` with the grid cell of every day from FROM to TO, month by
// month (each month's output can go out before the next is read); stops
// after a month for which `monthDone` returns false.
template <typename Visit, typename MonthDone>
void ForEachDay(ICalendarData& calendar, const Options& options, Visit&& visit, MonthDone&& monthDone) {
  // A month's grid also shows days of the neighbouring months, so only cells of the month shown
  // are kept, and each day is visited once, from its own month. Days before FROM in the first
  // month or after TO in the last are skipped as well.
  int year = options.from.year, month = options.from.month;
  for (;;) {
    calendar.ShowMonth(year, month);
    for (int row = 0; row < QVCalendar::kGridRows; ++row) {
      for (int column = 0; column < QVCalendar::kGridColumns; ++column) {
        QVCalendar::CalendarCell c;
        calendar.GetCell(row, column, c);
        const Date date{c.year, c.month, c.day};
        if (c.year != year || c.month != month || date < options.from || options.to < date) continue;
        visit(c);
      }
    }
    // monthDone runs before the end check, so the last month's output is flushed too.
    if (!monthDone()) break;
    // The loop ends after TO's month; since FROM is never after TO, it always gets there.
    if (year == options.to.year && month == options.to.month) break;
    if (++month > 12) month = 1, ++year;
  }
}

int ListDays(ICalendarData& calendar, const Options& options) {
  std::string out;
  ForEachDay(
      calendar, options,
      [&](const QVCalendar::CalendarCell& c) {
        // The lunar date is computed from the day number rather than read from the cell.
        const QVCalendar::LunarDate lunar = QVCalendar::GregorianToLunar(QVCalendar::DayNumber(c.year, c.month, c.day));
        std::string_view term;
        const bool isTerm = QVCalendar::SolarTermOn(c.year, c.month, c.day, &term) != 0;
        // Nine tab-separated fields with the day-off flag last, as the usage text promises
        // scripts.
        out += QVLib::StringUtility::Format("%04d-%02d-%02d\t%d\t%d\t%d\t%s\t%s\t%d\t%d\t%d\n", c.year, c.month,
                                            c.day, lunar.year, lunar.month, lunar.day,
                                            isTerm ? std::string(term).c_str() : "-", c.text.c_str(), c.festival,
                                            c.work, c.rest);
      },
      [&] {
        // Each month's lines are printed and cleared, so only one month is held at a time; on a
        // write error no further months are read.
        Print(out);
        out.clear();
        return OutputOk();  // main says why it stopped
      });
  // Returns kExitOk even after stopping early; main's OutputOk check turns an output failure into
  // status 1.
  return kExitOk;
}

// The festivals (as the panel names them), solar terms, days off, make-up
// working days and, with --notes, the notes of the range as an iCalendar file.
int ExportIcs(ICalendarData& calendar, INoteData* notes, const Options& options) {
  using QVLib::Charset::GB18030ToUTF8;
  // The names of the holidays behind days off and working days.
  QVCalendar::HolidayTables holidays;
  // Holiday names come from the res/ tables under the current path; a day with no entry there gets
  // only its mark.
  QVCalendar::LoadHolidays(holidays, QVLib::Dir::GetCurrentPath() + "res/");
  std::vector<qvcal::IcsEvent> events;
  // Every text is converted to UTF-8 here, because the finished file is written without
  // conversion.
  auto add = [&](const QVCalendar::CalendarCell& c, const char* kind, const std::string& summary,
                 const std::string& description, const char* category, bool busy) {
    events.push_back(qvcal::IcsEvent{c.year, c.month, c.day, kind, GB18030ToUTF8(summary),
                                     GB18030ToUTF8(description), GB18030ToUTF8(category), busy});
  };
  ForEachDay(
      calendar, options,
      [&](const QVCalendar::CalendarCell& c) {
        std::string_view termView;
        const bool isTerm = QVCalendar::SolarTermOn(c.year, c.month, c.day, &termView) != 0;
        const std::string term(termView);
        const std::string lunar = QVCalendar::LunarLine(c.year, c.month, c.day);
        if (isTerm) add(c, "term", term, lunar, "节气", false);
        // A solar term always gets its own event, and a festival whose text is that same term name
        // is skipped, so such a day yields one event.
        if (c.festival != 0 && !c.text.empty() && (!isTerm || c.text != term)) add(c, "festival", c.text, lunar, "节日", false);
        if (c.rest != 0 || c.work != 0) {
          const QVCalendar::OfficialDay* dated = QVCalendar::FindOfficialDay(holidays, c.year, c.month, c.day);
          const std::string holiday = dated != nullptr ? dated->name : std::string();
          const std::string mark = c.rest != 0 ? "休" : "班";
          // A day off in a named holiday gets "name（休）"; with no name the summary is just 休. busy
          // is true only for make-up working days.
          add(c, c.rest != 0 ? "off" : "work", holiday.empty() ? mark : holiday + "（" + mark + "）",
              c.rest != 0 ? "法定节假日" : "调休上班", c.rest != 0 ? "放假" : "调休上班", c.work != 0);
        }
        if (notes != nullptr) {
          std::vector<QVCalendar::NoteRecord> list;
          // Notes are looked up under the day as YYYYMMDD, such as 20260115, the key form the
          // usage text suggests for note add.
          notes->ListNotes(QVLib::StringUtility::Format("%04d%02d%02d", c.year, c.month, c.day), list);
          for (const QVCalendar::NoteRecord& r : list)
            if (r.id != 0 && !r.content.empty()) add(c, "note", r.content, std::string(), "记事", false);
        }
      },
      [] { return true; });
  // The current time in whole seconds, passed to RenderIcs.
  const int64_t now = qv::platform::WallClockMicros() / 1000000;
  const std::string name = QVLib::StringUtility::Format("农历 %04d-%02d-%02d 至 %04d-%02d-%02d", options.from.year,
                                                        options.from.month, options.from.day, options.to.year,
                                                        options.to.month, options.to.day);
  const std::string ics = qvcal::RenderIcs(events, GB18030ToUTF8(name), now);
  // WriteOutput rather than Print, since the text is already UTF-8.
  WriteOutput(ics);
  return kExitOk;
}

// A note text on one line: line feed, carriage return, tab and backslash
// written as \n, \r, \t and \\, so a text can neither start another line
// nor shift the fields.
std::string EscapeNoteText(const std::string& text) {
  // A tab becomes the two characters \t, so "a<tab>b" prints as a\tb and its ID<tab>TEXT line
  // keeps exactly two fields.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Why the notes of `key` could not be read, or "" when the notes database
// is readable and holds no table for `key` (or does not exist yet). The
// store answers both cases alike; this tells them apart by reading the
// database directly.
std::string NotesUnreadable(const std::string& key) {
  std::string folder;
  // Without a data folder the notes count as unreadable.
  if (!QVLib::Dir::GetQVPath(QVLib::Dir::PATH_RES, folder)) return "no data folder";
  const std::string path = folder + QVCalendar::kNoteDbFile;
  // A missing database file means no notes yet, not an error.
  if (!QVLib::Dir::IsExistFile(path)) return {};
  try {
    QVLib::SQLITE3::CppSQLite3DB db;
    // Waits at most kNoteProbeBusyMs when the database is locked, then gives up with an exception.
    db.setBusyTimeout(kNoteProbeBusyMs);
    db.open(QVLib::Charset::GB18030ToUTF8(path).c_str());
    // The query on sqlite_master makes SQLite read the file, so an unusable database throws here
    // and the catch turns it into a message.
    db.execScalar("SELECT count(*) FROM sqlite_master;");
    // If the key's table exists, the store failed to read notes that are there; with no table
    // there are simply no notes.
    if (db.tableExists((QVCalendar::kNoteTablePrefix + key).c_str())) return "the notes store could not read them";
  } catch (const QVLib::SQLITE3::CppSQLite3Exception& e) {
    return std::string(e.errorMessage()) + " (" + QVLib::Charset::GB18030ToUTF8(path) + ")";
  }
  return {};
}

int RunNote(INoteData& notes, const Options& options) {
  // Converted to GB18030 so it compares with the stored contents.
  const std::string text = QVLib::Charset::UTF8ToGB18030(options.text);
  std::vector<QVCalendar::NoteRecord> list;
  // Read once up front for list and delete; add reads again after storing.
  const bool listed = notes.ListNotes(options.key, list);
  // Records with id 0 never count as a match.
  auto holds = [&](const std::vector<QVCalendar::NoteRecord>& records) {
    for (const QVCalendar::NoteRecord& r : records)
      if (r.id != 0 && r.content == text) return true;
    return false;
  };
  switch (options.mode) {
    case Mode::kNoteAdd: {
      int already = 0;
      notes.AddNote(QVCalendar::NoteRequest{options.key, text, 0}, already);
      // A duplicate is reported on standard error but still exits 0.
      if (already != 0) return Fail(kExitOk, "already noted under " + options.key);
      list.clear();
      // The note is counted as stored only when it can be read back.
      if (notes.ListNotes(options.key, list) && holds(list)) return kExitOk;
      const std::string why = NotesUnreadable(options.key);
      return Fail(kExitFailed, "the note could not be stored" + (why.empty() ? std::string() : ": " + why));
    }
    case Mode::kNoteList: {
      // A failed listing of a readable database just means no notes, so the output is empty and
      // the status 0.
      if (!listed) {
        if (const std::string why = NotesUnreadable(options.key); !why.empty())
          return Fail(kExitFailed, "cannot read the notes: " + why);
      }
      std::string out;
      for (const QVCalendar::NoteRecord& r : list)
        if (r.id != 0) out += QVLib::StringUtility::Format("%d\t%s\n", r.id, EscapeNoteText(r.content).c_str());
      Print(out);
      return kExitOk;
    }
    case Mode::kNoteDelete:
      if (!listed) {
        if (const std::string why = NotesUnreadable(options.key); !why.empty())
          return Fail(kExitFailed, "cannot read the notes: " + why);
      }
      // Delete needs a note with exactly this text to be present first.
      if (!listed || !holds(list)) return Fail(kExitFailed, "no such note under " + options.key);
      return notes.DeleteNote(options.key, text) ? kExitOk : Fail(kExitFailed, "the note could not be deleted");
    default:
      return kExitFailed;
  }
}

// Shows the tray icon and prints its clicks until Ctrl+C or SIGTERM.
int RunTray(qv::host::HostRuntime& host) {
  // Each line is flushed so that a program reading through a pipe sees every click at once.
  auto say = [](const char* line) {
    Print(line);
    FlushOutput();
  };
  std::string why;
  auto tray = qv::host::TrayProxy::Start(
      {[&] { say("tray: left click\n"); }, [&] { say("tray: right click\n"); }}, &why);
  // `why` holds the reason when Start returns null.
  if (tray == nullptr) return Fail(kExitFailed, "no tray icon: " + why);
  say(QVLib::StringUtility::Format("tray: QVUIProxy (pid %lld) shows the icon; Ctrl+C ends\n",
                                   static_cast<long long>(tray->proxy_pid()))
          .c_str());
  // Ctrl+C or SIGTERM makes the watch call host.Quit(0), which ends the wait below.
  auto watch = qv::platform::TerminationWatch::Start([&host] { host.Quit(0); });
  host.Run();
  // The watch stops first, then the tray icon goes, and only then is the removal announced.
  watch.reset();
  tray.reset();
  say("tray: icon removed\n");
  return kExitOk;
}

// The tray needs no data objects; note commands load only the notes object; the other modes load
// the calendar object, and --ics with --notes loads both.
int Run(qv::host::HostRuntime& host, const Options& options) {
  if (options.mode == Mode::kTray) return RunTray(host);
  IDataMgr* data = AfxGetDataMgr();
  if (options.mode == Mode::kNoteAdd || options.mode == Mode::kNoteList || options.mode == Mode::kNoteDelete) {
    auto* notes = static_cast<INoteData*>(data->GetDataObject(QVCalendar::kNoteDataName));
    if (notes == nullptr) return Fail(kExitFailed, "the calendar module could not be loaded");
    return RunNote(*notes, options);
  }
  auto* calendar = static_cast<ICalendarData*>(data->GetDataObject(QVCalendar::kCalendarDataName));
  if (calendar == nullptr) return Fail(kExitFailed, "the calendar module could not be loaded");
  if (options.mode == Mode::kDays) return ListDays(*calendar, options);
  if (options.mode == Mode::kIcs) {
    INoteData* notes = nullptr;
    if (options.notes) {
      notes = static_cast<INoteData*>(data->GetDataObject(QVCalendar::kNoteDataName));
      if (notes == nullptr) return Fail(kExitFailed, "the notes could not be opened");
    }
    return ExportIcs(*calendar, notes, options);
  }
  if (options.mode == Mode::kYear || options.mode == Mode::kThree) return ShowMonths(*calendar, options);
  return ShowPanel(host, *calendar, options);
}

}  // namespace

// Help and version need no host; every other mode starts the host, runs, and stops it before the
// final flush.
int main(int argc, char** argv) {
  Options options;
  if (std::string error = ParseArguments(argc, argv, options); !error.empty()) return Fail(kExitUsage, error);
  int status = kExitOk;
  if (options.mode == Mode::kHelp) {
    Print(kUsage);
  } else if (options.mode == Mode::kVersion) {
    Print(QVLib::StringUtility::Format("qvcal %s\n", QV_VERSION));
  } else {
    qv::host::HostRuntime host;
    // The log level is handed over only when --log-level was given.
    if (!host.Start("qvcal", options.setLogLevel ? std::optional<int>(options.logLevel) : std::nullopt))
      return Fail(kExitFailed, "no message manager on this thread");
    status = Run(host, options);
    host.Stop();
  }
  // Flushed before checking, so failures of buffered writes are noticed too.
  FlushOutput();
  // A run that failed has said why already.
  if (!OutputOk() && status == kExitOk) {
    // Reports the first recorded errno, or EIO when only the stream's error flag was set.
    return Fail(kExitFailed, std::string("cannot write the output: ") +
                                 std::strerror(g_outputError != 0 ? g_outputError : EIO));
  }
  // A failed output makes any status 1; otherwise the run's own status stands.
  return OutputOk() ? status : kExitFailed;
}
