// The module and data managers with real plug-in modules, loaded from a
// program directory of the test's own (QV_APP_DIR) through "Module.xml".
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "QVCore/IDataMgr.h"
#include "QVCore/IModuleMgr.h"
#include "testing/core/core_test_util.h"

namespace qv::core::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Collects the journal entries the test modules send.
class Journal : public IMessageObserver {
 public:
  int OnNotify(int, QVLib::MessageArgs* args) override {
    entries.push_back((*args)[0].ToString());
    return 0;
  }
  Strings Take() { return std::exchange(entries, {}); }
  Strings entries;
};

class ModuleTest : public LoggedTest {
 protected:
  static void SetUpTestSuite() {
    const fs::path app = getenv("QV_APP_DIR");
    fs::create_directories(app);
    const fs::path bin = getenv("QV_TEST_BIN_DIR");
    for (const char* m : {"qvtestmod_a", "qvtestmod_b", "qvtestmod_data", "qvtestmod_throw", "qvtestmod_bare"}) {
      fs::copy_file(bin / (std::string(m) + ".so"), app / (std::string(m) + ".so"),
                    fs::copy_options::overwrite_existing);
    }
    std::ofstream(app / "not_a_library.so") << "this is text";
  }
  void SetUp() override {
    LoggedTest::SetUp();
    bus_->AttachMessage("qvtest.journal", &journal_, 0);
    ForgetServedNames();
  }
  // The module manager keeps the served names of every manifest it read for
  // the life of the process; point the test modules' names at a library that
  // does not exist, so no earlier test's manifest can load them.
  void ForgetServedNames() {
    WriteManifest(R"(<modules><module name="qvtest_missing.so" startmode="2">
  <serves name="tobj.x"/><serves name="tobj.y"/></module></modules>)");
    AfxGetModuleMgr()->LoadModules(0);
    fs::remove(ManifestPath());
    ClearLogs();
  }
  void TearDown() override {
    AfxGetModuleMgr()->UnloadModules();
    bus_->DetachMessage("qvtest.journal", &journal_);
    std::error_code ec;
    fs::remove(ManifestPath(), ec);
    LoggedTest::TearDown();
  }
  static fs::path ManifestPath() { return fs::path(getenv("QV_APP_DIR")) / "Module.xml"; }
  static void WriteManifest(const std::string& text) { std::ofstream(ManifestPath(), std::ios::binary) << text; }

  Journal journal_;
};

TEST_F(ModuleTest, StartModesServedNamesAndUnloadOrder) {
  WriteManifest(R"(<modules>
  <module name="qvtestmod_a.so"/>
  <module name="qvtestmod_b.so" startmode="1"/>
  <module name="qvtestmod_data.so" startmode="2">
    <serves name="tobj.x"/><serves name=""/><serves/><serves name="tobj.y"/>
  </module>
  <module name="qvtestmod_throw.so" startmode="  +0x1"/>
  <module name="" startmode="0"/>
  <module name="not_a_library.so" startmode="0"/>
  <module name="qvtestmod_bare.so" startmode="zero"/>
</modules>)");
  IModuleMgr* modules = AfxGetModuleMgr();
  IDataMgr* data = AfxGetDataMgr();

  // Before LoadModules(0) no served name is known, so nothing can load on demand.
  modules->LoadModules(1);
  EXPECT_EQ(journal_.Take(), (Strings{"init:qvtestmod_b"}));
  EXPECT_EQ(data->GetDataObject("tobj.x"), nullptr);
  EXPECT_TRUE(journal_.Take().empty());

  modules->LoadModules(0);  // missing, blank-signed and non-numeric modes count as 0
  EXPECT_EQ(journal_.Take(), (Strings{"init:qvtestmod_a", "init:qvtestmod_throw"}));

  IData* y = data->GetDataObject("tobj.y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(journal_.Take(), (Strings{"init:qvtestmod_data", "datainit:tobj.y"}));
  EXPECT_NE(data->GetDataObject("tobj.x"), nullptr);  // registered by the same load
  EXPECT_EQ(journal_.Take(), (Strings{"datainit:tobj.x"}));

  modules->LoadModules(2);  // loads start-mode-2 modules directly, once more
  EXPECT_EQ(journal_.Take(), (Strings{"init:qvtestmod_data"}));

  // The second init replaced both objects; their names keep their state, so
  // the replacements get the exit hooks, in name order.
  data->AppExit();
  EXPECT_EQ(journal_.Take(), (Strings{"appexit:tobj.x", "appexit:tobj.y"}));

  modules->UnloadModules();  // in load order; the throwing exit entry does not stop it
  EXPECT_EQ(journal_.Take(), (Strings{"exit:qvtestmod_b", "exit:qvtestmod_a", "exit:qvtestmod_throw",
                                      "exit:qvtestmod_data", "exit:qvtestmod_data"}));
  modules->UnloadModules();  // a second call finds nothing left to free
  EXPECT_TRUE(journal_.Take().empty());

  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "加载startmode为 1 的模块!!!!"), 1u);
  EXPECT_EQ(CountOf(log, "结束加载类型为 0 的dll!"), 1u);
  EXPECT_EQ(CountOf(log, "[LoadModule]: 执行 qvtestmod_a.so 的初始化函数, HMODULE :"), 1u);
  EXPECT_EQ(CountOf(log, "执行 qvtestmod_bare.so 的初始化函数"), 0u);
  EXPECT_EQ(CountOf(log, "[UnloadModules]: 执行 qvtestmod_throw.so 的退出函数时发生异常!"), 1u);
  EXPECT_EQ(CountOf(log, "GetDataObject: tobj.x error, try to load dll!"), 1u);
  EXPECT_EQ(CountOf(log, "加载dll后，依然找不到:tobj.x!"), 1u);
}

