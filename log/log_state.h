// Process-wide state of the log facade, shared with the activity reports of
// the same library. Built when the library loads; LogInit rebuilds the
// settings (single-threaded start-up, so without a lock).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "QVLog/QVLog.h"

class IConfigManager;

namespace qvlog {

// Rate control of one activity name (section "LogMsg", entry i).
struct RateEntry {
  unsigned int daily_times = 1;  // "MsgDailyTimes" + i
  unsigned int interval = 86400;  // "MsgInterval" + i, minutes
  std::string server;             // "MsgSvr" + i, kept but not used to send
};

struct LogState {
  LogState();
  ~LogState();

  // The log directory ending in '/', or empty until it can be resolved;
  // read through LogDirectory().
  std::mutex dir_lock;
  std::string log_dir;
  std::atomic<bool> log_dir_ready{false};

  std::string act_log_name = "act.log";
  std::atomic<int>& threshold = g_YLLogThreshold;  // the exported threshold
  bool user_log = false;  // "userlog": activity lines also go to act.log
  std::string source;     // LogInit's argument

  std::mutex uid_lock;
  std::string uid;  // LogSetUID

  std::string install_key;  // "RandomNumber" of "kid.ini"
  std::string machine_id;   // MD5 of the adapters' hardware addresses
  int os_number = 0;        // kernel major * 10 + minor
  int mode_base = 20;       // "ModeBase"
  int send_value = 12;      // "SendValue"

  IConfigManager* config = nullptr;
  void* config_library = nullptr;

  std::map<std::string, RateEntry> rates;
  std::map<std::string, unsigned int> last_send;  // name + "_LAST_TIME" -> seconds
};

LogState& State();

// The log directory, resolved again while it is empty.
std::string LogDirectory();

// Activity-log trim limits.
inline constexpr long long kTrimAbove = 3072000;  // a file larger than this is cut
inline constexpr long long kKeepTail = 2867200;   // to at most this many last bytes

// Cuts the file at `path` to the text after the first line feed within its
// last kKeepTail bytes when it is larger than kTrimAbove.
void TrimActivityLog(const std::string& path);

// The installation key from "kid.ini" in the program directory, created
// there when missing.
std::string EstablishInstallKey();

// Machine identifier: lower-case MD5 of the concatenated hardware addresses
// ("%02X" per byte) of the 6-byte adapters; empty when they cannot be listed.
std::string ComputeMachineId();

}  // namespace qvlog
