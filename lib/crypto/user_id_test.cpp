#include "QVLib/UserId.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "QVLib/Dir.h"
#include "testing/test_util.h"

namespace {

std::string IdentityPath() { return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_APP) + "qvmainx.dat"; }

void WriteIdentity(const std::string& bytes) {
  std::ofstream(IdentityPath(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadIdentity() { return qvtest::Slurp(IdentityPath()); }

// What a new process (whose caches start empty) prints.
std::string RunHelper(const std::string& args = "") {
  std::string out = std::string(std::getenv("QV_TEST_TMP")) + "/helper.out";
  std::string helper = std::string(std::getenv("QV_TEST_HELPER_DIR")) + "/crypto_userid_helper";
  if (std::system((helper + " " + args + " > " + out).c_str()) != 0) return "helper failed";
  return qvtest::Slurp(out);
}

TEST(UserId, FreshProcessesReadTheFileAsWritten) {
  struct Case {
    std::string file, reads;
  } cases[] = {
      {"123\rweb\r", "1:123|1:web"},
      {"0\r", "0:|0:"},                           // 0 is no user id
      {"-5\rsrc\r", "0:|1:src"},
      {" 42 \r  \r", "1: 42 |0:  "},              // blank source counts as none
      {"web", "0:|1:web"},                         // no CR: the whole text is the source
      {"77\rline\r\nmore", "1:77|1:line"},         // stops at the line feed
      {"", "0:|0:"},
      {std::string("9\0\r\x01\xff", 5), "1:9|1:9"}, // binary: the NUL ends the text
      // 259 bytes are read; the caches keep 127 and 255 of them.
      {std::string(400, '8') + "\rx\r", "1:" + std::string(127, '8') + "|1:" + std::string(255, '8')},
  };
  for (const Case& c : cases) {
    WriteIdentity(c.file);
    EXPECT_EQ(RunHelper(), c.reads) << c.file;
  }
  // A file that cannot be read as text at all.
  std::remove(IdentityPath().c_str());
  ASSERT_EQ(std::system(("mkdir -p '" + IdentityPath() + "'").c_str()), 0);
  EXPECT_EQ(RunHelper(), "0:|0:");
  ASSERT_EQ(std::system(("rmdir '" + IdentityPath() + "'").c_str()), 0);
}

TEST(UserId, SettersWriteTheFileButNotTheCache) {
  WriteIdentity("123\rweb\r");
  // path ok, file name, id before, set, id after (cached), blank refused,
  // empty refused, tiny buffer.
  EXPECT_EQ(RunHelper("setters"), "1 qvmainx.dat 123 1 123 0 0 1 12");
  EXPECT_EQ(ReadIdentity(), "456\rweb\r");
  EXPECT_EQ(RunHelper(), "1:456|1:web");  // a new process reads the new id
  EXPECT_EQ(RunHelper("source"), "1");
  EXPECT_EQ(ReadIdentity(), "456\rstore\r");
}

}  // namespace
