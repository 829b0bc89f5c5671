// Activity reports: LogUserActMsg, LogABActMsg, Cloud_Log, MakeHttpParam.
#include "log/activity.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "QVConfig/IConfigManager.h"
#include "QVLib/Base64.h"
#include "QVLib/Dir.h"
#include "QVLib/Entrypt.h"
#include "QVLib/Time.h"
#include "QVLib/UserId.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/profile.h"

namespace qvlog {
namespace {

constexpr const char* kSection = "LogMsg";
constexpr const char* kServerLog = "log.log";
constexpr const char* kServerTag = "LogSvr";

std::atomic<bool> g_sampled{false};

// Values of "config.ini" and "customized.ini" read directly from the files.
// A report reads the configured version each time, so what was read is kept
// with the stamp of its file and read again only when the stamp changes (or
// was too fresh to prove anything).
class ConfigFiles {
 public:
  enum Which { kConfig = 0, kCustomized = 1 };

  static ConfigFiles& Get() {
    static ConfigFiles* files = new ConfigFiles;  // reporters may run during exit
    return *files;
  }

  // The value of `key` (empty when absent), as the profile reader gives it
  // with a 2047-byte buffer.
  std::string Read(Which which, const char* section, const char* key) {
    const std::string folder = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF);
    if (folder.empty()) return {};
    const std::string path = folder + (which == kConfig ? "config.ini" : "customized.ini");
    const qv::platform::FileStamp stamp = qv::platform::GetFileStamp(path);
    const std::string name = std::string(section) + '\n' + key;
    File& file = files_[which];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (file.path == path && file.stamp.settled && stamp.SameAs(file.stamp)) {
        auto it = file.values.find(name);
        if (it != file.values.end()) return it->second;
      }
    }
    // Read after the stamp was taken: a change in between makes the next
    // stamp differ, so the value is read again then.
    char buffer[2047];
    std::string value(buffer, qv::platform::ReadProfileString(path, section, key, "", buffer, sizeof buffer));
    std::lock_guard<std::mutex> lock(mutex_);
    if (file.path != path || !stamp.SameAs(file.stamp)) {
      file.values.clear();
      file.path = path;
    }
    file.stamp = stamp;
    if (stamp.settled) file.values[name] = value;
    return value;
  }

 private:
  struct File {
    std::string path;
    qv::platform::FileStamp stamp;
    std::map<std::string, std::string> values;  // section + '\n' + key
  };
  std::mutex mutex_;
  File files_[2];
};

// "config.ini" first, then "customized.ini": the first non-empty value wins.
std::string ReadConfigFilesValue(const char* section, const char* key) {
  std::string value = ConfigFiles::Get().Read(ConfigFiles::kConfig, section, key);
  if (value.empty()) value = ConfigFiles::Get().Read(ConfigFiles::kCustomized, section, key);
  return value;
}

std::string InstallSource(size_t size) {
  std::string buf(size, '\0');
  if (!QVLib::UserId::GetInstallSRC(buf.data(), buf.size())) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string UserIdText(size_t size) {
  std::string buf(size, '\0');
  if (!QVLib::UserId::GetUserID(buf.data(), buf.size())) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string Uid() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.uid_lock);
  return s.uid;
}

// The one sender thread. Reports are queued (each with its own copy of the
// message) and posted one after the other, so a slow or stalled server costs
// one thread and a bounded queue, never a thread per report. The object is
// made on the first send, after the library state, and so is destroyed
// before it: at unload or exit the thread is cancelled and joined.
class Sender {
 public:
  static Sender& Get() {
    static Sender sender;
    return sender;
  }

  void Enqueue(std::string message) {
    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      if (queue_.size() >= kSendQueueLimit) {
        dropped = !overflow_reported_;
        overflow_reported_ = true;
      } else {
        queue_.push_back(std::move(message));
      }
    }
    if (dropped) {
      // Once per overflow: the next line only after the queue has drained.
      YL_Log(kServerLog, 2, kServerTag, "Send queue full (%zu reports): reports dropped.",
             kSendQueueLimit);
    } else {
      wake_.notify_one();
    }
  }

  void DropQueued() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    overflow_reported_ = false;
  }

  bool WaitIdle(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return queue_.empty() && !busy_; });
  }

  ~Sender() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cancel_.store(true);
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The HTTP library (and OpenSSL beneath it) registers its exit clean-up
  // before this object exists, so at exit that clean-up runs after the
  // destructor below has stopped the thread.
  Sender() { qv::platform::PrepareHttp(); }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;  // what is still queued is dropped at unload
      std::string message = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      Send(message);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) {
        overflow_reported_ = false;
        idle_.notify_all();
      }
    }
    busy_ = false;
    idle_.notify_all();
  }

  void Send(const std::string& message) {
    YL_Log(kServerLog, 1, kServerTag, "Send Msg to Server In");
    std::string address = ReadConfigFilesValue(kSection, "reallogserver");
    if (address.empty()) {
      std::string base = LogServerBase();
      if (!base.empty()) address = base + "/log";
    }
    if (address.empty()) {
      YL_Log(kServerLog, 2, kServerTag, "No log server configured ([WebService] LogServer): message not sent.");
    } else {
      // The message travels with its terminating zero byte.
      std::string body((message.size() + 1 + 2) / 3 * 4 + 1, '\0');
      int length = QVLib::Base64::Base64Encode(body.data(), message.c_str(), static_cast<int>(message.size() + 1));
      body.resize(length < 0 ? 0 : static_cast<size_t>(length));
      YL_Log(kServerLog, 1, kServerTag, "Begin send log to server: %s", address.c_str());
      qv::platform::HttpGetOptions options;
      options.cancel = &cancel_;
      if (!qv::platform::HttpPost(address, body, options)) {
        YL_Log(kServerLog, 2, kServerTag, "Send Msg to Server Request Error!");
      }
    }
    YL_Log(kServerLog, 1, kServerTag, "Send Msg to Server Out");
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  bool busy_ = false;
  bool overflow_reported_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

std::mutex g_rate_lock;  // the last-send map and the counters' read-modify-write

}  // namespace

