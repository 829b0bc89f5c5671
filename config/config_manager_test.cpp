// The configuration manager of libQVConfig.so in one process, on real files.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "QVConfig/IConfigDataObserver.h"
#include "QVConfig/IConfigManager.h"
#include "QVLib/Dir.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "testing/config/config_test_support.h"

namespace {

using namespace qv::config::testing;

// The file contents for one case: an empty string means the file is not written at all, not that
// it is empty.
struct Files {
  std::string defaults;    // config.ini, "" = missing
  std::string customized;  // customized.ini, "" = missing
};

// Only non-empty contents are written, so "" leaves the file absent.
void Install(const Files& f) {
  if (!f.defaults.empty()) WriteFile(DefaultsPath(), f.defaults);
  if (!f.customized.empty()) WriteFile(CustomizedPath(), f.customized);
}

TEST_F(ConfigTest, CacheFollowsTheFileRules) {
  struct Case {
    const char* what;
    Files files;
    const char* section;
    const char* key;
    std::optional<std::string> value;  // nullopt: GetString fails
  } cases[] = {
      {"case-insensitive section and key", {CrLf({"[Main]", "Width=300"}), ""}, "main", "WIDTH", "300"},
      {"customized.ini wins", {CrLf({"[a]", "k=1"}), CrLf({"[A]", "K=2"})}, "a", "k", "2"},
      {"only in config.ini", {CrLf({"[a]", "k=1"}), CrLf({"[a]", "other=2"})}, "a", "k", "1"},
      {"a line of two characters is ignored", {CrLf({"[s]", "a="}), ""}, "s", "a", std::nullopt},
      {"an empty value is absent", {CrLf({"[s]", "ab="}), ""}, "s", "ab", std::nullopt},
      {"an empty customized value hides the default", {CrLf({"[s]", "ab=1"}), CrLf({"[s]", "ab="})}, "s", "ab",
       std::nullopt},
      {"the value keeps its inner blank", {CrLf({"[s]", "k= 5"}), ""}, "s", "k", " 5"},
      {"the key is not trimmed", {CrLf({"[s]", "k =5"}), ""}, "s", "k", std::nullopt},
      {"quotes are kept", {CrLf({"[s]", "k=\"q\""}), ""}, "s", "k", "\"q\""},
      {"lines before a section", {CrLf({"top=1", "[s]"}), ""}, "", "top", "1"},
      {"the first of a duplicated key", {CrLf({"[s]", "k=1", "k=2"}), ""}, "s", "k", "1"},
      {"a duplicated section", {CrLf({"[s]", "x=0", "[S]", "k=2"}), ""}, "s", "k", "2"},
      {"';' is no comment", {CrLf({"[s]", ";k=1"}), ""}, "s", ";k", "1"},
      {"blanks around the line", {CrLf({"  [s]  ", "\tk=v  "}), ""}, "s", "k", "v"},
      {"LF alone", {"[s]\nk=v\n", ""}, "s", "k", "v"},
      {"no final line end", {"[s]\r\nk=v", ""}, "s", "k", "v"},
      {"byte-order mark", {"\xEF\xBB\xBF[s]\r\nk=v\r\n", ""}, "s", "k", "v"},
      {"value holding '='", {CrLf({"[s]", "k=a=b"}), ""}, "s", "k", "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an empty folder, so no file from an earlier case leaks into it.
    std::filesystem::remove_all(ConfFolder());
    Install(c.files);
    IConfigManager* config = Fresh();
    // The sentinel shows that a failed GetString leaves the output as it was.
    std::string out = "untouched";
    bool ok = config->GetString(c.section, c.key, out);
    EXPECT_EQ(ok, c.value.has_value());
    EXPECT_EQ(out, c.value.value_or("untouched"));
  }
}

TEST_F(ConfigTest, TypedReadsOfTexts) {
  struct Case {
    const char* text;
    int as_int;
    unsigned as_uint;
    double as_double;
    // as_bool comes from the cached GetBool, which needs the value > 0. default_bool comes from
    // GetDefaultBool, which needs != 0 on trimmed text. So "-1" gives false and true.
    bool as_bool;
    bool default_bool;
  } cases[] = {
      {"300", 300, 300, 300.0, true, true},
      {" 5", 5, 5, 5.0, true, true},
      {"2", 2, 2, 2.0, true, true},
      {"-1", -1, 4294967295u, -1.0, false, true},
      {"4294967297", INT_MAX, 1, 4294967297.0, true, true},
      {"99999999999999999999", INT_MAX, 0xFFFFFFFFu, 1e20, true, true},
      {"-99999999999", INT_MIN, static_cast<unsigned>(-99999999999LL), -99999999999.0, false, true},
      {"12abc", 12, 12, 12.0, true, true},
      {"1.5e3", 1, 1, 1500.0, true, true},
      {"1,500000", 1, 1, 1.0, true, true},
      {"+7", 7, 7, 7.0, true, true},
      {".5", 0, 0, 0.5, false, false},
      {"abc", 0, 0, 0.0, false, false},
      {"0x10", 0, 0, 0.0, false, false},
      {"inf", 0, 0, 0.0, false, false},
  };
  // Every text lands in section n under k0, k1 and so on, so case i is read back through key "k" +
  // i.
  std::string ini = "[n]\r\n";
  for (size_t i = 0; i < std::size(cases); ++i) ini += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
  WriteFile(DefaultsPath(), ini);
  IConfigManager* config = Fresh();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    std::string key = "k" + std::to_string(i);
    int n = 0;
    unsigned u = 0;
    double d = 0;
    bool b = false, db = false;
    // Every text is non-empty, so each lookup must succeed whatever the parse yields.
    ASSERT_TRUE(config->GetInt("n", key.c_str(), n));
    ASSERT_TRUE(config->GetUInt("n", key.c_str(), u));
    ASSERT_TRUE(config->GetDouble("n", key.c_str(), d));
    ASSERT_TRUE(config->GetBool("n", key.c_str(), b));
    EXPECT_EQ(n, c.as_int);
    // Worked values: "4294967297" wraps to 1 as unsigned but clamps to INT_MAX as int, and
    // "1,500000" reads as 1.0 because ',' is no decimal point.
    EXPECT_EQ(u, c.as_uint);
    EXPECT_DOUBLE_EQ(d, c.as_double);
    EXPECT_EQ(b, c.as_bool);
    // The shipped defaults go through the profile reader, which trims.
    ASSERT_TRUE(config->GetDefaultBool("n", key.c_str(), db));
    EXPECT_EQ(db, c.default_bool);
  }
}

TEST_F(ConfigTest, DefGettersAndShippedDefaults) {
  WriteFile(DefaultsPath(), CrLf({"[d]", "big=1e999", "tiny=1e-999", "pi=3.25", "text=  spaced  "}));
  WriteFile(CustomizedPath(), CrLf({"[d]", "pi=9"}));
  IConfigManager* config = Fresh();

  int n = 42;
  EXPECT_FALSE(config->GetInt("d", "missing", n));
  EXPECT_EQ(n, 42);  // plain getters leave the output alone
  // The Def variant still returns false, yet writes the default 7.
  EXPECT_FALSE(config->GetIntDef("d", "missing", n, 7));
  EXPECT_EQ(n, 7);
  std::string s;
  EXPECT_FALSE(config->GetStringDef("d", "missing", s, "def"));
  EXPECT_EQ(s, "def");

  double d = 0;
  EXPECT_TRUE(config->GetDefaultDouble("d", "pi", d));
  EXPECT_EQ(d, 3.25);  // config.ini, not the cache
  EXPECT_TRUE(config->GetDouble("d", "pi", d));
  EXPECT_EQ(d, 9);
  d = 5;
  // Both overflow and underflow are rejected by the shipped-default reader, and d keeps 5.
  EXPECT_FALSE(config->GetDefaultDouble("d", "big", d));
  EXPECT_FALSE(config->GetDefaultDouble("d", "tiny", d));
  EXPECT_EQ(d, 5);
  EXPECT_FALSE(config->GetDefaultDoubleDef("d", "big", d, 1.25));
  EXPECT_EQ(d, 1.25);
  // The cached read accepts the same text and yields HUGE_VAL.
  EXPECT_TRUE(config->GetDouble("d", "big", d));
  EXPECT_EQ(d, HUGE_VAL);
  // The profile reader trims the shipped default.
  EXPECT_TRUE(config->GetDefaultString("d", "text", s));
  EXPECT_EQ(s, "spaced");
  unsigned u = 0;
  EXPECT_FALSE(config->GetDefaultUIntDef("d", "missing", u, 9));
  EXPECT_EQ(u, 9u);
}

TEST_F(ConfigTest, SettersWriteCustomizedAndSurviveAReload) {
  // This program's folder holds no hub library: the manager works on its own.
  ASSERT_FALSE(std::filesystem::exists(QVLib::Dir::GetCurrentPath() + "libhubwire.so"));
  IConfigManager* config = Fresh();  // no configuration folder at all yet
  ASSERT_FALSE(std::filesystem::exists(ConfFolder()));
  // The first setter creates the folder and customized.ini, and config.ini stays absent.
  EXPECT_TRUE(config->SetString("Sec", "s", "Mixed Case", true));
  EXPECT_TRUE(config->SetInt("Sec", "i", -12));
  EXPECT_TRUE(config->SetUInt("Sec", "u", 4000000000u));
  EXPECT_TRUE(config->SetDouble("Sec", "d", 1.5));
  EXPECT_TRUE(config->SetBool("Sec", "b", true));
  // Doubles are written with six decimals.
  EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "Sec", "d"), "1.500000");
  EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "Sec", "u"), "4000000000");
  EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "Sec", "b"), "1");
  EXPECT_FALSE(std::filesystem::exists(DefaultsPath()));
  // The raw file shows CRLF line ends on written entries.
  EXPECT_NE(ReadFile(CustomizedPath())->find("i=-12\r\n"), std::string::npos);

  // A new manager reloads from the files, so these reads prove the values were persisted, not just
  // cached; "sec" and "S" also match in another case.
  config = Fresh();
  std::string s;
  int i = 0;
  unsigned u = 0;
  double d = 0;
  bool b = false;
  EXPECT_TRUE(config->GetString("sec", "S", s));
  EXPECT_EQ(s, "Mixed Case");
  EXPECT_TRUE(config->GetInt("sec", "i", i));
  EXPECT_EQ(i, -12);
  EXPECT_TRUE(config->GetUInt("sec", "u", u));
  EXPECT_EQ(u, 4000000000u);
  EXPECT_TRUE(config->GetDouble("sec", "d", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(config->GetBool("sec", "b", b));
  EXPECT_TRUE(b);
}

TEST_F(ConfigTest, SettingTheValueInPlaceWritesNothing) {
  WriteFile(DefaultsPath(), CrLf({"[s]", "k=5", "t=x"}));
  IConfigManager* config = Fresh();
  // config.ini already gives 5, so nothing is written and customized.ini is never created.
  EXPECT_TRUE(config->SetInt("s", "k", 5));
  EXPECT_TRUE(config->SetString("s", "t", "x", true));
  EXPECT_FALSE(std::filesystem::exists(CustomizedPath()));
  EXPECT_TRUE(config->SetInt("s", "k", 6));
  EXPECT_TRUE(std::filesystem::exists(CustomizedPath()));
}

TEST_F(ConfigTest, RefusedWriteChangesNothing) {
  IConfigManager* config = Fresh();
  ASSERT_TRUE(config->SetString("s", "k", "old", false));
  // A value holding CR LF is refused, and the old value stays.
  EXPECT_FALSE(config->SetString("s", "k", "two\r\nlines", false));
  // A key holding '=' is refused, and nothing is cached for it.
  EXPECT_FALSE(config->SetString("s", "bad=key", "v", false));
  std::string s;
  EXPECT_TRUE(config->GetString("s", "k", s));
  EXPECT_EQ(s, "old");
  EXPECT_FALSE(config->GetString("s", "bad=key", s));

  // A file that cannot be replaced: the setter fails, the cache stays.
  std::filesystem::remove(CustomizedPath());
  // A directory where the file should be makes the replace fail.
  std::filesystem::create_directories(CustomizedPath());
  EXPECT_FALSE(config->SetInt("s", "n", 1));
  int n = 0;
  // The failed setter left no entry in the cache.
  EXPECT_FALSE(config->GetInt("s", "n", n));
  EXPECT_TRUE(config->GetString("s", "k", s));  // the cache kept its values
}

TEST_F(ConfigTest, DuplicatedKeyTakesTheWrittenValue) {
  WriteFile(CustomizedPath(), CrLf({"[s]", "k=1", "k=2"}));
  IConfigManager* config = Fresh();
  ASSERT_TRUE(config->SetInt("s", "k", 3));
  // A reload takes the first of duplicated keys, so reading 3 shows the write replaced the entry a
  // reload finds first.
  config = Fresh();
  int n = 0;
  EXPECT_TRUE(config->GetInt("s", "k", n));
  EXPECT_EQ(n, 3);
}

TEST_F(ConfigTest, EightThreadsSettingOneKeyLeaveCacheEqualToFile) {
  IConfigManager* config = Fresh();
  std::vector<std::thread> threads;
  // Eight threads each write 25 distinct values to one key. Which one wins is not fixed, only that
  // the cache and the file agree.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([config, t] {
      for (int i = 0; i < 25; ++i) config->SetInt("race", "k", t * 1000 + i);
    });
  }
  for (auto& t : threads) t.join();
  int cached = -1;
  ASSERT_TRUE(config->GetInt("race", "k", cached));
  // Whatever value won, the cached text equals the file text.
  EXPECT_EQ(std::to_string(cached), qv::platform::ReadProfileValue(CustomizedPath(), "race", "k"));
}

