// Shared region: a named block of memory of fixed size that every process of
// the user can map, what a named paging-file mapping is on the desktop.
//
// Thread contract: a SharedRegion object is used by one thread at a time (Open
// and Close are not synchronised with each other); the mapped bytes are shared
// by every process and thread that maps the name, and callers synchronise
// access to them themselves (usually with a NamedMutex).
//
// Ownership: the object owns its mapping and the descriptor that keeps the
// region alive; Close (or the destructor) gives both up. Pointers from data()
// are valid until then.
//
// Where it lives: a file in RuntimeDir() (mode 0600, inside the user's 0700
// folder), opened with O_NOFOLLOW|O_CLOEXEC. A file that is not a regular
// file of ours with mode 0600 and one link is refused (EACCES) and never
// mapped. Not shm_open: names in /dev/shm are machine-wide, so another user
// could take a name first.
//
// Lifetime, as on the desktop: the region lives while some process has it
// open. Every opener holds a shared lock on the file for as long as it keeps
// the region; an opener that finds no such lock (the last user is gone, or the
// file survived a reboot on a disk-backed runtime folder) resets the region to
// zeros and reports created(). The check and the reset run under the region's
// own open lock, so:
//  - of concurrent first openers exactly one sees created() == true;
//  - every other opener maps the region only after the reset, so it sees
//    either zeros (the creator has not initialised the contents yet) or what
//    the creator wrote since; it never sees stale bytes of an earlier life.
//    Callers that need initialised contents take their own NamedMutex around
//    Open-and-initialise (creator) and around their first read (others), or
//    treat all-zero contents as "not initialised yet".
//
// Size: the file is grown to the full size before it is mapped, so a short
// file never causes SIGBUS. A region that is in use with a smaller size than
// asked for is refused (EINVAL), as a larger view of an existing mapping is on
// the desktop; a larger one is mapped with the size asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

class QV_EXPORT SharedRegion {
 public:
  SharedRegion() = default;
  ~SharedRegion();
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  // Creates (zero-filled) or opens the user's region `name` with `size` bytes.
  // Returns 0, or an errno value: EINVAL for size 0 or a region in use with a
  // smaller size, EACCES for a file that is not a private regular file of
  // ours, others from the system. An open object is closed first.
  int Open(std::string_view name, size_t size);
  void Close();

  bool IsOpen() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }
  // True when this Open created the region or reset it because no process had
  // it any more: the contents are zero and the caller initialises them.
  bool created() const { return created_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  bool created_ = false;
};

}  // namespace qv::platform
