// The class registry and factory, the call centre (CHubwire), the exports'
// object form (CPlexo), client objects and their manager (fan-out and
// arrivals), the communication objects, and the five exports.
#include "hubwire/hubwire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hub/block_sizes.h"
#include "hub/hubwire_objects.h"
#include "hub/map_table.h"
#include "hub/message.h"
#include "hub/rpc_transport.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace hubwire {
namespace {

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kInvalidParameter = 87;

using Creator = IUnknown* (*)();

// Each registry creator allocates with nothrow new, so a failed allocation yields null, which
// Secondary::CreateInstance reports as E_UNEXPECTED. The cast to Interface first picks that
// interface's base before the conversion to IUnknown.
template <typename Class, typename Interface>
IUnknown* Make() {
  return static_cast<Interface*>(new (std::nothrow) Class());
}

// The registry: a singly linked list of the thirteen classes, made by static
// initialisation, in this order.
struct RegistryEntry {
  Creator create;
  const GUID* iid;
  const char* name;
  const RegistryEntry* next;
};

// Declared before its definition so that each entry can hold its successor's address. Next(12)
// yields nullptr, which ends the list that CreateInstance, GetEntry and GetCount walk.
extern const RegistryEntry kRegistry[13];
constexpr const RegistryEntry* Next(int i) { return i + 1 < 13 ? &kRegistry[i + 1] : nullptr; }
const RegistryEntry kRegistry[13] = {
    {Make<CCommInProcess, ICommInProcess>, &IID_ICommInProcess, "ICommInProcess", Next(0)},
    {Make<CCommInHost, ICommInHost>, &IID_ICommInHost, "ICommInHost", Next(1)},
    {Make<CHubwireObject, IHubwireObject>, &IID_IHubwireObject, "IHubwireObject", Next(2)},
    {Make<CHubwireNames, IHubwireNames>, &IID_IHubwireNames, "IHubwireNames", Next(3)},
    {Make<CClientObjectNames, IClientObjectNames>, &IID_IClientObjectNames, "IClientObjectNames", Next(4)},
    {Make<CServer, IServer>, &IID_IServer, "IServer", Next(5)},
    {Make<CSendMessage, ISendMessage>, &IID_ISendMessage, "ISendMessage", Next(6)},
    {Make<CReceMessage, IReceMessage>, &IID_IReceMessage, "IReceMessage", Next(7)},
    {Make<CClientObject, IClientObject>, &IID_IClientObject, "IClientObject", Next(8)},
    {Make<CHubwireNamesManager, IHubwireNamesManager>, &IID_IHubwireNamesManager, "IHubwireNamesManager", Next(9)},
    {Make<CClientObjectManager, IClientObjectManager>, &IID_IClientObjectManager, "IClientObjectManager", Next(10)},
    {Make<CPlexo, IPlexo>, &IID_IPlexo, "IPlexo", Next(11)},
    {Make<CHubwire, IHubwire>, &IID_IHubwire, "IHubwire", Next(12)},
};

using CNullObjcetUnkown = CUnknownImp<IUnknown, IID_IUnknown>;

// TStdClsFactory<CNullObjcetUnkown>: the primary interface makes the null
// object, the secondary one (a separate vtable) makes registered classes.
class TStdClsFactory final : public ISrvClassFactory {
 public:
  // IUnknown and ISrvClassFactory give the primary face. IPXClassFactory and IClassFactory give
  // the embedded Secondary, which forwards its reference counting here, so both faces share one
  // count and one lifetime.
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_ISrvClassFactory) {
      *out = static_cast<ISrvClassFactory*>(this);
    } else if (iid == IID_IPXClassFactory || iid == IID_IClassFactory) {
      *out = static_cast<IPXClassFactory*>(&secondary_);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // The primary face makes a fresh null object whatever iid asks for, unless an outer object is
  // given; in that case only IUnknown is accepted.
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (outer != nullptr && !(iid == IID_IUnknown)) return E_INVALIDARG;
    auto* object = new (std::nothrow) CNullObjcetUnkown();
    if (object == nullptr) return E_UNEXPECTED;
    *out = static_cast<IUnknown*>(object);
    return S_OK;
  }
  HRESULT LockServer(int32_t) override { return 0; }
  // Only flag 0 is accepted.
  HRESULT Initialize(int32_t flag) override { return flag != 0 ? E_INVALIDARG : 0; }

 private:
  struct Secondary : IPXClassFactory {
    TStdClsFactory* owner;
    explicit Secondary(TStdClsFactory* o) : owner(o) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override { return owner->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner->AddRef(); }
    uint32_t Release() override { return owner->Release(); }
    // Takes the first registry entry whose interface id equals iid and calls its creator; the
    // outer object is not looked at. An iid that is not listed gives E_NOINTERFACE.
    HRESULT CreateInstance(IUnknown*, const GUID& iid, void** out) override {
      if (out == nullptr) return kInvalidParameter;
      for (const RegistryEntry* e = &kRegistry[0]; e != nullptr; e = e->next) {
        if (!(*e->iid == iid)) continue;
        if (e->create == nullptr) return kNotImplemented;
        IUnknown* object = e->create();
        if (object == nullptr) return E_UNEXPECTED;
        *out = object;
        return S_OK;
      }
      return E_NOINTERFACE;
    }
    HRESULT LockServer(int32_t) override { return 0; }
    // Steps index entries along the list. A negative index, or one of 13 or more, gives a
    // value-initialised GUID. Example: index 2 yields IID_IHubwireObject.
    GUID GetEntry(int32_t index) override {
      const RegistryEntry* e = &kRegistry[0];
      for (int32_t i = 0; e != nullptr && i < index; ++i) e = e->next;
      return (index >= 0 && e != nullptr) ? *e->iid : GUID{};
    }
    // Counts by walking the list, so it reflects whatever the registry links, 13 as declared.
    int32_t GetCount() override {
      int32_t n = 0;
      for (const RegistryEntry* e = &kRegistry[0]; e != nullptr; e = e->next) ++n;
      return n;
    }
  };
  // Starts at 1 for the creator's reference. fetch_sub returns the old value, so Release's left is
  // the new count, and the object deletes itself when that reaches zero.
  std::atomic<uint32_t> refs_{1};
  Secondary secondary_{this};
};

