/*
 * Implements system queries for the utility layer on top of platform calls. It covers a cached
 * kernel version, URL opening with a second opener as fallback, spawning a command line, and
 * decoding an image file into a Bitmap. It also reads the browser's version and path from
 * HKEY_LOCAL_MACHINE through the REG wrappers.
 */
#include "QVLib/SystemInfo.h"

#include <atomic>
#include <fstream>
#include <iterator>

#include "QVLib/Registry.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/image.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace QVLib::utility {
namespace {

// Longest joined directory-plus-command line accepted; a longer one returns -1 before anything is
// spawned.
constexpr size_t kMaxCommandLine = 1023;
// Files larger than the largest picture we accept, even uncompressed, are
// not read into memory at all.
constexpr uint64_t kMaxImageFileBytes = 256u << 20;

}  // namespace

bool IsVistaOrHigher(uint32_t* major, uint32_t* minor) {
  // -1 until first read; kernels are numbered far below 2^15.
  static std::atomic<int> cached_major{-1}, cached_minor{-1};
  // Threads racing here all read and store the same values. Minor is stored before major with
  // release order, so a reader that acquires a non-negative major also sees minor. A failed read
  // caches 0 and 0 and is never retried.
  if (cached_major.load(std::memory_order_relaxed) < 0) {
    int ma = 0, mi = 0;
    if (!qv::platform::KernelVersion(&ma, &mi)) ma = mi = 0;
    cached_minor.store(mi, std::memory_order_relaxed);
    cached_major.store(ma, std::memory_order_release);
  }
  if (major) *major = static_cast<uint32_t>(cached_major.load(std::memory_order_acquire));
  if (minor) *minor = static_cast<uint32_t>(cached_minor.load(std::memory_order_relaxed));
  // True in every case, including when the kernel version could not be read.
  return true;
}

int IsFullScreen() { return 0; }

void ForceBringToTop(WindowHandle) {}

// Returns true only when the first-choice opener succeeds; if it fails, the other opener is tried,
// but its outcome is not reported.
bool OpenUrl(const std::string& url, bool use_default) {
  if (use_default) {
    if (qv::platform::OpenWithDesktop(url)) return true;
    qv::platform::OpenInBrowser(url);
    return false;
  }
  if (qv::platform::OpenInBrowser(url)) return true;
  qv::platform::OpenWithDesktop(url);
  return false;
}

ProcessHandle win32exec(const std::string& command, const std::string& directory, bool wait) {
  std::string line = directory;
  // Directory "bin" with command "tool -x" gives "bin/tool -x", and an empty directory leaves the
  // command unchanged.
  if (!line.empty() && line.back() != '/' && line.back() != '\\') line += '/';
  line += command;
  if (line.size() > kMaxCommandLine) return -1;
  qv::platform::SpawnOptions options;
  options.command_line = line;
  options.work_dir = directory;
  int64_t pid = qv::platform::Spawn(options);
  if (pid <= 0) return -1;
  // With wait, the call blocks until the child exits; otherwise the child is released. In both
  // cases the pid is returned.
  if (wait) {
    qv::platform::WaitChild(pid, -1, nullptr);
  } else {
    qv::platform::ReleaseChild(pid);
  }
  return static_cast<ProcessHandle>(pid);
}

std::unique_ptr<Bitmap> LoadAnImage(const std::string& path) {
  qv::platform::FileInfo info;
  if (path.empty() || !qv::platform::GetFileInfo(path, &info) || info.is_dir || info.size > kMaxImageFileBytes)
    return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  qv::platform::DecodedImage img;
  if (!qv::platform::DecodeImage(bytes.data(), bytes.size(), &img)) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = img.width;
  bitmap->height = img.height;
  bitmap->stride = img.stride;
  bitmap->bits = std::move(img.bits);
  return bitmap;
}

std::string GetIEVersion() {
  std::string version;
  REG::ReadString(REG::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", version);
  return version;
}

// Plain string comparison: "8.0..." is below "9", while "9" or "9.0..." is equal or above.
int IsIE9OrHigher() { return GetIEVersion().compare("9") >= 0 ? 1 : 0; }

std::string GetIECurrentPath() {
  static constexpr char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
  std::string path;
  REG::ReadString(REG::HKEY_LOCAL_MACHINE, kKey, "", path);
  if (path.find('~') != std::string::npos) {
    // A short name: the "Path" value ends in ';' and names the folder.
    std::string folder;
    REG::ReadString(REG::HKEY_LOCAL_MACHINE, kKey, "Path", folder);
    // Drops the last character, the ';': "/opt/ie;" gives "/opt/ie/IEXPLORE.EXE", and an empty
    // Path gives an empty result.
    path = folder.empty() ? std::string() : folder.substr(0, folder.size() - 1) + "/IEXPLORE.EXE";
  }
  qv::platform::FileInfo info;
  // A path that names no existing entry is reported as empty.
  if (path.empty() || !qv::platform::GetFileInfo(path, &info)) return {};
  return path;
}

}  // namespace QVLib::utility
