/*
 * Keeps fixed-capacity name tables in a shared memory region that several processes map: a bitmap
 * of used slots, then fixed-size server or client records, guarded by a named Lock mutex and
 * created under a named Open mutex. MapTableCore does the raw work: each public operation takes
 * the Lock mutex through Guard, walks the used bits with ForUsed, compares records with
 * ServerMatches or ClientMatches and checks owners with ServerOwnerAlive or ClientOwnerAlive,
 * clearing records whose process is gone. Owner checks consult a per-thread LivenessMemo stack
 * first. CHubwireNamesManager registers this process in the server table and keeps a CServer copy
 * of its record.
 */
#include "hub/map_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/append_file.h"
#include "platform/little_endian.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"

namespace hubwire {
namespace {

using qv::platform::LockResult;

// Maps space, slash, colon and backslash to an underscore and lower-case ASCII letters to upper
// case; every other byte is kept.
char Sanitized(char c) {
  if (c == ' ' || c == '/' || c == ':' || c == '\\') return '_';
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

// Example: "/qv/a:b_s1.dat" becomes "_QV_A_B_S1.DAT".
std::string SanitizedUpper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = Sanitized(c);
  return out;
}

// A failed region creation is noted in px_error.txt of the runtime folder.
void LogRegionFailure(int error) {
  // Stays empty when localtime_r fails, so date and time stay empty too and the line starts with
  // "[ ]".
  char when[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) != nullptr) std::strftime(when, sizeof when, "%m/%d/%y %H:%M:%S", &tm);
  char date[16] = "", time[16] = "";
  // Splits the formatted stamp at its space, each half bounded to 15 characters to fit its buffer.
  std::sscanf(when, "%15s %15s", date, time);
  char message[128];
  std::snprintf(message, sizeof message, "Failed in call to CreateFileMapping, GetLastError returned %d", error);
  std::fprintf(stderr, "%s\n", message);
  std::string dir = qv::platform::RuntimeDir();
  // Without a runtime folder the failure only reaches standard error.
  if (dir.empty()) return;
  std::string line = std::string("[") + date + " " + time + "] " + message + "\r\n";  // a text-mode line
  qv::platform::AppendFile file;
  if (file.Open(dir + "px_error.txt")) file.Write(line);
}

// Mixes a 64-bit seed through an add, xor-shifts and multiplies, so consecutive seeds from
// NewStamp and the fallback key give unrelated values.
uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

// --- names and identity ------------------------------------------------------

std::string TableRegionName(const std::string& table_name) { return SanitizedUpper(table_name); }

// Both side prefixes plus either part come to 21 characters, so a table name longer than 229
// characters is refused with an empty string.
std::string TableMutexName(bool server, bool lock, const std::string& table_name) {
  std::string joined = std::string(server ? "px_server_table_" : "px_client_table_") + (lock ? "Lock_" : "Open_") +
                       table_name;
  if (joined.size() > 250) return {};
  return SanitizedUpper(joined);
}

std::string ProcessInstanceKey() {
  int32_t pid = static_cast<int32_t>(qv::platform::CurrentProcessId());
  uint64_t start = qv::platform::ProcessStartTime(pid);
  char key[64];
  // Example: pid 4242 with start time 0x0000000500000007 gives "1_4242_5_7"; a low half at or
  // above 0x80000000 prints as a negative number.
  if (start != 0) {
    std::snprintf(key, sizeof key, "%d_%d_%d_%d", 1, pid, static_cast<int32_t>(start >> 32),
                  static_cast<int32_t>(start & 0xFFFFFFFFu));
  } else {
    // Without a start time a nonzero 31-bit value is drawn once per process, seeded from the
    // steady clock, and every later call reuses it.
    static const int32_t random = [] {
      int32_t v = 0;
      for (uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
           v == 0; ++seed) {
        v = static_cast<int32_t>(SplitMix(seed) & 0x7FFFFFFF);
      }
      return v;
    }();
    std::snprintf(key, sizeof key, "%d_%d_%d", 1, pid, random);
  }
  return key;
}

// Every send walks the table and asks after each matching owner: a process
// seen alive is believed for this long, by walks while its pid exists and by
// routing without asking at all. A dead one taken for alive is then found by
// its refused endpoint, which purges it.
constexpr int kAliveReuseMs = 100;

namespace {
// Innermost LivenessMemo alive on this thread, or null; each memo keeps the one it replaced in
// outer_.
thread_local LivenessMemo* t_memo = nullptr;

// A pair the thread's memo already knows is answered from it; otherwise a routing memo asks
// ProcessRecentlyAlive and any other case ProcessAliveSinceCached, and the answer is remembered.
bool OwnerAlive(int64_t pid, uint64_t start) {
  int known = LivenessMemo::Lookup(pid, start);
  if (known >= 0) return known == 1;
  bool alive = LivenessMemo::ForRouting() ? qv::platform::ProcessRecentlyAlive(pid, start, kAliveReuseMs)
                                          : qv::platform::ProcessAliveSinceCached(pid, start, kAliveReuseMs);
  LivenessMemo::Remember(pid, start, alive);
  return alive;
}
}  // namespace

// Pushes this memo on the thread's stack; since the destructor restores outer_ unconditionally,
// memos must end on their thread in reverse order of creation.
LivenessMemo::LivenessMemo(bool for_routing) : outer_(t_memo), for_routing_(for_routing) { t_memo = this; }
LivenessMemo::~LivenessMemo() { t_memo = outer_; }

bool LivenessMemo::ForRouting() { return t_memo != nullptr && t_memo->for_routing_; }

// 1 or 0 for a remembered pair, -1 when no memo is active or the pair is unknown; a linear search
// over at most 16 entries.
int LivenessMemo::Lookup(int64_t pid, uint64_t start) {
  if (t_memo == nullptr) return -1;
  for (int i = 0; i < t_memo->count_; ++i) {
    const Entry& e = t_memo->entries_[i];
    if (e.pid == pid && e.start == start) return e.alive ? 1 : 0;
  }
  return -1;
}

// Fills entries 0 to 15 in order; once count_ reaches 16 it stays there and each further answer is
// written into entry 0.
void LivenessMemo::Remember(int64_t pid, uint64_t start, bool alive) {
  if (t_memo == nullptr) return;
  LivenessMemo& m = *t_memo;
  m.entries_[m.count_ % 16] = Entry{pid, start, alive};
  if (m.count_ < 16) ++m.count_;
}

bool ServerOwnerAlive(const st_Server_Info& r) {
  if (r.pid <= 0) return false;
  // The key is any process's bytes: bounded, and it must name the same pid.
  size_t len = strnlen(r.instance_key, sizeof r.instance_key);
  if (len == sizeof r.instance_key) return false;
  int one = 0, pid = 0, hi = 0, lo = 0;
  char tail = 0;
  // The trailing %c catches anything after the fourth number: "1_42_0_9" gives 4, "1_42_0_9x"
  // gives 5 and is refused, a three-number key gives 3; if parsing stops early pid stays 0, which
  // never equals a positive r.pid.
  int n = std::sscanf(r.instance_key, "%d_%d_%d_%d%c", &one, &pid, &hi, &lo, &tail);
  if (one != 1 || pid != r.pid) return false;
  if (n == 4) {
    // The halves go through uint32_t so a negative printed half regains its bits: lo printed as -1
    // restores 0xFFFFFFFF.
    uint64_t start = (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
    return OwnerAlive(r.pid, start);
  }
  if (n == 3) return qv::platform::ProcessAliveSince(r.pid, 0);  // key without a start time
  return false;
}

// Eight little-endian bytes at reserved2, so every process reads the same value back through
// ClientStartTime.
void SetClientStartTime(st_Client_Info* r, uint64_t start_time_ms) {
  qv::platform::StoreLe64(r->reserved2, start_time_ms);
}

uint64_t ClientStartTime(const st_Client_Info& r) {
  return qv::platform::LoadLe64(r.reserved2);
}

// A pid of zero or below counts as dead without any process lookup.
bool ClientOwnerAlive(const st_Client_Info& r) {
  return r.pid > 0 && OwnerAlive(r.pid, ClientStartTime(r));
}

bool ServerMatches(const st_Server_Info& q, const st_Server_Info& r) {
  const int32_t f = q.match_flags;
  // With the state flag, only records whose state has the 2 bit set match, whatever the query's
  // own state.
  if ((f & kServerMatchState) && !(r.state & 2)) return false;
  if ((f & kServerMatchPid) && r.pid != q.pid) return false;
  if ((f & kServerMatchStamp) && r.stamp != q.stamp) return false;
  if ((f & kServerMatchKey) && r.key != q.key) return false;
  if ((f & kServerMatchGeneration) && r.generation != q.generation) return false;
  return true;
}

// Each flag in the query's match_flags adds one comparison; a query without flags matches every
// record.
bool ClientMatches(const st_Client_Info& q, const st_Client_Info& r) {
  const int32_t f = q.match_flags;
  bool skip_mask = false;
  // An id of -1 accepts any id, and then a record whose mask is 0 passes whatever the mask flag
  // says.
  if (q.id == -1) {
    skip_mask = r.mask == 0;
  } else if ((f & kClientMatchId) && r.id != q.id) {
    return false;
  }
  // Masks match when equal or sharing a bit: a query mask of 0x30 accepts 0x10 but not 0x0C.
  if (!skip_mask && (f & kClientMatchMask) && r.mask != q.mask && (r.mask & q.mask) == 0) return false;
  if ((f & kClientMatchState) && !(r.state & 2)) return false;
  if ((f & kClientMatchStamp) && r.stamp != q.stamp) return false;
  if ((f & kClientMatchServerStamp) && r.server_stamp != q.server_stamp) return false;
  if ((f & kClientMatchPid) && r.pid != q.pid) return false;
  if ((f & kClientMatchSession) && r.session_id != q.session_id) return false;
  if ((f & kClientMatchReserved) && r.reserved[0] != q.reserved[0]) return false;
  return true;
}

// A null dir or name counts as empty: ServerTableName(nullptr, "QVMU") is "QVMU_s1.dat".
std::string ServerTableName(const char* dir, const char* name) {
  return std::string(dir ? dir : "") + (name ? name : "") + "_s1.dat";
}
std::string ClientTableName(const char* dir, const char* name) {
  return std::string(dir ? dir : "") + (name ? name : "") + "_c1.dat";
}

// --- MapTableCore ---------------------------------------------------------------

// Holds the table's Lock mutex for one operation.
class MapTableCore::Guard {
 public:
  // ok_ is false when the region is closed or the lock failed, and the destructor then unlocks
  // nothing.
  explicit Guard(MapTableCore* t) : t_(t), ok_(t->LockTable()) {}
  ~Guard() {
    if (ok_) t_->UnlockTable();
  }
  explicit operator bool() const { return ok_; }

 private:
  MapTableCore* t_;
  bool ok_;
};

// One bit per slot: 128 slots give 16 bitmap bytes, 512 give 64; scans cover capacity / 32 whole
// words.
MapTableCore::MapTableCore(bool server, size_t record_size, int capacity)
    : server_(server), record_size_(record_size), capacity_(capacity), bitmap_bytes_(static_cast<size_t>(capacity) / 8) {}

MapTableCore::~MapTableCore() { Close(); }

// Only a server table needs the instance key, which InsertServer writes into each record it
// stores.
HRESULT MapTableCore::Open(const char* table_name) {
  if (table_name == nullptr) return kHubNoMutex;
  if (server_) instance_key_ = ProcessInstanceKey();
  const std::string table = table_name;
  std::string lock_name = TableMutexName(server_, true, table);
  std::string open_name = TableMutexName(server_, false, table);
  if (lock_name.empty() || open_name.empty()) {
    lock_.Close();
    open_.Close();
    return kHubNoMutex;
  }
  bool ok = true;
  // A mutex already open under the same name is kept, so reopening one table reuses both handles.
  if (!(lock_.IsOpen() && lock_name == lock_name_)) ok = lock_.Open(lock_name) == 0;
  if (ok && !(open_.IsOpen() && open_name == open_name_)) ok = open_.Open(open_name) == 0;
  if (!ok) {
    lock_.Close();
    open_.Close();
    lock_name_.clear();
    open_name_.clear();
    return kHubNoMutex;
  }
  lock_name_ = lock_name;
  open_name_ = open_name;
  // Creation of the region is serialized across processes by the Open mutex; when that lock fails
  // the mutexes stay open but the region does not.
  if (open_.Lock() == LockResult::kFailed) return kHubNoRegion;
  int rc = region_.Open(TableRegionName(table), region_size());
  open_.Unlock();
  if (rc != 0) {
    LogRegionFailure(rc);
    return kHubNoRegion;
  }
  return 0;
}

// Also runs from the destructor; afterwards every Guard fails because the region is closed.
HRESULT MapTableCore::Close() {
  lock_.Close();
  open_.Close();
  lock_name_.clear();
  open_name_.clear();
  region_.Close();
  return 0;
}

bool MapTableCore::LockTable() {
  if (!region_.IsOpen()) return false;
  LockResult r = lock_.Lock();
  if (r == LockResult::kFailed) return false;
  // The caller holds the lock even when abandoned, so the repair runs before the operation sees
  // any record.
  if (r == LockResult::kAbandoned) {
    ++abandoned_locks_;
    std::fprintf(stderr, "hubwire: the lock of table %s was abandoned by a dead owner; checking the table\n",
                 lock_name_.c_str());
    CheckAfterAbandon();
  }
  return true;
}

void MapTableCore::UnlockTable() { lock_.Unlock(); }

HRESULT MapTableCore::Lock() { return LockTable() ? 0 : 1; }
HRESULT MapTableCore::Unlock() {
  // LockTable never locks while the region is closed, so neither does this unlock.
  if (region_.IsOpen()) UnlockTable();
  return 0;
}

// Each record begins with its own int32 size: a used slot filled with 0x11 bytes reads 0x11111111,
// not 180, and is cleared.
void MapTableCore::CheckAfterAbandon() {
  for (int i = 0; i < capacity_; ++i) {
    uint8_t* rec = RecordAt(i);
    if (Used(i)) {
      int32_t size;
      std::memcpy(&size, rec, sizeof size);
      if (size != static_cast<int32_t>(record_size_)) Clear(i);
    } else {
      std::memset(rec, 0, record_size_);  // a free slot holds no half-written record
    }
  }
}

// Slot 37 is bit 5 of 32-bit word 1.
bool MapTableCore::Used(int i) const {
  const auto* words = static_cast<const uint32_t*>(region_.data());
  return (words[i / 32] >> (i % 32)) & 1u;
}

void MapTableCore::SetUsed(int i, bool used) {
  auto* words = static_cast<uint32_t*>(region_.data());
  if (used) {
    words[i / 32] |= 1u << (i % 32);
  } else {
    words[i / 32] &= ~(1u << (i % 32));
  }
}

// Records follow the bitmap: client slot 1 starts at 64 + 180 = 244.
uint8_t* MapTableCore::RecordAt(int i) const {
  return static_cast<uint8_t*>(region_.data()) + bitmap_bytes_ + static_cast<size_t>(i) * record_size_;
}

bool MapTableCore::Matches(const void* query, const uint8_t* record) const {
  if (server_) {
    st_Server_Info r;
    std::memcpy(&r, record, sizeof r);
    return ServerMatches(*static_cast<const st_Server_Info*>(query), r);
  }
  // Every field a query can match lies before the start time (offset 60): a
  // send walks the whole table, so only those bytes are copied out of it.
  st_Client_Info r;
  std::memcpy(&r, record, offsetof(st_Client_Info, reserved2));
  return ClientMatches(*static_cast<const st_Client_Info*>(query), r);
}

bool MapTableCore::Alive(const uint8_t* record) const {
  if (server_) {
    st_Server_Info r;
    std::memcpy(&r, record, sizeof r);
    return ServerOwnerAlive(r);
  }
  st_Client_Info r;
  std::memcpy(&r, record, sizeof r);
  return ClientOwnerAlive(r);
}

void MapTableCore::Store(int i, const void* record) {
  std::memcpy(RecordAt(i), record, record_size_);
  // The record is whole before its bit. Only a writer's death can cut in
  // here, and what a dead process stored stays stored: keeping the compiler
  // from reordering the two writes is all it takes.
  std::atomic_thread_fence(std::memory_order_release);
  SetUsed(i, true);
}

// With the bit gone first, a writer killed during the memset leaves a free slot with leftovers,
// which CheckAfterAbandon zeroes.
void MapTableCore::Clear(int i) {
  SetUsed(i, false);
  std::atomic_thread_fence(std::memory_order_release);
  std::memset(RecordAt(i), 0, record_size_);
}

template <typename F>
int MapTableCore::ForUsed(int from, F&& f) const {
  const auto* words = static_cast<const uint32_t*>(region_.data());
  for (int w = from / 32; w < capacity_ / 32; ++w) {
    uint32_t bits = words[w];
    // From 35 starts at word 1 with bits 0 to 2 masked off.
    if (w == from / 32) bits &= ~0u << (from % 32);
    while (bits != 0) {
      // Lowest remaining set bit first, then removed: bits 0b1010 visit slot w*32+1, then w*32+3.
      int i = w * 32 + std::countr_zero(bits);
      bits &= bits - 1;
      if (f(i)) return i;
    }
  }
  return -1;
}

int MapTableCore::LowestFree() const {
  const auto* words = static_cast<const uint32_t*>(region_.data());
  for (int w = 0; w < capacity_ / 32; ++w) {
    // The count of low one bits is the lowest free slot of the word: 0b0111 gives 3.
    if (words[w] != ~0u) return w * 32 + std::countr_one(words[w]);
  }
  return -1;
}

// The callback always returns false, so every used slot is checked; returns how many records of
// dead owners were cleared.
int MapTableCore::PurgeDead() {
  int purged = 0;
  ForUsed(0, [&](int i) {
    if (!Alive(RecordAt(i))) {
      Clear(i);
      ++purged;
    }
    return false;
  });
  return purged;
}

// Stamps are drawn under the Lock mutex and never repeat one in the table, so
// two records never share one.
uint32_t MapTableCore::NewStamp() const {
  // Fixed per process at the first call; counter is shared by all threads of the process.
  static const uint64_t base =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(qv::platform::CurrentProcessId()) << 40);
  static std::atomic<uint64_t> counter{0};
  const size_t stamp_offset = 24;  // the same in both record kinds
  for (;;) {
    uint64_t seed = base + counter.fetch_add(1, std::memory_order_relaxed);
    auto stamp = static_cast<uint32_t>(SplitMix(seed));
    // Zero is never handed out, and a stamp found in any used record is drawn again with the next
    // counter value.
    if (stamp == 0) continue;
    bool taken = ForUsed(0, [&](int i) {
                   uint32_t s;
                   std::memcpy(&s, RecordAt(i) + stamp_offset, sizeof s);
                   return s == stamp;
                 }) >= 0;
    if (!taken) return stamp;
  }
}

// Copies the first match in index order over the query; 1 when none matches, the table is closed
// or query is null.
HRESULT MapTableCore::Find(void* query) {
  Guard g(this);
  if (!g || query == nullptr) return 1;
  int i = ForUsed(0, [&](int i) { return Matches(query, RecordAt(i)); });
  if (i < 0) return 1;
  std::memcpy(query, RecordAt(i), record_size_);
  return 0;
}

HRESULT MapTableCore::InsertServer(st_Server_Info* record, bool update) {
  Guard g(this);
  if (!g || record == nullptr) return kHubNoRegion;
  // Owner liveness is not checked here: any match is replaced or reported.
  if (int i = ForUsed(0, [&](int i) { return Matches(record, RecordAt(i)); }); i >= 0) {
    if (!update) {
      std::memcpy(record, RecordAt(i), sizeof *record);
      return kHubExists;
    }
    record->stamp = NewStamp();
    std::snprintf(record->instance_key, sizeof record->instance_key, "%s", instance_key_.c_str());
    // Replaced in place: clear, then store, so a torn update is a free slot.
    Clear(i);
    Store(i, record);
    return 0;
  }
  int slot = LowestFree();
  // A full table is purged once; when no owner was dead it stays full, otherwise LowestFree now
  // finds a slot.
  if (slot < 0) {
    if (PurgeDead() == 0) return kHubServerTableFull;
    slot = LowestFree();
  }
  // Stamp and key land in the caller's record too, so it holds what was stored.
  record->stamp = NewStamp();
  std::snprintf(record->instance_key, sizeof record->instance_key, "%s", instance_key_.c_str());
  Store(slot, record);
  return 0;
}

HRESULT MapTableCore::InsertClient(st_Client_Info* record) {
  Guard g(this);
  if (!g || record == nullptr) return kHubNoRegion;
  // Dead matches are cleared on the way, so the first live match stops the walk.
  int live = ForUsed(0, [&](int i) {
    if (!Matches(record, RecordAt(i))) return false;
    if (Alive(RecordAt(i))) return true;
    Clear(i);  // a dead owner's record is purged and the walk goes on
    return false;
  });
  if (live >= 0) {
    std::memcpy(record, RecordAt(live), sizeof *record);
    return kHubExists;
  }
  int slot = LowestFree();
  // Unlike InsertServer, the free slot is searched again after the purge whether or not anything
  // was cleared.
  if (slot < 0) {
    PurgeDead();
    slot = LowestFree();
    if (slot < 0) return kHubClientTableFull;
  }
  // The caller's start time at reserved2 is stored as given; only the stamp is filled in.
  record->stamp = NewStamp();
  Store(slot, record);
  return 0;
}

// Clears only the first match, with no liveness check, and returns 0 in every case, even a closed
// table or null query.
HRESULT MapTableCore::Remove(const void* query) {
  Guard g(this);
  if (!g || query == nullptr) return 0;
  if (int i = ForUsed(0, [&](int i) { return Matches(query, RecordAt(i)); }); i >= 0) Clear(i);
  return 0;
}

// The lowest used slot, owner unchecked; index -1 and 1 when none is used or the table is closed.
HRESULT MapTableCore::FirstSlot(int32_t* index) {
  if (index == nullptr) return 1;
  *index = -1;
  Guard g(this);
  if (!g) return 1;
  *index = ForUsed(0, [](int) { return true; });
  return *index >= 0 ? 0 : 1;
}

// From -1 the walk starts at slot 0, clearing each dead owner met before the next live record.
HRESULT MapTableCore::NextSlot(int32_t* index) {
  if (index == nullptr) return 1;
  int32_t from = *index;
  *index = -1;
  if (from < -1 || from >= capacity_) return 1;
  Guard g(this);
  if (!g) return 1;
  // The last slot has no successor: from 511 on a client table returns 1 without walking.
  if (from + 1 >= capacity_) return 1;
  *index = ForUsed(from + 1, [&](int i) {
    if (Alive(RecordAt(i))) return true;
    Clear(i);  // its owner is gone
    return false;
  });
  return *index >= 0 ? 0 : 1;
}

HRESULT MapTableCore::LiveMatches(const void* query, void (*sink)(void* context, const void* record),
                                  void* context) {
  if (query == nullptr || sink == nullptr) return 1;
  Guard g(this);
  if (!g) return 1;
  ForUsed(0, [&](int i) {
    const uint8_t* record = RecordAt(i);
    if (!Matches(query, record)) return false;
    if (Alive(record)) {
      sink(context, record);
    } else {
      Clear(i);  // its owner is gone
    }
    return false;
  });
  return 0;
}

// Copies bytes whether or not the bit is set; a free slot reads zeros since Clear and
// CheckAfterAbandon zero it.
HRESULT MapTableCore::ReadSlot(int32_t index, void* out) {
  if (out == nullptr) return 1;
  if (index < 0 || index >= capacity_) {
    std::memset(out, 0, record_size_);
    return 1;
  }
  Guard g(this);
  if (!g) {
    std::memset(out, 0, record_size_);
    return 1;
  }
  std::memcpy(out, RecordAt(index), record_size_);
  return 0;
}

// --- CServer, CHubwireNamesManager ----------------------------------------------

HRESULT CServer::Set(const st_Server_Info* record) {
  // A null pointer is ignored and 0 still returned.
  if (record != nullptr) record_ = *record;
  return 0;
}

HRESULT CServer::Get(st_Server_Info* record) {
  if (record != nullptr) *record = record_;
  return 0;
}

CHubwireNamesManager::~CHubwireNamesManager() {
  if (server_ != nullptr) server_->Release();
  if (table_ != nullptr) table_->Release();
}

// Looks for the record with the client's pid and server_stamp; a hit comes back in a new CServer,
// a miss as null.
IServer* CHubwireNamesManager::FindServer(const st_Client_Info* client) {
  if (client == nullptr || table_ == nullptr) return nullptr;
  st_Server_Info q{};
  q.size = sizeof q;
  q.match_flags = kServerMatchPid | kServerMatchStamp;
  q.pid = client->pid;
  q.stamp = client->server_stamp;
  if (table_->Find(&q) != 0) return nullptr;
  auto* s = new CServer();
  s->Set(&q);
  return s;
}

HRESULT CHubwireNamesManager::Register(const char* name, const char* dir, int32_t state) {
  st_Server_Info r{};
  r.size = sizeof r;
  // Matching on pid alone lets a second Register by this process find and replace its own record.
  r.match_flags = kServerMatchPid;
  r.state = state;
  r.pid = static_cast<int32_t>(qv::platform::CurrentProcessId());
  r.key = CallCenterKey(name);
  r.generation = 1;
  // Created once and reused after a failed open or an Unregister.
  if (table_ == nullptr) table_ = new CHubwireNames();
  HRESULT rc = table_->Open(ServerTableName(dir, name).c_str());
  if (rc != 0) {
    table_->Close();
    return rc;
  }
  // Update 1 gives the record a new stamp and this process's instance key; r carries them back and
  // server_ keeps that copy.
  rc = table_->Insert(&r, 1);
  if (rc != 0) {
    table_->Close();
    return rc;
  }
  if (server_ == nullptr) server_ = new CServer();
  server_->Set(&r);
  return 0;
}

// The table object stays for a later Register.
HRESULT CHubwireNamesManager::Unregister() {
  if (table_ == nullptr) return 0;
  if (server_ != nullptr) {
    st_Server_Info q{};
    q.size = sizeof q;
    q.match_flags = kServerMatchPid;
    q.pid = static_cast<int32_t>(qv::platform::CurrentProcessId());
    table_->Remove(&q);
    server_->Release();
    server_ = nullptr;
  }
  return table_->Close();
}

HRESULT CHubwireNamesManager::GetInstanceKey(char* buffer, int32_t length) {
  // Emptied before the registration check, so an unregistered manager still leaves an empty
  // string.
  if (buffer == nullptr || length <= 0) return E_INVALIDARG;
  buffer[0] = '\0';
  if (server_ == nullptr) return 1;
  st_Server_Info r;
  server_->Get(&r);
  // Copies at most min(length, key size) - 1 characters and always ends with a NUL: length 5 gives
  // 4 characters, length 1 none.
  size_t n = std::min<size_t>(static_cast<size_t>(length), sizeof r.instance_key) - 1;
  n = strnlen(r.instance_key, n);
  std::memcpy(buffer, r.instance_key, n);
  buffer[n] = '\0';
  return 0;
}

HRESULT CHubwireNamesManager::GetRecord(st_Server_Info* out) {
  if (out == nullptr || server_ == nullptr) return 1;
  return server_->Get(out);
}

HRESULT CHubwireNamesManager::GetStamp(uint32_t* out) {
  st_Server_Info r;
  if (out == nullptr || GetRecord(&r) != 0) return 1;
  *out = r.stamp;
  return 0;
}

HRESULT CHubwireNamesManager::GetState(int32_t* out) {
  st_Server_Info r;
  if (out == nullptr || GetRecord(&r) != 0) return 1;
  *out = r.state;
  return 0;
}

// --- call-centre key ---------------------------------------------------------

NormalizedName NormalizeName(const char* name) {
  // Stops at the first NUL or eighth byte; unused bytes stay zero, so "ab" gives "AB" then zeros.
  NormalizedName n{};
  for (int i = 0; name != nullptr && i < 8 && name[i] != '\0'; ++i) {
    char c = name[i];
    n.bytes[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return n;
}

// Only the first four bytes count, read as two little-endian signed 16-bit words summed into the
// high half: "QVMU" gives 0x5651 + 0x554D = 0xAB9E, hence 0xAB9E0000, and the low 16 bits are
// always zero.
int32_t CallCenterKey(const char* name) {
  NormalizedName n = NormalizeName(name);
  auto word = [&](int i) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(n.bytes[i])) |
                                static_cast<uint16_t>(static_cast<uint8_t>(n.bytes[i + 1])) << 8);
  };
  uint32_t sum = static_cast<uint32_t>(static_cast<int32_t>(word(0)) + static_cast<int32_t>(word(2)));
  return static_cast<int32_t>(sum << 16);
}

}  // namespace hubwire