TEST_F(ModuleTest, BadManifestsLoadNothingAndSayWhy) {
  const std::string path = ManifestPath().string();
  struct Case {
    const char* what;
    const char* manifest;  // null: no file at all
    bool load_fails;
  } cases[] = {
      {"missing", nullptr, true},
      {"empty file", "", true},
      {"not well-formed", "<modules><module name=\"qvtestmod_a.so\"></modules>", true},
      {"binary", "\x01\x02\xff\xfe<\x00>", true},
      {"root only", "<modules/>", false},
      {"text without elements", "<!-- nothing here -->", false},
      {"unloadable and empty names", "<m><x name=\"not_a_library.so\"/><x name=\"\"/><x/></m>", false},
  };
  for (const Case& c : cases) {
    ClearLogs();
    if (c.manifest != nullptr) {
      WriteManifest(c.manifest);
    } else {
      fs::remove(ManifestPath());
    }
    AfxGetModuleMgr()->LoadModules(0);
    AfxGetModuleMgr()->UnloadModules();
    EXPECT_TRUE(journal_.Take().empty()) << c.what;
    const std::string log = ReadLog();
    EXPECT_EQ(CountOf(log, "加载文件" + path + " 失败!!!!"), c.load_fails ? 1u : 0u) << c.what;
    EXPECT_EQ(CountOf(log, "结束加载类型为 0 的dll!"), c.load_fails ? 0u : 1u) << c.what;
  }
  // Nested deeper than the XML reader's stack allows: refused, not a crash.
  ClearLogs();
  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += "<m>";
  WriteManifest(deep);
  AfxGetModuleMgr()->LoadModules(0);
  EXPECT_EQ(CountOf(ReadLog(), "加载文件" + path + " 失败!!!!"), 1u);
}

TEST_F(ModuleTest, ModulesTheLoaderRefusesAreSkippedWithItsReason) {
  // A module file cut short (an interrupted update) would be mapped past its
  // end and kill the host with SIGBUS inside the loader.
  const fs::path app = getenv("QV_APP_DIR");
  std::ifstream in(app / "qvtestmod_a.so", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(app / "qvtestmod_cut.so", std::ios::binary) << whole.substr(0, 1000);
  WriteManifest(R"(<m><x name="qvtestmod_cut.so"/><x name="not_a_library.so"/><x name="qvtestmod_b.so"/></m>)");
  AfxGetModuleMgr()->LoadModules(0);
  EXPECT_EQ(journal_.Take(), (Strings{"init:qvtestmod_b"}));
  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "FATAL   "), 2u);
  EXPECT_EQ(CountOf(log, "[LoadModule]: 加载模块qvtestmod_cut.so 失败!!!! " + (app / "qvtestmod_cut.so").string() + ": "),
            1u);
  EXPECT_EQ(CountOf(log, "[LoadModule]: 加载模块not_a_library.so 失败!!!! " + (app / "not_a_library.so").string() + ": "),
            1u);
}

// A data object that counts its hooks and can be told to misbehave.
struct Probe : IData {
  explicit Probe(Strings* journal = nullptr, std::string name = "") : journal(journal), name(std::move(name)) {}
  void DataInit() override {
    ++inits;
    if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    if (on_init) on_init();
  }
  void DataAppExit() override {
    if (journal != nullptr) journal->push_back(name);
    if (on_exit) on_exit();
  }
  Strings* journal;
  std::string name;
  int inits = 0;
  int sleep_ms = 0;
  std::function<void()> on_init, on_exit;
};

