/*
 * Checks the name tables against their shared bytes: pinned record offsets, call-centre keys,
 * stamp uniqueness across processes, purging of dead owners, refusal when full, bounds on indices
 * and lengths, rejection of forged records and repair after a killed lock holder. RawTable maps
 * the same region another process would, so tests read and write slots and bitmap bits directly.
 * Forked children hold records or the lock and are killed to make them stale; pipes order the two
 * sides, a child writing a byte when its work is done and the parent waiting for it with ReadByte.
 */
#include "hub/map_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "platform/shared_region.h"
#include "testing/platform/child_sync.h"

namespace hubwire {
namespace {

using qv::testing::ReadByte;
using qv::testing::UniqueName;

// As region_size() computes them: 16 bitmap bytes then 128 records of 92, and 64 bitmap bytes then
// 512 records of 180.
constexpr size_t kServerRegion = 16 + 128 * 92;
constexpr size_t kClientRegion = 64 + 512 * 180;

// A directory prefix of this test's own: tables of different tests never meet.
std::string Prefix(const char* what) { return "/qvtest/" + UniqueName(what) + "/"; }

// A raw view of a table's region, as another process would map it.
struct RawTable {
  qv::platform::SharedRegion region;
  // Same derived name and size, so this view sees the very bytes MapTableCore uses.
  RawTable(const std::string& table, size_t size) { EXPECT_EQ(region.Open(TableRegionName(table), size), 0); }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(region.data()); }
  uint8_t* bytes() { return static_cast<uint8_t*>(region.data()); }
  int32_t I32(size_t offset) const {
    int32_t v;
    std::memcpy(&v, bytes() + offset, 4);
    return v;
  }
  // Byte-wise view; on a little-endian host byte i / 8 bit i % 8 is the bit the core finds in word
  // i / 32.
  bool Bit(int i) const { return (bytes()[i / 8] >> (i % 8)) & 1; }
  void SetBit(int i) { bytes()[i / 8] |= static_cast<uint8_t>(1u << (i % 8)); }
};

st_Client_Info ClientRecord(int32_t id, int32_t mask) {
  st_Client_Info r{};
  r.size = sizeof r;
  r.match_flags = 0x1C08;
  r.state = 3;
  r.id = id;
  r.mask = mask;
  r.key = CallCenterKey("QVMU");
  r.thread_id = static_cast<int32_t>(::gettid());
  r.pid = ::getpid();
  // The real start time makes ClientOwnerAlive see this process as a live owner.
  SetClientStartTime(&r, qv::platform::ProcessStartTime(::getpid()));
  return r;
}

// Each NextSlot call clears dead owners it passes, so counting also purges.
int CountLive(CClientObjectNames* t) {
  int n = 0;
  for (int32_t i = -1; t->NextSlot(&i) == 0;) ++n;
  return n;
}

// Offsets and sizes are a contract with every process that maps the tables.
TEST(HubTables, RecordLayoutsArePinnedAgainstTheRegionBytes) {
  EXPECT_EQ(offsetof(st_Server_Info, instance_key), 28u);
  EXPECT_EQ(offsetof(st_Client_Info, reserved2), 60u);
  EXPECT_EQ(offsetof(st_Client_Info, reserved3), 116u);

  const std::string dir = Prefix("layout");
  auto* names = new CHubwireNamesManager();
  ASSERT_EQ(names->Register("QVMU", dir.c_str(), 3), 0);
  {
    RawTable raw(ServerTableName(dir.c_str(), "QVMU"), kServerRegion);
    // Register already made the region, so this view opens it rather than creating it.
    ASSERT_FALSE(raw.region.created());
    struct stat st{};
    ASSERT_EQ(::stat((qv::platform::RuntimeDir() + qv::platform::ObjectFileName("region", TableRegionName(
                                                                                              ServerTableName(dir.c_str(), "QVMU"))))
                         .c_str(),
                     &st),
              0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kServerRegion));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(raw.Bit(0));
    // Slot 0 starts right after the 16 bitmap bytes.
    const size_t r = 16;  // slot 0
    uint32_t stamp = 0;
    ASSERT_EQ(names->GetStamp(&stamp), 0);
    EXPECT_EQ(raw.I32(r + 0), 92);
    EXPECT_EQ(raw.I32(r + 4), 0x40);
    EXPECT_EQ(raw.I32(r + 8), 3);
    EXPECT_EQ(raw.I32(r + 12), ::getpid());
    EXPECT_EQ(raw.I32(r + 16), static_cast<int32_t>(0xAB9E0000u));  // "QVMU"
    // Register sets generation 1.
    EXPECT_EQ(raw.I32(r + 20), 1);
    EXPECT_EQ(static_cast<uint32_t>(raw.I32(r + 24)), stamp);
    EXPECT_NE(stamp, 0u);
    uint64_t start = qv::platform::ProcessStartTime(::getpid());
    std::string key = "1_" + std::to_string(::getpid()) + "_" + std::to_string(static_cast<int32_t>(start >> 32)) + "_" +
                      std::to_string(static_cast<int32_t>(start & 0xFFFFFFFF));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.bytes() + r + 28)), key);
    char buf[64];
    ASSERT_EQ(names->GetInstanceKey(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), key);
  }

  auto* clients = new CClientObjectNames();
  ASSERT_EQ(clients->Open(ClientTableName(dir.c_str(), "QVMU").c_str()), 0);
  st_Client_Info c = ClientRecord(4101, 0x30);
  c.server_stamp = 0x12345678;
  c.session_id = 0;
  c.reserved[0] = 77;
  ASSERT_EQ(clients->Insert(&c, 0), 0);
  const uint32_t first_stamp = c.stamp;
  // The stored record is copied back and nothing is stored; with the stamp reset to 0 the next
  // insert no longer matches and takes slot 1.
  EXPECT_EQ(clients->Insert(&c, 0), kHubExists);  // matched by its stamp
  c.stamp = 0;
  ASSERT_EQ(clients->Insert(&c, 0), 0);  // a new instance
  EXPECT_NE(c.stamp, first_stamp);
  {
    RawTable raw(ClientTableName(dir.c_str(), "QVMU"), kClientRegion);
    EXPECT_TRUE(raw.Bit(0));
    EXPECT_TRUE(raw.Bit(1));
    EXPECT_FALSE(raw.Bit(2));
    // 64 bitmap bytes plus one record of 180.
    const size_t r = 64 + 180;  // slot 1
    const int32_t expect[][2] = {{0, 180},        {4, 0x1C08},  {8, 3},
                                 {12, 4101},      {16, 0x30},   {20, static_cast<int32_t>(0xAB9E0000u)},
                                 {24, static_cast<int32_t>(c.stamp)}, {28, 0x12345678}, {32, static_cast<int32_t>(::gettid())},
                                 {36, ::getpid()}, {40, 0},     {44, 77}};
    for (const auto& [offset, value] : expect) {
      SCOPED_TRACE(offset);
      EXPECT_EQ(raw.I32(r + static_cast<size_t>(offset)), value);
    }
    uint64_t start = 0;
    // The start time fills bytes 60 to 67 little-endian; bytes 68 to 179 stay zero.
    std::memcpy(&start, raw.bytes() + r + 60, 8);
    EXPECT_EQ(start, qv::platform::ProcessStartTime(::getpid()));
    for (size_t i = 68; i < 180; ++i) EXPECT_EQ(raw.bytes()[r + i], 0) << i;
  }
  clients->Release();
  names->Unregister();
  names->Release();
}

