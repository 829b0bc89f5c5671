// The message centre's link over libhubwire.so, in one process: the callback
// object's rules, and links opened through the real hub library from the
// program directory (the test's own, holding a link to it).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Dir.h"
#include "config/announcement.h"
#include "config/hub_callback.h"
#include "config/hub_link.h"
#include "hubwire/IMessage.h"
#include "hubwire/hubwire.h"

namespace {

using namespace qv::config;

// Keeps each delivery as (user value, payload bytes). The mutex is needed because hub delivery
// threads may call OnHubMessage at the same time, and Count takes it too so the test thread can
// poll.
struct Recording : HubReceiver {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> got;
  int OnHubMessage(uint32_t user_value, const void* payload, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    got.emplace_back(user_value, std::string(static_cast<const char*>(payload), length));
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size();
  }
};

// A message that is only its header.
struct HeaderOnly final : IMessage {
  st_Message_Header header{};
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  // AddRef and Release count nothing and return 1, so handing this stack object to code that
  // releases it frees nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t GetFlags() override { return header.flags; }
  HRESULT SetFlags(int32_t) override { return 0; }
  HRESULT GetSender(st_Client_Info*) override { return 0; }
  HRESULT SetSender(const st_Client_Info*) override { return 0; }
  HRESULT GetTarget(st_Client_Info*) override { return 0; }
  HRESULT SetTarget(const st_Client_Info*) override { return 0; }
  uint32_t GetTargetStamp() override { return 0; }
  HRESULT SetTargetStamp(uint32_t) override { return 0; }
  IClientObject* GetTargetClient() override { return nullptr; }
  HRESULT SetTargetClient(IClientObject*) override { return 0; }
  int32_t GetTargetFlags() override { return 0; }
  HRESULT SetTargetFlags(int32_t) override { return 0; }
  st_Message_Header* GetHeader() override { return &header; }
  HRESULT SetReply(void*, int32_t) override { return 0; }
};

// Both accepted interfaces must yield the IMessageCallBack subobject, and anything else gets
// E_FAIL and a null out. The returned count stops at 1: a second Release still gives 1.
TEST(HubCallback, AnswersItsTwoInterfacesAndCountsNothing) {
  HubCallback callback;
  GUID near_miss = IID_IMessageCallBack;
  // Only the lowest bit of the last byte differs, so refusing it takes a comparison over the whole
  // GUID.
  near_miss.Data4[7] ^= 1;
  struct Case {
    const char* what;
    GUID iid;
    HRESULT result;
    bool object;
  } cases[] = {
      {"IUnknown", IID_IUnknown, S_OK, true},
      {"callback", IID_IMessageCallBack, S_OK, true},
      {"last byte differs", near_miss, E_FAIL, false},
      {"another hub interface", IID_IClientObject, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null afterwards therefore proves that the refused query cleared it.
    void* out = &callback + 1;  // not null before the call
    EXPECT_EQ(callback.QueryInterface(c.iid, &out), c.result);
    EXPECT_EQ(out, c.object ? static_cast<void*>(static_cast<IMessageCallBack*>(&callback)) : nullptr);
  }
  EXPECT_EQ(callback.AddRef(), 2u);
  EXPECT_EQ(callback.Release(), 1u);
  EXPECT_EQ(callback.Release(), 1u);
}

// A null message gets E_FAIL. A message whose u2 is not 7 gets 0 but is not passed on, and u1
// plays no part.
TEST(HubCallback, PassesOnlyUserValueSevenToItsReceiver) {
  HubCallback callback;
  auto receiver = std::make_shared<Recording>();
  callback.Attach(receiver);
  EXPECT_EQ(callback.OnMessage(nullptr), E_FAIL);

  const char text[] = "abc";
  HeaderOnly m;
  m.header.payload = text;
  m.header.length = 3;
  m.header.u1 = 7;  // the other user value does not count
  m.header.u2 = 8;
  EXPECT_EQ(callback.OnMessage(&m), 0);
  EXPECT_EQ(receiver->Count(), 0u);
  m.header.u2 = 7;
  EXPECT_EQ(callback.OnMessage(&m), 0);
  m.header.payload = nullptr;  // no payload, whatever the length says
  EXPECT_EQ(callback.OnMessage(&m), 0);
  ASSERT_EQ(receiver->Count(), 2u);
  EXPECT_EQ(receiver->got[0], std::make_pair(7u, std::string("abc")));
  EXPECT_EQ(receiver->got[1], std::make_pair(7u, std::string()));

  // Deliveries still answer 0. The test keeps its own share of the receiver, so Count stays
  // readable.
  callback.Attach(nullptr);  // closed: nothing reaches the old receiver
  m.header.payload = text;
  EXPECT_EQ(callback.OnMessage(&m), 0);
  EXPECT_EQ(receiver->Count(), 2u);
}

// Records of client 4101 in the call centre's client table.
std::vector<st_Client_Info> ConfigClients(IHubwire* center) {
  std::vector<st_Client_Info> out;
  int32_t slot = -1;
  // Runs until FirstSlot or NextSlot returns nonzero. Slots that cannot be read are skipped, and
  // records are kept in slot order.
  for (HRESULT r = center->FirstSlot(&slot); r == 0; r = center->NextSlot(&slot)) {
    st_Client_Info record{};
    if (center->ReadSlot(slot, &record) == 0 && record.id == kConfigClientId) out.push_back(record);
  }
  return out;
}

// One Send must reach both receivers, the sender's own included. Close must remove only its own
// client, and CancelSend must stop later sends.
TEST(HubLink, JoinsAsClient4101AndSendsToEveryOpenLinkUntilClosed) {
  const std::string dir = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_DATA);
  auto a = std::make_shared<Recording>();
  auto b = std::make_shared<Recording>();
  std::shared_ptr<HubLink> link_a = OpenHubLink("QVmu", dir, a);
  std::shared_ptr<HubLink> link_b = OpenHubLink("QVmu", dir, b);
  // A null link means the library was not found or the hub refused the client, so the failure
  // message prints the current path.
  ASSERT_TRUE(link_a && link_b) << "libhubwire.so in " << QVLib::Dir::GetCurrentPath();

  // Opened by the same name and data directory only to read the client table, and released at the
  // end.
  IHubwire* center = PX_InitializeCallCenter("QVmu", dir.c_str(), 3);  // the same call centre
  ASSERT_NE(center, nullptr);
  std::vector<st_Client_Info> clients = ConfigClients(center);
  ASSERT_EQ(clients.size(), 2u);
  for (const st_Client_Info& c : clients) {
    EXPECT_EQ(c.mask, 0);
    EXPECT_EQ(c.match_flags, 0x1C08);  // mode 0: the id need not be unique
    EXPECT_EQ(c.state, 3);
  }

  const std::vector<uint8_t> payload = ChangePayload("Sec", "Key");
  const std::string bytes(payload.begin(), payload.end());
  link_a->Send(payload.data(), payload.size());  // in process: delivered before Send returns
  ASSERT_EQ(a->Count(), 1u);
  ASSERT_EQ(b->Count(), 1u);
  EXPECT_EQ(a->got[0], std::make_pair(kAnnouncementUserValue, bytes));
  EXPECT_EQ(b->got[0], std::make_pair(kAnnouncementUserValue, bytes));

  link_b->Close();
  // Close takes effect at once: b's record is gone before the next Send, which then reaches only
  // a.
  EXPECT_EQ(ConfigClients(center).size(), 1u);
  link_a->Send(payload.data(), payload.size());
  EXPECT_EQ(a->Count(), 2u);
  EXPECT_EQ(b->Count(), 1u);

  link_a->CancelSend();  // the link is closing: no send starts any more
  link_a->Send(payload.data(), payload.size());
  EXPECT_EQ(a->Count(), 2u);
  // link_a was never closed, so the empty table after releasing both links shows that dropping the
  // last share of an open link removes its client too.
  link_a.reset();
  link_b.reset();
  EXPECT_TRUE(ConfigClients(center).empty());
  center->Release();
}

}  // namespace
