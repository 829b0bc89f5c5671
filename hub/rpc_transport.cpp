#include "hub/rpc_transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "hub/hubwire_objects.h"
#include "hub/map_table.h"
#include "hubwire/hubwire.h"
#include "platform/little_endian.h"
#include "platform/local_endpoint.h"

namespace hubwire {
namespace {

using qv::platform::LocalConnection;
using qv::platform::LocalListener;

constexpr int kMaxCallsPerEndpoint = 30;
constexpr int kMaxConnections = 512;
constexpr int kConnectMs = 2000;
constexpr size_t kKeptConnections = 4;
constexpr size_t kKeptBuffer = size_t{1} << 20;  // larger frame buffers are given back after use
std::atomic<int> g_frame_deadline_ms{5000};
std::atomic<int> g_stop_wait_ms{5000};

using qv::platform::LoadLe32;
using qv::platform::StoreLe32;

// --- server ---------------------------------------------------------------------

// One open endpoint: the listener, its acceptor thread and the connections
// being served (one thread each, so a slow or idle peer holds only its own).
struct Endpoint : std::enable_shared_from_this<Endpoint> {
  LocalListener listener;
  std::thread acceptor;
  std::mutex m;
  std::condition_variable cv;
  std::set<std::shared_ptr<LocalConnection>> conns;
  int calls = 0;  // procedures running (at most kMaxCallsPerEndpoint)
  bool stopping = false;

  void AcceptLoop();
  void Serve(const std::shared_ptr<LocalConnection>& c);
  uint32_t Dispatch(const Request& req, void** reply, int32_t* reply_length);
  bool EnterCall();
  void LeaveCall();
};

void Endpoint::AcceptLoop() {
  for (;;) {
    auto c = std::make_shared<LocalConnection>();
    int rc = listener.Accept(c.get(), -1);
    if (rc == ECANCELED) return;
    if (rc != 0) {
      // Out of descriptors and the like: wait a little (a stop ends the wait).
      std::unique_lock<std::mutex> lk(m);
      if (cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return stopping; })) return;
      continue;
    }
    std::lock_guard<std::mutex> g(m);
    if (stopping) return;
    if (conns.size() >= kMaxConnections) continue;  // dropped: c closes
    conns.insert(c);
    std::thread([self = shared_from_this(), c] { self->Serve(c); }).detach();
  }
}

bool Endpoint::EnterCall() {
  std::unique_lock<std::mutex> lk(m);
  cv.wait(lk, [&] { return stopping || calls < kMaxCallsPerEndpoint; });
  if (stopping) return false;
  ++calls;
  return true;
}

void Endpoint::LeaveCall() {
  std::lock_guard<std::mutex> g(m);
  --calls;
  cv.notify_all();
}

uint32_t Endpoint::Dispatch(const Request& req, void** reply, int32_t* reply_length) {
  switch (req.procedure) {
    case kProcPing:
      return 0;
    case kProcCheckAccess:
      // The peer's user was checked when the connection was accepted.
      return 0;
    case kProcPost:
    case kProcPostData:
    case kProcCall: {
      st_Message_Header h = HeaderFromValues(req.values);
      if (req.procedure != kProcPost) {
        h.payload = req.payload;
        h.length = req.length;
      }
      if (req.procedure == kProcCall) {
        h.reply = reply;
        h.reply_length = reply_length;
      }
      Arrive(&h);
      return 0;
    }
    default:
      return kRpcProcNumOutOfRange;
  }
}