TEST(HubTables, CallCenterKeys) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Only four characters count and case is ignored; a shorter name has zero bytes in their place,
  // so "AB" differs from "ABCD".
  const Case cases[] = {
      {"abcd", "ABCD", true}, {"ABCDxyz", "ABCD", true}, {"QVmu", "QVMU", true},
      {"ABCD", "ABCE", false}, {"AB", "ABCD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(CallCenterKey(c.a) == CallCenterKey(c.b), c.same);
    EXPECT_EQ(CallCenterKey(c.a) & 0xFFFF, 0);
  }
  // "QVmu" upper-cases to "QVMU": words 0x5651 and 0x554D add to 0xAB9E, shifted into the high
  // half.
  EXPECT_EQ(static_cast<uint32_t>(CallCenterKey("QVmu")), 0xAB9E0000u);
}

// Eight processes insert 60 clients each: every stamp is unique. Half of them
// are killed; one walk purges exactly their records.
TEST(HubTables, ManyProcessesGetUniqueStampsAndDeadOnesArePurged) {
  const std::string table = ClientTableName(Prefix("many").c_str(), "QVMU");
  // 8 × 60 = 480 records fit in the 512 client slots.
  constexpr int kKids = 8, kPerKid = 60;
  int done[2], release[2];
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(release), 0);
  auto* t = new CClientObjectNames();
  ASSERT_EQ(t->Open(table.c_str()), 0);  // the parent keeps the tables alive
  std::vector<pid_t> kids;
  for (int k = 0; k < kKids; ++k) {
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      auto* mine = new CClientObjectNames();
      // Exit codes 2 and 3 tell which step failed in the child.
      if (mine->Open(table.c_str()) != 0) ::_exit(2);
      for (int i = 0; i < kPerKid; ++i) {
        st_Client_Info r = ClientRecord(k * 1000 + i, 0);
        if (mine->Insert(&r, 0) != 0) ::_exit(3);
      }
      (void)!::write(done[1], "d", 1);
      char c;
      // The child stays alive, and its records live, until released or killed.
      ReadByte(release[0], 60000, &c);
      ::_exit(0);
    }
    kids.push_back(kid);
  }
  // One byte from each child means all 480 inserts are in.
  for (int k = 0; k < kKids; ++k) ASSERT_TRUE(ReadByte(done[0], 60000));
  std::set<uint32_t> stamps;
  std::set<pid_t> owners;
  for (int32_t i = -1; t->NextSlot(&i) == 0;) {
    st_Client_Info r;
    ASSERT_EQ(t->ReadSlot(i, &r), 0);
    stamps.insert(r.stamp);
    owners.insert(r.pid);
  }
  // Each record has its own stamp, none zero, and the owners are exactly the eight children.
  EXPECT_EQ(stamps.size(), static_cast<size_t>(kKids * kPerKid));
  EXPECT_EQ(stamps.count(0), 0u);
  EXPECT_EQ(owners.size(), static_cast<size_t>(kKids));

  // The first four children are killed and reaped, so their records now name dead processes.
  std::set<pid_t> killed(kids.begin(), kids.begin() + kKids / 2);
  for (pid_t kid : killed) {
    ::kill(kid, SIGKILL);
    ::waitpid(kid, nullptr, 0);
  }
  // This walk clears the 240 records of the killed children and counts the other 240.
  EXPECT_EQ(CountLive(t), kKids / 2 * kPerKid);
  RawTable raw(table, kClientRegion);
  int used = 0;
  for (int i = 0; i < 512; ++i) {
    if (!raw.Bit(i)) continue;
    ++used;
    // Byte 36 of a client record is its pid; no used slot may still name a killed child.
    EXPECT_EQ(killed.count(raw.I32(64 + 180 * static_cast<size_t>(i) + 36)), 0u);
  }
  EXPECT_EQ(used, kKids / 2 * kPerKid);
  // One byte per child releases the survivors; killed ones never read theirs.
  ASSERT_EQ(::write(release[1], std::string(kKids, 'r').data(), kKids), kKids);
  for (pid_t kid : kids) {
    if (!killed.count(kid)) ::waitpid(kid, nullptr, 0);
  }
  // With the survivors exited, every remaining owner is dead and the walk clears them all.
  EXPECT_EQ(CountLive(t), 0);
  t->Release();
  for (int fd : {done[0], done[1], release[0], release[1]}) ::close(fd);
}