// Writes a German numeric locale into the test's folder; empty when the
// system cannot build one.
std::string BuildCommaLocale() {
  std::string dir = std::string(getenv("QV_TEST_TMP")) + "/locale";
  std::filesystem::create_directories(dir);
  qv::platform::SpawnOptions spawn;
  spawn.argv = {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"};
  int64_t pid = qv::platform::Spawn(spawn);
  int code = -1;
  // A spawn failure, a wait result other than 1 or a nonzero exit code all count as failure and
  // give "".
  if (pid < 0 || qv::platform::WaitChild(pid, 60000, &code) != 1 || code != 0) return "";
  return dir;
}

TEST_F(ConfigTest, NumbersIgnoreTheProcessLocale) {
  std::string dir = BuildCommaLocale();
  if (dir.empty()) GTEST_SKIP() << "localedef cannot build de_DE";
  // LOCPATH makes the C library find the locale built in the test folder.
  setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char printed[32];
  std::snprintf(printed, sizeof printed, "%f", 1.5);
  EXPECT_STREQ(printed, "1,500000");  // the locale is in force

  IConfigManager* config = Fresh();
  EXPECT_TRUE(config->SetDouble("n", "d", 1.5));
  // The written text keeps '.' although the process locale prints ','.
  EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "n", "d"), "1.500000");
  config = Fresh();
  double d = 0;
  EXPECT_TRUE(config->GetDouble("n", "d", d));
  EXPECT_EQ(d, 1.5);

  // The process locale and environment are restored for later tests.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
}

