/*
 * Pins the hub's binary contract and checks its behaviour through the exported call-centre
 * functions. Slot reads a virtual function's position out of its member-function pointer, so the
 * first test fails whenever an interface method is added, removed or reordered. The factory test
 * walks every registry entry, builds each class and checks its QueryInterface answers and
 * reference counts, then probes the primary factory. The export tests open, share and close call
 * centres, then create, find and remove clients. Each export test begins and ends with
 * PX_ShutDown, so no call centre from an earlier test skews the open count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>

#include "hub/hubwire_objects.h"
#include "hub/map_table.h"
#include "hubwire/hubwire.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace hubwire {
namespace {

// Slot of a virtual function: the Itanium ABI stores 1 + its byte offset in
// the vtable in a pointer to member function.
template <typename F>
size_t Slot(F f) {
  uintptr_t raw;
  // The member pointer must hold at least one pointer-sized word, since only that first word is
  // read.
  static_assert(sizeof f >= sizeof raw);
  std::memcpy(&raw, &f, sizeof raw);
  // Worked example with 8-byte pointers: a method at byte offset 24 is stored as 25, and (25 - 1)
  // / 8 gives slot 3, the first one after IUnknown's three.
  return (raw - 1) / sizeof(void*);
}

// Slot order is a binary contract with separately built callers.
TEST(HubContract, SlotOrderIsPinned) {
  EXPECT_EQ(Slot(&IUnknown::QueryInterface), 0u);
  EXPECT_EQ(Slot(&IUnknown::AddRef), 1u);
  EXPECT_EQ(Slot(&IUnknown::Release), 2u);
  // IUnknown fills slots 0 to 2, so each interface's own methods are expected from slot 3 on, in
  // declaration order.
  const size_t hubwire[] = {Slot(&IHubwire::Init),          Slot(&IHubwire::Uninit),
                            Slot(&IHubwire::Start),         Slot(&IHubwire::Stop),
                            Slot(&IHubwire::GetKey),        Slot(&IHubwire::GetNamesManager),
                            Slot(&IHubwire::GetClientManager), Slot(&IHubwire::CreateClient),
                            Slot(&IHubwire::CreateClientEx), Slot(&IHubwire::RemoveClient),
                            Slot(&IHubwire::FirstSlot),     Slot(&IHubwire::NextSlot),
                            Slot(&IHubwire::ReadSlot),      Slot(&IHubwire::FindFirstClient),
                            Slot(&IHubwire::FindNextClient), Slot(&IHubwire::Alloc),
                            Slot(&IHubwire::Free)};
  // The streamed index names the method that moved when an expectation fails.
  for (size_t i = 0; i < std::size(hubwire); ++i) EXPECT_EQ(hubwire[i], 3 + i) << i;
  const size_t table[] = {Slot(&IHubwireNames::Open),   Slot(&IHubwireNames::Close),    Slot(&IHubwireNames::Reserved),
                          Slot(&IHubwireNames::Lock),   Slot(&IHubwireNames::Unlock),   Slot(&IHubwireNames::Find),
                          Slot(&IHubwireNames::Insert), Slot(&IHubwireNames::Remove),   Slot(&IHubwireNames::FirstSlot),
                          Slot(&IHubwireNames::NextSlot), Slot(&IHubwireNames::ReadSlot)};
  for (size_t i = 0; i < std::size(table); ++i) EXPECT_EQ(table[i], 3 + i) << i;
  // IHubwireNames::ReadSlot is entry 10 of the table list, slot 3 + 10 = 13, so IClientObjectNames
  // keeps ReadSlot at that same slot.
  EXPECT_EQ(Slot(&IClientObjectNames::ReadSlot), 13u);
  const size_t manager[] = {Slot(&IHubwireNamesManager::FindServer), Slot(&IHubwireNamesManager::Register),
                            Slot(&IHubwireNamesManager::Unregister), Slot(&IHubwireNamesManager::GetInstanceKey),
                            Slot(&IHubwireNamesManager::GetRecord),  Slot(&IHubwireNamesManager::GetStamp),
                            Slot(&IHubwireNamesManager::GetState)};
  for (size_t i = 0; i < std::size(manager); ++i) EXPECT_EQ(manager[i], 3 + i) << i;
  EXPECT_EQ(Slot(&IServer::Set), 3u);
  EXPECT_EQ(Slot(&IServer::Get), 4u);
  EXPECT_EQ(Slot(&IPlexo::Initialize), 3u);
  EXPECT_EQ(Slot(&IPlexo::Free), 6u);
  EXPECT_EQ(Slot(&ISrvClassFactory::CreateInstance), 3u);
  EXPECT_EQ(Slot(&ISrvClassFactory::Initialize), 5u);
  EXPECT_EQ(Slot(&IPXClassFactory::GetEntry), 5u);
  EXPECT_EQ(Slot(&IPXClassFactory::GetCount), 6u);
  EXPECT_EQ(Slot(&IClientObjectManager::Open), 3u);
  EXPECT_EQ(Slot(&IClientObjectManager::CreateClient), 8u);
  EXPECT_EQ(Slot(&IClientObjectManager::Receive), 11u);
  EXPECT_EQ(Slot(&IClientObject::Bind), 3u);
  EXPECT_EQ(Slot(&IClientObject::Send), 7u);
  EXPECT_EQ(Slot(&IClientObject::SendMessageToGroup), 14u);
  EXPECT_EQ(Slot(&IHubwireObject::Deliver), 5u);
  EXPECT_EQ(Slot(&IMessageCallBack::OnMessage), 3u);
}

TEST(HubFactory, RegistryAndResultCodes) {
  IPXClassFactory* f = ClassFactory();
  ASSERT_NE(f, nullptr);
  // Thirteen entries are valid at indices 0 to 12; the two checks that follow probe one past the
  // end and a negative index.
  EXPECT_EQ(f->GetCount(), 13);
  EXPECT_TRUE(f->GetEntry(0) == IID_ICommInProcess);
  EXPECT_TRUE(f->GetEntry(3) == IID_IHubwireNames);
  EXPECT_TRUE(f->GetEntry(12) == IID_IHubwire);
  EXPECT_TRUE(f->GetEntry(13) == GUID{});
  EXPECT_TRUE(f->GetEntry(-1) == GUID{});

  void* out = nullptr;
  // A null out pointer is refused with 87, and an identifier outside the registry gives
  // E_NOINTERFACE and leaves the out pointer null.
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IHubwire, nullptr), 87);
  EXPECT_EQ(f->CreateInstance(nullptr, IID_IMessage, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Every registered class that is built answers its own identifier and
  // IUnknown, and nothing else.
  for (int32_t i = 0; i < f->GetCount(); ++i) {
    GUID iid = f->GetEntry(i);
    SCOPED_TRACE(i);
    void* object = nullptr;
    HRESULT rc = f->CreateInstance(nullptr, iid, &object);
    if (rc == static_cast<HRESULT>(0x80004001u)) continue;  // messages and transport: not built here
    ASSERT_EQ(rc, 0);
    auto* unknown = static_cast<IUnknown*>(object);
    void* again = nullptr;
    EXPECT_EQ(unknown->QueryInterface(iid, &again), 0);
    EXPECT_EQ(again, object);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, &again), 0);
    // Starts as a non-null value so the failing query below can prove it leaves the out pointer
    // unchanged.
    void* untouched = &again;
    // Asks for an interface the object cannot answer: IPlexo for the IServer class, IServer for
    // every other class.
    EXPECT_EQ(unknown->QueryInterface(IID_IServer == iid ? IID_IPlexo : IID_IServer, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, &again);
    // Creation and the two successful queries each took one reference, so the releases count 2, 1,
    // 0 and the object is gone after the last.
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
  }

  ISrvClassFactory* primary = PrimaryFactoryForTesting();
  ASSERT_NE(primary, nullptr);
  void* null_object = nullptr;
  // A non-null first argument is refused with E_INVALIDARG.
  EXPECT_EQ(primary->CreateInstance(reinterpret_cast<IUnknown*>(primary), IID_IHubwire, &null_object), E_INVALIDARG);
  ASSERT_EQ(primary->CreateInstance(nullptr, IID_IHubwire, &null_object), 0);
  auto* null_unknown = static_cast<IUnknown*>(null_object);
  void* q = nullptr;
  // The object the primary factory builds answers no IHubwire query and is destroyed by its single
  // release.
  EXPECT_EQ(null_unknown->QueryInterface(IID_IHubwire, &q), E_NOINTERFACE);
  EXPECT_EQ(null_unknown->Release(), 0u);
  EXPECT_EQ(primary->LockServer(1), 0);
  // Initialize accepts 0 and refuses 1 with E_INVALIDARG.
  EXPECT_EQ(primary->Initialize(1), E_INVALIDARG);
  EXPECT_EQ(primary->Initialize(0), 0);
  primary->Release();
}

// Holds the process id, so test runs in separate processes use separate directories.
std::string TestDir() { return "/qvtest/" + std::to_string(::getpid()) + "/"; }

uint32_t Count(IUnknown* object) {
  object->AddRef();
  // AddRef followed by Release leaves the count unchanged and returns the count held before the
  // call.
  return object->Release();
}

// A server record of this process in the call centre's table?
bool Registered(IHubwire* center) {
  st_Server_Info mine{};
  // GetRecord returns 0 only while the names manager holds a record; a stopped call centre answers
  // 1, as the check after PX_ShutDown shows.
  return center->GetNamesManager() != nullptr && center->GetNamesManager()->GetRecord(&mine) == 0 &&
         mine.pid == ::getpid();
}

TEST(HubExports, OpenShareAndCloseCallCenters) {
  // Clears any call centre left over, so the open count starts at zero.
  PX_ShutDown();
  // Defaults: "QVmu", the current directory, flags as the state word.
  IHubwire* center = PX_InitializeCallCenter(nullptr, nullptr, 3);
  ASSERT_NE(center, nullptr);
  auto* impl = static_cast<CHubwire*>(center);
  // The default name comes back upper-cased, and the key at the GetKey check below is computed
  // from that stored name.
  EXPECT_STREQ(impl->name(), "QVMU");
  EXPECT_EQ(impl->dir(), qv::platform::CurrentDirectory() + "/");
  int32_t key = 0;
  EXPECT_EQ(center->GetKey(&key), 0);
  EXPECT_EQ(key, CallCenterKey("QVMU"));
  int32_t state = 0;
  ASSERT_EQ(center->GetNamesManager()->GetState(&state), 0);
  EXPECT_EQ(state, 3);
  // One reference is kept by the exports' map of open call centres and one is this caller's.
  EXPECT_EQ(Count(center), 2u);  // the map's and ours
  EXPECT_EQ(PX_UninitializeCallCenter(center), 1);  // one caller: stays open
  EXPECT_EQ(OpenCallCentersForTesting(), 1u);

  // abcd and ABCD, ABCDxyz and ABCD: one key, one call centre.
  const std::string dir = TestDir();
  IHubwire* a = PX_InitializeCallCenter("abcd", dir.c_str(), 3);
  IHubwire* b = PX_InitializeCallCenter("ABCDxyz", "/elsewhere/", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Three references: the map's, and one each for a and b.
  EXPECT_EQ(Count(a), 3u);
  EXPECT_EQ(OpenCallCentersForTesting(), 2u);
  // Close rule: the map and two outside holders remain, so this closes it.
  EXPECT_EQ(PX_UninitializeCallCenter(b), 1);
  EXPECT_EQ(OpenCallCentersForTesting(), 1u);
  EXPECT_FALSE(Registered(a));  // stopped and its parts released
  // PX_UninitializeCallCenter dropped the map's reference, so a's own reference was the last one.
  EXPECT_EQ(a->Release(), 0u);  // the other holder's reference was the last

  // A null call centre also returns 1.
  EXPECT_EQ(PX_UninitializeCallCenter(nullptr), 1);

  // After PX_ShutDown a new initialisation makes a fresh call centre.
  IHubwire* before = PX_InitializeCallCenter("QVmu", nullptr, 3);
  ASSERT_NE(before, nullptr);
  // The map is emptied, but before still holds a reference, so the old object stays alive and must
  // be released separately.
  EXPECT_EQ(PX_ShutDown(), 1);
  EXPECT_EQ(OpenCallCentersForTesting(), 0u);
  st_Server_Info r{};
  IHubwire* after = PX_InitializeCallCenter("QVmu", nullptr, 3);
  ASSERT_NE(after, nullptr);
  // A new object, registered in the table while the old one only answers as stopped.
  EXPECT_NE(after, before);
  EXPECT_TRUE(Registered(after));
  EXPECT_EQ(before->GetNamesManager()->GetRecord(&r), 1);  // stopped, not uninitialised
  before->Release();
  PX_UninitializeCallCenter(after);
  PX_ShutDown();
}

TEST(HubExports, ClientsOfACallCenter) {
  PX_ShutDown();
  const std::string dir = TestDir() + "clients/";
  IHubwire* center = PX_InitializeCallCenter("QVmu", dir.c_str(), 3);
  ASSERT_NE(center, nullptr);
  IClientObject* first = center->CreateClient(4101, 0, nullptr, 1);
  ASSERT_NE(first, nullptr);
  // In mode 1 an id may belong to only one live client, so a second mode-1 client with 4101 is
  // refused.
  EXPECT_EQ(center->CreateClient(4101, 0, nullptr, 1), nullptr);  // mode 1: the id is taken
  IClientObject* other = center->CreateClient(4101, 0, nullptr, 0);  // by instance: fine
  ASSERT_NE(other, nullptr);

  st_Client_Info rec{};
  ASSERT_EQ(first->GetRecord(&rec), 0);
  uint32_t server_stamp = 0;
  center->GetNamesManager()->GetStamp(&server_stamp);
  EXPECT_EQ(rec.match_flags, 0x1C03);
  EXPECT_EQ(rec.server_stamp, server_stamp);
  EXPECT_EQ(rec.state, 3);
  EXPECT_EQ(rec.pid, ::getpid());
  // The record carries the server stamp, the state word passed at initialisation, this process id
  // and the process's start time.
  EXPECT_EQ(ClientStartTime(rec), qv::platform::ProcessStartTime(::getpid()));

  st_Client_Info query{};
  query.match_flags = 0x8;
  query.stamp = rec.stamp;
  // The search begins before the first slot.
  int32_t pos = -1;
  EXPECT_EQ(center->FindFirstClient(&pos, &query), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(center->FindNextClient(&pos, &query), 1);  // the next one is the other client

  EXPECT_EQ(center->RemoveClient(first), 0);
  // A mode-1 client needs its id free of every live client, the other one too.
  EXPECT_EQ(center->CreateClient(4101, 0, nullptr, 1), nullptr);
  EXPECT_EQ(center->RemoveClient(other), 0);
  IClientObject* again = center->CreateClient(4101, 0, nullptr, 1);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(center->RemoveClient(again), 0);
  pos = -1;
  // Once all three clients are removed, FirstSlot finds nothing and returns 1.
  EXPECT_EQ(center->FirstSlot(&pos), 1);

  void* block = center->Alloc(16);
  ASSERT_NE(block, nullptr);
  // Free returns 1 for a block Alloc handed out.
  EXPECT_EQ(center->Free(block), 1);
  // A negative size yields no block.
  EXPECT_EQ(PX_AllocateCallCenter(-1), nullptr);
  PX_UninitializeCallCenter(center);
  // Leaves no call centre open for the next test.
  PX_ShutDown();
}

}  // namespace
}  // namespace hubwire
