#include "platform/window_endpoint.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/little_endian.h"

namespace qv::platform {
namespace {

constexpr uint32_t kPost = 1;
constexpr uint32_t kSend = 2;
constexpr size_t kRequestSize = 24;
constexpr size_t kReplySize = 8;
// A reply or request frame that does not follow within this time after the
// peer started it is treated as a dead peer.
constexpr int kFrameMs = 10000;

std::string EndpointName(std::string_view class_name) { return "wnd." + std::string(class_name); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Conn {
  std::weak_ptr<WindowEndpoint::Core> core;  // the window it reached
  LocalConnection link;
  std::vector<uint8_t> buf;  // bytes read, not served yet
  bool busy = false;         // a procedure it called is still running
  bool dead = false;
};

// The windows of one thread: their connections are read and served on that
// thread, by its loop while idle and by its own sends while they wait, so a
// message costs no hand-over between threads. Accepting threads hand new
// connections over through `pending`; everything else is the owning
// thread's alone.
struct ThreadWindows {
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mu;
  std::vector<std::shared_ptr<Conn>> pending;  // guarded by mu
  bool ended = false;                          // guarded by mu
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::shared_ptr<Conn>> ready;  // found readable by the last Poll
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Conn>> polled;
  bool waiter_set = false;

  ~ThreadWindows() {
    for (auto& c : conns) c->link.Close();
    for (auto& c : pending) c->link.Close();
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void Wake() {
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  void Hand(std::shared_ptr<Conn> c) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!ended) {
        pending.push_back(std::move(c));
        c = nullptr;
      }
    }
    if (c != nullptr) c->link.Close();  // nobody will serve it
    Wake();
  }
  // The owning thread ends: its windows' peers see them gone at once
  // instead of waiting for answers that cannot come.
  void End() {
    std::vector<std::shared_ptr<Conn>> taken;
    {
      std::lock_guard<std::mutex> lock(mu);
      ended = true;
      taken.swap(pending);
    }
    for (auto& c : taken) c->link.Close();
    for (auto& c : conns) {
      c->dead = true;
      c->link.Close();
    }
    conns.clear();
    ready.clear();
  }
  // Takes the handed-over connections; they count as readable (data may
  // have come with them).
  void Adopt() {
    std::vector<std::shared_ptr<Conn>> taken;
    {
      std::lock_guard<std::mutex> lock(mu);
      taken.swap(pending);
    }
    for (auto& c : taken) {
      conns.push_back(c);
      ready.push_back(c);
    }
  }
  void Forget(const Conn* c) {
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      if (it->get() == c) {
        conns.erase(it);
        return;
      }
    }
  }
  // Waits up to `timeout_ms` for the wake descriptor, a connection that is
  // not busy, or `extra_fd` (-1: none; its events go to *extra_revents).
  // Returns poll's result (-1 with errno on failure).
  int Poll(int timeout_ms, int extra_fd, short* extra_revents) {
    Adopt();
    if (!ready.empty()) timeout_ms = 0;
    fds.clear();
    polled.clear();
    fds.push_back({wake_fd, POLLIN, 0});
    if (extra_fd >= 0) fds.push_back({extra_fd, POLLIN, 0});
    const size_t base = fds.size();
    for (auto& c : conns) {
      if (c->busy || c->dead) continue;
      fds.push_back({c->link.NativeHandle(), POLLIN, 0});
      polled.push_back(c);
    }
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n <= 0) return n;
    if (extra_fd >= 0 && extra_revents != nullptr) *extra_revents = fds[1].revents;
    for (size_t i = base; i < fds.size(); ++i) {
      if (fds[i].revents != 0) ready.push_back(polled[i - base]);
    }
    if (fds[0].revents != 0) {
      uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
      Adopt();
    }
    polled.clear();
    return n;
  }
  // Serves what the last Poll found. Inside a waiting send, posted messages
  // are queued for the loop instead of run, as sent ones overtake them.
  void Dispatch(bool in_send);
  bool Serve(const std::shared_ptr<Conn>& c, bool in_send);
};

std::shared_ptr<ThreadWindows> CurrentThreadWindows() {
  struct Holder {
    std::shared_ptr<ThreadWindows> windows = std::make_shared<ThreadWindows>();
    ~Holder() { windows->End(); }
  };
  thread_local Holder holder;
  return holder.windows;
}

}  // namespace

