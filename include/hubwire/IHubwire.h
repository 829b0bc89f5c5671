// The call centre (IHubwire), its object façade (IPlexo), the class factory's
// two interfaces, the interfaces of the communication objects the call centre
// holds, and the identifiers of every class of the library.
//
// Thread contract: any thread. A call centre serialises Start, Stop,
// CreateClientEx and RemoveClient with its own lock.
// Ownership: PX_InitializeCallCenter hands out one reference; CreateClient's
// result carries none (the client-object manager keeps the client until
// RemoveClient). Replies are allocated with Alloc/PX_AllocateCallCenter and
// freed by the caller with Free/PX_FreeCallCenter.
//
// Slot order is declaration order and part of the binary contract.
#pragma once

#include <cstdint>

#include "hubwire/IHubwireNames.h"
#include "hubwire/IMessage.h"
#include "hubwire/Unknown.h"

// Class and interface identifiers (each class is created by its interface's).
// {D6192496-29EC-4584-BDB7-DC1A45C67129}
inline constexpr GUID IID_ICommInProcess = {0xD6192496, 0x29EC, 0x4584, {0xBD, 0xB7, 0xDC, 0x1A, 0x45, 0xC6, 0x71, 0x29}};
// {160AF117-CFB5-42E0-809F-C9BC27565266}
inline constexpr GUID IID_ICommInHost = {0x160AF117, 0xCFB5, 0x42E0, {0x80, 0x9F, 0xC9, 0xBC, 0x27, 0x56, 0x52, 0x66}};
// {1A4CB627-2866-4CE9-88C6-E8D53B7C7413}
inline constexpr GUID IID_IHubwireObject = {0x1A4CB627, 0x2866, 0x4CE9, {0x88, 0xC6, 0xE8, 0xD5, 0x3B, 0x7C, 0x74, 0x13}};
// {41B19F13-8BFF-4F53-9BC8-7C6C737F86B6}
inline constexpr GUID IID_ISendMessage = {0x41B19F13, 0x8BFF, 0x4F53, {0x9B, 0xC8, 0x7C, 0x6C, 0x73, 0x7F, 0x86, 0xB6}};
// {854055C3-1CF3-432D-ACC4-834C52FF0DC9}
inline constexpr GUID IID_IReceMessage = {0x854055C3, 0x1CF3, 0x432D, {0xAC, 0xC4, 0x83, 0x4C, 0x52, 0xFF, 0x0D, 0xC9}};
// {FBEB75A3-D0DC-4527-A61F-6895062BF36E}
inline constexpr GUID IID_IClientObject = {0xFBEB75A3, 0xD0DC, 0x4527, {0xA6, 0x1F, 0x68, 0x95, 0x06, 0x2B, 0xF3, 0x6E}};
// {66D03339-40B5-4EB8-AEBA-01D3F7EAD8B3}
inline constexpr GUID IID_IClientObjectManager = {0x66D03339, 0x40B5, 0x4EB8, {0xAE, 0xBA, 0x01, 0xD3, 0xF7, 0xEA, 0xD8, 0xB3}};
// {0DE3E95D-2DB6-4896-B1D7-F0CC5FB11282}
inline constexpr GUID IID_IPlexo = {0x0DE3E95D, 0x2DB6, 0x4896, {0xB1, 0xD7, 0xF0, 0xCC, 0x5F, 0xB1, 0x12, 0x82}};
// {A3AFE7D3-4D43-47DF-B493-BDA167DA7FD8}
inline constexpr GUID IID_IHubwire = {0xA3AFE7D3, 0x4D43, 0x47DF, {0xB4, 0x93, 0xBD, 0xA1, 0x67, 0xDA, 0x7F, 0xD8}};
// {04E3C9FF-C7E0-4A14-A448-D3DDA6BC320C}
inline constexpr GUID IID_IMessage = {0x04E3C9FF, 0xC7E0, 0x4A14, {0xA4, 0x48, 0xD3, 0xDD, 0xA6, 0xBC, 0x32, 0x0C}};
// {6966E385-DBFA-4131-A29E-D0E9464F3F53}
inline constexpr GUID IID_IPXClassFactory = {0x6966E385, 0xDBFA, 0x4131, {0xA2, 0x9E, 0xD0, 0xE9, 0x46, 0x4F, 0x3F, 0x53}};
// {AD9A9D12-FB8E-4DBA-8858-7B97A783F0B5}
inline constexpr GUID IID_ISrvClassFactory = {0xAD9A9D12, 0xFB8E, 0x4DBA, {0x88, 0x58, 0x7B, 0x97, 0xA7, 0x83, 0xF0, 0xB5}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {45A31EDA-8B75-4621-9B49-8C2F134E166D}
inline constexpr GUID IID_IMessageCallBack = {0x45A31EDA, 0x8B75, 0x4621, {0x9B, 0x49, 0x8C, 0x2F, 0x13, 0x4E, 0x16, 0x6D}};

// Implemented by the application: slot 3 receives a message; its result is
// the delivery result.
struct IMessageCallBack : IUnknown {
  virtual HRESULT OnMessage(IMessage* message) = 0;
};

struct IClientObjectManager;
struct IHubwireObject;

struct IClientObject : IUnknown {
  virtual HRESULT Bind(const st_Client_Info* record, IClientObjectManager* manager) = 0;  // 3
  virtual HRESULT GetRecord(st_Client_Info* out) = 0;                                   // 4
  virtual HRESULT SetCallback(intptr_t cookie, IUnknown* callback) = 0;                  // 5
  virtual IMessageCallBack* GetCallback() = 0;                                           // 6
  virtual HRESULT Send(int32_t id, int32_t mask, int32_t u2, const void* payload, int32_t length, int32_t u1) = 0;
  virtual HRESULT SendWithReply(int32_t id, int32_t mask, int32_t u2, const void* payload, int32_t length,
                                void** reply, int32_t* reply_length, int32_t u1) = 0;
  virtual HRESULT SendToGroup(int32_t mask, int32_t u2, const void* payload, int32_t length, int32_t u1) = 0;
  virtual HRESULT SendByQuery(const st_Client_Info* query, int32_t u2, const void* payload, int32_t length,
                              int32_t u1) = 0;
  virtual HRESULT SendToInstance(uint32_t stamp, int32_t u2, const void* payload, int32_t length, int32_t u1) = 0;
  virtual HRESULT SendToInstanceWithReply(uint32_t stamp, int32_t u2, const void* payload, int32_t length,
                                          void** reply, int32_t* reply_length, int32_t u1) = 0;
  virtual HRESULT SendMessage(IMessage* message) = 0;         // 13
  virtual HRESULT SendMessageToGroup(IMessage* message) = 0;  // 14
};

struct IClientObjectManager : IUnknown {
  virtual HRESULT Open(const char* name, const char* dir) = 0;  // 3
  virtual HRESULT Close() = 0;                                  // 4
  virtual IClientObjectNames* GetTable() = 0;                   // 5: no reference added
  virtual IHubwireObject* GetCenterObject() = 0;                // 6: no reference added
  virtual HRESULT SetCenterObject(IUnknown* object) = 0;        // 7: null withdraws it
  virtual IClientObject* CreateClient(int32_t id, int32_t mask, int32_t mode, uint32_t server_stamp, int32_t state,
                                      int32_t extra1, int32_t extra2) = 0;  // 8
  virtual HRESULT RemoveClient(IClientObject* client) = 0;                  // 9
  virtual HRESULT Send(IMessage* message, int32_t mode) = 0;                // 10
  virtual HRESULT Receive(IMessage* message) = 0;                           // 11
};

struct IHubwireObject : IUnknown {
  virtual HRESULT Start(const char* instance_key, IHubwireNamesManager* names, int32_t state) = 0;  // 3
  virtual HRESULT Stop() = 0;                                                                      // 4
  virtual HRESULT Deliver(IMessage* message) = 0;                                                  // 5
};

// Delivers one message to a client of this process: its callback's result,
// E_FAIL without target client or callback.
struct ICommInProcess : IUnknown {
  virtual HRESULT Send(IMessage* message) = 0;  // 3
};

// Delivers one message to a client of another process over its endpoint.
struct ICommInHost : IUnknown {
  virtual HRESULT Send(IMessage* message) = 0;                   // 3
  virtual HRESULT Rebind(const st_Server_Info* server) = 0;      // 4: 0 or -9
  virtual HRESULT SetNamesManager(IHubwireNamesManager* m) = 0;  // 5: null withdraws it
};

struct IHubwire : IUnknown {
  virtual HRESULT Init(const char* name, const char* dir) = 0;  // 3
  virtual HRESULT Uninit() = 0;                                 // 4
  virtual HRESULT Start(int32_t flags) = 0;                     // 5
  virtual HRESULT Stop() = 0;                                   // 6
  virtual HRESULT GetKey(int32_t* out) = 0;                     // 7
  virtual IHubwireNamesManager* GetNamesManager() = 0;          // 8: no reference added
  virtual IClientObjectManager* GetClientManager() = 0;         // 9: no reference added
  virtual IClientObject* CreateClient(int32_t id, int32_t mask, IUnknown* callback, int32_t mode) = 0;  // 10
  virtual IClientObject* CreateClientEx(int32_t id, int32_t mask, IUnknown* callback, int32_t extra1,
                                        int32_t extra2, intptr_t cookie, int32_t mode) = 0;  // 11
  virtual HRESULT RemoveClient(IClientObject* client) = 0;                                 // 12
  virtual HRESULT FirstSlot(int32_t* index) = 0;                                           // 13
  virtual HRESULT NextSlot(int32_t* index) = 0;                                            // 14
  virtual HRESULT ReadSlot(int32_t index, st_Client_Info* out) = 0;                        // 15
  // 16, 17: 0 when the slot's record matches `query` (client rule), 1
  // otherwise or at the end of the table.
  virtual HRESULT FindFirstClient(int32_t* index, const st_Client_Info* query) = 0;
  virtual HRESULT FindNextClient(int32_t* index, const st_Client_Info* query) = 0;
  virtual void* Alloc(int32_t size) = 0;  // 18
  virtual int32_t Free(void* p) = 0;      // 19
};

// Object form of the exports.
struct IPlexo : IUnknown {
  virtual IHubwire* Initialize(const char* name, const char* dir, int32_t flags) = 0;  // 3
  virtual int32_t Uninitialize(IHubwire* center) = 0;                                 // 4
  virtual void* Alloc(int32_t size) = 0;                                              // 5
  virtual int32_t Free(void* p) = 0;                                                  // 6
};

// The factory's primary interface (answers IUnknown and ISrvClassFactory).
struct ISrvClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;  // 3
  virtual HRESULT LockServer(int32_t lock) = 0;                                      // 4
  virtual HRESULT Initialize(int32_t flag) = 0;                                      // 5
};

// Its secondary interface (answers IPXClassFactory and IClassFactory): the
// class registry.
struct IPXClassFactory : IUnknown {
  // 3: a new object of the registered class `iid` (count 1); 87 for a null
  // `out`, E_NOINTERFACE for an identifier outside the registry.
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;  // 4
  virtual GUID GetEntry(int32_t index) = 0;      // 5: all zero past the end
  virtual int32_t GetCount() = 0;                // 6: 13
};
