/*
 * Puts HostRuntime through one whole life and checks the order of each step. The test copies two
 * test modules and a Module.xml into the app directory and points QVTEST_JOURNAL at a fresh file.
 * It then checks three things: Run before Start, notifications sent from a worker thread reaching
 * the observer on this thread, and Stop dropping later notifications and acting only once. Last,
 * it checks that the journal lists module init, data-object init, app exit and module exit in that
 * order.
 */
#include "host/host_runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Counter : IMessageObserver {
  int calls = 0;
  std::thread::id thread;
  int OnNotify(int, QVLib::MessageArgs*) override {
    ++calls;
    thread = std::this_thread::get_id();
    return 0;
  }
};

TEST(HostRuntime, StartRunAndStopInTheirOrder) {
  const fs::path app = getenv("QV_APP_DIR");
  const fs::path bin = getenv("QV_TEST_BIN_DIR");
  fs::create_directories(app);
  for (const char* m : {"qvtestmod_a.so", "qvtestmod_data.so"}) {
    fs::copy_file(bin / m, app / m, fs::copy_options::overwrite_existing);
  }
  // The second module lists tobj.x, which is fetched from the data manager after Start.
  std::ofstream(app / "Module.xml") << R"(<m>
  <x name="qvtestmod_a.so" startmode="0"/>
  <x name="qvtestmod_data.so" startmode="2"><o name="tobj.x"/></x>
</m>)";
  const fs::path journal = fs::path(getenv("QV_TEST_TMP")) / "journal.txt";
  fs::remove(journal);
  // The journal lines compared at the end are written by the loaded test modules to this path.
  setenv("QVTEST_JOURNAL", journal.c_str(), 1);

  Counter counter;
  {
    HostRuntime host;
    EXPECT_EQ(host.Run(), -1);  // nothing to run before Start
    ASSERT_TRUE(host.Start("test"));
    IMessageManager* bus = AfxGetMessageManager();
    bus->AttachMessage("host.msg", &counter, 0);
    ASSERT_NE(AfxGetDataMgr()->GetDataObject("tobj.x"), nullptr);  // served on demand

    // Quit is queued after both notifications, so Run returns 5 only once both have been handled
    // on this thread.
    std::thread worker([&] {
      QVLib::MessageArgs args{QVLib::Variant(1)};
      bus->PostNotify("host.msg", 1, 0, &args);
      bus->SendNotify("host.msg", 2, &args);
      host.Quit(5);
    });
    EXPECT_EQ(host.Run(), 5);
    worker.join();
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(counter.thread, std::this_thread::get_id());

    host.Stop();
    bus->Notify("host.msg", 3, nullptr);  // the UI is gone: dropped
    EXPECT_EQ(counter.calls, 2);
    host.Stop();  // once only
    bus->DetachMessage("host.msg", &counter);
    // The message manager outlives this runtime, so the test undoes its detach and the
    // UI-destroyed flag.
    bus->SetUIDestroyed(false);
  }
  unsetenv("QVTEST_JOURNAL");
  EXPECT_EQ(ReadLines(journal),
            (std::vector<std::string>{"init:qvtestmod_a", "init:qvtestmod_data", "datainit:tobj.x",
                                      "appexit:tobj.x", "exit:qvtestmod_a", "exit:qvtestmod_data"}));
  fs::remove(journal);
}

}  // namespace
}  // namespace qv::host