// A full server table takes no further process until an owner dies. The 127
// other records are those of a process that certainly lives (pid 1).
TEST(HubTables, FullServerTableRefusesUntilAnOwnerDies) {
  const std::string dir = Prefix("full");
  const std::string table = ServerTableName(dir.c_str(), "QVMU");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto* holder = new CHubwireNames();
  ASSERT_EQ(holder->Open(table.c_str()), 0);
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    auto* m = new CHubwireNamesManager();
    if (m->Register("QVMU", dir.c_str(), 3) != 0) ::_exit(2);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ASSERT_TRUE(ReadByte(ready[0], 10000));
  {
    RawTable raw(table, kServerRegion);
    // Records of pid 1 with its real start time count as alive, so PurgeDead clears none of these
    // 127.
    uint64_t start = qv::platform::ProcessStartTime(1);
    ASSERT_NE(start, 0u);
    for (int i = 1; i < 128; ++i) {
      st_Server_Info r{};
      r.size = 92;
      r.match_flags = 0x40;
      r.pid = 1;
      r.generation = 1;
      r.stamp = 1000u + static_cast<uint32_t>(i);
      std::snprintf(r.instance_key, sizeof r.instance_key, "1_1_%d_%d", static_cast<int32_t>(start >> 32),
                    static_cast<int32_t>(start & 0xFFFFFFFF));
      std::memcpy(raw.bytes() + 16 + 92 * static_cast<size_t>(i), &r, sizeof r);
      raw.SetBit(i);
    }
  }
  auto* me = new CHubwireNamesManager();
  // All 128 slots are used by live owners, so nothing is purged and the table is full.
  EXPECT_EQ(me->Register("QVMU", dir.c_str(), 3), kHubServerTableFull);
  ::kill(kid, SIGKILL);
  ::waitpid(kid, nullptr, 0);
  // PurgeDead now clears the dead child's slot 0, the lowest free, and this process's record goes
  // there.
  EXPECT_EQ(me->Register("QVMU", dir.c_str(), 3), 0);
  st_Server_Info mine;
  ASSERT_EQ(me->GetRecord(&mine), 0);
  st_Server_Info slot0;
  ASSERT_EQ(holder->ReadSlot(0, &slot0), 0);  // the dead child's slot
  EXPECT_EQ(slot0.pid, ::getpid());
  EXPECT_EQ(slot0.stamp, mine.stamp);
  me->Unregister();
  me->Release();
  holder->Release();
  ::close(ready[0]);
  ::close(ready[1]);
}

