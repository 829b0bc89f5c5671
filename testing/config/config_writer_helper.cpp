// A second process for the configuration tests: writes settings through
// libQVConfig.so in an endless loop until it is killed.
//   config_writer_helper string   SetString of "Kill"/"value", alternating
//                                 two long texts
//   config_writer_helper dsp      SaveDspParam, alternating a list of 3
//                                 enabled plug-ins and a list of 7 disabled ones
#include <cstdio>
#include <cstring>
#include <string>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigManager.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  IConfigManager* config = AfxGetConfigManager();
  if (config == nullptr) return 3;
  const std::string mode = argv[1];
  for (unsigned i = 0;; ++i) {
    if (mode == "string") {
      std::string value(3000, (i % 2) != 0 ? 'b' : 'a');
      if (!config->SetString("Kill", "value", value, true)) return 4;
    } else if (mode == "dsp") {
      _tagDSPPARAM p{};
      std::strcpy(p.path, "/plugins");
      bool small = (i % 2) == 0;
      p.count = small ? 3 : 7;
      for (int n = 0; n < p.count; ++n) {
        std::snprintf(p.names[n], kDspNameSize, "%s%d.so", small ? "a" : "b", n);
        p.enabled[n] = small ? 1 : 0;
      }
      if (!config->SaveDspParam(p)) return 4;
    } else {
      return 2;
    }
  }
}
