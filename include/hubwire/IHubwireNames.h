// Call hub name tables: the server table (one record per process and call
// centre) and the client table (one record per client object), kept in
// shared memory that every process of the user opening the same call centre
// with the same directory prefix maps; the names manager that owns this
// process's server record; IServer, a copy of one server record.
//
// Thread contract: any thread of any process. Each table's Lock mutex
// serialises record operations across processes (it is recursive, so a caller
// may hold Lock around several operations). No operation waits for one
// table's mutex while holding another's.
// Ownership: FindServer returns an IServer with one reference for the caller.
//
// Record layouts are a contract with every process mapping the tables: all
// fields are 32-bit little-endian; a test pins each offset.
#pragma once

#include <cstdint>

#include "hubwire/Unknown.h"

// One record per process and call centre (92 bytes).
struct st_Server_Info {
  int32_t size;          // 0: 92
  int32_t match_flags;   // 4: mask when used as a query; stored records carry 0x40
  int32_t state;         // 8: flags of PX_InitializeCallCenter; 2 = endpoint open
  int32_t pid;           // 12: owner process
  int32_t key;           // 16: call-centre key
  int32_t generation;    // 20: always 1
  uint32_t stamp;        // 24: non-zero, renewed at every insertion or update
  char instance_key[64]; // 28: "1_<pid>_<start hi>_<start lo>", NUL-terminated
};
static_assert(sizeof(st_Server_Info) == 92);

// One record per client object (180 bytes).
struct st_Client_Info {
  int32_t size;          // 0: 180
  int32_t match_flags;   // 4: 0x1C03 (mode 1) or 0x1C08; mask when used as a query
  int32_t state;         // 8: the owning process's server state word
  int32_t id;            // 12: client id chosen by the application
  int32_t mask;          // 16: group bits
  int32_t key;           // 20: call-centre key
  uint32_t stamp;        // 24: non-zero, names this client instance
  uint32_t server_stamp; // 28: stamp of the owner's server record
  int32_t thread_id;     // 32: creating thread
  int32_t pid;           // 36: owner process
  int32_t session_id;    // 40: 0 here (no terminal sessions)
  int32_t reserved[4];   // 44: zero; reserved[0] is matched by flag 0x100
  // 60: 56 bytes, zero on the desktop. Here bytes 60..67 hold the owner's
  // start time (milliseconds since boot, 64-bit little-endian), so that a
  // process that took over a dead owner's pid does not keep its records alive.
  uint8_t reserved2[56];
  uint8_t reserved3[64]; // 116: zero
};
static_assert(sizeof(st_Client_Info) == 180);

// Match flags of server queries.
enum : int32_t {
  kServerMatchState = 0x4,       // state word has the 2 bit
  kServerMatchStamp = 0x10,
  kServerMatchPid = 0x40,
  kServerMatchKey = 0x1000,
  kServerMatchGeneration = 0x2000,
};
// Match flags of client queries.
enum : int32_t {
  kClientMatchId = 0x1,
  kClientMatchMask = 0x2,
  kClientMatchState = 0x4,
  kClientMatchStamp = 0x8,
  kClientMatchServerStamp = 0x10,
  kClientMatchPid = 0x40,
  kClientMatchSession = 0x80,
  kClientMatchReserved = 0x100,
};

// Results of table operations besides 0.
enum : HRESULT {
  kHubExists = -1,           // Insert met a live matching record (copied back)
  kHubServerTableFull = -2,  // and no dead record could be purged
  kHubClientTableFull = -3,
  kHubNoRegion = -4,         // the shared region could not be had
  kHubNoMutex = -5,          // a mutex could not be made (name too long, refused)
};

// {503FFDE3-C990-4D66-B5EC-716AA57194EE}
inline constexpr GUID IID_IHubwireNames = {0x503FFDE3, 0xC990, 0x4D66, {0xB5, 0xEC, 0x71, 0x6A, 0xA5, 0x71, 0x94, 0xEE}};
// {A1E0780D-BF48-44ED-9065-27BC15DB6608}
inline constexpr GUID IID_IClientObjectNames = {0xA1E0780D, 0xBF48, 0x44ED, {0x90, 0x65, 0x27, 0xBC, 0x15, 0xDB, 0x66, 0x08}};
// {19386124-A28F-43D6-9B8F-1BD4B0BA445A}
inline constexpr GUID IID_IServer = {0x19386124, 0xA28F, 0x43D6, {0x9B, 0x8F, 0x1B, 0xD4, 0xB0, 0xBA, 0x44, 0x5A}};
// {E4271AFF-8BEC-4DE9-B35B-6469DD68B482}
inline constexpr GUID IID_IHubwireNamesManager = {0xE4271AFF, 0x8BEC, 0x4DE9, {0xB3, 0x5B, 0x64, 0x69, 0xDD, 0x68, 0xB4, 0x82}};

// The slots shared by both tables; Record is st_Server_Info or st_Client_Info.
template <typename Record>
struct IMapTable : IUnknown {
  // 3: 0, kHubNoMutex or kHubNoRegion.
  virtual HRESULT Open(const char* table_name) = 0;
  // 4: closes both mutexes and the region; 0.
  virtual HRESULT Close() = 0;
  virtual HRESULT Reserved() = 0;  // 5: 0
  virtual HRESULT Lock() = 0;      // 6: 0
  virtual HRESULT Unlock() = 0;    // 7: 0
  // 8: 0 and the first matching record copied over the query, or 1.
  virtual HRESULT Find(Record* query_in_record_out) = 0;
  // 9: see the names manager and client-object manager for the rules.
  virtual HRESULT Insert(Record* record, int update) = 0;
  // 10: clears the first matching slot; 0.
  virtual HRESULT Remove(const Record* query) = 0;
  // 11: first used slot (no liveness test); 1 and -1 when there is none.
  virtual HRESULT FirstSlot(int32_t* index) = 0;
  // 12: next used slot after *index whose owner lives, purging dead ones on
  // the way; 1 and -1 at the end (also for an index outside the table).
  virtual HRESULT NextSlot(int32_t* index) = 0;
  // 13: copies the record of a slot; 1 (and a zeroed record) for -1 or any
  // index outside the table.
  virtual HRESULT ReadSlot(int32_t index, Record* out) = 0;
};

struct IHubwireNames : IMapTable<st_Server_Info> {};
struct IClientObjectNames : IMapTable<st_Client_Info> {};

struct IServer : IUnknown {
  virtual HRESULT Set(const st_Server_Info* record) = 0;  // 3: 0
  virtual HRESULT Get(st_Server_Info* record) = 0;        // 4: 0
};

struct IHubwireNamesManager : IUnknown {
  // 3: the server record of the client record's process (pid and server
  // stamp), with one reference for the caller; null when none.
  virtual IServer* FindServer(const st_Client_Info* client) = 0;
  // 4: opens the server table "<dir><name>_s1.dat" and inserts (or renews)
  // this process's record; 0 or the failure.
  virtual HRESULT Register(const char* name, const char* dir, int32_t state) = 0;
  // 5: removes this process's record and closes the table.
  virtual HRESULT Unregister() = 0;
  // 6: at most min(length, 64) - 1 characters and a NUL; E_INVALIDARG for a
  // null buffer or a length <= 0, 1 when not registered.
  virtual HRESULT GetInstanceKey(char* buffer, int32_t length) = 0;
  virtual HRESULT GetRecord(st_Server_Info* out) = 0;  // 7
  virtual HRESULT GetStamp(uint32_t* out) = 0;         // 8
  virtual HRESULT GetState(int32_t* out) = 0;          // 9
};
