// Drives: mounted file systems standing for Windows drive letters.
//
// Thread contract: any thread; every call reads the mount table afresh.
//
// A drive is the mount point of a file system on a block device (loop and
// RAM disks excluded) or of a network file system. It is
//   - removable when the disk's /sys/block/<disk>/removable is 1;
//   - remote for network file systems (NFS, SMB/CIFS, sshfs, ...);
//   - fixed otherwise.
// Independently, `usb` tells that the disk's device path runs over USB (a
// USB hard disk is a fixed drive on USB).
// A mount point mounted over again counts once, as what is mounted last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

enum class DriveKind { kFixed, kRemovable, kRemote };

struct Drive {
  std::string mount_point;  // absolute, without a trailing separator ("/" for the root)
  std::string device;       // as the mount table names it, e.g. /dev/sda1
  std::string fs_type;
  DriveKind kind = DriveKind::kFixed;
  bool usb = false;
};

// The drives in mount-table order.
QV_EXPORT std::vector<Drive> ListDrives();

// The same from a given /proc/self/mountinfo text and sysfs root (tests).
QV_EXPORT std::vector<Drive> ListDrivesFrom(const std::string& mountinfo, const std::string& sys_root);

}  // namespace qv::platform
