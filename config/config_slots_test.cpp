// The virtual slots of the configuration observer base and the byte layout
// of the plug-in record are contracts with separately built code: these checks
// fail when one moves.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigDataObserver.h"
#include "testing/vtable_slot.h"

namespace {

// IConfigManager itself is pinned beside its other user, the log facade.
TEST(InterfaceSlots, ConfigDataObserver) {
  using S = const std::string&;
  using R = const _tagDSPPARAM*;
  // Two destructor entries, OnNotify, then the handlers in method order.
  qvtest::ExpectSlots({
      QV_SLOT(IConfigDataObserver, OnNotify, int(int, QVLib::MessageArgs*), 2),
      QV_SLOT(IConfigDataObserver, OnConfigChanged, void(S, S), 3),
      QV_SLOT(IConfigDataObserver, OnConfigSignal, void(), 4),
      QV_SLOT(IConfigDataObserver, OnConfigReload, void(), 5),
      QV_SLOT(IConfigDataObserver, OnConfigEvent3, void(), 6),
      QV_SLOT(IConfigDataObserver, OnDspParamSaved, void(R), 7),
      QV_SLOT(IConfigDataObserver, OnDspParamChanged, void(R), 8),
      QV_SLOT(IConfigDataObserver, OnDspParamValue, void(R, int), 9),
  });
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
