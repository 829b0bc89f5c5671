// CMsgCenter: carries configuration announcements between the processes of
// the product through the call hub, and turns every announcement that
// arrives into a "ConfigOb" notification on the UI thread.
//
// Sending runs on a thread of its own (an event loop; each queued task owns
// its payload), so a setter never waits for other processes. Arrivals run on
// the hub's delivery threads: methods 0-2 are posted to the UI thread;
// methods 4-6 are delivered there while the delivery thread waits, so the
// record copy (one per arrival) stays valid until every observer returned.
//
// Closing (Disconnect) sets a flag first: queued sends are skipped, a send in
// flight is cancelled, waiting deliveries give up and new ones are dropped.
// Disconnect then waits at most 3 s for the sender thread and the deliveries
// in flight. A sender that does not end in time is left to end on its own:
// what it still touches is shared with it, never the destroyed manager, and
// the library stays loaded (the log facade frees it at unload).
//
// Thread contract: Connect and Disconnect on the UI thread (the thread that
// creates the manager); Broadcast from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace qv::config {

class HubLink;

class CMsgCenter {
 public:
  CMsgCenter(const CMsgCenter&) = delete;
  CMsgCenter& operator=(const CMsgCenter&) = delete;

  // Joins call centre `name` as client 4101 and starts the sender thread.
  // True when the hub took the client; false leaves the centre working
  // locally (Broadcast then reaches nobody).
  bool Connect(const std::string& name);
  // Queues one announcement (copied); returns 0 at once.
  int Broadcast(int length, const void* payload);
  // Stops the sender thread and leaves the hub; never longer than about 3 s.
  void Disconnect();

  // The most Disconnect waits for the sender thread and deliveries in flight.
  static constexpr int kCloseWaitMs = 3000;

 protected:
  CMsgCenter();
  ~CMsgCenter();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::shared_ptr<HubLink> link_;
  std::thread sender_;
};

}  // namespace qv::config