// Bytes read from one connection and not yet served. A sender writes each
// request in one piece, so a small request usually comes in one receive;
// bytes past the frame (a peer that does not wait for its replies) are kept
// for the next one.
class Inbox {
 public:
  // The next whole request body in *body (valid until the next call):
  // 0, EMSGSIZE for a frame over kMaxFrame (nothing allocated for it), or
  // the connection's error. The first byte may be waited for without limit
  // (an idle connection); the rest of the frame must come within deadline_ms.
  int Next(LocalConnection* c, int deadline_ms, const uint8_t** body, size_t* size) {
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buf_.capacity() > kKeptBuffer && end_ <= kSmall) {  // give a large frame's room back
      buf_.resize(kSmall);
      buf_.shrink_to_fit();
    }
    if (buf_.size() < kSmall) buf_.resize(kSmall);
    if (end_ == 0) {
      if (int rc = Receive(c, -1); rc != 0) return rc;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    auto left = [&] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<int64_t>(ms.count(), 0));
    };
    while (end_ < 4) {
      if (int rc = Receive(c, left()); rc != 0) return rc == EPIPE ? ECONNRESET : rc;
    }
    const size_t len = LoadLe32(buf_.data());
    if (len > kMaxFrame) return EMSGSIZE;
    const size_t whole = 4 + len;
    if (end_ < whole) {
      if (buf_.size() < whole) buf_.resize(whole);
      if (int rc = c->Read(buf_.data() + end_, whole - end_, left()); rc != 0) return rc == EPIPE ? ECONNRESET : rc;
      end_ = whole;
    }
    *body = buf_.data() + 4;
    *size = len;
    start_ = whole;
    return 0;
  }

 private:
  static constexpr size_t kSmall = 4096;
  int Receive(LocalConnection* c, int timeout_ms) {
    size_t got = 0;
    int rc = c->ReadSome(buf_.data() + end_, buf_.size() - end_, &got, timeout_ms);
    end_ += got;
    return rc;
  }
  std::vector<uint8_t> buf_;
  size_t start_ = 0, end_ = 0;
};

void Endpoint::Serve(const std::shared_ptr<LocalConnection>& c) {
  Inbox in;
  std::vector<uint8_t> out;
  for (;;) {
    const uint8_t* body = nullptr;
    size_t size = 0;
    int rc = in.Next(c.get(), g_frame_deadline_ms.load(), &body, &size);
    uint32_t status = 0;
    void* reply = nullptr;
    int32_t reply_length = 0;
    bool keep = true;
    if (rc == EMSGSIZE) {
      status = kRpcBadStubData;
      keep = false;  // the rest of the oversized frame is never read
    } else if (rc != 0) {
      break;
    } else {
      Request req;
      status = DecodeRequest(body, size, &req);
      if (status == 0) {
        if (!EnterCall()) break;
        status = Dispatch(req, &reply, &reply_length);
        LeaveCall();
      }
    }
    const size_t n = status == 0 ? ReplyBytesToSend(reply, reply_length) : 0;
    out.resize(8 + n);
    StoreLe32(out.data(), status);
    StoreLe32(out.data() + 4, static_cast<uint32_t>(n));
    if (n > 0) std::memcpy(out.data() + 8, reply, n);
    if (reply != nullptr) PX_FreeCallCenter(reply);
    if (c->Write(out.data(), out.size(), g_frame_deadline_ms.load()) != 0 || !keep) break;
    if (out.capacity() > kKeptBuffer) std::vector<uint8_t>().swap(out);
  }
  c->Shutdown();
  std::lock_guard<std::mutex> g(m);
  conns.erase(c);
  cv.notify_all();
}

// Process-wide endpoint state.
struct EndpointState {
  std::mutex start_lock;
  int started = 1;
  std::shared_ptr<Endpoint> endpoint;
};
EndpointState& Ep() {
  static EndpointState* s = new EndpointState();  // outlives static destructors that stop call centres
  return *s;
}

}  // namespace

uint32_t DecodeRequest(const uint8_t* body, size_t size, Request* out) {
  if (body == nullptr || size < kRequestFixed || size > kMaxFrame) return kRpcBadStubData;
  out->procedure = LoadLe32(body);
  for (int i = 0; i < 9; ++i) out->values[i] = static_cast<int32_t>(LoadLe32(body + 4 + 4 * i));
  const int32_t length = static_cast<int32_t>(LoadLe32(body + 40));
  if (length < 0 || static_cast<size_t>(length) != size - kRequestFixed) return kRpcBadStubData;
  out->length = length;
  out->payload = body + kRequestFixed;
  return 0;
}

bool DecodeReplyHead(const uint8_t head[8], uint32_t* status, int32_t* length) {
  *status = LoadLe32(head);
  *length = static_cast<int32_t>(LoadLe32(head + 4));
  return *length >= 0 && static_cast<size_t>(*length) <= kMaxFrame;
}

void EncodeRequestHead(uint32_t procedure, const int32_t values[9], int32_t length, uint8_t out[kRequestHead]) {
  const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  StoreLe32(out, static_cast<uint32_t>(kRequestFixed) + n);
  StoreLe32(out + 4, procedure);
  for (int i = 0; i < 9; ++i) StoreLe32(out + 8 + 4 * i, static_cast<uint32_t>(values[i]));
  StoreLe32(out + 44, n);
}

