// Another process of the product for the cross-process configuration tests
// and the latency benchmark. Its main thread is the UI thread: it creates the
// configuration manager (which joins the call hub "QVmu" under the data root
// of the environment), then runs its event loop. Commands arrive as lines on
// standard input; events leave as lines on standard output.
//
//   config_hub_peer peer     prints "ready", then serves commands:
//       set SECTION KEY VALUE   SetInt, then prints "set"
//       dsp VALUE               BroadcastDspValue of a record, then "dsp"
//       quit (or end of input)  releases the manager and ends with status 0
//     and prints every change it is told of on its UI thread:
//       changed SECTION KEY VALUE UI NANOSECONDS
//     VALUE read from the manager in the handler, UI 1 when on the UI thread,
//     NANOSECONDS the monotonic clock when the handler ran.
//   config_hub_peer mute     a bare call-hub client 4101 (no manager) that
//     prints "arrived" for each message and never answers it until input
//     ends: a peer that never answers.
//   config_hub_peer flood    prints "ready", then announces changes and
//     plug-in values from a worker as fast as it can until input ends.
//   config_hub_peer writer ID COUNT PEERS
//     prints "ready", waits for "go", sets Bulk/k0..k<COUNT-1> to
//     ID * 100000 + index, then Done/p<ID>; once it was told of Done/p0 ..
//     Done/p<PEERS-1> it compares its cache of every Bulk key with
//     customized.ini and prints "result ok" or "result bad KEY CACHE FILE",
//     then serves commands as a peer.
//   config_hub_peer echo     a bare call-hub client 4102 (no manager) that
//     answers every message at once: the other end of a bare round trip.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigDataObserver.h"
#include "QVConfig/IConfigManager.h"
#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "hubwire/hubwire.h"
#include "platform/event_loop.h"
#include "platform/profile.h"
#include "testing/config/bare_hub_callback.h"

namespace {

std::thread::id g_ui_thread;

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Watcher : IConfigDataObserver {
  std::set<std::string> done;  // Done keys seen (UI thread)
  std::function<void()> on_done;

  void OnConfigChanged(const std::string& section, const std::string& key) override {
    const int64_t now = MonotonicNs();
    int value = -1;
    AfxGetConfigManager()->GetInt(section.c_str(), key.c_str(), value);
    const bool ui = std::this_thread::get_id() == g_ui_thread;
    Say("changed " + section + " " + key + " " + std::to_string(value) + " " + (ui ? "1" : "0") + " " +
        std::to_string(now));
    if (section == "Done") {
      done.insert(key);
      if (on_done) on_done();
    }
  }
};

// Reads standard input on a thread of its own and hands each line to the UI
// loop; the end of input becomes "quit".
void ReadCommands(std::shared_ptr<qv::platform::EventLoop> ui, std::function<void(const std::string&)> handle) {
  std::thread([ui, handle] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!ui->Post([handle, line] { handle(line); })) return;
    }
    ui->Post([handle] { handle("quit"); });
  }).detach();
}

// Runs the UI loop until "quit", then leaves as a program does.
int RunUntilQuit(Watcher& watcher, const std::shared_ptr<qv::platform::EventLoop>& ui) {
  ui->Run();
  AfxGetMessageManager()->DetachMessage(kConfigMessage, &watcher);
  AfxReleaseConfigManager();
  return 0;
}

int Peer(IConfigManager* config, Watcher& watcher, const std::shared_ptr<qv::platform::EventLoop>& ui) {
  ReadCommands(ui, [config, ui](const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "set") {
      std::string section, key;
      int value = 0;
      in >> section >> key >> value;
      config->SetInt(section.c_str(), key.c_str(), value);
      Say("set");
    } else if (command == "dsp") {
      int value = 0;
      in >> value;
      _tagDSPPARAM record{};
      std::strcpy(record.path, "peer");
      config->BroadcastDspValue(record, value);
      Say("dsp");
    } else if (command == "quit") {
      ui->Quit(0);
    }
  });
  return RunUntilQuit(watcher, ui);
}

int Writer(IConfigManager* config, Watcher& watcher, const std::shared_ptr<qv::platform::EventLoop>& ui, int id,
           int count, int peers) {
  bool went = false, reported = false;
  auto check = [&] {
    if (!went || reported || static_cast<int>(watcher.done.size()) < peers) return;
    reported = true;
    const std::string file = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF) + "customized.ini";
    for (int i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string(i);
      int cached = -1;
      config->GetInt("Bulk", key.c_str(), cached);
      const std::string stored = qv::platform::ReadProfileValue(file, "Bulk", key).value_or("none");
      if (stored != std::to_string(cached)) {
        Say("result bad " + key + " " + std::to_string(cached) + " " + stored);
        return;
      }
    }
    Say("result ok");
  };
  watcher.on_done = check;
  bool waiting = true;
  ReadCommands(ui, [&](const std::string& line) {
    if (waiting && line == "go") {
      waiting = false;
      for (int i = 0; i < count; ++i) {
        config->SetInt("Bulk", ("k" + std::to_string(i)).c_str(), id * 100000 + i);
      }
      config->SetInt("Done", ("p" + std::to_string(id)).c_str(), 1);
      went = true;
      check();
    } else if (line == "quit") {
      ui->Quit(0);
    }
  });
  return RunUntilQuit(watcher, ui);
}

int Flood(IConfigManager* config, const std::shared_ptr<qv::platform::EventLoop>& ui) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    _tagDSPPARAM record{};
    std::strcpy(record.path, "flood");
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2 == 0) {
        config->NotifyChange("Flood", "k");
      } else {
        config->BroadcastDspValue(record, i);
      }
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  ReadCommands(ui, [ui](const std::string& line) {
    if (line == "quit") ui->Quit(0);
  });
  ui->Run();
  stop.store(true);
  worker.join();
  AfxReleaseConfigManager();
  return 0;
}

int BareClient(int32_t id, bool mute) {
  const std::string dir = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_DATA);
  IHubwire* center = PX_InitializeCallCenter("QVmu", dir.c_str(), 3);
  if (center == nullptr) return 3;
  static qv::config::testing::BareHubCallback callback;
  if (mute) callback.on_arrival = [] { Say("arrived"); };
  IClientObject* client = center->CreateClient(id, 0, &callback, 0);
  if (client == nullptr) return 4;
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
  }
  callback.Unhold();
  center->RemoveClient(client);
  PX_ShutDown();
  center->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "echo") return BareClient(4102, false);
  if (mode == "mute") return BareClient(4101, true);
  g_ui_thread = std::this_thread::get_id();
  if (AfxGetMessageManager() == nullptr) return 3;
  std::shared_ptr<qv::platform::EventLoop> ui = qv::platform::EventLoop::ForCurrentThread();
  IConfigManager* config = AfxGetConfigManager();
  if (config == nullptr) return 3;
  Watcher watcher;
  AfxGetMessageManager()->AttachMessage(kConfigMessage, &watcher, 10);
  Say("ready");
  if (mode == "peer") return Peer(config, watcher, ui);
  if (mode == "writer" && argc == 5) return Writer(config, watcher, ui, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "flood") {
    // Nobody reads this peer's output while it floods: a line per change
    // would fill the pipe and stop its UI thread.
    AfxGetMessageManager()->DetachMessage(kConfigMessage, &watcher);
    return Flood(config, ui);
  }
  return 2;
}
