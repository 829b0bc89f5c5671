#include "lib/log/yllog.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "QVLib/Dir.h"
#include "QVLib/UserId.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/named_mutex.h"
#include "platform/thread.h"

namespace QVLib::QVLog {
namespace {

constexpr const char* kLogMutexName = "Qelvan_Third_Lyric_2010-10-22";

std::atomic<bool> g_alive{false};

void AppendWithCrLf(std::string& out, const std::string& text) {
  size_t from = 0;
  for (;;) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) {
      out.append(text, from, std::string::npos);
      return;
    }
    out.append(text, from, nl - from);
    out += "\r\n";
    from = nl + 1;
  }
}

struct LocalStamp {
  int month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The wall clock in local time, from the offset in force now.
LocalStamp Now() {
  int64_t micros = qv::platform::WallClockMicros();
  int64_t secs = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
  // Looking the zone up costs more than the rest of a line; zone offsets
  // change only on whole seconds, so each thread asks once per second.
  thread_local int64_t cached_secs = INT64_MIN;
  thread_local int32_t cached_offset = 0;
  if (secs != cached_secs) {
    int32_t offset = 0;
    if (!qv::platform::LocalUtcOffsetAt(secs, &offset)) offset = 0;
    cached_secs = secs;
    cached_offset = offset;
  }
  int32_t offset = cached_offset;
  int64_t local_ms = (micros - secs * 1000000) / 1000;
  int64_t local = secs + offset;
  int64_t days = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  int64_t rest = local - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  LocalStamp t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.millisecond = static_cast<int>(local_ms);
  return t;
}

}  // namespace

QVLogMutex::QVLogMutex() : mutex_(std::make_unique<qv::platform::NamedMutex>()) {
  if (int err = mutex_->Open(kLogMutexName); err != 0) {
    // Standard error: the programs' standard output belongs to their users.
    std::fprintf(stderr, "Create Mutex error: %d \n", err);
  }
}

QVLogMutex::~QVLogMutex() = default;

void QVLogMutex::Lock() {
  if (mutex_->IsOpen()) mutex_->Lock();
}

void QVLogMutex::Unlock() {
  if (mutex_->IsOpen()) mutex_->Unlock();
}

YLLog::YLLog() {
  char id[128];
  if (UserId::GetUserID(id, sizeof id)) user_id_ = id;
  g_alive = true;
}

YLLog::~YLLog() { g_alive = false; }

std::string YLLog::BuildLine(const std::string& user_id, const std::string& path, int level,
                             const std::string& tag, const std::string& message) {
  static const char* const kWords[] = {"DEBUG   ", "NOTICE  ", "WARNING ", "FATAL   "};
  char prefix[48] = "";
  if (level != 4) {
    int n = std::snprintf(prefix, sizeof prefix, "ThreadID:%04d ", qv::platform::CurrentThreadId());
    if (level >= 0 && level <= 3 && n > 0) std::snprintf(prefix + n, sizeof prefix - n, "%s", kWords[level]);
  }
  // Callers log to the same few files over and over. The cache goes with
  // the thread's other thread-local objects, which on the main thread is
  // before the static objects whose destructors may still log: past that
  // point the name is worked out for each line.
  thread_local bool cache_gone = false;  // trivially destructible: readable to the end
  struct NameCache {
    std::string path, name;
    ~NameCache() { cache_gone = true; }
  };
  std::string uncached;
  const std::string* name_ptr = &uncached;
  if (!cache_gone) {
    thread_local NameCache cache;
    if (path != cache.path) {
      std::string fresh;
      if (!Dir::GetFileNameWithoutExtension(path, fresh)) fresh.clear();
      cache.path = path;
      cache.name = std::move(fresh);
    }
    name_ptr = &cache.name;
  } else if (!Dir::GetFileNameWithoutExtension(path, uncached)) {
    uncached.clear();
  }
  const std::string& name = *name_ptr;

  LocalStamp t = Now();
  // "MM-DD HH:MM:SS.mmm"
  char stamp[19];
  auto two = [](char* at, int v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  two(stamp, t.month);
  stamp[2] = '-';
  two(stamp + 3, t.day);
  stamp[5] = ' ';
  two(stamp + 6, t.hour);
  stamp[8] = ':';
  two(stamp + 9, t.minute);
  stamp[11] = ':';
  two(stamp + 12, t.second);
  stamp[14] = '.';
  stamp[15] = static_cast<char>('0' + t.millisecond / 100 % 10);
  two(stamp + 16, t.millisecond % 100);
  stamp[18] = '\0';

  std::string line;
  line.reserve(64 + user_id.size() + name.size() + tag.size() + message.size() + message.size() / 32);
  line += prefix;
  line += '[';
  line += user_id;
  line += "][";
  AppendWithCrLf(line, name);
  line += "][";
  line += stamp;
  line += "][";
  AppendWithCrLf(line, tag);
  line += "]: ";
  AppendWithCrLf(line, message);
  line += "\r\n";
  return line;
}

void YLLog::Write(const std::string& path, int level, const std::string& tag, const std::string& message) {
  std::string line = BuildLine(user_id_, path, level, tag, message);
  // The file is opened only once the mutex is held: LogInit replaces the
  // activity log under the same mutex, and a file opened before the wait
  // could be the one just replaced, taking the line with it.
  mutex_.Lock();
  qv::platform::AppendFile file;
  if (file.Open(path)) file.Write(line);  // else the line is lost, as for any unopenable file
  file.Close();
  mutex_.Unlock();
}

namespace {
YLLog g_writer;  // created at library load, as the identity file is read then
}  // namespace

void YL_Log(const std::string& path, int level, const std::string& tag, const std::string& message) {
  try {
    if (g_alive) g_writer.Write(path, level, tag, message);
  } catch (...) {
    // Out of memory while building the line: the line is lost, as documented.
  }
}

}  // namespace QVLib::QVLog
