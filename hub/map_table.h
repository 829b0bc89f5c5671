// CMapTable: one name table in a shared region (bitmap of B bytes, then C
// records of R bytes), guarded by its Lock mutex, created under its Open
// mutex. CHubwireNames is the server table, CClientObjectNames the client
// table.
//
// Thread contract: any thread of any process (see IHubwireNames.h).
//
// Every byte of the region may have been written by any process of the user
// (or by one killed half-way), so nothing read from it is trusted: indices are
// ours, lengths and texts are bounded, and a lock that comes back abandoned is
// followed by a check that zeroes free slots and drops records of the wrong
// size. Records are written before their bit is set and zeroed after it is
// cleared, so a writer killed in between leaves no used slot with half a
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hub/object_model.h"
#include "hubwire/IHubwireNames.h"
#include "platform/named_mutex.h"
#include "platform/shared_region.h"

namespace hubwire {

// Names derived from a table name ("<dir><NAME>_s1.dat").
std::string TableRegionName(const std::string& table_name);
// "" when the joined name is longer than 250 characters (refused).
std::string TableMutexName(bool server, bool lock, const std::string& table_name);
// "1_<pid>_<start hi>_<start lo>" of this process.
std::string ProcessInstanceKey();
// Whether the owner of a record is alive (pid and start time).
bool ServerOwnerAlive(const st_Server_Info& r);
bool ClientOwnerAlive(const st_Client_Info& r);
bool ServerMatches(const st_Server_Info& query, const st_Server_Info& r);
// Reads only the fields of `r` before reserved2 (table walks copy no more).
bool ClientMatches(const st_Client_Info& query, const st_Client_Info& r);
// While one lives on a thread, the owner checks of that thread ask after
// each (pid, start time) once: a table walk checks every record, and many
// records share a process. A memo for routing a message also believes an
// owner seen alive within the last kAliveReuseMs without asking the kernel:
// a delivery to one that died since fails, and that failure purges it.
class LivenessMemo {
 public:
  explicit LivenessMemo(bool for_routing = false);
  ~LivenessMemo();
  LivenessMemo(const LivenessMemo&) = delete;
  LivenessMemo& operator=(const LivenessMemo&) = delete;
  // The remembered answer, or -1.
  static int Lookup(int64_t pid, uint64_t start);
  // Whether the innermost memo of this thread is one for routing.
  static bool ForRouting();
  static void Remember(int64_t pid, uint64_t start, bool alive);

 private:
  LivenessMemo* outer_;
  bool for_routing_;
  struct Entry {
    int64_t pid;
    uint64_t start;
    bool alive;
  };
  Entry entries_[16];
  int count_ = 0;
};
// Start time stored in a client record's reserved bytes (offset 60).
void SetClientStartTime(st_Client_Info* r, uint64_t start_time_ms);
uint64_t ClientStartTime(const st_Client_Info& r);

// The table logic over raw records; the two classes below give it types.
class MapTableCore {
 public:
  MapTableCore(bool server, size_t record_size, int capacity);
  ~MapTableCore();

  HRESULT Open(const char* table_name);
  HRESULT Close();
  HRESULT Lock();
  HRESULT Unlock();
  HRESULT Find(void* query_in_record_out);
  HRESULT InsertServer(st_Server_Info* record, bool update);
  HRESULT InsertClient(st_Client_Info* record);
  HRESULT Remove(const void* query);
  HRESULT FirstSlot(int32_t* index);
  HRESULT NextSlot(int32_t* index);
  HRESULT ReadSlot(int32_t index, void* out);
  // Hands `sink` each record matching `query` whose owner is alive (the
  // table's bytes, record_size of them, under one hold of the Lock mutex:
  // the sink must only copy them); a matching record of a
  // dead owner is cleared. Only matching records are asked after, so a send
  // to one client checks one process, not every process in the table.
  // 1 when the table is not open.
  HRESULT LiveMatches(const void* query, void (*sink)(void* context, const void* record), void* context);

  // How many times a lock of this object found the previous owner dead (the
  // table was then checked and repaired).
  int abandoned_locks() const { return abandoned_locks_; }
  const std::string& instance_key() const { return instance_key_; }
  size_t region_size() const { return bitmap_bytes_ + record_size_ * static_cast<size_t>(capacity_); }

