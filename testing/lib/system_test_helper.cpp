// A QVLib program the process and registry tests start:
//   sleep MS                  sleeps MS milliseconds (at most 120 s)
//   kill-by-name NAME FLAG    exits with KillProcessByName(NAME, FLAG)
//   kill-by-path PATH         exits with KillProcessByPath(PATH)
//   kill-other-instance       exits with KillOtherInstance()
//   reg-write VALUE COUNT     writes COUNT strings "VALUE-i" to VALUE under
//                             HKEY_CURRENT_USER "Software\Race"; exits 0 when
//                             every write reported success
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "QVLib/Process.h"
#include "QVLib/Registry.h"
#include "QVLib/System.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "sleep" && argc >= 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::atol(argv[2]), 120000L)));
    return 0;
  }
  if (mode == "kill-by-name" && argc >= 4) return QVLib::System::KillProcessByName(argv[2], std::atoi(argv[3]));
  if (mode == "kill-by-path" && argc >= 3) return QVLib::Process::KillProcessByPath(argv[2]) ? 1 : 0;
  if (mode == "kill-other-instance") return QVLib::Process::KillOtherInstance() ? 1 : 0;
  if (mode == "reg-write" && argc >= 4) {
    int failures = 0;
    for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
      std::string data = std::string(argv[2]) + "-" + std::to_string(i);
      if (!QVLib::REG::WriteString(QVLib::REG::HKEY_CURRENT_USER, "Software\\Race", argv[2], data)) ++failures;
    }
    return failures ? 1 : 0;
  }
  return 100;
}
