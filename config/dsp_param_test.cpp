// The audio-effect plug-in settings on real files and plug-in folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigManager.h"
#include "QVLib/Dir.h"
#include "platform/profile.h"
#include "testing/config/config_test_support.h"

namespace {

using namespace qv::config::testing;

// The folder GetDspParam falls back to, as these tests expect it under the current path.
std::string DefaultFolder() { return QVLib::Dir::GetCurrentPath() + "plugin/"; }

// Each file gets the two bytes "so", enough for Readable to open it.
void Touch(const std::string& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) WriteFile(folder + name, "so");
}

struct Listed {
  std::string name;
  int enabled;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> ListOf(const _tagDSPPARAM& p) {
  std::vector<Listed> out;
  for (int i = 0; i < p.count; ++i) out.push_back({p.names[i], p.enabled[i]});
  return out;
}

class DspTest : public ConfigTest {
 protected:
  // The default folder is wiped so that plug-ins left by another test cannot appear in a scan, and
  // the test folder is recreated empty.
  void SetUp() override {
    ConfigTest::SetUp();
    std::filesystem::remove_all(DefaultFolder());
    folder_ = std::string(getenv("QV_TEST_TMP")) + "/plugins";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(DefaultFolder());
    ConfigTest::TearDown();
  }
  _tagDSPPARAM Get() {
    _tagDSPPARAM p;
    // Filling with 0xAB exposes any byte GetDspParam leaves unwritten; the reserved-byte check
    // relies on this.
    std::memset(&p, 0xAB, sizeof p);
    EXPECT_TRUE(AfxGetConfigManager()->GetDspParam(p));
    return p;
  }
  std::string folder_;  // no trailing separator
};

TEST_F(DspTest, DefaultFolderIsScannedWithoutRegardToCase) {
  std::filesystem::create_directories(DefaultFolder());
  // Only "DSP_B.SO" and "dsp_a.so" match dsp_*.so. "other.so" lacks the prefix, "dsp_c.so.1" does
  // not end in ".so", and "xdsp_d.so" does not start with "dsp_".
  Touch(DefaultFolder(), {"DSP_B.SO", "dsp_a.so", "other.so", "dsp_c.so.1", "xdsp_d.so"});
  std::filesystem::create_directories(DefaultFolder() + "dsp_dir.so");
  Fresh();
  _tagDSPPARAM p = Get();
  EXPECT_EQ(std::string(p.path), DefaultFolder());
  // The case-folded sort puts dsp_a.so before DSP_B.SO, and both are disabled because they come
  // from the scan.
  EXPECT_EQ(ListOf(p), (std::vector<Listed>{{"dsp_a.so", 0}, {"DSP_B.SO", 0}}));
  for (uint8_t b : p.reserved) ASSERT_EQ(b, 0);
}

TEST_F(DspTest, ConfiguredListComesFirstAndTheScanCompletesIt) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;  // of section PemoPlayerDspParam, after DspPluginPath
    std::vector<const char*> files;
    std::vector<Listed> expected;
  } cases[] = {
      {"listed flag kept, new file appended",
       {"DspCount=1", "Plugin00=dsp_a.so", "Plugin00Enabled=1"},
       {"dsp_a.so", "dsp_c.so"},
       {{"dsp_a.so", 1}, {"dsp_c.so", 0}}},
      {"listed in another case is not repeated",
       {"DspCount=1", "Plugin00=DSP_A.so", "Plugin00Enabled=1"},
       {"dsp_a.so"},
       // DSP_A.so cannot be opened on this case-sensitive file system, so it
       // is dropped and the scan finds dsp_a.so as a new plug-in.
       {{"dsp_a.so", 0}}},
      {"a missing name is skipped",
       {"DspCount=5", "Plugin00=dsp_0.so", "Plugin01=dsp_1.so", "Plugin02=dsp_2.so", "Plugin04=dsp_4.so",
        "Plugin04Enabled=1"},
       {"dsp_0.so", "dsp_1.so", "dsp_2.so", "dsp_4.so"},
       {{"dsp_0.so", 0}, {"dsp_1.so", 0}, {"dsp_2.so", 0}, {"dsp_4.so", 1}}},
      {"a listed file that is gone is dropped",
       {"DspCount=2", "Plugin00=dsp_gone.so", "Plugin00Enabled=1", "Plugin01=dsp_b.so", "Plugin01Enabled=1"},
       {"dsp_b.so"},
       {{"dsp_b.so", 1}}},
      {"a listed name need not match the pattern",
       {"DspCount=1", "Plugin00=effects.so", "Plugin00Enabled=1"},
       {"effects.so"},
       {{"effects.so", 1}}},
      {"a negative count lists nothing", {"DspCount=-3", "Plugin00=dsp_a.so"}, {"dsp_a.so"}, {{"dsp_a.so", 0}}},
  };
  // Each case starts from an empty folder, a new profile and a fresh manager, so nothing carries
  // over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    for (const char* f : c.files) Touch(folder_ + "/", {f});
    // The CRLF line ends check that ParseIni trims the CR from each line.
    std::string ini = "[PemoPlayerDspParam]\r\nDspPluginPath=" + folder_ + "\r\n";
    for (const char* line : c.lines) ini += std::string(line) + "\r\n";
    WriteFile(CustomizedPath(), ini);
    Fresh();
    _tagDSPPARAM p = Get();
    EXPECT_EQ(std::string(p.path), folder_);
    EXPECT_EQ(ListOf(p), c.expected);
  }
}