std::vector<uint8_t> EncodeRequest(uint32_t procedure, const int32_t values[9], const void* payload,
                                   int32_t length) {
  const size_t n = payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
  std::vector<uint8_t> out(kRequestHead + n);
  EncodeRequestHead(procedure, values, static_cast<int32_t>(n), out.data());
  if (n > 0) std::memcpy(out.data() + kRequestHead, payload, n);
  return out;
}

void ValuesFromHeader(int32_t sender_id, int32_t sender_mask, uint32_t sender_stamp, const st_Message_Header& h,
                      int32_t v[9]) {
  v[0] = sender_id;
  v[1] = sender_mask;
  v[2] = static_cast<int32_t>(sender_stamp);
  v[3] = h.target_id;
  v[4] = h.target_mask;
  v[5] = static_cast<int32_t>(h.target_stamp);
  v[6] = static_cast<int32_t>((static_cast<uint32_t>(h.key) & 0xFFFF0000u) | (static_cast<uint32_t>(h.flags) & 0xFFFFu));
  v[7] = h.u1;
  v[8] = h.u2;
}

st_Message_Header HeaderFromValues(const int32_t v[9]) {
  st_Message_Header h{};
  h.size = sizeof h;
  h.flags = static_cast<int32_t>(static_cast<uint32_t>(v[6]) & 0xFFFFu);
  h.key = static_cast<int32_t>(static_cast<uint32_t>(v[6]) & 0xFFFF0000u);
  h.sender_id = v[0];
  h.sender_mask = v[1];
  h.sender_stamp = static_cast<uint32_t>(v[2]);
  h.target_id = v[3];
  h.target_mask = v[4];
  h.target_stamp = static_cast<uint32_t>(v[5]);
  h.u1 = v[7];
  h.u2 = v[8];
  return h;
}

size_t ReplyBytesToSend(const void* reply, int32_t claimed) {
  if (reply == nullptr || claimed <= 0) return 0;
  return std::min({static_cast<size_t>(claimed), AllocatedSize(reply), kMaxFrame});
}

void SetFrameDeadlineForTesting(int ms) { g_frame_deadline_ms.store(ms); }
void SetStopWaitForTesting(int ms) { g_stop_wait_ms.store(ms); }

HRESULT StartEndpoint(const char* instance_key, int32_t state) {
  EndpointState& s = Ep();
  std::lock_guard<std::mutex> g(s.start_lock);
  if ((state & 2) != 0 && s.endpoint == nullptr) {
    if (instance_key == nullptr || *instance_key == '\0') return kHubEndpointFailed;
    auto ep = std::make_shared<Endpoint>();
    if (int rc = ep->listener.Listen(std::string(instance_key, strnlen(instance_key, 63))); rc != 0) {
      std::fprintf(stderr, "hubwire: endpoint %s could not be opened (%s)\n", instance_key, std::strerror(rc));
      return kHubEndpointFailed;
    }
    ep->acceptor = std::thread([raw = ep.get()] { raw->AcceptLoop(); });
    s.endpoint = ep;
  }
  ++s.started;
  return 0;
}

void StopEndpoint() {
  EndpointState& s = Ep();
  std::shared_ptr<Endpoint> ep;
  {
    std::lock_guard<std::mutex> g(s.start_lock);
    if (s.started > 1) --s.started;
    if (s.started > 1 || s.endpoint == nullptr) return;
    ep = std::move(s.endpoint);
    std::lock_guard<std::mutex> eg(ep->m);
    ep->stopping = true;
    ep->listener.Shutdown();
    for (const auto& c : ep->conns) c->Shutdown();
    ep->cv.notify_all();
  }
  // Calls in progress may still be inside a callback: wait for them, but
  // never without limit (a callback that blocks must not hang the stop).
  if (ep->acceptor.joinable()) ep->acceptor.join();
  ep->listener.Close();
  std::unique_lock<std::mutex> lk(ep->m);
  ep->cv.wait_for(lk, std::chrono::milliseconds(g_stop_wait_ms.load()), [&] { return ep->conns.empty(); });
}

// --- CancellableSend ------------------------------------------------------------

namespace {
thread_local CancellableSend* t_current_send = nullptr;
}  // namespace

CancellableSend::CancellableSend() : outer_(t_current_send) { t_current_send = this; }
CancellableSend::~CancellableSend() { t_current_send = outer_; }
CancellableSend* CancellableSend::Current() { return t_current_send; }