// Anything of the user may write the tables: indices, lengths and texts read
// from them or handed in are checked.
TEST(HubTables, EdgeCasesAndForgedRecords) {
  const std::string dir = Prefix("edges");
  auto* names = new CHubwireNamesManager();
  char buf[64] = "untouched";
  // Returns 1 with the buffer emptied.
  EXPECT_EQ(names->GetInstanceKey(buf, 64), 1);  // not registered
  ASSERT_EQ(names->Register("QVMU", dir.c_str(), 1), 0);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(names->GetStamp(&first), 0);
  // Matched by pid, the second Register replaces the record with a new stamp and state 3.
  ASSERT_EQ(names->Register("QVMU", dir.c_str(), 3), 0);  // twice: one record, renewed
  ASSERT_EQ(names->GetStamp(&second), 0);
  EXPECT_NE(first, second);
  int32_t state = 0;
  ASSERT_EQ(names->GetState(&state), 0);
  EXPECT_EQ(state, 3);

  CHubwireNames* servers = names->table();
  int32_t index = 5;
  // FirstSlot overwrites the incoming 5 with the lowest used slot, this process's record.
  EXPECT_EQ(servers->FirstSlot(&index), 0);
  EXPECT_EQ(index, 0);
  // No used slot follows 0, so NextSlot reports 1 and resets the index.
  EXPECT_EQ(servers->NextSlot(&index), 1);
  EXPECT_EQ(index, -1);

  struct KeyCase {
    int32_t length;
    HRESULT expect;
    size_t chars;
  };
  // Lengths 0 and below are invalid; 1 leaves only the NUL; 5 copies 4 characters; 1000 is capped
  // by the 64-byte key field, so the whole key comes back.
  for (const KeyCase& k : {KeyCase{0, E_INVALIDARG, 0}, KeyCase{-4, E_INVALIDARG, 0}, KeyCase{1, 0, 0},
                           KeyCase{5, 0, 4}, KeyCase{1000, 0, 64}}) {
    SCOPED_TRACE(k.length);
    char out[64];
    std::memset(out, 'x', sizeof out);
    if (k.length <= 64) {
      EXPECT_EQ(names->GetInstanceKey(out, k.length), k.expect);
    } else {
      std::vector<char> big(static_cast<size_t>(k.length), 'x');
      EXPECT_EQ(names->GetInstanceKey(big.data(), k.length), k.expect);
      std::memcpy(out, big.data(), sizeof out);
    }
    if (k.expect == 0) {
      EXPECT_EQ(std::strlen(out), std::min(k.chars, names->table()->core().instance_key().size()));
    }
  }

  auto* clients = new CClientObjectNames();
  const std::string table = ClientTableName(dir.c_str(), "QVMU");
  ASSERT_EQ(clients->Open(table.c_str()), 0);
  st_Client_Info out;
  struct SlotCase {
    int32_t index;
    HRESULT read;
  };
  // Indices outside 0 to 511 read zeros and return 1; free slot 511 reads zeros and returns 0.
  for (const SlotCase& s : {SlotCase{600, 1}, SlotCase{-1, 1}, SlotCase{-77, 1}, SlotCase{512, 1}, SlotCase{511, 0}}) {
    SCOPED_TRACE(s.index);
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(clients->ReadSlot(s.index, &out), s.read);
    EXPECT_EQ(out.size, 0);
    int32_t i = s.index;
    // 600, -77 and 512 are outside NextSlot's range and reset the index to -1.
    if (s.index != -1 && s.index != 511) {
      EXPECT_EQ(clients->NextSlot(&i), 1);
      EXPECT_EQ(i, -1);
    }
  }

  // Forged records: a live pid with the wrong start time, an instance key
  // without its NUL, a key naming another pid. Each is purged by a walk.
  {
    RawTable raw(ServerTableName(dir.c_str(), "QVMU"), kServerRegion);
    RawTable craw(table, kClientRegion);
    uint64_t start = qv::platform::ProcessStartTime(::getpid());
    st_Server_Info s{};
    s.size = 92;
    s.pid = ::getpid();
    // The pid lives but the low half of the start time is off by 10.
    std::snprintf(s.instance_key, 64, "1_%d_%d_%d", ::getpid(), static_cast<int32_t>(start >> 32),
                  static_cast<int32_t>((start + 10) & 0xFFFFFFFF));
    std::memcpy(raw.bytes() + 16 + 92 * 3, &s, 92);
    raw.SetBit(3);
    // 64 bytes of '7' leave the key without a NUL.
    std::memset(s.instance_key, '7', 64);
    std::memcpy(raw.bytes() + 16 + 92 * 4, &s, 92);
    raw.SetBit(4);
    // The key names pid 1 while the record names this process.
    std::snprintf(s.instance_key, 64, "1_1_%d_%d", static_cast<int32_t>(start >> 32), static_cast<int32_t>(start));
    std::memcpy(raw.bytes() + 16 + 92 * 5, &s, 92);
    raw.SetBit(5);
    st_Client_Info c = ClientRecord(1, 0);
    c.stamp = 99;
    // A client record whose start time is off by 10 counts as dead.
    SetClientStartTime(&c, start + 10);
    std::memcpy(craw.bytes() + 64 + 180 * 7, &c, 180);
    craw.SetBit(7);
  }
  index = 0;
  // The walk from 0 visits 3, 4 and 5, clears all three and finds no live record.
  EXPECT_EQ(servers->NextSlot(&index), 1);  // all three forged ones go
  for (int i : {3, 4, 5}) {
    st_Server_Info r;
    EXPECT_EQ(servers->ReadSlot(i, &r), 0);
    // A cleared slot reads as zeros, so its size field is 0.
    EXPECT_EQ(r.size, 0) << i;
  }
  // The walk clears the forged client record in slot 7.
  EXPECT_EQ(CountLive(clients), 0);

  // Client insertion: a live match comes back with -1, a dead one is purged.
  st_Client_Info a = ClientRecord(4101, 1);
  a.match_flags = 0x1C03;
  ASSERT_EQ(clients->Insert(&a, 0), 0);
  st_Client_Info b = ClientRecord(4101, 1);
  b.match_flags = 0x1C03;
  // b matches a's live record, receives a's stamp and nothing new is stored.
  EXPECT_EQ(clients->Insert(&b, 0), kHubExists);
  EXPECT_EQ(b.stamp, a.stamp);
  {
    RawTable craw(table, kClientRegion);
    // a went to slot 0, the lowest free after slot 7 was cleared; a start time of 1 makes its
    // owner look dead.
    SetClientStartTime(reinterpret_cast<st_Client_Info*>(craw.bytes() + 64), 1);  // its owner "died"
  }
  st_Client_Info c = ClientRecord(4101, 1);
  c.match_flags = 0x1C03;
  // The dead match is cleared during the walk and c is stored with a new stamp, leaving one live
  // record.
  EXPECT_EQ(clients->Insert(&c, 0), 0);
  EXPECT_NE(c.stamp, a.stamp);
  EXPECT_EQ(CountLive(clients), 1);

  clients->Release();
  names->Unregister();
  names->Release();
}