// An observer that records what "ConfigOb" delivers.
struct Recorder : IConfigDataObserver {
  // Each call is tagged with its method number, so the test can check which callback ran.
  std::vector<std::string> calls;
  void OnConfigChanged(const std::string& s, const std::string& k) override { calls.push_back("0:" + s + "/" + k); }
  void OnConfigSignal() override { calls.push_back("1"); }
  void OnConfigReload() override { calls.push_back("2"); }
  void OnConfigEvent3() override { calls.push_back("3"); }
  void OnDspParamSaved(const _tagDSPPARAM* p) override { calls.push_back("4:" + std::string(p->path)); }
  void OnDspParamChanged(const _tagDSPPARAM* p) override { calls.push_back("5:" + std::string(p->path)); }
  void OnDspParamValue(const _tagDSPPARAM* p, int v) override {
    calls.push_back("6:" + std::string(p->path) + "/" + std::to_string(v));
  }
};

TEST(ConfigDataObserver, DecodesEveryMethod) {
  Recorder r;
  _tagDSPPARAM record{};
  std::strcpy(record.path, "p");
  struct Case {
    int method;
    QVLib::MessageArgs args;
    bool null_args;
    const char* call;  // nullptr: nothing
  } cases[] = {
      {0, {std::string("sec"), std::string("key")}, false, "0:sec/key"},
      {0, {std::string("sec")}, false, "0:sec/"},
      {0, {}, true, "0:/"},
      {0, {1, 2}, false, "0:/"},
      {1, {}, true, "1"},
      {2, {}, false, "2"},
      {3, {}, false, "3"},
      {4, {&record}, false, "4:p"},
      {4, {}, true, "4:"},  // a missing record reads as a zeroed one
      {5, {static_cast<const _tagDSPPARAM*>(&record)}, false, "5:p"},
      {6, {&record, 9}, false, "6:p/9"},
      {6, {&record}, false, "6:p/0"},
      {7, {}, true, nullptr},
      {-1, {}, true, nullptr},
  };
  for (Case& c : cases) {
    r.calls.clear();
    // OnNotify maps the method number to a callback. Missing or non-string arguments give empty
    // strings, a missing record reads as zeroed, and 7 or -1 call nothing.
    r.OnNotify(c.method, c.null_args ? nullptr : &c.args);
    if (c.call == nullptr) {
      EXPECT_TRUE(r.calls.empty()) << c.method;
    } else {
      ASSERT_EQ(r.calls.size(), 1u) << c.method;
      EXPECT_EQ(r.calls[0], c.call);
    }
  }
}