void CancellableSend::Cancel() {
  // Under the lock: the watched connection is alive until Unwatch.
  std::lock_guard<std::mutex> g(m_);
  cancelled_ = true;
  if (watched_ != nullptr) watched_->Shutdown();
}

bool CancellableSend::cancelled() {
  std::lock_guard<std::mutex> g(m_);
  return cancelled_;
}

bool CancellableSend::Watch(LocalConnection* c) {
  std::lock_guard<std::mutex> g(m_);
  if (cancelled_) return false;
  watched_ = c;
  return true;
}

bool CancellableSend::Unwatch() {
  std::lock_guard<std::mutex> g(m_);
  watched_ = nullptr;
  return !cancelled_;
}

// --- BindingCache ---------------------------------------------------------------

// Connections to one endpoint; each call takes one for itself, so concurrent
// calls never share a connection, and a replaced binding stays alive for the
// calls still using it.
struct BindingCache::Binding {
  explicit Binding(std::string e) : endpoint(std::move(e)) {}
  std::string endpoint;
  std::mutex m;
  std::vector<std::unique_ptr<LocalConnection>> idle;

  // 0 or a wire status; for kProcCall and status 0 the reply is stored in
  // the two variables.
  uint32_t Call(uint32_t procedure, const int32_t values[9], const void* payload, int32_t length, void** reply,
                int32_t* reply_length);
};