// A send's walk: only matching records come back, only their owners are
// asked after; a matching record of a dead owner is cleared, a non-matching
// one is left for a later walk.
TEST(HubTables, LiveMatchesChecksOnlyMatchingOwners) {
  const std::string table = ClientTableName(Prefix("matches").c_str(), "QVMU");
  auto* clients = new CClientObjectNames();
  ASSERT_EQ(clients->Open(table.c_str()), 0);
  const uint64_t start = qv::platform::ProcessStartTime(::getpid());
  struct Case {
    int32_t id;
    bool alive;
  };
  // Slots 0 to 4 get ids 1, 2, 1, 2, 1; a start time off by 10 marks a dead owner.
  const Case cases[] = {{1, true}, {2, true}, {1, false}, {2, false}, {1, true}};
  {
    RawTable craw(table, kClientRegion);
    for (int i = 0; i < 5; ++i) {
      st_Client_Info c = ClientRecord(cases[i].id, 0);
      c.stamp = static_cast<uint32_t>(100 + i);
      SetClientStartTime(&c, cases[i].alive ? start : start + 10);
      std::memcpy(craw.bytes() + 64 + 180 * i, &c, 180);
      craw.SetBit(i);
    }
  }
  st_Client_Info query{};
  query.match_flags = kClientMatchId;
  query.id = 1;
  std::vector<st_Client_Info> got;
  ASSERT_EQ(clients->LiveMatches(query, &got), 0);
  // Only slots 0 and 4 are live matches for id 1, returned in slot order.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].stamp, 100u);
  EXPECT_EQ(got[1].stamp, 104u);
  RawTable craw(table, kClientRegion);
  // Slot 2 matched with a dead owner and was cleared; slot 3 is dead but does not match, so it
  // stays.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(craw.Bit(i), i != 2) << i;

  clients->Close();
  // A closed table returns 1, and the vector was cleared before the call.
  EXPECT_EQ(clients->LiveMatches(query, &got), 1);
  EXPECT_TRUE(got.empty());
  clients->Release();
}

