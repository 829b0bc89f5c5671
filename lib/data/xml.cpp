#include "QVLib/Xml.h"

#include <tinyxml.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace QVLib::Xml {

// The shared block: one TinyXML document and the number of nodes holding it.
class XmlDocument {
 public:
  TiXmlDocument doc;
  long refs = 1;
};

namespace {

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Follows every part but the last; returns the element holding the last part's
// candidates, or null.
TiXmlElement* Walk(TiXmlElement* from, const std::vector<std::string>& parts, size_t count) {
  TiXmlElement* cur = from;
  for (size_t i = 0; i < count && cur != nullptr; ++i) cur = cur->FirstChildElement(parts[i].c_str());
  return cur;
}

// "%d"-style: optional blanks and sign, leading digits; clamped to int.
bool ParseInt(const char* text, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = v;
  return true;
}

// TinyXML parses (and frees) nested elements recursively: a document nested
// some ten thousand levels deep runs the thread out of stack. No file this
// system reads comes near this depth.
constexpr int kMaxDepth = 256;

// Skips to just past `end` from `at`; the text's size when it never comes.
size_t SkipPast(const std::string& text, size_t at, const char* end) {
  size_t found = text.find(end, at);
  return found == std::string::npos ? text.size() : found + std::strlen(end);
}

// An upper bound of the element nesting TinyXML would build: every start tag
// that does not close itself counts, every end tag gives one back. Comments,
// CDATA, declarations and other "<!" / "<?" constructs nest nothing; inside
// a start tag, a value quoted after "=" may hold any character.
bool NestedDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  size_t i = 0;
  const size_t n = text.size();
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = SkipPast(text, i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = SkipPast(text, i + 9, "]]>");
    } else if (i + 1 < n && (text[i + 1] == '!' || text[i + 1] == '?')) {
      i = SkipPast(text, i + 2, ">");
    } else if (i + 1 < n && text[i + 1] == '/') {
      if (depth > 0) --depth;
      i = SkipPast(text, i + 2, ">");
    } else {
      // A start tag: find its end, stepping over quoted attribute values.
      size_t j = i + 1;
      bool closes_itself = false;
      while (j < n && text[j] != '>') {
        if (text[j] == '=') {
          size_t v = j + 1;
          while (v < n && (text[v] == ' ' || text[v] == '\t' || text[v] == '\n' || text[v] == '\r')) ++v;
          if (v < n && (text[v] == '"' || text[v] == '\'')) {
            size_t close = text.find(text[v], v + 1);
            j = close == std::string::npos ? n : close + 1;
            continue;
          }
        }
        ++j;
      }
      closes_itself = j < n && j > i + 1 && text[j - 1] == '/';
      if (!closes_itself && ++depth > limit) return true;
      i = j < n ? j + 1 : n;
    }
  }
  return false;
}

// TinyXML steps over a multi-byte character by its lead byte without looking
// for the terminator, so a text ending in a lead byte sends it up to three
// bytes past the end. Trailing NULs keep every such step inside the buffer.
void ParseText(TiXmlDocument& doc, const std::string& text) {
  if (NestedDeeperThan(text, kMaxDepth)) {
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return;
  }
  std::string padded;
  padded.reserve(text.size() + 8);
  padded.append(text);
  padded.append(8, '\0');
  doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
}

}  // namespace

XmlNode::XmlNode() = default;

XmlNode::XmlNode(const std::string& rootName) : doc_(new XmlDocument) {
  TiXmlElement root(rootName.c_str());
  elem_ = doc_->doc.InsertEndChild(root)->ToElement();
}

XmlNode::XmlNode(XmlDocument* doc, TiXmlElement* elem) : doc_(doc), elem_(elem) {
  if (doc_ != nullptr) ++doc_->refs;
}

XmlNode::XmlNode(const XmlNode& other) : XmlNode(other.doc_, other.elem_) {}