uint32_t BindingCache::Binding::Call(uint32_t procedure, const int32_t values[9], const void* payload,
                                     int32_t length, void** reply, int32_t* reply_length) {
  CancellableSend* const send = CancellableSend::Current();
  if (send != nullptr && send->cancelled()) return kRpcCallFailed;
  std::unique_ptr<LocalConnection> c;
  {
    std::lock_guard<std::mutex> g(m);
    if (!idle.empty()) {
      c = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (c == nullptr) {
    c = std::make_unique<LocalConnection>();
    if (c->Connect(endpoint, kConnectMs) != 0) return kRpcServerUnavailable;
  }
  // A connection that was shut down by a cancel is never kept.
  struct Watched {
    CancellableSend* send;
    bool sound() { return send == nullptr || send->Unwatch(); }
    ~Watched() { (void)sound(); }
  } watched{send};
  if (send != nullptr && !send->Watch(c.get())) return kRpcCallFailed;
  // A small request leaves in one piece (one system call, and the server
  // reads it in one); a large one as its head, then the caller's bytes.
  const size_t sent = payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
  uint8_t small[kRequestHead + 1024];
  EncodeRequestHead(procedure, values, static_cast<int32_t>(sent), small);
  const int deadline = g_frame_deadline_ms.load();
  int wrc = 0;
  if (sent <= sizeof small - kRequestHead) {
    if (sent > 0) std::memcpy(small + kRequestHead, payload, sent);
    wrc = c->Write(small, kRequestHead + sent, deadline);
  } else {
    wrc = c->Write(small, kRequestHead, deadline);
    if (wrc == 0) wrc = c->Write(payload, sent, deadline);
  }
  if (wrc != 0) return wrc == EPIPE && procedure == kProcPing ? kRpcServerUnavailable : kRpcCallFailed;
  // The receiver's callback may take its time: the status has no deadline;
  // a peer that dies ends the wait. The server writes a reply in one piece,
  // so a small one (head and body) comes in one receive.
  uint8_t first[512];
  size_t got = 0;
  if (c->ReadSome(first, sizeof first, &got, -1) != 0) return kRpcCallFailed;
  if (got < 8 && c->Read(first + got, 8 - got, -1) != 0) return kRpcCallFailed;
  if (got < 8) got = 8;
  uint32_t status = 0;
  int32_t n = 0;
  if (!DecodeReplyHead(first, &status, &n)) return kRpcBadStubData;  // allocates nothing; connection dropped
  const size_t early = got - 8;  // body bytes already here
  if (early > static_cast<size_t>(n)) return kRpcBadStubData;  // more than it announced: out of step, dropped
  void* bytes = nullptr;
  if (n > 0) {
    bytes = PX_AllocateCallCenter(n);
    std::memcpy(bytes, first + 8, early);
    if (early < static_cast<size_t>(n) &&
        c->Read(static_cast<uint8_t*>(bytes) + early, static_cast<size_t>(n) - early, deadline) != 0) {
      PX_FreeCallCenter(bytes);
      return kRpcCallFailed;
    }
  }
  if (status == 0 && procedure == kProcCall) {
    if (reply != nullptr) *reply = bytes;
    if (reply_length != nullptr) *reply_length = bytes != nullptr ? n : 0;
    if (reply == nullptr) PX_FreeCallCenter(bytes);
  } else {
    PX_FreeCallCenter(bytes);
  }
  if (!watched.sound()) return status;
  std::lock_guard<std::mutex> g(m);
  if (idle.size() < kKeptConnections) idle.push_back(std::move(c));
  return status;
}

struct BindingCache::Impl {
  struct Entry {
    st_Server_Info server{};
    std::shared_ptr<Binding> binding;
  };
  std::mutex m;
  std::map<uint32_t, Entry> entries;
  size_t inserted = 0;

  // Drops the entries of servers that are gone (every so many insertions).
  void PruneLocked() {
    for (auto it = entries.begin(); it != entries.end();) {
      it = ServerOwnerAlive(it->second.server) ? std::next(it) : entries.erase(it);
    }
  }
};

BindingCache::BindingCache() : impl_(new Impl()) {}
BindingCache::~BindingCache() { delete impl_; }

size_t BindingCache::size() {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->entries.size();
}

HRESULT BindingCache::SendToHost(const st_Server_Info& target, int32_t sender_id, int32_t sender_mask,
                                 uint32_t sender_stamp, IMessage* m) {
  if (m == nullptr) return E_INVALIDARG;
  const std::string endpoint(target.instance_key, strnlen(target.instance_key, sizeof target.instance_key));
  if (endpoint.empty()) return kHubNoEndpoint;
  std::shared_ptr<Binding> b;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> g(impl_->m);
    if (impl_->entries.count(target.stamp) == 0 && ++impl_->inserted % 32 == 0) impl_->PruneLocked();
    auto [it, added] = impl_->entries.try_emplace(target.stamp);
    if (added) it->second.server = target;
    if (it->second.binding == nullptr) {
      it->second.binding = std::make_shared<Binding>(endpoint);
      fresh = true;
    }
    b = it->second.binding;
  }
  const int32_t zero[9] = {};
  HRESULT result = 0;
  if (fresh && b->Call(kProcPing, zero, nullptr, 0, nullptr, nullptr) != 0) result = kHubNoBinding;

  const st_Message_Header& h = *m->GetHeader();
  int32_t values[9];
  ValuesFromHeader(sender_id, sender_mask, sender_stamp, h, values);
  static const int32_t kZeroWord = 0;
  uint32_t procedure = kProcPost;
  const void* payload = nullptr;
  int32_t length = 0;
  if (h.reply != nullptr) {
    procedure = kProcCall;
    payload = h.payload != nullptr ? h.payload : &kZeroWord;
    length = h.payload != nullptr ? std::max(h.length, 0) : 0;
  } else if (h.payload != nullptr) {
    procedure = kProcPostData;
    payload = h.payload;
    length = std::max(h.length, 0);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t status = b->Call(procedure, values, payload, length, h.reply, h.reply_length);
    if (status == 0) return 0;
    result = WithTopBit(status);
    if (CancellableSend* send = CancellableSend::Current(); send != nullptr && send->cancelled()) break;
    std::lock_guard<std::mutex> g(impl_->m);
    auto it = impl_->entries.find(target.stamp);
    if (attempt == 1 && status == kRpcServerUnavailable) {
      // Nobody listens there any more: forget the peer, and the socket file
      // a dead server left behind.
      if (it != impl_->entries.end()) impl_->entries.erase(it);
      if (!ServerOwnerAlive(target)) qv::platform::RemoveStaleEndpoint(endpoint);
      break;
    }
    b = std::make_shared<Binding>(endpoint);
    if (it != impl_->entries.end()) it->second.binding = b;
  }
  return result;
}

HRESULT BindingCache::Rebind(const st_Server_Info& target) {
  std::lock_guard<std::mutex> g(impl_->m);
  auto it = impl_->entries.find(target.stamp);
  const size_t n = strnlen(target.instance_key, sizeof target.instance_key);
  if (it == impl_->entries.end() || target.size == 0 || n == 0) return kHubNoEndpoint;
  it->second.binding = std::make_shared<Binding>(std::string(target.instance_key, n));
  return 0;
}

}  // namespace hubwire
