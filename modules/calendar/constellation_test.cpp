/*
 * Checks the constellation helpers directly. It covers date lookups at the edges of each sign and
 * around the year's end, name lookups, ranges, service keys and the URL. It also covers parsing of
 * summaries built by the fake service, in both spacing styles and for refused layouts, and the
 * cutting of the fortune into panel lines. Replies are converted to GB18030, the encoding the
 * parser reads.
 */
#include "modules/calendar/constellation.h"

#include <gtest/gtest.h>

#include "QVLib/Charset.h"
#include "testing/fake_service/fake_service.h"

namespace QVCalendar {
namespace {

std::string Gb(const std::string& utf8) { return QVLib::Charset::UTF8ToGB18030(utf8); }
// Wraps a summary in a fake "aries" reply and converts the whole reply to GB18030.
std::string Reply(const std::string& summaryUtf8) { return Gb(qv::fake::StarReply("aries", "2026-1-1", summaryUtf8)); }

TEST(SignTable, DatesNamesRangesAndKeys) {
  struct {
    int month, day;
    const char* sign;
  } dates[] = {{1, 1, "摩羯座"},  {1, 20, "摩羯座"}, {1, 21, "水瓶座"}, {2, 29, "双鱼座"},
               {12, 21, "射手座"}, {12, 22, "摩羯座"}, {12, 31, "摩羯座"}, {6, 22, "巨蟹座"}};
  for (const auto& d : dates) {
    const SignDates* row = SignOfDate(d.month, d.day);
    ASSERT_NE(row, nullptr) << d.month << "-" << d.day;
    EXPECT_STREQ(row->sign, d.sign) << d.month << "-" << d.day;
  }
  EXPECT_EQ(SignOfDate(0, 0), nullptr);

  // 1 January's sign is found again by name at its first row, 12.22 onwards.
  const SignDates* capricorn = FindSign(SignOfDate(1, 1)->sign);
  ASSERT_NE(capricorn, nullptr);
  EXPECT_EQ(capricorn->start, 1222);
  // SignRange pads each number to two digits, unlike the unpadded list entries checked further
  // down.
  EXPECT_EQ(SignRange(*capricorn), "(12.22-01.20)");
  EXPECT_STREQ(capricorn->image, "mojie.png");
  EXPECT_EQ(SignRange(*FindSign("水瓶座")), "(01.21-02.19)");
  EXPECT_EQ(FindSign("蛇夫座"), nullptr);
  // An empty name differs in size from every row's name.
  EXPECT_EQ(FindSign(""), nullptr);

  EXPECT_EQ(SignKeyOf("摩羯座"), "capricorn");
  EXPECT_EQ(SignKeyOf("射手座"), "sagittarius");
  EXPECT_EQ(SignKeyOf("x"), "");
  EXPECT_EQ(StarDetailUrl("http://h/xingzuo", "aries", 2026, 1, 5), "http://h/xingzuo/aries/2026-1-5");

  ASSERT_NE(SignInfoAt(11), nullptr);
  EXPECT_STREQ(SignInfoAt(11)->range, "(12.22-1.20)");
  EXPECT_STREQ(SignInfoAt(0)->icon, "icon_shuiping.png");
  EXPECT_EQ(SignInfoAt(12), nullptr);
  EXPECT_EQ(SignInfoAt(-1), nullptr);
}

TEST(ParseStarDetail, CutsTheSummaryAtItsLabels) {
  StarDetail d;
  // The second argument of StarSummary sets the fortune length in characters: 3 gives "今天适".
  ASSERT_TRUE(ParseStarDetail(Reply(qv::fake::StarSummary(true, 3)), d, true));
  EXPECT_EQ(d.luckyColour, "幸运颜色 : 红色 ");
  EXPECT_EQ(d.luckyNumber, "幸运数字 : 7 ");
  EXPECT_EQ(d.compatibleSign, "契合星座 : 狮子座 ");
  EXPECT_EQ(d.luckyItem, "幸运物品 : 手表 ");
  EXPECT_EQ(d.aspect, "今日星相 : 月亮进入白羊座 ");
  EXPECT_EQ(d.fortune, "今日运势 : 今天适");

  ASSERT_TRUE(ParseStarDetail(Reply(qv::fake::StarSummary(false, 3)), d, false));
  EXPECT_EQ(d.luckyItem, "幸运物品:手表 ");
  EXPECT_EQ(d.aspect, "");
  EXPECT_EQ(d.fortune, "今日运势:今天适");

  // A part without ":" stays as it is.
  ASSERT_TRUE(ParseStarDetail(std::string("x summary:'幸运颜色红 幸运数字 契合星座 幸运物品 今日运势好'"), d, true));
  EXPECT_EQ(d.luckyColour, "幸运颜色红 ");
  EXPECT_EQ(d.fortune, "今日运势好");
}

TEST(ParseStarDetail, RefusesBrokenSummariesAndKeepsTheOldDetail) {
  const std::string cases[] = {
      "",
      "no summary here",
      std::string("summary:'幸运颜色: 红 幸运数字: 7 契合星座: 狮 幸运物品: 表 今日运势: 好"),  // no closing quote
      std::string("summary:'幸运数字: 7 幸运颜色: 红 契合星座: 狮 幸运物品: 表 今日运势: 好'"),  // number before colour
      std::string("summary:'幸运颜色: 红 幸运数字: 7 契合星座: 狮 幸运物品: 表'"),                // no fortune
      std::string("summary:'幸运颜色: 红 幸运数字: 7 今日运势: 好 契合星座: 狮 幸运物品: 表'"),  // fortune before item
      std::string("summary:'幸运颜色: 红 幸运数字: 7 契合星座: 狮 今日星相: 月 幸运物品: 表 今日运势: 好'"),
      std::string("summary:'幸运颜色: 红 幸运数字: 7 契合星座: 狮 幸运物品: 表 今日运势: 好 今日星相: 月'"),
      "summary:'\xFF\xFE\x80\x81",
  };
  for (const std::string& reply : cases) {
    StarDetail d;
    d.luckyColour = "old";
    // The old luckyColour shows that a refused reply leaves the detail untouched.
    EXPECT_FALSE(ParseStarDetail(reply, d, true)) << reply;
    EXPECT_EQ(d.luckyColour, "old");
  }
}

TEST(StarDetailLines, FortuneLabelThenLinesOfTwentyCharacters) {
  StarDetail d;
  // A 45-character fortune with an aspect gives the label at 6 and lines of 20, 20 and 5 units at
  // 7..9.
  ASSERT_TRUE(ParseStarDetail(Reply(qv::fake::StarSummary(true, 45)), d, true));
  QVLib::IntStringMap lines = StarDetailLines(d);
  EXPECT_EQ(lines.at(0), d.luckyColour);
  EXPECT_EQ(lines.at(3), d.luckyItem);
  EXPECT_EQ(lines.at(4), d.aspect);
  EXPECT_EQ(lines.at(5), "");
  EXPECT_EQ(lines.at(6), "今日运势 :");
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(QVLib::Charset::String2WString(lines.at(7)).size(), 20u);
  EXPECT_EQ(QVLib::Charset::String2WString(lines.at(8)).size(), 20u);
  EXPECT_EQ(QVLib::Charset::String2WString(lines.at(9)).size(), 5u);
  EXPECT_EQ(lines.at(7).substr(0, 4), "今天");

  // Without an aspect the fortune label takes key 5 and its lines 6, 7, ...
  ASSERT_TRUE(ParseStarDetail(Reply(qv::fake::StarSummary(false, 21)), d, false));
  lines = StarDetailLines(d);
  EXPECT_EQ(lines.count(4), 0u);
  EXPECT_EQ(lines.at(5), "今日运势:");
  EXPECT_EQ(QVLib::Charset::String2WString(lines.at(6)).size(), 20u);
  EXPECT_EQ(QVLib::Charset::String2WString(lines.at(7)).size(), 1u);
  EXPECT_EQ(lines.size(), 7u);

  // A full-width colon serves when there is no ":".
  d.fortune = "今日运势：  不错";
  lines = StarDetailLines(d);
  EXPECT_EQ(lines.at(5), "今日运势：");
  EXPECT_EQ(lines.at(6), "不错");
}

}  // namespace
}  // namespace QVCalendar
