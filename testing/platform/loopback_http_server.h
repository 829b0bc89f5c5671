// A small HTTP/1.1 server on 127.0.0.1, for tests and demonstrations of the
// HTTP clients (the fake weather and constellation service runs on it). Not
// part of libqvplatform.so: it is the static test-support library qv_loopback_http_server.
//
// Thread contract: Start and Stop from one controlling thread; the handler
// runs on a connection thread, one per connection, so it must be safe to call
// from several threads at once. Requests() from any thread.
//
// Each connection carries one request (request line and headers, at most
// 64 KiB, then a body of Content-Length bytes, at most 1 MiB, recorded)
// and is closed after the reply. A reply may wait before it is sent and may be
// written in several parts with pauses between them; Stop cuts every wait
// short and returns once every connection is closed and its thread has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::platform {

class LoopbackHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    // The body, written part after part (so a test can split a character
    // across packets); the Content-Length header covers all parts.
    std::vector<std::string> parts;
    // Wait before the status line is written, and between two parts.
    uint32_t delay_ms = 0;
    uint32_t part_gap_ms = 0;
    // Close the connection without writing anything.
    bool hang_up = false;
  };
  // Called with the request target (path and query, as sent).
  using Handler = std::function<Reply(const std::string& target)>;

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Listens on 127.0.0.1, on `port` or (0) a port the system chooses. False
  // when the socket cannot be set up or the server already runs. A new Start
  // after Stop begins a fresh request list.
  bool Start(Handler handler, uint16_t port = 0);
  void Stop();
  uint16_t Port() const;
  // "127.0.0.1:<port>".
  std::string HostPort() const;
  // Targets of the requests received so far, in arrival order.
  std::vector<std::string> Requests() const;
  // The raw heads (request line and header lines) of those requests.
  std::vector<std::string> RequestHeads() const;
  // Their bodies (empty for requests without one), in the same order.
  std::vector<std::string> RequestBodies() const;

  struct State;  // opaque

 private:
  std::shared_ptr<State> state_;
  bool running_ = false;
};

}  // namespace qv::platform
