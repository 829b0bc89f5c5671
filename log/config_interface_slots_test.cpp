// The slot order of IConfigManager, the contract between the log facade and
// the separately built libQVConfig.so; see testing/vtable_slot.h. The
// interface has no virtual destructor, so its first function is slot 0.
#include <string>

#include "QVConfig/IConfigManager.h"
#include "testing/vtable_slot.h"

namespace {

using C = const char*;

// Each entry pairs a member function, picked by its exact signature, with the slot it must occupy.
// The facade depends on several of these slots: ReadSettings calls GetStringDef (0), GetIntDef
// (3), GetUIntDef (6) and GetBoolDef (12), and LogInit calls GetIntDef. If the order drifted, such
// a call would land in another function of the library. The two leading const char* arguments
// carry a section and a key, as in the facade's calls with "LogMsg".
TEST(InterfaceSlots, ConfigManager) {
  // The slots run 0 to 30 with no gaps. For each type the order is the Def getter, then the plain
  // getter, then the setter, followed by the GetDefault getters (which have no setters), and
  // finally the notification and DSP calls. A function inserted anywhere but at the end would move
  // every later slot.
  qvtest::ExpectSlots({
      QV_SLOT(IConfigManager, GetStringDef, bool(C, C, std::string&, const std::string&), 0),
      QV_SLOT(IConfigManager, GetString, bool(C, C, std::string&), 1),
      QV_SLOT(IConfigManager, SetString, bool(C, C, const std::string&, bool), 2),
      QV_SLOT(IConfigManager, GetIntDef, bool(C, C, int&, int), 3),
      QV_SLOT(IConfigManager, GetInt, bool(C, C, int&), 4),
      QV_SLOT(IConfigManager, SetInt, bool(C, C, int), 5),
      QV_SLOT(IConfigManager, GetUIntDef, bool(C, C, unsigned int&, unsigned int), 6),
      QV_SLOT(IConfigManager, GetUInt, bool(C, C, unsigned int&), 7),
      QV_SLOT(IConfigManager, SetUInt, bool(C, C, unsigned int), 8),
      QV_SLOT(IConfigManager, GetDoubleDef, bool(C, C, double&, double), 9),
      QV_SLOT(IConfigManager, GetDouble, bool(C, C, double&), 10),
      QV_SLOT(IConfigManager, SetDouble, bool(C, C, double), 11),
      QV_SLOT(IConfigManager, GetBoolDef, bool(C, C, bool&, bool), 12),
      QV_SLOT(IConfigManager, GetBool, bool(C, C, bool&), 13),
      QV_SLOT(IConfigManager, SetBool, bool(C, C, bool), 14),
      QV_SLOT(IConfigManager, GetDefaultStringDef, bool(C, C, std::string&, const std::string&), 15),
      QV_SLOT(IConfigManager, GetDefaultString, bool(C, C, std::string&), 16),
      QV_SLOT(IConfigManager, GetDefaultIntDef, bool(C, C, int&, int), 17),
      QV_SLOT(IConfigManager, GetDefaultInt, bool(C, C, int&), 18),
      QV_SLOT(IConfigManager, GetDefaultUIntDef, bool(C, C, unsigned int&, unsigned int), 19),
      QV_SLOT(IConfigManager, GetDefaultUInt, bool(C, C, unsigned int&), 20),
      QV_SLOT(IConfigManager, GetDefaultDoubleDef, bool(C, C, double&, double), 21),
      QV_SLOT(IConfigManager, GetDefaultDouble, bool(C, C, double&), 22),
      QV_SLOT(IConfigManager, GetDefaultBoolDef, bool(C, C, bool&, bool), 23),
      QV_SLOT(IConfigManager, GetDefaultBool, bool(C, C, bool&), 24),
      QV_SLOT(IConfigManager, NotifyChange, bool(C, C), 25),
      QV_SLOT(IConfigManager, NotifySignal, bool(int), 26),
      QV_SLOT(IConfigManager, SaveDspParam, bool(const _tagDSPPARAM&), 27),
      QV_SLOT(IConfigManager, GetDspParam, bool(_tagDSPPARAM&), 28),
      QV_SLOT(IConfigManager, BroadcastReload, bool(const _tagDSPPARAM&), 29),
      QV_SLOT(IConfigManager, BroadcastDspValue, bool(const _tagDSPPARAM&, int), 30),
  });
}

}  // namespace
