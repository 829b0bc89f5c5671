// The class registry and factory, the call centre (CHubwire), the exports'
// object form (CPlexo), the client-object manager's table side, and the five
// exports.
//
// The message and transport objects (CSendMessage, CReceMessage,
// CCommInProcess, CCommInHost) have registry entries whose creators are not
// built yet: creating them reports E_NOTIMPL, and the call-centre object and
// the client-object manager deliver nothing until they are.
#include "hubwire/hubwire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hub/hubwire_objects.h"
#include "hub/map_table.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace hubwire {
namespace {

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kInvalidParameter = 87;

using Creator = IUnknown* (*)();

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

extern const RegistryEntry kRegistry[13];
constexpr const RegistryEntry* Next(int i) { return i + 1 < 13 ? &kRegistry[i + 1] : nullptr; }
const RegistryEntry kRegistry[13] = {
    {nullptr, &IID_ICommInProcess, "ICommInProcess", Next(0)},
    {nullptr, &IID_ICommInHost, "ICommInHost", Next(1)},
    {Make<CHubwireObject, IHubwireObject>, &IID_IHubwireObject, "IHubwireObject", Next(2)},
    {Make<CHubwireNames, IHubwireNames>, &IID_IHubwireNames, "IHubwireNames", Next(3)},
    {Make<CClientObjectNames, IClientObjectNames>, &IID_IClientObjectNames, "IClientObjectNames", Next(4)},
    {Make<CServer, IServer>, &IID_IServer, "IServer", Next(5)},
    {nullptr, &IID_ISendMessage, "ISendMessage", Next(6)},
    {nullptr, &IID_IReceMessage, "IReceMessage", Next(7)},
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
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (outer != nullptr && !(iid == IID_IUnknown)) return E_INVALIDARG;
    auto* object = new (std::nothrow) CNullObjcetUnkown();
    if (object == nullptr) return E_UNEXPECTED;
    *out = static_cast<IUnknown*>(object);
    return S_OK;
  }
  HRESULT LockServer(int32_t) override { return 0; }
  HRESULT Initialize(int32_t flag) override { return flag != 0 ? E_INVALIDARG : 0; }

 private:
  struct Secondary : IPXClassFactory {
    TStdClsFactory* owner;
    explicit Secondary(TStdClsFactory* o) : owner(o) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override { return owner->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner->AddRef(); }
    uint32_t Release() override { return owner->Release(); }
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
    GUID GetEntry(int32_t index) override {
      const RegistryEntry* e = &kRegistry[0];
      for (int32_t i = 0; e != nullptr && i < index; ++i) e = e->next;
      return (index >= 0 && e != nullptr) ? *e->iid : GUID{};
    }
    int32_t GetCount() override {
      int32_t n = 0;
      for (const RegistryEntry* e = &kRegistry[0]; e != nullptr; e = e->next) ++n;
      return n;
    }
  };
  std::atomic<uint32_t> refs_{1};
  Secondary secondary_{this};
};

// The process-wide factory reference, taken on first need and given back
// when the library unloads.
struct FactoryHolder {
  std::once_flag once;
  IPXClassFactory* factory = nullptr;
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
  static Exports* e = new Exports();  // outlives every static destructor that might call in
  return *e;
}

std::string NormalizedCopy(const char* name) {
  NormalizedName n = NormalizeName(name);
  n.bytes[7] = '\0';  // at most 7 characters
  return n.bytes;
}

}  // namespace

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

HRESULT CreateObject(const GUID& iid, void** out) {
  IPXClassFactory* f = ClassFactory();
  if (f == nullptr) return E_INVALIDARG;
  return f->CreateInstance(nullptr, iid, out);
}

ISrvClassFactory* PrimaryFactoryForTesting() {
  void* p = nullptr;
  IPXClassFactory* f = ClassFactory();
  if (f == nullptr || f->QueryInterface(IID_ISrvClassFactory, &p) != 0) return nullptr;
  return static_cast<ISrvClassFactory*>(p);
}

// --- CHubwireObject (transport side not built yet) ---------------------------

CHubwireObject::~CHubwireObject() { Stop(); }

