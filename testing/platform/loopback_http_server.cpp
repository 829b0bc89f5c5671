/*
 * Runs a one-request-per-connection HTTP server on the loopback address. Start binds and listens,
 * then starts an acceptor thread that polls the listening socket together with a wake pipe. Each
 * accepted socket gets a detached thread that reads the head and body, records them, asks the
 * handler for a Reply and writes it. The server, the acceptor and every connection thread share
 * the State through shared_ptr, so it outlives Stop. Stop makes the wake pipe readable, which ends
 * every poll, then joins the acceptor and waits for the active count to reach zero.
 */
#include "testing/platform/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::platform {

struct LoopbackHttpServer::State {
  Handler handler;
  int listen_fd = -1;
  int wake_read = -1;   // readable once Stop begins; never drained
  int wake_write = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  // Connection threads run detached (a long-running server must not keep
  // one finished thread per request); Stop waits until none is left.
  int active = 0;
  // Each connection thread notifies this after decrementing active; Stop waits on it.
  std::condition_variable idle;
  // The three lists grow together under mutex, so index i of each one describes the same request.
  std::vector<std::string> requests;
  std::vector<std::string> heads;
  std::vector<std::string> bodies;
};

namespace {

// The head loop checks this cap before each recv, so the request can overshoot it by up to one
// 4096-byte read.
constexpr size_t kMaxRequest = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;

// The Content-Length of a request head, 0 when absent (names compared
// without case).
size_t ContentLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search string (2 for CRLF plus 15), so parsing starts right after the
  // colon. strtoull skips leading spaces and stops at the CR. Text that is not a number gives 0.
  return static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}
constexpr int kReadTimeoutMs = 10000;