TEST(HubTables, OpenFailures) {
  // 21 characters of mutex prefix and a 230-character table name exceed 250.
  auto* t = new CHubwireNames();
  // 219 + 11 = 230 characters plus the 21-character prefix is 251, over the limit; 218 gives
  // exactly 250, which is accepted.
  EXPECT_EQ(t->Open((std::string(219, 'd') + "QVMU_s1.dat").c_str()), kHubNoMutex);
  EXPECT_EQ(t->Open((std::string(218, 'd') + "QVMU_s1.dat").c_str()), 0);
  t->Release();

  // A region file that is not private is not used; the failure is written to
  // px_error.txt (0600, CR LF).
  const std::string table = ClientTableName(Prefix("mode").c_str(), "QVMU");
  const std::string path =
      qv::platform::RuntimeDir() + qv::platform::ObjectFileName("region", TableRegionName(table));
  // A region file made beforehand with mode 0644 makes the region open fail.
  std::ofstream(path) << "x";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto* c = new CClientObjectNames();
  EXPECT_EQ(c->Open(table.c_str()), kHubNoRegion);
  int32_t i = 0;
  // With no region every Guard fails, so walks and inserts fail too.
  EXPECT_EQ(c->FirstSlot(&i), 1);
  st_Client_Info r = ClientRecord(1, 0);
  EXPECT_NE(c->Insert(&r, 0), 0);
  c->Release();
  ::unlink(path.c_str());
  const std::string log = qv::platform::RuntimeDir() + "px_error.txt";
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The logged line ends in CR LF, as LogRegionFailure writes it.
  EXPECT_NE(text.str().find("] Failed in call to CreateFileMapping, GetLastError returned 13\r\n"), std::string::npos)
      << text.str();
}

