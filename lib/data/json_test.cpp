// QVLib::Json is jsoncpp itself: a consumer that links only QVLib reads a
// reply with the calls the modules use.
#include "QVLib/Json.h"

#include <gtest/gtest.h>

TEST(Json, ReadsThroughTheFoundationNamespace) {
  QVLib::Json::Reader reader;
  QVLib::Json::Value root;
  ASSERT_TRUE(reader.parse(R"({"city":"bj","temp":-3,"days":[{"hi":5},{"hi":7}],"x":null})", root, false));
  EXPECT_TRUE(root.isObject());
  EXPECT_EQ(root["city"].asString(), "bj");
  EXPECT_EQ(root.get("temp", 0).asInt(), -3);
  EXPECT_EQ(root.get("missing", "dflt").asString(), "dflt");
  EXPECT_TRUE(root["x"].isNull());
  ASSERT_TRUE(root["days"].isArray());
  EXPECT_EQ(root["days"].size(), 2u);
  EXPECT_EQ(root["days"].get(1u, QVLib::Json::Value()).get("hi", 0).asInt(), 7);
  int members = 0;
  for (auto it = root.begin(); it != root.end(); ++it) ++members;
  EXPECT_EQ(members, 4);
  EXPECT_FALSE(reader.parse("{\"a\":", root, false));
}
