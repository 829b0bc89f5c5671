#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace qv::platform {
namespace {

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(std::getenv("QV_TEST_TMP")) / "store";
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  RegistryValue Str(const std::string& s) { return {kRegString, s}; }
  std::string Get(std::string_view key, std::string_view name) {
    RegistryValue v;
    int rc = store().QueryValue("HKEY_CURRENT_USER", key, name, &v);
    return rc == kRegOk ? v.data : "<" + std::to_string(rc) + ">";
  }
  RegistryStore store() const { return RegistryStore(root_.string()); }

  fs::path root_;
};

TEST_F(RegistryStoreTest, NamesAreCaseInsensitiveAndAnyNameStaysInsideItsKey) {
  auto s = store();
  ASSERT_EQ(s.CreateKey("HKEY_CURRENT_USER", "Software\\Qv\\Sub"), kRegOk);
  EXPECT_TRUE(s.KeyExists("HKEY_CURRENT_USER", "SOFTWARE\\qv\\SUB"));
  EXPECT_TRUE(s.KeyExists("HKEY_CURRENT_USER", "\\Software\\\\Qv\\"));  // empty parts ignored
  EXPECT_FALSE(s.KeyExists("HKEY_LOCAL_MACHINE", "Software"));
  for (const char* hive : {"", "..", ".hidden", "a/b"}) EXPECT_EQ(s.CreateKey(hive, "K"), kRegInvalidName) << hive;

  // Names that mean something to a file system are just names here.
  const char* names[] = {"Version", "", "..", ".", "a/b", "../../escape", "@x", "%41", ".tmp.1.0", "Sub"};
  for (const char* n : names) ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "Software\\Qv", n, Str(std::string("v:") + n)), kRegOk) << n;
  for (const char* n : names) EXPECT_EQ(Get("Software\\Qv", n), std::string("v:") + n) << n;
  EXPECT_EQ(Get("software\\qv", "VERSION"), "v:Version");
  EXPECT_EQ(Get("Software\\Qv", "A"), "<2>");  // "%41" is not "A"
  EXPECT_TRUE(s.KeyExists("HKEY_CURRENT_USER", "Software\\Qv\\Sub"));  // value "Sub" beside key "Sub"
  for (const auto& e : fs::recursive_directory_iterator(root_))
    EXPECT_EQ(e.path().string().rfind(root_.string(), 0), 0u) << e.path();

  // A double-byte character whose trail byte is 'A' is not folded into 'a'.
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "Software\\Qv", "\x81\x41", Str("upper")), kRegOk);
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "Software\\Qv", "\x81\x61", Str("lower")), kRegOk);
  EXPECT_EQ(Get("Software\\Qv", "\x81\x41"), "upper");
  EXPECT_EQ(Get("Software\\Qv", "\x81\x61"), "lower");

  // Names too long for a file are refused, not cut.
  EXPECT_EQ(s.SetValue("HKEY_CURRENT_USER", "Software\\Qv", std::string(300, 'n'), Str("x")), kRegInvalidName);
  EXPECT_EQ(s.CreateKey("HKEY_CURRENT_USER", std::string(300, 'k')), kRegInvalidName);
}

TEST_F(RegistryStoreTest, ValuesKeepTypeAndBytesAndNeedTheirKey) {
  auto s = store();
  EXPECT_EQ(s.SetValue("HKEY_CURRENT_USER", "Missing", "v", Str("x")), kRegNotFound);
  EXPECT_FALSE(s.KeyExists("HKEY_CURRENT_USER", "Missing"));
  RegistryValue v;
  EXPECT_EQ(s.QueryValue("HKEY_CURRENT_USER", "Missing", "v", &v), kRegNotFound);

  ASSERT_EQ(s.CreateKey("HKEY_CURRENT_USER", "K"), kRegOk);
  std::string binary("\0\x01\xff\0", 4);
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "K", "bin", {kRegBinary, binary}), kRegOk);
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "K", "empty", {kRegString, ""}), kRegOk);
  ASSERT_EQ(s.QueryValue("HKEY_CURRENT_USER", "K", "bin", &v), kRegOk);
  EXPECT_EQ(v.type, kRegBinary);
  EXPECT_EQ(v.data, binary);
  ASSERT_EQ(s.QueryValue("HKEY_CURRENT_USER", "K", "empty", &v), kRegOk);
  EXPECT_EQ(v.type, kRegString);
  EXPECT_EQ(v.data, "");
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "K", "bin", {kRegDword, "abcd"}), kRegOk);  // overwrite
  ASSERT_EQ(s.QueryValue("HKEY_CURRENT_USER", "K", "bin", &v), kRegOk);
  EXPECT_EQ(v.type, kRegDword);
  EXPECT_EQ(v.data, "abcd");

  EXPECT_EQ(s.DeleteValue("HKEY_CURRENT_USER", "K", "bin"), kRegOk);
  EXPECT_EQ(s.DeleteValue("HKEY_CURRENT_USER", "K", "bin"), kRegNotFound);
  EXPECT_EQ(s.DeleteValue("HKEY_CURRENT_USER", "Missing", "bin"), kRegNotFound);

  // A value file damaged outside the store is an error, not a crash.
  std::ofstream(root_ / "HKEY_CURRENT_USER" / "k" / "@torn") << "ab";
  EXPECT_EQ(s.QueryValue("HKEY_CURRENT_USER", "K", "torn", &v), kRegIoError);
}