TEST(HubTables, LastUserGoneGivesFreshTablesAndPrefixesSeparateThem) {
  const std::string a = ClientTableName(Prefix("fresh-a").c_str(), "QVMU");
  const std::string b = ClientTableName(Prefix("fresh-b").c_str(), "QVMU");
  auto* ta = new CClientObjectNames();
  auto* tb = new CClientObjectNames();
  ASSERT_EQ(ta->Open(a.c_str()), 0);
  ASSERT_EQ(tb->Open(b.c_str()), 0);
  st_Client_Info r = ClientRecord(5, 0);
  ASSERT_EQ(ta->Insert(&r, 0), 0);
  EXPECT_EQ(CountLive(ta), 1);
  // Tables under different prefixes share nothing.
  EXPECT_EQ(CountLive(tb), 0);
  ta->Close();
  ASSERT_EQ(ta->Open(a.c_str()), 0);  // nobody had it in between: a new table
  EXPECT_EQ(CountLive(ta), 0);
  ta->Release();
  tb->Release();
}

// A process killed while holding a table's lock: the next operation finds
// the lock abandoned, says so, and repairs what the dead writer left.
TEST(HubTables, KilledLockHolderLeavesAConsistentTable) {
  const std::string table = ClientTableName(Prefix("torn").c_str(), "QVMU");
  auto* t = new CClientObjectNames();
  ASSERT_EQ(t->Open(table.c_str()), 0);
  st_Client_Info good = ClientRecord(1, 0);
  ASSERT_EQ(t->Insert(&good, 0), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    auto* mine = new CClientObjectNames();
    // The child holds the Lock mutex while it writes bytes directly.
    if (mine->Open(table.c_str()) != 0 || mine->Lock() != 0) ::_exit(2);
    RawTable raw(table, kClientRegion);
    std::memset(raw.bytes() + 64 + 180 * 5, 0x5A, 100);  // half a record, bit not yet set
    std::memset(raw.bytes() + 64 + 180 * 6, 0x11, 180);  // a record of the wrong size, bit set
    raw.SetBit(6);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ASSERT_TRUE(ReadByte(ready[0], 10000));
  ::kill(kid, SIGKILL);
  ::waitpid(kid, nullptr, 0);
  // No lock has been taken since the kill.
  EXPECT_EQ(t->core().abandoned_locks(), 0);
  int32_t i = -1;
  // FirstSlot's lock comes back abandoned, is counted and runs CheckAfterAbandon before the walk.
  EXPECT_EQ(t->FirstSlot(&i), 0);
  EXPECT_EQ(t->core().abandoned_locks(), 1);
  RawTable raw(table, kClientRegion);
  EXPECT_TRUE(raw.Bit(0));
  // Slot 6 reads size 0x11111111 instead of 180 and is cleared; free slot 5 is zeroed.
  EXPECT_FALSE(raw.Bit(6));
  // Every byte after the good record in slot 0 is zero.
  for (size_t b = 64 + 180 * 1; b < kClientRegion; ++b) ASSERT_EQ(raw.bytes()[b], 0) << b;
  EXPECT_EQ(CountLive(t), 1);
  t->Release();
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace hubwire
