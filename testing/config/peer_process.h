// A helper program run as another process with its standard input and output
// on pipes: lines to it, lines from it, every wait bounded. The process is
// ended (input closed, then killed if it does not end) when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qv::config::testing {

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) {
    ::signal(SIGPIPE, SIG_IGN);  // a peer that ended makes Send false, not fatal
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    platform::SpawnOptions spawn;
    spawn.argv = std::move(argv);
    spawn.std_in = in[0];
    spawn.std_out = out[1];
    pid_ = platform::Spawn(spawn);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    if (pid_ > 0 && Finish(10000) < 0) {
      platform::TerminateProcess(pid_);
      platform::WaitChild(pid_, -1, nullptr);
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }

  bool started() const { return pid_ > 0; }

  bool Send(const std::string& line) {
    std::string text = line + "\n";
    return to_ >= 0 && ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next line within `ms`; false on time-out or end of output.
  bool ReadLine(std::string* line, int ms = 20000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads lines until one starts with `prefix`; the lines before it go to
  // `before`. False on time-out or end of output.
  bool WaitFor(const std::string& prefix, std::string* line = nullptr, std::vector<std::string>* before = nullptr,
               int ms = 20000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string got;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !ReadLine(&got, static_cast<int>(left))) return false;
      if (got.compare(0, prefix.size(), prefix) == 0) {
        if (line != nullptr) *line = got;
        return true;
      }
      if (before != nullptr) before->push_back(got);
    }
  }

  // Closes its input and waits up to `ms` for it to end: its exit status, or
  // -1 when it did not end in time.
  int Finish(int ms) {
    if (pid_ <= 0) return -1;
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    int code = -1;
    if (platform::WaitChild(pid_, ms, &code) != 1) return -1;
    pid_ = 0;
    return code;
  }

 private:
  int64_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

}  // namespace qv::config::testing
