#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "QVConfig/IConfigManager.h"
#include "QVLib/Dir.h"
#include "QVLib/LogWriter.h"
#include "QVLib/StringUtility.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"
#include "platform/dynlib.h"

using qvlog::State;

namespace {

// The formatting and writing, kept out of YL_Log so that a line below the
// threshold costs only the comparison, not this function's frame.
__attribute__((noinline)) void FormatAndWrite(const std::string& file, int level, const std::string& tag,
                                              const char* format, va_list args) {
  try {
    if (format == nullptr) return;
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    std::string message(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<size_t>(length));
    QVLib::QVLog::YL_Log(qvlog::LogDirectory() + file, level, tag, message);
  } catch (...) {
    // The line is lost; logging never throws into its caller.
  }
}

}  // namespace

std::atomic<int> g_YLLogThreshold{4};

void YL_Log(const std::string& file, int level, const std::string& tag, const char* format, ...) {
  if (file.empty() || !YL_LogEnabled(level)) return;
  va_list args;
  va_start(args, format);
  FormatAndWrite(file, level, tag, format, args);
  va_end(args);
}

namespace {

constexpr const char* kSection = "LogMsg";

void ReadSettings(IConfigManager* config) {
  qvlog::LogState& s = State();
  int count = 0;
  config->GetIntDef(kSection, "MsgNum", count, 0);
  s.rates.clear();
  for (int i = 0; i < count; ++i) {
    std::string index = std::to_string(i);
    std::string name, server;
    qvlog::RateEntry entry;
    config->GetStringDef(kSection, ("MsgName" + index).c_str(), name, "");
    config->GetUIntDef(kSection, ("MsgInterval" + index).c_str(), entry.interval, 86400);
    config->GetUIntDef(kSection, ("MsgDailyTimes" + index).c_str(), entry.daily_times, 1);
    config->GetStringDef(kSection, ("MsgSvr" + index).c_str(), entry.server, "");
    s.rates[name] = entry;
  }
  bool user_log = false;
  config->GetBoolDef(kSection, "userlog", user_log, false);
  s.user_log = user_log;
  std::string level;
  config->GetStringDef(kSection, "realloglevel", level, "");
  level = QVLib::StringUtility::Str2Lower(level);
  s.threshold = level == "debug" ? 0 : level == "notice" ? 1 : 4;
}

}  // namespace

void LogInit(const std::string& source) {
  try {
    qvlog::LogState& s = State();
    s.source = source;
    qvlog::TrimActivityLog(qvlog::LogDirectory() + s.act_log_name);

    if (s.config_library == nullptr) {
      s.config_library = qv::platform::OpenLibrary(QVLib::Dir::GetCurrentPath() + "libQVConfig.so");
    }
    // Fetched afresh every time: the manager handed out by an earlier call
    // may have been released (AfxReleaseConfigManager) since.
    s.config = nullptr;
    if (s.config_library != nullptr) {
      auto get = reinterpret_cast<AfxGetConfigManagerFn>(
          qv::platform::FindSymbol(s.config_library, "AfxGetConfigManager"));
      if (get != nullptr) s.config = get();
    }
    if (s.config != nullptr) {
      ReadSettings(s.config);
    } else {
      // Nothing to read the settings from: the defaults of a fresh start,
      // not what an earlier ResetLogLevel or LogInit left behind.
      s.rates.clear();
      s.user_log = false;
      s.threshold = 4;
      s.mode_base = 20;
      s.send_value = 12;
    }

    s.install_key = qvlog::EstablishInstallKey();

    if (s.config != nullptr) {
      int mode_base = s.mode_base, send_value = s.send_value;
      s.config->GetIntDef(kSection, "ModeBase", mode_base, mode_base);
      s.config->GetIntDef(kSection, "SendValue", send_value, send_value);
      s.mode_base = mode_base;
      s.send_value = send_value;
    }
  } catch (...) {
    // Out of memory during start-up: keep whatever was set.
  }
}

void LogSetUID(const std::string& ui) {
  qvlog::LogState& s = State();
  std::lock_guard<std::mutex> guard(s.uid_lock);
  s.uid = ui;
}

void ResetLogLevel(int level) { State().threshold.store(level, std::memory_order_relaxed); }

namespace {
// Build the state when the library loads, not at the first call.
[[maybe_unused]] const bool g_state_built = (State(), true);
}  // namespace
