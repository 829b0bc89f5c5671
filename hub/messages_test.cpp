/*
 * Pins the message header layout and the vtable slots that applications depend on, and checks the
 * message object's copy and by-reference init. It also runs an in-process hub and checks which
 * clients a send reaches by id, mask, group and instance. Further checks cover how replies reach
 * the sender and how callback failure, sending from a callback and a client removing itself
 * behave. The remaining tests confirm that RemoveClient waits for callbacks still running and
 * holds up under concurrent sends, and that reply sizes are cut to the allocated block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hub/hubwire_objects.h"
#include "hub/message.h"
#include "hub/rpc_transport.h"
#include "hubwire/hubwire.h"
#include "testing/hub/hub_test_support.h"
#include "testing/vtable_slot.h"

namespace hubwire {
namespace {

using qv::testing::FnCallback;
using qv::testing::HubDir;

template <typename F>
size_t Slot(F f) {
  // Returns the vtable index of a member function, so the tests can pin method order as well as
  // names.
  return qvtest::SlotOf(f);
}

// The header and the message slots are a binary contract with applications.
TEST(HubMessageContract, HeaderOffsetsAndSlotsArePinned) {
  // Each pair holds a measured offset and its expected value; the last pair checks the total size
  // of 80 that the constructor writes into header_.size.
  const std::pair<size_t, size_t> offsets[] = {
      {offsetof(st_Message_Header, size), 0},          {offsetof(st_Message_Header, flags), 4},
      {offsetof(st_Message_Header, u1), 8},            {offsetof(st_Message_Header, sender_id), 12},
      {offsetof(st_Message_Header, sender_mask), 16},  {offsetof(st_Message_Header, sender_stamp), 20},
      {offsetof(st_Message_Header, target_id), 24},    {offsetof(st_Message_Header, target_mask), 28},
      {offsetof(st_Message_Header, target_stamp), 32}, {offsetof(st_Message_Header, key), 36},
      {offsetof(st_Message_Header, u2), 40},           {offsetof(st_Message_Header, payload), 48},
      {offsetof(st_Message_Header, length), 56},       {offsetof(st_Message_Header, reply), 64},
      {offsetof(st_Message_Header, reply_length), 72}, {sizeof(st_Message_Header), 80}};
  for (size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i].first, offsets[i].second) << i;
  const size_t message[] = {Slot(&IMessage::GetFlags),        Slot(&IMessage::SetFlags),
                            Slot(&IMessage::GetSender),       Slot(&IMessage::SetSender),
                            Slot(&IMessage::GetTarget),       Slot(&IMessage::SetTarget),
                            Slot(&IMessage::GetTargetStamp),  Slot(&IMessage::SetTargetStamp),
                            Slot(&IMessage::GetTargetClient), Slot(&IMessage::SetTargetClient),
                            Slot(&IMessage::GetTargetFlags),  Slot(&IMessage::SetTargetFlags),
                            Slot(&IMessage::GetHeader),       Slot(&IMessage::SetReply)};
  // Slots 0 to 2 belong to IUnknown, so the fourteen IMessage methods take slots 3 to 16 in
  // declaration order, e.g. GetFlags 3 and SetReply 16; Init and Clear follow at 17 and 18.
  for (size_t i = 0; i < std::size(message); ++i) EXPECT_EQ(message[i], 3 + i) << i;
  EXPECT_EQ(Slot(&ISendMessage::Init), 17u);
  EXPECT_EQ(Slot(&ISendMessage::Clear), 18u);
  EXPECT_EQ(Slot(&IReceMessage::Init), 17u);
  EXPECT_EQ(Slot(&IReceMessage::Clear), 18u);
  EXPECT_EQ(Slot(&ICommInProcess::Send), 3u);
  EXPECT_EQ(Slot(&ICommInHost::Send), 3u);
  EXPECT_EQ(Slot(&ICommInHost::Rebind), 4u);
  EXPECT_EQ(Slot(&ICommInHost::SetNamesManager), 5u);
}

TEST(HubMessage, InitCopiesOrReferencesAndKeepsHeaderAndTargetInStep) {
  for (const GUID* iid : {&IID_IReceMessage, &IID_ISendMessage}) {
    void* p = nullptr;
    // CreateObject hands back one reference and QueryInterface adds a second, so both Release
    // calls at the end are needed.
    ASSERT_EQ(CreateObject(*iid, &p), 0);
    auto* unknown = static_cast<IUnknown*>(p);
    void* q = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IMessage, &q), 0);
    auto* m = static_cast<IMessage*>(q);
    void* other = nullptr;
    // A message answers only IUnknown, IMessage and its own interface.
    EXPECT_EQ(unknown->QueryInterface(IID_IClientObject, &other), E_NOINTERFACE);
    EXPECT_EQ(m->GetHeader()->size, 80);
    st_Client_Info t{};
    m->GetTarget(&t);
    EXPECT_EQ(t.size, 180);

    char payload[] = "abc";
    void* reply = reinterpret_cast<void*>(1);
    int32_t reply_length = 7;
    st_Message_Header h{};
    h.size = sizeof h;
    h.target_id = 5;
    h.target_mask = 6;
    h.target_stamp = 7;
    h.key = 0x10000;
    h.payload = payload;
    h.length = 3;
    h.reply = &reply;
    h.reply_length = &reply_length;
    const bool send = iid == &IID_ISendMessage;
    // A null client makes the send message skip GetRecord, so both kinds take the same path
    // through InitFrom.
    HRESULT rc = send ? static_cast<ISendMessage*>(p)->Init(nullptr, &h) : static_cast<IReceMessage*>(p)->Init(&h);
    ASSERT_EQ(rc, 0);
    st_Message_Header* got = m->GetHeader();
    // The copy is one byte longer than length and ends in zero, which is why the string compare is
    // sound; the reply slot is dropped.
    EXPECT_NE(got->payload, payload);  // copied, ending in a zero byte
    EXPECT_STREQ(static_cast<const char*>(got->payload), "abc");
    EXPECT_EQ(got->reply, nullptr);
    m->GetTarget(&t);
    EXPECT_EQ(t.id, 5);
    EXPECT_EQ(t.mask, 6);
    EXPECT_EQ(t.stamp, 7u);
    EXPECT_EQ(t.key, 0x10000);

    // By reference, the payload pointer and the reply slots are kept, so SetReply below writes
    // into the local reply and reply_length.
    h.flags = kMessageByReference;
    rc = send ? static_cast<ISendMessage*>(p)->Init(nullptr, &h) : static_cast<IReceMessage*>(p)->Init(&h);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(m->GetHeader()->payload, payload);
    m->SetReply(nullptr, 0);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(reply_length, 0);
    t.id = 9;
    t.mask = 10;
    t.stamp = 11;
    m->SetTarget(&t);
    EXPECT_EQ(m->GetHeader()->target_id, 9);
    EXPECT_EQ(m->GetHeader()->target_mask, 10);
    m->SetTargetStamp(12);
    EXPECT_EQ(m->GetHeader()->target_stamp, 12u);
    EXPECT_EQ(m->GetTargetStamp(), 12u);
    // Reusing the target record as a sender shows the same mirroring on the sender side: id 9 and
    // stamp 11 land in the header.
    m->SetSender(&t);
    EXPECT_EQ(m->GetHeader()->sender_id, 9);
    EXPECT_EQ(m->GetHeader()->sender_stamp, 11u);

    h.flags = 0;
    // With the copy flag cleared, length 3 and no bytes are refused; by reference the same header
    // would be accepted.
    h.payload = nullptr;  // a copied payload needs its bytes
    EXPECT_EQ(send ? static_cast<ISendMessage*>(p)->Init(nullptr, &h) : static_cast<IReceMessage*>(p)->Init(&h),
              E_INVALIDARG);
    m->Release();
    unknown->Release();
  }
}

// One process: every client of the call centre is delivered to directly.
class HubInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh call centre under its own directory, and TearDown shuts it down.
    hub_ = PX_InitializeCallCenter("MSGT", HubDir("msg").c_str(), 3);
    ASSERT_NE(hub_, nullptr);
  }
  void TearDown() override {
    // Callbacks are released first, then the hub is shut down and its handle released.
    for (auto* cb : callbacks_) cb->Release();
    PX_ShutDown();
    if (hub_ != nullptr) hub_->Release();
  }
  // The callback object lives until TearDown, so the hub never calls into a freed callback while
  // the test runs.
  IClientObject* Client(int32_t id, int32_t mask, std::function<HRESULT(IMessage*)> f, int32_t mode = 1) {
    auto* cb = new FnCallback(std::move(f));
    callbacks_.push_back(cb);
    return hub_->CreateClient(id, mask, cb, mode);
  }
  IHubwire* hub_ = nullptr;
  std::vector<FnCallback*> callbacks_;
};

TEST_F(HubInProcess, FanOutReachesExactlyTheMatchingClients) {
  std::atomic<int> hits[4] = {};
  // Client 0 has mask 0 and clients 1 to 3 have one bit each, so each case shows which bits a send
  // has to share.
  const int32_t masks[4] = {0, 0x1, 0x2, 0x4};
  IClientObject* c[4];
  for (int i = 0; i < 4; ++i) {
    c[i] = Client(100 + i, masks[i], [&hits, i](IMessage* m) {
      EXPECT_EQ(m->GetFlags() & kMessageInProcess, kMessageInProcess);
      ++hits[i];
      return 0;
    });
    ASSERT_NE(c[i], nullptr);
  }
  struct Case {
    const char* what;
    std::function<HRESULT()> send;
    int expect[4];
  };
  // Each case lists hit counts for clients 0 to 3. In the first case, c[1] sends with mask 0 and
  // reaches only c[0]; its own mask 0x1 does not match.
  const Case cases[] = {
      {"id -1 mask 0 reaches mask-0 clients", [&] { return c[1]->Send(-1, 0, 0, nullptr, 0, 0); }, {1, 0, 0, 0}},
      {"mask 0x6 shares bits with 0x2 and 0x4 (id -1 also reaches mask 0)",
       [&] { return c[0]->Send(-1, 6, 0, nullptr, 0, 0); }, {1, 0, 1, 1}},
      {"id and mask", [&] { return c[0]->Send(102, 2, 0, nullptr, 0, 0); }, {0, 0, 1, 0}},
      {"group", [&] { return c[0]->SendToGroup(1, 0, nullptr, 0, 0); }, {0, 1, 0, 0}},
      {"instance", [&] {
         st_Client_Info r{};
         c[3]->GetRecord(&r);
         return c[0]->SendToInstance(r.stamp, 0, "x", 1, 0);
       }, {0, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    // Counters are reset per case, so each expectation counts only that one send.
    for (auto& h : hits) h = 0;
    EXPECT_EQ(k.send(), 0) << k.what;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hits[i].load(), k.expect[i]) << k.what << " client " << i;
  }
  // A return of 1 means no client took the message; id 999 matches none.
  EXPECT_EQ(c[0]->Send(999, 0, 0, nullptr, 0, 0), 1);  // nobody matches
  EXPECT_EQ(c[0]->Send(1, 0, 0, nullptr, -1, 0), E_INVALIDARG);
}

// In SendWithReply, 22 arrives as u2 and the last argument 11 as u1, as the receiver's checks
// show.
TEST_F(HubInProcess, HeaderValuesAndRepliesReachTheSender) {
  int calls = 0;
  IClientObject* a = Client(1, 0, [](IMessage*) { return 0; });
  auto answer = [&calls](IMessage* m) {
    const st_Message_Header* h = m->GetHeader();
    EXPECT_EQ(h->u1, 11);
    EXPECT_EQ(h->u2, 22);
    EXPECT_EQ(h->sender_id, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(h->payload), h->length), "ping");
    // Replies are allocated from the call centre, because the hub frees the reply it replaces and
    // the sender gives the kept one back with hub_->Free.
    auto* r = static_cast<char*>(PX_AllocateCallCenter(5));
    std::memcpy(r, calls == 0 ? "first" : "lastx", 5);
    ++calls;
    m->SetReply(r, 5);
    return 0;
  };
  ASSERT_NE(Client(2, 8, answer), nullptr);
  ASSERT_NE(Client(3, 8, answer), nullptr);
  void* reply = nullptr;
  int32_t length = 0;
  // Two receivers: the sender keeps the last reply, the first is freed.
  ASSERT_EQ(a->SendWithReply(-1, 8, 22, "ping", 4, &reply, &length, 11), 0);
  // Both receivers run in turn; the first writes "first" and the second "lastx", which is the
  // reply kept.
  EXPECT_EQ(calls, 2);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(reply), length), "lastx");
  hub_->Free(reply);
}

TEST_F(HubInProcess, CallbackFailureKeepsTheClientAndCallbacksMaySendAndRemove) {
  std::atomic<int> b_calls{0};
  IClientObject* a = Client(1, 0, [](IMessage*) { return 0; });
  IClientObject* b = nullptr;
  b = Client(2, 0, [&](IMessage* m) {
    ++b_calls;
    // The last argument to Send arrives as u1 and picks the behaviour: 0 plain, 1 send back to
    // client 1, 2 remove b.
    if (m->GetHeader()->u1 == 1) {
      // Sending from a callback must not deadlock.
      EXPECT_EQ(b->Send(1, 0, 0, nullptr, 0, 0), 0);
    }
    if (m->GetHeader()->u1 == 2) {
      EXPECT_EQ(hub_->RemoveClient(b), 0);  // its own client
    }
    // A nonzero return is a failed delivery, so Send still reports 1 although b was called.
    return 5;  // a failure of the callback's own
  });
  ASSERT_NE(b, nullptr);
  // The calls give b_calls 1 and 2, then 3 for the self-removal, and it stays 3 once b is gone.
  EXPECT_EQ(a->Send(2, 0, 0, nullptr, 0, 0), 1);  // failed delivery: not counted
  EXPECT_EQ(a->Send(2, 0, 0, nullptr, 0, 1), 1);
  EXPECT_EQ(b_calls.load(), 2);                   // still there after failures
  EXPECT_EQ(a->Send(2, 0, 0, nullptr, 0, 2), 1);  // removes itself inside
  EXPECT_EQ(b_calls.load(), 3);
  EXPECT_EQ(a->Send(2, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(b_calls.load(), 3);
}

TEST_F(HubInProcess, RemoveClientWaitsForCallbacksInFlight) {
  // entered tells the test that the callback is running, and release lets it finish; the 10 second
  // waits keep a hang from blocking forever.
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> inside{false};
  IClientObject* a = Client(1, 0, [](IMessage*) { return 0; });
  IClientObject* b = Client(2, 0, [&](IMessage*) {
    inside = true;
    entered.set_value();
    go.wait_for(std::chrono::seconds(10));
    inside = false;
    return 0;
  });
  ASSERT_NE(b, nullptr);
  auto sender = std::async(std::launch::async, [&] { return a->Send(2, 0, 0, nullptr, 0, 0); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto remover = std::async(std::launch::async, [&] { return hub_->RemoveClient(b); });
  // Still pending after 100 ms shows RemoveClient is waiting on the running callback, not
  // returning early.
  EXPECT_EQ(remover.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(remover.get(), 0);
  // inside is false once remove returns, so the removal waited for the callback's end.
  EXPECT_FALSE(inside.load());
  EXPECT_EQ(sender.get(), 0);
}

TEST_F(HubInProcess, RemoveClientUnderAFloodOfSends) {
  std::atomic<int> got{0};
  IClientObject* a = Client(1, 0x100, [](IMessage*) { return 0; });
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    // Three threads keep sending mask 4 while clients with that mask are created and removed, so
    // deliveries race with removal.
    senders.emplace_back([&] {
      while (!stop) a->Send(-1, 4, 0, "p", 1, 0);
    });
  }
  // The 200 rounds each add and remove one client; got is only counted, since how many sends land
  // depends on timing.
  for (int round = 0; round < 200; ++round) {
    auto count = [&got](IMessage* m) {
      EXPECT_EQ(m->GetHeader()->length, 1);
      ++got;
      return 0;
    };
    IClientObject* c = Client(10, 4, count, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(hub_->RemoveClient(c), 0);
  }
  stop = true;
  for (auto& t : senders) t.join();
  // With every mask 4 client removed and client 1 on 0x100, nobody matches.
  EXPECT_EQ(a->Send(-1, 4, 0, "p", 1, 0), 1);
}

TEST(HubReply, BytesSentAreCutToTheBlock) {
  void* r = PX_AllocateCallCenter(10);
  // The length is cut to the block's 10 bytes, e.g. a request of 1 << 30 still gives 10.
  EXPECT_EQ(ReplyBytesToSend(r, 10), 10u);
  EXPECT_EQ(ReplyBytesToSend(r, 1 << 30), 10u);
  // A negative length, a pointer not allocated by the call centre and a block already freed all
  // give 0.
  EXPECT_EQ(ReplyBytesToSend(r, -1), 0u);
  char stack[4];
  EXPECT_EQ(ReplyBytesToSend(stack, 4), 0u);  // not a block of ours
  PX_FreeCallCenter(r);
  EXPECT_EQ(ReplyBytesToSend(r, 10), 0u);
}

}  // namespace
}  // namespace hubwire
