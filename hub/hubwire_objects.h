// The hub's classes behind IHubwire, IPlexo, IClientObjectManager,
// IClientObject and IHubwireObject, and the way to the class factory.
//
// Thread contract: any thread; a call centre serialises Start, Stop,
// CreateClientEx and RemoveClient on its own lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "hub/object_model.h"
#include "hubwire/IHubwire.h"

namespace hubwire {

// The process-wide factory (secondary interface), made on first need; null
// when it cannot be made.
IPXClassFactory* ClassFactory();
// Creates a registered class by its identifier through the factory.
HRESULT CreateObject(const GUID& iid, void** out);
// The factory's primary interface, with one reference (tests).
ISrvClassFactory* PrimaryFactoryForTesting();
// How many call centres the exports keep open (tests).
size_t OpenCallCentersForTesting();
// The size of a block of PX_AllocateCallCenter still held; 0 for anything else.
size_t AllocatedSize(const void* p);
// An arrival from another process (rebuilt header): finds the call centre by
// the header's key under the process lock, lets its client-object manager
// Receive it and calls the target's callback, holding no lock meanwhile.
void Arrive(const st_Message_Header* header);
// Calls the callback of `target` (a client of this process) with `m`; E_FAIL
// without client or callback, or once the client is being removed.
HRESULT DeliverToClient(IClientObject* target, IMessage* m);

class BindingCache;
class CancellableSend;

class CCommInProcess : public CUnknownImp<ICommInProcess, IID_ICommInProcess> {
 public:
  HRESULT Send(IMessage* message) override;
};

class CCommInHost : public CUnknownImp<ICommInHost, IID_ICommInHost> {
 public:
  CCommInHost();
  ~CCommInHost() override;
  HRESULT Send(IMessage* message) override;
  HRESULT Rebind(const st_Server_Info* server) override;
  HRESULT SetNamesManager(IHubwireNamesManager* m) override;

  BindingCache& cache() { return *cache_; }

 private:
  IHubwireNamesManager* NamesRef();
  std::mutex lock_;
  IHubwireNamesManager* names_ = nullptr;
  std::unique_ptr<BindingCache> cache_;
};

class CHubwireObject : public CUnknownImp<IHubwireObject, IID_IHubwireObject> {
 public:
  ~CHubwireObject() override;
  HRESULT Start(const char* instance_key, IHubwireNamesManager* names, int32_t state) override;
  HRESULT Stop() override;
  HRESULT Deliver(IMessage* message) override;

 private:
  std::mutex lock_;  // guards the three parts against a Stop during Deliver
  IHubwireNamesManager* names_ = nullptr;
  ICommInProcess* in_process_ = nullptr;
  ICommInHost* in_host_ = nullptr;
  bool counted_ = false;  // StartEndpoint succeeded and StopEndpoint is due
};

class CClientObject : public CUnknownImp<IClientObject, IID_IClientObject> {
 public:
  ~CClientObject() override;
  HRESULT Bind(const st_Client_Info* record, IClientObjectManager* manager) override;
  HRESULT GetRecord(st_Client_Info* out) override;
  HRESULT SetCallback(intptr_t cookie, IUnknown* callback) override;
  IMessageCallBack* GetCallback() override;
  HRESULT Send(int32_t id, int32_t mask, int32_t u2, const void* payload, int32_t length, int32_t u1) override;
  HRESULT SendWithReply(int32_t id, int32_t mask, int32_t u2, const void* payload, int32_t length, void** reply,
                        int32_t* reply_length, int32_t u1) override;
  HRESULT SendToGroup(int32_t mask, int32_t u2, const void* payload, int32_t length, int32_t u1) override;
  HRESULT SendByQuery(const st_Client_Info* query, int32_t u2, const void* payload, int32_t length,
                      int32_t u1) override;
  HRESULT SendToInstance(uint32_t stamp, int32_t u2, const void* payload, int32_t length, int32_t u1) override;
  HRESULT SendToInstanceWithReply(uint32_t stamp, int32_t u2, const void* payload, int32_t length, void** reply,
                                  int32_t* reply_length, int32_t u1) override;
  HRESULT SendMessage(IMessage* message) override;
  HRESULT SendMessageToGroup(IMessage* message) override;

  intptr_t cookie() const { return cookie_; }
  // The callback with one reference for the caller, or null.
  IMessageCallBack* CallbackRef();

  // Deliveries in flight: Enter fails once the client is retired; Retire
  // waits until only the calling thread's own deliveries remain, so a
  // callback may remove its own client.
  bool Enter();
  void Leave();
  void Retire();

 private:
  HRESULT Dispatch(const st_Message_Header& h, int how, int32_t mode, const st_Client_Info* query);
  // Sends the manager with this client's sends in flight listed, so that
  // Retire cancels them (a removed client's sends end with a failure).
  HRESULT ManagerSend(IMessage* message, int32_t mode);
  IClientObjectManager* ManagerRef();