std::string LogServerBase() {
  for (ConfigFiles::Which which : {ConfigFiles::kCustomized, ConfigFiles::kConfig}) {
    std::string server = ConfigFiles::Get().Read(which, "WebService", "LogServer");
    if (!server.empty()) return "http://" + server;
  }
  return {};
}

bool SampledBy(const std::string& user_id, int mode_base, int send_value) {
  if (user_id.size() <= 3) return false;
  long number = std::strtol(user_id.c_str() + user_id.size() - 3, nullptr, 10);
  if (number == 0) return false;
  // A modulus of 0 or less samples nobody (it would divide by zero).
  if (mode_base <= 0) return false;
  return number % mode_base == send_value;
}

bool IsSampled(const std::string& user_id) {
  if (g_sampled.load(std::memory_order_relaxed)) return true;
  if (!SampledBy(user_id, State().mode_base, State().send_value)) return false;
  g_sampled.store(true, std::memory_order_relaxed);
  return true;
}

std::string ComposeActivityMessage(const ActivityFields& f, bool for_send) {
  std::string source_field, real_version;
  if (f.version == nullptr) {
    source_field = f.configured_version;
  } else {
    source_field = f.version;
    real_version = "|RVER:" + f.configured_version;
  }
  std::string_view product = f.version != nullptr ? std::string_view(f.version) : f.configured_version;
  if (product.size() >= 6) {
    bool music = true;
    for (size_t i = 0; i < 6; ++i) {
      music = music && std::toupper(static_cast<unsigned char>(product[i])) == "MUSIC_"[i];
    }
    if (music) product.remove_prefix(6);
  }
  std::string message;
  message.reserve(128 + f.act.size() + source_field.size() + real_version.size() + product.size() +
                  2 * f.install_source.size() + f.uid.size() + f.install_key.size() + f.user_id.size());
  if (for_send) message += "2%09<";
  message.append("SRC:").append(source_field).append("|ACT:").append(f.act).append(real_version);
  message.append("|PROD:MUSIC|VER:").append(product).append("|PLAT:WIN32|FROM:").append(f.install_source);
  message.append("|UI:").append(f.uid).append("|{").append(f.install_source).append("}");
  message.append("|K:").append(f.install_key).append("|U:").append(f.user_id);
  if (f.sampled) message += "|DEP:1";
  if (for_send) message += ">";
  return message;
}

std::string BuildActivityMessage(const std::string& act, const char* version, bool for_send) {
  ActivityFields fields;
  fields.act = act;
  fields.version = version;
  fields.configured_version = ReadConfigFilesValue("config", "version");
  fields.install_source = InstallSource(128);
  fields.uid = Uid();
  fields.install_key = State().install_key;
  fields.user_id = UserIdText(64);
  fields.sampled = IsSampled(fields.user_id);
  return ComposeActivityMessage(fields, for_send);
}