// The process-wide factory reference, taken on first need and given back
// when the library unloads.
struct FactoryHolder {
  std::once_flag once;
  IPXClassFactory* factory = nullptr;
  // Gives back the one reference ClassFactory stored, when this function-local static is destroyed
  // at unload.
  ~FactoryHolder() {
    if (factory != nullptr) factory->Release();
  }
};
FactoryHolder& Holder() {
  static FactoryHolder h;
  return h;
}

// Process-wide state of the exports: the lock and the call-centre map.
struct Exports {
  std::recursive_mutex lock;
  std::map<int32_t, IHubwire*> centers;  // one reference each
};
Exports& State() {
  // Allocated and never deleted, so the lock and the map stay usable by exports called from static
  // destructors.
  static Exports* e = new Exports();  // outlives every static destructor that might call in
  return *e;
}

// The clients whose deliveries this thread is inside, innermost last (a
// callback may remove its own client without waiting for itself). Deliveries
// nest, so this is a stack; it keeps its room between messages.
std::vector<const void*>& ThreadDeliveries() {
  // Each thread has its own stack, so Retire can count only its own thread's deliveries of a
  // client.
  thread_local std::vector<const void*> mine;
  return mine;
}

// Blocks of PX_AllocateCallCenter and their sizes: a reply is sent no further
// than its block reaches.
BlockSizes& AllBlocks() {
  // Never deleted, so PX_FreeCallCenter can still find the table during static destruction.
  static BlockSizes* b = new BlockSizes();  // blocks may be freed from static destructors
  return *b;
}

// The normalised name is cut at index 7, so the key and the name handed to Init come from at most
// seven bytes.
std::string NormalizedCopy(const char* name) {
  NormalizedName n = NormalizeName(name);
  n.bytes[7] = '\0';  // at most 7 characters
  return n.bytes;
}

}  // namespace

// Built once per process. The new factory starts with one reference, the IClassFactory query adds
// a second one kept in the holder, and Release drops the first, which leaves the holder as sole
// owner. If allocation or the query fails, factory stays null and every later call returns null
// without retrying.
IPXClassFactory* ClassFactory() {
  FactoryHolder& h = Holder();
  std::call_once(h.once, [&] {
    auto* f = new (std::nothrow) TStdClsFactory();
    if (f == nullptr) return;
    void* p = nullptr;
    if (f->QueryInterface(IID_IClassFactory, &p) == 0) h.factory = static_cast<IPXClassFactory*>(p);
    f->Release();
  });
  return h.factory;
}

// E_INVALIDARG here means no factory could be made, not that iid was bad.
HRESULT CreateObject(const GUID& iid, void** out) {
  IPXClassFactory* f = ClassFactory();
  if (f == nullptr) return E_INVALIDARG;
  return f->CreateInstance(nullptr, iid, out);
}

// The caller gets the primary face with an added reference to release; the result is null if there
// is no factory.
ISrvClassFactory* PrimaryFactoryForTesting() {
  void* p = nullptr;
  IPXClassFactory* f = ClassFactory();
  if (f == nullptr || f->QueryInterface(IID_ISrvClassFactory, &p) != 0) return nullptr;
  return static_cast<ISrvClassFactory*>(p);
}

// --- CHubwireObject and the communication objects -------------------------------

CHubwireObject::~CHubwireObject() { Stop(); }

// New communication objects are made on each call and swapped in under the lock. The previous
// objects and the previous names manager are released after the lock is dropped, so no Release
// runs while lock_ is held. The endpoint starts at most once: counted_ stops a second Start from
// opening it again. A failed StartEndpoint leaves the new objects installed and returns
// kHubEndpointFailed.
HRESULT CHubwireObject::Start(const char* instance_key, IHubwireNamesManager* names, int32_t state) {
  void* p = nullptr;
  ICommInProcess* in_process = CreateObject(IID_ICommInProcess, &p) == 0 ? static_cast<ICommInProcess*>(p) : nullptr;
  ICommInHost* in_host = CreateObject(IID_ICommInHost, &p) == 0 ? static_cast<ICommInHost*>(p) : nullptr;
  // The host-side object uses this names manager in its Send to find the target's server.
  if (in_host != nullptr) in_host->SetNamesManager(names);
  if (names != nullptr) names->AddRef();
  {
    std::lock_guard<std::mutex> g(lock_);
    std::swap(names_, names);
    std::swap(in_process_, in_process);
    std::swap(in_host_, in_host);
  }
  if (names != nullptr) names->Release();
  if (in_process != nullptr) in_process->Release();
  if (in_host != nullptr) in_host->Release();
  if (counted_) return 0;
  if (StartEndpoint(instance_key, state) != 0) return kHubEndpointFailed;
  counted_ = true;
  return 0;
}

// Closes the endpoint only if Start opened it, then takes all three references out under the lock
// and releases them outside it. The host object's link to the names manager is cleared first so
// that it drops its own reference.
HRESULT CHubwireObject::Stop() {
  if (counted_) StopEndpoint();
  counted_ = false;
  IHubwireNamesManager* names = nullptr;
  ICommInProcess* in_process = nullptr;
  ICommInHost* in_host = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    std::swap(names_, names);
    std::swap(in_process_, in_process);
    std::swap(in_host_, in_host);
  }
  if (in_host != nullptr) {
    in_host->SetNamesManager(nullptr);
    in_host->Release();
  }
  if (in_process != nullptr) in_process->Release();
  if (names != nullptr) names->Release();
  return 0;
}

// The in-process flag is tested first; a message carrying neither flag returns 0 without being
// sent. The transport is AddRef'd under the lock and used outside it, so a concurrent Stop can
// swap it out without freeing it mid-send.
HRESULT CHubwireObject::Deliver(IMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  const int32_t flags = message->GetFlags();
  HRESULT rc = 0;
  if (flags & kMessageInProcess) {
    ICommInProcess* c = nullptr;
    {
      std::lock_guard<std::mutex> g(lock_);
      if ((c = in_process_) != nullptr) c->AddRef();
    }
    if (c == nullptr) return E_FAIL;
    rc = c->Send(message);
    c->Release();
  } else if (flags & kMessageThroughRpc) {
    ICommInHost* c = nullptr;
    {
      std::lock_guard<std::mutex> g(lock_);
      if ((c = in_host_) != nullptr) c->AddRef();
    }
    if (c == nullptr) return E_FAIL;
    rc = c->Send(message);
    c->Release();
  }
  return rc;
}

