// Test helper: a fresh process, so that the identity caches start empty.
//   (no argument)  prints "<ok>:<id>|<ok>:<source>" as read from the file;
//   setters        reads, sets, reads again and prints what it saw;
//   source         sets the installation source to "store".
#include <cstdio>
#include <cstring>

#include "QVLib/UserId.h"

int main(int argc, char** argv) {
  char id[128], source[256];
  if (argc > 1 && std::strcmp(argv[1], "setters") == 0) {
    char path[512];
    bool path_ok = QVLib::UserId::GetUserFilePath(path, sizeof path);
    std::string before = QVLib::UserId::GetUserID();
    QVLib::UserId::GetInstallSRC(source, 4);  // caches at most 3 bytes: "web"
    bool set = QVLib::UserId::SetUserID("456");
    std::string after = QVLib::UserId::GetUserID();
    bool blank = QVLib::UserId::SetUserID(" \t ");
    bool empty = QVLib::UserId::SetUserID("");
    char tiny[3];
    bool tiny_ok = QVLib::UserId::GetUserID(tiny, sizeof tiny);
    std::printf("%d %s %s %d %s %d %d %d %s", path_ok, std::strrchr(path, '/') + 1, before.c_str(), set,
                after.c_str(), blank, empty, tiny_ok, tiny);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "source") == 0) {
    std::printf("%d", QVLib::UserId::SetInstallSRC("store") ? 1 : 0);
    return 0;
  }
  bool id_ok = QVLib::UserId::GetUserID(id, sizeof id);
  bool source_ok = QVLib::UserId::GetInstallSRC(source, sizeof source);
  std::printf("%d:%s|%d:%s", id_ok ? 1 : 0, id, source_ok ? 1 : 0, source);
  return 0;
}