class DataMgrTest : public LoggedTest {
 protected:
  void TearDown() override {
    for (const std::string& name : registered_) data_->RemoveDataObject(name);
    LoggedTest::TearDown();
  }
  void Add(const std::string& name, IData* object) {
    data_->AddDataObject(name, object);
    registered_.push_back(name);
  }
  IDataMgr* data_ = AfxGetDataMgr();
  Strings registered_;
};

TEST_F(DataMgrTest, FirstRequestInitialisesOnceAndIsTimed) {
  Probe note, other;
  note.sleep_ms = 30;
  Add("modnote", &note);
  EXPECT_EQ(data_->GetDataObject("modnote"), &note);
  const std::string first = ReadLog("QVModuleNote.txt");
  EXPECT_EQ(data_->GetDataObject("modnote"), &note);
  EXPECT_EQ(note.inits, 1);
  EXPECT_EQ(ReadLog("QVModuleNote.txt"), first);  // the second request writes nothing

  EXPECT_EQ(CountOf(first, "[QVModuleNote.txt]: Enter DataInit : modnote"), 1u);
  const std::string leave = "Leave DataInit : modnote,\tTime Cost :";
  size_t at = first.find(leave);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::atoi(first.c_str() + at + leave.size()), 25);
  EXPECT_NE(first.find(", Data Total: ", at), std::string::npos);

  // A replacement keeps the name's state: it is never initialised.
  Add("modnote", &other);
  EXPECT_EQ(data_->GetDataObject("modnote"), &other);
  EXPECT_EQ(other.inits, 0);
  // Removing the name forgets the state: the next registration is initialised.
  data_->RemoveDataObject("modnote");
  Add("modnote", &other);
  EXPECT_EQ(data_->GetDataObject("modnote"), &other);
  EXPECT_EQ(other.inits, 1);
}

TEST_F(DataMgrTest, RequestFromInsideDataInitGetsTheObjectWithoutRecursion) {
  Probe self, peer;
  IData* seen_self = nullptr;
  IData* seen_peer = nullptr;
  self.on_init = [&] {
    seen_self = data_->GetDataObject("self");
    seen_peer = data_->GetDataObject("peer");  // initialises peer, which asks for self again
  };
  peer.on_init = [&] { EXPECT_EQ(data_->GetDataObject("self"), &self); };
  Add("self", &self);
  Add("peer", &peer);
  EXPECT_EQ(data_->GetDataObject("self"), &self);
  EXPECT_EQ(seen_self, &self);
  EXPECT_EQ(seen_peer, &peer);
  EXPECT_EQ(self.inits, 1);
  EXPECT_EQ(peer.inits, 1);
}

TEST_F(DataMgrTest, UnknownNamesAndNullObjects) {
  EXPECT_EQ(data_->GetDataObject("nobody.serves"), nullptr);
  EXPECT_EQ(data_->GetDataObject("nobody.serves"), nullptr);  // tried again, not remembered
  data_->AddDataObject("null.object", nullptr);
  EXPECT_EQ(data_->GetDataObject("null.object"), nullptr);

  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "[DataMgr]: GetDataObject: nobody.serves error, try to load dll!"), 2u);
  EXPECT_EQ(CountOf(log, "加载dll后，依然找不到:nobody.serves!"), 2u);
  EXPECT_EQ(CountOf(log, "AddDataObject Error: null.object"), 1u);
  EXPECT_EQ(CountOf(log, "AddDataObject: null.object"), 0u);
}

TEST_F(DataMgrTest, AppExitRunsRequestedObjectsInNameOrderPastFailures) {
  Strings journal;
  Probe note(&journal, "modnote"), calendar(&journal, "modcalendar"), constellation(&journal, "modconstellation"),
      never(&journal, "a.never.requested"), removed(&journal, "modz");
  constellation.on_exit = [] { throw std::runtime_error("hook failed"); };
  // A hook that removes a later object: the walk must not call it.
  calendar.on_exit = [&] { data_->RemoveDataObject("modz"); };
  for (Probe* p : {&note, &never, &removed, &constellation, &calendar}) Add(p->name, p);
  for (const char* name : {"modz", "modnote", "modconstellation", "modcalendar"}) data_->GetDataObject(name);

  data_->AppExit();
  EXPECT_EQ(journal, (Strings{"modcalendar", "modconstellation", "modnote"}));
  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "DataAppExit: modcalendar"), 2u);  // the entry line and the "Leave" line
  EXPECT_EQ(CountOf(log, "Leave DataAppExit: modcalendar"), 1u);
  EXPECT_EQ(CountOf(log, "ERROR DataAppExit: modconstellation"), 1u);
  EXPECT_EQ(CountOf(log, "Leave DataAppExit: modconstellation"), 0u);
  EXPECT_EQ(CountOf(log, "DataAppExit: a.never.requested"), 0u);
}

}  // namespace
}  // namespace qv::core::testing