// The QueryInterface reference keeps the client alive for the call. For this library's own
// CClientObject the delivery is bracketed by Enter and Leave so that Retire can wait for it, and a
// retired client receives nothing (E_FAIL). A foreign client's callback is queried for
// IMessageCallBack instead. The result is the callback's own, or E_FAIL when there is none.
HRESULT DeliverToClient(IClientObject* target, IMessage* m) {
  if (target == nullptr) return E_FAIL;
  void* p = nullptr;
  if (target->QueryInterface(IID_IClientObject, &p) != 0) return E_FAIL;
  auto* client = static_cast<IClientObject*>(p);
  auto* ours = dynamic_cast<CClientObject*>(client);
  HRESULT rc = E_FAIL;
  if (ours == nullptr || ours->Enter()) {
    IMessageCallBack* callback = nullptr;
    if (ours != nullptr) {
      callback = ours->CallbackRef();
    } else if (IMessageCallBack* cb = client->GetCallback(); cb != nullptr) {
      void* q = nullptr;
      if (cb->QueryInterface(IID_IMessageCallBack, &q) == 0) callback = static_cast<IMessageCallBack*>(q);
    }
    if (callback != nullptr) {
      rc = callback->OnMessage(m);
      callback->Release();
    }
    if (ours != nullptr) ours->Leave();
  }
  client->Release();
  return rc;
}

// Hands the message straight to the client object that Route or Receive attached to it.
HRESULT CCommInProcess::Send(IMessage* message) {
  if (message == nullptr) return E_FAIL;
  return DeliverToClient(message->GetTargetClient(), message);
}

CCommInHost::CCommInHost() : cache_(std::make_unique<BindingCache>()) {}

CCommInHost::~CCommInHost() {
  if (names_ != nullptr) names_->Release();
}

IHubwireNamesManager* CCommInHost::NamesRef() {
  std::lock_guard<std::mutex> g(lock_);
  if (names_ != nullptr) names_->AddRef();
  return names_;
}

// The new manager is AddRef'd before the lock is taken, and the old one is released after the swap
// while the lock is still held; passing null just drops the current manager.
HRESULT CCommInHost::SetNamesManager(IHubwireNamesManager* m) {
  if (m != nullptr) m->AddRef();
  std::lock_guard<std::mutex> g(lock_);
  std::swap(names_, m);
  if (m != nullptr) m->Release();
  return 0;
}

// A target whose server record is gone cannot be reached: that is reported
// as an unavailable server, never as a delivery.
HRESULT CCommInHost::Send(IMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  st_Client_Info target{}, sender{};
  message->GetTarget(&target);
  message->GetSender(&sender);
  // NamesRef returns an added reference, released as soon as the server lookup is done.
  IHubwireNamesManager* names = NamesRef();
  if (names == nullptr) return WithTopBit(kRpcServerUnavailable);
  IServer* server = names->FindServer(&target);
  names->Release();
  if (server == nullptr) return WithTopBit(kRpcServerUnavailable);
  st_Server_Info record{};
  server->Get(&record);
  server->Release();
  // The server record is copied out before the server object is released. The binding cache does
  // the transfer, using that record and the sender's id, mask and stamp.
  return cache_->SendToHost(record, sender.id, sender.mask, sender.stamp, message);
}

// Without a record the cache is not touched.
HRESULT CCommInHost::Rebind(const st_Server_Info* server) {
  return server != nullptr ? cache_->Rebind(*server) : kHubNoEndpoint;
}

// --- CClientObject ---------------------------------------------------------------

CClientObject::~CClientObject() {
  // Drops the references taken by SetCallback and Bind.
  if (IMessageCallBack* callback = callback_.load()) callback->Release();
  if (manager_ != nullptr) manager_->Release();
}

// The manager is AddRef'd before the swap and the old one released after it, so binding the same
// manager again leaves its count unchanged.
HRESULT CClientObject::Bind(const st_Client_Info* record, IClientObjectManager* manager) {
  if (record != nullptr) record_ = *record;
  if (manager != nullptr) manager->AddRef();
  {
    std::lock_guard<std::mutex> g(lock_);
    std::swap(manager_, manager);
  }
  if (manager != nullptr) manager->Release();
  return 0;
}

HRESULT CClientObject::GetRecord(st_Client_Info* out) {
  if (out == nullptr) return 1;
  *out = record_;
  return 0;
}

// Only the IMessageCallBack face of callback is kept. If callback is null or the query fails, the
// client ends up with no callback, and the previous one is still released.
HRESULT CClientObject::SetCallback(intptr_t cookie, IUnknown* callback) {
  IMessageCallBack* queried = nullptr;
  if (callback != nullptr) {
    void* p = nullptr;
    if (callback->QueryInterface(IID_IMessageCallBack, &p) == 0) queried = static_cast<IMessageCallBack*>(p);
  }
  IMessageCallBack* previous = nullptr;
  {
    // Replaced under the lock, so a delivery taking its reference never
    // meets a callback released half-way.
    std::lock_guard<std::mutex> g(lock_);
    cookie_ = cookie;
    previous = callback_.exchange(queried);
  }
  if (previous != nullptr) previous->Release();
  return 0;
}

// No reference is added. DeliverToClient calls this only for clients that are not CClientObject,
// and then takes its own reference by QueryInterface.
IMessageCallBack* CClientObject::GetCallback() { return callback_.load(); }

// Taking the reference under the same lock that SetCallback uses means the callback cannot be
// released between the load and the AddRef.
IMessageCallBack* CClientObject::CallbackRef() {
  std::lock_guard<std::mutex> g(lock_);
  IMessageCallBack* callback = callback_.load();
  if (callback != nullptr) callback->AddRef();
  return callback;
}

// Refuses once Retire has run. Otherwise it counts the delivery and pushes this client onto the
// calling thread's stack, which Retire reads so that it does not wait for its own thread.
bool CClientObject::Enter() {
  std::lock_guard<std::mutex> g(lock_);
  if (retired_) return false;
  ++in_flight_;
  ThreadDeliveries().push_back(this);
  return true;
}

// Erases the innermost matching entry: std::next(it).base() turns the reverse iterator into the
// forward iterator of that same element. Every Leave wakes the waiters, which then recheck the
// count.
void CClientObject::Leave() {
  std::lock_guard<std::mutex> g(lock_);
  --in_flight_;
  auto& mine = ThreadDeliveries();
  if (auto it = std::find(mine.rbegin(), mine.rend(), this); it != mine.rend()) mine.erase(std::next(it).base());
  idle_.notify_all();
}

