// A throwaway second local user for tests that check what another user can
// and cannot do. Only root can make one: elsewhere Create() fails and the test
// skips. The user, and its home folder, are removed again by the destructor.
//
// Thread contract: the test's main thread.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::testing {

class SecondUser {
 public:
  SecondUser() = default;
  ~SecondUser() {
    if (!name_.empty()) Sh("userdel " + name_ + " >/dev/null 2>&1; rm -rf '" + home_ + "'");
  }
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;

  // Makes the user with its own home `home` (mode 0700, owned by it).
  bool Create(const std::string& home) {
    if (::geteuid() != 0) return false;
    std::string name = "qvt" + std::to_string(::getpid()) + "x" + std::to_string(counter_++);
    if (Sh("useradd -M -N -s /bin/sh -d '" + home + "' " + name + " >/dev/null 2>&1") != 0) return false;
    name_ = name;
    home_ = home;
    if (Sh("mkdir -p '" + home + "' && chown " + name + " '" + home + "' && chmod 700 '" + home + "'") != 0) return false;
    FILE* p = ::popen(("id -u " + name).c_str(), "r");
    if (p == nullptr) return false;
    if (std::fscanf(p, "%u", &uid_) != 1) uid_ = 0;
    ::pclose(p);
    return uid_ != 0;
  }

  unsigned uid() const { return uid_; }
  const std::string& home() const { return home_; }

  // A shell command line that runs `command` (a shell command) as this user
  // with HOME set to its home and no runtime folder of the caller's.
  std::string As(const std::string& command) const {
    return "setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(uid_) +
           " --clear-groups env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME='" + home_ + "' sh -c '" + command + "'";
  }

  static int Sh(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

 private:
  static inline int counter_ = 0;
  std::string name_, home_;
  unsigned uid_ = 0;
};

}  // namespace qv::testing
