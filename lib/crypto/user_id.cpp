#include "QVLib/UserId.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "QVLib/Dir.h"
#include "QVLib/StringUtility.h"
#include "platform/fs.h"

namespace QVLib::UserId {
namespace {

constexpr size_t kReadLimit = 259;
constexpr size_t kIdCacheLimit = 127;
constexpr size_t kSourceCacheLimit = 255;

struct State {
  std::mutex lock;
  std::string id;      // empty until first read successfully
  std::string source;
};

State& Shared() {
  static State* state = new State();  // lives to process exit: loggers may read late
  return *state;
}

void CopyOut(const std::string& text, char* buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string FilePath() {
  std::string path = Dir::GetQVPath(Dir::PATH_APP) + "qvmainx.dat";
  if (FILE* f = std::fopen(path.c_str(), "abe")) std::fclose(f);  // create empty, never truncate
  return path;
}

// The first line of the file: at most 259 bytes, up to a line feed (which
// is not kept). False when the file cannot be opened.
bool ReadFirstLine(std::string* line) {
  FILE* f = std::fopen(FilePath().c_str(), "rbe");
  if (f == nullptr) return false;
  char buf[kReadLimit + 1] = {};
  if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
  std::fclose(f);
  *line = buf;  // a NUL byte ends the text, as it would for any C reader
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

// Leading decimal number as atoi reads it (blanks, an optional sign, digits),
// saturated instead of overflowing.
long long LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), 1LL << 40);
  }
  return negative ? -value : value;
}

bool GetUserIdLocked(char* buffer, size_t size) {
  State& s = Shared();
  if (!s.id.empty()) {
    CopyOut(s.id, buffer, size);
    return true;
  }
  std::string line;
  if (ReadFirstLine(&line)) {
    std::string id = line.substr(0, line.find('\r'));
    id.resize(std::min({id.size(), size - 1, kIdCacheLimit}));
    if (LeadingNumber(id) >= 1 && !StringUtility::Trim(id).empty()) {
      s.id = id;
      CopyOut(id, buffer, size);
      return true;
    }
  }
  s.id.clear();
  buffer[0] = '\0';
  return false;
}

bool GetInstallSrcLocked(char* buffer, size_t size) {
  State& s = Shared();
  if (!s.source.empty()) {
    CopyOut(s.source, buffer, size);
    return true;
  }
  std::string line;
  if (ReadFirstLine(&line)) {
    std::string source;
    size_t cr = line.find('\r');
    if (cr == std::string::npos) {
      source = line;
    } else {
      size_t end = line.find('\r', cr + 1);
      source = line.substr(cr + 1, end == std::string::npos ? std::string::npos : end - cr - 1);
    }
    if (!source.empty()) {
      source.resize(std::min({source.size(), size - 1, kSourceCacheLimit}));
      s.source = source;
      CopyOut(source, buffer, size);
      return !StringUtility::Trim(source).empty();
    }
  }
  buffer[0] = '\0';
  return false;
}

// The file is replaced in one rename, so a reader in another process never
// meets it empty and a failed write leaves the old identity in place.
bool WriteIdentity(const std::string& id, const std::string& source) {
  return qv::platform::WriteFileAtomically(FilePath(), id + "\r" + source + "\r");
}

}  // namespace

bool GetUserFilePath(char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  std::string path = FilePath();
  if (buffer != nullptr && size > 0) CopyOut(path, buffer, size);
  return true;
}

bool GetUserID(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  std::lock_guard<std::mutex> guard(Shared().lock);
  return GetUserIdLocked(buffer, size);
}

std::string GetUserID() {
  char buffer[128];
  return GetUserID(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool GetInstallSRC(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  std::lock_guard<std::mutex> guard(Shared().lock);
  return GetInstallSrcLocked(buffer, size);
}

bool SetUserID(const char* id) {
  if (id == nullptr || StringUtility::Trim(id).empty()) return false;
  std::lock_guard<std::mutex> guard(Shared().lock);
  char source[128];
  GetInstallSrcLocked(source, sizeof source);
  return WriteIdentity(id, source);
}

bool SetInstallSRC(const char* source) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  char id[64];
  GetUserIdLocked(id, sizeof id);
  return WriteIdentity(id, source != nullptr ? source : "");
}

}  // namespace QVLib::UserId