// Counts the deliveries of this client that the current thread is itself inside, marks the client
// retired, cancels its pending sends, and waits until only those deliveries remain. Example: a
// callback that removes its own client has own = 1, so Retire returns once in_flight_ falls to 1
// instead of waiting for itself.
void CClientObject::Retire() {
  const auto& mine = ThreadDeliveries();
  const auto own = std::count(mine.begin(), mine.end(), this);
  std::unique_lock<std::mutex> lk(lock_);
  retired_ = true;
  for (CancellableSend* send : sends_) send->Cancel();
  idle_.wait(lk, [&] { return in_flight_ <= own; });
}

// The CancellableSend lives on the stack and stays listed in sends_ for the whole manager call, so
// Retire can cancel it; if the client is already retired, it starts cancelled. It is erased before
// the frame ends, so sends_ never points at a finished frame.
HRESULT CClientObject::ManagerSend(IMessage* message, int32_t mode) {
  // Returns 1 when there is no manager or no message, releasing the manager on that path too.
  IClientObjectManager* manager = ManagerRef();
  if (manager == nullptr || message == nullptr) {
    if (manager != nullptr) manager->Release();
    return 1;
  }
  CancellableSend send;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (retired_) send.Cancel();
    sends_.push_back(&send);
  }
  HRESULT rc = manager->Send(message, mode);
  {
    std::lock_guard<std::mutex> g(lock_);
    sends_.erase(std::find(sends_.begin(), sends_.end(), &send));
  }
  manager->Release();
  return rc;
}

IClientObjectManager* CClientObject::ManagerRef() {
  std::lock_guard<std::mutex> g(lock_);
  if (manager_ != nullptr) manager_->AddRef();
  return manager_;
}

// how: 0 SendMessage, 1 SendMessageToGroup, 2 the manager's Send with
// `mode` (and `query`'s extra fields on the target).
HRESULT CClientObject::Dispatch(const st_Message_Header& h, int how, int32_t mode, const st_Client_Info* query) {
  // A negative length, or a non-empty payload without a pointer, is rejected before any message is
  // made.
  if (h.length < 0 || (h.length > 0 && h.payload == nullptr)) return E_INVALIDARG;
  void* p = nullptr;
  if (CreateObject(IID_ISendMessage, &p) != 0) return E_UNEXPECTED;
  auto* m = static_cast<ISendMessage*>(p);
  HRESULT rc = m->Init(this, &h);
  // For a query send, these matching fields of the query are copied over the target that Init
  // built from the header.
  if (rc == 0 && query != nullptr) {
    st_Client_Info t{};
    m->GetTarget(&t);
    t.match_flags = query->match_flags;
    t.thread_id = query->thread_id;
    t.pid = query->pid;
    t.session_id = query->session_id;
    t.reserved[0] = query->reserved[0];
    m->SetTarget(&t);
  }
  if (rc == 0) {
    if (how == 0) {
      rc = SendMessage(m);
    } else if (how == 1) {
      rc = SendMessageToGroup(m);
    } else {
      rc = ManagerSend(m, mode);
    }
  }
  // The message's creation reference is dropped whatever the send returned.
  m->Release();
  return rc;
}

namespace {
// Every send from this client starts here. The flag is set to by-reference, the sender fields come
// from the client's record, and only the payload pointer and length are stored. Each caller then
// fills in its own target fields.
st_Message_Header NewHeader(const st_Client_Info& sender, int32_t u2, const void* payload, int32_t length,
                            int32_t u1) {
  st_Message_Header h{};
  h.size = sizeof h;
  h.flags = kMessageByReference;
  h.u1 = u1;
  h.sender_id = sender.id;
  h.sender_mask = sender.mask;
  h.sender_stamp = sender.stamp;
  h.key = sender.key;
  h.u2 = u2;
  h.payload = payload;
  h.length = length;
  return h;
}
}  // namespace

HRESULT CClientObject::Send(int32_t id, int32_t mask, int32_t u2, const void* payload, int32_t length, int32_t u1) {
  st_Message_Header h = NewHeader(record_, u2, payload, length, u1);
  h.target_id = id;
  h.target_mask = mask;
  return Dispatch(h, 0, 0, nullptr);
}

HRESULT CClientObject::SendWithReply(int32_t id, int32_t mask, int32_t u2, const void* payload, int32_t length,
                                     void** reply, int32_t* reply_length, int32_t u1) {
  st_Message_Header h = NewHeader(record_, u2, payload, length, u1);
  h.target_id = id;
  h.target_mask = mask;
  h.reply = reply;
  h.reply_length = reply_length;
  return Dispatch(h, 0, 0, nullptr);
}

HRESULT CClientObject::SendToGroup(int32_t mask, int32_t u2, const void* payload, int32_t length, int32_t u1) {
  st_Message_Header h = NewHeader(record_, u2, payload, length, u1);
  h.target_mask = mask;
  return Dispatch(h, 1, 0, nullptr);
}

HRESULT CClientObject::SendByQuery(const st_Client_Info* query, int32_t u2, const void* payload, int32_t length,
                                   int32_t u1) {
  if (query == nullptr) return E_INVALIDARG;
  st_Message_Header h = NewHeader(record_, u2, payload, length, u1);
  h.target_id = query->id;
  h.target_mask = query->mask;
  h.target_stamp = query->stamp;
  return Dispatch(h, 2, query->match_flags, query);
}

HRESULT CClientObject::SendToInstance(uint32_t stamp, int32_t u2, const void* payload, int32_t length, int32_t u1) {
  st_Message_Header h = NewHeader(record_, u2, payload, length, u1);
  h.target_stamp = stamp;
  // 0x1C08 is also the match mode that CreateClient stores for any mode other than 1, and the one
  // Receive uses to find its target.
  return Dispatch(h, 2, 0x1C08, nullptr);
}

HRESULT CClientObject::SendToInstanceWithReply(uint32_t stamp, int32_t u2, const void* payload, int32_t length,
                                               void** reply, int32_t* reply_length, int32_t u1) {
  st_Message_Header h = NewHeader(record_, u2, payload, length, u1);
  h.target_stamp = stamp;
  h.reply = reply;
  h.reply_length = reply_length;
  return Dispatch(h, 2, 0x1C08, nullptr);
}

