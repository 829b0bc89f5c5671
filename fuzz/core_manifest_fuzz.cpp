// "Module.xml" of arbitrary text: parsed, then read for every start mode the
// host uses. What is read never names an empty module or data object.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QVLib/Xml.h"
#include "core/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::core::LeadingInt(text);
  QVLib::Xml::XmlNode root;
  if (!root.LoadStringA(text)) return 0;
  for (int mode : {0, 1, 2, -1}) {
    for (const qv::core::ManifestStep& step : qv::core::ReadManifest(root, mode)) {
      if (step.name.empty()) __builtin_trap();
      if (step.kind == qv::core::ManifestStep::kServe && mode != 0) __builtin_trap();
    }
  }
  return 0;
}