struct WindowEndpoint::Core {
  std::string class_name;
  WindowProc proc;
  std::shared_ptr<ThreadWindows> windows;
  std::unique_ptr<EventTarget> target;
  LocalListener listener;
  std::thread acceptor;
  std::atomic<bool> closing{false};

  void AcceptLoop(const std::shared_ptr<Core>& self);
};

void WindowEndpoint::Core::AcceptLoop(const std::shared_ptr<Core>& self) {
  for (;;) {
    auto conn = std::make_shared<Conn>();
    int rc = listener.Accept(&conn->link, -1);
    if (rc == ECANCELED || closing.load()) return;
    if (rc != 0) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    conn->core = self;
    windows->Hand(std::move(conn));
  }
}

namespace {

void ThreadWindows::Dispatch(bool in_send) {
  std::vector<std::shared_ptr<Conn>> now;
  now.swap(ready);
  for (auto& c : now) {
    if (c->dead || c->busy) continue;
    if (!Serve(c, in_send)) {
      c->dead = true;
      c->link.Close();
      Forget(c.get());
    }
  }
}

// Reads what has arrived on `c` and serves its whole frames; false when the
// connection is finished (closed by the peer, or a frame that does not
// follow this protocol: drop it rather than guess).
bool ThreadWindows::Serve(const std::shared_ptr<Conn>& c, bool in_send) {
  bool open = true;
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::recv(c->link.NativeHandle(), chunk, sizeof chunk, 0);
    if (n > 0) {
      c->buf.insert(c->buf.end(), chunk, chunk + n);
      if (static_cast<size_t>(n) < sizeof chunk || c->buf.size() > 64 * 1024) break;
      continue;
    }
    if (n == 0) {
      open = false;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  size_t off = 0;
  bool ok = true;
  while (ok && c->buf.size() - off >= 4) {
    const uint32_t len = LoadLe32(c->buf.data() + off);
    if (len != kRequestSize) {
      ok = false;
      break;
    }
    if (c->buf.size() - off < 4 + kRequestSize) break;
    uint8_t request[kRequestSize];
    std::memcpy(request, c->buf.data() + off + 4, kRequestSize);
    off += 4 + kRequestSize;
    const uint32_t kind = LoadLe32(request);
    const uint32_t message = LoadLe32(request + 4);
    const uint64_t wparam = LoadLe64(request + 8);
    const int64_t lparam = static_cast<int64_t>(LoadLe64(request + 16));
    std::shared_ptr<WindowEndpoint::Core> core = c->core.lock();
    if (kind == kPost) {
      if (core == nullptr || core->closing.load()) continue;
      if (in_send) {
        std::weak_ptr<WindowEndpoint::Core> weak = core;
        core->target->Post([weak, message, wparam, lparam] {
          if (auto k = weak.lock(); k != nullptr && !k->closing.load()) k->proc(message, wparam, lparam);
        });
      } else {
        c->busy = true;
        core->proc(message, wparam, lparam);
        c->busy = false;
      }
    } else if (kind == kSend) {
      int64_t result = 0;
      if (core != nullptr && !core->closing.load()) {
        c->busy = true;
        result = core->proc(message, wparam, lparam);
        c->busy = false;
      }
      core.reset();
      if (c->dead) return false;
      uint8_t reply[kReplySize];
      StoreLe64(reply, static_cast<uint64_t>(result));
      if (c->link.WriteFrame(reply, sizeof reply, kFrameMs) != 0) return false;
    } else {
      ok = false;
    }
    if (c->dead) return false;
  }
  c->buf.erase(c->buf.begin(), c->buf.begin() + static_cast<std::ptrdiff_t>(off));
  return ok && open;
}

}  // namespace

WindowEndpoint::WindowEndpoint(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::unique_ptr<WindowEndpoint> WindowEndpoint::Create(std::string_view class_name, WindowProc proc, int* err) {
  int dummy;
  if (err == nullptr) err = &dummy;
  *err = 0;
  if (class_name.empty() || !proc) {
    *err = EINVAL;
    return nullptr;
  }
  auto core = std::make_shared<Core>();
  core->class_name = std::string(class_name);
  core->proc = std::move(proc);
  core->windows = CurrentThreadWindows();
  if (core->windows->wake_fd < 0) {
    *err = errno;
    return nullptr;
  }
  if (int rc = core->listener.Listen(EndpointName(class_name)); rc != 0) {
    *err = rc;
    return nullptr;
  }
  if (!core->windows->waiter_set) {
    // The thread's loop sleeps in a poll of its windows' sockets from now on.
    std::weak_ptr<ThreadWindows> weak = core->windows;
    auto waiter = std::make_shared<EventLoop::IdleWaiter>();
    waiter->wait = [weak](int timeout_ms) {
      if (auto w = weak.lock()) w->Poll(timeout_ms, -1, nullptr);
    };
    waiter->dispatch = [weak] {
      if (auto w = weak.lock()) w->Dispatch(false);
    };
    waiter->wake = [weak] {
      if (auto w = weak.lock()) w->Wake();
    };
    EventLoop::ForCurrentThread()->SetIdleWaiter(std::move(waiter));
    core->windows->waiter_set = true;
  }
  core->target = EventTarget::Create();
  Core* raw = core.get();
  core->acceptor = std::thread([raw, self = core] { raw->AcceptLoop(self); });
  return std::unique_ptr<WindowEndpoint>(new WindowEndpoint(std::move(core)));
}

WindowEndpoint::~WindowEndpoint() {
  Core& c = *core_;
  c.closing.store(true);
  c.listener.Shutdown();
  c.acceptor.join();
  c.listener.Close();
  // Its connections end here; a procedure of it still running (the window
  // destroyed from inside) finds its connection dead when it returns.
  ThreadWindows& w = *c.windows;
  w.Adopt();
  for (auto it = w.conns.begin(); it != w.conns.end();) {
    if ((*it)->core.lock() == core_ || (*it)->core.expired()) {
      (*it)->dead = true;
      if (!(*it)->busy) (*it)->link.Close();
      it = w.conns.erase(it);
    } else {
      ++it;
    }
  }
  // Tasks still queued for the window are dropped with it.
  c.target.reset();
}

const std::string& WindowEndpoint::class_name() const { return core_->class_name; }

std::unique_ptr<RemoteWindow> RemoteWindow::Find(std::string_view class_name) {
  if (class_name.empty()) return nullptr;
  std::unique_ptr<RemoteWindow> w(new RemoteWindow());
  if (w->conn_.Connect(EndpointName(class_name), kFrameMs) != 0) return nullptr;
  return w;
}

namespace {
void Request(uint8_t* out, uint32_t kind, uint32_t message, uint64_t wparam, int64_t lparam) {
  StoreLe32(out, kind);
  StoreLe32(out + 4, message);
  StoreLe64(out + 8, wparam);
  StoreLe64(out + 16, static_cast<uint64_t>(lparam));
}
}  // namespace

int RemoteWindow::Post(uint32_t message, uint64_t wparam, int64_t lparam) {
  if (!conn_.IsOpen()) return ENOTCONN;
  uint8_t req[kRequestSize];
  Request(req, kPost, message, wparam, lparam);
  int rc = conn_.WriteFrame(req, sizeof req, kFrameMs);
  if (rc != 0) conn_.Close();
  return rc;
}

int RemoteWindow::Send(uint32_t message, uint64_t wparam, int64_t lparam, int timeout_ms, int64_t* result) {
  if (!conn_.IsOpen()) return ENOTCONN;
  const int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  auto left = [&]() -> int {
    if (deadline < 0) return -1;
    int64_t l = deadline - NowMs();
    return l < 0 ? 0 : static_cast<int>(l);
  };
  uint8_t req[kRequestSize];
  Request(req, kSend, message, wparam, lparam);
  int rc = conn_.WriteFrame(req, sizeof req, timeout_ms < 0 ? kFrameMs : left());
  std::shared_ptr<ThreadWindows> windows = CurrentThreadWindows();
  while (rc == 0) {
    short reply_events = 0;
    int n = windows->Poll(left(), conn_.NativeHandle(), &reply_events);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    // Sends to this thread's windows are answered while it waits.
    windows->Dispatch(true);
    if (n == 0 && reply_events == 0 && left() == 0) {
      rc = ETIMEDOUT;
      break;
    }
    if (reply_events != 0) {
      // The reply is one frame of a known size: length and result in one read.
      uint8_t reply[4 + kReplySize] = {};
      rc = conn_.Read(reply, sizeof reply, kFrameMs);
      if (rc == 0 && LoadLe32(reply) != kReplySize) rc = EPROTO;
      if (rc == 0) {
        if (result != nullptr) *result = static_cast<int64_t>(LoadLe64(reply + 4));
        return 0;
      }
    }
  }
  conn_.Close();
  return rc;
}

}  // namespace qv::platform
