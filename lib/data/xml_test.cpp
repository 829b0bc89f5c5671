#include "QVLib/Xml.h"
#include "testing/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using QVLib::Xml::XmlNode;

namespace {

const char kModules[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<root>\n"
    "  <modules>\n"
    "    <module name=\"a\" mode=\"0\"/>\n"
    "    text between\n"
    "    <other/>\n"
    "    <!-- a comment -->\n"
    "    <module name=\"b\" mode=\"2\"/>\n"
    "    <module name=\"c\" mode=\"300\" ratio=\"2.75\" label=\"x y\"/>\n"
    "  </modules>\n"
    "  <settings><item>hello</item></settings>\n"
    "</root>\n";

std::string TmpPath(const std::string& name) {
  const char* dir = std::getenv("QV_TEST_TMP");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

using qvtest::Slurp;

XmlNode Loaded() {
  XmlNode root;
  EXPECT_EQ(root.LoadStringA(kModules), 1) << root.LastError();
  return root;
}

}  // namespace

TEST(XmlNode, FirstChildrenFollowsPathDroppingEmptyParts) {
  XmlNode root = Loaded();
  ASSERT_TRUE(root.IsValid());
  EXPECT_EQ(root.TagName(), "root");
  struct Case {
    const char* path;
    const char* tag;  // nullptr: invalid node expected
    const char* name;
  } cases[] = {
      {"modules/module", "module", "a"}, {"modules//module", "module", "a"},
      {"/modules/module/", "module", "a"}, {"settings/item", "item", ""},
      {"", nullptr, ""}, {"//", nullptr, ""},
      {"modules/missing", nullptr, ""}, {"missing/module", nullptr, ""},
  };
  for (const Case& c : cases) {
    XmlNode n = root.FirstChildren(c.path);
    ASSERT_EQ(n.IsValid(), c.tag != nullptr ? 1 : 0) << c.path;
    if (c.tag == nullptr) continue;
    EXPECT_EQ(n.TagName(), c.tag) << c.path;
    std::string name;
    n.GetAttr("name", name);
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(XmlNode, FindChildrenReturnsSameNamedSiblingsInOrder) {
  XmlNode root = Loaded();
  std::vector<XmlNode> found = root.FindChildren("modules/module");
  ASSERT_EQ(found.size(), 3u);
  const char* names[] = {"a", "b", "c"};
  for (size_t i = 0; i < 3; ++i) {
    std::string name;
    EXPECT_EQ(found[i].GetAttr("name", name), 1);
    EXPECT_EQ(name, names[i]);
  }
  EXPECT_TRUE(root.FindChildren("").empty());
  EXPECT_TRUE(root.FindChildren("nothing/module").empty());
  EXPECT_TRUE(root.FindChildren("modules/nothing").empty());
  EXPECT_EQ(root.FindChildren("modules//other").size(), 1u);
}

TEST(XmlNode, TypedAttributes) {
  XmlNode c = Loaded().FindChildren("modules/module").at(2);
  int i = -1;
  double d = -1;
  unsigned char b = 7;
  std::string s = "old";
  // Present attributes.
  EXPECT_EQ(c.GetAttr("mode", i), 1);
  EXPECT_EQ(i, 300);
  EXPECT_EQ(c.GetAttr("mode", b), 1);
  EXPECT_EQ(b, 300 & 0xFF);  // the byte keeps the low 8 bits
  EXPECT_EQ(c.GetAttr("ratio", d), 1);
  EXPECT_DOUBLE_EQ(d, 2.75);
  EXPECT_EQ(c.GetAttr("label", s), 1);
  EXPECT_EQ(s, "x y");
  // Missing attributes: 0 and a zero / empty output.
  i = -1, d = -1, b = 7, s = "old";
  EXPECT_EQ(c.GetAttr("none", i), 0);
  EXPECT_EQ(c.GetAttr("none", d), 0);
  EXPECT_EQ(c.GetAttr("none", b), 0);
  EXPECT_EQ(c.GetAttr("none", s), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(s, "");
  // A text that is not a number is not reported as read.
  i = -1;
  EXPECT_EQ(c.GetAttr("label", i), 0);
  EXPECT_EQ(i, 0);

  // Characters are written as their numbers.
  struct SetCase {
    const char* name;
    int kind;  // 0 char, 1 unsigned char, 2 string
    int number;
    const char* stored;
  } sets[] = {{"ch", 0, 'A', "65"}, {"neg", 0, -1, "-1"}, {"byte", 1, 200, "200"}, {"str", 2, 0, "A"}};
  for (const SetCase& sc : sets) {
    int r = sc.kind == 0   ? c.SetAttr(sc.name, static_cast<char>(sc.number))
            : sc.kind == 1 ? c.SetAttr(sc.name, static_cast<unsigned char>(sc.number))
                           : c.SetAttr(sc.name, std::string("A"));
    EXPECT_EQ(r, 1);
    std::string got;
    EXPECT_EQ(c.GetAttr(sc.name, got), 1);
    EXPECT_EQ(got, sc.stored) << sc.name;
  }
  EXPECT_EQ(c.SetAttr("ch", std::string("replaced")), 1);
  c.GetAttr("ch", s);
  EXPECT_EQ(s, "replaced");

  XmlNode invalid;
  EXPECT_EQ(invalid.GetAttr("x", i), 0);
  EXPECT_EQ(invalid.SetAttr("x", 'A'), 0);
}

TEST(XmlNode, ValueOfFirstChild) {
  XmlNode root = Loaded();
  std::string v = "stale";
  XmlNode item = root.FirstChildren("settings/item");
  EXPECT_EQ(item.GetValue(v), 1);
  EXPECT_EQ(v, "hello");
  EXPECT_EQ(item.SetValue("bye"), 1);
  item.GetValue(v);
  EXPECT_EQ(v, "bye");

  // First child is an element: GetValue fails, SetValue puts text in front.
  XmlNode settings = root.FirstChildren("settings");
  EXPECT_EQ(settings.GetValue(v), 0);
  EXPECT_EQ(v, "");
  EXPECT_EQ(settings.SetValue("lead"), 1);
  EXPECT_EQ(settings.GetValue(v), 1);
  EXPECT_EQ(v, "lead");
  EXPECT_EQ(settings.FirstChildren("item").TagName(), "item");

  // Empty element: no child at all.
  XmlNode empty = root.FirstChildren("modules/other");
  EXPECT_EQ(empty.GetValue(v), 0);
  EXPECT_EQ(empty.SetValue("t"), 1);
  EXPECT_EQ(empty.GetValue(v), 1);
  EXPECT_EQ(v, "t");
}

TEST(XmlNode, IteratorWalksElementsOnly) {
  XmlNode modules = Loaded().FirstChildren("modules");
  std::vector<std::string> tags;
  for (auto it = modules.ChildBegin(); it != modules.ChildEnd(); ++it) tags.push_back(it->TagName());
  EXPECT_EQ(tags, (std::vector<std::string>{"module", "other", "module", "module"}));

  auto it = modules.ChildBegin();
  auto before = it++;
  EXPECT_EQ(before, modules.ChildBegin());
  EXPECT_EQ((*it).TagName(), "other");
  --it;
  EXPECT_EQ(it, modules.ChildBegin());
  auto again = it--;  // stepping back from the first element reaches the end
  EXPECT_EQ(again, modules.ChildBegin());
  EXPECT_EQ(it, modules.ChildEnd());
  EXPECT_EQ(modules.FirstChildren("other").ChildBegin(), modules.ChildEnd());
}

TEST(XmlNode, BuildEditSaveAndReload) {
  XmlNode root("config");
  ASSERT_TRUE(root.IsValid());
  XmlNode a = root.AppendChild("a");
  XmlNode b = root.AppendChild("b");
  a.SetAttr("n", static_cast<unsigned char>(5));
  b.SetValue("text & <more>");
  EXPECT_EQ(a.Parent(), root);
  EXPECT_FALSE(root.Parent().IsValid());

  // Only a direct child can be removed.
  XmlNode grandchild = a.AppendChild("g");
  EXPECT_EQ(root.RemoveChild(grandchild), 0);
  EXPECT_EQ(root.RemoveChild(XmlNode()), 0);
  EXPECT_EQ(a.RemoveChild(grandchild), 1);
  EXPECT_FALSE(a.FirstChildren("g").IsValid());

  // Never loaded: no file to save to.
  EXPECT_EQ(root.SaveFile(), 0);
  const std::string path = TmpPath("built.xml");
  ASSERT_EQ(root.SaveFile(path), 1);

  XmlNode loaded;
  ASSERT_EQ(loaded.LoadFile(path), 1) << loaded.LastError();
  std::string v;
  EXPECT_EQ(loaded.FirstChildren("b").GetValue(v), 1);
  EXPECT_EQ(v, "text & <more>");
  int n = 0;
  EXPECT_EQ(loaded.FirstChildren("a").GetAttr("n", n), 1);
  EXPECT_EQ(n, 5);

  // Saving with an empty path goes back to the file it came from.
  loaded.AppendChild("c");
  ASSERT_EQ(loaded.SaveFile(), 1);
  EXPECT_NE(Slurp(path).find("<c"), std::string::npos);
  EXPECT_EQ(root.SaveFile("/nonexistent-dir/x.xml"), 0);
}

TEST(XmlNode, ReloadLeavesEarlierNodesUsable) {
  XmlNode root = Loaded();
  XmlNode kept = root.FirstChildren("settings/item");
  XmlNode alias = root;
  ASSERT_EQ(root.LoadStringA("<other><x/></other>"), 1);
  EXPECT_EQ(root.TagName(), "other");
  // Nodes from the first document still read it (no dangling element).
  EXPECT_EQ(kept.TagName(), "item");
  EXPECT_EQ(alias.TagName(), "root");
  EXPECT_EQ(kept.Parent().Parent(), alias);
}

TEST(XmlNode, LoadResults) {
  struct Case {
    const char* text;
    int result;
    bool valid;
    int row, col;  // 0: not checked
  } cases[] = {
      {"<a/>", 1, true, 0, 0},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", 1, false, 0, 0},
      {"", 0, false, 0, 0},
      {"<a>\n  <b>\n</a>", 0, false, 3, 1},
      {"\n\n<a><b></c></a>", 0, false, 3, 7},
      {"<a x=\"1></a>", 0, false, 1, 4},
      {"<a>\n<b x='1' x='2'/></a>", 0, false, 2, 10},
      {"<a", 0, false, 1, 2},
      {"<a><![CDATA[x</a>", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    XmlNode n("before");
    EXPECT_EQ(n.LoadStringA(c.text), c.result) << c.text;
    EXPECT_EQ(n.IsValid(), c.valid ? 1 : 0) << c.text;
    std::string err = n.LastError();
    EXPECT_EQ(err.rfind("error row: ", 0), 0u) << err;
    if (c.row != 0) {
      std::string want = "error row: " + std::to_string(c.row) + "\terror col:" + std::to_string(c.col) +
                         "\terror description: ";
      EXPECT_EQ(err.substr(0, want.size()), want) << c.text;
      EXPECT_GT(err.size(), want.size()) << "the parser's description follows";
    }
  }
  // Files may end their lines in CR LF or CR alone; rows count them once.
  const std::string crlf = TmpPath("crlf.xml");
  std::ofstream(crlf, std::ios::binary) << "<a>\r\n<b>\r</a>";
  XmlNode fromFile;
  EXPECT_EQ(fromFile.LoadFile(crlf), 0);
  EXPECT_EQ(fromFile.LastError().substr(0, 25), "error row: 3\terror col:1\t");

  XmlNode missing;
  EXPECT_EQ(missing.LoadFile(TmpPath("does-not-exist.xml")), 0);
  EXPECT_FALSE(missing.IsValid());
  EXPECT_NE(missing.LastError().find("error description: "), std::string::npos);
}

std::string Nested(int levels, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// TinyXML recurses once per level: tens of thousands of levels ran the stack
// out. Such documents are refused as not well-formed, from a file as from a
// string, however the nesting is dressed up; real depths still load.
TEST(XmlNode, DeeplyNestedDocumentsAreRefusedBeforeParsing) {
  struct Case {
    std::string text;
    int result;
  } cases[] = {
      {Nested(40000, "<a>", "</a>"), 0},
      {Nested(40000, "<a x='/>' y = \"/>\">", "</a>"), 0},         // quoted "/>" closes nothing
      {"<!-- </a></a> --><![CDATA[</a>]]>" + Nested(40000, "<a>", "</a>"), 0},
      {"<r>" + Nested(20000, "<b/><a>", "</a>") + "</r>", 0},      // siblings closing themselves
      {Nested(256, "<a k='v'>", "</a>"), 1},
      {"<r>" + std::string(20000, ' ') + Nested(100, "<a><b/>", "</a>") + "</r>", 1},
  };
  for (const Case& c : cases) {
    XmlNode n("before");
    EXPECT_EQ(n.LoadStringA(c.text), c.result) << c.text.substr(0, 60);
    EXPECT_EQ(n.IsValid(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(n.LastError().rfind("error row: ", 0), 0u);
    }
  }
  const std::string deep = TmpPath("deep.xml");
  std::ofstream(deep, std::ios::binary) << "<?xml version=\"1.0\"?>\r\n" << Nested(40000, "<m>\r\n", "</m>\r\n");
  XmlNode fromFile;
  EXPECT_EQ(fromFile.LoadFile(deep), 0);
  EXPECT_FALSE(fromFile.IsValid());
}

// A text ending inside a multi-byte character: the parser must not read on
// past the end of the text (here into stale bytes kept in the string's own
// buffer, which would close the element and "succeed").
TEST(XmlNode, TextEndingInMultiByteCharacter) {
  for (const std::string head : {"<?xml version=\"1.0\"?>", "\xEF\xBB\xBF"}) {
    std::string base = head + "<a>";
    std::string text = base + std::string("\xF0\0\0\0</a>", 8);
    text.resize(base.size() + 1);
    XmlNode n;
    EXPECT_EQ(n.LoadStringA(text), 0) << head;
    EXPECT_FALSE(n.IsValid());
  }
}