TEST_F(ConfigTest, ChangeAndReloadNotificationsRefreshTheCache) {
  WriteFile(DefaultsPath(), CrLf({"[s]", "k=1", "gone=1"}));
  IConfigManager* config = Fresh();
  // Notifications go through the same bus the manager attached to, as another process's
  // announcement would.
  IMessageManager* bus = AfxGetMessageManager();
  // Another process changed the files and announces it.
  WriteFile(DefaultsPath(), CrLf({"[s]", "k=1", "k2=5"}));
  WriteFile(CustomizedPath(), CrLf({"[S]", "K=2", "k=3"}));
  QVLib::MessageArgs args{std::string("S"), std::string("K")};
  // Method 0 refreshes only S/K. customized.ini holds K=2 before k=3, and both match "s"/"k".
  bus->Notify(kConfigMessage, 0, &args);
  int n = 0;
  EXPECT_TRUE(config->GetInt("s", "k", n));
  EXPECT_EQ(n, 2);  // customized.ini, its first entry
  QVLib::MessageArgs gone{std::string("s"), std::string("gone")};
  // "gone" is in neither file now, so the refresh caches it as empty, which reads as absent.
  bus->Notify(kConfigMessage, 0, &gone);
  EXPECT_FALSE(config->GetInt("s", "gone", n));
  EXPECT_FALSE(config->GetInt("s", "k2", n));  // not announced yet
  // Method 2 with no arguments reloads the whole cache, so k2 from the new config.ini appears.
  bus->Notify(kConfigMessage, 2, nullptr);
  EXPECT_TRUE(config->GetInt("s", "k2", n));
  EXPECT_EQ(n, 5);
}

TEST_F(ConfigTest, ManagerIsOneObjectUntilReleased) {
  IConfigManager* first = AfxGetConfigManager();
  EXPECT_EQ(AfxGetConfigManager(), first);
  std::vector<IMessageObserver*> observers;
  AfxGetMessageManager()->GetObservers(kConfigMessage, observers);
  // A single observer shows the manager attached to "ConfigOb" once.
  EXPECT_EQ(observers.size(), 1u);
  AfxReleaseConfigManager();
  observers.clear();
  AfxGetMessageManager()->GetObservers(kConfigMessage, observers);
  // Releasing the manager detached it from the bus.
  EXPECT_TRUE(observers.empty());
  AfxReleaseConfigManager();  // twice is harmless
  // After a release, the getter hands out a manager again.
  EXPECT_NE(AfxGetConfigManager(), nullptr);
}

}  // namespace
