/*
 * Exercises the registry wrappers against the store at its default root, then the browser lookups
 * built on them. A fixture wipes the test trees before and after every test, so each test starts
 * with none of its keys. The cases cover both overload families, the buffer-size and empty-value
 * rules, tree and single deletes with their return codes, two helper processes writing one key at
 * once, and version and path lookups read from the store.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "QVLib/Registry.h"
#include "QVLib/SystemInfo.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace QVLib::REG;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // An empty value name removes each whole tree, and a tree that is already gone still counts as
  // done, so cleaning a fresh store does not fail.
  void Clean() {
    DeleteKey(HKEY_CURRENT_USER, "Software\\QvTest", "");
    DeleteKey(HKEY_CURRENT_USER, "Software\\Race", "");
    DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", "");
  }
};

TEST_F(RegistryTest, WritesCreateTheKeyAndReadBackInBothForms) {
  // A handle that is none of the predefined roots is refused.
  EXPECT_FALSE(CreateKey(static_cast<HKEY>(0x1234), "Software\\QvTest"));
  uint32_t number = 77;
  // Reading from a key that does not exist fails and still resets the output to 0.
  EXPECT_FALSE(ReadDWORD(HKEY_CURRENT_USER, "Software\\QvTest\\New", "n", number));
  EXPECT_EQ(number, 0u);

  // Neither New nor Deeper exists yet, and the write creates both.
  ASSERT_TRUE(WriteDWORD(HKEY_CURRENT_USER, "Software\\QvTest\\New\\Deeper", "n", 0xDEADBEEF));
  ASSERT_TRUE(WriteDWORD(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Obj"), std::string("n"), 5));
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\New", "s", "\xC4\xEA text"));
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Obj"), std::string(""), std::string("default")));

  // Key and value names match regardless of case.
  EXPECT_TRUE(ReadDWORD(HKEY_CURRENT_USER, "SOFTWARE\\qvtest\\new\\DEEPER", "N", number));
  EXPECT_EQ(number, 0xDEADBEEFu);
  EXPECT_TRUE(ReadDWORD(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Obj"), std::string("n"), number));
  EXPECT_EQ(number, 5u);

  std::string text = "stale";
  EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\New"), std::string("s"), text));
  EXPECT_EQ(text, "\xC4\xEA text");
  EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Obj"), std::string(), text));
  EXPECT_EQ(text, "default");

  // The buffer form needs room for the text and its NUL.
  char buf[16];
  // A null value name reads the key's default value, the one written with an empty name; "default"
  // has seven characters, so length 8 holds it with its NUL.
  EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, "Software\\QvTest\\Obj", nullptr, buf, 8));
  EXPECT_STREQ(buf, "default");
  std::memset(buf, 'x', sizeof buf);
  // Length 7 leaves no room for the NUL, so only the first byte is changed, to NUL.
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, "Software\\QvTest\\Obj", "", buf, 7));
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');  // nothing else written
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, "Software\\QvTest\\Obj", "", nullptr, 7));

  // A one-character string is text like any other.
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\Obj", "one", "9"));
  EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Obj"), std::string("one"), text));
  EXPECT_EQ(text, "9");

  // Longer than a DWORD: not read as one.
  EXPECT_FALSE(ReadDWORD(HKEY_CURRENT_USER, "Software\\QvTest\\New", "s", number));
  EXPECT_EQ(number, 0u);
}

TEST_F(RegistryTest, AnEmptyStringReadsAsFalse) {
  // Writing an empty string succeeds even though reading it back fails.
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest", "empty", ""));
  std::string text = "stale";
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest"), std::string("empty"), text));
  EXPECT_EQ(text, "");
  char buf[8] = "stale";
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, "Software\\QvTest", "empty", buf, sizeof buf));
  EXPECT_EQ(buf[0], '\0');
  // As does a missing value.
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest"), std::string("missing"), text));
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  // Builds A, B and C in one write, then gives A its own values and adds a sibling key, which is
  // later read to show that deletes stay inside their target.
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\A\\B\\C", "v", "x"));
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\A", "keep", "x"));
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\A", "drop", "x"));
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\Sibling", "v", "x"));
  std::string text;

  // With a value name only the value goes; missing ones count as done.
  EXPECT_TRUE(DeleteKey(HKEY_CURRENT_USER, "Software\\QvTest\\A", "drop"));
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\A"), std::string("drop"), text));
  EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\A"), std::string("keep"), text));
  EXPECT_TRUE(DeleteKey(HKEY_CURRENT_USER, "Software\\QvTest\\A", "drop"));
  // A value under a key that does not exist also counts as deleted.
  EXPECT_TRUE(DeleteKey(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Nowhere"), std::string("v")));

  // The error-code forms.
  EXPECT_EQ(DeleteValue(HKEY_CURRENT_USER, "Software\\QvTest\\A", "keep"), 0);
  // The value is already gone here, giving 2; a missing key also gives 2.
  EXPECT_EQ(DeleteValue(HKEY_CURRENT_USER, "Software\\QvTest\\A", "keep"), 2);
  EXPECT_EQ(DeleteValue(HKEY_CURRENT_USER, "Software\\QvTest\\Nowhere", "keep"), 2);
  // A still has sub-keys, so it is not removed and the store's code 5 comes back unchanged.
  EXPECT_EQ(DeleteSubKey(HKEY_CURRENT_USER, "Software\\QvTest", "A"), 5);  // has sub-keys
  EXPECT_EQ(DeleteSubKey(HKEY_CURRENT_USER, "Software\\QvTest\\A\\B", "C"), 0);
  EXPECT_EQ(DeleteSubKey(HKEY_CURRENT_USER, "Software\\QvTest\\A\\B", "C"), 2);
  EXPECT_EQ(DeleteSubKey(HKEY_CURRENT_USER, "Software\\QvTest\\Nowhere", "C"), 2);
  // An unknown root gives 6 before the store is opened.
  EXPECT_EQ(DeleteValue(static_cast<HKEY>(7), "Software", "v"), 6);

  // With an empty value name the key goes with everything below it.
  ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "Software\\QvTest\\A\\B\\C\\D", "v", "x"));
  EXPECT_TRUE(DeleteKey(HKEY_CURRENT_USER, std::string("Software\\QvTest\\A"), std::string()));
  EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\A\\B\\C\\D"), std::string("v"), text));
  EXPECT_TRUE(CreateKey(HKEY_CURRENT_USER, "Software\\QvTest\\A"));  // it was gone: created anew, empty
  EXPECT_EQ(DeleteSubKey(HKEY_CURRENT_USER, "Software\\QvTest", "A"), 0);
  EXPECT_TRUE(DeleteKey(HKEY_CURRENT_USER, "Software\\QvTest\\A", ""));  // missing: done

  // An empty sub-key never wipes the hive.
  EXPECT_FALSE(DeleteKey(HKEY_CURRENT_USER, "", ""));
  EXPECT_FALSE(DeleteKey(HKEY_CURRENT_USER, nullptr, nullptr));
  EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, std::string("Software\\QvTest\\Sibling"), std::string("v"), text));
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNeitherValue) {
  // The helper binary is expected beside the test executable.
  const auto helper = fs::read_symlink("/proc/self/exe").parent_path() / "qvlib_system_helper";
  const int kWrites = 200;
  int64_t pids[2];
  const char* values[2] = {"alpha", "beta"};
  for (int i = 0; i < 2; ++i) {
    qv::platform::SpawnOptions o;
    o.argv = {helper.string(), "reg-write", values[i], std::to_string(kWrites)};
    pids[i] = qv::platform::Spawn(o);
    ASSERT_GT(pids[i], 0);
  }
  for (int64_t pid : pids) {
    int code = -1;
    // Each child gets up to 60 seconds, and a result of 1 is taken as the child having exited with
    // its code filled in.
    ASSERT_EQ(qv::platform::WaitChild(pid, 60000, &code), 1);
    EXPECT_EQ(code, 0);
  }
  for (const char* v : values) {
    std::string text;
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, std::string("Software\\Race"), std::string(v), text));
    // The last write wins for each value: with 200 writes the text ends in -199, so neither
    // process erased the other's value.
    EXPECT_EQ(text, std::string(v) + "-" + std::to_string(kWrites - 1));
  }
  // No temporary file is left behind.
  fs::path key = fs::path(std::getenv("QV_COMMON_APPDATA")) / "qelvanday/QVRili/Registry/HKEY_CURRENT_USER/software/race";
  int files = 0;
  for (const auto& e : fs::directory_iterator(key)) {
    EXPECT_EQ(e.path().filename().string()[0], '@') << e.path();
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST_F(RegistryTest, BrowserFactsComeFromTheStore) {
  using namespace QVLib::utility;
  const char* kIe = "SOFTWARE\\Microsoft\\Internet Explorer";
  // The fixture removed the tree that holds this key, so no version is stored yet.
  EXPECT_EQ(GetIEVersion(), "");
  EXPECT_EQ(IsIE9OrHigher(), 0);
  struct Case {
    const char* version;
    int nine_or_higher;
  } cases[] = {{"8.0.7601.17514", 0}, {"9", 1}, {"9.0.8112.16421", 1}, {"9.11.19041.0", 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kIe, "Version", c.version));
    EXPECT_EQ(GetIEVersion(), c.version);
    EXPECT_EQ(IsIE9OrHigher(), c.nine_or_higher) << c.version;
  }

  const char* kPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
  fs::path folder = fs::path(std::getenv("QV_TEST_TMP")) / "ie";
  fs::create_directories(folder);
  std::ofstream(folder / "IEXPLORE.EXE") << "x";
  // The executable exists, but no path is registered yet.
  EXPECT_EQ(GetIECurrentPath(), "");
  ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kPaths, "", (folder / "IEXPLORE.EXE").string()));
  EXPECT_EQ(GetIECurrentPath(), (folder / "IEXPLORE.EXE").string());
  ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kPaths, "", (folder / "gone.exe").string()));
  // A registered path whose file is missing gives an empty result.
  EXPECT_EQ(GetIECurrentPath(), "");
  // A short name: the folder comes from "Path", whose last character (";") goes.
  ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kPaths, "", "/PROGRA~1/x"));
  ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kPaths, "Path", folder.string() + ";"));
  EXPECT_EQ(GetIECurrentPath(), (folder / "IEXPLORE.EXE").string());
  fs::remove_all(folder);
  // With the folder deleted, the Path lookup names a missing file and gives an empty result.
  EXPECT_EQ(GetIECurrentPath(), "");
}

}  // namespace