 private:
  class Guard;
  bool LockTable();  // false when not open
  void UnlockTable();
  void CheckAfterAbandon();
  bool Used(int i) const;
  void SetUsed(int i, bool used);
  uint8_t* RecordAt(int i) const;
  bool Matches(const void* query, const uint8_t* record) const;
  bool Alive(const uint8_t* record) const;
  void Store(int i, const void* record);  // record first, then the bit
  void Clear(int i);                      // bit first, then the record
  // Calls f(i) for the used slots from `from` on, in index order, until it
  // returns true; that slot, or -1. f may clear the slot it is given.
  template <typename F>
  int ForUsed(int from, F&& f) const;
  int LowestFree() const;
  int PurgeDead();
  uint32_t NewStamp() const;

  const bool server_;
  const size_t record_size_;
  const int capacity_;
  const size_t bitmap_bytes_;
  qv::platform::SharedRegion region_;
  qv::platform::NamedMutex lock_, open_;
  std::string lock_name_, open_name_;
  std::string instance_key_;
  int abandoned_locks_ = 0;
};

template <typename Interface, typename Record, int kCapacity, const GUID& kIid>
class CMapTable : public CUnknownImp<Interface, kIid> {
 public:
  static constexpr bool kServer = sizeof(Record) == sizeof(st_Server_Info);
  CMapTable() : core_(kServer, sizeof(Record), kCapacity) {}

  HRESULT Open(const char* table_name) override { return core_.Open(table_name); }
  HRESULT Close() override { return core_.Close(); }
  HRESULT Reserved() override { return 0; }
  HRESULT Lock() override { return core_.Lock(); }
  HRESULT Unlock() override { return core_.Unlock(); }
  HRESULT Find(Record* query_in_record_out) override { return core_.Find(query_in_record_out); }
  HRESULT Insert(Record* record, int update) override {
    if constexpr (kServer) {
      return core_.InsertServer(record, update != 0);
    } else {
      return core_.InsertClient(record);
    }
  }
  HRESULT Remove(const Record* query) override { return core_.Remove(query); }
  HRESULT FirstSlot(int32_t* index) override { return core_.FirstSlot(index); }
  HRESULT NextSlot(int32_t* index) override { return core_.NextSlot(index); }
  HRESULT ReadSlot(int32_t index, Record* out) override { return core_.ReadSlot(index, out); }

  HRESULT LiveMatches(const Record& query, std::vector<Record>* out) {
    out->clear();
    auto append = [](void* context, const void* record) {
      auto* v = static_cast<std::vector<Record>*>(context);
      std::memcpy(&v->emplace_back(), record, sizeof(Record));
    };
    return core_.LiveMatches(&query, append, out);
  }

  MapTableCore& core() { return core_; }

 private:
  MapTableCore core_;
};

using CHubwireNames = CMapTable<IHubwireNames, st_Server_Info, 0x80, IID_IHubwireNames>;
using CClientObjectNames = CMapTable<IClientObjectNames, st_Client_Info, 0x200, IID_IClientObjectNames>;

class CServer : public CUnknownImp<IServer, IID_IServer> {
 public:
  HRESULT Set(const st_Server_Info* record) override;
  HRESULT Get(st_Server_Info* record) override;

 private:
  st_Server_Info record_{};
};

class CHubwireNamesManager : public CUnknownImp<IHubwireNamesManager, IID_IHubwireNamesManager> {
 public:
  ~CHubwireNamesManager() override;
  IServer* FindServer(const st_Client_Info* client) override;
  HRESULT Register(const char* name, const char* dir, int32_t state) override;
  HRESULT Unregister() override;
  HRESULT GetInstanceKey(char* buffer, int32_t length) override;
  HRESULT GetRecord(st_Server_Info* out) override;
  HRESULT GetStamp(uint32_t* out) override;
  HRESULT GetState(int32_t* out) override;

  CHubwireNames* table() { return table_; }

 private:
  CHubwireNames* table_ = nullptr;
  IServer* server_ = nullptr;
};

// "<dir><name>_s1.dat" / "<dir><name>_c1.dat".
std::string ServerTableName(const char* dir, const char* name);
std::string ClientTableName(const char* dir, const char* name);

}  // namespace hubwire