// 0x1C03 is the mode CreateClient stores for mode 1, and 0x1C02 below is the one used for groups.
HRESULT CClientObject::SendMessage(IMessage* message) { return ManagerSend(message, 0x1C03); }

HRESULT CClientObject::SendMessageToGroup(IMessage* message) { return ManagerSend(message, 0x1C02); }

// --- CClientObjectManager -------------------------------------------------------

CClientObjectManager::~CClientObjectManager() {
  for (auto& [stamp, client] : clients_) client->Release();
  if (center_ != nullptr) center_->Release();
  if (table_ != nullptr) table_->Release();
}

HRESULT CClientObjectManager::Open(const char* name, const char* dir) {
  std::unique_lock<std::shared_mutex> g(table_lock_);
  key_ = CallCenterKey(name);
  if (table_ == nullptr) {
    void* p = nullptr;
    if (CreateObject(IID_IClientObjectNames, &p) != 0) return E_UNEXPECTED;
    table_ = static_cast<IClientObjectNames*>(p);
  }
  HRESULT rc = table_->Open(ClientTableName(dir, name).c_str());
  table_open_ = rc == 0;
  return rc;
}

HRESULT CClientObjectManager::Close() {
  std::unique_lock<std::shared_mutex> g(table_lock_);
  table_open_ = false;
  return table_ != nullptr ? table_->Close() : 0;
}

IClientObjectNames* CClientObjectManager::GetTable() { return table_; }

IHubwireObject* CClientObjectManager::GetCenterObject() { return center_; }

HRESULT CClientObjectManager::SetCenterObject(IUnknown* object) {
  IHubwireObject* queried = nullptr;
  if (object != nullptr) {
    void* p = nullptr;
    if (object->QueryInterface(IID_IHubwireObject, &p) == 0) queried = static_cast<IHubwireObject*>(p);
  }
  {
    std::lock_guard<std::mutex> g(center_lock_);
    std::swap(center_, queried);
  }
  if (queried != nullptr) queried->Release();
  return 0;
}

IHubwireObject* CClientObjectManager::CenterRef() {
  std::lock_guard<std::mutex> g(center_lock_);
  if (center_ != nullptr) center_->AddRef();
  return center_;
}

// Builds the record for the calling thread and process. The record must go into the table before
// the object is made, and a failed object creation takes the record out again, so the table is not
// left holding a record without an object. r.stamp is not set before Insert and is used as the map
// key after it. The table lock is shared, so creations run alongside each other and alongside
// fan-out walks.
IClientObject* CClientObjectManager::CreateClient(int32_t id, int32_t mask, int32_t mode, uint32_t server_stamp,
                                                  int32_t state, int32_t, int32_t) {
  st_Client_Info r{};
  r.size = sizeof r;
  r.match_flags = mode == 1 ? 0x1C03 : 0x1C08;
  r.state = state;
  r.id = id;
  r.mask = mask;
  r.key = key_;
  r.server_stamp = server_stamp;
  r.thread_id = qv::platform::CurrentThreadId();
  r.pid = static_cast<int32_t>(qv::platform::CurrentProcessId());
  r.session_id = 0;
  SetClientStartTime(&r, qv::platform::ProcessStartTime(r.pid));
  std::shared_lock<std::shared_mutex> g(table_lock_);
  if (table_ == nullptr || !table_open_) return nullptr;
  if (table_->Insert(&r, 0) != 0) return nullptr;
  void* p = nullptr;
  if (CreateObject(IID_IClientObject, &p) != 0) {
    table_->Remove(&r);
    return nullptr;
  }
  auto* client = static_cast<IClientObject*>(p);
  client->Bind(&r, this);
  std::lock_guard<std::mutex> cg(clients_lock_);
  clients_[r.stamp] = client;
  return client;
}

// Out of the map first (no new delivery finds it), then out of the table;
// callbacks still running on other threads are waited for before the map's
// reference goes.
HRESULT CClientObjectManager::RemoveClient(IClientObject* client) {
  // held carries the map's reference. Retire runs before that reference is released, so the object
  // outlives the deliveries still running on other threads. A client missing from the map still
  // has its record removed from the table.
  if (client == nullptr) return 1;
  st_Client_Info r{};
  HRESULT rc = client->GetRecord(&r);
  if (rc != 0) return rc;
  IClientObject* held = nullptr;
  {
    std::lock_guard<std::mutex> g(clients_lock_);
    if (auto it = clients_.find(r.stamp); it != clients_.end()) {
      held = it->second;
      clients_.erase(it);
    }
  }
  {
    std::shared_lock<std::shared_mutex> g(table_lock_);
    if (table_ != nullptr && table_open_) table_->Remove(&r);
  }
  if (held != nullptr) {
    if (auto* ours = dynamic_cast<CClientObject*>(held)) ours->Retire();
    held->Release();
  }
  return rc;
}

