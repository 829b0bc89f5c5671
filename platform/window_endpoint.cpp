#include "platform/window_endpoint.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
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

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Incoming;

// Sends that wait for one thread: its windows' reader threads queue them here
// as well as on the thread's loop, so a thread blocked in a Send of its own
// still answers them. Whichever runs first takes a send.
struct Inbox {
  std::mutex mu;
  std::deque<std::shared_ptr<Incoming>> queue;
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Inbox() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void Push(std::shared_ptr<Incoming> in) {
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(std::move(in));
    }
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  void Remove(const Incoming* in) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->get() == in) {
        queue.erase(it);
        return;
      }
    }
  }
  std::deque<std::shared_ptr<Incoming>> TakeAll() {
    uint64_t count;
    (void)!::read(wake_fd, &count, sizeof count);
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(queue, {});
  }
};

std::shared_ptr<Inbox> ThreadInbox() {
  thread_local std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  return inbox;
}

}  // namespace

struct WindowEndpoint::Core : std::enable_shared_from_this<WindowEndpoint::Core> {
  std::string class_name;
  WindowProc proc;
  std::shared_ptr<Inbox> inbox;
  std::unique_ptr<EventTarget> target;
  LocalListener listener;
  std::thread acceptor;

  std::mutex mu;
  std::condition_variable cv;  // a send finished, or a reader ended
  std::atomic<bool> closing{false};
  std::vector<std::shared_ptr<LocalConnection>> connections;  // guarded by mu
  int readers = 0;                                            // guarded by mu
  int replying = 0;  // sends between delivery and their written reply; guarded by mu

  void AcceptLoop(const std::shared_ptr<Core>& self);
  void ReadLoop(const std::shared_ptr<LocalConnection>& conn);
  int64_t Deliver(const uint8_t* request);
};

namespace {

struct Incoming {
  std::weak_ptr<WindowEndpoint::Core> core;  // a send may outlive its window in an inbox
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
  std::atomic<bool> taken{false};
  bool done = false;  // guarded by core->mu
  int64_t result = 0;

  // On the owning thread: runs the procedure once, whoever gets here first.
  void Run() {
    std::shared_ptr<WindowEndpoint::Core> core = this->core.lock();
    if (core == nullptr || taken.exchange(true)) return;
    int64_t r = core->closing.load() ? 0 : core->proc(message, wparam, lparam);
    std::lock_guard<std::mutex> lock(core->mu);
    result = r;
    done = true;
    core->cv.notify_all();
  }
};

}  // namespace

void WindowEndpoint::Core::AcceptLoop(const std::shared_ptr<Core>& self) {
  for (;;) {
    auto conn = std::make_shared<LocalConnection>();
    int rc = listener.Accept(conn.get(), -1);
    if (rc == ECANCELED || closing.load()) return;
    if (rc != 0) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closing.load()) return;
      connections.push_back(conn);
      ++readers;
    }
    std::thread([self, conn] { self->ReadLoop(conn); }).detach();
  }
}

void WindowEndpoint::Core::ReadLoop(const std::shared_ptr<LocalConnection>& conn) {
  std::vector<uint8_t> frame;
  while (!closing.load()) {
    // A frame of another size or kind means a peer that does not speak this
    // protocol: drop it rather than guess.
    if (conn->ReadFrame(&frame, kRequestSize, -1) != 0 || frame.size() != kRequestSize) break;
    uint32_t kind = Get32(frame.data());
    if (kind == kPost) {
      Deliver(frame.data());
    } else if (kind == kSend) {
      {
        std::lock_guard<std::mutex> lock(mu);
        ++replying;
      }
      uint8_t reply[kReplySize];
      Put64(reply, static_cast<uint64_t>(Deliver(frame.data())));
      const int rc = conn->WriteFrame(reply, sizeof reply, kFrameMs);
      {
        std::lock_guard<std::mutex> lock(mu);
        --replying;
        cv.notify_all();
      }
      if (rc != 0) break;
    } else {
      break;
    }
  }
  conn->Close();
  std::lock_guard<std::mutex> lock(mu);
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (*it == conn) {
      connections.erase(it);
      break;
    }
  }
  --readers;
  cv.notify_all();
}

// Hands a request to the owning thread; for a send, waits for its result (0
// when the window closes first).
int64_t WindowEndpoint::Core::Deliver(const uint8_t* request) {
  const uint32_t kind = Get32(request);
  const uint32_t message = Get32(request + 4);
  const uint64_t wparam = Get64(request + 8);
  const int64_t lparam = static_cast<int64_t>(Get64(request + 16));
  if (kind == kPost) {
    target->Post([this, message, wparam, lparam] {
      if (!closing.load()) proc(message, wparam, lparam);
    });
    return 0;
  }
  auto in = std::make_shared<Incoming>();
  in->core = weak_from_this();
  in->message = message;
  in->wparam = wparam;
  in->lparam = lparam;
  inbox->Push(in);
  std::shared_ptr<Inbox> box = inbox;
  if (!target->Post([in, box] {
        box->Remove(in.get());
        in->Run();
      })) {
    // The owning thread has ended: nobody will answer.
    box->Remove(in.get());
    return 0;
  }
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return in->done || closing.load(); });
  return in->done ? in->result : 0;
}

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
  core->inbox = ThreadInbox();
  if (core->inbox->wake_fd < 0) {
    *err = errno;
    return nullptr;
  }
  if (int rc = core->listener.Listen(EndpointName(class_name)); rc != 0) {
    *err = rc;
    return nullptr;
  }
  core->target = EventTarget::Create();
  Core* raw = core.get();
  core->acceptor = std::thread([raw, self = core] { raw->AcceptLoop(self); });
  return std::unique_ptr<WindowEndpoint>(new WindowEndpoint(std::move(core)));
}

WindowEndpoint::~WindowEndpoint() {
  Core& c = *core_;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.closing.store(true);
    c.cv.notify_all();
  }
  c.listener.Shutdown();
  c.acceptor.join();
  c.listener.Close();
  std::unique_lock<std::mutex> lock(c.mu);
  // Sends in hand get their answer before the connections go (the one that
  // made the owner destroy the window included); the write is bounded.
  c.cv.wait(lock, [&] { return c.replying == 0; });
  for (auto& conn : c.connections) conn->Shutdown();
  c.cv.wait(lock, [&] { return c.readers == 0; });
  lock.unlock();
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
  Put32(out, kind);
  Put32(out + 4, message);
  Put64(out + 8, wparam);
  Put64(out + 16, static_cast<uint64_t>(lparam));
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
  std::shared_ptr<Inbox> inbox = ThreadInbox();
  while (rc == 0) {
    pollfd fds[2] = {{conn_.NativeHandle(), POLLIN, 0}, {inbox->wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, left());
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    if (n == 0) {
      rc = ETIMEDOUT;
      break;
    }
    if (fds[1].revents != 0) {
      for (auto& in : inbox->TakeAll()) in->Run();
    }
    if (fds[0].revents != 0) {
      std::vector<uint8_t> reply;
      rc = conn_.ReadFrame(&reply, kReplySize, kFrameMs);
      if (rc == 0 && reply.size() != kReplySize) rc = EPROTO;
      if (rc == EMSGSIZE) rc = EPROTO;
      if (rc == 0) {
        if (result != nullptr) *result = static_cast<int64_t>(Get64(reply.data()));
        return 0;
      }
    }
  }
  conn_.Close();
  return rc;
}

}  // namespace qv::platform
