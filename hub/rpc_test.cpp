/*
 * Tests the hub's cross-process path: the request and reply framing, the binding cache reading
 * replies from a server, and the hub's own local endpoint as used by real clients, helper
 * processes and raw sockets. Peer starts the hub_peer helper from the test binary's directory in
 * serve or send mode and drives it by lines over pipes: "ready" with client stamps and "count"
 * totals come out, and "count", "release" and "quit" go in. HubRpc opens a call centre named RPCT
 * in a per-test directory and keeps its instance key. HubRawClient writes bytes straight to that
 * key's endpoint and decodes the 8-byte reply head.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub/hubwire_objects.h"
#include "hub/message.h"
#include "hub/rpc_transport.h"
#include "hubwire/hubwire.h"
#include "platform/local_endpoint.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "testing/hub/hub_test_support.h"
#include "testing/second_user.h"
#include "testing/thread_state.h"

namespace hubwire {
namespace {

using qv::platform::LocalConnection;
using qv::testing::FnCallback;
using qv::testing::HubDir;

// Resolves the running binary through /proc/self/exe and swaps its file name for hub_peer, so the
// helper must sit in the same directory.
std::string HelperPath() {
  char buf[4096];
  // One byte is kept back from the buffer; a failed readlink gives an empty path, so the result is
  // just "hub_peer".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/') + 1) + "hub_peer";
}

// A hub_peer process talked to over its standard input and output.
class Peer {
 public:
  // A child still running, because Finish was never called or its wait failed, is killed and
  // reaped before the pipe ends close.
  ~Peer() {
    if (pid_ > 0) Kill();
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }
  // Builds one pipe for each direction and passes the child's ends to Spawn as its standard input
  // and output; only the parent's ends are kept.
  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of children spawned later, such as other peers in the
    // fan-out test.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    qv::platform::SpawnOptions o;
    o.argv.push_back(HelperPath());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.std_in = in[0];
    o.std_out = out[1];
    pid_ = qv::platform::Spawn(o);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed here, end of file on from_ means the child is gone, and closing
    // to_ gives the child end of file.
    to_ = in[1];
    from_ = out[0];
    // The pipe ends are kept even when the spawn fails, so the destructor still closes them.
    return pid_ > 0;
  }
  // One line of output within `ms`; "" on time-out or end.
  std::string Line(int ms = 60000) {
    // Reads one byte at a time, polling on the time left before the deadline, so no bytes past the
    // newline are taken from the pipe.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{from_, POLLIN, 0};
      // The remaining time is recomputed each round, so `ms` bounds the whole line and not each
      // byte; a partial line is dropped on time-out.
      if (left <= 0 || ::poll(&p, 1, left) != 1) return "";
      char c;
      if (::read(from_, &c, 1) != 1) return "";
      // An empty line from the peer also returns "", the same as a time-out.
      if (c == '\n') return line;
      line += c;
    }
  }
  // Adds the newline the peer reads lines by. A failed write, for example to a peer that has
  // exited while SIGPIPE is ignored, is dropped without notice.
  void Say(const std::string& s) {
    std::string t = s + "\n";
    if (::write(to_, t.data(), t.size()) < 0) return;
  }
  // Stamps from the "ready" line.
  std::vector<uint32_t> Ready() {
    // Example: "ready 12 34" gives {12, 34}. `at` starts on the space after "ready"; each number
    // runs up to the next space or to the end of the line.
    std::vector<uint32_t> stamps;
    std::string l = Line();
    // A prefix test: any line not starting with "ready", including "" on a time-out, gives no
    // stamps.
    if (l.rfind("ready", 0) != 0) return stamps;
    size_t at = 5;
    while (at < l.size()) {
      size_t next = l.find(' ', at + 1);
      // For the last number, next is npos, so the length is huge and substr runs to the end of the
      // line; a non-numeric token makes stoul throw.
      stamps.push_back(static_cast<uint32_t>(std::stoul(l.substr(at + 1, next - at - 1))));
      at = next == std::string::npos ? l.size() : next;
    }
    return stamps;
  }
  // Returns the child's exit code after "quit", or -1 when WaitChild does not report 1 within 60
  // s. In that case pid_ is kept, so the destructor kills the child.
  int Finish() {
    Say("quit");
    int code = -1;
    if (qv::platform::WaitChild(pid_, 60000, &code) != 1) return -1;
    pid_ = -1;
    return code;
  }
  // The child is reaped after SIGKILL and its code ignored; pid_ is cleared so neither Finish nor
  // the destructor acts on it again.
  void Kill() {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int code = 0;
    qv::platform::WaitChild(pid_, 60000, &code);
    pid_ = -1;
  }
  int64_t pid() const { return pid_; }

 private:
  int64_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

class HubRpc : public ::testing::Test {
 protected:
  // SIGPIPE is ignored so that writes to a peer that has gone fail with an error instead of ending
  // the test process.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = HubDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The directory is named after the test, so each test gets its own hub directory.
    hub_ = PX_InitializeCallCenter("RPCT", dir_.c_str(), 3);
    ASSERT_NE(hub_, nullptr);
    char key[64] = {};
    // The instance key is the name raw clients connect to and the basis of the endpoint's socket
    // file name.
    hub_->GetNamesManager()->GetInstanceKey(key, sizeof key);
    key_ = key;
  }
  void TearDown() override {
    // Tests that shorten the frame deadline or the stop wait change state outside the fixture, so
    // both are set back to 5000 here.
    SetFrameDeadlineForTesting(5000);
    SetStopWaitForTesting(5000);
    // Every callback made by Client is released here, before the call centre is shut down and
    // released.
    for (auto* cb : callbacks_) cb->Release();
    PX_ShutDown();
    if (hub_ != nullptr) hub_->Release();
  }
  // The callback is recorded so that TearDown can release it; the client is the hub's result and
  // may be null.
  IClientObject* Client(int32_t id, int32_t mask, std::function<HRESULT(IMessage*)> f) {
    auto* cb = new FnCallback(std::move(f));
    callbacks_.push_back(cb);
    return hub_->CreateClient(id, mask, cb, 2);
  }
  // Helper arguments: mode, hub directory, call-centre name, then the number of clients, their id
  // and their mask.
  std::vector<std::string> Serve(int clients, int id, int mask) {
    return {"serve", dir_, "RPCT", std::to_string(clients), std::to_string(id), std::to_string(mask)};
  }
  // A peer process serving one client (id 7); its stamp in (*stamps)[0].
  void StartOneClientPeer(Peer& p, std::vector<uint32_t>* stamps) {
    // ASSERT in a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(p.Start(Serve(1, 7, 0)));
    *stamps = p.Ready();
    ASSERT_EQ(stamps->size(), 1u);
  }
  std::string dir_, key_;
  IHubwire* hub_ = nullptr;
  std::vector<FnCallback*> callbacks_;
};

// Example: "x 20 20 dups 0" gives {20, 20} with *dups 0. Every token after the first word is read
// as a count until one starts with "dups".
std::vector<long> Counts(Peer& p, long* dups) {
  p.Say("count");
  std::string l = p.Line();
  std::vector<long> out;
  size_t at = l.find(' ');
  while (at != std::string::npos && l.compare(at + 1, 4, "dups") != 0) {
    out.push_back(std::stol(l.substr(at + 1)));
    at = l.find(' ', at + 1);
  }
  *dups = at == std::string::npos ? -1 : std::stol(l.substr(at + 6));
  return out;
}

TEST(HubWire, RequestFramesAreCheckedBeforeUse) {
  // The seventh value combines a key in the high half with flags in the low half, which the header
  // round trip below also checks.
  const int32_t v[9] = {1, 2, 3, 4, 5, 6, 0x12340012, 8, 9};
  std::vector<uint8_t> f = EncodeRequest(kProcPostData, v, "abc", 3);
  // The frame is a 4-byte length prefix, then the fixed body, then the payload.
  ASSERT_EQ(f.size(), 4 + kRequestFixed + 3);
  // The prefix holds the body length, low byte first, and excludes the prefix itself.
  EXPECT_EQ(f[0], kRequestFixed + 3);
  Request r;
  ASSERT_EQ(DecodeRequest(f.data() + 4, f.size() - 4, &r), 0u);
  EXPECT_EQ(r.procedure, kProcPostData);
  EXPECT_EQ(std::memcmp(r.values, v, sizeof v), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.payload), r.length), "abc");
  struct Case {
    const char* what;
    size_t size;
    int32_t length;
  };
  // Each case is either a truncated body or a length that disagrees with the payload actually
  // present; all must give kRpcBadStubData.
  const Case bad[] = {{"short", kRequestFixed - 1, 0},
                      {"length beyond the body", kRequestFixed + 3, 4},
                      {"length short of the body", kRequestFixed + 3, 2},
                      {"negative length", kRequestFixed + 3, -1},
                      {"2 GiB", kRequestFixed + 3, 0x7FFFFFFF}};
  for (const Case& c : bad) {
    std::vector<uint8_t> body(f.begin() + 4, f.end());
    body.resize(c.size);
    // Bytes 40-43 of the body are overwritten, little-endian, with the case's length; a negative
    // length goes in as its two's-complement bit pattern.
    for (int i = 0; i < 4; ++i) body[40 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.length) >> (8 * i));
    EXPECT_EQ(DecodeRequest(body.data(), body.size(), &r), kRpcBadStubData) << c.what;
  }

  st_Message_Header h{};
  h.flags = 0x70012;  // bits above 16 do not travel
  h.key = 0x12340000;
  h.target_id = 4;
  h.target_mask = 5;
  h.target_stamp = 6;
  h.u1 = 8;
  h.u2 = 9;
  int32_t w[9];
  // The first three values come from the arguments and the rest from the header: target id, mask
  // and stamp, then key | (flags & 0xFFFF), then u1 and u2. That is exactly v, so 0x12340000 |
  // 0x0012 gives 0x12340012.
  ValuesFromHeader(1, 2, 3, h, w);
  EXPECT_EQ(std::memcmp(w, v, sizeof v), 0);
  // The way back splits value 6 into key 0x12340000 and flags 0x12, takes the sender stamp from
  // the third argument, and sets size to 80.
  st_Message_Header back = HeaderFromValues(w);
  EXPECT_EQ(back.flags, 0x12);
  EXPECT_EQ(back.key, 0x12340000);
  EXPECT_EQ(back.sender_stamp, 3u);
  EXPECT_EQ(back.target_stamp, 6u);
  EXPECT_EQ(back.u1, 8);
  EXPECT_EQ(back.u2, 9);
  EXPECT_EQ(back.size, 80);
}

// Replies as another server may write them, to a call through the binding
// cache: in pieces (put back together), or with more bytes than the head
// announces (out of step: the call fails with 1783 and the connection is not
// used again, rather than the surplus being read as the next call's reply).
TEST(HubWire, RepliesInPiecesArePutTogetherAndOverlongOnesRefused) {
  // An 8-byte head of status 0 and length 5, both little-endian, followed by the five reply bytes.
  const std::vector<uint8_t> hello = {0, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;  // to a call; a ping is answered truly, whole
    size_t piece;                // bytes per write
    HRESULT result;
    const char* got;  // the reply the caller sees, or nullptr
    int connections;
  } cases[] = {
      {"whole", hello, hello.size(), 0, "hello", 1},
      {"a byte at a time", hello, 1, 0, "hello", 1},
      {"head cut after 3 bytes", hello, 3, 0, "hello", 1},
      {"10 bytes after a head saying 2", {0, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 64,
       WithTopBit(kRpcBadStubData), nullptr, 2},
  };
  // n gives each case its own listener name together with the process id, so no case finds the
  // endpoint of an earlier one.
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = "fake_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    qv::platform::LocalListener server;
    ASSERT_EQ(server.Listen(name), 0);
    std::atomic<int> connections{0};
    // Accepts connections until Accept fails, as it does after Shutdown below or after 10 s
    // without one, and answers every frame on each connection.
    std::thread serve([&] {
      for (;;) {
        LocalConnection c;
        if (server.Accept(&c, 10000) != 0) return;
        ++connections;
        std::vector<uint8_t> body;
        Request req;
        // A connection ends at its first read failure or undecodable frame; the caller closing its
        // side ends the loop.
        while (c.ReadFrame(&body, kMaxFrame, 10000) == 0 && DecodeRequest(body.data(), body.size(), &req) == 0) {
          const std::vector<uint8_t> ok = {0, 0, 0, 0, 0, 0, 0, 0};
          // Pings are answered whole and correctly, so only the reply to the real call is cut or
          // overlong.
          const std::vector<uint8_t>& out = req.procedure == kProcPing ? ok : k.reply;
          const size_t piece = req.procedure == kProcPing ? out.size() : k.piece;
          bool sent = true;
          for (size_t at = 0; sent && at < out.size(); at += piece) {
            sent = c.Write(out.data() + at, std::min(piece, out.size() - at), 5000) == 0;
            // Each piece is taken by the caller before the next is written,
            // so its reads really see the reply cut there.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int unread = 0;
            // The wait ends when the socket's output queue is empty, when the ioctl fails, or
            // after 10 s.
            while (sent && ::ioctl(c.NativeHandle(), SIOCOUTQ, &unread) == 0 && unread > 0 &&
                   std::chrono::steady_clock::now() < until) {
              std::this_thread::yield();
            }
          }
          // A failed write ends this connection, and the next one is accepted.
          if (!sent) break;
        }
      }
    });
    void* q = nullptr;
    ASSERT_EQ(CreateObject(IID_IReceMessage, &q), 0);
    auto* m = static_cast<IReceMessage*>(q);
    void* reply = nullptr;
    int32_t reply_length = 0;
    st_Message_Header h{};
    // By reference, with reply and reply_length pointing here, so the reply comes back into these
    // two variables.
    h.flags = kMessageByReference;
    h.reply = &reply;
    h.reply_length = &reply_length;
    ASSERT_EQ(m->Init(&h), 0);
    st_Server_Info record{};
    record.size = sizeof record;
    record.stamp = 77;
    // The record's instance key is the fake listener's name, so the cache connects to the thread
    // above; stamp 77 is just a value for the record.
    std::snprintf(record.instance_key, sizeof record.instance_key, "%s", name.c_str());
    {
      BindingCache cache;
      // The cache is created and destroyed within this scope, so each case starts with no
      // connections.
      EXPECT_EQ(cache.SendToHost(record, 1, 2, 3, m), k.result);
    }
    if (k.got == nullptr) {
      EXPECT_EQ(reply, nullptr);
    } else {
      EXPECT_EQ(std::string(static_cast<const char*>(reply), static_cast<size_t>(reply_length)), k.got);
    }
    PX_FreeCallCenter(reply);
    // The overlong case counts two accepts; the others count one.
    EXPECT_EQ(connections.load(), k.connections);  // a retry comes on a fresh connection
    m->Release();
    // Shutdown makes the pending Accept fail, which ends the thread before join.
    server.Shutdown();
    serve.join();
  }
}

TEST_F(HubRpc, SendWithReplyAcrossProcesses) {
  Peer p;
  std::vector<uint32_t> stamps;
  ASSERT_NO_FATAL_FAILURE(StartOneClientPeer(p, &stamps));
  IClientObject* me = Client(1, 0x1000, [](IMessage*) { return 0; });
  ASSERT_NE(me, nullptr);
  // Sizes run from an empty payload to 1 MiB, across frames of very different sizes.
  for (int size : {0, 1, 64, 4096, 1 << 20}) {
    std::string payload(size, '\0');
    // A repeating pattern starting at 1, not a constant fill, so bytes moved, missing or zeroed
    // show up in the compare.
    for (int i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + 1);
    // Non-null and negative starting values, so the checks prove the call wrote both outputs.
    void* reply = reinterpret_cast<void*>(1);
    int32_t length = -1;
    ASSERT_EQ(me->SendToInstanceWithReply(stamps[0], 0, size > 0 ? payload.data() : nullptr, size, &reply, &length, size),
              0)
        << size;
    EXPECT_EQ(length, size);
    if (size == 0) {
      // An empty reply comes back as a null pointer, not as a zero-length buffer.
      EXPECT_EQ(reply, nullptr);
    } else {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(std::memcmp(reply, payload.data(), size), 0) << size;
    }
    PX_FreeCallCenter(reply);
  }
  long dups = 0;
  // The one client in the peer received all five calls.
  EXPECT_EQ(Counts(p, &dups), std::vector<long>{5});
  EXPECT_EQ(p.Finish(), 0);
}

TEST_F(HubRpc, RemovingAClientEndsItsSendWaitingForAPeerThatNeverAnswers) {
  Peer p;
  std::vector<uint32_t> stamps;
  ASSERT_NO_FATAL_FAILURE(StartOneClientPeer(p, &stamps));
  IClientObject* me = Client(1, 0x1000, [](IMessage*) { return 0; });
  ASSERT_NE(me, nullptr);
  // This first send sets up the connection, so the later call is blocked on the peer and not on
  // connecting.
  ASSERT_EQ(me->SendToInstance(stamps[0], 0, "x", 1, 0), 0);  // connection made and kept
  me->AddRef();  // the sender's, past RemoveClient
  std::promise<pid_t> sender_tid;
  // The call runs on its own thread, which publishes its thread id before entering the send.
  auto sending = std::async(std::launch::async, [&] {
    sender_tid.set_value(qvtest::ThisThreadId());
    void* reply = nullptr;
    int32_t length = 0;
    // U2 = 2: the peer's callback holds the call for 30 s.
    const HRESULT rc = me->SendToInstanceWithReply(stamps[0], 2, "x", 1, &reply, &length, 1);
    PX_FreeCallCenter(reply);
    return rc;
  });
  auto tid = sender_tid.get_future();
  ASSERT_EQ(tid.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The sender must be blocked in the call before the client is removed; otherwise the test would
  // not show that removal ends a waiting send.
  EXPECT_TRUE(qvtest::ThreadBlocks(tid.get()));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(hub_->RemoveClient(me), 0);
  // The wait is bounded well below the peer's 30 s hold, so an end only by the peer's answer
  // counts as a failure.
  const bool ended = sending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Sent before the ASSERT, so the peer is freed even when the assertion ends the test.
  p.Say("release");  // the peer's callback ends either way
  ASSERT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // The interrupted send reports a failure, not success.
  EXPECT_NE(sending.get(), 0);
  // A removed client's later sends to other processes fail too.
  EXPECT_NE(me->SendToInstance(stamps[0], 0, "x", 1, 2), 0);
  me->Release();
  // Other clients still reach the peer.
  IClientObject* other = Client(2, 0x1000, [](IMessage*) { return 0; });
  ASSERT_NE(other, nullptr);
  // Removing one client must not tear down the shared connection for others.
  EXPECT_EQ(other->SendToInstance(stamps[0], 0, "x", 1, 3), 0);
  EXPECT_EQ(p.Finish(), 0);
}

TEST_F(HubRpc, FanOutTo50ClientsIn5ProcessesDeliversEachOnce) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 5; ++i) {
    peers.push_back(std::make_unique<Peer>());
    // Five processes, each with 10 clients of id 20 and mask 0x10, the mask the group sends below
    // target.
    ASSERT_TRUE(peers.back()->Start(Serve(10, 20, 0x10)));
  }
  for (auto& p : peers) ASSERT_EQ(p->Ready().size(), 10u);
  IClientObject* me = Client(1, 0x1000, [](IMessage*) { return 0; });
  // 20 group sends reach 5 × 10 clients, so each peer must report 20 for each of its 10 clients
  // and no duplicates.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(me->SendToGroup(0x10, 3, "x", 1, i), 0);
  for (auto& p : peers) {
    long dups = -1;
    EXPECT_EQ(Counts(*p, &dups), std::vector<long>(10, 20));
    EXPECT_EQ(dups, 0);
    EXPECT_EQ(p->Finish(), 0);
  }
}

TEST_F(HubRpc, EightSendersLoseAndDuplicateNothing) {
  Peer p;
  std::vector<uint32_t> stamps;
  ASSERT_NO_FATAL_FAILURE(StartOneClientPeer(p, &stamps));
  IClientObject* me = Client(1, 0x1000, [](IMessage*) { return 0; });
  // Eight threads share one client object and one target, 80000 sends in all.
  constexpr int kEach = 10000;
  std::vector<std::thread> senders;
  std::atomic<int> failed{0};
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread sends with its own U2 value, 100 + t, and i as the last argument.
        if (me->SendToInstance(stamps[0], 100 + t, "m", 1, i) != 0) ++failed;
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(failed.load(), 0);
  long dups = -1;
  EXPECT_EQ(Counts(p, &dups), std::vector<long>{8 * kEach});
  EXPECT_EQ(dups, 0);
  EXPECT_EQ(p.Finish(), 0);
}

TEST_F(HubRpc, KilledTargetGivesServerUnavailableAndIsPurged) {
  Peer p;
  std::vector<uint32_t> stamps;
  ASSERT_NO_FATAL_FAILURE(StartOneClientPeer(p, &stamps));
  IClientObject* me = Client(1, 0x1000, [](IMessage*) { return 0; });
  ASSERT_EQ(me->SendToInstance(stamps[0], 0, "a", 1, 0), 0);

  // Its server record, as a sender sees it.
  st_Client_Info target{};
  target.size = sizeof target;
  target.match_flags = kClientMatchStamp;
  target.stamp = stamps[0];
  // Find fills in the record of the client with this stamp, which the first send has reached.
  ASSERT_EQ(hub_->GetClientManager()->GetTable()->Find(&target), 0);
  IServer* server = hub_->GetNamesManager()->FindServer(&target);
  ASSERT_NE(server, nullptr);
  st_Server_Info record{};
  // The server record is copied out before the IServer is released, so it can still be used after
  // the peer dies.
  server->Get(&record);
  server->Release();

  // The peer is killed, not asked to quit, so it cannot remove its own records or endpoint.
  p.Kill();
  void* q = nullptr;
  ASSERT_EQ(CreateObject(IID_IReceMessage, &q), 0);
  auto* m = static_cast<IReceMessage*>(q);
  st_Message_Header h{};
  h.flags = kMessageByReference;
  ASSERT_EQ(m->Init(&h), 0);
  BindingCache cache;
  // Connecting to the dead peer's endpoint fails with the top-bit form of kRpcServerUnavailable.
  EXPECT_EQ(cache.SendToHost(record, 1, 2, 3, m), WithTopBit(kRpcServerUnavailable));
  EXPECT_EQ(cache.size(), 0u);  // a peer that is gone is not kept, nor its socket file
  // ENOENT shows that the dead peer's socket file has already been removed when this call runs.
  EXPECT_EQ(qv::platform::RemoveStaleEndpoint(record.instance_key), ENOENT);
  // A target without a server record is not reached, and says so.
  CCommInHost host;
  host.SetNamesManager(hub_->GetNamesManager());
  m->SetTarget(&target);
  EXPECT_EQ(host.Send(m), static_cast<HRESULT>(0x800006BAu));
  host.SetNamesManager(nullptr);
  // No listener at all under a name.
  std::snprintf(record.instance_key, sizeof record.instance_key, "%s", "1_nobody_listens_here");
  // A name no one listens on gives the same code as a target without a server record.
  EXPECT_EQ(cache.SendToHost(record, 1, 2, 3, m), static_cast<HRESULT>(0x800006BAu));
  record.instance_key[0] = '\0';
  // An empty instance key gives a separate result, kHubNoEndpoint.
  EXPECT_EQ(cache.SendToHost(record, 1, 2, 3, m), kHubNoEndpoint);
  m->Release();

  // Sending to the dead instance delivers nothing and leaves no record.
  EXPECT_EQ(me->SendToInstance(stamps[0], 0, "a", 1, 0), 1);
  st_Client_Info again = target;
  again.match_flags = kClientMatchStamp;
  EXPECT_NE(hub_->GetClientManager()->GetTable()->Find(&again), 0);
}

TEST_F(HubRpc, CallbackThatSendsBackAcrossProcesses) {
  Peer p;
  std::vector<uint32_t> stamps;
  ASSERT_NO_FATAL_FAILURE(StartOneClientPeer(p, &stamps));
  std::atomic<int> back{0};
  IClientObject* me = Client(1, 0x1000, [&back](IMessage* m) {
    // The peer's callback sends the payload "back"; the flags must show in-process delivery, not
    // the RPC path.
    EXPECT_EQ(std::string(static_cast<const char*>(m->GetHeader()->payload), m->GetHeader()->length), "back");
    EXPECT_EQ(m->GetFlags() & (kMessageInProcess | kMessageThroughRpc), kMessageInProcess);
    ++back;
    return 0;
  });
  // The peer's callback sends to us before it returns; we are waiting for
  // its answer meanwhile.
  ASSERT_EQ(me->SendToInstance(stamps[0], 1, "go", 2, 0), 0);
  // The count is already 1 when our send returns, so the call back was delivered while our send
  // was still waiting for the peer.
  EXPECT_EQ(back.load(), 1);
  EXPECT_EQ(p.Finish(), 0);
}

TEST_F(HubRpc, ShutDownWhileAnArrivalIsBlockedFinishes) {
  // The callback outlives the stop: what it uses is shared with it.
  struct Gate {
    std::promise<void> entered, release;
    // The shared future is made from `release` at construction, so the callback can wait on it
    // while the test keeps the promise.
    std::shared_future<void> go{release.get_future().share()};
    std::atomic<bool> once{false};
  };
  auto gate = std::make_shared<Gate>();
  IClientObject* me = Client(1, 0x1000, [gate](IMessage*) {
    // Only the first arrival fulfils `entered`, since a promise may only be set once.
    if (!gate->once.exchange(true)) gate->entered.set_value();
    // The bounded wait keeps the callback from blocking forever if the test ends without releasing
    // it.
    gate->go.wait_for(std::chrono::seconds(30));
    return 0;
  });
  std::promise<void>& release = gate->release;
  st_Client_Info mine{};
  me->GetRecord(&mine);
  Peer p;
  // The peer sends one message to our client's stamp and prints its outcome on a line starting
  // with "sent ".
  ASSERT_TRUE(p.Start({"send", dir_, "RPCT", std::to_string(mine.stamp), "1", "0"}));
  ASSERT_EQ(gate->entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A short stop wait: shutdown must give up on the blocked callback instead of waiting 5 s or
  // more for it.
  SetStopWaitForTesting(200);
  const auto t0 = std::chrono::steady_clock::now();
  // Shutdown reports 1 and returns within 20 s while the callback is still blocked.
  EXPECT_EQ(PX_ShutDown(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  release.set_value();
  // The sender learns the outcome either way (its reply may have been cut).
  EXPECT_EQ(p.Line().rfind("sent ", 0), 0u);
  int code = -1;
  EXPECT_EQ(qv::platform::WaitChild(p.pid(), 60000, &code), 1);
}

// Raw clients of our own endpoint.
class HubRawClient : public HubRpc {
 protected:
  // Status and reply length of one reply, or {-1, -1}.
  std::pair<int64_t, int64_t> Reply(LocalConnection& c, int ms = 10000) {
    // Returns status and length from an 8-byte head, each little-endian; the length is read as
    // signed, the status as unsigned.
    uint8_t head[8];
    if (c.Read(head, sizeof head, ms) != 0) return {-1, -1};
    uint32_t s = 0, n = 0;
    for (int i = 0; i < 4; ++i) {
      s |= uint32_t{head[i]} << (8 * i);
      n |= uint32_t{head[4 + i]} << (8 * i);
    }
    return {s, static_cast<int32_t>(n)};
  }
  // A request with nine zero values and no payload; the procedure may be changed so that
  // out-of-range numbers can be sent.
  void Ping(LocalConnection& c, uint32_t procedure = kProcPing) {
    const int32_t v[9] = {};
    std::vector<uint8_t> f = EncodeRequest(procedure, v, nullptr, 0);
    ASSERT_EQ(c.Write(f.data(), f.size(), 5000), 0);
  }
  void Raw(LocalConnection& c, std::vector<uint8_t> bytes) { ASSERT_EQ(c.Write(bytes.data(), bytes.size(), 5000), 0); }
  // Only EPIPE or ECONNRESET count as closed; a time-out, or a byte that arrives, gives false.
  bool Closed(LocalConnection& c, int ms = 10000) {
    uint8_t b;
    int rc = c.Read(&b, 1, ms);
    return rc == EPIPE || rc == ECONNRESET;
  }
};

TEST_F(HubRawClient, BadFramesAreRefusedAndTheServerGoesOn) {
  LocalConnection c;
  ASSERT_EQ(c.Connect(key_, 5000), 0);
  // The prefix announces 10 body bytes, which is shorter than the fixed request body.
  Raw(c, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 10-byte body
  EXPECT_EQ(Reply(c), std::make_pair(int64_t{kRpcBadStubData}, int64_t{0}));
  // Procedure 9 is out of range, and the same connection still gets that answer, so a bad frame
  // does not close it.
  Ping(c, 9);
  EXPECT_EQ(Reply(c), std::make_pair(int64_t{kRpcProcNumOutOfRange}, int64_t{0}));
  Ping(c, kProcCheckAccess);
  EXPECT_EQ(Reply(c).first, 0);
  Ping(c);
  EXPECT_EQ(Reply(c).first, 0);

  // Lengths that would need gigabytes: refused before anything is allocated.
  for (uint32_t huge : {0xFFFFFFFFu, 0x80000000u, uint32_t{kMaxFrame} + 1}) {
    LocalConnection h;
    ASSERT_EQ(h.Connect(key_, 5000), 0);
    Raw(h, {static_cast<uint8_t>(huge), static_cast<uint8_t>(huge >> 8), static_cast<uint8_t>(huge >> 16),
            static_cast<uint8_t>(huge >> 24), 4, 0, 0, 0});
    EXPECT_EQ(Reply(h).first, kRpcBadStubData) << huge;
    // After refusing a huge length the server closes the connection, since the rest of the stream
    // cannot be framed.
    EXPECT_TRUE(Closed(h));
  }
  // A frame that promises more than it brings, then the peer leaves.
  {
    LocalConnection h;
    ASSERT_EQ(h.Connect(key_, 5000), 0);
    // The prefix announces 100 bytes but only 3 follow before the connection closes at the end of
    // the scope.
    Raw(h, {100, 0, 0, 0, 1, 2, 3});
  }
  LocalConnection d;
  ASSERT_EQ(d.Connect(key_, 5000), 0);
  // A new connection is still served after each bad frame above.
  Ping(d);
  EXPECT_EQ(Reply(d).first, 0);
}

// The server reads whatever has arrived: frames sharing one write are each
// answered, in order, and a frame cut into pieces is put back together.
TEST_F(HubRawClient, FramesSharingAWriteOrSplitAcrossWritesAreServedInOrder) {
  LocalConnection c;
  ASSERT_EQ(c.Connect(key_, 5000), 0);
  const int32_t v[9] = {};
  std::vector<uint8_t> three;
  // Three frames written in one go: a ping, an out-of-range procedure, and an access check,
  // answered in that order.
  for (uint32_t procedure : {uint32_t{kProcPing}, uint32_t{9}, uint32_t{kProcCheckAccess}}) {
    std::vector<uint8_t> f = EncodeRequest(procedure, v, nullptr, 0);
    three.insert(three.end(), f.begin(), f.end());
  }
  Raw(c, three);
  EXPECT_EQ(Reply(c).first, 0);
  EXPECT_EQ(Reply(c).first, kRpcProcNumOutOfRange);
  EXPECT_EQ(Reply(c).first, 0);

  std::vector<uint8_t> ping = EncodeRequest(kProcPing, v, nullptr, 0);
  // Cuts inside the length prefix, at its end, just after it, and before the last byte.
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, ping.size() - 1}) {
    Raw(c, std::vector<uint8_t>(ping.begin(), ping.begin() + static_cast<std::ptrdiff_t>(cut)));
    Raw(c, std::vector<uint8_t>(ping.begin() + static_cast<std::ptrdiff_t>(cut), ping.end()));
    EXPECT_EQ(Reply(c).first, 0) << cut;
  }
}

TEST_F(HubRawClient, SlowAndIdlePeersDoNotHoldOthers) {
  // A 300 ms frame deadline, so the slow connection is dropped within the test's time.
  SetFrameDeadlineForTesting(300);
  std::vector<std::unique_ptr<LocalConnection>> idle;
  // A hundred connections that send nothing, so none has a frame under way.
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<LocalConnection>());
    ASSERT_EQ(idle.back()->Connect(key_, 5000), 0) << i;
  }
  LocalConnection slow;
  ASSERT_EQ(slow.Connect(key_, 5000), 0);
  // One byte of a length prefix starts a frame that never completes.
  Raw(slow, {48});  // one byte of a frame, and no more for now
  // Another client is served meanwhile, through the whole hub.
  std::atomic<int> got{0};
  IClientObject* me = Client(1, 0x1000, [&got](IMessage*) {
    ++got;
    return 0;
  });
  st_Client_Info mine{};
  me->GetRecord(&mine);
  Peer p;
  ASSERT_TRUE(p.Start({"send", dir_, "RPCT", std::to_string(mine.stamp), "3", "0"}));
  // Three messages from another process are delivered while the slow connection still holds a
  // partial frame.
  EXPECT_EQ(p.Line(), "sent 3 0");
  EXPECT_EQ(got.load(), 3);
  // The slow peer is dropped once its frame is overdue.
  EXPECT_TRUE(Closed(slow));
  // The idle ones are still served.
  Ping(*idle.front());
  // Idle connections outlast the deadline: it applies only to a frame that has been started.
  EXPECT_EQ(Reply(*idle.front()).first, 0);
}

TEST_F(HubRawClient, AtMostThirtyCallsRunAtOnce) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, peak = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  IClientObject* me = Client(1, 0x1000, [gate](IMessage*) {
    std::unique_lock<std::mutex> lk(gate->m);
    gate->peak = std::max(gate->peak, ++gate->inside);
    gate->cv.notify_all();
    // Each call waits, holding its slot, until the test opens the gate or 30 s pass; peak records
    // the largest number inside at once.
    gate->cv.wait_for(lk, std::chrono::seconds(30), [&] { return gate->open; });
    --gate->inside;
    return 0;
  });
  st_Client_Info mine{};
  me->GetRecord(&mine);
  int32_t key = 0;
  hub_->GetKey(&key);
  // By the mapping checked in the first test, this targets id 1, mask 0x1000 and our stamp, with
  // the hub's key combined with flags 0x12.
  const int32_t v[9] = {0, 0, 0, 1, 0x1000, static_cast<int32_t>(mine.stamp), key | 0x12, 0, 0};
  const std::vector<uint8_t> post = EncodeRequest(kProcPost, v, nullptr, 0);
  std::vector<std::unique_ptr<LocalConnection>> calls;
  // 31 connections with one post each, one more than the limit the test expects.
  for (int i = 0; i < 31; ++i) {
    calls.push_back(std::make_unique<LocalConnection>());
    ASSERT_EQ(calls.back()->Connect(key_, 5000), 0);
    Raw(*calls.back(), post);
  }
  {
    std::unique_lock<std::mutex> lk(gate->m);
    // Once exactly 30 calls are inside, the gate opens, letting the waiting 31st run as well.
    EXPECT_TRUE(gate->cv.wait_for(lk, std::chrono::seconds(30), [&] { return gate->inside == 30; }));
    gate->open = true;
    gate->cv.notify_all();
  }
  // All 31 calls are answered, the last only after a slot is freed.
  for (auto& c : calls) EXPECT_EQ(Reply(*c, 30000).first, 0);
  std::lock_guard<std::mutex> g(gate->m);
  EXPECT_EQ(gate->peak, 30);
}

// The endpoint serves the same user only: another user who reaches the
// socket (here through a world-writable link to it) is dropped unanswered.
TEST_F(HubRawClient, AnotherUserIsRefused) {
  const char* tmp = std::getenv("QV_TEST_TMP");
  ASSERT_NE(tmp, nullptr);
  const std::string base = std::string(tmp) + "/other-" + std::to_string(::getpid());
  qv::testing::SecondUser other;
  // Making a second user needs root; without it the test is skipped.
  if (!other.Create(base + "-home")) GTEST_SKIP() << "needs root to make a second user";
  std::filesystem::create_directories(base);
  // Mode 0755 lets the other user reach the link and the script inside this directory.
  std::filesystem::permissions(base, std::filesystem::perms(0755));
  const std::string sock = qv::platform::RuntimeDir() + qv::platform::ObjectFileName("sock", key_, 64);
  const std::string link = base + "/s";
  // A hard link to the socket file, in a directory the other user can reach, with mode 0666, so
  // file permissions do not stop the connect.
  ASSERT_EQ(::link(sock.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(link.c_str(), 0666), 0);
  {
    std::ofstream py(base + "/ping.py");
    // Prints the reply's length: 0 when dropped (before or after the send),
    // "refused" when the socket cannot even be reached.
    py << "import socket, struct, sys\n"
          "s = socket.socket(socket.AF_UNIX)\n"
          "try:\n"
          "    s.connect(sys.argv[1])\n"
          "except OSError:\n"
          "    print('refused')\n"
          "    sys.exit(0)\n"
          "try:\n"
          "    s.sendall(struct.pack('<I', 44) + bytes(44))\n"
          "    s.settimeout(20)\n"
          "    print(len(s.recv(8)))\n"
          "except OSError:\n"
          "    print(0)\n";
  }
  std::filesystem::permissions(base + "/ping.py", std::filesystem::perms(0644));
  // The script runs as the other user; its first output line is read here.
  FILE* p = ::popen(other.As("/usr/bin/python3 " + base + "/ping.py " + link).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  ::chmod(link.c_str(), 0600);  // the link shares the endpoint's inode
  ::unlink(link.c_str());
  // Cleanup comes before the ASSERT so it happens even when no line was read.
  std::filesystem::remove_all(base);
  ASSERT_TRUE(read);
  // "0" shows the connection was made and then dropped without any reply bytes; "refused" would
  // mean the socket was never reached.
  EXPECT_EQ(std::string(line), "0\n");  // dropped without a reply
  LocalConnection mine;
  // The refusal must not harm the endpoint: a connection from our own user is still answered.
  ASSERT_EQ(mine.Connect(key_, 5000), 0);
  Ping(mine);
  EXPECT_EQ(Reply(mine).first, 0);
}

}  // namespace
}  // namespace hubwire
