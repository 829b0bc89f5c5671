// Reading "Module.xml": what LoadModules(startmode) does, in document order.
//
// The root element's tag is not checked; each child element is a module
// with a "name" (file name, handed to the loader unchanged) and a
// "startmode" (leading blanks and a sign, then digits; anything else, or
// nothing, is 0). With start mode 0, the children of a start-mode-2 module
// name the data objects it serves (empty names skipped) and the module
// itself is not loaded. A module of the requested mode with a non-empty
// name is loaded.
#pragma once

#include <string>
#include <vector>

namespace QVLib::Xml {
class XmlNode;
}

namespace qv::core {

struct ManifestStep {
  enum Kind { kServe, kLoad } kind;
  std::string name;    // kServe: the data-object name; kLoad: the module to load
  std::string module;  // kServe: the module file serving it
};

std::vector<ManifestStep> ReadManifest(const QVLib::Xml::XmlNode& root, int startmode);

// Leading-digits conversion; saturates instead of overflowing.
int LeadingInt(const std::string& text);

}  // namespace qv::core