HRESULT CHubwireObject::Start(const char*, IHubwireNamesManager* names, int32_t) {
  if (names != nullptr) names->AddRef();
  if (names_ != nullptr) names_->Release();
  names_ = names;
  return 0;
}

HRESULT CHubwireObject::Stop() {
  if (names_ != nullptr) names_->Release();
  names_ = nullptr;
  return 0;
}

HRESULT CHubwireObject::Deliver(IMessage*) { return 0; }

// --- CClientObject ---------------------------------------------------------------

CClientObject::~CClientObject() {
  if (callback_ != nullptr) callback_->Release();
  if (manager_ != nullptr) manager_->Release();
}

HRESULT CClientObject::Bind(const st_Client_Info* record, IClientObjectManager* manager) {
  if (record != nullptr) record_ = *record;
  if (manager != nullptr) manager->AddRef();
  if (manager_ != nullptr) manager_->Release();
  manager_ = manager;
  return 0;
}

HRESULT CClientObject::GetRecord(st_Client_Info* out) {
  if (out == nullptr) return 1;
  *out = record_;
  return 0;
}

HRESULT CClientObject::SetCallback(intptr_t cookie, IUnknown* callback) {
  cookie_ = cookie;
  IMessageCallBack* queried = nullptr;
  if (callback != nullptr) {
    void* p = nullptr;
    if (callback->QueryInterface(IID_IMessageCallBack, &p) == 0) queried = static_cast<IMessageCallBack*>(p);
  }
  if (callback_ != nullptr) callback_->Release();
  callback_ = queried;
  return 0;
}

IMessageCallBack* CClientObject::GetCallback() { return callback_; }

// Sends are the messages' part; until it is built, nothing is delivered.
HRESULT CClientObject::Send(int32_t, int32_t, int32_t, const void*, int32_t, int32_t) { return 1; }
HRESULT CClientObject::SendWithReply(int32_t, int32_t, int32_t, const void*, int32_t, void**, int32_t*, int32_t) {
  return 1;
}
HRESULT CClientObject::SendToGroup(int32_t, int32_t, const void*, int32_t, int32_t) { return 1; }
HRESULT CClientObject::SendByQuery(const st_Client_Info*, int32_t, const void*, int32_t, int32_t) { return 1; }
HRESULT CClientObject::SendToInstance(uint32_t, int32_t, const void*, int32_t, int32_t) { return 1; }
HRESULT CClientObject::SendToInstanceWithReply(uint32_t, int32_t, const void*, int32_t, void**, int32_t*, int32_t) {
  return 1;
}
HRESULT CClientObject::SendMessage(IMessage*) { return 1; }
HRESULT CClientObject::SendMessageToGroup(IMessage*) { return 1; }

// --- CClientObjectManager (table side) -----------------------------------------

CClientObjectManager::~CClientObjectManager() {
  for (auto& [stamp, client] : clients_) client->Release();
  if (center_ != nullptr) center_->Release();
  if (table_ != nullptr) table_->Release();
}

HRESULT CClientObjectManager::Open(const char* name, const char* dir) {
  key_ = CallCenterKey(name);
  if (table_ == nullptr) {
    void* p = nullptr;
    if (CreateObject(IID_IClientObjectNames, &p) != 0) return E_UNEXPECTED;
    table_ = static_cast<IClientObjectNames*>(p);
  }
  return table_->Open(ClientTableName(dir, name).c_str());
}

HRESULT CClientObjectManager::Close() { return table_ != nullptr ? table_->Close() : 0; }

IClientObjectNames* CClientObjectManager::GetTable() { return table_; }

IHubwireObject* CClientObjectManager::GetCenterObject() { return center_; }

HRESULT CClientObjectManager::SetCenterObject(IUnknown* object) {
  IHubwireObject* queried = nullptr;
  if (object != nullptr) {
    void* p = nullptr;
    if (object->QueryInterface(IID_IHubwireObject, &p) == 0) queried = static_cast<IHubwireObject*>(p);
  }
  if (center_ != nullptr) center_->Release();
  center_ = queried;
  return 0;
}