// Value files are read by every build and process that shares the data root:
// the 4-byte little-endian type at offset 0, the data from offset 4, nothing
// else; "@" before the (lower-cased) value name, one folder per key level.
TEST_F(RegistryStoreTest, ValueFileLayoutIsPinned) {
  auto s = store();
  ASSERT_EQ(s.CreateKey("HKEY_CURRENT_USER", "Layout\\Sub"), kRegOk);
  const std::string data("\x10\x20\0\xff", 4);
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "Layout\\Sub", "Val", {kRegQword, data}), kRegOk);
  EXPECT_EQ(qvtest::Slurp(root_ / "HKEY_CURRENT_USER" / "layout" / "sub" / "@val"),
            std::string("\x0b\0\0\0", 4) + data);

  // A file written by another build is read the same way.
  std::ofstream(root_ / "HKEY_CURRENT_USER" / "layout" / "sub" / "@other", std::ios::binary)
      << std::string("\x04\0\0\0\x2a\0\0\0", 8);
  RegistryValue v;
  ASSERT_EQ(s.QueryValue("HKEY_CURRENT_USER", "Layout\\Sub", "Other", &v), kRegOk);
  EXPECT_EQ(v.type, kRegDword);
  EXPECT_EQ(v.data, std::string("\x2a\0\0\0", 4));
}

TEST_F(RegistryStoreTest, KeysAreDeletedLeafFirstOrAsATree) {
  auto s = store();
  ASSERT_EQ(s.CreateKey("HKEY_CURRENT_USER", "A\\B\\C"), kRegOk);
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "A\\B", "v", Str("x")), kRegOk);
  ASSERT_EQ(s.CreateKey("HKEY_CURRENT_USER", "Keep"), kRegOk);

  EXPECT_EQ(s.DeleteKey("HKEY_CURRENT_USER", "A\\B"), kRegAccessDenied);  // has a sub-key
  EXPECT_EQ(s.DeleteKey("HKEY_CURRENT_USER", "A\\B\\C"), kRegOk);
  EXPECT_EQ(s.DeleteKey("HKEY_CURRENT_USER", "A\\B\\C"), kRegNotFound);
  EXPECT_EQ(s.DeleteKey("HKEY_CURRENT_USER", "A\\B"), kRegOk);  // values go with it

  ASSERT_EQ(s.CreateKey("HKEY_CURRENT_USER", "A\\B\\C\\D"), kRegOk);
  ASSERT_EQ(s.SetValue("HKEY_CURRENT_USER", "A\\B\\C", "v", Str("x")), kRegOk);
  EXPECT_EQ(s.DeleteTree("HKEY_CURRENT_USER", "a"), kRegOk);
  EXPECT_FALSE(s.KeyExists("HKEY_CURRENT_USER", "A"));
  EXPECT_EQ(s.DeleteTree("HKEY_CURRENT_USER", "A"), kRegNotFound);
  EXPECT_TRUE(s.KeyExists("HKEY_CURRENT_USER", "Keep"));

  // The hive itself is never deleted.
  EXPECT_EQ(s.DeleteTree("HKEY_CURRENT_USER", ""), kRegAccessDenied);
  EXPECT_EQ(s.DeleteKey("HKEY_CURRENT_USER", "\\"), kRegAccessDenied);
  EXPECT_TRUE(s.KeyExists("HKEY_CURRENT_USER", "Keep"));
}

TEST(RegistryStoreRoot, LivesUnderTheDataRoot) {
  EXPECT_EQ(RegistryStore::DefaultRoot(), std::string(std::getenv("QV_COMMON_APPDATA")) + "/qelvanday/QVRili/Registry/");
}

}  // namespace
}  // namespace qv::platform