// Fan-out: every live client matching the target (with the 0x4 bit: only
// processes that opened their endpoint) gets the message once. A failed
// delivery purges the target's record only when its owner is dead or its
// endpoint is gone; a callback's own failure or a slow peer never cuts a live
// client off.
HRESULT CClientObjectManager::Send(IMessage* m, int32_t mode) {
  if (m == nullptr) return E_INVALIDARG;
  st_Client_Info sender{}, query{};
  m->GetSender(&sender);
  m->GetTarget(&query);
  // kClientMatchState is always added to the caller's mode for the match.
  query.match_flags = mode | kClientMatchState;
  st_Message_Header* h = m->GetHeader();
  // The caller's reply variables are captured before the loop. After each delivery, whatever they
  // hold is read as that target's answer.
  void** const reply_var = h->reply;
  int32_t* const reply_length_var = h->reply_length;
  const bool wants_reply = reply_var != nullptr;
  void* kept = nullptr;
  int32_t kept_length = 0;
  bool delivered = false;

  // The walk first, under one hold of the table's lock and asking after each
  // owner process once; the deliveries after it, holding no lock.
  std::vector<st_Client_Info> matches;
  // step keeps the walk's last status, which is returned when no delivery succeeds; on the
  // LiveMatches path it stays 1.
  HRESULT step = 1;
  {
    std::shared_lock<std::shared_mutex> g(table_lock_);
    // This library's own table gives its live matches in one call. Any other table is walked slot
    // by slot under its own Lock, and every readable slot that matches is collected.
    if (auto* ours = dynamic_cast<CClientObjectNames*>(table_); ours != nullptr && table_open_) {
      // Only the owners of matching records are asked after.
      LivenessMemo once_per_process(/*for_routing=*/true);
      ours->LiveMatches(query, &matches);
    } else if (table_ != nullptr && table_open_ && table_->Lock() == 0) {
      LivenessMemo once_per_process(/*for_routing=*/true);
      int32_t pos = -1;
      for (step = table_->FirstSlot(&pos); step == 0; step = table_->NextSlot(&pos)) {
        st_Client_Info r{};
        if (table_->ReadSlot(pos, &r) == 0 && ClientMatches(query, r)) matches.push_back(r);
      }
      table_->Unlock();
    }
  }
  // Each match gets the message retargeted and its reply cleared first, so an answer left by the
  // previous target is not read as this one's.
  for (const st_Client_Info& r : matches) {
    m->SetTarget(&r);
    m->SetReply(nullptr, 0);
    HRESULT rc = Route(sender, r, m);
    void* got = wants_reply ? *reply_var : nullptr;
    const int32_t got_length = wants_reply && reply_length_var != nullptr ? *reply_length_var : 0;
    if (rc != 0) {
      // The reply block of a failed delivery is freed unless it is the one already kept.
      if (got != nullptr && got != kept) PX_FreeCallCenter(got);
      // The purge takes the shared table lock again, because the hold from the walk ended before
      // the deliveries began.
      if (rc == WithTopBit(kRpcServerUnavailable) || !ClientOwnerAlive(r)) {
        std::shared_lock<std::shared_mutex> g(table_lock_);
        if (table_ != nullptr && table_open_) table_->Remove(&r);
      }
    } else {
      // Only one reply survives: a new successful reply frees the one kept before it. Example:
      // targets A, B and C that answer with a, null and c leave c kept, and a freed when c
      // arrives.
      if (got != nullptr && got != kept) {
        if (kept != nullptr) PX_FreeCallCenter(kept);
        kept = got;
        kept_length = got_length;
      }
      delivered = true;
    }
  }
  // With no successful reply this sets null and 0.
  if (wants_reply) m->SetReply(kept, kept_length);
  // 0 if any target accepted the message, otherwise the walk's last status.
  return delivered ? 0 : step;
}

// A target with the sender's pid goes in-process to this manager's object for its stamp (null if
// there is none); any other pid goes through RPC. The flags and the target client are restored
// after delivery, so the same message can be routed to the next match from a clean state.
HRESULT CClientObjectManager::Route(const st_Client_Info& sender, const st_Client_Info& target, IMessage* m) {
  const int32_t flags = m->GetFlags();
  IClientObject* local = nullptr;
  if (target.pid == sender.pid) {
    m->SetFlags(flags | kMessageInProcess);
    local = LocalClientRef(target.stamp);
  } else {
    m->SetFlags(flags | kMessageThroughRpc);
  }
  m->SetTargetClient(local);
  if (local != nullptr) local->Release();
  m->SetTargetStamp(target.stamp);
  IHubwireObject* center = CenterRef();
  HRESULT rc = center != nullptr ? center->Deliver(m) : E_FAIL;
  if (center != nullptr) center->Release();
  m->SetTargetClient(nullptr);
  m->SetFlags(flags);
  return rc;
}

// Turns an arrived message into an in-process one. The target is looked up in the table with mode
// 0x1C08, the record found replaces the message's target, and this manager's object for its stamp
// is attached. The result is -8 when the record exists but the manager holds no object for it.
HRESULT CClientObjectManager::Receive(IMessage* m) {
  if (m == nullptr) return E_INVALIDARG;
  st_Client_Info r{};
  m->GetTarget(&r);
  r.size = sizeof r;
  r.match_flags = 0x1C08;
  {
    std::shared_lock<std::shared_mutex> g(table_lock_);
    if (table_ == nullptr || !table_open_) return 1;
    if (HRESULT rc = table_->Find(&r); rc != 0) return rc;
  }
  m->SetTarget(&r);
  IClientObject* local = LocalClientRef(r.stamp);
  if (local == nullptr) return -8;
  m->SetTargetClient(local);
  local->Release();
  m->SetFlags((m->GetFlags() & ~kMessageThroughRpc) | kMessageInProcess);
  return 0;
}

// Returns the map's pointer without adding a reference, unlike LocalClientRef.
IClientObject* CClientObjectManager::LocalClient(uint32_t stamp) {
  std::lock_guard<std::mutex> g(clients_lock_);
  auto it = clients_.find(stamp);
  return it == clients_.end() ? nullptr : it->second;
}

// The map is emptied under the lock and its references are released outside it, so no client's
// Release runs while clients_lock_ is held. Clients are not retired here.
void CClientObjectManager::DropClients() {
  std::map<uint32_t, IClientObject*> clients;
  {
    std::lock_guard<std::mutex> g(clients_lock_);
    clients.swap(clients_);
  }
  for (auto& [stamp, client] : clients) client->Release();
}