IClientObject* CClientObjectManager::CreateClient(int32_t id, int32_t mask, int32_t mode, uint32_t server_stamp,
                                                  int32_t state, int32_t, int32_t) {
  if (table_ == nullptr) return nullptr;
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
  if (table_->Insert(&r, 0) != 0) return nullptr;
  void* p = nullptr;
  if (CreateObject(IID_IClientObject, &p) != 0) {
    table_->Remove(&r);
    return nullptr;
  }
  auto* client = static_cast<IClientObject*>(p);
  client->Bind(&r, this);
  std::lock_guard<std::mutex> g(clients_lock_);
  clients_[r.stamp] = client;
  return client;
}

HRESULT CClientObjectManager::RemoveClient(IClientObject* client) {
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
  if (table_ != nullptr) table_->Remove(&r);
  if (held != nullptr) held->Release();
  return rc;
}

HRESULT CClientObjectManager::Send(IMessage*, int32_t) { return 1; }
HRESULT CClientObjectManager::Receive(IMessage*) { return -8; }

IClientObject* CClientObjectManager::LocalClient(uint32_t stamp) {
  std::lock_guard<std::mutex> g(clients_lock_);
  auto it = clients_.find(stamp);
  return it == clients_.end() ? nullptr : it->second;
}

// --- CHubwire -----------------------------------------------------------------

CHubwire::~CHubwire() { Uninit(); }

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
  if (names_ == nullptr && CreateObject(IID_IHubwireNamesManager, &p) == 0) names_ = static_cast<IHubwireNamesManager*>(p);
  if (clients_ == nullptr && CreateObject(IID_IClientObjectManager, &p) == 0) clients_ = static_cast<IClientObjectManager*>(p);
  if (center_ == nullptr && CreateObject(IID_IHubwireObject, &p) == 0) center_ = static_cast<IHubwireObject*>(p);
  return names_ != nullptr && clients_ != nullptr && center_ != nullptr ? 0 : E_UNEXPECTED;
}

HRESULT CHubwire::Uninit() {
  if (table_ != nullptr) table_->Release();
  if (center_ != nullptr) center_->Release();
  if (clients_ != nullptr) clients_->Release();
  if (names_ != nullptr) names_->Release();
  table_ = nullptr;
  center_ = nullptr;
  clients_ = nullptr;
  names_ = nullptr;
  std::memset(instance_key_, 0, sizeof instance_key_);
  return 0;
}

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

IHubwireNamesManager* CHubwire::GetNamesManager() { return names_; }
IClientObjectManager* CHubwire::GetClientManager() { return clients_; }

IClientObject* CHubwire::CreateClient(int32_t id, int32_t mask, IUnknown* callback, int32_t mode) {
  return CreateClientEx(id, mask, callback, 0, 0, 0, mode);
}

IClientObject* CHubwire::CreateClientEx(int32_t id, int32_t mask, IUnknown* callback, int32_t extra1, int32_t extra2,
                                        intptr_t cookie, int32_t mode) {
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

HRESULT CHubwire::RemoveClient(IClientObject* client) {
  std::lock_guard<std::recursive_mutex> g(cs_);
  return clients_ != nullptr ? clients_->RemoveClient(client) : 1;
}

HRESULT CHubwire::FirstSlot(int32_t* index) { return table_ != nullptr ? table_->FirstSlot(index) : 1; }
HRESULT CHubwire::NextSlot(int32_t* index) { return table_ != nullptr ? table_->NextSlot(index) : 1; }
HRESULT CHubwire::ReadSlot(int32_t index, st_Client_Info* out) {
  return table_ != nullptr ? table_->ReadSlot(index, out) : 1;
}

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

}  // namespace hubwire

using namespace hubwire;

// No exception leaves an export: each body runs inside a catch-all.
IHubwire* PX_InitializeCallCenter(const char* name, const char* dir, int flags) {
  try {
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

void* PX_AllocateCallCenter(int size) {
  if (size < 0) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (p == nullptr) {
    std::fprintf(stderr, "hubwire: out of memory allocating %d bytes\n", size);
    std::abort();
  }
  return p;
}

int PX_FreeCallCenter(void* p) {
  std::free(p);
  return 1;
}
