#include "log/log_state.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "QVLib/Dir.h"
#include "QVLib/Entrypt.h"
#include "QVLib/LogWriter.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/named_mutex.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/system_info.h"

namespace qvlog {
namespace {

// The path resolver creates the data root but not "Log/" below it; without
// the folder every line would be lost, so it is made here.
bool ResolveLogDirectory(std::string* dir) {
  if (!QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG, *dir) || dir->empty()) return false;
  if (!QVLib::Dir::IsExistFile(*dir)) QVLib::Dir::MakeDir(*dir);
  return true;
}

}  // namespace

LogState::LogState() {
  std::string dir;
  if (ResolveLogDirectory(&dir)) {
    log_dir = dir;
    log_dir_ready = true;
  }
  machine_id = ComputeMachineId();
  int major = 0, minor = 0;
  if (qv::platform::KernelVersion(&major, &minor)) os_number = major * 10 + minor;
}

LogState::~LogState() {
  if (config_library != nullptr) qv::platform::CloseLibrary(config_library);
  config = nullptr;
}

LogState& State() {
  static LogState state;
  return state;
}

std::string LogDirectory() {
  LogState& s = State();
  if (s.log_dir_ready.load(std::memory_order_acquire)) return s.log_dir;
  std::lock_guard<std::mutex> guard(s.dir_lock);
  if (!s.log_dir_ready.load(std::memory_order_relaxed)) {
    std::string dir;
    if (ResolveLogDirectory(&dir)) {
      s.log_dir = dir;
      s.log_dir_ready.store(true, std::memory_order_release);
    }
  }
  return s.log_dir;
}

std::string ComputeMachineId() {
  std::vector<std::vector<uint8_t>> addresses;
  if (!qv::platform::ListHardwareAddresses(&addresses)) return {};
  std::string joined;
  for (const auto& a : addresses) {
    if (a.size() != 6) continue;
    char hex[13];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    joined += hex;
  }
  return QVLib::Entrypt::GenerateMD5(joined.data(), joined.size());
}

void TrimActivityLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return;
  long long size = static_cast<long long>(in.tellg());
  if (size <= kTrimAbove) return;
  // Appenders of other processes hold the log mutex for each line; holding
  // it here keeps their lines from falling between the read and the rewrite.
  QVLib::QVLog::QVLogMutex mutex;
  mutex.Lock();
  in.seekg(0, std::ios::end);
  size = static_cast<long long>(in.tellg());
  std::string tail(static_cast<size_t>(kKeepTail), '\0');
  in.seekg(size - kKeepTail);
  in.read(tail.data(), kKeepTail);
  if (in.gcount() == kKeepTail) {
    // Read as text: CR LF arrives as LF, and is written back as CR LF.
    std::string text;
    text.reserve(tail.size());
    for (size_t i = 0; i < tail.size(); ++i) {
      if (tail[i] == '\r' && i + 1 < tail.size() && tail[i + 1] == '\n') continue;
      text += tail[i];
    }
    // A tail that starts right after a CR would grow by that CR when
    // written back; its first line break is skipped to stay within the limit.
    size_t nl = text.find('\n', tail[0] == '\n' ? 1 : 0);
    std::string out;
    if (nl != std::string::npos) {
      out.reserve(text.size() - nl + text.size() / 32);
      for (size_t i = nl; i < text.size(); ++i) {
        if (text[i] == '\n') out += '\r';
        out += text[i];
      }
    }
    in.close();
    qv::platform::WriteFileAtomically(path, out);
  }
  mutex.Unlock();
}

std::string EstablishInstallKey() {
  qv::platform::NamedMutex mutex;
  if (mutex.Open("{B00E8E5D-47EB-40ae-9820-1AF0D36D1809}") != 0) return {};
  mutex.Lock();
  std::string path = QVLib::Dir::GetCurrentPath() + "kid.ini";
  char buf[128];
  qv::platform::ReadProfileString(path, "Data", "RandomNumber", "", buf, sizeof buf);
  std::string key = buf;
  if (key.empty()) {
    // The C runtime's generator of the original platform: seeded with the
    // time in seconds, 15-bit results.
    uint32_t seed = static_cast<uint32_t>(qv::platform::WallClockMicros() / 1000000);
    auto next = [&seed] {
      seed = seed * 214013u + 2531011u;
      return (seed >> 16) & 0x7FFFu;
    };
    uint32_t a = next();
    uint32_t b = next();
    char text[16];
    std::snprintf(text, sizeof text, "%u", a * b);
    key = text;
    qv::platform::WriteProfileString(path, "Data", "RandomNumber", key.c_str());
  }
  mutex.Unlock();
  return key;
}

}  // namespace qvlog
