/*
 * Checks Variant as the tests see it: each kind of held value turned into text and a number, typed
 * reads that fall back instead of converting, and copies that clone the held value while moves
 * hand it over. ParseNumber's rules show in the string cases.
 */
#include "QVLib/Variant.h"

#include <gtest/gtest.h>

using QVLib::IntStringMap;
using QVLib::MessageArgs;
using QVLib::Variant;

namespace {
// Has no text or number form of its own, so a pointer to it shows as its type name.
struct Record {
  int x;
};
}  // namespace

TEST(Variant, ConversionsOfEachHolder) {
  Record rec{1};
  IntStringMap map{{1, "one"}};
  struct Case {
    Variant v;
    std::string text;  // empty with check_name: the text names the type
    double number;
    // When set, ToString need only contain text, since the full demangled name carries more, such
    // as the map's template arguments.
    bool names_type;
  } cases[] = {
      {Variant(), "", 0, false},
      {Variant(42), "42", 42, false},
      {Variant(-7), "-7", -7, false},
      {Variant("12.5"), "12.5", 12.5, false},
      {Variant(std::string("abc")), "abc", 0, false},
      {Variant(" 8"), " 8", 8, false},
      {Variant("-3e2x"), "-3e2x", -300, false},
      {Variant(""), "", 0, false},
      {Variant("nan"), "nan", 0, false},
      {Variant("+-1"), "+-1", 0, false},
      {Variant(".5"), ".5", 0.5, false},
      {Variant(&rec), "Record*", 0, true},
      {Variant(map), "std::map<int", 0, true},
  };
  for (const Case& c : cases) {
    if (c.names_type)
      EXPECT_NE(c.v.ToString().find(c.text), std::string::npos) << c.v.ToString();
    else
      EXPECT_EQ(c.v.ToString(), c.text);
    // Strings read as a stream reads a double: " 8" gives 8, "-3e2x" stops at x for -300, "nan"
    // and "+-1" give 0.
    EXPECT_DOUBLE_EQ(c.v.ToNumber(), c.number) << c.text;
  }
}

TEST(Variant, ValueAccessAndTypedReads) {
  Record rec{5};
  Variant p(&rec);
  EXPECT_EQ(p.Value(), &rec);  // a pointer holder hands out the pointer itself
  EXPECT_EQ(p.Get<Record*>(), &rec);
  EXPECT_TRUE(p.Is<Record*>());

  Variant i(9);
  // A non-pointer holder hands out the address of its stored value, so writes through GetPtr
  // change it.
  EXPECT_EQ(*static_cast<int*>(i.Value()), 9);
  *i.GetPtr<int>() = 10;
  EXPECT_EQ(i.Get<int>(), 10);

  // Reading a type that is not held gives the fallback, never a reinterpretation.
  EXPECT_EQ(i.Get<std::string>("none"), "none");
  EXPECT_EQ(i.GetPtr<std::string>(), nullptr);
  EXPECT_EQ(Variant("7").Get<int>(-1), -1);
  EXPECT_EQ(Variant().Get<int>(3), 3);
  EXPECT_EQ(Variant().Value(), nullptr);
  EXPECT_TRUE(Variant().Type() == typeid(void));
  EXPECT_TRUE(Variant("s").Type() == typeid(std::string));
}

TEST(Variant, CopiesAreDeep) {
  MessageArgs args;
  args.push_back(Variant(std::string("section")));
  args.push_back(Variant(IntStringMap{{0, "line"}}));
  args.push_back(Variant(200));

  MessageArgs copy = args;
  // Editing the copy must leave args untouched, which only a deep clone of the map allows.
  copy[1].GetPtr<IntStringMap>()->at(0) = "changed";
  *copy[0].GetPtr<std::string>() = "other";
  EXPECT_EQ(args[1].Get<IntStringMap>().at(0), "line");
  EXPECT_EQ(args[0].ToString(), "section");
  EXPECT_EQ(copy[2].Get<int>(), 200);

  Variant moved = std::move(copy[2]);
  // Moving takes the content pointer, leaving the source empty rather than holding a shared value.
  EXPECT_TRUE(copy[2].IsEmpty());
  EXPECT_EQ(moved.Get<int>(), 200);
  moved = args[0];
  EXPECT_EQ(moved.ToString(), "section");
  Variant& self = moved;
  moved = self;  // self-assignment keeps the value
  EXPECT_EQ(moved.ToString(), "section");
}
