// A call-hub process for the cross-process tests.
//
//   hub_peer serve <dir> <name> <clients> <id> <mask>
//     opens the call centre (endpoint on), makes <clients> clients (mode 2)
//     and prints "ready <stamp>..." Each callback records (U2, U1) of what it
//     gets; a wanted reply echoes the payload; U2 = 1 makes the callback send
//     a message back to the sender's instance first; U2 = 2 blocks the
//     callback until "release" is read. Reads lines on standard input:
//     "count" prints "count <n per client...> dups <d>"; "release" unblocks;
//     "quit" or end of input ends the process.
//   hub_peer send <dir> <name> <target stamp> <count> <u2>
//     sends <count> messages (U1 = 0..count-1) to one instance and prints
//     "sent <ok> <failed>".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hubwire/hubwire.h"
#include "testing/hub/hub_test_support.h"

namespace {

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::set<int64_t>> seen;
  std::vector<long> counts;
  long dups = 0;
  bool released = false;
};

int Serve(const char* dir, const char* name, int n, int id, int mask) {
  IHubwire* hub = PX_InitializeCallCenter(name, dir, 3);
  if (hub == nullptr) return 2;
  Received r;
  r.seen.resize(n);
  r.counts.resize(n);
  // Callbacks may run before CreateClient has returned the client to us.
  std::vector<std::atomic<IClientObject*>> clients(n);
  std::string line = "ready";
  for (int i = 0; i < n; ++i) {
    auto* cb = new qv::testing::FnCallback([&r, i, &clients](IMessage* m) -> HRESULT {
      const st_Message_Header* h = m->GetHeader();
      IClientObject* self = clients[i].load();
      if (h->u2 == 1 && self != nullptr) self->SendToInstance(h->sender_stamp, 0, "back", 4, -1);
      if (h->u2 == 2) {
        std::unique_lock<std::mutex> lk(r.m);
        r.cv.wait_for(lk, std::chrono::seconds(30), [&] { return r.released; });
      }
      {
        std::lock_guard<std::mutex> g(r.m);
        ++r.counts[i];
        if (!r.seen[i].insert((int64_t{h->u2} << 32) | static_cast<uint32_t>(h->u1)).second) ++r.dups;
      }
      if (h->reply != nullptr) {
        void* out = PX_AllocateCallCenter(h->length);
        if (h->length > 0) std::memcpy(out, h->payload, h->length);
        m->SetReply(out, h->length);
      }
      return 0;
    });
    IClientObject* c = hub->CreateClient(id, mask, cb, 2);
    cb->Release();
    if (c == nullptr) return 3;
    clients[i].store(c);
    st_Client_Info rec{};
    c->GetRecord(&rec);
    line += " " + std::to_string(rec.stamp);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::string cmd;
  while (std::getline(std::cin, cmd) && cmd != "quit") {
    if (cmd == "count") {
      std::lock_guard<std::mutex> g(r.m);
      std::string out = "count";
      for (long c : r.counts) out += " " + std::to_string(c);
      std::printf("%s dups %ld\n", out.c_str(), r.dups);
      std::fflush(stdout);
    } else if (cmd == "release") {
      std::lock_guard<std::mutex> g(r.m);
      r.released = true;
      r.cv.notify_all();
    }
  }
  for (auto& c : clients) hub->RemoveClient(c.load());
  PX_ShutDown();
  hub->Release();
  return 0;
}

int Send(const char* dir, const char* name, uint32_t stamp, int count, int u2) {
  IHubwire* hub = PX_InitializeCallCenter(name, dir, 3);
  if (hub == nullptr) return 2;
  auto* cb = new qv::testing::FnCallback([](IMessage*) { return 0; });
  IClientObject* c = hub->CreateClient(-5, 0x40000000, cb, 2);
  cb->Release();
  if (c == nullptr) return 3;
  int ok = 0, failed = 0;
  for (int i = 0; i < count; ++i) (c->SendToInstance(stamp, u2, "data", 4, i) == 0 ? ok : failed)++;
  std::printf("sent %d %d\n", ok, failed);
  std::fflush(stdout);
  hub->RemoveClient(c);
  PX_ShutDown();
  hub->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "serve") == 0) {
    return Serve(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  if (argc == 7 && std::strcmp(argv[1], "send") == 0) {
    return Send(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), std::atoi(argv[5]),
                std::atoi(argv[6]));
  }
  std::fprintf(stderr, "usage: hub_peer serve|send ...\n");
  return 1;
}