bool RealTimeAllows(const std::string& action) {
  LogState& s = State();
  auto rate = s.rates.find(action);
  if (rate == s.rates.end() || s.config == nullptr) return false;
  const int64_t seconds = qv::platform::WallClockMicros() / 1000000;
  const uint32_t now = static_cast<uint32_t>(seconds);
  const uint32_t day = static_cast<uint32_t>(seconds / 86400);

  std::lock_guard<std::mutex> guard(g_rate_lock);
  const std::string last_key = action + "_LAST_TIME";
  auto last = s.last_send.find(last_key);
  if (last != s.last_send.end() &&
      static_cast<uint64_t>(now - last->second) < static_cast<uint64_t>(rate->second.interval) * 60) {
    return false;
  }
  // Recorded before the daily check: a refused attempt restarts the interval.
  s.last_send[last_key] = now;

  const std::string date_key = action + "_LAST_DATE";
  const std::string times_key = action + "_TIMES";
  unsigned int last_date = 0;
  s.config->GetUIntDef(kSection, date_key.c_str(), last_date, 0);
  if (last_date != day) {
    s.config->SetUInt(kSection, date_key.c_str(), day);
    s.config->SetUInt(kSection, times_key.c_str(), 0);
  }
  unsigned int times = 0;
  s.config->GetUIntDef(kSection, times_key.c_str(), times, 0);
  const uint64_t count = static_cast<uint64_t>(times) + 1;
  if (count <= rate->second.daily_times) {
    return s.config->SetUInt(kSection, times_key.c_str(), static_cast<unsigned int>(count));
  }
  YL_Log(kServerLog, 1, kServerTag, "RealTimeMsgControl Out3.");
  return false;
}

std::string CloudChecksum(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second, uint32_t version) {
  const uint32_t sum = year / 100 + year % 100 + month + day + hour + minute + second;
  // 32-bit arithmetic with wrap-around, printed signed.
  const uint32_t n = version * sum * 52919u;
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(n));
  return QVLib::Entrypt::GenerateMD5(text, std::char_traits<char>::length(text));
}

void ResetSamplingForTesting() { g_sampled.store(false); }

bool WaitForSenderIdleForTesting(uint32_t timeout_ms) { return Sender::Get().WaitIdle(timeout_ms); }

void DropQueuedReportsForTesting() { Sender::Get().DropQueued(); }

}  // namespace qvlog

using qvlog::State;

void LogUserActMsg(const std::string& action, const std::string& detail, const char* version) {
  try {
    std::string act = action + "|S:" + State().source;
    if (!detail.empty()) act += "|" + detail;
    std::string message;
    if (version != nullptr || qvlog::RealTimeAllows(action)) {
      message = qvlog::BuildActivityMessage(act, version, true);
      qvlog::Sender::Get().Enqueue(message);  // the sender gets its own copy
    } else {
      message = qvlog::BuildActivityMessage(act, nullptr, false);
    }
    if (State().user_log) YL_Log(State().act_log_name, 4, "KNF", "%s", message.c_str());
  } catch (...) {
    // Out of memory: the report is lost; reporting never throws.
  }
}

void LogABActMsg(const std::string& detail, const char* version) { LogUserActMsg("ABLOG", detail, version); }

void Cloud_Log(const std::string& source, const std::string& type, uint32_t version) {
  try {
    const QVLib::Time::DateTime now;
    const unsigned year = now.GetYear(), month = now.GetMonth(), day = now.GetDay();
    const unsigned hour = now.GetHour(), minute = now.GetMinute(), second = now.GetSecond();
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%04u%02u%02u%02u%02u%02u", year, month, day, hour, minute, second);
    const std::string checksum = qvlog::CloudChecksum(year, month, day, hour, minute, second, version);

    const std::string base = qvlog::LogServerBase();
    if (base.empty()) {
      YL_Log("log.log", 2, "LogSvr", "No log server configured ([WebService] LogServer): Cloud_Log not sent.");
      return;
    }
    std::string lower = type;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string& machine = State().machine_id;
    int length = std::snprintf(nullptr, 0, "%s/log?src=%s&userid=%s&version=%d&type=%s&time=%s&os=%d&checksum=%s",
                               base.c_str(), source.c_str(), machine.c_str(), static_cast<int32_t>(version),
                               lower.c_str(), time_text, State().os_number, checksum.c_str());
    if (length < 0) return;
    std::string url(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(url.data(), url.size(), "%s/log?src=%s&userid=%s&version=%d&type=%s&time=%s&os=%d&checksum=%s",
                  base.c_str(), source.c_str(), machine.c_str(), static_cast<int32_t>(version), lower.c_str(),
                  time_text, State().os_number, checksum.c_str());
    url.resize(static_cast<size_t>(length));
    // A cut URL would lose its check sum and be rejected anyway.
    if (url.size() > qvlog::kCloudUrlLimit) {
      YL_Log("log.log", 2, "LogSvr", "Cloud_Log URL of %zu bytes is longer than %zu: not sent.", url.size(),
             qvlog::kCloudUrlLimit);
      return;
    }
    std::string reply;
    qv::platform::HttpGet(url, reply);
    YL_Log("log.log", 0, "LogSvr", "%s", url.c_str());
  } catch (...) {
  }
}

std::string MakeHttpParam(const std::string& source, int retry) {
  try {
    std::string param = "QVreqinfo=client:QVMUSIC&version:" + qvlog::ReadConfigFilesValue("config", "version") +
                        "&instsrc:" + qvlog::InstallSource(512) + "&id:" + qvlog::UserIdText(512) +
                        "&reqsrc:" + source;
    if (retry != 0) param += "&retry:1";
    return param;
  } catch (...) {
    return {};
  }
}
