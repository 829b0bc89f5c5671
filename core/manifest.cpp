/*
 * Turns the children of a manifest root into an ordered list of serve and load steps for one
 * requested start mode. The mode attribute is read through a saturating integer parse.
 */
#include "core/manifest.h"

#include <climits>
#include <cstdlib>

#include "QVLib/Xml.h"

namespace qv::core {

int LeadingInt(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  // strtol clamps to the limits of long on overflow. Where long is wider than int, this extra
  // clamp keeps "3000000000" at INT_MAX instead of a wrapped value.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::vector<ManifestStep> ReadManifest(const QVLib::Xml::XmlNode& root, int startmode) {
  std::vector<ManifestStep> steps;
  if (!root.IsValid()) return steps;
  for (auto module = root.ChildBegin(); module != root.ChildEnd(); ++module) {
    std::string mode_text, name;
    module->GetAttr("startmode", mode_text);
    module->GetAttr("name", name);
    const int mode = LeadingInt(mode_text);
    if (startmode == 0 && mode == 2) {
      for (auto served = module->ChildBegin(); served != module->ChildEnd(); ++served) {
        std::string served_name;
        served->GetAttr("name", served_name);
        if (!served_name.empty()) steps.push_back({ManifestStep::kServe, served_name, name});
      }
      continue;
    }
    if (mode == startmode && !name.empty()) steps.push_back({ManifestStep::kLoad, name, {}});
  }
  return steps;
}

}  // namespace qv::core
