// A small program the process tests start and stop. Every mode is bounded in
// time so a test that loses track of it leaves nothing running for long.
//
//   sleep MS            sleeps MS milliseconds (at most 120 s), exits 0
//   exit N              exits with status N
//   cwd                 prints the current directory
//   cat                 copies standard input to standard output
//   err TEXT            writes TEXT to standard error
//   args ...            prints each argument on its own line
//   fds                 prints how many descriptors above 2 are open
//   mark NAME           creates the empty file NAME in the current directory
//   as-user UID GID PROGRAM ARGS...
//                       drops to that user and group, then runs PROGRAM
#include <dirent.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "sleep" && argc >= 3) {
    long ms = std::min(std::atol(argv[2]), 120000L);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
  if (mode == "cwd") {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 101;
    std::printf("%s\n", buf);
    return 0;
  }
  if (mode == "cat") {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (mode == "err" && argc >= 3) {
    std::fprintf(stderr, "%s", argv[2]);
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (mode == "fds") {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      int own = dirfd(d);
      while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != own) ++count;
      }
      closedir(d);
    }
    std::printf("%d\n", count);
    return 0;
  }
  if (mode == "mark" && argc >= 3) {
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 104;
    std::fclose(f);
    return 0;
  }
  if (mode == "as-user" && argc >= 5) {
    uid_t uid = static_cast<uid_t>(std::atol(argv[2]));
    gid_t gid = static_cast<gid_t>(std::atol(argv[3]));
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 102;
    execv(argv[4], argv + 4);
    return 103;
  }
  return 100;
}
