#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace {

std::string Hex(const char* gbk) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X", static_cast<unsigned char>(gbk[0]), static_cast<unsigned char>(gbk[1]));
  return buf;
}

// Runs the helper in a fresh program directory with `dict` as the dictionary
// it installs; returns what it printed.
std::string RunHelper(const std::string& name, const std::string& dict, const std::vector<const char*>& chars) {
  std::string tmp = std::string(std::getenv("QV_TEST_TMP")) + "/" + name;
  std::filesystem::remove_all(tmp);
  std::filesystem::create_directories(tmp + "/app");
  std::ofstream(tmp + "/source.dict", std::ios::binary) << dict;
  std::string cmd = "QV_APP_DIR='" + tmp + "/app' '" + std::getenv("QV_TEST_HELPER_DIR") +
                    "/pinyin_load_helper' '" + tmp + "/source.dict'";
  for (const char* c : chars) cmd += " " + Hex(c);
  cmd += " > '" + tmp + "/out'";
  if (std::system(cmd.c_str()) != 0) return "helper failed";
  return qvtest::Slurp(tmp + "/out");
}

// A missing dictionary fails every lookup and is read as soon as it appears;
// once read, deleting it changes nothing. The reader keeps letters only,
// cuts long runs, ignores lines without letters, lets the last line win and
// never reads past the end of the file.
TEST(PinyinDictionary, LoadsOnceAfterFailuresAndReadsEveryLineShape) {
  const std::string dict =
      "# comment line\r\n"
      "\n"
      "张 zhang1 zhang3\r\n"  // tone digit and a second reading ignored
      "三 san\n"
      "三 sa\n"               // the last line wins
      "钱\tqian\n"            // tab separator
      "李 li\n"
      "李 \n"                 // no letters: the earlier reading stays
      "王 XYZ\n"              // no lower-case letters: no reading
      "赵 abcdefghijk\n"      // cut to seven letters
      "孙 s";                 // last line without a line feed
  EXPECT_EQ(RunHelper("shapes", dict, {"张", "三", "钱", "李", "王", "赵", "孙"}),
            "-1: -1: -1: -1: | 5:zhang 5:zhang 5:zhang 5:zhang |"
            " 5:zhang 2:sa 4:qian 2:li -1: 7:abcdefg 1:s | 5:zhang");
}

TEST(PinyinDictionary, LeadBytesAtTheEndOfTheFileAreIgnored) {
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"one", "\xD5"},          // a lone lead byte
      {"two", "\xD5\xC5"},      // a character without separator
      {"three", "\xD5\xC5 "},   // a character and its separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunHelper(c.name, "三 san\n" + c.tail, {"三", "张"}),
              "-1: -1: -1: -1: | 3:san 3:san 3:san 3:san | 3:san -1: | 3:san")
        << c.name;
  }
}

}  // namespace
