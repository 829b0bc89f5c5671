// XmlNode::LoadStringA on arbitrary text, then a full walk of what parsed:
// path lookups, attributes, values and both iterator directions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QVLib/Xml.h"

using QVLib::Xml::XmlNode;

namespace {

void Walk(const XmlNode& node, int depth) {
  // The depth cap bounds recursion on deeply nested input.
  if (depth > 64) return;
  int i = 0;
  double d = 0;
  unsigned char b = 0;
  std::string s;
  node.GetAttr("a", i);
  node.GetAttr("a", d);
  node.GetAttr("a", b);
  node.GetAttr("a", s);
  node.GetValue(s);
  // A path built from the node's own tag name with a doubled separator.
  node.FindChildren(node.TagName() + "//" + node.TagName());
  auto end = node.ChildEnd();
  // last stays equal to end when there are no children, so the backward loop does nothing.
  auto last = end;
  for (auto it = node.ChildBegin(); it != end; ++it) {
    Walk(*it, depth + 1);
    last = it;
  }
  // Walks the iterator back from the last child; the step cap stops a decrement that never reaches
  // end.
  for (int steps = 0; last != end && steps < 1000; ++steps) --last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlNode root;
  std::string text(reinterpret_cast<const char*>(data), size);
  root.LoadStringA(text);
  root.LastError();
  if (root.IsValid()) {
    Walk(root, 0);
    XmlNode copy = root;
    copy.AppendChild("x").SetAttr("c", 'A');
    copy.SetValue("v");
    root.RemoveChild(copy.FirstChildren("x"));
  }
  return 0;
}