XmlNode& XmlNode::operator=(const XmlNode& other) {
  if (this != &other) {
    if (other.doc_ != nullptr) ++other.doc_->refs;
    Release();
    doc_ = other.doc_;
    elem_ = other.elem_;
  }
  return *this;
}

XmlNode::~XmlNode() { Release(); }

void XmlNode::Release() {
  if (doc_ != nullptr && --doc_->refs == 0) delete doc_;
  doc_ = nullptr;
  elem_ = nullptr;
}

// A fresh block rather than swapping the document inside the shared one: nodes
// still pointing into the old document would otherwise dangle.
// The file is read here rather than by TinyXML so that its text gets the same
// padding as LoadStringA; line ends are made "\n" as TinyXML's reader does.
int XmlNode::Adopt(XmlDocument* fresh) {
  bool ok = !fresh->doc.Error();
  Release();
  doc_ = fresh;
  elem_ = ok ? fresh->doc.FirstChildElement() : nullptr;
  return ok ? 1 : 0;
}

int XmlNode::LoadFile(const std::string& path) {
  auto* fresh = new XmlDocument;
  fresh->doc.SetValue(path.c_str());  // where SaveFile() without a path writes
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fresh->doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
  } else {
    std::ostringstream raw;
    raw << in.rdbuf();
    const std::string& bytes = raw.str();
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\r') {
        text += bytes[i];
      } else {
        text += '\n';
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      }
    }
    ParseText(fresh->doc, text);
  }
  return Adopt(fresh);
}

int XmlNode::LoadStringA(const std::string& text) {
  auto* fresh = new XmlDocument;
  ParseText(fresh->doc, text);
  return Adopt(fresh);
}

int XmlNode::SaveFile(const std::string& path) const {
  if (doc_ == nullptr) return 0;
  bool ok = path.empty() ? doc_->doc.SaveFile() : doc_->doc.SaveFile(path.c_str());
  return ok ? 1 : 0;
}

std::string XmlNode::LastError() const {
  int row = 0, col = 0;
  const char* desc = "";
  if (doc_ != nullptr && doc_->doc.Error()) {
    row = doc_->doc.ErrorRow();
    col = doc_->doc.ErrorCol();
    desc = doc_->doc.ErrorDesc();
  }
  return "error row: " + std::to_string(row) + "\terror col:" + std::to_string(col) +
         "\terror description: " + desc;
}

std::string XmlNode::TagName() const { return elem_ != nullptr ? elem_->ValueStr() : std::string(); }

XmlNode XmlNode::FirstChildren(const std::string& path) const {
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty() || elem_ == nullptr) return XmlNode();
  TiXmlElement* found = Walk(elem_, parts, parts.size());
  return found != nullptr ? XmlNode(doc_, found) : XmlNode();
}

std::vector<XmlNode> XmlNode::FindChildren(const std::string& path) const {
  std::vector<XmlNode> out;
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty() || elem_ == nullptr) return out;
  TiXmlElement* parent = Walk(elem_, parts, parts.size() - 1);
  if (parent == nullptr) return out;
  const char* last = parts.back().c_str();
  for (TiXmlElement* e = parent->FirstChildElement(last); e != nullptr; e = e->NextSiblingElement(last))
    out.push_back(XmlNode(doc_, e));
  return out;
}

XmlNode XmlNode::AppendChild(const std::string& name) {
  if (elem_ == nullptr) return XmlNode();
  TiXmlElement child(name.c_str());
  TiXmlNode* added = elem_->InsertEndChild(child);
  return added != nullptr ? XmlNode(doc_, added->ToElement()) : XmlNode();
}

int XmlNode::RemoveChild(const XmlNode& child) {
  if (elem_ == nullptr || child.elem_ == nullptr || child.elem_->Parent() != elem_) return 0;
  return elem_->RemoveChild(child.elem_) ? 1 : 0;
}

