// Helper process for the log tests.
//   write PATH COUNT TAG   writes COUNT activity lines through the log writer
//   hold                   takes the log mutex, prints "held", then waits
//   loginit [GATE]         runs LogInit and prints the installation key; with
//                          GATE, first creates GATE.<pid>.ready and waits
//                          (at most 20 s) until GATE exists, so that two
//                          helpers run LogInit at the same moment
//   line FILE              writes one activity line through the facade
//   ready-write PATH TAG   prints "ready", then writes one activity line
//   limited BYTES PATH COUNT TAG
//                          as write, with files limited to BYTES (SIGXFSZ
//                          ignored: a write past the limit comes up short)
//   report ACTION COUNT    runs LogInit, reports ACTION COUNT times and
//                          exits at once (reports may still be queued)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "QVLib/LogWriter.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"

namespace {

void WriteLines(const char* path, int count, const std::string& tag) {
  std::string filler(300, tag[0]);
  for (int i = 0; i < count; ++i) {
    QVLib::QVLog::YL_Log(path, 4, tag, tag + "-" + std::to_string(i) + "-" + filler);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "limited") == 0) {
    struct rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoul(argv[2], nullptr, 10);
    if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    WriteLines(argv[3], std::atoi(argv[4]), argv[5]);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "ready-write") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    QVLib::QVLog::YL_Log(argv[2], 4, argv[3], std::string(argv[3]) + "-0-");
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    WriteLines(argv[2], std::atoi(argv[3]), argv[4]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
    QVLib::QVLog::QVLogMutex mutex;
    mutex.Lock();
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));  // the test kills us long before
    return 3;
  }
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "loginit") == 0) {
    if (argc == 3) {
      const std::string gate = argv[2];
      std::fclose(std::fopen((gate + "." + std::to_string(::getpid()) + ".ready").c_str(), "w"));
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!std::filesystem::exists(gate) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    }
    LogInit("helper");
    std::printf("%s", qvlog::State().install_key.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "report") == 0) {
    LogInit("helper");
    for (int i = 0; i < std::atoi(argv[3]); ++i) LogUserActMsg(argv[2], "", nullptr);
    LogUserActMsg(argv[2], "", "versioned");  // always queued for the sender
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "line") == 0) {
    YL_Log(argv[2], 4, "H", "facade line");
    return 0;
  }
  return 2;
}
