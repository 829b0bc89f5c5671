// The virtual slots of the configuration interfaces and the byte layout of
// the plug-in record are contracts with separately built code: these checks
// fail when one moves.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigDataObserver.h"
#include "QVConfig/IConfigManager.h"

namespace {

// The vtable index a pointer to a virtual member function names (Itanium
// C++ ABI: the pointer field holds 1 + the byte offset in the table).
template <typename F>
size_t SlotOf(F member) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof member == sizeof rep);
  std::memcpy(&rep, &member, sizeof rep);
  return (rep.ptr - 1) / sizeof(void*);
}

TEST(ConfigContracts, ConfigManagerSlots) {
  size_t slots[] = {
      SlotOf(&IConfigManager::GetStringDef),        SlotOf(&IConfigManager::GetString),
      SlotOf(&IConfigManager::SetString),           SlotOf(&IConfigManager::GetIntDef),
      SlotOf(&IConfigManager::GetInt),              SlotOf(&IConfigManager::SetInt),
      SlotOf(&IConfigManager::GetUIntDef),          SlotOf(&IConfigManager::GetUInt),
      SlotOf(&IConfigManager::SetUInt),             SlotOf(&IConfigManager::GetDoubleDef),
      SlotOf(&IConfigManager::GetDouble),           SlotOf(&IConfigManager::SetDouble),
      SlotOf(&IConfigManager::GetBoolDef),          SlotOf(&IConfigManager::GetBool),
      SlotOf(&IConfigManager::SetBool),             SlotOf(&IConfigManager::GetDefaultStringDef),
      SlotOf(&IConfigManager::GetDefaultString),    SlotOf(&IConfigManager::GetDefaultIntDef),
      SlotOf(&IConfigManager::GetDefaultInt),       SlotOf(&IConfigManager::GetDefaultUIntDef),
      SlotOf(&IConfigManager::GetDefaultUInt),      SlotOf(&IConfigManager::GetDefaultDoubleDef),
      SlotOf(&IConfigManager::GetDefaultDouble),    SlotOf(&IConfigManager::GetDefaultBoolDef),
      SlotOf(&IConfigManager::GetDefaultBool),      SlotOf(&IConfigManager::NotifyChange),
      SlotOf(&IConfigManager::NotifySignal),        SlotOf(&IConfigManager::SaveDspParam),
      SlotOf(&IConfigManager::GetDspParam),         SlotOf(&IConfigManager::BroadcastReload),
      SlotOf(&IConfigManager::BroadcastDspValue),
  };
  ASSERT_EQ(std::size(slots), 31u);
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], i) << "operation " << i;
}

TEST(ConfigContracts, ObserverSlots) {
  // Two destructor entries, OnNotify, then the handlers in method order.
  EXPECT_EQ(SlotOf(&IConfigDataObserver::OnNotify), 2u);
  size_t slots[] = {
      SlotOf(&IConfigDataObserver::OnConfigChanged),   SlotOf(&IConfigDataObserver::OnConfigSignal),
      SlotOf(&IConfigDataObserver::OnConfigReload),    SlotOf(&IConfigDataObserver::OnConfigEvent3),
      SlotOf(&IConfigDataObserver::OnDspParamSaved),   SlotOf(&IConfigDataObserver::OnDspParamChanged),
      SlotOf(&IConfigDataObserver::OnDspParamValue),
  };
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], 3 + i) << "method " << i;
}

// The offsets are static_asserts in the header; a record built elsewhere must
// also read back field by field at those offsets.
TEST(ConfigContracts, DspRecordBytes) {
  unsigned char bytes[6168] = {};
  bytes[0] = 'p';
  bytes[1024] = 3;
  bytes[1028 + 128 * 2] = 'n';
  bytes[3588 + 19] = 1;
  _tagDSPPARAM record;
  std::memcpy(&record, bytes, sizeof record);
  EXPECT_STREQ(record.path, "p");
  EXPECT_EQ(record.count, 3);
  EXPECT_STREQ(record.names[2], "n");
  EXPECT_EQ(record.enabled[19], 1);
}

}  // namespace