XmlNode XmlNode::Parent() const {
  if (elem_ == nullptr) return XmlNode();
  TiXmlNode* p = elem_->Parent();
  TiXmlElement* pe = p != nullptr ? p->ToElement() : nullptr;
  return pe != nullptr ? XmlNode(doc_, pe) : XmlNode();
}

iterator XmlNode::ChildBegin() const {
  if (elem_ == nullptr) return iterator();
  TiXmlElement* first = elem_->FirstChildElement();
  return first != nullptr ? iterator(XmlNode(doc_, first)) : iterator();
}

iterator XmlNode::ChildEnd() const { return iterator(); }

int XmlNode::GetAttr(const std::string& name, int& out) const {
  out = 0;
  const char* text = elem_ != nullptr ? elem_->Attribute(name.c_str()) : nullptr;
  long v = 0;
  if (text == nullptr || !ParseInt(text, &v)) return 0;
  out = static_cast<int>(v);
  return 1;
}

int XmlNode::GetAttr(const std::string& name, double& out) const {
  out = 0;
  const char* text = elem_ != nullptr ? elem_->Attribute(name.c_str()) : nullptr;
  if (text == nullptr) return 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return 0;
  out = v;
  return 1;
}

int XmlNode::GetAttr(const std::string& name, unsigned char& out) const {
  out = 0;
  const char* text = elem_ != nullptr ? elem_->Attribute(name.c_str()) : nullptr;
  long v = 0;
  if (text == nullptr || !ParseInt(text, &v)) return 0;
  out = static_cast<unsigned char>(static_cast<unsigned long>(v) & 0xFFu);
  return 1;
}

int XmlNode::GetAttr(const std::string& name, std::string& out) const {
  out.clear();
  const char* text = elem_ != nullptr ? elem_->Attribute(name.c_str()) : nullptr;
  if (text == nullptr) return 0;
  out = text;
  return 1;
}

int XmlNode::SetAttr(const std::string& name, const std::string& value) {
  if (elem_ == nullptr) return 0;
  elem_->SetAttribute(name.c_str(), value.c_str());
  return 1;
}

int XmlNode::SetAttr(const std::string& name, char value) {
  return SetAttr(name, std::to_string(static_cast<int>(value)));
}

int XmlNode::SetAttr(const std::string& name, unsigned char value) {
  return SetAttr(name, std::to_string(static_cast<unsigned>(value)));
}

int XmlNode::GetValue(std::string& out) const {
  out.clear();
  const TiXmlNode* first = elem_ != nullptr ? elem_->FirstChild() : nullptr;
  const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
  if (text == nullptr) return 0;
  out = text->ValueStr();
  return 1;
}

int XmlNode::SetValue(const std::string& value) {
  if (elem_ == nullptr) return 0;
  TiXmlNode* first = elem_->FirstChild();
  if (first != nullptr && first->ToText() != nullptr) {
    first->SetValue(value.c_str());
    return 1;
  }
  TiXmlText text(value.c_str());
  if (first != nullptr)
    elem_->InsertBeforeChild(first, text);
  else
    elem_->InsertEndChild(text);
  return 1;
}

iterator& iterator::operator++() {
  TiXmlElement* next = node_.elem_ != nullptr ? node_.elem_->NextSiblingElement() : nullptr;
  node_ = next != nullptr ? XmlNode(node_.doc_, next) : XmlNode();
  return *this;
}

iterator iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

iterator& iterator::operator--() {
  TiXmlElement* e = node_.elem_;
  if (e == nullptr) return *this;
  TiXmlNode* p = e->PreviousSibling();
  while (p != nullptr && p->ToElement() == nullptr) p = p->PreviousSibling();
  node_ = p != nullptr ? XmlNode(node_.doc_, p->ToElement()) : XmlNode();
  return *this;
}

iterator iterator::operator--(int) {
  iterator before = *this;
  --*this;
  return before;
}

}  // namespace QVLib::Xml