TEST_F(DspTest, AtMostTwentyEntries) {
  // Thirty-five present and listed names exceed kDspMaxPlugins, so DspCount is clamped to 20 and
  // the scan adds nothing because the record is full.
  std::string ini = "[PemoPlayerDspParam]\r\nDspPluginPath=" + folder_ + "\r\nDspCount=35\r\n";
  for (int i = 0; i < 35; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "dsp_%02d.so", i);
    Touch(folder_ + "/", {name});
    char line[64];
    std::snprintf(line, sizeof line, "Plugin%02d=%s\r\n", i, name);
    ini += line;
  }
  WriteFile(CustomizedPath(), ini);
  Fresh();
  _tagDSPPARAM p = Get();
  ASSERT_EQ(p.count, 20);
  // names[19] is the twentieth configured entry, which shows that the configured order is kept.
  EXPECT_STREQ(p.names[19], "dsp_19.so");
}

TEST_F(DspTest, FolderOutOfBoundsSelectsTheDefault) {
  // "ab" is under the 3-character minimum, and 1024 characters is not shorter than the path field;
  // both fall back to the default folder.
  for (const std::string& path : {std::string("ab"), std::string(1024, 'x')}) {
    WriteFile(CustomizedPath(), "[PemoPlayerDspParam]\r\nDspPluginPath=" + path + "\r\n");
    Fresh();
    EXPECT_EQ(std::string(Get().path), DefaultFolder());
  }
}

TEST_F(DspTest, SaveWritesOneBatchAndReadsBack) {
  Touch(folder_ + "/", {"dsp_x.so", "dsp_y.so"});
  IConfigManager* config = Fresh();
  _tagDSPPARAM p{};
  std::strcpy(p.path, folder_.c_str());
  p.count = 2;
  std::strcpy(p.names[0], "dsp_y.so");
  std::strcpy(p.names[1], "dsp_x.so");
  p.enabled[0] = 7;  // any non-zero byte is "enabled"
  ASSERT_TRUE(config->SaveDspParam(p));
  EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "PemoPlayerDspParam", "Plugin00Enabled"), "1");
  EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "PemoPlayerDspParam", "DspCount"), "2");
  Fresh();
  // The configured order wins over the name sort on reload, so dsp_y.so stays first, with its
  // non-zero flag read back as enabled.
  EXPECT_EQ(ListOf(Get()), (std::vector<Listed>{{"dsp_y.so", 1}, {"dsp_x.so", 0}}));
}

TEST_F(DspTest, SaveBoundsAnUntrustedRecord) {
  IConfigManager* config = Fresh();
  _tagDSPPARAM p;
  std::memset(&p, 'z', sizeof p);  // no terminator anywhere
  p.count = 1000;
  // The count 1000 is clamped to 20, and every string is cut to its field size minus one: 127
  // bytes for a name and 1023 for the path.
  ASSERT_TRUE(config->SaveDspParam(p));
  std::string count, name, path;
  EXPECT_TRUE(config->GetString("PemoPlayerDspParam", "DspCount", count));
  EXPECT_EQ(count, "20");
  EXPECT_TRUE(config->GetString("PemoPlayerDspParam", "Plugin19", name));
  EXPECT_EQ(name, std::string(127, 'z'));
  EXPECT_TRUE(config->GetString("PemoPlayerDspParam", "DspPluginPath", path));
  EXPECT_EQ(path.size(), 1023u);
  // Indices run from 0 to 19, so no Plugin20 entry is written.
  EXPECT_FALSE(config->GetString("PemoPlayerDspParam", "Plugin20", name));

  // A negative count is clamped to 0 and stored as "0".
  p.count = -5;
  ASSERT_TRUE(config->SaveDspParam(p));
  EXPECT_TRUE(config->GetString("PemoPlayerDspParam", "DspCount", count));
  EXPECT_EQ(count, "0");
}

TEST_F(DspTest, RefusedSaveReturnsFalseAndWritesNothing) {
  IConfigManager* config = Fresh();
  _tagDSPPARAM good{};
  std::strcpy(good.path, folder_.c_str());
  good.count = 1;
  std::strcpy(good.names[0], "dsp_a.so");
  ASSERT_TRUE(config->SaveDspParam(good));
  auto before = ReadFile(CustomizedPath());

  _tagDSPPARAM bad = good;
  bad.count = 2;
  std::strcpy(bad.names[1], "dsp_\nb.so");  // would become another line
  // The test expects the embedded newline to make the whole save fail, leaving the file
  // byte-identical and DspCount at 1.
  EXPECT_FALSE(config->SaveDspParam(bad));
  EXPECT_EQ(ReadFile(CustomizedPath()), before);
  std::string count;
  EXPECT_TRUE(config->GetString("PemoPlayerDspParam", "DspCount", count));
  EXPECT_EQ(count, "1");
}

}  // namespace
