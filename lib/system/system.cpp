#include "QVLib/System.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/system/process_scan.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace QVLib::System {
namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kStillActive = 259;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What the worker of RunAsAdmin hands back. Shared, so that a caller that
// stops waiting leaves the worker a place to write to.
struct RunResult {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  uint32_t code = kStillActive;
};

uint32_t RunAndWait(const std::vector<std::string>& argv) {
  qv::platform::SpawnOptions options;
  options.argv = argv;
  int64_t pid = qv::platform::Spawn(options);
  if (pid <= 0) return kFailed;
  int code = -1;
  return qv::platform::WaitChild(pid, -1, &code) == 1 ? static_cast<uint32_t>(code) : kFailed;
}

}  // namespace

int KillProcessByName(const std::string& exe_name, int same_directory) {
  std::vector<qv::platform::ProcessInfo> list;
  if (!qv::platform::ListProcesses(&list)) return 0;
  const std::string wanted = detail::AsciiLower(exe_name);
  const std::string own_dir = detail::AsciiLower(qv::platform::ProgramDirectory());
  const int64_t self = qv::platform::CurrentProcessId();
  for (const auto& p : list) {
    // This process is spared in both modes, also when it bears the name.
    if (p.pid == self || detail::AsciiLower(p.name) != wanted) continue;
    if (same_directory == 1) {
      std::string dir = detail::AsciiLower(DirectoryOf(p.exe_path));
      if (dir.empty() || dir != own_dir) continue;
    }
    detail::Terminate(p);  // one that cannot be signalled is skipped
  }
  return 1;
}

ModuleHandle FindFunctonFormModule(const std::string& module_path, const std::string& function_name,
                                   void*& function) {
  void* module = qv::platform::OpenLibrary(module_path);
  if (!module) return nullptr;
  void* address = qv::platform::FindSymbol(module, function_name.c_str());
  if (!address) {
    qv::platform::CloseLibrary(module);
    return nullptr;
  }
  function = address;
  return module;
}

void FreeLibrary(ModuleHandle module) {
  if (module) qv::platform::CloseLibrary(module);
}

uint32_t RunAsAdmin(const std::string& file, const std::string& parameters, int /*show*/, uint32_t wait_ms) {
  qv::platform::FileInfo info;
  if (file.empty() || !qv::platform::GetFileInfo(file, &info) || info.is_dir) return kFailed;
  // The parameters follow the Windows quoting rules; the file is taken as
  // it is, relative to the current directory like the existence check.
  std::vector<std::string> argv = qv::platform::SplitCommandLine("x " + parameters);
  argv[0] = file.find('/') == std::string::npos ? "./" + file : file;

  auto result = std::make_shared<RunResult>();
  try {
    std::thread([result, argv = std::move(argv)] {
      uint32_t code = RunAndWait(argv);
      std::lock_guard<std::mutex> lock(result->mutex);
      result->code = code;
      result->done = true;
      result->done_cv.notify_all();
    }).detach();
  } catch (...) {
    return kFailed;
  }
  if (wait_ms == 0) return 0;
  std::unique_lock<std::mutex> lock(result->mutex);
  if (wait_ms == kInfinite) {
    result->done_cv.wait(lock, [&] { return result->done; });
  } else {
    result->done_cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return result->done; });
  }
  return result->done ? result->code : kStillActive;
}

}  // namespace QVLib::System