  std::mutex lock_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  bool retired_ = false;
  std::vector<CancellableSend*> sends_;  // this client's sends under way
  st_Client_Info record_{};
  intptr_t cookie_ = 0;
  // Set after the client is already reachable; arrivals read it on other threads.
  std::atomic<IMessageCallBack*> callback_{nullptr};
  IClientObjectManager* manager_ = nullptr;
};

class CClientObjectManager : public CUnknownImp<IClientObjectManager, IID_IClientObjectManager> {
 public:
  ~CClientObjectManager() override;
  HRESULT Open(const char* name, const char* dir) override;
  HRESULT Close() override;
  IClientObjectNames* GetTable() override;
  IHubwireObject* GetCenterObject() override;
  HRESULT SetCenterObject(IUnknown* object) override;
  IClientObject* CreateClient(int32_t id, int32_t mask, int32_t mode, uint32_t server_stamp, int32_t state,
                              int32_t extra1, int32_t extra2) override;
  HRESULT RemoveClient(IClientObject* client) override;
  HRESULT Send(IMessage* message, int32_t mode) override;
  HRESULT Receive(IMessage* message) override;

  // The client of this process with `stamp`, no reference added; null when
  // none.
  IClientObject* LocalClient(uint32_t stamp);
  // The same with one reference for the caller.
  IClientObject* LocalClientRef(uint32_t stamp);
  // Lets go of every client it keeps (the call centre is being taken apart):
  // clients and manager hold each other, and this breaks the circle.
  void DropClients();

 private:
  IHubwireObject* CenterRef();
  // Delivers `m` to one matching client: in process or through the endpoint.
  HRESULT Route(const st_Client_Info& sender, const st_Client_Info& target, IMessage* m);
  // Table operations hold the table lock shared; Open and Close exclusive,
  // so a Close never meets an arrival half-way through the table.
  std::shared_mutex table_lock_;
  bool table_open_ = false;
  std::mutex center_lock_;
  IClientObjectNames* table_ = nullptr;
  IHubwireObject* center_ = nullptr;
  int32_t key_ = 0;
  // Sends read it while the call centre's lock serialises changes; its own
  // lock keeps a lookup from meeting a change half-way.
  std::mutex clients_lock_;
  std::map<uint32_t, IClientObject*> clients_;  // one reference each
};

class CHubwire : public CUnknownImp<IHubwire, IID_IHubwire> {
 public:
  ~CHubwire() override;
  HRESULT Init(const char* name, const char* dir) override;
  HRESULT Uninit() override;
  HRESULT Start(int32_t flags) override;
  HRESULT Stop() override;
  HRESULT GetKey(int32_t* out) override;
  IHubwireNamesManager* GetNamesManager() override;
  IClientObjectManager* GetClientManager() override;
  IClientObject* CreateClient(int32_t id, int32_t mask, IUnknown* callback, int32_t mode) override;
  IClientObject* CreateClientEx(int32_t id, int32_t mask, IUnknown* callback, int32_t extra1, int32_t extra2,
                                intptr_t cookie, int32_t mode) override;
  HRESULT RemoveClient(IClientObject* client) override;
  HRESULT FirstSlot(int32_t* index) override;
  HRESULT NextSlot(int32_t* index) override;
  HRESULT ReadSlot(int32_t index, st_Client_Info* out) override;
  HRESULT FindFirstClient(int32_t* index, const st_Client_Info* query) override;
  HRESULT FindNextClient(int32_t* index, const st_Client_Info* query) override;
  void* Alloc(int32_t size) override;
  int32_t Free(void* p) override;

  const std::string& dir() const { return dir_; }
  const char* name() const { return name_; }
  // The client-object manager with one reference for the caller, or null.
  IClientObjectManager* ClientManagerRef();

 private:
  std::mutex parts_lock_;  // the three parts against Uninit during an arrival
  HRESULT MatchAt(HRESULT walk, const int32_t* index, const st_Client_Info* query);

  IHubwireObject* center_ = nullptr;
  IHubwireNamesManager* names_ = nullptr;
  IClientObjectManager* clients_ = nullptr;
  IClientObjectNames* table_ = nullptr;
  int32_t key_ = 0;
  char instance_key_[64] = {};
  char name_[8] = {};
  std::string dir_;  // at most 259 characters and the separator
  std::recursive_mutex cs_;
};

class CPlexo : public CUnknownImp<IPlexo, IID_IPlexo> {
 public:
  IHubwire* Initialize(const char* name, const char* dir, int32_t flags) override;
  int32_t Uninitialize(IHubwire* center) override;
  void* Alloc(int32_t size) override;
  int32_t Free(void* p) override;
};

}  // namespace hubwire
