// QVLib::Xml: reference-counted handles on the elements of an XML document.
//
// An XmlNode is a shared document block plus one element of it (possibly
// none: an invalid node). Copies of a node share the document; the last
// handle that lets go deletes it. The document model is TinyXML; it does not
// appear in this header.
//
// Thread contract: none of this locks. A node and every node sharing its
// document are used from one thread at a time.
//
// Ownership: elements belong to their document. A node whose element was
// removed (RemoveChild) must not be used again. Loading a document through a
// node gives that node a document of its own; nodes taken from the previous
// document keep the previous document alive and stay usable.
//
// Results are int 1 (success) or 0 (failure); nothing here throws.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "qv/export.h"

class TiXmlElement;

namespace QVLib::Xml {

class XmlDocument;
class iterator;

class QV_EXPORT XmlNode {
 public:
  // An invalid node without a document; LoadFile / LoadStringA give it one.
  XmlNode();
  // A new document whose root element is called rootName.
  explicit XmlNode(const std::string& rootName);
  XmlNode(const XmlNode& other);
  XmlNode& operator=(const XmlNode& other);
  ~XmlNode();

  int IsValid() const { return elem_ != nullptr ? 1 : 0; }

  // Replace this node's document with one parsed from the file / the text and
  // point the node at its first element (invalid, yet a success, when there is
  // none). The parser detects the encoding. 0 when the parser reports an error;
  // LastError then tells where.
  int LoadFile(const std::string& path);
  int LoadStringA(const std::string& text);
  // Saves the whole document to path, or to the file it was loaded from when
  // path is empty.
  int SaveFile(const std::string& path = std::string()) const;
  // "error row: R\terror col:C\terror description: TEXT", counted from 1.
  std::string LastError() const;

  std::string TagName() const;

  // path is split at '/' with empty parts dropped; each part selects the first
  // child element of that name. Empty path or a missing part: invalid node.
  XmlNode FirstChildren(const std::string& path) const;
  // The element FirstChildren(path) finds plus its following sibling elements
  // of the same name, in document order; empty when the path leads nowhere.
  std::vector<XmlNode> FindChildren(const std::string& path) const;

  // New child element at the end of this element's children (invalid node
  // when this node is invalid).
  XmlNode AppendChild(const std::string& name);
  // Unlinks and deletes child when this element is its parent; 0 otherwise.
  int RemoveChild(const XmlNode& child);
  // Parent element; invalid for the root.
  XmlNode Parent() const;

  // Iteration over the child elements (text, comments and the like skipped).
  iterator ChildBegin() const;
  iterator ChildEnd() const;

  // Absent attribute (or invalid node): 0, and out becomes 0 / empty. Numbers
  // are read as "%d" (the byte keeps the low 8 bits) or "%lf".
  int GetAttr(const std::string& name, int& out) const;
  int GetAttr(const std::string& name, double& out) const;
  int GetAttr(const std::string& name, unsigned char& out) const;
  int GetAttr(const std::string& name, std::string& out) const;
  // Creates or replaces the attribute. A char or byte is written as its
  // decimal number ('A' -> "65"), not as the character. 1 unless the node is
  // invalid.
  int SetAttr(const std::string& name, const std::string& value);
  int SetAttr(const std::string& name, char value);
  int SetAttr(const std::string& name, unsigned char value);

  // Text of the element's first child; 0 (and out empty) when the first child
  // is missing or not text.
  int GetValue(std::string& out) const;
  // Replaces the text of the first child when it is text, otherwise inserts a
  // text node as first child. 1 unless the node is invalid.
  int SetValue(const std::string& value);

  bool operator==(const XmlNode& other) const { return elem_ == other.elem_; }
  bool operator!=(const XmlNode& other) const { return elem_ != other.elem_; }

 private:
  friend class iterator;
  XmlNode(XmlDocument* doc, TiXmlElement* elem);
  void Release();
  // Makes a freshly parsed document this node's own; 1 when it parsed.
  int Adopt(XmlDocument* fresh);

  XmlDocument* doc_ = nullptr;
  TiXmlElement* elem_ = nullptr;
};

// Walks sibling elements. Equal when pointing at the same element; the end
// iterator holds an invalid node (decrementing it stays at the end).
class QV_EXPORT iterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = XmlNode;
  using difference_type = std::ptrdiff_t;
  using pointer = XmlNode*;
  using reference = XmlNode&;

  iterator() = default;
  explicit iterator(const XmlNode& node) : node_(node) {}

  XmlNode& operator*() { return node_; }
  XmlNode* operator->() { return &node_; }
  iterator& operator++();
  iterator operator++(int);
  iterator& operator--();
  iterator operator--(int);
  bool operator==(const iterator& other) const { return node_ == other.node_; }
  bool operator!=(const iterator& other) const { return node_ != other.node_; }

 private:
  XmlNode node_;
};

}  // namespace QVLib::Xml
