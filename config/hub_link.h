// The message centre's door to the inter-process call hub.
//
// The centre joins the hub as one client (id 4101, mask 0, mode 0) of the
// call centre "QVmu" and sends every announcement to all clients 4101 with
// mask 0, user value 7. Everything it needs of the hub is this small
// interface. The built-in factory loads libhubwire.so from the program
// directory (as LogInit loads this library) on first need and keeps it
// loaded; when the library is missing
// or the hub refuses the client, OpenHubLink finds no hub and the manager
// works locally.
//
// Thread contract: Send only on the centre's sender thread; CancelSend and
// Close from the thread releasing the manager, possibly while a Send is in
// flight. OnHubMessage is called on the hub's delivery threads, several at
// once, and must tolerate being called while the link closes.
//
// Ownership: the link keeps its receiver alive (shared) for as long as it can
// still call it, so a delivery that races with the release never reaches a
// destroyed object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::config {

inline constexpr char kHubLibraryName[] = "libhubwire.so";

class HubReceiver {
 public:
  virtual ~HubReceiver() = default;
  // One message for this client; the result becomes the delivery's result.
  virtual int OnHubMessage(uint32_t user_value, const void* payload, size_t length) = 0;
};

class HubLink {
 public:
  virtual ~HubLink() = default;
  // Delivers one announcement to every client 4101 (mask 0) of the call
  // centre, this one included when the hub's fan-out reaches it; returns when
  // the hub is done with it. Failures are not reported: there is no retry.
  virtual void Send(const void* payload, size_t length) = 0;
  // Makes a Send in flight give up as soon as it can (the manager closes);
  // no Send starts afterwards.
  virtual void CancelSend() = 0;
  // Removes the client from the call centre; no delivery reaches the
  // receiver once Close returned, except one already running.
  virtual void Close() = 0;
};

// Opens the client under call-centre `name` with `dir` (the product data
// directory) as the prefix of the hub's shared tables. Null when the hub is
// unavailable or refuses the client.
using HubLinkFactory = std::shared_ptr<HubLink> (*)(const std::string& name, const std::string& dir,
                                                  std::shared_ptr<HubReceiver> receiver);

// Gives back what the built-in link keeps while the library is loaded (idle
// callbacks, call-centre references). Called when the library unloads, after
// the manager was released; later links start afresh.
void ReleaseHubLinks();

// The factory the message centre uses; replacing it (tests: an in-process
// fake hub) affects message centres connected afterwards. Null restores the
// built-in one.
void SetHubLinkFactory(HubLinkFactory factory);
std::shared_ptr<HubLink> OpenHubLink(const std::string& name, const std::string& dir,
                                     std::shared_ptr<HubReceiver> receiver);

}  // namespace qv::config