IClientObject* CClientObjectManager::LocalClientRef(uint32_t stamp) {
  std::lock_guard<std::mutex> g(clients_lock_);
  auto it = clients_.find(stamp);
  if (it == clients_.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

// --- CHubwire -----------------------------------------------------------------

CHubwire::~CHubwire() { Uninit(); }

// The name is cut to seven bytes and dir to at most 259, and a '/' is appended when missing; for
// example "/tmp" becomes "/tmp/". A null or empty dir uses the current directory. The three parts
// are made only when absent, so a second Init keeps the existing ones. The result is E_UNEXPECTED
// if any part is still missing.
HRESULT CHubwire::Init(const char* name, const char* dir) {
  std::snprintf(name_, sizeof name_, "%.7s", name != nullptr ? name : "");
  if (dir == nullptr || *dir == '\0') {
    dir_ = qv::platform::CurrentDirectory();
  } else {
    dir_.assign(dir, strnlen(dir, 259));
  }
  if (dir_.empty() || dir_.back() != '/') dir_ += '/';
  key_ = CallCenterKey(name_);
  void* p = nullptr;
  std::lock_guard<std::mutex> g(parts_lock_);
  if (names_ == nullptr && CreateObject(IID_IHubwireNamesManager, &p) == 0) names_ = static_cast<IHubwireNamesManager*>(p);
  if (clients_ == nullptr && CreateObject(IID_IClientObjectManager, &p) == 0) clients_ = static_cast<IClientObjectManager*>(p);
  if (center_ == nullptr && CreateObject(IID_IHubwireObject, &p) == 0) center_ = static_cast<IHubwireObject*>(p);
  return names_ != nullptr && clients_ != nullptr && center_ != nullptr ? 0 : E_UNEXPECTED;
}

// Takes every part out under parts_lock_ and releases each outside it. The client manager drops
// its clients first, so they go even while others still hold the manager. The instance key is
// cleared last.
HRESULT CHubwire::Uninit() {
  IClientObjectNames* table = nullptr;
  IHubwireObject* center = nullptr;
  IClientObjectManager* clients = nullptr;
  IHubwireNamesManager* names = nullptr;
  {
    std::lock_guard<std::mutex> g(parts_lock_);
    std::swap(table, table_);
    std::swap(center, center_);
    std::swap(clients, clients_);
    std::swap(names, names_);
  }
  if (table != nullptr) table->Release();
  if (center != nullptr) center->Release();
  if (auto* manager = dynamic_cast<CClientObjectManager*>(clients)) manager->DropClients();
  if (clients != nullptr) clients->Release();
  if (names != nullptr) names->Release();
  std::memset(instance_key_, 0, sizeof instance_key_);
  return 0;
}

// Gives RemoveClient and Arrive a reference without taking cs_.
IClientObjectManager* CHubwire::ClientManagerRef() {
  std::lock_guard<std::mutex> g(parts_lock_);
  if (clients_ != nullptr) clients_->AddRef();
  return clients_;
}

// The order matters: register the name, open the client table, borrow the table and read the
// instance key, start the centre with that key, and only then give the centre to the client
// manager so that fan-out can deliver. The first failure ends the chain and is returned, and
// PX_InitializeCallCenter then calls Stop.
HRESULT CHubwire::Start(int32_t flags) {
  std::lock_guard<std::recursive_mutex> g(cs_);
  if (names_ == nullptr || clients_ == nullptr || center_ == nullptr) return E_UNEXPECTED;
  HRESULT rc = names_->Register(name_, dir_.c_str(), flags);
  if (rc == 0) rc = clients_->Open(name_, dir_.c_str());
  if (rc == 0) {
    IClientObjectNames* t = clients_->GetTable();
    if (t != nullptr) t->AddRef();
    if (table_ != nullptr) table_->Release();
    table_ = t;
    rc = names_->GetInstanceKey(instance_key_, sizeof instance_key_);
  }
  if (rc == 0) rc = center_->Start(instance_key_, names_, flags);
  if (rc == 0) rc = clients_->SetCenterObject(center_);
  return rc;
}

// Runs Start's steps in reverse. Routing is cut first by clearing the manager's centre object,
// then the table is closed and released, the name unregistered and the centre stopped. Each later
// step's status replaces rc.
HRESULT CHubwire::Stop() {
  std::lock_guard<std::recursive_mutex> g(cs_);
  HRESULT rc = 0;
  if (clients_ != nullptr) {
    clients_->SetCenterObject(nullptr);
    rc = clients_->Close();
  }
  if (table_ != nullptr) table_->Release();
  table_ = nullptr;
  if (names_ != nullptr) rc = names_->Unregister();
  if (center_ != nullptr) rc = center_->Stop();
  return rc;
}

HRESULT CHubwire::GetKey(int32_t* out) {
  if (out != nullptr) *out = key_;
  return 0;
}

// Both getters return the member without adding a reference.
IHubwireNamesManager* CHubwire::GetNamesManager() { return names_; }
IClientObjectManager* CHubwire::GetClientManager() { return clients_; }

IClientObject* CHubwire::CreateClient(int32_t id, int32_t mask, IUnknown* callback, int32_t mode) {
  // Passes 0 for both extra values and for the cookie.
  return CreateClientEx(id, mask, callback, 0, 0, 0, mode);
}

IClientObject* CHubwire::CreateClientEx(int32_t id, int32_t mask, IUnknown* callback, int32_t extra1, int32_t extra2,
                                        intptr_t cookie, int32_t mode) {
  // The new record takes the names manager's stamp and state, and the callback is attached only
  // after CreateClient succeeds.
  std::lock_guard<std::recursive_mutex> g(cs_);
  if (names_ == nullptr || clients_ == nullptr) return nullptr;
  uint32_t stamp = 0;
  int32_t state = 0;
  names_->GetStamp(&stamp);
  names_->GetState(&state);
  IClientObject* client = clients_->CreateClient(id, mask, mode, stamp, state, extra1, extra2);
  if (client != nullptr) client->SetCallback(cookie, callback);
  return client;
}

// Not under the call centre's lock: removal waits for the client's callbacks
// in flight, and one of them may be creating a client.
HRESULT CHubwire::RemoveClient(IClientObject* client) {
  IClientObjectManager* manager = ClientManagerRef();
  HRESULT rc = manager != nullptr ? manager->RemoveClient(client) : 1;
  if (manager != nullptr) manager->Release();
  return rc;
}

// These use table_ without a lock and return 1 when Start has not borrowed a table.
HRESULT CHubwire::FirstSlot(int32_t* index) { return table_ != nullptr ? table_->FirstSlot(index) : 1; }
HRESULT CHubwire::NextSlot(int32_t* index) { return table_ != nullptr ? table_->NextSlot(index) : 1; }
HRESULT CHubwire::ReadSlot(int32_t index, st_Client_Info* out) {
  return table_ != nullptr ? table_->ReadSlot(index, out) : 1;
}

// Turns one step of the walk into a match test. The result is 1 when the walk ended, when no query
// is given, when the slot cannot be read, or when the slot does not match. FindFirstClient and
// FindNextClient therefore report on the current slot only.
HRESULT CHubwire::MatchAt(HRESULT walk, const int32_t* index, const st_Client_Info* query) {
  if (walk != 0 || query == nullptr || table_ == nullptr) return 1;
  st_Client_Info r{};
  if (table_->ReadSlot(*index, &r) != 0) return 1;
  return ClientMatches(*query, r) ? 0 : 1;
}

HRESULT CHubwire::FindFirstClient(int32_t* index, const st_Client_Info* query) {
  return MatchAt(FirstSlot(index), index, query);
}
HRESULT CHubwire::FindNextClient(int32_t* index, const st_Client_Info* query) {
  return MatchAt(NextSlot(index), index, query);
}

void* CHubwire::Alloc(int32_t size) { return PX_AllocateCallCenter(size); }
int32_t CHubwire::Free(void* p) { return PX_FreeCallCenter(p); }

// --- CPlexo --------------------------------------------------------------------

IHubwire* CPlexo::Initialize(const char* name, const char* dir, int32_t flags) {
  return PX_InitializeCallCenter(name, dir, flags);
}
int32_t CPlexo::Uninitialize(IHubwire* center) { return PX_UninitializeCallCenter(center); }
void* CPlexo::Alloc(int32_t size) { return PX_AllocateCallCenter(size); }
int32_t CPlexo::Free(void* p) { return PX_FreeCallCenter(p); }

size_t OpenCallCentersForTesting() {
  std::lock_guard<std::recursive_mutex> g(State().lock);
  return State().centers.size();
}

// Gives 0 for any pointer that did not come from PX_AllocateCallCenter or has already been freed.
size_t AllocatedSize(const void* p) { return AllBlocks().Size(p); }

// Wraps an incoming header in a received message and finds the call centre by the header's key.
// The process lock is held only long enough to take a reference to that centre's client manager.
// Receive then attaches the local client, and by-reference messages go to that client's callback
// with no process lock held. Unknown keys, a failed Init and Receive errors drop the message
// silently.
void Arrive(const st_Message_Header* header) {
  void* p = nullptr;
  if (header == nullptr || CreateObject(IID_IReceMessage, &p) != 0) return;
  auto* m = static_cast<IReceMessage*>(p);
  IClientObjectManager* manager = nullptr;
  if (m->Init(header) == 0) {
    Exports& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);  // for the lookup only
    if (auto it = s.centers.find(header->key); it != s.centers.end()) {
      if (auto* center = dynamic_cast<CHubwire*>(it->second)) manager = center->ClientManagerRef();
    }
  }
  if (manager != nullptr) {
    // The flags are read before Receive rewrites them to in-process.
    const int32_t flags = m->GetFlags();
    if (manager->Receive(m) == 0 && (flags & kMessageByReference) != 0) DeliverToClient(m->GetTargetClient(), m);
    manager->Release();
  }
  m->Release();
}

}  // namespace hubwire

