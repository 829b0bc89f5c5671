// Helper process for the log tests.
//   write PATH COUNT TAG   writes COUNT activity lines through the log writer
//   hold                   takes the log mutex, prints "held", then waits
//   loginit                runs LogInit and prints the installation key
//   line FILE              writes one activity line through the facade
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "QVLib/LogWriter.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    int count = std::atoi(argv[3]);
    std::string tag = argv[4];
    std::string filler(300, tag[0]);
    for (int i = 0; i < count; ++i) {
      QVLib::QVLog::YL_Log(argv[2], 4, tag, tag + "-" + std::to_string(i) + "-" + filler);
    }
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
  if (argc == 2 && std::strcmp(argv[1], "loginit") == 0) {
    LogInit("helper");
    std::printf("%s", qvlog::State().install_key.c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "line") == 0) {
    YL_Log(argv[2], 4, "H", "facade line");
    return 0;
  }
  return 2;
}
