// Local endpoints: named, connection-based channels between processes of the
// same user, what local RPC endpoints and cross-process windows ride on.
//
// A LocalListener owns a name; LocalConnection::Connect reaches the listener
// of a name and Accept hands the server its end. Both ends then exchange
// frames (a 4-byte little-endian length, then that many bytes) or raw bytes.
//
// Thread contract: one thread at a time per object for Listen/Accept/Connect/
// Read*/Write*/Close; Shutdown may be called from any thread at any time while
// the object is alive (that is how a blocked call is cancelled). A reader and
// a writer thread may use one connection at the same time.
//
// Ownership: each object owns its socket; a listener owns its socket file and
// removes it in Close when it is still the one it made.
//
// Security: sockets live in RuntimeDir() (a 0700 folder of the user) and are
// made 0600. Both sides check the peer's credentials: Accept drops (and keeps
// waiting past) a peer of another user, Connect refuses a listener of another
// user with EACCES.
//
// Names: the socket file is "sock.<name>" in the runtime folder (bytes outside
// [A-Za-z0-9._{}-] written %XX); a long name is replaced by a hash of it. When
// the folder is too deep for the 108-byte socket path limit, the socket is
// reached through /proc/self/fd/<folder descriptor>/, so any folder works.
//
// Results are 0 or an errno value:
//   ETIMEDOUT   the deadline passed (a frame may then be partly sent or read:
//               the connection is out of step and should be closed);
//   ECANCELED   Shutdown was called on this object;
//   EPIPE       the peer closed the connection between frames;
//   ECONNRESET  the peer closed it inside a frame, or reset it;
//   EMSGSIZE    a frame longer than the reader's limit (out of step as above);
//   ENOENT / ECONNREFUSED  no listener has the name;
//   EADDRINUSE  a live listener already has the name;
//   EACCES      the peer belongs to another user.
// A timeout_ms below 0 waits without limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

class LocalListener;

class QV_EXPORT LocalConnection {
 public:
  LocalConnection() = default;
  ~LocalConnection();
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;
  LocalConnection(LocalConnection&& other) noexcept;
  LocalConnection& operator=(LocalConnection&& other) noexcept;

  int Connect(std::string_view name, int timeout_ms);
  bool IsOpen() const { return fd_.load() >= 0; }
  // The socket, for waiting on it beside other descriptors (poll); -1 when
  // closed. Reads and writes still go through this object.
  int NativeHandle() const { return fd_.load(); }

  // Frames: the whole payload or an error. ReadFrame refuses frames longer
  // than max_len with EMSGSIZE and replaces *out.
  int WriteFrame(const void* data, size_t len, int timeout_ms);
  int ReadFrame(std::vector<uint8_t>* out, size_t max_len, int timeout_ms);
  // Exactly `len` bytes, within one deadline.
  int Write(const void* data, size_t len, int timeout_ms);
  int Read(void* data, size_t len, int timeout_ms);
  // What one receive gives: at least one byte (waiting for it until the
  // deadline) and at most `len`; *got says how many. For protocols whose
  // peer sends a message in one piece, so that head and body come in one
  // system call. EINVAL when len is 0.
  int ReadSome(void* data, size_t len, size_t* got, int timeout_ms);

  // Cancels blocked and later calls on this connection (they return
  // ECANCELED) and tells the peer the connection is over. Any thread.
  void Shutdown();
  void Close();

  // The peer's process and user, from the kernel at connection time.
  int64_t peer_pid() const { return peer_pid_; }
  uint32_t peer_uid() const { return peer_uid_; }

 private:
  friend class LocalListener;
  // Moves `len` bytes, or (with `some`) at least one, storing the count there.
  int Transfer(void* data, size_t len, bool write, int64_t deadline_ms, size_t* some = nullptr);
  std::atomic<int> fd_{-1};
  int64_t peer_pid_ = 0;
  uint32_t peer_uid_ = 0;
  std::atomic<bool> shut_{false};
};

class QV_EXPORT LocalListener {
 public:
  LocalListener() = default;
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Takes the name. A socket file left by a listener that is gone is
  // replaced; a live listener of the name gives EADDRINUSE.
  int Listen(std::string_view name);
  bool IsListening() const { return fd_.load() >= 0; }

  // Waits for the next connection of a same-user peer and hands it to *out.
  int Accept(LocalConnection* out, int timeout_ms);

  // Cancels a blocked Accept and every later one (ECANCELED). Any thread.
  void Shutdown();
  // Stops listening and removes the socket file if it is still ours.
  void Close();

 private:
  std::atomic<int> fd_{-1};
  std::atomic<int> wake_fd_{-1};  // eventfd that Shutdown signals
  std::atomic<bool> shut_{false};
  std::string dir_, file_;  // the socket file, for removal at Close
  uint64_t dev_ = 0, ino_ = 0;
};

// Removes the socket file of `name` when nobody listens on it any more (its
// listener died without Close). 0 when a stale file was removed, EADDRINUSE
// when a listener is alive, ENOENT when there is no file.
QV_EXPORT int RemoveStaleEndpoint(std::string_view name);

}  // namespace qv::platform