using namespace hubwire;

// No exception leaves an export: each body runs inside a catch-all.
IHubwire* PX_InitializeCallCenter(const char* name, const char* dir, int flags) {
  try {
    // A null or empty name uses "QVmu". The key comes from the normalised name, so a centre
    // already under that key is returned with one more reference instead of a new one being made.
    const std::string normalized = NormalizedCopy(name == nullptr || *name == '\0' ? "QVmu" : name);
    const int32_t key = CallCenterKey(normalized.c_str());
    Exports& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (auto it = s.centers.find(key); it != s.centers.end()) {
      it->second->AddRef();
      return it->second;
    }
    void* p = nullptr;
    if (CreateObject(IID_IHubwire, &p) != 0) return nullptr;
    auto* center = static_cast<IHubwire*>(p);
    if (center->Init(normalized.c_str(), dir) != 0 || center->Start(flags) != 0) {
      center->Stop();  // undoes whatever part of Start was done
      center->Uninit();
      center->Release();
      return nullptr;
    }
    s.centers[key] = center;  // the map's reference
    center->AddRef();         // the caller's
    return center;
  } catch (...) {
    return nullptr;
  }
}

// The query adds a reference and the Release right after it removes it, so remaining is the count
// as the caller holds it. When that count is 3 and the map holds this very centre under its key,
// the centre is taken out of the map and closed after the lock is released. The caller's reference
// is released in every case, and 1 is returned whenever no exception escapes.
int PX_UninitializeCallCenter(IHubwire* center) {
  try {
    Exports& s = State();
    IHubwire* to_close = nullptr;
    {
      std::lock_guard<std::recursive_mutex> g(s.lock);
      if (center == nullptr) return 1;
      void* p = nullptr;
      if (center->QueryInterface(IID_IHubwire, &p) == 0) {
        uint32_t remaining = static_cast<IHubwire*>(p)->Release();
        if (remaining == 3) {
          int32_t key = 0;
          center->GetKey(&key);
          if (key != 0) {
            if (auto it = s.centers.find(key); it != s.centers.end() && it->second == center) {
              to_close = it->second;  // the map's reference, dropped below
              s.centers.erase(it);
            }
          }
        }
      }
    }
    // Stopping waits for the call centre's own work: never under the process
    // lock, which every arriving call takes.
    if (to_close != nullptr) {
      to_close->Stop();
      to_close->Uninit();
      to_close->Release();
    }
    center->Release();
    return 1;
  } catch (...) {
    return 0;
  }
}

// Empties the map under the lock, then stops each centre outside it and drops the map's reference.
// Uninit runs only through the destructor, when that reference was the last one.
int PX_ShutDown() {
  try {
    Exports& s = State();
    std::vector<IHubwire*> centers;
    {
      std::lock_guard<std::recursive_mutex> g(s.lock);
      for (auto& [key, center] : s.centers) centers.push_back(center);  // key order
      s.centers.clear();
    }
    for (IHubwire* center : centers) {
      void* p = nullptr;
      if (center->QueryInterface(IID_IHubwire, &p) == 0) {
        auto* c = static_cast<IHubwire*>(p);
        c->Stop();
        c->Release();
      }
      center->Release();
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// A negative size gives null, and a zero size still gets a one-byte block recorded with size 0.
// Both out-of-memory paths end the process, so every non-null result is recorded in AllBlocks.
void* PX_AllocateCallCenter(int size) {
  if (size < 0) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (p == nullptr) {
    std::fprintf(stderr, "hubwire: out of memory allocating %d bytes\n", size);
    std::abort();
  }
  if (!AllBlocks().Add(p, static_cast<size_t>(size))) {
    std::fprintf(stderr, "hubwire: out of memory allocating %d bytes\n", size);
    std::abort();
  }
  return p;
}

// The size is forgotten before the block is freed, so the address leaves the table before malloc
// can hand it out again. Returns 1 for every call, null included.
int PX_FreeCallCenter(void* p) {
  if (p == nullptr) return 1;
  AllBlocks().Remove(p);
  std::free(p);
  return 1;
}