// Waits until `fd` has `events` or the server stops; false on stop, time-out
// or error.
bool WaitFor(int fd, short events, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The wake pipe is never drained, so once Stop has written to it, every later wait returns
    // false at once.
    if (fds[1].revents != 0) return false;
    // POLLHUP and POLLERR count as ready, so the next recv or send sees the end or the error
    // instead of waiting out the time-out.
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Sleeps `ms` unless the server stops first; false when it stopped.
bool Pause(int wake_fd, uint32_t ms) {
  if (ms == 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The remaining time is computed again each round, so an EINTR retry does not lengthen the
    // sleep.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fd{wake_fd, POLLIN, 0};
    int n = ::poll(&fd, 1, static_cast<int>(left.count()));
    // Only the wake pipe is polled, so any readiness means the server is stopping.
    if (n > 0) return false;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const std::string& bytes, int wake_fd) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE to the
    // test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR)) continue;
    // Accepted sockets are non-blocking, so a full send buffer shows up as EAGAIN and is waited
    // out with a bound.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, wake_fd, kReadTimeoutMs)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

void Serve(LoopbackHttpServer::State* s, int fd) {
  std::string request;
  char buf[4096];
  // Reads until the blank line that ends the head, the size cap, end of file, a time-out or a
  // stop.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
    if (!WaitFor(fd, POLLIN, s->wake_read, kReadTimeoutMs)) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  size_t line_end = request.find("\r\n");
  size_t sp1 = request.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
  // Without two spaces inside the first line, the request is dropped unrecorded and gets no reply.
  if (line_end == std::string::npos || sp2 == std::string::npos || sp2 > line_end) {
    ::close(fd);
    return;
  }
  // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 8, so the target is substr(4, 4), which is
  // "/a?b".
  std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t head_end = request.find("\r\n\r\n");
  // When no blank line arrived, head_end is npos, so head holds everything received and no body is
  // read.
  std::string head = request.substr(0, head_end);
  std::string body;
  if (head_end != std::string::npos) {
    size_t want = std::min(ContentLength(head), kMaxBody);
    // Bytes that came in the same reads as the head already belong to the body.
    body = request.substr(head_end + 4);
    while (body.size() < want) {
      if (!WaitFor(fd, POLLIN, s->wake_read, kReadTimeoutMs)) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    // Drops whatever came beyond Content-Length or the 1 MiB cap.
    if (body.size() > want) body.resize(want);
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->requests.push_back(target);
    s->heads.push_back(head);
    s->bodies.push_back(body);
  }
  LoopbackHttpServer::Reply reply;
  if (s->handler) {
    // The handler runs on this connection thread without the mutex, possibly at the same time as
    // other connections.
    reply = s->handler(target);
  } else {
    reply.status = 404;
  }
  // hang_up, or a delay cut short by Stop, skips the reply entirely; the socket is then shut down
  // and closed all the same.
  if (!reply.hang_up && Pause(s->wake_read, reply.delay_ms)) {
    // Content-Length is the sum of all parts: for example, "ab" and "cde" give 5.
    size_t length = 0;
    for (const std::string& part : reply.parts) length += part.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) + "\r\n";
    if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    bool ok = WriteAll(fd, head, s->wake_read);
    for (size_t i = 0; ok && i < reply.parts.size(); ++i) {
      // Pauses come only between parts, so n parts wait n-1 times; a stop or a failed write ends
      // the remaining parts.
      if (i > 0) ok = Pause(s->wake_read, reply.part_gap_ms);
      if (ok) ok = WriteAll(fd, reply.parts[i], s->wake_read);
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void AcceptLoop(std::shared_ptr<LoopbackHttpServer::State> s) {
  while (!s->stopping.load()) {
    // Waits with no time-out until a connection arrives or the wake pipe turns readable.
    if (!WaitFor(s->listen_fd, POLLIN, s->wake_read, -1)) break;
    int fd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      // The connection is counted before its thread exists, so Stop cannot see zero while a
      // connection is being handed over.
      ++s->active;
    }
    try {
      // The lambda holds its own shared_ptr copy, which keeps the State alive while any connection
      // thread runs.
      std::thread([s, fd] {
        Serve(s.get(), fd);
        std::lock_guard<std::mutex> lock(s->mutex);
        --s->active;
        s->idle.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to be had: the client sees the connection close
      // No notify is needed here: Stop waits on idle only after it has joined this thread.
      std::lock_guard<std::mutex> lock(s->mutex);
      --s->active;
    }
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() = default;

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

bool LoopbackHttpServer::Start(Handler handler, uint16_t port) {
  // Each successful Start makes a new State, so the request lists of an earlier run are replaced.
  if (running_) return false;
  auto s = std::make_shared<State>();
  s->handler = std::move(handler);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  s->wake_read = pipe_fds[0];
  s->wake_write = pipe_fds[1];
  s->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int one = 1;
  socklen_t len = sizeof addr;
  if (s->listen_fd < 0 || ::setsockopt(s->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listen_fd, 64) != 0 || ::getsockname(s->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (s->listen_fd >= 0) ::close(s->listen_fd);
    ::close(s->wake_read);
    ::close(s->wake_write);
    return false;
  }
  s->port = ntohs(addr.sin_port);
  s->acceptor = std::thread(AcceptLoop, s);
  state_ = std::move(s);
  running_ = true;
  return true;
}

void LoopbackHttpServer::Stop() {
  if (!running_) return;
  State* s = state_.get();
  s->stopping.store(true);
  char byte = 1;
  // One byte suffices because nothing reads the pipe, so it stays readable for every poll that
  // watches it.
  while (::write(s->wake_write, &byte, 1) < 0 && errno == EINTR) {
  }
  // Joining first means no new connection thread can start while Stop waits for active to reach
  // zero.
  if (s->acceptor.joinable()) s->acceptor.join();
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    s->idle.wait(lock, [s] { return s->active == 0; });
  }
  ::close(s->listen_fd);
  ::close(s->wake_read);
  ::close(s->wake_write);
  s->listen_fd = s->wake_read = s->wake_write = -1;
  // The state stays, so the requests remain readable after Stop.
  running_ = false;
}

uint16_t LoopbackHttpServer::Port() const { return running_ ? state_->port : 0; }

std::string LoopbackHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }

std::vector<std::string> LoopbackHttpServer::Requests() const {
  // Empty before the first Start; after Stop, the last run's list stays readable.
  if (!state_) return {};
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

}  // namespace qv::platform

namespace qv::platform {

std::vector<std::string> LoopbackHttpServer::RequestHeads() const {
  if (!state_) return {};
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->heads;
}

}  // namespace qv::platform

namespace qv::platform {

std::vector<std::string> LoopbackHttpServer::RequestBodies() const {
  if (!state_) return {};
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->bodies;
}

}  // namespace qv::platform
